/*
 * Receives mail on a second thread that runs one session from opening its socket to BYE.
 */
#include "kelvo/transfer/mailreaderthread.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/transfer/mail.h"

CMailReaderThread::CMailReaderThread(CMail* session)
    : wxThread(wxTHREAD_JOINABLE), m_session(session)
{
    // Entry may start before the constructor returns, so m_session is set first.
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
        // Thrown by pointer, so it is freed once its text is copied.
        delete e;
        m_session->Log(text);
    } catch (...) {
    }
    return nullptr;
}
