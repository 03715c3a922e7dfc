/*
 * Asks for a track report over a range of dates and stores what to do with it after download. The
 * run choice and program path are loaded from the settings in OnInitDialog, travel between members
 * and controls through validators, and are saved in OnOK before the report is requested.
 * OnRadioChanged keeps the path field in step with the choice, and OnInitDialog calls it by hand
 * for the starting state. Handlers must transfer data from the window before they read the
 * members, which are otherwise out of date.
 */
#include "kelvo/app/trackingreportdlg.h"

#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/prompt.h"

#include <wx/button.h>
#include <wx/datectrl.h>
#include <wx/filedlg.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>
#include <wx/valtext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CTrackingReportDlg, wxDialog);

wxBEGIN_EVENT_TABLE(CTrackingReportDlg, wxDialog)
    EVT_INIT_DIALOG(CTrackingReportDlg::OnInitDialog)
    EVT_RADIOBOX(ID_TRACKING_RUN, CTrackingReportDlg::OnRadioChanged)
    EVT_BUTTON(ID_TRACKING_BROWSE, CTrackingReportDlg::OnBrowse)
    EVT_BUTTON(wxID_OK, CTrackingReportDlg::OnOK)
wxEND_EVENT_TABLE()

CTrackingReportDlg::CTrackingReportDlg()
{
    Init();
}

CTrackingReportDlg::CTrackingReportDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                       const wxPoint& pos, const wxSize& size, long style)
{
    // Init has to run first: called after Create, it would reset the control pointers that Create
    // has just filled.
    Init();
    Create(parent, id, caption, pos, size, style);
}

CTrackingReportDlg::~CTrackingReportDlg() = default;

bool CTrackingReportDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                                const wxPoint& pos, const wxSize& size, long style)
{
    // Command events from the controls stop at this dialog and don't reach the parent's handlers.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CTrackingReportDlg::Init()
{
    m_from = nullptr;
    m_to = nullptr;
    m_runBox = nullptr;
    m_appPath.clear();
    m_runChoice = 0;
}

void CTrackingReportDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxBoxSizer* dates = new wxBoxSizer(wxHORIZONTAL);
    top->Add(dates, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    dates->Add(new wxStaticText(this, wxID_STATIC, _("From:")), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // Both pickers start at today, so an untouched dialog asks for today alone. Neither has
    // wxDP_ALLOWNONE, so the user can't leave a date empty.
    m_from = new wxDatePickerCtrl(this, ID_TRACKING_FROM, wxDateTime::Today(), wxDefaultPosition,
                                  wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_from, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    dates->Add(new wxStaticText(this, wxID_STATIC, _("To:")), 0,
               wxALIGN_CENTER_VERTICAL | wxALL, 5);
    m_to = new wxDatePickerCtrl(this, ID_TRACKING_TO, wxDateTime::Today(), wxDefaultPosition,
                                wxDefaultSize, wxDP_DROPDOWN);
    dates->Add(m_to, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBox* box = new wxStaticBox(this, wxID_ANY, _("After Download"));
    wxStaticBoxSizer* group = new wxStaticBoxSizer(box, wxVERTICAL);
    top->Add(group, 0, wxGROW | wxLEFT | wxRIGHT | wxTOP, 5);

    // The position in this array is the number stored as RunTrack and compared with the named
    // choices, so changing the order would change the meaning of settings already saved.
    wxString choices[] = {_("&Don't Run Application"), _("&File Associated Application"),
                          _("&View tracks in Google Earth"), _("&Plot Tracks in MaxSea"),
                          _("&Run Selected Application")};
    m_runBox = new wxRadioBox(this, ID_TRACKING_RUN, wxEmptyString, wxDefaultPosition,
                              wxDefaultSize, 5, choices, 1, wxRA_SPECIFY_COLS,
                              wxGenericValidator(&m_runChoice));
    group->Add(m_runBox, 0, wxGROW | wxLEFT | wxRIGHT | wxBOTTOM, 5);

    wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
    group->Add(pathRow, 0, wxGROW | wxALL, 5);
    // The validator filters nothing; it is there to move the text to and from m_appPath.
    pathRow->Add(new wxTextCtrl(this, ID_TRACKING_APP_PATH, wxEmptyString, wxDefaultPosition,
                                wxDefaultSize, 0, wxTextValidator(wxFILTER_NONE, &m_appPath)),
                 1, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);
    pathRow->Add(CTextRoom::FitButton(new wxButton(this, ID_TRACKING_BROWSE, _("..."),
                                                   wxDefaultPosition, wxDefaultSize, wxBU_EXACTFIT)),
                 0, wxALIGN_CENTER_VERTICAL | wxTOP | wxBOTTOM, 5);

    wxStdDialogButtonSizer* buttons = new wxStdDialogButtonSizer;
    top->Add(buttons, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    buttons->AddButton(new wxButton(this, wxID_OK, _("&OK")));
    buttons->AddButton(new wxButton(this, wxID_CANCEL, _("&Cancel")));
    buttons->Realize();
}

void CTrackingReportDlg::OnInitDialog(wxInitDialogEvent&)
{
    CRegistry settings;
    m_runChoice = int(settings.Tracking.RunTrack);
    // With five buttons 0 to 4 are accepted; a stored -1 or 5 becomes FileAssociated. This must
    // precede the transfer, because the radio box can't select a button it doesn't have.
    if (m_runChoice < 0 || m_runChoice >= int(m_runBox->GetCount()))
        m_runChoice = FileAssociated;
    m_appPath = settings.Tracking.TrackAppPath;
    TransferDataToWindow();

    // Selecting a button through the validator sends no event, so the handler is called directly
    // to enable or disable the path field. The extra long carries the stored choice, which marks
    // the call as not coming from the user.
    wxCommandEvent event(wxEVT_RADIOBOX, ID_TRACKING_RUN);
    event.SetInt(m_runChoice);
    event.SetExtraLong(m_runChoice);
    OnRadioChanged(event);
}

wxString CTrackingReportDlg::GoogleEarthNotice()
{
    return "You must have Google Earth installed and have a fast internet connection to use "
           "this feature. Google Earth can be downloaded for Free from "
           "https://www.google.com/earth/";
}

void CTrackingReportDlg::OnRadioChanged(wxCommandEvent& event)
{
    // Until this transfer m_runChoice holds the previous choice, and both tests below would act on
    // it.
    TransferDataFromWindow();
    // The path can be edited only when the selected application is to be run. Disabling the field
    // doesn't clear its text.
    FindWindow(ID_TRACKING_APP_PATH)->Enable(m_runChoice == Selected);
    // The notice appears when the user picks Google Earth, but not when the dialog opens with it
    // already stored: OnInitDialog then passes the same value in the extra long.
    if (m_runChoice == GoogleEarth && event.GetExtraLong() != GoogleEarth)
        KelvoMessageBox(GoogleEarthNotice(), "Message", wxOK | wxCENTRE, nullptr);
}

void CTrackingReportDlg::OnBrowse(wxCommandEvent&)
{
    // Saves what has been typed and chosen so far. Without it, the transfer back to the window at
    // the end would overwrite those edits with older member values.
    TransferDataFromWindow();
    // Any program may be chosen: there is no one file type of programs here.
    wxString path = KelvoFileSelector(_("Browse For Application"), wxEmptyString, m_appPath,
                                      _("All files (*)|*"), wxFD_OPEN | wxFD_FILE_MUST_EXIST, this);
    // An empty path means that no file was chosen, and the field keeps its present text.
    if (path.empty())
        return;
    m_appPath = path;
    TransferDataToWindow();
}

// The event is not skipped, so the default OK handling doesn't run and this method closes the
// dialog itself.
void CTrackingReportDlg::OnOK(wxCommandEvent&)
{
    TransferDataFromWindow();
    {
        // The path is saved whatever the choice, so it is there again if the user later returns to
        // running a selected application. The inner scope ends the settings object before the mail
        // bot is used.
        CRegistry settings;
        settings.Tracking.RunTrack = m_runChoice;
        settings.Tracking.TrackAppPath = m_appPath;
        settings.SaveTracking();
    }
    // The dates are read straight from the pickers, which have no validator and no members of
    // their own to hold the values.
    CMailBot().RequestReport(m_from->GetValue(), m_to->GetValue());
    EndModal(wxID_OK);
}

bool CTrackingReportDlg::ShowToolTips()
{
    return true;
}

wxBitmap CTrackingReportDlg::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CTrackingReportDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
