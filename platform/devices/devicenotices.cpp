/*
 * Keeps one thread connected to the host: it asks for a watch, passes messages with id 0 to the
 * handler, and starts over a second after a failure or a lost connection. The thread's poll calls
 * also watch a pipe, so that Stop can interrupt them by writing a byte. The watching flag is
 * atomic because other threads may read it while the thread sets it.
 */
#include "platform/devices/devicenotices.h"

#include "platform/devices/devices.h"
#include "platform/devices/wire.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace platform::devices {

struct DeviceNotices::State {
    Handler handler;
    std::thread thread;
    int wake[2] = {-1, -1};
    std::atomic<bool> watching{false};
    bool started = false;

    // A connection to the host's socket, or -1.
    static int Connect() { return wire::Connect(SocketPath()); }

    // Waits for the socket to have data, or for Stop; false on Stop.
    bool WaitReadable(int fd, int timeoutMs)
    {
        pollfd fds[2] = {{fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
        for (;;) {
            int n = ::poll(fds, fd >= 0 ? 2 : 1, timeoutMs);
            if (n < 0 && errno == EINTR)
                continue;
            // The pipe is looked at before the socket, so waiting notices do not delay a stop.
            if (fds[fd >= 0 ? 1 : 0].revents)
                return false;
            return true;
        }
    }

    void Run()
    {
        for (;;) {
            int fd = Connect();
            if (fd >= 0) {
                wire::Message request;
                request.id = 1;
                request.op = wire::kWatch;
                wire::Message reply;
                // Id 1 ties the reply to this request; any other first message ends the attempt.
                if (wire::Send(fd, request) && WaitReadable(fd, -1) && wire::Receive(fd, reply) &&
                    reply.id == 1 && reply.op == wire::kStatusSuccess) {
                    watching = true;
                    wire::Message notice;
                    while (WaitReadable(fd, -1) && wire::Receive(fd, notice))
                        if (notice.id == 0)
                            handler(notice.op, notice.payload);
                    watching = false;
                }
                ::close(fd);
            }
            // No host, or it went: try again in a second (or end on Stop).
            pollfd p = {wake[0], POLLIN, 0};
            int n;
            do
                n = ::poll(&p, 1, 1000);
            while (n < 0 && errno == EINTR);
            // The byte in the pipe is never read, so a stop noticed in WaitReadable makes this
            // poll return at once too.
            if (n > 0)
                return;
        }
    }
};

DeviceNotices::DeviceNotices() : m_state(std::make_unique<State>()) {}

DeviceNotices::~DeviceNotices()
{
    Stop();
}

void DeviceNotices::Start(Handler handler)
{
    State& s = *m_state;
    if (s.started || !handler)
        return;
    if (::pipe2(s.wake, O_CLOEXEC) != 0)
        return;
    s.handler = std::move(handler);
    s.started = true;
    // Started last, since the thread uses the pipe and the handler without a lock.
    s.thread = std::thread([&s] { s.Run(); });
}

void DeviceNotices::Stop()
{
    State& s = *m_state;
    if (!s.started)
        return;
    char b = 1;
    (void)!::write(s.wake[1], &b, 1);
    // The pipe is closed only after the join, as the thread still polls it. The handler must not
    // call Stop: its thread cannot join itself.
    s.thread.join();
    ::close(s.wake[0]);
    ::close(s.wake[1]);
    s.wake[0] = s.wake[1] = -1;
    s.started = false;
    s.watching = false;
}

bool DeviceNotices::Watching() const
{
    return m_state->watching;
}

}  // namespace platform::devices
