/*
 * Sends one sign-up record from the constructor, then waits for a single byte; getting none is
 * raised as an error.
 */
#include "kelvo/clients/ipregister.h"

#include "kelvo/core/latin1.h"
#include "kelvo/transfer/gatewayprotocol.h"

CIPRegister::CIPRegister(const std::string& record) : CIPGlue(nullptr, false)
{
    Connect();
    WriteText(CGatewayProtocol::RegisterCommand(ToLatin1(m_settings.Agent.Agent), record));
    char answer = 0;
    if (ReadResponse(&answer, 1) < 1)
        CloseAndThrow("The registration server closed the connection without answering.");
}

CIPRegister::~CIPRegister() = default;
