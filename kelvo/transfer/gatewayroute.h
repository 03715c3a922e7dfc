// CGatewayRoute: which way the system sends to the gateway, for the log of a session that
// cannot reach it while a dial-up link is up (an existing default route may take the traffic
// past the link).
#pragma once

#include <netinet/in.h>

#include <string>
#include <vector>

class CGatewayRoute {
public:
    // The link's interface and local address as the link program's lines name them ("Using
    // interface ppp0" or "Connect: ppp0 <--> ...", "local  IP address 10.64.0.2"); empty when
    // they do not.
    static void LinkFromLog(const std::vector<std::string>& lines, std::string& interface,
                            std::string& address);
    // One line on the route to the gateway: the interface and source address the system
    // chooses for it, and whether that is the dial-up link (linkAddress, "" when not known).
    static std::string Describe(const sockaddr_in& gateway, const std::string& linkInterface,
                                const std::string& linkAddress);
};
