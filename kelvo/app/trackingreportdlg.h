// CTrackingReportDlg: asks the service's mail robot for a fleet tracking report over a range of
// dates, and chooses what the program does with the report when it arrives (the Tracking
// settings RunTrack and TrackAppPath).
#pragma once

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

class wxDatePickerCtrl;
class wxRadioBox;

#define ID_TRACKING_REPORT_DLG 10170
#define ID_TRACKING_FROM 10171
#define ID_TRACKING_TO 10172
#define ID_TRACKING_RUN 10173
#define ID_TRACKING_APP_PATH 10174
#define ID_TRACKING_BROWSE 10175

class CTrackingReportDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CTrackingReportDlg);
    wxDECLARE_EVENT_TABLE();

public:
    enum RunChoice { DontRun = 0, FileAssociated = 1, GoogleEarth = 2, MaxSea = 3, Selected = 4 };

    CTrackingReportDlg();
    CTrackingReportDlg(wxWindow* parent, wxWindowID id = ID_TRACKING_REPORT_DLG,
                       const wxString& caption = _("Tracking Report"),
                       const wxPoint& pos = wxDefaultPosition,
                       const wxSize& size = wxSize(400, 300),
                       long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CTrackingReportDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_TRACKING_REPORT_DLG,
                const wxString& caption = _("Tracking Report"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    void OnInitDialog(wxInitDialogEvent& event);
    void OnRadioChanged(wxCommandEvent& event);
    void OnBrowse(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    // The notice shown when the user picks the Google Earth choice.
    static wxString GoogleEarthNotice();

    wxDatePickerCtrl* GetFromPicker() const { return m_from; }
    wxDatePickerCtrl* GetToPicker() const { return m_to; }

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    wxDatePickerCtrl* m_from;
    wxDatePickerCtrl* m_to;
    wxRadioBox* m_runBox;
    wxString m_appPath;
    int m_runChoice;
};
