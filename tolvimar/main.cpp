// tolvimar: updates modem firmware from an Intel HEX file over one or more COM ports at once.
// With a display it runs the wizard; without one (no DISPLAY or WAYLAND_DISPLAY) a command line
// with ports, rate and file runs the same update and writes the results to standard output.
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

}  // namespace

int main(int argc, char** argv)
{
    COrrindaleApp app;
    if (HasDisplay())
        return AfxWinMain(argc, argv);
    app.SetCommandLine(AfxJoinCommandLine(std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc)));
    return app.RunWithoutDisplay(std::cout, std::cerr);
}
