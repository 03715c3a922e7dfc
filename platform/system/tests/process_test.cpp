// CreateProcessA: a program on a drive path started with the words of its command line, waited
// on and closed.
#include "platform/common/root.h"
#include "platform/ipc/processapi.h"
#include "platform/system/folders.h"
#include "platform/system/process.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

namespace {

TEST(CreateProcess, StartsADrivePathProgramWithItsWords)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    std::string program = platform::system::HostPath("C:\\WINDOWS\\notepad.exe");
    std::string record = kelvo::test::TempPath("args");
    // The script ends each argument with a bar, so word boundaries show in the record. It writes
    // to a side name and renames it, so the record appears whole or not at all.
    kelvo::test::WriteFile(program, "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record + ".tmp' && mv '" + record +
                                        ".tmp' '" + record + "'\n");
    ASSERT_EQ(::chmod(program.c_str(), 0755), 0);

    // CreateProcessA takes the command line as a writable char pointer, so it is an array and not
    // a literal.
    char commandLine[] = "C:\\WINDOWS\\notepad.exe C:\\WINDOWS\\Tarnwick.log";
    STARTUPINFOA startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessA(nullptr, commandLine, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_NE(info.dwProcessId, 0u);
    // The record is read further down, so the program must have ended by then.
    EXPECT_EQ(platform::ipc::WaitForSingleObject(info.hProcess, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(CloseHandle(info.hThread));
    EXPECT_TRUE(CloseHandle(info.hProcess));
    // The first close gave the handle up, so a second one must fail.
    EXPECT_FALSE(CloseHandle(info.hProcess));
    // One word and one bar: the program's own name is not passed among the arguments.
    EXPECT_EQ(kelvo::test::ReadFile(record), "C:\\WINDOWS\\Tarnwick.log|");

    char missing[] = "C:\\WINDOWS\\nothere.exe x";
    EXPECT_FALSE(CreateProcessA(nullptr, missing, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // A folder exists on the disk but is no program, so it gets the same error as a missing file.
    char folder[] = "C:\\WINDOWS";
    EXPECT_FALSE(CreateProcessA(nullptr, folder, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

}  // namespace
