/* The Windows version the programs see: the version profile of this machine.
 *
 * The profile lives in HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\System. Its REG_SZ value
 * "Version" is one of the names below (any case); without it, or with a name not in the list,
 * the machine is 64-bit Windows 7 and the user an administrator, as the utility's manifest asks
 * for. Tests and demonstrations switch it with SetVersionProfile (which also puts back the
 * defaults of the values below).
 *
 * Beside the name, REG_DWORD values change single facts of the profile:
 *   "Platform", "Major", "Minor", "Build"  the platform id and version numbers GetVersionExA
 *                                          reports (a version Windows never had, for tests)
 *   "Is64Bit"        1: 64-bit Windows (default for xp, vista and 7; 9x, NT 4 and 2000 are
 *                    always 32-bit)
 *   "Administrator"  0: the user is not a member of the Administrators group (default 1)
 *
 *   name    major.minor  build  platform id
 *   95      4.0          950    1 (9x family)
 *   98      4.10         2222   1
 *   me      4.90         3000   1
 *   nt4     4.0          1381   2 (NT family)
 *   2000    5.0          2195   2
 *   xp      5.1          2600   2
 *   vista   6.0          6002   2
 *   7       6.1          7601   2
 *
 * The module table (platform/common/moduletable.h) offers the functions of the profile's
 * Windows: NT 4 lacks Kernel32's process snapshot; 9x and NT 4 lack Advapi32's
 * CheckTokenMembership; 9x lacks Kernel32's IsWow64Process and the WOW64 redirection pair
 * (security.h). */
#ifndef PLATFORM_SYSTEM_VERSION_H
#define PLATFORM_SYSTEM_VERSION_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

typedef struct _OSVERSIONINFOA {
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    char szCSDVersion[128];
} OSVERSIONINFOA, *LPOSVERSIONINFOA;

/* Fills the record of the profile; FALSE when the pointer is null or its
 * dwOSVersionInfoSize is not sizeof(OSVERSIONINFOA). */
BOOL GetVersionExA(LPOSVERSIONINFOA lpVersionInformation);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// The registry key and value of the profile, below HKEY_LOCAL_MACHINE.
extern const char* const kVersionKey;
extern const char* const kVersionValue;

// The profile's name as stored ("7" when none is stored or the name is unknown).
std::string VersionProfile();
// Stores a profile and takes away the single facts stored beside it; false for a name outside
// the list or when the registry refuses.
bool SetVersionProfile(const std::string& name);

// What the profile says, single facts applied.
struct VersionFacts {
    DWORD platformId;
    DWORD major, minor, build;
    bool is64Bit;
    bool administrator;
};
VersionFacts CurrentVersionFacts();
// Stores single facts beside the profile's name (see above); false when the registry refuses.
bool SetVersionNumbers(DWORD platformId, DWORD major, DWORD minor, DWORD build);
bool SetVersionIs64Bit(bool is64Bit);
bool SetUserIsAdministrator(bool administrator);

}  // namespace platform::system
#endif

#endif
