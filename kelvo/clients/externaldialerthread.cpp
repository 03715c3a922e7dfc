#include "kelvo/clients/externaldialerthread.h"

#include <wx/log.h>

CExternalDialerThread::CExternalDialerThread()
    : CIPGlue(nullptr, false), wxThread(wxTHREAD_JOINABLE)
{
    if (Run() != wxTHREAD_NO_ERROR)
        wxLogError("Could not start the thread that holds the link for another program.");
}

CExternalDialerThread::~CExternalDialerThread()
{
    // The thread part goes first: a joinable thread is waited for here (it ends within one
    // wait step). The gateway session's end (CIPGlue) follows on this thread.
    if (IsAlive())
        Delete();
}

bool CExternalDialerThread::HangUp(std::string& message)
{
    bool said = TrySendBye(message);
    delete this;
    return said;
}

wxThread::ExitCode CExternalDialerThread::Entry()
{
    while (!TestDestroy())
        Sleep(WaitStepMs);
    return 0;
}
