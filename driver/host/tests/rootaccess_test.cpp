// The host and its platform root: a root opened to others while the host runs is refused (the
// driver's registry calls fail, commands that change devices are refused with the reason) while
// the host serves on and stops cleanly, and a root others may read or write is never used. The
// host and its commands run as an ordinary user (nobody, when the test runs as root).
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const uid_t kNobody = 65534;

// The host program and a platform root of the user the test runs it as.
class UserRoot {
public:
    UserRoot()
    {
        root_ = kelvo::test::TempPath("user-root");
        program_ = TARNSER_HOST_PROGRAM;
        EXPECT_EQ(0, mkdir(root_.c_str(), 0700));
        if (getuid() != 0)
            return;
        // The other user runs a copy of the host from the test's folder: the build folder may
        // lie below one only its owner may enter.
        program_ = kelvo::test::TempPath("tarnser-host");
        EXPECT_EQ(0, kelvo::test::RunCommand("cp '" TARNSER_HOST_PROGRAM "' '" + program_ + "' && chmod a+rx '" +
                                             program_ + "' && chmod a+x '" + kelvo::test::TempDir() + "'"));
        EXPECT_EQ(0, chown(root_.c_str(), kNobody, kNobody));
        prefix_ = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    }
    ~UserRoot()
    {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            kelvo::test::WaitForExit(pid_);
        }
    }
    const std::string& Path() const { return root_; }
    std::string Env() const { return "env KELVO_PLATFORM_ROOT='" + root_ + "' HOME='" + root_ + "' "; }

    // Starts the host with arguments; true once it printed "ready", false when it ended first
    // (its exit status is then Exit()).
    bool Start(const std::string& arguments)
    {
        log_ = kelvo::test::TempPath("root-host.log");
        int out[2];
        if (pipe2(out, O_CLOEXEC) != 0)
            return false;
        std::string command = "exec " + prefix_ + Env() + "'" + program_ + "' " + arguments + " 2>'" + log_ + "'";
        pid_ = fork();
        if (pid_ == 0) {
            dup2(out[1], 1);
            execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string printed;
        char buffer[256];
        ssize_t n;
        while (printed.find("ready\n") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
            printed.append(buffer, size_t(n));
        close(out[0]);
        return printed.find("ready\n") != std::string::npos;
    }
    // Waits for the host's end; its wait status.
    int Exit()
    {
        int status = kelvo::test::WaitForExit(pid_);
        pid_ = -1;
        return status;
    }
    bool Running() const { return pid_ > 0 && kill(pid_, 0) == 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
    int Pid() const { return pid_; }
    std::string Log() const { return kelvo::test::ReadFile(log_); }
    // "tarnser-host ARGUMENTS" as a client of the same user: its exit status, what it printed
    // (both streams) in out.
    int Command(const std::string& arguments, std::string& out) const
    {
        return kelvo::test::RunCommand(prefix_ + Env() + "'" + program_ + "' " + arguments + " 2>&1", &out);
    }

private:
    std::string root_, program_, prefix_, log_;
    pid_t pid_ = -1;
};

}  // namespace

TEST(HostRootTest, ARootOpenedToOthersWhileTheHostRunsIsRefusedAndTheHostServesOn)
{
    UserRoot user;
    ASSERT_TRUE(user.Start("--adapter classic:serial=TW1000001,ports=1")) << user.Log();
    std::string out;
    ASSERT_EQ(0, user.Command("list", out)) << out;
    EXPECT_NE(std::string::npos, out.find("com0=COM1")) << out;

    // Opened to others: each command says why instead of "no driver host runs"; a plug that
    // would reach the registry is never tried, and the host runs on.
    for (mode_t mode : {mode_t(0777), mode_t(0755), mode_t(0770)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, chmod(user.Path().c_str(), mode));
        EXPECT_EQ(3, user.Command("list", out)) << out;
        EXPECT_NE(std::string::npos, out.find("the platform root " + user.Path() + " is open to others")) << out;
        EXPECT_EQ(std::string::npos, out.find("no driver host runs")) << out;
        EXPECT_EQ(3, user.Command("plug classic:serial=TW1000002", out)) << out;
        EXPECT_TRUE(user.Running()) << user.Log();
    }
    // The host notices on its own and says so in its log.
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return user.Log().find("is open to others") != std::string::npos; }))
        << user.Log();

    // Closed again: it serves as before; the plug refused earlier never happened.
    ASSERT_EQ(0, chmod(user.Path().c_str(), 0700));
    EXPECT_TRUE(kelvo::test::WaitFor(
        [&] { return user.Log().find("the platform root may be used again") != std::string::npos; }))
        << user.Log();
    EXPECT_EQ(0, user.Command("plug classic:serial=TW1000002,ports=1", out)) << out;
    EXPECT_EQ(0, user.Command("list", out)) << out;
    EXPECT_NE(std::string::npos, out.find("serial=TW1000001 ")) << out;
    EXPECT_NE(std::string::npos, out.find("serial=TW1000002 ")) << out;
    EXPECT_NE(std::string::npos, out.find("com0=COM2")) << out;
    EXPECT_EQ(0, user.Command("stop", out)) << out;
    int status = user.Exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << user.Log();
}

TEST(HostRootTest, TheDriverCallsThatReachARootOpenedMeanwhileFailAndTheHostStopsCleanly)
{
    // The stop unplugs the adapters and unloads the driver, which reaches the registry from
    // the driver's C code many times over: each call fails, none throws through it.
    UserRoot user;
    ASSERT_TRUE(user.Start("--adapter classic:serial=TW1000001,ports=1 --adapter ti:serial=TI1000001")) << user.Log();
    ASSERT_EQ(0, chmod(user.Path().c_str(), 0777));
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return user.Log().find("is open to others") != std::string::npos; }))
        << user.Log();
    kill(user.Pid(), SIGTERM);
    int status = user.Exit();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << "\n" << user.Log();
    EXPECT_NE(std::string::npos, user.Log().find("driver TarnSer unloaded")) << user.Log();
    ASSERT_EQ(0, chmod(user.Path().c_str(), 0700));
}

TEST(HostRootTest, ARootOthersMayReadOrWriteIsNeverUsed)
{
    UserRoot user;
    for (mode_t mode : {mode_t(0755), mode_t(0750), mode_t(0705), mode_t(0701), mode_t(0777)}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(0, chmod(user.Path().c_str(), mode));
        EXPECT_FALSE(user.Start("--adapter classic"));
        int status = user.Exit();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
        EXPECT_NE(std::string::npos, user.Log().find("is open to others")) << user.Log();
        std::string out;
        EXPECT_EQ(3, user.Command("list", out)) << out;
        EXPECT_NE(std::string::npos, out.find("is open to others")) << out;
    }
    ASSERT_EQ(0, chmod(user.Path().c_str(), 0700));
    ASSERT_TRUE(user.Start("")) << user.Log();
    std::string out;
    EXPECT_EQ(0, user.Command("stop", out)) << out;
    EXPECT_EQ(0, user.Exit());
}
