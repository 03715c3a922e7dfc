// Drive paths inside the platform root, the system folders, and Windows text mode for C code.
#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "platform/system/winstdio.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>

using platform::system::HostPath;

namespace {

// The C: drive is the folder drive_c under the platform root.
std::string Drive()
{
    return platform::Root() + "/drive_c";
}

TEST(DrivePaths, PartsMatchWithoutRegardToCaseAndStayInsideTheDrive)
{
    ASSERT_TRUE(platform::MakeDirs(Drive() + "/Windows/System32"));
    kelvo::test::WriteFile(Drive() + "/Windows/System32/OzvPort.INI", "x");
    // Parts that exist take the spelling found on disk, while a part that does not, such as "New
    // File.log", keeps the caller's. Single dots and doubled separators drop out, and ".." stops
    // at the top of the drive, so C:\..\..\etc\passwd ends up as etc/passwd inside drive_c. Paths
    // without a drive just get their backslashes turned, and "C" without a colon is an ordinary
    // name.
    struct Case {
        const char* path;
        std::string host;
    } cases[] = {
        {"C:\\WINDOWS\\system32\\ozvport.ini", Drive() + "/Windows/System32/OzvPort.INI"},
        {"c:/windows/SYSTEM32/OZVPORT.INI", Drive() + "/Windows/System32/OzvPort.INI"},
        {"C:\\WINDOWS\\system32\\New File.log", Drive() + "/Windows/System32/New File.log"},
        {"C:\\WINDOWS\\.\\System32\\\\x", Drive() + "/Windows/System32/x"},
        {"C:\\..\\..\\etc\\passwd", Drive() + "/etc/passwd"},
        {"C:\\WINDOWS\\..\\..\\x", Drive() + "/x"},
        {"C:", Drive()},
        {"D:\\Data", platform::Root() + "/drive_d/Data"},
        {"/tmp/pkg\\Tarnwick.Cab", "/tmp/pkg/Tarnwick.Cab"},
        {"relative\\name.inf", "relative/name.inf"},
        {"C", "C"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.host, HostPath(c.path)) << c.path;
}

TEST(SystemFolders, DrivePathsWithWin32BufferRules)
{
    char buffer[64];
    // On success the result is the length without the terminating zero, 10 for C:\WINDOWS.
    EXPECT_EQ(10u, GetWindowsDirectoryA(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\WINDOWS", buffer);
    EXPECT_EQ(19u, GetSystemDirectoryA(buffer, sizeof buffer));
    EXPECT_STREQ("C:\\WINDOWS\\system32", buffer);
    std::memset(buffer, 'x', sizeof buffer);
    // A buffer of 19 bytes would hold the text but not its zero. The result is then the size
    // needed, 20 with the zero, and the buffer stays untouched. A null buffer of size 0 asks for
    // the same number.
    EXPECT_EQ(20u, GetSystemDirectoryA(buffer, 19));
    EXPECT_EQ('x', buffer[0]);
    EXPECT_EQ(20u, GetSystemDirectoryA(nullptr, 0));
    struct stat st {};
    EXPECT_EQ(0, ::stat(HostPath("C:\\WINDOWS\\system32").c_str(), &st));
    EXPECT_EQ(0, ::stat(HostPath("C:\\WINDOWS\\inf").c_str(), &st));
}

TEST(WinFopen, TextModeReadsCrlfAsOneLineEndAndWritesCrlf)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    std::string host = HostPath("C:\\WINDOWS\\system32\\t.txt");
    // One sample holds every kind of line end: a CR LF pair, a CR alone that must stay inside its
    // line, an LF alone, an empty line, and a last line without an end.
    kelvo::test::WriteFile(host, "one\r\ntwo\rthree\n\r\nlast");
    FILE* f = WinFopen("c:\\windows\\SYSTEM32\\T.TXT", "r");
    ASSERT_NE(nullptr, f);
    char line[64];
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("one\n", line);
    // On disk the second line starts at byte 5, behind "one\r\n", but the reader has received only
    // four characters. The position must lead back to the same line in spite of that difference.
    long second = ftell(f);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("two\rthree\n", line);
    // Positions are those of the text the stream gives: back to the second line.
    ASSERT_EQ(0, fseek(f, second, SEEK_SET));
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("two\rthree\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("\n", line);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("last", line);
    EXPECT_EQ(nullptr, fgets(line, sizeof line, f));
    fclose(f);

    f = WinFopen("C:\\WINDOWS\\system32\\t.txt", "w");
    ASSERT_NE(nullptr, f);
    fputs("a\nb\r\n", f);
    fclose(f);
    f = WinFopen("C:\\WINDOWS\\system32\\t.txt", "a");
    ASSERT_NE(nullptr, f);
    fprintf(f, "%s\n", "c");
    fclose(f);
    // Each \n gains a \r without a look at what stands before it, so "b\r\n" is stored as
    // "b\r\r\n". The "a" mode adds its line behind the existing text and translates it in the same
    // way.
    EXPECT_EQ("a\r\nb\r\r\nc\r\n", kelvo::test::ReadFile(host));

    // With "rb" nothing is translated, and the \r written before shows up in the line.
    f = WinFopen("C:\\WINDOWS\\system32\\t.txt", "rb");
    ASSERT_NE(nullptr, f);
    ASSERT_NE(nullptr, fgets(line, sizeof line, f));
    EXPECT_STREQ("a\r\n", line);
    fclose(f);
}

TEST(WinFopen, RefusesWhatItCannotDo)
{
    // Cleared before each checked call, so that the value found afterwards was set by that call.
    errno = 0;
    EXPECT_EQ(nullptr, WinFopen("C:\\WINDOWS\\system32\\missing.ini", "r"));
    EXPECT_EQ(ENOENT, errno);
    errno = 0;
    // Opening for reading and writing at once is refused because of the mode itself, hence EINVAL
    // and not ENOENT.
    EXPECT_EQ(nullptr, WinFopen("C:\\WINDOWS\\system32\\t.txt", "r+"));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(nullptr, WinFopen("C:\\WINDOWS\\system32\\t.txt", "x"));
    // Writing creates a file but not its folder.
    EXPECT_EQ(nullptr, WinFopen("C:\\NoSuchFolder\\t.txt", "w"));
}

}  // namespace
