// CSubUserInfo: "Sub Account Information", the name and password of one sub-account, for an
// add or an edit in the sub-account manager. OK cuts the name at its first "@", checks the
// lengths (name 3, password 6 characters or more) and hands back the name in lower case.
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/string.h>

class wxCommandEvent;
class wxInitDialogEvent;

class CSubUserInfo : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CSubUserInfo);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_SUBUSERINFO = 10125,
        ID_NAME = 10126,
        ID_PASSWORD = 10127,
        ID_HEADING = 10128,
    };
    static const int kMinNameLength = 3;
    static const int kMinPasswordLength = 6;

    CSubUserInfo();
    CSubUserInfo(wxWindow* parent, wxWindowID id = ID_SUBUSERINFO,
                 const wxString& caption = "Sub Account Information",
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                 long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CSubUserInfo() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_SUBUSERINFO,
                const wxString& caption = "Sub Account Information",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // The main account the sub-account belongs to (the heading names it).
    void SetOwner(const wxString& owner) { m_heading = owner; }
    void SetUserName(const wxString& name) { m_userName = name; }
    void SetPassword(const wxString& password) { m_password = password; }
    wxString GetUserName() const { return m_userName; }
    wxString GetPassword() const { return m_password; }

    // The checks of OK: name is cut at its first "@"; the refusal to show, or "" when both
    // entries pass (name is then in lower case).
    static wxString Check(wxString& name, const wxString& password);

private:
    void OnInitDialog(wxInitDialogEvent& event);
    void OnOK(wxCommandEvent& event);

    wxString m_password;
    wxString m_userName;
    wxString m_heading;
};
