// CSpawnSMTPThread: the thread of one connection of the local SMTP server, which reads the
// server's configuration anew from the main ini.
#pragma once

#include "kelvo/engine/connectionthread.h"

#include <string>

class CSpawnSMTPThread : public CConnectionThread {
public:
    CSpawnSMTPThread(SOCKET s, uint32_t peer, const std::string& iniFile,
                     std::shared_ptr<CServerLog> log, CLocalServer::Slots& slots);

protected:
    void Serve(SOCKET s, CServerLog& log) override;

private:
    std::string m_iniFile;
};
