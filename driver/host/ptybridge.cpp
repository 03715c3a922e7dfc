#include "driver/host/ptybridge.h"

#include "platform/devices/devices.h"
#include "platform/serial/serial.h"

// The kernel's own terminal structures: termios2 carries any rate (BOTHER), which glibc's
// termios cannot.
#include <asm/termbits.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace driverhost {
namespace {

const size_t kChunk = 4096;
const int kStepMs = 50;

// The rates that have a code of their own, so that stty and the programs show them as such.
const struct {
    unsigned code;
    unsigned long bps;
} kRates[] = {{B50, 50},         {B75, 75},         {B110, 110},         {B134, 134},         {B150, 150},
              {B200, 200},       {B300, 300},       {B600, 600},         {B1200, 1200},       {B1800, 1800},
              {B2400, 2400},     {B4800, 4800},     {B9600, 9600},       {B19200, 19200},     {B38400, 38400},
              {B57600, 57600},   {B115200, 115200}, {B230400, 230400},   {B460800, 460800},   {B500000, 500000},
              {B576000, 576000}, {B921600, 921600}, {B1000000, 1000000}, {B1152000, 1152000}, {B1500000, 1500000},
              {B2000000, 2000000}};

bool GetTerminal(int fd, termios2& t)
{
    return ioctl(fd, TCGETS2, &t) == 0;
}

PtyBridge::Settings SettingsOf(const termios2& t)
{
    PtyBridge::Settings s;
    s.rate = t.c_ospeed;
    s.cflag = t.c_cflag & (CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
    s.iflag = t.c_iflag & (IXON | IXOFF);
    s.start = t.c_cc[VSTART];
    s.stop = t.c_cc[VSTOP];
    return s;
}

void SetRate(termios2& t, unsigned long rate)
{
    unsigned code = BOTHER;
    for (auto& r : kRates)
        if (r.bps == rate)
            code = r.code;
    t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | code | (code << IBSHIFT);
    t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
}

}  // namespace

PtyBridge::PtyBridge(const std::string& comName, std::function<void(const std::string&)> log)
    : com_(comName), log_(std::move(log)), port_(INVALID_HANDLE_VALUE)
{
}

PtyBridge::~PtyBridge()
{
    stop_ = true;
    // Closing the port ends the requests that still wait on it (a write the line holds back).
    ClosePort();
    changed_.notify_all();
    for (std::thread* t : {&terminal_, &writer_, &reader_})
        if (t->joinable())
            t->join();
    ClosePort();
    if (master_ >= 0)
        close(master_);
}

HANDLE PtyBridge::Port()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return port_;
}

bool PtyBridge::OpenPort()
{
    HANDLE h = CreateFileA(("\\\\.\\" + com_).c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    // Reads return what has come within 50 ms, at once when something waits; writes wait for
    // the line as long as it takes.
    COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, kStepMs, 0, 0};
    SetCommTimeouts(h, &t);
    EscapeCommFunction(h, SETDTR);
    EscapeCommFunction(h, SETRTS);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        port_ = h;
        applied_ = Settings();
        // The port takes the terminal's settings first of all.
        queue_.push_front(Item{true, std::string(), ++items_, false});
    }
    changed_.notify_all();
    return true;
}

void PtyBridge::ClosePort()
{
    HANDLE h;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        h = port_;
        port_ = INVALID_HANDLE_VALUE;
    }
    if (h != INVALID_HANDLE_VALUE)
        CloseHandle(h);
}

void PtyBridge::SetTerminal(unsigned long rate, bool raw)
{
    termios2 t;
    if (!GetTerminal(master_, t))
        return;
    if (raw) {
        t.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
        t.c_oflag &= ~OPOST;
        t.c_lflag &= ~(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
        t.c_cflag &= ~(CSIZE | PARENB);
        t.c_cflag |= CS8 | CREAD | CLOCAL;
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
    }
    // The terminal tells the bridge of each settings change (packet mode's ioctl notice).
    t.c_lflag |= EXTPROC;
    SetRate(t, rate);
    ioctl(master_, TCSETS2, &t);
}

bool PtyBridge::Start(std::string& path, std::string& error)
{
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 || ptsname_r(master_, name, sizeof name) != 0) {
        error = "cannot make a pseudo-terminal for " + com_;
        return false;
    }
    int packet = 1;
    if (ioctl(master_, TIOCPKT, &packet) != 0) {
        error = "cannot make a pseudo-terminal for " + com_;
        return false;
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    SetTerminal(9600, true);
    path_ = name;
    if (!OpenPort()) {
        error = "cannot open " + com_ + ": error " + std::to_string(GetLastError());
        return false;
    }
    termios2 t;
    if (GetTerminal(master_, t))
        seen_ = SettingsOf(t);
    path = name;
    terminal_ = std::thread([this] { Terminal(); });
    writer_ = std::thread([this] { Writer(); });
    reader_ = std::thread([this] { Reader(); });
    return true;
}

void PtyBridge::PortGone()
{
    if (gone_.exchange(true))
        return;
    log_(com_ + ": the port's adapter went away: the terminal is hung up until it is back");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        queued_ = 0;
        cut_ = -1;
        // The port stays open for the adapter's return; what waits on it ends now.
        if (port_ != INVALID_HANDLE_VALUE)
            PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
    }
    changed_.notify_all();
    HangUp();
}

void PtyBridge::PortBack()
{
    if (!gone_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The returned adapter takes the terminal's settings again.
        reapply_ = true;
        queue_.push_back(Item{true, std::string(), ++items_, false});
        gone_ = false;
    }
    changed_.notify_all();
    log_(com_ + ": the port is back");
}

void PtyBridge::HangUp()
{
    // The program's open files of the terminal end (reads give end-of-file, writes fail); the
    // terminal itself stays, and a program opens it again at the same path.
    int slave = open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave < 0 || ioctl(slave, TIOCVHANGUP) != 0)
        log_(com_ + ": the terminal cannot be hung up: error " + std::to_string(errno));
    if (slave >= 0)
        close(slave);
    unsigned long rate = portRate_;
    SetTerminal(rate ? rate : 9600, true);
}

void PtyBridge::Queue(const char* bytes, size_t n)
{
    std::lock_guard<std::mutex> lock(mutex_);
    while (n) {
        size_t take = n;
        if (cut_ >= 0 && static_cast<size_t>(cut_) < take)
            take = static_cast<size_t>(cut_);
        if (take) {
            if (queue_.empty() || queue_.back().settings || queue_.back().taken ||
                queue_.back().bytes.size() + take > kChunk)
                queue_.push_back(Item{false, std::string(), ++items_, false});
            queue_.back().bytes.append(bytes, take);
            queued_ += take;
            bytes += take;
            n -= take;
            if (cut_ >= 0)
                cut_ -= static_cast<long>(take);
        }
        if (cut_ == 0) {
            queue_.push_back(Item{true, std::string(), ++items_, false});
            cut_ = -1;
        }
    }
    if (cut_ == 0) {
        queue_.push_back(Item{true, std::string(), ++items_, false});
        cut_ = -1;
    }
    changed_.notify_all();
}

// A settings change: it goes after the bytes the program wrote before it, which are those the
// terminal holds now.
void PtyBridge::QueueSettings(bool now)
{
    // The terminal hands its bytes on a moment after the program wrote them: what it holds is
    // counted once the count stands still.
    int waiting = 0;
    for (int i = 0, last = -1; !now && i < 20 && waiting != last; i++) {
        last = waiting;
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ioctl(master_, FIONREAD, &waiting);
    }
    termios2 t;
    if (GetTerminal(master_, t))
        seen_ = SettingsOf(t);
    std::lock_guard<std::mutex> lock(mutex_);
    if (cut_ >= 0)
        return;  // the change already waiting takes the terminal's settings as they are then
    if (waiting > 0) {
        cut_ = waiting;
    } else {
        queue_.push_back(Item{true, std::string(), ++items_, false});
        changed_.notify_all();
    }
}

void PtyBridge::Terminal()
{
    char buffer[1 + kChunk];
    bool fresh = false;
    while (!stop_) {
        size_t room;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            room = gone_ || queued_ >= kQueueLimit ? 0 : kQueueLimit - queued_;
        }
        if (room > kChunk)
            room = kChunk;
        pollfd p = {master_, static_cast<short>(POLLPRI | (room ? POLLIN : 0)), 0};
        int ready = poll(&p, 1, kStepMs);
        if (ready < 0 && errno != EINTR)
            break;
        if (p.revents & POLLHUP) {
            // No program holds the terminal.
            held_ = false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            continue;
        }
        // A program that has opened the terminal sets it up before it writes: until its first
        // byte came, a change it makes comes before all its bytes.
        if (!held_.exchange(true)) {
            fresh = true;
            changed_.notify_all();
        }
        if (ready > 0 && (p.revents & (POLLIN | POLLPRI))) {
            ssize_t n = read(master_, buffer, room ? 1 + room : 1);
            if (n > 0 && buffer[0] != TIOCPKT_DATA) {
                unsigned status = static_cast<unsigned char>(buffer[0]);
                HANDLE h = Port();
                if (status & TIOCPKT_FLUSHREAD) {
                    // The program flushed its input: the port's receive side goes too.
                    flushes_++;
                    if (h != INVALID_HANDLE_VALUE)
                        PurgeComm(h, PURGE_RXCLEAR);
                }
                if (status & TIOCPKT_FLUSHWRITE) {
                    std::lock_guard<std::mutex> lock(mutex_);
                    for (auto it = queue_.begin(); it != queue_.end();)
                        if (!it->settings) {
                            queued_ -= it->bytes.size();
                            it = queue_.erase(it);
                        } else {
                            ++it;
                        }
                    if (cut_ > 0)
                        cut_ = 0;
                }
                if (status & TIOCPKT_IOCTL)
                    QueueSettings(fresh);
                Queue(buffer, 0);
            } else if (n > 1) {
                fresh = false;
                Queue(buffer + 1, static_cast<size_t>(n - 1));
            }
        }
        // A program that turned the notices off still has its changes followed.
        termios2 t;
        if (GetTerminal(master_, t) && SettingsOf(t) != seen_) {
            bool waiting;
            {
                std::lock_guard<std::mutex> lock(mutex_);
                waiting = cut_ >= 0;
            }
            if (!waiting)
                QueueSettings(fresh);
        }
    }
}

void PtyBridge::Writer()
{
    for (;;) {
        Item item;
        HANDLE h;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock,
                          [this] { return stop_ || (!gone_ && !queue_.empty() && port_ != INVALID_HANDLE_VALUE); });
            if (stop_)
                return;
            queue_.front().taken = true;
            item = queue_.front();
            h = port_;
        }
        if (item.settings) {
            // After the bytes before it have left the port.
            FlushFileBuffers(h);
            ApplySettings(h);
        } else {
            size_t done = 0;
            while (done < item.bytes.size() && !stop_) {
                DWORD written = 0;
                BOOL ok = WriteFile(h, item.bytes.data() + done, static_cast<DWORD>(item.bytes.size() - done),
                                    &written, nullptr);
                done += written;
                if (!ok || written == 0)
                    break;  // the port is closed: its adapter went away, the bytes with it
            }
        }
        std::lock_guard<std::mutex> lock(mutex_);
        // A hang-up or a flush may have emptied the queue meanwhile.
        if (!queue_.empty() && queue_.front().id == item.id) {
            queued_ -= queue_.front().bytes.size();
            queue_.pop_front();
        }
    }
}

void PtyBridge::ApplySettings(HANDLE port)
{
    termios2 t;
    if (!GetTerminal(master_, t))
        return;
    Settings s = SettingsOf(t);
    if (reapply_.exchange(false))
        applied_ = Settings();
    if (s == applied_ || !s.rate)
        return;
    DCB dcb;
    if (!GetCommState(port, &dcb))
        return;
    DWORD running = dcb.BaudRate;
    dcb.BaudRate = static_cast<DWORD>(s.rate);
    switch (s.cflag & CSIZE) {
    case CS5: dcb.ByteSize = 5; break;
    case CS6: dcb.ByteSize = 6; break;
    case CS7: dcb.ByteSize = 7; break;
    default: dcb.ByteSize = 8; break;
    }
    dcb.Parity = !(s.cflag & PARENB) ? NOPARITY : (s.cflag & PARODD) ? ODDPARITY : EVENPARITY;
    dcb.fParity = (s.cflag & PARENB) != 0;
    dcb.StopBits = (s.cflag & CSTOPB) ? (dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS) : ONESTOPBIT;
    dcb.fOutxCtsFlow = (s.cflag & CRTSCTS) != 0;
    dcb.fRtsControl = (s.cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE : RTS_CONTROL_ENABLE;
    dcb.fOutX = (s.iflag & IXON) != 0;
    dcb.fInX = (s.iflag & IXOFF) != 0;
    dcb.XonChar = static_cast<char>(s.start);
    dcb.XoffChar = static_cast<char>(s.stop);
    if (SetCommState(port, &dcb)) {
        applied_ = s;
        portRate_ = s.rate;
        return;
    }
    DWORD error = GetLastError();
    // The port runs on as it did: the terminal shows that rate again.
    DCB now;
    unsigned long rate = GetCommState(port, &now) ? now.BaudRate : running;
    portRate_ = rate;
    log_(com_ + ": the port cannot run " + std::to_string(s.rate) + " baud (error " + std::to_string(error) +
         "); the terminal is set back to " + std::to_string(rate));
    SetTerminal(rate, false);
    if (GetTerminal(master_, t))
        applied_ = SettingsOf(t);
    // Another change may have come meanwhile: it is taken next round.
    if (applied_.rate != rate)
        applied_ = Settings();
}

void PtyBridge::Reader()
{
    char buffer[4096];
    while (!stop_) {
        HANDLE h = Port();
        if (h == INVALID_HANDLE_VALUE || gone_) {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(kStepMs));
            continue;
        }
        DWORD got = 0;
        if (!ReadFile(h, buffer, sizeof buffer, &got, nullptr)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(kStepMs));
            continue;
        }
        // What arrives while no program holds the terminal is not kept, as a serial port that
        // nobody has open drops what comes; so the port's buffer never fills for want of one.
        pollfd held = {master_, 0, 0};
        if (!held_ || (poll(&held, 1, 0) > 0 && (held.revents & POLLHUP)))
            continue;
        // A flush of the terminal's input while these bytes wait for the terminal drops them.
        unsigned flushes = flushes_;
        size_t done = 0;
        while (done < got && !stop_ && flushes == flushes_) {
            ssize_t n = write(master_, buffer + done, got - done);
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p = {master_, POLLOUT, 0};
                poll(&p, 1, kStepMs);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
    }
}

}  // namespace driverhost
