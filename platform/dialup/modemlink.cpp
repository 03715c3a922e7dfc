/*
 * Dials a phone book entry through an installed modem by turning the entry's binary record into a
 * pppd command line. Run takes the device type and name from the record, finds the modem in the
 * store and maps its COM name to a device path, then hands the finished arguments to RunPppd. A
 * step that fails is reported at RASCS_OpenPort and ends the dial before a process exists.
 */
#include "platform/dialup/modemlink.h"

#include "platform/serial/comportmap.h"

#include <strings.h>

#include <algorithm>
#include <cstring>

namespace platform::dialup {

const char* const ModemLink::kPeer = "kelvo-modem";

namespace {

// The record's text fields are fixed arrays that may be full to the last byte with no terminator,
// so the length is bounded by room.
std::string Field(const char* text, size_t room)
{
    return std::string(text, strnlen(text, room));
}

}  // namespace

RASENTRYA ModemLink::Record(const PhonebookEntry& entry)
{
    RASENTRYA r;
    std::memset(&r, 0, sizeof r);
    // A shorter stored record leaves the tail zero and a longer one is cut at the structure's
    // size.
    std::memcpy(&r, entry.rasEntry.data(), std::min(entry.rasEntry.size(), sizeof r));
    return r;
}

std::string ModemLink::InitLine(const std::string& userInit)
{
    // "atz" stays as it is, "M0" becomes "ATM0", and an empty string becomes a plain "AT".
    if (userInit.size() >= 2 && strncasecmp(userInit.c_str(), "AT", 2) == 0)
        return userInit;
    return "AT" + userInit;
}

std::vector<std::string> ModemLink::Arguments(const RASENTRYA& r, const InstalledModem& modem,
                                              const std::string& devicePath,
                                              const DialRequest&)
{
    std::vector<std::string> args = {"pppd", "call", kPeer, devicePath};
    if (modem.rate != 0)
        args.push_back(std::to_string(modem.rate));
    args.push_back("crtscts");
    args.push_back(r.dwfOptions & RASEO_RemoteDefaultGateway ? "defaultroute" : "nodefaultroute");
    if (!(r.dwfOptions & RASEO_SwCompression))
        args.push_back("noccp");
    if (!(r.dwfOptions & RASEO_IpHeaderCompression))
        args.push_back("novj");
    const RASIPADDR& dns = r.ipaddrDns;
    bool namesServers = (r.dwfOptions & RASEO_SpecificNameServers) &&
                        (dns.a != 0 || dns.b != 0 || dns.c != 0 || dns.d != 0);
    if (!namesServers)
        args.push_back("usepeerdns");
    // RunPppd reads the log from pppd's standard output and waits on its pid, so pppd must log
    // there and must not detach.
    for (const char* a : {"nodetach", "logfd", "1"})
        args.push_back(a);
    return args;
}

void ModemLink::Run(Connection& c)
{
    const PhonebookEntry& entry = c.Entry();
    RASENTRYA r = Record(entry);
    std::string deviceType = Field(r.szDeviceType, sizeof r.szDeviceType);
    if (strcasecmp(deviceType.c_str(), RASDT_Modem) != 0) {
        c.Report(RASCS_OpenPort, ERROR_DEVICETYPE_DOES_NOT_EXIST);
        return;
    }
    InstalledModem modem;
    if (!ModemStore::Find(Field(r.szDeviceName, sizeof r.szDeviceName), modem)) {
        c.Report(RASCS_OpenPort, ERROR_DEVICE_DOES_NOT_EXIST);
        return;
    }
    std::string comName, device;
    if (!platform::ComPortMap::ParseName(modem.attachedTo, comName) ||
        platform::ComPortMap::Resolve(comName, device) != ERROR_SUCCESS) {
        c.Report(RASCS_OpenPort, ERROR_PORT_NOT_AVAILABLE);
        return;
    }
    const DialRequest& request = c.Request();
    // A number given with the dial wins over the one in the record.
    std::string number = request.phoneNumber.empty()
                             ? Field(r.szLocalPhoneNumber, sizeof r.szLocalPhoneNumber)
                             : request.phoneNumber;
    RunPppd(c, Arguments(r, modem, device, request),
            {{"KELVO_DIAL_NUMBER", number}, {"KELVO_MODEM_INIT", InitLine(modem.userInit)}});
}

}  // namespace platform::dialup
