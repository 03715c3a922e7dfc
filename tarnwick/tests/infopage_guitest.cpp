// The Version page under a display: its columns and the installed package's rows in the list
// control, and its tooltip. A screenshot goes to <build>/artifacts.
#include "platform/mfc/afx.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/infopage.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnapp.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/screenshot.h"
#include "testkit/harness/testenv.h"
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <string>
#include <vector>

// Runs the real application object with a scripted sheet. The package and the settings file are
// put in place first, because the page lists what it finds on the machine when it opens.
TEST(VersionPage, ListsTheInstalledPackageInItsColumns)
{
    ASSERT_TRUE(platform::system::SetVersionProfile("7"));
    // The family name has to be set before the application starts. It turns up in the sheet's
    // title, the tooltip and the description of the settings file.
    SetRegText("SYSTEM\\CurrentControlSet\\Services\\TarnSer", "Family", "Acme Serial");
    setuptest::InstallPackage();
    // The text is 9 characters and a line end of 2, which gives the "11" expected in column 2 of
    // the last row.
    kelvo::test::WriteFile(platform::system::HostPath(platform::system::SystemFolder() + "\\ozvport.ini"),
                           "[General]\r\n");
    std::vector<std::string> failures;
    DialogScript::Install([&](const std::string& f) { failures.push_back(f); });

    CTarnApp app;
    app.SetCommandLine("");
    // The script must be registered before InitInstance, which shows the sheet and runs these
    // steps inside it.
    DialogScript::ExpectSheet("Acme Serial Properties", [&](DialogDriver& d) {
        CTarnSheet& sheet = d.As<CTarnSheet>();
        // The version page is at index 1. It is made active before its list window is looked at.
        ASSERT_TRUE(sheet.SetActivePage(1));
        CInfoPage* page = dynamic_cast<CInfoPage*>(sheet.GetPage(1));
        ASSERT_NE(page, nullptr);
        EXPECT_FALSE(page->m_bWow64);
        CListCtrl& list = page->m_List;
        ASSERT_NE(list.m_hWnd, nullptr);
        ASSERT_EQ(list.GetColumnCount(), 5);
        EXPECT_EQ(d.Text(IDC_VERSION_GROUP), "Version Info");
        std::vector<std::string> files;
        for (int i = 0; i < list.GetItemCount(); ++i)
            files.push_back(list.GetItemText(i, 0).GetString());
        EXPECT_EQ(files, (std::vector<std::string>{"tarnser64.sys", "tarncoin64.dll", "quilcoin64.dll",
                                                   "tarnwick64.exe", "ozvport.ini"}));
        EXPECT_EQ(list.GetItemText(0, 1), "5.00.03");
        EXPECT_EQ(list.GetItemText(0, 4), "Tarnwick USB Serial Driver");
        EXPECT_EQ(list.GetItemText(4, 2), "11");
        EXPECT_EQ(list.GetItemText(4, 4), "Acme Serial configuration file");
        // A text file carries no version, so that column stays blank.
        EXPECT_EQ(list.GetItemText(4, 1), "");
        EXPECT_EQ(page->m_ToolTip.GetToolText(&list), "Acme Serial drivers and system files");
        // The fitted columns show their content.
        EXPECT_GT(list.GetColumnWidth(4), list.GetColumnWidth(2));
        kelvo::test::SaveScreenshot(sheet.GetWx(), "tarnwick_version_page");
        // Closes the sheet so that InitInstance can return.
        d.End(IDOK);
    });
    app.InitInstance();
    // Checked while the script is still installed, so a sheet that did not appear is added to
    // failures and reported below.
    DialogScript::CheckDone();
    DialogScript::Uninstall();
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
}
