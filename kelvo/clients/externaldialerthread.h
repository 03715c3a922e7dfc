// CExternalDialerThread: holds the link to the gateway for another program on the machine
// (the local command port's and the IPC service's "dialup", "hangup" and "status"). It is a
// gateway session whose own detached thread only waits until it is asked to end.
//
// How the main window uses it (it holds it as its link thread):
// - "dialup" with no link thread held: creates one (it starts waiting at once), holds it and
//   calls TryConnectAndLogin on it from the main thread. A failed connection keeps it held.
// - "hangup" (or the command-port client gone): HangUp on it, and forgets it. The good-bye is
//   sent, the waiting thread is asked to end and waited for, and the gateway session ends: the
//   socket is closed, the dial-up is hung up unless the connection is "Network Connection" or
//   Connection/leaveopen is set, the serial-device lock this session made goes (on the main
//   thread, which dialled and so owns it) and the end is announced (notice 2). All of it is
//   over when HangUp returns, so a "dialup" right after it cannot meet the old session's end,
//   and a program that ends right after it does not cut that end short.
// - "status": the link is up while it holds one and IsDialupConnected is true.
// - at its own end, the window deletes a held link: the same end without the good-bye.
//
// The thread is joinable, so that its end can be waited for: it never deletes itself.
#pragma once

#include "kelvo/transfer/ipglue.h"

#include <wx/thread.h>

#include <string>

class CExternalDialerThread : public CIPGlue, public wxThread {
public:
    static constexpr int WaitStepMs = 250;

    // The gateway session (no owner window, no fresh log), then the thread, run at once.
    CExternalDialerThread();
    // On the thread that connected (the main thread): the thread is asked to end and waited
    // for, then the gateway session ends.
    ~CExternalDialerThread() override;

    // On the thread that connected (the main thread): TrySendBye, then the object is deleted
    // (the thread's end waited for, the gateway session ended) before this returns. Returns
    // what TrySendBye returned, with its message.
    bool HangUp(std::string& message);

protected:
    // Waits in steps of WaitStepMs until asked to end.
    ExitCode Entry() override;
};
