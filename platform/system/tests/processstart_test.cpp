// CreateProcessA: the command line split by the Windows rules, drive paths inside the root,
// no shell, the wait on the process and the failures.
#include "platform/common/root.h"
#include "platform/ipc/processapi.h"
#include "platform/system/folders.h"
#include "platform/system/processstart.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

using platform::system::CreateProcessA;
using platform::system::HostPath;
using platform::system::PROCESS_INFORMATION;
using platform::system::STARTUPINFOA;

namespace {

// A program that writes its working folder and its arguments, one a line, to the file named by
// RECORD_TO.
void InstallRecorder(const std::string& drivePath)
{
    // The drive path becomes a host path with forward slashes; what stands before the last one is
    // the folder to create.
    std::string host = HostPath(drivePath);
    ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.rfind('/'))));
    // The first line of the record is the working folder, so the cases below can check the folder
    // and the arguments in one comparison. The exit code is not zero, which must not disturb the
    // start or the wait.
    kelvo::test::WriteFile(host,
                           "#!/bin/sh\n"
                           "{ pwd; for a in \"$@\"; do printf '%s\\n' \"$a\"; done; } > \"$RECORD_TO.part\"\n"
                           "mv \"$RECORD_TO.part\" \"$RECORD_TO\"\n"
                           "exit 7\n");
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
}

// Runs one command line to its end and returns the record, or "error N" when the start fails, so
// that success and failure compare as plain strings. The command line is taken by value because
// CreateProcessA needs a writable buffer.
std::string Start(const char* application, std::string commandLine, const char* folder = nullptr)
{
    std::string record = kelvo::test::TempPath("record.txt");
    // The script learns its output file from the environment. The null environment argument below
    // lets it inherit this process's variables, so this must be set before the start.
    setenv("RECORD_TO", record.c_str(), 1);
    // A record left by an earlier start must not pass for this one's.
    unlink(record.c_str());
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(application, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, folder, &si, &pi))
        return "error " + std::to_string(GetLastError());
    EXPECT_EQ(platform::ipc::WaitForSingleObject(pi.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(platform::ipc::CloseHandle(pi.hProcess));
    EXPECT_TRUE(platform::ipc::CloseHandle(pi.hThread));
    return kelvo::test::ReadFile(record);
}

TEST(CreateProcess, TheProgramGetsItsArgumentsByTheWindowsRulesWithoutAShell)
{
    InstallRecorder("C:\\Program Files\\Orrin Dale\\tool.exe");
    std::string root = HostPath("C:\\");
    // In the second case the two backslashes before the quote give one backslash and the quote
    // then opens a quoted part, so g\\"h i" arrives as the single word g\h i. The \" inside quotes
    // is a plain quote, and $(id) and ;x arrive unchanged because no shell reads them. In the
    // third case "" is an empty argument, hence the empty line, and the doubled quote in "x""y"
    // gives x"y.
    struct Case {
        const char* commandLine;
        std::string expected;
    } cases[] = {
        {"\"C:\\Program Files\\Orrin Dale\\tool.exe\" /P 3,4 /R 115200", root + "\n/P\n3,4\n/R\n115200\n"},
        {"\"C:\\Program Files\\Orrin Dale\\tool\" \"a b\" c\\d \"e\\\"f\" g\\\\\"h i\" $(id) ;x",
         root + "\na b\nc\\d\ne\"f\ng\\h i\n$(id)\n;x\n"},
        {"\"C:\\program files\\ORRIN DALE\\TOOL.EXE\" \"\" \"x\"\"y\"", root + "\n\nx\"y\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Start(nullptr, c.commandLine, "C:\\"), c.expected) << c.commandLine;

    // Unquoted, the program ends at the first blank.
    EXPECT_EQ(Start(nullptr, "C:\\Program Files\\Orrin Dale\\tool.exe /P 3"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    // The application name, when given, names the program.
    EXPECT_EQ(Start("C:\\Program Files\\Orrin Dale\\tool.exe", "tool /x", "C:\\"), root + "\n/x\n");
}

TEST(CreateProcess, ANameWithoutAFolderIsFoundInTheSystemFolder)
{
    InstallRecorder("C:\\WINDOWS\\system32\\tolvimar.exe");
    for (const char* commandLine : {"tolvimar /P 1", "TOLVIMAR.EXE /P 1"}) {
        // No folder is passed, so the first line of the record is not fixed. The search therefore
        // starts at the newline that ends it.
        std::string out = Start(nullptr, commandLine);
        EXPECT_NE(out.find("\n/P\n1\n"), std::string::npos) << commandLine << ": " << out;
    }
}

TEST(CreateProcess, FailuresAreReported)
{
    EXPECT_EQ(Start(nullptr, "C:\\WINDOWS\\system32\\missing.exe"), "error " + std::to_string(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(Start(nullptr, ""), "error " + std::to_string(ERROR_INVALID_PARAMETER));
    InstallRecorder("C:\\bin\\tool.exe");
    // The program exists here, so the error can only come from the working folder.
    EXPECT_EQ(Start(nullptr, "C:\\bin\\tool.exe", "C:\\nowhere"), "error " + std::to_string(ERROR_DIRECTORY));
}

TEST(CreateProcess, TheWaitEndsWithTheProgram)
{
    std::string host = HostPath("C:\\bin\\slow.exe");
    ASSERT_TRUE(platform::MakeDirs(HostPath("C:\\bin")));
    // With exec the sleep takes the shell's place under the same process id, so ending that
    // process leaves no sleeping child behind.
    kelvo::test::WriteFile(host, "#!/bin/sh\nexec sleep 60\n");
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    char commandLine[] = "C:\\bin\\slow.exe";
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
    // The program sleeps for 60 seconds, so a wait of 50 milliseconds must run out.
    EXPECT_EQ(platform::ipc::WaitForSingleObject(pi.hProcess, 50), static_cast<DWORD>(WAIT_TIMEOUT));
    // A second handle to the same process, opened by its id; it is closed apart from the one
    // CreateProcessA gave.
    HANDLE killer = platform::ipc::OpenProcess(PROCESS_TERMINATE, FALSE, pi.dwProcessId);
    ASSERT_NE(killer, nullptr);
    EXPECT_TRUE(platform::ipc::TerminateProcess(killer, 1));
    EXPECT_EQ(platform::ipc::WaitForSingleObject(pi.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    // The thread handle is still open here, yet it can only be closed, not waited on.
    EXPECT_EQ(platform::ipc::WaitForSingleObject(pi.hThread, 0), static_cast<DWORD>(WAIT_FAILED));
    platform::ipc::CloseHandle(killer);
    platform::ipc::CloseHandle(pi.hProcess);
    platform::ipc::CloseHandle(pi.hThread);
}

}  // namespace
