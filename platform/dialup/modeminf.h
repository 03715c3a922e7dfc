// The models of our modem INF files: the [Models] section lists them as
//   "<modem name>" = <section>, <hardware id>
// and a model's own section may give its speed with Rate=<bit/s>. Sections and keys compare
// without regard to case. The modem-install program and the modem control panel install from
// these.
#pragma once

#include "platform/dialup/modemstore.h"

#include <string>
#include <vector>

namespace platform::dialup {

struct InfModel {
    std::string name;
    std::string hardwareId;
    DWORD rate = 0;
};

class ModemInf {
public:
    // The models of the file in its order; false when it cannot be read.
    static bool Read(const std::string& path, std::vector<InfModel>& models);
    // The modem a model makes on a port ("COMn").
    static InstalledModem ModemOf(const InfModel& model, const std::string& port);
    // True for "COMn" (any case) with a number.
    static bool IsPortName(const std::string& port);
};

}  // namespace platform::dialup
