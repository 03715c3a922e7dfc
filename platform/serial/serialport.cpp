/*
 * Maps Windows serial settings, time-outs, line control and error reports onto a Linux terminal
 * device held through one descriptor. Open locks the device, makes it raw and raises the lines;
 * from then on the object owns the descriptor until the destructor drops the lines and closes it.
 * Read and Write copy the time-outs under the mutex, then transfer without blocking and wait in
 * poll with the mutex free. Device failures collect as bits in errors_, which ClearError hands
 * over and resets. Where the device has no modem lines, ChangeLines and ModemStatus go through the
 * PtyLines functions, keyed by the device path.
 */
#include "platform/serial/serialport.h"

#include "platform/serial/ptylines.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

namespace platform {
namespace {

struct Rate {
    DWORD bps;
    speed_t code;
};

// Searched in both directions, by SpeedCode for settings going to the device and by SpeedRate for
// settings read from it. A rate without an entry here is refused by SetState, so adding a pair is
// enough to support it; the order does not matter.
const Rate kRates[] = {
    {50, B50},         {75, B75},           {110, B110},         {134, B134},
    {150, B150},       {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},     {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},     {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200}, {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000}, {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {3000000, B3000000}, {4000000, B4000000},
};

// Needs an exact match: 9600 gives B9600, while 14400 gives false and leaves code unset.
bool SpeedCode(DWORD bps, speed_t& code)
{
    for (const Rate& r : kRates)
        if (r.bps == bps) {
            code = r.code;
            return true;
        }
    return false;
}

// Gives 0 for a code outside the table, B0 included; callers take 0 as "unknown rate".
DWORD SpeedRate(speed_t code)
{
    for (const Rate& r : kRates)
        if (r.code == code)
            return r.bps;
    return 0;
}

// The steady clock keeps deadlines right when the wall clock is set while a transfer waits.
uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Milliseconds until an end time, for poll (which takes an int).
int PollWait(uint64_t end)
{
    // The comparison comes before the subtraction because both values are unsigned: a deadline
    // already past would otherwise wrap to a huge wait.
    uint64_t now = NowMs();
    if (end <= now)
        return 0;
    // Capped at 2^30 ms, about 12 days, to fit an int. A longer limit still holds, since the
    // callers loop and work out the rest again after poll returns.
    return static_cast<int>(std::min<uint64_t>(end - now, 1u << 30));
}

}  // namespace

// Turns the three read time-outs into flags that Read can test in its loop. An interval of
// MAXDWORD is a marker that selects special modes, not a length, so it is handled first and
// returns early. All zeros leave the rule at its defaults: wait without limit for all n bytes.
SerialPort::ReadRule SerialPort::ComputeReadRule(const COMMTIMEOUTS& t, DWORD n)
{
    const DWORD I = t.ReadIntervalTimeout, M = t.ReadTotalTimeoutMultiplier,
                C = t.ReadTotalTimeoutConstant;
    ReadRule r;
    if (I == MAXDWORD) {
        if (M == 0 && C == 0) {
            r.returnAtOnce = true;
        } else if (C == MAXDWORD) {
            // wait without a time-out
        } else if (M == MAXDWORD) {
            // Bytes already queued end the read at once; with an empty queue it waits up to C ms
            // for a single byte. The C == MAXDWORD test above comes first, so M and C both at
            // MAXDWORD mean no time limit.
            r.useTotal = r.returnOnAny = r.waitForOne = true;
            r.totalMs = C;
        } else {
            // Returns with the first bytes that arrive, or with none after the total. M = 0 and C
            // = 2000 give 2000 ms whatever n is.
            r.useTotal = r.returnOnAny = true;
            r.totalMs = static_cast<uint64_t>(M) * n + C;
        }
        return r;
    }
    // The cast makes the product 64 bits wide, as M * n can exceed a DWORD. M = 2, C = 100 and n =
    // 50 give 200 ms.
    if (M != 0 || C != 0) {
        r.useTotal = true;
        r.totalMs = static_cast<uint64_t>(M) * n + C;
    }
    // Can apply together with the total limit; Read then waits for whichever ends sooner.
    if (I != 0) {
        r.useInterval = true;
        r.intervalMs = I;
    }
    return r;
}

SerialPort::SerialPort(int fd, const std::string& path) : fd_(fd), path_(path) {}

std::shared_ptr<SerialPort> SerialPort::Open(const std::string& devicePath, LONG& error)
{
    // O_NONBLOCK keeps open from waiting for a carrier and makes reads and writes return EAGAIN,
    // which the transfer loops rely on. O_NOCTTY stops the device from becoming the controlling
    // terminal. O_CLOEXEC keeps an exec'd program from inheriting the descriptor and, with it, the
    // lock.
    int fd = open(devicePath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            error = ERROR_FILE_NOT_FOUND;
            break;
        case EACCES:
        case EPERM:
        case EBUSY:
            error = ERROR_ACCESS_DENIED;
            break;
        default:
            error = ERROR_GEN_FAILURE;
        }
        return nullptr;
    }
    struct termios tio;
    // Tested before the lock, so a plain file is reported as not supported rather than as in use.
    if (!isatty(fd) || tcgetattr(fd, &tio) != 0) {
        close(fd);
        error = ERROR_NOT_SUPPORTED;
        return nullptr;
    }
    // Taken before any setting is changed, so a refused second open does not disturb the port of
    // the current holder. The lock goes away when the descriptor is closed.
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        error = ERROR_ACCESS_DENIED;
        return nullptr;
    }
    // Read before the structure is changed, so the port keeps the rate the device already had if
    // the table knows it.
    speed_t speed = cfgetospeed(&tio);
    cfmakeraw(&tio);
    // CLOCAL makes the driver ignore the carrier line, CREAD turns the receiver on, and HUPCL
    // lowers the modem lines on the last close.
    tio.c_cflag |= CLOCAL | CREAD | HUPCL;
    // VMIN 1 so that a non-blocking read of an empty queue gives EAGAIN and 0 means a hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    if (SpeedRate(speed) == 0)
        speed = B9600;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    if (tcsetattr(fd, TCSANOW, &tio) != 0) {
        close(fd);
        error = ERROR_GEN_FAILURE;
        return nullptr;
    }

    // From here the object owns fd, and an early return closes it through the destructor; the
    // failure paths above had to close it themselves.
    std::shared_ptr<SerialPort> port(new SerialPort(fd, devicePath));
    int bits = 0;
    // A device that cannot report its modem lines is treated as having none, which switches line
    // control and framing to software.
    port->softLines_ = ioctl(fd, TIOCMGET, &bits) != 0;
    struct serial_icounter_struct counts;
    // The driver's counters keep running across opens. Taking their present values as the baseline
    // keeps errors from before this open out of the first ClearError.
    if (!port->softLines_ && ioctl(fd, TIOCGICOUNT, &counts) == 0) {
        port->haveCounts_ = true;
        port->lastCounts_[0] = static_cast<uint32_t>(counts.frame);
        port->lastCounts_[1] = static_cast<uint32_t>(counts.parity);
        port->lastCounts_[2] = static_cast<uint32_t>(counts.overrun + counts.buf_overrun);
        port->lastCounts_[3] = static_cast<uint32_t>(counts.brk);
    }

    // Describes the state just set up: raw mode gives 8 bits without parity, and the rate is the
    // one applied above, so GetState has a full block before any SetState.
    DCB& d = port->dcb_;
    d.DCBlength = sizeof(DCB);
    d.BaudRate = SpeedRate(speed);
    d.fBinary = 1;
    d.fDtrControl = DTR_CONTROL_ENABLE;
    d.fRtsControl = RTS_CONTROL_ENABLE;
    d.fTXContinueOnXoff = 1;
    d.ByteSize = 8;
    d.Parity = NOPARITY;
    d.StopBits = ONESTOPBIT;
    d.XonChar = 0x11;
    d.XoffChar = 0x13;
    d.XonLim = 2048;
    d.XoffLim = 512;

    // Comes last because it needs softLines_ to choose the path. On software lines a break is
    // cleared too, so the port starts with exactly DTR and RTS raised.
    error = port->ChangeLines(PTY_LINE_DTR | PTY_LINE_RTS, port->softLines_ ? PTY_LINE_BREAK : 0);
    if (error != ERROR_SUCCESS)
        return nullptr;
    return port;
}

SerialPort::~SerialPort()
{
    // Must run before close, while the descriptor can still take the ioctls. The result is
    // dropped, as a destructor has nobody to report it to.
    ChangeLines(0, PTY_LINE_DTR | PTY_LINE_RTS | PTY_LINE_BREAK);
    close(fd_);
}

// On a real device clearing runs before setting, so DTR or RTS named in both masks ends up raised,
// and a break named in both stays on. A failure part way leaves the earlier changes in force.
LONG SerialPort::ChangeLines(DWORD set, DWORD clear)
{
    if (softLines_)
        return PtyLinesChangeControl(path_.c_str(), set, clear) ? ERROR_SUCCESS
                                                                : static_cast<LONG>(GetLastError());
    int on = 0, off = 0;
    if (set & PTY_LINE_DTR)
        on |= TIOCM_DTR;
    if (set & PTY_LINE_RTS)
        on |= TIOCM_RTS;
    if (clear & PTY_LINE_DTR)
        off |= TIOCM_DTR;
    if (clear & PTY_LINE_RTS)
        off |= TIOCM_RTS;
    if (off && ioctl(fd_, TIOCMBIC, &off) != 0)
        return ERROR_GEN_FAILURE;
    if (on && ioctl(fd_, TIOCMBIS, &on) != 0)
        return ERROR_GEN_FAILURE;
    if ((set & PTY_LINE_BREAK) && ioctl(fd_, TIOCSBRK) != 0)
        return ERROR_GEN_FAILURE;
    if ((clear & PTY_LINE_BREAK) && !(set & PTY_LINE_BREAK) && ioctl(fd_, TIOCCBRK) != 0)
        return ERROR_GEN_FAILURE;
    return ERROR_SUCCESS;
}

// Takes mutex_, which is not recursive, so callers must not hold it. The CE_IOE bit stays set
// until ClearError fetches it.
LONG SerialPort::DeviceFailure(int err)
{
    (void)err;
    std::lock_guard<std::mutex> lock(mutex_);
    errors_ |= CE_IOE;
    return ERROR_GEN_FAILURE;
}

// Reads what the device holds, without waiting. A hang-up or an I/O error is a failure.
LONG SerialPort::ReadAvailable(unsigned char* buffer, DWORD count, DWORD& got)
{
    got = 0;
    // Keeps reading until the buffer is full or the queue is empty, since one read may return less
    // than is waiting.
    while (got < count) {
        ssize_t n = read(fd_, buffer + got, count - got);
        if (n > 0) {
            got += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        // An empty queue is a success even with got at 0; the caller decides whether to wait.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return ERROR_SUCCESS;
        // A non-blocking tty read gives 0 only after a hang-up.
        return got ? ERROR_SUCCESS : DeviceFailure(n == 0 ? EIO : errno);
    }
    return ERROR_SUCCESS;
}

LONG SerialPort::Read(void* buffer, DWORD count, DWORD& done)
{
    done = 0;
    if (count == 0)
        return ERROR_SUCCESS;
    COMMTIMEOUTS t;
    {
        // A private copy lets the read wait without the mutex, so other calls can go on. Time-outs
        // set meanwhile take effect with the next read.
        std::lock_guard<std::mutex> lock(mutex_);
        t = timeouts_;
    }
    const ReadRule rule = ComputeReadRule(t, count);
    unsigned char* out = static_cast<unsigned char*>(buffer);
    // Taken before the first attempt, so the total limit covers the whole call.
    const uint64_t start = NowMs();
    DWORD got = 0;
    LONG rc = ReadAvailable(out, count, got);
    done = got;
    if (rc != ERROR_SUCCESS)
        return rc;
    if (rule.returnAtOnce || (rule.returnOnAny && done > 0))
        return ERROR_SUCCESS;
    // A wanted count of 1 caps the later reads at one byte, even if more arrive together; the rest
    // stay queued for the next call.
    DWORD want = (done == 0 && rule.waitForOne) ? 1 : count;
    uint64_t lastByte = done ? NowMs() : 0;
    while (done < want) {
        // -1 makes poll wait without limit and stands until one of the limits replaces it.
        int wait = -1;
        if (rule.useTotal)
            wait = PollWait(start + rule.totalMs);
        // The interval starts to count with the first byte, so a silent line is not cut off by it.
        // With 300 ms left in total and an interval of 50 ms, poll waits at most 50 ms.
        if (rule.useInterval && done > 0) {
            int gap = PollWait(lastByte + rule.intervalMs);
            wait = wait < 0 ? gap : std::min(wait, gap);
        }
        if (wait == 0 && (rule.useTotal || (rule.useInterval && done > 0))) {
            // One last look: bytes may have come in as the time ran out.
            rc = ReadAvailable(out + done, want - done, got);
            done += got;
            return rc;
        }
        struct pollfd p = {fd_, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0) {
            if (errno == EINTR)
                continue;
            return DeviceFailure(errno);
        }
        if (r == 0)
            continue;  // the time limits are checked at the top
        if (p.revents & POLLNVAL)
            return DeviceFailure(EBADF);
        rc = ReadAvailable(out + done, want - done, got);
        // Bytes already received are delivered as a success; a hang-up that persists fails the
        // next read instead.
        if (rc != ERROR_SUCCESS)
            return done ? ERROR_SUCCESS : rc;
        if (got == 0 && (p.revents & (POLLHUP | POLLERR)))
            return done ? ERROR_SUCCESS : DeviceFailure(EIO);
        if (got > 0) {
            done += got;
            // Restarts the interval, which runs from the latest bytes and not from the start of
            // the read.
            lastByte = NowMs();
            if (rule.returnOnAny)
                break;
        }
    }
    return ERROR_SUCCESS;
}

LONG SerialPort::Write(const void* buffer, DWORD count, DWORD& done)
{
    done = 0;
    COMMTIMEOUTS t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = timeouts_;
    }
    // Both values at zero mean no limit. Otherwise 100 bytes with multiplier 2 and constant 50 get
    // 250 ms.
    const bool limited = t.WriteTotalTimeoutMultiplier != 0 || t.WriteTotalTimeoutConstant != 0;
    const uint64_t end =
        NowMs() + static_cast<uint64_t>(t.WriteTotalTimeoutMultiplier) * count +
        t.WriteTotalTimeoutConstant;
    const unsigned char* in = static_cast<const unsigned char*>(buffer);
    while (done < count) {
        // Written before any time check, so even an expired limit allows one attempt. A partial
        // write moves done forward and the loop goes on with the rest.
        ssize_t n = write(fd_, in + done, count - done);
        if (n > 0) {
            done += static_cast<DWORD>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return DeviceFailure(errno);
        int wait = limited ? PollWait(end) : -1;
        if (wait == 0)
            return ERROR_SUCCESS;  // time-out: the bytes written so far
        struct pollfd p = {fd_, POLLOUT, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno != EINTR)
            return DeviceFailure(errno);
        // When POLLOUT is set as well, the loop goes back to write, which then returns the exact
        // error.
        if (r > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) && !(p.revents & POLLOUT))
            return DeviceFailure(EIO);
    }
    return ERROR_SUCCESS;
}

LONG SerialPort::GetState(DCB& dcb)
{
    struct termios tio;
    if (tcgetattr(fd_, &tio) != 0)
        return DeviceFailure(errno);
    // Locked only after tcgetattr, because DeviceFailure takes the same mutex.
    std::lock_guard<std::mutex> lock(mutex_);
    dcb = dcb_;
    dcb.DCBlength = sizeof(DCB);
    // The rate comes from the device, so a change made on the descriptor's terminal by others
    // shows up; an unknown rate leaves the stored one.
    DWORD rate = SpeedRate(cfgetospeed(&tio));
    if (rate)
        dcb.BaudRate = rate;
    if (softLines_)
        return ERROR_SUCCESS;  // a pseudo-terminal's framing is the one last set
    switch (tio.c_cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    // PARODD has two meanings: with CMSPAR it selects mark over space, without it odd over even.
    if (!(tio.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (tio.c_cflag & CMSPAR)
        dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    // CSTOPB stands for 1.5 stop bits at 5 data bits and for 2 at the other sizes, which is why
    // ByteSize is settled first.
    if (!(tio.c_cflag & CSTOPB))
        dcb.StopBits = ONESTOPBIT;
    else
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    return ERROR_SUCCESS;
}

// Works in a fixed order: check the block, apply it, read it back, move the lines, then store it.
// A block refused by the checks touches neither the device nor dcb_.
LONG SerialPort::SetState(const DCB& dcb)
{
    speed_t speed;
    if (!SpeedCode(dcb.BaudRate, speed) || dcb.ByteSize < 5 || dcb.ByteSize > 8 ||
        dcb.Parity > SPACEPARITY || dcb.StopBits > TWOSTOPBITS ||
        (dcb.StopBits == ONE5STOPBITS && dcb.ByteSize != 5) ||
        (dcb.StopBits == TWOSTOPBITS && dcb.ByteSize == 5) ||
        ((dcb.fOutX || dcb.fInX) && dcb.XonChar == dcb.XoffChar))
        return ERROR_INVALID_PARAMETER;
    // What termios cannot do is refused rather than ignored.
    if (dcb.fDtrControl == DTR_CONTROL_HANDSHAKE || dcb.fOutxDsrFlow || dcb.fDsrSensitivity ||
        dcb.fRtsControl == RTS_CONTROL_TOGGLE || dcb.fNull || dcb.fAbortOnError)
        return ERROR_NOT_SUPPORTED;

    struct termios tio;
    if (tcgetattr(fd_, &tio) != 0)
        return DeviceFailure(errno);
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    static const tcflag_t sizes[] = {CS5, CS6, CS7, CS8};
    // The range check above keeps the index within 0 to 3; 7 data bits give index 2, CS7.
    tio.c_cflag |= sizes[dcb.ByteSize - 5];
    switch (dcb.Parity) {
    case ODDPARITY: tio.c_cflag |= PARENB | PARODD; break;
    case EVENPARITY: tio.c_cflag |= PARENB; break;
    case MARKPARITY: tio.c_cflag |= PARENB | CMSPAR | PARODD; break;
    case SPACEPARITY: tio.c_cflag |= PARENB | CMSPAR; break;
    default: break;
    }
    if (dcb.StopBits != ONESTOPBIT)
        tio.c_cflag |= CSTOPB;
    // termios has one switch for both directions of RTS/CTS flow control.
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        tio.c_cflag |= CRTSCTS;
    tio.c_iflag &= ~(IXON | IXOFF | INPCK | IGNPAR);
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    if (dcb.fParity && dcb.Parity != NOPARITY)
        tio.c_iflag |= INPCK;
    tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    // Kept so that settings the device took only in part can be undone below.
    struct termios old;
    if (tcgetattr(fd_, &old) != 0 || tcsetattr(fd_, TCSANOW, &tio) != 0)
        return ERROR_INVALID_PARAMETER;
    // tcsetattr succeeds when any part was taken: check that the device took all of it. A
    // pseudo-terminal always runs 8 bits without parity; there the framing is kept in software.
    struct termios now;
    const tcflag_t framing = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB;
    if (tcgetattr(fd_, &now) != 0 || cfgetospeed(&now) != speed ||
        (!softLines_ && (now.c_cflag & framing) != (tio.c_cflag & framing))) {
        tcsetattr(fd_, TCSANOW, &old);
        return ERROR_INVALID_PARAMETER;
    }

    // Handshake and toggle modes that termios lacks were refused above, so DTR rises for ENABLE
    // alone, while RTS rises for both ENABLE and HANDSHAKE.
    DWORD set = 0, clear = 0;
    (dcb.fDtrControl == DTR_CONTROL_ENABLE ? set : clear) |= PTY_LINE_DTR;
    (dcb.fRtsControl == RTS_CONTROL_DISABLE ? clear : set) |= PTY_LINE_RTS;
    LONG rc = ChangeLines(set, clear);
    if (rc != ERROR_SUCCESS)
        return rc;
    // Stored only after the device and the lines accepted the block, so GetState does not report
    // settings that failed.
    std::lock_guard<std::mutex> lock(mutex_);
    dcb_ = dcb;
    dcb_.DCBlength = sizeof(DCB);
    return ERROR_SUCCESS;
}

LONG SerialPort::GetTimeouts(COMMTIMEOUTS& t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    t = timeouts_;
    return ERROR_SUCCESS;
}

LONG SerialPort::SetTimeouts(const COMMTIMEOUTS& t)
{
    std::lock_guard<std::mutex> lock(mutex_);
    timeouts_ = t;
    return ERROR_SUCCESS;
}

LONG SerialPort::Setup(DWORD inQueue, DWORD outQueue)
{
    // The kernel's queues are fixed; the sizes are kept as asked.
    std::lock_guard<std::mutex> lock(mutex_);
    inQueue_ = inQueue;
    outQueue_ = outQueue;
    return ERROR_SUCCESS;
}

LONG SerialPort::SetMask(DWORD mask)
{
    // Accepts the low 13 bits, zero included; 0x2000 or higher bits are refused and the old mask
    // stays.
    if (mask & ~0x1FFFu)
        return ERROR_INVALID_PARAMETER;
    std::lock_guard<std::mutex> lock(mutex_);
    mask_ = mask;
    return ERROR_SUCCESS;
}

LONG SerialPort::GetMask(DWORD& mask)
{
    std::lock_guard<std::mutex> lock(mutex_);
    mask = mask_;
    return ERROR_SUCCESS;
}

LONG SerialPort::Purge(DWORD flags)
{
    // Any unknown bit rejects the whole call before something is discarded.
    if (flags & ~(PURGE_TXABORT | PURGE_RXABORT | PURGE_TXCLEAR | PURGE_RXCLEAR))
        return ERROR_INVALID_PARAMETER;
    // Reads and writes are synchronous, so nothing is ever pending to abort, and a write that
    // returned has handed its bytes to the device, as on Windows: the transmit side has nothing
    // to discard. (Flushing the kernel's output queue would drop bytes of completed writes, such
    // as a last command written just before the port is closed.)
    if ((flags & PURGE_RXCLEAR) && tcflush(fd_, TCIFLUSH) != 0)
        return DeviceFailure(errno);
    return ERROR_SUCCESS;
}

// Called with mutex_ held, as it changes errors_ and lastCounts_. A failed ioctl is passed over
// quietly; going through DeviceFailure here would lock the mutex twice.
void SerialPort::CollectLineErrors()
{
    if (!haveCounts_)
        return;
    struct serial_icounter_struct c;
    if (ioctl(fd_, TIOCGICOUNT, &c) != 0)
        return;
    const uint32_t now[4] = {static_cast<uint32_t>(c.frame), static_cast<uint32_t>(c.parity),
                             static_cast<uint32_t>(c.overrun + c.buf_overrun),
                             static_cast<uint32_t>(c.brk)};
    static const DWORD flags[4] = {CE_FRAME, CE_RXPARITY, CE_OVERRUN, CE_BREAK};
    for (int i = 0; i < 4; ++i) {
        // Compares for difference rather than growth, so a counter that wraps past its maximum
        // still counts as a new error. Several errors of one kind give a single flag.
        if (now[i] != lastCounts_[i])
            errors_ |= flags[i];
        lastCounts_[i] = now[i];
    }
}

LONG SerialPort::ClearError(DWORD& errors, COMSTAT* stat)
{
    {
        // Collecting, copying and clearing share one lock, so an error recorded by another thread
        // is either returned now or kept for the next call.
        std::lock_guard<std::mutex> lock(mutex_);
        CollectLineErrors();
        errors = errors_;
        errors_ = 0;
    }
    if (stat) {
        *stat = COMSTAT{};
        // A failed query leaves the count at the zero set above instead of failing the call.
        int in = 0, out = 0;
        if (ioctl(fd_, FIONREAD, &in) == 0 && in > 0)
            stat->cbInQue = static_cast<DWORD>(in);
        if (ioctl(fd_, TIOCOUTQ, &out) == 0 && out > 0)
            stat->cbOutQue = static_cast<DWORD>(out);
    }
    return ERROR_SUCCESS;
}

LONG SerialPort::Escape(DWORD function)
{
    switch (function) {
    // Suspends or, with SETXON, resumes output on this side; the modem lines are not touched.
    case SETXOFF:
        return tcflow(fd_, TCOOFF) == 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    case SETXON:
        return tcflow(fd_, TCOON) == 0 ? ERROR_SUCCESS : ERROR_GEN_FAILURE;
    case SETRTS:
        return ChangeLines(PTY_LINE_RTS, 0);
    case CLRRTS:
        return ChangeLines(0, PTY_LINE_RTS);
    case SETDTR:
        return ChangeLines(PTY_LINE_DTR, 0);
    case CLRDTR:
        return ChangeLines(0, PTY_LINE_DTR);
    case SETBREAK:
        return ChangeLines(PTY_LINE_BREAK, 0);
    case CLRBREAK:
        return ChangeLines(0, PTY_LINE_BREAK);
    default:
        return ERROR_INVALID_PARAMETER;
    }
}

LONG SerialPort::ModemStatus(DWORD& status)
{
    // Cleared first, so a caller sees no stale bits when the query fails on a real device.
    status = 0;
    if (softLines_)
        return PtyLinesGetStatus(path_.c_str(), &status) ? ERROR_SUCCESS
                                                         : static_cast<LONG>(GetLastError());
    int bits = 0;
    if (ioctl(fd_, TIOCMGET, &bits) != 0)
        return DeviceFailure(errno);
    if (bits & TIOCM_CTS)
        status |= MS_CTS_ON;
    if (bits & TIOCM_DSR)
        status |= MS_DSR_ON;
    if (bits & TIOCM_RI)
        status |= MS_RING_ON;
    if (bits & TIOCM_CD)
        status |= MS_RLSD_ON;
    return ERROR_SUCCESS;
}

}  // namespace platform
