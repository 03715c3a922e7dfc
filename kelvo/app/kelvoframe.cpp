/*
 * Builds the main window and turns its menu and tool commands into mail transfers, dialogs, log
 * views and Lumo browsing. Background work reports back through menu-type events: their handlers
 * append log text, move the gauges, count down ended transfer threads and delete the browsing
 * thread. A transfer is claimed through a flag under a lock, while a non-null m_linkThread means
 * that the link is taken and LaunchLumo does nothing. Methods that wait for a thread handle events
 * as they wait, since the state they watch is changed by those handlers; blocking without that
 * would never finish. Construction has to run Init before Create, because null pointers stand for
 * parts that do not exist yet.
 */
#include "kelvo/app/kelvoframe.h"

#include "kelvo/app/commandport.h"
#include "kelvo/app/iconresources.h"
#include "kelvo/app/kelvoapp.h"
#include "kelvo/app/frameservices.h"
#include "kelvo/core/init.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/logmon.h"
#include "kelvo/core/registry.h"
#include "kelvo/dialogs/rundialprep.h"
#include "kelvo/clients/lumothread.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/transfer/statusnotifier.h"
#include "kelvo/robot/trackreport.h"
#include "platform/gui/messagebox.h"
#include "platform/mfc/toolkitsize.h"

#include <wx/filedlg.h>
#include <wx/gauge.h>
#include <wx/iconbndl.h>
#include <wx/log.h>
#include <wx/menu.h>
#include <wx/panel.h>
#include <wx/sizer.h>
#include <wx/statline.h>
#include <wx/stattext.h>
#include <wx/statusbr.h>
#include <wx/textctrl.h>
#include <wx/thread.h>
#include <wx/toolbar.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

namespace {

// Guards every frame's transfer-running flag: one transfer in the whole program.
std::mutex g_transferLock;

// LaunchLumo maps the answer to a mode: YES browses online, NO browses offline, and Cancel or
// closing the box starts nothing.
const char* const kBrowseQuestion =
    "Click YES to browse online with compression. Otherwise click NO to browse offline.\n\n"
    "Note: In the next screen you will need to enter the username and password that was "
    "assigned\nto you when your initially registered Lumo.  Make sure you check \"Use Password "
    "Manager to \nremember this password\" to prevent repeated prompts for this information. "
    "Checking this \nsetting will also make it simpler to enter your username and password next "
    "time your run Lumo.";
// Shown by LaunchLumo when the new thread object reports that it is not available, before any
// attempt to run it.
const char* const kBrowserMissing =
    "Firefox is not installed.  Please install the program and try again. Firefox can be "
    "downloaded from https://www.mozilla.org/firefox/.";

}  // namespace

// The kelvo_event entries use EVT_MENU, so a sender has to post a wxCommandEvent of type
// wxEVT_MENU with the matching id; another event type would not reach these handlers. A menu entry
// and its tool have separate ids bound to one handler, as with ID_MENU_STOP and ID_TOOL_STOP,
// which is why a tool can be disabled without touching its menu entry.
wxIMPLEMENT_CLASS(CKelvoFrame, wxFrame);

// clang-format off
wxBEGIN_EVENT_TABLE(CKelvoFrame, wxFrame)
    EVT_MENU(kelvo_event::LogText, CKelvoFrame::OnLogText)
    EVT_MENU(kelvo_event::SendProgress, CKelvoFrame::OnSendProgress)
    EVT_MENU(kelvo_event::ReceiveProgress, CKelvoFrame::OnReceiveProgress)
    EVT_MENU(kelvo_event::TransferEnded, CKelvoFrame::OnTransferEvent)
    EVT_MENU(kelvo_event::LinkThread, CKelvoFrame::OnLinkThreadEvent)

    EVT_MENU(ID_MENU_HIDE, CKelvoFrame::OnHide)
    EVT_MENU(ID_MENU_SHOW, CKelvoFrame::OnShow)
    EVT_MENU(ID_MENU_START, CKelvoFrame::OnStart)
    EVT_MENU(ID_TOOL_START, CKelvoFrame::OnStart)
    EVT_MENU(ID_MENU_STOP, CKelvoFrame::OnStop)
    EVT_MENU(ID_TOOL_STOP, CKelvoFrame::OnStop)
    EVT_MENU(ID_MENU_FORCE_DISCONNECT, CKelvoFrame::OnForceDisconnect)
    EVT_MENU(ID_TOOL_BREAK, CKelvoFrame::OnForceDisconnect)
    EVT_MENU(ID_MENU_EXPORT_LOCAL, CKelvoFrame::OnExportLocal)
    EVT_MENU(ID_MENU_EXPORT_SERVER, CKelvoFrame::OnExportServer)
    EVT_MENU(ID_MENU_EXPORT_SUPPORT, CKelvoFrame::OnExportSupport)
    EVT_MENU(ID_MENU_EXPORT_FILE, CKelvoFrame::OnExportFile)
    EVT_MENU(ID_MENU_IMPORT_LOCAL, CKelvoFrame::OnImportLocal)
    EVT_MENU(ID_MENU_IMPORT_SERVER, CKelvoFrame::OnImportServer)
    EVT_MENU(ID_MENU_IMPORT_FILE, CKelvoFrame::OnImportFile)
    EVT_MENU(ID_MENU_REGISTRATION, CKelvoFrame::OnRegistrationWizard)
    EVT_MENU(ID_MENU_DIALUP_INSTALLER, CKelvoFrame::OnDialupInstaller)
    EVT_MENU(wxID_EXIT, CKelvoFrame::OnExit)
    EVT_MENU(wxID_PREFERENCES, CKelvoFrame::OnSettings)
    EVT_MENU(ID_MENU_PRIMARY_USERS, CKelvoFrame::OnPrimaryUsers)
    EVT_MENU(ID_MANAGE_SUB_ACCOUNTS, CKelvoFrame::OnManageSubAccounts)
    EVT_MENU(ID_MENU_FILE_TRANSFER, CKelvoFrame::OnFileTransfer)
    EVT_MENU(ID_MENU_REQUEST_TRACKING, CKelvoFrame::OnRequestTracking)
    EVT_MENU(ID_MENU_VIEW_TRACKING, CKelvoFrame::OnViewTracking)
    EVT_MENU(ID_MENU_WEATHER, CKelvoFrame::OnWeather)
    EVT_MENU(ID_MENU_KEELWRITE, CKelvoFrame::OnKeelwrite)
    EVT_MENU(ID_TOOL_KEELWRITE, CKelvoFrame::OnKeelwrite)
    EVT_MENU(ID_MENU_EXPLORE_MAIL, CKelvoFrame::OnExploreMail)
    EVT_MENU(ID_TOOL_SPOOL, CKelvoFrame::OnExploreMail)
    EVT_MENU(ID_MENU_LUMO_FIREFOX, CKelvoFrame::OnLumoFirefox)
    EVT_MENU(ID_MENU_LUMO_IE, CKelvoFrame::OnLumoExplorer)
    EVT_MENU(ID_MENU_LAUNCH_MAIL, CKelvoFrame::OnLaunchMail)
    EVT_MENU(ID_TOOL_EMAIL, CKelvoFrame::OnLaunchMail)
    EVT_MENU(ID_MENU_PURGE_RESTART, CKelvoFrame::OnPurgeRestart)
    EVT_MENU(ID_MENU_MAIL_FILTER, CKelvoFrame::OnMailFilter)
    EVT_MENU(ID_MENU_TOVRAND, CKelvoFrame::OnTovrand)
    EVT_MENU(ID_TOOL_TOVRAND, CKelvoFrame::OnTovrand)
    EVT_MENU(ID_MENU_CLEAR_LOG, CKelvoFrame::OnClearLog)
    EVT_MENU(ID_MENU_VIEW_APP_LOG, CKelvoFrame::OnViewAppLog)
    EVT_MENU(ID_MENU_VIEW_POP_LOG, CKelvoFrame::OnViewPopLog)
    EVT_MENU(ID_MENU_VIEW_SMTP_LOG, CKelvoFrame::OnViewSmtpLog)
    EVT_MENU(ID_MENU_VIEW_VSP_LOG, CKelvoFrame::OnViewVspLog)
    EVT_MENU(wxID_HELP, CKelvoFrame::OnHelp)
    EVT_MENU(wxID_ABOUT, CKelvoFrame::OnAbout)
    EVT_MENU(ID_TOOL_LUMO, CKelvoFrame::OnLumoTool)

    EVT_UPDATE_UI(ID_MENU_LUMO_FIREFOX, CKelvoFrame::OnUpdateLumoFirefox)
    EVT_UPDATE_UI(ID_MENU_LUMO_IE, CKelvoFrame::OnUpdateLumoExplorer)
    EVT_UPDATE_UI(ID_TOOL_LUMO, CKelvoFrame::OnUpdateLumoTool)

    EVT_CLOSE(CKelvoFrame::OnClose)
wxEND_EVENT_TABLE()
// clang-format on

CKelvoFrame::CKelvoFrame()
{
    // For two-step creation: the caller has to call Create afterwards, and until then the handlers
    // that test their control pointers find them null.
    Init();
}

// The result of Create is dropped here, so a caller that needs to know about a failure uses the
// default constructor and calls Create itself.
CKelvoFrame::CKelvoFrame(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    Init();
    Create(parent, id, caption, pos, size, style);
}

// Has to come before Create, which fills these members, and must not be called again later, as it
// would drop the pointers without freeing anything. Null has a meaning for the rest of the class:
// no link thread held, no transfer to cancel, no control to update. The counters m_transferThreads
// and m_startRequests both start at 0.
void CKelvoFrame::Init()
{
    m_toolBar = nullptr;
    m_statusBar = nullptr;
    m_sendGauge = nullptr;
    m_receiveGauge = nullptr;
    m_logText = nullptr;
    m_linkThread = nullptr;
    m_previousLog = nullptr;
    m_ownLog = nullptr;
    m_transferRunning = false;
    m_transferThread = nullptr;
    m_transferThreads = 0;
    m_commandPort = nullptr;
    m_startRequests = 0;
}

// The order matters: the log target needs m_logText, which CreateControls makes, and messages
// about the command port reach the log text only once that target is active. False is returned
// only when the window itself cannot be created; a command port that does not open is logged and
// the window goes on.
bool CKelvoFrame::Create(wxWindow* parent, wxWindowID id, const wxString& caption,
                         const wxPoint& pos, const wxSize& size, long style)
{
    if (!wxFrame::Create(parent, id, caption, pos, size, style, "frame"))
        return false;
    CreateControls();
    Centre(wxBOTH);

    wxIconBundle icons;
    icons.AddIcon(GetIconResource("Icons/qtk32x32.xpm"));
    icons.AddIcon(GetIconResource("Icons/qtk16x16.xpm"));
    SetIcons(icons);

    // Every message of the library's log goes to the log text, without a time stamp.
    wxLog::DisableTimestamp();
    m_ownLog = new wxLogTextCtrl(m_logText);
    // SetActiveTarget hands back the target that was in use, and this window must keep it: the
    // destructor puts it back.
    m_previousLog = wxLog::SetActiveTarget(m_ownLog);

    m_commandPort = new CCommandPort(this, m_linkThread);
    // The program runs without its command port when another program holds it; the log says
    // so, for the companion programs that would use it.
    if (!m_commandPort->StartCommandServer())
        wxLogMessage("The command port 127.0.0.1:%d cannot be opened (another program is "
                     "listening on it): kelvo runs without it. The words dialup, hangup and "
                     "status still reach kelvo as command words (kelvo dialup).",
                     CCommandPort::ServerPort());
    CStatusNotifier::Open();

    // Negative widths are shares of the space left: -2 and -1 give the first field two thirds and
    // the second one third, so about 200 and 100 of 300 pixels. This replaces the single field set
    // in CreateControls.
    const int widths[2] = {-2, -1};
    m_statusBar->SetFieldsCount(2, widths);
    m_statusBar->SetStatusText("powered by Kelvo", 1);
    return true;
}

// Background work is stopped while the controls still exist, because waiting for the link thread
// handles events that may write to them. The -1 waits without a time limit, so destruction goes on
// only after the link thread has been deleted.
CKelvoFrame::~CKelvoFrame()
{
    CancelTransfer();
    EndLinkThread(-1);
    delete m_commandPort;
    m_commandPort = nullptr;
    CStatusNotifier::Close();
    if (m_ownLog) {
        // The log target writes to m_logText, which the base class destroys after this body. The
        // previous target is therefore put back first, so that a later message does not go to a
        // control that is gone. If someone else has installed another target since, that one stays
        // active.
        if (wxLog::GetActiveTarget() == m_ownLog) {
            wxLog::SetActiveTarget(m_previousLog);
            delete m_ownLog;
        }
        m_ownLog = nullptr;
    }
}

// The raw pointers made here are not deleted by this class: the frame owns its menu bar, tool bar,
// status bar and panel, menus belong to their menu bar or parent menu, and sizers belong to the
// panel. The members kept are plain references for the handlers.
void CKelvoFrame::CreateControls()
{
    wxMenuBar* menuBar = new wxMenuBar;

    wxMenu* program = new wxMenu;
    program->Append(ID_MENU_HIDE, _("&Hide"));
    program->Append(ID_MENU_SHOW, _("&Show"));
    program->AppendSeparator();
    program->Append(ID_MENU_START, _("&Start"));
    program->Append(ID_MENU_STOP, _("S&top"));
    program->Append(ID_MENU_FORCE_DISCONNECT, _("&Force Disconnect"));
    program->AppendSeparator();
    wxMenu* exportMenu = new wxMenu;
    exportMenu->Append(ID_MENU_EXPORT_LOCAL, _("To Local Computer"));
    exportMenu->Append(ID_MENU_EXPORT_SERVER, _("To Server"));
    exportMenu->Append(ID_MENU_EXPORT_SUPPORT, _("To Support"));
    exportMenu->Append(ID_MENU_EXPORT_FILE, _("To File"));
    program->Append(ID_MENU_EXPORT, _("Export Snapshot"), exportMenu);
    wxMenu* importMenu = new wxMenu;
    importMenu->Append(ID_MENU_IMPORT_LOCAL, _("From Local Computer"));
    importMenu->Append(ID_MENU_IMPORT_SERVER, _("From Server"));
    importMenu->Append(ID_MENU_IMPORT_FILE, _("From File"));
    program->Append(ID_MENU_IMPORT, _("Import Snapshot"), importMenu);
    program->AppendSeparator();
    program->Append(ID_MENU_REGISTRATION, _("Registration Wizard..."));
    program->Append(ID_MENU_DIALUP_INSTALLER, _("Modem/Dialup Installer..."));
    program->AppendSeparator();
    program->Append(wxID_EXIT, _("&Exit"));
    menuBar->Append(program, _("&Program"));

    wxMenu* options = new wxMenu;
    options->Append(wxID_PREFERENCES, _("&Settings..."));
    options->Append(ID_MENU_PRIMARY_USERS, _("&Manage Primary Users..."));
    options->Append(ID_MANAGE_SUB_ACCOUNTS, _("Manage &Sub Accounts..."));
    options->Append(ID_MENU_FILE_TRANSFER, _("File &Transfer Control..."));
    menuBar->Append(options, _("&Options"));

    wxMenu* tools = new wxMenu;
    tools->Append(ID_MENU_REQUEST_TRACKING, _("&Request Tracking Report..."));
    tools->Append(ID_MENU_VIEW_TRACKING, _("&View Last Tracking Report..."));
    tools->Append(ID_MENU_WEATHER, _("&Weather Observation Report..."));
    tools->AppendSeparator();
    tools->Append(ID_MENU_KEELWRITE, _("Post a &Blog to Keelwrite"));
    tools->AppendSeparator();
    tools->Append(ID_MENU_EXPLORE_MAIL, _("&Explore Mail..."));
    tools->AppendSeparator();
    tools->AppendCheckItem(ID_MENU_LUMO_FIREFOX, _("Launch Lumo with Accelerated &Firefox"));
    // Only a starting state: OnUpdateLumoFirefox and OnUpdateLumoExplorer then set both check
    // marks from the stored setting.
    tools->Check(ID_MENU_LUMO_FIREFOX, true);
    tools->AppendCheckItem(ID_MENU_LUMO_IE, _("Launch Lumo with Accelerated &Internet Explorer..."));
    tools->AppendSeparator();
    tools->Append(ID_MENU_LAUNCH_MAIL, _("Launch E-Mail Client"));
    tools->AppendSeparator();
    tools->Append(ID_MENU_PURGE_RESTART, _("&Purge Restart Files..."));
    menuBar->Append(tools, _("Too&ls"));

    wxMenu* filters = new wxMenu;
    filters->Append(ID_MENU_MAIL_FILTER, _("&Configure..."));
    filters->Append(ID_MENU_TOVRAND, _("&Manage Tovrand..."));
    menuBar->Append(filters, _("F&ilters"));

    wxMenu* view = new wxMenu;
    view->Append(ID_MENU_CLEAR_LOG, _("&Clear Log"));
    view->AppendSeparator();
    view->Append(ID_MENU_VIEW_APP_LOG, _("View &Transaction Log..."));
    view->Append(ID_MENU_VIEW_POP_LOG, _("View &POP Log"));
    view->Append(ID_MENU_VIEW_SMTP_LOG, _("View &SMTP Log"));
    view->Append(ID_MENU_VIEW_VSP_LOG, _("View S&erial Port Log"));
    menuBar->Append(view, _("&View"));

    wxMenu* help = new wxMenu;
    help->Append(wxID_HELP, _("&Help..."));
    help->AppendSeparator();
    help->Append(wxID_ABOUT, _("&About..."));
    menuBar->Append(help, _("&Help"));
    SetMenuBar(menuBar);

    m_toolBar = new wxToolBar(this, ID_TOOLBAR, wxDefaultPosition, wxDefaultSize,
                              wxTB_FLAT | wxTB_HORIZONTAL | wxTB_TEXT, "toolbar");
    m_toolBar->SetToolBitmapSize(wxSize(32, 32));
    struct Tool {
        int id;
        const char* label;
        const char* image;
        const char* help;
    };
    // Order in the table is order on the bar. An entry with a null label becomes a separator, so a
    // real tool must have a label; its help may be empty but not null, as the loop reads its first
    // character.
    const Tool tools1[] = {
        {ID_TOOL_START, "Start", "Icons/Icon32x32/start32x32.xpm", "Start mail transfer"},
        {ID_TOOL_STOP, "Stop", "Icons/Icon32x32/stop32x32.xpm", "Stop transfer and hangup"},
        {ID_TOOL_BREAK, "Break", "Icons/Icon32x32/break32x32.xpm",
         "Force dialup disconnect and hangup"},
        {0, nullptr, nullptr, nullptr},
        {ID_TOOL_EMAIL, "E-Mail", "Icons/Icon32x32/mail32x32.xpm", "Launch e-mail client"},
        {ID_TOOL_LUMO, "Lumo", "Icons/Icon32x32/lumo32x32.xpm",
         "Launch turbo charged Lumo browsing"},
        {ID_TOOL_KEELWRITE, "Keelwrite", "Icons/Icon32x32/keelwrite32x32.xpm", ""},
        {0, nullptr, nullptr, nullptr},
        {ID_TOOL_SPOOL, "Spool", "Icons/Icon32x32/spool32x32.xpm", "Explore Mailboxes"},
        {ID_TOOL_TOVRAND, "Tovrand", "Icons/Icon32x32/tovrand32x32.xpm",
         "Download or delete selected Tovrand on the server"},
        {0, nullptr, nullptr, nullptr},
    };
    for (const Tool& tool : tools1) {
        if (!tool.label) {
            m_toolBar->AddSeparator();
            continue;
        }
        wxString help = *tool.help ? wxGetTranslation(tool.help) : wxString();
        m_toolBar->AddTool(tool.id, wxGetTranslation(tool.label), GetBitmapResource(tool.image),
                           wxNullBitmap, wxITEM_NORMAL, help, help);
    }
    // Realize lays out the tools that were added, so it has to come before the width is measured
    // for the minimum size below. A tool added later would need another Realize and a new
    // measurement.
    m_toolBar->Realize();
    SetToolBar(m_toolBar);
    // Never so narrow that the last tools hide behind the tool bar's arrow.
    SetMinSize(wxSize(ClientToWindowSize(wxSize(AfxToolkitWidth(m_toolBar), 0)).x, -1));

    m_statusBar = new wxStatusBar(this, ID_STATUSBAR, wxST_SIZEGRIP | wxNO_BORDER, "statusBar");
    m_statusBar->SetFieldsCount(1);
    SetStatusBar(m_statusBar);

    wxPanel* panel = new wxPanel(this, ID_PANEL, wxDefaultPosition, wxDefaultSize,
                                 wxTAB_TRAVERSAL, "panel");
    wxBoxSizer* column = new wxBoxSizer(wxVERTICAL);
    panel->SetSizer(column);

    column->Add(new wxStaticLine(panel, wxID_STATIC, wxDefaultPosition, wxDefaultSize,
                                 wxLI_HORIZONTAL, "staticLine"),
                0, wxGROW, 0);
    column->Add(new wxStaticText(panel, wxID_STATIC, _("Mail Transfer Status:")), 0, wxALL, 2);

    // Two rows of three cells: a narrow spacer, a label and a gauge. Columns count from 0, so
    // growable column 2 is the gauge column, and it takes the extra width when the window is
    // widened. Cells fill in the order of the Add calls, so leaving one out would shift those
    // after it.
    wxFlexGridSizer* grid = new wxFlexGridSizer(2, 3, 0, 0);
    grid->AddGrowableCol(2);
    // Both gauges have a range of 100, so the progress events have to carry values from 0 to 100:
    // 40 fills two fifths of the bar.
    m_sendGauge = new wxGauge(panel, ID_SEND_GAUGE, 100, wxDefaultPosition, wxDefaultSize,
                              wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    m_receiveGauge = new wxGauge(panel, ID_RECEIVE_GAUGE, 100, wxDefaultPosition, wxDefaultSize,
                                 wxGA_HORIZONTAL | wxGA_SMOOTH, wxDefaultValidator, "gauge");
    m_sendGauge->SetValue(0);
    m_receiveGauge->SetValue(0);
    // A bar as high as the desktop draws one (a taller one is drawn at its bottom), level with
    // the middle of its label.
    auto bar = [&](wxGauge* gauge) {
        gauge->SetMinSize(wxSize(-1, AfxToolkitOwnHeight(gauge)));
        wxBoxSizer* middle = new wxBoxSizer(wxVERTICAL);
        middle->AddStretchSpacer();
        middle->Add(gauge, 0, wxGROW);
        middle->AddStretchSpacer();
        return middle;
    };
    grid->Add(3, 0, 0, wxALL, 2);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Send:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 2);
    grid->Add(bar(m_sendGauge), 0, wxGROW | wxALL, 2);
    grid->Add(3, 0, 0, wxALL, 2);
    grid->Add(new wxStaticText(panel, wxID_STATIC, _("Receive:")), 0,
              wxALIGN_RIGHT | wxALIGN_CENTER_VERTICAL | wxALL, 2);
    grid->Add(bar(m_receiveGauge), 0, wxGROW | wxALL, 2);
    column->Add(grid, 0, wxGROW, 0);

    column->Add(new wxStaticText(panel, wxID_STATIC, _("Log:")), 0, wxALL, 5);
    m_logText = new wxTextCtrl(panel, ID_LOG_TEXT, wxEmptyString, wxDefaultPosition, wxDefaultSize,
                               wxTE_MULTILINE | wxTE_READONLY | wxTE_RICH2 | wxTE_WORDWRAP,
                               wxDefaultValidator, "text");
    AfxShowScrollBars(m_logText);
    // The only item in the column with a proportion above 0, so the log text takes all the height
    // that the other rows leave.
    column->Add(m_logText, 1, wxGROW, 0);
}

// Only the folder of the tool images is accepted; another name gives the null bitmap. The rest of
// the name is not checked here but passed on to KelvoBitmapResource.
wxBitmap CKelvoFrame::GetBitmapResource(const wxString& name)
{
    if (!name.StartsWith("Icons/Icon32x32/"))
        return wxNullBitmap;
    return KelvoBitmapResource(name);
}

// Accepts exactly the two window icons that Create loads, so a further icon has to be added to
// this test as well, or it comes back as the null icon.
wxIcon CKelvoFrame::GetIconResource(const wxString& name)
{
    if (name != "Icons/qtk32x32.xpm" && name != "Icons/qtk16x16.xpm")
        return wxNullIcon;
    return KelvoIconResource(name);
}

// ---------------------------------------------------------------- posted events

long CKelvoFrame::LogTrimCount(long lastPosition)
{
    return lastPosition > LogTextLimit ? LogTextCut : 0;
}

// Trims before it appends, so the new text is never what gets cut, and the control can exceed the
// limit by the length of one message until the next call. One call removes a single portion, so a
// log far over the limit shrinks over several appends. The last step scrolls to the end.
void CKelvoFrame::AppendLogText(const wxString& text)
{
    if (!m_logText)
        return;
    long cut = LogTrimCount(m_logText->GetLastPosition());
    if (cut > 0)
        m_logText->Remove(0, cut);
    m_logText->AppendText(text);
    m_logText->ShowPosition(m_logText->GetLastPosition());
}

// Cancels the transfer and waits up to ms milliseconds for every counted transfer thread to report
// its end. The count falls in OnTransferEvent, so the loop has to deliver this window's events
// itself. With ms at 0 it makes one pass and then answers; false means that a thread has not
// reported yet. It must run on the main thread.
bool CKelvoFrame::EndTransfers(int ms)
{
    CancelTransfer();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        DeliverPendingEvents();
        if (m_transferThreads == 0)
            return true;
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ProcessPendingEvents expects a queue with something in it, hence the test. The library handles
// one queued event per call, so callers that wait for a certain event call this in a loop.
void CKelvoFrame::DeliverPendingEvents()
{
    if (m_pendingEvents && !m_pendingEvents->IsEmpty())
        ProcessPendingEvents();
}

// The sender allocates the string and gives it up with the event. It is freed here even when there
// is no log control, and the event's pointer is cleared so that nothing can use the freed string.
void CKelvoFrame::OnLogText(wxCommandEvent& event)
{
    std::unique_ptr<wxString> text(static_cast<wxString*>(event.GetClientData()));
    event.SetClientData(nullptr);
    if (text)
        AppendLogText(*text);
}

void CKelvoFrame::OnSendProgress(wxCommandEvent& event)
{
    if (m_sendGauge)
        m_sendGauge->SetValue(static_cast<int>(event.GetExtraLong()));
}

void CKelvoFrame::OnReceiveProgress(wxCommandEvent& event)
{
    if (m_receiveGauge)
        m_receiveGauge->SetValue(static_cast<int>(event.GetExtraLong()));
}

// Success and failure are the two results that end a thread, so only these lower the count that
// EndTransfers watches. The test for a count above 0 keeps it from going negative. A cancelled
// thread stays counted until its result arrives here, although m_transferThread no longer points
// to it.
void CKelvoFrame::OnTransferEvent(wxCommandEvent& event)
{
    long result = event.GetExtraLong();
    if ((result == kelvo_event::TransferSucceeded || result == kelvo_event::TransferFailed) &&
        m_transferThreads > 0)
        --m_transferThreads;
    switch (result) {
    case kelvo_event::TransferSucceeded: {
        // After a success the mail client is launched first, then the window is hidden if the
        // settings ask for it, and last the controls are made ready for another start. The
        // settings are read at this point, not when the transfer began.
        LaunchMailByKind(-1);
        CRegistry settings;
        if (settings.Mail.hidewhendone)
            Hide();
        ResetTransfer();
        break;
    }
    case kelvo_event::TransferFailed:
        ResetTransfer();
        break;
    default:
        break;
    }
}

void CKelvoFrame::OnLinkThreadEvent(wxCommandEvent& event)
{
    // Only the web-browsing thread posts these, and the window deletes it only after its end
    // has come here: a held link thread is never one that has gone.
    CLumoThread* browsing = dynamic_cast<CLumoThread*>(m_linkThread);
    if (!browsing)
        return;
    switch (event.GetExtraLong()) {
    case kelvo_event::LinkThreadEnded:
        // Its last act: it is waited for and deleted, and its gateway session ends.
        m_linkThread = nullptr;
        // The end event is posted by the thread while it is still running, so Wait lets it return
        // before its object is deleted. The member was cleared beforehand, which is also what
        // EndLinkThread looks for.
        browsing->Wait();
        delete browsing;
        break;
    case kelvo_event::LinkThreadRun:
        // The request is carried out here, on the main thread, with the text that the browsing
        // thread put into the event.
        browsing->StartRequested(event.GetString());
        break;
    default:
        break;
    }
}

// Ends whichever link is held and returns true once none is left. A negative ms waits without
// limit; otherwise false means that the browsing thread had not ended in time and is still held,
// so it may be asked again. The limit applies to the browsing thread only: the other kind of link
// is deleted at once, however long that takes.
bool CKelvoFrame::EndLinkThread(int ms)
{
    if (!m_linkThread)
        return true;
    CLumoThread* browsing = dynamic_cast<CLumoThread*>(m_linkThread);
    if (!browsing) {
        // The external-dialer link: deleting it waits for its thread and ends its session.
        wxThread* link = m_linkThread;
        m_linkThread = nullptr;
        delete link;
        return true;
    }
    // The web-browsing thread may still need the main thread (the start of its browser, a
    // failure box) before it ends: events are handled until its end has been.
    browsing->RequestEnd();
    // Also computed for a negative ms, where it lies in the past; the test for ms >= 0 in the loop
    // keeps it from being used.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        // Events may be waiting at the application object as well as at this window, and the
        // browsing thread can be blocked on one of them. Handling both is what lets it reach its
        // end.
        if (wxTheApp)
            wxTheApp->ProcessPendingEvents();
        DeliverPendingEvents();
        // OnLinkThreadEvent has cleared the member and deleted the thread, so from here browsing
        // may only be compared, not used.
        if (m_linkThread != browsing)
            return true;
        if (ms >= 0 && std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// ---------------------------------------------------------------- transfer control

void CKelvoFrame::RequestTransfer()
{
    QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::StartTransfer));
}

// Reads the flag under the lock that StartTransfer and ResetTransfer hold when they change it.
// Unlike StartTransfer it waits for the lock, so the answer is a real one and not a guess made
// while the lock was busy.
bool CKelvoFrame::IsTransferRunning()
{
    std::lock_guard<std::mutex> hold(g_transferLock);
    return m_transferRunning;
}

// Claims the running flag, disables the Start tool and starts the thread. A request made while a
// transfer runs, or while the lock is busy, is dropped and not queued, but it is still counted:
// after a start and a second request during it, m_startRequests has grown by 2 and
// m_transferThreads by 1.
void CKelvoFrame::StartTransfer()
{
    {
        std::unique_lock<std::mutex> hold(g_transferLock, std::try_to_lock);
        if (!hold.owns_lock() || m_transferRunning) {
            ++m_startRequests;
            return;
        }
        // Set before the lock is released, so no second request can pass the test while the thread
        // is still being prepared. The lock is not held during the slower steps below.
        m_transferRunning = true;
    }
    if (m_toolBar)
        m_toolBar->EnableTool(ID_TOOL_START, false);
    // Has to finish before the thread starts, as the two run one after the other only in this
    // order.
    CMailBot().SendAcct();
    m_transferThread = StartTransferThread(this);
    if (m_transferThread)
        ++m_transferThreads;
    // Counted last, so a change in the count means that the request has been dealt with and the
    // flag and thread pointer already show its outcome.
    ++m_startRequests;
}

// Tells the current thread to stop and lets go of it, so that a second call does not cancel the
// same thread twice. It neither clears the running flag nor lowers the thread count. The hang-up
// is tried even when no transfer runs, and leaves a connection that is to be kept open.
void CKelvoFrame::CancelTransfer()
{
    if (m_transferThread) {
        CancelTransferThread(m_transferThread);
        m_transferThread = nullptr;
    }
    HangUpUnlessKeptOpen();
}

// Resets the controls at once instead of waiting for the thread's end event; EndTransfers is the
// method that waits.
void CKelvoFrame::StopTransfer()
{
    CancelTransfer();
    ResetTransfer();
}

// Brings flag, Start tool and gauges back to the idle state, and does no harm when nothing was
// running. The pointer is cleared first, because a thread that has ended must not be cancelled
// later.
void CKelvoFrame::ResetTransfer()
{
    m_transferThread = nullptr;
    std::unique_lock<std::mutex> hold(g_transferLock, std::defer_lock);
    // Tries the lock and otherwise waits for it. Giving up, as StartTransfer does, would leave the
    // flag set, and each later start would then be refused.
    hold.try_lock() || (hold.lock(), true);
    m_transferRunning = false;
    if (m_toolBar)
        m_toolBar->EnableTool(ID_TOOL_START, true);
    if (m_sendGauge)
        m_sendGauge->SetValue(0);
    if (m_receiveGauge)
        m_receiveGauge->SetValue(0);
}

// Hangs up every dial-up connection, without the exception that CancelTransfer makes for one kept
// open. It does not cancel the transfer thread or reset its controls. The Stop tool is disabled
// while the hang-up runs.
void CKelvoFrame::ForceDisconnect()
{
    if (m_toolBar)
        m_toolBar->EnableTool(ID_TOOL_STOP, false);
    HangUpEveryDialup();
    if (m_toolBar)
        m_toolBar->EnableTool(ID_TOOL_STOP, true);
}

// Takes the kind and the program from the mail settings, whereas the end of a transfer passes a
// fixed -1 as the kind.
void CKelvoFrame::LaunchMailClient()
{
    CRegistry settings;
    LaunchMailByKind(settings.Mail.toolbarmailapp, ToLatin1(settings.Mail.mailapp));
}

// Starts web browsing unless the link is already taken. The question box runs its own event loop,
// so other commands can be handled while it is open; that is why the link is tested both before
// and after it.
void CKelvoFrame::LaunchLumo()
{
    if (m_linkThread)
        return;
    int answer = KelvoMessageBox(kBrowseQuestion, "Confirm Browse Online", wxYES_NO | wxCANCEL);
    // While the question was open, a command may have taken the link.
    if ((answer != wxYES && answer != wxNO) || m_linkThread)
        return;
    CLumoThread* browsing =
        new CLumoThread(this, answer == wxYES ? CLumoThread::Online : CLumoThread::Offline);
    // Stored before the thread is known to be usable, so the link counts as taken while the
    // message about the missing browser is open: the Lumo tool is disabled and another LaunchLumo
    // returns at once.
    m_linkThread = browsing;
    if (browsing->IsAvailable()) {
        // Once the thread runs, this method must not delete it. It stays in m_linkThread until its
        // end event reaches OnLinkThreadEvent.
        if (browsing->Run() == wxTHREAD_NO_ERROR)
            return;
        wxLogError("Could not start the web-browsing thread.");
    } else {
        KelvoMessageBox(kBrowserMissing, "Message", wxOK | wxCENTRE);
    }
    // It never ran: nothing to wait for.
    if (m_linkThread == browsing)
        m_linkThread = nullptr;
    delete browsing;
}

// ---------------------------------------------------------------- commands

void CKelvoFrame::OnHide(wxCommandEvent&)
{
    Hide();
}

// Show alone does not bring forward a window that is already visible behind others, hence Raise.
void CKelvoFrame::OnShow(wxCommandEvent&)
{
    Show(true);
    Raise();
}

void CKelvoFrame::OnStart(wxCommandEvent&)
{
    StartTransfer();
}

void CKelvoFrame::OnStop(wxCommandEvent&)
{
    StopTransfer();
}

void CKelvoFrame::OnForceDisconnect(wxCommandEvent&)
{
    ForceDisconnect();
}

// Writes the snapshot file that OnImportLocal reads back; both take its path from the application
// object, so they always agree on it.
void CKelvoFrame::OnExportLocal(wxCommandEvent&)
{
    CMailBot().ExportSettings(ToLatin1(wxGetApp().GetSnapshotIniPath()));
}

void CKelvoFrame::OnExportServer(wxCommandEvent&)
{
    CMailBot().UploadSnapshot();
    // The translated text is passed as an argument and not as the format, so a percent sign in a
    // translation is printed as it stands.
    wxLogMessage("%s", _("Snapshot will be uploaded to server on next connection."));
}

void CKelvoFrame::OnExportSupport(wxCommandEvent&)
{
    CMailBot().SendSupportSnapshot();
    wxLogMessage("%s", _("Snapshot will be mailed to support on next connection."));
}

// The dialog itself asks before an existing file is chosen for overwriting, so the export does not
// ask again. Cancelling leaves everything as it was.
void CKelvoFrame::OnExportFile(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Choose export file"), wxEmptyString, "snapshot.ini",
                        "INI Files (*.ini)|*.ini", wxFD_SAVE | wxFD_OVERWRITE_PROMPT,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    CMailBot().ExportSettings(ToLatin1(dialog.GetPath()));
}

void CKelvoFrame::OnImportLocal(wxCommandEvent&)
{
    CMailBot().ImportSettings(ToLatin1(wxGetApp().GetSnapshotIniPath()));
}

void CKelvoFrame::OnImportServer(wxCommandEvent&)
{
    CMailBot().RequestRestore();
    wxLogMessage("%s", _("Load snapshot from server request will be processed on next connection."));
}

// The dialog accepts only an existing file, and nothing is imported unless it is closed with OK.
void CKelvoFrame::OnImportFile(wxCommandEvent&)
{
    wxFileDialog dialog(this, _("Choose import file"), wxEmptyString, "snapshot.ini",
                        "INI Files (*.ini)|*.ini", wxFD_OPEN | wxFD_FILE_MUST_EXIST,
                        wxDefaultPosition, wxDefaultSize, "filedlg");
    if (dialog.ShowModal() != wxID_OK)
        return;
    CMailBot().ImportSettings(ToLatin1(dialog.GetPath()));
}

void CKelvoFrame::OnRegistrationWizard(wxCommandEvent&)
{
    RunRegistrationWizard(this);
}

void CKelvoFrame::OnDialupInstaller(wxCommandEvent&)
{
    RunDialPrep();
}

void CKelvoFrame::OnExit(wxCommandEvent&)
{
    wxGetApp().ConfirmExit();
}

void CKelvoFrame::OnSettings(wxCommandEvent&)
{
    ShowSettingsSheet(this, false);
}

void CKelvoFrame::OnPrimaryUsers(wxCommandEvent&)
{
    ShowKelvoDialog(KelvoDialog::PrimaryUsers, this);
}

// ShowKelvoDialog returns false when it has no such dialog to show, and the log then says so by
// name. File transfer, Keelwrite and mail filter work the same way.
void CKelvoFrame::OnManageSubAccounts(wxCommandEvent&)
{
    if (!ShowKelvoDialog(KelvoDialog::SubAccounts, this))
        NotAvailable(_("Sub Account Management"));
}

void CKelvoFrame::OnFileTransfer(wxCommandEvent&)
{
    if (!ShowKelvoDialog(KelvoDialog::FileTransfer, this))
        NotAvailable(_("File Transfer Control"));
}

void CKelvoFrame::OnRequestTracking(wxCommandEvent&)
{
    ShowKelvoDialog(KelvoDialog::TrackingReport, this);
}

// A failed launch is reported in the log text through AppendLogText, so it takes part in the
// trimming.
void CKelvoFrame::OnViewTracking(wxCommandEvent&)
{
    if (!CTrackReport().ShowReport())
        AppendLogText(_("Unable to launch last tracking report"));
}

void CKelvoFrame::OnWeather(wxCommandEvent&)
{
}

void CKelvoFrame::OnKeelwrite(wxCommandEvent&)
{
    if (!ShowKelvoDialog(KelvoDialog::Keelwrite, this))
        NotAvailable(_("Post a Blog Entry"));
}

void CKelvoFrame::OnExploreMail(wxCommandEvent&)
{
    ShowKelvoDialog(KelvoDialog::ViewMail, this);
}

// The choice is saved before LaunchLumo runs, so it stays stored even when the question is
// cancelled or the link is already taken. Here 0 stands for Firefox; OnLumoExplorer stores 1.
void CKelvoFrame::OnLumoFirefox(wxCommandEvent&)
{
    CRegistry settings;
    settings.Misc.toolbarlumoapp = 0;
    settings.SaveMisc();
    LaunchLumo();
}

void CKelvoFrame::OnLumoExplorer(wxCommandEvent&)
{
    CRegistry settings;
    settings.Misc.toolbarlumoapp = 1;
    settings.SaveMisc();
    LaunchLumo();
}

void CKelvoFrame::OnLaunchMail(wxCommandEvent&)
{
    LaunchMailClient();
}

void CKelvoFrame::OnPurgeRestart(wxCommandEvent&)
{
    PurgeRestartFiles(this);
}

void CKelvoFrame::OnMailFilter(wxCommandEvent&)
{
    if (!ShowKelvoDialog(KelvoDialog::MailFilter, this))
        NotAvailable(_("Server Side Mail Filtering"));
}

void CKelvoFrame::OnTovrand(wxCommandEvent&)
{
    ShowKelvoDialog(KelvoDialog::Tovrand, this);
}

// After clearing, the log is given a starting hint that depends on the lumointerface setting. The
// text is appended directly, since an empty log needs no trimming.
void CKelvoFrame::OnClearLog(wxCommandEvent&)
{
    if (!m_logText)
        return;
    m_logText->Clear();
    CRegistry settings;
    if (settings.Misc.lumointerface)
        m_logText->AppendText(_("\nPress the Lumo icon on the tool bar or double click the Lumo "
                                "icon on your Desktop to browse the Internet.\n\n"));
    else
        m_logText->AppendText(_("\nPress \"Start\" to start transfer\n\n"));
}

// Appends without trimming, so a long log file is shown whole. The control may then be well over
// its limit, and later AppendLogText calls cut it back portion by portion.
void CKelvoFrame::ShowLogFile(const std::string& text)
{
    if (m_logText)
        m_logText->AppendText(FromLatin1(text));
}

void CKelvoFrame::OnViewAppLog(wxCommandEvent&)
{
    ShowLogFile(CLogMon::ReadAppLog());
}

void CKelvoFrame::OnViewPopLog(wxCommandEvent&)
{
    ShowLogFile(CLogMon::ReadPop3Log());
}

void CKelvoFrame::OnViewSmtpLog(wxCommandEvent&)
{
    ShowLogFile(CLogMon::ReadSmtpLog());
}

void CKelvoFrame::OnViewVspLog(wxCommandEvent&)
{
    ShowLogFile(CLogMon::ReadVspLog());
}

void CKelvoFrame::OnHelp(wxCommandEvent&)
{
    wxGetApp().DisplayHelpContents();
}

void CKelvoFrame::OnAbout(wxCommandEvent&)
{
    ShowKelvoDialog(KelvoDialog::About, this);
}

// Stores nothing, unlike the two menu entries, so the browser setting keeps the value of the last
// menu choice.
void CKelvoFrame::OnLumoTool(wxCommandEvent&)
{
    LaunchLumo();
}

// The library sends update events again and again, so this reads just one value each time. When it
// is missing, the default 0 checks the Firefox entry; a stored 1 checks the Internet Explorer
// entry, and a 2 would check neither.
void CKelvoFrame::OnUpdateLumoFirefox(wxUpdateUIEvent& event)
{
    CRegistryBase settings;
    event.Check(settings.ReadInt("Misc", "toolbarlumoapp", 0) == 0);
}

void CKelvoFrame::OnUpdateLumoExplorer(wxUpdateUIEvent& event)
{
    CRegistryBase settings;
    event.Check(settings.ReadInt("Misc", "toolbarlumoapp", 0) == 1);
}

// Follows m_linkThread, so the tool is disabled for either kind of link and comes back without
// further code when the pointer is cleared.
void CKelvoFrame::OnUpdateLumoTool(wxUpdateUIEvent& event)
{
    event.Enable(!m_linkThread);
}

void CKelvoFrame::OnClose(wxCloseEvent& event)
{
    // Closing only hides the window; when the desktop session ends, the program ends too.
    if (!event.CanVeto()) {
        // A forced close, such as Close(true), also arrives as one that cannot be vetoed and ends
        // the program in the same way.
        wxGetApp().Kill();
        return;
    }
    Hide();
    // The veto tells the caller of Close that the window stays. It is kept in memory with its log,
    // and OnShow can bring it back.
    event.Veto();
}

// Here the translated text is the format itself, so each translation has to keep exactly one %s
// for the name of the feature.
void CKelvoFrame::NotAvailable(const wxString& what)
{
    wxLogMessage(_("%s is not available in this version."), what);
}
