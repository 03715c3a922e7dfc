// tarnwick64 (and Tarnwick, built with the 32-bit branches): the configuration utility of the
// USB serial adapters.
#include "platform/common/usage.h"
#include "tarnwick/tarnapp.h"

#include <string>

CTarnApp theApp;

int main(int argc, char** argv)
{
    // "--help" holds no letter u: it can never be taken for the uninstall.
    if (platform::AsksForUsage(argc, argv)) {
        std::string name = argv[0];
        name.erase(0, name.rfind('/') + 1);
        std::string usage =
            "usage: " + name + " [uninstall [reboot]]\n"
            "The configuration utility of the USB serial adapters that the driver host\n"
            "(tarnser-host) serves; it needs a display (DISPLAY or WAYLAND_DISPLAY).\n"
            "  (no argument)       opens the utility's sheet\n"
            "  uninstall           removes the driver package without a question, writing its log\n"
            "  uninstall reboot    the same, then asks for a restart\n"
            "A command line that holds the letter u in either case (uninstall, /quiet) uninstalls,\n"
            "with r (reboot) also restarts; any other shows the usage box.\n"
            "  " + name + " --help (or -h)  shows this and ends.\n";
        return platform::ShowUsage(usage.c_str());
    }
    return AfxWinMain(argc, argv);
}
