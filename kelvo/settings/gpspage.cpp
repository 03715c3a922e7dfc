/*
 * Builds the GPS page in code and keeps its controls and members in step through validators.
 * Create makes the controls, then loads the stored settings into the members, fills the port lists
 * and shows the result. After that, members and window are two copies of one state: an event
 * handler reads the window into the members, applies its rule and writes the members back. The
 * settings are only read here.
 */
#include "kelvo/settings/gpspage.h"

#include "kelvo/core/comports.h"
#include "kelvo/core/registry.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/choice.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CGPSPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CGPSPage, wxPanel)
    EVT_CHECKBOX(CGPSPage::ID_ENABLE_GPS, CGPSPage::OnOptionChanged)
    EVT_RADIOBUTTON(CGPSPage::ID_SERIAL_INPUT, CGPSPage::OnOptionChanged)
    EVT_CHOICE(CGPSPage::ID_INPUT_PORT, CGPSPage::OnPortChanged)
    EVT_RADIOBUTTON(CGPSPage::ID_TCP_INPUT, CGPSPage::OnOptionChanged)
    EVT_CHECKBOX(CGPSPage::ID_REPEAT_A, CGPSPage::OnOptionChanged)
    EVT_CHOICE(CGPSPage::ID_REPEATER_A_PORT, CGPSPage::OnPortChanged)
    EVT_CHECKBOX(CGPSPage::ID_REPEAT_B, CGPSPage::OnOptionChanged)
    EVT_CHOICE(CGPSPage::ID_REPEATER_B_PORT, CGPSPage::OnPortChanged)
    EVT_CHECKBOX(CGPSPage::ID_REPEAT_NET, CGPSPage::OnOptionChanged)
    EVT_CHECKBOX(CGPSPage::ID_LOGGING, CGPSPage::OnOptionChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Held as text because the validator compares the entries with the string in m_baud. A stored rate
// that is not listed here leaves the choice's selection as it is.
const char* const kBaudRates[] = {"300",   "1200",  "2400",  "4800",  "9600",
                                  "19200", "28800", "38400", "57600", "115200"};

}  // namespace

CGPSPage::CGPSPage()
{
    // Sets members only; a page made this way has no window or controls until Create is called.
    Init();
}

CGPSPage::CGPSPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                   long style)
{
    // Init has to come first: Create ends by loading the settings into these members and keeping
    // the choice pointers, all of which a later Init would wipe.
    Init();
    Create(parent, id, pos, size, style);
}

bool CGPSPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                      long style)
{
    // Without the panel there is no parent for the controls, so nothing further is built.
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    return LoadSettings();
}

// Gives every member a defined value before a control is bound to it. The two input flags start as
// opposites, serial on and TCP off, as the radio group requires.
void CGPSPage::Init()
{
    m_inputChoice = nullptr;
    m_repeaterAChoice = nullptr;
    m_repeaterBChoice = nullptr;
    m_baud = "4800";
    m_repeaterBPort.clear();
    m_repeaterAPort.clear();
    m_inputPort.clear();
    m_gps = false;
    m_repeatA = false;
    m_repeatB = false;
    m_repeatNet = false;
    m_nmeaDump = false;
    m_netPort = 0;
    m_logging = false;
    m_tcpInput = false;
    m_hostAndPort = "localhost";
    m_serialInput = true;
}

void CGPSPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    // The validator keeps the address of the member, not its value, so this one call ties the box
    // to the member in both directions. The controls are direct children of the page, where the
    // panel's transfer functions look for validators.
    auto check = [&](wxSizer* sizer, int id, const wxString& caption, bool* value) {
        wxCheckBox* box = new wxCheckBox(this, id, caption);
        box->SetValidator(wxGenericValidator(value));
        sizer->Add(box, 0, wxALIGN_LEFT | wxALL, 5);
    };
    auto label = [&](wxSizer* sizer, int id, const wxString& text) {
        sizer->Add(new wxStaticText(this, id, text), 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };
    // The list starts empty and gets its entries in FillPortLists. The pointer is returned because
    // the caller keeps it for filling the list and for setting its selection directly.
    auto choice = [&](wxSizer* sizer, int id, wxString* value) {
        wxChoice* list = new wxChoice(this, id);
        list->SetValidator(wxGenericValidator(value));
        sizer->Add(list, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
        return list;
    };
    auto row = [&]() {
        wxBoxSizer* r = new wxBoxSizer(wxHORIZONTAL);
        top->Add(r, 0, wxALIGN_LEFT | wxALL, 0);
        return r;
    };

    check(top, ID_ENABLE_GPS, _("Enable GPS input"), &m_gps);
    // wxRB_GROUP opens a group. The TCP button further down is made without it and so joins this
    // one, which makes the two exclude each other.
    wxRadioButton* serial = new wxRadioButton(this, ID_SERIAL_INPUT, _("GPS on physical port"),
                                              wxDefaultPosition, wxDefaultSize, wxRB_GROUP);
    serial->SetValidator(wxGenericValidator(&m_serialInput));
    top->Add(serial, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* portRow = row();
    label(portRow, ID_PORT_LABEL, _("Port:"));
    m_inputChoice = choice(portRow, ID_INPUT_PORT, &m_inputPort);
    label(portRow, ID_BAUD_LABEL, _("Baud:"));
    wxArrayString rates;
    for (const char* rate : kBaudRates)
        rates.Add(rate);
    wxChoice* baud = new wxChoice(this, ID_BAUD, wxDefaultPosition, wxDefaultSize, rates);
    baud->SetValidator(wxGenericValidator(&m_baud));
    portRow->Add(baud, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxRadioButton* tcp = new wxRadioButton(this, ID_TCP_INPUT, _("GPS on TCP port"));
    tcp->SetValidator(wxGenericValidator(&m_tcpInput));
    top->Add(tcp, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* hostRow = row();
    label(hostRow, ID_HOST_LABEL, _("Host[:Port]:"));
    wxTextCtrl* host = new wxTextCtrl(this, ID_HOST, wxEmptyString, wxDefaultPosition,
                                      wxSize(150, -1));
    host->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_hostAndPort));
    hostRow->Add(host, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    check(top, ID_REPEAT_A, _("Repeat GPS to alternate COM port"), &m_repeatA);
    wxBoxSizer* aRow = row();
    label(aRow, ID_REPEATER_A_LABEL, _("Repeater GPS port:"));
    m_repeaterAChoice = choice(aRow, ID_REPEATER_A_PORT, &m_repeaterAPort);
    check(top, ID_REPEAT_B, _("Repeat GPS to 2nd alternate COM port"), &m_repeatB);
    wxBoxSizer* bRow = row();
    label(bRow, ID_REPEATER_B_LABEL, _("Repeater GPS port:"));
    m_repeaterBChoice = choice(bRow, ID_REPEATER_B_PORT, &m_repeaterBPort);
    check(top, ID_REPEAT_NET, _("Repeat GPS to network port"), &m_repeatNet);
    wxBoxSizer* netRow = row();
    label(netRow, ID_NET_PORT_LABEL, _("Repeater GPS port:"));
    wxTextCtrl* netPort = new wxTextCtrl(this, ID_NET_PORT, wxEmptyString, wxDefaultPosition,
                                         wxSize(75, -1));
    // Bound to an int, the validator turns the number into text and back; the host field above is
    // bound to a string instead.
    netPort->SetValidator(wxGenericValidator(&m_netPort));
    netRow->Add(netPort, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    check(top, ID_LOGGING, _("Enable logging"), &m_logging);
    wxBoxSizer* dumpRow = row();
    // Indents the dump switch below the logging switch, on which it depends in UpdateControls.
    dumpRow->AddSpacer(15);
    check(dumpRow, ID_NMEA_DUMP, _("Dump NMEA data to log file for debugging"), &m_nmeaDump);
}

wxBitmap CGPSPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CGPSPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// The base class runs the validators, and the active radio button is set after them. A choice
// whose string is not among its entries keeps its old selection here, which is why OnPortChanged
// deselects cleared ports itself.
bool CGPSPage::TransferDataToWindow()
{
    bool ok = wxPanel::TransferDataToWindow();
    // Of a group of radio buttons only the one switched on can be set.
    if (wxRadioButton* on = wxDynamicCast(FindWindow(m_tcpInput ? ID_TCP_INPUT : ID_SERIAL_INPUT),
                                          wxRadioButton))
        on->SetValue(true);
    return ok;
}

bool CGPSPage::LoadSettings()
{
    CRegistry settings;
    const CRegistry::GPSRepeaterSettings& gps = settings.GPSRepeater;
    m_baud = gps.GSPBaud;
    m_repeaterBPort = gps.GPSComBOut;
    m_repeaterAPort = gps.GPSComAOut;
    m_inputPort = gps.GPSComIn;
    m_gps = gps.EnableGPS;
    m_repeatA = gps.EnableGPSRepeaterComA;
    m_repeatB = gps.EnableGPSRepeaterComB;
    m_repeatNet = gps.EnableNetRepeater;
    m_nmeaDump = gps.NMEADebug;
    m_netPort = gps.NetPort;
    m_logging = gps.LogVsp;
    m_tcpInput = gps.GPSOnTCPPort;
    // The store has one flag for the source, so the serial button's member is derived as its
    // opposite.
    m_serialInput = !gps.GPSOnTCPPort;
    // Host and port share one text field: host localhost with port 4000 appears as localhost:4000.
    m_hostAndPort = wxString::Format("%s:%d", gps.GPSTCPHost, gps.GPSTCPPort);
    // Has to run before UpdateControls, whose transfer to the window can select a port only if it
    // is already an entry.
    FillPortLists();
    UpdateControls();
    return true;
}

void CGPSPage::FillPortLists()
{
    // Emptied first, so that a repeated call does not add the entries twice.
    for (wxChoice* list : {m_inputChoice, m_repeaterAChoice, m_repeaterBChoice})
        list->Clear();
    wxArrayString ports;
    EnumerateComPorts(ports);
    for (const wxString& port : ports)
        m_inputChoice->Append(port);
    // The array is reused: from here on it holds the names for the repeaters, no longer the ports
    // present.
    ListNextComPortNames(ports);
    // Dealing the names out alternately leaves the two repeaters without a common entry. If the
    // highest port present is COM4, the first gets COM5, COM7 and so on, the second COM6, COM8 and
    // so on, ten each.
    for (size_t i = 0; i < ports.size(); ++i)
        (i % 2 == 0 ? m_repeaterAChoice : m_repeaterBChoice)->Append(ports[i]);

    for (auto port : {std::make_pair(m_inputChoice, m_inputPort),
                      std::make_pair(m_repeaterAChoice, m_repeaterAPort),
                      std::make_pair(m_repeaterBChoice, m_repeaterBPort)}) {
        // The false makes the search ignore case, so a stored com3 finds COM3.
        int index = port.first->FindString(port.second, false);
        // Entry 0 exists only in a list that is not empty; otherwise the index stays wxNOT_FOUND,
        // which selects nothing. The member keeps the stored name until the window is next read.
        if (index == wxNOT_FOUND && !port.first->IsEmpty())
            index = 0;
        port.first->SetSelection(index);
    }
}

void CGPSPage::UpdateControls()
{
    auto enable = [&](std::initializer_list<int> ids, bool on) {
        for (int id : ids)
            if (wxWindow* w = FindWindow(id))
                w->Enable(on);
    };
    // With GPS on and TCP chosen, the host field is enabled and port and baud are disabled. With
    // GPS off everything is disabled except the enabling box itself, which is in none of these
    // lists so that the page can be switched on again.
    enable({ID_PORT_LABEL, ID_BAUD_LABEL, ID_BAUD, ID_INPUT_PORT}, m_gps && !m_tcpInput);
    enable({ID_HOST_LABEL, ID_HOST}, m_gps && m_tcpInput);
    enable({ID_SERIAL_INPUT, ID_TCP_INPUT, ID_REPEAT_A, ID_REPEAT_B, ID_REPEAT_NET, ID_LOGGING},
           m_gps);
    enable({ID_REPEATER_A_LABEL, ID_REPEATER_A_PORT}, m_gps && m_repeatA);
    enable({ID_REPEATER_B_LABEL, ID_REPEATER_B_PORT}, m_gps && m_repeatB);
    enable({ID_NET_PORT_LABEL, ID_NET_PORT}, m_gps && m_repeatNet);
    enable({ID_NMEA_DUMP}, m_gps && m_logging);
    TransferDataToWindow();
}

// The input has priority, then repeater A. With input COM3, A COM3 and B COM5, only A is cleared;
// with input COM3 and both repeaters on COM5, only B is.
void CGPSPage::ClearDuplicatePorts(const wxString& input, wxString& repeaterA,
                                   wxString& repeaterB)
{
    if (repeaterA == input)
        repeaterA.clear();
    if (repeaterB == input)
        repeaterB.clear();
    if (repeaterA == repeaterB)
        repeaterB.clear();
}

void CGPSPage::OnOptionChanged(wxCommandEvent&)
{
    // Reading comes first because UpdateControls ends by writing the members to the window; in the
    // other order the user's click would be undone.
    TransferDataFromWindow();
    UpdateControls();
}

void CGPSPage::OnPortChanged(wxCommandEvent&)
{
    TransferDataFromWindow();
    // Kept to tell a port that was cleared just now from one that was empty before; only the
    // former needs its choice deselected.
    wxString a = m_repeaterAPort, b = m_repeaterBPort;
    ClearDuplicatePorts(m_inputPort, m_repeaterAPort, m_repeaterBPort);
    TransferDataToWindow();
    // A port cleared as another's duplicate names no entry: its choice shows none, so the next
    // reading of the page does not take it again.
    if (m_repeaterAPort.empty() && !a.empty())
        m_repeaterAChoice->SetSelection(wxNOT_FOUND);
    if (m_repeaterBPort.empty() && !b.empty())
        m_repeaterBChoice->SetSelection(wxNOT_FOUND);
}
