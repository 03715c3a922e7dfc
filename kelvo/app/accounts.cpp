/*
 * Manages local mail users through a list box with Add, Edit and Delete buttons. Create builds the
 * controls and then has FillUserList load the names into m_users, which keeps the full set, while
 * the list box shows a filtered copy. The handlers work on m_selectedName, store or remove the
 * password through m_init, and after an addition or a deletion bring the list box and m_users into
 * step and write the whole of m_users back. Nothing waits for OK, so closing the dialog cannot
 * undo a change.
 */
#include "kelvo/app/accounts.h"

#include "kelvo/app/userinfo.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/button.h>
#include <wx/listbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/valgen.h>

#include <string>
#include <vector>

wxIMPLEMENT_DYNAMIC_CLASS(CAccounts, wxDialog);

wxBEGIN_EVENT_TABLE(CAccounts, wxDialog)
    EVT_INIT_DIALOG(CAccounts::OnInitDialog)
    EVT_BUTTON(ID_ACCOUNTS_ADD, CAccounts::OnAdd)
    EVT_BUTTON(ID_ACCOUNTS_EDIT, CAccounts::OnEdit)
    EVT_BUTTON(ID_ACCOUNTS_DELETE, CAccounts::OnDelete)
    EVT_BUTTON(wxID_OK, CAccounts::OnOK)
wxEND_EVENT_TABLE()

namespace {

const char kPostmaster[] = "Postmaster";

void Say(const wxString& message)
{
    KelvoMessageBox(message, "Message", wxOK | wxCENTRE, nullptr);
}

}  // namespace

CAccounts::CAccounts()
{
    Init();
}

CAccounts::CAccounts(wxWindow* parent, wxWindowID id, const wxString& caption, const wxPoint& pos,
                     const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CAccounts::~CAccounts() = default;

bool CAccounts::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    CTextRoom::FitTitle(this);
    Centre();
    // Comes after CreateControls because it fills the list box and transfers the identity to its
    // label.
    FillUserList();
    return true;
}

void CAccounts::Init()
{
    m_listBox = nullptr;
    m_selectedName.clear();
    m_mainIdentity.clear();
    m_users.clear();
    // FillUserList and the handlers use m_init without a null check, so Init has to run before
    // Create.
    m_init = std::make_unique<CInit>();
}

void CAccounts::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* identityRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(identityRow, 0, wxGROW | wxALL, 5);
    identityRow->Add(new wxStaticText(this, wxID_STATIC, _("Main Identity: ")), 0,
                     wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxStaticText* identity = new wxStaticText(this, ID_ACCOUNTS_IDENTITY, _("User1"));
    // "User1" is a placeholder: TransferDataToWindow replaces it with m_mainIdentity, whose
    // address the validator holds.
    identity->SetValidator(wxGenericValidator(&m_mainIdentity));
    identityRow->Add(identity, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    top->Add(new wxStaticText(this, wxID_STATIC, _("Active Primary Accounts:")), 0,
             wxGROW | wxALL, 5);

    wxBoxSizer* listRow = new wxBoxSizer(wxHORIZONTAL);
    top->Add(listRow, 1, wxGROW | wxALL, 5);
    // Sorting means a row number need not match the name's index in m_users, so names are looked
    // up in each of them separately.
    m_listBox = new wxListBox(this, ID_ACCOUNTS_LIST, wxDefaultPosition, wxSize(125, -1), 0,
                              nullptr, wxLB_SINGLE | wxLB_SORT);
    AfxShowScrollBars(m_listBox);
    listRow->Add(m_listBox, 1, wxGROW | wxALL, 5);

    wxBoxSizer* buttons = new wxBoxSizer(wxVERTICAL);
    listRow->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxButton* add = new wxButton(this, ID_ACCOUNTS_ADD, _("Add"));
    // Enter presses Add here, not OK.
    add->SetDefault();
    buttons->Add(add, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_ACCOUNTS_EDIT, _("Edit")), 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, ID_ACCOUNTS_DELETE, _("Delete")), 0,
                 wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->Add(new wxButton(this, wxID_OK, _("&OK")), 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
}

void CAccounts::OnInitDialog(wxInitDialogEvent& event)
{
    // Skipping lets wxWindow's own handler run, which transfers the validators' data to the window
    // once more.
    event.Skip();
}

void CAccounts::FillUserList()
{
    m_users.clear();
    for (const std::string& user : m_init->GetPasswordUsers())
        m_users.Add(FromLatin1(user));
    m_mainIdentity = CRegistry().GetGatewayUser();

    // The names are filtered in a copy because SaveUserList writes all of m_users: a name removed
    // there would vanish from the users ini. With users Postmaster, ann and bob and the identity
    // ann, the list shows bob while m_users keeps all three.
    wxArrayString shown = m_users;
    int postmaster = shown.Index(kPostmaster, true);
    if (postmaster != wxNOT_FOUND)
        shown.RemoveAt(postmaster);
    // The match is exact in case. Nothing is removed when the identity is not a local user, or is
    // Postmaster and already gone.
    int identity = shown.Index(m_mainIdentity, true);
    if (identity != wxNOT_FOUND)
        shown.RemoveAt(identity);
    m_listBox->Set(shown);
    TransferDataToWindow();
}

void CAccounts::SaveUserList()
{
    std::vector<std::string> names;
    for (const wxString& user : m_users)
        names.push_back(ToLatin1(user));
    CInit().SetUsers(names);
}

bool CAccounts::IsPostmasterSelected() const
{
    return m_selectedName == kPostmaster;
}

wxString CAccounts::GetSelectedPassword()
{
    std::string password;
    // The tests run left to right, so an empty selection is refused before any lookup. An empty
    // stored password counts as no user, which lets callers take an empty result as failure.
    if (m_selectedName.empty() || !m_init->LookupPassword(ToLatin1(m_selectedName), password) ||
        password.empty()) {
        Say("User does not exist.");
        return wxString();
    }
    return FromLatin1(password);
}

wxString CAccounts::CheckNewUser(const wxString& name) const
{
    if (name.CmpNoCase(m_mainIdentity) == 0)
        return "The main identity user already exists. Use the options->settings menu to "
               "change its properties.";
    // The password entries are read afresh, and m_users is checked as well, so a name known to
    // either one is refused: "Ann" fails if "ann" is there.
    for (const std::string& user : m_init->GetPasswordUsers())
        if (name.CmpNoCase(FromLatin1(user)) == 0)
            return "Username must be unique.";
    for (const wxString& user : m_users)
        if (name.CmpNoCase(user) == 0)
            return "Username must be unique.";
    return wxString();
}

void CAccounts::OnAdd(wxCommandEvent&)
{
    CUserInfo info(this, ID_USERINFO_DLG, _("User Information"), wxDefaultPosition,
                   wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    info.SetStoredPassword(wxString());
    if (info.ShowModal() == wxID_CANCEL)
        return;
    wxString name = info.GetUserName();
    wxString refusal = CheckNewUser(name);
    if (!refusal.empty()) {
        Say(refusal);
        return;
    }
    // The password is stored first: if that fails, neither the list box nor the users ini has
    // gained the name.
    if (!m_init->SetPassword(ToLatin1(name), ToLatin1(info.GetPassword()))) {
        Say("The user could not be added.");
        return;
    }
    m_selectedName = name;
    m_listBox->Append(name);
    m_users.Add(name);
    SaveUserList();
    TransferDataToWindow();
}

void CAccounts::OnEdit(wxCommandEvent&)
{
    m_selectedName = m_listBox->GetStringSelection();
    if (IsPostmasterSelected())
        return;
    // With nothing selected the name is empty, so this shows the message and the edit ends.
    // Postmaster was turned away above without one.
    wxString stored = GetSelectedPassword();
    if (stored.empty())
        return;
    CUserInfo info(this, ID_USERINFO_DLG, _("User Information"), wxDefaultPosition,
                   wxSize(400, 300), wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    info.SetUserName(m_selectedName);
    info.SetStoredPassword(stored);
    if (info.ShowModal() == wxID_CANCEL)
        return;
    if (!m_init->SetPassword(ToLatin1(info.GetUserName()), ToLatin1(info.GetPassword())))
        Say("The password could not be changed.");
}

void CAccounts::OnDelete(wxCommandEvent&)
{
    m_selectedName = m_listBox->GetStringSelection();
    // Unlike in OnEdit, an empty selection ends here without a message.
    if (m_selectedName.empty() || IsPostmasterSelected())
        return;
    // Serves only as a check that the user exists; GetSelectedPassword has already shown the
    // message when it fails.
    if (GetSelectedPassword().empty())
        return;
    m_init->DeletePassword(ToLatin1(m_selectedName));
    // The list box is searched without regard to case, m_users below with exact case. Either may
    // lack the name, and then it is left unchanged.
    int row = m_listBox->FindString(m_selectedName, false);
    if (row != wxNOT_FOUND)
        m_listBox->Delete(row);
    int index = m_users.Index(m_selectedName, true);
    if (index != wxNOT_FOUND)
        m_users.RemoveAt(index);
    // Saved before the sub-accounts are purged; Purge is not given the deleted user's name.
    SaveUserList();

    // The deleted user's sub-accounts go too. A table that cannot be read whole is left as it
    // is: saving what was read would lose the rest.
    CSubAccounts subAccounts;
    if (subAccounts.Load()) {
        subAccounts.Purge();
        subAccounts.Save();
    }
}

void CAccounts::OnOK(wxCommandEvent& event)
{
    // Skipping hands the click to wxDialog, which closes the dialog. There is nothing left to save
    // at this point.
    event.Skip();
}

bool CAccounts::ShowToolTips()
{
    return true;
}

// No name has a bitmap in this dialog, and GetIconResource likewise answers each name with the
// null icon.
wxBitmap CAccounts::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CAccounts::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
