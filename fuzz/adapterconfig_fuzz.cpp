// The adapter text of the driver host's plug command and its --adapter option.
#include "driver/host/adapterconfig.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

using driverhost::AdapterConfig;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    AdapterConfig desc;
    std::string error;
    if (!AdapterConfig::Parse(text, desc, error)) {
        if (error.empty())
            std::abort();  // a refusal always says why
        return 0;
    }
    if (desc.ports < 1 || desc.ports > 8 || desc.serial.size() > 16)
        std::abort();
    (void)desc.Describe();
    (void)desc.UsbId();
    return 0;
}
