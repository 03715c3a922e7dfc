// kelvo-dialup-setup: records in the platform registry whether dial-up networking (pppd) is
// installed, as the Remote Access service key (see platform/dialup/remoteaccess.h). Exits 0
// when the key says what is installed.
#include "platform/dialup/remoteaccess.h"

#include <cstdio>
#include <string>

int main()
{
    using platform::dialup::RemoteAccessService;
    const std::string pppd = RemoteAccessService::FindPppd();
    if (!RemoteAccessService::SetUp(pppd)) {
        std::fprintf(stderr, "kelvo-dialup-setup: the registry refused the Remote Access key\n");
        return 1;
    }
    std::printf("Remote Access service: %s\n",
                pppd.empty() ? "not installed (no pppd)" : pppd.c_str());
    return 0;
}
