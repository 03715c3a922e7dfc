// CFileTransferControlDlg: the modal dialog in which the user keeps the file-transfer jobs. It
// shows every job in a table that sorts by any column (a header click flips the direction),
// adds and edits jobs through CFileTransferEditDlg, deletes them, and writes "xfile.dat" only
// on OK. A write that fails is said, and the dialog stays open with the edits.
#pragma once

#include "kelvo/dialogs/filetransferjoblist.h"

#include <wx/dialog.h>
#include <wx/listctrl.h>

#include <map>

class CFileTransferEditDlg;

class CFileTransferControlDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CFileTransferControlDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_LIST = 10263,
        ID_ADD = 10264,
        ID_EDIT = 10265,
        ID_EDITOR = 10266,
        ID_DELETE = 10277,
        ID_DELETE_ALL = 10278,
    };

    CFileTransferControlDlg();
    CFileTransferControlDlg(wxWindow* parent, wxWindowID id = 10262,
                            const wxString& caption = "File Transfer Control",
                            const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                            long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CFileTransferControlDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = 10262, const wxString& caption = "File Transfer Control",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Rebuilds the rows from the working copy and selects the first.
    void FillList();
    // Focuses, selects and shows row; nothing when there is no such row.
    void SelectRow(int row);
    static void CopyJobToEditor(const CFileTransferAccount& job, CFileTransferEditDlg& editor);
    static void CopyJobFromEditor(const CFileTransferEditDlg& editor, CFileTransferAccount& job);
    static int wxCALLBACK CompareRows(wxIntPtr first, wxIntPtr second, wxIntPtr rowMap);

    // The sort of every job list of the run: the column last clicked and whether it sorts
    // ascending.
    static int SortColumn();
    static bool SortAscending();

    wxListCtrl* GetList() const { return m_list; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnColumnEndDrag(wxListEvent& event);
    void OnAdd(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    // The name in column 0 of the first selected row; false, after the selection message
    // naming button, when no row is selected.
    bool SelectedName(const char* button, std::string& name);
    void ShowMessage(const wxString& text);

    wxListCtrl* m_list;
    CFileTransferJobList m_jobs;
    std::map<long, CFileTransferAccount> m_rows;
};
