// The serial functions on a handle of the driver host's COM ports (platform/devices): each call
// becomes the standard serial control codes the driver takes, as on Windows. Every operation
// returns a Win32 error code (ERROR_SUCCESS on success).
#pragma once

#include "platform/serial/commport.h"

namespace platform {

class DriverPort : public CommPort {
public:
    explicit DriverPort(HANDLE handle) : handle_(handle) {}

    LONG GetState(DCB& dcb) override;
    LONG SetState(const DCB& dcb) override;
    LONG GetTimeouts(COMMTIMEOUTS& t) override;
    LONG SetTimeouts(const COMMTIMEOUTS& t) override;
    LONG Setup(DWORD inQueue, DWORD outQueue) override;
    LONG SetMask(DWORD mask) override;
    LONG GetMask(DWORD& mask) override;
    LONG Purge(DWORD flags) override;
    LONG ClearError(DWORD& errors, COMSTAT* stat) override;
    LONG Escape(DWORD function) override;
    LONG ModemStatus(DWORD& status) override;

private:
    LONG Send(DWORD code, const void* in = nullptr, DWORD inLength = 0);
    LONG Get(DWORD code, void* out, DWORD outLength);

    HANDLE handle_;
};

}  // namespace platform
