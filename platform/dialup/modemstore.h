// The installed modems: instance keys "0000", "0001", ... under the modem class key of the
// version profile's family, below HKEY_LOCAL_MACHINE:
//   NT family  SYSTEM\CurrentControlSet\Control\Class\{4D36E96D-E325-11CE-BFC1-08002BE10318}
//   9x family  SYSTEM\CurrentControlSet\Services\Class\Modem
// with the values "FriendlyName", "Model" (REG_SZ), "AttachedTo" (REG_SZ, the COM name),
// "DCB" (REG_BINARY, the serial settings in the DCB layout: length, then the rate) and
// "UserInit" (REG_SZ, what the modem is sent before each dial). The dial-up layer lists these
// as its devices and dials a "modem" entry through the modem its device name names.
#pragma once

#include "platform/common/wintypes.h"

#include <string>
#include <vector>

namespace platform::dialup {

struct InstalledModem {
    int instance = -1;
    std::string friendlyName;
    std::string model;
    std::string attachedTo;  // "COM7"
    DWORD rate = 0;          // from "DCB"; 0 when it is missing or too short
    std::string userInit;
};

class ModemStore {
public:
    // The class key of the running family, and the key of instance n ("0000" from 0).
    static std::string ClassKey();
    static std::string InstanceKey(int instance);

    // Writes a modem into the first free instance (creating the keys) and returns its number;
    // -1 when the registry refuses or the name is empty. The DCB says: rate, 8 data bits, no
    // parity, one stop bit, RTS/CTS handshake.
    static int Install(const InstalledModem& modem);
    // The instances that have a friendly name, in instance order.
    static std::vector<InstalledModem> List();
    // The first modem whose friendly name equals name without regard to case.
    static bool Find(const std::string& name, InstalledModem& modem);
    // Removes the modem's instance key; false when there is no such modem.
    static bool Remove(const std::string& name);
};

}  // namespace platform::dialup
