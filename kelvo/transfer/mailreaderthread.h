// CMailReaderThread: the receive half of a concurrent transfer attempt, on a connection of its
// own over the link that the attempt's first session brought up (it never dials). Joinable:
// the attempt waits for it. Its outcome does not change the attempt's result.
#pragma once

#include <wx/thread.h>

class CMail;

class CMailReaderThread : public wxThread {
public:
    // Creates and starts the thread at once on the session (not owned).
    explicit CMailReaderThread(CMail* session);
    ~CMailReaderThread() override;

    // False when the thread could not be started (then there is nothing to wait for).
    bool IsRunning() const { return m_started; }

protected:
    // ReloadAndOpenSocket, ReceiveIncoming, SendBye. A connection failure is logged in the
    // session's log (BYE is not sent); any other failure ends the thread silently.
    ExitCode Entry() override;

private:
    CMail* m_session;
    bool m_started = false;
};
