// CProcessCloser: ends another program by its image name ("vedrup.exe", any case), so that
// the port probe can use the COM ports it holds: the first process of that image is asked to
// close, and ended after five seconds if it is still running. Only the user's own processes
// are reached (and, in tests, only those of the test's process scope).
#pragma once

#include <string>

class CProcessCloser {
public:
    static const long kWaitMs = 5000;

    // 0 when no such program runs or it could not be ended; 1 when it ended.
    int CloseProcess(const std::string& imageName);
};
