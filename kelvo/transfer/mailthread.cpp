#include "kelvo/transfer/mailthread.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/ipglue.h"
#include "kelvo/transfer/mail.h"
#include "kelvo/transfer/mailpro.h"
#include "kelvo/transfer/mailreaderthread.h"
#include "kelvo/transfer/mailregular.h"

#include <wx/event.h>
#include <wx/window.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>

namespace {

// The transfer critical section: the running thread's sessions, receiving thread and flags
// against Cancel. The set holds the threads that have not ended, so Cancel never touches one
// that has deleted itself.
std::mutex g_transfer;
std::condition_variable g_cancelled;
std::set<const CMailThread*>& LiveThreads()
{
    static auto* live = new std::set<const CMailThread*>;
    return *live;
}

std::atomic<int> g_sessionCount{0};

bool IsDialup(const CRegistry& s)
{
    return ToLatin1(s.Connection.connection) != CIPGlue::NetworkConnection;
}

}  // namespace

CMailThread::CMailThread(wxEvtHandler* owner)
    : wxThread(wxTHREAD_DETACHED), m_owner(owner), m_window(dynamic_cast<wxWindow*>(owner))
{
    {
        std::lock_guard<std::mutex> hold(g_transfer);
        LiveThreads().insert(this);
    }
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR) {
        // No thread runs: nothing will delete this object, but the owner still learns the end.
        {
            std::lock_guard<std::mutex> hold(g_transfer);
            LiveThreads().erase(this);
        }
        PostResult(true);
    }
}

CMailThread::~CMailThread() = default;

int CMailThread::SessionCount()
{
    return g_sessionCount;
}

void CMailThread::PostResult(bool failed)
{
    if (!m_owner)
        return;
    wxCommandEvent event(wxEVT_MENU, ResultEvent);
    event.SetExtraLong(failed ? Failed : Succeeded);
    wxPostEvent(m_owner, event);
}

wxThread::ExitCode CMailThread::Entry()
{
    int count = 1;
    int pause = 0;
    {
        CRegistry settings;
        if (settings.Connection.persist) {
            count = settings.Connection.attempts;
            pause = settings.Connection.secs;
        }
    }
    // At least one attempt is made; a pause is never negative.
    if (count < 1)
        count = 1;
    if (pause < 0)
        pause = 0;

    bool failed = true;
    for (int i = 1; failed && i <= count; ++i) {
        {
            std::lock_guard<std::mutex> hold(g_transfer);
            if (m_cancel)
                break;
            m_running = true;
        }
        if (i == count)
            pause = 0;
        failed = Attempt(i, count, pause);
        std::unique_lock<std::mutex> hold(g_transfer);
        if (failed && pause > 0)
            g_cancelled.wait_for(hold, std::chrono::seconds(pause), [this] { return m_cancel; });
        if (m_cancel)
            break;
    }

    // Gone from the live set before the owner can learn of the end. A canceled transfer
    // reports failure even when its sessions stopped between two steps without one.
    {
        std::lock_guard<std::mutex> hold(g_transfer);
        LiveThreads().erase(this);
        failed = failed || m_cancel;
    }
    PostResult(failed);
    return nullptr;
}

CMail* CMailThread::NewSession(const CRegistry& settings, bool freshLog) const
{
    if (settings.Mail.blockrestart)
        return new CMailPro(m_window, freshLog);
    return new CMailRegular(m_window, freshLog);
}

bool CMailThread::Attempt(int attempt, int count, int pause)
{
    CRegistry settings;
    const bool fresh = g_sessionCount.fetch_add(1) == 0;
    CMail* first = NewSession(settings, fresh);
    // A link that a link thread holds survives the attempt, also a failure's close on the way.
    if (CDialupLink::IsLinkHeld())
        first->KeepLinkOpen();
    {
        std::lock_guard<std::mutex> hold(g_transfer);
        m_first = first;
        if (m_cancel)
            first->Stop();
    }

    first->Log("Attempt " + std::to_string(attempt) + " of " + std::to_string(count));
    first->Log("Opening connection to " + ToLatin1(settings.Gateway.gateway));
    if (IsDialup(settings))
        first->Log("Connecting to " + ToLatin1(settings.Connection.connection) + "...");

    bool failed = false;
    try {
        first->Connect();
        if (!settings.Mail.concurrency || settings.Misc.hiprioritymsg) {
            first->SendOutgoing();
            first->ReceiveIncoming();
            CRegistry().ClearHighPriority();
        } else {
            CMail* second = NewSession(settings, false);
            if (CDialupLink::IsLinkHeld())
                second->KeepLinkOpen();
            CMailReaderThread* reader;
            {
                std::lock_guard<std::mutex> hold(g_transfer);
                m_second = second;
                if (m_cancel)
                    second->Stop();
                reader = m_reader = new CMailReaderThread(second);
            }
            first->SendOutgoing();
            if (reader->IsRunning())
                reader->Wait();
            std::lock_guard<std::mutex> hold(g_transfer);
            m_reader = nullptr;
            delete reader;
        }
        first->SendBye();
        first->Log("Mail transaction complete");
        if (!CDialupLink::IsLinkHeld() && IsDialup(settings) && !settings.Connection.leaveopen) {
            first->Log("Hanging up...");
            first->Close();
            CRegistry().ClearHighPriority();
        }
    } catch (CBlockingSocketException* e) {
        char text[4096];
        e->GetErrorMessage(text, sizeof text);
        delete e;
        first->Log(text);
        failed = true;
    } catch (int code) {
        if (code != CMail::LoginRefused)
            first->Log("Unknown exception");
        failed = true;
    } catch (...) {
        first->Log("Unknown exception");
        failed = true;
    }

    settings.SaveCrewCount();
    const bool keepLink = CDialupLink::IsLinkHeld();
    if (keepLink)
        first->KeepLinkOpen();
    if (!failed || pause == 0)
        first->Log("Finished.");
    else
        first->Log("Sleeping " + std::to_string(pause) + " seconds before next attempt");
    first->RecordConnection();
    EndSessions(keepLink);
    return failed;
}

void CMailThread::EndSessions(bool keepLink)
{
    CMail* first;
    CMail* second;
    CMailReaderThread* reader;
    {
        // Once the pointers are gone, Cancel cannot reach the sessions; they end outside the
        // section, so a hang-up does not keep Cancel (the main thread) waiting.
        std::lock_guard<std::mutex> hold(g_transfer);
        first = m_first;
        second = m_second;
        reader = m_reader;
        m_first = m_second = nullptr;
        m_reader = nullptr;
        m_running = false;
    }
    delete first;
    if (second) {
        if (keepLink)
            second->KeepLinkOpen();
        // A receiving thread still running (its sending side failed first): it is stopped by
        // ending its connection and waited for, never killed.
        second->Stop();
        if (reader) {
            second->Interrupt();
            if (reader->IsRunning())
                reader->Wait();
            delete reader;
        }
        delete second;
    }
}

void CMailThread::Cancel()
{
    CancelTransfer(this);
}

void CMailThread::CancelTransfer(const CMailThread* thread)
{
    bool hangUp;
    {
        std::lock_guard<std::mutex> hold(g_transfer);
        if (LiveThreads().count(thread) == 0)
            return;  // ended already
        // Alive while the section is held: it leaves the live set under the section.
        CMailThread* t = const_cast<CMailThread*>(thread);
        t->m_cancel = true;
        g_cancelled.notify_all();
        hangUp = t->m_running;
        if (t->m_running) {
            if (t->m_second)
                t->m_second->Stop();
            if (t->m_first)
                t->m_first->Stop();
        }
    }
    if (hangUp)
        HangUpUnlessLeaveOpen();
}
