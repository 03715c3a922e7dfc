// The uninstall dialog under a display: the run once the dialog shows, its marks and result
// text, Yes, Yes with Control and No, the log in Notepad; and the program's silent uninstall
// from its command line as a real process.
#include "platform/common/root.h"
#include "platform/gui/messageboxscript.h"
#include "platform/ipc/process.h"
#include "platform/mfc/dialogscript.h"
#include "platform/mfc/keystate.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/restart.h"
#include "platform/system/token.h"
#include "platform/system/version.h"
#include "tarnwick/osflags.h"
#include "tarnwick/resource.h"
#include "tarnwick/uninstalldlg.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using platform::system::HostPath;
using setuptest::FileExists;
using setuptest::KeyExists;
using setuptest::PutFile;

// Compared whole with the result text, so line breaks and spelling must match the dialog's string
// exactly. kFailure differs from it in the first sentence alone; both go on to ask about the
// restart.
const char* const kSuccess =
    "The uninstallation process was successful! For more details, please refer to the uninstall log "
    "file.\n\nYou will need to reboot your system in order to complete the uninstall process.\n\nWould you like "
    "to reboot at this time?";
const char* const kFailure =
    "An error occured during the uninstallation process! For more details, please refer to the uninstall log "
    "file.\n\nYou will need to reboot your system in order to complete the uninstall process.\n\nWould you like "
    "to reboot at this time?";

// The class library's dialog script: every dialog of a test announced, failures reported.
class UninstallGuiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        DialogScript::Install([](const std::string& failure) { ADD_FAILURE() << failure; });
    }
    void TearDown() override
    {
        DialogScript::CheckDone();
        DialogScript::Uninstall();
    }
};

// The flags are worked out from the current profile, so DetectOsFlags has to follow the change. A
// failed ASSERT_TRUE leaves this helper but not the test that called it.
void UseProfile(const char* profile)
{
    ASSERT_TRUE(platform::system::SetVersionProfile(profile));
    DetectOsFlags();
}

// The package installed, one adapter with two ports, the utility and a shortcut.
void SetUpMachine()
{
    setuptest::InstallPackage();
    setuptest::InstallAdapterWithPorts("K1", 2, setuptest::Port().numPorts);
    PutFile("C:\\WINDOWS\\system32\\tarnwick64.exe", "exe", 0755);
    PutFile("C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane\\Tarnwick.lnk", "l");
    PutFile("C:\\WINDOWS\\inf\\oem7.inf", "; Tarnwick Installation Script\r\n");
}

// What a run of the dialog left behind. The result of 0 is neither IDOK nor IDCANCEL and
// enabledAfter starts false, so a dialog that never showed cannot pass for a good run.
struct DialogRun {
    INT_PTR result = 0;
    UINT registryMark = 0, filesMark = 0;
    std::string text;
    bool enabledDuring = true, enabledAfter = false;
};

// Runs the dialog: the posted start delivered, then the steps of finish.
DialogRun RunDialog(const std::function<void(DialogDriver&)>& finish, const std::string& screenshot = "")
{
    DialogRun run;
    std::vector<unsigned> pauses;
    // Records the pauses. The hook belongs to the class and holds a reference to a local vector,
    // so it is taken off again after DoModal.
    CUninstallDlg::SetPause([&](unsigned ms) { pauses.push_back(ms); });
    CUninstallDlg dialog;
    // The script has to be in place before DoModal, which does not return until the dialog is
    // closed; finish must therefore end with a click that closes it.
    DialogScript::Expect(IDD_UNINSTALL, [&](DialogDriver& d) {
        EXPECT_FALSE(d.Visible(IDC_REGISTRY_TEXT));
        EXPECT_FALSE(d.Visible(IDC_FILES_ICON));
        d.DeliverPosted();  // the run
        // The whole uninstall has run by now, so marks, text and buttons are final. They are
        // copied into run because the windows are gone once DoModal returns.
        run.registryMark = dialog.RegistryMark();
        run.filesMark = dialog.FilesMark();
        run.text = d.Text(IDC_RESULT_TEXT).GetString();
        run.enabledAfter = d.Enabled(IDOK) && d.Enabled(IDCANCEL) && d.Enabled(IDC_VIEW_LOG);
        for (int id : {IDC_REGISTRY_TEXT, IDC_REGISTRY_ICON, IDC_FILES_TEXT, IDC_FILES_ICON})
            EXPECT_TRUE(d.Visible(id)) << id;
        if (!screenshot.empty())
            kelvo::test::SaveScreenshot(d.Window().GetWx(), screenshot);
        finish(d);
    });
    run.result = dialog.DoModal();
    CUninstallDlg::SetPause(nullptr);
    // Three pauses of 200 ms are expected whichever way the phases end.
    EXPECT_EQ(pauses, (std::vector<unsigned>{200, 200, 200}));
    return run;
}

TEST_F(UninstallGuiTest, RegistryPhaseFailingAndFilesSucceeding)
{
    UseProfile("xp");
    SetUpMachine();
    // Without the Ports class the registry phase fails.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}");
    DialogRun run = RunDialog([](DialogDriver& d) { d.Click(IDCANCEL); }, "tarnwick_uninstall_dialog");
    EXPECT_EQ(run.result, IDCANCEL);
    EXPECT_EQ(run.registryMark, static_cast<UINT>(IDI_EXCLAMATION));
    // The phases are marked separately: a failed registry phase does not stop the files phase, yet
    // one failure is enough for the failure text.
    EXPECT_EQ(run.filesMark, static_cast<UINT>(IDI_CHECK_MARK));
    EXPECT_EQ(run.text, kFailure);
    EXPECT_TRUE(run.enabledAfter);
    EXPECT_TRUE(platform::system::RestartRequests().empty());  // No does not restart
    EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem7.inf"));
}

// Runs the uninstall once per button. Yes with Control closes the dialog with IDOK just as Yes
// does, so the return value cannot tell them apart; the recorded restarts can.
TEST_F(UninstallGuiTest, YesRestartsYesWithControlAndNoDoNot)
{
    struct Case {
        const char* name;
        int button;
        bool control;
        INT_PTR result;
        std::vector<std::string> restarts;
    } cases[] = {
        {"yes", IDOK, false, IDOK, {"reboot"}},
        {"yes with control", IDOK, true, IDOK, {}},
        {"no", IDCANCEL, false, IDCANCEL, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The requests are kept in a file that outlives a case. Without emptying it, the "reboot"
        // of the first case would still be there in the second.
        kelvo::test::WriteFile(platform::RootPath("restart-requests"), "");
        UseProfile("xp");
        SetUpMachine();
        AfxHoldKeyForTest(VK_CONTROL, c.control);
        DialogRun run = RunDialog([&](DialogDriver& d) { d.Click(c.button); });
        AfxHoldKeyForTest(VK_CONTROL, false);
        EXPECT_EQ(run.result, c.result);
        EXPECT_EQ(run.registryMark, static_cast<UINT>(IDI_CHECK_MARK));
        EXPECT_EQ(run.filesMark, static_cast<UINT>(IDI_CHECK_MARK));
        EXPECT_EQ(run.text, kSuccess);
        EXPECT_EQ(platform::system::RestartRequests(), c.restarts);
        // The restart carries out what was left for it: the running utility goes.
        EXPECT_EQ(FileExists("C:\\WINDOWS\\system32\\tarnwick64.exe"), c.restarts.empty());
        if (!c.restarts.empty()) {
            EXPECT_TRUE(platform::system::PrivilegeEnabled("SeShutdownPrivilege"));
        }
    }
}

TEST_F(UninstallGuiTest, ViewLogOpensNotepadAndWaitsForIt)
{
    UseProfile("xp");
    ASSERT_TRUE(platform::system::MakeSystemFolders());
    std::string record = kelvo::test::TempPath("notepad-args");
    // A shell script plays Notepad. It writes each argument followed by a bar, so one argument
    // gives the path and a single "|", and a second one would show. Writing to .part and renaming
    // means that the record is never seen half written.
    PutFile("C:\\WINDOWS\\notepad.exe",
        "#!/bin/sh\nprintf '%s|' \"$@\" > '" + record + ".part' && mv '" + record + ".part' '" + record + "'\n",
        0755);
    RunDialog([&](DialogDriver& d) {
        d.Click(IDC_VIEW_LOG);  // returns once Notepad has ended
        EXPECT_EQ(kelvo::test::ReadFile(record), "C:\\WINDOWS\\Tarnwick.log|");
        ASSERT_TRUE(DeleteFileA("C:\\WINDOWS\\notepad.exe"));
        // The box has to be expected before the click, as it appears while Click is running. The
        // dialog stays open after it, so No is still needed to close it.
        MessageBoxScript::Expect("Could not locate uninstall log file.\n\nUnable to view uninstall results.", wxOK);
        d.Click(IDC_VIEW_LOG);
        d.Click(IDCANCEL);
    });
}

// Covers the words that start the uninstall without the dialog. Of the three, "uninstall reboot"
// alone asks for a restart; the other two leave the running utility's file for a later one.
TEST_F(UninstallGuiTest, UninstallRemovesAndRebootRestarts)
{
    struct Case {
        std::vector<std::string> words;
        bool restart;
    } cases[] = {
        {{"uninstall"}, false},
        {{"uninstall", "reboot"}, true},
        {{"/quiet"}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.words[0] + (c.words.size() > 1 ? " " + c.words[1] : ""));
        kelvo::test::WriteFile(platform::RootPath("restart-requests"), "");
        UseProfile("xp");
        SetUpMachine();
        EXPECT_EQ(setuptest::RunUtility(c.words), 0);
        EXPECT_FALSE(setuptest::NodeExists("USB\\VID_3B29&PID_0247\\K1"));
        EXPECT_FALSE(KeyExists("SYSTEM\\CurrentControlSet\\Services\\TarnSer"));
        EXPECT_FALSE(FileExists("C:\\WINDOWS\\inf\\oem7.inf"));
        EXPECT_FALSE(FileExists("C:\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane"));
        std::string log = kelvo::test::ReadFile(HostPath("C:\\WINDOWS\\Tarnwick.log"));
        // A failed step is logged with ">>> " in front, so none may appear anywhere; the whole log
        // is printed if one does.
        EXPECT_EQ(log.find(">>> "), std::string::npos) << log;
        EXPECT_EQ(platform::system::RestartRequests(),
                  c.restart ? std::vector<std::string>{"reboot"} : std::vector<std::string>{});
        EXPECT_EQ(FileExists("C:\\WINDOWS\\system32\\tarnwick64.exe"), !c.restart);
    }
}

}  // namespace
