// tarnser-host --pty COMn as terminal programs use it, through a real host: a program on the
// bridge's terminal (a client of its own, with the kernel's termios2 for any rate) and a peer on
// the port's line. An unplug under two-way traffic, full duplex, hardware handshake with a far
// end that stops reading, refused rates, the order of bytes and a rate change; and the simulated
// lines' pace both ways on both families.
#include "driver/host/tests/hostprocess.h"
#include "platform/devices/devices.h"
#include "platform/serial/serial.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>

#include <chrono>
#include <memory>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

using hosttest::HostProcess;
using hosttest::LinePeer;

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (size_t i = 0; i < n; i++) {
        x = x * 1103515245u + 12345u;
        s[i] = char(x >> 16);
    }
    return s;
}

// Writes everything to a terminal (false when it failed or hung up).
bool WriteAll(int fd, const std::string& bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n > 0) {
            done += size_t(n);
        } else if (n < 0 && errno == EAGAIN) {
            pollfd p = {fd, POLLOUT, 0};
            if (poll(&p, 1, 30000) <= 0)
                return false;
        } else {
            return false;
        }
    }
    return true;
}

// A program on the bridge's terminal: raw, at any rate.
struct Terminal {
    int fd = -1;
    explicit Terminal(const std::string& path, unsigned long rate, unsigned cflags = 0)
    {
        fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0)
            Set(rate, cflags);
    }
    ~Terminal()
    {
        if (fd >= 0)
            close(fd);
    }
    bool Get(termios2& t) const { return ioctl(fd, TCGETS2, &t) == 0; }
    void Set(unsigned long rate, unsigned cflags = 0)
    {
        termios2 t;
        ASSERT_TRUE(Get(t));
        t.c_iflag = 0;
        t.c_oflag = 0;
        t.c_lflag &= EXTPROC;
        t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER | (BOTHER << IBSHIFT) | cflags;
        t.c_ispeed = t.c_ospeed = static_cast<speed_t>(rate);
        t.c_cc[VMIN] = 1;
        t.c_cc[VTIME] = 0;
        ASSERT_EQ(0, ioctl(fd, TCSETS2, &t));
    }
    unsigned long Rate() const
    {
        termios2 t;
        return Get(t) ? t.c_ospeed : 0;
    }
    // Writes everything (false when the terminal failed or hung up).
    bool Write(const std::string& bytes) { return WriteAll(fd, bytes); }
    // Reads until n bytes came or ms passed; hungUp tells of a hang-up.
    std::string Read(size_t n, int ms, bool* hungUp = nullptr)
    {
        std::string got;
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        while (got.size() < n && Clock::now() < end) {
            pollfd p = {fd, POLLIN, 0};
            poll(&p, 1, 20);
            char b[4096];
            ssize_t k = read(fd, b, std::min(sizeof b, n - got.size()));
            if (k > 0) {
                got.append(b, size_t(k));
            } else if (k == 0 || (k < 0 && errno != EAGAIN)) {
                if (hungUp)
                    *hungUp = true;
                break;
            }
        }
        return got;
    }
};

// Reads exactly n bytes from the far end of a line (fewer when ms pass).
std::string PeerRead(int fd, size_t n, int ms = 30000)
{
    std::string got;
    auto end = Clock::now() + std::chrono::milliseconds(ms);
    while (got.size() < n && Clock::now() < end) {
        pollfd p = {fd, POLLIN, 0};
        poll(&p, 1, 10);
        char b[4096];
        ssize_t k = read(fd, b, std::min(sizeof b, n - got.size()));
        if (k > 0)
            got.append(b, size_t(k));
    }
    return got;
}

bool WaitForLog(const HostProcess& host, const std::string& text, int ms = 10000)
{
    for (int i = 0; i < ms / 20; i++) {
        if (host.Log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// "rateN=" of an adapter's port in tarnser-host list.
std::string ListValue(const std::string& key)
{
    std::string list;
    hosttest::HostCommand({"list"}, &list);
    size_t at = list.find(" " + key + "=");
    if (at == std::string::npos)
        return "";
    at += key.size() + 2;
    return list.substr(at, list.find_first_of(" \n", at) - at);
}

// The rate of port 1's line once it stands within 1% of want (a TI divisor's rate is near the
// rate asked for), or what it runs after five seconds.
unsigned long LineRate(unsigned long want)
{
    unsigned long rate = 0;
    for (int i = 0; i < 250; i++) {
        rate = std::strtoul(ListValue("rate1").c_str(), nullptr, 10);
        if ((rate > want ? rate - want : want - rate) * 100 <= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return rate;
}

// Each host gets a machine of its own, so that its first adapter's ports are COM1 and COM2.
void FreshMachine()
{
    static int count = 0;
    std::string root = kelvo::test::TempPath("machine" + std::to_string(++count));
    mkdir(root.c_str(), 0700);
    setenv("KELVO_PLATFORM_ROOT", root.c_str(), 1);
}

std::string StartBridged(HostProcess& host, const std::string& adapter)
{
    FreshMachine();
    if (!host.Start({"--adapter", adapter, "--pty", "COM2"}) || host.Output().empty())
        return "";
    const std::string prefix = "pty COM2 ";
    return host.Output()[0].compare(0, prefix.size(), prefix) == 0 ? host.Output()[0].substr(prefix.size()) : "";
}

// A host with one adapter whose port COM2 is bridged, and the far end of that port's line.
struct Bridged {
    HostProcess host;
    std::string path;
    std::unique_ptr<LinePeer> peer;
    bool Start(const std::string& adapter)
    {
        path = StartBridged(host, adapter);
        if (path.empty())
            return false;
        peer = std::make_unique<LinePeer>(hosttest::LinePath(adapter.substr(adapter.find('=') + 1, 9), 1));
        return peer->fd >= 0;
    }
};

}  // namespace

TEST(PtyBridgeTest, AnUnplugUnderTwoWayTrafficHangsUpTheProgramAndAReplugBringsThePortBack)
{
    Bridged b;
    ASSERT_TRUE(b.Start("classic:serial=TW1000001,ports=2")) << b.host.Log();
    ASSERT_GE(b.peer->fd, 0);
    EXPECT_EQ("COM2", ListValue("com1"));
    {
        Terminal term(b.path, 115200);
        ASSERT_GE(term.fd, 0);
        // Both ways at once: the program writes while the far end sends.
        std::atomic<bool> done{false};
        std::thread farEnd([&] {
            std::string chunk(100, 'y');
            while (!done) {
                (void)!write(b.peer->fd, chunk.data(), chunk.size());
                char drop[4096];
                while (read(b.peer->fd, drop, sizeof drop) > 0) {
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
        std::thread program([&] { term.Write(std::string(200000, 'x')); });
        EXPECT_LT(0u, term.Read(1000, 5000).size());
        std::string out;
        ASSERT_EQ(0, hosttest::HostCommand({"unplug", "TW1000001"}, &out)) << out;
        done = true;
        // The program gets a hang-up: its reads end, its write fails.
        bool hungUp = false;
        term.Read(1u << 30, 5000, &hungUp);
        EXPECT_TRUE(hungUp) << b.host.Log();
        program.join();
        farEnd.join();
        ASSERT_EQ(0, hosttest::HostCommand({"replug", "TW1000001"}, &out)) << out;
    }
    // The adapter came back with fresh lines: the far end opens its new one. The program opens
    // the terminal again and the port carries both ways.
    b.peer = std::make_unique<LinePeer>(hosttest::LinePath("TW1000001", 1));
    ASSERT_GE(b.peer->fd, 0);
    Terminal again(b.path, 38400);
    ASSERT_GE(again.fd, 0);
    ASSERT_TRUE(WaitForLog(b.host, "COM2: the port is back")) << b.host.Log();
    // What was on its way before the hang-up may still come (bytes the adapter took and did
    // not confirm go again when it returns): both ends wait for quiet.
    for (bool quiet = false; !quiet;) {
        std::string old = PeerRead(b.peer->fd, 1u << 20, 1000) + again.Read(1u << 20, 1000);
        quiet = old.empty();
    }
    ASSERT_TRUE(again.Write("after the replug"));
    EXPECT_EQ("after the replug", PeerRead(b.peer->fd, 16));
    ASSERT_TRUE(WriteAll(b.peer->fd, "from the line"));
    EXPECT_EQ("from the line", again.Read(13, 5000));
    // The stop ends in time with the program still on the terminal.
    auto start = Clock::now();
    EXPECT_EQ(0, b.host.Stop());
    EXPECT_GT(5.0, Seconds(start, Clock::now()));
    EXPECT_NE(std::string::npos, b.host.Log().find("leak report: clean")) << b.host.Log();
}

TEST(PtyBridgeTest, AReplyComesWhileALongWriteDrains)
{
    Bridged b;
    ASSERT_TRUE(b.Start("classic:serial=TW1000001,ports=2")) << b.host.Log();
    Terminal term(b.path, 1200);
    ASSERT_GE(term.fd, 0);
    // 600 bytes at 1200 baud: five seconds on the line.
    std::string request = Pattern(600, 1);
    ASSERT_TRUE(term.Write(request));
    EXPECT_EQ(request.substr(0, 10), PeerRead(b.peer->fd, 10));
    auto sent = Clock::now();
    ASSERT_TRUE(WriteAll(b.peer->fd, "ok"));
    EXPECT_EQ("ok", term.Read(2, 5000));
    EXPECT_GT(2.0, Seconds(sent, Clock::now()));
    EXPECT_EQ(request.substr(10), PeerRead(b.peer->fd, 590));
    EXPECT_EQ(0, b.host.Stop());
}

TEST(PtyBridgeTest, WithHardwareHandshakeAFarEndThatStopsReadingLosesNothing)
{
    for (const char* adapter : {"classic:serial=TW1000001,ports=2", "ti:serial=TI1000001,ports=2"}) {
        SCOPED_TRACE(adapter);
        Bridged b;
        ASSERT_TRUE(b.Start(adapter)) << b.host.Log();
        Terminal term(b.path, 230400, CRTSCTS);
        ASSERT_GE(term.fd, 0);
        std::string data = Pattern(100000, 2);
        std::thread program([&] { term.Write(data); });
        // The far end reads nothing for three seconds, then everything.
        std::this_thread::sleep_for(std::chrono::seconds(3));
        std::string got;
        auto end = Clock::now() + std::chrono::seconds(30);
        while (got.size() < data.size() && Clock::now() < end)
            got += PeerRead(b.peer->fd, data.size() - got.size());
        program.join();
        EXPECT_EQ(data.size(), got.size());
        EXPECT_TRUE(got == data);
        EXPECT_EQ(0, b.host.Stop());
    }
}

TEST(PtyBridgeTest, AfterXoffAtMostTheAdaptersBufferStillComes)
{
    for (const char* adapter : {"classic:serial=TW1000001,ports=2", "ti:serial=TI1000001,ports=2"}) {
        SCOPED_TRACE(adapter);
        Bridged b;
        ASSERT_TRUE(b.Start(adapter)) << b.host.Log();
        Terminal term(b.path, 115200);
        ASSERT_GE(term.fd, 0);
        termios2 t;
        ASSERT_TRUE(term.Get(t));
        t.c_iflag |= IXON;
        ASSERT_EQ(0, ioctl(term.fd, TCSETS2, &t));
        ASSERT_TRUE(term.Write("x"));
        ASSERT_EQ("x", PeerRead(b.peer->fd, 1));
        std::string data = Pattern(50000, 6);
        std::thread program([&] { term.Write(data); });
        std::string got = PeerRead(b.peer->fd, 20000);
        ASSERT_TRUE(WriteAll(b.peer->fd, "\x13"));
        // What is on its way when the XOFF comes, and no more.
        std::string late = PeerRead(b.peer->fd, data.size(), 1500);
        EXPECT_GE(1024u, late.size());
        ASSERT_TRUE(WriteAll(b.peer->fd, "\x11"));
        got += late + PeerRead(b.peer->fd, data.size() - got.size() - late.size());
        program.join();
        EXPECT_TRUE(got == data) << got.size();
        EXPECT_EQ(0, b.host.Stop());
    }
}

TEST(PtyBridgeTest, NothingOldReachesAProgramThatFlushesItsInput)
{
    Bridged b;
    ASSERT_TRUE(b.Start("classic:serial=TW1000001,ports=2")) << b.host.Log();
    {
        Terminal first(b.path, 115200);
        ASSERT_GE(first.fd, 0);
        ASSERT_EQ(115200u, LineRate(115200));  // a classic divisor runs it exactly
    }
    // Nobody holds the terminal: what arrives now is not kept for the next program.
    ASSERT_TRUE(WriteAll(b.peer->fd, std::string(20000, 'o')));
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    Terminal term(b.path, 115200);
    ASSERT_GE(term.fd, 0);
    EXPECT_EQ(0u, term.Read(100000, 1000).size());
    // A program that does not read, then flushes its input, gets only what comes after.
    ASSERT_TRUE(WriteAll(b.peer->fd, std::string(5000, 'p')));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    ASSERT_EQ(0, ioctl(term.fd, TCFLSH, TCIFLUSH));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(WriteAll(b.peer->fd, "new"));
    EXPECT_EQ("new", term.Read(3, 5000));
    EXPECT_EQ(0, b.host.Stop());
}

TEST(PtyBridgeTest, ARateTheFamilyCannotRunSetsTheTerminalBackAndSaysWhy)
{
    const struct {
        const char* adapter;
        unsigned long rate;
        unsigned long runs;  // what the terminal shows afterwards
    } cases[] = {
        {"classic:serial=TW1000001,ports=2", 14400, 14400},
        {"classic:serial=TW1000001,ports=2", 460800, 115200},
        {"classic:serial=TW1000001,ports=2", 921600, 115200},
        {"ti:serial=TI1000001,ports=2", 921600, 115200},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " " + std::to_string(c.rate));
        HostProcess host;
        std::string path = StartBridged(host, c.adapter);
        ASSERT_NE("", path) << host.Log();
        Terminal term(path, 115200);
        ASSERT_GE(term.fd, 0);
        ASSERT_TRUE(term.Write("a"));
        std::string serial = std::string(c.adapter).substr(std::string(c.adapter).find('=') + 1, 9);
        LinePeer peer(hosttest::LinePath(serial, 1));
        EXPECT_EQ("a", PeerRead(peer.fd, 1));
        term.Set(c.rate);
        ASSERT_TRUE(term.Write("b"));
        EXPECT_EQ("b", PeerRead(peer.fd, 1));
        if (c.runs != c.rate) {
            EXPECT_TRUE(WaitForLog(host, "COM2: the port cannot run " + std::to_string(c.rate) +
                                             " baud (error 87); the terminal is set back to 115200"))
                << host.Log();
        }
        EXPECT_EQ(c.runs, term.Rate());
        EXPECT_NEAR(double(c.runs), double(LineRate(c.runs)), c.runs * 0.01);
        EXPECT_EQ(0, host.Stop());
    }
}

TEST(PtyBridgeTest, BytesWrittenBeforeARateChangeLeaveAtTheOldRate)
{
    Bridged b;
    ASSERT_TRUE(b.Start("classic:serial=TW1000001,ports=2")) << b.host.Log();
    Terminal term(b.path, 2400);
    ASSERT_GE(term.fd, 0);
    ASSERT_TRUE(term.Write("hi"));
    EXPECT_EQ("hi", PeerRead(b.peer->fd, 2));
    // 240 bytes at 2400 baud take a second; the change right after them must wait.
    std::string before = Pattern(240, 3);
    ASSERT_TRUE(term.Write(before));
    term.Set(115200);
    ASSERT_TRUE(term.Write("after"));
    std::string first = PeerRead(b.peer->fd, 1);
    auto start = Clock::now();
    std::string rest = PeerRead(b.peer->fd, 239);
    double took = Seconds(start, Clock::now());
    EXPECT_EQ(before, first + rest);
    // The line takes its bytes in pieces of 64: after the first piece, 176 bytes at 2400 baud
    // (0.73 s); at 115200 baud they would take 15 ms.
    EXPECT_LT(0.7, took);
    EXPECT_EQ("after", PeerRead(b.peer->fd, 5));
    EXPECT_EQ(115200u, LineRate(115200));
    EXPECT_EQ(0, b.host.Stop());
}

// The simulated lines run at their rate both ways: a port of each family sends and receives
// 23,040 bytes at 115200 baud (two seconds) within 2% of the line time.
TEST(PtyBridgeTest, BothFamiliesLinesArePacedWithinTwoPercentBothWays)
{
    for (const char* adapter : {"classic:serial=TW1000001,ports=2", "ti:serial=TI1000001,ports=2"}) {
        SCOPED_TRACE(adapter);
        HostProcess host;
        FreshMachine();
        ASSERT_TRUE(host.Start({"--adapter", adapter})) << host.Log();
        std::string serial = std::string(adapter).substr(std::string(adapter).find('=') + 1, 9);
        LinePeer peer(hosttest::LinePath(serial, 0));
        HANDLE com = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, com) << GetLastError();
        DCB dcb;
        ASSERT_TRUE(GetCommState(com, &dcb));
        dcb.BaudRate = 115200;
        ASSERT_TRUE(SetCommState(com, &dcb));
        COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 50, 0, 0};
        ASSERT_TRUE(SetCommTimeouts(com, &t));
        const size_t n = 23040;
        const double byteTime = 10.0 / 115200;
        // Out: from the first byte on the far end to the last.
        std::string data = Pattern(n, 4);
        std::thread writer([&] {
            DWORD written = 0;
            WriteFile(com, data.data(), DWORD(data.size()), &written, nullptr);
        });
        std::string got = PeerRead(peer.fd, 1);
        auto start = Clock::now();
        got += PeerRead(peer.fd, n - 1);
        double out = Seconds(start, Clock::now());
        writer.join();
        EXPECT_EQ(data, got);
        // In: the far end writes all at once; the port receives it at the line's pace.
        std::string back = Pattern(n, 5);
        std::thread farEnd([&] { WriteAll(peer.fd, back); });
        std::string in;
        Clock::time_point first;
        while (in.size() < n) {
            char b[4096];
            DWORD k = 0;
            if (!ReadFile(com, b, sizeof b, &k, nullptr))
                break;
            if (k && in.empty())
                first = Clock::now();
            in.append(b, k);
        }
        double inTime = Seconds(first, Clock::now());
        farEnd.join();
        EXPECT_EQ(back, in);
        // The first bytes come as a piece: the line time of the rest, give or take 2%.
        double line = (n - 64) * byteTime;
        EXPECT_NEAR(line, out, line * 0.02) << "out " << out << "\n" << host.Log();
        EXPECT_NEAR(line, inTime, line * 0.02) << "in " << inTime;
        CloseHandle(com);
        EXPECT_EQ(0, host.Stop());
    }
}
