/*
 * Keeps one process-wide UDP socket and its target port behind a single lock, so that opening,
 * closing and sending may come from different threads.
 */
#include "kelvo/transfer/statusnotifier.h"

#include <arpa/inet.h>
#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

std::mutex g_lock;
int g_fd = -1;
int g_port = CStatusNotifier::NoticePort;

}  // namespace

bool CStatusNotifier::Open(int port)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_port = port;
    // An open socket is kept: Send builds the address anew for each notice, so storing the port is
    // enough.
    if (g_fd >= 0)
        return true;
    g_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    return g_fd >= 0;
}

void CStatusNotifier::Close()
{
    std::lock_guard<std::mutex> g(g_lock);
    if (g_fd >= 0)
        close(g_fd);
    g_fd = -1;
}

bool CStatusNotifier::IsOpen()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_fd >= 0;
}

std::string CStatusNotifier::Encode(int32_t value)
{
    // Shifting is done on the unsigned value: 2 gives the bytes 02 00 00 00, and -1 gives FF four
    // times.
    uint32_t v = static_cast<uint32_t>(value);
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}

void CStatusNotifier::Send(int32_t value)
{
    std::string datagram = Encode(value);
    // Held until the datagram is handed over, so Close cannot free the descriptor in between.
    std::lock_guard<std::mutex> g(g_lock);
    if (g_fd < 0)
        return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(g_port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    // A full send buffer must not hold up the end of a session: the notice is simply lost.
    sendto(g_fd, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL,
           reinterpret_cast<sockaddr*>(&to), sizeof to);
}
