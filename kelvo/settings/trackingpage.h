// CTrackingPage: the "Tracking" page. It shows whether the position is stamped into outgoing
// mail, fleet tracking with the fleet's name and password, and automatic position reports with
// their interval. The settings sheet builds it and takes it out of its book at once, so it is
// never shown and never saved; its report switch and interval are the automatic-transfer
// settings of the Miscellaneous page and carry the same ids, so a change of them would go up to
// the sheet and on to that page.
#pragma once

#include <wx/panel.h>
#include <wx/string.h>

class wxComboBox;
class wxCommandEvent;

class CTrackingPage : public wxPanel {
    wxDECLARE_DYNAMIC_CLASS(CTrackingPage);
    wxDECLARE_EVENT_TABLE();

public:
    enum {
        ID_TRACKING_PAGE = 10052,
        ID_FLEET_NAME_LABEL = 10075,
        ID_AUTO_REPORT = 10086,
        ID_INTERVAL = 10087,
        ID_STAMP = 10106,
        ID_TRACKING = 10107,
        ID_FLEET_NAME = 10108,
        ID_FLEET_PASSWORD = 10109,
        ID_INTERVAL_LABEL = 10110,
        ID_FLEET_PASSWORD_LABEL = 10112,
    };

    CTrackingPage();
    CTrackingPage(wxWindow* parent, wxWindowID id = ID_TRACKING_PAGE,
                  const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                  long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);

    bool Create(wxWindow* parent, wxWindowID id = ID_TRACKING_PAGE,
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxDefaultSize,
                long style = wxSUNKEN_BORDER | wxTAB_TRAVERSAL);
    void Init();
    void CreateControls();
    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    // Fills the page from the stored settings; always true.
    bool LoadSettings();
    // The enable rules.
    void UpdateControls();
    // Shows the members; the interval box raises no change event for a value shown.
    bool TransferDataToWindow() override;

private:
    void OnTrackingChanged(wxCommandEvent& event);
    void OnAutoReportChanged(wxCommandEvent& event);
    void OnIntervalChanged(wxCommandEvent& event);

    bool m_stamp;
    bool m_tracking;
    bool m_autoReport;
    wxString m_fleetName;
    wxString m_fleetPassword;
    wxString m_interval;

    wxComboBox* m_intervalBox;
};
