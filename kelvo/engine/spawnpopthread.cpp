/*
 * Runs one POP3 connection on its own copy of the configuration, so the session never reads the
 * server's member.
 */
#include "kelvo/engine/spawnpopthread.h"

CSpawnPOPThread::CSpawnPOPThread(SOCKET s, uint32_t peer, const Pop3Config& config,
                                 std::shared_ptr<CServerLog> log, CLocalServer::Slots& slots)
    : CConnectionThread(s, peer, std::move(log), slots), m_config(config)
{
}

void CSpawnPOPThread::Serve(SOCKET s, CServerLog& log)
{
    ServePop3Client(s, m_config, log);
}
