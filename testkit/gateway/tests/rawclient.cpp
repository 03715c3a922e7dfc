#include "rawclient.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kelvo::testkit {

RawClient::RawClient(int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    // When connect fails, m_fd stays -1, which makes Send, Fill and WaitClosed return false
    // without waiting.
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
        m_fd = fd;
    else if (fd >= 0)
        close(fd);
}

RawClient::~RawClient()
{
    if (m_fd >= 0)
        close(m_fd);
}

bool RawClient::Send(const std::string& bytes)
{
    size_t sent = 0;
    while (m_fd >= 0 && sent < bytes.size()) {
        // send may accept only part of the bytes, hence the loop. MSG_NOSIGNAL makes writing to a
        // closed peer return an error instead of raising SIGPIPE.
        ssize_t n = send(m_fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return m_fd >= 0;
}

bool RawClient::Fill(int timeoutMs)
{
    pollfd p{m_fd, POLLIN, 0};
    // A closed peer also counts as readable: poll succeeds, then recv returns 0. Callers get the
    // same false for time-out, close and error.
    if (m_fd < 0 || poll(&p, 1, timeoutMs) <= 0)
        return false;
    char buf[8192];
    ssize_t n = recv(m_fd, buf, sizeof buf, 0);
    if (n <= 0)
        return false;
    m_in.append(buf, static_cast<size_t>(n));
    return true;
}

bool RawClient::ReadLine(std::string& line, int timeoutMs)
{
    // One deadline covers the whole call: if a chunk without a newline arrives after 1000 of 3000
    // ms, the next Fill gets about 2000.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    size_t nl;
    while ((nl = m_in.find('\n')) == std::string::npos) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        // An unfinished line stays in m_in, so a later call can still complete it.
        if (left <= 0 || !Fill(left)) {
            line.clear();
            return false;
        }
    }
    line = m_in.substr(0, nl);
    // From "ab\r\ncd", nl is 3: line becomes "ab" and "cd" stays buffered.
    m_in.erase(0, nl + 1);
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    return true;
}

std::string RawClient::Line(int timeoutMs)
{
    std::string line;
    ReadLine(line, timeoutMs);
    return line;
}

std::string RawClient::ReadBytes(size_t count, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (m_in.size() < count) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        if (left <= 0 || !Fill(left))
            break;
    }
    std::string out = m_in.substr(0, count);
    m_in.erase(0, out.size());
    return out;
}

bool RawClient::WaitClosed(int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[4096];
    while (m_fd >= 0) {
        int left = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                        end - std::chrono::steady_clock::now())
                                        .count());
        pollfd p{m_fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) <= 0)
            return false;
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        // A receive error, such as a connection reset, counts as closed too.
        if (n <= 0)
            return true;
    }
    return false;
}

}  // namespace kelvo::testkit
