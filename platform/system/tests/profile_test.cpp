// The system's profile win.ini: reading, writing, deleting, the lists, and atomic replacement.
#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "platform/system/profile.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <dirent.h>

#include <string>
#include <thread>
#include <vector>

using platform::system::ProfilePath;

namespace {

// The result is built from the returned length and not up to the first NUL, so the lists of names
// keep the NULs between them. The buffer is filled with 'x', so a wrong length shows up as stray
// characters.
std::string Get(const char* section, const char* key, const char* def = "", DWORD size = 256)
{
    std::vector<char> buffer(size + 1, 'x');
    DWORD n = GetProfileStringA(section, key, def, buffer.data(), size);
    return std::string(buffer.data(), n);
}

TEST(WinIni, EntriesAreWrittenReadAndDeletedWithoutRegardToCase)
{
    EXPECT_EQ(Get("Ports", "COM5:", "none"), "none");
    ASSERT_TRUE(WriteProfileStringA("Ports", "COM5:", "19200,e,7,1"));
    ASSERT_TRUE(WriteProfileStringA("ports", "COM6:", "9600,n,8,1"));
    // An empty value is an entry of its own: reading it gives "" and not the default.
    ASSERT_TRUE(WriteProfileStringA("Windows", "Load", ""));
    EXPECT_EQ(Get("PORTS", "com5:"), "19200,e,7,1");
    EXPECT_EQ(Get("Windows", "Load", "def"), "");
    // "ports" joined the section already written as "[Ports]", so the first spelling stays and no
    // second section appears.
    EXPECT_EQ(kelvo::test::ReadFile(ProfilePath()),
              "[Ports]\r\nCOM5:=19200,e,7,1\r\nCOM6:=9600,n,8,1\r\n[Windows]\r\nLoad=\r\n");
    // The file lies in the Windows folder.
    EXPECT_EQ(ProfilePath(), platform::system::HostPath("C:\\WINDOWS\\win.ini"));

    // Replacing a value keeps the key as the file spells it: COM5: stays in capitals.
    ASSERT_TRUE(WriteProfileStringA("Ports", "com5:", "4800,n,8,1"));
    // A null value deletes the entry; further down, a null key deletes the whole section with its
    // heading.
    ASSERT_TRUE(WriteProfileStringA("Ports", "COM6:", nullptr));
    EXPECT_EQ(Get("Ports", "COM6:", "gone"), "gone");
    EXPECT_EQ(Get("Ports", "COM5:"), "4800,n,8,1");
    ASSERT_TRUE(WriteProfileStringA("Windows", nullptr, nullptr));
    EXPECT_EQ(kelvo::test::ReadFile(ProfilePath()), "[Ports]\r\nCOM5:=4800,n,8,1\r\n");

    // Names and values that the file cannot hold are refused.
    EXPECT_FALSE(WriteProfileStringA("Ports", "COM7:", "a\r\nCOM8:=b"));
    // An equals sign would end the key early, and a closing bracket would end the section's name
    // early; the line break above would have started an entry of its own.
    EXPECT_FALSE(WriteProfileStringA("Ports", "A=B", "x"));
    EXPECT_FALSE(WriteProfileStringA("Po]rts", "x", "x"));
    EXPECT_FALSE(WriteProfileStringA(nullptr, "x", "x"));
}

TEST(WinIni, ReadingKeepsTheFilesOwnLinesAndCutsToTheBuffer)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    kelvo::test::WriteFile(ProfilePath(), "; comment\n[fonts]\nArial = \"arial.ttf\" \n\n[Ports]\nCOM1:=9600,n,8,1\n");
    // The blanks around the value and its quotes are dropped in reading, but the file keeps them,
    // as the last check shows.
    EXPECT_EQ(Get("Fonts", "arial"), "arial.ttf");
    // Five bytes hold four characters and the NUL, so "9600,n,8,1" is cut to "9600".
    EXPECT_EQ(Get("Ports", "COM1:", "", 5), "9600");
    EXPECT_EQ(Get("Ports", "COM2:", "  1200  "), "1200");
    std::string keys = Get("Ports", nullptr);
    EXPECT_EQ(keys, std::string("COM1:\0", 6));
    std::string sections = Get(nullptr, nullptr);
    // Each name counts with its NUL: 5 + 1 + 5 + 1 = 12. The explicit length is needed, since a
    // plain literal would end at the first NUL.
    EXPECT_EQ(sections, std::string("fonts\0Ports\0", 12));
    // A short buffer gets the whole names that fit.
    EXPECT_EQ(Get(nullptr, nullptr, "", 8), std::string("fonts\0", 6));

    // The new entry goes behind the section's last entry and before the blank line. It ends in CR
    // LF while the old lines keep their bare LF.
    ASSERT_TRUE(WriteProfileStringA("fonts", "Courier", "cour.ttf"));
    EXPECT_EQ(kelvo::test::ReadFile(ProfilePath()),
              "; comment\n[fonts]\nArial = \"arial.ttf\" \nCourier=cour.ttf\r\n\n[Ports]\nCOM1:=9600,n,8,1\n");
}

TEST(WinIni, ConcurrentWritersLoseNoEntryAndLeaveNoTemporaryFile)
{
    // Four threads write 25 different keys each into one section. A writer that replaced the file
    // from a stale copy would drop another's entry, and the count would fall below 100.
    std::vector<std::thread> writers;
    for (int t = 0; t < 4; ++t) {
        writers.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                std::string key = "K" + std::to_string(t) + "_" + std::to_string(i);
                WriteProfileStringA("Many", key.c_str(), "v");
            }
        });
    }
    for (auto& w : writers)
        w.join();
    // The 100 names take 560 bytes with their NULs, more than the helper's default of 256.
    std::string keys = Get("Many", nullptr, "", 4096);
    size_t count = 0;
    for (char c : keys)
        count += c == '\0';
    EXPECT_EQ(count, 100u);
    DIR* dir = opendir(platform::system::HostPath("C:\\WINDOWS").c_str());
    ASSERT_NE(dir, nullptr);
    // A replacement file must be renamed or removed by the time its writer returns.
    while (struct dirent* e = readdir(dir))
        EXPECT_EQ(std::string(e->d_name).find(".tmp"), std::string::npos) << e->d_name;
    closedir(dir);
}

}  // namespace
