/*
 * Drives a serial port through blocking reads and writes whose time-outs are worked out afresh
 * from one stored deadline. The port record holds the deadline as a start time and a length.
 * Before a read, and before each pass of a write, the time left is turned into port time-outs, so
 * a chain of calls shares one time budget. Opening must come first, since the other calls use the
 * handle it stores, and it leaves the port with no deadline running.
 */
#include "tolvimar/ursport.h"

#include "tolvimar/flashclock.h"

#include <cstring>

namespace {

// Granted anew to each read or write pass, so a long write without a deadline may take longer than
// this in total.
const int64_t kNoDeadlineMs = 2000;

// Port time-outs for a span of wizard milliseconds. Never 0: a write constant of 0 would mean
// no time-out at all.
DWORD TimeoutFor(int64_t ms)
{
    int64_t real = FlashClock::ToRealMs(ms);
    if (real < 1)
        real = 1;
    // The cap keeps the cast to DWORD from wrapping and the result below MAXDWORD.
    if (real > 0x7FFFFFFF)
        real = 0x7FFFFFFF;
    return static_cast<DWORD>(real);
}

// Sets the port's time-outs to what is left of the deadline; URS_TIMEOUT when it has passed.
int ApplyDeadline(UrsPort* port)
{
    int64_t left = kNoDeadlineMs;
    if (port->deadlineSec != 0) {
        // Example: a 5 s deadline set at 12345 ms is stored as 12, 345 and 5000. At 15345 ms the
        // start is again 12345, 3000 ms have gone and 2000 are left.
        int64_t start = static_cast<int64_t>(port->deadlineSec) * 1000 + port->deadlineMs;
        left = port->deadlineLength - (FlashClock::NowMs() - start);
        // Exactly 0 left still passes and gets the 1 ms minimum from TimeoutFor.
        if (left < 0)
            return URS_TIMEOUT;
    }
    COMMTIMEOUTS t;
    // MAXDWORD makes a read return at once only when both read totals are 0. The constant below is
    // at least 1, so a read waits for its byte.
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = TimeoutFor(left);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = TimeoutFor(left);
    return SetCommTimeouts(port->handle, &t) ? URS_OK : URS_TIMEOUT;
}

const DWORD kPurgeAll = PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR;

}  // namespace

int urs_OpenPort(UrsPort* port, const char* deviceName)
{
    port->handle = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
    port->deadlineSec = 0;
    if (port->handle == INVALID_HANDLE_VALUE)
        return URS_OPEN_FAILED;

    COMMTIMEOUTS t;
    t.ReadIntervalTimeout = MAXDWORD;
    t.ReadTotalTimeoutMultiplier = 0;
    t.ReadTotalTimeoutConstant = TimeoutFor(1000);
    t.WriteTotalTimeoutMultiplier = 0;
    t.WriteTotalTimeoutConstant = TimeoutFor(1000);

    DCB dcb;
    // Zeroing leaves the flow control flags off, so the XON/XOFF values below have no effect.
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = sizeof dcb;
    dcb.BaudRate = 300;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fBinary = 1;
    dcb.fParity = 1;
    dcb.fDtrControl = DTR_CONTROL_ENABLE;
    dcb.fRtsControl = RTS_CONTROL_ENABLE;
    dcb.XonLim = 100;
    dcb.XoffLim = 100;
    dcb.XonChar = 0x11;
    dcb.XoffChar = 0x13;

    // The chain stops at the first call that fails, and closing then resets the handle to
    // INVALID_HANDLE_VALUE.
    if (!SetCommMask(port->handle, EV_RXCHAR) || !SetupComm(port->handle, 1024, 1024) ||
        !PurgeComm(port->handle, kPurgeAll) || !SetCommTimeouts(port->handle, &t) ||
        !EscapeCommFunction(port->handle, SETRTS) || !EscapeCommFunction(port->handle, SETDTR) ||
        !SetCommState(port->handle, &dcb)) {
        urs_ClosePort(port);
        return URS_OPEN_FAILED;
    }
    urs_ClearDeadline(port);
    return URS_OK;
}

void urs_ClosePort(UrsPort* port)
{
    // Makes a second close, or a close after a failed open, do nothing.
    if (port->handle == INVALID_HANDLE_VALUE)
        return;
    SetCommMask(port->handle, 0);
    EscapeCommFunction(port->handle, CLRDTR);
    // Bytes still queued for sending are dropped, not flushed.
    PurgeComm(port->handle, kPurgeAll);
    CloseHandle(port->handle);
    port->handle = INVALID_HANDLE_VALUE;
}

int urs_SetUart(UrsPort* port, DWORD rate, BYTE byteSize, BYTE parity, BYTE stopBits)
{
    DCB dcb;
    // Starts from the current settings so that only the four fields below change.
    if (!GetCommState(port->handle, &dcb))
        return URS_PORT_ERROR;
    dcb.BaudRate = rate;
    dcb.ByteSize = byteSize;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    return SetCommState(port->handle, &dcb) ? URS_OK : URS_PORT_ERROR;
}

void urs_SetDeadline(UrsPort* port, int seconds)
{
    int64_t now = FlashClock::NowMs();
    port->deadlineSec = static_cast<long>(now / 1000);
    port->deadlineMs = static_cast<long>(now % 1000);
    port->deadlineLength = static_cast<long>(seconds) * 1000;
}

void urs_ClearDeadline(UrsPort* port)
{
    port->deadlineSec = 0;
}

// Sends the whole buffer in as many passes as needed. URS_TIMEOUT may come after part of it has
// gone out, and the caller isn't told how much.
int urs_WriteBytes(UrsPort* port, const void* bytes, size_t count)
{
    if (ApplyDeadline(port) != URS_OK)
        return URS_TIMEOUT;
    const unsigned char* p = static_cast<const unsigned char*>(bytes);
    while (count > 0) {
        DWORD chunk = count > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<DWORD>(count);
        DWORD written = 0;
        // A write time-out is not a failure here: the call succeeds with fewer bytes written, and
        // the loop goes on with the rest.
        if (!WriteFile(port->handle, p, chunk, &written, nullptr)) {
            DWORD errors = 0;
            // Only a full transmit queue lets the write go on. Error flags that cannot be read
            // count as a port error, or a dead handle would be retried for ever.
            if (!ClearCommError(port->handle, &errors, nullptr) || (errors & ~CE_TXFULL))
                return URS_PORT_ERROR;
        }
        p += written;
        count -= written;
        if (count == 0)
            break;
        // Without a deadline a whole time-out that moved nothing is the end, not a retry for ever.
        if (port->deadlineSec == 0 && written == 0)
            return URS_TIMEOUT;
        // Shrinks the time-outs to what is left now; with a deadline running, this also ends a
        // loop in which nothing moves.
        if (ApplyDeadline(port) != URS_OK)
            return URS_TIMEOUT;
    }
    return URS_OK;
}

int urs_WriteText(UrsPort* port, const char* text)
{
    // The terminating zero is not sent.
    return urs_WriteBytes(port, text, std::strlen(text));
}

int urs_WriteByte(UrsPort* port, unsigned char byte)
{
    return urs_WriteBytes(port, &byte, 1);
}

int urs_ReadByte(UrsPort* port)
{
    if (ApplyDeadline(port) != URS_OK)
        return URS_TIMEOUT;
    unsigned char byte = 0;
    DWORD got = 0;
    if (!ReadFile(port->handle, &byte, 1, &got, nullptr)) {
        DWORD errors = 0;
        // Clears the error state so that later transfers can proceed; the flags themselves are not
        // used.
        ClearCommError(port->handle, &errors, nullptr);
        return URS_PORT_ERROR;
    }
    return got == 0 ? static_cast<int>(URS_TIMEOUT) : byte;
}

int urs_ReadByteWithin(UrsPort* port, int seconds)
{
    // Replaces any deadline already running, and none runs afterwards, so a caller in the middle
    // of a longer exchange must set its own again.
    urs_SetDeadline(port, seconds);
    int result = urs_ReadByte(port);
    urs_ClearDeadline(port);
    return result;
}

bool urs_BytesWaiting(UrsPort* port)
{
    DWORD errors = 0;
    COMSTAT stat;
    // A port that cannot be queried looks the same as an empty queue.
    if (!ClearCommError(port->handle, &errors, &stat))
        return false;
    return stat.cbInQue > 0;
}
