// The utility's sheet under a display while a real driver host plugs and unplugs adapters: the
// host's notices reach the General page as WM_DEVICECHANGE and the tree follows. A screenshot
// goes to <build>/artifacts.
#include "driver/host/tests/hostprocess.h"
#include "platform/mfc/afx.h"
#include "platform/system/version.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnapp.h"
#include "tarnwick/tarnsheet.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <string>
#include <vector>

using hosttest::HostProcess;

namespace {

time_t g_now = 1000;
time_t FixedClock()
{
    return g_now;
}

std::vector<std::string> RootTexts(CTreeCtrl& tree)
{
    std::vector<std::string> texts;
    for (HTREEITEM item = tree.GetRootItem(); item; item = tree.GetNextSiblingItem(item))
        texts.push_back(tree.GetItemText(item).str());
    return texts;
}

TEST(HostSheetTest, TheTreeFollowsPluggingAndUnplugging)
{
    std::vector<std::string> failures;
    DialogScript::Install([&](const std::string& f) { failures.push_back(f); });
    ASSERT_TRUE(platform::system::SetVersionProfile("7"));
    CGeneralPage::SetClock(&FixedClock);

    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=V12345678-1,ports=4"})) << host.Log();

    CTarnApp app;
    app.SetCommandLine("");
    DialogScript::ExpectSheet("USB Serial Ports", [&](DialogDriver& d) {
        CGeneralPage& page = *d.As<CTarnSheet>().GeneralPage();
        CTreeCtrl& tree = page.m_Tree;
        EXPECT_EQ((std::vector<std::string>{"USB Serial Adapter [V12345678]"}), RootTexts(tree));
        ASSERT_TRUE(kelvo::test::PumpUntil([&] { return page.m_Notices.Watching(); }));

        std::string out;
        g_now += 10;
        ASSERT_EQ(0, hosttest::HostCommand({"plug", "ti:serial=K12345678-1,ports=2"}, &out)) << out;
        ASSERT_EQ(0, hosttest::HostCommand({"plug", "ti:serial=K12345678-2,ports=2"}, &out)) << out;
        EXPECT_TRUE(kelvo::test::PumpUntil([&] { return RootTexts(tree).size() == 2; }))
            << host.Log();
        // The notices of the second plug came within three seconds of the refresh the first
        // started: a refresh by hand shows the whole unit.
        d.Click(IDC_REFRESH);
        ASSERT_EQ(2u, RootTexts(tree).size());
        HTREEITEM unit = tree.GetNextSiblingItem(tree.GetRootItem());
        EXPECT_EQ("USB Serial Adapter [K12345678-1]", tree.GetItemText(unit));
        std::vector<std::string> ports;
        for (HTREEITEM p = tree.GetChildItem(unit); p; p = tree.GetNextSiblingItem(p))
            ports.push_back(tree.GetItemText(p).str());
        EXPECT_EQ((std::vector<std::string>{"Port1 [COM5]", "Port2 [COM6]", "Port3 [COM7]",
                                            "Port4 [COM8]"}),
                  ports);
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_host_sheet");

        g_now += 10;
        ASSERT_EQ(0, hosttest::HostCommand({"unplug", "V12345678-1"}, &out)) << out;
        EXPECT_TRUE(kelvo::test::PumpUntil([&] { return RootTexts(tree).size() == 1; }))
            << host.Log();
        EXPECT_EQ((std::vector<std::string>{"USB Serial Adapter [K12345678-1]"}), RootTexts(tree));

        g_now += 10;
        ASSERT_EQ(0, hosttest::HostCommand({"unplug", "K12345678-1"}, &out)) << out;
        ASSERT_EQ(0, hosttest::HostCommand({"unplug", "K12345678-2"}, &out)) << out;
        EXPECT_TRUE(kelvo::test::PumpUntil(
            [&] { return page.StatusText() == "No USB Serial Ports devices were detected."; }));
        d.Click(IDOK);
    });
    EXPECT_FALSE(app.InitInstance());
    DialogScript::CheckDone();
    DialogScript::Uninstall();
    CGeneralPage::SetClock(nullptr);
    for (const std::string& f : failures)
        ADD_FAILURE() << f;
}

}  // namespace
