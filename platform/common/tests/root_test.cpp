/*
 * Checks the platform root and the file helpers on a real file system, with paths from
 * kelvo::test::TempPath. The first test takes the root as the environment gives it. The two folder
 * tests point KELVO_PLATFORM_ROOT at a folder of their own and restore the saved value at the end,
 * since the environment belongs to the whole process. The last test needs neither that variable
 * nor HOME, so it works in a forked child and reports through the exit status.
 */
#include "platform/common/root.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

TEST(PlatformRoot, FollowsTheEnvironmentAndWritesAtomically)
{
    std::string root = platform::Root();
    EXPECT_EQ(root, kelvo::test::TempPath("platform"));

    std::string file = platform::RootPath("a/b/c.txt");
    ASSERT_TRUE(platform::MakeDirs(root + "/a/b"));
    // The length is given because the text holds a NUL: built from the literal alone, the string
    // would end after "x".
    ASSERT_TRUE(platform::WriteFileAtomic(file, std::string("x\0y\r\n", 5)));
    std::string back;
    ASSERT_TRUE(platform::ReadFile(file, back));
    EXPECT_EQ(back, std::string("x\0y\r\n", 5));
    struct stat st;
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Missing parent folders make the write fail, which is why MakeDirs comes first above.
    EXPECT_FALSE(platform::WriteFileAtomic(root + "/missing/dir/f", "x"));
    EXPECT_FALSE(platform::ReadFile(root + "/nothing", back));
}

TEST(PlatformRoot, RenamesWithoutReplacingAndCopiesIntoADescriptor)
{
    std::string from = kelvo::test::TempPath("from");
    std::string to = kelvo::test::TempPath("to");
    std::string taken = kelvo::test::TempPath("taken");
    ASSERT_TRUE(platform::WriteFileAtomic(from, "new"));
    ASSERT_TRUE(platform::WriteFileAtomic(taken, "old"));

    // The result is the errno value itself, 0 on success. The refused rename must leave the source
    // in place, as the next rename uses it.
    EXPECT_EQ(platform::RenameNoReplace(from, taken), EEXIST);
    std::string back;
    ASSERT_TRUE(platform::ReadFile(taken, back));
    EXPECT_EQ(back, "old");

    EXPECT_EQ(platform::RenameNoReplace(from, to), 0);
    EXPECT_FALSE(platform::ReadFile(from, back));
    ASSERT_TRUE(platform::ReadFile(to, back));
    EXPECT_EQ(back, "new");

    std::string big(200000, '\0');
    // The low byte of i * 7 takes all 256 values before it repeats (0, 7, 14, ...), so zero bytes
    // are copied too.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>(i * 7);
    ASSERT_TRUE(platform::WriteFileAtomic(from, big));
    std::string copy = kelvo::test::TempPath("copy");
    int fd = open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(platform::CopyFileInto(from, fd));
    EXPECT_FALSE(platform::CopyFileInto(kelvo::test::TempPath("nothing"), fd));
    close(fd);
    ASSERT_TRUE(platform::ReadFile(copy, back));
    EXPECT_EQ(back, big);
}

TEST(PlatformRoot, OnlyAFolderOfTheUserClosedToOthersServes)
{
    // Copied into a string before setenv, which may invalidate the pointer getenv gave.
    std::string saved = std::getenv("KELVO_PLATFORM_ROOT");
    std::string open = kelvo::test::TempPath("open-root");
    ASSERT_EQ(0, mkdir(open.c_str(), 0700));
    setenv("KELVO_PLATFORM_ROOT", open.c_str(), 1);
    // Others who may write it could swap its files; who may read or enter it learns the names
    // of the user's files and ports.
    for (mode_t mode : {mode_t(0777), mode_t(0755), mode_t(0750), mode_t(0705), mode_t(0711), mode_t(0720)}) {
        // chmod sets these bits exactly, while the mode given to mkdir is cut by the umask.
        ASSERT_EQ(0, chmod(open.c_str(), mode));
        EXPECT_THROW(platform::Root(), std::runtime_error) << std::oct << mode;
    }
    ASSERT_EQ(0, chmod(open.c_str(), 0700));
    EXPECT_EQ(open, platform::Root());
    setenv("KELVO_PLATFORM_ROOT", saved.c_str(), 1);
}

TEST(PlatformRoot, AFolderAnotherUserMadeFirstDoesNotServe)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to give a folder to another user";
    std::string saved = std::getenv("KELVO_PLATFORM_ROOT");
    std::string theirs = kelvo::test::TempPath("their-root");
    ASSERT_EQ(0, mkdir(theirs.c_str(), 0700));
    // The mode stays 0700, so the owner is the only reason left to refuse the folder.
    ASSERT_EQ(0, chown(theirs.c_str(), 65534, 65534));
    setenv("KELVO_PLATFORM_ROOT", theirs.c_str(), 1);
    EXPECT_THROW(platform::Root(), std::runtime_error);
    setenv("KELVO_PLATFORM_ROOT", saved.c_str(), 1);
}

TEST(PlatformRoot, WithoutHomeThePasswordDatabaseNamesIt)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to become a user whose home is not there";
    // "nobody" has the home /nonexistent: the root is looked for there, never under /tmp.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once setuid has given up root, setgid would be refused.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(2);
        unsetenv("HOME");
        unsetenv("KELVO_PLATFORM_ROOT");
        try {
            platform::Root();
        } catch (const std::runtime_error& e) {
            // Each outcome has its own status: 2 no change of user, 3 another path in the error, 4
            // no error.
            _exit(std::string(e.what()).find("/nonexistent/.local/share/kelvo-platform") != std::string::npos ? 0 : 3);
        }
        _exit(4);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status));
}
