/*
 * Runs the setup sequence for one device node and, in the Ports class, names the port.
 * InstallDeviceNode passes PortsDefault to the platform's InstallDevice as the class's own step;
 * that step keeps a name found in the device key or gets one from ClaimComName, and then builds
 * the friendly name from it. A failure goes to the log only, as the caller gets no result.
 */
#include "driver/host/classinstall.h"

#include "platform/registry/registry.h"
#include "platform/serial/comportmap.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/folders.h"

#include <stdexcept>
#include <strings.h>

namespace driverhost {

const char* const kPortsClassGuid = "{4d36e978-e325-11ce-bfc1-08002be10318}";

namespace {

// A value that is missing, of another type or longer than 511 bytes reads as "", which
// PortsDefault takes to mean that the port has no name yet.
std::string ReadString(HKEY key, const char* name)
{
    char buffer[512];
    // One byte is held back so that the terminator fits at buffer[size] even when the stored
    // string fills the rest.
    DWORD size = sizeof buffer - 1, type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
        return "";
    buffer[size] = 0;
    return buffer;
}

// The lowest free COM number whose name the port table does not map yet, claimed.
std::string ClaimComName()
{
    HCOMDB db;
    if (ComDBOpen(&db) != ERROR_SUCCESS)
        return "";
    std::string name;
    // Each claim takes a number out of the free ones, so the loop moves upward: if the database
    // offers 3 but COM3 is mapped, the next turn is offered 4.
    for (int tries = 0; tries < COMDB_MAX_PORTS_ARBITRATED; ++tries) {
        DWORD number = 0;
        if (ComDBClaimNextFreePort(db, &number) != ERROR_SUCCESS)
            break;
        std::string candidate = "COM" + std::to_string(number);
        std::string entry;
        if (platform::ComPortMap::Lookup(candidate, entry) != ERROR_SUCCESS) {
            name = candidate;
            break;
        }
        // Mapped already: the number stays claimed, as it is in use.
    }
    ComDBClose(db);
    return name;
}

DWORD PortsDefault(HDEVINFO set, PSP_DEVINFO_DATA device)
{
    // Failure is reported as INVALID_HANDLE_VALUE, not as a null key.
    HKEY key = SetupDiCreateDevRegKeyA(set, device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE))
        return GetLastError();
    std::string name = ReadString(key, "PortName");
    // A name from an earlier install is kept, so the port does not change its number and no second
    // one is claimed.
    if (name.empty()) {
        name = ClaimComName();
        if (name.empty()) {
            RegCloseKey(key);
            return ERROR_NO_MORE_ITEMS;
        }
        RegSetValueExA(key, "PortName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                       static_cast<DWORD>(name.size() + 1));
    }
    RegCloseKey(key);
    char description[256] = {};
    DWORD type = 0, size = 0;
    // A missing description is no error; the friendly name then starts with "Communications Port".
    if (!SetupDiGetDeviceRegistryPropertyA(set, device, SPDRP_DEVICEDESC, &type, reinterpret_cast<BYTE*>(description),
                                           sizeof description - 1, &size))
        description[0] = 0;
    std::string text = description;
    // Trailing blanks would show before the bracket: "Serial Port  " with COM5 becomes "Serial
    // Port (COM5)".
    while (!text.empty() && text.back() == ' ')
        text.pop_back();
    std::string friendly = (text.empty() ? std::string("Communications Port") : text) + " (" + name + ")";
    SetupDiSetDeviceRegistryPropertyA(set, device, SPDRP_FRIENDLYNAME, reinterpret_cast<const BYTE*>(friendly.c_str()),
                                      static_cast<DWORD>(friendly.size() + 1));
    return NO_ERROR;
}

}  // namespace

void InstallDeviceNode(const std::string& instancePath, const std::string& classGuid,
                       const std::function<void(const std::string&)>& log)
{
    // The hex digits of a GUID may come in either case, so the comparison ignores it.
    bool ports = strcasecmp(classGuid.c_str(), kPortsClassGuid) == 0;
    DWORD rc;
    try {
        std::string inf = platform::system::HostPath(platform::system::InfFolder());
        // Other classes get an empty step, so their devices claim no COM number.
        rc = platform::setupapi::InstallDevice(instancePath, inf,
                                               ports ? platform::setupapi::ClassInstallStep(PortsDefault)
                                                     : platform::setupapi::ClassInstallStep());
    } catch (const std::runtime_error& e) {
        // The platform root was opened to others while the host runs: it installs nothing there.
        if (log)
            log("install of " + instancePath + " failed: " + e.what());
        return;
    }
    if (rc != NO_ERROR && log)
        log("install of " + instancePath + " failed: error " + std::to_string(rc));
}

}  // namespace driverhost
