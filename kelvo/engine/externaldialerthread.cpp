#include "kelvo/engine/externaldialerthread.h"

#include "kelvo/engine/dialuplink.h"

#include <wx/log.h>

CExternalDialerThread::CExternalDialerThread()
    : CIPGlue(nullptr, false), wxThread(wxTHREAD_DETACHED)
{
    if (Create() != wxTHREAD_NO_ERROR || Run() != wxTHREAD_NO_ERROR)
        wxLogError("Could not start the thread that holds the link for another program.");
}

CExternalDialerThread::~CExternalDialerThread() = default;

bool CExternalDialerThread::HangUp(std::string& message)
{
    bool said = TrySendBye(message);
    // The serial-device lock belongs to the thread that took it when dialling: the link is
    // taken down here, not on the waiting thread, so that the lock is really given back.
    try {
        Close();
    } catch (CBlockingSocketException* e) {
        delete e;
    }
    if (m_createdDeviceLock) {
        CDialupLink::DestroyDeviceLock(m_deviceLock);
        m_deviceLock.reset();
        m_createdDeviceLock = false;
    }
    Delete();
    return said;
}

wxThread::ExitCode CExternalDialerThread::Entry()
{
    while (!TestDestroy())
        Sleep(WaitStepMs);
    return 0;
}
