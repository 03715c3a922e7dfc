/*
 * Shows the mail files of one chosen folder in a report list and acts on the rows that are
 * selected. FillList is the hub: it walks the folder, reads a record from each file and ties the
 * row to that record through the row's item data, which selection and sorting later cast back to a
 * pointer. Choosing another entry, deleting files and creating a mail lead to a new FillList, so
 * the list follows the disk. m_records owns the records, so a pointer to one is good only until
 * the next FillList. The sort direction is static and outlives the dialog.
 */
#include "kelvo/app/viewmaildlg.h"

#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/simplemailerdlg.h"
#include "platform/gui/messagebox.h"
#include "platform/system/shell.h"

#include <wx/button.h>
#include <wx/choice.h>
#include <wx/datetime.h>
#include <wx/log.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <sys/stat.h>
#include <utility>

wxIMPLEMENT_DYNAMIC_CLASS(CViewMailDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CViewMailDlg, wxDialog)
    EVT_INIT_DIALOG(CViewMailDlg::OnInitDialog)
    EVT_CHOICE(ID_VIEWMAIL_USER, CViewMailDlg::OnUserSelected)
    EVT_BUTTON(ID_VIEWMAIL_DELETE, CViewMailDlg::OnDelete)
    EVT_BUTTON(ID_VIEWMAIL_NEW, CViewMailDlg::OnCompose)
    EVT_BUTTON(ID_VIEWMAIL_VIEW, CViewMailDlg::OnView)
    EVT_BUTTON(ID_VIEWMAIL_MANAGE, CViewMailDlg::OnExplore)
    EVT_LIST_KEY_DOWN(ID_VIEWMAIL_LIST, CViewMailDlg::OnListKeyDown)
    EVT_LIST_COL_CLICK(ID_VIEWMAIL_LIST, CViewMailDlg::OnColumnClick)
    EVT_LIST_COL_END_DRAG(ID_VIEWMAIL_LIST, CViewMailDlg::OnColumnEndDrag)
wxEND_EVENT_TABLE()

bool CViewMailDlg::s_ascending = false;

namespace {

// Widths are stored under the column's index, "FileCol0" to "FileCol5", so moving a column in the
// table would give it another column's stored width.
const char kWidthSection[] = "Column size";
const char kWidthKey[] = "FileCol%d";
const char kOutBox[] = "OutBox";

// The comparison is case-sensitive: "1.Mail" passes and "1.mail" does not. The length test comes
// first because the subtraction would wrap around for a name shorter than the suffix.
bool IsMailFileName(const std::string& name)
{
    static const std::string suffix = ".Mail";
    return name.size() >= suffix.size() &&
           name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Uses nothing but "<", so it serves strings and numbers alike. The result is -1, 0 or 1, which
// the caller can negate without overflow.
template <typename T>
int Order(const T& a, const T& b)
{
    return a < b ? -1 : (b < a ? 1 : 0);
}

}  // namespace

CViewMailDlg::CViewMailDlg()
{
    Init();
}

CViewMailDlg::CViewMailDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                           const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CViewMailDlg::~CViewMailDlg() = default;

bool CViewMailDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                          const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

// Runs before the controls exist. The null m_userChoice is what GetMailboxFolder tests for when it
// is called that early.
void CViewMailDlg::Init()
{
    m_userChoice = nullptr;
    m_list = nullptr;
    m_columns = 0;
    m_records.clear();
}

void CViewMailDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, _("User:")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_userChoice = new wxChoice(this, ID_VIEWMAIL_USER);
    row->Add(m_userChoice, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_VIEWMAIL_DELETE, _("Delete")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_VIEWMAIL_NEW, _("New")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_VIEWMAIL_VIEW, _("View")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_VIEWMAIL_MANAGE, _("Manage")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // The event table has no entry for wxID_OK, so wxDialog's own handler closes the dialog.
    // Nothing is left to save at that point, since deletions and width changes take effect at
    // once.
    wxButton* done = new wxButton(this, wxID_OK, _("Done"));
    done->SetDefault();
    row->Add(done, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // Without the single-selection style several rows can be selected, which is why deleting and
    // viewing loop over records.
    m_list = new wxListCtrl(this, ID_VIEWMAIL_LIST, wxDefaultPosition, wxSize(100, 300),
                            wxLC_REPORT);
    top->Add(m_list, 1, wxGROW | wxALL, 5);
    // Mouse events do not propagate to the parent window, so an entry in the dialog's event table
    // would not see a double click on the list. The handler has to be bound to the list itself.
    m_list->Bind(wxEVT_LEFT_DCLICK, &CViewMailDlg::OnListDoubleClick, this);
}

void CViewMailDlg::OnInitDialog(wxInitDialogEvent&)
{
    m_userChoice->Clear();
    CInit().FillUserChoice(m_userChoice);
    // The visible text of an entry is also the name of its folder, so this string must match the
    // outbox folder's name. It comes last; selection 0 is the outbox only when no user was added
    // before it.
    m_userChoice->Append(kOutBox);
    m_userChoice->SetSelection(0);

    const struct {
        const char* heading;
        int width;
    } columns[ColumnCount] = {
        {"From", 100}, {"To", 100}, {"Subject", 200}, {"Size", 72}, {"Date", 200}, {"Path", 400},
    };
    // ClearAll drops the columns as well as the rows, so showing the dialog again does not add a
    // second set.
    m_list->ClearAll();
    m_columns = 0;
    for (const auto& column : columns) {
        int width =
            m_settings.ReadInt(kWidthSection, wxString::Format(kWidthKey, m_columns), column.width);
        m_list->InsertColumn(m_columns, column.heading, wxLIST_FORMAT_LEFT, width);
        ++m_columns;
    }
    // SetSelection sends no choice event, so the first fill has to be started here.
    FillList();
}

void CViewMailDlg::OnUserSelected(wxCommandEvent&)
{
    FillList();
}

wxFileName CViewMailDlg::GetMailboxFolder() const
{
    wxString entry = m_userChoice ? m_userChoice->GetStringSelection() : wxString();
    // A name from a hand-edited ini may hold "..", a separator or a leading dot.
    if (!CInit::IsSafeMailboxName(ToLatin1(entry)))
        return wxFileName();
    wxFileName folder = wxFileName::DirName(FromLatin1(CInit().GetMailPath()));
    folder.AppendDir(entry);
    return folder;
}

// Appends to paths and leaves what is already there, which lets the recursion share one vector. A
// folder that cannot be opened adds nothing. Names are sorted together before they are visited, so
// with "a.Mail", folder "b" and "c.Mail" the files of "b" come between the other two.
void CViewMailDlg::CollectMailFiles(const std::string& folder, std::vector<std::string>& paths)
{
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return;
    // The names are gathered and the handle closed before the recursion, so deep folder trees do
    // not hold one open directory per level.
    std::vector<std::string> names;
    while (struct dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name != "." && name != "..")
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        std::string path = folder + "/" + name;
        // lstat describes a link itself, not its target, so a link is neither a directory nor a
        // regular file below and is passed over. With stat, a link to a parent folder could make
        // the recursion go round in circles.
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0)
            continue;
        if (S_ISDIR(st.st_mode))
            CollectMailFiles(path, paths);
        else if (S_ISREG(st.st_mode) && IsMailFileName(name))
            paths.push_back(path);
    }
}

CMailFileInfo CViewMailDlg::ReadMailFileInfo(const wxString& path)
{
    return CMailFileInfo::Read(path);
}

void CViewMailDlg::FillList()
{
    // The rows go before the records, because their item data points into m_records.
    m_list->DeleteAllItems();
    m_records.clear();
    wxFileName folder = GetMailboxFolder();
    if (!folder.IsOk())
        return;
    std::vector<std::string> paths;
    std::string base = ToLatin1(folder.GetPath());
    CollectMailFiles(base, paths);
    if (paths.empty())
        return;
    for (const std::string& path : paths) {
        CMailFileInfo info = ReadMailFileInfo(FromLatin1(path));
        // A file whose record has no sender gets no row, so it cannot be selected, viewed or
        // deleted from here.
        if (info.m_from.empty())
            continue;
        long row = m_list->InsertItem(m_list->GetItemCount(), info.m_from);
        m_list->SetItem(row, 1, info.m_to);
        m_list->SetItem(row, 2, info.m_subject);
        m_list->SetItem(row, 3, info.m_size);
        m_list->SetItem(row, 4, info.m_date);
        m_list->SetItem(row, 5, info.m_path);
        // The record is a heap object of its own, so its address stays the same when the vector
        // grows. The row must get this pointer, as SortCallback and SelectedRecords dereference
        // item data without a null test.
        m_records.push_back(std::make_unique<CMailFileInfo>(info));
        m_list->SetItemPtrData(row, reinterpret_cast<wxUIntPtr>(m_records.back().get()));
    }
    FocusRow(0);
}

// The row number serves as a test: the list takes the keyboard focus only if it has such a row, so
// FocusRow(0) leaves the focus alone when the list is empty.
void CViewMailDlg::FocusRow(long row)
{
    if (row < m_list->GetItemCount())
        m_list->SetFocus();
}

// Searching from -1 includes row 0, and each further search starts after the row just found. The
// pointers are borrowed from m_records, so callers must finish with them before refilling the
// list.
std::vector<const CMailFileInfo*> CViewMailDlg::SelectedRecords() const
{
    std::vector<const CMailFileInfo*> records;
    for (long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED); row != -1;
         row = m_list->GetNextItem(row, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED))
        records.push_back(reinterpret_cast<const CMailFileInfo*>(m_list->GetItemData(row)));
    return records;
}

void CViewMailDlg::OnDelete(wxCommandEvent&)
{
    std::vector<const CMailFileInfo*> records = SelectedRecords();
    if (records.empty()) {
        KelvoMessageBox("Select and item then push \"Delete\"", "Message", wxOK | wxCENTRE,
                        nullptr);
        return;
    }
    // The files go without a question to the user. All of them are removed before FillList, which
    // frees the records being read here. The refill reads the disk again, so a file that could not
    // be removed reappears.
    for (const CMailFileInfo* record : records)
        std::remove(ToLatin1(record->m_path).c_str());
    FillList();
    m_list->SetFocus();
}

void CViewMailDlg::OnView(wxCommandEvent&)
{
    std::vector<const CMailFileInfo*> records = SelectedRecords();
    if (records.empty()) {
        KelvoMessageBox("Select and item then push \"View\"", "Message", wxOK | wxCENTRE,
                        nullptr);
        return;
    }
    for (const CMailFileInfo* record : records)
        ShellExecuteA(nullptr, "open", "notepad.exe", ToLatin1(record->m_path).c_str(), "",
                      SW_SHOWNORMAL);
}

void CViewMailDlg::OnExplore(wxCommandEvent&)
{
    wxFileName folder = GetMailboxFolder();
    if (!folder.IsOk())
        return;
    std::string path = ToLatin1(folder.GetFullPath(wxPATH_NATIVE));
    // The full path of a folder ends in a separator, so "/mail/bob/" becomes "/mail/bob". The size
    // test keeps a bare "/" from becoming empty.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    ShellExecuteA(nullptr, "open", "explorer.exe", path.c_str(), path.c_str(), SW_SHOWNORMAL);
}

void CViewMailDlg::OnCompose(wxCommandEvent&)
{
    CSimpleMailerDlg mailer(this, 10236, _("Simple Mailer"), wxDefaultPosition, wxSize(400, 300),
                            wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    if (mailer.ShowModal() != wxID_OK)
        return;
    CInit().CreateMailFile(ToLatin1(mailer.m_message), false);
    FillList();
}

void CViewMailDlg::OnListKeyDown(wxListEvent& event)
{
    switch (event.GetKeyCode()) {
    case WXK_BACK:
    case WXK_DELETE:
    case WXK_NUMPAD_DELETE: {
        // OnDelete ignores its event, so this one just fills the parameter. With no row selected,
        // the key brings up the same message as the button.
        wxCommandEvent command(wxEVT_BUTTON, ID_VIEWMAIL_DELETE);
        OnDelete(command);
        break;
    }
    default:
        break;
    }
}

// Opens the selected rows, not specifically the one under the pointer; with nothing selected,
// OnView shows its message.
void CViewMailDlg::OnListDoubleClick(wxMouseEvent&)
{
    wxCommandEvent command(wxEVT_BUTTON, ID_VIEWMAIL_VIEW);
    OnView(command);
}

long long CViewMailDlg::DateValue(const wxString& date)
{
    wxDateTime when;
    wxString::const_iterator end;
    // Only the start of the text has to parse, since end is not examined; a trailing "(UTC)" does
    // no harm. The -1 of an unreadable date sorts below any date from 1970 on.
    if (date.empty() || !when.ParseRfc822Date(date, &end) || !when.IsValid())
        return -1;
    return when.GetValue().GetValue();
}

int CViewMailDlg::CompareMailFileInfo(const CMailFileInfo& a, const CMailFileInfo& b, int column)
{
    int order = 0;
    // The case numbers are the column indexes, so they must keep step with the headings in
    // OnInitDialog and the SetItem calls in FillList. Text is compared with case, so "Zoe" comes
    // before "adam" in ascending order.
    switch (column) {
    case 0:
        order = Order(ToLatin1(a.m_from), ToLatin1(b.m_from));
        break;
    case 1:
        order = Order(ToLatin1(a.m_to), ToLatin1(b.m_to));
        break;
    case 2:
        order = Order(ToLatin1(a.m_subject), ToLatin1(b.m_subject));
        break;
    case 3:
        // Sizes are compared as numbers: 900 is less than 1200, while as text "900" would come
        // after "1200". Text without leading digits counts as 0.
        order = Order(std::strtoll(a.m_size.c_str(), nullptr, 10),
                      std::strtoll(b.m_size.c_str(), nullptr, 10));
        break;
    case 4:
        order = Order(DateValue(a.m_date), DateValue(b.m_date));
        break;
    case 5:
        order = Order(ToLatin1(a.m_path), ToLatin1(b.m_path));
        break;
    default:
        break;
    }
    return s_ascending ? order : -order;
}

// The list passes the item data of two rows, not their row numbers, followed by the column that
// was given to SortItems.
int wxCALLBACK CViewMailDlg::SortCallback(wxIntPtr first, wxIntPtr second, wxIntPtr column)
{
    return CompareMailFileInfo(*reinterpret_cast<const CMailFileInfo*>(first),
                               *reinterpret_cast<const CMailFileInfo*>(second), int(column));
}

void CViewMailDlg::OnColumnClick(wxListEvent& event)
{
    // The direction is flipped after sorting because the comparison reads it during SortItems. It
    // is not kept per column: a click on Subject that sorts descending makes a following click on
    // Date sort ascending. A refill returns to folder order until the next click.
    m_list->SortItems(SortCallback, event.GetColumn());
    s_ascending = !s_ascending;
}

void CViewMailDlg::OnColumnEndDrag(wxListEvent& event)
{
    int column = event.GetColumn();
    if (column >= 0 && column < m_list->GetColumnCount())
        m_settings.WriteInt(kWidthSection, wxString::Format(kWidthKey, column),
                            m_list->GetColumnWidth(column));
    event.Skip();
}

bool CViewMailDlg::ShowToolTips()
{
    return true;
}

wxBitmap CViewMailDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CViewMailDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
