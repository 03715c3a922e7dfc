/*
 * Binds one datagram socket to a path of its own and reads broadcasts from it one at a time. The
 * constructor sets m_fd only after bind has succeeded, so after any failure it stays -1 and
 * Receive and the destructor do nothing. Receive polls against one fixed deadline and leaves it to
 * DecodeBroadcast to tell broadcasts from other datagrams.
 */
#include "platform/ipc/broadcastlistener.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace platform::ipc {
namespace {
// Tells the listeners of one process apart: process 4242 gets 4242-1.sock, then 4242-2.sock.
std::atomic<unsigned> g_sequence{0};
}

BroadcastListener::BroadcastListener()
{
    m_path = BroadcastFolder() + "/" + std::to_string(getpid()) + "-" +
             std::to_string(++g_sequence) + ".sock";
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // The terminating zero must fit as well, so a path exactly as long as the array is refused.
    if (m_path.size() >= sizeof addr.sun_path) {
        m_error = "socket path too long: " + m_path;
        m_path.clear();
        return;
    }
    std::memcpy(addr.sun_path, m_path.c_str(), m_path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        m_error = std::string("socket: ") + std::strerror(errno);
        m_path.clear();
        return;
    }
    unlink(m_path.c_str());  // a left-over of an earlier process with the same pid
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        m_error = std::string("bind ") + m_path + ": " + std::strerror(errno);
        close(fd);
        m_path.clear();
        return;
    }
    m_fd = fd;
}

BroadcastListener::~BroadcastListener()
{
    if (m_fd >= 0) {
        close(m_fd);
        unlink(m_path.c_str());
    }
}

bool BroadcastListener::Receive(BroadcastMessage& out, int timeoutMs)
{
    if (m_fd < 0)
        return false;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int wait = -1;
        if (timeoutMs >= 0) {
            // Computed anew in each round, so signals and skipped records do not lengthen the
            // wait. Past the deadline it is 0, and poll still reports a record already queued.
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
        }
        pollfd p{m_fd, POLLIN, 0};
        int r = poll(&p, 1, wait);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0)
            return false;
        char buf[256];
        ssize_t n = recv(m_fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            return false;
        }
        if (DecodeBroadcast(buf, static_cast<size_t>(n), out))
            return true;
    }
}

}  // namespace platform::ipc
