// The host against hostile and careless clients of its own user: requests that ask for too
// much, clients that stop reading or never end, floods of connections. The host answers an
// error, serves a well-behaved client during and after, and gives back what it took.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/devices/serialcontrol.h"
#include "platform/devices/wire.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace wire = platform::devices::wire;
using hosttest::HostProcess;

namespace {

int Connect()
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::string path = platform::devices::SocketPath();
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// A client speaking the host's protocol by hand on one connection.
struct RawClient {
    int fd = Connect();
    uint32_t next = 1;
    ~RawClient()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Send(uint32_t op, uint32_t a = 0, uint32_t b = 0, std::string payload = std::string())
    {
        wire::Message m;
        m.id = next++;
        m.op = op;
        m.a = a;
        m.b = b;
        m.payload = std::move(payload);
        return wire::Send(fd, m);
    }
    // The reply's status, or -1 when the host hung up.
    int64_t Ask(uint32_t op, uint32_t a = 0, uint32_t b = 0, std::string payload = std::string(),
                wire::Message* reply = nullptr)
    {
        wire::Message got;
        if (!Send(op, a, b, std::move(payload)) || !wire::Receive(fd, got))
            return -1;
        if (reply)
            *reply = got;
        return int64_t(got.op);
    }
    int64_t Open(const std::string& name) { return Ask(wire::kOpen, 0, 0, name); }
};

// What the host process holds: descriptors, threads, resident memory.
struct Usage {
    int fds = 0;
    int threads = 0;
    long residentKb = 0;
};

Usage UsageOf(int pid)
{
    Usage u;
    std::string base = "/proc/" + std::to_string(pid);
    if (DIR* d = opendir((base + "/fd").c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.')
                ++u.fds;
        closedir(d);
    }
    std::ifstream status(base + "/status");
    std::string line;
    while (std::getline(status, line)) {
        std::istringstream in(line);
        std::string key;
        in >> key;
        if (key == "Threads:")
            in >> u.threads;
        else if (key == "VmRSS:")
            in >> u.residentKb;
    }
    return u;
}

// A well-behaved program: opens the port, sets a rate, reads it back, closes.
bool WellBehaved(const std::string& port)
{
    HANDLE h = CreateFileA(port.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    DCB dcb;
    bool ok = GetCommState(h, &dcb);
    dcb.BaudRate = 38400;
    ok = ok && SetCommState(h, &dcb) && GetCommState(h, &dcb) && dcb.BaudRate == 38400;
    CloseHandle(h);
    return ok;
}

}  // namespace

TEST(HostileClientTest, AQueueSizeThePoolCannotGiveFailsAndThePortKeepsItsQueue)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1", "--adapter", "ti:serial=TI1000001,ports=1"}))
        << host.Log();
    struct Case {
        const char* port;
        const char* adapter;
    } cases[] = {{"COM1", "TW1000001"}, {"COM2", "TI1000001"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.port);
        hosttest::LinePeer peer(hosttest::LinePath(c.adapter, 0));
        HANDLE h = CreateFileA(c.port, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
        COMMTIMEOUTS t = {0, 0, 5000, 0, 5000};
        ASSERT_TRUE(SetCommTimeouts(h, &t));
        ASSERT_EQ(3, write(peer.fd, "abc", 3));
        // The bytes are in the queue before it is asked to grow.
        char got[8] = {};
        DWORD n = 0;
        ASSERT_TRUE(ReadFile(h, got, 1, &n, nullptr));
        ASSERT_EQ(1u, n);
        EXPECT_FALSE(SetupComm(h, 0xFFFFFFFFu, 0));
        EXPECT_EQ(DWORD(ERROR_NO_SYSTEM_RESOURCES), GetLastError());
        EXPECT_FALSE(SetupComm(h, 0x7FFFFFFFu, 0));
        ASSERT_TRUE(ReadFile(h, got + 1, 2, &n, nullptr));
        EXPECT_EQ("abc", std::string(got, 1 + n));
        EXPECT_TRUE(SetupComm(h, 8192, 0)) << GetLastError();
        CloseHandle(h);
    }
    EXPECT_LT(UsageOf(host.Pid()).residentKb, 400 * 1024);
    EXPECT_TRUE(WellBehaved("COM1"));
    EXPECT_TRUE(WellBehaved("COM2"));
    EXPECT_EQ(0, host.Stop());
}
