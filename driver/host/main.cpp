#include "driver/host/hostprogram.h"

int main(int argc, char** argv)
{
    return driverhost::HostMain(argc, argv);
}
