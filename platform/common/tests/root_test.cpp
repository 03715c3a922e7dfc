#include "platform/common/root.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

TEST(PlatformRoot, FollowsTheEnvironmentAndWritesAtomically)
{
    std::string root = platform::Root();
    EXPECT_EQ(root, kelvo::test::TempPath("platform"));

    std::string file = platform::RootPath("a/b/c.txt");
    ASSERT_TRUE(platform::MakeDirs(root + "/a/b"));
    ASSERT_TRUE(platform::WriteFileAtomic(file, std::string("x\0y\r\n", 5)));
    std::string back;
    ASSERT_TRUE(platform::ReadFile(file, back));
    EXPECT_EQ(back, std::string("x\0y\r\n", 5));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_FALSE(platform::WriteFileAtomic(root + "/missing/dir/f", "x"));
    EXPECT_FALSE(platform::ReadFile(root + "/nothing", back));
}
