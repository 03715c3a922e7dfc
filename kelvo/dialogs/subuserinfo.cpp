/*
 * Collects the name and password of one sub-account in a modal dialog. The caller fills the
 * members through the setters, shows the dialog and reads them back through the getters;
 * validators tie each member to its control, so TransferDataToWindow and TransferDataFromWindow
 * carry the values across. OnInitDialog turns the owner's name into the heading before the first
 * transfer. OnOK runs Check on the members and lets the library close the dialog only when both
 * entries pass.
 */
#include "kelvo/dialogs/subuserinfo.h"

#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"

#include <wx/button.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSubUserInfo, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSubUserInfo, wxDialog)
    EVT_INIT_DIALOG(CSubUserInfo::OnInitDialog)
    EVT_BUTTON(wxID_OK, CSubUserInfo::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CSubUserInfo::CSubUserInfo()
{
    Init();
}

CSubUserInfo::CSubUserInfo(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CSubUserInfo::~CSubUserInfo() = default;

bool CSubUserInfo::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    // SetSizeHints fits the dialog to its controls and makes that the smallest size, so the size
    // passed in gives way to it.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    CTextRoom::FitTitle(this);
    // Centring uses the current size, hence it follows the fitting.
    Centre();
    return true;
}

void CSubUserInfo::Init()
{
    m_password.clear();
    m_userName.clear();
    m_heading.clear();
}

void CSubUserInfo::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticText* heading = new wxStaticText(this, ID_HEADING, _("Static"));
    // The validator keeps the address of m_heading, not its text; "Static" shows only until the
    // first transfer.
    heading->SetValidator(wxGenericValidator(&m_heading));
    top->Add(heading, 0, wxALIGN_LEFT | wxALL, 5);

    // The grid fills row by row, so each label must be added just before its field.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 2, 0, 0);
    top->Add(grid, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("User Name:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* name = new wxTextCtrl(this, ID_NAME, wxEmptyString);
    name->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_userName));
    grid->Add(name, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Password:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* password = new wxTextCtrl(this, ID_PASSWORD, wxEmptyString, wxDefaultPosition,
                                          wxDefaultSize, wxTE_PASSWORD);
    password->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_password));
    grid->Add(password, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

wxBitmap CSubUserInfo::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CSubUserInfo::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Changes name in place, even when it then refuses. "Bob@ship" has its "@" at 3, becomes "Bob",
// just long enough, and ends as "bob"; "ab@ship" becomes "ab" and is refused. The length counts
// after the cut.
wxString CSubUserInfo::Check(wxString& name, const wxString& password)
{
    int at = name.Find('@');
    if (at != wxNOT_FOUND)
        name.Truncate(static_cast<size_t>(at));
    if (name.length() < static_cast<size_t>(kMinNameLength))
        return wxString::Format(_("Username must be %d characters or longer."), kMinNameLength);
    if (password.length() < static_cast<size_t>(kMinPasswordLength))
        return wxString::Format(_("Passwords must be %d characters or longer."),
                                kMinPasswordLength);
    name.MakeLower();
    return wxString();
}

void CSubUserInfo::OnInitDialog(wxInitDialogEvent& event)
{
    // m_heading holds the bare owner on entry and the whole sentence afterwards, so SetOwner must
    // be called again before the same object is shown a second time.
    m_heading = wxString::Format(_("Sub Account for %s"), m_heading);
    // The window takes the room of the heading it shows.
    TransferDataToWindow();
    CTextRoom::Refit(this);
    event.Skip();  // the library's handling moves the members into the controls
}

void CSubUserInfo::OnOK(wxCommandEvent& event)
{
    TransferDataFromWindow();
    wxString refusal = Check(m_userName, m_password);
    if (!refusal.empty()) {
        KelvoMessageBox(refusal, _("Message"), wxOK | wxCENTRE, this);
        return;
    }
    // The library's OK handling reads the controls once more. Without this transfer it would put
    // the uncut, mixed-case name back over the one Check has prepared.
    TransferDataToWindow();
    event.Skip();  // the library's OK: validate, transfer, close with OK
}
