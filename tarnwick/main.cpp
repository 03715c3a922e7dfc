// tarnwick64: the configuration utility of the USB serial adapters.
#include "tarnwick/tarnapp.h"

CTarnApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
