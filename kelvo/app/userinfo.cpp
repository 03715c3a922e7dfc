/*
 * Ties the text fields of a name and password form to string members through validators, and
 * decides when the form may close. A stored password set before the dialog is shown selects the
 * mode: OnInitDialog turns it into m_existingUser and locks the one field that the mode has no use
 * for. OnOK then pulls the fields into the members and hands them to the static Check, which may
 * also shorten and lower-case the name.
 */
#include "kelvo/app/userinfo.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/settings/applyaccountsettings.h"
#include "platform/gui/messagebox.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CUserInfo, wxDialog);

wxBEGIN_EVENT_TABLE(CUserInfo, wxDialog)
    EVT_INIT_DIALOG(CUserInfo::OnInitDialog)
    EVT_BUTTON(wxID_OK, CUserInfo::OnOK)
wxEND_EVENT_TABLE()

CUserInfo::CUserInfo()
{
    Init();
}

CUserInfo::CUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CUserInfo::~CUserInfo() = default;

bool CUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events that the dialog leaves unhandled from travelling on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    // Fits the window to its controls and makes that the minimum size, so the size passed in does
    // not last.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CUserInfo::Init()
{
    m_confirmation.clear();
    m_oldPassword.clear();
    m_password.clear();
    m_userName.clear();
    m_storedPassword.clear();
    m_existingUser = false;
}

void CUserInfo::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    wxFlexGridSizer* grid = new wxFlexGridSizer(4, 2, 0, 0);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);

    // The validators keep the address in member, not a copy of the text, so the transfer calls
    // move text between the fields and the dialog's own strings. The array itself is needed just
    // for the loop.
    struct Row {
        int id;
        const char* label;
        long style;
        wxString* member;
    } rows[] = {
        {ID_USERINFO_NAME, "User Name:", 0, &m_userName},
        {ID_USERINFO_OLD_PASSWORD, "Old Password:", wxTE_PASSWORD, &m_oldPassword},
        {ID_USERINFO_PASSWORD, "Password:", wxTE_PASSWORD, &m_password},
        {ID_USERINFO_CONFIRM, "Confirm Password:", wxTE_PASSWORD, &m_confirmation},
    };
    for (const Row& row : rows) {
        grid->Add(new wxStaticText(this, wxID_STATIC, wxGetTranslation(row.label)), 0,
                  wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        grid->Add(new wxTextCtrl(this, row.id, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                                 row.style, wxTextValidator(wxFILTER_NONE, row.member)),
                  0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
}

void CUserInfo::OnInitDialog(wxInitDialogEvent&)
{
    m_existingUser = !m_storedPassword.empty();
    FindWindow(m_existingUser ? ID_USERINFO_NAME : ID_USERINFO_OLD_PASSWORD)->Enable(false);
    // The event is not skipped, so the base class does not do this transfer; without it a name set
    // by the caller would not appear.
    TransferDataToWindow();
}

wxString CUserInfo::Check(wxString& userName, const wxString& oldPassword,
                          const wxString& password, const wxString& confirmation,
                          const wxString& storedPassword, bool existingUser)
{
    // The cut comes before the length test: "ab@example" leaves "ab", two characters, and is
    // refused. As userName is a reference, the cut stays in the caller's string even when a later
    // check fails.
    int at = userName.Find('@');
    if (at != wxNOT_FOUND)
        userName.Truncate(at);
    if (userName.length() < size_t(MinNameLength))
        return wxString::Format("Username must be %d characters or longer.", MinNameLength);
    if (password.length() < size_t(MinPasswordLength))
        return wxString::Format("Passwords must be %d characters or longer.", MinPasswordLength);
    if (existingUser && oldPassword != storedPassword)
        return "Invalid password entered";
    if (password != confirmation)
        return "Passwords do not match";
    // Reached only when the entries above are accepted. An existing user's name is lower-cased too
    // but skips the character test below.
    userName.MakeLower();
    // The name becomes a key of the passwords file and a mailbox folder of the local servers,
    // as the Gateway page's user does.
    if (!existingUser && !IsAcceptableLocalUser(ToLatin1(userName)))
        return "Username may not contain blanks, \"=\", \"/\", \"\\\", \"..\", a leading dot or "
               "control characters.";
    return wxString();
}

void CUserInfo::OnOK(wxCommandEvent& event)
{
    TransferDataFromWindow();
    wxString message = Check(m_userName, m_oldPassword, m_password, m_confirmation,
                             m_storedPassword, m_existingUser);
    if (!message.empty()) {
        KelvoMessageBox(message, "Message", wxOK | wxCENTRE, nullptr);
        return;
    }
    // Skip passes the event to wxDialog's own handler, which reads the fields into the members
    // again before it closes. Without this write-back, "Bob@example" would replace the checked
    // "bob" in m_userName.
    TransferDataToWindow();
    event.Skip();
}

bool CUserInfo::ShowToolTips()
{
    return true;
}

wxBitmap CUserInfo::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CUserInfo::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
