/*
 * Edits the account, the gateway address, the timeouts and an optional password that protects the
 * settings. Values travel from the stored settings into members and through validators into the
 * controls; SaveSettings takes them back the same way. Before storing, it trims the user name and
 * lets CheckValues refuse the whole page with a single message. After storing, it passes the old
 * and new account to ApplyAccountSettings, for which m_previousUser remembers the name last loaded
 * or saved. PromptSettingsPassword compares an entered password with the one this page holds.
 */
#include "kelvo/settings/gatewaypage.h"

#include "kelvo/core/agentinfo.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/applyaccountsettings.h"
#include "kelvo/settings/passworddlg.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CGatewayPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CGatewayPage, wxPanel)
    EVT_CHECKBOX(CGatewayPage::ID_PROTECT, CGatewayPage::OnProtectClicked)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Both minimums are inclusive and serve the test as well as its message in CheckValues: a password
// of 6 characters passes, one of 5 does not.
const int kMinPassword = 6;
const int kMinUser = 3;

// The service's own gateway, until the stored host replaces it.
wxString DefaultGatewayHost()
{
    return "kelvo." + DefaultAgentInfo().Domain;
}

}  // namespace

CGatewayPage::CGatewayPage()
{
    Init();
}

CGatewayPage::CGatewayPage(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size, long style)
{
    Init();
    Create(parent, id, pos, size, style);
}

bool CGatewayPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                          const wxSize& size, long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    // LoadSettings has to run before the host list below is built, because it puts the stored host
    // into m_gateway. The size hints come last, so that they take in the fitted box.
    CreateControls();
    LoadSettings();
    // The gateway box shows the stored host and the service's own whole.
    wxArrayString hosts;
    hosts.Add(m_gateway);
    hosts.Add(DefaultGatewayHost());
    CTextRoom::Fit(m_gatewayBox, hosts);
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    return true;
}

// The defaults stand until LoadSettings replaces them. The null pointers matter too: LoadSettings
// and EnablePasswordFields test them before touching a control.
void CGatewayPage::Init()
{
    m_fullName.clear();
    m_userName.clear();
    m_password.clear();
    m_gateway = DefaultGatewayHost();
    m_port = 23;
    m_connectionTimeout = 30;
    m_xferTimeout = 60;
    m_protect = false;
    m_accessPassword.clear();
    m_verifyPassword.clear();
    m_previousUser.clear();
    m_gatewayBox = nullptr;
    m_accessLabel = nullptr;
    m_verifyLabel = nullptr;
    m_accessField = nullptr;
    m_verifyField = nullptr;
}

void CGatewayPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Makes a titled group and returns its two-column grid, to be filled with a caption and a
    // field in turn.
    auto box = [&](const wxString& title) {
        wxStaticBoxSizer* sizer = new wxStaticBoxSizer(wxVERTICAL, this, title);
        top->Add(sizer, 0, wxGROW | wxALL, 5);
        wxFlexGridSizer* grid = new wxFlexGridSizer(0, 2, 0, 0);
        sizer->Add(grid, 0, wxALIGN_LEFT | wxALL, 5);
        return grid;
    };
    // Returns the caption so that a caller can keep it: the two access password captions are
    // enabled and disabled along with their fields.
    auto row = [&](wxFlexGridSizer* grid, const wxString& label, wxWindow* field) {
        wxStaticText* text = new wxStaticText(this, wxID_STATIC, label);
        grid->Add(text, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        grid->Add(field, 0, wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return text;
    };
    auto text = [&](int id, int width, long style, wxString* value) {
        wxTextCtrl* field = new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition,
                                           wxSize(width, -1), style);
        field->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, value));
        return field;
    };
    auto number = [&](int id, int* value) {
        wxTextCtrl* field = new wxTextCtrl(this, id);
        field->SetValidator(wxGenericValidator(value));
        return field;
    };

    wxFlexGridSizer* account = box(_("Account Information"));
    row(account, _("Real Full Name:"), text(ID_FULL_NAME, 200, 0, &m_fullName));
    row(account, _("Assigned User Name:"), text(ID_USER_NAME, 150, 0, &m_userName));
    row(account, _("Password:"), text(ID_PASSWORD, 150, wxTE_PASSWORD, &m_password));

    wxFlexGridSizer* gateway = box(_("Gateway Parameters - Do not modify"));
    m_gatewayBox = new wxComboBox(this, ID_GATEWAY, wxEmptyString, wxDefaultPosition,
                                  wxDefaultSize, wxArrayString(), wxCB_DROPDOWN);
    m_gatewayBox->SetValidator(wxGenericValidator(&m_gateway));
    row(gateway, _("Gateway:"), m_gatewayBox);
    row(gateway, _("TCP/IP Port #:"), number(ID_PORT, &m_port));

    wxFlexGridSizer* timeouts = box(_("Network Timeouts"));
    row(timeouts, _("Seconds before connection timeout:"),
        number(ID_CONNECTION_TIMEOUT, &m_connectionTimeout));
    row(timeouts, _("Seconds before send/receive timeout:"), number(ID_XFER_TIMEOUT, &m_xferTimeout));

    wxFlexGridSizer* access = box(_("Access Restrictions"));
    wxCheckBox* protect = new wxCheckBox(this, ID_PROTECT, _("Password protect settings"));
    protect->SetValidator(wxGenericValidator(&m_protect));
    access->Add(protect, 0, wxALIGN_LEFT | wxALL, 5);
    // Fills the second cell beside the check box. Without it the next caption would land there and
    // each later pair would be shifted by one cell.
    access->AddSpacer(1);
    m_accessField = text(ID_ACCESS_PASSWORD, 150, wxTE_PASSWORD, &m_accessPassword);
    m_accessLabel = row(access, _("Enter Password:"), m_accessField);
    m_verifyField = text(ID_VERIFY_PASSWORD, 150, wxTE_PASSWORD, &m_verifyPassword);
    m_verifyLabel = row(access, _("Verify Password:"), m_verifyField);
}

wxBitmap CGatewayPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CGatewayPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

bool CGatewayPage::LoadSettings()
{
    CRegistry settings;
    m_fullName = settings.Gateway.realname;
    m_connectionTimeout = settings.Gateway.connection_timeout;
    m_gateway = settings.Gateway.gateway;
    m_port = settings.Gateway.xport;
    m_xferTimeout = settings.Gateway.xfer_timeout;
    m_userName = settings.Gateway.username;
    // Remembers the name as stored, before the user can edit it, so that SaveSettings can report
    // which account the new values replace.
    m_previousUser = m_userName;
    m_password = settings.Gateway.password;

    // The hosts only fill the drop-down list. The text shown in the box comes from m_gateway,
    // through the transfer at the end.
    if (m_gatewayBox) {
        for (const std::string& host : CInit().GetHosts())
            m_gatewayBox->Append(FromLatin1(host));
    }

    // SaveSettings applies the same ScrambleText call before storing, so the round trip depends on
    // that function undoing itself when applied twice.
    m_accessPassword = FromLatin1(ScrambleText(ToLatin1(settings.Gateway.set_password)));
    // Both fields start out equal, so a page saved without touching them passes the comparison in
    // CheckValues.
    m_verifyPassword = m_accessPassword;
    m_protect = settings.Gateway.is_password;
    EnablePasswordFields(m_protect);

    TransferDataToWindow();
    return true;
}

// Returns the message for the first rule broken, or an empty string when the values may be saved.
// The order of the tests decides which message the user sees when several rules are broken. It
// works on its arguments alone and shows nothing itself.
wxString CGatewayPage::CheckValues(const wxString& user, const wxString& fullName,
                                   const wxString& password, bool protect,
                                   const wxString& accessPassword, const wxString& verifyPassword,
                                   int port)
{
    if (!user.empty() && fullName.empty())
        return "Please enter a value for Real Name.";
    if (protect) {
        if (accessPassword != verifyPassword)
            return "Access restriction passwords do not match";
        if (accessPassword.empty())
            return "Access restriction passwords must not be blank";
    }
    // The lengths count only when both values are given, so an account may be left blank or saved
    // without a password. User "ab" with password "abc" gets the password message; with "abcdef"
    // it gets the user name message, as 2 is below 3.
    if (!password.empty() && !user.empty()) {
        if (password.length() < static_cast<size_t>(kMinPassword))
            return wxString::Format("Password must be %d characters or longer.", kMinPassword);
        if (user.length() < static_cast<size_t>(kMinUser))
            return wxString::Format("Username must be %d characters or longer.", kMinUser);
    }
    // The name becomes the local mail user and goes to the gateway in its login line: one
    // that cannot be either is refused before anything is written.
    if (!user.empty() && !IsAcceptableLocalUser(ToLatin1(user.Lower())))
        return "The user name must not hold blanks, \"=\", \"/\", \"\\\" or \"..\".";
    // The password goes to the gateway as one word of the same login line: a blank in it
    // would only show as a refused login at the next transfer.
    if (!IsOneCommandWord(ToLatin1(password)))
        return "The password must not hold blanks.";
    // A port no connection can use would only show at the next session.
    if (port < 1 || port > 65535)
        return "The gateway port must be a number from 1 to 65535.";
    return wxString();
}

bool CGatewayPage::SaveSettings()
{
    TransferDataFromWindow();
    int at = m_userName.Find('@');
    if (at != wxNOT_FOUND)
        m_userName.Truncate(static_cast<size_t>(at));

    wxString refusal = CheckValues(m_userName, m_fullName, m_password, m_protect,
                                   m_accessPassword, m_verifyPassword, m_port);
    // At this point only the members have changed. Nothing has been stored, and the window still
    // shows what the user typed.
    if (!refusal.empty()) {
        KelvoMessageBox(refusal, "Message", wxOK | wxCENTRE);
        return false;
    }
    // CheckValues tested the lower-case form of the name, so this change cannot bring in a name it
    // has not accepted.
    m_userName = m_userName.Lower();

    {
        // The block ends the life of this settings object before ApplyAccountSettings runs, so
        // that call happens after the save and with no copy of the settings held here.
        CRegistry settings;
        settings.Gateway.realname = m_fullName;
        settings.Gateway.connection_timeout = m_connectionTimeout;
        settings.Gateway.gateway = m_gateway;
        settings.Gateway.xport = m_port;
        settings.Gateway.xfer_timeout = m_xferTimeout;
        settings.Gateway.username = m_userName;
        settings.Gateway.password = m_password;
        settings.Gateway.is_password = m_protect;
        settings.Gateway.set_password = FromLatin1(ScrambleText(ToLatin1(m_accessPassword)));
        settings.SaveGateway();
    }

    // Needs the old name beside the new one, so m_previousUser must not be updated until after
    // this call. Changing "anna" to "bert" passes both names; a second save then passes "bert"
    // twice.
    ApplyAccountSettings(ToLatin1(m_previousUser), ToLatin1(m_userName), ToLatin1(m_password),
                         ToLatin1(m_fullName));

    m_previousUser = m_userName;
    // Shows the name as it was stored, cut and in lower case, in place of what was typed.
    TransferDataToWindow();
    return true;
}

// Captions and fields change together. Disabled fields keep their text, and SaveSettings still
// stores the access password while protection is off.
void CGatewayPage::EnablePasswordFields(bool on)
{
    for (wxWindow* w : {static_cast<wxWindow*>(m_accessField), static_cast<wxWindow*>(m_verifyField),
                        static_cast<wxWindow*>(m_accessLabel), static_cast<wxWindow*>(m_verifyLabel)})
        if (w)
            w->Enable(on);
}

// The member changes only with the transfer, so the window must be read before m_protect is used.
void CGatewayPage::OnProtectClicked(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnablePasswordFields(m_protect);
}

// Returns true when the settings may be opened: either no protection is stored, or the right
// password was entered. Cancelling and a wrong password both give false, so a caller cannot tell
// them apart.
bool CGatewayPage::PromptSettingsPassword()
{
    CPasswordDLG prompt(this, CPasswordDLG::ID_PASSWORD_DLG, _("Enter Password"), wxDefaultPosition,
                        wxSize(400, 300), wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxRESIZE_BORDER);
    CRegistry settings;
    // The code is derived from the password in its stored, scrambled form, and must be set before
    // the dialog is shown.
    prompt.SetCode(CPasswordDLG::RecoveryCode(ToLatin1(settings.Gateway.set_password)));
    if (!settings.Gateway.is_password)
        return true;
    if (prompt.ShowModal() != wxID_OK)
        return false;
    // Compares with the member that LoadSettings unscrambled, not with the stored text, so the
    // page must have been loaded before this is called. The comparison is case-sensitive.
    return prompt.GetPassword() == m_accessPassword;
}
