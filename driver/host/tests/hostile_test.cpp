// The host against hostile and careless clients of its own user: requests that ask for too
// much, clients that stop reading or never end, floods of connections. The host answers an
// error, serves a well-behaved client during and after, and gives back what it took.
#include "driver/host/tests/hostprocess.h"
#include "testkit/harness/testenv.h"
#include "platform/devices/devices.h"
#include "platform/devices/serialcontrol.h"
#include "platform/devices/wire.h"
#include "platform/serial/serial.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <cstdlib>
#include <dirent.h>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sys/resource.h>
#include <thread>
#include <sstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace wire = platform::devices::wire;
using hosttest::HostProcess;

namespace {

int Connect()
{
    return wire::Connect(platform::devices::SocketPath());
}

// A client speaking the host's protocol by hand on one connection.
struct RawClient {
    int fd = Connect();
    uint32_t next = 1;
    // Ends the connection and waits until the host has ended it too (its file is closed).
    ~RawClient()
    {
        if (fd < 0)
            return;
        shutdown(fd, SHUT_WR);
        char scrap[4096];
        while (recv(fd, scrap, sizeof scrap, 0) > 0) {
        }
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
        // A refused connection has its refusal waiting even when the request cannot go.
        uint32_t id = next;
        bool sent = Send(op, a, b, std::move(payload));
        wire::Message got;
        do {
            if (!wire::Receive(fd, got))
                return -1;
        } while (sent && got.id != id && got.id != 0);
        if (reply)
            *reply = got;
        return int64_t(got.op);
    }
    int64_t Open(const std::string& name) { return Ask(wire::kOpen, 0, 0, name); }
};

// ThreadSanitizer keeps shadow memory of four times what the program touches, on top of it.
#if defined(__SANITIZE_THREAD__)
const long kMemoryFactor = 5;
#else
const long kMemoryFactor = 1;
#endif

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

// What this side sent on a connection that the host has not read yet.
int UnreadBytes(int fd)
{
    int n = -1;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

// The requests of programs that the host's driver holds pending (the last line of its list).
int PendingRequests()
{
    std::string list;
    if (hosttest::HostCommand({"list"}, &list) != 0)
        return -1;
    size_t at = list.rfind("requests pending ");
    return at == std::string::npos ? -1 : std::atoi(list.c_str() + at + 17);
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
    EXPECT_LT(UsageOf(host.Pid()).residentKb, kMemoryFactor * 400 * 1024);
    EXPECT_TRUE(WellBehaved("COM1"));
    EXPECT_TRUE(WellBehaved("COM2"));
    EXPECT_EQ(0, host.Stop());
}

namespace {

long CpuTicks(int pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    std::istringstream in(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14)
            utime = std::stol(field);
        if (i == 15)
            stime = std::stol(field);
    }
    return utime + stime;
}

// Waits (up to 20 s) until the host's descriptors and threads are back to at most before's.
Usage SettlesTo(int pid, const Usage& before)
{
    Usage now;
    for (int i = 0; i < 200; ++i) {
        now = UsageOf(pid);
        if (now.fds <= before.fds && now.threads <= before.threads)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return now;
}

double SecondsOf(const std::function<void()>& step)
{
    auto start = std::chrono::steady_clock::now();
    step();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

TEST(HostileClientTest, AWatcherThatStopsReadingStallsNoPlugAndNoStop)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    ASSERT_TRUE(WellBehaved("COM1"));  // this program's own connection is there from now on
    Usage before = UsageOf(host.Pid());
    auto stalled = std::make_unique<RawClient>();
    ASSERT_EQ(int64_t(wire::kStatusSuccess), stalled->Ask(wire::kWatch));
    // It reads nothing more; the replugs go on, each soon done, and other programs are served.
    for (int i = 0; i < 40; ++i) {
        std::string out;
        double took = SecondsOf([&] { ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW1000001"}, &out)) << out; });
        ASSERT_LT(took, 5.0) << "replug " << i;
        if (i % 20 == 0) {
            EXPECT_TRUE(WellBehaved("COM1"));
        }
    }
    // After a while without reading, the host hangs it up.
    for (int i = 0; i < 300 && host.Log().find("hung up a watcher") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_NE(std::string::npos, host.Log().find("hung up a watcher that takes no notices")) << host.Log();
    stalled.reset();
    Usage after = SettlesTo(host.Pid(), before);
    EXPECT_LE(after.fds, before.fds);
    EXPECT_LE(after.threads, before.threads);
    // A watcher stalled while the host stops: the stop ends all the same.
    RawClient last;
    ASSERT_EQ(int64_t(wire::kStatusSuccess), last.Ask(wire::kWatch));
    for (int i = 0; i < 5; ++i)
        ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW1000001"}));
    int status = -1;
    EXPECT_LT(SecondsOf([&] { status = host.Stop(); }), 5.0);
    EXPECT_EQ(0, status);
}

TEST(HostileClientTest, FloodsOfConnectionsAndRequestsAreBoundedAndRefused)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    Usage before = UsageOf(host.Pid());
    {
        // Past the host's bound a connection is refused, with a reply that says so.
        std::vector<std::unique_ptr<RawClient>> flood;
        for (int i = 0; i < 300; ++i)
            flood.push_back(std::make_unique<RawClient>());
        int served = 0, refused = 0;
        for (auto& c : flood) {
            wire::Message reply;
            int64_t status = c->Ask(wire::kCommand, 0, 0, "list", &reply);
            if (status == int64_t(wire::kStatusSuccess)) {
                ++served;
            } else if (status == int64_t(wire::kStatusInsufficientResources) && reply.id == 0) {
                ++refused;
            }
        }
        EXPECT_EQ(128, served);
        EXPECT_EQ(300 - 128, refused);
        EXPECT_LT(UsageOf(host.Pid()).threads, before.threads + 40) << "no thread per connection";
        HANDLE h = CreateFileA("COM1", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_EQ(INVALID_HANDLE_VALUE, h);
        EXPECT_EQ(DWORD(ERROR_NO_SYSTEM_RESOURCES), GetLastError());
    }
    Usage settled = SettlesTo(host.Pid(), before);
    EXPECT_LE(settled.threads, before.threads);
    EXPECT_LE(settled.fds, before.fds);
    EXPECT_TRUE(WellBehaved("COM1"));

    // A header that announces a large body holds nothing until the body comes.
    {
        RawClient c;
        ASSERT_EQ(int64_t(wire::kStatusSuccess), c.Open("\\\\.\\COM1"));
        long rss = UsageOf(host.Pid()).residentKb;
        uint32_t header[5] = {16 + (64u << 20), 7, wire::kWrite, 0, 0};
        ASSERT_EQ(ssize_t(sizeof header), send(c.fd, header, sizeof header, MSG_NOSIGNAL));
        ASSERT_EQ(ssize_t(1000), send(c.fd, std::string(1000, 'x').data(), 1000, MSG_NOSIGNAL));
        // Measured once the host has read all of it (nothing sent is left in the socket).
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return UnreadBytes(c.fd) == 0; })) << UnreadBytes(c.fd);
        EXPECT_LT(UsageOf(host.Pid()).residentKb - rss, 8 * 1024);
    }
    // Pending reads of the largest size: the host holds only so many bytes for them; the rest
    // are refused until those end.
    {
        RawClient c;
        ASSERT_EQ(int64_t(wire::kStatusSuccess), c.Open("\\\\.\\COM1"));
        for (int i = 0; i < 8; ++i)
            ASSERT_TRUE(c.Send(wire::kRead, wire::kMaxPayload));
        int refused = 0;
        for (int i = 0; i < 7; ++i) {
            wire::Message reply;
            ASSERT_TRUE(wire::Receive(c.fd, reply));
            EXPECT_EQ(wire::kStatusInsufficientResources, reply.op);
            refused += reply.op == wire::kStatusInsufficientResources;
        }
        EXPECT_EQ(7, refused);
        EXPECT_LT(UsageOf(host.Pid()).residentKb, kMemoryFactor * 400 * 1024);
        EXPECT_EQ(int64_t(wire::kStatusSuccess), c.Ask(wire::kClose));
    }
    // A name with a NUL inside is no name of a device.
    {
        RawClient c;
        EXPECT_EQ(int64_t(wire::kStatusInvalidParameter), c.Open(std::string("\\\\.\\USBSERIAL001\0junk", 21)));
        EXPECT_EQ(int64_t(wire::kStatusInvalidParameter), c.Ask(wire::kQueryDosDevice, 0, 0, std::string("COM1\0x", 6)));
        EXPECT_EQ(int64_t(wire::kStatusSuccess), c.Open("\\\\.\\USBSERIAL001")) << "the same connection serves on";
    }
    EXPECT_TRUE(WellBehaved("COM1"));
    EXPECT_EQ(0, host.Stop());
}

TEST(HostileClientTest, OutOfDescriptorsTheHostWaitsInsteadOfSpinning)
{
#if defined(__SANITIZE_ADDRESS__)
    // The sanitizers' own checks open descriptors: a host without any reports false faults.
    GTEST_SKIP() << "not under the sanitizers";
#endif
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1"})) << host.Log();
    Usage before = UsageOf(host.Pid());
    rlimit old{};
    ASSERT_EQ(0, prlimit(host.Pid(), RLIMIT_NOFILE, nullptr, &old));
    rlimit low = {rlim_t(before.fds + 4), old.rlim_max};
    ASSERT_EQ(0, prlimit(host.Pid(), RLIMIT_NOFILE, &low, nullptr));
    std::vector<std::unique_ptr<RawClient>> held;
    for (int i = 0; i < 12; ++i)
        held.push_back(std::make_unique<RawClient>());
    long ticks = CpuTicks(host.Pid());
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_LT(CpuTicks(host.Pid()) - ticks, sysconf(_SC_CLK_TCK) / 4) << "the acceptor spins";
    held.clear();
    ASSERT_EQ(0, prlimit(host.Pid(), RLIMIT_NOFILE, &old, nullptr));
    EXPECT_NE(std::string::npos, host.Log().find("cannot take a connection")) << host.Log();
    EXPECT_TRUE(WellBehaved("COM1")) << host.Log();
    EXPECT_EQ(0, host.Stop()) << host.Log();
}

TEST(HostileClientTest, ACloseEndsEveryRequestStillPendingOnTheFile)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=1", "--adapter", "ti:serial=TI1000001,ports=1"}))
        << host.Log();
    ASSERT_TRUE(WellBehaved("COM1"));
    ASSERT_TRUE(WellBehaved("COM2"));
    Usage before = UsageOf(host.Pid());
    for (const char* port : {"\\\\.\\COM1", "\\\\.\\COM2"}) {
        SCOPED_TRACE(port);
        RawClient c;
        ASSERT_EQ(int64_t(wire::kStatusSuccess), c.Open(port));
        // A write that goes out, then a read no byte comes for and an XOFF counter that waits
        // for bytes received after its XOFF: the driver holds those two.
        ASSERT_TRUE(c.Send(wire::kWrite, 0, 0, "12345678"));
        ASSERT_TRUE(c.Send(wire::kRead, 16));
        struct {
            uint32_t timeout;
            int32_t counter;
            uint8_t xoff;
            uint8_t pad[3];
        } counter = {60000, 100, 0x13, {}};
        ASSERT_TRUE(c.Send(wire::kControl, 0x1B0070u /* XOFF counter */, 0,
                           std::string(reinterpret_cast<const char*>(&counter), sizeof counter)));
        ASSERT_TRUE(kelvo::test::WaitFor([] { return PendingRequests() == 2; }))
            << "requests pending: " << PendingRequests();
        // The close ends both, each answered as cancelled before the close's own answer.
        uint32_t closeId = c.next;
        ASSERT_TRUE(c.Send(wire::kClose));
        std::map<uint32_t, uint32_t> answers;
        wire::Message reply;
        while (answers.count(closeId) == 0 && wire::Receive(c.fd, reply))
            answers[reply.id] = reply.op;
        EXPECT_EQ(wire::kStatusSuccess, answers[1]) << "the open";
        EXPECT_EQ(wire::kStatusSuccess, answers[2]) << "the write";
        EXPECT_EQ(wire::kStatusCancelled, answers[3]) << "the read";
        EXPECT_EQ(wire::kStatusCancelled, answers[4]) << "the counter";
        EXPECT_EQ(wire::kStatusSuccess, answers[closeId]) << "the close";
        EXPECT_EQ(0, PendingRequests());
    }
    EXPECT_EQ(std::string::npos, host.Log().find("requests the driver did not end")) << host.Log();
    EXPECT_TRUE(WellBehaved("COM1"));
    EXPECT_TRUE(WellBehaved("COM2"));
    Usage after = SettlesTo(host.Pid(), before);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_LE(after.fds, before.fds);
    int status = -1;
    EXPECT_LT(SecondsOf([&] { status = host.Stop(); }), 5.0);
    EXPECT_EQ(0, status);
}

TEST(HostileClientTest, UnpluggedAdaptersGiveBackTheirLinesDescriptorsAndThreads)
{
    HostProcess host;
    ASSERT_TRUE(host.Start({})) << host.Log();
    auto cycle = [](const std::string& serial, const char* family) {
        std::string out;
        EXPECT_EQ(0, hosttest::HostCommand({"plug", std::string(family) + ":serial=" + serial + ",ports=4"}, &out)) << out;
        EXPECT_EQ(0, hosttest::HostCommand({"unplug", serial}, &out)) << out;
    };
    cycle("TW2000000", "classic");
    cycle("TI2000000", "ti");
    Usage before = UsageOf(host.Pid());
    for (int i = 1; i <= 15; ++i) {
        cycle("TW200000" + std::to_string(i % 10) + std::to_string(i), "classic");
        cycle("TI200000" + std::to_string(i % 10) + std::to_string(i), "ti");
    }
    Usage after = SettlesTo(host.Pid(), before);
    EXPECT_LE(after.fds, before.fds);
    EXPECT_LE(after.threads, before.threads);
    EXPECT_EQ("", hosttest::LinePath("TW2000000", 0)) << "an unplugged adapter has no lines";
    // One that comes back has fresh lines that carry bytes.
    ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW2000000"}));
    std::string line = hosttest::LinePath("TW2000000", 0);
    ASSERT_NE("", line);
    hosttest::LinePeer peer(line);
    ASSERT_GE(peer.fd, 0);
    HANDLE h = CreateFileA("COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, h) << GetLastError();
    DWORD n = 0;
    ASSERT_TRUE(WriteFile(h, "ping", 4, &n, nullptr));
    EXPECT_EQ("ping", peer.Read(4));
    CloseHandle(h);
    EXPECT_EQ(0, host.Stop());
}
