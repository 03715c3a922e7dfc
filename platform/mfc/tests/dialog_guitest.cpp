// Dialogs from templates under a display: data exchange, dispatch of the controls'
// notifications, nested modal dialogs, radio groups, timers and posted messages from the
// script, accelerators, bad ids, and the application's profile settings.
#include "platform/gui/messageboxscript.h"
#include "platform/mfc/afx.h"
#include "platform/registry/registry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/event.h>
#include <wx/spinbutt.h>
#include <wx/textctrl.h>
#include <wx/utils.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Opens dialogs built from in-memory templates, lets a script act as the user while DoModal runs,
// and then compares return codes, members and logged handler calls with what the actions should
// have caused. The fixture registers the templates, the accelerators and the refresh message
// before a test body starts, and collects the script's complaints in a list that is compared at
// the end. A test queues its expectations before it calls DoModal, since the queued function runs
// while that call is still blocking. SampleDlg carries the data exchange, the message map and the
// call log that these checks rest on. The last tests leave dialogs aside and check the application
// object's profile storage, command line, exit code and wait cursor.
enum {
    IDD_SAMPLE = 200,
    IDD_NESTED = 201,
    IDD_BROKEN = 202,
    ID_COUNT = 1001,
    ID_NAME = 1002,
    ID_CHECK = 1003,
    ID_PUSHLIKE = 1004,
    ID_RADIO_A = 1005,
    ID_RADIO_B = 1006,
    ID_RADIO_C = 1007,
    ID_RADIO_X = 1008,
    ID_RADIO_Y = 1009,
    ID_RATE = 1010,
    ID_PORTS = 1011,
    ID_OPEN = 1012,
    ID_TREE = 1013,
    ID_INTERVAL = 1014,
    ID_SPIN = 1015,
    ID_UPPER = 1016,
    ID_ANSWER = 1020,
};

// A registered message gets its number at run time, so it can't be an enum constant. SetUp has to
// fill this before a SampleDlg opens, because OnInitDialog posts it and the message map dispatches
// on it.
UINT g_refreshMessage = 0;

// Runs for each fixture test and is undone by AfxClearResources in TearDown, so one test's
// templates don't carry over to the next.
void AddTemplates()
{
    DialogTemplate sample;
    sample.id = IDD_SAMPLE;
    sample.caption = "Sample";
    sample.cx = 260;
    sample.cy = 200;
    // The order of items matters. WS_GROUP on A and on X starts a new radio group, giving A to C
    // and X to Y. UDS_AUTOBUDDY pairs the up-down control with the control just before it, so
    // ID_SPIN has to stay directly after ID_INTERVAL. The last value of ID_UPPER is a style taken
    // away, which is why that field starts hidden.
    sample.items = {
        {ID_COUNT, CtlKind::Edit, "", 10, 10, 60, 12, ES_NUMBER},
        {ID_NAME, CtlKind::Edit, "", 80, 10, 80, 12},
        {ID_CHECK, CtlKind::CheckBox, "&Check", 10, 30, 60, 10},
        {ID_PUSHLIKE, CtlKind::CheckBox, "Push", 80, 30, 50, 14, BS_PUSHLIKE},
        {ID_RADIO_A, CtlKind::RadioButton, "A", 10, 50, 30, 10, WS_GROUP},
        {ID_RADIO_B, CtlKind::RadioButton, "B", 45, 50, 30, 10},
        {ID_RADIO_C, CtlKind::RadioButton, "C", 80, 50, 30, 10},
        {ID_RADIO_X, CtlKind::RadioButton, "X", 120, 50, 30, 10, WS_GROUP},
        {ID_RADIO_Y, CtlKind::RadioButton, "Y", 155, 50, 30, 10},
        {ID_RATE, CtlKind::ComboBox, "", 10, 70, 60, 80, CBS_DROPDOWNLIST},
        {ID_PORTS, CtlKind::ListBox, "", 80, 70, 60, 40, LBS_EXTENDEDSEL},
        {ID_OPEN, CtlKind::PushButton, "&Open...", 150, 70, 50, 14},
        {ID_TREE, CtlKind::TreeView, "", 10, 115, 100, 50, TVS_HASBUTTONS | TVS_HASLINES},
        {ID_INTERVAL, CtlKind::Edit, "1", 120, 115, 40, 12, ES_NUMBER},
        {ID_SPIN, CtlKind::UpDown, "", 160, 115, 10, 12,
         UDS_AUTOBUDDY | UDS_SETBUDDYINT | UDS_ALIGNRIGHT | UDS_ARROWKEYS},
        {ID_UPPER, CtlKind::Edit, "", 180, 115, 60, 12, ES_UPPERCASE, WS_VISIBLE},
        {IDOK, CtlKind::PushButton, "OK", 150, 180, 50, 14, BS_DEFPUSHBUTTON},
        {IDCANCEL, CtlKind::PushButton, "Cancel", 205, 180, 50, 14},
    };
    AfxAddDialogTemplate(sample);

    DialogTemplate nested;
    nested.id = IDD_NESTED;
    nested.caption = "Nested";
    nested.cx = 120;
    nested.cy = 60;
    nested.items = {
        {ID_ANSWER, CtlKind::Edit, "", 10, 10, 100, 12},
        {IDOK, CtlKind::PushButton, "OK", 10, 40, 50, 14, BS_DEFPUSHBUTTON},
    };
    AfxAddDialogTemplate(nested);

    DialogTemplate broken;
    broken.id = IDD_BROKEN;
    broken.caption = "Broken";
    broken.cx = 100;
    broken.cy = 40;
    // OK is the sole control here, so a data exchange that names another id has nothing to find.
    broken.items = {{IDOK, CtlKind::PushButton, "OK", 10, 10, 50, 14}};
    AfxAddDialogTemplate(broken);
    // The commands are control ids, so a key arrives as a click on that control: Alt+O for
    // ID_OPEN, F5 for ID_CHECK and Ctrl+Shift+Tab for ID_RADIO_C.
    AfxAddAccelerators(128, {{FVIRTKEY | FALT, 'O', ID_OPEN},
                             {FVIRTKEY, VK_F5, ID_CHECK},
                             {FVIRTKEY | FCONTROL | FSHIFT, VK_TAB, ID_RADIO_C}});
}

// The answer travels both ways: the caller's text fills the field on opening, and an accepted OK
// copies the field back. After Cancel the member keeps what the caller put there.
class NestedDlg : public CDialog {
public:
    NestedDlg() : CDialog(IDD_NESTED) {}
    CString m_answer;
    void DoDataExchange(CDataExchange* dx) override { DDX_Text(dx, ID_ANSWER, m_answer); }
};

// The default members are the values the controls should show at first, and the handlers do little
// more than log, so a test can compare exact sequences of calls.
class SampleDlg : public CDialog {
    DECLARE_MESSAGE_MAP()
public:
    SampleDlg() : CDialog(IDD_SAMPLE) {}

    int m_count = 5;
    CString m_name = "port";
    int m_check = 1;
    // Radio members hold a position within their group, not a control id: 0 is A, 1 is B, 2 is C,
    // and -1 means none is chosen.
    int m_radio = 1;
    int m_radio2 = 0;
    // An index into the list that OnInitDialog fills, so 2 stands for "38400".
    int m_rate = 2;
    CString m_nested;
    CTreeCtrl m_tree;
    CSpinButtonCtrl m_spin;
    std::vector<std::string> calls;

    // One routine serves both directions, with dx deciding whether members go to the controls or
    // come back. A field that fails ends the pass, so the order decides what is already saved: a
    // count that does not read leaves m_name untouched.
    void DoDataExchange(CDataExchange* dx) override
    {
        // Binds the member objects to their controls; OnInitDialog uses m_tree and m_spin right
        // after the base call that triggers this.
        DDX_Control(dx, ID_TREE, m_tree);
        DDX_Control(dx, ID_SPIN, m_spin);
        DDX_Text(dx, ID_COUNT, m_count);
        DDX_Text(dx, ID_NAME, m_name);
        // Has to follow the exchange of the same field, because it checks the text just copied
        // into m_name. "12345678" passes with 8 characters, "far too long" fails with 12.
        DDV_MaxChars(dx, m_name, 8);
        DDX_Check(dx, ID_CHECK, m_check);
        // Takes the first button of a group, the one with WS_GROUP, and counts on from there.
        DDX_Radio(dx, ID_RADIO_A, m_radio);
        DDX_Radio(dx, ID_RADIO_X, m_radio2);
        DDX_CBIndex(dx, ID_RATE, m_rate);
    }

    // Works in three stages: fill the lists, let the base class exchange data, then set up the
    // controls that the exchange has bound.
    BOOL OnInitDialog() override
    {
        // The lists are filled before the base call because its exchange selects entry m_rate,
        // which an empty list could not do. The cast relies on the template declaring ID_RATE as a
        // combo box.
        CComboBox* rate = static_cast<CComboBox*>(GetDlgItem(ID_RATE));
        for (const char* r : {"9600", "19200", "38400", "57600", "115200"})
            rate->SetItemData(rate->AddString(r), std::stoul(r));
        CListBox* ports = static_cast<CListBox*>(GetDlgItem(ID_PORTS));
        for (const char* p : {"COM3", "COM4", "COM5"})
            ports->AddString(p);
        // The first data exchange happens in here; before it m_tree and m_spin have no control
        // behind them.
        CDialog::OnInitDialog();
        HTREEITEM unit = m_tree.InsertItem("Unit 1");
        // The value comes back as itemNew.lParam when the item is selected, which OnTreeSel logs
        // as 77.
        m_tree.SetItemData(unit, 77);
        m_tree.InsertItem("Port1 [COM3]", unit);
        m_spin.SetRange32(1, 60);
        m_spin.SetPos(1);
        // The timer and the posted message stay pending until the script calls FireTimer or
        // DeliverPosted, so no test waits for a real second to pass.
        SetTimer(5, 1000);
        PostMessage(g_refreshMessage, 1, 2);
        calls.clear();  // what initialisation itself caused is not a user's doing
        return TRUE;
    }

    void Note(const std::string& s) { calls.push_back(s); }
    void OnCountUpdate() { Note("EN_UPDATE"); }
    void OnCountChange() { Note("EN_CHANGE"); }
    // Reads the field inside the handler, so the entry shows the text present when the
    // notification arrives, such as "interval 7".
    void OnIntervalUpdate() { Note("interval " + std::string(Text(ID_INTERVAL))); }
    void OnCheck() { Note("BN_CLICKED check"); }
    // Shared by both radio groups; the id passed in tells the buttons apart.
    void OnRadio(UINT id) { Note("radio " + std::to_string(id)); }
    void OnRate()
    {
        CComboBox* rate = static_cast<CComboBox*>(GetDlgItem(ID_RATE));
        // Logs the data stored with the entry rather than its index: selecting index 3 gives
        // 57600.
        Note("CBN_SELCHANGE " + std::to_string(rate->GetItemData(rate->GetCurSel())));
    }
    void OnPorts() { Note("LBN_SELCHANGE"); }
    void OnTreeSel(NMHDR* hdr, LRESULT*)
    {
        // NMTREEVIEW begins with an NMHDR, so the header pointer can be cast once the map has
        // matched TVN_SELCHANGED from the tree.
        Note("TVN_SELCHANGED " +
             std::to_string(reinterpret_cast<NMTREEVIEW*>(hdr)->itemNew.lParam));
    }
    void OnTimer(UINT_PTR id)
    {
        Note("WM_TIMER " + std::to_string(id));
        // Makes the timer fire once; a second FireTimer(5) then throws, which the notification
        // test relies on.
        KillTimer(id);
    }
    LRESULT OnRefresh(WPARAM w, LPARAM l)
    {
        Note("refresh " + std::to_string(w) + "," + std::to_string(l));
        return 0;
    }
    // DoModal blocks inside this handler, so a scripted click on ID_OPEN returns only after the
    // nested dialog has ended and its result is logged. IDOK is 1, hence "nested 1". m_nested
    // changes on OK alone.
    void OnOpen()
    {
        NestedDlg dlg;
        dlg.m_answer = "start";
        INT_PTR r = dlg.DoModal();
        Note("nested " + std::to_string(r));
        if (r == IDOK)
            m_nested = dlg.m_answer;
    }

    std::string Text(int id)
    {
        CString s;
        GetDlgItemText(id, s);
        return s.str();
    }
};

// The range entry needs the radio ids to stay consecutive from ID_RADIO_A to ID_RADIO_Y, since it
// matches every id between the two. What no entry matches goes on to CDialog.
BEGIN_MESSAGE_MAP(SampleDlg, CDialog)
    ON_EN_UPDATE(ID_COUNT, OnCountUpdate)
    ON_EN_CHANGE(ID_COUNT, OnCountChange)
    ON_EN_UPDATE(ID_INTERVAL, OnIntervalUpdate)
    ON_BN_CLICKED(ID_CHECK, OnCheck)
    ON_CONTROL_RANGE(BN_CLICKED, ID_RADIO_A, ID_RADIO_Y, OnRadio)
    ON_CBN_SELCHANGE(ID_RATE, OnRate)
    ON_LBN_SELCHANGE(ID_PORTS, OnPorts)
    ON_BN_CLICKED(ID_OPEN, OnOpen)
    ON_NOTIFY(TVN_SELCHANGED, ID_TREE, OnTreeSel)
    ON_WM_TIMER()
    ON_REGISTERED_MESSAGE(g_refreshMessage, OnRefresh)
END_MESSAGE_MAP()

class DialogTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        AddTemplates();
        g_refreshMessage = RegisterWindowMessageA("KelvoMfcTestRefresh");
        ASSERT_NE(g_refreshMessage, 0u);
        // Complaints are stored instead of failing at once, so a test can provoke them and examine
        // their text.
        DialogScript::Install([this](const std::string& f) { failures.push_back(f); });
    }
    void TearDown() override
    {
        // Has to come before the comparison, because an announced dialog that never opened is
        // reported here and adds to failures.
        DialogScript::CheckDone();
        DialogScript::Uninstall();
        EXPECT_EQ(failures, expectedFailures);
        AfxClearResources();
    }
    std::vector<std::string> failures;
    std::vector<std::string> expectedFailures;
};

}  // namespace

// Follows values through a full round trip: members set before DoModal appear in the controls, and
// edits made by the script are in the members once OK closes the dialog.
TEST_F(DialogTest, MembersReachTheWidgetsAndComeBack)
{
    SampleDlg dlg;
    dlg.m_count = 42;
    // One byte in the Windows code page, while the widget holds Unicode; the script checks both
    // the converted text and the original byte.
    dlg.m_name = "Caf\xE9";
    dlg.m_radio = 2;
    dlg.m_rate = 4;
    DialogScript::Expect(IDD_SAMPLE, [](DialogDriver& d) {
        EXPECT_EQ(d.Text(ID_COUNT), "42");
        EXPECT_EQ(d.Text(ID_NAME), "Caf\xE9");
        EXPECT_EQ(d.Item(ID_NAME)->GetWx()->GetLabel(), "");  // a field shows its value
        EXPECT_EQ(static_cast<wxTextCtrl*>(d.Item(ID_NAME)->GetWx())->GetValue(),
                  wxString::FromUTF8("Café"));
        EXPECT_TRUE(d.Checked(ID_CHECK));
        EXPECT_FALSE(d.Checked(ID_RADIO_A));
        EXPECT_TRUE(d.Checked(ID_RADIO_C));
        EXPECT_TRUE(d.Checked(ID_RADIO_X));
        EXPECT_EQ(d.Text(ID_RATE), "115200");
        EXPECT_FALSE(d.Visible(ID_UPPER));  // NOT WS_VISIBLE in the template
        // The surrounding blanks are accepted and the member becomes 17. The next click turns the
        // check box off, since m_check started at 1.
        d.SetText(ID_COUNT, " 17 ");
        d.SetText(ID_NAME, "Acme");
        d.Click(ID_CHECK);
        d.Click(ID_RADIO_A);
        d.Select(ID_RATE, 0);
        d.Click(IDOK);
    });
    EXPECT_EQ(dlg.DoModal(), IDOK);
    EXPECT_EQ(dlg.m_count, 17);
    EXPECT_EQ(dlg.m_name, "Acme");
    EXPECT_EQ(dlg.m_check, 0);
    EXPECT_EQ(dlg.m_radio, 0);
    EXPECT_EQ(dlg.m_rate, 0);
    EXPECT_EQ(dlg.m_hWnd, nullptr);
}

// Runs a table of inputs through OK. A row with a message must leave the dialog open, and a row
// with nullptr must close it and save both fields. 99999999999 is too large for an int, while
// 2147483647 is the largest that fits.
TEST_F(DialogTest, BadFieldsKeepTheDialogOpenWithTheirMessage)
{
    struct Case {
        const char* count;
        const char* name;
        const char* message;
    } cases[] = {
        {"", "ok", "Please enter an integer."},
        {"99999999999", "ok", "Please enter an integer."},
        {"12", "far too long", "Enter no more than 8 characters."},
        {"-3", "", nullptr},
        {"2147483647", "12345678", nullptr},
    };
    for (const Case& c : cases) {
        SampleDlg dlg;
        // Queued before DoModal because the message box appears during the click on OK, inside the
        // script.
        if (c.message)
            MessageBoxScript::Expect(c.message, wxOK);
        DialogScript::Expect(IDD_SAMPLE, [&c](DialogDriver& d) {
            d.SetText(ID_COUNT, c.count);
            d.SetText(ID_NAME, c.name);
            d.Click(IDOK);
            if (c.message) {
                EXPECT_FALSE(d.As<CDialog>().HasEnded()) << c.count << " " << c.name;
                // The refused OK left the dialog running, so the script has to end it itself;
                // otherwise it would be reported as left open.
                d.End(IDCANCEL);
            }
        });
        INT_PTR r = dlg.DoModal();
        EXPECT_EQ(r, c.message ? IDCANCEL : IDOK) << c.count << " " << c.name;
        if (!c.message) {
            EXPECT_EQ(std::to_string(dlg.m_count), c.count);
            EXPECT_EQ(dlg.m_name, c.name);
        } else {
            // Fields before a number that does not read are saved, those after it are not.
            if (std::string(c.name) == "ok") {
                EXPECT_EQ(dlg.m_name, "port");
            }
        }
        // Checked per row, so a message that never appeared is tied to the input that should have
        // caused it.
        MessageBoxScript::CheckDone();
    }
}

// Performs one action at a time and compares the log after each, which catches missing, extra and
// misordered calls.
TEST_F(DialogTest, EachNotificationReachesItsHandler)
{
    SampleDlg dlg;
    DialogScript::Expect(IDD_SAMPLE, [&dlg](DialogDriver& d) {
        // Some steps depend on their place: the second DeliverPosted expects nothing because the
        // first emptied the queue, and the check box is disabled last because an earlier step
        // still needs to click it.
        struct Step {
            std::function<void()> act;
            std::vector<std::string> calls;
        } steps[] = {
            {[&] { d.SetText(ID_COUNT, "3"); }, {"EN_UPDATE", "EN_CHANGE"}},
            {[&] { d.Click(ID_CHECK); }, {"BN_CLICKED check"}},
            {[&] { d.Click(ID_RADIO_B); }, {"radio 1006"}},
            {[&] { d.Select(ID_RATE, 3); }, {"CBN_SELCHANGE 57600"}},
            {[&] { d.Select(ID_PORTS, 1); }, {"LBN_SELCHANGE"}},
            {[&] { dlg.m_tree.SelectItem(dlg.m_tree.GetRootItem()); }, {"TVN_SELCHANGED 77"}},
            {[&] { d.FireTimer(5); }, {"WM_TIMER 5"}},
            {[&] { d.DeliverPosted(); }, {"refresh 1,2"}},
            {[&] { d.DeliverPosted(); }, {}},
            {[&] {
                 // A step of the up-down control writes its buddy, which notifies.
                 wxSpinEvent e(wxEVT_SPIN, ID_SPIN);
                 e.SetEventObject(dlg.m_spin.GetWx());
                 // The value is set before the event is sent, as the handling of the event copies
                 // the current position into the buddy field.
                 static_cast<wxSpinButton*>(dlg.m_spin.GetWx())->SetValue(7);
                 dlg.m_spin.GetWx()->ProcessWindowEvent(e);
             },
             {"interval 7"}},
            {[&] { d.Item(ID_CHECK)->EnableWindow(FALSE); d.Click(ID_CHECK); }, {}},
        };
        for (auto& s : steps) {
            dlg.calls.clear();
            s.act();
            EXPECT_EQ(dlg.calls, s.calls);
        }
        EXPECT_THROW(d.FireTimer(5), std::logic_error);  // killed by its handler
        d.End(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
}

// Expectations are used in the order they were queued: the sample dialog first, then one nested
// dialog for each click on ID_OPEN. The second one is cancelled, so "dropped" never reaches
// m_nested.
TEST_F(DialogTest, ModalDialogOpenedFromAHandlerTakesTheNextAnnouncement)
{
    SampleDlg dlg;
    DialogScript::Expect(IDD_SAMPLE, [&dlg](DialogDriver& d) {
        d.Click(ID_OPEN);
        EXPECT_EQ(dlg.calls, std::vector<std::string>{"nested 1"});
        d.Click(ID_OPEN);  // announced to end with Cancel
        d.Click(IDCANCEL);
    });
    DialogScript::Expect(IDD_NESTED, [](DialogDriver& d) {
        EXPECT_EQ(d.Text(ID_ANSWER), "start");
        d.SetText(ID_ANSWER, "from the nested dialog");
        d.Click(IDOK);
    });
    DialogScript::Expect(IDD_NESTED, [](DialogDriver& d) {
        d.SetText(ID_ANSWER, "dropped");
        d.End(IDCANCEL);
    });
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    EXPECT_EQ(dlg.m_nested, "from the nested dialog");
}

// Provokes four complaints: a dialog nobody announced, a different dialog than announced, the
// announcement still waiting at CheckDone, and a script that returns without ending its dialog. In
// the three DoModal calls the result is IDCANCEL, so a wrong script does not hang the run.
TEST_F(DialogTest, UnexpectedOrUnendedDialogsFail)
{
    SampleDlg dlg;
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    DialogScript::Expect(IDD_NESTED, nullptr);
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    DialogScript::CheckDone();
    DialogScript::Expect(IDD_SAMPLE, [](DialogDriver&) {});
    EXPECT_EQ(dlg.DoModal(), IDCANCEL);
    ASSERT_EQ(failures.size(), 4u);
    EXPECT_NE(failures[0].find("unexpected dialog 200"), std::string::npos) << failures[0];
    EXPECT_NE(failures[1].find("expected dialog 201"), std::string::npos) << failures[1];
    EXPECT_NE(failures[2].find("expected dialog 201 never opened"), std::string::npos);
    EXPECT_NE(failures[3].find("left open"), std::string::npos) << failures[3];
    // The complaints were intended, and TearDown would otherwise count them against this test.
    failures.clear();
}

// A wrong id is a programming error and throws, with the dialog's id, its caption and the
// control's id in the text so the culprit can be found.
TEST_F(DialogTest, AnIdTheTemplateLacksFailsNamingDialogAndId)
{
    class BrokenDlg : public CDialog {
    public:
        BrokenDlg() : CDialog(IDD_BROKEN) {}
        int m_value = 0;
        void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, 1234, m_value); }
    } broken;
    try {
        broken.DoModal();
        ADD_FAILURE() << "no failure";
    } catch (const std::logic_error& e) {
        std::string what = e.what();
        EXPECT_NE(what.find("dialog 202"), std::string::npos) << what;
        EXPECT_NE(what.find("Broken"), std::string::npos) << what;
        EXPECT_NE(what.find("1234"), std::string::npos) << what;
    }
    // The window handle must be released even though the exception cut DoModal short.
    EXPECT_EQ(broken.m_hWnd, nullptr);

    SampleDlg dlg;
    DialogScript::Expect(IDD_SAMPLE, [](DialogDriver& d) {
        EXPECT_THROW(d.Window().GetDlgItem(9999), std::logic_error);
        // The variant for callers that expect an absent control: it returns null where GetDlgItem
        // throws.
        EXPECT_EQ(d.Window().FindDlgItem(9999), nullptr);
        EXPECT_THROW(d.Window().SetDlgItemText(9999, "x"), std::logic_error);
        d.End(IDOK);
    });
    dlg.DoModal();

    // No template has this id, so the failure comes from opening the dialog rather than from a
    // control.
    CDialog missing(999);
    EXPECT_THROW(missing.DoModal(), std::logic_error);
}

// Clicking in one group must clear buttons of that group alone. Y stays checked while B, C and A
// take turns, and the final click on B gives index 1 in both groups.
TEST_F(DialogTest, RadioGroupsKeepToThemselves)
{
    SampleDlg dlg;
    dlg.m_radio = -1;
    DialogScript::Expect(IDD_SAMPLE, [&dlg](DialogDriver& d) {
        for (int id : {ID_RADIO_A, ID_RADIO_B, ID_RADIO_C})
            EXPECT_FALSE(d.Checked(id)) << id;
        d.Click(ID_RADIO_Y);
        d.Click(ID_RADIO_B);
        EXPECT_TRUE(d.Checked(ID_RADIO_B));
        EXPECT_TRUE(d.Checked(ID_RADIO_Y));
        d.Click(ID_RADIO_C);
        EXPECT_FALSE(d.Checked(ID_RADIO_B));
        EXPECT_TRUE(d.Checked(ID_RADIO_Y));
        EXPECT_EQ(dlg.GetCheckedRadioButton(ID_RADIO_A, ID_RADIO_C), ID_RADIO_C);
        // Checks the last argument and clears the rest of the range given by the first two, so C
        // goes off as A comes on.
        dlg.CheckRadioButton(ID_RADIO_A, ID_RADIO_C, ID_RADIO_A);
        EXPECT_TRUE(d.Checked(ID_RADIO_A));
        EXPECT_FALSE(d.Checked(ID_RADIO_C));
        d.Click(ID_RADIO_B);
        d.Click(IDOK);
    });
    dlg.DoModal();
    EXPECT_EQ(dlg.m_radio, 1);
    EXPECT_EQ(dlg.m_radio2, 1);
}

// Feeds key messages to the translator and checks both its return value and the handler that ran.
// Modifiers have to match exactly: F5 is translated, but Shift+F5 is not, and neither is a plain
// O. Releasing F5 does nothing either.
TEST_F(DialogTest, AcceleratorsSendTheirCommands)
{
    SampleDlg dlg;
    DialogScript::Expect(IDD_SAMPLE, [&dlg](DialogDriver& d) {
        HACCEL table = LoadAccelerators(nullptr, MAKEINTRESOURCE(128));
        ASSERT_NE(table, nullptr);
        struct {
            UINT message;
            WPARAM key;
            LPARAM mods;
            int translated;
            std::vector<std::string> calls;
        } cases[] = {
            {WM_KEYDOWN, VK_F5, 0, 1, {"BN_CLICKED check"}},
            {WM_KEYDOWN, VK_F5, AFX_KEY_SHIFT, 0, {}},
            {WM_SYSKEYDOWN, 'O', AFX_KEY_ALT, 1, {"nested 1"}},
            {WM_KEYDOWN, 'O', 0, 0, {}},
            {WM_KEYDOWN, VK_TAB, AFX_KEY_CONTROL | AFX_KEY_SHIFT, 1, {"radio 1007"}},
            {WM_KEYUP, VK_F5, 0, 0, {}},
        };
        for (auto& c : cases) {
            dlg.calls.clear();
            // The modifier state travels in lParam as AFX_KEY_ bits, so a case does not depend on
            // the real keyboard.
            MSG m{dlg.m_hWnd, c.message, c.key, c.mods};
            EXPECT_EQ(TranslateAcceleratorA(dlg.m_hWnd, table, &m), c.translated) << c.key;
            EXPECT_EQ(dlg.calls, c.calls) << c.key;
        }
        EXPECT_EQ(LoadAccelerators(nullptr, MAKEINTRESOURCE(129)), nullptr);

        // The toolkit's key events become the messages the filter sees.
        wxKeyEvent key(wxEVT_KEY_DOWN);
        // A lower-case code must come out as the virtual key 'O', and Alt must turn the message
        // into WM_SYSKEYDOWN, or the Alt+O entry would not match.
        key.m_keyCode = 'o';
        key.SetAltDown(true);
        key.SetEventObject(d.Item(ID_NAME)->GetWx());
        MSG m = AfxKeyMessage(key);
        EXPECT_EQ(m.message, static_cast<UINT>(WM_SYSKEYDOWN));
        EXPECT_EQ(m.wParam, static_cast<WPARAM>('O'));
        EXPECT_EQ(m.lParam, AFX_KEY_ALT);
        d.End(IDCANCEL);
    });
    // Needed for the Alt+O row, which opens the nested dialog from within the loop.
    DialogScript::Expect(IDD_NESTED, [](DialogDriver& d) { d.Click(IDOK); });
    dlg.DoModal();
}

// Profile values go to an ini file at first and to the registry once a key is set. Names ignore
// case: writing "NOKWEN" and "Call" replaces the earlier value, and the file keeps the first
// spelling.
TEST(ProfileTest, IniFileUntilARegistryKeyIsSet)
{
    CWinApp app("dialprep");
    app.m_pszExeName = "dialprep";
    EXPECT_EQ(app.GetProfileString("nokwen", "call", "none"), "none");
    EXPECT_TRUE(app.WriteProfileString("nokwen", "call", "WXYZ1"));
    EXPECT_TRUE(app.WriteProfileInt("nokwen", "count", 3));
    EXPECT_TRUE(app.WriteProfileString("NOKWEN", "Call", "WXYZ2"));
    EXPECT_EQ(app.GetProfileString("nokwen", "call"), "WXYZ2");
    EXPECT_EQ(app.GetProfileInt("Nokwen", "COUNT", 0), 3u);
    EXPECT_EQ(kelvo::test::ReadFile(app.ProfileIniPath()), "[nokwen]\r\ncall=WXYZ2\r\ncount=3\r\n");

    app.SetRegistryKey("QTK Kelvo");
    app.m_pszProfileName = "kelvo";
    // The value written to the ini file is no longer seen, so the default comes back.
    EXPECT_EQ(app.GetProfileString("nokwen", "call", "unset"), "unset");
    EXPECT_TRUE(app.WriteProfileString("Settings", "Modem", "Satphone"));
    EXPECT_TRUE(app.WriteProfileInt("Settings", "Port", 4));
    EXPECT_EQ(app.GetProfileString("settings", "modem"), "Satphone");
    EXPECT_EQ(app.GetProfileInt("Settings", "Port", 0), 4u);
    HKEY key;
    // Reads the value through the registry functions, which proves the path and the type as well
    // as the number.
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\QTK Kelvo\\kelvo\\Settings", 0, KEY_READ,
                            &key),
              ERROR_SUCCESS);
    DWORD type = 0, value = 0, size = sizeof value;
    EXPECT_EQ(RegQueryValueExA(key, "Port", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    EXPECT_EQ(value, 4u);
    RegCloseKey(key);
}

// Checks that arguments reach ParseParam whole, with blanks, quotes and a trailing backslash
// intact. The leading dash or slash is removed and reported as the flag, so "-p" is logged as
// "/p".
TEST(ApplicationTest, CommandLineFromArgumentsAndTheExitCode)
{
    struct App : CWinApp {
        App() : CWinApp(nullptr) {}
        std::vector<std::string> params;
        BOOL InitInstance() override
        {
            struct Info : CCommandLineInfo {
                std::vector<std::string>* out;
                void ParseParam(const char* p, BOOL flag, BOOL) override
                {
                    out->push_back(std::string(flag ? "/" : "") + p);
                }
            } info;
            // Has to be set before parsing, since ParseParam writes through this pointer.
            info.out = &params;
            ParseCommandLine(info);
            return FALSE;  // no main window: the program ends here
        }
        // Its return value becomes the exit code even when InitInstance returns FALSE.
        int ExitInstance() override { return 101; }
    } app;
    const char* argv[] = {"/usr/lib/kelvo/tolvimar", "-p", "3, 4", "/F", "C:\\My \"Files\"\\a.hex",
                          "tail\\"};
    EXPECT_EQ(AfxRunInstance(&app, 6, const_cast<char**>(argv)), 101);
    EXPECT_EQ(app.params, (std::vector<std::string>{"/p", "3, 4", "/F", "C:\\My \"Files\"\\a.hex",
                                                     "tail\\"}));
    // With no name given to the constructor, both names come from the last part of the program
    // path.
    EXPECT_STREQ(app.m_pszExeName, "tolvimar");
    EXPECT_STREQ(app.m_pszAppName, "tolvimar");
}

// Busy states are counted, so the inner pair must not end the outer one; the cursor is released
// when outer goes out of scope.
TEST(ApplicationTest, WaitCursorNests)
{
    CWinApp app("wait");
    {
        CWaitCursor outer;
        EXPECT_TRUE(wxIsBusy());
        app.BeginWaitCursor();
        app.EndWaitCursor();
        EXPECT_TRUE(wxIsBusy());
    }
    EXPECT_FALSE(wxIsBusy());
    EXPECT_TRUE(app.PumpMessage());
}
