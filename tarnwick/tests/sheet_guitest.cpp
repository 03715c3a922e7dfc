// The utility's sheet under a display, on devices answered by the tests: the caption from the
// family name, the single closing button, the General page's tree, buttons and tooltips, the
// Information dialog; the usage text of a wrong command line; a tooltip registered twice. A
// screenshot of the General page goes to <build>/artifacts.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/afx.h"
#include "platform/registry/registry.h"
#include "platform/system/version.h"
#include "tarnwick/adapterdevice.h"
#include "tarnwick/generalpage.h"
#include "tarnwick/osflags.h"
#include "tarnwick/portinfodlg.h"
#include "tarnwick/resource.h"
#include "tarnwick/tarnapp.h"
#include "tarnwick/tarnsheet.h"
#include "tarnwick/tests/adapterreplies.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/screenshot.h"

#include <gtest/gtest.h>
#include <wx/window.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace {

// ReadFake is a free function with no fixture to reach, so its replies live here, keyed by device
// number. SetUp empties the map so that no device carries over from one test to the next.
std::map<UINT, TarnwickReplies> g_devices;

// Answers for TARNWICK_TYPE_SERIAL alone: another type is sent to end() and so takes the same
// false path as an unknown number, with replies left as it was.
bool ReadFake(UINT type, UINT n, TarnwickReplies& replies)
{
    auto it = type == TARNWICK_TYPE_SERIAL ? g_devices.find(n) : g_devices.end();
    if (it == g_devices.end())
        return false;
    replies = it->second;
    return true;
}

// Call it before InitInstance. Writing the value also creates the driver's service key, which
// takes the Debug entry off the context menu.
void SetFamily(const char* family)
{
    SetRegText("SYSTEM\\CurrentControlSet\\Services\\TarnSer", "Family", family);
}

class SheetTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_devices.clear();
        // g_szFamily is a global that start-up fills. Without clearing, a family set by one test
        // would show in the caption of the next.
        std::memset(g_szFamily, 0, sizeof g_szFamily);
        SetAdapterDeviceReader(&ReadFake);
        ASSERT_TRUE(platform::system::SetVersionProfile("7"));
        // The handler captures this fixture, so TearDown has to uninstall it before the fixture
        // goes away.
        DialogScript::Install([this](const std::string& f) { failures_.push_back(f); });
    }
    void TearDown() override
    {
        // Runs while the handler is still installed and ahead of the loop, so that what it reports
        // lands in failures_ and is turned into test failures.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        for (const std::string& f : failures_)
            ADD_FAILURE() << f;
        SetAdapterDeviceReader(nullptr);
    }
    std::vector<std::string> failures_;
};

// The defaults describe an ordinary unit; passing model 3 gives a device whose buttons behave
// differently. The serial fills two of the string slots, and the strings are told apart by
// position, so the empty one must stay.
ReplyPlan Plan(const char* serial, unsigned model = 0x0201)
{
    ReplyPlan s;
    s.modelCode = model;
    s.strings = {"Tarnwick Ltd", "USB-4COM", serial, "PN-4000", "", "2024-03-01", serial};
    return s;
}

// Three devices make two tree items: V12345678-1 and V12345678-2 differ only after the dash and
// merge into one unit, while V00000003-1 stands alone.
TEST_F(SheetTest, TheSheetNamedAfterTheFamilyListsTheUnitsAndOpensInformation)
{
    SetFamily("Acme Serial");
    g_devices[1] = MakeReplies(Plan("V12345678-1"));
    g_devices[2] = MakeReplies(Plan("V12345678-2"));
    g_devices[3] = MakeReplies(Plan("V00000003-1", 3));

    CTarnApp app;
    app.SetCommandLine("");
    // Queued before InitInstance, which shows the sheet modally; the body runs in there, while the
    // sheet and its windows exist. An ASSERT in it leaves the lambda, not the test.
    DialogScript::ExpectSheet("Acme Serial Properties", [&](DialogDriver& d) {
        CTarnSheet& sheet = d.As<CTarnSheet>();
        EXPECT_EQ(&sheet, app.m_pSheet);
        EXPECT_STREQ("Acme Serial", g_szFamily);
        ASSERT_EQ(3, sheet.GetPageCount());
        EXPECT_EQ("General", sheet.GetPage(0)->GetCaption());
        EXPECT_EQ("Version", sheet.GetPage(1)->GetCaption());
        EXPECT_EQ("Advanced", sheet.GetPage(2)->GetCaption());
        EXPECT_TRUE(sheet.m_psh.dwFlags & PSH_NOAPPLYNOW);
        EXPECT_FALSE(sheet.m_psh.dwFlags & PSH_HASHELP);

        // One closing button, where Cancel stood.
        EXPECT_FALSE(d.Visible(IDCANCEL));
        EXPECT_FALSE(d.Enabled(IDCANCEL));
        EXPECT_TRUE(d.Visible(IDOK));
        RECT ok, cancel;
        // A hidden window keeps its rectangle, so Cancel's can still be read to prove that OK was
        // moved onto its place.
        d.Item(IDOK)->GetWindowRect(&ok);
        d.Item(IDCANCEL)->GetWindowRect(&cancel);
        EXPECT_EQ(cancel.left, ok.left);
        EXPECT_EQ(cancel.top, ok.top);

        CGeneralPage& page = *sheet.GeneralPage();
        ASSERT_EQ(&page, sheet.GetActivePage());
        EXPECT_EQ("Acme Serial", page.m_strFamily);
        // Activation posted a refresh; deliver it.
        d.DeliverPosted();
        // A lower bound: the refresh just delivered comes on top of at least one made earlier.
        EXPECT_GE(page.RefreshCount(), 2);

        CTreeCtrl& tree = page.m_Tree;
        EXPECT_TRUE(tree.IsWindowVisible());
        HTREEITEM unit = tree.GetRootItem();
        ASSERT_NE(nullptr, unit);
        EXPECT_EQ("USB-4COM [V12345678]", tree.GetItemText(unit));
        int ports = 0;
        for (HTREEITEM p = tree.GetChildItem(unit); p; p = tree.GetNextSiblingItem(p))
            ++ports;
        // Eight children are the ports of both merged devices, four from each.
        EXPECT_EQ(8, ports);
        HTREEITEM modem = tree.GetNextSiblingItem(unit);
        ASSERT_NE(nullptr, modem);
        EXPECT_EQ("USB-4COM [V00000003]", tree.GetItemText(modem));

        // Nothing selected yet: only Save Config and Refresh.
        EXPECT_FALSE(d.Enabled(IDC_INFORMATION));
        EXPECT_TRUE(d.Enabled(IDC_SAVECONFIG));
        EXPECT_TRUE(d.Visible(IDC_REFRESH));
        EXPECT_FALSE(d.Visible(IDC_DEBUG));

        // The buttons follow the selection within the call; no posted message has to be delivered
        // first.
        tree.SelectItem(unit);
        EXPECT_TRUE(d.Enabled(IDC_INFORMATION));
        EXPECT_TRUE(d.Enabled(IDC_CONFIGURE));
        EXPECT_TRUE(d.Enabled(IDC_TESTPORTS));
        EXPECT_FALSE(d.Enabled(IDC_UPDATE));
        EXPECT_FALSE(d.Enabled(IDC_PORTSTATUS));
        EXPECT_EQ("Get detailed information about this Acme Serial",
                  page.m_ToolTip.GetToolText(page.GetDlgItem(IDC_INFORMATION)));
        EXPECT_EQ("List of discovered Acme Serials", page.m_ToolTip.GetToolText(&tree));

        // First child, then two siblings on: the unit's third port, which carries COM5.
        HTREEITEM port3 = tree.GetNextSiblingItem(tree.GetNextSiblingItem(tree.GetChildItem(unit)));
        tree.SelectItem(port3);
        EXPECT_EQ(5, page.SelectedComNumber());
        EXPECT_FALSE(d.Enabled(IDC_INFORMATION));
        EXPECT_TRUE(d.Enabled(IDC_PORTSTATUS));

        tree.SelectItem(modem);
        // Update and Test Ports are the reverse of what the first unit offers, which comes from
        // model 3 in its plan.
        EXPECT_TRUE(d.Enabled(IDC_UPDATE));
        EXPECT_FALSE(d.Enabled(IDC_TESTPORTS));
        EXPECT_STREQ("3,4,5,6", page.m_szFirmwarePorts);

        kelvo::test::SaveScreenshot(sheet.GetWx(), "tarnwick_general_page");

        // Keys through the application's filter: F5 refreshes, Ctrl+Tab goes to the next page
        // and Shift+F6 back.
        int refreshes = page.RefreshCount();
        // Handed straight to the filter instead of being typed, so keyboard focus plays no part.
        // TRUE means the key was consumed.
        MSG key{sheet.m_hWnd, WM_KEYDOWN, VK_F5, 0};
        EXPECT_TRUE(app.ProcessMessageFilter(MSGF_DIALOGBOX, &key));
        EXPECT_EQ(refreshes + 1, page.RefreshCount());
        // The modifier travels in lParam here, so the state of the real Ctrl key does not matter.
        MSG next{sheet.m_hWnd, WM_KEYDOWN, VK_TAB, AFX_KEY_CONTROL};
        EXPECT_TRUE(app.ProcessMessageFilter(MSGF_DIALOGBOX, &next));
        EXPECT_EQ(1, sheet.GetActiveIndex());
        MSG back{sheet.m_hWnd, WM_KEYDOWN, VK_F6, AFX_KEY_SHIFT};
        EXPECT_TRUE(app.ProcessMessageFilter(MSGF_DIALOGBOX, &back));
        EXPECT_EQ(0, sheet.GetActiveIndex());
        // A key without a meaning to the filter must come back FALSE, or ordinary typing in the
        // dialogs would be swallowed.
        MSG plain{sheet.m_hWnd, WM_KEYDOWN, 'Q', 0};
        EXPECT_FALSE(app.ProcessMessageFilter(MSGF_DIALOGBOX, &plain));
        // Coming back to the General page posts another refresh. Tree handles taken before a
        // refresh may no longer be valid, so unit is fetched again here, and modem and port3 are
        // not used further down.
        d.DeliverPosted();
        tree.SelectItem(tree.GetRootItem());
        unit = tree.GetRootItem();

        tree.SelectItem(unit);
        // Queued before the click, because the button opens the dialog modally and this body runs
        // inside d.Click.
        DialogScript::Expect(IDD_PORTINFO, [&](DialogDriver& info) {
            EXPECT_EQ("Tarnwick Ltd", info.Text(IDC_INFO_MANUFACTURER));
            EXPECT_EQ("V12345678", info.Text(IDC_INFO_SERIAL));
            // The count covers the whole unit, both devices together, not just the one that
            // supplied the strings.
            EXPECT_EQ("8", info.Text(IDC_INFO_PORTCOUNT));
            EXPECT_EQ("1.13.7", info.Text(IDC_INFO_BOOTVERSION));
            EXPECT_EQ("32KB", info.Text(IDC_INFO_ROMSIZE));
            EXPECT_EQ("PN-4000", info.Text(IDC_INFO_PARTNUMBER));
            CPortInfoDlg& dlg = info.As<CPortInfoDlg>();
            EXPECT_EQ("Close this window", dlg.m_ToolTip.GetToolText(dlg.GetDlgItem(IDOK)));
            // A device change meanwhile waits for the dialog.
            int before = page.RefreshCount();
            // SendMessage returns once the page has handled the message, so an unchanged count
            // right after it shows that the refresh was held back.
            page.SendMessage(WM_DEVICECHANGE, 0x8000, 0);
            EXPECT_EQ(before, page.RefreshCount());
            info.Click(IDOK);
        });
        d.Click(IDC_INFORMATION);

        // The context menu's items follow the buttons (no Debug: the service key exists).
        CMenu& menu = page.m_ContextMenu;
        EXPECT_EQ(9, menu.GetMenuItemCount());
        EXPECT_FALSE(menu.GetMenuState(IDC_INFORMATION, MF_BYCOMMAND) & MF_GRAYED);
        EXPECT_TRUE(menu.GetMenuState(IDC_UPDATE, MF_BYCOMMAND) & MF_GRAYED);

        // A right-click selects the item under the mouse; only an adapter item opens the menu,
        // whose command reaches the page.
        auto rightClick = [&](HTREEITEM item) {
            RECT r;
            ASSERT_TRUE(tree.GetItemRect(item, &r, TRUE));
            // An NMHDR carries no coordinates, so the page has to find the item from the pointer
            // position; the pointer is put at the middle of the item's text first.
            tree.GetWx()->WarpPointer((r.left + r.right) / 2, (r.top + r.bottom) / 2);
            NMHDR nm{tree.m_hWnd, IDC_TREE, NM_RCLICK};
            page.SendMessage(WM_NOTIFY, IDC_TREE, reinterpret_cast<LPARAM>(&nm));
        };
        HTREEITEM port1 = tree.GetChildItem(unit);
        rightClick(port1);  // a menu here would be unexpected
        EXPECT_EQ(port1, tree.GetSelectedItem());
        EXPECT_TRUE(page.CurrentSelection().port);
        // Two expectations for one right-click: the menu answers with Information, and that
        // command then opens the dialog.
        DialogScript::ExpectMenu(IDC_INFORMATION);
        DialogScript::Expect(IDD_PORTINFO, [](DialogDriver& info) { info.Click(IDOK); });
        rightClick(unit);
        EXPECT_EQ(unit, tree.GetSelectedItem());
        d.Click(IDOK);
    });
    // FALSE is the normal result of an application that is finished when its dialog closes: MFC
    // then starts no message loop.
    EXPECT_FALSE(app.InitInstance());
    // The pointer was valid inside the script and must be cleared once the sheet has gone.
    EXPECT_EQ(nullptr, app.m_pSheet);
}

// Relies on an empty device map and on a registry with neither a Family value nor the driver's
// service key; either one would change the caption or the menu count.
TEST_F(SheetTest, WithoutAFamilyTheCaptionIsTheTitleAndNoDeviceShowsTheStatusLine)
{
    CTarnApp app;
    app.SetCommandLine("");
    DialogScript::ExpectSheet("USB Serial Ports", [&](DialogDriver& d) {
        CGeneralPage& page = *d.As<CTarnSheet>().GeneralPage();
        EXPECT_EQ("No USB Serial Ports devices were detected.", page.StatusText());
        EXPECT_TRUE(page.m_StatusText.IsWindowVisible());
        EXPECT_FALSE(page.m_Tree.IsWindowVisible());
        // Without the driver's service key NT 6 offers "&Debug" too.
        EXPECT_EQ(10, page.m_ContextMenu.GetMenuItemCount());
        d.Click(IDOK);
    });
    EXPECT_FALSE(app.InitInstance());
}

TEST_F(SheetTest, ACommandLineWithoutUShowsTheUsageText)
{
    CTarnApp app;
    app.SetCommandLine("/x");
    // No sheet is expected here, only this box: a line without a u ends start-up before a sheet is
    // opened.
    MessageBoxScript::Expect("Invalid command line syntax.\n\nUSAGE: TARNWICK.EXE [UNINSTALL]", wxOK);
    EXPECT_FALSE(app.InitInstance());
    // Asserted, not just expected, because the next lines index the first entry.
    ASSERT_EQ(1u, MessageBoxScript::Shown().size());
    EXPECT_TRUE(MessageBoxScript::Shown()[0].style & wxICON_WARNING);
    // Captioned with the application's title, not the program's file name.
    EXPECT_EQ("USB Serial Ports", MessageBoxScript::Shown()[0].caption);
}

TEST_F(SheetTest, AToolRegisteredTwiceKeepsTheSecondText)
{
    // The dialog serves as parent of the tooltip and as source of real controls. GetDlgItem finds
    // them just while DoModal runs, hence the work inside the script.
    CPortInfoDlg dialog;
    DialogScript::Expect(IDD_PORTINFO, [&](DialogDriver& d) {
        CToolTip tip;
        ASSERT_TRUE(tip.CreateWithWidth(&dialog, 300));
        EXPECT_EQ(300, tip.GetMaxTipWidth());
        CWnd* close = dialog.GetDlgItem(IDOK);
        tip.AddWindowTool(close, "First");
        tip.AddWindowTool(close, "Second");
        // The second registration replaces the first, so one tool remains instead of two competing
        // for the same window.
        EXPECT_EQ(1, tip.GetToolCount());
        EXPECT_EQ("Second", tip.GetToolText(close));
        // A control that was not registered yields an empty text.
        EXPECT_EQ("", tip.GetToolText(dialog.GetDlgItem(IDC_INFO_SERIAL)));
        d.Click(IDOK);
    });
    dialog.DoModal();  // without a unit: the template unchanged
}

}  // namespace
