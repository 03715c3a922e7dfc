// One open serial port on termios: the object behind a handle of the serial functions
// (serial.h). Every operation returns a Win32 error code (ERROR_SUCCESS on success).
#pragma once

#include "platform/serial/commport.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace platform {

class SerialPort : public CommPort {
public:
    // What a read of n bytes does under a set of time-outs (the Windows rules, serial.h).
    struct ReadRule {
        bool returnAtOnce = false;  // return with what has arrived, maybe nothing
        bool returnOnAny = false;   // return as soon as at least one byte was read
        bool waitForOne = false;    // with nothing buffered, wait for one byte only
        bool useTotal = false;      // totalMs limits the whole read
        uint64_t totalMs = 0;
        bool useInterval = false;   // intervalMs limits the gap between two bytes
        uint64_t intervalMs = 0;
    };
    static ReadRule ComputeReadRule(const COMMTIMEOUTS& t, DWORD n);

    // Opens a device path as a port: exclusive, raw, DTR and RTS raised.
    static std::shared_ptr<SerialPort> Open(const std::string& devicePath, LONG& error);

    ~SerialPort() override;
    SerialPort(const SerialPort&) = delete;
    SerialPort& operator=(const SerialPort&) = delete;

    const std::string& Path() const { return path_; }
    // True on a device without modem lines (a pseudo-terminal): the lines, and the framing
    // (data bits, parity) that a pseudo-terminal cannot hold, are kept in software.
    bool SoftwareLines() const { return softLines_; }

    LONG Read(void* buffer, DWORD count, DWORD& done);
    LONG Write(const void* buffer, DWORD count, DWORD& done);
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
    SerialPort(int fd, const std::string& path);

    LONG ChangeLines(DWORD set, DWORD clear);  // PTY_LINE_* bits
    LONG ReadAvailable(unsigned char* buffer, DWORD count, DWORD& got);
    LONG DeviceFailure(int err);
    void CollectLineErrors();

    int fd_;
    std::string path_;
    bool softLines_ = false;
    DCB dcb_{};
    COMMTIMEOUTS timeouts_{};
    DWORD mask_ = 0;
    DWORD errors_ = 0;
    DWORD inQueue_ = 0;
    DWORD outQueue_ = 0;
    bool haveCounts_ = false;
    uint32_t lastCounts_[4] = {};  // frame, parity, overrun, break
    std::mutex mutex_;             // guards the state above (not held while waiting)
};

}  // namespace platform
