// The installer's start-up, as the program runs it, under a display: the serial control
// library, the Remote Access check on each Windows family, the two files the wizard needs, and
// a start from another folder. Each fatal end shows its message and ends the installer with
// nothing written; a start that gets through shows the wizard, here cancelled. Screenshots of
// dialog 133 and of the first page go to <build>/artifacts.
#include "dialprep/nokwenapp.h"
#include "dialprep/nokwendlg.h"
#include "dialprep/resource.h"
#include "dialpreptest.h"
#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/dialup/remoteaccess.h"
#include "platform/mfc/afx.h"
#include "platform/registry/registry.h"
#include "platform/serial/commcontrol.h"
#include "platform/system/version.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using platform::dialup::RemoteAccessService;

namespace {

// Starts CNokwenApp once for each row of a table of machine states and checks how it ends. A pass
// builds a program folder, sets the Windows version, the Remote Access keys and the control
// libraries, scripts the dialog it expects, and then calls InitInstance, which must throw
// InstallerEnded. After that it compares the message boxes, the recorded end, the control
// registrations, the current folder and the registry. The passes share one process and one
// registry, so each must undo or overwrite what the one before it changed.
bool KeyExists(HKEY root, const char* name)
{
    HKEY key;
    if (RegOpenKeyExA(root, name, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

class StartupTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        // The script reports its failures through this callback; they are only collected here and
        // become test failures in TearDown.
        DialogScript::Install([this](const std::string& f) { failures_.push_back(f); });
    }
    void TearDown() override
    {
        // CheckDone has to come before Uninstall and before the loop, since it can still add
        // failures for dialogs that were expected and not shown.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        for (const std::string& f : failures_)
            ADD_FAILURE() << f;
        // Repeats what the end of each pass does, for the case that an ASSERT left the test in the
        // middle of one.
        platform::RestoreExports();
        DialprepTest::TearDown();
    }
    std::vector<std::string> failures_;
};

// BothKeys is what RemoteAccessService::Install makes; ServiceKeyOnly is the service key created
// by hand, without the network provider. Unreadable has both keys installed but the registry's
// file made impossible to read.
enum Keys { NoKeys, ServiceKeyOnly, BothKeys, Unreadable };
enum Shown { Nothing, Dialog133, Wizard };

TEST_F(StartupTest, EachStartUpCheckEndsWithItsMessageOrShowsTheWizard)
{
    const std::string source = kelvo::test::SourceDir() + "/dialprep/dist/";
    // The pair with ServiceKeyOnly shows the difference between the Windows families: the same
    // registry ends with dialog 133 on 98, but gets through to the wizard on ME.
    const struct {
        const char* what;
        const char* profile;
        Keys keys;
        std::vector<const char*> takenAway;  // serial control libraries
        bool license, providers;
        std::vector<std::string> boxes;
        Shown shown;
        // The two missing files expect NotEnded although the installer does end: those paths throw
        // after their message without recording an end of their own.
        CNokwenApp::End end;
    } cases[] = {
        {"no serial control library", "xp", BothKeys, {"mscomm32.ocx", "prvmscom.ocx"}, true, true,
         {"Fatal Error. Failed ot load Mscomm32.ocx"}, Nothing, CNokwenApp::NoCommControl},
        {"only the private copy of the control", "xp", BothKeys, {"mscomm32.ocx"}, true, true, {},
         Wizard, CNokwenApp::Cancelled},
        {"no Remote Access on XP", "xp", NoKeys, {}, true, true, {}, Dialog133,
         CNokwenApp::NoDialUp},
        {"no Remote Access on ME", "me", NoKeys, {}, true, true, {}, Dialog133,
         CNokwenApp::NoDialUp},
        {"no network provider on 98", "98", ServiceKeyOnly, {}, true, true, {}, Dialog133,
         CNokwenApp::NoDialUp},
        {"the service key is enough on ME", "me", ServiceKeyOnly, {}, true, true, {}, Wizard,
         CNokwenApp::Cancelled},
        {"the network provider on 95", "95", BothKeys, {}, true, true, {}, Wizard,
         CNokwenApp::Cancelled},
        {"a registry that cannot be read", "xp", Unreadable, {}, true, true, {"Unknown OS."},
         Nothing, CNokwenApp::UnknownOs},
        {"no license.txt", "xp", BothKeys, {}, false, true,
         {"Fatal Error: Could not open license file."}, Nothing, CNokwenApp::NotEnded},
        {"no dialprep.ini", "xp", BothKeys, {}, true, false, {"Could not open init file"}, Nothing,
         CNokwenApp::NotEnded},
    };
    // Counts the passes from 1. It gives each one a fresh folder name and picks the pass whose
    // wizard is photographed.
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The program's folder, away from the current one (the test's folder, which holds
        // neither file).
        const std::string folder = TempPath("program" + std::to_string(++n));
        ASSERT_EQ(0, mkdir(folder.c_str(), 0700));
        if (c.license)
            WriteFile(folder + "/license.txt", ReadFile(source + "license.txt"));
        if (c.providers)
            WriteFile(folder + "/dialprep.ini", ReadFile(source + "dialprep.ini"));
        // The start before this one left the process in its own program folder. Going back to the
        // test's folder makes sure the files are found only if the installer changes to its folder
        // by itself.
        ASSERT_EQ(0, chdir(kelvo::test::TempDir().c_str()));

        ASSERT_TRUE(platform::system::SetVersionProfile(c.profile));
        // Begins from no keys at all, so that those of the previous pass cannot make this one
        // succeed.
        ASSERT_TRUE(RemoteAccessService::Remove());
        if (c.keys == BothKeys || c.keys == Unreadable) {
            ASSERT_TRUE(RemoteAccessService::Install());
        } else if (c.keys == ServiceKeyOnly) {
            HKEY key;
            ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                                     RemoteAccessService::kServiceKey, 0, nullptr,
                                                     REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr,
                                                     &key, nullptr));
            RegCloseKey(key);
        }
        const std::string hive = platform::RootPath("HKEY_LOCAL_MACHINE.reg");
        // A directory under the hive file's name cannot be read as a file, whatever rights the
        // test runs with. This has to come after Install, which needs the registry still working.
        if (c.keys == Unreadable) {
            ASSERT_EQ(0, rename(hive.c_str(), (hive + ".kept").c_str()));
            ASSERT_EQ(0, mkdir(hive.c_str(), 0700));
        }
        for (const char* library : c.takenAway)
            platform::TakeAwayExport(library, nullptr);

        // The dialogs are modal and run inside InitInstance, so what to do with them must be
        // scripted before the call.
        if (c.shown == Dialog133) {
            DialogScript::Expect(IDD_NODIALUP, [](DialogDriver& d) {
                kelvo::test::SaveScreenshot(d.Window().GetWx(), "dialprep_no_dialup");
                d.Click(IDOK);
            });
        } else if (c.shown == Wizard) {
            DialogScript::ExpectSheet(CNokwenApp::kCaption, [&](DialogDriver& d) {
                CNokwenDlg& wizard = d.As<CNokwenDlg>();
                ASSERT_EQ(7, wizard.GetPageCount());
                ASSERT_EQ(&wizard.m_welcome, wizard.GetActivePage());
                EXPECT_EQ("Welcome to the Brenmoor (QTK), LLC Satellite Modem and DUN "
                          "Installer\r\nversion 2.3",
                          d.Text(IDC_WELCOME_TITLE).str());
                EXPECT_TRUE(d.Enabled(ID_WIZNEXT));
                EXPECT_FALSE(d.Enabled(ID_WIZBACK));
                // Item throws when the window has no control with that id.
                EXPECT_ANY_THROW(d.Item(IDHELP));  // no Help button
                EXPECT_STREQ("CNokwenDlg", wizard.GetRuntimeClass()->m_lpszClassName);
                // Pass 2, with only the private control library, is the first that reaches the
                // wizard; one picture is enough.
                if (n == 2)
                    kelvo::test::SaveScreenshot(wizard.GetWx(), "dialprep_welcome_page");
                d.Click(IDCANCEL);
            });
        }

        // The registration count runs on through the passes, so only its growth is compared: 3
        // before must be 4 after, or still 3 when no control library could be loaded.
        const int registrations = platform::CommControlRegistrationCount();
        boxes.clear();
        {
            // The inner block destroys the application before the checks below. LastEnd can be
            // read after the exception because the object outlives the call that threw.
            CNokwenApp app;
            app.SetProgramFolder(folder + "/");
            EXPECT_THROW(app.InitInstance(), InstallerEnded);
            EXPECT_EQ(c.end, app.LastEnd());
        }
        EXPECT_EQ(c.boxes, boxes);
        EXPECT_EQ(registrations + (c.end == CNokwenApp::NoCommControl ? 0 : 1),
                  platform::CommControlRegistrationCount());
        // It worked in its own folder, and wrote no profile.
        char here[4096];
        ASSERT_NE(nullptr, getcwd(here, sizeof here));
        // The folder was handed over with a closing slash, but getcwd gives it without one, so the
        // comparison is with the plain name.
        EXPECT_EQ(folder, here);
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\Brenmoor, LLC"));
        EXPECT_FALSE(KeyExists(HKEY_CURRENT_USER, "Software\\QTK Kelvo"));

        // Puts the real hive back in the directory's place. The passes that follow need a readable
        // registry to get as far as their missing files.
        if (c.keys == Unreadable) {
            ASSERT_EQ(0, rmdir(hive.c_str()));
            ASSERT_EQ(0, rename((hive + ".kept").c_str(), hive.c_str()));
        }
        platform::RestoreExports();
        // Looks for a dialog that never appeared before the next pass scripts its own, so that a
        // leftover expectation is not met by the wrong start.
        DialogScript::CheckDone();
    }
}

}  // namespace
