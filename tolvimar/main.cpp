// tolvimar: updates modem firmware from an Intel HEX file over one or more COM ports at once.
// With a display it runs the wizard; without one (no DISPLAY or WAYLAND_DISPLAY) a command line
// with ports, rate and file runs the same update and writes the results to standard output.
#include "platform/common/usage.h"
#include "platform/mfc/commandlineinfo.h"
#include "tolvimar/orrindaleapp.h"

#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

namespace {

bool HasDisplay()
{
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
        const char* v = std::getenv(name);
        if (v && *v)
            return true;
    }
    return false;
}

const char kUsage[] =
    "usage: tolvimar [/P PORTS /R RATE [/F FILE]] [/B]\n"
    "Updates modem firmware from an Intel HEX file over one or more COM ports at once.\n"
    "  /P PORTS  the COM ports: numbers separated by commas, as 3,4 (COM3 stands for 3)\n"
    "  /R RATE   300, 1200, 2400, 4800, 9600, 19200, 38400 or 57600; any other gives 115200\n"
    "  /F FILE   the HEX file\n"
    "  /B        the modem gets \"ATN\" after the handshake (boot code)\n"
    "  /S, /H    change nothing\n"
    "An option may begin with \"-\" as well, in either case (-p 5 -r 57600 -f update.hex).\n"
    "With a display it runs the wizard, which opens on the progress page when /P and /R are\n"
    "given. Without one /P, /R and /F are needed and the results go to standard output; exit\n"
    "status 0 every port was updated, 1 nothing was run, 2 a port failed or the run was\n"
    "cancelled.\n"
    "  tolvimar --help  shows this and ends (-h is the option /H).\n";

}  // namespace

int main(int argc, char** argv)
{
    // Only the long form: "-h" is one of the wizard's own options.
    if (platform::AsksForUsage(argc, argv, false))
        return platform::ShowUsage(kUsage);
    COrrindaleApp app;
    if (HasDisplay())
        return AfxWinMain(argc, argv);
    app.SetCommandLine(AfxJoinCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)));
    return app.RunWithoutDisplay(std::cout, std::cerr);
}
