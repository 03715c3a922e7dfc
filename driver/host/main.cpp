#include "driver/host/hostprogram.h"

#include <cstdio>
#include <stdexcept>

int main(int argc, char** argv)
{
    try {
        return driverhost::HostMain(argc, argv);
    } catch (const std::runtime_error& e) {
        // No platform root this user may use.
        std::fprintf(stderr, "tarnser-host: %s\n", e.what());
        return 3;
    }
}
