/*
 * Shows a form for a sign-up record and turns the entries into two texts, one for the settings and
 * one for the caller. The validators get the addresses of the string and index members, so the two
 * TransferData calls move values between members and controls; the expiry date has no validator
 * and goes to and from its picker directly. OnInitDialog fills the members first, then the
 * controls. OnOK goes the other way, has the record checked, and closes the dialog only when
 * nothing was refused. m_record holds the kept text until OK replaces it with the wire text.
 */
#include "kelvo/dialogs/registeruserdlg.h"

#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datectrl.h>
#include <wx/datetime.h>
#include <wx/gbsizer.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CRegisterUserDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CRegisterUserDlg, wxDialog)
    EVT_INIT_DIALOG(CRegisterUserDlg::OnInitDialog)
    EVT_BUTTON(wxID_OK, CRegisterUserDlg::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CRegisterUserDlg::CRegisterUserDlg()
{
    Init();
}

CRegisterUserDlg::CRegisterUserDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                   const wxPoint& pos, const wxSize& size, long style)
{
    // Create builds the controls and sets m_expiry, so Init has to come first or it would reset
    // that pointer.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CRegisterUserDlg::~CRegisterUserDlg() = default;

bool CRegisterUserDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                              const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style, "dialog"))
        return false;
    CreateControls();
    // SetSizeHints fits the dialog to its controls and makes that the smallest size, so the size
    // passed in does not last. Centring comes afterwards, once the final size is known.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

// The zeros select the first entry of each choice: "Mr.", "Visa", "New" and "3 Month".
void CRegisterUserDlg::Init()
{
    m_expiry = nullptr;
    m_billingAddress.clear();
    m_cardNumber.clear();
    m_email.clear();
    m_cardType = 0;
    m_firstName.clear();
    m_lastName.clear();
    m_middleInitial.clear();
    m_prefix = 0;
    m_password.clear();
    m_primaryPhone.clear();
    m_alternatePhone.clear();
    m_suffix.clear();
    m_preferredUser.clear();
    m_alternateUser.clear();
    m_term = 0;
    m_subscriptionType = 0;
    m_record.clear();
}

void CRegisterUserDlg::CreateControls()
{
    auto* column = new wxBoxSizer(wxVERTICAL);
    SetSizer(column);

    // The record stores the index. CSignUpRecord::FromKept turns an index of Prefixes or more into
    // 0, so a longer list needs that constant raised too.
    const wxString prefixes[] = {_("Mr."), _("Mrs."), _("Ms."), _("Dr."), _("Other")};
    auto* prefix = new wxRadioBox(this, ID_PREFIX, _("Prefix"), wxDefaultPosition, wxDefaultSize,
                                  WXSIZEOF(prefixes), prefixes, 1, wxRA_SPECIFY_ROWS);
    prefix->SetSelection(0);
    column->Add(prefix, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // In the field rows, columns 0 and 2 hold labels, 1 and 3 fields, and 4 the asterisks. A cell
    // may be used only once, since wxGridBagSizer does not allow items to overlap.
    auto* grid = new wxGridBagSizer(0, 0);
    column->Add(grid, 1, wxGROW | wxALL, 5);
    const int border = wxALL;
    auto label = [&](int row, int col, int id, const char* text) {
        grid->Add(new wxStaticText(this, id, wxGetTranslation(text)), wxGBPosition(row, col),
                  wxDefaultSpan, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | border, 5);
    };
    auto mark = [&](int row) {
        grid->Add(new wxStaticText(this, wxID_STATIC, "*"), wxGBPosition(row, 4), wxDefaultSpan,
                  wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | border, 5);
    };
    // Adds a field over columns 1 to 3. The validator gets the address of value, so value must
    // outlive the control; the calls below pass members of this dialog. A rows value above 1 lets
    // the field run down over several grid rows.
    auto text = [&](int row, int id, wxString* value, long style = 0, int rows = 1) {
        auto* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                     style);
        field->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, value));
        if (style & wxTE_MULTILINE)
            AfxShowScrollBars(field);
        grid->Add(field, wxGBPosition(row, 1), wxGBSpan(rows, 3), wxGROW | border, 5);
        return field;
    };

    label(0, 0, 5105, "First Name:");
    text(0, ID_FIRST_NAME, &m_firstName);
    mark(0);
    label(1, 0, 5105, "Last Name:");
    text(1, ID_LAST_NAME, &m_lastName);
    mark(1);
    label(2, 0, 5105, "Middle Initial:");
    auto* initial = new wxTextCtrl(this, ID_MIDDLE_INITIAL, wxEmptyString, wxDefaultPosition,
                                   wxSize(50, -1));
    initial->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_middleInitial));
    grid->Add(initial, wxGBPosition(2, 1), wxDefaultSpan, wxGROW | border, 5);
    label(2, 2, 5105, "Suffix:");
    auto* suffix = new wxTextCtrl(this, ID_SUFFIX, wxEmptyString, wxDefaultPosition,
                                  wxSize(50, -1));
    suffix->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_suffix));
    grid->Add(suffix, wxGBPosition(2, 3), wxDefaultSpan, wxGROW | border, 5);
    label(3, 0, 5105, "Billing Address:");
    // Three rows from row 3 take up rows 3, 4 and 5, which is why the next label stands in row 6.
    text(3, ID_BILLING_ADDRESS, &m_billingAddress, wxTE_MULTILINE, 3);
    mark(3);

    label(6, 0, 10008, "Subscription Type:");
    const wxString subscriptions[] = {_("New"), _("Renewal")};
    auto* subscription = new wxChoice(this, ID_SUBSCRIPTION, wxDefaultPosition, wxDefaultSize,
                                      WXSIZEOF(subscriptions), subscriptions);
    subscription->SetValidator(wxGenericValidator(&m_subscriptionType));
    grid->Add(subscription, wxGBPosition(6, 1), wxDefaultSpan, wxGROW | border, 5);
    label(6, 2, 10030, "Term:");
    const wxString terms[] = {_("3 Month"), _("6 Month"), _("12 Month")};
    auto* term = new wxChoice(this, ID_TERM, wxDefaultPosition, wxDefaultSize, WXSIZEOF(terms),
                              terms);
    term->SetValidator(wxGenericValidator(&m_term));
    grid->Add(term, wxGBPosition(6, 3), wxDefaultSpan, wxGROW | border, 5);
    mark(6);

    label(7, 0, 10027, "Credit Card:");
    const wxString cards[] = {_("Visa"), _("Mastercard")};
    auto* card = new wxChoice(this, ID_CARD_TYPE, wxDefaultPosition, wxDefaultSize,
                              WXSIZEOF(cards), cards);
    card->SetValidator(wxGenericValidator(&m_cardType));
    grid->Add(card, wxGBPosition(7, 1), wxDefaultSpan, wxGROW | border, 5);
    label(7, 2, 10166, "Exp:");
    // Kept as a member because it has no validator: Entries and ShowRecord reach the date through
    // this pointer.
    m_expiry = new wxDatePickerCtrl(this, ID_EXPIRY, wxDateTime::Today(), wxDefaultPosition,
                                    wxDefaultSize, wxDP_DROPDOWN);
    grid->Add(m_expiry, wxGBPosition(7, 3), wxDefaultSpan, wxGROW | border, 5);
    mark(7);

    label(8, 0, 10239, "Card #:");
    text(8, ID_CARD_NUMBER, &m_cardNumber);
    mark(8);
    label(9, 0, 5105, "Primary Contact Phone #:");
    text(9, ID_PRIMARY_PHONE, &m_primaryPhone);
    mark(9);
    label(10, 0, 5105, "Alternate Contact Phone #:");
    text(10, ID_ALTERNATE_PHONE, &m_alternatePhone);
    label(11, 0, 5105, "E-Mail Address:");
    text(11, ID_EMAIL, &m_email);
    mark(11);
    auto* note = new wxStaticText(this, 5105,
                                  _("Your valid E-Mail address is VERY imporant since account "
                                    "activation and other notices will be mailed to this "
                                    "address."));
    note->Wrap(400);
    grid->Add(note, wxGBPosition(12, 0), wxGBSpan(1, 5), wxALIGN_CENTER_HORIZONTAL | border, 5);
    label(13, 0, 10244, "Prfered Account User Name:");
    text(13, ID_PREFERRED_USER, &m_preferredUser);
    mark(13);
    label(14, 0, 10245, "Alternate Account User Name:");
    text(14, ID_ALTERNATE_USER, &m_alternateUser);
    grid->Add(new wxStaticText(this, 5105, _("(In case your prefered choice is taken)")),
              wxGBPosition(15, 0), wxGBSpan(1, 2), wxALIGN_RIGHT | border, 5);
    label(16, 0, 10246, "Account Password:");
    text(16, ID_PASSWORD, &m_password, wxTE_PASSWORD);
    mark(16);
    grid->AddGrowableCol(1);
    grid->AddGrowableCol(3);

    auto* buttons = new wxStdDialogButtonSizer;
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    // Realize puts the buttons in the platform's order and must come after the last AddButton.
    buttons->Realize();
    column->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    prefix->SetValidator(wxGenericValidator(&m_prefix));
}

wxBitmap CRegisterUserDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CRegisterUserDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Copies the members as they stand, so TransferDataFromWindow must have run before; only the date
// comes straight from its control.
CSignUpRecord CRegisterUserDlg::Entries() const
{
    CSignUpRecord r;
    r.prefix = m_prefix;
    r.firstName = m_firstName;
    r.lastName = m_lastName;
    r.middleInitial = m_middleInitial;
    r.suffix = m_suffix;
    r.billingAddress = m_billingAddress;
    r.cardType = m_cardType;
    wxDateTime expiry = m_expiry ? m_expiry->GetValue() : wxDateTime::Today();
    // An invalid date has no year or month to read, so today stands in.
    if (!expiry.IsValid())
        expiry = wxDateTime::Today();
    r.expiryYear = expiry.GetYear();
    // wxDateTime counts months from 0 and the record from 1: March is 2 there and 3 here.
    r.expiryMonth = static_cast<int>(expiry.GetMonth()) + 1;
    r.expiryDay = expiry.GetDay();
    r.cardNumber = m_cardNumber;
    r.primaryPhone = m_primaryPhone;
    r.alternatePhone = m_alternatePhone;
    r.email = m_email;
    r.preferredUser = m_preferredUser;
    r.alternateUser = m_alternateUser;
    r.password = m_password;
    r.subscriptionType = m_subscriptionType;
    r.term = m_term;
    return r;
}

// Sets the members but not the controls, apart from the date; the TransferDataToWindow call in
// OnInitDialog shows the rest. Subscription type and term are not taken over, so they keep the
// zeros from Init.
void CRegisterUserDlg::ShowRecord(const CSignUpRecord& r)
{
    m_prefix = r.prefix;
    m_firstName = r.firstName;
    m_lastName = r.lastName;
    m_middleInitial = r.middleInitial;
    m_suffix = r.suffix;
    m_billingAddress = r.billingAddress;
    m_cardType = r.cardType;
    if (m_expiry)
        m_expiry->SetValue(wxDateTime(static_cast<wxDateTime::wxDateTime_t>(r.expiryDay),
                                      static_cast<wxDateTime::Month>(r.expiryMonth - 1),
                                      r.expiryYear));
    m_cardNumber = r.cardNumber;
    m_primaryPhone = r.primaryPhone;
    m_alternatePhone = r.alternatePhone;
    m_email = r.email;
    m_preferredUser = r.preferredUser;
    m_alternateUser = r.alternateUser;
    m_password = r.password;
}

void CRegisterUserDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_record = settings.Misc.info;
    // A kept record leaves card number and password blank, so the user has to type them again.
    // Without one, the gateway's user name goes into both name fields and its password into the
    // password field.
    if (!m_record.empty()) {
        ShowRecord(CSignUpRecord::FromKept(m_record));
    } else {
        m_preferredUser = settings.Gateway.username;
        m_alternateUser = settings.Gateway.username;
        m_password = settings.Gateway.password;
    }
    // This handler does not skip the event, so wxWindow's own handler, which would make this
    // transfer, does not run.
    TransferDataToWindow();
}

void CRegisterUserDlg::OnOK(wxCommandEvent&)
{
    TransferDataFromWindow();
    CSignUpRecord record = Entries();
    // Check returns an empty text for an acceptable record. Otherwise the message is shown and the
    // return leaves the form open with the entries in place.
    wxString refusal = record.Check();
    if (!refusal.empty()) {
        KelvoMessageBox(refusal, "Message", wxOK | wxCENTRE);
        return;
    }
    {
        CRegistry settings;
        // The false leaves the two secrets out of the settings; the wire text below still carries
        // them, so the two texts must not be swapped.
        settings.Misc.info = record.ToKept(false);
        settings.SaveMisc();
    }
    // Has to be set before the dialog ends, as the caller reads it through GetRecord once
    // ShowModal returns.
    m_record = record.ToWire();
    EndModal(wxID_OK);
}
