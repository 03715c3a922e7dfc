// kelvo-setup-install: the package install of the setup modules (see packageinstall.h).
//
//   kelvo-setup-install MODULE_FOLDER [FIRMWARE_WIZARD]
//
// The platform root is KELVO_PLATFORM_ROOT (or the default one).
#include "platform/common/usage.h"
#include "setup/package/packageinstall.h"

#include <cstdio>
#include <string>

namespace {

const char kUsage[] =
    "usage: kelvo-setup-install MODULE_FOLDER [FIRMWARE_WIZARD]\n"
    "Installs the driver package's setup modules from MODULE_FOLDER (build/setup/modules) into\n"
    "the platform root's system folder and registers them; FIRMWARE_WIZARD, the tolvimar\n"
    "program, is placed there as \"tolvimar.exe\". setup/install.sh runs it.\n"
    "  kelvo-setup-install --help (or -h)  shows this and ends.\n";

}  // namespace

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(kUsage);
    if (argc != 2 && argc != 3) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    std::string error;
    if (!setup::InstallSetupPackage(argv[1], error, argc == 3 ? argv[2] : "")) {
        std::fprintf(stderr, "kelvo-setup-install: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
