/*
 * Runs one SMTP connection, keeping its own copy of the ini file name and handing it to
 * ServeSmtpClient for the session.
 */
#include "kelvo/engine/spawnsmtpthread.h"

#include "kelvo/engine/smtpserver.h"

CSpawnSMTPThread::CSpawnSMTPThread(SOCKET s, uint32_t peer, const std::string& iniFile,
                                   std::shared_ptr<CServerLog> log, CLocalServer::Slots& slots)
    : CConnectionThread(s, peer, std::move(log), slots), m_iniFile(iniFile)
{
}

void CSpawnSMTPThread::Serve(SOCKET s, CServerLog& log)
{
    ServeSmtpClient(s, m_iniFile, log);
}
