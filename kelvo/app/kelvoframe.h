// CKelvoFrame: the program's one main window. Two progress gauges (send and receive), the
// running log, the menus and the tool bar from which transfers start and stop and every other
// window opens, and the target of the events that worker threads post (kelvo/core/
// kelvoevents.h). Closing it only hides it; KelvoApp::Kill destroys it.
//
// Only one transfer runs at a time: Start takes the process-wide transfer lock with a try-lock
// and does nothing while a transfer runs.
#pragma once

#include "kelvo/clients/transferwindow.h"

#include <wx/frame.h>

#include <atomic>
#include <cstdint>
#include <string>

class wxGauge;
class wxLog;
class wxStatusBar;
class wxTextCtrl;
class wxThread;
class wxToolBar;
class CCommandPort;
class CMailThread;

// Window and command ids.
enum KelvoFrameId {
    ID_KELVOFRAME = 10000,
    ID_MENU_START = 10001,
    ID_MENU_HIDE = 10002,
    ID_MENU_STOP = 10003,
    ID_MENU_FORCE_DISCONNECT = 10004,
    ID_STATUSBAR = 10007,
    ID_MENU_PRIMARY_USERS = 10009,
    ID_MANAGE_SUB_ACCOUNTS = 10010,
    ID_MENU_REQUEST_TRACKING = 10011,
    ID_MENU_VIEW_TRACKING = 10012,
    ID_MENU_WEATHER = 10013,
    ID_MENU_EXPLORE_MAIL = 10014,
    ID_MENU_LUMO_FIREFOX = 10015,
    ID_MENU_LUMO_IE = 10016,
    ID_MENU_PURGE_RESTART = 10019,
    ID_MENU_MAIL_FILTER = 10020,
    ID_MENU_TOVRAND = 10021,
    ID_MENU_CLEAR_LOG = 10022,
    ID_MENU_VIEW_APP_LOG = 10023,
    ID_MENU_VIEW_POP_LOG = 10024,
    ID_MENU_VIEW_SMTP_LOG = 10025,
    ID_MENU_VIEW_VSP_LOG = 10026,
    ID_PANEL = 10031,
    ID_TOOLBAR = 10032,
    ID_TOOL_START = 10033,
    ID_TOOL_STOP = 10034,
    ID_TOOL_BREAK = 10035,
    ID_TOOL_EMAIL = 10036,
    ID_TOOL_LUMO = 10037,
    ID_TOOL_KEELWRITE = 10038,
    ID_TOOL_SPOOL = 10040,
    ID_TOOL_TOVRAND = 10041,
    ID_SEND_GAUGE = 10043,
    ID_RECEIVE_GAUGE = 10044,
    ID_LOG_TEXT = 10045,
    ID_MENU_SHOW = 10238,
    ID_MENU_REGISTRATION = 10258,
    ID_MENU_DIALUP_INSTALLER = 10259,
    ID_MENU_LAUNCH_MAIL = 10261,
    ID_MENU_FILE_TRANSFER = 10276,
    ID_MENU_KEELWRITE = 10285,
    ID_MENU_EXPORT = 10316,
    ID_MENU_EXPORT_LOCAL = 10317,
    ID_MENU_EXPORT_SERVER = 10318,
    ID_MENU_EXPORT_SUPPORT = 10319,
    ID_MENU_IMPORT = 10320,
    ID_MENU_EXPORT_FILE = 10321,
    ID_MENU_IMPORT_LOCAL = 10322,
    ID_MENU_IMPORT_SERVER = 10323,
    ID_MENU_IMPORT_FILE = 10324,
};

class CKelvoFrame : public wxFrame, public CTransferWindow {
    wxDECLARE_CLASS(CKelvoFrame);
    wxDECLARE_EVENT_TABLE();

public:
    // The log text is cut by this many characters before an append once it holds more than
    // LogTextLimit.
    static constexpr long LogTextLimit = 1048576;
    static constexpr long LogTextCut = 102400;

    // No window (a placeholder main window while the first-run sign-up runs).
    CKelvoFrame();
    CKelvoFrame(wxWindow* parent, wxWindowID id = ID_KELVOFRAME,
                const wxString& caption = "Kelvo Rarovozi Duverev",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(655, 400),
                long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER |
                             wxFRAME_NO_TASKBAR);
    ~CKelvoFrame() override;

    bool Create(wxWindow* parent, wxWindowID id = ID_KELVOFRAME,
                const wxString& caption = "Kelvo Rarovozi Duverev",
                const wxPoint& pos = wxDefaultPosition, const wxSize& size = wxSize(655, 400),
                long style = wxCAPTION | wxCLOSE_BOX | wxSYSTEM_MENU | wxRESIZE_BORDER |
                             wxFRAME_NO_TASKBAR);

    // Transfer control.
    void StartTransfer();
    void StopTransfer();
    void ResetTransfer();
    void ForceDisconnect();
    bool HasLinkThread() const { return m_linkThread != nullptr; }
    // The local command port (null without a window).
    CCommandPort* GetCommandPort() const { return m_commandPort; }
    void LaunchMailClient();
    // Web browsing: asks online or offline, then runs the web-browsing thread as the link
    // thread (or says the browser is not installed). Nothing while a link thread is held.
    void LaunchLumo();
    // Ends the held link thread: an external-dialer link at once (its session ends), a
    // web-browsing thread by asking it to end and handling events until its end has come
    // (ms, negative: without limit). True when no link thread is held any more.
    bool EndLinkThread(int ms);

    // CTransferWindow (any thread).
    void RequestTransfer() override;
    bool IsTransferRunning() override;
    uint64_t TransferRequestsHandled() override { return m_startRequests; }

    // How many characters an append first removes from a log text of length lastPosition.
    static long LogTrimCount(long lastPosition);
    // Appends text to the log view as a log event does (trimmed first when too long).
    void AppendLogText(const wxString& text);

    // Cancels a running transfer and waits up to ms until every transfer thread has posted its
    // end (which is handled); false when one still runs.
    bool EndTransfers(int ms);

    // Handles the events queued for the window now (the program's end, after the threads that
    // post them have stopped).
    void DeliverPendingEvents();

    static bool ShowToolTips() { return true; }
    wxBitmap GetBitmapResource(const wxString& name);
    wxIcon GetIconResource(const wxString& name);

    wxTextCtrl* GetLogText() const { return m_logText; }
    wxGauge* GetSendGauge() const { return m_sendGauge; }
    wxGauge* GetReceiveGauge() const { return m_receiveGauge; }

private:
    void Init();
    void CreateControls();

    // Posted events.
    void OnLogText(wxCommandEvent& event);
    void OnSendProgress(wxCommandEvent& event);
    void OnReceiveProgress(wxCommandEvent& event);
    void OnTransferEvent(wxCommandEvent& event);
    void OnLinkThreadEvent(wxCommandEvent& event);

    // Commands.
    void OnHide(wxCommandEvent& event);
    void OnShow(wxCommandEvent& event);
    void OnStart(wxCommandEvent& event);
    void OnStop(wxCommandEvent& event);
    void OnForceDisconnect(wxCommandEvent& event);
    void OnExportLocal(wxCommandEvent& event);
    void OnExportServer(wxCommandEvent& event);
    void OnExportSupport(wxCommandEvent& event);
    void OnExportFile(wxCommandEvent& event);
    void OnImportLocal(wxCommandEvent& event);
    void OnImportServer(wxCommandEvent& event);
    void OnImportFile(wxCommandEvent& event);
    void OnRegistrationWizard(wxCommandEvent& event);
    void OnDialupInstaller(wxCommandEvent& event);
    void OnExit(wxCommandEvent& event);
    void OnSettings(wxCommandEvent& event);
    void OnPrimaryUsers(wxCommandEvent& event);
    void OnManageSubAccounts(wxCommandEvent& event);
    void OnFileTransfer(wxCommandEvent& event);
    void OnRequestTracking(wxCommandEvent& event);
    void OnViewTracking(wxCommandEvent& event);
    void OnWeather(wxCommandEvent& event);
    void OnKeelwrite(wxCommandEvent& event);
    void OnExploreMail(wxCommandEvent& event);
    void OnLumoFirefox(wxCommandEvent& event);
    void OnLumoExplorer(wxCommandEvent& event);
    void OnLaunchMail(wxCommandEvent& event);
    void OnPurgeRestart(wxCommandEvent& event);
    void OnMailFilter(wxCommandEvent& event);
    void OnTovrand(wxCommandEvent& event);
    void OnClearLog(wxCommandEvent& event);
    void OnViewAppLog(wxCommandEvent& event);
    void OnViewPopLog(wxCommandEvent& event);
    void OnViewSmtpLog(wxCommandEvent& event);
    void OnViewVspLog(wxCommandEvent& event);
    void OnHelp(wxCommandEvent& event);
    void OnAbout(wxCommandEvent& event);
    void OnLumoTool(wxCommandEvent& event);

    void OnUpdateLumoFirefox(wxUpdateUIEvent& event);
    void OnUpdateLumoExplorer(wxUpdateUIEvent& event);
    void OnUpdateLumoTool(wxUpdateUIEvent& event);

    void OnClose(wxCloseEvent& event);

    // The first half of Stop: cancel the transfer thread, forget it, hang up unless the
    // connection stays open.
    void CancelTransfer();
    // Appends a whole log file (View menu).
    void ShowLogFile(const std::string& text);
    // A command whose window is not part of this build.
    void NotAvailable(const wxString& what);

    wxToolBar* m_toolBar;
    wxStatusBar* m_statusBar;
    wxGauge* m_sendGauge;
    wxGauge* m_receiveGauge;
    wxTextCtrl* m_logText;
    wxThread* m_linkThread;
    wxLog* m_previousLog;
    wxLog* m_ownLog;
    bool m_transferRunning;
    CMailThread* m_transferThread;
    int m_transferThreads;  // transfer threads whose end has not arrived yet
    CCommandPort* m_commandPort;
    std::atomic<uint64_t> m_startRequests;
};
