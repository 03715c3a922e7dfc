// The package install puts the modules, the firmware wizard, the utility and the driver into
// the system folder.
#include "platform/common/root.h"
#include "platform/system/folders.h"
#include "setup/package/packageinstall.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

// Short texts stand for the modules, since the install copies bytes and never loads them. The
// wizard lies outside the module folder because its path is passed separately.
TEST(PackageInstall, TheFirmwareWizardIsPlacedInTheSystemFolderAsTolvimarExe)
{
    std::string modules = kelvo::test::TempPath("modules");
    ASSERT_TRUE(platform::MakeDirs(modules));
    kelvo::test::WriteFile(modules + "/tarncoin64.so", "coinstaller");
    kelvo::test::WriteFile(modules + "/quilcoin64.so", "classinstaller");
    kelvo::test::WriteFile(modules + "/notepad", "notepad");
    std::string wizard = kelvo::test::TempPath("tolvimar");
    kelvo::test::WriteFile(wizard, "#!/bin/sh\nexit 0\n");

    std::string error;
    ASSERT_TRUE(setup::InstallSetupPackage(modules, error, wizard)) << error;
    std::string placed = platform::system::HostPath(platform::system::SystemFolder() + "\\tolvimar.exe");
    EXPECT_EQ(kelvo::test::ReadFile(placed), "#!/bin/sh\nexit 0\n");
    struct stat st;
    ASSERT_EQ(stat(placed.c_str(), &st), 0);
    // The temporary wizard is written without asking for an execute bit; the placed copy has to
    // get it from the install's own mode.
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // A wizard that is not there stops the install with a message.
    EXPECT_FALSE(setup::InstallSetupPackage(modules, error, kelvo::test::TempPath("missing")));
    // The message quotes the source path, which ends in the missing file's name.
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

// Runs the install twice over one module folder, first with the required files only and then with
// the optional ones added, so it also covers installing over an earlier install.
TEST(PackageInstall, TheUtilityAndTheDriverHostWhenBuilt)
{
    std::string modules = kelvo::test::TempPath("modules");
    ASSERT_TRUE(platform::MakeDirs(modules));
    // Each file contains its own name.
    for (const char* name : {"tarncoin64.so", "quilcoin64.so", "notepad"})
        kelvo::test::WriteFile(modules + "/" + name, name);
    std::string error;
    const std::string system = platform::system::SystemFolder();
    // Without them nothing is placed.
    ASSERT_TRUE(setup::InstallSetupPackage(modules, error)) << error;
    struct stat st;
    // A nonzero result from stat means that the file is absent, although the install itself
    // succeeded.
    EXPECT_NE(stat(platform::system::HostPath(system + "\\tarnwick64.exe").c_str(), &st), 0);

    kelvo::test::WriteFile(modules + "/tarnwick64", "utility");
    kelvo::test::WriteFile(modules + "/tarnser-host", "host");
    ASSERT_TRUE(setup::InstallSetupPackage(modules, error)) << error;
    EXPECT_EQ(kelvo::test::ReadFile(platform::system::HostPath(system + "\\tarnwick64.exe")), "utility");
    // Also shows that the drivers folder was made, and that tarnser-host was placed under the
    // driver's name.
    EXPECT_EQ(kelvo::test::ReadFile(platform::system::HostPath(system + "\\drivers\\tarnser64.sys")), "host");
}

