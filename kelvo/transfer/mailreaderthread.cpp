#include "kelvo/transfer/mailreaderthread.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/transfer/mail.h"

CMailReaderThread::CMailReaderThread(CMail* session)
    : wxThread(wxTHREAD_JOINABLE), m_session(session)
{
    m_started = Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR;
}

CMailReaderThread::~CMailReaderThread() = default;

wxThread::ExitCode CMailReaderThread::Entry()
{
    try {
        m_session->ReloadAndOpenSocket();
        m_session->ReceiveIncoming();
        m_session->SendBye();
    } catch (CBlockingSocketException* e) {
        char text[4096];
        e->GetErrorMessage(text, sizeof text);
        delete e;
        // A stop ends a blocked read by shutting the connection down: the stop is the cause.
        m_session->Log(m_session->IsStopped() ? CMail::CancelText : text);
    } catch (...) {
    }
    return nullptr;
}
