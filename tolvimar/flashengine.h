// The flash engine: updates the firmware of one modem on one COM port. It opens the port and the
// HEX file, talks the modem into its flash loader ("AT*FS\r", then "M" polls until the loader
// answers 0x55), asks the loader's top rate ("D"), agrees a rate, sends the image block by block
// ("ATFLP\r", 'G', a 5-byte header, the bytes, the XOR check byte, "OK\r\n" or "ERROR\r\n"),
// ends with "ATFLEND\r" and returns one result code. One worker thread runs it per modem; it
// reports progress through a callback that also tells it whether to go on.
#pragma once

#include "tolvimar/hexblockreader.h"
#include "tolvimar/ursport.h"

#include <cstdint>
#include <cstdio>

enum FlashResult {
    FLASH_OK = 0,
    FLASH_HANDSHAKE_FAILURE = 1,
    FLASH_ABORTED = 2,
    FLASH_BAD_HEX = 3,
    FLASH_VERIFY_FAILED = 4,
    FLASH_TIMEOUT = 5,
    FLASH_HEX_OPEN_FAILED = 6,
    FLASH_PORT_OPEN_FAILED = 7,
};

// Progress events: value and data as noted.
enum FlashEvent {
    FLASH_EVENT_SLOW_POLL = 2,       // polling ran over 7500 ms without an answer (once)
    FLASH_EVENT_HANDSHAKING = 3,     // value 0, or 50 after a rate query
    FLASH_EVENT_HANDSHAKE_DONE = 4,
    FLASH_EVENT_PROGRAMMING = 5,     // value the agreed rate, data the HEX file path
    FLASH_EVENT_BLOCK_DONE = 6,      // value the percentage of the file read, data the address
    FLASH_EVENT_BLOCK_REFUSED = 7,
    FLASH_EVENT_IMAGE_DONE = 9,      // value 100, data the last block's address
    FLASH_EVENT_NO_GO = 10,          // value the last percentage, data the block address
    FLASH_EVENT_HEADER_FAILED = 11,  // the same
    FLASH_EVENT_DATA_FAILED = 12,    // the same
};

// Called with the caller's status record; returns true to go on, false after an abort.
typedef bool (*FlashProgressFn)(void* status, int event, int value, intptr_t data);

// A progress callback with its status record. Without a function every report goes on.
struct FlashProgress {
    FlashProgressFn fn = nullptr;
    void* status = nullptr;
    bool Report(int event, int value, intptr_t data) const
    {
        return !fn || fn(status, event, value, data);
    }
};

// Updates one device. rate: the requested rate in, the agreed rate out.
int FlashDevice(const char* deviceName, const char* hexPath, bool bootCode, unsigned* rate,
                FlashProgressFn progress, void* status);

// True when path names a regular file this program can read. The update checks its HEX file so
// before the modem is put into its loader, and the program before any port is touched.
bool IsReadableFile(const char* path);

// Brings the modem into its flash loader and agrees the rate: FLASH_OK,
// FLASH_HANDSHAKE_FAILURE or FLASH_ABORTED.
int FlashHandshake(UrsPort* port, unsigned* rate, bool bootCode, const FlashProgress& progress);

// Sends the image: FLASH_OK, FLASH_ABORTED, FLASH_BAD_HEX, FLASH_VERIFY_FAILED or FLASH_TIMEOUT.
int FlashProgram(HexBlockReader* reader, UrsPort* port, FILE* file, int maxBlock,
                 const FlashProgress& progress);

// Waits up to 20 s for "OK\r\n" (0) or "ERROR\r\n" (3) anywhere in what arrives; 1 for neither.
int WaitOkError(UrsPort* port);

// The code byte of a rate: 'I' 9600, 'J' 19200, 'K' 38400, 'L' 57600, 'M' 115200, otherwise the
// rate's low byte.
unsigned char RateCode(unsigned rate);

// The text of a result code, as the results page shows it.
const char* FlashResultText(int result);
