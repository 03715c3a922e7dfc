/*
 * Lets the user list, sort, add, edit and delete file transfer jobs. OnInitDialog loads m_jobs,
 * and FillList copies it to the list control and to m_rows, which the sort callback reads. The
 * button handlers change m_jobs by job name and then call FillList again, so the screen follows
 * the data. Save is called only by OK. The sort column and direction are globals and outlast the
 * dialog.
 */
#include "kelvo/dialogs/filetransfercontroldlg.h"

#include "kelvo/core/latin1.h"
#include "kelvo/dialogs/filetransfereditdlg.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"

#include <wx/button.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>

namespace {

// Shared by every job list of the run.
int g_sortColumn = 0;
// 1 means ascending. It starts at 0 and is flipped before sorting, so the first click on a heading
// sorts ascending.
int g_sortFlag = 0;

}  // namespace

wxIMPLEMENT_DYNAMIC_CLASS(CFileTransferControlDlg, wxDialog);

// clang-format off
wxBEGIN_EVENT_TABLE(CFileTransferControlDlg, wxDialog)
    EVT_INIT_DIALOG(CFileTransferControlDlg::OnInitDialog)
    EVT_LIST_COL_CLICK(CFileTransferControlDlg::ID_LIST, CFileTransferControlDlg::OnColumnClick)
    EVT_LIST_COL_END_DRAG(CFileTransferControlDlg::ID_LIST, CFileTransferControlDlg::OnColumnEndDrag)
    EVT_BUTTON(CFileTransferControlDlg::ID_ADD, CFileTransferControlDlg::OnAdd)
    EVT_BUTTON(CFileTransferControlDlg::ID_EDIT, CFileTransferControlDlg::OnEdit)
    EVT_BUTTON(CFileTransferControlDlg::ID_DELETE, CFileTransferControlDlg::OnDelete)
    EVT_BUTTON(CFileTransferControlDlg::ID_DELETE_ALL, CFileTransferControlDlg::OnDeleteAll)
    EVT_BUTTON(wxID_OK, CFileTransferControlDlg::OnOK)
wxEND_EVENT_TABLE()
// clang-format on

CFileTransferControlDlg::CFileTransferControlDlg()
{
    Init();
}

CFileTransferControlDlg::CFileTransferControlDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                                 const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CFileTransferControlDlg::~CFileTransferControlDlg()
{
    m_rows.clear();
}

bool CFileTransferControlDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                                     const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    if (!wxDialog::Create(parent, id, caption, pos, size, style))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CFileTransferControlDlg::Init()
{
    // The list exists only after CreateControls, so Create must succeed before any method that
    // uses m_list.
    m_list = nullptr;
}

void CFileTransferControlDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    m_list = new wxListCtrl(this, ID_LIST, wxDefaultPosition, wxSize(300, 200),
                            wxLC_REPORT | wxLC_SINGLE_SEL, wxDefaultValidator, "listCtrl");
    top->Add(m_list, 1, wxGROW | wxALL, 5);

    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxButton(this, ID_ADD, _("&Add")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_EDIT, _("&Edit")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_DELETE, _("Delete")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, ID_DELETE_ALL, _("Delete All")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    wxButton* ok = new wxButton(this, wxID_OK, _("&OK"));
    ok->SetDefault();
    buttons->AddButton(ok);
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
    row->Add(buttons, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    // Mouse events do not travel up to the parent window, so the dialog's event table would not
    // see a double click on the list; the handler is bound to the list itself.
    m_list->Bind(wxEVT_LEFT_DCLICK, &CFileTransferControlDlg::OnListDoubleClick, this);
}

wxBitmap CFileTransferControlDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CFileTransferControlDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

int CFileTransferControlDlg::SortColumn()
{
    return g_sortColumn;
}

bool CFileTransferControlDlg::SortAscending()
{
    return g_sortFlag == 1;
}

void CFileTransferControlDlg::OnInitDialog(wxInitDialogEvent& event)
{
    m_jobs.Load();
    // ClearAll removes the columns as well as the rows, so the headings can be inserted afresh
    // from column 0.
    m_list->ClearAll();
    for (int column = 0; column < CFileTransferJobList::kColumnCount; ++column)
        m_list->InsertColumn(column, wxGetTranslation(CFileTransferJobList::ColumnTitle(column)),
                             wxLIST_FORMAT_LEFT);
    FillList();
    CTextRoom::FitHeadings(m_list);
    CTextRoom::Refit(this);
    // Lets the default handling of the event run too, which moves data into controls with
    // validators.
    event.Skip();
}

// Rebuilds the list and m_rows together, in the order of m_jobs.Rows(). The two must stay in step,
// because CompareRows finds the jobs through m_rows.
void CFileTransferControlDlg::FillList()
{
    m_list->DeleteAllItems();
    m_rows.clear();
    long row = 0;
    for (const CFileTransferAccount& job : m_jobs.Rows()) {
        // Inserting the row sets the text of column 0, the job name, so the loop below starts at
        // column 1.
        m_list->InsertItem(row, FromLatin1(job.m_name));
        for (int column = 1; column < CFileTransferJobList::kColumnCount; ++column)
            m_list->SetItem(row, column, FromLatin1(CFileTransferJobList::ColumnText(job, column)));
        // The item data is the key into m_rows. Sorting moves it along with its row, so it still
        // finds the right job when the row number has changed.
        m_list->SetItemData(row, row);
        m_rows[row] = job;
        ++row;
    }
    SelectRow(0);
}

void CFileTransferControlDlg::SelectRow(int row)
{
    // This also covers an empty list, for which FillList still asks for row 0.
    if (row < 0 || row >= m_list->GetItemCount())
        return;
    m_list->SetFocus();
    long other = -1;
    // The search starts before the first row and continues from the last hit, clearing each
    // selected row but the wanted one.
    while ((other = m_list->GetNextItem(other, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED)) != -1)
        if (other != row)
            m_list->SetItemState(other, 0, wxLIST_STATE_SELECTED);
    m_list->SetItemState(row, wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED,
                         wxLIST_STATE_SELECTED | wxLIST_STATE_FOCUSED);
    m_list->EnsureVisible(row);
}

// wxListCtrl passes the item data of two rows, not their positions, plus the address of m_rows. It
// is static, so it takes the sort column and direction from the globals. A key that is not in the
// map makes the rows count as equal.
int wxCALLBACK CFileTransferControlDlg::CompareRows(wxIntPtr first, wxIntPtr second, wxIntPtr rowMap)
{
    const auto& rows = *reinterpret_cast<const std::map<long, CFileTransferAccount>*>(rowMap);
    auto a = rows.find(static_cast<long>(first));
    auto b = rows.find(static_cast<long>(second));
    if (a == rows.end() || b == rows.end())
        return 0;
    return CFileTransferJobList::Compare(a->second, b->second, g_sortColumn, g_sortFlag == 1);
}

void CFileTransferControlDlg::OnColumnClick(wxListEvent& event)
{
    g_sortColumn = event.GetColumn();
    // The direction flips on each click, whichever column it is: a first click on column 2 sorts
    // ascending, and a following click on column 0 sorts descending.
    g_sortFlag = g_sortFlag == 0 ? 1 : 0;
    m_list->SortItems(CompareRows, reinterpret_cast<wxIntPtr>(&m_rows));
}

void CFileTransferControlDlg::OnColumnEndDrag(wxListEvent& event)
{
    event.Skip();
}

// The counterpart of CopyJobFromEditor. A field added to the editor needs a line in both, or an
// edit would not show it or would lose it. Job texts are Latin-1, so they are converted each way.
void CFileTransferControlDlg::CopyJobToEditor(const CFileTransferAccount& job, CFileTransferEditDlg& editor)
{
    editor.SetAccountName(FromLatin1(job.m_name));
    editor.SetFolder(FromLatin1(job.GetFolder()));
    editor.SetMask(FromLatin1(job.m_mask));
    editor.SetRemoteEmail(FromLatin1(job.m_address));
    editor.SetSubject(FromLatin1(job.m_subject));
    editor.SetArchivePath(FromLatin1(job.GetArchiveFolder()));
    editor.m_immediate = job.m_immediate;
    editor.m_direction = job.m_direction;
    editor.m_archive = job.m_archive;
}

void CFileTransferControlDlg::CopyJobFromEditor(const CFileTransferEditDlg& editor, CFileTransferAccount& job)
{
    job.m_name = ToLatin1(editor.GetAccountName());
    job.m_immediate = editor.m_immediate;
    job.m_direction = editor.m_direction;
    job.SetFolder(ToLatin1(editor.GetFolder()));
    job.m_mask = ToLatin1(editor.GetMask());
    job.m_address = ToLatin1(editor.GetRemoteEmail());
    job.m_subject = ToLatin1(editor.GetSubject());
    job.m_archive = editor.m_archive;
    job.SetArchiveFolder(ToLatin1(editor.GetArchivePath()));
}

void CFileTransferControlDlg::ShowMessage(const wxString& text)
{
    KelvoMessageBox(text, "Message", wxOK | wxCENTRE, this);
}

// Takes the name from column 0 instead of using the row number, which no longer matches the order
// of m_jobs once the list is sorted. On false the user has already been told, so callers just
// return.
bool CFileTransferControlDlg::SelectedName(const char* button, std::string& name)
{
    long row = m_list->GetNextItem(-1, wxLIST_NEXT_ALL, wxLIST_STATE_SELECTED);
    if (row < 0) {
        ShowMessage(wxString::Format("%s \"%s\"", _("Select and item then push"), button));
        return false;
    }
    name = ToLatin1(m_list->GetItemText(row, 0));
    return true;
}

void CFileTransferControlDlg::OnAdd(wxCommandEvent&)
{
    CFileTransferEditDlg editor(this, ID_EDITOR, _("File Transfer Edit"), wxDefaultPosition,
                                wxSize(400, 300), GetWindowStyle());
    if (editor.ShowModal() != wxID_OK)
        return;
    CFileTransferAccount job;
    CopyJobFromEditor(editor, job);
    // Add refuses a duplicate; the list is then left as it is, because m_jobs was not changed.
    if (m_jobs.Add(job))
        FillList();
    else
        ShowMessage(_("Duplicate entry ignored"));
}

void CFileTransferControlDlg::OnEdit(wxCommandEvent&)
{
    std::string name;
    if (!SelectedName("Edit", name))
        return;
    // The editor's values are written over this local job, so whatever CopyJobFromEditor does not
    // set keeps its value. Cancelling leaves m_jobs untouched.
    CFileTransferAccount job = m_jobs.Get(name);
    CFileTransferEditDlg editor(this, ID_EDITOR, _("File Transfer Edit"), wxDefaultPosition,
                                wxSize(400, 300), GetWindowStyle());
    CopyJobToEditor(job, editor);
    if (editor.ShowModal() != wxID_OK)
        return;
    CopyJobFromEditor(editor, job);
    // The old name is passed along because the user may have changed the name in the editor, and
    // it is the old one that identifies the entry.
    if (!m_jobs.Replace(name, job))
        ShowMessage(_("Duplicate entry ignored"));
    FillList();
}

void CFileTransferControlDlg::OnListDoubleClick(wxMouseEvent&)
{
    // OnEdit ignores its event; this one only satisfies the signature.
    wxCommandEvent edit(wxEVT_BUTTON, ID_EDIT);
    OnEdit(edit);
}

void CFileTransferControlDlg::OnDelete(wxCommandEvent&)
{
    std::string name;
    if (!SelectedName("Delete", name))
        return;
    m_jobs.Delete(name);
    FillList();
}

void CFileTransferControlDlg::OnDeleteAll(wxCommandEvent&)
{
    // Needs no selection and asks for no confirmation.
    m_jobs.DeleteAll();
    FillList();
}

void CFileTransferControlDlg::OnOK(wxCommandEvent& event)
{
    // If saving fails, the event is not skipped, so the dialog stays open with the jobs still in
    // m_jobs and the user can try again. Only after a successful save does Skip let wxDialog close
    // with wxID_OK.
    if (!m_jobs.Save()) {
        ShowMessage(wxString::Format(_("The file transfer jobs could not be saved to %s."),
                                     FromLatin1(CFileTransferAccounts::GetFileTransferFilePath())));
        return;
    }
    event.Skip();
}
