// CIPRegister: the account sign-up exchange with the gateway. Constructing it does the work:
// it connects (dialling as the connection type says; a Pactor Vosk dial-up uses the service's
// registration account), sends "register" with the branding's Agent and the sign-up record on
// one line, and waits for the gateway's one-byte answer, whose value is not examined.
// Destroying it ends the session (no BYE).
//
// Every failure throws a CBlockingSocketException (the catcher deletes it): the connection,
// the dial, the write, a read that times out, and a connection that the gateway closes before
// its answer came.
#pragma once

#include "kelvo/transfer/ipglue.h"

#include <string>

class CIPRegister : public CIPGlue {
public:
    explicit CIPRegister(const std::string& record);
    ~CIPRegister() override;
};
