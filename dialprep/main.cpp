// dialprep: the dial-up installer. Takes the user through installing a satellite phone or
// Pactor modem as a modem, making the dial-up entry of the chosen provider and handing it to
// the mail program (see dialprep/nokwenapp.h). It reads no command line but "--help".
#include "dialprep/nokwenapp.h"
#include "platform/common/usage.h"

int main(int argc, char** argv)
{
    if (platform::AsksForUsage(argc, argv))
        return platform::ShowUsage(
            "usage: dialprep\n"
            "The dial-up installer: installs a satellite phone or Pactor modem as a modem, makes\n"
            "the dial-up entry of the chosen provider and hands it to the mail program. It takes\n"
            "no options and needs a display (DISPLAY or WAYLAND_DISPLAY); Quick Install finds\n"
            "only modems on ports that have a COM name.\n"
            "  dialprep --help (or -h)  shows this and ends.\n");
    CNokwenApp app;
    return AfxWinMain(argc, argv);
}
