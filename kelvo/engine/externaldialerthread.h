// CExternalDialerThread: holds the link to the gateway for another program on the machine
// (the local command port's and the IPC service's "dialup", "hangup" and "status"). It is a
// gateway session whose own detached thread only waits until it is asked to end.
//
// How the main window uses it (it holds it as its link thread):
// - "dialup" with no link thread held: creates one (it starts waiting at once), holds it and
//   calls TryConnectAndLogin on it from the main thread. A failed connection keeps it held.
// - "hangup" (or the command-port client gone): HangUp on it, and forgets it. The good-bye is
//   sent, the socket is closed, the dial-up is hung up unless the connection is "Network
//   Connection" or Connection/leaveopen is set, and the serial-device lock this session made
//   goes, all on the main thread, which dialled and so owns the lock; then the thread is asked
//   to end, ends within 250 ms and deletes itself, and the end of the session is announced
//   (notice 2).
// - "status": the link is up while it holds one and IsDialupConnected is true.
#pragma once

#include "kelvo/engine/ipglue.h"

#include <wx/thread.h>

#include <string>

class CExternalDialerThread : public CIPGlue, public wxThread {
public:
    static constexpr int WaitStepMs = 250;

    // The gateway session (no owner window, no fresh log), then the thread, run at once.
    CExternalDialerThread();
    // The thread part goes first, then the gateway session ends.
    ~CExternalDialerThread() override;

    // On the thread that connected (the main thread): TrySendBye, the end of the link, then
    // the thread is asked to end (wxThread::Delete); the object deletes itself. Returns what
    // TrySendBye returned, with its message.
    bool HangUp(std::string& message);

protected:
    // Waits in steps of WaitStepMs until asked to end.
    ExitCode Entry() override;
};
