/*
 * Gives each test a folder of its own and offers helpers for files, commands, waits and ports.
 * EnvListener makes the folder when a test starts, points the environment at it and keeps its path
 * in g_dir, which TempDir and TempPath read. WaitForFileContent rests on WaitForFile, and that on
 * the polling in WaitFor; WaitForExit has a loop of its own. InstallTestEnvironment has to run
 * before the tests, and RunResult after them, since it reads their final counts.
 */
#include "testkit/harness/testenv.h"

#include "platform/common/root.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kelvo::test {
namespace {

// Set by OnTestStart and cleared by OnTestEnd, so a path built between tests does not lead into a
// folder already removed.
std::string g_dir;

void RemoveTree(const std::string& dir)
{
    // An empty path or the root would turn the command below into a removal of nothing or of the
    // whole system.
    if (dir.empty() || dir == "/")
        return;
    std::string cmd = "rm -rf '" + dir + "'";
    if (std::system(cmd.c_str()) != 0)
        std::fprintf(stderr, "warning: could not remove %s\n", dir.c_str());
}

class EnvListener : public ::testing::EmptyTestEventListener {
    void OnTestStart(const ::testing::TestInfo&) override
    {
        const char* base = std::getenv("TMPDIR");
        std::string templ = std::string(base && *base ? base : "/tmp") + "/kelvo-test-XXXXXX";
        // mkdtemp replaces the six X in place, so templ holds the real path afterwards. Without a
        // folder the test would run on the inherited HOME, hence the abort.
        if (!mkdtemp(&templ[0])) {
            std::perror("mkdtemp");
            std::abort();
        }
        g_dir = templ;
        const char* names[][2] = {{"HOME", "home"},
                                  {"KELVO_PLATFORM_ROOT", "platform"},
                                  {"XDG_RUNTIME_DIR", "run"},
                                  {"KELVO_SPOOL_DIR", "spool"}};
        for (auto& n : names) {
            std::string path = g_dir + "/" + n[1];
            platform::MakeDirs(path, 0700);
            setenv(n[0], path.c_str(), 1);
        }
        // Nothing a test runs may find the developer's own configuration or data.
        for (const char* n : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"})
            unsetenv(n);
        // Programs are closed by name only among those this test started (they inherit the
        // setting), never the developer's own (platform/ipc/process.h).
        setenv("KELVO_PROCESS_SCOPE", g_dir.c_str(), 1);
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        if (!std::getenv("KELVO_KEEP_TEST_DIRS"))
            RemoveTree(g_dir);
        g_dir.clear();
    }
};

}  // namespace

std::string TempDir()
{
    return g_dir;
}

std::string TempPath(const std::string& name)
{
    return g_dir + "/" + name;
}

std::string SourceDir()
{
    const char* s = std::getenv("KELVO_SOURCE_DIR");
    return s ? s : ".";
}

void InstallTestEnvironment()
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new EnvListener);
}

int RunResult(int rc)
{
    const ::testing::UnitTest* u = ::testing::UnitTest::GetInstance();
    // With rc 0, no pass, no failure and three skips the result is 77. With nothing run at all the
    // skip count is 0 and rc is returned.
    if (rc != 0 || u->failed_test_count() != 0 || u->successful_test_count() != 0 ||
        u->skipped_test_count() == 0)
        return rc;
    std::printf("Every case that ran was skipped (%d): the test counts as skipped.\n",
                u->skipped_test_count());
    std::fflush(stdout);
    return kSkippedExitCode;
}

double TimeScale()
{
    // The variable is read once, at the first call; later changes to it have no effect. "2.5"
    // gives 2.5, while "0.5" and text that is no number both give 1.0.
    static const double scale = [] {
        const char* s = std::getenv("KELVO_TIME_SCALE");
        double v = s && *s ? std::atof(s) : 1.0;
        return v > 1.0 ? v : 1.0;
    }();
    return scale;
}

int Scaled(int ms)
{
    // The fraction of a millisecond is cut off: 30000 at a scale of 2.5 gives 75000.
    return static_cast<int>(ms * TimeScale());
}

void WriteFile(const std::string& path, const std::string& data)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(data.data(), static_cast<std::streamsize>(data.size()));
    // Closing flushes the buffer, so the check below also catches an error in the last write.
    f.close();
    EXPECT_TRUE(f.good()) << "cannot write " << path;
}

std::string ReadFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    EXPECT_TRUE(f.good()) << "cannot read " << path;
    std::ostringstream s;
    s << f.rdbuf();
    return s.str();
}

int RunCommand(const std::string& command, std::string* out)
{
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return -1;
    std::string text;
    char buf[4096];
    size_t n;
    // The output is read to its end before pclose waits; the other way round, a command that fills
    // the pipe could not finish.
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        text.append(buf, n);
    int status = pclose(p);
    if (out)
        *out = text;
    if (status == -1)
        return -1;
    // An exit with 3 gives 3; an end by a signal has no exit status and gives -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitFor(const std::function<bool()>& pred, int timeoutMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    // The condition is tested before the clock, so it runs at least once even with a time-out of
    // 0, and once more after the last sleep.
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& complete,
                 std::string* content, int timeoutMs)
{
    std::string text;
    bool done = WaitFor(
        [&] {
            // Each round reads the file again from its start, so text holds one round's content
            // only. A file that cannot be opened leaves it empty and does not reach complete().
            text.clear();
            std::FILE* f = std::fopen(path.c_str(), "rb");
            if (!f)
                return false;
            char buf[65536];
            size_t n;
            while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
                text.append(buf, n);
            std::fclose(f);
            return complete(text);
        },
        timeoutMs);
    if (content)
        *content = text;
    return done;
}

bool WaitForFileContent(const std::string& path, const std::string& expected, int timeoutMs)
{
    std::string text;
    bool done = WaitForFile(
        path, [&](const std::string& t) { return t == expected; }, &text, timeoutMs);
    EXPECT_TRUE(done) << path << " holds \"" << text << "\", not \"" << expected << "\"";
    return done;
}

int WaitForExit(int pid, int timeoutMs)
{
    // The process's end wakes the wait through a process descriptor.
    int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(Scaled(timeoutMs));
    int status = -1;
    for (;;) {
        // Asked before the time is checked, so a child that has already ended is reaped even with
        // a time-out of 0.
        if (waitpid(pid, &status, WNOHANG) == pid)
            break;
        long left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            status = -1;
            break;
        }
        pollfd p{pidfd, POLLIN, 0};
        // With a process descriptor the poll may sleep for all the time left, as the child's end
        // makes it readable. Without one it watches nothing and is a plain sleep of at most 5 ms
        // before waitpid is asked again.
        poll(pidfd >= 0 ? &p : nullptr, pidfd >= 0 ? 1 : 0,
             static_cast<int>(pidfd >= 0 ? left : std::min(left, 5L)));
    }
    if (pidfd >= 0)
        close(pidfd);
    return status;
}

int HoldLoopbackPort(bool listen, int& port)
{
    port = 0;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays 0, which lets the kernel pick a free one at bind; getsockname then tells
    // which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        (listen && ::listen(fd, 1) != 0) ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        ADD_FAILURE() << "cannot hold a port of 127.0.0.1";
        if (fd >= 0)
            close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

}  // namespace kelvo::test
