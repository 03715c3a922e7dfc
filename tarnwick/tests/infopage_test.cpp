// The Version page without a display: which files of the package it lists, with versions read
// from our built modules, sizes and dates in local time.
#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/infopage.h"
#include "tarnwick/osflags.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

// Gives the folder of the built modules with its closing slash, so a caller appends just a file
// name. With KELVO_BINARY_DIR unset the result is empty, and the name appended is then looked up
// in the working directory.
std::string Modules()
{
    const char* build = std::getenv("KELVO_BINARY_DIR");
    return build ? std::string(build) + "/setup/modules/" : "";
}

// Copies a host file to where the drive path lands on the host, making the folders on the way. The
// ASSERTs leave this helper alone: the calling test goes on after a failed copy and reports its
// own mismatch as well.
void Place(const std::string& from, const std::string& drivePath)
{
    std::string data;
    ASSERT_TRUE(platform::ReadFile(from, data)) << from;
    std::string host = platform::system::HostPath(drivePath);
    ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.rfind('/'))));
    kelvo::test::WriteFile(host, data);
}

// Runs the page's listing for a family name and flattens each row to "file|version|description",
// in the page's order. Size and date stay out of the text, so the expected rows don't depend on
// the build.
std::vector<std::string> Listed(const std::string& family)
{
    CInfoPage page;
    page.m_strFamily = family.c_str();
    EXPECT_TRUE(page.ListDriverFiles());
    std::vector<std::string> rows;
    for (const CInfoPage::Row& r : page.Rows())
        rows.push_back(std::string(r.file.GetString()) + "|" + r.version.GetString() + "|" + r.description.GetString());
    return rows;
}

class InfoPageTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(platform::system::SetVersionProfile("7"));
        // OsFlags is global and outlives a test; it is cleared so that detection starts from zero
        // under the profile just set.
        OsFlags = 0;
        DetectOsFlags();
        ASSERT_TRUE(platform::system::MakeSystemFolders());
    }
};

}  // namespace

TEST_F(InfoPageTest, TheInstalledFilesWithTheirVersionsAndDescriptions)
{
    // Only the driver and the utility: their two rows.
    Place(Modules() + "tarnser-host", "C:\\WINDOWS\\system32\\drivers\\tarnser64.sys");
    Place(Modules() + "tarnwick64", "C:\\WINDOWS\\system32\\tarnwick64.exe");
    EXPECT_EQ(Listed("Acme Serial"),
              (std::vector<std::string>{"tarnser64.sys|5.00.03|Tarnwick USB Serial Driver",
                                        "tarnwick64.exe|5.00.03|Tarnwick Configuration Utility"}));

    // The whole package as the package install places it, a settings file, and a wizard
    // without a version resource.
    setuptest::InstallPackage();
    // Written in capitals but listed as "ozvport.ini", so the row's name is not taken from the
    // file on disk. Its description is built from the family name passed to Listed.
    kelvo::test::WriteFile(platform::system::HostPath("C:\\WINDOWS\\system32\\OZVPORT.INI"), "[General]\r\n");
    // A shell script carries no version resource: the file still gets its row, with version and
    // description empty.
    kelvo::test::WriteFile(platform::system::HostPath("C:\\WINDOWS\\system32\\tolvimar.exe"), "#!/bin/sh\n");
    EXPECT_EQ(Listed("USB Serial Ports"),
              (std::vector<std::string>{"tarnser64.sys|5.00.03|Tarnwick USB Serial Driver",
                                        "tarncoin64.dll|5.00.03|Tarnwick Device and Port Co-Installer",
                                        "quilcoin64.dll|5.00.03|Multiport Serial Class Installer",
                                        "tarnwick64.exe|5.00.03|Tarnwick Configuration Utility",
                                        "tolvimar.exe||",
                                        "ozvport.ini||USB Serial Ports configuration file"}));
}

TEST_F(InfoPageTest, SizeAndDateInLocalTimeWithSecondsInStepsOfTwo)
{
    const std::string path = "C:\\WINDOWS\\system32\\tarnwick64.exe";
    const std::string host = platform::system::HostPath(path);
    kelvo::test::WriteFile(host, "12345");
    // 2:05:07 p.m. on 1 March 2008 in a zone five hours west of UTC.
    setenv("TZ", "EST5", 1);
    // Makes the C library take up the new TZ before any time is converted.
    tzset();
    // 1204398307 is 19:05:07 UTC; five hours less gives 14:05:07, and the two-second step rounds
    // that down to the 14:05:06 expected below.
    struct timespec times[2] = {{1204398307, 0}, {1204398307, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, host.c_str(), times, 0), 0);
    // Version and description start as "x", so the empty strings checked below show that the call
    // cleared them.
    CString version = "x", size, date, description = "x";
    ASSERT_TRUE(CInfoPage::GetFileInfo(path.c_str(), version, size, date, description));
    EXPECT_EQ(date, "03/01/2008 14:05:06");
    EXPECT_EQ(size, "5");
    EXPECT_EQ(version, "");
    EXPECT_EQ(description, "");
    EXPECT_FALSE(CInfoPage::GetFileInfo("C:\\WINDOWS\\system32\\none.sys", version, size, date, description));
    // TZ belongs to the whole process, so it is taken out again for the tests that follow.
    unsetenv("TZ");
    tzset();
}
