// CMiscPage: the "Miscellaneous" page of the settings sheet. It edits whether interrupted
// downloads restart by themselves, whether automatic transfers run and every how many minutes,
// and which computers may relay mail through the local SMTP server (one network address, or
// the users of one domain). It is the only page that saves the automatic-transfer switch and
// interval: a change of either, made on this page or on any other page that shows them, goes
// up to the sheet, which hands this page one marked copy (long value 1) to take over.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxComboBox;
class wxCommandEvent;

class CMiscPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CMiscPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_MISC_PAGE = 10050,
        ID_AUTO_RESTART = 10085,
        ID_AUTO_TRANSFERS = 10086,
        ID_INTERVAL = 10087,
        ID_RELAY_BY_ADDRESS = 10088,
        ID_RELAY_ADDRESS = 10089,
        ID_RELAY_BY_DOMAIN = 10090,
        ID_RELAY_DOMAIN = 10091,
        ID_INTERVAL_LABEL = 10110,
    };

    CMiscPage();
    CMiscPage(wxWindow* parent, wxWindowID id = ID_MISC_PAGE,
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
              long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_MISC_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings; always true.
    bool LoadSettings();
    // Checks the relay address (relaying by address) and the interval (automatic transfers
    // on), then writes the relay and restart settings, the Tracking section and the main
    // ini's relay values, and restarts the automatic-transfer timer. False after a message,
    // with nothing of this page written.
    bool SaveSettings();
    // The enable rules.
    void UpdateControls();

    // Shows the members. The interval box raises no change event for a value shown, so only
    // what the user changes travels through the sheet.
    bool TransferDataToWindow() override;

    // Four dot-separated parts once trailing dots are taken off, each empty or an optional
    // sign followed by digits.
    static bool IsValidRelayAddress(const wxString& address);
    // An optional sign followed by digits whose value is 1 minute or more and fits the setting.
    static bool IsValidInterval(const wxString& interval);
    // The interval stored for a text: leading blanks skipped, an optional sign, the digits up
    // to the first other character (0 when there is none), held within the setting's range.
    static int IntervalValue(const wxString& interval);

private:
    void OnAutoTransfersChanged(wxCommandEvent& event);
    void OnIntervalChanged(wxCommandEvent& event);
    void OnRelayModeChanged(wxCommandEvent& event);
    void TakeOver(wxCommandEvent& event);

    bool m_relayByDomain;
    wxString m_relayDomain;
    bool m_autoRestart;
    bool m_autoTransfers;
    wxString m_interval;
    wxString m_relayAddress;

    wxComboBox* m_intervalBox;
};
