// CConnectionPage: the "Connection" page of the settings sheet. It edits the dial-up account,
// an override telephone number, which connection carries a gateway session (the network or
// an entry of the dial-up phone book), the kind of link, and how a transfer retries and holds
// its link.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxChoice;
class wxCommandEvent;
class wxStaticText;
class wxTextCtrl;

class CConnectionPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CConnectionPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_CONNECTION_PAGE = 10048,
        ID_USER_NAME = 10054,
        ID_PASSWORD = 10055,
        ID_DIAL_OVERRIDE = 10062,
        ID_PHONE_NUMBER = 10063,
        ID_CONNECTION = 10064,
        ID_TYPE = 10065,
        ID_LEAVE_OPEN = 10066,
        ID_USE_IF_OPEN = 10067,
        ID_ATTEMPTS = 10068,
        ID_SECONDS = 10069,
        ID_PERSIST = 10306,
    };

    // The entry that means the network, without dialling (stored as it stands).
    static const char* const kNetworkConnection;
    // The connection types, in the order of their stored numbers.
    static const char* const kTypes[24];

    CConnectionPage();
    CConnectionPage(wxWindow* parent, wxWindowID id = ID_CONNECTION_PAGE,
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_CONNECTION_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings; always true.
    bool LoadSettings();
    // Lists the phone book's entries after "Network Connection" and selects the stored one
    // (exact match); false after a dial-up service error, which it shows.
    bool FillConnectionList(const wxString& stored);
    // Writes the Connection settings; always true.
    bool SaveSettings();
    // Enables the fields that the chosen connection and type use.
    void UpdateControls();

    // What the enable rules give for a connection index and type index.
    struct EnableState {
        bool account;      // user name, password, "Dial Overide:"
        bool phoneNumber;  // the override number
        bool linkOptions;  // leave open, use if open, persist
        bool retries;      // attempts and seconds, with their labels
    };
    static EnableState RulesFor(int connection, int type, bool dialOverride, bool persist);

private:
    void OnConnectionChanged(wxCommandEvent& event);
    void OnDialOverride(wxCommandEvent& event);
    void OnPersist(wxCommandEvent& event);

    wxString m_userName;
    wxString m_password;
    bool m_dialOverride;
    wxString m_phoneNumber;
    int m_connection;
    int m_type;
    bool m_leaveOpen;
    bool m_useIfOpen;
    bool m_persist;
    int m_attempts;
    int m_seconds;

    wxStaticText* m_attemptsLabel;
    wxStaticText* m_secondsLabel;
    wxTextCtrl* m_attemptsField;
    wxTextCtrl* m_secondsField;
};
