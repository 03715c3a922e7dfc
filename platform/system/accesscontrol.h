/* Process tokens and privileges, and the access lists of registry keys, as far as the programs
 * use them (security identifiers and token membership are in security.h, the access-list types
 * in aclapi.h).
 *
 * Tokens follow the version profile (version.h): Windows 9x has none, so OpenProcessToken fails
 * there with ERROR_CALL_NOT_IMPLEMENTED. On NT a process holds every privilege when the
 * profile's user is an administrator, else SeShutdownPrivilege and SeChangeNotifyPrivilege;
 * AdjustTokenPrivileges enables or disables the held ones for the whole process (one token per
 * process) and reports ERROR_NOT_ALL_ASSIGNED for the others. Token handles close with
 * CloseHandle.
 *
 * The registry keeps no access lists: GetSecurityInfo gives a key an empty access list,
 * SetEntriesInAclA builds a list from the entries, and SetSecurityInfo accepts any list for an
 * open key, leaving its rights as they are.
 *
 * Advapi32 ("advapi32.dll") offers these in the module table, and Shlwapi ("shlwapi.dll") the
 * registry's SHDeleteKeyA. */
#ifndef PLATFORM_SYSTEM_ACCESSCONTROL_H
#define PLATFORM_SYSTEM_ACCESSCONTROL_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"
#include "platform/registry/registry.h"
#include "platform/system/aclapi.h"
#include "platform/system/security.h"
#include "platform/system/formatmessage.h"  // LocalFree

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
#define ERROR_INVALID_ACL 1336L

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

/* Access lists. */
struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define OBJECT_INHERIT_ACE 0x1u
#define CONTAINER_INHERIT_ACE 0x2u

/* A key's list (ppDacl) points into the descriptor (ppSecurityDescriptor), which the caller
 * frees with LocalFree. ERROR_INVALID_HANDLE for a key that is not open; only
 * SE_REGISTRY_KEY is known (ERROR_INVALID_PARAMETER). */
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID *ppsidOwner, PSID *ppsidGroup, PACL *ppDacl, PACL *ppSacl,
                      PSECURITY_DESCRIPTOR *ppSecurityDescriptor);
/* The old list's entries and the new ones, in a block the caller frees with LocalFree. */
DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                       PACL *NewAcl);
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo, PSID psidOwner,
                      PSID psidGroup, PACL pDacl, PACL pSacl);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// Whether the process has enabled the privilege (for tests).
bool PrivilegeEnabled(const std::string& name);

// Offers the functions above in the module table.
void RegisterAccessControlModules();
inline const bool kAccessControlModulesRegistered = (RegisterAccessControlModules(), true);

}  // namespace platform::system
#endif

#endif
