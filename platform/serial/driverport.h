// The serial functions on a handle of the driver host's COM ports (platform/devices): each call
// becomes the standard serial control codes the driver takes, as on Windows. Every operation
// returns a Win32 error code (ERROR_SUCCESS on success).
#pragma once

#include "platform/serial/serial.h"

namespace platform {

class DriverPort {
public:
    explicit DriverPort(HANDLE handle) : handle_(handle) {}

    LONG GetState(DCB& dcb);
    LONG SetState(const DCB& dcb);
    LONG GetTimeouts(COMMTIMEOUTS& t);
    LONG SetTimeouts(const COMMTIMEOUTS& t);
    LONG Setup(DWORD inQueue, DWORD outQueue);
    LONG SetMask(DWORD mask);
    LONG GetMask(DWORD& mask);
    LONG Purge(DWORD flags);
    LONG ClearError(DWORD& errors, COMSTAT* stat);
    LONG Escape(DWORD function);
    LONG ModemStatus(DWORD& status);

private:
    LONG Send(DWORD code, const void* in = nullptr, DWORD inLength = 0);
    LONG Get(DWORD code, void* out, DWORD outLength);

    HANDLE handle_;
};

}  // namespace platform
