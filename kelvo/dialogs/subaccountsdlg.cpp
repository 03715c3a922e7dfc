/*
 * Shows the sub-accounts of one main account and edits them in m_table, which is loaded when the
 * dialog opens and saved by OnOK. The handlers first copy the controls into the members, then
 * change the table, and where rows may be added or renamed they rebuild the list through FillList.
 * m_owner selects whose entries are shown and changed. The table works with Latin-1 std::string
 * while the controls use wxString, so names are converted at each crossing. Each row carries an
 * index into m_rowNames, which lets the sort callback find its name.
 */
#include "kelvo/dialogs/subaccountsdlg.h"

#include "kelvo/core/associatedapp.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/broadcastdlg.h"
#include "kelvo/dialogs/subuserinfo.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/prompt.h"
#include "platform/gui/textvalidator.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/filedlg.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

wxIMPLEMENT_DYNAMIC_CLASS(CSubAccountsDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CSubAccountsDlg, wxDialog)
    EVT_INIT_DIALOG(CSubAccountsDlg::OnInitDialog)
    EVT_CHOICE(CSubAccountsDlg::ID_OWNER, CSubAccountsDlg::OnAccountSelected)
    EVT_BUTTON(CSubAccountsDlg::ID_WELCOME_BROWSE, CSubAccountsDlg::OnBrowseWelcome)
    EVT_BUTTON(CSubAccountsDlg::ID_WELCOME_EDIT, CSubAccountsDlg::OnEditWelcome)
    EVT_LIST_COL_CLICK(CSubAccountsDlg::ID_LIST, CSubAccountsDlg::OnColumnClick)
    EVT_BUTTON(CSubAccountsDlg::ID_ADD, CSubAccountsDlg::OnAdd)
    EVT_BUTTON(CSubAccountsDlg::ID_IMPORT, CSubAccountsDlg::OnImport)
    EVT_BUTTON(CSubAccountsDlg::ID_DELETE, CSubAccountsDlg::OnDelete)
    EVT_BUTTON(CSubAccountsDlg::ID_DELETE_ALL, CSubAccountsDlg::OnDeleteAll)
    EVT_BUTTON(CSubAccountsDlg::ID_EDIT, CSubAccountsDlg::OnEdit)
    EVT_BUTTON(CSubAccountsDlg::ID_BROADCAST, CSubAccountsDlg::OnBroadcast)
    EVT_BUTTON(wxID_OK, CSubAccountsDlg::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

const char CSubAccountsDlg::kPasswordMask[] = "********";
// Shared by all instances of the dialog. It starts at 0, so the first column click sorts from z to
// a and the second from a to z.
int CSubAccountsDlg::s_sortAscending = 0;

namespace {

const char kSection[] = "SubAccounts";
const char kWelcomeKey[] = "welcome";
const char kUserExists[] = "User already exists. ";
const long kFormStyle = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX;

void Say(wxWindow* parent, const wxString& text)
{
    KelvoMessageBox(text, _("Message"), wxOK | wxCENTRE, parent);
}

}  // namespace

CSubAccountsDlg::CSubAccountsDlg()
{
    Init();
}

CSubAccountsDlg::CSubAccountsDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                 const wxPoint& pos, const wxSize& size, long style)
{
    // Init has to come first: run after Create, it would reset the control pointers that
    // CreateControls has just stored.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CSubAccountsDlg::~CSubAccountsDlg() = default;

bool CSubAccountsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    // Keeps command events of the controls from travelling on to the parent window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

// Gives the two control pointers their first value, as the class declares them without
// initialisers. They stay null until CreateControls runs, and the window owns the controls, so
// nothing here deletes them.
void CSubAccountsDlg::Init()
{
    m_ownerChoice = nullptr;
    m_list = nullptr;
    m_hint.clear();
    m_welcomePath.clear();
    m_owner.clear();
    m_rowNames.clear();
}

void CSubAccountsDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // Two rows and a column count of 0 let the sizer work out the columns: the four items added
    // below make 4 / 2 = 2 columns, a label and its control per row.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 0, 0, 0);
    top->Add(grid, 0, wxALIGN_LEFT | wxALL, 5);
    grid->Add(new wxStaticText(this, wxID_STATIC, _("Accounts of type: ")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The choice has no validator, so TransferDataFromWindow does not update m_owner;
    // OnAccountSelected reads the selection itself.
    m_ownerChoice = new wxChoice(this, ID_OWNER);
    wxStaticText* hint = new wxStaticText(this, ID_HINT, _("+user@domain"));
    // The text given above is only a placeholder: OnInitDialog puts the real domain into m_hint,
    // and the validator copies it into the label.
    hint->SetValidator(wxGenericValidator(&m_hint));
    wxBoxSizer* owner = new wxBoxSizer(wxHORIZONTAL);
    owner->Add(m_ownerChoice, 0, wxALIGN_CENTER_VERTICAL);
    owner->Add(hint, 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    grid->Add(owner, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    grid->Add(new wxStaticText(this, wxID_STATIC, _("Welcome Text Mesg: ")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* welcome = new wxTextCtrl(this, ID_WELCOME_PATH, wxEmptyString, wxDefaultPosition,
                                         wxSize(250, -1));
    welcome->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_welcomePath));
    // The field with its "..." and Edit buttons beside it.
    wxBoxSizer* path = new wxBoxSizer(wxHORIZONTAL);
    path->Add(welcome, 0, wxALIGN_CENTER_VERTICAL);
    path->Add(CTextRoom::FitButton(new wxButton(this, ID_WELCOME_BROWSE, _("..."), wxDefaultPosition,
                                                wxDefaultSize, wxBU_EXACTFIT)),
              0, wxALIGN_CENTER_VERTICAL | wxLEFT, 5);
    path->Add(new wxButton(this, ID_WELCOME_EDIT, _("Edit")), 0, wxALIGN_CENTER_VERTICAL | wxLEFT, 10);
    grid->Add(path, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 1, wxGROW | wxALL, 5);
    m_list = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(100, 100),
                            wxLC_REPORT | wxLC_SINGLE_SEL);
    row->Add(m_list, 1, wxGROW | wxALL, 5);
    // A double click on a row edits it (the list reports it as the row's activation).
    m_list->Bind(wxEVT_LIST_ITEM_ACTIVATED,
                 [this](wxListEvent&) {
                     // OnEdit does not look at its event, so an empty one will do; it takes the
                     // row from the list's selection.
                     wxCommandEvent none;
                     OnEdit(none);
                 });

    wxStaticBoxSizer* box = new wxStaticBoxSizer(wxVERTICAL, this, wxEmptyString);
    row->Add(box, 0, wxALIGN_TOP | wxALL, 5);
    wxFlexGridSizer* buttons = new wxFlexGridSizer(4, 2, 0, 0);
    box->Add(buttons, 0, wxALL, 5);
    struct Button {
        int id;
        const char* label;
    } table[] = {
        // two per row: Add, Import / Delete, Delete ALL / Edit, Broadcast / OK, Cancel
        {ID_ADD, "Add"},
        {ID_IMPORT, "Import"},
        {ID_DELETE, "Delete"},
        {ID_DELETE_ALL, "Delete ALL "},
        {ID_EDIT, "Edit"},
        {ID_BROADCAST, "Broadcast"},
        {wxID_OK, "&OK"},
        {wxID_CANCEL, "&Cancel"},
    };
    for (const Button& b : table) {
        wxButton* button = new wxButton(this, b.id, wxGetTranslation(b.label));
        if (b.id == wxID_OK)
            button->SetDefault();
        buttons->Add(button, 0, wxGROW | wxALL, 5);
    }
}

wxBitmap CSubAccountsDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CSubAccountsDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

wxString CSubAccountsDlg::MailDomain() const
{
    return CRegistry().GetDomain();
}

void CSubAccountsDlg::OnInitDialog(wxInitDialogEvent& event)
{
    // The table has to be loaded before FillList reads it further down.
    m_table.Load();
    m_table.Purge();
    CRegistry settings;
    m_hint = wxString::Format("+user@%s", settings.GetDomain());
    CInit().FillUserChoice(m_ownerChoice);
    // m_owner keeps this name even if the choice has no such entry and SetStringSelection selects
    // nothing; CheckOwnerIsLocalUser then decides whether accounts may be added or imported.
    m_owner = settings.GetGatewayUser();
    m_ownerChoice->SetStringSelection(m_owner);
    // Both columns together stay just inside the list: a client width of 400 gives 400 / 2 - 1 =
    // 199 each, 398 in all.
    int width = m_list->GetClientSize().GetWidth() / 2 - 1;
    m_list->InsertColumn(0, _("Sub Account"), wxLIST_FORMAT_LEFT, width);
    m_list->InsertColumn(1, _("Password"), wxLIST_FORMAT_LEFT, width);
    m_welcomePath = m_settings.ReadString(kSection, kWelcomeKey, "");
    FillList();
    // The hint names the domain now.
    CTextRoom::Refit(this);
    event.Skip();
}

// Rebuilds all rows from the table for m_owner, in the order in which the map yields them, so an
// earlier column sort is lost. It ends by copying the members into the controls; a caller must
// therefore have fetched the typed welcome path with TransferDataFromWindow first, or that text
// would be overwritten.
void CSubAccountsDlg::FillList()
{
    CStringHashMap accounts(100);
    m_table.GetSubAccountsOf(ToLatin1(m_owner), accounts);
    m_list->DeleteAllItems();
    m_rowNames.clear();
    for (CStringHashMap::const_iterator it = accounts.begin(); it != accounts.end(); ++it) {
        long row = m_list->InsertItem(m_list->GetItemCount(), it->first);
        m_list->SetItem(row, 1, kPasswordMask);
        // The size is read before the name is added, so it is the index the name is about to get:
        // the third account stores 2 and its name becomes m_rowNames[2]. The number stays with the
        // row when sorting moves it.
        m_list->SetItemData(row, static_cast<long>(m_rowNames.size()));
        m_rowNames.Add(it->first);
    }
    SelectEntry(0);
    TransferDataToWindow();
}

void CSubAccountsDlg::SelectEntry(long row)
{
    // Callers may pass a row that no longer exists, such as 0 in an empty list or the old last row
    // after a deletion; the selection is then left alone.
    if (row < 0 || row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

long CSubAccountsDlg::SelectedRow(const char* action)
{
    // Starting at -1 makes the search include row 0. The list allows a single selection, so the
    // first hit is the only one.
    long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0)
        Say(this, wxString(_("Select and item then push")) + " \"" + wxGetTranslation(action) +
                      "\"");
    return row;
}

// Compares without regard to case, so "Bob" matches a password user "bob". An empty owner matches
// nobody, not even an empty user name.
bool CSubAccountsDlg::CheckOwnerIsLocalUser()
{
    wxString owner = m_owner.Lower();
    for (const std::string& user : CInit().GetPasswordUsers()) {
        if (FromLatin1(user).Lower() == owner && !owner.empty())
            return true;
    }
    Say(this, wxString::Format(_("\"%s\" is not a local user: sub accounts belong to a local "
                                 "user. Choose one under \"Accounts of type\"."),
                               m_owner));
    return false;
}

// Add and Edit call this after the form is closed and before they touch the table, so a refused
// name changes nothing; the form has to be opened again to try another.
bool CSubAccountsDlg::CheckMailboxName(const wxString& name)
{
    if (CInit::IsSafeMailboxName(ToLatin1(name)))
        return true;
    Say(this, wxString::Format(_("\"%s\" cannot be the name of a mailbox: it may not contain "
                                 "\"/\", \"\\\", \"..\", a leading dot or control characters."),
                               name));
    return false;
}

void CSubAccountsDlg::OnAccountSelected(wxCommandEvent&)
{
    // Saves the typed welcome path into its member before FillList writes the members back into
    // the controls.
    TransferDataFromWindow();
    m_owner = m_ownerChoice->GetStringSelection();
    FillList();
}

void CSubAccountsDlg::OnAdd(wxCommandEvent&)
{
    TransferDataFromWindow();
    m_table.Purge();
    if (!CheckOwnerIsLocalUser())
        return;
    CSubUserInfo form(this, CSubUserInfo::ID_SUBUSERINFO, _("Sub Account Information"),
                      wxDefaultPosition, wxSize(400, 300), kFormStyle);
    form.SetOwner(m_owner);
    if (form.ShowModal() != wxID_OK)
        return;
    wxString name = form.GetUserName();
    if (!CheckMailboxName(name))
        return;
    // Add reports failure for a name that is taken. Returning here also skips the welcome message,
    // so the existing sub-account does not receive a second one.
    if (!m_table.Add(ToLatin1(m_owner), ToLatin1(name), ToLatin1(form.GetPassword()))) {
        Say(this, _(kUserExists));
        return;
    }
    FillList();
    // Delivered at once and not held until OK, so leaving the dialog with Cancel drops the new
    // account from the table but does not take the message back.
    m_table.DeliverFile(ToLatin1(m_owner), ToLatin1(MailDomain()), ToLatin1(name), "Welcome",
                        ToLatin1(m_welcomePath));
}

void CSubAccountsDlg::OnEdit(wxCommandEvent&)
{
    TransferDataFromWindow();
    long row = SelectedRow("Edit");
    if (row < 0)
        return;
    wxString oldName = m_list->GetItemText(row);
    std::string owner = ToLatin1(m_owner);
    std::string password;
    // The row holds only the mask, so the real password has to come from the table, under the key
    // made of owner and name.
    m_table.Lookup(CSubAccounts::MakeKey(owner, ToLatin1(oldName)), password);

    CSubUserInfo form(this, CSubUserInfo::ID_SUBUSERINFO, _("Sub Account Information"),
                      wxDefaultPosition, wxSize(400, 300), kFormStyle);
    form.SetOwner(m_owner);
    form.SetUserName(oldName);
    form.SetPassword(FromLatin1(password));
    if (form.ShowModal() != wxID_OK)
        return;
    wxString name = form.GetUserName();
    if (!CheckMailboxName(name))
        return;
    // The lookup is skipped when the name is unchanged, because the entry being edited would
    // otherwise be found and refused as a duplicate.
    if (name != oldName && m_table.Exists(CSubAccounts::MakeKey(owner, ToLatin1(name)))) {
        Say(this, _(kUserExists));
        return;
    }
    // The name is part of the key, so a rename cannot be done in place: the old entry goes and a
    // new one is added. All checks are done by now, so a refusal above leaves the old entry
    // untouched.
    m_table.Remove(owner, ToLatin1(oldName));
    m_table.Add(owner, ToLatin1(name), ToLatin1(form.GetPassword()));
    FillList();
    // FillList has selected row 0; this goes back to the edited position. It is a position and not
    // a name, so after a rename or a dropped sort another account may stand there.
    SelectEntry(row);
}

void CSubAccountsDlg::OnDelete(wxCommandEvent&)
{
    TransferDataFromWindow();
    long row = SelectedRow("Delete");
    if (row < 0)
        return;
    m_table.Remove(ToLatin1(m_owner), ToLatin1(m_list->GetItemText(row)));
    // Only the row goes; m_rowNames keeps the deleted name, so the indexes stored in the other
    // rows remain valid and a column sort still in effect is kept.
    m_list->DeleteItem(row);
    // The next account has moved up into this position. With three rows, deleting row 1 selects
    // the former row 2, while deleting row 2 selects nothing.
    SelectEntry(row);
}

void CSubAccountsDlg::OnDeleteAll(wxCommandEvent&)
{
    TransferDataFromWindow();
    // The question is the only safeguard within this handler, but the removal touches just the
    // dialog's table, so Cancel still brings the accounts back.
    int answer = KelvoMessageBox(wxString::Format(_("Delete all sub accounts for %s? "), m_owner),
                                 _("Confirm"), wxYES_NO, this);
    if (answer != wxYES)
        return;
    m_table.RemoveAllOf(ToLatin1(m_owner));
    m_list->DeleteAllItems();
}

void CSubAccountsDlg::OnImport(wxCommandEvent&)
{
    TransferDataFromWindow();
    if (!CheckOwnerIsLocalUser())
        return;
    wxString path = KelvoFileSelector(
        _("Import Sub Accounts from CSV"), wxEmptyString, wxEmptyString,
        _("Comma Separated Text Files (*.csv)|*.csv|ALL Files (*.*)|*.*"),
        wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    if (path.empty())
        return;
    size_t added = 0;
    std::string refused;
    // A false result has two meanings, told apart by refused: empty means the file could not be
    // read, otherwise it holds the name at which the import stopped.
    bool whole = ParseAddressList(m_table, ToLatin1(m_owner), ToLatin1(path), &added, &refused);
    // Runs before the result is looked at, because entries added ahead of a refused name stay in
    // the table and have to appear in the list.
    FillList();
    if (whole)
        return;
    if (refused.empty())
        Say(this, wxString::Format(_("Could not read %s."), path));
    else
        Say(this, wxString::Format(_("Imported %lu sub accounts. The import stopped at \"%s\": "
                                     "that name exists already or cannot name a mailbox."),
                                   static_cast<unsigned long>(added), FromLatin1(refused)));
}

void CSubAccountsDlg::OnBrowseWelcome(wxCommandEvent&)
{
    TransferDataFromWindow();
    // The dialog does not demand an existing file, so a new name can be typed here and the file is
    // then created below.
    wxString path = KelvoFileSelector(_("Browse for Welcome Message"), wxEmptyString,
                                      "Welcome.txt",
                                      _("TXT Files (*.txt)|*.txt|ALL Files (*.*)|*.*"), wxFD_OPEN,
                                      this);
    if (path.empty())
        return;
    m_welcomePath = path;
    // A new welcome file starts empty; an existing one is never touched.
    int fd = open(ToLatin1(path).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd >= 0)
        close(fd);
    else if (errno != EEXIST)
        wxLogMessage(_("Could not create %s."), path);
    TransferDataToWindow();
}

void CSubAccountsDlg::OnEditWelcome(wxCommandEvent&)
{
    // Takes the path now in the field, so a file can be edited before OK has stored its path.
    TransferDataFromWindow();
    if (!OpenWithAssociatedApplication(ToLatin1(m_welcomePath), std::string()))
        wxLogMessage(_("Unable to execute editor. You will need to manually edit %s"),
                     m_welcomePath);
}

void CSubAccountsDlg::OnBroadcast(wxCommandEvent&)
{
    TransferDataFromWindow();
    CBroadcastDlg broadcast(this, ID_BROADCAST_DLG, _("Broadcast a Message to All Sub Accounts"),
                            wxDefaultPosition, wxSize(400, 300), kFormStyle);
    if (broadcast.ShowModal() != wxID_OK)
        return;
    // Uses the dialog's own table, so accounts added but not yet saved are included and removed
    // ones are left out.
    m_table.DeliverToAll(ToLatin1(m_owner), ToLatin1(MailDomain()),
                         ToLatin1(broadcast.GetSubject()), ToLatin1(broadcast.GetBody()));
}

// Gets the item data of two rows, not their row numbers, and the dialog through data. An index
// outside m_rowNames counts as an empty name. Names are compared by their Latin-1 bytes, so case
// matters: "Z" (0x5A) comes before "a" (0x61) in ascending order.
int wxCALLBACK CSubAccountsDlg::CompareNames(wxIntPtr first, wxIntPtr second, wxIntPtr data)
{
    const CSubAccountsDlg* dialog = reinterpret_cast<const CSubAccountsDlg*>(data);
    const wxArrayString& names = dialog->m_rowNames;
    std::string a = first >= 0 && static_cast<size_t>(first) < names.size()
                        ? ToLatin1(names[first]) : std::string();
    std::string b = second >= 0 && static_cast<size_t>(second) < names.size()
                        ? ToLatin1(names[second]) : std::string();
    int order = a.compare(b);
    // Reduced to -1, 0 or 1, so that the sign can be turned around below without overflow.
    order = order < 0 ? -1 : (order > 0 ? 1 : 0);
    return s_sortAscending ? order : -order;
}

void CSubAccountsDlg::OnColumnClick(wxListEvent&)
{
    // Either column sorts by name, since the password column shows the same mask in each row. The
    // direction is flipped only after the sort because CompareNames reads it while sorting.
    m_list->SortItems(CompareNames, reinterpret_cast<wxIntPtr>(this));
    s_sortAscending = s_sortAscending ? 0 : 1;
}

void CSubAccountsDlg::OnOK(wxCommandEvent&)
{
    if (!Validate() || !TransferDataFromWindow())
        return;
    // Stored before the table is saved, so the welcome path is kept even when Save fails and the
    // user then cancels.
    m_settings.WriteString(kSection, kWelcomeKey, m_welcomePath);
    // On failure the dialog stays open with m_table unchanged, so a second OK tries the same save
    // again.
    if (!m_table.Save()) {
        Say(this, wxString::Format(_("Could not save the sub accounts to %s. Your changes are "
                                     "still here: press OK again or Cancel to drop them."),
                                   FromLatin1(CSubAccounts::GetSubAccountsFilePath())));
        return;
    }
    EndModal(wxID_OK);
}
