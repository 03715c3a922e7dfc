/*
 * Answers which Windows version the programs see, from a fixed table of profiles plus overrides
 * kept in the registry. A read goes from the stored name to a table row, then stored DWORDs
 * replace single facts; nothing is cached, so a change shows at the next query. The setters write
 * the same key, and choosing a profile clears the overrides. GetVersionExA reports the result to C
 * callers, and a hook set during static initialisation lets the module table hide functions this
 * version lacks.
 */
#include "platform/system/version.h"

#include "platform/common/moduletable.h"
#include "platform/registry/registry.h"

#include <strings.h>

#include <cstring>
#include <initializer_list>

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
// Index 7 is the eighth row, "7"; a row inserted before it would shift the default to another
// Windows.
const Profile& kDefault = kProfiles[7];

// SetVersionProfile deletes these values by name, so a new fact read by CurrentVersionFacts must
// be added here too, or it would outlive a switch of profile.
const char* const kFactValues[] = {"Platform", "Major", "Minor", "Build", "Is64Bit",
                                   "Administrator"};

// Compares without regard to case, so "XP" finds "xp". The pointer leads into the static table and
// stays valid.
const Profile* FindProfile(const std::string& name)
{
    for (const Profile& p : kProfiles)
        if (strcasecmp(p.name, name.c_str()) == 0)
            return &p;
    return nullptr;
}

// A REG_DWORD beside the profile's name; false when there is none.
bool StoredFact(const char* name, DWORD& value)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD data = 0, type = 0, size = sizeof data;
    LONG rc = RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    RegCloseKey(key);
    // A value of another type or width counts as absent, and value keeps what the caller had in
    // it.
    if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof data)
        return false;
    value = data;
    return true;
}

bool StoreFact(const char* name, DWORD value)
{
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc = RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                             sizeof value);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::string StoredName()
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return std::string();
    char data[64] = {0};
    // One byte is held back so the zeroed buffer stays terminated. A value over 63 bytes fails the
    // query and so reads as no name.
    DWORD type = 0, size = sizeof data - 1;
    LONG rc = RegQueryValueExA(key, kVersionValue, nullptr, &type, reinterpret_cast<BYTE*>(data),
                               &size);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS || type != REG_SZ)
        return std::string();
    return std::string(data, strnlen(data, size));
}

// A missing key, a value of the wrong type and an unknown name all end here as kDefault, so
// callers have no failure to handle.
const Profile& Current()
{
    const Profile* p = FindProfile(StoredName());
    return p ? *p : kDefault;
}

bool IsOneOf(const char* function, std::initializer_list<const char*> names)
{
    for (const char* name : names)
        if (std::strcmp(function, name) == 0)
            return true;
    return false;
}

// Kernel32's process snapshot came with Windows 95 and 2000, so NT 4 lacks it; WOW64 came
// with the NT family only. Advapi32's token membership check came with Windows 2000.
bool ExportOffered(const char* library, const char* function)
{
    if (std::strcmp(library, "kernel32.dll") == 0) {
        if (IsOneOf(function, {"CreateToolhelp32Snapshot", "Process32First", "Process32Next"})) {
            VersionFacts v = CurrentVersionFacts();
            // Stored facts count here: profile "7" with Major set to 4 loses the snapshot
            // functions too, while 98 keeps them because its platform id is not NT.
            return !(v.platformId == VER_PLATFORM_WIN32_NT && v.major < 5);
        }
        if (IsOneOf(function, {"IsWow64Process", "Wow64DisableWow64FsRedirection",
                               "Wow64RevertWow64FsRedirection"}))
            return CurrentVersionFacts().platformId == VER_PLATFORM_WIN32_NT;
    }
    if (std::strcmp(library, "advapi32.dll") == 0 && IsOneOf(function, {"CheckTokenMembership"})) {
        VersionFacts v = CurrentVersionFacts();
        return v.platformId == VER_PLATFORM_WIN32_NT && v.major >= 5;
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

VersionFacts CurrentVersionFacts()
{
    const Profile& p = Current();
    VersionFacts v{p.platformId, p.major, p.minor, p.build, false, true};
    // 64-bit Windows began with XP's x64 edition.
    DWORD value = 0;
    if (StoredFact("Platform", value))
        v.platformId = value;
    if (StoredFact("Major", value))
        v.major = value;
    if (StoredFact("Minor", value))
        v.minor = value;
    if (StoredFact("Build", value))
        v.build = value;
    // Worked out from the overridden numbers, not from the row: 5.1 and 6.0 pass, 5.0 fails on the
    // minor number, and 98 fails on the platform id.
    v.is64Bit = v.platformId == VER_PLATFORM_WIN32_NT &&
                (v.major > 5 || (v.major == 5 && v.minor >= 1));
    // The stored flag can only turn 64-bit off: a 1 beside 2000 still gives false.
    if (StoredFact("Is64Bit", value))
        v.is64Bit = v.is64Bit && value != 0;
    if (StoredFact("Administrator", value))
        v.administrator = value != 0;
    return v;
}

bool SetVersionNumbers(DWORD platformId, DWORD major, DWORD minor, DWORD build)
{
    // The writes stop at the first failure, and values written before it stay in the registry.
    return StoreFact("Platform", platformId) && StoreFact("Major", major) &&
           StoreFact("Minor", minor) && StoreFact("Build", build);
}

bool SetVersionIs64Bit(bool is64Bit)
{
    return StoreFact("Is64Bit", is64Bit ? 1 : 0);
}

bool SetUserIsAdministrator(bool administrator)
{
    return StoreFact("Administrator", administrator ? 1 : 0);
}

bool SetVersionProfile(const std::string& name)
{
    // Checked before the key is created, so an unknown name leaves the registry and its overrides
    // as they were.
    const Profile* p = FindProfile(name);
    if (!p)
        return false;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kVersionKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    // Stores the table's spelling, so "XP" is written as "xp"; the + 1 takes the NUL into the
    // REG_SZ data.
    LONG rc = RegSetValueExA(key, kVersionValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(p->name),
                             static_cast<DWORD>(std::strlen(p->name) + 1));
    // Deleting a fact that was not stored fails, which is normal, so only the result of writing
    // the name is returned.
    for (const char* fact : kFactValues)
        RegDeleteValueA(key, fact);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace platform::system

extern "C" BOOL GetVersionExA(LPOSVERSIONINFOA info)
{
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA))
        return FALSE;
    const auto& p = platform::system::Current();
    const platform::system::VersionFacts v = platform::system::CurrentVersionFacts();
    info->dwMajorVersion = v.major;
    info->dwMinorVersion = v.minor;
    info->dwBuildNumber = v.build;
    info->dwPlatformId = v.platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    std::strncpy(info->szCSDVersion, p.servicePack, sizeof info->szCSDVersion - 1);
    return TRUE;
}
