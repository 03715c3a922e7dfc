// kelvo-dialup-setup: records in the platform registry whether dial-up networking (pppd) is
// installed, as the Remote Access service key (see platform/dialup/remoteaccess.h). Exits 0
// when the key says what is installed.
#include "platform/common/usage.h"
#include "platform/dialup/remoteaccess.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(
            "usage: kelvo-dialup-setup\n"
            "Records in the platform registry whether dial-up networking (pppd) is installed, as\n"
            "the Remote Access service key the dial-up installer and kelvo look for, and prints\n"
            "what it found. make run and make run-dialprep run it.\n"
            "  kelvo-dialup-setup --help (or -h)  shows this and ends.\n");
    if (argc > 1) {
        std::fprintf(stderr, "kelvo-dialup-setup: takes no arguments (kelvo-dialup-setup --help)\n");
        return 2;
    }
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
