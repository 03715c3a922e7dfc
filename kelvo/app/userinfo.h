// CUserInfo: the small form in which a local user's name and password are entered: a new user
// (name, password, confirmation) or a new password for an existing one (old password,
// password, confirmation). OK checks the entries and stays open, with a message, until they
// are acceptable; the caller reads the name and the new password afterwards.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

#define ID_USERINFO_DLG 10119
#define ID_USERINFO_NAME 10121
#define ID_USERINFO_OLD_PASSWORD 10122
#define ID_USERINFO_PASSWORD 10123
#define ID_USERINFO_CONFIRM 10124

class CUserInfo : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CUserInfo);
    wxDECLARE_EVENT_TABLE();

public:
    static constexpr int MinNameLength = 3;
    static constexpr int MinPasswordLength = 6;

    CUserInfo();
    CUserInfo(wxWindow* parent, wxWindowID id = ID_USERINFO_DLG,
              const wxString& caption = _("User Information"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CUserInfo() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_USERINFO_DLG,
                const wxString& caption = _("User Information"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    // Set by the caller before showing: the user's name, and the stored password of an
    // existing user (empty for a new one).
    void SetUserName(const wxString& name) { m_userName = name; }
    void SetStoredPassword(const wxString& password) { m_storedPassword = password; }
    // Read by the caller after OK: the name (lower case, without any "@domain") and the new
    // password.
    wxString GetUserName() const { return m_userName; }
    wxString GetPassword() const { return m_password; }
    bool IsExistingUser() const { return m_existingUser; }

    // The checks of OK on the entered values, in order; the message of the first that fails,
    // or "" when they are acceptable. userName is cut at its first "@" and lower-cased.
    static wxString Check(wxString& userName, const wxString& oldPassword,
                          const wxString& password, const wxString& confirmation,
                          const wxString& storedPassword, bool existingUser);

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    wxString m_confirmation;
    wxString m_oldPassword;
    wxString m_password;
    wxString m_userName;
    wxString m_storedPassword;
    bool m_existingUser;
};
