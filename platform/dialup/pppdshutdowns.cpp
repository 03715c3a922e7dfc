/*
 * Each pppd handed over gets a detached thread of its own, which drains the log pipe, polls for
 * the end of the process, signals what remains of its group and reaps it. The two sides meet in
 * one mutex-guarded set of process ids: an id goes in before its thread starts and comes out as
 * the thread's last step, and a dial waits for the set to become empty.
 */
#include "platform/dialup/pppdshutdowns.h"

#include "platform/dialup/connection.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>

namespace platform::dialup {

namespace {

struct Pending {
    std::mutex lock;
    std::condition_variable changed;
    std::set<pid_t> pids;
};

// Never destroyed: a reaper may still run while the process exits.
Pending& ThePending()
{
    static Pending* pending = new Pending;
    return *pending;
}

void Reap(pid_t pid, int logFd)
{
    for (;;) {
        // pppd's last lines are read and dropped, so that it never blocks writing them.
        if (logFd >= 0) {
            pollfd p{logFd, POLLIN, 0};
            if (poll(&p, 1, 50) > 0) {
                char buf[512];
                ssize_t n = read(logFd, buf, sizeof buf);
                if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) {
                    close(logFd);
                    // The pipe can reach its end while pppd still runs; -1 moves the loop to plain
                    // sleeping and prevents a second close.
                    logFd = -1;
                }
            }
        } else {
            usleep(50000);
        }
        if (PppdShutdowns::Ended(pid))
            break;
    }
    if (logFd >= 0)
        close(logFd);
    // This must come before waitpid, which frees the id that the group signal relies on.
    PppdShutdowns::EndGroup(pid);
    int status;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    Pending& p = ThePending();
    std::lock_guard<std::mutex> hold(p.lock);
    p.pids.erase(pid);
    p.changed.notify_all();
}

}  // namespace

void PppdShutdowns::Add(pid_t pid, int logFd)
{
    {
        Pending& p = ThePending();
        std::lock_guard<std::mutex> hold(p.lock);
        // Inserting after starting the thread could let its erase run first, leaving an id that
        // blocks later dials.
        p.pids.insert(pid);
    }
    std::thread(Reap, pid, logFd).detach();
}

bool PppdShutdowns::WaitUntilNone(Connection& c, long ms)
{
    Pending& p = ThePending();
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> hold(p.lock);
    while (!p.pids.empty()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        // The lock is released so that reapers can go on during the call; a notification missed
        // meanwhile costs at most the 50 ms wait below.
        hold.unlock();
        if (c.HangUpRequested())
            return false;
        hold.lock();
        p.changed.wait_for(hold, std::chrono::milliseconds(50));
    }
    return true;
}

bool PppdShutdowns::Ended(pid_t pid)
{
    // With WNOHANG, waitid also returns 0 for a child still running, and the zeroed si_pid tells
    // that apart. Errors other than EINTR count as ended, so that Reap's loop cannot spin on a
    // process that is no longer a child.
    siginfo_t info{};
    int rc = waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT);
    return (rc == 0 && info.si_pid == pid) || (rc < 0 && errno != EINTR);
}

void PppdShutdowns::EndGroup(pid_t group)
{
    // Only what runs as the user can be reached; pppd's own scripts run as root and end with
    // it.
    kill(-group, SIGTERM);
}

}  // namespace platform::dialup
