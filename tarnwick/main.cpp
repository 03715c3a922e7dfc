// tarnwick64 (and Tarnwick, built with the 32-bit branches): the configuration utility of the
// USB serial adapters.
#include "tarnwick/tarnapp.h"

CTarnApp theApp;

int main(int argc, char** argv)
{
    return AfxWinMain(argc, argv);
}
