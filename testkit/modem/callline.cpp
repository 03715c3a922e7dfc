/*
 * Joins a call to a terminal or to a program on a new pseudo-terminal, and ends it again. Both
 * ways of starting first hang up the call before, then leave a non-blocking descriptor in fd_.
 * pid_ is above 0 only while a started program has still to be reaped, and HangUp returns both to
 * -1, so it can be called repeatedly.
 */
#include "testkit/modem/callline.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace kelvo::test {

namespace {

void MakeRaw(int fd)
{
    termios tio;
    if (tcgetattr(fd, &tio) == 0) {
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
    }
}

}  // namespace

bool CallLine::OpenTerminal(const std::string& path)
{
    HangUp();
    fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd_ < 0)
        return false;
    MakeRaw(fd_);
    return true;
}

bool CallLine::StartProgram(const std::vector<std::string>& argv)
{
    HangUp();
    if (argv.empty())
        return false;
    int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    char name[128];
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
        ptsname_r(master, name, sizeof name) != 0) {
        if (master >= 0)
            close(master);
        return false;
    }
    // Raw before the program comes, so nothing it is sent first is taken as a line discipline's.
    int slave = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (slave >= 0) {
        // The settings belong to the pseudo-terminal and not to this descriptor, so they remain
        // after the close.
        MakeRaw(slave);
        close(slave);
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Opened after setsid: the terminal becomes the program's controlling terminal.
    posix_spawn_file_actions_addopen(&actions, 0, name, O_RDWR, 0);
    // Only standard input and output go to the terminal; standard error stays that of this
    // program.
    posix_spawn_file_actions_adddup2(&actions, 0, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
    std::vector<char*> args;
    std::vector<std::string> copy = argv;
    // The argument pointers lead into copy, which has to live until the spawn returns.
    for (std::string& a : copy)
        args.push_back(&a[0]);
    args.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        // fd_ and pid_ are still -1 from the HangUp above, so a failed start leaves no call
        // behind.
        close(master);
        return false;
    }
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    fd_ = master;
    pid_ = pid;
    return true;
}

void CallLine::HangUp()
{
    if (fd_ >= 0)
        close(fd_);
    fd_ = -1;
    if (pid_ <= 0)
        return;
    // The line is gone: the program hears a hang-up, as it would from a modem; then the end.
    kill(pid_, SIGHUP);
    int status;
    // The rounds are 20 ms apart: SIGTERM follows after about 2 s, SIGKILL after about 5 s, and
    // the loop gives up after about 6 s. A program that ends earlier is reaped in the next round.
    for (int i = 0; i < 300; ++i) {
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        if (i == 100)
            kill(pid_, SIGTERM);
        if (i == 250)
            kill(pid_, SIGKILL);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // SIGKILL has been sent by now, so this waits without a limit to reap the program and leave no
    // zombie.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

}  // namespace kelvo::test
