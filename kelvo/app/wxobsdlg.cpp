/*
 * Collects a weather observation to go with a given position and sends both through the mail
 * robot. OnInitDialog loads the remembered units and formats the position into read-only fields.
 * The user may type values in either unit of each pair: switching a unit changes labels only, and
 * OnOK does the conversion, so what is sent is in degrees Celsius, meters and millibars.
 * Validators tie fields, unit boxes and changing labels to members, so the code must transfer from
 * the window before it reads members and back to it after changing them.
 */
#include "kelvo/app/wxobsdlg.h"

#include "kelvo/core/latin1.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/textroom.h"

#include <wx/button.h>
#include <wx/gbsizer.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

wxIMPLEMENT_DYNAMIC_CLASS(CWxObsDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CWxObsDlg, wxDialog)
    EVT_INIT_DIALOG(CWxObsDlg::OnInitDialog)
    EVT_RADIOBOX(ID_WXOBS_PRESSURE_UNIT, CWxObsDlg::UpdateUnitLabels)
    EVT_RADIOBOX(ID_WXOBS_TEMP_UNIT, CWxObsDlg::UpdateUnitLabels)
    EVT_RADIOBOX(ID_WXOBS_HEIGHT_UNIT, CWxObsDlg::UpdateUnitLabels)
    EVT_BUTTON(wxID_OK, CWxObsDlg::OnOK)
wxEND_EVENT_TABLE()

namespace {

const char kSection[] = "WxObs";

wxString FormatG(double value)
{
    // "%g" keeps six significant digits and drops trailing zeros, so 1013.20749 becomes "1013.21"
    // and 20.0 becomes "20".
    char text[64];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

// text converted by convert, when it is a whole decimal number.
wxString Convert(const wxString& text, double (*convert)(double))
{
    // Text that is blank or not entirely a number is handed back as typed, so a remark such as
    // "calm" still reaches the report. The test on end also turns away "12ft", where strtod stops
    // after the 12.
    if (CWxObsDlg::IsBlankValue(text))
        return text;
    std::string bytes = ToLatin1(text);
    char* end = nullptr;
    double value = std::strtod(bytes.c_str(), &end);
    if (end == bytes.c_str() || *end != '\0')
        return text;
    return FormatG(convert(value));
}

}  // namespace

CWxObsDlg::CWxObsDlg()
{
    Init();
}

CWxObsDlg::CWxObsDlg(const CPosInfo& position, wxWindow* parent, wxWindowID id,
                     const wxString& caption, const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    // The position must be set before the dialog is shown, because OnInitDialog formats its speed,
    // course, coordinates and fix time.
    m_position = position;
    Create(parent, id, caption, pos, size, style);
}

CWxObsDlg::~CWxObsDlg() = default;

bool CWxObsDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                       const wxPoint& pos, const wxSize& size, long style)
{
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CWxObsDlg::Init()
{
    // Unit 0 is the first choice of each box: degrees Celsius, meters and millibars. Those are
    // also the units of the report, so 0 means no conversion in OnOK.
    m_tempUnit = 0;
    m_heightUnit = 0;
    m_pressureUnit = 0;
    for (wxString* text :
         {&m_fleet, &m_date, &m_positionText, &m_speed, &m_course, &m_windDirection, &m_windSpeed,
          &m_waveHeight, &m_wavePeriod, &m_swellDirection, &m_swellHeight, &m_swellPeriod,
          &m_cloudCover, &m_visibility, &m_pressure, &m_trend, &m_airTemp, &m_seaTemp,
          &m_airLabel, &m_seaLabel, &m_waveHeightLabel, &m_swellHeightLabel, &m_pressureLabel,
          &m_trendLabel})
        text->clear();
}

void CWxObsDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    // The boxes fill a grid of three columns and four rows without a gap: the tracking, units and
    // swell boxes take two rows each, and the buttons get the last cell. wxGridBagSizer does not
    // accept overlapping items, so a change to one span or position needs matching changes to its
    // neighbours.
    wxGridBagSizer* grid = new wxGridBagSizer(0, 0);
    top->Add(grid, 1, wxGROW | wxALL, 5);

    // A group box in the grid, filled with label/field rows.
    auto group = [&](const char* title, int row, int column, int rows, int border) {
        wxStaticBoxSizer* box =
            new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, wxGetTranslation(title)),
                                 wxVERTICAL);
        wxFlexGridSizer* fields = new wxFlexGridSizer(0, 2, 0, 0);
        box->Add(fields, 1, wxGROW);
        grid->Add(box, wxGBPosition(row, column), wxGBSpan(rows, 1), wxGROW | border, 5);
        return fields;
    };
    // A row: the label (bound to labelMember when given) and its field.
    auto field = [&](wxFlexGridSizer* fields, const char* label, int labelId,
                     wxString* labelMember, int id, wxString* member, int width, bool readOnly) {
        wxStaticText* text = new wxStaticText(this, labelId, wxGetTranslation(label));
        // The validator makes the label follow its member, so UpdateUnitLabels can change it by a
        // transfer. The label text passed in then lasts only until the first transfer to the
        // window.
        if (labelMember)
            text->SetValidator(wxGenericValidator(labelMember));
        fields->Add(text, 0, wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
        fields->Add(new wxTextCtrl(this, id, wxEmptyString, wxDefaultPosition, wxSize(width, -1),
                                   readOnly ? wxTE_READONLY : 0,
                                   wxTextValidator(wxFILTER_NONE, member)),
                    0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    const int sides = wxLEFT | wxRIGHT;

    wxFlexGridSizer* info = group("Tracking Info", 0, 0, 2, sides);
    field(info, "Fleet:", wxID_STATIC, nullptr, ID_WXOBS_FLEET, &m_fleet, 125, true);
    field(info, "Date:", wxID_STATIC, nullptr, ID_WXOBS_DATE, &m_date, 125, true);
    field(info, "Position:", wxID_STATIC, nullptr, ID_WXOBS_POSITION, &m_positionText, 125, true);
    field(info, "Speed(kts):", wxID_STATIC, nullptr, ID_WXOBS_SPEED, &m_speed, 50, true);
    field(info, "Course(T):", wxID_STATIC, nullptr, ID_WXOBS_COURSE, &m_course, 50, true);

    wxFlexGridSizer* wind = group("True Wind", 0, 1, 1, sides);
    field(wind, "Direction(T):", wxID_STATIC, nullptr, ID_WXOBS_WIND_DIRECTION, &m_windDirection,
          50, false);
    field(wind, "Speed(Kts):", wxID_STATIC, nullptr, ID_WXOBS_WIND_SPEED, &m_windSpeed, 50, false);

    wxFlexGridSizer* cloud = group("Cloud Cover", 0, 2, 1, sides);
    field(cloud, "Cover(%):", wxID_STATIC, nullptr, ID_WXOBS_CLOUD_COVER, &m_cloudCover, 50, false);
    field(cloud, "Visibility(nm):", wxID_STATIC, nullptr, ID_WXOBS_VISIBILITY, &m_visibility, 50,
          false);

    wxFlexGridSizer* waves = group("Wind Waves", 1, 1, 1, sides);
    field(waves, "Height(m):", ID_WXOBS_WAVE_HEIGHT_LABEL, &m_waveHeightLabel, ID_WXOBS_WAVE_HEIGHT,
          &m_waveHeight, 50, false);
    field(waves, "Period(sec):", wxID_STATIC, nullptr, ID_WXOBS_WAVE_PERIOD, &m_wavePeriod, 50,
          false);

    wxFlexGridSizer* pressure = group("Barometric Pressure", 1, 2, 1, sides);
    field(pressure, "Pressure(mb):", ID_WXOBS_PRESSURE_LABEL, &m_pressureLabel, ID_WXOBS_PRESSURE,
          &m_pressure, 50, false);
    field(pressure, "3hr Trend(mb):", ID_WXOBS_TREND_LABEL, &m_trendLabel, ID_WXOBS_TREND, &m_trend,
          50, false);

    wxStaticBoxSizer* units =
        new wxStaticBoxSizer(new wxStaticBox(this, wxID_ANY, _("Units")), wxVERTICAL);
    grid->Add(units, wxGBPosition(2, 0), wxGBSpan(2, 1), wxGROW | wxALL, 5);
    auto unitBox = [&](int id, const char* label, const char* first, const char* second,
                       int* member) {
        // The order of the choices is what the stored numbers mean: the box writes the selected
        // index, 0 or 1, to member, and OnOK converts on 1. Swapping two choices would also change
        // the meaning of saved settings.
        wxString choices[] = {wxGetTranslation(first), wxGetTranslation(second)};
        units->Add(new wxRadioBox(this, id, wxGetTranslation(label), wxDefaultPosition,
                                  wxDefaultSize, 2, choices, 1, wxRA_SPECIFY_ROWS,
                                  wxGenericValidator(member)),
                   0, wxGROW | wxALL, 5);
    };
    unitBox(ID_WXOBS_PRESSURE_UNIT, "Pressure:", "&mb", "&inches", &m_pressureUnit);
    // "&deg &F": the toolkit takes one mnemonic per label, so the second one goes (the label
    // reads the same).
    unitBox(ID_WXOBS_TEMP_UNIT, "Temp", "deg &C", "&deg F", &m_tempUnit);
    unitBox(ID_WXOBS_HEIGHT_UNIT, "Height", "&meters", "&feet", &m_heightUnit);

    wxFlexGridSizer* swell = group("Primary Swell", 2, 1, 2, wxALL);
    field(swell, "True Dir(T):", wxID_STATIC, nullptr, ID_WXOBS_SWELL_DIRECTION, &m_swellDirection,
          50, false);
    field(swell, "Height(m):", ID_WXOBS_SWELL_HEIGHT_LABEL, &m_swellHeightLabel,
          ID_WXOBS_SWELL_HEIGHT, &m_swellHeight, 50, false);
    field(swell, "Period(sec):", wxID_STATIC, nullptr, ID_WXOBS_SWELL_PERIOD, &m_swellPeriod, 50,
          false);

    wxFlexGridSizer* temperature = group("Temperature", 2, 2, 1, wxALL);
    field(temperature, "Air(T):", ID_WXOBS_AIR_LABEL, &m_airLabel, ID_WXOBS_AIR_TEMP, &m_airTemp,
          50, false);
    field(temperature, "Sea(T):", ID_WXOBS_SEA_LABEL, &m_seaLabel, ID_WXOBS_SEA_TEMP, &m_seaTemp,
          50, false);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    grid->Add(buttons, wxGBPosition(3, 2), wxGBSpan(1, 1), wxALIGN_CENTER | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
}

void CWxObsDlg::OnInitDialog(wxInitDialogEvent&)
{
    m_tempUnit = m_settings.ReadInt(kSection, "tempunit", 0);
    m_heightUnit = m_settings.ReadInt(kSection, "heightunit", 0);
    m_pressureUnit = m_settings.ReadInt(kSection, "presunit", 0);
    m_fleet = CRegistry().Tracking.FleetName;

    m_speed = FormatG(m_position.m_speed);
    char course[32];
    // Rounds to whole degrees and pads to three digits: 7.4 gives "007" and 359.6 gives "360".
    std::snprintf(course, sizeof course, "%03.0f", m_position.m_course);
    m_course = course;
    m_positionText = FromLatin1(m_position.GetLatitudeText() + " " +
                                m_position.GetLongitudeText());
    // The division turns milliseconds into the seconds that time_t holds: 90500 becomes 90, which
    // is 00:01:30 on 1 January 1970. The time is shown in UTC, and date stays empty if gmtime_r
    // cannot convert the value.
    std::time_t seconds = std::time_t(m_position.m_fixTime / 1000);
    std::tm utc {};
    char date[128] = "";
    if (gmtime_r(&seconds, &utc))
        std::strftime(date, sizeof date, "%c", &utc);
    m_date = FromLatin1(date);

    // On the first showing the label members are still empty, so this transfer blanks the labels
    // with units. The call to UpdateUnitLabels at the end fills them in, and it also relies on the
    // unit boxes already being set from the members here.
    TransferDataToWindow();
    CTextRoom::FitFields(this);
    CTextRoom::Refit(this);
    wxCommandEvent event(wxEVT_RADIOBOX, wxID_ANY);
    UpdateUnitLabels(event);
}

void CWxObsDlg::UpdateUnitLabels(wxCommandEvent&)
{
    // Fetches the unit just chosen and also what the user has typed so far. Without it, the
    // transfer below would overwrite the typed values with older member contents.
    TransferDataFromWindow();
    // Any value but 1 counts as the first unit, here and in OnOK. The numbers are left alone: a
    // typed 68 stays 68 when the unit goes from C to F, and only its meaning changes.
    wxString temp = m_tempUnit == 1 ? "F" : "C";
    wxString height = m_heightUnit == 1 ? "ft" : "m";
    wxString pressure = m_pressureUnit == 1 ? "in" : "mb";
    m_airLabel = wxString::Format("Air(%s)", temp);
    m_seaLabel = wxString::Format("Sea(%s)", temp);
    m_waveHeightLabel = wxString::Format("Height(%s)", height);
    m_swellHeightLabel = wxString::Format("Height(%s)", height);
    m_pressureLabel = wxString::Format("Pressure(%s)", pressure);
    m_trendLabel = wxString::Format("3hr Trend(%s)", pressure);
    TransferDataToWindow();
    // The new texts can differ in width, so the labels need to be placed again.
    Layout();
}

bool CWxObsDlg::IsBlankValue(const wxString& text)
{
    // A space anywhere makes the text count as blank, so "   " and "1 2" are both left
    // unconverted.
    return text.empty() || text.Find(' ') != wxNOT_FOUND;
}

wxString CWxObsDlg::FahrenheitToCelsius(const wxString& text)
{
    // Evaluated from left to right in double: 68 gives 36 * 5 / 9 = 20. Written as (5 / 9) first,
    // the integer division would make each result 0.
    return Convert(text, [](double f) { return (f - 32) * 5 / 9; });
}

wxString CWxObsDlg::FeetToMeters(const wxString& text)
{
    // A height of 10 feet becomes "3.048".
    return Convert(text, [](double feet) { return feet * 0.3048; });
}

wxString CWxObsDlg::InchesToMillibars(const wxString& text)
{
    // A plain factor without an offset, so it suits the three-hour trend as well as the pressure:
    // 29.92 becomes "1013.21" and -0.06 becomes "-2.03183".
    return Convert(text, [](double inches) { return inches * 33.8638867; });
}

// The values carry no names, so their place in the array is their meaning and SendTrack has to
// expect the same order. It differs from the order on the screen, where cloud cover comes before
// the waves. A field left empty keeps its place as an empty string. Call this after the
// conversions in OnOK, because it takes the members as they are.
std::array<std::string, 13> CWxObsDlg::ObservationTexts() const
{
    return {ToLatin1(m_windDirection), ToLatin1(m_windSpeed),   ToLatin1(m_waveHeight),
            ToLatin1(m_wavePeriod),    ToLatin1(m_swellDirection), ToLatin1(m_swellHeight),
            ToLatin1(m_swellPeriod),   ToLatin1(m_cloudCover),  ToLatin1(m_visibility),
            ToLatin1(m_pressure),      ToLatin1(m_trend),       ToLatin1(m_airTemp),
            ToLatin1(m_seaTemp)};
}

void CWxObsDlg::OnOK(wxCommandEvent&)
{
    TransferDataFromWindow();
    // The units are saved as chosen and are not reset after the conversion, so the next dialog
    // opens with the user's own units. Cancel does not come through here and leaves the stored
    // ones alone.
    m_settings.WriteInt(kSection, "tempunit", m_tempUnit);
    m_settings.WriteInt(kSection, "heightunit", m_heightUnit);
    m_settings.WriteInt(kSection, "presunit", m_pressureUnit);
    // The conversion works on the members, not the fields, and overwrites them. It must run just
    // once per reading of the window: 68 becomes 20, and a second pass would make that -6.66667.
    if (m_tempUnit == 1) {
        m_seaTemp = FahrenheitToCelsius(m_seaTemp);
        m_airTemp = FahrenheitToCelsius(m_airTemp);
    }
    if (m_heightUnit == 1) {
        m_waveHeight = FeetToMeters(m_waveHeight);
        m_swellHeight = FeetToMeters(m_swellHeight);
    }
    if (m_pressureUnit == 1) {
        m_pressure = InchesToMillibars(m_pressure);
        m_trend = InchesToMillibars(m_trend);
    }
    CMailBot().SendTrack(m_position, ObservationTexts());
    // Closes the dialog directly instead of skipping the event. wxDialog's own handler would read
    // the fields again and put the unconverted values back into the members.
    EndModal(wxID_OK);
}

bool CWxObsDlg::ShowToolTips()
{
    return true;
}

wxBitmap CWxObsDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CWxObsDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
