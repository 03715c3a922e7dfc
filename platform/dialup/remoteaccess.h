// The Remote Access service as the installed system shows it: programs that need dial-up
// networking look for its service key below HKEY_LOCAL_MACHINE,
//   SYSTEM\CurrentControlSet\Services\RemoteAccess
// and, on the Windows 95 and 98 profiles, its subkey "NetworkProvider". On this system dial-up
// networking is pppd, so the set-up step writes both keys when pppd is installed (and removes
// them when it is not), as installing the service does on Windows.
#pragma once

#include <string>

namespace platform::dialup {

class RemoteAccessService {
public:
    static const char* const kServiceKey;
    static const char* const kProviderKey;

    // The pppd program (along PATH, then /usr/sbin and /sbin); "" when none is installed.
    static std::string FindPppd();
    // Writes the keys when pppd (the path FindPppd gave) is installed, else removes them;
    // true when the keys now say what is installed.
    static bool SetUp(const std::string& pppd);
    static bool Install();
    static bool Remove();
};

}  // namespace platform::dialup
