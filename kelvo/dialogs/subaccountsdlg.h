// CSubAccountsDlg: "Sub Account Management". The sub-accounts of the local users: per main
// account the list of its sub-accounts (addressed as owner+name at the mail domain), with add,
// edit, delete, delete all, import from a comma-separated file, a welcome text that every
// sub-account added by hand receives as its first message, and a broadcast to all of them.
//
// The dialog works on its own copy of the table ("xsubacc.dat"): only OK writes it back, while
// welcome and broadcast messages go into the mailboxes at once. Passwords are never shown: the
// list shows a mask, and an edit puts the stored password into the masked field.
#pragma once

#include "kelvo/core/registrybase.h"
#include "kelvo/core/subaccounts.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

class wxChoice;
class wxCommandEvent;
class wxInitDialogEvent;
class wxListCtrl;
class wxListEvent;
class wxMouseEvent;

class CSubAccountsDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CSubAccountsDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_SUBACCOUNTS = 10129,
        ID_OWNER = 10130,
        ID_WELCOME_PATH = 10131,
        ID_WELCOME_BROWSE = 10132,
        ID_WELCOME_EDIT = 10133,
        ID_HINT = 10134,
        ID_LIST = 10135,
        ID_ADD = 10136,
        ID_IMPORT = 10137,
        ID_DELETE = 10138,
        ID_DELETE_ALL = 10139,
        ID_EDIT = 10140,
        ID_BROADCAST = 10141,
    };
    // What the "Password" column shows for every sub-account.
    static const char kPasswordMask[];

    CSubAccountsDlg();
    CSubAccountsDlg(wxWindow* parent, wxWindowID id = ID_SUBACCOUNTS,
                    const wxString& caption = "Sub Account Management",
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                    long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CSubAccountsDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_SUBACCOUNTS,
                const wxString& caption = "Sub Account Management",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    void FillList();
    void SelectEntry(long row);

    wxListCtrl* GetList() const { return m_list; }
    const wxString& GetOwner() const { return m_owner; }
    // The sort direction the next column click uses (false: descending). It lasts for the
    // program run.
    static bool NextSortAscending() { return s_sortAscending != 0; }
    static void SetNextSortAscending(bool ascending) { s_sortAscending = ascending ? 1 : 0; }

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnAccountSelected(wxCommandEvent& event);
    void OnBrowseWelcome(wxCommandEvent& event);
    void OnEditWelcome(wxCommandEvent& event);
    void OnColumnClick(wxListEvent& event);
    void OnAdd(wxCommandEvent& event);
    void OnImport(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnDeleteAll(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnBroadcast(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);
    void OnListDoubleClick(wxMouseEvent& event);

    static int wxCALLBACK CompareNames(wxIntPtr first, wxIntPtr second, wxIntPtr data);

    // The selected row, or -1 after the "Select and item then push" message for action.
    long SelectedRow(const char* action);
    // False, after saying so, when the current main account is no local user.
    bool CheckOwnerIsLocalUser();
    // False, after saying so, when name cannot name a mailbox.
    bool CheckMailboxName(const wxString& name);
    wxString MailDomain() const;

    wxChoice* m_ownerChoice;
    wxListCtrl* m_list;
    wxString m_hint;
    wxString m_welcomePath;
    wxString m_owner;
    CSubAccounts m_table;
    wxArrayString m_rowNames;
    CRegistryBase m_settings;

    static int s_sortAscending;
};
