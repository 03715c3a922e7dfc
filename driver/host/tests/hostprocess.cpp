/*
 * Runs the driver host as a child process and works with it from outside, through its standard
 * output, its log, its client commands and the pseudo-terminals it lists. Start spawns the program
 * and blocks until the ready line; Stop ends it and resets the pid, so the destructor acts only on
 * a host still held. HostCommand runs the same program as a short-lived client, and LinePath cuts
 * from its list a path that LinePeer can open. An environment variable set for a test's second run
 * decides which binary they all use.
 */
#include "driver/host/tests/hostprocess.h"

#include "platform/devices/devices.h"
#include "platform/devices/wire.h"
#include "platform/serial/serial.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

extern char** environ;

namespace hosttest {

std::string HostProgram()
{
    const char* copy = std::getenv("KELVO_TEST_TARNSER_HOST");
    return copy && *copy ? copy : TARNSER_HOST_PROGRAM;
}

bool AsOrdinaryUser()
{
    return std::getenv("KELVO_TEST_ORDINARY_USER") != nullptr;
}

void RunAgainAsOrdinaryUser()
{
    // Both conditions hold in the second run, so a test cannot start itself a third time.
    if (geteuid() != 0 || AsOrdinaryUser())
        return;
    const uid_t user = 65534;  // nobody
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string filter = std::string("--gtest_filter=") + info->test_suite_name() + "." + info->name();
    // The user runs copies of the test and the host from the test's folder: the build folder may
    // lie below one that only its owner may enter.
    std::string dir = kelvo::test::TempPath("user");
    std::string test = dir + "/test", host = dir + "/tarnser-host", tmp = dir + "/tmp", output = dir + "/output";
    ASSERT_EQ(0, kelvo::test::RunCommand("mkdir -p '" + tmp + "' && cp /proc/" + std::to_string(getpid()) + "/exe '" +
                                         test + "' && cp '" TARNSER_HOST_PROGRAM "' '" + host + "' && chmod a+rx '" +
                                         dir + "' '" + test + "' '" + host + "' && chmod a+x '" +
                                         kelvo::test::TempDir() + "' && chown " + std::to_string(user) + " '" + tmp +
                                         "'"));
    pid_t pid = fork();
    if (pid == 0) {
        // Opened while still root, as the new user may write only in tmp. The copies on 1 and 2
        // survive the exec.
        int out = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(out, 1);
        dup2(out, 2);
        setenv("KELVO_TEST_ORDINARY_USER", "1", 1);
        setenv("KELVO_TEST_TARNSER_HOST", host.c_str(), 1);
        setenv("TMPDIR", tmp.c_str(), 1);
        gid_t none[1] = {user};
        // The user id goes last: once it is given up, the process may no longer change its groups.
        if (setgroups(1, none) != 0 || setgid(user) != 0 || setuid(user) != 0)
            _exit(126);
        execl(test.c_str(), test.c_str(), filter.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    int status = kelvo::test::WaitForExit(pid, 30 * 60 * 1000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "run again as user " << user << ": status " << status << "\n"
        << kelvo::test::ReadFile(output);
}

HostProcess::~HostProcess()
{
    // A Start that gave up waiting leaves the pid set, so that child is ended here too.
    if (pid_ > 0)
        Stop();
}

bool HostProcess::Start(const std::vector<std::string>& arguments)
{
    static int count = 0;
    logPath_ = kelvo::test::TempPath("host" + std::to_string(++count) + ".log");
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, logPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string program = HostProgram();
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // These pointers reach into args, which must stay unchanged until the spawn.
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    int rc = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // With this copy of the write end open, a host that dies early would never show as end of file
    // below.
    close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
        pid_ = -1;
        return false;
    }
    std::string pending;
    for (;;) {
        // The 60 seconds begin anew with each piece of output, so they limit silence, not the
        // whole start.
        pollfd p = {out_, POLLIN, 0};
        if (poll(&p, 1, 60000) <= 0)
            return false;
        char buffer[512];
        ssize_t n = read(out_, buffer, sizeof buffer);
        if (n <= 0)
            return false;  // it ended
        pending.append(buffer, size_t(n));
        size_t nl;
        // A read can end inside a line: after "a\nrea" the line "a" is stored and "rea" waits for
        // "dy\n".
        while ((nl = pending.find('\n')) != std::string::npos) {
            std::string line = pending.substr(0, nl);
            pending.erase(0, nl + 1);
            if (line == "ready")
                return true;
            output_.push_back(line);
        }
    }
}

int HostProcess::Stop()
{
    if (pid_ <= 0)
        return -1;
    kill(pid_, SIGTERM);
    int status = kelvo::test::WaitForExit(pid_, 60000);
    // The status stays -1 after the kill, so the caller still sees that SIGTERM was not enough.
    if (status == -1) {
        kill(pid_, SIGKILL);
        kelvo::test::WaitForExit(pid_, 60000);
    }
    pid_ = -1;
    if (out_ >= 0)
        close(out_);
    out_ = -1;
    return status;
}

std::string HostProcess::Log() const
{
    std::string text;
    // Opened afresh on each call, so it works while the host runs and after Stop.
    int fd = open(logPath_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fd, buffer, sizeof buffer)) > 0)
        text.append(buffer, size_t(n));
    close(fd);
    return text;
}

LinePeer::LinePeer(const std::string& path)
{
    fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    termios tio;
    if (fd >= 0 && tcgetattr(fd, &tio) == 0) {
        // Without raw mode the terminal would echo bytes and hold input back until a newline.
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

LinePeer::~LinePeer()
{
    if (fd >= 0)
        close(fd);
}

std::string LinePeer::Read(size_t n)
{
    std::string got;
    // 3000 waits of 10 ms give about 30 seconds. The result can be shorter than n then, or longer,
    // as one read takes up to 512 bytes.
    for (int i = 0; i < 3000 && got.size() < n; ++i) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, 10) > 0) {
            char b[512];
            ssize_t k = read(fd, b, sizeof b);
            if (k > 0)
                got.append(b, size_t(k));
        }
    }
    return got;
}

unsigned LinePeer::Speed()
{
    termios tio;
    return tcgetattr(fd, &tio) == 0 ? cfgetospeed(&tio) : 0;
}

bool Opens(const char* name)
{
    HANDLE h = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return false;
    CloseHandle(h);
    return true;
}

int ConnectToHost()
{
    return platform::devices::wire::Connect(platform::devices::SocketPath());
}

int HostCommand(const std::vector<std::string>& arguments, std::string* out)
{
    std::string command = "'" + HostProgram() + "'";
    // The quotes keep the shell from splitting or expanding an argument, which must hold no single
    // quote itself.
    for (auto& a : arguments)
        command += " '" + a + "'";
    return kelvo::test::RunCommand(command + " 2>&1", out);
}

std::string LinePath(const std::string& adapter, int port)
{
    std::string list;
    HostCommand({"list"}, &list);
    // The closing space keeps a serial from matching a longer one that begins with it.
    size_t at = list.find("serial=" + adapter + " ");
    if (at == std::string::npos)
        return "";
    std::string key = " line" + std::to_string(port) + "=";
    size_t end = list.find('\n', at);
    size_t k = list.find(key, at);
    // The key may be found in a later adapter's line; a position past this line's end means the
    // port is not listed here. Ports count from 0, so 1 looks for " line1=".
    if (k == std::string::npos || k > end)
        return "";
    k += key.size();
    size_t stop = list.find_first_of(" \n", k);
    return list.substr(k, stop - k);
}

}  // namespace hosttest
