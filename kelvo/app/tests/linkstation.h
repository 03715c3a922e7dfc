// The peers of the program's link interfaces: a real TCP client for the command port and a
// real UDP listener for the notices. Neither blocks: they pump the main thread's events while
// they wait, since the program's side of every socket runs there.
#pragma once

#include "testkit/harness/guitest.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace linkstation {

using kelvo::test::PumpUntil;

// A TCP client of a port on 127.0.0.1.
class LineClient {
public:
    explicit LineClient(int port)
    {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(static_cast<uint16_t>(port));
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        m_connected = connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    ~LineClient() { Close(); }
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    bool Connected() const { return m_connected; }

    // Sends bytes as one write, then lets the program take them before anything else is sent.
    void Send(const std::string& bytes)
    {
        ASSERT_EQ(static_cast<ssize_t>(bytes.size()),
                  send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL));
        PumpUntil([] { return false; }, 30);
    }

    // The next reply line with its CR LF, "" when none came in time.
    std::string Reply(int timeoutMs = 10000)
    {
        PumpUntil([this] { return Fill() || m_buffer.find("\r\n") != std::string::npos; },
                  timeoutMs);
        size_t end = m_buffer.find("\r\n");
        if (end == std::string::npos)
            return std::string();
        std::string line = m_buffer.substr(0, end + 2);
        m_buffer.erase(0, end + 2);
        return line;
    }

    // Sends a line and returns its reply without the CR LF.
    std::string Ask(const std::string& line)
    {
        Send(line);
        std::string reply = Reply();
        EXPECT_EQ("\r\n", reply.size() >= 2 ? reply.substr(reply.size() - 2) : reply) << line;
        return reply.size() >= 2 ? reply.substr(0, reply.size() - 2) : reply;
    }

    // Bytes that came beyond the replies taken (after a short wait).
    std::string Unread()
    {
        PumpUntil([this] { return Fill(); }, 100);
        return m_buffer;
    }

    void Close()
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = -1;
    }

    // True when the program has closed the connection within the time.
    bool ClosedByPeer(int timeoutMs = 5000)
    {
        return PumpUntil([this] { return Fill(); }, timeoutMs);
    }

private:
    // Takes what has arrived; true only when the peer closed.
    bool Fill()
    {
        char chunk[1024];
        for (;;) {
            ssize_t n = recv(m_fd, chunk, sizeof chunk, MSG_DONTWAIT);
            if (n > 0) {
                m_buffer.append(chunk, static_cast<size_t>(n));
                continue;
            }
            return n == 0;
        }
    }

    int m_fd = -1;
    bool m_connected = false;
    std::string m_buffer;
};

// A UDP listener on a free port of 127.0.0.1.
class NoticeListener {
public:
    NoticeListener()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
        socklen_t length = sizeof at;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &length);
        m_port = ntohs(at.sin_port);
    }
    ~NoticeListener() { close(m_fd); }
    NoticeListener(const NoticeListener&) = delete;
    NoticeListener& operator=(const NoticeListener&) = delete;

    int Port() const { return m_port; }

    // Every datagram received so far, waiting until there are at least count of them.
    std::vector<std::string> Datagrams(size_t count, int timeoutMs = 5000)
    {
        PumpUntil(
            [&] {
                char buffer[64];
                ssize_t n;
                while ((n = recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT)) >= 0)
                    m_datagrams.emplace_back(buffer, static_cast<size_t>(n));
                return m_datagrams.size() >= count;
            },
            timeoutMs);
        return m_datagrams;
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<std::string> m_datagrams;
};

// The 4 bytes of a notice.
inline std::string Notice(uint8_t value)
{
    return std::string{static_cast<char>(value), '\0', '\0', '\0'};
}

}  // namespace linkstation
