/*
 * Copies the built setup modules from a host folder into the platform root under their Windows
 * names, then writes the registry entries that name them as installers. The folders are made
 * first, then come the required files, the optional ones and the wizard, and the registry last, so
 * a failed copy returns before this call has registered anything. Nothing is rolled back: files
 * already copied stay when a later step fails.
 */
#include "setup/package/packageinstall.h"

#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/folders.h"

#include <sys/stat.h>

#include <cstring>

namespace setup {

namespace {

const char* const kMultiPortClassKey =
    "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}";
const char* const kServiceKey = "System\\CurrentControlSet\\Services\\TarnSer";
// These ids are registered with TarnCoInstaller and those of the next list with
// OzvPortCoInstaller, so the list an id stands in decides which entry point it gets.
const char* const kAdapterIds[] = {"USB\\VID_3B29"};
const char* const kPortIds[] = {
    "VRENK_SERIAL_PORT", "DUNMARROW_SERIAL_PORT", "KORBISH_SERIAL_PORT", "TARNWICK_LOOKHAVEN_PORT",
    "VASK_SERIAL_PORT", "VASK_DIAG_PORT", "VASK_BOOT_PORT", "TARNWICK_ZARK_PORT", "TARNWICK_QUICK_PORT",
    "TARNWICK_VIRTUAL_PORT", "TARNWICK_SERIAL_PORT", "GENERIC_SENSOR_PORT", "GENERIC_ZARK_PORT",
    "GENERIC_VIRTUAL_PORT", "GENERIC_SERIAL_PORT",
};

// Reads the whole file, then writes it under a Windows path that HostPath turns into a host path.
// The default folder is worked out anew at each call, not once at start.
bool CopyModule(const std::string& from, const std::string& name, std::string& error,
                const std::string& folder = platform::system::SystemFolder())
{
    std::string data;
    if (!platform::ReadFile(from, data)) {
        error = "cannot read " + from;
        return false;
    }
    std::string to = platform::system::HostPath(folder + "\\" + name);
    // Mode 0755 because some of the placed files are programs that must be executable.
    if (!platform::WriteFileAtomic(to, data, 0755)) {
        error = "cannot write " + to;
        return false;
    }
    return true;
}

bool SetString(HKEY key, const char* name, const std::string& text)
{
    // The size counts the terminating null, which belongs to REG_SZ data.
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                          static_cast<DWORD>(text.size() + 1)) == ERROR_SUCCESS;
}

}  // namespace

bool InstallSetupPackage(const std::string& moduleFolder, std::string& error, const std::string& wizardProgram)
{
    if (!platform::system::MakeSystemFolders()) {
        error = "cannot make the system folder";
        return false;
    }
    // These three are required. The chain stops at the first failure, so error names the file that
    // caused it.
    if (!CopyModule(moduleFolder + "/tarncoin64.so", "tarncoin64.dll", error) ||
        !CopyModule(moduleFolder + "/quilcoin64.so", "quilcoin64.dll", error) ||
        !CopyModule(moduleFolder + "/notepad", "notepad.exe", error, platform::system::WindowsFolder()))
        return false;
    // The utility and the driver, when they are built: the host program carries the driver.
    struct stat st;
    const std::string drivers = platform::system::SystemFolder() + "\\drivers";
    // A utility that was not built is skipped, but one that exists and cannot be copied fails the
    // install.
    if (::stat((moduleFolder + "/tarnwick64").c_str(), &st) == 0 &&
        !CopyModule(moduleFolder + "/tarnwick64", "tarnwick64.exe", error))
        return false;
    if (::stat((moduleFolder + "/tarnser-host").c_str(), &st) == 0 &&
        (!platform::MakeDirs(platform::system::HostPath(drivers), 0755) ||
         !CopyModule(moduleFolder + "/tarnser-host", "tarnser64.sys", error, drivers)))
        return false;
    // An empty name means no wizard; a name whose file is missing is an error.
    if (!wizardProgram.empty() && !CopyModule(wizardProgram, "tolvimar.exe", error))
        return false;

    HKEY key = nullptr;
    // Opens the key when it exists already, so the install can be repeated.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMultiPortClassKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        error = "cannot create the multiport serial class key";
        return false;
    }
    bool ok = SetString(key, "Class", "OzvMultiPortSerial") &&
              SetString(key, "Installer32", "quilcoin64.dll,OzvMpsClassInstaller");
    RegCloseKey(key);
    // The key is only created and closed here; no values are written to it.
    if (ok && RegCreateKeyExA(HKEY_LOCAL_MACHINE, kServiceKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr) == ERROR_SUCCESS)
        RegCloseKey(key);
    else
        ok = false;
    // After a failure ok stays false and the remaining ids are passed over without a call.
    for (const char* id : kAdapterIds)
        ok = ok && platform::setupapi::RegisterPackageCoInstallers(id, "tarncoin64.dll,TarnCoInstaller");
    for (const char* id : kPortIds)
        ok = ok && platform::setupapi::RegisterPackageCoInstallers(id, "tarncoin64.dll,OzvPortCoInstaller");
    if (!ok)
        error = "cannot write the installer registrations";
    return ok;
}

}  // namespace setup
