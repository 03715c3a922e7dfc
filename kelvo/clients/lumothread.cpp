#include "kelvo/clients/lumothread.h"

#include "kelvo/clients/firefox.h"
#include "kelvo/clients/internetexplorer.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"

#include <wx/event.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// Guards the result of every web-browsing thread.
std::mutex g_resultLock;
std::condition_variable g_resultChanged;

// How often a thread waiting for its browser looks whether it is asked to end.
const auto kEndCheck = std::chrono::milliseconds(100);

}  // namespace

CLumoThread::CLumoThread(wxEvtHandler* owner, int mode)
    : wxThread(wxTHREAD_JOINABLE), m_owner(owner), m_result(NoResult), m_mode(mode)
{
    // The thread itself is made by Run: one that is never run leaves nothing behind.
    if (CRegistry().Misc.lumointerface)
        m_browser.reset(new CInternetExplorer(this));
    else
        m_browser.reset(new CFirefox(this));
}

CLumoThread::~CLumoThread()
{
    // Its holder waits for its end first; a holder that did not is not left with a thread
    // running on a deleted object.
    if (IsAlive()) {
        RequestEnd();
        Wait();
    }
    // The configurator's end: its session closes and announces the end; Internet Explorer's
    // settings are put back.
    m_browser.reset();
    std::lock_guard<std::mutex> g(g_resultLock);
    m_started.Reset();
}

bool CLumoThread::IsAvailable()
{
    return m_browser->IsUsable();
}

wxThread::ExitCode CLumoThread::Entry()
{
    if (m_browser->IsUsable()) {
        std::string message;
        if (m_mode == Online) {
            if (!m_browser->RunOnline(message))
                KelvoMessageBox(wxString::Format("Connection failed. %s", FromLatin1(message)),
                                "Message", wxOK | wxCENTRE);
        } else if (m_mode == Offline) {
            if (!m_browser->RunOffline(message))
                KelvoMessageBox(FromLatin1(message), "Message", wxOK | wxCENTRE);
        }
    }
    Post(kelvo_event::LinkThreadEnded);
    Yield();
    return 0;
}

void CLumoThread::Post(int value, const wxString& text)
{
    if (!m_owner)
        return;
    wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, kelvo_event::LinkThread);
    event->SetExtraLong(value);
    event->SetString(text);
    m_owner->QueueEvent(event);
}

platform::ipc::ProcessHandle CLumoThread::StartCommand(const wxString& commandLine)
{
    return platform::ipc::SpawnCommandLine(ToLatin1(commandLine));
}

void CLumoThread::StartRequested(const wxString& commandLine)
{
    SetResult(StartCommand(commandLine));
}

void CLumoThread::SetResult(platform::ipc::ProcessHandle browser)
{
    std::lock_guard<std::mutex> g(g_resultLock);
    if (!m_waiting) {
        // The thread stopped waiting (it was asked to end): what was started goes again.
        if (browser.IsRunning())
            browser.RequestClose();
        return;
    }
    m_result = browser.IsValid() ? static_cast<int>(browser.Pid()) : 0;
    m_started = std::move(browser);
    g_resultChanged.notify_all();
}

int CLumoThread::GetResult() const
{
    std::lock_guard<std::mutex> g(g_resultLock);
    return m_result;
}

platform::ipc::ProcessHandle CLumoThread::RunOnMainThread(const std::string& commandLine)
{
    {
        std::lock_guard<std::mutex> g(g_resultLock);
        m_result = NoResult;
        m_started.Reset();
        m_waiting = true;
    }
    Post(kelvo_event::LinkThreadRun, FromLatin1(commandLine));
    std::unique_lock<std::mutex> g(g_resultLock);
    while (m_result == NoResult) {
        g.unlock();
        bool asked = IsAskedToEnd();
        g.lock();
        if (asked || !m_owner)
            break;
        g_resultChanged.wait_for(g, kEndCheck);
    }
    m_waiting = false;
    return std::move(m_started);
}
