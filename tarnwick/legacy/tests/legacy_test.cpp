// The 32-bit build's branches without a display: the WOW64 question per profile, the NT 4
// uninstall through the earlier packages' uninstall programs, and the Version page's file lists
// of each Windows version.
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/registry/registry.h"
#include "platform/system/folders.h"
#include "platform/system/security.h"
#include "platform/system/version.h"
#include "tarnwick/advancedpage.h"
#include "tarnwick/infopage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/tarnapp.h"
#include "tarnwick/tests/testregistry.h"
#include "tarnwick/uninstaller.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <wx/msgdlg.h>

#include <string>
#include <vector>

#ifndef TARNWICK_BUILD32
#error "the legacy tests need the 32-bit build's branches"
#endif

namespace {

// The trailing backslash lets a test append an entry's key name directly.
const std::string kUninstall = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";

// Switches the simulated Windows version and width, then derives OsFlags from it as the program
// does at start. The ASSERTs end only this helper, so after a failed one the calling test is
// marked failed but runs on.
void UseProfile(const char* name, bool is64Bit = false)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(name));
    ASSERT_TRUE(platform::system::SetVersionIs64Bit(is64Bit));
    // Cleared first because DetectOsFlags leaves the old value standing when the version query
    // fails or the NT version is not 4, 5 or 6; a previous profile's flags would then leak into
    // this one.
    OsFlags = 0;
    DetectOsFlags();
}

// A program that appends its name and arguments to the record, one run a line.
void InstallRecorder(const std::string& drivePath, const std::string& record)
{
    std::string host = platform::system::HostPath(drivePath);
    ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.rfind('/'))));
    // The script opens the record with >>, so runs add up in the order they happen: first.exe
    // started with -y adds the line "first.exe -y". The record file does not exist until the first
    // run.
    kelvo::test::WriteFile(host, "#!/bin/sh\necho \"$(basename \"$0\") $*\" >> '" + record + "'\n");
    ASSERT_EQ(chmod(host.c_str(), 0755), 0);
}

// Takes a host path, not a drive path as InstallRecorder does. A folder of that name counts as
// existing too.
bool FileExists(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The page's Uninstall button handler, as the button calls it.
struct AdvancedPage : CAdvancedPage {
    using CAdvancedPage::OnUninstall;
};

// Gives each test a process declared as 32-bit and a message box script, so that the pages' boxes
// are answered without a display.
class LegacyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        platform::system::DeclareProcess32Bit(true);
        // ADD_FAILURE is not fatal: a failure the script reports marks the test as failed, but the
        // code that opened the box still runs to its end.
        MessageBoxScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
    }
    void TearDown() override { MessageBoxScript::CheckDone(); }
};

}  // namespace

// "xp" and "vista" stand in the table in both widths, so the answer has to follow the width of the
// system and not its version: "xp" gives false at 32 bits and true at 64.
TEST_F(LegacyTest, Wow64OnlyUnder64BitProfiles)
{
    struct Case {
        const char* profile;
        bool is64Bit;
        bool wow64;
    } cases[] = {{"95", false, false},  {"98", false, false}, {"me", false, false},   {"nt4", false, false},
                 {"2000", false, false}, {"xp", false, false}, {"xp", true, true},     {"vista", false, false},
                 {"vista", true, true},  {"7", true, true}};
    for (const Case& c : cases) {
        UseProfile(c.profile, c.is64Bit);
        EXPECT_EQ(IsRunningUnderWow64(), c.wow64) << c.profile << (c.is64Bit ? " 64-bit" : "");
    }
}

// Runs the uninstall three times against one record file: with no matching entry, with three
// matching entries through the page, and once more through CUninstaller directly. The record is
// never cleared, so later expectations include the earlier runs.
TEST_F(LegacyTest, Nt4UninstallRunsTheOzvUninstallStringsInOrderEachWaitedFor)
{
    UseProfile("nt4");
    const std::string record = kelvo::test::TempPath("uninstall-runs.txt");
    InstallRecorder("C:\\Program Files\\Ozv\\first.exe", record);
    InstallRecorder("C:\\Program Files\\Ozv\\second.exe", record);
    InstallRecorder("C:\\Program Files\\Other\\other.exe", record);

    // No entry with an "OZV" value: the warning, and nothing runs.
    SetRegText(kUninstall + "Other", "UninstallString", "\"C:\\Program Files\\Other\\other.exe\" /remove");
    // "Other" has an uninstall string that would work but no "OZV" value. It stays registered for
    // the later runs too, so the absence of other.exe from their records shows that it is passed
    // over there as well.
    AdvancedPage page;
    // The answer must be scripted before OnUninstall, which opens the box and needs its answer
    // before it can return.
    MessageBoxScript::Expect("Could not locate USB drivers to uninstall.", wxOK);
    page.OnUninstall();
    EXPECT_FALSE(FileExists(record));
    std::vector<MessageBoxScript::Box> shown = MessageBoxScript::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Uninstall Drivers");
    // Masked because the style carries the button bits as well as the icon.
    EXPECT_EQ(shown[0].style & wxICON_WARNING, wxICON_WARNING);
    MessageBoxScript::CheckDone();

    // Two packages carry "OZV" (any type); one of them names a program that is not there.
    SetRegText(kUninstall + "A Ozv Ports", "UninstallString", "\"C:\\Program Files\\Ozv\\first.exe\" -y");
    // A DWORD here and text on "C Ozv Printer": the presence of the value selects an entry, not
    // its type.
    SetRegDword(kUninstall + "A Ozv Ports", "OZV", 1);
    // Placed between the two working entries, so that second.exe in the record shows that a
    // program which cannot be started does not stop the ones after it.
    SetRegText(kUninstall + "B Gone", "UninstallString", "C:\\gone\\nothing.exe");
    SetRegText(kUninstall + "B Gone", "OZV", "");
    SetRegText(kUninstall + "C Ozv Printer", "UninstallString", "\"C:\\Program Files\\Ozv\\second.exe\" -y -p");
    SetRegText(kUninstall + "C Ozv Printer", "OZV", "printer");
    MessageBoxScript::Expect(
        "You will need to reboot your computer to complete the uninstall process.\n\nWould you like to reboot now?",
        wxNO);
    // The answer to the restart question is No, so the handler returns and the test can go on to
    // read the record.
    page.OnUninstall();
    // Both ran, in list order, and had ended when the uninstall went on.
    EXPECT_EQ(kelvo::test::ReadFile(record), "first.exe -y\nsecond.exe -y -p\n");
    shown = MessageBoxScript::Shown();
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].caption, "Reboot Now?");
    // The log was made anew and stays empty.
    EXPECT_EQ(kelvo::test::ReadFile(platform::system::HostPath("C:\\WINDOWS\\Tarnwick.log")), "");

    // The uninstaller's own answer.
    CUninstaller uninstaller;
    // True although the program of "B Gone" cannot start. The recorders do not delete their own
    // registry entries, so both are found again and the record grows from two lines to four.
    EXPECT_TRUE(uninstaller.RunOzvUninstallStrings());
    EXPECT_EQ(kelvo::test::ReadFile(record), "first.exe -y\nsecond.exe -y -p\nfirst.exe -y\nsecond.exe -y -p\n");
}

// Checks the list of paths first, for four versions and with none of the files created by the
// test, and then the rows, which depend on what is on the disk. Order counts in both, since whole
// vectors are compared.
TEST_F(LegacyTest, VersionPageFileListsPerWindowsVersion)
{
    struct Case {
        const char* profile;
        // The part of the list that differs by version, and which comes first. On 95 the four USB
        // stack drivers are bare names without a folder, while 98 has them under SYSTEM32\drivers.
        std::vector<std::string> files;
    } cases[] = {
        {"95",
         {"C:\\WINDOWS\\SYSTEM\\tarnser.sys", "C:\\WINDOWS\\SYSTEM\\ozvptr.sys", "uhcd.sys", "openhci.sys",
          "usbhub.sys", "usbd.sys", "C:\\WINDOWS\\SYSTEM\\vmm32\\ntkern.vxd", "C:\\WINDOWS\\SYSTEM\\ozvport.vxd",
          "C:\\WINDOWS\\SYSTEM\\ozvpenum.vxd", "C:\\WINDOWS\\SYSTEM\\ozvlhlan.sys", "C:\\WINDOWS\\SYSTEM\\ozvptrci.dll"}},
        {"98",
         {"C:\\WINDOWS\\SYSTEM\\tarnser.sys", "C:\\WINDOWS\\SYSTEM\\ozvptr.sys",
          "C:\\WINDOWS\\SYSTEM32\\drivers\\uhcd.sys", "C:\\WINDOWS\\SYSTEM32\\drivers\\openhci.sys",
          "C:\\WINDOWS\\SYSTEM32\\drivers\\usbhub.sys", "C:\\WINDOWS\\SYSTEM32\\drivers\\usbd.sys",
          "C:\\WINDOWS\\SYSTEM\\vmm32\\ntkern.vxd", "C:\\WINDOWS\\SYSTEM\\ozvport.vxd",
          "C:\\WINDOWS\\SYSTEM\\ozvpenum.vxd", "C:\\WINDOWS\\SYSTEM\\ozvlhlan.sys", "C:\\WINDOWS\\SYSTEM\\ozvptrci.dll"}},
        {"nt4",
         {"C:\\WINDOWS\\system32\\drivers\\tarnser.sys", "C:\\WINDOWS\\system32\\drivers\\ozvptr.sys",
          "C:\\WINDOWS\\system32\\drivers\\usbd.sys", "C:\\WINDOWS\\system32\\drivers\\usbhub.sys",
          "C:\\WINDOWS\\system32\\drivers\\usbhid.sys", "C:\\WINDOWS\\system32\\drivers\\usbprint.sys",
          "C:\\WINDOWS\\system32\\drivers\\usbtq.sys", "C:\\WINDOWS\\system32\\drivers\\usbhx.sys",
          "C:\\WINDOWS\\system32\\usbhxdll.dll", "C:\\WINDOWS\\system32\\drivers\\ozvlhlan.sys",
          "C:\\WINDOWS\\system32\\drivers\\ozvlhusb.sys", "C:\\WINDOWS\\system32\\lhprop.dll"}},
        {"xp",
         {"C:\\WINDOWS\\system32\\drivers\\tarnser.sys", "C:\\WINDOWS\\system32\\drivers\\ozvptr.sys",
          "C:\\WINDOWS\\system32\\drivers\\ozvenum.sys", "C:\\WINDOWS\\system32\\drivers\\ozvlhlan.sys",
          "C:\\WINDOWS\\system32\\tarncoinstaller.dll", "C:\\WINDOWS\\system32\\tarncoin.dll",
          "C:\\WINDOWS\\system32\\quilcoin.dll", "C:\\WINDOWS\\system32\\ozvport.ini"}},
    };
    // Names that end the list on each of the four versions. They are joined to the system folder
    // below, so only the folder in front of them changes.
    const std::vector<std::string> always = {"ozvptrmn.dll", "ozvptrin.dll", "tarnvdd.dll",  "tarnui.dll",
                                             "usbrelay.dll", "ozvusb.exe",   "usbdock.exe",  "ozvusbui.exe",
                                             "tarnwick.exe", "tolvimar.exe"};
    for (const Case& c : cases) {
        UseProfile(c.profile);
        char folder[MAX_PATH];
        // Asked anew for each profile, after the switch, because the folder depends on the
        // version. Zero is the function's failure result, and the buffer would then hold nothing
        // usable.
        ASSERT_GT(GetSystemDirectoryA(folder, sizeof folder), 0u);
        std::vector<std::string> expected = c.files;
        for (const std::string& name : always)
            expected.push_back(std::string(folder) + "\\" + name);
        std::vector<std::string> listed;
        // DriverFiles gets the folder and the flags as arguments and is static, so it can be
        // checked without a page. It names files whether they exist or not; leaving out the absent
        // ones is left to ListDriverFiles.
        for (const CInfoPage::DriverFile& f : CInfoPage::DriverFiles(folder, OsFlags))
            listed.push_back(f.path);
        EXPECT_EQ(listed, expected) << c.profile;
    }

    // Rows on Windows 98 for what is there; the driver in the system folder, the USB stack in
    // SYSTEM32\drivers, the settings file not listed on 9x.
    UseProfile("98");
    for (const char* path : {"C:\\WINDOWS\\SYSTEM\\tarnser.sys", "C:\\WINDOWS\\SYSTEM32\\drivers\\usbd.sys",
                             "C:\\WINDOWS\\SYSTEM\\ozvport.ini", "C:\\WINDOWS\\SYSTEM\\tarnwick.exe"}) {
        std::string host = platform::system::HostPath(path);
        ASSERT_TRUE(platform::MakeDirs(host.substr(0, host.rfind('/'))));
        // One byte is no version resource, yet such a file still gets its row.
        kelvo::test::WriteFile(host, "x");
    }
    // The page is never opened as a window, so the family is set by hand and ListDriverFiles is
    // called directly.
    CInfoPage page;
    page.m_strFamily = "USB Serial Ports";
    ASSERT_TRUE(page.ListDriverFiles());
    std::vector<std::string> rows;
    for (const CInfoPage::Row& r : page.Rows())
        rows.push_back(r.file.GetString());
    // Four files were created and three rows come back: ozvport.ini is on the disk but belongs to
    // the NT list. The rows hold names without folders, in the order of the list and not of
    // creation.
    EXPECT_EQ(rows, (std::vector<std::string>{"tarnser.sys", "usbd.sys", "tarnwick.exe"}));
}
