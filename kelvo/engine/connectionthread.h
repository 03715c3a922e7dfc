// CConnectionThread: the thread of one connection of a local mail server. Detached: it serves
// the connection to its end and deletes itself. It holds the place among the server's
// connections that the server took for it, and gives it back when it is deleted (also when it
// could not start).
#pragma once

#include "kelvo/core/blockingsocketsys.h"
#include "kelvo/engine/localserver.h"
#include "kelvo/engine/serverlog.h"

#include <wx/thread.h>

#include <cstdint>
#include <memory>

class CConnectionThread : public wxThread {
public:
    // Creates and runs the thread; false (and the object deleted) when it cannot run.
    static bool Launch(CConnectionThread* thread);

    ~CConnectionThread() override;

protected:
    // peer: the client's address (IPv4, host order), whose place the thread holds.
    CConnectionThread(SOCKET s, uint32_t peer, std::shared_ptr<CServerLog> log,
                      CLocalServer::Slots& slots);

    // Serves the connection to its end and closes the socket.
    virtual void Serve(SOCKET s, CServerLog& log) = 0;

    ExitCode Entry() override;

private:
    SOCKET m_socket;
    uint32_t m_peer;
    std::shared_ptr<CServerLog> m_log;
    CLocalServer::Slots& m_slots;
};
