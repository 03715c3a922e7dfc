// The COM port table: COM names to device paths through the registry's device map
// HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM (value name = device path, REG_SZ data = COM
// name, as Windows lays the map out).
#pragma once

#include "platform/common/wintypes.h"

#include <string>
#include <vector>

namespace platform {

class ComPortMap {
public:
    // The registry key of the map, below HKEY_LOCAL_MACHINE.
    static const char* const kKey;

    // Takes "COMn" or "\\.\COMn" (any case) and gives "COMn"; false for any other name.
    static bool ParseName(const std::string& name, std::string& comName);

    // Finds the device path of a COM name: ERROR_SUCCESS, or ERROR_FILE_NOT_FOUND when the map
    // has no REG_SZ entry for it or the entry's name is not an absolute path.
    static LONG Resolve(const std::string& comName, std::string& devicePath);

    // Finds the entry of a COM name whatever its device: a path, or a kernel device
    // ("\Device\...") of the driver host. ERROR_SUCCESS or ERROR_FILE_NOT_FOUND.
    static LONG Lookup(const std::string& comName, std::string& entryName);
    static bool IsKernelDevice(const std::string& entryName) { return !entryName.empty() && entryName[0] == '\\'; }

    // Adds or replaces the entry of a device (used by whoever installs a port).
    static LONG Register(const std::string& comName, const std::string& devicePath);

    // Removes the entry of a device.
    static LONG Unregister(const std::string& devicePath);

    // The system's list of device names: the name (REG_SZ data) of every entry of the map whose
    // device path exists, in the map's order, as the entries hold them. With kernelDevices, the
    // entries of kernel devices count too (the driver host runs).
    static std::vector<std::string> ListDeviceNames(bool kernelDevices = false);
};

}  // namespace platform
