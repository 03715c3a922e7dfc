// The host's places for connections against clients that hold them: a connection that sends
// nothing is closed after a while and its place serves another client, and a client's own
// closed connection gives its place back at once.
#include "driver/host/tests/hostprocess.h"
#include "driver/host/hostserver.h"
#include "platform/devices/devices.h"
#include "platform/devices/wire.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace wire = platform::devices::wire;
using driverhost::HostServer;
using hosttest::HostProcess;

namespace {

// Connections of the test, closed at its end.
struct Connections {
    std::vector<int> fds;
    ~Connections()
    {
        for (int fd : fds)
            close(fd);
    }
    int Add()
    {
        fds.push_back(wire::Connect(platform::devices::SocketPath()));
        return fds.back();
    }
};

// One request on fd and its answer's status (-1: the host hung up).
int64_t Ask(int fd, uint32_t op, const std::string& payload)
{
    wire::Message m, reply;
    m.id = 1;
    m.op = op;
    m.payload = payload;
    if (!wire::Send(fd, m) || !wire::Receive(fd, reply))
        return -1;
    return int64_t(reply.op);
}

// Whether the host has closed fd, waiting up to the long limit of a failing test.
bool HostClosed(int fd)
{
    pollfd p = {fd, POLLIN, 0};
    char byte;
    return poll(&p, 1, 60000) == 1 && recv(fd, &byte, 1, 0) == 0;
}

}  // namespace

TEST(SilentClientTest, ConnectionsThatSendNothingAreClosedAndARealClientIsServed)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    Connections held;
    // A client that asked once and then waits keeps its connection.
    int asked = held.Add();
    ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(asked, wire::kCommand, "list"));
    auto start = std::chrono::steady_clock::now();
    for (int i = 1; i < HostServer::kMaxClients; ++i)
        ASSERT_GE(held.Add(), 0);
    // Every place is taken: a program is refused for now.
    HANDLE h = CreateFileA("COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, h);
    EXPECT_EQ(DWORD(ERROR_NO_SYSTEM_RESOURCES), GetLastError());
    for (size_t i = 1; i < held.fds.size(); ++i)
        ASSERT_TRUE(HostClosed(held.fds[i])) << i;
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(HostServer::kSilentSeconds - 1));
    EXPECT_NE(std::string::npos, host.Log().find("connections that sent nothing within 5 s")) << host.Log();

    h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    DCB dcb;
    EXPECT_TRUE(GetCommState(h, &dcb));
    CloseHandle(h);
    EXPECT_EQ(int64_t(wire::kStatusSuccess), Ask(asked, wire::kCommand, "list")) << "the waiting client stays";
    EXPECT_EQ(0, host.Stop());
}

TEST(SilentClientTest, AClientsClosedConnectionFreesItsPlaceAtOnce)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    // All places but one held by clients that asked once.
    Connections held;
    for (int i = 1; i < HostServer::kMaxClients; ++i)
        ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(held.Add(), wire::kCommand, "list"));
    // A client asks on the last place (or only looks whether a host runs) and closes it, then
    // opens a port on a new connection at once, again and again.
    for (int round = 0; round < 100; ++round) {
        int fd = wire::Connect(platform::devices::SocketPath());
        if (round % 2) {
            ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(fd, wire::kCommand, "list")) << round;
        }
        close(fd);
        fd = wire::Connect(platform::devices::SocketPath());
        ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(fd, wire::kOpen, "\\\\.\\COM1")) << round;
        // The port is closed before the next round's open.
        ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(fd, wire::kClose, ""));
        close(fd);
    }
    EXPECT_EQ(0, host.Stop());
}

TEST(SilentClientTest, AClientThatStopsInARequestIsHungUpAndOneThatTricklesIsServed)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    Connections held;
    wire::Message list;
    list.id = 9;
    list.op = wire::kCommand;
    list.payload = "list";
    std::string bytes = wire::Encode(list);
    // Half a request, then nothing: first after its connection's first request (the thread
    // that served it waits for the next), then as its first request.
    int after = held.Add();
    ASSERT_EQ(int64_t(wire::kStatusSuccess), Ask(after, wire::kCommand, "list"));
    int first = held.Add();
    for (int fd : {after, first})
        ASSERT_EQ(ssize_t(10), send(fd, bytes.data(), 10, MSG_NOSIGNAL));
    // A request a byte at a time, slower than a thread waits for the next request.
    int trickle = held.Add();
    for (size_t i = 0; i < bytes.size(); ++i) {
        ASSERT_EQ(ssize_t(1), send(trickle, &bytes[i], 1, MSG_NOSIGNAL));
        pollfd p = {trickle, POLLIN, 0};
        if (i + 1 < bytes.size()) {
            ASSERT_EQ(0, poll(&p, 1, 2 * driverhost::HostSession::kHoldMs)) << "answered or closed early";
        }
    }
    wire::Message reply;
    ASSERT_TRUE(wire::Receive(trickle, reply));
    EXPECT_EQ(9u, reply.id);
    EXPECT_NE(std::string::npos, reply.payload.find("serial=TW1000001")) << reply.payload;
    EXPECT_TRUE(HostClosed(after));
    EXPECT_TRUE(HostClosed(first));
    EXPECT_EQ(int64_t(wire::kStatusSuccess), Ask(trickle, wire::kCommand, "list")) << "the trickling client stays";
    EXPECT_EQ(0, host.Stop());
}
