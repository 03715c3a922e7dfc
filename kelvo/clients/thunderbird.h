// CThunderbird: the Thunderbird profile that the program points at its local servers
// ("profile.Tarpo"), and the start of Thunderbird on it.
#pragma once

#include "kelvo/clients/mozillabase.h"

#include <string>

class CThunderbird : public CMozillaBase {
public:
    // Where Thunderbird can be had, named in the message of a missing program.
    static constexpr const char* DownloadAddress = "https://www.thunderbird.net";

    CThunderbird();
    ~CThunderbird() override;

    // Starts Thunderbird on its profile, without waiting for it. False when it is not
    // installed (message says where to get it) or could not be started (message says so).
    bool Launch(std::string& message);
};
