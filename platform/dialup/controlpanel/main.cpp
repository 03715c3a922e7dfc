// kelvo-control: our stand-in for the system's control panel "control.exe" (see
// platform/dialup/controlpanel.h).
#include "platform/common/usage.h"
#include "platform/dialup/controlpanel.h"

#include <iostream>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(platform::dialup::ControlPanel::Usage());
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    return platform::dialup::ControlPanel::Run(args, std::cin, std::cout);
}
