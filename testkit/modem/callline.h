// The far end of a simulated phone's call: where the bytes go once the phone has answered a
// dial with CONNECT. Either a terminal opened at a path for the call (a pseudo-terminal another
// program sits on), or a program started for the call with a pseudo-terminal of its own as its
// standard input and output (an answering pppd, say), in a session of its own. Hanging up
// closes the terminal, or sends the program SIGHUP and then SIGTERM and reaps it.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace kelvo::test {

class CallLine {
public:
    CallLine() = default;
    ~CallLine() { HangUp(); }
    CallLine(const CallLine&) = delete;
    CallLine& operator=(const CallLine&) = delete;

    // Opens the terminal at path (raw); false when it cannot.
    bool OpenTerminal(const std::string& path);
    // Starts the program (argv[0] looked up on PATH, no shell); false when it cannot.
    bool StartProgram(const std::vector<std::string>& argv);

    // The descriptor the call's bytes go through (-1 when there is no call).
    int Fd() const { return fd_; }
    void HangUp();

private:
    int fd_ = -1;
    pid_t pid_ = -1;
};

}  // namespace kelvo::test
