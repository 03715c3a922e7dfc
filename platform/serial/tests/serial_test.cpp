// The serial functions on pseudo-terminal pairs: opening through the COM port table, data in
// both directions, line settings, modem lines, purge and the error state.
#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/serial/ptylines.h"
#include "platform/serial/serial.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/ptypair.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

using kelvo::test::PtyPair;

namespace {

HANDLE Open(const char* name)
{
    return CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// An interval of MAXDWORD with multiplier 0 makes a read return with the first bytes, or empty
// after readMs. With readMs 0 it returns at once. Writes get 1000 ms in total, so a stuck transfer
// cannot hang the test.
void SetQuickTimeouts(HANDLE h, DWORD readMs)
{
    COMMTIMEOUTS t = {MAXDWORD, 0, readMs, 0, 1000};
    ASSERT_TRUE(SetCommTimeouts(h, &t));
}

// With the quick time-outs a single ReadFile may return just part of the data, so this loops until
// n bytes are in. An empty read means the time ran out, and the shorter result then fails the
// caller's comparison.
std::string ReadAll(HANDLE h, DWORD n)
{
    std::string out(n, '\0');
    DWORD got = 0;
    std::string result;
    while (result.size() < n) {
        EXPECT_TRUE(ReadFile(h, &out[0], n - static_cast<DWORD>(result.size()), &got, nullptr));
        if (got == 0)
            break;
        result.append(out, 0, got);
    }
    return result;
}

// Adds an entry to the COM port table: the value name is the device path and the data is the COM
// name. The size includes the closing NUL, as registry strings carry it.
void SetValue(const char* name, DWORD type, const std::string& data)
{
    HKEY key;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, platform::ComPortMap::kKey, 0, nullptr, 0,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)),
              ERROR_SUCCESS);
    RegCloseKey(key);
}

}  // namespace

TEST(SerialOpen, NamesAndTheComPortTable)
{
    // COM5 is the one entry with a live terminal behind it. The entries that follow each break one
    // condition: a missing device, a plain file, a name that is no device path, and a wrong value
    // type.
    PtyPair pty("COM5");
    kelvo::test::WriteFile(kelvo::test::TempPath("plain"), "not a device");
    SetValue("/nonexistent/ttyX9", REG_SZ, "COM6");
    SetValue(kelvo::test::TempPath("plain").c_str(), REG_SZ, "COM7");
    SetValue("\\Device\\TarnSer0", REG_SZ, "COM8");
    PtyPair other;
    SetValue(other.SlavePath().c_str(), REG_BINARY, "COM9");  // only REG_SZ entries count

    struct Case {
        const char* name;
        DWORD error;  // 0: opens
    } cases[] = {
        {"\\\\.\\COM5", 0},
        {"COM5", 0},
        {"\\\\.\\com5", 0},
        {"\\\\.\\COM4", ERROR_FILE_NOT_FOUND},   // no entry
        {"\\\\.\\COM6", ERROR_FILE_NOT_FOUND},   // entry, no device
        {"\\\\.\\COM7", ERROR_NOT_SUPPORTED},    // not a terminal
        {"\\\\.\\COM8", ERROR_FILE_NOT_FOUND},   // not a device path
        {"\\\\.\\COM9", ERROR_FILE_NOT_FOUND},   // REG_BINARY entry
        {"\\\\.\\COM", ERROR_FILE_NOT_FOUND},
        {"\\\\.\\LPT1", ERROR_FILE_NOT_FOUND},
        {"COM5x", ERROR_FILE_NOT_FOUND},
        {"", ERROR_FILE_NOT_FOUND},
    };
    for (const Case& c : cases) {
        // A marker value, so an error code left over from the previous case cannot pass for the
        // expected one.
        SetLastError(12345);
        HANDLE h = Open(c.name);
        if (c.error == 0) {
            EXPECT_NE(h, INVALID_HANDLE_VALUE) << c.name;
            EXPECT_TRUE(CloseHandle(h)) << c.name;
        } else {
            EXPECT_EQ(h, INVALID_HANDLE_VALUE) << c.name;
            EXPECT_EQ(GetLastError(), c.error) << c.name;
        }
    }
    EXPECT_EQ(CreateFileA(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
              INVALID_HANDLE_VALUE);
}

TEST(SerialOpen, ExclusiveUntilClosedAndNoOverlappedIo)
{
    PtyPair pty("COM3");
    HANDLE h = Open("\\\\.\\COM3");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // A flock belongs to one opening of the device, so even a second open from the same process
    // runs into it.
    EXPECT_EQ(Open("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Another process (or any other open of the device) sees the same lock.
    int fd = open(pty.SlavePath().c_str(), O_RDWR | O_NOCTTY);
    ASSERT_GE(fd, 0);
    EXPECT_NE(flock(fd, LOCK_EX | LOCK_NB), 0);

    EXPECT_EQ(CreateFileA("\\\\.\\COM3", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                          FILE_FLAG_OVERLAPPED, nullptr),
              INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    char buf[4];
    DWORD n;
    // The overlapped argument just has to be non-null here; the call must refuse it before using
    // what it points to.
    EXPECT_FALSE(ReadFile(h, buf, 4, &n, reinterpret_cast<LPOVERLAPPED>(buf)));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    EXPECT_TRUE(CloseHandle(h));
    // Succeeds now because closing the handle closed the descriptor that held the lock.
    EXPECT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    // The test took the lock itself one line up and has to give it back, or the open below would
    // be refused with access denied.
    flock(fd, LOCK_UN);
    close(fd);
    // Shows that the port can be opened again after a close; the same handle value then serves as
    // the stale one.
    h = Open("\\\\.\\COM3");
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(CloseHandle(h));

    // A closed or invented handle is refused, not used.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    DCB dcb;
    // A value that no open returned, to show that handles are looked up rather than followed as
    // pointers.
    EXPECT_FALSE(GetCommState(reinterpret_cast<HANDLE>(0x1234), &dcb));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_FALSE(WriteFile(INVALID_HANDLE_VALUE, "x", 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Guards the raw mode set at open. Any translation, echo or special character left on would
// change, drop or add bytes.
TEST(SerialData, EveryByteValuePassesUnchangedBothWays)
{
    PtyPair pty("COM2");
    HANDLE h = Open("COM2");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetQuickTimeouts(h, 2000);
    std::string all;
    for (int i = 0; i < 256; ++i)
        all += static_cast<char>(i);
    // Repeats the bytes a terminal in its normal mode would act on, such as carriage return, XON,
    // XOFF and interrupt, now next to each other. Together with the 256 values this makes 264
    // bytes.
    all += "\r\n\r\x11\x13\x03\x1a\x7f";

    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, all.data(), static_cast<DWORD>(all.size()), &n, nullptr));
    EXPECT_EQ(n, all.size());
    // The peer reads first, so the second half starts with both queues empty.
    EXPECT_EQ(pty.Read(all.size(), 3000), all);

    ASSERT_TRUE(pty.Write(all));
    EXPECT_EQ(ReadAll(h, static_cast<DWORD>(all.size())), all);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(SerialLineSettings, RatesAndFramingReachTheLine)
{
    PtyPair pty("COM4");
    HANDLE h = Open("COM4");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    EXPECT_EQ(dcb.DCBlength, sizeof(DCB));
    // Each rate is checked twice: as the peer sees it on the line and as the port reports it. The
    // last one, 115200, stays in force for the rest of the test.
    for (DWORD rate : {300u, 9600u, 19200u, 38400u, 57600u, 115200u}) {
        dcb.BaudRate = rate;
        ASSERT_TRUE(SetCommState(h, &dcb)) << rate;
        EXPECT_EQ(pty.HostRate(), rate);
        DCB back;
        ASSERT_TRUE(GetCommState(h, &back));
        EXPECT_EQ(back.BaudRate, rate);
    }

    // A pseudo-terminal runs 8 bits without parity whatever is set; the port keeps the framing.
    dcb.ByteSize = 7;
    // These values can come back only from the stored block, because the software-line branch of
    // GetState skips the framing bits of the device.
    dcb.Parity = EVENPARITY;
    dcb.StopBits = TWOSTOPBITS;
    ASSERT_TRUE(SetCommState(h, &dcb));
    DCB back;
    ASSERT_TRUE(GetCommState(h, &back));
    EXPECT_EQ(back.ByteSize, 7);
    EXPECT_EQ(back.Parity, EVENPARITY);
    EXPECT_EQ(back.StopBits, TWOSTOPBITS);

    // One row changes a valid block in a single respect, so the expected error can be traced to
    // that change. Values out of range give an invalid parameter; modes termios cannot do give not
    // supported.
    struct Bad {
        const char* what;
        void (*change)(DCB&);
        DWORD error;
    } bad[] = {
        {"rate 14400", [](DCB& d) { d.BaudRate = 14400; }, ERROR_INVALID_PARAMETER},
        {"rate 0", [](DCB& d) { d.BaudRate = 0; }, ERROR_INVALID_PARAMETER},
        {"4 data bits", [](DCB& d) { d.ByteSize = 4; }, ERROR_INVALID_PARAMETER},
        {"9 data bits", [](DCB& d) { d.ByteSize = 9; }, ERROR_INVALID_PARAMETER},
        {"parity 5", [](DCB& d) { d.Parity = 5; }, ERROR_INVALID_PARAMETER},
        {"1.5 stop bits with 8 data bits", [](DCB& d) { d.StopBits = ONE5STOPBITS; },
         ERROR_INVALID_PARAMETER},
        {"XON equal to XOFF",
         [](DCB& d) {
             // Flow control has to be switched on here, since equal XON and XOFF characters are
             // refused only when one direction uses them.
             d.fOutX = 1;
             d.XonChar = d.XoffChar = 0x11;
         },
         ERROR_INVALID_PARAMETER},
        {"DTR handshake", [](DCB& d) { d.fDtrControl = DTR_CONTROL_HANDSHAKE; },
         ERROR_NOT_SUPPORTED},
        {"DSR flow", [](DCB& d) { d.fOutxDsrFlow = 1; }, ERROR_NOT_SUPPORTED},
        {"RTS toggle", [](DCB& d) { d.fRtsControl = RTS_CONTROL_TOGGLE; }, ERROR_NOT_SUPPORTED},
    };
    for (const Bad& b : bad) {
        // A new copy for each row keeps one bad value from leaking into the next.
        DCB d = back;
        b.change(d);
        EXPECT_FALSE(SetCommState(h, &d)) << b.what;
        EXPECT_EQ(GetLastError(), b.error) << b.what;
    }
    // A refused block changes nothing.
    DCB after;
    // Holds because SetState checks the whole block before it touches the device or the stored
    // copy.
    ASSERT_TRUE(GetCommState(h, &after));
    EXPECT_EQ(after.BaudRate, back.BaudRate);
    EXPECT_EQ(after.ByteSize, 7);
    EXPECT_TRUE(CloseHandle(h));
}

TEST(SerialModemLines, PortAndPeerSeeEachOthersLines)
{
    PtyPair pty("COM11");
    // Before the port is opened the peer sees no lines raised, so what shows up later comes from
    // the open itself.
    EXPECT_EQ(pty.ControlLines(), 0u);
    pty.SetModemStatus(MS_CTS_ON | MS_RLSD_ON);  // before the port is open: kept

    HANDLE h = Open("\\\\.\\COM11");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Opening alone raises both lines, without any SetCommState.
    EXPECT_EQ(pty.ControlLines(), static_cast<DWORD>(PTY_LINE_DTR | PTY_LINE_RTS));
    DWORD status = 0;
    ASSERT_TRUE(GetCommModemStatus(h, &status));
    EXPECT_EQ(status, static_cast<DWORD>(MS_CTS_ON | MS_RLSD_ON));
    // The second status shares no bit with the first, which shows that old bits go away as well as
    // new ones appearing.
    pty.SetModemStatus(MS_DSR_ON | MS_RING_ON);
    ASSERT_TRUE(GetCommModemStatus(h, &status));
    EXPECT_EQ(status, static_cast<DWORD>(MS_DSR_ON | MS_RING_ON));

    // The steps build on each other, starting from DTR and RTS raised, and lines holds the full
    // state expected after the step. SETDTR during the break, for example, must leave the break
    // on. The order therefore matters when a step is added.
    struct Step {
        DWORD function;
        DWORD lines;
    } steps[] = {
        {CLRDTR, PTY_LINE_RTS},
        {CLRRTS, 0},
        {SETBREAK, PTY_LINE_BREAK},
        {SETDTR, PTY_LINE_DTR | PTY_LINE_BREAK},
        {CLRBREAK, PTY_LINE_DTR},
        {SETRTS, PTY_LINE_DTR | PTY_LINE_RTS},
        {SETXOFF, PTY_LINE_DTR | PTY_LINE_RTS},
        {SETXON, PTY_LINE_DTR | PTY_LINE_RTS},
    };
    for (const Step& s : steps) {
        EXPECT_TRUE(EscapeCommFunction(h, s.function)) << s.function;
        EXPECT_EQ(pty.ControlLines(), s.lines) << s.function;
    }
    // A function code that Escape does not handle ends in its default branch.
    EXPECT_FALSE(EscapeCommFunction(h, 7));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    // The control modes of the device-control block drive the lines too.
    DCB dcb;
    ASSERT_TRUE(GetCommState(h, &dcb));
    // Only DTR may fall: the block still asks for RTS, which the last steps left raised.
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_EQ(pty.ControlLines(), static_cast<DWORD>(PTY_LINE_RTS));
    // Moves both lines in opposite directions with one call, so raising and lowering are tested
    // together.
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    ASSERT_TRUE(SetCommState(h, &dcb));
    EXPECT_EQ(pty.ControlLines(), static_cast<DWORD>(PTY_LINE_DTR));

    EXPECT_TRUE(CloseHandle(h));
    EXPECT_EQ(pty.ControlLines(), 0u);  // closing drops every line
}

TEST(SerialQueues, PurgeAndQueueCounts)
{
    PtyPair pty("COM12");
    HANDLE h = Open("COM12");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // Queue sizes and the event mask are plain stored values; the mask is read back to prove it
    // was kept.
    EXPECT_TRUE(SetupComm(h, 1024, 1024));
    EXPECT_TRUE(SetCommMask(h, EV_RXCHAR));
    DWORD mask = 0;
    EXPECT_TRUE(GetCommMask(h, &mask));
    EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));

    ASSERT_TRUE(pty.Write("stale bytes"));
    COMSTAT stat;
    // Starts at 1 so that the zero expected below must have been written by the call.
    DWORD errors = 1;
    // The bytes may take a moment to reach the port's queue, so the count is polled until all 11
    // characters of "stale bytes" are there. Purging earlier could let late bytes slip in behind
    // the purge.
    ASSERT_TRUE(kelvo::test::WaitFor([&] {
        return ClearCommError(h, &errors, &stat) && stat.cbInQue == 11;
    }));
    EXPECT_EQ(errors, 0u);
    EXPECT_TRUE(PurgeComm(h, PURGE_RXABORT | PURGE_RXCLEAR | PURGE_TXABORT | PURGE_TXCLEAR));
    ASSERT_TRUE(ClearCommError(h, &errors, &stat));
    EXPECT_EQ(stat.cbInQue, 0u);
    // With a limit of 0 the read returns at once, so an empty queue gives success with no bytes.
    // The 99 in n shows that the count is really written.
    SetQuickTimeouts(h, 0);
    char buf[16];
    DWORD n = 99;
    EXPECT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    // A bit outside the four purge flags.
    EXPECT_FALSE(PurgeComm(h, 0x10));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_TRUE(CloseHandle(h));
}

TEST(SerialErrors, HangUpFailsTransfersAndIsReportedOnce)
{
    PtyPair pty("COM13");
    HANDLE h = Open("COM13");
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    SetQuickTimeouts(h, 500);
    // Closing the master side is a hang-up for the port, as if the device had been unplugged.
    pty.CloseMaster();

    char buf[4];
    // Preset to a value other than 0, to prove that a failed read still resets the count.
    DWORD n = 7;
    EXPECT_FALSE(ReadFile(h, buf, sizeof buf, &n, nullptr));
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_GEN_FAILURE));
    EXPECT_FALSE(WriteFile(h, "abc", 3, &n, nullptr));
    EXPECT_EQ(n, 0u);

    DWORD errors = 0;
    // The failed read and the failed write set the same CE_IOE bit, so together they make one
    // report. The null pointer asks for the errors without the queue counts.
    ASSERT_TRUE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, static_cast<DWORD>(CE_IOE));
    ASSERT_TRUE(ClearCommError(h, &errors, nullptr));
    EXPECT_EQ(errors, 0u);  // read and cleared
    EXPECT_TRUE(CloseHandle(h));
}
