// Start-up: what a command line asks for, the OS flags over the version profiles, and the
// functions loaded at run time.
#include "platform/common/moduletable.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/runtimefunctions.h"
#include "tarnwick/tarnapp.h"

#include <gtest/gtest.h>

namespace {

TEST(Startup, CommandLineTable)
{
    using S = CTarnApp::Start;
    const struct {
        const char* line;
        S start;
    } cases[] = {
        {"", S::Sheet},
        {nullptr, S::Sheet},
        {"uninstall", S::Uninstall},
        {"UNINSTALL", S::Uninstall},
        {"uninstall reboot", S::UninstallAndRestart},
        {"/u /r", S::UninstallAndRestart},
        {"/quiet", S::Uninstall},   // any u
        {"/x", S::Usage},
        {"reboot", S::Usage},       // an r without a u
        {" ", S::Usage},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line ? c.line : "(null)");
        EXPECT_EQ(c.start, CTarnApp::StartOf(c.line));
    }
}

TEST(Startup, OsFlagsOverTheVersionProfiles)
{
    const struct {
        const char* profile;
        DWORD flags;
    } cases[] = {
        {"95", OS_WIN9X | OS_WIN95}, {"98", OS_WIN9X | OS_WIN98}, {"me", OS_WIN9X | OS_WIN98},
        {"nt4", OS_NT | OS_NT4},     {"2000", OS_NT | OS_NT5},    {"xp", OS_NT | OS_NT5},
        {"vista", OS_NT | OS_NT6},   {"7", OS_NT | OS_NT6},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        OsFlags = 0;
        DetectOsFlags();
        EXPECT_EQ(c.flags, OsFlags);
        EXPECT_EQ((c.flags & OS_NT) != 0, IsNtFamily());
        EXPECT_EQ((c.flags & OS_WIN9X) != 0, IsWin9x());
    }

    // An NT major version other than 4, 5 and 6 keeps the flags: 0 at the first detection,
    // the earlier value later.
    ASSERT_TRUE(platform::system::SetVersionNumbers(VER_PLATFORM_WIN32_NT, 3, 51, 1057));
    OsFlags = 0;
    DetectOsFlags();
    EXPECT_EQ(0u, OsFlags);
    OsFlags = OS_NT | OS_NT5;
    DetectOsFlags();
    EXPECT_EQ(OS_NT | OS_NT5, OsFlags);
    ASSERT_TRUE(platform::system::SetVersionNumbers(VER_PLATFORM_WIN32_NT, 10, 0, 19045));
    DetectOsFlags();
    EXPECT_EQ(OS_NT | OS_NT5, OsFlags);

    // A platform that is neither.
    ASSERT_TRUE(platform::system::SetVersionNumbers(VER_PLATFORM_WIN32s, 3, 11, 0));
    DetectOsFlags();
    EXPECT_EQ(OS_OTHER, OsFlags);
    ASSERT_TRUE(platform::system::SetVersionProfile("7"));
}

TEST(Startup, ComDatabaseThroughMsportsAndItsAbsence)
{
    HCOMDB db = nullptr;
    ASSERT_EQ(0, ComDbOpen(&db));
    EXPECT_EQ(0, ComDbClaimPort(db, 7));
    // Forced: a claimed number is claimed again.
    EXPECT_EQ(0, ComDbClaimPort(db, 7));
    EXPECT_EQ(0, ComDbReleasePort(db, 7));
    EXPECT_EQ(0, ComDbClose(db));

    for (const char* missing : {"", "ComDBClaimPort"}) {
        SCOPED_TRACE(missing);
        platform::TakeAwayExport("msports.dll", *missing ? missing : nullptr);
        db = nullptr;
        EXPECT_NE(0, ComDbOpen(&db));
        // Nothing was opened, and closing what failed calls nothing.
        EXPECT_NE(0, ComDbClaimPort(db, 9));
        ComDbClose(db);
        platform::RestoreExports();
    }
}

TEST(Startup, AclWrappersReportTheLastErrorWhenAdvApiIsMissing)
{
    platform::TakeAwayExport("advapi32.dll", nullptr);
    UnloadAclFunctions();
    EXPECT_FALSE(LoadAclFunctions());
    PACL acl = nullptr;
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), AclSetEntriesInAcl(0, nullptr, nullptr, &acl));
    platform::RestoreExports();
    EXPECT_TRUE(LoadAclFunctions());
    EXPECT_TRUE(LoadAclFunctions());
    UnloadAclFunctions();
}

}  // namespace
