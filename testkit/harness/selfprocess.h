// This test program started again in a process of its own, running only one test: the other
// side of a test between two real processes. The child gets the test's environment plus a few
// variables; its own test folder goes inside the current test's (TMPDIR), so nothing of it is
// left behind. Its standard output is discarded.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>

namespace kelvo::test {

class SelfProcess {
public:
    // Starts the test named test ("Suite.Name") of this program with the extra variables set.
    SelfProcess(const std::string& test, const std::map<std::string, std::string>& variables);
    // Waits for the process.
    ~SelfProcess();
    SelfProcess(const SelfProcess&) = delete;
    SelfProcess& operator=(const SelfProcess&) = delete;

    // Waits until the process has ended; its wait status (-1 when it could not be started).
    int Wait();

private:
    pid_t m_pid = -1;
    int m_status = -1;
};

}  // namespace kelvo::test
