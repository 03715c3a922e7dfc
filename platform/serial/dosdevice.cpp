// QueryDosDeviceA over the driver host's DOS device names and the COM port table (comportmap.h);
// DefineDosDeviceA on the driver host's names.
#include "platform/devices/devices.h"
#include "platform/serial/comportmap.h"
#include "platform/serial/serial.h"

#include <cstring>
#include <string>
#include <vector>

// Builds the complete answer in a string before touching the caller's buffer, so a call that fails
// writes nothing there. A null name asks for the list; an empty name counts as a name and ends in
// ERROR_FILE_NOT_FOUND.
extern "C" DWORD QueryDosDeviceA(LPCSTR lpDeviceName, LPSTR lpTargetPath, DWORD ucchMax)
{
    std::string list;
    std::string hostTarget;
    // The host is asked first, so its link for a COM name hides a table entry of the same name;
    // when it has none, the table is tried.
    if (lpDeviceName && *lpDeviceName && platform::devices::QueryDosDevice(lpDeviceName, hostTarget) == ERROR_SUCCESS) {
        list = hostTarget;
        list.push_back('\0');
    } else if (lpDeviceName) {
        std::string com, path;
        // A kernel device entry reaching this point is one the host did not resolve, so it is
        // refused like an unknown name.
        if (!platform::ComPortMap::ParseName(lpDeviceName, com) ||
            platform::ComPortMap::Lookup(com, path) != ERROR_SUCCESS ||
            platform::ComPortMap::IsKernelDevice(path)) {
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
    // The closing NUL comes on top of each name's own: "/dev/ttyUSB0" takes 12 + 1 + 1 = 14
    // characters, and an empty list takes 1.
    list.push_back('\0');
    if (!lpTargetPath || list.size() > ucchMax) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(lpTargetPath, list.data(), list.size());
    return static_cast<DWORD>(list.size());
}

extern "C" BOOL DefineDosDeviceA(DWORD dwFlags, LPCSTR lpDeviceName, LPCSTR lpTargetPath)
{
    if (!lpDeviceName || !*lpDeviceName || (dwFlags & ~static_cast<DWORD>(DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION |
                                                                        DDD_EXACT_MATCH_ON_REMOVE | DDD_NO_BROADCAST_SYSTEM))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string target = lpTargetPath ? lpTargetPath : "";
    // Defining a name needs the raw flag and a target that is not empty; removing needs neither.
    if (!(dwFlags & DDD_REMOVE_DEFINITION) && (!(dwFlags & DDD_RAW_TARGET_PATH) || target.empty())) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((dwFlags & DDD_REMOVE_DEFINITION) && (dwFlags & DDD_EXACT_MATCH_ON_REMOVE)) {
        std::string current;
        LONG rc = platform::devices::QueryDosDevice(lpDeviceName, current);
        if (rc == ERROR_SUCCESS && current != target)
            rc = ERROR_FILE_NOT_FOUND;
        if (rc != ERROR_SUCCESS) {
            SetLastError(static_cast<DWORD>(rc));
            return FALSE;
        }
    }
    // The exact-match flag has been settled above and the broadcast flag has no effect here, so
    // neither is passed on.
    LONG rc = platform::devices::DefineDosDevice(dwFlags & (DDD_RAW_TARGET_PATH | DDD_REMOVE_DEFINITION), lpDeviceName,
                                                 target);
    SetLastError(static_cast<DWORD>(rc));
    return rc == ERROR_SUCCESS ? TRUE : FALSE;
}
