// A bare TCP client for talking to the gateway simulator line by line in tests.
#pragma once

#include <string>

namespace kelvo::testkit {

class RawClient {
public:
    explicit RawClient(int port);
    ~RawClient();
    bool IsConnected() const { return m_fd >= 0; }

    bool Send(const std::string& bytes);
    // One line without its line end; "" and false on time-out or when the peer closed.
    bool ReadLine(std::string& line, int timeoutMs = 3000);
    std::string Line(int timeoutMs = 3000);
    // Exactly count bytes (fewer when the peer closed or time ran out).
    std::string ReadBytes(size_t count, int timeoutMs = 3000);
    // True when the peer closed the connection within the time (pending bytes are dropped).
    bool WaitClosed(int timeoutMs = 3000);

private:
    bool Fill(int timeoutMs);

    int m_fd = -1;
    std::string m_in;
};

}  // namespace kelvo::testkit
