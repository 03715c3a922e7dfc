// The class installer call: co-installers and class installers loaded from the system folder,
// their pre- and post-processing, the default actions and the install of a new device node.
#include "platform/setupapi/deviceset.h"

#include "platform/system/folders.h"
#include "platform/system/localtime.h"
#include "platform/system/winstdio.h"

#include <dlfcn.h>
#include <strings.h>

#include <cctype>
#include <cstring>
#include <map>

namespace platform::setupapi {

namespace {

// What installer modules call lives in the program that loads them. Naming every such function
// here keeps it in any program that calls installers (whose symbols the link exports).
[[maybe_unused]] void* const volatile kModuleImports[] = {
    reinterpret_cast<void*>(&RegOpenKeyExA), reinterpret_cast<void*>(&RegCreateKeyExA),
    reinterpret_cast<void*>(&RegQueryValueExA), reinterpret_cast<void*>(&RegSetValueExA),
    reinterpret_cast<void*>(&RegDeleteValueA), reinterpret_cast<void*>(&RegCloseKey),
    reinterpret_cast<void*>(&RegEnumKeyExA), reinterpret_cast<void*>(&GetLastError),
    reinterpret_cast<void*>(&SetLastError), reinterpret_cast<void*>(&GetLocalTime),
    reinterpret_cast<void*>(&WinFopen), reinterpret_cast<void*>(&GetSystemDirectoryA),
    reinterpret_cast<void*>(&GetWindowsDirectoryA), reinterpret_cast<void*>(&SetupDiGetClassDevsA),
    reinterpret_cast<void*>(&SetupDiDestroyDeviceInfoList), reinterpret_cast<void*>(&SetupDiEnumDeviceInfo),
    reinterpret_cast<void*>(&SetupDiGetDeviceInstanceIdA),
    reinterpret_cast<void*>(&SetupDiGetDeviceRegistryPropertyA),
    reinterpret_cast<void*>(&SetupDiSetDeviceRegistryPropertyA), reinterpret_cast<void*>(&SetupDiOpenDevRegKey),
    reinterpret_cast<void*>(&SetupDiCreateDevRegKeyA), reinterpret_cast<void*>(&SetupDiGetDeviceInstallParamsA),
    reinterpret_cast<void*>(&SetupDiSetDeviceInstallParamsA), reinterpret_cast<void*>(&SetupDiCallClassInstaller),
    reinterpret_cast<void*>(&SetupIterateCabinetA), reinterpret_cast<void*>(&SetupCopyOEMInfA),
    reinterpret_cast<void*>(&ComDBOpen), reinterpret_cast<void*>(&ComDBClose),
    reinterpret_cast<void*>(&ComDBClaimPort), reinterpret_cast<void*>(&ComDBClaimNextFreePort),
    reinterpret_cast<void*>(&ComDBReleasePort), reinterpret_cast<void*>(&ComDBGetCurrentPortUsage),
};

// Values under this key are named by class GUID text and each lists the co-installers for every
// device of that class. CallInstallers reads it.
const char* const kCoDeviceInstallersPath = "System\\CurrentControlSet\\Control\\CoDeviceInstallers";
// Values here are named by a device id rather than a class. RegisterPackageCoInstallers writes
// them, and RegisterDeviceCoInstallers copies a match into the software key of the node being
// installed.
const char* const kPackagesPath = "System\\CurrentControlSet\\Control\\DevicePackages";

// One entry per module path, shared by the Installer objects that use it. The users count decides
// when DllMain sees attach and detach, so it changes only under g_modulesLock.
struct LoadedModule {
    void* handle = nullptr;
    int users = 0;
};

std::mutex g_modulesLock;
std::map<std::string, LoadedModule> g_modules;

// Guards g_removal for the moment of a copy or a swap, and is not held while the callback runs.
std::mutex g_removalLock;
RunningDeviceRemoval g_removal;

// One installer entry point, with its module held loaded.
class Installer {
public:
    Installer() = default;
    // A copy would lower the module's user count a second time on destruction, so Installer can't
    // be copied and CallInstallers keeps its co-installers behind unique_ptr.
    Installer(const Installer&) = delete;
    Installer& operator=(const Installer&) = delete;
    ~Installer() { Unload(); }

    // "module.dll,EntryPoint": the module from the system folder (or the path given).
    bool Load(const std::string& registration)
    {
        // Splits at the first comma and trims both halves: "a.dll, Entry" gives module "a.dll" and
        // entry "Entry". Without a comma, or with a blank half, the load fails before any module
        // is touched.
        size_t comma = registration.find(',');
        if (comma == std::string::npos)
            return false;
        std::string module = Trim(registration.substr(0, comma));
        std::string entry = Trim(registration.substr(comma + 1));
        if (module.empty() || entry.empty())
            return false;
        bool hasFolder = module.find('\\') != std::string::npos || module.find('/') != std::string::npos;
        // The converted path is also the key in g_modules, so registrations share a loaded module
        // only when they convert to the same string.
        m_path = system::HostPath(hasFolder ? module : system::SystemFolder() + "\\" + module);
        std::lock_guard<std::mutex> hold(g_modulesLock);
        LoadedModule& loaded = g_modules[m_path];
        // Zero users means operator[] has just made the entry. A nested installer call that names
        // a module already in use only raises the count, from 1 to 2 for example, and sends no
        // second attach.
        if (loaded.users == 0) {
            system::SetWindirVariable();
            loaded.handle = dlopen(m_path.c_str(), RTLD_NOW | RTLD_LOCAL);
            if (!loaded.handle) {
                // Drops the entry just made, so that the map holds no null handle and a later call
                // tries the load again.
                g_modules.erase(m_path);
                return false;
            }
            if (auto main = reinterpret_cast<DLLMAIN_PROC>(dlsym(loaded.handle, "DllMain")))
                main(static_cast<HINSTANCE>(loaded.handle), DLL_PROCESS_ATTACH, nullptr);
        }
        loaded.users++;
        // Set before the entry point is looked up. When the name is not exported, Load returns
        // false but the destructor still gives back the user counted above.
        m_loaded = true;
        m_entry = dlsym(loaded.handle, entry.c_str());
        return m_entry != nullptr;
    }

    void* Entry() const { return m_entry; }

private:
    static std::string Trim(const std::string& text)
    {
        // Blank text gives begin == npos and so an empty string, which Load rejects. For " ab "
        // begin is 1 and end is 2, so two characters are kept.
        size_t begin = text.find_first_not_of(" \t");
        size_t end = text.find_last_not_of(" \t");
        return begin == std::string::npos ? "" : text.substr(begin, end - begin + 1);
    }

    void Unload()
    {
        if (!m_loaded)
            return;
        std::lock_guard<std::mutex> hold(g_modulesLock);
        auto it = g_modules.find(m_path);
        // The last user sends the detach while the code is still mapped, then closes the handle
        // and removes the entry, so the next Load starts again with an attach.
        if (it != g_modules.end() && --it->second.users == 0) {
            if (auto main = reinterpret_cast<DLLMAIN_PROC>(dlsym(it->second.handle, "DllMain")))
                main(static_cast<HINSTANCE>(it->second.handle), DLL_PROCESS_DETACH, nullptr);
            dlclose(it->second.handle);
            g_modules.erase(it);
        }
        m_loaded = false;
    }

    std::string m_path;
    bool m_loaded = false;
    void* m_entry = nullptr;
};

// Finds the class whose installers apply. An element answers for itself even when its GUID is all
// zero, which counts as no class; the set's own class is used only when no element was given.
bool ClassOf(HDEVINFO handle, PSP_DEVINFO_DATA data, const std::shared_ptr<DeviceElement>& element, GUID& guid)
{
    if (element) {
        guid = element->classGuid;
        return GuidText(guid) != GuidText(GUID{});
    }
    DeviceSet* set = FindSet(handle);
    if (!set || !set->hasClass)
        return false;
    guid = set->classGuid;
    (void)data;
    return true;
}

// Runs when no class installer took the request and the caller gave no step of its own. Functions
// other than DIF_REMOVE succeed without doing anything.
DWORD DefaultAction(DI_FUNCTION function, HDEVINFO set, PSP_DEVINFO_DATA data)
{
    if (function == DIF_REMOVE)
        return SetupDiRemoveDevice(set, data) ? NO_ERROR : GetLastError();
    return NO_ERROR;
}

// Runs one request in order: co-installers, class installer, default action if still wanted, then
// post-processing. Returns an error code instead of setting the last error, which
// SetupDiCallClassInstaller does for its callers.
DWORD CallInstallers(DI_FUNCTION function, HDEVINFO handle, PSP_DEVINFO_DATA data,
                     const ClassInstallStep& defaultAction)
{
    if (!FindSet(handle))
        return ERROR_INVALID_HANDLE;
    std::shared_ptr<DeviceElement> element;
    if (data) {
        element = FindElement(handle, data);
        if (!element)
            return GetLastError();
    }
    GUID guid{};
    bool hasClass = ClassOf(handle, data, element, guid);

    // The order of this list is the calling order: co-installers of the whole class first, then
    // those of the single device.
    std::vector<std::string> registrations;
    if (hasClass) {
        for (const std::string& s : ReadStrings(HKEY_LOCAL_MACHINE, kCoDeviceInstallersPath, GuidText(guid).c_str()))
            registrations.push_back(s);
    }
    if (element) {
        std::string software = SoftwareKeyPath(element->instanceId);
        if (!software.empty())
            for (const std::string& s : ReadStrings(HKEY_LOCAL_MACHINE, software, "CoInstallers32"))
                registrations.push_back(s);
    }
    // All modules are loaded before the first one is called, so a registration that can't be
    // loaded ends the request before any installer has acted. These objects must also outlive the
    // post list below, which holds bare pointers into their modules.
    std::vector<std::unique_ptr<Installer>> coInstallers;
    for (const std::string& registration : registrations) {
        auto installer = std::make_unique<Installer>();
        if (!installer->Load(registration))
            return ERROR_INVALID_COINSTALLER;
        coInstallers.push_back(std::move(installer));
    }
    Installer classInstaller;
    bool hasClassInstaller = false;
    if (hasClass) {
        std::vector<std::string> registration =
            ReadStrings(HKEY_LOCAL_MACHINE, std::string(kClassPath) + "\\" + GuidText(guid), "Installer32");
        // Only the first string of Installer32 is used. A class without the value is no error and
        // leaves the work to the default action.
        if (!registration.empty()) {
            if (!classInstaller.Load(registration[0]))
                return ERROR_INVALID_CLASS_INSTALLER;
            hasClassInstaller = true;
        }
    }

    struct Pending {
        COINSTALLER_PROC proc;
        COINSTALLER_CONTEXT_DATA context;
    };
    std::vector<Pending> post;
    for (auto& installer : coInstallers) {
        auto proc = reinterpret_cast<COINSTALLER_PROC>(installer->Entry());
        COINSTALLER_CONTEXT_DATA context{FALSE, NO_ERROR, nullptr};
        DWORD result = proc(function, handle, data, &context);
        // The context is saved as the co-installer left it, so private data stored in the first
        // call is there again in the second. Any other nonzero result ends the request here,
        // before the class installer runs.
        if (result == ERROR_DI_POSTPROCESSING_REQUIRED)
            post.push_back({proc, context});
        else if (result != NO_ERROR)
            return result;
    }

    // Starting from this value makes a missing class installer behave like one that asks for the
    // default action.
    DWORD result = ERROR_DI_DO_DEFAULT;
    if (hasClassInstaller)
        result = reinterpret_cast<CLASS_INSTALL_PROC>(classInstaller.Entry())(function, handle, data);
    if (result == ERROR_DI_DO_DEFAULT)
        result = defaultAction ? defaultAction(handle, data) : DefaultAction(function, handle, data);

    // Post-processing runs in reverse. If A and then B asked for it, B sees the install result
    // first, A sees what B returned, and A's return value is the result of the whole request.
    for (auto it = post.rbegin(); it != post.rend(); ++it) {
        it->context.PostProcessing = TRUE;
        it->context.InstallResult = result;
        result = it->proc(function, handle, data, &it->context);
    }
    return result;
}

// The co-installers that the installed packages give a device with this id.
std::vector<std::string> PackageCoInstallers(const std::string& id)
{
    // The full id is tried first, so an exact entry wins over a vendor-wide one. Otherwise a USB
    // id is cut at its first ampersand: "USB\VID_1234&PID_5678" is looked up again as
    // "USB\VID_1234".
    std::vector<std::string> found = ReadStrings(HKEY_LOCAL_MACHINE, kPackagesPath, id.c_str());
    if (found.empty() && strncasecmp(id.c_str(), "USB\\VID_", 8) == 0) {
        size_t amp = id.find('&');
        if (amp != std::string::npos)
            found = ReadStrings(HKEY_LOCAL_MACHINE, kPackagesPath, id.substr(0, amp).c_str());
    }
    return found;
}

// Copies the co-installers of the first matching id into the node's software key, where
// CallInstallers reads them. Hardware ids come before compatible ids, and later matches are not
// merged in.
void RegisterDeviceCoInstallers(const std::shared_ptr<DeviceElement>& element)
{
    std::string node = DeviceNodePath(element->instanceId);
    std::vector<std::string> ids = ReadStrings(HKEY_LOCAL_MACHINE, node, "HardwareID");
    for (const std::string& id : ReadStrings(HKEY_LOCAL_MACHINE, node, "CompatibleIDs"))
        ids.push_back(id);
    for (const std::string& id : ids) {
        std::vector<std::string> coInstallers = PackageCoInstallers(id);
        if (coInstallers.empty())
            continue;
        // The software key is made only after a match, so this step creates none for a device
        // without package co-installers.
        std::string software = MakeSoftwareKey(element->instanceId, element->classGuid);
        HKEY key = nullptr;
        if (software.empty() || RegCreateKeyExA(HKEY_LOCAL_MACHINE, software.c_str(), 0, nullptr, 0,
                                                KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
            return;
        std::string data;
        for (const std::string& c : coInstallers)
            data += c + '\0';
        // A REG_MULTI_SZ list ends with an empty string. The single entry "a.dll,X" takes 7
        // characters, its own terminator and this one, 9 bytes in all.
        data += '\0';
        RegSetValueExA(key, "CoInstallers32", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(key);
        return;
    }
}

}  // namespace

// Installs one existing node through a temporary set that is destroyed on each return path. The
// result is NO_ERROR or the error of the step that failed.
DWORD InstallDevice(const std::string& instanceId, const std::string& installFolder,
                    const ClassInstallStep& classStep)
{
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    SP_DEVINFO_DATA data{};
    data.cbSize = sizeof data;
    if (!SetupDiOpenDeviceInfoA(set, instanceId.c_str(), nullptr, 0, &data)) {
        // Read before the set is destroyed, since that call may change the last error.
        DWORD error = GetLastError();
        SetupDiDestroyDeviceInfoList(set);
        return error;
    }
    // Stays the result when the folder doesn't fit or the parameters can't be read; no installer
    // runs then and the node's config flags stay as they were.
    DWORD result = ERROR_INVALID_PARAMETER;
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof params;
    // Strictly less, because the copy below includes the terminating null.
    if (installFolder.size() < sizeof params.DriverPath &&
        SetupDiGetDeviceInstallParamsA(set, &data, &params)) {
        std::memcpy(params.DriverPath, installFolder.c_str(), installFolder.size() + 1);
        SetupDiSetDeviceInstallParamsA(set, &data, &params);
        // Must come before CallInstallers, which takes the device's co-installers from the
        // software key written here.
        RegisterDeviceCoInstallers(FindElement(set, &data));
        // The step passed here is never empty, so DefaultAction is not used for an install. It
        // runs only if there is no class installer or that one returns ERROR_DI_DO_DEFAULT.
        result = CallInstallers(DIF_INSTALLDEVICE, set, &data, classStep ? classStep : ClassInstallStep(
            [](HDEVINFO, PSP_DEVINFO_DATA) { return static_cast<DWORD>(NO_ERROR); }));
        // The node is installed now: its later arrivals start it with what its keys hold. A
        // failed install is tried again at the next arrival.
        DWORD flags = result == NO_ERROR ? 0 : CONFIGFLAG_FAILEDINSTALL;
        // Replaces the whole flags value, so a successful install also clears any other flag that
        // was set.
        SetupDiSetDeviceRegistryPropertyA(set, &data, SPDRP_CONFIGFLAGS, reinterpret_cast<const BYTE*>(&flags),
                                          sizeof flags);
    }
    SetupDiDestroyDeviceInfoList(set);
    return result;
}

// Replaces the callback that SetupDiRemoveDevice runs before it deletes a node's keys. An empty
// function turns that step off.
void SetRunningDeviceRemoval(RunningDeviceRemoval removal)
{
    std::lock_guard<std::mutex> hold(g_removalLock);
    g_removal = std::move(removal);
}

bool RegisterPackageCoInstallers(const std::string& deviceId, const std::string& coInstallers)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kPackagesPath, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    // One null ends the string and the second ends the list. An earlier value for the same device
    // id is replaced, not extended.
    std::string data = coInstallers + '\0' + '\0';
    LONG result = RegSetValueExA(key, deviceId.c_str(), 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(data.data()),
                                 static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

}  // namespace platform::setupapi

using namespace platform::setupapi;

extern "C" {

// Passing no default step lets DefaultAction decide, so DIF_REMOVE ends in SetupDiRemoveDevice
// unless an installer handles or refuses it.
BOOL SetupDiCallClassInstaller(DI_FUNCTION InstallFunction, HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    DWORD result = CallInstallers(InstallFunction, DeviceInfoSet, DeviceInfoData, nullptr);
    if (result != NO_ERROR) {
        SetLastError(result);
        return FALSE;
    }
    return TRUE;
}

BOOL SetupDiRemoveDevice(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FALSE;
    // With DI_DONOTCALLCONFIGMG set, the running device is left alone and only its keys and its
    // element in the set are removed.
    if (!(element->params.Flags & DI_DONOTCALLCONFIGMG)) {
        RunningDeviceRemoval removal;
        {
            std::lock_guard<std::mutex> hold(g_removalLock);
            // Copied out so the callback runs without the lock and may itself call
            // SetRunningDeviceRemoval without a deadlock.
            removal = g_removal;
        }
        if (removal)
            removal(element->instanceId);
    }
    // Looked up before the node's key is deleted, because the path comes from the Driver value
    // stored in that node.
    std::string software = SoftwareKeyPath(element->instanceId);
    LONG result = SHDeleteKeyA(HKEY_LOCAL_MACHINE, DeviceNodePath(element->instanceId).c_str());
    if (result != ERROR_SUCCESS) {
        SetLastError(result == ERROR_FILE_NOT_FOUND ? ERROR_NO_SUCH_DEVINST : static_cast<DWORD>(result));
        return FALSE;
    }
    // Reached only once the node's key is gone, so a failed removal keeps both the software key
    // and the element. The result of this second delete doesn't affect the return value.
    if (!software.empty())
        SHDeleteKeyA(HKEY_LOCAL_MACHINE, software.c_str());
    DropElement(DeviceInfoSet, element->id);
    return TRUE;
}

}  // extern "C"
