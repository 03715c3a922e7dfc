// Files by Windows paths: a copy replaces its destination whole or leaves it, a copy that may
// not overwrite refuses, folders are made once, and patterns find names in any case.
#include "platform/system/fileapi.h"
#include "platform/system/folders.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// Gathers the names of one search. A first call that fails gives an empty list, so a caller cannot
// tell a pattern without matches from a folder that is not there.
std::vector<std::string> Find(const std::string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern.c_str(), &data);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    // FindFirstFileA has already filled data with the first match, so the name is taken before
    // FindNextFileA overwrites it.
    do
        names.push_back(data.cFileName);
    while (FindNextFileA(find, &data));
    EXPECT_TRUE(FindClose(find));
    return names;
}

TEST(FileApi, CopyReplacesTheDestinationWholeOrLeavesIt)
{
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    WriteFile(TempPath("new.inf"), "[Models]\nnew\n");
    const std::string dest = "C:\\WINDOWS\\inf\\qtk.INF";
    const std::string host = platform::system::HostPath(dest);
    // The old text is longer than the new, so a copy that wrote over it without cutting the file
    // short would leave a tail and fail the comparison after the successful copy.
    WriteFile(host, "old contents, longer than the new ones\n");

    // TRUE is the flag that forbids overwriting. The call must fail and also leave the contents as
    // they were, which the next line reads through the host path.
    EXPECT_FALSE(CopyFileA(TempPath("new.inf").c_str(), dest.c_str(), TRUE));
    EXPECT_EQ("old contents, longer than the new ones\n", ReadFile(host));
    EXPECT_FALSE(CopyFileA(TempPath("missing.inf").c_str(), dest.c_str(), FALSE));
    EXPECT_EQ("old contents, longer than the new ones\n", ReadFile(host));

    // Another spelling of the same name reaches the same file.
    EXPECT_TRUE(CopyFileA(TempPath("new.inf").c_str(), "c:\\windows\\INF\\QTK.inf", FALSE));
    EXPECT_EQ("[Models]\nnew\n", ReadFile(host));
    // The single name found is still qtk.INF although the copy asked for QTK.inf: replacing the
    // contents keeps the spelling already on disk.
    EXPECT_EQ((std::vector<std::string>{"qtk.INF"}),
              Find("C:\\WINDOWS\\inf\\*.inf"));  // no temporary file is left beside it

    // Into a folder that does not exist: refused.
    EXPECT_FALSE(CopyFileA(TempPath("new.inf").c_str(), "C:\\nowhere\\x.inf", FALSE));
}

TEST(FileApi, FoldersAreMadeOnceAndAttributesTellFilesFromFolders)
{
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesA("D:\\wireless.drv"));
    // The D: drive is the folder drive_d under the platform root. It is made on the host first,
    // because CreateDirectoryA makes just the last part of a path and needs its parent.
    ASSERT_EQ(0, mkdir((std::string(getenv("KELVO_PLATFORM_ROOT")) + "/drive_d").c_str(), 0700));
    EXPECT_TRUE(CreateDirectoryA("D:\\wireless.drv", nullptr));
    EXPECT_FALSE(CreateDirectoryA("d:\\WIRELESS.DRV", nullptr));
    // D:\no is missing, so D:\no\such is refused and no parent is made on the way.
    EXPECT_FALSE(CreateDirectoryA("D:\\no\\such", nullptr));
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY), GetFileAttributesA("D:\\Wireless.Drv"));
    WriteFile(platform::system::HostPath("D:\\wireless.drv\\a.sys"), "x");
    EXPECT_EQ(static_cast<DWORD>(FILE_ATTRIBUTE_NORMAL), GetFileAttributesA("D:\\WIRELESS.DRV\\A.SYS"));
}

TEST(FileApi, PatternsMatchWithoutRegardToCaseInNameOrder)
{
    // Patterns without a folder search the current directory, so the test moves into its temporary
    // one.
    ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));
    for (const char* name : {"b.INF", "a.inf", "c.Inf", "d.sys", "inf", "x.infx"})
        WriteFile(TempPath(name), "");
    // "inf" has no dot and "x.infx" has a letter too many, so both stay out: the pattern has to
    // cover the whole name.
    EXPECT_EQ((std::vector<std::string>{"a.inf", "b.INF", "c.Inf"}), Find("*.INF"));
    EXPECT_EQ((std::vector<std::string>{"d.sys"}), Find("*.SYS"));
    // The ? stands for one character, here the i of a.inf, and the folder part of the pattern is a
    // host path.
    EXPECT_EQ((std::vector<std::string>{"a.inf"}), Find(TempPath("A.?NF")));
    EXPECT_TRUE(Find("*.CAB").empty());
    WIN32_FIND_DATAA data;
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileA("C:\\no\\such\\*.INF", &data));
    EXPECT_FALSE(FindNextFileA(INVALID_HANDLE_VALUE, &data));
    EXPECT_FALSE(FindClose(INVALID_HANDLE_VALUE));
}

}  // namespace
