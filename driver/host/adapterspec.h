// One simulated adapter of the driver host, as its configuration and the plug command give it:
//   FAMILY[:KEY=VALUE,...]   FAMILY "classic" or "ti"
//   serial=TEXT   the serial number, also the adapter's name in the host's commands
//                 (default TW100000n / TI000000n, n counting the host's adapters)
//   vid=HEX pid=HEX  USB ids (default 3B29:0101 classic, 3B29:0201 ti)
//   ports=N       serial ports, 1-8 (default 4 classic, 2 ti)
//   at=C-P        host controller (0 or 1) and its root port (1-4) (default: the next free one)
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driverhost {

struct AdapterSpec {
    enum class Family { Classic, Ti };
    Family family = Family::Classic;
    std::string serial;
    uint16_t vid = 0x3B29;
    uint16_t pid = 0x0101;
    int ports = 4;
    int controller = -1;  // -1: the next free root port
    std::vector<int> path;

    // Parses the text; false with a message for the user.
    static bool Parse(const std::string& text, AdapterSpec& spec, std::string& error);
    // "classic serial=TW1000001 3B29:0101 ports=4 at=0-1"
    std::string Describe() const;
    // The USB hardware id "USB\VID_xxxx&PID_xxxx".
    std::string UsbId() const;
};

}  // namespace driverhost
