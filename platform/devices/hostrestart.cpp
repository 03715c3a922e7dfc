// A restart of Windows, as far as the driver host is concerned.
#include "platform/devices/devices.h"
#include "platform/system/restart.h"

namespace platform::devices {

LONG RestartHost()
{
    std::string reply;
    return HostCommand("restart", reply);
}

void InstallHostRestart()
{
    platform::system::SetRestartHook([] { RestartHost(); });
}

}  // namespace platform::devices
