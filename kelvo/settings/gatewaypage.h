// CGatewayPage: the "Gateway" page of the settings sheet. It edits the account with the
// service (full name, user name, password), the gateway host and port, the two time-outs of a
// gateway session and the settings access password. Its save makes the account the local mail
// user and the mail clients' account at once (ApplyAccountSettings); it also answers the
// sheet's access check with the password prompt.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxComboBox;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;

class CGatewayPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CGatewayPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_GATEWAY_PAGE = 10047,
        ID_FULL_NAME = 10053,
        ID_USER_NAME = 10054,
        ID_PASSWORD = 10055,
        ID_GATEWAY = 10056,
        ID_PORT = 10057,
        ID_CONNECTION_TIMEOUT = 10058,
        ID_XFER_TIMEOUT = 10059,
        ID_PROTECT = 10303,
        ID_ACCESS_PASSWORD = 10304,
        ID_VERIFY_PASSWORD = 10305,
    };

    CGatewayPage();
    CGatewayPage(wxWindow* parent, wxWindowID id = ID_GATEWAY_PAGE,
                 const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                 long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_GATEWAY_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings; always true.
    bool LoadSettings();
    // Checks the page, writes the Gateway settings and applies the account. False after a
    // message, with nothing written.
    bool SaveSettings();
    void EnablePasswordFields(bool on);
    // The settings access check: true when protection is off or the right password was typed.
    bool PromptSettingsPassword();

    // The refusal of SaveSettings's checks for these values (user name already cut at "@"),
    // empty when they pass.
    static wxString CheckValues(const wxString& user, const wxString& fullName,
                                const wxString& password, bool protect,
                                const wxString& accessPassword, const wxString& verifyPassword,
                                int port);

private:
    void OnProtectClicked(wxCommandEvent& event);

    wxString m_fullName;
    wxString m_userName;
    wxString m_password;
    wxString m_gateway;
    int m_port;
    int m_connectionTimeout;
    int m_xferTimeout;
    bool m_protect;
    wxString m_accessPassword;
    wxString m_verifyPassword;
    wxString m_previousUser;

    wxComboBox* m_gatewayBox;
    wxStaticText* m_accessLabel;
    wxStaticText* m_verifyLabel;
    wxTextCtrl* m_accessField;
    wxTextCtrl* m_verifyField;
};
