// kelvo-setup-install: the package install of the setup modules (see packageinstall.h).
//
//   kelvo-setup-install MODULE_FOLDER [FIRMWARE_WIZARD]
//
// The platform root is KELVO_PLATFORM_ROOT (or the default one).
#include "setup/package/packageinstall.h"

#include <cstdio>
#include <string>

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3) {
        std::fprintf(stderr, "usage: kelvo-setup-install MODULE_FOLDER [FIRMWARE_WIZARD]\n");
        return 2;
    }
    std::string error;
    if (!setup::InstallSetupPackage(argv[1], error, argc == 3 ? argv[2] : "")) {
        std::fprintf(stderr, "kelvo-setup-install: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
