// QueryDosDeviceA over the COM port table (comportmap.h); the entries of the driver host's ports
// (kernel devices) count while the host runs.
#include "platform/devices/devices.h"
#include "platform/serial/comportmap.h"
#include "platform/serial/serial.h"

#include <cstring>
#include <string>
#include <vector>

extern "C" DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax)
{
    std::string list;
    if (lpDeviceName) {
        std::string com, path;
        if (!platform::ComPortMap::ParseName(lpDeviceName, com) ||
            platform::ComPortMap::Lookup(com, path) != ERROR_SUCCESS ||
            (platform::ComPortMap::IsKernelDevice(path) && !platform::devices::HostRunning())) {
            SetLastError(ERROR_FILE_NOT_FOUND);
            return 0;
        }
        list = path;
        list.push_back('\0');
    } else {
        for (const std::string& name : platform::ComPortMap::ListDeviceNames(platform::devices::HostRunning())) {
            list += name;
            list.push_back('\0');
        }
    }
    list.push_back('\0');
    if (!lpTargetPath || list.size() > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, list.data(), list.size());
    return static_cast<DWORD>(list.size());
}
