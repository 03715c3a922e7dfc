/*
 * Plays the device end of a serial line over a pseudo-terminal, while the program under test opens
 * the slave path. One constructor creates the pair and can enter it as a COM port; the other opens
 * an existing line. Bytes go through master_, which is non-blocking, so Write and Read wait with
 * poll. Modem and control lines do not pass through it: they are kept by the PtyLines functions
 * under the path in slave_.
 */
#include "testkit/modem/ptypair.h"

#include "platform/serial/comportmap.h"
#include "platform/serial/ptylines.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace kelvo::test {
namespace {

// A speed outside the table gives 0, the same value HostRate returns when the settings cannot be
// read.
unsigned RateOf(speed_t s)
{
    static const struct {
        speed_t code;
        unsigned bps;
    } rates[] = {{B300, 300},       {B1200, 1200},     {B2400, 2400},   {B4800, 4800},
                 {B9600, 9600},     {B19200, 19200},   {B38400, 38400}, {B57600, 57600},
                 {B115200, 115200}, {B230400, 230400}, {B460800, 460800}};
    for (auto& r : rates)
        if (r.code == s)
            return r.bps;
    return 0;
}

}  // namespace

PtyPair::PtyPair(const std::string& comName) : comName_(comName)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0) {
        ADD_FAILURE() << "cannot create a pseudo-terminal";
        return;
    }
    char name[128];
    if (ptsname_r(master_, name, sizeof name) != 0) {
        ADD_FAILURE() << "ptsname_r failed";
        return;
    }
    slave_ = name;
    // Holding the slave open keeps the line up between the host's opens: on Linux a read from the
    // master fails with EIO once the last slave descriptor is closed. The same descriptor lets
    // HostQueued and DropHostInput reach the host's input queue.
    keeper_ = open(slave_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    struct termios tio;
    if (keeper_ >= 0 && tcgetattr(keeper_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(keeper_, TCSANOW, &tio);
    }
    int flags = fcntl(master_, F_GETFL);
    fcntl(master_, F_SETFL, flags | O_NONBLOCK);
    EXPECT_TRUE(PtyLinesReset(slave_.c_str()));
    if (!comName_.empty()) {
        EXPECT_EQ(platform::ComPortMap::Register(comName_, slave_), ERROR_SUCCESS);
    }
}

// Here master_ is an open of the given path itself. No COM name is set, so the destructor has no
// table entry to remove.
PtyPair::PtyPair(const Attach& line) : slave_(line.linePath)
{
    master_ = open(line.linePath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (master_ < 0) {
        ADD_FAILURE() << "cannot open the line " << line.linePath;
        return;
    }
    struct termios tio;
    if (tcgetattr(master_, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(master_, TCSANOW, &tio);
    }
}

PtyPair::~PtyPair()
{
    // The entry goes while the pair is still open; once it is closed, the system may give the same
    // path to another terminal.
    if (!comName_.empty() && !slave_.empty())
        platform::ComPortMap::Unregister(slave_);
    if (keeper_ >= 0)
        close(keeper_);
    CloseMaster();
}

void PtyPair::CloseMaster()
{
    if (master_ >= 0)
        close(master_);
    master_ = -1;
}

unsigned PtyPair::HostRate() const
{
    // On Linux the master reports the settings of the slave, so this is the rate the host has set:
    // B9600 gives 9600.
    struct termios tio;
    if (master_ < 0 || tcgetattr(master_, &tio) != 0)
        return 0;
    return RateOf(cfgetospeed(&tio));
}

size_t PtyPair::HostQueued() const
{
    // Bytes just written to the master may not have reached the slave's queue yet, and the count
    // would miss them.
    Deliver();
    int n = 0;
    if (keeper_ < 0 || ioctl(keeper_, FIONREAD, &n) != 0 || n < 0)
        return 0;
    return static_cast<size_t>(n);
}

void PtyPair::Deliver() const
{
    if (keeper_ < 0)
        return;
    struct pollfd p = {keeper_, POLLIN, 0};
    // The result is not needed: with a time-out of 0 the poll does not wait, it only has the
    // kernel move pending bytes on.
    poll(&p, 1, 0);
}

bool PtyPair::FillFromPort(HANDLE port)
{
    // The kernel moves written bytes on to the master's input a moment after a write, which
    // frees room on the way; a poll of the master moves them at once. The line is full when a
    // write right after such a poll fits nothing: then no room can come free later.
    COMMTIMEOUTS t = {MAXDWORD, 0, 0, 0, 1};
    // The last field limits a write to 1 ms in total, so a write to a full line comes back with n
    // at 0 instead of blocking. The port keeps these time-outs afterwards.
    if (master_ < 0 || !SetCommTimeouts(port, &t))
        return false;
    const std::string block(4096, 'f');
    // The bound allows at most 4096 blocks of 4096 bytes, 16 MiB, so a line that something keeps
    // emptying ends in false and not in an endless loop.
    for (int i = 0; i < 4096; ++i) {
        struct pollfd p = {master_, POLLIN, 0};
        poll(&p, 1, 0);
        DWORD n = 0;
        if (!WriteFile(port, block.data(), static_cast<DWORD>(block.size()), &n, nullptr))
            return false;
        if (n == 0)
            return true;
    }
    return false;
}

bool PtyPair::Write(const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // A write may take only part of the bytes, so done moves on by what was taken. When false
        // is returned, the bytes before done have already been sent.
        ssize_t n = write(master_, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN) {
            struct pollfd p = {master_, POLLOUT, 0};
            // The 5 s count anew for each wait, so a slow reader that keeps making room does not
            // fail the call.
            if (poll(&p, 1, 5000) <= 0)
                return false;
            continue;
        }
        return false;
    }
    return true;
}

// Collects up to max bytes within one time limit for the whole call and returns what has come by
// then, possibly nothing. With returnOnAny the first piece ends it. Reading comes before the clock
// is checked, so a time-out of 0 still takes bytes already waiting.
std::string PtyPair::Read(size_t max, int timeoutMs, bool returnOnAny)
{
    using Clock = std::chrono::steady_clock;
    auto end = Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::string out;
    while (out.size() < max) {
        char buf[4096];
        // With max at 5000 and 4096 bytes read, the next read asks for 904 at most, so out never
        // exceeds max.
        ssize_t n = read(master_, buf, std::min(sizeof buf, max - out.size()));
        if (n > 0) {
            out.append(buf, static_cast<size_t>(n));
            if (returnOnAny)
                break;
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN)
            break;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
        if (left.count() <= 0)
            break;
        struct pollfd p = {master_, POLLIN, 0};
        poll(&p, 1, static_cast<int>(left.count()));
    }
    return out;
}

DWORD PtyPair::ControlLines() const
{
    DWORD lines = 0;
    EXPECT_TRUE(PtyLinesGetControl(slave_.c_str(), &lines));
    return lines;
}

void PtyPair::SetModemStatus(DWORD status)
{
    EXPECT_TRUE(PtyLinesSetStatus(slave_.c_str(), status));
}

void PtyPair::DropHostInput() const
{
    // Drops what has arrived at the slave and the host has not read; bytes going the other way
    // stay.
    if (keeper_ >= 0)
        tcflush(keeper_, TCIFLUSH);
}

}  // namespace kelvo::test
