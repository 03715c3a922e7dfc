// A program a test started, ended and reaped when the test leaves, also when it fails half-way.
#pragma once

#include "platform/ipc/process.h"

#include <utility>

namespace kelvo::test {

struct RunningProcess {
    platform::ipc::ProcessHandle process;
    RunningProcess(platform::ipc::ProcessHandle p) : process(std::move(p)) {}
    RunningProcess(RunningProcess&&) = default;
    ~RunningProcess()
    {
        int code = 0;
        if (process.IsValid() && !process.ExitCode(code)) {
            process.Terminate();
            process.WaitForExit(30000);
        }
    }
};

}  // namespace kelvo::test
