/*
 * Takes one modem through an update over a serial port and turns the outcome into a result code.
 * FlashDevice opens the port and then the file, runs FlashHandshake and, if that succeeds,
 * FlashProgram, and closes what it opened. The handshake starts at 19200, lowers *rate to what the
 * loader can do and switches the port to it; the image is sent at that rate. A cancel is seen only
 * through the return value of progress.Report, so a wait for a reply runs to its end first, and a
 * new long step needs a report of its own.
 */
#include "tolvimar/flashengine.h"

#include "tolvimar/flashclock.h"
#include "tolvimar/replymatcher.h"

#include <algorithm>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const int kPollStepMs = 10;
const int kSlowPollMs = 7500;
const int kPollLimitMs = 15000;
const int kRateQueries = 3;
const int kBlockTries = 3;
const int kReplySeconds = 20;
const int kGoSeconds = 10;
const int kBlockSeconds = 10;
const int kPortErrorPauseMs = 10;

// Only Ready ends the polling; Other (a different byte) and None (a failed read) both let it go
// on.
enum class PollState { Other, None, Ready };

// Waits up to 10 s for the go-ahead 'G', passing over other bytes.
bool WaitForG(UrsPort* port)
{
    // One deadline covers the whole loop, so passed-over bytes do not extend the wait.
    urs_SetDeadline(port, kGoSeconds);
    bool found = false;
    for (;;) {
        int b = urs_ReadByte(port);
        if (b == 'G') {
            found = true;
            break;
        }
        if (b == URS_TIMEOUT)
            break;
        // The pause keeps a port that goes on failing from turning this into a busy loop.
        if (b == URS_PORT_ERROR)
            FlashClock::SleepMs(kPortErrorPauseMs);
    }
    urs_ClearDeadline(port);
    return found;
}

unsigned TopRate(int answer)
{
    switch (answer) {
    case 'J': return 19200;
    case 'K': return 38400;
    case 'M': return 115200;
    // Covers failed reads as well as unknown letters; FlashHandshake takes 0 as no answer and asks
    // again.
    default: return 0;
    }
}

}  // namespace

unsigned char RateCode(unsigned rate)
{
    switch (rate) {
    case 9600: return 'I';
    case 19200: return 'J';
    case 38400: return 'K';
    case 57600: return 'L';
    case 115200: return 'M';
    // For example 4800 is 0x12C0 and gives 0xC0.
    default: return static_cast<unsigned char>(rate & 0xFF);
    }
}

const char* FlashResultText(int result)
{
    switch (result) {
    case FLASH_OK: return "Update successful";
    case FLASH_HANDSHAKE_FAILURE: return "Handshake failure";
    case FLASH_ABORTED: return "Aborted by user";
    case FLASH_BAD_HEX: return "Bad .HEX file";
    case FLASH_VERIFY_FAILED: return "Failure to verify update";
    case FLASH_TIMEOUT: return "Timeout when trying to update device";
    case FLASH_HEX_OPEN_FAILED: return "Unable to open .HEX file";
    case FLASH_PORT_OPEN_FAILED: return "Unable to open port";
    default: return "Unknown update error";
    }
}

int WaitOkError(UrsPort* port)
{
    urs_SetDeadline(port, kReplySeconds);
    // Both matchers are fed from the same stream, since it is not known beforehand which reply is
    // coming.
    ReplyMatcher error("ERROR\r\n");
    ReplyMatcher ok("OK\r\n");
    int result = 1;
    for (;;) {
        int b = urs_ReadByte(port);
        // The only way out that leaves result at 1, which FlashProgram turns into FLASH_TIMEOUT
        // without another try.
        if (b == URS_TIMEOUT)
            break;
        if (b < 0) {
            // A port error is passed over; the deadline still ends the wait.
            FlashClock::SleepMs(kPortErrorPauseMs);
            continue;
        }
        if (error.Feed(static_cast<unsigned char>(b))) {
            result = 3;
            break;
        }
        if (ok.Feed(static_cast<unsigned char>(b))) {
            result = 0;
            break;
        }
    }
    urs_ClearDeadline(port);
    return result;
}

int FlashHandshake(UrsPort* port, unsigned* rate, bool bootCode, const FlashProgress& progress)
{
    urs_SetUart(port, 19200, 8, NOPARITY, ONESTOPBIT);
    FlashClock::SleepMs(1000);
    urs_WriteText(port, "AT*FS\r");
    FlashClock::SleepMs(30);
    if (!progress.Report(FLASH_EVENT_HANDSHAKING, 0, 0))
        return FLASH_ABORTED;

    // Poll until the loader answers 0x55; only the 10 ms pauses count as time.
    int elapsed = 0;
    bool slowReported = false;
    PollState state = PollState::Other;
    for (;;) {
        urs_WriteText(port, "M");
        FlashClock::SleepMs(kPollStepMs);
        elapsed += kPollStepMs;
        // Empties what has arrived, and the last byte decides: 0x55 followed by something else
        // leaves Other, and the polling continues.
        while (urs_BytesWaiting(port)) {
            int b = urs_ReadByteWithin(port, 1);
            state = b == 0x55 ? PollState::Ready : b < 0 ? PollState::None : PollState::Other;
            if (!progress.Report(FLASH_EVENT_HANDSHAKING, 0, 0))
                return FLASH_ABORTED;
        }
        // With steps of 10 this first holds at 7510, on the 751st poll.
        if (elapsed > kSlowPollMs && !slowReported) {
            slowReported = true;
            if (!progress.Report(FLASH_EVENT_SLOW_POLL, 0, 0))
                return FLASH_ABORTED;
        }
        // Tested before the limit, so a 0x55 that arrives in the last round, at 15000, still
        // counts.
        if (state == PollState::Ready)
            break;
        if (elapsed >= kPollLimitMs)
            return FLASH_HANDSHAKE_FAILURE;
    }

    unsigned top = 0;
    // Stops at the first answer TopRate knows; three without one fail the handshake.
    for (int query = 0; query < kRateQueries && top == 0; ++query) {
        urs_WriteText(port, "D");
        int b = urs_ReadByteWithin(port, 1);
        if (!progress.Report(FLASH_EVENT_HANDSHAKING, 50, 0))
            return FLASH_ABORTED;
        top = TopRate(b);
    }
    if (top == 0)
        return FLASH_HANDSHAKE_FAILURE;

    *rate = std::min(*rate, top);
    // The code goes out and its OK is awaited at 19200; the port changes speed only afterwards.
    // With 115200 requested and 'K' answered, *rate is 38400 and 'K' is sent.
    urs_WriteByte(port, RateCode(*rate));
    if (WaitOkError(port) != 0)
        return FLASH_HANDSHAKE_FAILURE;
    urs_SetUart(port, *rate, 8, NOPARITY, ONESTOPBIT);
    FlashClock::SleepMs(1000);

    if (bootCode) {
        urs_WriteText(port, "ATN\r");
        if (WaitOkError(port) != 0)
            return FLASH_HANDSHAKE_FAILURE;
    }
    return progress.Report(FLASH_EVENT_HANDSHAKE_DONE, 0, 0) ? FLASH_OK : FLASH_ABORTED;
}

int FlashProgram(HexBlockReader* reader, UrsPort* port, FILE* file, int maxBlock,
                 const FlashProgress& progress)
{
    // Stays 0 when the seek fails; the percentage below then avoids the division and reports 100.
    long size = 0;
    if (std::fseek(file, 0, SEEK_END) == 0)
        size = std::ftell(file);
    std::rewind(file);
    // Drops a record left over from earlier reading, and its segment base, so that addresses start
    // afresh with this file.
    reader->Reset();

    int percent = 0;
    for (;;) {
        int length = HexReadBlock(*reader, file, maxBlock);
        // Lines are parsed as the blocks are needed, so blocks before the bad line have already
        // been sent, and "ATFLEND\r" is not.
        if (length < 0)
            return FLASH_BAD_HEX;
        const intptr_t address = static_cast<intptr_t>(reader->blockAddress);
        if (length == 0) {
            urs_WriteText(port, "ATFLEND\r");
            return progress.Report(FLASH_EVENT_IMAGE_DONE, 100, address) ? FLASH_OK
                                                                          : FLASH_ABORTED;
        }
        // The reader may already have taken in the record that opens the next block, so this can
        // lie past the data of the current one.
        const long position = std::ftell(file);

        // High byte first: 128 bytes at 0x4000 give 00 80 00 40 00. Built outside the retry loop,
        // so a repeated block carries the same header.
        const unsigned char header[5] = {
            static_cast<unsigned char>(length >> 8), static_cast<unsigned char>(length),
            static_cast<unsigned char>(reader->blockAddress >> 16),
            static_cast<unsigned char>(reader->blockAddress >> 8),
            static_cast<unsigned char>(reader->blockAddress)};
        // A try is the whole exchange from "ATFLP\r" on; only an "ERROR\r\n" reply leads to
        // another.
        for (int tries = 1;; ++tries) {
            urs_WriteText(port, "ATFLP\r");
            if (!WaitForG(port))
                return progress.Report(FLASH_EVENT_NO_GO, percent, address) ? FLASH_TIMEOUT
                                                                             : FLASH_ABORTED;
            urs_SetDeadline(port, kBlockSeconds);
            // A failed write skips the rest of the block but not the wait for a reply, which
            // decides between another try and giving up.
            if (urs_WriteBytes(port, header, sizeof header) != URS_OK) {
                if (!progress.Report(FLASH_EVENT_HEADER_FAILED, percent, address))
                    return FLASH_ABORTED;
            } else if (urs_WriteBytes(port, reader->block, static_cast<size_t>(length)) != URS_OK) {
                if (!progress.Report(FLASH_EVENT_DATA_FAILED, percent, address))
                    return FLASH_ABORTED;
            } else {
                // HexReadBlock computed this over the block with its 0xFF padding; the header
                // bytes are not part of it.
                urs_WriteByte(port, reader->check);
                urs_ClearDeadline(port);
            }

            int reply = WaitOkError(port);
            if (reply == 0) {
                // For example position 45000 in a file of 90000 gives 50.
                percent = size > 0 ? static_cast<int>(position * 100 / size) : 100;
                if (!progress.Report(FLASH_EVENT_BLOCK_DONE, percent, address))
                    return FLASH_ABORTED;
                break;
            }
            if (reply == 1)
                return FLASH_TIMEOUT;
            if (!progress.Report(FLASH_EVENT_BLOCK_REFUSED, 0, 0))
                return FLASH_ABORTED;
            // Tested after the report, so the third refusal is reported too before the update
            // fails.
            if (tries >= kBlockTries)
                return FLASH_VERIFY_FAILED;
        }
    }
}

int FlashDevice(const char* deviceName, const char* hexPath, bool bootCode, unsigned* rate,
                FlashProgressFn progressFn, void* status)
{
    FlashProgress progress;
    progress.fn = progressFn;
    progress.status = status;

    UrsPort port;
    // The port comes first: when both port and file are unusable, the port is what gets reported.
    if (urs_OpenPort(&port, deviceName) != URS_OK)
        return FLASH_PORT_OPEN_FAILED;
    // The reader does the text-mode line ends itself. A folder opens for reading here but holds
    // no records: it is no HEX file either.
    FILE* file = IsReadableFile(hexPath) ? std::fopen(hexPath, "rb") : nullptr;
    if (!file) {
        urs_ClosePort(&port);
        return FLASH_HEX_OPEN_FAILED;
    }

    int result = FlashHandshake(&port, rate, bootCode, progress);
    if (result == FLASH_OK) {
        urs_SetUart(&port, *rate, 8, NOPARITY, ONESTOPBIT);
        // data carries the caller's path pointer, not a copy, so a callback that wants the text
        // later depends on the caller's string staying alive.
        if (!progress.Report(FLASH_EVENT_PROGRAMMING, static_cast<int>(*rate),
                             reinterpret_cast<intptr_t>(hexPath)))
            result = FLASH_ABORTED;
        else {
            HexBlockReader reader;
            result = FlashProgram(&reader, &port, file, HexBlockReader::kMaxBlock, progress);
        }
    }
    std::fclose(file);
    urs_ClosePort(&port);
    return result;
}

bool IsReadableFile(const char* path)
{
    // O_NONBLOCK keeps the open from hanging on a FIFO without a writer; S_ISREG then turns it
    // down.
    int fd = open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
    close(fd);
    return regular;
}
