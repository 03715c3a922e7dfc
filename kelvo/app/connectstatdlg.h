// CConnectStatDlg: the progress of a dial-up connection: an icon, "Status:", a text that follows
// the dial states, and Cancel. Nothing in the program opens it; it is made by its class name
// and fed status events (ID_EVT_CONNECT_STATUS: the dial state as the event's int, an error
// code as its extra long).
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

#define ID_CONNECT_STAT_DLG 10145
#define ID_CONNECT_STAT_TEXT 10146
#define ID_EVT_CONNECT_STATUS 50101

class CConnectStatDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CConnectStatDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum State { Unknown = -1, Connected = 1, Disconnected = 2, Cancelled = wxID_CANCEL };

    CConnectStatDlg();
    CConnectStatDlg(wxWindow* parent, wxWindowID id = ID_CONNECT_STAT_DLG,
                    const wxString& caption = _("Connection Status"),
                    const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                    long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CConnectStatDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_CONNECT_STAT_DLG,
                const wxString& caption = _("Connection Status"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnCancel(wxCommandEvent& event);
    void SetStatusText(wxCommandEvent& event);

    // The text of a dial state; false for a state that leaves the text as it is.
    static bool StatusTextOf(int dialState, wxString& text);

    wxString GetStatusText() const { return m_statusText; }
    int GetState() const { return m_state; }
    int GetError() const { return m_error; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    wxString m_statusText;
    int m_state;
    int m_error;
};
