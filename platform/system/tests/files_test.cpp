// Files on drive paths through the one CreateFileA, searches, attributes, folders, the delayed
// operations and the restart that carries them out, tokens and the security functions.
#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/restart.h"
#include "platform/system/token.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

using platform::system::HostPath;

namespace {

std::string Host(const std::string& drivePath)
{
    return HostPath(drivePath);
}

// Makes the missing folders on the way to the file, then writes it through the host and not
// through the functions under test. A failed ASSERT in here ends just this helper; the calling
// test goes on.
void Put(const std::string& drivePath, const std::string& data)
{
    std::string host = Host(drivePath);
    ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.find_last_of('/'))));
    kelvo::test::WriteFile(host, data);
}

// Asks the host with stat, so the answer does not lean on GetFileAttributesA. A folder counts as
// existing too.
bool Exists(const std::string& drivePath)
{
    struct stat st;
    return ::stat(Host(drivePath).c_str(), &st) == 0;
}

// Like a plain listing, but endError, when given, receives the last error that ended the search:
// the reason the first call failed, or the one FindNextFileA left after the last name. That lets
// the tests tell three kinds of ending apart.
std::vector<std::string> Find(const std::string& pattern, DWORD* endError = nullptr)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(pattern.c_str(), &data);
    if (h == INVALID_HANDLE_VALUE) {
        if (endError)
            *endError = GetLastError();
        return names;
    }
    do
        names.push_back(data.cFileName);
    while (FindNextFileA(h, &data));
    // Read before FindClose, because a later call may change the last error.
    if (endError)
        *endError = GetLastError();
    EXPECT_TRUE(FindClose(h));
    return names;
}

TEST(DriveFiles, CreateReadWriteAndCloseThroughTheOneDispatcher)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    const char* log = "C:\\WINDOWS\\Tarnwick.log";
    HANDLE h = CreateFileA(log, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    // With CREATE_ALWAYS a successful open still speaks through the last error: ERROR_SUCCESS for
    // a new file, ERROR_ALREADY_EXISTS for one it replaced. The call therefore has to set the
    // value on success as well.
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    DWORD done = 0;
    ASSERT_TRUE(WriteFile(h, "one\r\n", 5, &done, nullptr));
    EXPECT_EQ(done, 5u);
    EXPECT_EQ(GetFileSize(h, nullptr), 5u);
    ASSERT_TRUE(CloseHandle(h));
    // The first close ends the handle's life, so the second must fail rather than report success
    // again.
    EXPECT_FALSE(CloseHandle(h));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    // Create-always replaces an earlier file and says that it was there.
    h = CreateFileA(log, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    ASSERT_TRUE(WriteFile(h, "two", 3, &done, nullptr));
    CloseHandle(h);
    // The file held the five bytes of "one\r\n" before. Reading back exactly "two" shows that the
    // second open emptied it and did not just write over the first three bytes.
    EXPECT_EQ(kelvo::test::ReadFile(Host(log)), "two");

    // The other spelling must reach the same file on the host, whose file names may differ by case
    // alone.
    h = CreateFileA("c:\\windows\\TARNWICK.LOG", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    char buffer[16] = {};
    ASSERT_TRUE(ReadFile(h, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(std::string(buffer, done), "two");
    // Reading at the end is a success with a count of zero, not a failure. Callers that loop until
    // done is 0 depend on this.
    ASSERT_TRUE(ReadFile(h, buffer, sizeof(buffer), &done, nullptr));
    EXPECT_EQ(done, 0u);  // the end of the file
    // The handle was opened with GENERIC_READ alone, so writing through it is refused.
    EXPECT_FALSE(WriteFile(h, "x", 1, &done, nullptr));
    CloseHandle(h);

    struct Case {
        const char* name;
        DWORD disposition;
        DWORD error;
    } failures[] = {
        {"C:\\WINDOWS\\missing.txt", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
        {"C:\\NoSuchFolder\\file.txt", OPEN_EXISTING, ERROR_PATH_NOT_FOUND},
        {"C:\\NoSuchFolder\\file.txt", CREATE_ALWAYS, ERROR_PATH_NOT_FOUND},
        {"C:\\WINDOWS\\Tarnwick.log", CREATE_NEW, ERROR_FILE_EXISTS},
        {"C:\\WINDOWS", OPEN_EXISTING, ERROR_ACCESS_DENIED},
        {"NOTANAME", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},  // no kind claims it
    };
    // The error depends on which part of the path is missing: a file absent from an existing
    // folder gives ERROR_FILE_NOT_FOUND, an absent folder gives ERROR_PATH_NOT_FOUND, even when
    // the disposition would create the file. Opening a folder as a file is ERROR_ACCESS_DENIED.
    for (const Case& c : failures) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(CreateFileA(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, nullptr),
                  INVALID_HANDLE_VALUE);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // A value that no open call returned must be refused as a handle, not followed as a pointer.
    EXPECT_FALSE(ReadFile(reinterpret_cast<HANDLE>(0x1234), buffer, 1, &done, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(DriveFiles, AttributesDeletionAndFolders)
{
    Put("C:\\WINDOWS\\system32\\tolvimar.exe", "x");
    const char* file = "C:\\WINDOWS\\system32\\tolvimar.exe";
    ASSERT_TRUE(SetFileAttributesA(file, FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(GetFileAttributesA(file), FILE_ATTRIBUTE_READONLY);
    EXPECT_FALSE(DeleteFileA(file));  // read-only, as on Windows
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // Setting FILE_ATTRIBUTE_NORMAL takes the read-only mark away again, and the deletion refused
    // above then goes through.
    ASSERT_TRUE(SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetFileAttributesA(file), FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(DeleteFileA(file));
    EXPECT_FALSE(Exists(file));
    EXPECT_FALSE(DeleteFileA(file));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // The same file name in a missing folder gives the path error, while the deleted file in its
    // existing folder gave the file error just before.
    EXPECT_FALSE(DeleteFileA("C:\\Gone\\tolvimar.exe"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));
    EXPECT_FALSE(SetFileAttributesA(file, FILE_ATTRIBUTE_NORMAL));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

    const char* folder = "C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane";
    // Put makes the whole chain of folders, so the folder exists and holds one file for the
    // refusals that follow.
    Put(std::string(folder) + "\\Tarnwick.lnk", "l");
    EXPECT_FALSE(DeleteFileA(folder));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
    // The order matters here: the folder is refused while it holds the shortcut, the shortcut is
    // refused because it is no folder, and only after DeleteFileA has removed it, under another
    // spelling, can the folder go.
    EXPECT_FALSE(RemoveDirectoryA(folder));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIR_NOT_EMPTY));
    EXPECT_FALSE(RemoveDirectoryA((std::string(folder) + "\\Tarnwick.lnk").c_str()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DIRECTORY));
    ASSERT_TRUE(DeleteFileA((std::string(folder) + "\\TARNWICK.LNK").c_str()));
    EXPECT_TRUE(RemoveDirectoryA(folder));
    // The parent folder is still there, so the missing last part is reported as a file not found
    // and not as a bad path.
    EXPECT_FALSE(RemoveDirectoryA(folder));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(CreateDirectoryA(folder, nullptr));
    EXPECT_FALSE(CreateDirectoryA(folder, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
}

TEST(DriveFiles, SearchesMatchWithoutRegardToCaseInNameOrder)
{
    // The names mix upper and lower case and one file lies a level deeper. It must not turn up in
    // the results, since a search looks at one folder and does not go down into it.
    Put("C:\\WINDOWS\\inf\\oem2.inf", "b");
    Put("C:\\WINDOWS\\inf\\OEM1.INF", "a");
    Put("C:\\WINDOWS\\inf\\oem1.pnf", "p");
    Put("C:\\WINDOWS\\inf\\sub\\oem3.inf", "c");
    DWORD end = 0;
    EXPECT_EQ(Find("C:\\WINDOWS\\inf\\*.inf", &end), (std::vector<std::string>{"OEM1.INF", "oem2.inf"}));
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_NO_MORE_FILES));
    EXPECT_EQ(Find("C:\\WINDOWS\\inf\\oem?.*"), (std::vector<std::string>{"OEM1.INF", "oem1.pnf", "oem2.inf"}));
    // A bare * lists the subfolder along with the files, but no "." or ".." entries.
    EXPECT_EQ(Find("C:\\WINDOWS\\inf\\*"), (std::vector<std::string>{"OEM1.INF", "oem1.pnf", "oem2.inf", "sub"}));
    // Both of these searches come back empty, and only the last error tells them apart: nothing
    // matched in an existing folder, or the folder itself is missing.
    EXPECT_TRUE(Find("C:\\WINDOWS\\inf\\*.lnk", &end).empty());
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(Find("C:\\WINDOWS\\nothere\\*.lnk", &end).empty());
    EXPECT_EQ(end, static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

    WIN32_FIND_DATAA data;
    // A pattern without wildcards is a search for one name, and it finds OEM1.INF through the
    // lower-case spelling. The size of 1 is the single byte "a" that Put wrote.
    HANDLE h = FindFirstFileA("C:\\WINDOWS\\inf\\oem1.inf", &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(data.nFileSizeLow, 1u);
    EXPECT_EQ(data.dwFileAttributes, FILE_ATTRIBUTE_NORMAL);
    EXPECT_TRUE(CloseHandle(h));  // a search handle closes through CloseHandle too
    // CloseHandle has already ended the search, so FindClose on the same handle must fail.
    EXPECT_FALSE(FindClose(h));
}

TEST(DelayedOperations, RefusedOnWindows9xKeptOnNtAndCarriedOutByTheRestart)
{
    Put("C:\\WINDOWS\\system32\\tarnwick64.exe", "exe");
    Put("C:\\WINDOWS\\system32\\57160428.txt", "readme");
    Put("C:\\WINDOWS\\system32\\new.dll", "new");
    Put("C:\\WINDOWS\\system32\\old.dll", "old");
    // The version profile decides whether delayed operations exist at all. Under "98" the call is
    // refused and nothing may be left in the list.
    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
    EXPECT_FALSE(MoveFileExA("C:\\WINDOWS\\system32\\tarnwick64.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_CALL_NOT_IMPLEMENTED));
    EXPECT_TRUE(platform::system::PendingFileOperations().empty());

    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\system32\\tarnwick64.exe", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\system32\\57160428.txt", nullptr, MOVEFILE_DELAY_UNTIL_REBOOT));
    // A target name makes this a rename at restart instead of a deletion. The target exists
    // already, hence the replace flag.
    ASSERT_TRUE(MoveFileExA("C:\\WINDOWS\\system32\\new.dll", "C:\\WINDOWS\\system32\\old.dll",
                            MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING));
    using Ops = std::vector<std::pair<std::string, std::string>>;
    // The list keeps the order of the calls. A deletion is a pair with an empty second part, and a
    // rename that may replace its target carries a "!" before the target's name.
    EXPECT_EQ(platform::system::PendingFileOperations(),
              (Ops{{"C:\\WINDOWS\\system32\\tarnwick64.exe", ""},
                   {"C:\\WINDOWS\\system32\\57160428.txt", ""},
                   {"C:\\WINDOWS\\system32\\new.dll", "!C:\\WINDOWS\\system32\\old.dll"}}));
    EXPECT_TRUE(Exists("C:\\WINDOWS\\system32\\tarnwick64.exe"));  // nothing happens before the restart

    // A Windows 9x program's WinInit.Ini, carried out by the same restart.
    Put("C:\\WINDOWS\\system32\\tarnui.dll", "ui");
    // In the [Rename] section, NUL= before a path asks for its deletion. The same kind of line
    // under [Other] names keep.txt, which has to survive, so the reader must respect the section.
    Put("C:\\WINDOWS\\WinInit.Ini", "[Other]\r\nNUL=C:\\WINDOWS\\keep.txt\r\n[Rename]\r\nNUL=C:\\WINDOWS\\system32\\tarnui.dll\r\n");
    Put("C:\\WINDOWS\\keep.txt", "k");

    // A static local can be used in the lambda without a capture.
    static int hookCalls = 0;
    platform::system::SetRestartHook([] { ++hookCalls; });
    // The call returns here, and the checks below look at once, so the pending operations have to
    // be finished by the time it comes back.
    ASSERT_TRUE(ExitWindowsEx(EWX_REBOOT, 0));
    // Taken off again so that no later restart in this process calls the hook of this test.
    platform::system::SetRestartHook(nullptr);
    EXPECT_EQ(hookCalls, 1);
    EXPECT_EQ(platform::system::RestartRequests(), std::vector<std::string>{"reboot"});
    EXPECT_FALSE(Exists("C:\\WINDOWS\\system32\\tarnwick64.exe"));
    EXPECT_FALSE(Exists("C:\\WINDOWS\\system32\\57160428.txt"));
    EXPECT_FALSE(Exists("C:\\WINDOWS\\system32\\new.dll"));
    // old.dll now holds the text of new.dll, and new.dll itself is gone: the file was moved over
    // its target, not copied.
    EXPECT_EQ(kelvo::test::ReadFile(Host("C:\\WINDOWS\\system32\\old.dll")), "new");
    EXPECT_FALSE(Exists("C:\\WINDOWS\\system32\\tarnui.dll"));
    EXPECT_TRUE(Exists("C:\\WINDOWS\\keep.txt"));  // not in [Rename]
    // The list of renames is gone under its own name and a WinInit.Bak is there instead, so a
    // later restart does not find the same entries again.
    EXPECT_FALSE(Exists("C:\\WINDOWS\\WinInit.Ini"));
    EXPECT_TRUE(Exists("C:\\WINDOWS\\WinInit.Bak"));
    EXPECT_TRUE(platform::system::PendingFileOperations().empty());

    // The requests add up in order, so the logoff stands behind the earlier reboot. The hook was
    // removed before this call, and its count stays at one.
    ASSERT_TRUE(ExitWindowsEx(EWX_LOGOFF, 0));
    EXPECT_EQ(platform::system::RestartRequests(), (std::vector<std::string>{"reboot", "logoff"}));
    EXPECT_EQ(hookCalls, 1);
}

TEST(Tokens, FollowTheProfile)
{
    // One row for each profile. In rows without tokens, adjustError is what OpenProcessToken
    // leaves; in the others it is the last error after AdjustTokenPrivileges for the shutdown
    // privilege. The xp row is the one whose user is no administrator.
    struct Case {
        const char* profile;
        bool administrator;
        bool tokens;
        bool shutdownEnabled;
        DWORD adjustError;
    } cases[] = {
        {"95", true, false, false, ERROR_CALL_NOT_IMPLEMENTED},
        {"98", true, false, false, ERROR_CALL_NOT_IMPLEMENTED},
        {"nt4", true, true, true, ERROR_SUCCESS},
        {"xp", false, true, true, ERROR_SUCCESS},  // users may shut down
        {"7", true, true, true, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        ASSERT_TRUE(platform::system::SetUserIsAdministrator(c.administrator));
        HANDLE token = nullptr;
        // Without tokens the open itself fails, and there is nothing further to check for this
        // profile.
        if (!c.tokens) {
            EXPECT_FALSE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
            EXPECT_EQ(GetLastError(), c.adjustError);
            continue;
        }
        ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token));
        TOKEN_PRIVILEGES tp{};
        tp.PrivilegeCount = 1;
        ASSERT_TRUE(LookupPrivilegeValueA(nullptr, SE_SHUTDOWN_NAME, &tp.Privileges[0].Luid));
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
        // AdjustTokenPrivileges returns TRUE even when it could not assign what was asked, so the
        // last error has to be checked as well as the result.
        EXPECT_EQ(GetLastError(), c.adjustError);
        EXPECT_EQ(platform::system::PrivilegeEnabled("SeShutdownPrivilege"), c.shutdownEnabled);

        LUID debug;
        // Privilege names are looked up without regard to case, as the lower-case spelling shows.
        ASSERT_TRUE(LookupPrivilegeValueA("", "sedebugprivilege", &debug));
        tp.Privileges[0].Luid = debug;
        ASSERT_TRUE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
        // The plain xp user gets TRUE together with ERROR_NOT_ALL_ASSIGNED for the debug
        // privilege, though the shutdown privilege was granted to the same user above.
        EXPECT_EQ(GetLastError(), c.administrator ? static_cast<DWORD>(ERROR_SUCCESS)
                                                  : static_cast<DWORD>(ERROR_NOT_ALL_ASSIGNED));
        // Attributes of zero switch a privilege off. The first call does so for the debug
        // privilege. The second, with LowPart changed to 19, does so for the shutdown privilege,
        // as the check after it shows.
        tp.Privileges[0].Attributes = 0;
        AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        tp.Privileges[0].Luid.LowPart = 19;
        AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
        EXPECT_FALSE(platform::system::PrivilegeEnabled("SeShutdownPrivilege"));
        EXPECT_FALSE(LookupPrivilegeValueA(nullptr, "SeNoSuchPrivilege", &debug));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_SUCH_PRIVILEGE));
        EXPECT_TRUE(CloseHandle(token));
        // The token is closed by now, so the same call that worked above must fail.
        EXPECT_FALSE(AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr));
    }
}

TEST(Modules, TokensAndTheShellsKeyDeletion)
{
    // GetProcAddress must hand out the very functions this program is linked with, so code that
    // looks them up at run time and code that calls them directly share the same behaviour and
    // state.
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    ASSERT_NE(advapi, nullptr);
    EXPECT_EQ(GetProcAddress(advapi, "OpenProcessToken"), reinterpret_cast<FARPROC>(&OpenProcessToken));
    EXPECT_EQ(GetProcAddress(advapi, "AdjustTokenPrivileges"), reinterpret_cast<FARPROC>(&AdjustTokenPrivileges));
    // The library is found by an upper-case name without its extension.
    HMODULE shlwapi = LoadLibraryA("SHLWAPI");
    ASSERT_NE(shlwapi, nullptr);
    EXPECT_EQ(GetProcAddress(shlwapi, "SHDeleteKeyA"), reinterpret_cast<FARPROC>(&SHDeleteKeyA));
    // The library loads but lacks this name, which is ERROR_PROC_NOT_FOUND. A library that is not
    // known at all gives ERROR_MOD_NOT_FOUND from LoadLibraryA.
    EXPECT_EQ(GetProcAddress(shlwapi, "SHDeleteKeyW"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
    EXPECT_EQ(LoadLibraryA("nosuch.dll"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
}

}  // namespace
