/* Process tokens and privileges, as far as the programs use them (security identifiers and
 * token membership are in security.h, the access lists of keys in aclapi.h).
 *
 * Tokens follow the version profile (version.h): Windows 9x has none, so OpenProcessToken fails
 * there with ERROR_CALL_NOT_IMPLEMENTED. On NT a process holds every privilege when the
 * profile's user is an administrator, else SeShutdownPrivilege and SeChangeNotifyPrivilege;
 * AdjustTokenPrivileges enables or disables the held ones for the whole process (one token per
 * process) and reports ERROR_NOT_ALL_ASSIGNED for the others. Token handles close with
 * CloseHandle.
 *
 * Advapi32 ("advapi32.dll") offers these in the module table, and Shlwapi ("shlwapi.dll") the
 * registry's SHDeleteKeyA. */
#ifndef PLATFORM_SYSTEM_TOKEN_H
#define PLATFORM_SYSTEM_TOKEN_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"
#include "platform/registry/registry.h"
#include "platform/system/aclapi.h"
#include "platform/system/security.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TOKEN_ADJUST_PRIVILEGES 0x0020u
#define TOKEN_QUERY 0x0008u
#define SE_PRIVILEGE_ENABLED 0x00000002u
#define SE_SHUTDOWN_NAME "SeShutdownPrivilege"
#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#endif
#define ERROR_NOT_ALL_ASSIGNED 1300L
#define ERROR_NO_SUCH_PRIVILEGE 1313L

typedef struct _LUID {
    DWORD LowPart;
    LONG HighPart;
} LUID, *PLUID;

typedef struct _LUID_AND_ATTRIBUTES {
    LUID Luid;
    DWORD Attributes;
} LUID_AND_ATTRIBUTES;

typedef struct _TOKEN_PRIVILEGES {
    DWORD PrivilegeCount;
    LUID_AND_ATTRIBUTES Privileges[1];
} TOKEN_PRIVILEGES, *PTOKEN_PRIVILEGES;

typedef HANDLE *PHANDLE;

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
/* Only the local system (null or "") is known; ERROR_NO_SUCH_PRIVILEGE for an unknown name. */
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// Whether the process has enabled the privilege (for tests).
bool PrivilegeEnabled(const std::string& name);

// Offers the functions above in the module table.
void RegisterTokenModules();
inline const bool kTokenModulesRegistered = (RegisterTokenModules(), true);

}  // namespace platform::system
#endif

#endif
