// The pppd processes of ended links that are still shutting down. A link ends for its caller
// as soon as it is down (hung up, or lost); pppd's own shut-down (its ip-down scripts, the
// peer's answer to its terminate request) goes on here in the background: the process group
// is read from and reaped, and whatever of it is left once pppd has gone (a connect script's
// child) is ended. A new pppd is only started once those of earlier links have gone, so that
// it finds the port free and the routes given back.
#pragma once

#include <sys/types.h>

namespace platform::dialup {

class Connection;

class PppdShutdowns {
public:
    // Takes over pppd (process pid, leader of its own process group) and the read end of its
    // log pipe (closed when done).
    static void Add(pid_t pid, int logFd);
    // Waits until no pppd of an earlier link is left, at most ms milliseconds, or until the
    // connection is asked to hang up; true when none is left.
    static bool WaitUntilNone(Connection& connection, long ms);
    // pppd (a child of this process) has ended; it stays unreaped, so that its process id,
    // which names its process group, is not given to another process meanwhile.
    static bool Ended(pid_t pid);
    // Ends what is left of the process group of a pppd that has ended but is not yet reaped
    // (SIGTERM to the group).
    static void EndGroup(pid_t group);
};

}  // namespace platform::dialup
