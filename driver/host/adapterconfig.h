// One simulated adapter of the driver host, as its configuration and the plug command give it:
//   FAMILY[:KEY=VALUE,...]   FAMILY "classic" or "ti"
//   serial=TEXT   the serial number (letters, digits and "-" inside, as "T12345678-1" of a unit
//                 of a multi-unit product; at most 16), also the adapter's name in the host's
//                 commands (default TW000000n / TI000000n, n counting the family's)
//   vid=HEX pid=HEX  USB ids (default 3B29:0101 classic, 3B29:0201 ti)
//   ports=N       serial ports, 1-8 classic (default 4), 1-4 ti (default 2)
//   at=C-P        host controller (0 or 1) and its root port (1-4) (default: the next free one)
//   sensor=R      ti only: a sensor adapter of CPU revision R (2 or 3) with its memory of
//                 records (firmware 1.04; model code the low byte of the product id)
//   power=1       ti sensors: the power controller behind port 1 (8 ports for product 0312)
//   plug=NAME     a loopback plug on every port: db9, db25, rj12, rj45 or rs422
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace driverhost {

struct AdapterConfig {
    enum class Family { Classic, Ti };
    Family family = Family::Classic;
    std::string serial;
    uint16_t vid = 0x3B29;
    uint16_t pid = 0x0101;
    int ports = 4;
    int controller = -1;  // -1: the next free root port
    std::vector<int> path;
    int sensor = 0;      // CPU revision of a sensor adapter; 0: none
    bool power = false;
    std::string plug;    // loopback plug on every port; empty: none

    // Parses the text; false with a message for the user that names what the setting takes.
    static bool Parse(const std::string& text, AdapterConfig& desc, std::string& error);
    // "classic serial=TW1000001 3B29:0101 ports=4 at=0-1"
    std::string Describe() const;
    // The wiring of a loopback plug's name ("RS232 DB9F" for "db9"); empty for no plug's.
    static std::string PlugWiring(const std::string& plug);
    // The plugs' names, "db9, db25, rj12, rj45 or rs422".
    static std::string PlugNames();
    // The settings' names, "serial, vid, pid, ports, at, sensor, power or plug".
    static std::string SettingNames();
    // The USB hardware id "USB\VID_xxxx&PID_xxxx".
    std::string UsbId() const;
};

}  // namespace driverhost
