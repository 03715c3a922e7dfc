/*
 * Keeps the table of COM ports in the registry, where each value's name is the device and its data
 * is the COM name. Register and Unregister therefore reach a value directly by device, while
 * finding a COM name means enumerating the values. A device is either an absolute path or a name
 * that IsKernelDevice accepts; Lookup returns both kinds, Resolve only paths.
 */
#include "platform/serial/comportmap.h"

#include "platform/registry/registry.h"

#include <cctype>
#include <strings.h>
#include <sys/stat.h>
#include <vector>

namespace platform {

const char* const ComPortMap::kKey = "HARDWARE\\DEVICEMAP\\SERIALCOMM";

bool ComPortMap::ParseName(const std::string& name, std::string& comName)
{
    std::string rest = name;
    if (rest.compare(0, 4, "\\\\.\\") == 0)
        rest.erase(0, 4);
    // Four characters are the minimum, so "COM" without a digit is refused.
    if (rest.size() < 4 || strncasecmp(rest.c_str(), "COM", 3) != 0)
        return false;
    for (size_t i = 3; i < rest.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(rest[i])))
            return false;
    comName = "COM" + rest.substr(3);
    return true;
}

LONG ComPortMap::Resolve(const std::string& comName, std::string& devicePath)
{
    std::string entry;
    // Lookup succeeds only with a non-empty name, so entry[0] is there to read. A kernel device is
    // reported as not found, having no path.
    if (Lookup(comName, entry) != ERROR_SUCCESS || entry[0] != '/')
        return ERROR_FILE_NOT_FOUND;
    devicePath = entry;
    return ERROR_SUCCESS;
}

LONG ComPortMap::Lookup(const std::string& comName, std::string& entryName)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return ERROR_FILE_NOT_FOUND;
    DWORD maxName = 0, maxData = 0;
    LONG rc = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                               &maxName, &maxData, nullptr, nullptr);
    LONG result = ERROR_FILE_NOT_FOUND;
    if (rc == ERROR_SUCCESS) {
        // The reported maximum leaves out the terminating NUL, which RegEnumValueA needs room for.
        std::vector<char> name(maxName + 2);
        std::vector<BYTE> data(maxData + 2);
        for (DWORD i = 0;; ++i) {
            DWORD nameLen = static_cast<DWORD>(name.size());
            // One byte is held back for the NUL added below. With "COM3" as longest data, maxData
            // is 5, the buffer 7 and the offered length 6, so data[dataLen] stays inside.
            DWORD dataLen = static_cast<DWORD>(data.size() - 1);
            DWORD type = 0;
            rc = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                continue;
            // Registry strings need not be stored with a terminator.
            data[dataLen] = 0;
            std::string value(reinterpret_cast<const char*>(data.data()));
            if (strcasecmp(value.c_str(), comName.c_str()) != 0)
                continue;
            std::string path(name.data(), nameLen);
            // The first value with this COM name decides: if its device is of neither kind, the
            // search ends without a result.
            if (!path.empty() && (path[0] == '/' || IsKernelDevice(path))) {
                entryName = path;
                result = ERROR_SUCCESS;
            }
            break;
        }
    }
    RegCloseKey(key);
    return result;
}

LONG ComPortMap::Register(const std::string& comName, const std::string& devicePath)
{
    HKEY key;
    LONG rc = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                              KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (rc != ERROR_SUCCESS)
        return rc;
    // The device is the value name, so registering it again replaces its COM name. The size
    // includes the terminating NUL, as REG_SZ data requires.
    rc = RegSetValueExA(key, devicePath.c_str(), 0, REG_SZ,
                        reinterpret_cast<const BYTE*>(comName.c_str()),
                        static_cast<DWORD>(comName.size() + 1));
    RegCloseKey(key);
    return rc;
}

LONG ComPortMap::Unregister(const std::string& devicePath)
{
    HKEY key;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_ALL_ACCESS, &key);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = RegDeleteValueA(key, devicePath.c_str());
    RegCloseKey(key);
    return rc;
}

// Returns the COM names, not the devices, of the entries that are present; empty when the key
// cannot be opened.
std::vector<std::string> ComPortMap::ListDeviceNames(bool kernelDevices)
{
    std::vector<std::string> names;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    DWORD maxName = 0, maxData = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         &maxName, &maxData, nullptr, nullptr) == ERROR_SUCCESS) {
        std::vector<char> name(maxName + 2);
        std::vector<BYTE> data(maxData + 2);
        for (DWORD i = 0;; ++i) {
            DWORD nameLen = static_cast<DWORD>(name.size());
            DWORD dataLen = static_cast<DWORD>(data.size() - 1);
            DWORD type = 0;
            LONG rc = RegEnumValueA(key, i, name.data(), &nameLen, nullptr, &type, data.data(),
                                    &dataLen);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            if (rc != ERROR_SUCCESS || type != REG_SZ)
                continue;
            data[dataLen] = 0;
            std::string path(name.data(), nameLen);
            struct stat st;
            // A kernel device has no file to look for, so it counts as present when the caller
            // asks for such devices. Other entries need an absolute path that exists now, which
            // drops ports whose device has gone.
            bool present = kernelDevices && IsKernelDevice(path);
            if (!present && (path.empty() || path[0] != '/' || stat(path.c_str(), &st) != 0))
                continue;
            names.emplace_back(reinterpret_cast<const char*>(data.data()));
        }
    }
    RegCloseKey(key);
    return names;
}

}  // namespace platform
