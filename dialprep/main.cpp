// dialprep: the dial-up installer. Takes the user through installing a satellite phone or
// Pactor modem as a modem, making the dial-up entry of the chosen provider and handing it to
// the mail program (see dialprep/nokwenapp.h). It reads no command line.
#include "dialprep/nokwenapp.h"

int main(int argc, char** argv)
{
    CNokwenApp app;
    return AfxWinMain(argc, argv);
}
