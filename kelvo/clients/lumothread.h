// CLumoThread: the web-browsing thread. It drives one browser configurator (CInternetExplorer
// when Misc/lumointerface is set, else CFirefox) in its mode, 2 online with compression or
// 8 offline, and lives while the browser runs; the main window holds it as its link thread
// meanwhile, so a transfer leaves the link up.
//
// The thread is joinable: it never deletes itself, its holder deletes it once it has ended,
// so the holder's pointer is never left to a thread that has gone and the end of its gateway
// session can be waited for. How the main window uses it:
// - creates it (not yet running) for itself with the mode; runs it when IsAvailable is true,
//   else deletes it (it never ran) after saying the browser is not installed;
// - on kelvo_event::LinkThread with the extra long kelvo_event::LinkThreadRun: calls
//   StartRequested with the event's string (the thread waits for the started browser);
// - on kelvo_event::LinkThread with kelvo_event::LinkThreadEnded (the last thing the thread
//   does): forgets the thread, waits for it (wxThread::Wait) and deletes it;
// - to stop browsing (its own end): RequestEnd, a running browser is asked to close, and the
//   window goes on handling events (the thread may still show a box) until LinkThreadEnded
//   comes.
//
// Deleting the thread deletes the configurator: its gateway session ends (hang-up rule and
// notice 2) and Internet Explorer's settings are put back.
#pragma once

#include "kelvo/clients/lumo.h"
#include "platform/ipc/process.h"

#include <wx/thread.h>

#include <atomic>
#include <memory>
#include <string>

class wxEvtHandler;

class CLumoThread : public wxThread {
public:
    enum Mode { Online = 2, Offline = 8 };
    static constexpr int NoResult = -99999;

    // owner receives the thread's events (the main window). The thread is not run yet.
    CLumoThread(wxEvtHandler* owner, int mode);
    // A thread that was run is deleted only once it has ended (Wait).
    ~CLumoThread() override;

    // The browser can be run.
    bool IsAvailable();
    int GetMode() const { return m_mode; }
    CLumo* GetBrowser() { return m_browser.get(); }

    // On the main thread: starts the command line (without a shell) and hands the started
    // program to the thread waiting for it (SetResult).
    void StartRequested(const wxString& commandLine);
    static platform::ipc::ProcessHandle StartCommand(const wxString& commandLine);
    // On the main thread: the started program (an empty handle when none could be started).
    void SetResult(platform::ipc::ProcessHandle browser);
    // The process id handed over (0: none was started; NoResult while a start is awaited).
    int GetResult() const;

    // On this thread: asks the owner to start the command line and waits for the program.
    // Gives an empty handle when none was started, or when the thread is asked to end before
    // the answer came.
    platform::ipc::ProcessHandle RunOnMainThread(const std::string& commandLine);
    // From any thread: asks the thread to end without waiting for it (a running browser is
    // asked to close, a start being awaited is given up).
    void RequestEnd() { m_endRequested = true; }
    // On this thread: the thread is asked to end.
    bool IsAskedToEnd() { return m_endRequested || TestDestroy(); }

protected:
    ExitCode Entry() override;

private:
    void Post(int value, const wxString& text = wxString());

    wxEvtHandler* m_owner;
    int m_result;
    int m_mode;
    std::unique_ptr<CLumo> m_browser;
    platform::ipc::ProcessHandle m_started;  // handed over by the main thread
    bool m_waiting = false;                  // a start is awaited
    std::atomic<bool> m_endRequested{false};
};
