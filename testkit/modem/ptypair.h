// A pseudo-terminal pair for serial tests. The slave side is entered in the COM port table, so
// the serial layer opens it as "COMn"; the test or a simulated device holds the master side.
#pragma once

#include "platform/common/wintypes.h"

#include <string>

namespace kelvo::test {

class PtyPair {
public:
    // Creates the pair, resets the slave's software modem lines and, when comName is not empty,
    // maps comName to the slave in the COM port table. Fails the test when it cannot.
    explicit PtyPair(const std::string& comName = "");
    // Sits on a terminal that exists already (a simulated adapter's port line): linePath is
    // opened in the master's place, and the rate is the one the line's owner sets on it. The
    // port side's queue cannot be seen there (HostQueued gives 0).
    struct Attach {
        std::string linePath;
    };
    explicit PtyPair(const Attach& line);
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    int Master() const { return master_; }
    const std::string& SlavePath() const { return slave_; }
    const std::string& ComName() const { return comName_; }

    // The rate the port side has set (bit/s; 0 when unknown). The master sees the slave's line
    // settings.
    unsigned HostRate() const;

    // Bytes the port side has not read yet, counting those written to the master a moment ago.
    size_t HostQueued() const;
    // Hands the bytes written to the master on to the port side's input queue now, where the
    // port's count of bytes waiting sees them. (The kernel moves them a moment after a write,
    // while reads on either side and polls of the port side move them at once.)
    void Deliver() const;
    // Drops the bytes the port side has not read: what a serial port's last close throws
    // away, which this pair's own hold on the port keeps otherwise.
    void DropHostInput() const;

    // Writes from the port side (port: the serial layer's handle on the slave) until not a byte
    // more fits, nobody reading the master; the port's time-outs are left changed. False when
    // the line never fills.
    bool FillFromPort(HANDLE port);

    // Writes all bytes to the master; false on failure.
    bool Write(const std::string& bytes);
    // Reads what arrives within timeoutMs, up to max bytes, returning as soon as at least one
    // byte came when returnOnAny, else after max bytes or the time.
    std::string Read(size_t max, int timeoutMs, bool returnOnAny = false);

    // The port's DTR, RTS and break (PTY_LINE_* bits) and the lines the peer drives (MS_*_ON).
    DWORD ControlLines() const;
    void SetModemStatus(DWORD status);

    // Closes the master: the port side sees a hang-up.
    void CloseMaster();

private:
    int master_ = -1;
    int keeper_ = -1;  // a slave descriptor held open so the master never reads a hang-up
    std::string slave_;
    std::string comName_;
};

}  // namespace kelvo::test
