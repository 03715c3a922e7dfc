/*
 * Lets the user edit the download restart, the automatic transfers with their interval, and the
 * mail relay rule, which goes either by network address or by domain. Values travel between
 * members and controls through validators, and UpdateControls reads the window before it sets what
 * is enabled, so new member values must be shown before it is called. Changes to the automatic
 * transfers go up to the settings sheet and come back marked before they are taken from the event.
 * SaveSettings checks the input first, then writes the settings, passes the relay values to CInit
 * and restarts the transfer timer.
 */
#include "kelvo/settings/miscpage.h"

#include "kelvo/core/agentinfo.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/settings/autotransfertimer.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/event.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/tokenzr.h>
#include <wx/valgen.h>

#include <climits>

wxIMPLEMENT_DYNAMIC_CLASS(CMiscPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CMiscPage, wxPanel)
    EVT_CHECKBOX(CMiscPage::ID_AUTO_TRANSFERS, CMiscPage::OnAutoTransfersChanged)
    EVT_TEXT(CMiscPage::ID_INTERVAL, CMiscPage::OnIntervalChanged)
    EVT_RADIOBUTTON(CMiscPage::ID_RELAY_BY_ADDRESS, CMiscPage::OnRelayModeChanged)
    EVT_RADIOBUTTON(CMiscPage::ID_RELAY_BY_DOMAIN, CMiscPage::OnRelayModeChanged)
wxEND_EVENT_TABLE()
// clang-format on

namespace {

// Suggestions in minutes, up to a full day. The box is editable, so other values such as 45 can be
// typed, and for that reason the interval is kept as text and checked on saving.
const char* const kIntervals[] = {"10", "15", "20", "30", "60", "90", "120", "180", "360", "720",
                                  "1440"};

// Empty, or at most one leading sign followed by decimal digits only.
bool IsSignedDigits(const wxString& text)
{
    // A lone sign passes as well as an empty text, so a caller that needs a number has to rule out
    // both itself.
    size_t i = 0;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        ++i;
    for (; i < text.size(); ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

}  // namespace

CMiscPage::CMiscPage()
{
    Init();
}

CMiscPage::CMiscPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                     long style)
{
    // Comes before Create, which stores the interval box pointer and loads the settings into the
    // members that Init resets.
    Init();
    Create(parent, id, pos, size, style);
}

bool CMiscPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    bool loaded = LoadSettings();
    // The interval box shows its intervals and the domain field the stored and the service's
    // domain whole.
    CTextRoom::Fit(m_intervalBox);
    wxArrayString domains;
    domains.Add(m_relayDomain);
    domains.Add(DefaultAgentInfo().Domain);
    CTextRoom::Fit(FindWindow(ID_RELAY_DOMAIN), domains);
    // Done after the fitting, so that the page's minimum size takes in the fields at their final
    // width.
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    return loaded;
}

void CMiscPage::Init()
{
    m_relayByDomain = false;
    m_relayDomain.clear();
    m_autoRestart = false;
    m_autoTransfers = false;
    m_interval.clear();
    m_relayAddress = "0.0.0.0";
    m_intervalBox = nullptr;
}

void CMiscPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    wxStaticBoxSizer* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Options"));
    top->Add(options, 0, wxGROW | wxALL, 5);
    wxCheckBox* restart =
        new wxCheckBox(this, ID_AUTO_RESTART, _("Automatically restart downloads on reconnect"));
    restart->SetValidator(wxGenericValidator(&m_autoRestart));
    options->Add(restart, 0, wxALIGN_LEFT | wxALL, 5);
    wxCheckBox* transfers =
        new wxCheckBox(this, ID_AUTO_TRANSFERS, _("Enable automatic transfers"));
    transfers->SetValidator(wxGenericValidator(&m_autoTransfers));
    options->Add(transfers, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* intervalRow = new wxBoxSizer(wxHORIZONTAL);
    options->Add(intervalRow, 0, wxALIGN_LEFT | wxALL, 0);
    intervalRow->Add(new wxStaticText(this, ID_INTERVAL_LABEL, _("Update interval(min):")), 0,
                     wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxArrayString intervals;
    for (const char* interval : kIntervals)
        intervals.Add(interval);
    m_intervalBox = new wxComboBox(this, ID_INTERVAL, wxEmptyString, wxDefaultPosition,
                                   wxDefaultSize, intervals, wxCB_DROPDOWN);
    m_intervalBox->SetValidator(wxGenericValidator(&m_interval));
    intervalRow->Add(m_intervalBox, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBoxSizer* relay = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Relay Control"));
    top->Add(relay, 0, wxGROW | wxALL, 5);
    // This button has no validator: m_relayByDomain stands for both buttons, and
    // TransferDataToWindow sets this one when it is false. wxRB_GROUP starts the group that the
    // domain button below joins.
    relay->Add(new wxRadioButton(this, ID_RELAY_BY_ADDRESS, _("Relay by network address"),
                                 wxDefaultPosition, wxDefaultSize, wxRB_GROUP),
               0, wxALIGN_LEFT | wxALL, 5);
    wxStaticText* addressHelp = new wxStaticText(
        this, wxID_STATIC,
        _("Enter the network address for computers allowed to relay mail via this server. "
          "Enter 0.0.0.0 to disable mail relay and allow mail to be sourced from the local "
          "computer only."));
    // Breaks the text at 300 pixels; as one long line it would dictate the width of the whole
    // page.
    addressHelp->Wrap(300);
    relay->Add(addressHelp, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* addressRow = new wxBoxSizer(wxHORIZONTAL);
    relay->Add(addressRow, 0, wxALIGN_LEFT | wxALL, 0);
    addressRow->Add(new wxStaticText(this, wxID_STATIC, _("Network Address:")), 0,
                    wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* address = new wxTextCtrl(this, ID_RELAY_ADDRESS, "0.0.0.0");
    address->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_relayAddress));
    addressRow->Add(address, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxRadioButton* byDomain = new wxRadioButton(this, ID_RELAY_BY_DOMAIN, _("Relay by domain"));
    byDomain->SetValidator(wxGenericValidator(&m_relayByDomain));
    relay->Add(byDomain, 0, wxALIGN_LEFT | wxALL, 5);
    wxStaticText* domainHelp = new wxStaticText(
        this, wxID_STATIC,
        _("Enter the name of the domain allowed to relay through this server. Relay users must "
          "have mail accounts or an alias to a valid account on this server."));
    domainHelp->Wrap(300);
    relay->Add(domainHelp, 0, wxALIGN_LEFT | wxALL, 5);
    wxBoxSizer* domainRow = new wxBoxSizer(wxHORIZONTAL);
    relay->Add(domainRow, 0, wxALIGN_LEFT | wxALL, 0);
    domainRow->Add(new wxStaticText(this, wxID_STATIC, _("Domain:")), 0,
                   wxALIGN_CENTER_VERTICAL | wxALL, 5);
    wxTextCtrl* domain = new wxTextCtrl(this, ID_RELAY_DOMAIN);
    domain->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_relayDomain));
    domainRow->Add(domain, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

wxBitmap CMiscPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CMiscPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// Needs the interval box, so it can be called only after CreateControls.
bool CMiscPage::TransferDataToWindow()
{
    bool ok;
    {
        // Filling the box would otherwise raise a text event and run OnIntervalChanged in the
        // middle of the transfer. That handler reads the whole window back, so controls not yet
        // filled would overwrite their members with old contents. The inner braces end the
        // blocking as soon as the transfer is done.
        wxEventBlocker quiet(m_intervalBox, wxEVT_TEXT);
        ok = wxPanel::TransferDataToWindow();
    }
    // Of a group of radio buttons only the one switched on can be set.
    if (!m_relayByDomain)
        if (wxRadioButton* byAddress = wxDynamicCast(FindWindow(ID_RELAY_BY_ADDRESS), wxRadioButton))
            byAddress->SetValue(true);
    return ok;
}

bool CMiscPage::LoadSettings()
{
    CRegistry settings;
    m_relayAddress = settings.GetMailRelayAddr();
    m_relayByDomain = settings.Sat.relayflag;
    m_relayDomain = settings.GetDomain();
    m_autoRestart = settings.Mail.autorestart;
    m_interval = wxString::Format("%d", settings.Tracking.UpdateInterval);
    m_autoTransfers = settings.Tracking.AutomaticUpdates;
    // Has to precede UpdateControls, which starts by reading the window and would replace the
    // values just loaded with what the controls held before.
    TransferDataToWindow();
    UpdateControls();
    return true;
}

void CMiscPage::UpdateControls()
{
    // The window is the source here: the enable rules below follow what the user sees, and unsaved
    // edits in all bound fields reach the members.
    TransferDataFromWindow();
    if (wxWindow* w = FindWindow(ID_RELAY_ADDRESS))
        w->Enable(!m_relayByDomain);
    if (wxWindow* w = FindWindow(ID_RELAY_DOMAIN))
        w->Enable(m_relayByDomain);
    for (int id : {ID_INTERVAL_LABEL, ID_INTERVAL})
        if (wxWindow* w = FindWindow(id))
            w->Enable(m_autoTransfers);
}

// The event is not skipped, so a change of relay mode ends on this page, unlike the two transfer
// options below.
void CMiscPage::OnRelayModeChanged(wxCommandEvent&)
{
    UpdateControls();
}

void CMiscPage::OnAutoTransfersChanged(wxCommandEvent& event)
{
    TakeOver(event);
}

void CMiscPage::OnIntervalChanged(wxCommandEvent& event)
{
    TakeOver(event);
}

// Serves both transfer options in two passes. A user's change arrives with extra long 0 and is
// passed on; the copy that the sheet hands back has a nonzero value there and brings the new
// setting with it. A marked event is not skipped, so it does not go round again.
void CMiscPage::TakeOver(wxCommandEvent& event)
{
    // Saves the page's other unsaved edits into the members; without this, the transfer to the
    // window below would overwrite them with older values.
    UpdateControls();
    if (event.GetExtraLong() == 0) {
        // A change on a page: up to the sheet, which hands it back marked.
        event.Skip();
        return;
    }
    // A check box event carries its state in the int, a text event its text in the string; the id
    // tells which of the two this is.
    if (event.GetId() == ID_AUTO_TRANSFERS)
        m_autoTransfers = event.GetInt() != 0;
    else
        m_interval = event.GetString();
    TransferDataToWindow();
    // Repeated because the new state of the check box decides whether the interval is enabled.
    UpdateControls();
}

bool CMiscPage::IsValidRelayAddress(const wxString& address)
{
    // Trailing dots are dropped before counting: 10.0.0.0. still has four parts and passes, while
    // 10.0.0. is left with three and is refused.
    wxString rest = address;
    while (!rest.empty() && rest.Last() == '.')
        rest.RemoveLast();
    // The '\0' turns off wxSplit's escape character, which is a backslash by default, so each dot
    // separates.
    wxArrayString parts = wxSplit(rest, '.', '\0');
    if (parts.size() != 4)
        return false;
    for (const wxString& part : parts)
        if (!IsSignedDigits(part))
            return false;
    return true;
}

// Accepts a whole number from 1 to INT_MAX with an optional plus sign. Blanks are refused, since
// only digits may follow the sign.
bool CMiscPage::IsValidInterval(const wxString& interval)
{
    if (interval.empty() || !IsSignedDigits(interval) || interval[0] == '-')
        return false;
    wxString number = interval[0] == '+' ? interval.Mid(1) : interval;
    // Leading zeros go before the length is tested, so they do not count towards it: +0015 becomes
    // 15. One digit is always left, so 000 becomes 0 and is refused by the range test at the end.
    while (number.size() > 1 && number[0] == '0')
        number.Remove(0, 1);
    // INT_MAX has ten digits, so anything longer is too large, and ten digits fit easily into a
    // long long. A lone plus sign ends here as an empty text.
    if (number.empty() || number.size() > 10)
        return false;
    long long value = 0;
    for (wxUniChar c : number)
        value = value * 10 + (c - '0');
    return value >= 1 && value <= INT_MAX;
}

// Converts whatever the box holds, because the interval goes unchecked when automatic transfers
// are off. Leading blanks and a sign are taken and reading stops at the first other character: "
// 30 min" gives 30, an empty text 0.
int CMiscPage::IntervalValue(const wxString& interval)
{
    size_t i = 0;
    while (i < interval.size() && (interval[i] == ' ' || interval[i] == '\t'))
        ++i;
    bool negative = false;
    if (i < interval.size() && (interval[i] == '+' || interval[i] == '-'))
        negative = interval[i++] == '-';
    long long value = 0;
    for (; i < interval.size() && interval[i] >= '0' && interval[i] <= '9'; ++i) {
        value = value * 10 + (interval[i] - '0');
        // Holding the value at INT_MAX + 1 keeps the next multiplication by ten within a long
        // long, however many digits follow. The extra one lets a negated value reach INT_MIN,
        // while a positive one is cut to INT_MAX below.
        if (value > INT_MAX)
            value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative)
        value = -value;
    if (value > INT_MAX)
        return INT_MAX;
    if (value < INT_MIN)
        return INT_MIN;
    return static_cast<int>(value);
}

bool CMiscPage::SaveSettings()
{
    TransferDataFromWindow();
    CRegistry settings;
    // Both checks come before the first assignment, so a refusal leaves the settings untouched.
    // The address matters only when relaying by address; in domain mode its field is disabled and
    // does not block saving.
    if (!m_relayByDomain && !IsValidRelayAddress(m_relayAddress)) {
        KelvoMessageBox("Invalid IP address", "Message", wxOK | wxCENTRE);
        return false;
    }
    // An interval below a minute would leave automatic transfers switched on with no timer.
    if (m_autoTransfers && !IsValidInterval(m_interval)) {
        KelvoMessageBox("Invalid update interval", "Message", wxOK | wxCENTRE);
        return false;
    }

    settings.Sat.MailRelayAddr = m_relayAddress;
    settings.Sat.relayflag = m_relayByDomain;
    settings.Sat.domain = m_relayDomain;
    settings.Mail.autorestart = m_autoRestart;
    settings.SaveMailRelay();

    settings.Tracking.AutomaticUpdates = m_autoTransfers;
    settings.Tracking.UpdateInterval = IntervalValue(m_interval);
    settings.SaveTracking();

    CInit init;
    init.SetRelayNetAddr(ToLatin1(m_relayAddress));
    init.SetDomain(ToLatin1(m_relayDomain));
    // The sense is reversed against relayflag: here true means relay by address, there true means
    // relay by domain.
    init.SetRelay(!m_relayByDomain);

    // Takes no values from here, so it comes after SaveTracking has stored the new switch and
    // interval.
    RestartAutoTransferTimer();
    return true;
}
