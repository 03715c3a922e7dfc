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
        // The notices of the second plug come within three seconds of the refresh the first
        // started: they are not dropped, one refresh follows at the end of those seconds and
        // shows the whole unit.
        auto unitPorts = [&] {
            std::vector<std::string> ports;
            HTREEITEM unit = tree.GetRootItem() ? tree.GetNextSiblingItem(tree.GetRootItem()) : nullptr;
            for (HTREEITEM p = unit ? tree.GetChildItem(unit) : nullptr; p; p = tree.GetNextSiblingItem(p))
                ports.push_back(tree.GetItemText(p).str());
            return ports;
        };
        // Time passes: a refresh that waits runs when its timer fires at the end of the three
        // seconds (the dialog script holds timers until a step fires them).
        auto passThreeSeconds = [&] {
            if (!page.DeviceChangeRefreshDue())
                return;
            ASSERT_TRUE(page.HasTimer(CGeneralPage::kDeviceChangeTimer));
            g_now += 4;
            d.FireTimer(CGeneralPage::kDeviceChangeTimer);
        };
        const std::vector<std::string> whole = {"Port1 [COM5]", "Port2 [COM6]", "Port3 [COM7]", "Port4 [COM8]"};
        EXPECT_TRUE(kelvo::test::PumpUntil([&] {
            passThreeSeconds();
            return unitPorts() == whole;
        })) << host.Log();
        ASSERT_EQ(2u, RootTexts(tree).size());
        EXPECT_EQ("USB Serial Adapter [K12345678-1]", tree.GetItemText(tree.GetNextSiblingItem(tree.GetRootItem())));
        kelvo::test::SaveScreenshot(d.Window().GetWx(), "tarnwick_host_sheet");

        // Unplugged, and plugged back within three seconds of the refresh the unplug started:
        // it comes back without Refresh.
        g_now += 10;
        ASSERT_EQ(0, hosttest::HostCommand({"unplug", "V12345678-1"}, &out)) << out;
        ASSERT_TRUE(kelvo::test::PumpUntil([&] { return RootTexts(tree).size() == 1; })) << host.Log();
        ASSERT_EQ(0, hosttest::HostCommand({"replug", "V12345678-1"}, &out)) << out;
        ASSERT_TRUE(kelvo::test::PumpUntil([&] { return page.DeviceChangeRefreshDue(); })) << host.Log();
        EXPECT_EQ(1u, RootTexts(tree).size());
        EXPECT_TRUE(kelvo::test::PumpUntil([&] {
            passThreeSeconds();
            return RootTexts(tree).size() == 2 && unitPorts() == whole;
        })) << host.Log();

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
