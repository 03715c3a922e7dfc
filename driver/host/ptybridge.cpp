#include "driver/host/ptybridge.h"

#include "platform/devices/devices.h"
#include "platform/serial/serial.h"

// The kernel's own terminal structures: termios2 carries any rate (BOTHER), which glibc's
// termios cannot.
#include <asm/termbits.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace driverhost {
namespace {

const size_t kChunk = 4096;
const int kStepMs = 50;
// A read from the port waits for the first byte as long as it takes (no timer runs while the line
// is quiet) and returns once the line pauses for kPauseMs or kReadMs of line have come, so that a
// few dozen reads a second carry the line at any rate.
const DWORD kPauseMs = 20;
const unsigned long kReadMs = 50;
// A program that turned the terminal's settings notices off still has its changes followed this
// often.
const int kFollowMs = 1000;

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

// The folder of the links to the bridges' terminals, private to the user: in the user's runtime
// folder, else (none, or not the user's: a runtime folder handed on by su or sudo) in /tmp; ""
// when there is none.
std::string LinkFolder(std::string& error)
{
    const char* run = std::getenv("XDG_RUNTIME_DIR");
    std::vector<std::string> candidates;
    if (run && run[0] == '/')
        candidates.push_back(std::string(run) + "/tarnser-host");
    candidates.push_back("/tmp/tarnser-host-" + std::to_string(geteuid()));
    for (const std::string& dir : candidates) {
        if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
            error = "cannot make " + dir + ": error " + std::to_string(errno);
            continue;
        }
        struct stat st;
        if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 022)) {
            error = dir + " is not a folder of this user's own";
            continue;
        }
        return dir;
    }
    return "";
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

void SetTerminalOf(int master, unsigned long rate, bool raw)
{
    termios2 t;
    if (!GetTerminal(master, t))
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
    ioctl(master, TCSETS2, &t);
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
    Wake();
    for (std::thread* t : {&terminal_, &writer_, &reader_})
        if (t->joinable())
            t->join();
    ClosePort();
    // The link goes with the terminal it points at (unless another bridge has it now).
    char target[256];
    ssize_t n = link_.empty() ? -1 : readlink(link_.c_str(), target, sizeof target - 1);
    if (n > 0 && std::string(target, size_t(n)) == path_)
        unlink(link_.c_str());
    for (int fd : {master_, notify_, wake_[0], wake_[1]})
        if (fd >= 0)
            close(fd);
}

void PtyBridge::Wake()
{
    char b = 0;
    if (wake_[1] >= 0)
        (void)!write(wake_[1], &b, 1);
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
    // Reads: see kPauseMs; writes wait for the line as long as it takes.
    COMMTIMEOUTS t = {kPauseMs, 0, 0, 0, 0};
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
    std::lock_guard<std::mutex> lock(masterMutex_);
    SetTerminalOf(master_, rate, raw);
}


bool PtyBridge::MakeTerminal(int from, bool locked, int& master, std::string& name)
{
    int m = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char buffer[128];
    int on = 1;
    if (m < 0 || grantpt(m) != 0 || unlockpt(m) != 0 || ptsname_r(m, buffer, sizeof buffer) != 0 ||
        ioctl(m, TIOCPKT, &on) != 0) {
        if (m >= 0)
            close(m);
        return false;
    }
    // Opened and closed once, so that the master tells when no program holds the terminal
    // (POLLHUP) from the start.
    int slave = open(buffer, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (slave >= 0)
        close(slave);
    if (locked)
        ioctl(m, TIOCSPTLCK, &on);
    fcntl(m, F_SETFL, fcntl(m, F_GETFL) | O_NONBLOCK);
    termios2 t;
    if (from >= 0 && GetTerminal(from, t))
        ioctl(m, TCSETS2, &t);
    else
        SetTerminalOf(m, 9600, true);
    master = m;
    name = buffer;
    return true;
}

bool PtyBridge::PointLink(std::string& error)
{
    std::string temporary = link_ + ".new";
    unlink(temporary.c_str());
    if (symlink(path_.c_str(), temporary.c_str()) != 0 || rename(temporary.c_str(), link_.c_str()) != 0) {
        error = "cannot point " + link_ + " at " + path_ + ": error " + std::to_string(errno);
        unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool PtyBridge::Start(std::string& path, std::string& error)
{
    std::string folder = LinkFolder(error);
    if (folder.empty())
        return false;
    link_ = folder + "/" + com_;
    notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (notify_ < 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0 || !MakeTerminal(-1, false, master_, path_)) {
        error = "cannot make a pseudo-terminal for " + com_;
        return false;
    }
    watch_ = inotify_add_watch(notify_, path_.c_str(), IN_OPEN | IN_CLOSE);
    if (!OpenPort()) {
        error = "cannot open " + com_ + ": error " + std::to_string(GetLastError());
        return false;
    }
    if (!PointLink(error))
        return false;
    termios2 t;
    if (GetTerminal(master_, t))
        seen_ = SettingsOf(t);
    path = link_;
    terminal_ = std::thread([this] { Terminal(); });
    writer_ = std::thread([this] { Writer(); });
    reader_ = std::thread([this] { Reader(); });
    return true;
}

void PtyBridge::PortGone()
{
    if (gone_.exchange(true))
        return;
    log_(com_ + ": the port's adapter went away: the terminal is hung up; " + link_ +
         " opens again once it is back");
    {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_.clear();
        queued_ = 0;
        cut_ = -1;
        // The port stays open for the adapter's return; what waits on it ends now, and what the
        // program wrote and the port did not send is dropped.
        if (port_ != INVALID_HANDLE_VALUE)
            PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        gones_++;
    }
    changed_.notify_all();
    Wake();
}

void PtyBridge::PortBack()
{
    if (!gone_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Nothing from before the departure goes out; the returned adapter takes the terminal's
        // settings again.
        if (port_ != INVALID_HANDLE_VALUE)
            PurgeComm(port_, PURGE_TXABORT | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_RXCLEAR);
        reapply_ = true;
        queue_.push_back(Item{true, std::string(), ++items_, false});
        gone_ = false;
    }
    changed_.notify_all();
    Wake();
    log_(com_ + ": the port is back");
}

void PtyBridge::HangUp()
{
    int master;
    std::string name;
    if (!MakeTerminal(master_, true, master, name)) {
        log_(com_ + ": the terminal cannot be hung up: no pseudo-terminal to take its place");
        return;
    }
    // The link leads to the new terminal before the old one ends, so that a program that opens
    // it again on the hang-up finds the new one.
    std::string old = path_, error;
    path_ = name;
    if (!PointLink(error))
        log_(com_ + ": " + error);
    {
        // The program's open files of the old terminal end: reads give end of file, writes fail.
        std::lock_guard<std::mutex> lock(masterMutex_);
        close(master_);
        master_ = master;
    }
    if (watch_ >= 0)
        inotify_rm_watch(notify_, watch_);
    watch_ = inotify_add_watch(notify_, path_.c_str(), IN_OPEN | IN_CLOSE);
    hungUp_ = true;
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

void PtyBridge::DropInput()
{
    // What the reader is taking goes too.
    flushes_++;
    HANDLE h = Port();
    if (h != INVALID_HANDLE_VALUE)
        PurgeComm(h, PURGE_RXCLEAR);
}

bool PtyBridge::Held()
{
    pollfd p = {master_, 0, 0};
    return !hungUp_ && poll(&p, 1, 0) >= 0 && !(p.revents & POLLHUP);
}

void PtyBridge::TakeInput(bool& fresh)
{
    char buffer[1 + kChunk];
    for (;;) {
        size_t room;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            room = gone_ || queued_ >= kQueueLimit ? 0 : kQueueLimit - queued_;
        }
        if (room > kChunk)
            room = kChunk;
        ssize_t n = read(master_, buffer, room ? 1 + room : 1);
        if (n <= 0)
            return;  // nothing more now (EAGAIN), or no program holds the terminal (EIO)
        if (buffer[0] != TIOCPKT_DATA) {
            unsigned status = static_cast<unsigned char>(buffer[0]);
            if (status & TIOCPKT_FLUSHREAD)
                DropInput();  // the program flushed its input: the port's receive side goes too
            // A flush of the program's output drops what the terminal still held; what the
            // bridge has taken goes out (the program's tcdrain before it could not wait for it).
            if (status & TIOCPKT_IOCTL)
                QueueSettings(fresh || !held_);
            Queue(buffer, 0);
        } else if (n > 1) {
            fresh = false;
            Queue(buffer + 1, static_cast<size_t>(n - 1));
        } else if (!room) {
            return;
        }
    }
}

void PtyBridge::FollowSettings(bool fresh)
{
    termios2 t;
    if (!GetTerminal(master_, t) || SettingsOf(t) == seen_)
        return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (cut_ >= 0)
            return;
    }
    QueueSettings(fresh || !held_);
}

void PtyBridge::Terminal()
{
    bool fresh = false;
    unsigned long hungUp = 0;
    while (!stop_) {
        unsigned long gones;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            gones = gones_;
        }
        if (gones != hungUp) {
            hungUp = gones;
            HangUp();
        }
        if (hungUp_ && !gone_) {
            // The adapter is back: a program may open the terminal.
            int off = 0;
            ioctl(master_, TIOCSPTLCK, &off);
            hungUp_ = false;
        }
        bool held = Held();
        if (held != held_) {
            // What the reader took before the program opened the terminal is not for it (what the
            // port received before, the reader has taken and dropped).
            if (held)
                flushes_++;
            held_ = held;
            // A program that has opened the terminal sets it up before it writes: until its
            // first byte came, a change it makes comes before all its bytes.
            fresh = held;
            changed_.notify_all();
        }
        // What the terminal holds (also what a program wrote before it closed it), and settings
        // given without a program on it (stty -F).
        TakeInput(fresh);
        FollowSettings(fresh);
        bool room;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            room = !gone_ && queued_ < kQueueLimit;
        }
        // While no program holds the terminal, its master reports a hang-up without end: the
        // terminal's opens and closes wake the bridge then.
        pollfd p[3] = {
            {wake_[0], POLLIN, 0}, {notify_, POLLIN, 0}, {master_, short(POLLPRI | (room ? POLLIN : 0)), 0}};
        int ready = poll(p, held ? 3 : 2, held ? kFollowMs : -1);
        if (ready < 0 && errno != EINTR)
            break;
        char drain[512];
        if (p[0].revents & POLLIN)
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
        if (p[1].revents & POLLIN)
            while (read(notify_, drain, sizeof drain) > 0) {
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
            // There is room for more of the terminal's bytes.
            Wake();
        }
    }
}

bool PtyBridge::TerminalSettings(termios2& t)
{
    std::lock_guard<std::mutex> lock(masterMutex_);
    return GetTerminal(master_, t);
}

void PtyBridge::ApplySettings(HANDLE port)
{
    termios2 t;
    if (!TerminalSettings(t))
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
    if (TerminalSettings(t))
        applied_ = SettingsOf(t);
    // Another change may have come meanwhile: it is taken next round.
    if (applied_.rate != rate)
        applied_ = Settings();
}

void PtyBridge::Reader()
{
    char buffer[4096];
    while (!stop_) {
        HANDLE h;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [this] { return stop_ || (!gone_ && port_ != INVALID_HANDLE_VALUE); });
            if (stop_)
                return;
            h = port_;
        }
        unsigned long rate = portRate_ ? portRate_.load() : 9600;
        DWORD want =
            static_cast<DWORD>(std::min<unsigned long>(sizeof buffer, std::max(64ul, rate / 10 * kReadMs / 1000)));
        DWORD got = 0;
        if (!ReadFile(h, buffer, want, &got, nullptr)) {
            // Purged (a flush, the adapter went away) or closed (the bridge stops).
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait_for(lock, std::chrono::milliseconds(kStepMs));
            continue;
        }
        if (!got)
            continue;
        received_ += got;
        unsigned flushes = flushes_;
        // What arrives while no program holds the terminal is not kept, as a serial port that
        // nobody has open drops what comes; so the port's buffer never fills for want of one.
        // A flush of the terminal's input, or a program's open of it, while they wait for the
        // terminal drops them.
        size_t done = 0;
        while (done < got && !stop_ && flushes == flushes_ && held_) {
            ssize_t n;
            int master;
            {
                // A hang-up may put another terminal in place meanwhile.
                std::lock_guard<std::mutex> lock(masterMutex_);
                n = write(master_, buffer + done, got - done);
                master = master_;
            }
            if (n > 0) {
                done += static_cast<size_t>(n);
            } else if (n < 0 && errno == EAGAIN) {
                pollfd p = {master, POLLOUT, 0};
                poll(&p, 1, kStepMs);
            } else if (n < 0 && errno != EINTR) {
                break;
            }
        }
    }
}

}  // namespace driverhost
