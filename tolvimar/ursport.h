// The firmware wizard's serial port layer: opens and configures a COM port and reads and writes
// with deadlines. A deadline is started before an exchange; every read or write that follows
// gets as time-out only the time that is left of it (2000 ms when none runs). One port record
// belongs to one worker thread; the layer keeps no shared state.
#pragma once

#include "platform/serial/serial.h"

#include <cstddef>

// Results of the layer.
enum {
    URS_OK = 0,
    URS_TIMEOUT = -1,      // the deadline has passed
    URS_OPEN_FAILED = -2,  // opening or configuring the port failed
    URS_PORT_ERROR = -4,   // a line-settings or transfer error
};

struct UrsPort {
    HANDLE handle = INVALID_HANDLE_VALUE;
    long deadlineSec = 0;  // start of the deadline (FlashClock time); 0: no deadline runs
    long deadlineMs = 0;
    long deadlineLength = 0;  // milliseconds
};

// Opens a device ("\\.\COMn"): exclusive, queues of 1024 bytes, purged, DTR and RTS raised,
// 300 bit/s 8N1 without flow control. 0 or URS_OPEN_FAILED (with no handle left open).
int urs_OpenPort(UrsPort* port, const char* deviceName);
void urs_ClosePort(UrsPort* port);
// Rate, byte size, parity and stop bits in the platform's codes: 0 or URS_PORT_ERROR.
int urs_SetUart(UrsPort* port, DWORD rate, BYTE byteSize, BYTE parity, BYTE stopBits);
void urs_SetDeadline(UrsPort* port, int seconds);
void urs_ClearDeadline(UrsPort* port);
// 0, URS_TIMEOUT or URS_PORT_ERROR.
int urs_WriteBytes(UrsPort* port, const void* bytes, size_t count);
int urs_WriteText(UrsPort* port, const char* text);
int urs_WriteByte(UrsPort* port, unsigned char byte);
// The byte (0-255), URS_TIMEOUT when none came in time, URS_PORT_ERROR on a port error.
int urs_ReadByte(UrsPort* port);
// As urs_ReadByte under a deadline of its own, which it clears.
int urs_ReadByteWithin(UrsPort* port, int seconds);
// Reads and clears the port's error state; true when received bytes wait.
bool urs_BytesWaiting(UrsPort* port);
