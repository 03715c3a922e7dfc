/*
 * Gives both control library names the same DllRegisterServer, which only counts its calls and
 * reports success; the shared counter does not tell which library was registered.
 */
#include "platform/common/moduletable.h"
#include "platform/serial/commcontrol.h"

#include <atomic>

namespace platform {

namespace {

std::atomic<int> g_registrations{0};

extern "C" LONG CommControlDllRegisterServer()
{
    ++g_registrations;
    return 0;
}

}  // namespace

void RegisterCommControlModules()
{
    for (const char* library : {"mscomm32.ocx", "prvmscom.ocx"})
        RegisterModule(library, {{"DllRegisterServer",
                                  reinterpret_cast<FARPROC>(&CommControlDllRegisterServer)}});
}

int CommControlRegistrationCount()
{
    return g_registrations;
}

}  // namespace platform
