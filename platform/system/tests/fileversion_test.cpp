// Version resources read from our own built program, files without one, file times and their
// DOS form, and the Windows 9x system folder.
#include "platform/common/root.h"
#include "platform/system/files.h"
#include "platform/system/fileversion.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace {

// This test program carries a version resource (see CMakeLists.txt).
std::string SelfPath()
{
    char path[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. A
    // failure gives an empty path, which the ASSERT on the size in the test then catches.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, static_cast<size_t>(n)) : "";
}

std::string QueryString(const std::vector<char>& block, const std::string& name)
{
    LPVOID value = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(block.data(), name.c_str(), &value, &length))
        return "<none>";
    std::string text(static_cast<const char*>(value));
    // The reported length counts the terminating zero: "9.8.7" has five characters and a length of
    // 6.
    EXPECT_EQ(length, text.size() + 1) << name;
    return text;
}

}  // namespace

TEST(FileVersion, OurProgramCarriesItsTranslationAndStrings)
{
    std::string self = SelfPath();
    // Starts at a value other than zero, so the check below proves that the call wrote the zero
    // itself.
    DWORD handle = 7;
    DWORD size = GetFileVersionInfoSizeA(self.c_str(), &handle);
    ASSERT_GT(size, 0u);
    EXPECT_EQ(handle, 0u);
    std::vector<char> block(size);
    // A buffer one byte short of the announced size is refused instead of being filled in part.
    EXPECT_FALSE(GetFileVersionInfoA(self.c_str(), 0, size - 1, block.data()));
    ASSERT_TRUE(GetFileVersionInfoA(self.c_str(), 0, size, block.data()));

    LPVOID value = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", &value, &length));
    // Four bytes are one pair of WORDs, language and code page. Written as hex digits one after
    // the other, 0x0409 and 0x04E4 give the table name 040904e4 used in the string queries below.
    ASSERT_EQ(length, 4u);
    const WORD* pair = static_cast<const WORD*>(value);
    EXPECT_EQ(pair[0], 0x0409);
    EXPECT_EQ(pair[1], 0x04E4);
    EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904e4\\FileVersion"), "9.8.7");
    // Each part of the query path matches without regard to case.
    EXPECT_EQ(QueryString(block, "\\STRINGFILEINFO\\040904E4\\FileDescription"), "Version Resource Test");
    EXPECT_EQ(QueryString(block, "\\StringFileInfo\\040904e4\\CompanyName"), "<none>");
    // Asking for another language's table finds nothing; there is no falling back to the one that
    // exists.
    EXPECT_EQ(QueryString(block, "\\StringFileInfo\\04070000\\FileVersion"), "<none>");
}

TEST(FileVersion, OtherFilesHaveNone)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    const std::string text = "C:\\WINDOWS\\system32\\ozvport.ini";
    kelvo::test::WriteFile(platform::system::HostPath(text), "[General]\n");
    // A program without the section: the shell.
    for (const std::string& path : {text, std::string("/bin/sh"), std::string("C:\\WINDOWS\\none.dll")}) {
        DWORD handle = 0;
        EXPECT_EQ(GetFileVersionInfoSizeA(path.c_str(), &handle), 0u) << path;
    }
    // Cleared first, so the error seen afterwards must come from the call under test.
    SetLastError(0);
    EXPECT_EQ(GetFileVersionInfoSizeA(text.c_str(), nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_RESOURCE_DATA_NOT_FOUND));
    // A missing file and a file without a resource both give size 0. Callers have to read the last
    // error to tell them apart.
    EXPECT_EQ(GetFileVersionInfoSizeA("C:\\WINDOWS\\none.dll", nullptr), 0u);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    // Text that only looks like a resource block is refused.
    char junk[16] = "KVRB";
    LPVOID value = nullptr;
    UINT length = 0;
    EXPECT_FALSE(VerQueryValueA(junk, "\\VarFileInfo\\Translation", &value, &length));
}

TEST(FileTimes, LastWriteTimeLocalTimeAndDosForm)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    const std::string path = "C:\\WINDOWS\\system32\\dated.sys";
    const std::string host = platform::system::HostPath(path);
    kelvo::test::WriteFile(host, "12345");
    // 2008-03-01 13:05:07 UTC; the zone of the test is one hour east of UTC.
    struct timespec times[2] = {{1204376707, 0}, {1204376707, 0}};
    // Sets the write time on the host file, so the value GetFileTime returns can be worked out
    // beforehand.
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    // In the POSIX form of TZ the sign counts westward, so "UTC-1" lies one hour east and 13:05
    // UTC becomes 14:05 local time. tzset makes the C library take up the change.
    setenv("TZ", "UTC-1", 1);
    tzset();

    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetFileSize(file, nullptr), 5u);
    FILETIME written{}, local{};
    ASSERT_TRUE(GetFileTime(file, nullptr, nullptr, &written));
    CloseHandle(file);
    uint64_t value = (static_cast<uint64_t>(written.dwHighDateTime) << 32) | written.dwLowDateTime;
    // A FILETIME counts steps of 100 nanoseconds from 1601. The first number is the distance to
    // 1970 in those steps, and each Unix second adds ten million.
    EXPECT_EQ(value, 116444736000000000ull + 1204376707ull * 10000000ull);
    ASSERT_TRUE(FileTimeToLocalFileTime(&written, &local));
    WORD date = 0, time = 0;
    ASSERT_TRUE(FileTimeToDosDateTime(&local, &date, &time));
    // The year since 1980 sits from bit 9 up, the month from bit 5 and the day below: 28, 3 and 1
    // give 14336 + 96 + 1 = 14433.
    EXPECT_EQ(date, ((2008 - 1980) << 9) | (3 << 5) | 1);
    // The hour is the local 14, not the 13 of UTC. The 7 seconds are stored as 3, which reads back
    // as 6.
    EXPECT_EQ(time, (14 << 11) | (5 << 5) | (7 / 2));  // seconds in steps of two
    EXPECT_FALSE(GetFileTime(reinterpret_cast<HANDLE>(0x4711), nullptr, nullptr, &written));

    // DOS dates run from 1980 to 2107.
    struct Case {
        // The rows are the first second of 1980 and the one before it, then the last second of
        // 2107 and the one after it. They go in without the step to local time, so the zone set
        // above must not shift the limits.
        uint64_t unixSeconds;
        bool ok;
    } cases[] = {{315532800, true}, {315532799, false}, {4354819199, true}, {4354819200, false}};
    for (const Case& c : cases) {
        uint64_t v = 116444736000000000ull + c.unixSeconds * 10000000ull;
        FILETIME t{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
        EXPECT_EQ(FileTimeToDosDateTime(&t, &date, &time) != FALSE, c.ok) << c.unixSeconds;
    }
    // The zone belongs to the whole process, so it is put back for the tests that run later.
    unsetenv("TZ");
    tzset();
}

TEST(Folders, Windows9xKeepsItsSystemFilesInSystem)
{
    struct Case {
        const char* profile;
        const char* folder;
    } cases[] = {{"95", "C:\\WINDOWS\\SYSTEM"}, {"98", "C:\\WINDOWS\\SYSTEM"}, {"me", "C:\\WINDOWS\\SYSTEM"},
                 {"nt4", "C:\\WINDOWS\\system32"}, {"xp", "C:\\WINDOWS\\system32"}, {"7", "C:\\WINDOWS\\system32"}};
    // The profile changes within one process, so the folder has to be worked out from the current
    // profile at each call and not kept from an earlier one.
    for (const Case& c : cases) {
        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        char buffer[MAX_PATH] = {};
        ASSERT_GT(GetSystemDirectoryA(buffer, sizeof buffer), 0u);
        EXPECT_STREQ(buffer, c.folder) << c.profile;
    }
}
