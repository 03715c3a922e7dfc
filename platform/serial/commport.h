// The serial functions' work on one port, whatever is behind the handle: a port on termios
// (SerialPort) or a COM port of the driver host (DriverPort). Every operation returns a Win32
// error code (ERROR_SUCCESS on success).
#pragma once

#include "platform/serial/serial.h"

namespace platform {

class CommPort {
public:
    virtual ~CommPort() = default;

    virtual LONG GetState(DCB& dcb) = 0;
    virtual LONG SetState(const DCB& dcb) = 0;
    virtual LONG GetTimeouts(COMMTIMEOUTS& t) = 0;
    virtual LONG SetTimeouts(const COMMTIMEOUTS& t) = 0;
    virtual LONG Setup(DWORD inQueue, DWORD outQueue) = 0;
    virtual LONG SetMask(DWORD mask) = 0;
    virtual LONG GetMask(DWORD& mask) = 0;
    virtual LONG Purge(DWORD flags) = 0;
    virtual LONG ClearError(DWORD& errors, COMSTAT* stat) = 0;
    virtual LONG Escape(DWORD function) = 0;
    virtual LONG ModemStatus(DWORD& status) = 0;
};

}  // namespace platform
