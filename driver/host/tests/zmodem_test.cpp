// lrzsz's sz and rz through tarnser-host --pty COMn, a program on the bridge's terminal and its
// peer on the far end of the port's line: 1 MiB each way on both families at the family's top
// rate arrives byte for byte and both programs end well. The time from the data's arrival to the
// end is printed: sz writes its closing "OO" and at once calls tcdrain and flushes its output,
// and a pseudo-terminal's kernel side drops bytes that its other side has not yet been handed
// (which takes it a few dozen microseconds) on such a flush, on the bridge's terminal and on a
// line's far end alike, so the receiver then waits 3 x 10 s for them. When the tests run as root
// they run again as an ordinary user.
#include "driver/host/tests/hostprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <asm/termbits.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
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

// Starts program (with its arguments) in dir with fd as its standard input and output.
pid_t Spawn(const std::vector<std::string>& argv, int fd, const std::string& dir, const std::string& log)
{
    pid_t pid = fork();
    if (pid == 0) {
        int err = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (chdir(dir.c_str()) != 0)
            _exit(126);
        dup2(fd, 0);
        dup2(fd, 1);
        dup2(err, 2);
        std::vector<char*> args;
        for (auto& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        _exit(127);
    }
    return pid;
}

long long SizeOf(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_size : -1;
}

std::string RateOf(const std::string& list)
{
    size_t at = list.find(" rate1=");
    return at == std::string::npos ? "" : list.substr(at + 7, list.find_first_of(" \n", at + 7) - at - 7);
}

struct Family {
    const char* adapter;
    const char* serial;
    unsigned long rate;  // the family's top rate
};

void OneMebibyteEachWay(const Family& f)
{
    std::string data(1 << 20, '\0');
    unsigned x = 12345;
    for (char& c : data) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    int round = 0;
    for (bool programSends : {true, false}) {
        SCOPED_TRACE(std::string(f.adapter) + (programSends ? ": the program sends" : ": the far end sends"));
        std::string root = kelvo::test::TempPath("machine" + std::to_string(++round));
        std::string from = root + "/from", to = root + "/to";
        ASSERT_EQ(0, kelvo::test::RunCommand("mkdir -p '" + from + "' '" + to + "' && mkdir -m 700 '" + root + "/platform'"));
        setenv("KELVO_PLATFORM_ROOT", (root + "/platform").c_str(), 1);
        {
            FILE* file = fopen((from + "/file").c_str(), "wb");
            ASSERT_NE(nullptr, file);
            ASSERT_EQ(data.size(), fwrite(data.data(), 1, data.size(), file));
            fclose(file);
        }
        HostProcess host;
        ASSERT_TRUE(host.Start({"--adapter", f.adapter, "--pty", "COM2"})) << host.Log();
        ASSERT_FALSE(host.Output().empty());
        std::string link = host.Output()[0].substr(std::string("pty COM2 ").size());
        int term = open(link.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(term, 0) << link;
        termios2 t;
        ASSERT_EQ(0, ioctl(term, TCGETS2, &t));
        t.c_cflag = (t.c_cflag & ~(CBAUD | (CBAUD << IBSHIFT))) | BOTHER | (BOTHER << IBSHIFT);
        t.c_ispeed = t.c_ospeed = static_cast<speed_t>(f.rate);
        ASSERT_EQ(0, ioctl(term, TCSETS2, &t));
        LinePeer peer(hosttest::LinePath(f.serial, 1));
        ASSERT_GE(peer.fd, 0);
        int flags = fcntl(peer.fd, F_GETFL);
        fcntl(peer.fd, F_SETFL, flags & ~O_NONBLOCK);
        // The port runs the program's rate before anything is sent.
        std::string list;
        for (auto end = Clock::now() + std::chrono::seconds(10);
             std::abs(std::atof(RateOf(list).c_str()) - double(f.rate)) > f.rate * 0.01 && Clock::now() < end;) {
            hosttest::HostCommand({"list"}, &list);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        ASSERT_NEAR(double(f.rate), std::atof(RateOf(list).c_str()), f.rate * 0.01) << list;

        int senderFd = programSends ? term : peer.fd;
        int receiverFd = programSends ? peer.fd : term;
        auto start = Clock::now();
        pid_t receiver = Spawn({"rz", "-b", "-y", "-q"}, receiverFd, to, root + "/rz.log");
        pid_t sender = Spawn({"sz", "-b", "-q", "file"}, senderFd, from, root + "/sz.log");
        ASSERT_GT(receiver, 0);
        ASSERT_GT(sender, 0);
        // The moment the receiver has all the data, and the moment both have ended.
        Clock::time_point whole{}, ended{};
        int senderStatus = -1, receiverStatus = -1;
        for (auto limit = start + std::chrono::seconds(240); Clock::now() < limit;) {
            if (whole == Clock::time_point{} && SizeOf(to + "/file") == (long long)data.size())
                whole = Clock::now();
            int status;
            if (sender > 0 && waitpid(sender, &status, WNOHANG) == sender) {
                senderStatus = status;
                sender = -1;
            }
            if (receiver > 0 && waitpid(receiver, &status, WNOHANG) == receiver) {
                receiverStatus = status;
                receiver = -1;
            }
            if (sender < 0 && receiver < 0) {
                ended = Clock::now();
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        for (pid_t pid : {sender, receiver})
            if (pid > 0) {
                kill(pid, SIGKILL);
                kelvo::test::WaitForExit(pid);
            }
        if (whole == Clock::time_point{} && SizeOf(to + "/file") == (long long)data.size())
            whole = ended;
        close(term);
        std::string logs = "sz: " + kelvo::test::ReadFile(root + "/sz.log") +
                           "\nrz: " + kelvo::test::ReadFile(root + "/rz.log") + "\n" + host.Log();
        ASSERT_NE(Clock::time_point{}, ended) << logs;
        EXPECT_TRUE(WIFEXITED(senderStatus) && WEXITSTATUS(senderStatus) == 0) << senderStatus << logs;
        EXPECT_TRUE(WIFEXITED(receiverStatus) && WEXITSTATUS(receiverStatus) == 0) << receiverStatus << logs;
        EXPECT_TRUE(kelvo::test::ReadFile(to + "/file") == data) << SizeOf(to + "/file");
        ASSERT_NE(Clock::time_point{}, whole);
        std::printf("%s %s: %.1f s (line time of the data %.1f s), ended %.2f s after the data\n", f.adapter,
                    programSends ? "program to far end" : "far end to program", Seconds(start, ended),
                    double(data.size()) * 10 / double(f.rate), Seconds(whole, ended));
        EXPECT_EQ(0, host.Stop());
    }
}

bool HaveLrzsz()
{
    return system("command -v sz >/dev/null && command -v rz >/dev/null") == 0;
}

}  // namespace

TEST(ZmodemThroughTheBridgeTest, OneMebibyteEachWayOnAClassicPort)
{
    if (!HaveLrzsz())
        GTEST_SKIP() << "lrzsz (sz, rz) is not installed (scripts/deps.sh installs it)";
    OneMebibyteEachWay({"classic:serial=TW1000001,ports=2", "TW1000001", 230400});
    hosttest::RunAgainAsOrdinaryUser();
}

TEST(ZmodemThroughTheBridgeTest, OneMebibyteEachWayOnATiPort)
{
    if (!HaveLrzsz())
        GTEST_SKIP() << "lrzsz (sz, rz) is not installed (scripts/deps.sh installs it)";
    OneMebibyteEachWay({"ti:serial=TI1000001,ports=2", "TI1000001", 460800});
    hosttest::RunAgainAsOrdinaryUser();
}
