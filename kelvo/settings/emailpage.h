// CEmailPage: the "E-Mail Settings" page of the settings sheet. It edits how mail moves
// (concurrently, transparent mode and its two options, hiding the window when done), which mail
// client starts after a download and from the tool bar, and the ports and logs of the local
// POP3 and SMTP servers. On save the ports also go into the main ini file and into both mail
// clients' settings; the servers take them at their next start.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxCommandEvent;

class CEmailPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CEmailPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_EMAIL_PAGE = 10049,
        ID_PREFERRED_CLIENT = 10060,
        ID_CONCURRENCY = 10070,
        ID_HIDE_WHEN_DONE = 10071,
        ID_TRANSPARENT = 10072,
        ID_SEND_ONLY_WHEN_CHECKING = 10073,
        ID_SILENT = 10074,
        ID_APP_PATH = 10079,
        ID_BROWSE = 10080,
        ID_POP3_PORT = 10081,
        ID_POP3_LOG = 10082,
        ID_SMTP_PORT = 10083,
        ID_SMTP_LOG = 10084,
        ID_RUN_AFTER_DOWNLOAD = 10260,
    };

    // Entries of the "Preferred Mail Client" radio box.
    enum Client { kSystemDefault = 0, kSelectedApp = 1, kIScribe = 2, kThunderbird = 3 };

    static const char* const kDuplexNotice;

    CEmailPage();
    CEmailPage(wxWindow* parent, wxWindowID id = ID_EMAIL_PAGE,
               const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
               long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_EMAIL_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings; always true.
    bool LoadSettings();
    // Writes the Mail settings and the ports into the main ini and the mail clients. A port
    // that is not a number from 1 to 65535 is refused with a message naming its field, and
    // nothing is written.
    bool SaveSettings();
    // App Path and "..." serve only the "Selected mail application" client.
    void EnableAppPath();
    // "After Download Launch Options" is offered only outside transparent mode.
    void EnableLaunchOptions(bool enable);

    // The radio box entry that shows a stored toolbarmailapp (a value outside 0 to 3 shows the
    // system default), and back.
    static int ClientFromToolbarApp(int toolbarmailapp);
    static int ToolbarAppFromClient(int client);
    // The stored runapptype of the two radio boxes: 0 for "&Don't Run Application", else the
    // client's entry plus 1.
    static int RunAppTypeFrom(int runAfterDownload, int client);
    // A port as typed: digits only (blanks around them allowed), 1 to 65535.
    static bool ParsePort(const wxString& text, int& port);

private:
    void OnConcurrencyChanged(wxCommandEvent& event);
    void OnTransparentMode(wxCommandEvent& event);
    void OnMailClientChanged(wxCommandEvent& event);
    void OnBrowseMailApp(wxCommandEvent& event);
    void UpdateTransparentOptions();

    bool m_concurrency;
    bool m_hideWhenDone;
    bool m_transparent;
    bool m_sendOnlyWhenChecking;
    bool m_silent;
    int m_runAfterDownload;
    int m_client;
    wxString m_mailApp;
    int m_pop3Port;
    bool m_pop3Log;
    int m_smtpPort;
    bool m_smtpLog;
};
