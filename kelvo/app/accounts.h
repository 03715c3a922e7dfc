// CAccounts: the primary accounts, the local users of the mail servers. Shows the main identity
// (the gateway user, managed in the settings) and the other local users, and adds users,
// changes their passwords and deletes them. Every change reaches the ini files at once.
#pragma once

#include "kelvo/core/init.h"

#include <wx/arrstr.h>
#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

#include <memory>

class wxListBox;

#define ID_ACCOUNTS_DLG 10114
#define ID_ACCOUNTS_LIST 10115
#define ID_ACCOUNTS_ADD 10116
#define ID_ACCOUNTS_EDIT 10117
#define ID_ACCOUNTS_DELETE 10118
#define ID_ACCOUNTS_IDENTITY 10120

class CAccounts : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CAccounts);
    wxDECLARE_EVENT_TABLE();

public:
    CAccounts();
    CAccounts(wxWindow* parent, wxWindowID id = ID_ACCOUNTS_DLG,
              const wxString& caption = _("Primary User Account Management"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CAccounts() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_ACCOUNTS_DLG,
                const wxString& caption = _("Primary User Account Management"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnAdd(wxCommandEvent& event);
    void OnEdit(wxCommandEvent& event);
    void OnDelete(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    // Reads the local users and the main identity, and lists every user but "Postmaster" and
    // the main identity.
    void FillUserList();
    // Rewrites the users ini from the users array.
    void SaveUserList();
    bool IsPostmasterSelected() const;
    // The selected user's stored password; "" (after "User does not exist.") when the user has
    // none: no entry, an empty one or one that cannot be read.
    wxString GetSelectedPassword();

    // The refusal of a new user name, or "" when it may be added: the main identity, or any
    // local user (Postmaster too), compared without regard to case as the passwords ini does.
    wxString CheckNewUser(const wxString& name) const;

    const wxArrayString& GetUsers() const { return m_users; }
    wxString GetMainIdentity() const { return m_mainIdentity; }
    wxListBox* GetListBox() const { return m_listBox; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    wxListBox* m_listBox;
    wxString m_selectedName;
    wxString m_mainIdentity;
    wxArrayString m_users;
    std::unique_ptr<CInit> m_init;
};
