// tarnser-host --pty COMn as terminal programs use it, through a real host: a program on the
// bridge's terminal (a client of its own, with the kernel's termios2 for any rate) and a peer on
// the port's line. An unplug under two-way traffic (the hang-up, nothing old after the replug,
// the stable path), full duplex, hardware handshake with a far end that stops reading, refused
// rates, settings given with stty while no program holds the terminal, the order of bytes and a
// rate change; and the simulated lines' far ends and pace on both families. When the tests run
// as root, the cases that a user's own host serves run again as an ordinary user.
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

struct Family {
    const char* adapter;
    const char* serial;
};
const Family kFamilies[] = {{"classic:serial=TW1000001,ports=2", "TW1000001"},
                            {"ti:serial=TI1000001,ports=2", "TI1000001"}};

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
        if (fd >= 0 && rate)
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
// rate asked for), or what it runs after ms; with seconds, the time it took.
unsigned long LineRate(unsigned long want, double* seconds = nullptr, int ms = 10000)
{
    unsigned long rate = 0;
    auto start = Clock::now();
    for (auto end = start + std::chrono::milliseconds(ms); Clock::now() < end;) {
        rate = std::strtoul(ListValue("rate1").c_str(), nullptr, 10);
        if ((rate > want ? rate - want : want - rate) * 100 <= want)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (seconds)
        *seconds = Seconds(start, Clock::now());
    return rate;
}

// The bytes the bridge has taken from its port.
unsigned long long Received()
{
    return std::strtoull(ListValue("received").c_str(), nullptr, 10);
}

bool WaitForReceived(unsigned long long count)
{
    for (auto end = Clock::now() + std::chrono::seconds(60); Clock::now() < end;) {
        if (Received() >= count)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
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

TEST(PtyBridgeTest, AnUnplugHangsUpTheProgramAndAfterTheReplugOnlyNewBytesGoByTheSamePath)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.adapter);
        Bridged b;
        ASSERT_TRUE(b.Start(f.adapter)) << b.host.Log();
        // The path a program opens stays in the user's runtime folder, and list shows it.
        const std::string link = std::string(std::getenv("XDG_RUNTIME_DIR")) + "/tarnser-host/COM2";
        ASSERT_EQ(link, b.path);
        std::string list;
        hosttest::HostCommand({"list"}, &list);
        EXPECT_NE(std::string::npos, list.find("pty COM2 " + link + " received=")) << list;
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
            bool wrote = true;
            std::thread program([&] { wrote = term.Write(std::string(1000000, 'x')); });
            EXPECT_LT(0u, term.Read(1000, 5000).size());
            std::string out;
            ASSERT_EQ(0, hosttest::HostCommand({"unplug", f.serial}, &out)) << out;
            done = true;
            // The program gets a hang-up: its reads end, its writes fail.
            bool hungUp = false;
            term.Read(1u << 30, 30000, &hungUp);
            EXPECT_TRUE(hungUp) << b.host.Log();
            program.join();
            farEnd.join();
            EXPECT_FALSE(wrote);
            errno = 0;
            EXPECT_EQ(-1, write(term.fd, "z", 1));
            EXPECT_EQ(EIO, errno);
            // While the adapter is away the path opens to nothing.
            errno = 0;
            EXPECT_EQ(-1, open(link.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC));
            EXPECT_EQ(EIO, errno);
            ASSERT_EQ(0, hosttest::HostCommand({"replug", f.serial}, &out)) << out;
        }
        ASSERT_TRUE(WaitForLog(b.host, "COM2: the port is back")) << b.host.Log();
        // The adapter came back with fresh lines: the far end opens its new one. The program
        // opens the same path again once the terminal behind it lets it.
        b.peer = std::make_unique<LinePeer>(hosttest::LinePath(f.serial, 1));
        ASSERT_GE(b.peer->fd, 0);
        std::unique_ptr<Terminal> again;
        for (auto end = Clock::now() + std::chrono::seconds(30); Clock::now() < end;) {
            again = std::make_unique<Terminal>(link, 38400);
            if (again->fd >= 0)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_GE(again->fd, 0) << errno;
        // Nothing of what the program wrote before the unplug goes out: the far end gets exactly
        // what is written now, and the program exactly what the far end sends now.
        const std::string now = "after the replug";
        ASSERT_TRUE(again->Write(now));
        EXPECT_EQ(now, PeerRead(b.peer->fd, now.size()));
        ASSERT_TRUE(WriteAll(b.peer->fd, "from the line"));
        EXPECT_EQ("from the line", again->Read(13, 5000));
        EXPECT_EQ("", PeerRead(b.peer->fd, 1, 300));
        // The stop ends in time with the program still on the terminal, and takes the link.
        auto start = Clock::now();
        EXPECT_EQ(0, b.host.Stop());
        EXPECT_GT(5.0, Seconds(start, Clock::now()));
        EXPECT_NE(std::string::npos, b.host.Log().find("leak report: clean")) << b.host.Log();
        struct stat st;
        EXPECT_NE(0, lstat(link.c_str(), &st));
    }
    hosttest::RunAgainAsOrdinaryUser();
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

TEST(PtyBridgeTest, NothingOldReachesAProgramThatOpensTheTerminalOrFlushesItsInput)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.adapter);
        Bridged b;
        ASSERT_TRUE(b.Start(f.adapter)) << b.host.Log();
        {
            Terminal first(b.path, 115200);
            ASSERT_GE(first.fd, 0);
            ASSERT_NEAR(115200.0, double(LineRate(115200)), 1152.0);
        }
        // Nobody holds the terminal: what arrives now is not kept for the next program. The
        // line carries it all to the port, and the bridge takes it, before the program comes.
        unsigned long long before = Received();
        ASSERT_TRUE(WriteAll(b.peer->fd, std::string(20000, 'o')));
        ASSERT_TRUE(WaitForReceived(before + 20000)) << Received();
        Terminal term(b.path, 115200);
        ASSERT_GE(term.fd, 0);
        ASSERT_TRUE(WriteAll(b.peer->fd, "new"));
        EXPECT_EQ("new", term.Read(3, 10000));
        // A program that does not read, then flushes its input, gets only what comes after.
        ASSERT_TRUE(WriteAll(b.peer->fd, std::string(3000, 'p')));
        int waiting = 0;
        for (auto end = Clock::now() + std::chrono::seconds(30); waiting < 3000 && Clock::now() < end;) {
            pollfd p = {term.fd, POLLIN, 0};
            poll(&p, 1, 20);
            ioctl(term.fd, FIONREAD, &waiting);
        }
        ASSERT_EQ(3000, waiting);
        ASSERT_EQ(0, ioctl(term.fd, TCFLSH, TCIFLUSH));
        // The bridge hears of the flush a moment later, and what reaches the port before that
        // goes with it: the far end sends until something comes, and only that comes.
        std::string after;
        for (auto end = Clock::now() + std::chrono::seconds(30); after.empty() && Clock::now() < end;) {
            ASSERT_TRUE(WriteAll(b.peer->fd, "new"));
            after = term.Read(3, 100);
        }
        after += term.Read(1u << 20, 300);
        EXPECT_NE("", after);
        EXPECT_EQ(std::string::npos, after.find_first_not_of("new")) << after;
        EXPECT_EQ(0, b.host.Stop());
    }
    hosttest::RunAgainAsOrdinaryUser();
}

// The far end of a simulated line drops what leaves the port while no program holds it, and
// what the last program there left unread: a program that opens it gets only what comes after.
TEST(PtyBridgeTest, TheFarEndOfALineKeepsNothingForTheNextProgram)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.adapter);
        HostProcess host;
        FreshMachine();
        ASSERT_TRUE(host.Start({"--adapter", f.adapter})) << host.Log();
        HANDLE com = CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(INVALID_HANDLE_VALUE, com) << GetLastError();
        DCB dcb;
        ASSERT_TRUE(GetCommState(com, &dcb));
        dcb.BaudRate = 115200;
        ASSERT_TRUE(SetCommState(com, &dcb));
        unsigned long long sent = 0;
        auto send = [&](const std::string& bytes) {
            DWORD written = 0;
            EXPECT_TRUE(WriteFile(com, bytes.data(), DWORD(bytes.size()), &written, nullptr));
            // Until the line has carried them.
            sent += bytes.size();
            for (auto end = Clock::now() + std::chrono::seconds(30);
                 std::strtoull(ListValue("out0").c_str(), nullptr, 10) < sent && Clock::now() < end;)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            EXPECT_EQ(sent, std::strtoull(ListValue("out0").c_str(), nullptr, 10));
        };
        const std::string line = hosttest::LinePath(f.serial, 0);
        send(std::string(3000, 'i'));  // nobody on the far end
        {
            LinePeer peer(line);
            ASSERT_GE(peer.fd, 0);
            send("new");
            EXPECT_EQ("new", PeerRead(peer.fd, 3));
            send(std::string(3000, 'u'));  // the program leaves it unread
        }
        LinePeer next(line);
        ASSERT_GE(next.fd, 0);
        send("next");
        EXPECT_EQ("next", PeerRead(next.fd, 4));
        EXPECT_EQ("", PeerRead(next.fd, 1, 300));
        CloseHandle(com);
        EXPECT_EQ(0, host.Stop());
    }
    hosttest::RunAgainAsOrdinaryUser();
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
        {"classic:serial=TW1000001,ports=2", 200000, 115200},  // its divisor runs 230400
        {"ti:serial=TI1000001,ports=2", 921600, 115200},
        {"ti:serial=TI1000001,ports=2", 250000, 115200},  // its divisor runs 230775
        {"ti:serial=TI1000001,ports=2", 76800, 76800},    // its divisor runs 76925
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::string(c.adapter) + " " + std::to_string(c.rate));
        HostProcess host;
        std::string path = StartBridged(host, c.adapter);
        ASSERT_NE("", path) << host.Log();
        std::string serial = std::string(c.adapter).substr(std::string(c.adapter).find('=') + 1, 9);
        LinePeer peer(hosttest::LinePath(serial, 1));
        Terminal term(path, 115200);
        ASSERT_GE(term.fd, 0);
        ASSERT_TRUE(term.Write("a"));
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
        EXPECT_NEAR(double(c.runs), double(LineRate(c.runs)), c.runs * 0.02);
        EXPECT_EQ(0, host.Stop());
    }
    hosttest::RunAgainAsOrdinaryUser();
}

// stty -F opens the terminal, sets it and closes it again: the port takes the settings though no
// program holds the terminal, and the next program finds them.
TEST(PtyBridgeTest, SettingsGivenWithSttyReachThePortWithoutAProgram)
{
    for (const Family& f : kFamilies) {
        SCOPED_TRACE(f.adapter);
        Bridged b;
        ASSERT_TRUE(b.Start(f.adapter)) << b.host.Log();
        for (unsigned long rate : {57600ul, 19200ul, 115200ul}) {
            ASSERT_EQ(0, kelvo::test::RunCommand("stty -F '" + b.path + "' " + std::to_string(rate)));
            double took = 0;
            EXPECT_NEAR(double(rate), double(LineRate(rate, &took)), rate * 0.01);
            // Shown at once (100 ms on an idle machine); the limit here only catches a change
            // that is never seen.
            EXPECT_GT(5.0, took) << rate;
        }
        Terminal term(b.path, 0);
        ASSERT_GE(term.fd, 0);
        EXPECT_EQ(115200u, term.Rate());
        ASSERT_TRUE(term.Write("at 115200"));
        EXPECT_EQ("at 115200", PeerRead(b.peer->fd, 9));
        EXPECT_EQ(0, b.host.Stop());
    }
    hosttest::RunAgainAsOrdinaryUser();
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

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define UNDER_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define UNDER_SANITIZER 1
#endif
#endif

// The simulated lines run at their rate both ways, each byte a whole frame (start bit, eight
// data bits, one or two stop bits): a port of each family sends and receives a couple of seconds
// of line at 115200 baud. The line is never faster than its frames allow; it is within 2 % of
// them where the build runs at full speed (a sanitizer's host may not feed the line in time).
TEST(PtyBridgeTest, BothFamiliesLinesArePacedFrameByFrameBothWays)
{
    const struct {
        BYTE stopBits;
        double bits;
    } framings[] = {{ONESTOPBIT, 10}, {TWOSTOPBITS, 11}};
    for (const Family& f : kFamilies)
        for (auto& framing : framings) {
            SCOPED_TRACE(std::string(f.adapter) + (framing.stopBits == ONESTOPBIT ? " 8N1" : " 8N2"));
            HostProcess host;
            FreshMachine();
            ASSERT_TRUE(host.Start({"--adapter", f.adapter})) << host.Log();
            LinePeer peer(hosttest::LinePath(f.serial, 0));
            HANDLE com =
                CreateFileA("\\\\.\\COM1", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(INVALID_HANDLE_VALUE, com) << GetLastError();
            DCB dcb;
            ASSERT_TRUE(GetCommState(com, &dcb));
            dcb.BaudRate = 115200;
            dcb.ByteSize = 8;
            dcb.Parity = NOPARITY;
            dcb.StopBits = framing.stopBits;
            ASSERT_TRUE(SetCommState(com, &dcb));
            COMMTIMEOUTS t = {MAXDWORD, MAXDWORD, 50, 0, 0};
            ASSERT_TRUE(SetCommTimeouts(com, &t));
            const size_t n = 23040;
            const double byteTime = framing.bits / 115200;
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
            // The first bytes come as a piece (at most 64 bytes, or 10 ms of line coming in):
            // the line time of the rest.
            double outLine = (n - 64) * byteTime;
            double inLine = (n - 128) * byteTime;
            EXPECT_LE(outLine * 0.98, out) << host.Log();
            EXPECT_LE(inLine * 0.98, inTime);
#ifndef UNDER_SANITIZER
            EXPECT_GE(outLine * 1.02, out) << host.Log();
            EXPECT_GE(inLine * 1.02 + 0.01, inTime);
#endif
            CloseHandle(com);
            EXPECT_EQ(0, host.Stop());
        }
    hosttest::RunAgainAsOrdinaryUser();
}
