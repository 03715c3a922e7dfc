// CMailThread: one mail transfer on a worker thread of its own. It makes one attempt, or
// several when Connection/persist asks for retries (Connection/attempts of them, with a pause
// of Connection/secs seconds after each failed one but the last), and tells the owner once, at
// its end, whether the transfer succeeded: the command event ResultEvent, whose extra long
// value is Succeeded or Failed. Detached: it deletes itself when it ends.
//
// An attempt makes a session of the batch protocol (Mail/blockrestart, the default) or of the
// per-message protocol, connects (dialling when needed), sends and receives (in turn, or with
// Mail/concurrency at the same time on a second connection in a CMailReaderThread), says
// goodbye, hangs up unless the link is to stay, and writes its connection row.
//
// Cancel (main thread) may come at any time: it stops the running sessions, ends a pause at
// once, and hangs up as HangUpUnlessLeaveOpen does. The thread object is gone once the thread
// has ended, which may be before its result is handled: an owner that cannot tell calls
// CancelTransfer with its pointer, which leaves an ended thread alone.
#pragma once

#include <wx/thread.h>

class CMail;
class CMailReaderThread;
class CRegistry;
class wxEvtHandler;
class wxWindow;

class CMailThread : public wxThread {
public:
    static constexpr int ResultEvent = 70101;
    static constexpr int Succeeded = 70102;
    static constexpr int Failed = 70106;

    // Creates and starts the thread at once. The owner receives the result (and, when it is a
    // window, the sessions' progress events).
    explicit CMailThread(wxEvtHandler* owner);
    ~CMailThread() override;

    // Stops the transfer (see above). Returns nothing: the thread ends by itself and posts its
    // result (Failed).
    void Cancel();
    // Cancel of the thread when it still runs; nothing when it has ended (the pointer is only
    // compared, never followed, then).
    static void CancelTransfer(const CMailThread* thread);

    // The number of first sessions the attempts of this program run have made; the first one
    // starts the application log afresh.
    static int SessionCount();

protected:
    ExitCode Entry() override;
    // One attempt; true when it failed.
    bool Attempt(int attempt, int count, int pause);

private:
    CMail* NewSession(const CRegistry& settings, bool freshLog) const;
    void PostResult(bool failed);
    // Ends the attempt's sessions and receiving thread (see Attempt).
    void EndSessions(bool keepLink);

    wxEvtHandler* m_owner;
    wxWindow* m_window;
    CMail* m_first = nullptr;
    CMail* m_second = nullptr;
    CMailReaderThread* m_reader = nullptr;
    bool m_running = false;
    bool m_cancel = false;
};
