// CViewMailDlg: the mailbox viewer. Lists the mail files of one local user's mailbox folder
// (with its sub-accounts' folders) or of the outbox, with sender, recipient, subject, size,
// date and path, and deletes mails, opens them as plain text, opens the folder in the file
// manager and writes a new mail with the simple mailer. It changes no file except by deleting
// one of those it listed, and never lists or deletes anything outside the mail folder.
#pragma once

#include "kelvo/app/mailfileinfo.h"
#include "kelvo/core/registrybase.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/filename.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/listctrl.h>
#include <wx/string.h>

#include <string>
#include <vector>

class wxChoice;

#define ID_VIEWMAIL_DLG 10230
#define ID_VIEWMAIL_USER 10231
#define ID_VIEWMAIL_DELETE 10232
#define ID_VIEWMAIL_NEW 10233
#define ID_VIEWMAIL_VIEW 10234
#define ID_VIEWMAIL_MANAGE 10235
#define ID_VIEWMAIL_LIST 10237

class CViewMailDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CViewMailDlg);
    wxDECLARE_EVENT_TABLE();

public:
    static constexpr int ColumnCount = 6;

    CViewMailDlg();
    CViewMailDlg(wxWindow* parent, wxWindowID id = ID_VIEWMAIL_DLG,
                 const wxString& caption = _("View Mail Box"),
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX |
                              wxMAXIMIZE_BOX);
    ~CViewMailDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_VIEWMAIL_DLG,
                const wxString& caption = _("View Mail Box"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX |
                             wxMAXIMIZE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnUserSelected(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnCompose(wxCommandEvent& event);
    void OnView(wxCommandEvent& event);
    void OnExplore(wxCommandEvent& event);
    void OnListKeyDown(wxListEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnColumnEndDrag(wxListEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    // Rebuilds the list and the records from the folder of the chosen entry.
    void FillList();
    // The mail folder with the chosen entry as subfolder; an empty file name when the entry
    // would lead out of the mail folder (a user name that no mailbox can have).
    wxFileName GetMailboxFolder() const;
    static CMailFileInfo ReadMailFileInfo(const wxString& path);
    void FocusRow(long row);

    // Every "*.Mail" file below folder, hidden ones and subfolders included, in name order
    // within each folder. Links are not followed, so nothing outside the folder is reached.
    static void CollectMailFiles(const std::string& folder, std::vector<std::string>& paths);

    // The sort of a column click: 0 for equal values, else by the direction of the next sort
    // (the first sort of the program's life is descending).
    static int CompareMailFileInfo(const CMailFileInfo& a, const CMailFileInfo& b, int column);
    static bool IsNextSortAscending() { return s_ascending; }
    static void SetNextSortAscending(bool ascending) { s_ascending = ascending; }
    // An RFC 822 date as milliseconds since 1970; -1 when it does not parse.
    static long long DateValue(const wxString& date);

    wxChoice* GetUserChoice() const { return m_userChoice; }
    wxListCtrl* GetList() const { return m_list; }
    const CMailFileInfoArray& GetRecords() const { return m_records; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    static int wxCALLBACK SortCallback(wxIntPtr first, wxIntPtr second, wxIntPtr column);
    std::vector<const CMailFileInfo*> SelectedRecords() const;

    wxChoice* m_userChoice;
    wxListCtrl* m_list;
    int m_columns;
    CMailFileInfoArray m_records;
    // The stored column widths.
    CRegistryBase m_settings;

    static bool s_ascending;
};
