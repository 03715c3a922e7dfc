/*
 * Gathers mail filter choices for one user and turns them into a plan for the mail robot.
 * Validators tie the controls to the members; OnInitDialog loads the stored sizes and phone data,
 * and a change in a size box also ticks the check box beside it. OnOK copies the members into
 * CMailFilterPlan::Choices, lets Make accept or refuse them, and only then has Carry pass the plan
 * to m_bot. The flag m_loading is shared by Create, ShowValues and SizeChanged: while it is set,
 * text events come from the program and not from the user, and are ignored.
 */
#include "kelvo/dialogs/mailfilterdlg.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/mailfilterplan.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/combobox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <algorithm>

wxIMPLEMENT_DYNAMIC_CLASS(CMailFilterDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CMailFilterDlg, wxDialog)
    EVT_INIT_DIALOG(CMailFilterDlg::OnInitDialog)
    EVT_TEXT(CMailFilterDlg::ID_INBOUND_SIZE, CMailFilterDlg::OnInBoundSizeChanged)
    EVT_COMBOBOX(CMailFilterDlg::ID_INBOUND_SIZE, CMailFilterDlg::OnInBoundSizeChanged)
    EVT_TEXT(CMailFilterDlg::ID_OUTBOUND_SIZE, CMailFilterDlg::OnOutBoundSizeChanged)
    EVT_COMBOBOX(CMailFilterDlg::ID_OUTBOUND_SIZE, CMailFilterDlg::OnOutBoundSizeChanged)
    EVT_RADIOBOX(CMailFilterDlg::ID_SMS, CMailFilterDlg::OnSmsChoice)
    EVT_TEXT(CMailFilterDlg::ID_PURGE_SIZE, CMailFilterDlg::OnPurgeSizeChanged)
    EVT_COMBOBOX(CMailFilterDlg::ID_PURGE_SIZE, CMailFilterDlg::OnPurgeSizeChanged)
    EVT_BUTTON(wxID_OK, CMailFilterDlg::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CMailFilterDlg::CMailFilterDlg()
{
    Init();
}

CMailFilterDlg::CMailFilterDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                               const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CMailFilterDlg::~CMailFilterDlg() = default;

bool CMailFilterDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                            const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    // Making a combo box can raise a text event on some toolkits. The flag keeps SizeChanged from
    // transferring data while only part of the controls exist.
    m_loading = true;
    CreateControls();
    m_loading = false;
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CMailFilterDlg::Init()
{
    m_user.clear();
    m_inBoundOn = false;
    m_inBoundSize.clear();
    m_outBoundOn = false;
    m_outBoundSize.clear();
    m_sms = CMailFilterPlan::kSmsUnselected;
    m_phoneNumber.clear();
    // The value -1 is the index of a choice with no selection; 0 and 1 are the two types in the
    // order CreateControls adds them.
    m_phoneType = -1;
    m_moveLarge = false;
    m_syncTovrand = false;
    m_purgeInbox = false;
    m_purgeTovrand = false;
    m_purgeLarger = false;
    m_purgeSize.clear();
    m_userChoice = nullptr;
    m_smsBox = nullptr;
    m_loading = false;
}

void CMailFilterDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* userRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(userRow, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    userRow->Add(new wxStaticText(this, wxID_STATIC, _("Filter actions for")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_userChoice = new wxChoice(this, ID_USER);
    userRow->Add(m_userChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    userRow->Add(new wxStaticText(this, wxID_STATIC, _("on next connection")), 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);

    static const char* const kSizes[] = {"10", "25", "35", "50", "75", "100", "150",
                                         "200", "300", "500", "1000", "2000", "4000"};
    wxArrayString sizes;
    for (const char* size : kSizes)
        sizes.Add(wxGetTranslation(size));
    // The three size boxes share one list but also accept typed text, because the style is not
    // read-only. That is why the event table listens to both EVT_TEXT and EVT_COMBOBOX for them.
    auto sizeBox = [&](int id) {
        wxComboBox* box = new wxComboBox(this, id, wxEmptyString, wxDefaultPosition,
                                         wxSize(60, -1), sizes, wxCB_DROPDOWN);
        // 60 pixels are the whole box; where the toolkit's button takes most of them, the box
        // grows until every listed size, and one digit more, shows whole (not "2" for "250").
        int text = 0;
        for (const wxString& size : sizes)
            text = std::max(text, box->GetTextExtent(size + "0").x);
        // GetSizeFromTextSize adds the toolkit's border and button to the text width. If the
        // widest text needs 45 pixels and the box around it 90, the minimum becomes 90; a result
        // of 60 or less leaves the size as created.
        int whole = box->GetSizeFromTextSize(text).x;
        if (whole > 60)
            box->SetMinSize(wxSize(whole, -1));
        return box;
    };

    wxStaticBoxSizer* recurring = new wxStaticBoxSizer(
        wxVERTICAL, this, _("Recuring Filters - Action Takes Place After \"GO\""));
    top->Add(recurring, 0, wxGROW | wxALL, 5);

    wxStaticBoxSizer* sizeFilter = new wxStaticBoxSizer(wxVERTICAL, this, _("Tovrand Size Filter"));
    recurring->Add(sizeFilter, 0, wxGROW | wxALL, 5);
    // Two rows of three cells, filled from left to right: check box, size box, unit. The Add calls
    // below must keep this order.
    wxFlexGridSizer* sizeGrid = new wxFlexGridSizer(2, 3, 0, 0);
    sizeFilter->Add(sizeGrid, 0, wxALIGN_LEFT | wxALL, 5);
    wxCheckBox* inBoundOn = new wxCheckBox(this, ID_INBOUND_ON, _("Set In Bound E-Mail Cutoff Size To:"));
    wxComboBox* inBoundSize = sizeBox(ID_INBOUND_SIZE);
    wxCheckBox* outBoundOn = new wxCheckBox(this, ID_OUTBOUND_ON, _("Set Out Bound E-Mail Cutoff Size To:"));
    wxComboBox* outBoundSize = sizeBox(ID_OUTBOUND_SIZE);
    for (wxWindow* w : {static_cast<wxWindow*>(inBoundOn), static_cast<wxWindow*>(inBoundSize)})
        sizeGrid->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    for (wxWindow* w : {static_cast<wxWindow*>(outBoundOn), static_cast<wxWindow*>(outBoundSize)})
        sizeGrid->Add(w, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    sizeGrid->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBoxSizer* smsAlerts = new wxStaticBoxSizer(wxHORIZONTAL, this, _("SMS Alerts"));
    recurring->Add(smsAlerts, 0, wxGROW | wxALL, 5);
    // The validator transfers the index of the selected row into m_sms, and that number is
    // compared with the CMailFilterPlan constants such as kSmsEnable. The rows must therefore stay
    // in the order of those constants.
    wxArrayString smsChoices;
    smsChoices.Add(_("&Disable"));
    smsChoices.Add(_("&Enable"));
    smsChoices.Add(_("Unselected"));
    m_smsBox = new wxRadioBox(this, ID_SMS, wxEmptyString, wxDefaultPosition, wxDefaultSize, smsChoices,
                              1, wxRA_SPECIFY_COLS);
    smsAlerts->Add(m_smsBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxFlexGridSizer* phoneGrid = new wxFlexGridSizer(2, 2, 0, 0);
    smsAlerts->Add(phoneGrid, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    phoneGrid->Add(new wxStaticText(this, wxID_STATIC, _("Phone #:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* phone = new wxTextCtrl(this, ID_PHONE, wxEmptyString);
    phoneGrid->Add(phone, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    phoneGrid->Add(new wxStaticText(this, wxID_STATIC, _("Type:")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxArrayString types;
    types.Add(_("GLOBALSTAR"));
    types.Add(_("IRIDIUM"));
    wxChoice* phoneType = new wxChoice(this, ID_PHONE_TYPE, wxDefaultPosition, wxDefaultSize, types);
    phoneGrid->Add(phoneType, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBoxSizer* oneTime = new wxStaticBoxSizer(
        wxVERTICAL, this, _("One Time Server Filters  - Action Takes Place After \"GO\""));
    top->Add(oneTime, 0, wxGROW | wxALL, 5);
    wxCheckBox* move = new wxCheckBox(this, ID_MOVE, _("Move e-mails larger than Cutoff Size out of the InBox"));
    oneTime->Add(move, 0, wxALIGN_LEFT | wxALL, 5);
    wxCheckBox* sync = new wxCheckBox(this, ID_SYNC, _("Synchronize Tovrand list on server with local list"));
    oneTime->Add(sync, 0, wxALIGN_LEFT | wxALL, 5);
    wxStaticBoxSizer* deletions = new wxStaticBoxSizer(
        wxVERTICAL, this, _("Mass Deletions - Permanently Delete Mail on Server"));
    oneTime->Add(deletions, 0, wxGROW | wxALL, 5);
    wxBoxSizer* purgeRow = new wxBoxSizer(wxHORIZONTAL);
    deletions->Add(purgeRow, 0, wxALIGN_LEFT | wxALL, 0);
    wxCheckBox* purgeInbox = new wxCheckBox(this, ID_PURGE_INBOX, _("Purge InBox"));
    wxCheckBox* purgeTovrand = new wxCheckBox(this, ID_PURGE_TOVRAND, _("Purge Tovrand"));
    purgeRow->Add(purgeInbox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    purgeRow->Add(purgeTovrand, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxBoxSizer* largerRow = new wxBoxSizer(wxHORIZONTAL);
    deletions->Add(largerRow, 0, wxALIGN_LEFT | wxALL, 0);
    wxCheckBox* purgeLarger = new wxCheckBox(this, ID_PURGE_LARGER, _("Purge E-Mails Larger Than:"));
    wxComboBox* purgeSize = sizeBox(ID_PURGE_SIZE);
    largerRow->Add(purgeLarger, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    largerRow->Add(purgeSize, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    largerRow->Add(new wxStaticText(this, wxID_STATIC, _("Kb")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // What a validator transfers depends on the member's type. With a string, m_userChoice is set
    // and read by its text, so the user must already be in the list when the value is shown; with
    // an int, the radio box and the phone type go by index; with a bool, a check box goes by its
    // tick.
    m_userChoice->SetValidator(wxGenericValidator(&m_user));
    inBoundOn->SetValidator(wxGenericValidator(&m_inBoundOn));
    inBoundSize->SetValidator(wxGenericValidator(&m_inBoundSize));
    outBoundOn->SetValidator(wxGenericValidator(&m_outBoundOn));
    outBoundSize->SetValidator(wxGenericValidator(&m_outBoundSize));
    m_smsBox->SetValidator(wxGenericValidator(&m_sms));
    phone->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_phoneNumber));
    phoneType->SetValidator(wxGenericValidator(&m_phoneType));
    move->SetValidator(wxGenericValidator(&m_moveLarge));
    sync->SetValidator(wxGenericValidator(&m_syncTovrand));
    purgeInbox->SetValidator(wxGenericValidator(&m_purgeInbox));
    purgeTovrand->SetValidator(wxGenericValidator(&m_purgeTovrand));
    purgeLarger->SetValidator(wxGenericValidator(&m_purgeLarger));
    purgeSize->SetValidator(wxGenericValidator(&m_purgeSize));
}

wxBitmap CMailFilterDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CMailFilterDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Setting a combo box's text raises a text event, just as typing does. Without the flag, merely
// showing the values would tick the size check boxes, and SizeChanged would call itself again
// through this method. The earlier flag value is put back, not false, so a call made during
// loading does not end the loading state.
void CMailFilterDlg::ShowValues()
{
    bool was = m_loading;
    m_loading = true;
    TransferDataToWindow();
    m_loading = was;
}

void CMailFilterDlg::EnablePhone(bool enable)
{
    // Both controls are looked up by id and used at once, so CreateControls must have run before
    // this is called.
    FindWindow(ID_PHONE)->Enable(enable);
    FindWindow(ID_PHONE_TYPE)->Enable(enable);
}

void CMailFilterDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_outBoundSize = settings.MailFilter.outcutoffsize;
    m_inBoundSize = settings.MailFilter.cutoffsize;
    // The purge size has no stored value of its own here; it starts as the inbound cutoff.
    m_purgeSize = m_inBoundSize;
    m_phoneType = settings.MailFilter.smssattype;
    m_phoneNumber = settings.MailFilter.smssatnum;
    // The stored sizes are only offered. The switches start off each time, so a cutoff is chosen
    // only when the user ticks its box or changes its size.
    m_outBoundOn = false;
    m_inBoundOn = false;
    m_sms = CMailFilterPlan::kSmsUnselected;
    EnablePhone(false);
    {
        CInit init;
        // The list has to be filled before ShowValues, because the validator can select m_user
        // only if its text is already among the entries.
        init.FillUserChoice(m_userChoice);
    }
    m_user = settings.GetGatewayUser();
    ShowValues();
}

// The flag is a reference to the check box member that belongs to the changed size box:
// m_inBoundOn, m_outBoundOn or m_purgeLarger.
void CMailFilterDlg::SizeChanged(bool& flag)
{
    if (m_loading)
        return;
    // The order matters. Reading the window first saves everything entered so far, which
    // ShowValues would otherwise overwrite with old values; setting the flag before this call
    // would lose it to the box's unticked state. Typing "50" into the inbound box thus stores
    // "50", sets m_inBoundOn and shows the tick.
    TransferDataFromWindow();
    flag = true;
    ShowValues();
}

void CMailFilterDlg::OnInBoundSizeChanged(wxCommandEvent&)
{
    SizeChanged(m_inBoundOn);
}

void CMailFilterDlg::OnOutBoundSizeChanged(wxCommandEvent&)
{
    SizeChanged(m_outBoundOn);
}

void CMailFilterDlg::OnPurgeSizeChanged(wxCommandEvent&)
{
    SizeChanged(m_purgeLarger);
}

void CMailFilterDlg::OnSmsChoice(wxCommandEvent&)
{
    TransferDataFromWindow();
    // The window was read just before, so m_sms holds the new row. The phone fields are open for
    // Enable and closed for the other two rows.
    EnablePhone(m_sms == CMailFilterPlan::kSmsEnable);
}

// The plan's check works on a Latin-1 copy of the number and may rewrite it. The result is written
// back to number whether or not it was accepted, and the message box appears only on a refusal.
bool CMailFilterDlg::CheckSmsNumber(wxString& number, const wxString& typeWord)
{
    std::string digits = ToLatin1(number);
    std::string refusal;
    bool ok = CMailFilterPlan::CheckSmsNumber(digits, ToLatin1(typeWord), refusal);
    number = FromLatin1(digits);
    if (!ok)
        KelvoMessageBox(FromLatin1(refusal), "Message", wxOK | wxCENTRE);
    return ok;
}

void CMailFilterDlg::OnOK(wxCommandEvent&)
{
    // Brings the members up to date with the controls; the choices below are copied from the
    // members and would otherwise hold old values.
    TransferDataFromWindow();
    CMailFilterPlan::Choices choices;
    choices.user = ToLatin1(m_user);
    choices.inBoundOn = m_inBoundOn;
    choices.inBoundSize = ToLatin1(m_inBoundSize);
    choices.outBoundOn = m_outBoundOn;
    choices.outBoundSize = ToLatin1(m_outBoundSize);
    choices.sms = m_sms;
    choices.phoneNumber = ToLatin1(m_phoneNumber);
    choices.phoneType = m_phoneType;
    choices.moveLarge = m_moveLarge;
    choices.syncTovrand = m_syncTovrand;
    choices.purgeInbox = m_purgeInbox;
    choices.purgeTovrand = m_purgeTovrand;
    choices.purgeLarger = m_purgeLarger;
    choices.purgeSize = ToLatin1(m_purgeSize);

    CMailFilterPlan plan;
    std::string refusal;
    // Make is given the choices as one struct and reports a refusal as text. Results are read back
    // from that struct afterwards, as the members themselves are not passed to it.
    bool ok = plan.Make(choices, refusal);
    // The number as checked: without its separators.
    m_phoneNumber = FromLatin1(choices.phoneNumber);
    // On a refusal nothing reaches m_bot, and the dialog stays open so the entries can be
    // corrected.
    if (!ok) {
        KelvoMessageBox(FromLatin1(refusal), "Message", wxOK | wxCENTRE);
        return;
    }
    // Taken from the struct and not from the window, so the member agrees with the plan that is
    // about to be carried.
    m_inBoundOn = choices.inBoundOn;
    // Carry runs before the dialog ends, so m_bot already holds the plan when the caller sees
    // wxID_OK.
    plan.Carry(m_bot);
    EndDialog(wxID_OK);
}
