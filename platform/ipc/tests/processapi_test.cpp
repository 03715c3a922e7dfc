// The process functions under their Windows names: the snapshot and the native process list
// with their image names, process handles, and the module table that offers them. The programs
// are small shell scripts in the test's folder, started within the test's process scope.
#include "platform/common/moduletable.h"
#include "platform/ipc/process.h"
#include "platform/ipc/processapi.h"

#include "testkit/harness/runningprocess.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace platform::ipc;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;

namespace {

using Running = kelvo::test::RunningProcess;

std::string Program(const std::string& name)
{
    std::string dir = TempPath("apibin");
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + name;
    WriteFile(path, "#!/bin/sh\nwhile :; do sleep 1; done\n");
    chmod(path.c_str(), 0700);
    return path;
}

// A copy of the sleep program under another name, started to sleep long: a binary, whose
// executable's name stands beside the kernel's short one.
ProcessHandle SleepAs(const std::string& name)
{
    std::string dir = TempPath("apibin");
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + name;
    EXPECT_EQ(0, kelvo::test::RunCommand("cp /bin/sleep '" + path + "'"));
    return Spawn({path, "1000"});
}

// The snapshot as process id to image name.
std::map<DWORD, std::string> Snapshot()
{
    std::map<DWORD, std::string> list;
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_NE(INVALID_HANDLE_VALUE, snapshot);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        list[entry.th32ProcessID] = entry.szExeFile;
    EXPECT_TRUE(CloseHandle(snapshot));
    return list;
}

// The native process list as process id to image name; the idle record is checked on the way.
std::map<DWORD, std::u16string> NativeList()
{
    ULONG needed = 0;
    EXPECT_EQ(STATUS_INFO_LENGTH_MISMATCH,
              ZwQuerySystemInformation(SystemProcessInformation, nullptr, 0, &needed));
    std::vector<unsigned char> block(needed + 4096);  // room for processes started meanwhile
    NTSTATUS status = ZwQuerySystemInformation(SystemProcessInformation, block.data(),
                                               static_cast<ULONG>(block.size()), &needed);
    EXPECT_EQ(STATUS_SUCCESS, status);
    std::map<DWORD, std::u16string> list;
    if (status != STATUS_SUCCESS)
        return list;
    size_t at = 0;
    for (bool first = true;; first = false) {
        EXPECT_LT(at, needed);
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(block.data() + at);
        DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(record->UniqueProcessId));
        if (first) {
            EXPECT_EQ(0u, id);
            EXPECT_EQ(nullptr, record->ImageName.Buffer);
        } else {
            EXPECT_EQ(record->ImageName.Length + sizeof(WCHAR), record->ImageName.MaximumLength);
            list[id] = std::u16string(reinterpret_cast<const char16_t*>(record->ImageName.Buffer),
                                      record->ImageName.Length / sizeof(WCHAR));
        }
        if (!record->NextEntryOffset)
            break;
        at += record->NextEntryOffset;
    }
    return list;
}

struct Started {
    std::string file;        // the program's file name (UTF-8)
    std::string image;       // the image name in the snapshot (code page 1252)
    std::u16string native;   // and in the native list
    Running running;
};

TEST(ProcessApiTest, SnapshotAndNativeListNameTheFencedProcessesByImage)
{
    std::vector<Started> started;
    struct Name {
        const char* file;
        const char* image;
        const char16_t* native;
    };
    const Name names[] = {
        {"vedrup", "vedrup.exe", u"vedrup.exe"},
        {"DREVIK", "DREVIK.exe", u"DREVIK.exe"},
        {"thunderbird", "thunderbird.exe", u"thunderbird.exe"},  // the table's names
        {"firefox-esr", "firefox.exe", u"firefox.exe"},
        {"k\xc3\xb8" "bsted", "k\xf8" "bsted.exe", u"k\u00f8bsted.exe"},  // Latin-1 in code page 1252
        {"ost\xe2\x82\xac", "ost?.exe", u"ost\u20ac.exe"},               // a character it lacks
    };
    for (const Name& n : names)
        started.push_back({n.file, n.image, n.native, Spawn({Program(n.file)})});
    // A name longer than the kernel's short name keeps its whole length.
    started.push_back({"a-very-long-monitor", "a-very-long-monitor.exe", u"a-very-long-monitor.exe",
                       SleepAs("a-very-long-monitor")});
    // One more outside the fence: started with another scope, it is listed by neither.
    const std::string scope = std::getenv(ProcessScopeVariable);
    setenv(ProcessScopeVariable, "another-run", 1);
    Running outside = Spawn({Program("vedrup")});
    setenv(ProcessScopeVariable, scope.c_str(), 1);
    ASSERT_TRUE(outside.process.IsValid());
    for (const Started& s : started)
        ASSERT_TRUE(s.running.process.IsValid()) << s.file;
    // Until each has run its script (the short name is the script's from then on).
    ASSERT_TRUE(WaitFor([&] {
        auto list = Snapshot();
        for (const Started& s : started)
            if (list[static_cast<DWORD>(s.running.process.Pid())] != s.image)
                return false;
        return true;
    }));

    auto snapshot = Snapshot();
    auto native = NativeList();
    for (const Started& s : started) {
        SCOPED_TRACE(s.file);
        EXPECT_EQ(s.image, snapshot[static_cast<DWORD>(s.running.process.Pid())]);
        EXPECT_TRUE(s.native == native[static_cast<DWORD>(s.running.process.Pid())]);
    }
    EXPECT_EQ(0u, snapshot.count(static_cast<DWORD>(outside.process.Pid())));
    EXPECT_EQ(0u, native.count(static_cast<DWORD>(outside.process.Pid())));
    EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(outside.process.Pid())));

}

TEST(ProcessApiTest, SnapshotErrorsAndNativeListErrors)
{
    EXPECT_EQ(INVALID_HANDLE_VALUE, CreateToolhelp32Snapshot(0, 0));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry{};
    entry.dwSize = sizeof entry - 1;  // a caller's record too small
    EXPECT_FALSE(Process32First(snapshot, &entry));
    EXPECT_TRUE(CloseHandle(snapshot));
    EXPECT_FALSE(CloseHandle(snapshot));  // a closed handle is no handle
    entry.dwSize = sizeof entry;
    EXPECT_FALSE(Process32First(snapshot, &entry));

    ULONG needed = 0;
    EXPECT_EQ(STATUS_INVALID_INFO_CLASS, ZwQuerySystemInformation(4, nullptr, 0, &needed));
    unsigned char small[16];
    EXPECT_EQ(STATUS_INFO_LENGTH_MISMATCH,
              ZwQuerySystemInformation(SystemProcessInformation, small, sizeof small, &needed));
    EXPECT_GT(needed, sizeof small);
}

TEST(ProcessApiTest, ProcessHandlesWaitAndTerminateWithTheirRights)
{
    Running running = Spawn({Program("kvwaiter")});
    ProcessHandle& child = running.process;
    ASSERT_TRUE(child.IsValid());
    const DWORD pid = static_cast<DWORD>(child.Pid());
    // Until it runs its script (while the program is being started its environment, and with
    // it the fence, cannot be read).
    ASSERT_TRUE(WaitFor([&] { return Snapshot()[pid] == "kvwaiter.exe"; }));

    HANDLE waitOnly = OpenProcess(SYNCHRONIZE, FALSE, pid);
    HANDLE full = OpenProcess(SYNCHRONIZE | PROCESS_TERMINATE, TRUE, pid);
    ASSERT_NE(nullptr, waitOnly);
    ASSERT_NE(nullptr, full);
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(full, 0));
    EXPECT_FALSE(TerminateProcess(waitOnly, 0));  // no right to terminate
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(waitOnly, 50));
    // Terminated, the process has ended by the time the call returns.
    EXPECT_TRUE(TerminateProcess(full, 0));
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(waitOnly, 0));
    EXPECT_TRUE(CloseHandle(waitOnly));
    EXPECT_TRUE(CloseHandle(full));
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(full, 0));
    int code = 0;
    EXPECT_TRUE(WaitFor([&] { return child.ExitCode(code); }));

    // The ended process cannot be opened; a snapshot handle is no process handle.
    EXPECT_EQ(nullptr, OpenProcess(SYNCHRONIZE, FALSE, pid));
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    EXPECT_EQ(WAIT_FAILED, WaitForSingleObject(snapshot, 0));
    EXPECT_FALSE(PostCloseToProcessWindows(snapshot));
    CloseHandle(snapshot);

    // The heap.
    HANDLE heap = GetProcessHeap();
    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, 64));
    ASSERT_NE(nullptr, zeroed);
    EXPECT_EQ(0, zeroed[0] | zeroed[63]);
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    EXPECT_EQ(nullptr, HeapAlloc(nullptr, 0, 8));
}

TEST(ProcessApiTest, TheModuleTableOffersTheFunctionsUnderTheirLibraries)
{
    struct Case {
        const char* library;
        const char* function;
        FARPROC expected;
    };
    const Case cases[] = {
        {"Kernel32", "CreateToolhelp32Snapshot", reinterpret_cast<FARPROC>(&CreateToolhelp32Snapshot)},
        {"KERNEL32.DLL", "Process32First", reinterpret_cast<FARPROC>(&Process32First)},
        {"kernel32", "Process32Next", reinterpret_cast<FARPROC>(&Process32Next)},
        {"Kernel32", "OpenProcess", reinterpret_cast<FARPROC>(&OpenProcess)},
        {"Kernel32", "TerminateProcess", reinterpret_cast<FARPROC>(&TerminateProcess)},
        {"Kernel32", "GetProcessHeap", reinterpret_cast<FARPROC>(&GetProcessHeap)},
        {"Kernel32", "HeapAlloc", reinterpret_cast<FARPROC>(&HeapAlloc)},
        {"Kernel32", "HeapFree", reinterpret_cast<FARPROC>(&HeapFree)},
        {"ntdll.dll", "ZwQuerySystemInformation", reinterpret_cast<FARPROC>(&ZwQuerySystemInformation)},
        {"Kernel32", "ZwQuerySystemInformation", nullptr},  // in the other library
        {"ntdll", "CreateToolhelp32Snapshot", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.library) + " " + c.function);
        HMODULE module = LoadLibraryA(c.library);
        ASSERT_NE(nullptr, module);
        EXPECT_EQ(c.expected, GetProcAddress(module, c.function));
        EXPECT_TRUE(FreeLibrary(module));
    }
}

}  // namespace
