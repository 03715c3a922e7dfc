// CSpawnPOPThread: the thread of one connection of the local POP3 server, which works on the
// configuration the server read when it started.
#pragma once

#include "kelvo/engine/connectionthread.h"
#include "kelvo/engine/pop3server.h"

class CSpawnPOPThread : public CConnectionThread {
public:
    CSpawnPOPThread(SOCKET s, uint32_t peer, const Pop3Config& config,
                    std::shared_ptr<CServerLog> log, CLocalServer::Slots& slots);

protected:
    void Serve(SOCKET s, CServerLog& log) override;

private:
    Pop3Config m_config;
};
