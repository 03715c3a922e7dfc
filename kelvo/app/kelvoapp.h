// KelvoApp: the application object of kelvo. It finds the program and spool folders and the
// ini files, sets up the mail clients, creates and owns the long-lived objects (main window,
// local POP3 and SMTP servers, log monitor, help, automatic-transfer timer) and answers the
// commands that show, hide and end the program. Everything here runs on the main thread;
// worker threads reach it through posted events (kelvo/core/kelvoevents.h) and through
// RunAssociatedApplication.
#pragma once

#include <wx/app.h>
#include <wx/filename.h>
#include <wx/timer.h>

#include <memory>
#include <string>
#include <vector>

class CKelvoFrame;
class CLogMon;
class CPop3Server;
class CSMTPServer;
class CTaskBarIcon;
class stServer;
class wxHelpControllerBase;
class wxSingleInstanceChecker;
class wxTaskBarIconEvent;

class KelvoApp : public wxApp {
    wxDECLARE_CLASS(KelvoApp);
    wxDECLARE_EVENT_TABLE();

public:
    // The application and vendor names that root the per-user settings.
    static constexpr const char* AppName = "QTK Kelvo";
    static constexpr const char* VendorName = "Brenmoor, LLC";
    // The diagnostic library, loaded by name and held until exit (never called); its absence
    // is only noted in the log.
    static constexpr const char* DiagnosticLibrary = "Harrowdek.dll";

    KelvoApp();
    ~KelvoApp() override;

    bool OnInit() override;
    int OnExit() override;

    // The exit status of a start that handed its word to another instance after the toolkit
    // had started (two first starts at once); -1 for any other start.
    static int HandedOverStatus() { return s_handedOverStatus; }

    // The start with the given command-line arguments (without the program name); false when
    // the program is to end. OnInit runs it with the real command line.
    bool Start(const std::string& argv0, const std::vector<std::string>& args);

    CKelvoFrame* GetFrame() const { return m_frame; }
    CTaskBarIcon* GetTaskBarIcon() const { return m_taskBarIcon; }
    // Shows (and raises, after clearing the log) or hides the main window.
    void ShowFrame(bool show);
    void ConfirmExit();
    void Kill();
    void RestartAutoTransferTimer();
    void DisplayHelpContents();
    void DisplayHelpSection(const wxString& section);

    // Opens a document or runs a program with the desktop's associations, from any thread:
    // on the main thread at once, from another thread through the main thread's event loop
    // (the caller waits). False when nothing was opened, or when the program ends first.
    bool RunAssociatedApplication(const std::string& command, const std::string& arguments,
                                  const std::string& folder);

    static bool SetUpMailClient(const std::string& folder, const std::string& user,
                                const std::string& password, const std::string& displayName,
                                const std::string& domain, bool relay, const std::string& appName,
                                bool firstRun);

    std::string GetProgramDirectory() const { return m_programDir.GetPath().utf8_string(); }
    std::string GetSpoolDirectory() const { return m_spoolDir.GetPath().utf8_string(); }
    std::string GetPeersDirectory() const { return m_peersDir.GetPath().utf8_string(); }
    std::string GetScriptsDirectory() const { return m_scriptsDir.GetPath().utf8_string(); }
    std::string GetMainIniPath() const { return m_mainIni.GetFullPath().utf8_string(); }
    std::string GetNetIniPath() const { return m_netIni.GetFullPath().utf8_string(); }
    wxString GetSnapshotIniPath() const { return m_snapshotIni.GetFullPath(); }
    bool IsFirstRun() const { return m_firstRun; }
    const wxTimer& GetAutoTransferTimer() const { return m_timer; }
    CLogMon* GetLogMonitor() const { return m_logMon; }
    CPop3Server* GetPop3Server() const { return m_pop3; }
    CSMTPServer* GetSmtpServer() const { return m_smtp; }

    // The batch interval of the log monitor that Start makes (tests shorten it).
    void SetLogMonitorInterval(int ms) { m_logInterval = ms; }

private:
    void Init();
    void SetFolders(const std::string& programFolder);
    bool RunSettingsMode(const std::vector<std::string>& args, const std::string& currentFolder);
    bool RunNormalStart(const std::string& word, const std::string& currentFolder);
    // The mail-client set-up with the settings as they are now.
    void SetUpMailClientFromSettings(const std::string& folder, bool firstRun);
    void StopServices();
    void UnloadDiagnosticLibrary();
    void WaitForConnections();

    void OnShowFrame(wxCommandEvent& event);
    void OnHideFrame(wxCommandEvent& event);
    void OnConfirmExit(wxCommandEvent& event);
    void OnKill(wxCommandEvent& event);
    void OnRunAssociatedApplication(wxCommandEvent& event);
    void OnTaskBarLeftDown(wxTaskBarIconEvent& event);
    void OnAutoTransferTimer(wxTimerEvent& event);

    wxFileName m_programDir;
    wxFileName m_spoolDir;
    wxFileName m_peersDir;
    wxFileName m_scriptsDir;
    wxFileName m_mainIni;
    wxFileName m_netIni;
    wxFileName m_snapshotIni;
    wxTimer m_timer;
    CKelvoFrame* m_frame;
    CPop3Server* m_pop3;
    CSMTPServer* m_smtp;
    CLogMon* m_logMon;
    wxHelpControllerBase* m_help;
    struct ModuleTag* m_diagnostic = nullptr;  // the library's handle (HMODULE)
    CTaskBarIcon* m_taskBarIcon;
    // One instance per user: the instance lock and the service second starts hand words to.
    std::unique_ptr<wxSingleInstanceChecker> m_checker;
    std::unique_ptr<stServer> m_ipcServer;
    bool m_firstRun;
    int m_logInterval;
    static int s_handedOverStatus;
};

wxDECLARE_APP(KelvoApp);
