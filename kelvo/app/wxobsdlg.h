// CWxObsDlg: a weather observation (wind, cloud, waves, pressure, swell, temperatures) beside
// the current position, sent to the service's mail robot as a Track report. Values may be
// entered in metric or imperial units; OK converts them to metric and remembers the units.
// Nothing in the program opens it; it is made by its class name and given its position with
// SetPosInfo.
#pragma once

#include "kelvo/core/registry.h"
#include "kelvo/engine/posinfo.h"

#include <wx/bitmap.h>
#include <wx/dialog.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/string.h>

#include <array>

#define ID_WXOBS_DLG 10176
#define ID_WXOBS_WIND_DIRECTION 10177
#define ID_WXOBS_WIND_SPEED 10178
#define ID_WXOBS_WAVE_HEIGHT 10179
#define ID_WXOBS_WAVE_PERIOD 10180
#define ID_WXOBS_SWELL_DIRECTION 10181
#define ID_WXOBS_SWELL_HEIGHT 10182
#define ID_WXOBS_SWELL_PERIOD 10183
#define ID_WXOBS_PRESSURE_UNIT 10184
#define ID_WXOBS_TEMP_UNIT 10185
#define ID_WXOBS_HEIGHT_UNIT 10186
#define ID_WXOBS_CLOUD_COVER 10187
#define ID_WXOBS_VISIBILITY 10188
#define ID_WXOBS_PRESSURE 10189
#define ID_WXOBS_TREND 10190
#define ID_WXOBS_AIR_TEMP 10191
#define ID_WXOBS_SEA_TEMP 10192
#define ID_WXOBS_FLEET 10193
#define ID_WXOBS_DATE 10194
#define ID_WXOBS_POSITION 10195
#define ID_WXOBS_SPEED 10196
#define ID_WXOBS_COURSE 10197
#define ID_WXOBS_WAVE_HEIGHT_LABEL 10198
#define ID_WXOBS_SWELL_HEIGHT_LABEL 10199
#define ID_WXOBS_PRESSURE_LABEL 10200
#define ID_WXOBS_TREND_LABEL 10201
#define ID_WXOBS_AIR_LABEL 10202
#define ID_WXOBS_SEA_LABEL 10203

class CWxObsDlg : public wxDialog {
    wxDECLARE_DYNAMIC_CLASS(CWxObsDlg);
    wxDECLARE_EVENT_TABLE();

public:
    CWxObsDlg();
    CWxObsDlg(const CPosInfo& position, wxWindow* parent, wxWindowID id = ID_WXOBS_DLG,
              const wxString& caption = _("Weather Observation Report"),
              const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
              long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    ~CWxObsDlg() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_WXOBS_DLG,
                const wxString& caption = _("Weather Observation Report"),
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(400, 300),
                long style = wxCAPTION | wxRESIZE_BORDER | wxSYSTEM_MENU | wxCLOSE_BOX);
    void Init();
    void CreateControls();

    // The position the report carries; set before the dialog is shown.
    void SetPosInfo(const CPosInfo& position) { m_position = position; }

    void OnInitDialog(wxInitDialogEvent& event);
    void UpdateUnitLabels(wxCommandEvent& event);
    void OnOK(wxCommandEvent& event);

    // Empty, or holding a blank: sent as "no value", never converted.
    static bool IsBlankValue(const wxString& text);
    // Each converts a number typed in the imperial unit to the metric one ("%g"); a text that
    // is blank (IsBlankValue) or not a number stays as it was typed.
    static wxString FahrenheitToCelsius(const wxString& text);
    static wxString FeetToMeters(const wxString& text);
    static wxString InchesToMillibars(const wxString& text);

    // The 13 observation texts in the order of the Track report, as they are now.
    std::array<std::string, 13> ObservationTexts() const;

    static bool ShowToolTips();
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

private:
    CPosInfo m_position;
    int m_tempUnit;
    int m_heightUnit;
    int m_pressureUnit;
    wxString m_fleet;
    wxString m_date;
    wxString m_positionText;
    wxString m_speed;
    wxString m_course;
    wxString m_windDirection;
    wxString m_windSpeed;
    wxString m_waveHeight;
    wxString m_wavePeriod;
    wxString m_swellDirection;
    wxString m_swellHeight;
    wxString m_swellPeriod;
    wxString m_cloudCover;
    wxString m_visibility;
    wxString m_pressure;
    wxString m_trend;
    wxString m_airTemp;
    wxString m_seaTemp;
    wxString m_airLabel;
    wxString m_seaLabel;
    wxString m_waveHeightLabel;
    wxString m_swellHeightLabel;
    wxString m_pressureLabel;
    wxString m_trendLabel;
    // The dialog's own section "WxObs" (the units).
    CRegistry m_settings;
};
