// The driver host as a real process for tests: tarnser-host started with arguments in the test's
// folder, waited for until it prints "ready", its log (standard error) kept in a file.
#pragma once

#include <string>
#include <vector>

namespace hosttest {

class HostProcess {
public:
    HostProcess() = default;
    ~HostProcess();
    HostProcess(const HostProcess&) = delete;
    HostProcess& operator=(const HostProcess&) = delete;

    // Starts the host and waits for its "ready" line; false when it ended or never got ready.
    bool Start(const std::vector<std::string>& arguments);
    // The lines it printed on standard output before "ready" ("pty COMn PATH").
    const std::vector<std::string>& Output() const { return output_; }
    // Sends SIGTERM and waits for the exit; the wait status (-1 when it never ended).
    int Stop();
    // The host's log so far.
    std::string Log() const;
    int Pid() const { return pid_; }

private:
    int pid_ = -1;
    int out_ = -1;
    std::string logPath_;
    std::vector<std::string> output_;
};

// The far end of a port's line: the adapter's pseudo-terminal, opened raw as a peer program
// would.
struct LinePeer {
    int fd = -1;
    explicit LinePeer(const std::string& path);
    ~LinePeer();
    LinePeer(const LinePeer&) = delete;
    LinePeer& operator=(const LinePeer&) = delete;
    // Reads until n bytes came (or the long limit of a failing test).
    std::string Read(size_t n);
    // The line's rate (a speed_t).
    unsigned Speed();
};

// The host program the tests run (a copy of it in a run as an ordinary user).
std::string HostProgram();
// When the tests run as root: runs the current test again as an ordinary user (nobody), who then
// runs the host too, and expects it to pass. Whether this is that second run:
void RunAgainAsOrdinaryUser();
bool AsOrdinaryUser();

// Whether a device of the running host ("COM9", "\\\\.\\USBSERIAL001") opens now (it is closed again).
bool Opens(const char* name);

// A connection to the running host's socket, as a client makes it (-1 when there is none).
int ConnectToHost();

// Runs "tarnser-host ARGS..." as a client command; its exit status, with standard output in out.
int HostCommand(const std::vector<std::string>& arguments, std::string* out = nullptr);

// The line path of an adapter's port from "tarnser-host list" ("" when not listed).
std::string LinePath(const std::string& adapter, int port);

}  // namespace hosttest
