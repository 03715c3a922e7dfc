/*
 * Shows the progress of a dial-up connection and remembers its text, state and last error. Both
 * ways of making the dialog run Init first; the controls exist only after Create, which the
 * default constructor leaves to its caller. Status events then drive everything: SetStatusText
 * turns the number in the event into a text and a state, and OnCancel only records the
 * cancellation. The getters report what the last event or button press left behind.
 */
#include "kelvo/app/connectstatdlg.h"

#include "kelvo/app/iconresources.h"

#include <wx/button.h>
#include <wx/sizer.h>
#include <wx/statbmp.h>
#include <wx/stattext.h>

wxIMPLEMENT_DYNAMIC_CLASS(CConnectStatDlg, wxDialog);

// A status is a menu-type command event with the id ID_EVT_CONNECT_STATUS, so a sender must queue
// it as wxEVT_MENU for it to arrive here.
wxBEGIN_EVENT_TABLE(CConnectStatDlg, wxDialog)
    EVT_INIT_DIALOG(CConnectStatDlg::OnInitDialog)
    EVT_BUTTON(wxID_CANCEL, CConnectStatDlg::OnCancel)
    EVT_MENU(ID_EVT_CONNECT_STATUS, CConnectStatDlg::SetStatusText)
wxEND_EVENT_TABLE()

namespace {

// Must equal a name in the image table of iconresources.cpp, or the dialog shows an empty bitmap.
const char kIcon[] = "Icons/qtk32x32.xpm";

}  // namespace

CConnectStatDlg::CConnectStatDlg()
{
    Init();
}

CConnectStatDlg::CConnectStatDlg(wxWindow* parent, wxWindowID id, const wxString& caption,
                                 const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

CConnectStatDlg::~CConnectStatDlg() = default;

bool CConnectStatDlg::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                             const wxPoint& pos, const wxSize& size, long style)
{
    // Command events that the dialog does not handle stop here and do not travel on to the parent
    // window.
    SetExtraStyle(wxWS_EX_BLOCK_EVENTS);
    wxDialog::Create(parent, id, caption, pos, size, style, "dialog");
    // The controls come before the size hints and the centring, because both depend on the size
    // the sizer works out.
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    Centre();
    return true;
}

void CConnectStatDlg::Init()
{
    m_statusText.clear();
    m_state = Unknown;
    m_error = 0;
}

void CConnectStatDlg::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);
    wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
    top->Add(row, 0, wxALIGN_CENTER_HORIZONTAL | wxALL, 5);
    row->Add(new wxStaticBitmap(this, wxID_STATIC, GetBitmapResource(kIcon), wxDefaultPosition,
                                wxSize(32, 32), 0),
             0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxStaticText(this, wxID_STATIC, _("Status:")), 0,
             wxALIGN_CENTER_VERTICAL | wxALL, 5);
    // This text has an id of its own, unlike the two wxID_STATIC controls, because SetStatusText
    // looks it up by that id.
    row->Add(new wxStaticText(this, ID_CONNECT_STAT_TEXT, _("Static text"), wxDefaultPosition,
                              wxSize(150, -1), 0),
             0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    row->Add(new wxButton(this, wxID_CANCEL, _("&Cancel")), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

void CConnectStatDlg::OnInitDialog(wxInitDialogEvent&)
{
}

// The event is not skipped, so the standard Cancel handling of wxDialog does not run.
void CConnectStatDlg::OnCancel(wxCommandEvent&)
{
    // The dial goes on ending on its own; the dialog stays until its owner closes it.
    m_state = Cancelled;
    m_error = 0;
}

bool CConnectStatDlg::StatusTextOf(int dialState, wxString& text)
{
    switch (dialState) {
    case 0:
        text = _("Opening port...");
        return true;
    case 1:
        text = _("Port opened...");
        return true;
    case 2:
        text = _("Connecting to device...");
        return true;
    case 3:
    case 4:
        text = _("Connected to device...");
        return true;
    case 5:
    case 6:
    case 7:
    case 11:
    case 12:
    case 13:
    case 4097:
        text = _("Authenticating...");
        return true;
    case 14:
        text = _("Authenticated...");
        return true;
    case 16:
        text = _("Modem reset...");
        return true;
    case 4099:
        text = _("Password expired.");
        return true;
    case 8192:
        text = _("Connected.");
        return true;
    case 8193:
        text = _("Disconnected.");
        return true;
    default:
        return false;
    }
}

// The error is weighed last and wins: 8193 with error 5 first gives Disconnected, then Cancelled.
// A number without a text, such as 15 after 14, leaves "Authenticated..." standing and the state
// unchanged.
void CConnectStatDlg::SetStatusText(wxCommandEvent& event)
{
    int dialState = event.GetInt();
    StatusTextOf(dialState, m_statusText);
    if (dialState == 8192)
        m_state = Connected;
    else if (dialState == 8193)
        m_state = Disconnected;
    FindWindow(ID_CONNECT_STAT_TEXT)->SetLabel(m_statusText);
    m_error = int(event.GetExtraLong());
    if (m_error != 0)
        m_state = Cancelled;
}

bool CConnectStatDlg::ShowToolTips()
{
    return true;
}

wxBitmap CConnectStatDlg::GetBitmapResource(const wxString& name)
{
    if (name == kIcon)
        return KelvoBitmapResource(name);
    return wxNullBitmap;
}

wxIcon CConnectStatDlg::GetIconResource(const wxString&)
{
    return wxNullIcon;
}
