#include "platform/system/version.h"

#include "platform/common/moduletable.h"
#include "platform/registry/registry.h"

#include <strings.h>

#include <cstring>

namespace platform::system {

const char* const kVersionKey = "SYSTEM\\KelvoPlatform\\System";
const char* const kVersionValue = "Version";

namespace {

struct Profile {
    const char* name;
    DWORD major, minor, build, platformId;
    const char* servicePack;
};

const Profile kProfiles[] = {
    {"95", 4, 0, 950, VER_PLATFORM_WIN32_WINDOWS, ""},
    {"98", 4, 10, 2222, VER_PLATFORM_WIN32_WINDOWS, " A "},
    {"me", 4, 90, 3000, VER_PLATFORM_WIN32_WINDOWS, " "},
    {"nt4", 4, 0, 1381, VER_PLATFORM_WIN32_NT, "Service Pack 6"},
    {"2000", 5, 0, 2195, VER_PLATFORM_WIN32_NT, "Service Pack 4"},
    {"xp", 5, 1, 2600, VER_PLATFORM_WIN32_NT, "Service Pack 3"},
    {"vista", 6, 0, 6002, VER_PLATFORM_WIN32_NT, "Service Pack 2"},
    {"7", 6, 1, 7601, VER_PLATFORM_WIN32_NT, "Service Pack 1"},
};
const Profile& kDefault = kProfiles[5];

const Profile* FindProfile(const std::string& name)
{
    for (const Profile& p : kProfiles)
        if (strcasecmp(p.name, name.c_str()) == 0)
            return &p;
    return nullptr;
}

std::string StoredName()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    char data[64] = {0};
    DWORD type = 0, size = sizeof data - 1;
    LONG rc = RegQueryValueExA(key, kVersionValue, nullptr, &type, reinterpret_cast<BYTE*>(data),
                               &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return std::string(data, strnlen(data, size));
}

const Profile& Current()
{
    const Profile* p = FindProfile(StoredName());
    return p ? *p : kDefault;
}

// Kernel32's process snapshot came with Windows 95 and 2000; NT 4 lacks it.
bool ExportOffered(const char* library, const char* function)
{
    static const char* const kSnapshotFunctions[] = {"CreateToolhelp32Snapshot",
                                                     "Process32First", "Process32Next"};
    if (std::strcmp(library, "kernel32.dll") != 0)
        return true;
    for (const char* name : kSnapshotFunctions)
        if (std::strcmp(function, name) == 0) {
            const Profile& p = Current();
            return !(p.platformId == VER_PLATFORM_WIN32_NT && p.major < 5);
        }
    return true;
}

// The module table asks the profile which functions the system offers.
[[maybe_unused]] const bool kHookInstalled =
    (platform::SetExportOfferedHook(&ExportOffered), true);

}  // namespace

std::string VersionProfile()
{
    return Current().name;
}

bool SetVersionProfile(const std::string& name)
{
    const Profile* p = FindProfile(name);
    if (!p)
        return false;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(key, kVersionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(p->name),
                             static_cast<DWORD>(std::strlen(p->name) + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace platform::system

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    const auto& p = platform::system::Current();
    info->dwMajorVersion = p.major;
    info->dwMinorVersion = p.minor;
    info->dwBuildNumber = p.build;
    info->dwPlatformId = p.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, p.servicePack, sizeof info->szCSDVersion - 1);
    return TRUE;
}
