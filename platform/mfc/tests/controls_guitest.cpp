// The remaining controls under a display: tree (images, item data, hit test), report list,
// progress bar, up-down control, tooltips with a maximum width, image list, pop-up menu,
// file dialog, and message boxes through the suite's hook.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/afx.h"

#include <gtest/gtest.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/tooltip.h>
#include <wx/window.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

/* XPM */
const char* const kPortIcon[] = {
    "8 8 2 1", "  c None", "x c #206020",
    "  xxxx  ", " xxxxxx ", "xxxxxxxx", "xx    xx",
    "xx    xx", "xxxxxxxx", " xxxxxx ", "  xxxx  "};

// Shared by the template, the data exchange, the message map and the tests, so that all of them
// mean the same control or command.
enum {
    IDD_PANEL = 500,
    ID_TREE = 5001,
    ID_LIST = 5002,
    ID_BAR = 5003,
    ID_FIELD = 5004,
    ID_SPIN = 5005,
    ID_BUTTON = 5006,
    ID_ICON = 5007,
    IDI_PORT = 140,
    ID_MENU_INFO = 1001,
    ID_MENU_REFRESH = 1084,
};

// The dialog under test. The data exchange ties its members to the template's controls,
// OnInitDialog adds images, menu and tooltips, and the handlers write to calls, which the tests
// clear and compare.
class PanelDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    PanelDlg() : CDialog(IDD_PANEL) {}
    CTreeCtrl m_tree;
    CListCtrl m_list;
    CProgressCtrl m_bar;
    CSpinButtonCtrl m_spin;
    CImageList m_images;
    CToolTipCtrl m_tips;
    CMenu m_menu;
    std::vector<std::string> calls;
    void DoDataExchange(CDataExchange* dx) override
    {
        // Each id must exist in the template that SetUp registers; the members can be used as
        // controls only after this exchange.
        DDX_Control(dx, ID_TREE, m_tree);
        DDX_Control(dx, ID_LIST, m_list);
        DDX_Control(dx, ID_BAR, m_bar);
        DDX_Control(dx, ID_SPIN, m_spin);
    }
    BOOL OnInitDialog() override
    {
        // Has to come first: the base class runs the data exchange, and without it m_tree would
        // have no control to take the image list.
        CDialog::OnInitDialog();
        m_images.Create(16, 16, ILC_COLOR24 | ILC_MASK, 4, 4);
        // The first icon gets index 0, which the tree test passes as the image of its items.
        EXPECT_EQ(m_images.AddIcon(IDI_PORT), 0);
        // An unknown icon id is answered with -1 instead of an exception.
        EXPECT_EQ(m_images.AddIcon(999), -1);
        m_tree.SetImageList(&m_images, TVSIL_NORMAL);
        m_menu.CreatePopupMenu();
        m_menu.AppendMenu(MF_STRING, ID_MENU_INFO, "&Information");
        // A separator takes up a position of its own, so this menu counts three items, and
        // position 1 has the id 0.
        m_menu.AppendMenu(MF_SEPARATOR);
        m_menu.AppendMenu(MF_STRING, ID_MENU_REFRESH, "&Refresh");
        m_tips.Create(this);
        m_tips.SetMaxTipWidth(300);
        return TRUE;
    }
    void OnInfo() { calls.push_back("info"); }
    void OnRefresh() { calls.push_back("refresh"); }
    // Reads the field at the moment of the notification, so the recorded text shows that the new
    // value was already in place when the dialog heard of it.
    void OnField() { calls.push_back("field " + std::string(CString(Text()))); }
    CString Text()
    {
        CString s;
        GetDlgItemText(ID_FIELD, s);
        return s;
    }
};

BEGIN_MESSAGE_MAP(PanelDlg, CDialog)
    ON_COMMAND(ID_MENU_INFO, OnInfo)
    ON_COMMAND(ID_MENU_REFRESH, OnRefresh)
    ON_EN_UPDATE(ID_FIELD, OnField)
END_MESSAGE_MAP()

class ControlsTest : public ::testing::Test {
protected:
    // Registers the icon and the template before a test opens its dialog, because both are looked
    // up by id.
    void SetUp() override
    {
        AfxAddIcon(IDI_PORT, kPortIcon);
        // The order of the controls matters: UDS_AUTOBUDDY takes the control just before the
        // up-down control, so ID_FIELD has to stay directly ahead of ID_SPIN.
        AfxAddDialogTemplate({IDD_PANEL, "Panel", 300, 200, "MS Sans Serif", 8, 0,
                              {{ID_TREE, CtlKind::TreeView, "", 5, 5, 140, 100,
                                TVS_HASBUTTONS | TVS_HASLINES | TVS_LINESATROOT},
                               {ID_LIST, CtlKind::ListView, "", 150, 5, 145, 100, LVS_REPORT},
                               {ID_BAR, CtlKind::Progress, "", 5, 110, 140, 10},
                               {ID_FIELD, CtlKind::Edit, "1", 150, 110, 40, 12, ES_NUMBER},
                               {ID_SPIN, CtlKind::UpDown, "", 190, 110, 10, 12,
                                UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT},
                               {ID_BUTTON, CtlKind::PushButton, "Close", 240, 180, 50, 14},
                               {ID_ICON, CtlKind::Icon, "", 210, 110, 0, 0, 0, 0, IDI_PORT}}});
        // Failures of the script are collected instead of failing the test at once, which lets a
        // test provoke one and inspect it. The callback holds this, so it must be uninstalled
        // before the fixture goes.
        DialogScript::Install([this](const std::string& f) { failures.push_back(f); });
    }
    void TearDown() override
    {
        // Runs while the collector is still installed, so that whatever it reports is part of the
        // comparison below.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        // A test that provokes a failure on purpose checks it and clears the list itself;
        // otherwise this comparison fails.
        EXPECT_EQ(failures, expected);
        AfxClearResources();
    }
    std::vector<std::string> failures;
    std::vector<std::string> expected;
};

}  // namespace

TEST_F(ControlsTest, TreeItemsImagesDataAndHitTest)
{
    PanelDlg dlg;
    // Expect only stores the callback; it runs once DoModal has opened the dialog, and ends it
    // through d.End. The dialog is captured by reference and outlives that call.
    DialogScript::Expect(IDD_PANEL, [&dlg](DialogDriver& d) {
        CTreeCtrl& t = dlg.m_tree;
        // The two units are inserted without a parent and so become top-level siblings, with the
        // first as the root item.
        HTREEITEM unit1 = t.InsertItem("Unit 1", 0, 0);
        HTREEITEM unit2 = t.InsertItem("Unit 2", 0, 0);
        t.SetItemData(unit1, 0x1234);
        HTREEITEM port = t.InsertItem("Port1 [COM3]", 0, 0, unit1);
        t.InsertItem("Port2 [COM4]", 0, 0, unit1);
        // The children of a collapsed item are not shown, so the port could have no rectangle for
        // the hit test below.
        t.Expand(unit1, TVE_EXPAND);
        // Counts all levels: two units and two ports.
        EXPECT_EQ(t.GetCount(), 4u);
        EXPECT_EQ(t.GetRootItem(), unit1);
        EXPECT_EQ(t.GetNextSiblingItem(unit1), unit2);
        EXPECT_EQ(t.GetParentItem(port), unit1);
        EXPECT_EQ(t.GetParentItem(unit1), nullptr);
        EXPECT_EQ(t.GetChildItem(unit1), port);
        EXPECT_EQ(t.GetItemData(unit1), 0x1234u);
        // An item whose data was never set reads as zero.
        EXPECT_EQ(t.GetItemData(port), 0u);
        EXPECT_EQ(t.GetItemText(port), "Port1 [COM3]");
        // Preset to -1, so that the expected 0 must have come from the control.
        int image = -1, selected = -1;
        t.GetItemImage(port, image, selected);
        EXPECT_EQ(image, 0);
        // Brings the window up to date before positions on the screen are asked for.
        d.Window().UpdateWindow();
        RECT r;
        // TRUE asks for the rectangle of the label alone, so its centre is certain to lie on the
        // item.
        ASSERT_TRUE(t.GetItemRect(port, &r, TRUE));
        UINT flags = 0;
        EXPECT_EQ(t.HitTest({(r.left + r.right) / 2, (r.top + r.bottom) / 2}, &flags), port);
        EXPECT_TRUE(flags & TVHT_ONITEM);
        RECT client;
        t.GetClientRect(&client);
        // The few rows fill only the top of the control, so a point just inside the lower right
        // corner hits no item.
        EXPECT_EQ(t.HitTest({client.right - 2, client.bottom - 2}, &flags), nullptr);
        EXPECT_EQ(flags, static_cast<UINT>(TVHT_NOWHERE));
        t.SelectItem(port);
        EXPECT_EQ(t.GetSelectedItem(), port);
        t.DeleteAllItems();
        EXPECT_EQ(t.GetCount(), 0u);
        EXPECT_EQ(t.GetRootItem(), nullptr);
        d.End(IDOK);
    });
    dlg.DoModal();
}

TEST_F(ControlsTest, ReportListProgressAndUpDown)
{
    PanelDlg dlg;
    DialogScript::Expect(IDD_PANEL, [&dlg](DialogDriver& d) {
        CListCtrl& l = dlg.m_list;
        EXPECT_EQ(l.InsertColumn(0, "File", LVCFMT_LEFT, 80), 0);
        EXPECT_EQ(l.InsertColumn(1, "Version", LVCFMT_RIGHT, 60), 1);
        EXPECT_EQ(l.InsertItem(0, "b.sys"), 0);
        // Inserting at 0 pushes b.sys down to row 1, which is why the later checks look for it
        // there.
        EXPECT_EQ(l.InsertItem(0, "a.sys"), 0);
        EXPECT_EQ(l.InsertItem(9, "c.sys"), 2);  // past the end: appended
        EXPECT_TRUE(l.SetItemText(1, 1, "1.0"));
        EXPECT_FALSE(l.SetItemText(3, 1, "x"));
        // Columns 0 and 1 exist, so 2 is the first invalid one; the line above does the same for
        // rows, where 3 is the first invalid one.
        EXPECT_FALSE(l.SetItemText(1, 2, "x"));
        EXPECT_EQ(l.GetItemText(1, 0), "b.sys");
        EXPECT_EQ(l.GetItemText(1, 1), "1.0");
        EXPECT_TRUE(l.SetItemData(2, 99));
        EXPECT_EQ(l.GetItemData(2), 99u);
        EXPECT_TRUE(l.SetColumnWidth(0, LVSCW_AUTOSIZE));
        EXPECT_TRUE(l.DeleteItem(0));
        EXPECT_EQ(l.GetItemCount(), 2);

        dlg.m_bar.SetRange(0, 100);
        dlg.m_bar.SetPos(40);
        EXPECT_EQ(dlg.m_bar.GetPos(), 40);
        // Positions beyond the range are held at its end, so 140 becomes 100.
        dlg.m_bar.SetPos(140);
        EXPECT_EQ(dlg.m_bar.GetPos(), 100);

        // UDM_SETRANGE carries the upper end in the low word: 1 to 60.
        dlg.m_spin.SendMessage(UDM_SETRANGE, 0, 0x1003C);
        // In 0x1003C the low word 0x3C is 60 and the high word is 1.
        int lo = 0, hi = 0;
        dlg.m_spin.GetRange32(lo, hi);
        EXPECT_EQ(lo, 1);
        EXPECT_EQ(hi, 60);
        EXPECT_EQ(dlg.m_spin.GetBuddy()->GetDlgCtrlID(), ID_FIELD);
        // 75 lies above the upper end and is held at 60, the value the step below then writes into
        // the field.
        dlg.m_spin.SetPos(75);
        EXPECT_EQ(dlg.m_spin.GetPos(), 60);
        // Drops whatever was recorded so far, so that only the notification caused by the step is
        // compared.
        dlg.calls.clear();
        // Sends the control the event the toolkit raises for a step, without a real click. No
        // position is set in the event, so the 60 in the field can only come from the control
        // itself.
        wxSpinEvent e(wxEVT_SPIN, ID_SPIN);
        e.SetEventObject(dlg.m_spin.GetWx());
        dlg.m_spin.GetWx()->ProcessWindowEvent(e);
        EXPECT_EQ(dlg.Text(), "60");
        // A single entry: one step must notify the dialog exactly once.
        EXPECT_EQ(dlg.calls, std::vector<std::string>{"field 60"});
        d.End(IDOK);
    });
    dlg.DoModal();
}

TEST(TooltipWrapTest, WrapsAtTheWidthKeepingLineBreaks)
{
    // Counts 10 pixels for each character, which makes the line breaks independent of fonts. A
    // width of 200 thus holds 20 characters: "Get detailed" has 12, and adding " information"
    // would make 24, so the line breaks there.
    auto chars = [](const std::string& s) { return static_cast<int>(s.size()) * 10; };
    // "first line" is exactly 100 pixels and still fits into 100. A word longer than the width
    // stays whole on a line of its own, existing line breaks are kept, and -1 means no limit.
    struct {
        const char* text;
        int width;
        const char* wrapped;
    } cases[] = {
        {"Get detailed information about this adapter", 200,
         "Get detailed\ninformation about\nthis adapter"},
        {"two\nlines", 200, "two\nlines"},
        {"a long first line\nshort", 100, "a long\nfirst line\nshort"},
        {"unbreakableword here", 50, "unbreakableword\nhere"},
        {"no limit at all here", -1, "no limit at all here"},
        {"", 100, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CToolTipCtrl::Wrap(c.text, c.width, chars), c.wrapped) << c.text;
}

TEST_F(ControlsTest, TooltipsAddReplaceAndRemove)
{
    PanelDlg dlg;
    DialogScript::Expect(IDD_PANEL, [&dlg](DialogDriver& d) {
        CToolTipCtrl& tips = dlg.m_tips;
        CWnd* button = d.Item(ID_BUTTON);
        // As the utility registers a tool: remove, then add the record.
        std::string text = "Exit without making any changes to the port settings of this adapter";
        // With TTF_IDISHWND the uId field holds the window handle of the control, so the handle is
        // what identifies the tool when it is added or removed.
        TOOLINFOA ti{};
        ti.cbSize = sizeof ti;
        ti.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
        ti.hwnd = dlg.m_hWnd;
        ti.uId = reinterpret_cast<UINT_PTR>(button->m_hWnd);
        // The record takes a pointer to writable characters, so the text sits in a std::string
        // that lives beyond the calls.
        ti.lpszText = &text[0];
        // Nothing is registered yet, so this also shows that removing an unknown tool does no
        // harm.
        tips.SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
        EXPECT_TRUE(tips.SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti)));
        std::string second = "Close";
        ti.lpszText = &second[0];
        tips.SendMessage(TTM_DELTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
        tips.SendMessage(TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&ti));
        // The second text replaced the first instead of adding another tool for the same button.
        EXPECT_EQ(tips.GetToolCount(), 1);
        EXPECT_EQ(tips.GetToolText(button), "Close");
        EXPECT_EQ(button->GetWx()->GetToolTipText(), "Close");

        // A long text wraps at the maximum width; a narrower one wraps into more lines.
        tips.AddTool(button, text.c_str());
        // Counts the line breaks in the tip the toolkit holds, not in the registered text, which
        // has none.
        auto lines = [&] {
            wxString tip = button->GetWx()->GetToolTipText();
            return 1 + static_cast<int>(tip.Freq('\n'));
        };
        // The button is already registered, so a new maximum width must wrap existing tips again
        // as well.
        tips.SendMessage(TTM_SETMAXTIPWIDTH, 0, 300);
        int at300 = lines();
        tips.SendMessage(TTM_SETMAXTIPWIDTH, 0, 100);
        int at100 = lines();
        // Real text widths depend on the font, so only the relation between the counts is checked,
        // not exact numbers.
        EXPECT_GE(at300, 2);
        EXPECT_GT(at100, at300);
        EXPECT_EQ(tips.GetToolText(button), text.c_str());  // the text itself is kept whole

        CWnd* field = d.Item(ID_FIELD);
        EXPECT_TRUE(field->GetWx()->GetToolTipText().empty());  // never registered
        tips.DelTool(button);
        EXPECT_EQ(tips.GetToolCount(), 0);
        // Removing the tool must also clear the tip on the toolkit's window, not just the entry in
        // the list.
        EXPECT_TRUE(button->GetWx()->GetToolTipText().empty());
        d.End(IDOK);
    });
    dlg.DoModal();
}

TEST_F(ControlsTest, PopupMenuChoosesFromTheScript)
{
    PanelDlg dlg;
    DialogScript::Expect(IDD_PANEL, [&dlg](DialogDriver& d) {
        CMenu& m = dlg.m_menu;
        EXPECT_EQ(m.GetMenuItemCount(), 3);
        EXPECT_EQ(m.GetMenuItemID(1), 0u);  // the separator
        // The choice has to be announced before the menu opens, since TrackPopupMenu takes its
        // answer from the script.
        DialogScript::ExpectMenu(ID_MENU_REFRESH);
        EXPECT_TRUE(m.TrackPopupMenu(TPM_LEFTALIGN | TPM_RIGHTBUTTON, 10, 10, &d.Window()));
        // The chosen id was sent as a command to the window passed above and reached OnRefresh
        // through the message map.
        EXPECT_EQ(dlg.calls, std::vector<std::string>{"refresh"});

        m.EnableMenuItem(ID_MENU_INFO, MF_BYCOMMAND | MF_GRAYED);
        EXPECT_EQ(m.GetMenuState(ID_MENU_INFO, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
        DialogScript::ExpectMenu(ID_MENU_INFO);  // greyed: reported, nothing chosen
        dlg.calls.clear();
        m.TrackPopupMenu(TPM_LEFTALIGN, 10, 10, &d.Window());
        EXPECT_TRUE(dlg.calls.empty());

        m.EnableMenuItem(ID_MENU_INFO, MF_BYCOMMAND | MF_ENABLED);
        DialogScript::ExpectMenu(ID_MENU_INFO);
        // With TPM_RETURNCMD the chosen id is the return value, so the dialog must not get a
        // command as well.
        EXPECT_EQ(m.TrackPopupMenu(TPM_RETURNCMD, 10, 10, &d.Window()), ID_MENU_INFO);
        EXPECT_TRUE(dlg.calls.empty());  // returned, not sent

        // A menu of the resources, with a pop-up of its own.
        AfxAddMenu(300, {{0, "Context", {{ID_MENU_INFO, "&Information", {}},
                                         {0, "", {}},
                                         {ID_MENU_REFRESH, "&Refresh", {}}}}});
        CMenu loaded;
        // No menu is registered under 301, so loading reports failure; the same object can load
        // 300 afterwards.
        EXPECT_FALSE(loaded.LoadMenu(301));
        ASSERT_TRUE(loaded.LoadMenu(300));
        // The top level holds only the "Context" entry; the items to choose from are in its pop-up
        // at position 0.
        CMenu* popup = loaded.GetSubMenu(0);
        ASSERT_NE(popup, nullptr);
        EXPECT_EQ(popup->GetMenuItemCount(), 3);
        EXPECT_EQ(popup->GetMenuItemID(2), static_cast<UINT>(ID_MENU_REFRESH));
        DialogScript::ExpectMenu(ID_MENU_INFO);
        dlg.calls.clear();
        popup->TrackPopupMenu(TPM_LEFTALIGN, 10, 10, &d.Window());
        EXPECT_EQ(dlg.calls, std::vector<std::string>{"info"});
        d.End(IDOK);
    });
    dlg.DoModal();
    // The greyed choice above is the one expected failure. It is checked here and then cleared,
    // because TearDown compares the list with an empty one.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_NE(failures[0].find("greyed"), std::string::npos);
    failures.clear();
}

TEST(FileDialogTest, FiltersAndDefaultExtension)
{
    // The closing bars are dropped and "*.*" becomes "*", as the toolkit's pattern would otherwise
    // miss names without a dot on some platforms. An empty filter turns into one for all files.
    struct {
        const char* filter;
        const char* wx;
    } filters[] = {
        {"hex files(*.hex)|*.hex|All Files (*.*)|*.*||", "hex files(*.hex)|*.hex|All Files (*.*)|*"},
        {"Port Status Log (.log)|*.log|", "Port Status Log (.log)|*.log"},
        {"", "All Files (*.*)|*"},
    };
    for (const auto& f : filters)
        EXPECT_EQ(CFileDialog::ToolkitFilter(f.filter), f.wx) << f.filter;
    // A description without a pattern cannot form a pair, so it throws instead of passing on a
    // broken filter.
    EXPECT_THROW(CFileDialog::ToolkitFilter("Text only||"), std::logic_error);

    // The extension is added only when the last part of the path has none: the dot in "dir.d" does
    // not count, "ozvport.cfg" keeps its own, and an empty default adds nothing.
    struct {
        const char* name;
        const char* ext;
        const char* out;
    } names[] = {
        {"/tmp/ozvport", "ini", "/tmp/ozvport.ini"},
        {"/tmp/ozvport.cfg", "ini", "/tmp/ozvport.cfg"},
        {"/tmp/dir.d/status", "log", "/tmp/dir.d/status.log"},
        {"/tmp/status", "", "/tmp/status"},
    };
    for (const auto& n : names)
        EXPECT_EQ(CFileDialog::WithDefaultExt(n.name, n.ext), n.out) << n.name;
}

TEST_F(ControlsTest, FileDialogAnsweredByTheScript)
{
    CFileDialog save(FALSE, "ini", "/tmp/ozvport.ini", OFN_EXPLORER | OFN_HIDEREADONLY,
                     "Tarnwick Configuration File (.ini)|*.ini|All Files (*.*)|*.*||");
    // The callback gets the dialog as the program set it up, so the test can check the direction,
    // default extension, initial name and flags before the answer is given.
    DialogScript::ExpectFileDialog(IDOK, "/tmp/saved/config", [](const CFileDialog& d) {
        EXPECT_FALSE(d.IsOpen());
        EXPECT_EQ(d.DefaultExt(), "ini");
        EXPECT_EQ(d.InitialName(), "/tmp/ozvport.ini");
        EXPECT_EQ(d.m_ofn.Flags, static_cast<DWORD>(OFN_EXPLORER | OFN_HIDEREADONLY));
    });
    EXPECT_EQ(save.DoModal(), IDOK);
    // The scripted path has no extension, so the default "ini" was added; name, extension and
    // title below all derive from this completed path.
    EXPECT_EQ(save.GetPathName(), "/tmp/saved/config.ini");
    EXPECT_EQ(save.GetFileName(), "config.ini");
    EXPECT_EQ(save.GetFileExt(), "ini");
    EXPECT_EQ(save.GetFileTitle(), "config");

    CFileDialog open(TRUE, nullptr, nullptr, OFN_HIDEREADONLY, "hex files(*.hex)|*.hex||");
    DialogScript::ExpectFileDialog(IDCANCEL);
    EXPECT_EQ(open.DoModal(), IDCANCEL);
    // After a cancelled dialog there is no path to return.
    EXPECT_EQ(open.GetPathName(), "");

    EXPECT_EQ(open.DoModal(), IDCANCEL);  // nobody announced it
    // An unannounced dialog is answered as cancelled and also reported, so a test cannot pass over
    // it unnoticed. The entry is cleared for TearDown.
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0], "unexpected file dialog");
    failures.clear();
}

TEST(AfxMessageBoxTest, GoesThroughTheSuitesHookWithIdAnswers)
{
    // Supplies the application name that appears as the caption of the boxes below.
    CWinApp app("Orrindale");
    // The script answers in the toolkit's values, here wxOK, while the caller gets the matching
    // Windows id, IDOK.
    MessageBoxScript::Expect("ERROR: You must specify a .hex file.", wxOK);
    EXPECT_EQ(AfxMessageBox("ERROR: You must specify a .hex file."), IDOK);
    MessageBoxScript::Expect("Replace it?", wxNO);
    EXPECT_EQ(AfxMessageBox("Replace it?", MB_YESNO | MB_ICONQUESTION), IDNO);
    auto shown = MessageBoxScript::Shown();
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, "Orrindale");
    // The style carries button bits as well, so the icon bit is masked out before comparing.
    EXPECT_EQ(shown[1].style & wxICON_QUESTION, wxICON_QUESTION);
    MessageBoxScript::CheckDone();

    AfxAddStrings({{57357, "Invalid command line syntax.\n\nUSAGE: TARNWICK.EXE [UNINSTALL]"}});
    MessageBoxScript::Expect("Invalid command line syntax.\n\nUSAGE: TARNWICK.EXE [UNINSTALL]", wxOK);
    EXPECT_EQ(AfxMessageBox(57357, MB_ICONEXCLAMATION), IDOK);
    // A string id missing from the table throws, instead of showing an empty box.
    EXPECT_THROW(AfxMessageBox(57358), std::logic_error);
    // This test runs without the fixture, so it has to clear the shared resources itself.
    AfxClearResources();
}
