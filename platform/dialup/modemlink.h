// The modem back end: an entry written through RasSetEntryPropertiesA is dialled by pppd on the
// serial port of the installed modem (modemstore.h) its device name names:
//
//   pppd call kelvo-modem <device> <rate> crtscts <options> nodetach logfd 1 [file ...]
//
// <device> is the path the modem's COM name ("AttachedTo") maps to, <rate> the rate of its
// "DCB" (left out when it has none). The peer "kelvo-modem" and its chat script ship with the
// layer (platform/dialup/peers, installed by root); its chat script finds the init line in
// KELVO_MODEM_INIT (the modem's "UserInit" with "AT" in front unless it begins with it) and the
// number in KELVO_DIAL_NUMBER. Nothing passes through a shell.
//
// The entry's options become pppd's: RASEO_RemoteDefaultGateway "defaultroute" (else
// "nodefaultroute"), no RASEO_SwCompression "noccp", no RASEO_IpHeaderCompression "novj", and
// "usepeerdns" unless the entry names its own name servers (RASEO_SpecificNameServers with a
// non-zero ipaddrDns).
//
// Failures before pppd starts: no such modem ERROR_DEVICE_DOES_NOT_EXIST, a device type other
// than "modem" ERROR_DEVICETYPE_DOES_NOT_EXIST, a COM name that maps to no device
// ERROR_PORT_NOT_AVAILABLE.
#pragma once

#include "platform/dialup/dialup.h"
#include "platform/dialup/modemstore.h"
#include "platform/dialup/pppdlink.h"

namespace platform::dialup {

class ModemLink : public PppdLink {
public:
    static const char* const kPeer;

    void Run(Connection& connection) override;

    // The entry's record (zeroed beyond what it holds).
    static RASENTRYA Record(const PhonebookEntry& entry);
    // The command line for a dial through modem on devicePath (the credentials' "file" is
    // added by RunPppd).
    static std::vector<std::string> Arguments(const RASENTRYA& record, const InstalledModem& modem,
                                              const std::string& devicePath,
                                              const DialRequest& request);
    // The init line the chat script sends first.
    static std::string InitLine(const std::string& userInit);
};

}  // namespace platform::dialup
