// Closing the monitor programs that hold COM ports: a program that is not running, one that
// closes when asked, one that ignores it, image names in another case, two of one name.
#include "dialprep/processcloser.h"

#include "platform/ipc/process.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <string>

using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// A program named name in the test's folder; it ignores the request to close when stubborn.
std::string MakeProgram(const std::string& name, bool stubborn)
{
    std::string path = TempPath(name);
    WriteFile(path, std::string("#!/bin/sh\n") + (stubborn ? "trap '' TERM\n" : "") +
                        "while :; do sleep 1; done\n");
    EXPECT_EQ(0, chmod(path.c_str(), 0700));
    return path;
}

TEST(ProcessCloserTest, ClosesTheFirstProgramOfAnImageName)
{
    CProcessCloser closer;
    EXPECT_EQ(0, closer.CloseProcess("vedrup.exe"));

    std::string path = MakeProgram("vedrup", false);
    platform::ipc::ProcessHandle first = platform::ipc::Spawn({path});
    platform::ipc::ProcessHandle second = platform::ipc::Spawn({path});
    ASSERT_TRUE(first.IsValid());
    ASSERT_TRUE(second.IsValid());
    ASSERT_TRUE(kelvo::test::WaitFor([&] {
        int n = 0;
        for (const auto& p : platform::ipc::ListProcesses())
            n += platform::ipc::MatchesImageName(p, "vedrup.exe");
        return n == 2;
    }));
    // Upper case finds it; only the first (lowest id) is closed.
    EXPECT_EQ(1, closer.CloseProcess("VEDRUP.EXE"));
    const auto& lower = first.Pid() < second.Pid() ? first : second;
    const auto& higher = first.Pid() < second.Pid() ? second : first;
    EXPECT_TRUE(lower.WaitForExit(0));
    EXPECT_TRUE(higher.IsRunning());
    higher.Terminate();
    higher.WaitForExit(-1);
}

TEST(ProcessCloserTest, AProgramThatIgnoresTheCloseIsEndedAfterFiveSeconds)
{
    std::string path = MakeProgram("drevik", true);
    platform::ipc::ProcessHandle program = platform::ipc::Spawn({path});
    ASSERT_TRUE(program.IsValid());
    ASSERT_TRUE(kelvo::test::WaitFor([&] {
        for (const auto& p : platform::ipc::ListProcesses())
            if (platform::ipc::MatchesImageName(p, "drevik.exe"))
                return true;
        return false;
    }));
    CProcessCloser closer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, closer.CloseProcess("drevik.exe"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_TRUE(program.WaitForExit(-1));
}

}  // namespace
