/*
 * Serves up to eight pseudo-terminals with one background thread and keeps both ends of each open.
 * Output adds a port's bytes to a backlog and writes what the terminal takes at once; the thread,
 * started by the first successful Open, retries the rest, reads what the peer wrote at a paced
 * rate and passes it to the input callback. inotify events give the number of programs on a peer's
 * side, which decides whether output is kept or dropped. lock_ guards the per-port state, a byte
 * in the wake_ pipe makes the thread look at it again, and the callback runs without the lock.
 */
#include "testkit/usb/lineptys.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <fcntl.h>
#include <poll.h>
#include <sys/inotify.h>
#include <termios.h>
#include <unistd.h>
#include <vector>

namespace testkit {
namespace usb {
namespace {

long long SteadyMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

LinePtys::~LinePtys()
{
    // The reader has to be gone before the descriptors it polls are closed. Byte 1 makes it
    // return, where byte 0 just wakes it.
    if (reader_.joinable()) {
        char b = 1;
        (void)!write(wake_[1], &b, 1);
        reader_.join();
    }
    for (int i = 0; i < 8; i++) {
        if (masters_[i] >= 0)
            close(masters_[i]);
        if (peers_[i] >= 0)
            close(peers_[i]);
    }
    for (int fd : wake_)
        if (fd >= 0)
            close(fd);
    if (notify_ >= 0)
        close(notify_);
}

// The terminal is built before lock_ is taken, so slow system calls hold nobody up. A port that
// already has one keeps it: the new pair is closed again and "" is returned.
std::string LinePtys::Open(int port)
{
    if (port < 0 || port > 7)
        return "";
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 || ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0)
            close(master);
        return "";
    }
    int peer = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio;
    if (peer < 0 || tcgetattr(peer, &tio) != 0) {
        close(master);
        if (peer >= 0)
            close(peer);
        return "";
    }
    // Raw mode lets binary data through unchanged: no echo back to the port, no line editing, no
    // newline translation.
    cfmakeraw(&tio);
    tcsetattr(peer, TCSANOW, &tio);
    // Flush writes to the master under lock_; a blocking write to a full terminal would stop the
    // other methods too.
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::lock_guard<std::mutex> g(lock_);
    if (masters_[port] >= 0) {
        close(master);
        close(peer);
        return "";
    }
    masters_[port] = master;
    peers_[port] = peer;
    holders_[port] = 0;
    carried_[port] = 0;
    sent_[port] = 0;
    if (notify_ < 0)
        notify_ = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // The watch is added after the peer's side was opened above, so that open raises no event and
    // holders_ counts other programs alone.
    watches_[port] = notify_ < 0 ? -1 : inotify_add_watch(notify_, name, IN_OPEN | IN_CLOSE);
    if (!reader_.joinable()) {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return "";
        reader_ = std::thread([this] { Read(); });
    } else {
        // The running reader waits in poll on a set without this terminal; the byte makes it build
        // the set anew.
        char b = 0;
        (void)!write(wake_[1], &b, 1);
    }
    return name;
}

bool LinePtys::IsOpen(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return port >= 0 && port < 8 && masters_[port] >= 0;
}

// A short write leaves the remainder at the front of the backlog, and a full terminal (write fails
// with EAGAIN) ends the loop. Each write that gets through restarts the one-second clock that Read
// checks before it gives bytes up.
void LinePtys::Flush(int port)
{
    std::string& b = backlog_[port];
    while (!b.empty()) {
        ssize_t n = write(masters_[port], b.data(), b.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        b.erase(0, size_t(n));
        stuckSince_[port] = SteadyMs();
    }
}

// Reads until the non-blocking descriptor is empty, so it can be called at no cost when nothing
// happened. Events have a variable length, the header plus e->len, and have to be stepped over by
// that sum.
void LinePtys::Watch()
{
    if (notify_ < 0)
        return;
    alignas(inotify_event) char buffer[4096];
    ssize_t n;
    while ((n = read(notify_, buffer, sizeof buffer)) > 0) {
        for (ssize_t at = 0; at < n;) {
            const inotify_event* e = reinterpret_cast<const inotify_event*>(buffer + at);
            at += ssize_t(sizeof(inotify_event) + e->len);
            for (int i = 0; i < 8; i++) {
                if (watches_[i] != e->wd || masters_[i] < 0)
                    continue;
                if (e->mask & IN_OPEN)
                    holders_[i]++;
                // The count is kept from going below zero. With two programs on the line, the
                // first close takes it from 2 to 1 and nothing is dropped; the second takes it to
                // 0 and clears both sides.
                if ((e->mask & IN_CLOSE) && holders_[i] > 0 && --holders_[i] == 0) {
                    // The last program let go: what it left unread and what waits for it is
                    // lost, as on a wire that nobody listens to.
                    tcflush(peers_[i], TCIFLUSH);
                    backlog_[i].clear();
                }
            }
        }
    }
}

void LinePtys::Output(int port, const std::string& bytes)
{
    std::lock_guard<std::mutex> g(lock_);
    if (port < 0 || port > 7 || masters_[port] < 0)
        return;
    sent_[port] += bytes.size();
    // Waiting open events are counted first; otherwise a program that has just opened the line
    // would still seem absent and lose these bytes.
    Watch();
    if (!holders_[port])
        return;  // nobody is on the far end
    // The clock starts with the first byte that waits. Later output does not restart it, or a
    // steady sender would keep a stalled backlog alive.
    if (backlog_[port].empty())
        stuckSince_[port] = SteadyMs();
    backlog_[port] += bytes;
    Flush(port);
    // The reader may be in poll without asking for POLLOUT on this port, so it is woken to take
    // over the rest.
    if (!backlog_[port].empty()) {
        char b = 0;
        (void)!write(wake_[1], &b, 1);
    }
}

void LinePtys::SetHold(int port, bool hold)
{
    std::lock_guard<std::mutex> g(lock_);
    if (port >= 0 && port < 8)
        hold_[port] = hold;
}

bool LinePtys::Holding(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return port >= 0 && port < 8 && hold_[port] && !backlog_[port].empty();
}

unsigned long long LinePtys::Sent(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return port >= 0 && port < 8 ? sent_[port] : 0;
}

unsigned long long LinePtys::Carried(int port)
{
    std::lock_guard<std::mutex> g(lock_);
    return port >= 0 && port < 8 ? carried_[port] : 0;
}

// The terminal's speed and the pacing are kept apart: the terminal gets a table entry, the pacing
// the exact baud. On a tie the earlier entry wins, so 14400, which is 4800 from both 9600 and
// 19200, sets 9600.
void LinePtys::SetRate(int port, unsigned baud, double frameBits)
{
    static const struct {
        unsigned baud;
        speed_t speed;
    } rates[] = {{50, B50},       {75, B75},         {110, B110},       {134, B134},     {150, B150},
                 {300, B300},     {600, B600},       {1200, B1200},     {1800, B1800},   {2400, B2400},
                 {4800, B4800},   {9600, B9600},     {19200, B19200},   {38400, B38400}, {57600, B57600},
                 {115200, B115200}, {230400, B230400}, {460800, B460800}, {921600, B921600}};
    speed_t speed = B9600;
    unsigned best = ~0u;
    for (auto& r : rates) {
        unsigned diff = r.baud > baud ? r.baud - baud : baud - r.baud;
        if (diff < best) {
            best = diff;
            speed = r.speed;
        }
    }
    std::lock_guard<std::mutex> g(lock_);
    if (port < 0 || port > 7 || peers_[port] < 0)
        return;
    // Read divides by values made from these two, so zero or negative input is replaced by 9600
    // baud and 10 bits.
    rates_[port] = baud ? baud : 9600;
    frameBits_[port] = frameBits > 0 ? frameBits : 10;
    termios tio;
    if (tcgetattr(peers_[port], &tio) == 0 && cfgetospeed(&tio) != speed) {
        cfsetispeed(&tio, speed);
        cfsetospeed(&tio, speed);
        tcsetattr(peers_[port], TCSANOW, &tio);
    }
}

void LinePtys::Read()
{
    // Line input is taken from the peer no faster than the line carries it: credit in bytes,
    // earned by the time that passes, with at most 20 ms of line banked. It is taken in steps of
    // kStepMs of line (at least a byte), so that a fast line costs a few steps a second rather
    // than one a byte.
    const double kStepMs = 10;
    double credit[8] = {};
    long long last = SteadyMs();
    for (;;) {
        std::vector<pollfd> fds;
        std::vector<int> ports;
        int timeout = -1;
        long long now = SteadyMs();
        double elapsed = double(now - last);
        last = now;
        {
            std::lock_guard<std::mutex> g(lock_);
            fds.push_back({wake_[0], POLLIN, 0});
            ports.push_back(-1);
            if (notify_ >= 0) {
                fds.push_back({notify_, POLLIN, 0});
                ports.push_back(-1);
            }
            for (int i = 0; i < 8; i++) {
                if (masters_[i] < 0)
                    continue;
                // At 9600 baud and 10 bits this is 0.96 bytes a ms: a step is 9.6 bytes, at most
                // 19.2 are banked, and an empty credit waits 10 ms. At 50 baud it is 0.005, the
                // step is the minimum of one byte and the wait 200 ms.
                double perMs = double(rates_[i]) / (frameBits_[i] * 1000.0);
                double step = std::max(1.0, perMs * kStepMs);
                credit[i] = std::min(credit[i] + elapsed * perMs, std::max(step, perMs * 20));
                short events = 0;
                if (credit[i] >= step) {
                    events |= POLLIN;
                } else {
                    int wait = int(std::ceil((step - credit[i]) / perMs));
                    timeout = timeout < 0 ? wait : std::min(timeout, wait);
                }
                if (!backlog_[i].empty()) {
                    events |= POLLOUT;
                    // A full terminal may never report POLLOUT, so the wait is cut to 100 ms to
                    // let the one-second limit below be noticed.
                    timeout = timeout < 0 ? 100 : std::min(timeout, 100);
                }
                fds.push_back({masters_[i], events, 0});
                ports.push_back(i);
            }
        }
        if (poll(fds.data(), fds.size(), timeout) < 0)
            continue;
        if (fds[0].revents & POLLIN) {
            char b[16];
            ssize_t n = read(wake_[0], b, sizeof b);
            for (ssize_t i = 0; i < n; i++)
                if (b[i] == 1)
                    return;
        }
        if (notify_ >= 0 && (fds[1].revents & POLLIN)) {
            std::lock_guard<std::mutex> g(lock_);
            Watch();
        }
        for (size_t k = 1; k < fds.size(); k++) {
            int port = ports[k];
            if (port < 0)
                continue;
            if (fds[k].revents & POLLIN) {
                char buffer[512];
                // The credit is cut to whole bytes, 9.6 giving 9, and the fraction stays banked
                // for the next step.
                size_t want = std::min(sizeof buffer, size_t(credit[port]));
                ssize_t n = want ? read(fds[k].fd, buffer, want) : 0;
                if (n > 0) {
                    credit[port] -= double(n);
                    // Called without lock_, so the receiver may call back into this class, for
                    // instance Output or Holding.
                    input_(port, std::string(buffer, size_t(n)));
                    std::lock_guard<std::mutex> g(lock_);
                    carried_[port] += size_t(n);
                }
            }
            // Done whether or not poll reported the port, since a timeout has to retry the backlog
            // and check its age as well.
            std::lock_guard<std::mutex> g(lock_);
            if (masters_[port] < 0 || backlog_[port].empty())
                continue;
            Flush(port);
            // Nobody reads the line and nothing holds the port off: the rest is lost, as on a
            // wire.
            if (!hold_[port] && !backlog_[port].empty() && SteadyMs() - stuckSince_[port] > 1000)
                backlog_[port].clear();
        }
    }
}

}  // namespace usb
}  // namespace testkit
