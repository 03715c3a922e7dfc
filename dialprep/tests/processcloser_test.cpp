// Closing the monitor programs that hold COM ports, on a system with the process snapshot (XP)
// and on one without it (NT 4, where the native process list is walked): a program that is not
// running, one that closes when asked, one that ignores it, image names in another case, two
// of one name; the native list's block grown until the list fits, its failures, and systems
// that offer neither list.
#include "dialprep/processcloser.h"

#include "platform/common/moduletable.h"
#include "platform/ipc/process.h"
#include "platform/serial/serial.h"
#include "platform/system/version.h"
#include "testkit/harness/runningprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using platform::ipc::ProcessHandle;

namespace {

// A started program, ended and reaped when the test leaves.
struct Running : kelvo::test::RunningProcess {
    using RunningProcess::RunningProcess;
    DWORD Id() const { return static_cast<DWORD>(process.Pid()); }
};

// A program named name in the test's folder; it ignores the request to close when stubborn.
Running StartProgram(const std::string& name, bool stubborn = false)
{
    // Written beside and renamed over: a program of the same name already running goes on
    // reading the script it started with, never one being rewritten.
    std::string path = TempPath(name);
    WriteFile(path + ".new", std::string("#!/bin/sh\n") + (stubborn ? "trap '' TERM\n" : "") +
                                 "while :; do sleep 1; done\n");
    EXPECT_EQ(0, chmod((path + ".new").c_str(), 0700));
    EXPECT_EQ(0, rename((path + ".new").c_str(), path.c_str()));
    Running running = platform::ipc::Spawn({path});
    EXPECT_TRUE(running.process.IsValid());
    return running;
}

// Until n processes of this test run the image's script (other runs on the machine may start
// programs of the same names).
bool WaitForImage(const std::string& image, int n)
{
    return kelvo::test::WaitFor([&] {
        int found = 0;
        for (const auto& p : platform::ipc::ListProcesses())
            found += platform::ipc::MatchesImageName(p, image) &&
                     platform::ipc::InProcessScope(p.pid);
        return found == n;
    });
}

// Bounded by the process's end; a wait that fails is a failing test, never a hang.
bool Ended(const Running& r)
{
    return r.process.WaitForExit(30000);
}

// Each test runs on the version profile of its parameter.
class ProcessCloserTest : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override { ASSERT_TRUE(platform::system::SetVersionProfile(GetParam())); }
    void TearDown() override { platform::system::SetVersionProfile("xp"); }
};

TEST_P(ProcessCloserTest, TheProfileDecidesWhichProcessListIsThere)
{
    // NT 4 has no snapshot functions; the closer then walks ntdll's list.
    const bool nt4 = std::string(GetParam()) == "nt4";
    HMODULE kernel32 = LoadLibraryA("Kernel32");
    ASSERT_NE(nullptr, kernel32);
    for (const char* name : {"CreateToolhelp32Snapshot", "Process32First", "Process32Next"})
        EXPECT_EQ(!nt4, GetProcAddress(kernel32, name) != nullptr) << name;
    for (const char* name : {"GetProcessHeap", "HeapAlloc", "HeapFree"})
        EXPECT_NE(nullptr, GetProcAddress(kernel32, name)) << name;
    HMODULE ntdll = LoadLibraryA("ntdll.dll");
    ASSERT_NE(nullptr, ntdll);
    EXPECT_NE(nullptr, GetProcAddress(ntdll, "ZwQuerySystemInformation"));
    EXPECT_TRUE(FreeLibrary(ntdll));
    EXPECT_TRUE(FreeLibrary(kernel32));
}

TEST_P(ProcessCloserTest, AProgramThatIsNotRunningIsNotFound)
{
    Running other = StartProgram("drevik");
    ASSERT_TRUE(WaitForImage("drevik.exe", 1));
    CProcessCloser closer;
    DWORD id = 12345;
    EXPECT_EQ(nullptr, closer.OpenProcessByName("vedrup.exe", id));
    EXPECT_EQ(0, closer.CloseProcess("vedrup.exe"));
    EXPECT_EQ(0, closer.CloseProcess("drevik"));  // the image name is the whole file name
    EXPECT_TRUE(other.process.IsRunning());
}

TEST_P(ProcessCloserTest, OnlyTheFirstOfTwoProgramsOfOneNameIsClosed)
{
    Running first = StartProgram("vedrup");
    Running second = StartProgram("vedrup");
    ASSERT_TRUE(WaitForImage("vedrup.exe", 2));
    CProcessCloser closer;
    // Either list gives the processes by ascending id.
    const Running& lower = first.Id() < second.Id() ? first : second;
    const Running& higher = first.Id() < second.Id() ? second : first;
    EXPECT_EQ(1, closer.CloseProcess("VEDRUP.EXE"));
    EXPECT_TRUE(lower.process.WaitForExit(0));  // ended when the call returned
    EXPECT_TRUE(higher.process.IsRunning());
    EXPECT_EQ(1, closer.CloseProcess("vedrup.exe"));
    EXPECT_TRUE(higher.process.WaitForExit(0));
    EXPECT_EQ(0, closer.CloseProcess("vedrup.exe"));
}

TEST_P(ProcessCloserTest, AnImageInUpperCaseIsFoundByItsLowerCaseName)
{
    Running program = StartProgram("DREVIK");
    ASSERT_TRUE(WaitForImage("drevik.exe", 1));
    CProcessCloser closer;
    DWORD id = 0;
    HANDLE handle = closer.OpenProcessByName("drevik.exe", id);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(program.Id(), id);
    EXPECT_TRUE(platform::ipc::CloseHandle(handle));
    EXPECT_EQ(1, closer.CloseProcess("drevik.exe"));
    EXPECT_TRUE(Ended(program));
}

TEST_P(ProcessCloserTest, AProgramThatIgnoresTheCloseIsEndedAfterFiveSeconds)
{
    Running program = StartProgram("drevik", true);
    ASSERT_TRUE(WaitForImage("drevik.exe", 1));
    CProcessCloser closer;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(1, closer.CloseProcess("drevik.exe"));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4900));
    EXPECT_TRUE(program.process.WaitForExit(0));  // terminated, not merely signalled
}

INSTANTIATE_TEST_SUITE_P(Profiles, ProcessCloserTest, ::testing::Values("xp", "nt4"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                             return std::string(info.param);
                         });

// --- The native list on NT 4, through stand-ins in the module table ---------------------------

// What the stand-ins saw and what they are to do.
struct NativeRecord {
    std::vector<ULONG> sizesAsked;
    ULONG pretendNeeded = 0;  // below this the query reports a block too small
    platform::ipc::NTSTATUS failWith = 0;
    int allocations = 0;
    int frees = 0;
    int failAllocation = 0;   // the allocation (counted from 1) that fails; 0: none
} g_native;

platform::ipc::NTSTATUS CountingQuery(ULONG infoClass, LPVOID block, ULONG length, ULONG* returned)
{
    g_native.sizesAsked.push_back(length);
    if (g_native.failWith)
        return g_native.failWith;
    if (length < g_native.pretendNeeded)
        return STATUS_INFO_LENGTH_MISMATCH;
    return platform::ipc::ZwQuerySystemInformation(infoClass, block, length, returned);
}

LPVOID CountingAlloc(HANDLE heap, DWORD flags, size_t bytes)
{
    if (++g_native.allocations == g_native.failAllocation)
        return nullptr;
    return platform::ipc::HeapAlloc(heap, flags, bytes);
}

BOOL CountingFree(HANDLE heap, DWORD flags, LPVOID block)
{
    ++g_native.frees;
    return platform::ipc::HeapFree(heap, flags, block);
}

template <typename F>
FARPROC Proc(F* f)
{
    return reinterpret_cast<FARPROC>(f);
}

class NativeListTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::system::SetVersionProfile("nt4"));
        g_native = NativeRecord();
        platform::RegisterModule("ntdll.dll", {{"ZwQuerySystemInformation", Proc(&CountingQuery)}});
        platform::RegisterModule("kernel32.dll", {{"HeapAlloc", Proc(&CountingAlloc)},
                                                  {"HeapFree", Proc(&CountingFree)}});
    }
    void TearDown() override
    {
        platform::ipc::RegisterProcessModules();
        platform::RestoreExports();
        platform::system::SetVersionProfile("xp");
    }
};

TEST_F(NativeListTest, TheBlockDoublesUntilTheListFits)
{
    Running program = StartProgram("vedrup");
    ASSERT_TRUE(WaitForImage("vedrup.exe", 1));
    g_native.pretendNeeded = 100000;
    CProcessCloser closer;
    DWORD id = 0;
    HANDLE handle = closer.OpenProcessByName("vedrup.exe", id);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(program.Id(), id);
    EXPECT_TRUE(platform::ipc::CloseHandle(handle));
    EXPECT_EQ((std::vector<ULONG>{32768, 65536, 131072}), g_native.sizesAsked);
    EXPECT_EQ(3, g_native.allocations);
    EXPECT_EQ(3, g_native.frees);
}

TEST_F(NativeListTest, FailuresOfTheQueryOrTheHeapFindNothing)
{
    Running program = StartProgram("vedrup");
    ASSERT_TRUE(WaitForImage("vedrup.exe", 1));
    struct Case {
        const char* what;
        platform::ipc::NTSTATUS failWith;
        int failAllocation;
        DWORD lastError;
        int frees;  // every block that was had is given back
    };
    const platform::ipc::NTSTATUS kAccessDenied = static_cast<platform::ipc::NTSTATUS>(0xC0000022);
    const Case cases[] = {
        {"the query refused", kAccessDenied, 0, 0xC0000022, 1},
        {"the first block not had", 0, 1, ERROR_NOT_ENOUGH_MEMORY, 0},
        {"a grown block not had", 0, 2, ERROR_NOT_ENOUGH_MEMORY, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_native = NativeRecord();
        g_native.pretendNeeded = 40000;
        g_native.failWith = c.failWith;
        g_native.failAllocation = c.failAllocation;
        CProcessCloser closer;
        SetLastError(0);
        DWORD id = 0;
        EXPECT_EQ(nullptr, closer.OpenProcessByName("vedrup.exe", id));
        EXPECT_EQ(c.lastError, GetLastError());
        EXPECT_EQ(c.frees, g_native.frees);
    }
    EXPECT_TRUE(program.process.IsRunning());
}

TEST_F(NativeListTest, WithoutEitherProcessListNothingIsClosed)
{
    Running program = StartProgram("vedrup");
    ASSERT_TRUE(WaitForImage("vedrup.exe", 1));
    struct Case {
        const char* library;
        const char* function;  // null: the whole library
    };
    const Case cases[] = {
        {"kernel32", nullptr},
        {"ntdll.dll", nullptr},
        {"ntdll.dll", "ZwQuerySystemInformation"},
        {"kernel32", "GetProcessHeap"},
        {"kernel32", "HeapFree"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + (c.function ? c.function : "(all)"));
        platform::TakeAwayExport(c.library, c.function);
        {
            CProcessCloser closer;
            EXPECT_EQ(0, closer.CloseProcess("vedrup.exe"));
        }
        platform::RestoreExports();
    }
    EXPECT_TRUE(program.process.IsRunning());
    // With everything back the native list finds it.
    CProcessCloser closer;
    EXPECT_EQ(1, closer.CloseProcess("vedrup.exe"));
    EXPECT_TRUE(program.process.WaitForExit(0));
}

}  // namespace
