// The installer's pages and tools without a display: the licence text and choice, the manual
// install page's buttons, the welcome page's copy of the driver files (Windows folder on C and
// on D, an INF overwritten, names in any case), the launchers of the system's tools with a
// recorder in place of "control.exe", and the Remote Access check on each Windows family.
#include "dialprep/driverfiles.h"
#include "dialprep/installpage.h"
#include "dialprep/licensepage.h"
#include "dialprep/nokwenapp.h"
#include "dialprep/systemtools.h"
#include "dialprep/welcomepage.h"
#include "dialpreptest.h"
#include "platform/common/root.h"
#include "platform/dialup/remoteaccess.h"
#include "platform/mfc/propertysheet.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "platform/system/shell.h"
#include "platform/system/version.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WaitForFile;
using kelvo::test::WriteFile;
using platform::dialup::RemoteAccessService;
using platform::system::HostPath;

namespace {

bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// "control.exe" as a recorder: each start appends its arguments, one a line, then "end". When
// the test has made the pipe "release", the recorder waits for a line on it before it ends.
const char kRecorder[] = R"SH(#!/bin/sh
dir="$(dirname "$0")"
{ printf '%s\n' "$@"; } >> "$dir/calls"
if [ -p "$dir/release" ]; then read line < "$dir/release"; fi
echo end >> "$dir/calls"
)SH";

class LaunchersTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        bin_ = TempPath("bin");
        ASSERT_EQ(0, mkdir(bin_.c_str(), 0700));
        path_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
        setenv("PATH", (bin_ + ":" + path_).c_str(), 1);
        setenv("WINDIR", "C:\\WINDOWS", 1);
        ASSERT_TRUE(platform::system::MakeSystemFolders());
        InstallRecorder();
    }
    void TearDown() override
    {
        setenv("PATH", path_.c_str(), 1);
        unsetenv("WINDIR");
        platform::system::SetDesktopOpener(std::string());
        DialprepTest::TearDown();
    }

    void InstallRecorder()
    {
        WriteFile(bin_ + "/kelvo-control", kRecorder);
        ASSERT_EQ(0, chmod((bin_ + "/kelvo-control").c_str(), 0700));
    }
    void RemoveRecorder() { ASSERT_EQ(0, unlink((bin_ + "/kelvo-control").c_str())); }
    std::string Calls() const { return Exists(bin_ + "/calls") ? ReadFile(bin_ + "/calls") : ""; }
    void ClearCalls() { unlink((bin_ + "/calls").c_str()); }

    // Runs launch with the recorder held until the launcher has returned: the recorder must
    // have started with args and not have ended then. Afterwards it is let go.
    void ExpectNotWaitedFor(void (*launch)(), const std::string& args)
    {
        ClearCalls();
        const std::string pipe = bin_ + "/release";
        ASSERT_EQ(0, mkfifo(pipe.c_str(), 0600));
        launch();
        std::string seen;
        EXPECT_TRUE(WaitForFile(bin_ + "/calls", [&](const std::string& c) { return c == args; },
                                &seen))
            << seen;
        int fd = open(pipe.c_str(), O_WRONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(1, write(fd, "\n", 1));
        close(fd);
        EXPECT_TRUE(kelvo::test::WaitForFileContent(bin_ + "/calls", args + "end\n"));
        unlink(pipe.c_str());
    }

    std::string bin_, path_;
};

TEST_F(LaunchersTest, TheModemControlPanelIsWaitedForTheOthersAreNot)
{
    EXPECT_TRUE(LaunchModemControlPanel());
    EXPECT_EQ("modem.cpl\nend\n", Calls());  // ended before the launcher returned

    // No hdwwiz.cpl in the system folder: the system properties' add-hardware wizard.
    ExpectNotWaitedFor(&LaunchAddHardware, "sysdm.cpl\nadd\nnew\nhardware\n");
    WriteFile(HostPath("C:\\WINDOWS\\system32\\hdwwiz.cpl"), "");
    ExpectNotWaitedFor(&LaunchAddHardware, "hdwwiz.cpl\n");

    // No device manager console: the system properties.
    ExpectNotWaitedFor([] { LaunchDeviceManager(nullptr); }, "sysdm.cpl\n");
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LaunchersTest, ADeviceManagerConsoleOpensThroughTheShell)
{
    const std::string opened = TempPath("opened");
    WriteFile(bin_ + "/opener", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + opened + ".tmp' && mv '" +
                                    opened + ".tmp' '" + opened + "'\n");
    ASSERT_EQ(0, chmod((bin_ + "/opener").c_str(), 0700));
    platform::system::SetDesktopOpener(bin_ + "/opener");
    WriteFile(HostPath("C:\\WINDOWS\\system32\\devmgmt.msc"), "");
    LaunchDeviceManager(nullptr);
    std::string seen;
    EXPECT_TRUE(WaitForFile(opened, [](const std::string& c) { return !c.empty(); }, &seen));
    EXPECT_EQ(HostPath("C:\\WINDOWS\\system32\\devmgmt.msc") + "\n", seen);
    EXPECT_EQ("", Calls());

    // The USB help beside the installer, whatever becomes of it.
    unlink(opened.c_str());
    WriteFile(TempPath("usbser.chm"), "<html></html>");
    LaunchUsbHelp(nullptr);
    EXPECT_TRUE(WaitForFile(opened, [](const std::string& c) { return !c.empty(); }, &seen));
    EXPECT_EQ("usbser.chm\n", seen);
}

TEST_F(LaunchersTest, WithoutAControlPanelEachLauncherSaysSo)
{
    RemoveRecorder();
    EXPECT_FALSE(LaunchModemControlPanel());
    LaunchAddHardware();
    WriteFile(HostPath("C:\\WINDOWS\\system32\\hdwwiz.cpl"), "");
    LaunchAddHardware();
    LaunchDeviceManager(nullptr);
    EXPECT_EQ(std::vector<std::string>(4, kNoControlPanel), boxes);
}

TEST_F(LaunchersTest, TheInstallPageOffersNextOnlyAfterTheControlPanelRan)
{
    CInstallPage page;
    page.OnSetActive();
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
    EXPECT_TRUE(page.BeginEnabled());
    page.OnOK();
    EXPECT_EQ("modem.cpl\nend\n", Calls());
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_NEXT), page.Buttons());
    EXPECT_FALSE(page.BeginEnabled());
    // Back and again: Back only, and the control panel can be run again.
    page.OnSetActive();
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
    EXPECT_TRUE(page.BeginEnabled());

    // Without a control panel the installer ends with its message, the buttons unchanged.
    RemoveRecorder();
    EXPECT_THROW(page.OnOK(), InstallerEnded);
    EXPECT_EQ(std::vector<std::string>{kNoControlPanel}, boxes);
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
}

TEST_F(LaunchersTest, TheLicenceIsReadByLinesAndOnlyAnAcceptedOneGoesOn)
{
    const struct {
        const char* file;
        const char* text;
    } texts[] = {
        {"one\ntwo", "one\r\ntwo\r\n"},
        {"one\r\ntwo\r\n", "one\r\ntwo\r\n"},
        {"a\r\n\r\nb\n", "a\r\n\r\nb\r\n"},
        {"", ""},
        {"cr\rinside\n", "cr\rinside\r\n"},
    };
    for (const auto& t : texts)
        EXPECT_EQ(t.text, CLicensePage::LicenseText(t.file)) << t.file;

    EXPECT_THROW(CLicensePage(), InstallerEnded);
    EXPECT_EQ(std::vector<std::string>{"Fatal Error: Could not open license file."}, boxes);

    WriteFile(TempPath("license.txt"), "Terms\r\nMore terms\r\n");
    CLicensePage page;
    EXPECT_EQ("Terms\r\nMore terms\r\n", std::string(page.m_text.GetString()));
    page.OnSetActive();
    EXPECT_EQ(CLicensePage::ChoiceNone, page.m_choice);
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
    page.m_choice = CLicensePage::ChoiceAccept;
    page.OnChoiceClicked();
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK | PSWIZB_NEXT), page.Buttons());
    // Declining after accepting takes Next away again.
    page.m_choice = CLicensePage::ChoiceDecline;
    page.OnChoiceClicked();
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
    page.m_choice = CLicensePage::ChoiceAccept;
    page.OnChoiceClicked();
    // Coming back clears the choice.
    page.OnSetActive();
    EXPECT_EQ(CLicensePage::ChoiceNone, page.m_choice);
    EXPECT_EQ(static_cast<DWORD>(PSWIZB_BACK), page.Buttons());
}

TEST_F(LaunchersTest, DriverFilesGoToTheDriverFolderOfTheWindowsDrive)
{
    const struct {
        const char* windows;
        const char* folder;
    } folders[] = {{"C:\\WINDOWS", "C:\\wireless.drv"},
                   {"D:\\WINNT", "D:\\wireless.drv"},
                   {"WINDOWS", "\\wireless.drv"},
                   {"", "\\wireless.drv"}};
    for (const auto& f : folders)
        EXPECT_EQ(f.folder, DriverFolder(f.windows)) << f.windows;

    WriteFile(TempPath("QTK.INF"), "new qtk\n");
    WriteFile(TempPath("lower.inf"), "lower\n");
    WriteFile(TempPath("usbser.SYS"), "driver\n");
    WriteFile(TempPath("readme.txt"), "not shipped\n");
    WriteFile(HostPath("C:\\WINDOWS\\inf\\qtk.inf"), "old qtk, from an earlier installer\n");

    CWelcomePage welcome;
    EXPECT_EQ(0, welcome.OnWizardNext());
    EXPECT_EQ("new qtk\n", ReadFile(HostPath("C:\\WIRELESS.DRV\\QTK.INF")));
    EXPECT_EQ("lower\n", ReadFile(HostPath("C:\\WIRELESS.DRV\\lower.inf")));
    EXPECT_EQ("driver\n", ReadFile(HostPath("C:\\WIRELESS.DRV\\usbser.SYS")));
    EXPECT_FALSE(Exists(HostPath("C:\\WIRELESS.DRV\\readme.txt")));
    EXPECT_EQ("new qtk\n", ReadFile(HostPath("C:\\WINDOWS\\inf\\QTK.INF")));  // overwritten
    EXPECT_EQ("lower\n", ReadFile(HostPath("C:\\WINDOWS\\inf\\lower.inf")));
    EXPECT_FALSE(Exists(HostPath("C:\\WINDOWS\\inf\\usbser.SYS")));

    // Windows on drive D.
    const std::string d = platform::RootPath("drive_d/WINNT/inf");
    ASSERT_TRUE(platform::MakeDirs(d));
    setenv("WINDIR", "D:\\WINNT", 1);
    CopyDriverFiles();
    EXPECT_EQ("new qtk\n", ReadFile(HostPath("D:\\wireless.drv\\QTK.INF")));
    EXPECT_EQ("driver\n", ReadFile(HostPath("D:\\wireless.drv\\usbser.SYS")));
    EXPECT_EQ("lower\n", ReadFile(d + "/lower.inf"));
    EXPECT_TRUE(boxes.empty());
}

TEST_F(LaunchersTest, TheRemoteAccessKeyOfEachWindowsFamily)
{
    auto withServiceKeyOnly = [] {
        ASSERT_TRUE(RemoteAccessService::Remove());
        HKEY key;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExA(HKEY_LOCAL_MACHINE, RemoteAccessService::kServiceKey, 0, nullptr,
                                  REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, &key, nullptr));
        RegCloseKey(key);
    };
    const struct {
        const char* profile;
        int none, serviceOnly, both;
    } cases[] = {
        {"xp", 0, 1, 1}, {"2000", 0, 1, 1}, {"nt4", 0, 1, 1}, {"vista", 0, 1, 1},
        {"me", 0, 1, 1},  // the NT key on ME
        {"98", 0, 0, 1},  {"95", 0, 0, 1},  // the network provider below it on 95 and 98
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.profile);
        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        ASSERT_TRUE(RemoteAccessService::Remove());
        EXPECT_EQ(c.none, CheckRemoteAccess());
        withServiceKeyOnly();
        EXPECT_EQ(c.serviceOnly, CheckRemoteAccess());
        ASSERT_TRUE(RemoteAccessService::Install());
        EXPECT_EQ(c.both, CheckRemoteAccess());
    }
    EXPECT_EQ(-666, CheckRemoteAccess([](LPOSVERSIONINFOA) -> BOOL { return FALSE; }));

    // A registry that cannot be read.
    const std::string hive = platform::RootPath("HKEY_LOCAL_MACHINE.reg");
    ASSERT_EQ(0, rename(hive.c_str(), (hive + ".kept").c_str()));
    ASSERT_EQ(0, mkdir(hive.c_str(), 0700));
    EXPECT_EQ(-1, CheckRemoteAccess());
    ASSERT_EQ(0, rmdir(hive.c_str()));
    ASSERT_EQ(0, rename((hive + ".kept").c_str(), hive.c_str()));
    EXPECT_EQ(1, CheckRemoteAccess());
}

}  // namespace
