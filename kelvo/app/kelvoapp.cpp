/*
 * Starts the program, owns its main window, local mail servers, log monitor, taskbar icon and
 * help, and takes them down again. Start finds the folders and configures the shared classes, then
 * runs either the settings mode, which ends at once, or the normal start, which enters the main
 * loop. Kill ends a running program from the main thread, and OnExit does the final cleaning up;
 * both use StopServices, which may run repeatedly. Worker threads that want a document opened
 * queue a request and wait while the main thread carries it out.
 */
#include "kelvo/app/kelvoapp.h"

#include "kelvo/app/frameservices.h"
#include "kelvo/app/kelvoframe.h"
#include "kelvo/app/startupfolders.h"
#include "kelvo/app/stclient.h"
#include "kelvo/app/stserver.h"
#include "kelvo/app/taskbaricon.h"
#include "kelvo/clients/internetexplorer.h"
#include "kelvo/clients/mozillabase.h"
#include "kelvo/clients/transparent.h"
#include "kelvo/core/associatedapp.h"
#include "kelvo/core/bzipclassfactory.h"
#include "kelvo/core/init.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/logmon.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/robot/trackreport.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/servers/pop3server.h"
#include "kelvo/servers/smtpserver.h"
#include "kelvo/settings/applyaccountsettings.h"
#include "kelvo/settings/autotransfertimer.h"
#include "kelvo/transfer/ipglue.h"
#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"

#include <wx/fs_arc.h>
#include <wx/filesys.h>
#include <wx/help.h>
#include <wx/image.h>
#include <wx/log.h>
#include <wx/snglinst.h>
#include <wx/taskbar.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>

#include <sys/stat.h>

namespace {

// Requests of worker threads to open a document on the main thread.
struct OpenRequest {
    // The three inputs are filled in before the request is queued and are not changed afterwards,
    // so the main thread reads them without the lock.
    std::string command;
    std::string arguments;
    std::string folder;
    // Both results are written under g_requestLock. The waiting thread looks at finished first,
    // and result keeps its false when the request is abandoned.
    bool finished = false;
    bool result = false;
};

// Guards the queue, the accept flag and the results of the requests. The one condition variable
// serves all waiting threads.
std::mutex g_requestLock;
std::condition_variable g_requestDone;
std::deque<std::shared_ptr<OpenRequest>> g_requests;
bool g_acceptRequests = true;

// Ends every request still waiting (the program is ending): their callers get false.
void AbandonRequests()
{
    // Refusing new requests and ending the queued ones happen under one lock, so no request can
    // slip in between and wait for a main loop that no longer runs.
    std::lock_guard<std::mutex> hold(g_requestLock);
    g_acceptRequests = false;
    for (auto& request : g_requests)
        request->finished = true;
    g_requests.clear();
    g_requestDone.notify_all();
}

// How long the end of the program waits for the local servers' connections to end.
constexpr int kConnectionWaitMs = 3000;
// How long the end of the program waits for a cancelled transfer to end.
constexpr int kTransferWaitMs = 10000;
// How long the end of the program waits for the web-browsing thread to end.
constexpr int kLinkWaitMs = 10000;

}  // namespace

// Stays -1 until Start finds another running instance; then it is 0 when that instance took the
// word, or stClient::NotTaken.
int KelvoApp::s_handedOverStatus = -1;

wxIMPLEMENT_CLASS(KelvoApp, wxApp);
wxIMPLEMENT_APP_NO_MAIN(KelvoApp);

// clang-format off
wxBEGIN_EVENT_TABLE(KelvoApp, wxApp)
    EVT_MENU(kelvo_event::ShowWindow, KelvoApp::OnShowFrame)
    EVT_MENU(kelvo_event::HideWindow, KelvoApp::OnHideFrame)
    EVT_MENU(kelvo_event::ConfirmExit, KelvoApp::OnConfirmExit)
    EVT_MENU(kelvo_event::Kill, KelvoApp::OnKill)
    EVT_MENU(kelvo_event::RunOnMainThread, KelvoApp::OnRunAssociatedApplication)
    EVT_TASKBAR_LEFT_DOWN(KelvoApp::OnTaskBarLeftDown)
    EVT_TIMER(kelvo_event::AutoTransferTimer, KelvoApp::OnAutoTransferTimer)
wxEND_EVENT_TABLE()
// clang-format on

KelvoApp::KelvoApp()
{
    Init();
}

void KelvoApp::Init()
{
    // The id routes the ticks to OnAutoTransferTimer through the event table; without it they
    // would not match the entry.
    m_timer.SetOwner(this, kelvo_event::AutoTransferTimer);
    m_frame = nullptr;
    m_pop3 = nullptr;
    m_smtp = nullptr;
    m_logMon = nullptr;
    m_help = nullptr;
    m_taskBarIcon = nullptr;
    m_firstRun = false;
    m_logInterval = 100;
}

// Covers a program that ends without Kill. After Kill the pointers are null and these steps do
// nothing, also when Kill had to leave the window alive for a thread still running.
KelvoApp::~KelvoApp()
{
    m_timer.Stop();
    StopServices();
    delete m_taskBarIcon;
    m_taskBarIcon = nullptr;
    if (m_frame) {
        delete m_frame;
        m_frame = nullptr;
    }
    delete m_help;
    m_help = nullptr;
    UnloadDiagnosticLibrary();
}

bool KelvoApp::OnInit()
{
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i)
        args.push_back(argv[i].utf8_string());
    // When this is false wxWidgets enters no main loop and does not call OnExit.
    return Start(argc > 0 ? argv[0].utf8_string() : std::string(), args);
}

bool KelvoApp::Start(const std::string& argv0, const std::vector<std::string>& args)
{
    {
        // An earlier OnExit in the same process leaves the flag false, so each start opens the
        // queue again.
        std::lock_guard<std::mutex> hold(g_requestLock);
        g_acceptRequests = true;
    }
    // The registered message that announces dial-ups and session ends gets its number first
    // (in the platform root of this run).
    CIPGlue::BroadcastMessageId();
    // The diagnostic library is one of the platform's modules: its absence is only noted in
    // the log.
    if (!m_diagnostic)
        m_diagnostic = LoadLibraryA(DiagnosticLibrary);
    // Remembered here, but logged only after a successful normal start.
    bool diagnosticLoaded = m_diagnostic != nullptr;

    // One instance per user: a second start hands its first word to the running instance and
    // ends.
    std::string word = args.empty() ? std::string() : args[0];
    {
        // Keeps wxWidgets' own log messages quiet while the instance checker is made; logging
        // returns at the end of the block.
        wxLogNull quiet;
        m_checker = stServer::CreateInstanceChecker();
    }
    if (m_checker && m_checker->IsAnotherRunning()) {
        // This return comes before folders, settings and mail clients are touched, so a second
        // start changes nothing that the running instance uses.
        s_handedOverStatus =
            stClient::SendToRunningInstance(wxString::FromUTF8(word)) ? 0 : stClient::NotTaken;
        return false;
    }
    // The window is asked for at each call and not copied: the server starts before the frame
    // exists and gets null until then, and again once Kill has let go of it.
    if (!m_ipcServer)
        m_ipcServer.reset(stServer::Start([this]() -> wxWindow* { return m_frame; }));

    // Each handler is looked up first, so that a second Start in one process does not register it
    // twice. wxImage owns the handlers it is given.
    if (!wxImage::FindHandler(wxBITMAP_TYPE_XPM))
        wxImage::AddHandler(new wxXPMHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_PNG))
        wxImage::AddHandler(new wxPNGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_JPEG))
        wxImage::AddHandler(new wxJPEGHandler);
    if (!wxImage::FindHandler(wxBITMAP_TYPE_GIF))
        wxImage::AddHandler(new wxGIFHandler);

    SetAppName(AppName);
    SetVendorName(VendorName);

    std::string currentFolder = wxGetCwd().utf8_string();
    std::string programFolder = FindProgramDirectory(argv0, currentFolder, "MYAPPDIR");
    struct stat folder {};
    // An empty folder name is caught first, so stat sees only a real path. The message tells the
    // cases apart: nothing found names the start command, a path that is no folder names the path.
    if (programFolder.empty() || stat(programFolder.c_str(), &folder) != 0 ||
        !S_ISDIR(folder.st_mode)) {
        wxString message = wxString::Format(
            "The program folder of kelvo cannot be found (%s). Start kelvo by its full path, "
            "put its folder on PATH, or set MYAPPDIR to the folder that holds it.",
            programFolder.empty() ? wxString("started as \"" + wxString::FromUTF8(argv0) + "\"")
                                  : wxString::FromUTF8(programFolder) + " is no folder");
        // Also written to stderr, for a start from a terminal.
        std::fprintf(stderr, "kelvo: %s\n", message.utf8_str().data());
        KelvoMessageBox(message, "Kelvo", wxOK | wxICON_ERROR);
        return false;
    }
    // The paths set here feed CInit::Configure below, and the CInit objects made later in the
    // start rely on that configuration. Keep this order.
    SetFolders(programFolder);
    m_firstRun = TakeFirstRunFlag();
    CInit::Configure(GetSpoolDirectory(), GetMainIniPath(), GetNetIniPath());
    // An account that a settings import brings becomes the local mail user at once.
    InstallAccountSettingsApplier();
    // The settings sheet's Miscellaneous page restarts the automatic-transfer timer on OK.
    SetAutoTransferTimerRestarter([this] { RestartAutoTransferTimer(); });
    // The bzip2 streams are found by the toolkit's filter lookup.
    wxBZipClassFactory::Register();
    // The mail clients and the browser profiles sit in the program folder.
    CMozillaBase::SetProgramFolder(GetProgramDirectory());
    // Internet Explorer's settings that a web-browsing run which never ended left changed.
    CInternetExplorer::RestoreSavedSettings();

    // Returns false even when all went well, because the settings mode has finished its work by
    // then and needs no main loop.
    if (word == "setup")
        return RunSettingsMode(args, currentFolder);
    bool started = RunNormalStart(word, currentFolder);
    if (started && !diagnosticLoaded)
        wxLogMessage("Failed to load harrowdek");
    return started;
}

void KelvoApp::SetFolders(const std::string& programFolder)
{
    // The peers folder and the ini files follow the spool folder that was found, while the scripts
    // stay under the program folder. With the program in /opt/kelvo the scripts are in
    // /opt/kelvo/spool/ppp/scripts, wherever the spool is.
    std::string spool = FindSpoolDirectory(programFolder);
    platform::MakeDirs(spool, 0755);
    m_programDir.AssignDir(wxString::FromUTF8(programFolder));
    m_spoolDir.AssignDir(wxString::FromUTF8(spool));
    m_peersDir.AssignDir(wxString::FromUTF8(spool + "/ppp/peers"));
    m_scriptsDir.AssignDir(wxString::FromUTF8(programFolder + "/spool/ppp/scripts"));
    m_mainIni.Assign(wxString::FromUTF8(spool), "Kelvo.Ini");
    m_netIni.Assign(wxString::FromUTF8(spool), "Net.Ini");
    m_snapshotIni.Assign(wxString::FromUTF8(spool), "snapshot.ini");
}

void KelvoApp::SetUpMailClientFromSettings(const std::string& folder, bool firstRun)
{
    CRegistry settings;
    SetUpMailClient(folder, ToLatin1(settings.Gateway.username),
                    ToLatin1(settings.Gateway.password), ToLatin1(settings.Gateway.realname),
                    ToLatin1(settings.Sat.domain), settings.Sat.relayflag,
                    ToLatin1(settings.GetAppName()), firstRun);
}

bool KelvoApp::RunSettingsMode(const std::vector<std::string>& args,
                               const std::string& currentFolder)
{
    // Exactly "setup" and one more word name the folder; "setup" alone, or with two or more
    // further words, uses the current folder.
    std::string folder = args.size() == 2 ? args[1] : currentFolder;
    SetUpMailClientFromSettings(folder, false);
    ShowSettingsSheet(nullptr, true);
    // Called by hand, because wxWidgets skips OnExit when the start returns false.
    OnExit();
    return false;
}

bool KelvoApp::RunNormalStart(const std::string& word, const std::string& currentFolder)
{
    {
        CRegistry settings;
        if (settings.Gateway.username.empty() || settings.Gateway.password.empty()) {
            // Without a user name or password the registration wizard runs first, with a temporary
            // frame as top window. That frame is deleted and the top window cleared before the
            // real one is made.
            m_frame = new CKelvoFrame;
            SetTopWindow(m_frame);
            RunRegistrationWizard(nullptr);
            delete m_frame;
            m_frame = nullptr;
            SetTopWindow(nullptr);
        }
    }
    // Stands after the wizard and reads the settings afresh, so the mail set-up does not work from
    // the values tested above.
    SetUpMailClientFromSettings(currentFolder, m_firstRun);

    CInit ini;
    m_frame = new CKelvoFrame(nullptr, ID_KELVOFRAME, _("Kelvo Rarovozi Duverev"),
                              wxDefaultPosition, wxSize(655, 400),
                              wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER |
                                  wxFRAME_NO_TASKBAR);
    // 500 by 400, or wider where its tools need it.
    wxSize frameSize(500, 400);
    // Each dimension grows separately: a minimum of 620 by 300 gives 620 by 400. The size passed
    // to the constructor is replaced here.
    frameSize.IncTo(m_frame->GetMinSize());
    m_frame->SetSize(frameSize);
    SetTopWindow(m_frame);
    {
        CRegistry settings;
        // Both names must be set for the edition title; with either one empty the title is plain
        // "Kelvo".
        if (!settings.Agent.AppName.empty() && !settings.Agent.CompanyName.empty())
            m_frame->SetTitle(wxString::Format("%s - %s Edition", settings.Agent.AppName,
                                               settings.Agent.CompanyName));
        else
            m_frame->SetTitle("Kelvo");
    }
    // A "minimized" start never shows the window (showing and hiding it at once could leave
    // the window manager with a shown window).
    if (word != "minimized")
        m_frame->Show(true);
    m_taskBarIcon = new CTaskBarIcon;
    m_taskBarIcon->ShowIconAndStartMonitor(FromLatin1(ini.GetOutBox()));

    // What a crash left half done is finished before the servers take new mail.
    RecoveryResult recovery = RecoverLocalDelivery(MailFolders::Load(GetMainIniPath()));
    if (recovery.redelivered > 0 || recovery.staleRemoved > 0)
        wxLogMessage("Local delivery finished after a break: %d queued mail(s) delivered, %d temporary file(s) removed.",
                     recovery.redelivered, recovery.staleRemoved);
    for (const std::string& failure : recovery.failed)
        wxLogMessage("Local delivery failed: %s; the mail stays queued.", failure.c_str());
    m_pop3 = new CPop3Server(GetMainIniPath());
    m_smtp = new CSMTPServer(GetMainIniPath());
    m_logMon = new CLogMon(m_frame, m_logInterval);

    CTransparent::SetMainWindow(m_frame);
    CTransparent::InstallTriggers();
    CTrackReport::SetProgramFolder(GetProgramDirectory());
    CTrackReport::SetDocumentOpener(
        [](const std::string& command, const std::string& arguments, const std::string& folder) {
            return wxGetApp().RunAssociatedApplication(command, arguments, folder);
        });
    // The check holds the window's pointer itself, not m_frame. StopServices must therefore remove
    // it before the window is deleted, as Kill and the destructor both do.
    CKelvoFrame* frame = m_frame;
    SetLinkHeldCheck([frame] { return frame->HasLinkThread(); });

    if (!m_pop3 || !m_smtp || !m_logMon) {
        KelvoMessageBox(_("FATAL: Could not startup threads"), _("Fatal Error"),
                        wxOK | wxICON_ERROR);
        Kill();
        return false;
    }
    RestartAutoTransferTimer();
    // The flag is static because the handler stays registered for the whole process; a second
    // start must not add another. The handler lets wxFileSystem open files inside archives.
    static bool archiveHandler = false;
    if (!archiveHandler) {
        wxFileSystem::AddHandler(new wxArchiveFSHandler);
        archiveHandler = true;
    }
    wxString helpFile = m_programDir.GetPathWithSep() + "kelvo.chm";
    if (wxFileExists(helpFile)) {
        m_help = new wxHelpController;
        // A controller that cannot open the file is not kept. With m_help null the help functions
        // write a log line instead, and the start still counts as successful.
        if (!m_help->Initialize(helpFile)) {
            delete m_help;
            m_help = nullptr;
        }
    }
    return true;
}

bool KelvoApp::SetUpMailClient(const std::string& folder, const std::string& user,
                               const std::string& password, const std::string& displayName,
                               const std::string& domain, bool relay, const std::string& appName,
                               bool firstRun)
{
    CInit ini;
    // In the lines below the call stands left of "&& ok", so each step runs even after an earlier
    // one failed, and the result is true only when all succeeded.
    bool ok = ini.SetMailPath();
    ok = ini.SetDomain(domain) && ok;
    // The flag is passed on inverted: a relay setting of true calls SetRelay(false).
    ok = ini.SetRelay(!relay) && ok;
    if (!user.empty()) {
        // The old entry goes first, so that AddUser writes the present password. With an empty
        // user name the local users stay as they are.
        ini.DeletePassword(user);
        ok = ini.AddUser(user, password) && ok;
    }
    // Adds a slash only where one is missing: "/home/a" and "/home/a/" both give "/home/a/kelvo",
    // and an empty folder gives just "kelvo".
    std::string launcher = folder + (folder.empty() || folder.back() == '/' ? "" : "/") + "kelvo";
    SetUpMailClients(launcher, user, password, displayName, appName, firstRun);
    return ok;
}

void KelvoApp::ShowFrame(bool show)
{
    // There is no window before the normal start and after Kill; late show and hide requests then
    // do nothing.
    if (!m_frame)
        return;
    if (!show) {
        m_frame->Hide();
        return;
    }
    m_frame->Show(true);
    // Queued rather than handled at once, so the log is cleared when the event loop gets to it,
    // after the window has been shown and raised.
    m_frame->GetEventHandler()->QueueEvent(new wxCommandEvent(wxEVT_MENU, kelvo_event::ClearLog));
    m_frame->Raise();
}

void KelvoApp::ConfirmExit()
{
    // The window is shown first so that the question has a visible parent. No, Cancel and closing
    // the box all count as staying.
    ShowFrame(true);
    int answer = KelvoMessageBox(
        _("You should never exit this program. Doing so will prevent your e-mail client from "
          "working properly. Continue?"),
        _("Do you really want to exit?"), wxYES_NO | wxCANCEL, m_frame);
    if (answer == wxYES)
        Kill();
    else if (m_taskBarIcon)
        m_taskBarIcon->RestoreIcon();  // the icon's Exit took it away for the question
}

// Each pointer is cleared after its delete, so Kill, OnExit and the destructor can call this one
// after another. The servers and the monitor are stopped before they are deleted, and the hooks
// that reach the window are removed here, while it still exists.
void KelvoApp::StopServices()
{
    m_timer.Stop();
    CTransparent::SetMainWindow(nullptr);
    CTransparent::RemoveTriggers();
    if (m_pop3) {
        m_pop3->Stop();
        delete m_pop3;
        m_pop3 = nullptr;
    }
    if (m_smtp) {
        m_smtp->Stop();
        delete m_smtp;
        m_smtp = nullptr;
    }
    if (m_logMon) {
        m_logMon->Stop();
        delete m_logMon;
        m_logMon = nullptr;
    }
    CTrackReport::SetDocumentOpener(nullptr);
    SetLinkHeldCheck(nullptr);
}

void KelvoApp::Kill()
{
    StopServices();
    delete m_help;
    m_help = nullptr;
    if (m_taskBarIcon) {
        m_taskBarIcon->StopOutboxMonitor();
        delete m_taskBarIcon;
        m_taskBarIcon = nullptr;
    }
    if (m_frame) {
        CKelvoFrame* frame = m_frame;
        // Cleared before the waiting starts: from here on the timer, the show and hide events and
        // the IPC server find no window, though it still exists.
        m_frame = nullptr;
        // A transfer thread and the web-browsing thread post to the window until they end, so
        // the window stays until then; one that does not end in time keeps it (the program
        // ends all the same).
        if (!frame->EndTransfers(kTransferWaitMs) || !frame->EndLinkThread(kLinkWaitMs)) {
            // When the transfer does not end in time, the link thread is not waited for at all.
            // The window is only hidden, so its being destroyed cannot end the main loop, which is
            // why the loop is left explicitly.
            frame->Hide();
            ExitMainLoop();
            return;
        }
        // What the stopped threads posted last still reaches the window (and is freed).
        frame->DeliverPendingEvents();
        // Destroy leaves the deletion to the event loop, so handlers of the window that are still
        // running can return first.
        frame->Destroy();
    }
}

void KelvoApp::WaitForConnections()
{
    // The counts are static and outlive the server objects, which StopServices has already
    // deleted. The loop looks every 10 ms and gives up after 3000 ms; the steady clock keeps that
    // limit when the system time is changed.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectionWaitMs);
    while ((CPop3Server::ActiveConnections() > 0 || CSMTPServer::ActiveConnections() > 0) &&
           std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

void KelvoApp::UnloadDiagnosticLibrary()
{
    if (m_diagnostic)
        FreeLibrary(m_diagnostic);
    // With the handle cleared, the second call, from the destructor after OnExit, frees nothing
    // twice.
    m_diagnostic = nullptr;
}

int KelvoApp::OnExit()
{
    CMailBot::SetAccountSettingsApplier(nullptr);
    SetAutoTransferTimerRestarter(nullptr);
    // The IPC server goes before the instance checker, so as long as it takes words a second start
    // still sees a running instance.
    m_ipcServer.reset();
    m_checker.reset();
    StopServices();
    // Comes before the wait for connections: the main loop has ended, and a worker thread blocked
    // in RunAssociatedApplication would otherwise never return.
    AbandonRequests();
    WaitForConnections();
    UnloadDiagnosticLibrary();
    return wxApp::OnExit();
}

void KelvoApp::RestartAutoTransferTimer()
{
    // With automatic updates switched off, or an interval of zero or less, the timer simply stays
    // stopped.
    m_timer.Stop();
    CRegistry settings;
    // Minutes as milliseconds; an interval too long for the timer waits as long as it can.
    long long ms = static_cast<long long>(settings.Tracking.UpdateInterval) * 60000;
    if (settings.Tracking.AutomaticUpdates && ms > 0)
        m_timer.Start(static_cast<int>(std::min<long long>(ms, INT_MAX)), wxTIMER_CONTINUOUS);
}

void KelvoApp::DisplayHelpContents()
{
    if (m_help)
        m_help->DisplayContents();
    else
        wxLogMessage("%s", _("The help file kelvo.chm is not installed."));
}

void KelvoApp::DisplayHelpSection(const wxString& section)
{
    if (m_help)
        m_help->DisplaySection(section);
    else
        wxLogMessage("%s", _("The help file kelvo.chm is not installed."));
}

bool KelvoApp::RunAssociatedApplication(const std::string& command, const std::string& arguments,
                                        const std::string& folder)
{
    // The main thread must not queue a request and wait, as it would be waiting for itself.
    if (wxThread::IsMain())
        return RunAssociatedCommand(command, arguments, folder);
    auto request = std::make_shared<OpenRequest>();
    request->command = command;
    request->arguments = arguments;
    request->folder = folder;
    // Held from the test of the flag until the wait lets it go, so AbandonRequests either refuses
    // this request or finds it in the queue.
    std::unique_lock<std::mutex> hold(g_requestLock);
    if (!g_acceptRequests)
        return false;
    g_requests.push_back(request);
    wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, kelvo_event::RunOnMainThread);
    // The handler does not read this text; it takes the oldest request from the queue, whichever
    // event woke it.
    event->SetString(FromLatin1(command));
    QueueEvent(event);
    // The condition is tested again at each wake-up, because one signal wakes the callers of other
    // requests too.
    g_requestDone.wait(hold, [&] { return request->finished; });
    return request->result;
}

void KelvoApp::OnRunAssociatedApplication(wxCommandEvent&)
{
    std::shared_ptr<OpenRequest> request;
    {
        std::lock_guard<std::mutex> hold(g_requestLock);
        // An event can outlive its request when AbandonRequests has emptied the queue.
        if (g_requests.empty())
            return;
        request = g_requests.front();
        g_requests.pop_front();
    }
    // Runs without the lock, so other threads can queue requests while the document is being
    // opened. The shared pointer keeps the request alive.
    bool result = RunAssociatedCommand(request->command, request->arguments, request->folder);
    {
        std::lock_guard<std::mutex> hold(g_requestLock);
        request->result = result;
        request->finished = true;
    }
    // Wakes all waiting threads: with notify_one the signal could go to the caller of another
    // request, and the right one would sleep on.
    g_requestDone.notify_all();
}

void KelvoApp::OnShowFrame(wxCommandEvent&)
{
    ShowFrame(true);
}

void KelvoApp::OnHideFrame(wxCommandEvent&)
{
    ShowFrame(false);
}

void KelvoApp::OnConfirmExit(wxCommandEvent&)
{
    ConfirmExit();
}

void KelvoApp::OnKill(wxCommandEvent&)
{
    Kill();
}

void KelvoApp::OnTaskBarLeftDown(wxTaskBarIconEvent&)
{
    ShowFrame(true);
}

void KelvoApp::OnAutoTransferTimer(wxTimerEvent&)
{
    // The tick only queues the window's start command and does not transfer by itself; without a
    // window it is dropped.
    if (m_frame)
        m_frame->GetEventHandler()->QueueEvent(
            new wxCommandEvent(wxEVT_MENU, kelvo_event::StartTransfer));
}
