/*
 * Builds a settings panel whose controls are tied to member variables by validators, and carries
 * the mail options between those members and the stored settings. Create makes the controls and
 * then calls LoadSettings, which fills the members, pushes them to the window and sets which
 * controls are enabled. After that the members lag behind what the user enters until
 * TransferDataFromWindow runs, so code that reads a member after an edit calls it first. Small
 * static functions convert between radio box positions and stored numbers. SaveSettings checks
 * both ports before it writes anything, then hands them to the ini file and the mail clients.
 */
#include "kelvo/settings/emailpage.h"

#include "kelvo/clients/mailclientinit.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/settings/textroom.h"
#include "platform/gui/messagebox.h"
#include "platform/gui/prompt.h"
#include "platform/gui/textvalidator.h"

#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/icon.h>
#include <wx/intl.h>
#include <wx/radiobox.h>
#include <wx/sizer.h>
#include <wx/statbox.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>
#include <wx/valgen.h>

wxIMPLEMENT_DYNAMIC_CLASS(CEmailPage, wxPanel);

// clang-format off
wxBEGIN_EVENT_TABLE(CEmailPage, wxPanel)
    EVT_CHECKBOX(CEmailPage::ID_CONCURRENCY, CEmailPage::OnConcurrencyChanged)
    EVT_CHECKBOX(CEmailPage::ID_TRANSPARENT, CEmailPage::OnTransparentMode)
    EVT_RADIOBOX(CEmailPage::ID_RUN_AFTER_DOWNLOAD, CEmailPage::OnMailClientChanged)
    EVT_RADIOBOX(CEmailPage::ID_PREFERRED_CLIENT, CEmailPage::OnMailClientChanged)
    EVT_BUTTON(CEmailPage::ID_BROWSE, CEmailPage::OnBrowseMailApp)
wxEND_EVENT_TABLE()
// clang-format on

const char* const CEmailPage::kDuplexNotice =
    "Please confirm that your device supports duplex operation before enabling this feature.\r\n"
    "\r\n"
    "Pactor/Vosk users should not enable this feature. Pactor is a SIMPLEX only protocol.";

// Leaves the object without a window: the members get their defaults, and Create must follow
// before there are controls to load or save.
CEmailPage::CEmailPage()
{
    Init();
}

CEmailPage::CEmailPage(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                       long style)
{
    // Init has to come first: Create ends in LoadSettings, and a later Init would put the defaults
    // over the loaded values.
    Init();
    Create(parent, id, pos, size, style);
}

// The order matters: the panel must exist before its child controls, and the controls before
// LoadSettings, which pushes values into them. When the panel cannot be created the result is
// false, with no controls made and nothing loaded.
bool CEmailPage::Create(wxWindow* parent, wxWindowID id, const wxPoint& pos, const wxSize& size,
                        long style)
{
    if (!wxPanel::Create(parent, id, pos, size, style, "panel"))
        return false;
    CreateControls();
    if (GetSizer())
        GetSizer()->SetSizeHints(this);
    LoadSettings();
    return true;
}

// Gives the data members defined values before any validator points at them. LoadSettings replaces
// every one of these defaults once the page has its window.
void CEmailPage::Init()
{
    m_concurrency = false;
    m_hideWhenDone = false;
    m_transparent = false;
    m_sendOnlyWhenChecking = false;
    m_silent = false;
    m_runAfterDownload = 0;
    m_client = kSystemDefault;
    m_mailApp.clear();
    m_pop3Port = 110;
    m_pop3Log = false;
    m_smtpPort = 25;
    m_smtpLog = false;
}

// The validators set here keep pointers to members of this page, so a control and its member are
// linked for as long as the control is used. A new option needs its member, its control here, and
// a line each in Init, LoadSettings and SaveSettings.
void CEmailPage::CreateControls()
{
    wxBoxSizer* top = new wxBoxSizer(wxVERTICAL);
    SetSizer(top);

    auto check = [&](int id, const wxString& caption, bool* value) {
        wxCheckBox* box = new wxCheckBox(this, id, caption);
        box->SetValidator(wxGenericValidator(value));
        return box;
    };
    auto label = [&](wxSizer* sizer, const wxString& text) {
        sizer->Add(new wxStaticText(this, wxID_STATIC, text), 0,
                   wxALIGN_LEFT | wxALIGN_CENTER_VERTICAL | wxALL, 5);
    };

    wxStaticBoxSizer* options = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Options"));
    top->Add(options, 0, wxGROW | wxALL, 5);
    options->Add(check(ID_CONCURRENCY, _("Send and Receive mail concurrently"), &m_concurrency),
                 0, wxALIGN_LEFT | wxALL, 5);
    options->Add(check(ID_HIDE_WHEN_DONE,
                       _("Hide application to system tray when done transfering mail"),
                       &m_hideWhenDone),
                 0, wxALIGN_LEFT | wxALL, 5);
    options->Add(check(ID_TRANSPARENT, _("Transparent mode"), &m_transparent), 0,
                 wxALIGN_LEFT | wxALL, 5);
    // These two boxes belong to transparent mode, and the two spacers indent them below it.
    // UpdateTransparentOptions enables them only while that mode is ticked.
    for (wxCheckBox* box :
         {check(ID_SEND_ONLY_WHEN_CHECKING, _("Send only when checking mail"),
                &m_sendOnlyWhenChecking),
          check(ID_SILENT, _("Do work silently"), &m_silent)}) {
        wxBoxSizer* row = new wxBoxSizer(wxHORIZONTAL);
        options->Add(row, 0, wxALIGN_LEFT | wxALL, 0);
        row->AddSpacer(5);
        row->AddSpacer(5);
        row->Add(box, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    }

    wxStaticBoxSizer* launch = new wxStaticBoxSizer(wxVERTICAL, this, _("Mail Launch Options"));
    top->Add(launch, 0, wxGROW | wxALL, 5);
    // The position of a choice is the value its validator stores: 0 is not running, 1 is running.
    // RunAppTypeFrom relies on that order.
    wxArrayString runChoices;
    runChoices.Add(_("&Don't Run Application"));
    runChoices.Add(_("&Run Application"));
    wxRadioBox* run = new wxRadioBox(this, ID_RUN_AFTER_DOWNLOAD, _("After Download Launch Options"),
                                     wxDefaultPosition, wxDefaultSize, runChoices, 2,
                                     wxRA_SPECIFY_COLS);
    run->SetSelection(0);
    run->SetValidator(wxGenericValidator(&m_runAfterDownload));
    launch->Add(run, 0, wxGROW | wxALL, 5);
    // The entries must stay in the order of the Client enum, because the validator stores the bare
    // position in m_client.
    wxArrayString clients;
    clients.Add(_("System default mail application"));
    clients.Add(_("Selected mail application"));
    clients.Add(_("iScribe"));
    clients.Add(_("Thunderbird"));
    wxRadioBox* client = new wxRadioBox(this, ID_PREFERRED_CLIENT, _("Preferred Mail Client"),
                                        wxDefaultPosition, wxDefaultSize, clients, 2,
                                        wxRA_SPECIFY_COLS);
    // This selection is provisional: LoadSettings pushes the stored client into the box before
    // Create returns.
    client->SetSelection(kIScribe);
    client->SetValidator(wxGenericValidator(&m_client));
    launch->Add(client, 0, wxGROW | wxALL, 5);
    wxBoxSizer* pathRow = new wxBoxSizer(wxHORIZONTAL);
    launch->Add(pathRow, 0, wxGROW | wxALL, 0);
    label(pathRow, _("App Path:"));
    wxTextCtrl* path = new wxTextCtrl(this, ID_APP_PATH);
    path->SetValidator(KelvoTextValidator(KelvoTextValidator::kAnyText, &m_mailApp));
    pathRow->Add(path, 1, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    pathRow->Add(CTextRoom::FitButton(new wxButton(this, ID_BROWSE, _("..."), wxDefaultPosition,
                                                   wxDefaultSize, wxBU_EXACTFIT)),
                 0,
                 wxALIGN_CENTER_VERTICAL | wxALL, 5);

    wxStaticBoxSizer* servers = new wxStaticBoxSizer(
        wxVERTICAL, this, _("Mail Server Options - New values available after restart"));
    top->Add(servers, 0, wxGROW | wxALL, 5);
    // Three columns, with rows added as needed: caption, port field and log box for each server.
    // The order of the Add calls therefore decides the layout.
    wxFlexGridSizer* grid = new wxFlexGridSizer(0, 3, 0, 0);
    servers->Add(grid, 0, wxALIGN_LEFT | wxALL, 5);
    label(grid, _("POP3 Port #:"));
    wxTextCtrl* pop3 = new wxTextCtrl(this, ID_POP3_PORT);
    // The validator turns the typed text into an int without reporting text that is no number,
    // which is why SaveSettings parses the field again with ParsePort.
    pop3->SetValidator(wxGenericValidator(&m_pop3Port));
    grid->Add(pop3, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(check(ID_POP3_LOG, _("Enable POP Log"), &m_pop3Log), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
    label(grid, _("SMTP Port #:"));
    wxTextCtrl* smtp = new wxTextCtrl(this, ID_SMTP_PORT);
    smtp->SetValidator(wxGenericValidator(&m_smtpPort));
    grid->Add(smtp, 0, wxALIGN_CENTER_VERTICAL | wxALL, 5);
    grid->Add(check(ID_SMTP_LOG, _("Enable SMTP Log"), &m_smtpLog), 0,
              wxALIGN_CENTER_VERTICAL | wxALL, 5);
}

wxBitmap CEmailPage::GetBitmapResource(const wxString&)
{
    return wxNullBitmap;
}

wxIcon CEmailPage::GetIconResource(const wxString&)
{
    return wxNullIcon;
}

// The stored numbering differs from the radio box order: a stored 0 selects entry 2, iScribe, and
// ToolbarAppFromClient turns 2 back into 0. The two switches must stay mirror images for 0 to 3,
// or saving an untouched page would change the client.
int CEmailPage::ClientFromToolbarApp(int toolbarmailapp)
{
    switch (toolbarmailapp) {
    case 0: return kIScribe;
    case 1: return kThunderbird;
    case 2: return kSystemDefault;
    case 3: return kSelectedApp;
    default: return kSystemDefault;
    }
}

int CEmailPage::ToolbarAppFromClient(int client)
{
    switch (client) {
    case kSystemDefault: return 2;
    case kSelectedApp: return 3;
    case kIScribe: return 0;
    case kThunderbird: return 1;
    default: return 2;
    }
}

// With "&Run Application" chosen and Thunderbird selected (entry 3) the result is 4. Adding 1
// keeps entry 0, the system default, distinct from the 0 that means nothing is run.
int CEmailPage::RunAppTypeFrom(int runAfterDownload, int client)
{
    return runAfterDownload == 0 ? 0 : client + 1;
}

// Writes port only on success, so a refused text leaves the caller's number as it was. " 2525 "
// gives 2525; an empty text, "-25" and "70000" are refused.
bool CEmailPage::ParsePort(const wxString& text, int& port)
{
    wxString digits = text;
    digits.Trim(true).Trim(false);
    // Five digits keep value at 99999 or less, so the sum below cannot overflow. Leading zeros
    // count towards the five: "00025" gives 25, but "000025" is refused.
    if (digits.empty() || digits.size() > 5)
        return false;
    long value = 0;
    for (wxUniChar c : digits) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > 65535)
        return false;
    port = static_cast<int>(value);
    return true;
}

bool CEmailPage::LoadSettings()
{
    CRegistry settings;
    m_mailApp = settings.Mail.mailapp;
    m_pop3Log = settings.Mail.poplog;
    m_smtpLog = settings.Mail.smtplog;
    m_pop3Port = settings.Mail.pop3port;
    m_smtpPort = settings.Mail.smtpport;
    m_hideWhenDone = settings.Mail.hidewhendone;
    m_concurrency = settings.Mail.concurrency;
    m_transparent = settings.Mail.transread;
    m_silent = settings.Mail.transsilent;
    // The stored flag has the opposite sense to the check box, so it is inverted here and again in
    // SaveSettings.
    m_sendOnlyWhenChecking = !settings.Mail.transwrite;
    // Any value other than 0 shows as running. The client in the second box comes from
    // toolbarmailapp, not from this number.
    m_runAfterDownload = settings.Mail.runapptype != 0 ? 1 : 0;
    m_client = ClientFromToolbarApp(settings.Mail.toolbarmailapp);
    // The push to the window must come before UpdateTransparentOptions, which reads the window
    // back into the members: the other way round, the controls' initial states would overwrite the
    // values just loaded.
    TransferDataToWindow();
    UpdateTransparentOptions();
    EnableAppPath();
    return true;
}

bool CEmailPage::SaveSettings()
{
    // Brings every member up to date, including those behind disabled controls, which keep their
    // values and are saved too.
    TransferDataFromWindow();
    // The servers would listen on a port the system picks, or a wrapped one, and both mail
    // clients would be pointed at it: refuse such a port before anything is written.
    for (auto field : {std::make_pair(ID_POP3_PORT, &m_pop3Port),
                       std::make_pair(ID_SMTP_PORT, &m_smtpPort)}) {
        // A successful parse also puts the checked number into the member, and that is what gets
        // stored below. If the first port passes and the second fails, only the member has
        // changed.
        wxTextCtrl* text = wxDynamicCast(FindWindow(field.first), wxTextCtrl);
        if (text && !ParsePort(text->GetValue(), *field.second)) {
            KelvoMessageBox(wxString::Format("%s must be a number from 1 to 65535.",
                                             field.first == ID_POP3_PORT ? "POP3 Port #"
                                                                         : "SMTP Port #"),
                            "Message", wxOK | wxCENTRE);
            return false;
        }
    }

    CRegistry settings;
    settings.Mail.mailapp = m_mailApp;
    settings.Mail.smtplog = m_smtpLog;
    settings.Mail.poplog = m_pop3Log;
    settings.Mail.hidewhendone = m_hideWhenDone;
    settings.Mail.transread = m_transparent;
    settings.Mail.pop3port = m_pop3Port;
    settings.Mail.concurrency = m_concurrency;
    settings.Mail.smtpport = m_smtpPort;
    settings.Mail.transsilent = m_silent;
    settings.Mail.transwrite = !m_sendOnlyWhenChecking;
    settings.Mail.runapptype = RunAppTypeFrom(m_runAfterDownload, m_client);
    settings.Mail.toolbarmailapp = ToolbarAppFromClient(m_client);
    settings.SaveMail();

    // The ini file and the mail clients get the same two numbers as the settings above, so that
    // servers and clients agree on the ports.
    CInit init;
    init.SetPop3Port(m_pop3Port);
    init.SetSmtpPort(m_smtpPort);
    CMailClientInit clients;
    clients.SetPorts(m_pop3Port, m_smtpPort);
    return true;
}

// Goes by m_client, not by the radio box itself, so the member must be current when this is
// called.
void CEmailPage::EnableAppPath()
{
    bool on = m_client == kSelectedApp;
    for (int id : {ID_APP_PATH, ID_BROWSE})
        if (wxWindow* w = FindWindow(id))
            w->Enable(on);
}

// Affects only the choice between running and not running; the preferred client box stays usable.
void CEmailPage::EnableLaunchOptions(bool enable)
{
    if (wxWindow* w = FindWindow(ID_RUN_AFTER_DOWNLOAD))
        w->Enable(enable);
}

// Reads the window first because the tick may have just changed. Ticked, it enables the two
// dependent boxes and disables the launch choice; unticked, it does the reverse.
void CEmailPage::UpdateTransparentOptions()
{
    TransferDataFromWindow();
    for (int id : {ID_SEND_ONLY_WHEN_CHECKING, ID_SILENT})
        if (wxWindow* w = FindWindow(id))
            w->Enable(m_transparent);
    EnableLaunchOptions(!m_transparent);
}

void CEmailPage::OnTransparentMode(wxCommandEvent&)
{
    UpdateTransparentOptions();
}

// Serves both radio boxes. Only the preferred client changes what EnableAppPath does; a click in
// the other box just refreshes the members.
void CEmailPage::OnMailClientChanged(wxCommandEvent&)
{
    TransferDataFromWindow();
    EnableAppPath();
}

// Shows the notice only when the box becomes ticked, and leaves the tick in place. Loading does
// not trigger it, since setting a check box from code sends no event.
void CEmailPage::OnConcurrencyChanged(wxCommandEvent& event)
{
    if (event.IsChecked())
        KelvoMessageBox(kDuplexNotice, "Message", wxOK | wxCENTRE);
}

void CEmailPage::OnBrowseMailApp(wxCommandEvent&)
{
    // Collects the user's unsaved edits first, because the TransferDataToWindow below rewrites
    // every control and would otherwise put old values back. Cancelling the file choice leaves the
    // path as it was.
    TransferDataFromWindow();
    // Programs here have no ".exe": every file is offered first.
    wxString path;
    if (KelvoChooseFile(this, "Browse for Application", wxEmptyString, wxEmptyString,
                        "ALL Files (*)|*|EXE Files (*.exe)|*.exe",
                        wxFD_OPEN | wxFD_FILE_MUST_EXIST, path)) {
        m_mailApp = path;
        TransferDataToWindow();
    }
}
