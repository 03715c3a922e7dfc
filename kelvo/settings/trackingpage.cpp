/*
 * Builds the Tracking page and keeps its controls and members in step through validators. Create
 * makes the controls, fits the interval box and calls LoadSettings, which fills the members from
 * the registry, shows them and applies the enable rules. Each later change of a switch or of the
 * interval runs UpdateControls, which reads the controls back into the members and greys what does
 * not apply. Nothing here writes the settings back to the registry.
 */
#include "kelvo/settings/trackingpage.h"

#include "kelvo/core/registry.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/event.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

// Creation by class name uses the default constructor, so the page has no window and no controls
// until Create is called.
wxIMPLEMENT_DYNAMIC_CLASS(CTrackingPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CTrackingPage, wxPanel)
    EVT_CHECKBOX(CTrackingPage::ID_TRACKING, CTrackingPage::OnTrackingChanged)
    EVT_CHECKBOX(CTrackingPage::ID_AUTO_REPORT, CTrackingPage::OnAutoReportChanged)
    EVT_TEXT(CTrackingPage::ID_INTERVAL, CTrackingPage::OnIntervalChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// These are suggestions: the box is an editable drop-down, so a stored interval outside them, such
// as 45, is shown too.
const char* const kIntervals[] = {"10", "15", "20", "30", "60", "90", "120", "180", "360", "720",
                                  "1440"};

}  // namespace

CTrackingPage::CTrackingPage()
{
    Init();
}

CTrackingPage::CTrackingPage(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                             const wxSize& size, long style)
{
    // Init has to come before Create, which ends by loading the settings; the other way round it
    // would wipe the loaded members and the pointer to the interval box.
    Init();
    Create(parent, id, pos, size, style);
}

bool CTrackingPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos,
                           const wxSize& size, long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    // The box's value is still empty at this point, so its width comes from the listed intervals.
    // The fit must precede SetSizeHints, which derives the page's minimum size from those of the
    // controls.
    CTextRoom::Fit(m_intervalBox);  // its intervals whole
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    // Loading shows its values through the validators, so the controls have to exist by now.
    return LoadSettings();
}

void CTrackingPage::Init()
{
    // The switches and the pointer have no initial value of their own, so both constructors rely
    // on this.
    m_stamp = false;
    m_tracking = false;
    m_autoReport = false;
    m_fleetName.clear();
    m_fleetPassword.clear();
    m_interval.clear();
    m_intervalBox = nullptr;
}

void CTrackingPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBoxSizer* stamps = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Stamps"));
    top->Add(stamps, 0, wxGROW | wxALL, 5);
    wxCheckBox* stamp =
        new wxCheckBox(this, ID_STAMP, _("Include GPS position in outgoing mail headers"));
    // The validator holds the address of the member and copies in both directions: to the control
    // in TransferDataToWindow, back in TransferDataFromWindow. The other validators of the page
    // work the same way.
    stamp->SetValidator(wxGenericValidator(&m_stamp));
    stamps->Add(stamp, 0, wxALIGN_LEFT | wxALL, 5);

    wxStaticBoxSizer* tracking = new wxStaticBoxSizer(wxVERTICAL, this, _("Tracking"));
    top->Add(tracking, 0, wxGROW | wxALL, 5);
    wxCheckBox* enable = new wxCheckBox(this, ID_TRACKING, _("Enable tracking"));
    enable->SetValidator(wxGenericValidator(&m_tracking));
    tracking->Add(enable, 0, wxALIGN_LEFT | wxALL, 5);
    // Two columns and as many rows as needed: each label is followed by its field, so the order of
    // the Add calls decides the pairs.
    wxFlexGridSizer* fleet = new wxFlexGridSizer(0, 2, 0, 0);
    tracking->Add(fleet, 0, wxALIGN_LEFT | wxALL, 5);
    fleet->Add(new wxStaticText(this, ID_FLEET_NAME_LABEL, _("Fleet Name:")), 0,
               wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* name = new wxTextCtrl(this, ID_FLEET_NAME, wxEmptyString, wxDefaultPosition,
                                      wxSize(125, -1));
    name->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_fleetName));
    fleet->Add(name, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    fleet->Add(new wxStaticText(this, ID_FLEET_PASSWORD_LABEL, _("Fleet Password:")), 0,
               wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* password = new wxTextCtrl(this, ID_FLEET_PASSWORD, wxEmptyString,
                                          wxDefaultPosition, wxSize(125, -1), wxTE_PASSWORD);
    password->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_fleetPassword));
    fleet->Add(password, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBoxSizer* reports =
        new wxStaticBoxSizer(wxVERTICAL, this, _("Automatic Position Reporting"));
    tracking->Add(reports, 0, wxGROW | wxALL, 5);
    wxCheckBox* report =
        new wxCheckBox(this, ID_AUTO_REPORT, _("Enable automatic position reporting"));
    report->SetValidator(wxGenericValidator(&m_autoReport));
    reports->Add(report, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    reports->Add(row, 0, wxALIGN_LEFT | wxALL, 0);
    row->Add(new wxStaticText(this, ID_INTERVAL_LABEL, _("Reporting Interval(min):")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxArrayString intervals;
    for (const char* interval : kIntervals)
        intervals.Add(interval);
    // No width is given here, since Create fits the box to its items afterwards.
    m_intervalBox = new wxComboBox(this, ID_INTERVAL, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, intervals, wxCB_DROPDOWN);
    m_intervalBox->SetValidator(wxGenericValidator(&m_interval));
    row->Add(m_intervalBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

wxBitmap CTrackingPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CTrackingPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

bool CTrackingPage::TransferDataToWindow()
{
    // Setting the box's text would otherwise raise a text event, which would run OnIntervalChanged
    // and go on to the parents as if the user had edited the interval. The blocker stops only that
    // event type and lifts itself on return. It needs the box, so this must not run before
    // CreateControls.
    wxEventBlocker quiet(m_intervalBox, wxEVT_TEXT);
    return wxPanel::TransferDataToWindow();
}

bool CTrackingPage::LoadSettings()
{
    CRegistry settings;
    m_tracking = settings.Tracking.EnableTracking;
    m_fleetName = settings.Tracking.FleetName;
    // Only an empty name falls back to the gateway user; the password is shown as stored, even
    // when empty.
    if (m_fleetName.empty())
        m_fleetName = settings.GetGatewayUser();
    m_fleetPassword = settings.Tracking.FleetPassword;
    m_interval = wxString::Format("%d", settings.Tracking.UpdateInterval);
    m_autoReport = settings.Tracking.AutomaticUpdates;
    m_stamp = settings.Tracking.StampOutGoingMail;
    // The members must reach the controls before UpdateControls runs, because that begins by
    // reading the controls back. In the opposite order the blank controls would overwrite the
    // values just loaded.
    TransferDataToWindow();
    UpdateControls();
    return true;
}

void CTrackingPage::UpdateControls()
{
    // Brings the members up to date first, so the rules below see the switch the user has just
    // clicked.
    TransferDataFromWindow();
    for (int id : {ID_FLEET_NAME_LABEL, ID_FLEET_NAME, ID_FLEET_PASSWORD_LABEL, ID_FLEET_PASSWORD,
                   ID_AUTO_REPORT})
        if (wxWindow* w = FindWindow(id))
            w->Enable(m_tracking);
    // With tracking on and reports off this gives false, so the interval stays greyed while the
    // report switch itself can be used.
    for (int id : {ID_INTERVAL_LABEL, ID_INTERVAL})
        if (wxWindow* w = FindWindow(id))
            w->Enable(m_tracking && m_autoReport);
}

void CTrackingPage::OnTrackingChanged(wxCommandEvent&)
{
    // The event is not skipped, so it ends here, unlike those of the report switch and the
    // interval.
    UpdateControls();
}

void CTrackingPage::OnAutoReportChanged(wxCommandEvent& event)
{
    UpdateControls();
    event.Skip();  // on to the sheet, which hands it to the Miscellaneous page
}

void CTrackingPage::OnIntervalChanged(wxCommandEvent& event)
{
    // Stores the typed text in m_interval; the enable rules do not depend on it.
    UpdateControls();
    event.Skip();
}
