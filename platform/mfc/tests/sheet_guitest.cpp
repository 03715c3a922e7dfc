// Property sheets: a tabbed and a wizard sheet shown for real (state set before showing in the
// widgets, a real click and typed text reaching the handlers, a screenshot of each under the
// build folder), and the wizard's buttons, page removal and an ignored Cancel from the script.
#include "platform/mfc/afx.h"
#include "testkit/harness/dialogscript.h"
#include "testkit/harness/guitest.h"
#include "testkit/harness/screenshot.h"

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/bitmap.h>
#include <wx/dcmemory.h>
#include <wx/dcscreen.h>
#include <wx/filefn.h>
#include <wx/image.h>
#include <wx/notebook.h>
#include <wx/textctrl.h>
#include <wx/uiaction.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

enum {
    IDD_GENERAL = 300,
    IDD_VERSION = 301,
    IDD_STEP1 = 400,
    IDD_STEP2 = 401,
    IDD_STEP3 = 402,
    ID_FIELD = 3001,
    ID_REFRESH = 3002,
    ID_OPTION = 3003,
    ID_NUMBER = 3004,
    ID_UPPER = 3005,
    ID_LIST = 3011,
    ID_AGREE = 4001,
};

// The templates go into a table shared by the whole program, from which a page finds its controls
// by the id given to its constructor. Each test here fills the table before building its pages and
// ends with AfxClearResources, so no test leans on what another left behind.
void AddTemplates()
{
    AfxAddDialogTemplate({IDD_GENERAL, "General", 220, 120, "MS Sans Serif", 8, 0,
                          {{ID_FIELD, CtlKind::Edit, "", 10, 10, 120, 14},
                           {ID_REFRESH, CtlKind::PushButton, "&Refresh", 140, 10, 60, 14},
                           {ID_OPTION, CtlKind::CheckBox, "Low latency", 10, 35, 100, 12},
                           {-1, CtlKind::LText, "Ports of the adapter", 10, 60, 150, 10},
                           {ID_NUMBER, CtlKind::Edit, "", 10, 80, 60, 14, ES_NUMBER},
                           {ID_UPPER, CtlKind::Edit, "", 80, 80, 60, 14, ES_UPPERCASE}}});
    AfxAddDialogTemplate({IDD_VERSION, "Version", 220, 120, "MS Sans Serif", 8, 0,
                          {{ID_LIST, CtlKind::ListView, "", 10, 10, 200, 100, LVS_REPORT}}});
    AfxAddDialogTemplate({IDD_STEP1, "Welcome", 200, 100, "MS Sans Serif", 8, 0,
                          {{-1, CtlKind::LText, "This wizard sets up the modem.", 10, 10, 180, 10}}});
    AfxAddDialogTemplate({IDD_STEP2, "License", 200, 100, "MS Sans Serif", 8, 0,
                          {{ID_AGREE, CtlKind::CheckBox, "I agree", 10, 10, 100, 12}}});
    AfxAddDialogTemplate({IDD_STEP3, "Finish", 200, 100, "MS Sans Serif", 8, 0,
                          {{-1, CtlKind::LText, "Done.", 10, 10, 100, 10}}});
}

class GeneralPage : public CPropertyPage {
    DECLARE_MESSAGE_MAP()
public:
    GeneralPage() : CPropertyPage(IDD_GENERAL) {}
    CString m_field;
    int m_option = 0;
    int refreshes = 0;
    int changes = 0;
    // One routine serves both directions: on opening it carries the members into the widgets, and
    // on saving it carries the widgets back. That is why a value put in m_field before the sheet
    // exists shows up in the edit field.
    void DoDataExchange(CDataExchange* dx) override
    {
        DDX_Text(dx, ID_FIELD, m_field);
        DDX_Check(dx, ID_OPTION, m_option);
    }
    BOOL OnInitDialog() override
    {
        CPropertyPage::OnInitDialog();
        // The template has no place for a length limit, so it is set once the control exists. With
        // ES_NUMBER as well, typing "a12b345" leaves "123": the letters are refused, and 4 and 5
        // come after the third digit.
        static_cast<CEdit*>(GetDlgItem(ID_NUMBER))->LimitText(3);
        return TRUE;
    }
    void OnRefresh() { ++refreshes; }
    void OnFieldChange() { ++changes; }
};

BEGIN_MESSAGE_MAP(GeneralPage, CPropertyPage)
    ON_BN_CLICKED(ID_REFRESH, OnRefresh)
    ON_EN_CHANGE(ID_FIELD, OnFieldChange)
END_MESSAGE_MAP()

class VersionPage : public CPropertyPage {
public:
    VersionPage() : CPropertyPage(IDD_VERSION) {}
    CListCtrl m_list;
    // Ties m_list to the page's list control instead of copying a value; until this has run,
    // m_list has no control to work on.
    void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, ID_LIST, m_list); }
    BOOL OnInitDialog() override
    {
        // Must come first: the base class runs the data exchange that attaches m_list, and the
        // column and row calls below need it attached.
        CPropertyPage::OnInitDialog();
        m_list.InsertColumn(0, "File", LVCFMT_LEFT, 90);
        m_list.InsertColumn(1, "Version", LVCFMT_LEFT, 80);
        int row = m_list.InsertItem(0, "tarnser.sys");
        m_list.SetItemText(row, 1, "4.12.0.3");
        return TRUE;
    }
};

// Puts the keyboard focus on edit and waits until the field has been told (a field selects
// its text when told, which must not happen halfway through the typing).
void FocusForTyping(wxTextCtrl* edit)
{
    // Set by the focus event alone. HasFocus by itself could be true before the field's own
    // handling of the event has run.
    bool told = false;
    auto onFocus = [&](wxFocusEvent& e) {
        told = true;
        // Lets the field's own focus handling go on; without it this handler would swallow the
        // event.
        e.Skip();
    };
    edit->Bind(wxEVT_SET_FOCUS, onFocus);
    edit->SetFocus();
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return told && edit->HasFocus(); }));
    kelvo::test::PumpPending();
    // The handler refers to a local variable, so it must be gone before this function returns.
    // Unbind is given the same functor object that was bound, which is how it finds the binding.
    edit->Unbind(wxEVT_SET_FOCUS, onFocus);
    // Drops any selection and puts the caret last, so typed text is added instead of replacing
    // what is there: "preset" followed by " ok" gives "preset ok".
    edit->SetInsertionPointEnd();
}

// Clicks the middle of a widget with the real pointer, so the widget must already be on the screen
// and uncovered. The click may not have been handled on return; callers pump events until they see
// its effect.
void ClickOn(wxWindow* w)
{
    wxUIActionSimulator sim;
    wxRect r = w->GetScreenRect();
    sim.MouseMove(r.x + r.width / 2, r.y + r.height / 2);
    // The move is handled before the button goes down, so the widget knows the pointer is over it
    // when the click arrives.
    kelvo::test::PumpPending();
    sim.MouseClick();
}

}  // namespace

TEST(SheetTest, TabbedSheetShownForReal)
{
    AddTemplates();
    // The sheet keeps pointers to its pages, so they are declared before it and outlive it.
    GeneralPage general;
    VersionPage version;
    general.m_field = "preset";
    general.m_option = 1;
    CPropertySheet sheet("Acme Serial Properties");
    // The flags decide which buttons the sheet makes, so they are changed before Create; the
    // missing Apply and Help buttons are checked below.
    sheet.m_psh.dwFlags |= PSH_NOAPPLYNOW;
    sheet.m_psh.dwFlags &= ~PSH_HASHELP;
    sheet.AddPage(&general);
    sheet.AddPage(&version);
    ASSERT_TRUE(sheet.Create());
    ASSERT_TRUE(kelvo::test::PumpUntil([&] { return sheet.GetWx()->IsShownOnScreen(); }));

    // State set before showing is in the widgets; the second page has no window yet.
    wxTextCtrl* field = static_cast<wxTextCtrl*>(general.GetDlgItem(ID_FIELD)->GetWx());
    EXPECT_EQ(field->GetValue(), "preset");
    EXPECT_TRUE(static_cast<CButton*>(general.GetDlgItem(ID_OPTION))->GetCheck());
    EXPECT_EQ(version.m_hWnd, nullptr);
    EXPECT_EQ(sheet.FindDlgItem(ID_APPLY_NOW), nullptr);
    EXPECT_FALSE(sheet.FindDlgItem(IDHELP));
    ASSERT_TRUE(sheet.FindDlgItem(IDOK) && sheet.FindDlgItem(IDCANCEL));

    // One closing button where Cancel stood, as the utility arranges its sheet.
    RECT cancel;
    sheet.GetDlgItem(IDCANCEL)->GetWindowRect(&cancel);
    sheet.GetDlgItem(IDCANCEL)->EnableWindow(FALSE);
    sheet.GetDlgItem(IDCANCEL)->ShowWindow(SW_HIDE);
    // GetWindowRect answers in screen coordinates while SetWindowPos places a child within its
    // parent, so the rectangle is converted before it is used.
    sheet.ScreenToClient(&cancel);
    // SWP_NOSIZE makes the two zeros ignored and SWP_NOZORDER the null window, so OK only moves
    // and keeps its size.
    sheet.GetDlgItem(IDOK)->SetWindowPos(nullptr, cancel.left, cancel.top, 0, 0,
                                         SWP_SHOWWINDOW | SWP_NOZORDER | SWP_NOSIZE);
    RECT ok;
    sheet.GetDlgItem(IDOK)->GetWindowRect(&ok);
    sheet.ScreenToClient(&ok);
    EXPECT_EQ(ok.left, cancel.left);
    EXPECT_EQ(ok.top, cancel.top);

    // A real click and real typing.
    ClickOn(general.GetDlgItem(ID_REFRESH)->GetWx());
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return general.refreshes == 1; }));
    FocusForTyping(field);
    // Counted just before typing, so that notices sent while the field was first filled do not
    // pass for typed ones.
    int changesBefore = general.changes;
    wxUIActionSimulator().Text(" ok");
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return field->GetValue() == "preset ok"; }))
        << field->GetValue();
    EXPECT_GT(general.changes, changesBefore);

    // Typing into a numbers-only field with a limit, and into an upper-case field. The keys
    // reach the fields in order, so once the second field shows its text the keys typed into
    // the first (those refused too) have all been handled.
    struct {
        int id;
        const char* typed;
        const char* shown;
    } typing[] = {{ID_NUMBER, "a12b345", "123"}, {ID_UPPER, "com5 x", "COM5 X"}};
    for (const auto& t : typing) {
        wxTextCtrl* edit = static_cast<wxTextCtrl*>(general.GetDlgItem(t.id)->GetWx());
        FocusForTyping(edit);
        wxUIActionSimulator().Text(t.typed);
        EXPECT_TRUE(kelvo::test::PumpUntil([&] { return edit->GetValue() == t.shown; }))
            << t.typed << ": " << edit->GetValue();
    }
    // The wait on this field ended as soon as "123" appeared, when the keys 4 and 5 could still be
    // queued; only now is it shown that they were refused.
    EXPECT_EQ(static_cast<wxTextCtrl*>(general.GetDlgItem(ID_NUMBER)->GetWx())->GetValue(), "123");

    kelvo::test::SaveScreenshot(sheet.GetWx(), "mfc_tabbed_sheet");

    // The other tab makes its page; OK saves the pages.
    EXPECT_TRUE(sheet.SetActivePage(1));
    ASSERT_NE(version.m_hWnd, nullptr);
    EXPECT_EQ(version.m_list.GetItemText(0, 1), "4.12.0.3");
    EXPECT_EQ(static_cast<wxNotebook*>(version.GetWx()->GetParent())->GetSelection(), 1);
    // The message a click on OK sends, delivered directly, so its effect can be checked without
    // pumping events. The general page is no longer the active one, yet its text must be saved
    // too.
    sheet.SendMessage(WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
    EXPECT_TRUE(sheet.HasEnded());
    EXPECT_EQ(general.m_field, "preset ok");
    sheet.DestroyWindow();
    EXPECT_EQ(general.m_hWnd, nullptr);
    AfxClearResources();
}

namespace {

// A wizard page that brings its own set of buttons. The buttons belong to the sheet and are shared
// by its pages, so they are set again on each activation, also when the user comes back to a page.
class Step : public CPropertyPage {
public:
    Step(UINT id, DWORD buttons) : CPropertyPage(id), m_buttons(buttons) {}
    DWORD m_buttons;
    int activations = 0;
    BOOL OnSetActive() override
    {
        ++activations;
        static_cast<CPropertySheet*>(GetSheet())->SetWizardButtons(m_buttons);
        return CPropertyPage::OnSetActive();
    }
};

class LicenseStep : public Step {
public:
    LicenseStep() : Step(IDD_STEP2, PSWIZB_BACK | PSWIZB_NEXT) {}
    int m_agree = 0;
    void DoDataExchange(CDataExchange* dx) override { DDX_Check(dx, ID_AGREE, m_agree); }
    // Returning 0 lets the wizard go on and -1 keeps it on this page. Box unticked: m_agree is 0,
    // the result is -1 and the page stays; ticked: m_agree is 1, the result is 0 and the next page
    // comes.
    LRESULT OnWizardNext() override
    {
        // Without this, m_agree would still hold its value from before the user ticked the box.
        UpdateData(TRUE);
        return m_agree ? 0 : -1;
    }
};

class Wizard : public CPropertySheet {
    DECLARE_MESSAGE_MAP()
public:
    Wizard() : CPropertySheet("Orrindale") { SetWizardMode(); }
    bool ignoreCancel = false;
    int cancels = 0;
    // Stands in for the sheet's own Cancel handling through the message map. The request is
    // counted even when ignored; the sheet ends only if the base class is called.
    void OnCancelCommand()
    {
        ++cancels;
        if (!ignoreCancel)
            CPropertySheet::OnCancel();
    }
};

BEGIN_MESSAGE_MAP(Wizard, CPropertySheet)
    ON_COMMAND(IDCANCEL, OnCancelCommand)
END_MESSAGE_MAP()

}  // namespace

TEST(SheetTest, WizardButtonsPageRemovalAndAnIgnoredCancel)
{
    AddTemplates();
    std::vector<std::string> failures;
    DialogScript::Install([&](const std::string& f) { failures.push_back(f); });
    Step welcome(IDD_STEP1, PSWIZB_NEXT);
    LicenseStep license;
    Step finish(IDD_STEP3, PSWIZB_BACK | PSWIZB_FINISH);
    Wizard wizard;
    wizard.AddPage(&welcome);
    wizard.AddPage(&license);
    wizard.AddPage(&finish);

    // Registered before DoModal, which blocks; the steps run while the wizard is open, and the
    // locals they refer to live until after it has returned.
    DialogScript::ExpectSheet("Orrindale", [&](DialogDriver& d) {
        EXPECT_EQ(wizard.GetActivePage(), &welcome);
        EXPECT_EQ(welcome.GetParent(), &wizard);  // a page's parent is its sheet
        // The first page asked for PSWIZB_NEXT only: Back stays but is disabled, and Finish is
        // hidden because it shares its role with Next.
        EXPECT_FALSE(d.Enabled(ID_WIZBACK));
        EXPECT_TRUE(d.Visible(ID_WIZNEXT));
        EXPECT_FALSE(d.Visible(ID_WIZFINISH));
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(wizard.GetActivePage(), &license);
        EXPECT_TRUE(d.Enabled(ID_WIZBACK));
        d.Click(ID_WIZNEXT);  // not agreed: stays
        EXPECT_EQ(wizard.GetActivePage(), &license);
        d.Click(ID_AGREE);    // on the active page
        d.Click(ID_WIZNEXT);
        EXPECT_EQ(wizard.GetActivePage(), &finish);
        EXPECT_FALSE(d.Visible(ID_WIZNEXT));
        EXPECT_TRUE(d.Visible(ID_WIZFINISH));
        EXPECT_TRUE(d.Enabled(ID_WIZFINISH));
        // Overrides the active page's buttons until a page is activated again; a disabled Finish
        // is still shown.
        wizard.SetWizardButtons(PSWIZB_BACK | PSWIZB_DISABLEDFINISH);
        EXPECT_TRUE(d.Visible(ID_WIZFINISH));
        EXPECT_FALSE(d.Enabled(ID_WIZFINISH));
        d.Click(ID_WIZFINISH);  // disabled: nothing
        EXPECT_FALSE(wizard.HasEnded());
        d.Click(ID_WIZBACK);
        EXPECT_EQ(wizard.GetActivePage(), &license);
        // Once by Next from the first page and once by Back from the last; the refused Next did
        // not activate the page again.
        EXPECT_EQ(license.activations, 2);

        // Removing the active page shows the next one.
        wizard.RemovePage(&license);
        EXPECT_EQ(wizard.GetPageCount(), 2);
        EXPECT_EQ(wizard.GetActivePage(), &finish);
        EXPECT_EQ(license.m_hWnd, nullptr);
        // Back now skips the removed page and leads from the last page straight to the first.
        d.Click(ID_WIZBACK);
        EXPECT_EQ(wizard.GetActivePage(), &welcome);

        wizard.ignoreCancel = true;
        d.Click(IDCANCEL);
        wizard.SendMessage(WM_CLOSE);  // the frame's close box asks the same
        EXPECT_EQ(wizard.cancels, 2);
        EXPECT_FALSE(wizard.HasEnded());
        // Activating the last page sets its buttons afresh, so Finish, disabled earlier, works
        // again and can end the modal run.
        d.Click(ID_WIZNEXT);
        d.Click(ID_WIZFINISH);
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);
    // The value was stored by OnWizardNext, so it outlasts the removal of the page and its window.
    EXPECT_EQ(license.m_agree, 1);
    DialogScript::CheckDone();
    DialogScript::Uninstall();
    // The message after << is evaluated only when the check fails, so front() is not called on an
    // empty vector.
    EXPECT_TRUE(failures.empty()) << failures.front();
    AfxClearResources();
}

TEST(SheetTest, WizardShownForReal)
{
    AddTemplates();
    Step welcome(IDD_STEP1, PSWIZB_NEXT);
    LicenseStep license;
    Wizard wizard;
    wizard.AddPage(&welcome);
    wizard.AddPage(&license);
    ASSERT_TRUE(wizard.Create());
    ASSERT_TRUE(kelvo::test::PumpUntil([&] { return wizard.GetWx()->IsShownOnScreen(); }));
    kelvo::test::SaveScreenshot(wizard.GetWx(), "mfc_wizard_sheet");
    ClickOn(wizard.GetDlgItem(ID_WIZNEXT)->GetWx());
    EXPECT_TRUE(kelvo::test::PumpUntil([&] { return wizard.GetActivePage() == &license; }));
    // The page's window is made on activation, so its handle is tested before GetWx is used, and
    // the real click below needs it on the screen.
    ASSERT_TRUE(kelvo::test::PumpUntil([&] { return license.m_hWnd && license.GetWx()->IsShownOnScreen(); }));
    ClickOn(license.GetDlgItem(ID_AGREE)->GetWx());
    EXPECT_TRUE(kelvo::test::PumpUntil(
        [&] { return static_cast<CButton*>(license.GetDlgItem(ID_AGREE))->GetCheck() == 1; }));
    kelvo::test::SaveScreenshot(wizard.GetWx(), "mfc_wizard_sheet_page2");
    // Create runs no modal loop, so the test has to take the window down itself.
    wizard.DestroyWindow();
    AfxClearResources();
}

TEST(SheetTest, RealModalLoopsEndThroughTheirButtons)
{
    AddTemplates();
    // Without a dialog script the toolkit's modal loop runs; queued clicks drive it (the
    // harness's script only lets both dialogs through).
    kelvo::test::DialogScript::Expect("", nullptr);
    kelvo::test::DialogScript::Expect("", nullptr);
    Step welcome(IDD_STEP1, PSWIZB_NEXT);
    Step finish(IDD_STEP3, PSWIZB_BACK | PSWIZB_FINISH);
    Wizard wizard;
    wizard.AddPage(&welcome);
    wizard.AddPage(&finish);
    // Queued before DoModal because that call does not return until the wizard ends; the modal
    // loop picks the function up once it runs.
    wxTheApp->CallAfter([&] {
        static_cast<CButton*>(wizard.GetDlgItem(ID_WIZNEXT))->Click();
        // Queued from within the first function, so Finish is pressed in a later turn of the loop,
        // after the Next click has been handled.
        wxTheApp->CallAfter([&] {
            EXPECT_EQ(wizard.GetActivePage(), &finish);
            static_cast<CButton*>(wizard.GetDlgItem(ID_WIZFINISH))->Click();
        });
    });
    EXPECT_EQ(wizard.DoModal(), ID_WIZFINISH);

    // The frame's close box cancels a page dialog.
    class Plain : public CDialog {
    public:
        Plain() : CDialog(IDD_STEP2) {}
    } plain;
    // GetWx is called inside the queued function, since the dialog has no window until DoModal has
    // made it. The template has no buttons, so closing the frame is what ends it.
    wxTheApp->CallAfter([&] { plain.GetWx()->Close(); });
    EXPECT_EQ(plain.DoModal(), IDCANCEL);
    AfxClearResources();
}
