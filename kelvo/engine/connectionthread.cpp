/*
 * Runs one connection on a detached thread: Launch starts a heap object its caller must not touch
 * afterwards, Entry passes the socket to Serve, and the destructor releases the place, so the
 * slots must outlive the thread.
 */
#include "kelvo/engine/connectionthread.h"

CConnectionThread::CConnectionThread(SOCKET s, uint32_t peer, std::shared_ptr<CServerLog> log,
                                     CLocalServer::Slots& slots)
    : wxThread(wxTHREAD_DETACHED), m_socket(s), m_peer(peer), m_log(std::move(log)), m_slots(slots)
{
}

CConnectionThread::~CConnectionThread()
{
    m_slots.Release(m_peer);
}

bool CConnectionThread::Launch(CConnectionThread* thread)
{
    if (thread->Create() != wxTHREAD_NO_ERROR || thread->Run() != wxTHREAD_NO_ERROR) {
        delete thread;
        return false;
    }
    return true;
}

wxThread::ExitCode CConnectionThread::Entry()
{
    Serve(m_socket, *m_log);
    return 0;
}
