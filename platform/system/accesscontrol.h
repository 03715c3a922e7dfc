/* Process tokens, privileges, security identifiers and access lists, as far as the programs
 * use them.
 *
 * Tokens follow the version profile (version.h): Windows 9x has none, so OpenProcessToken fails
 * there with ERROR_CALL_NOT_IMPLEMENTED. On NT a process holds every privilege when the
 * machine's user is an administrator, else SeShutdownPrivilege and SeChangeNotifyPrivilege;
 * AdjustTokenPrivileges enables or disables the held ones for the whole process (one token per
 * process) and reports ERROR_NOT_ALL_ASSIGNED for the others.
 *
 * Whether the user is an administrator is the DWORD value "Administrator" of the profile's key
 * (version.h; missing: yes). CheckTokenMembership answers for the built-in Administrators group
 * from it and for every other group with no; it came with Windows 2000, so older profiles do
 * not offer it in the module table.
 *
 * The registry keeps no access lists: GetSecurityInfo gives a key an empty access list,
 * SetEntriesInAclA builds a list from the entries, and SetSecurityInfo accepts any list for an
 * open key, leaving its rights as they are.
 *
 * advapi32.dll (these functions and the registry's) and shlwapi.dll (SHDeleteKeyA) are in the
 * module table. */
#ifndef PLATFORM_SYSTEM_ACCESSCONTROL_H
#define PLATFORM_SYSTEM_ACCESSCONTROL_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"
#include "platform/registry/registry.h"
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
#define ERROR_INVALID_SID 1337L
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
typedef BOOL *PBOOL;

/* The pseudo handle of the calling process. */
HANDLE GetCurrentProcess(void);
BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle);
/* Only the local system (null or "") is known; ERROR_NO_SUCH_PRIVILEGE for an unknown name. */
BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid);
BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength);

/* Security identifiers. */
typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;
typedef void *PSID;
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020u
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220u

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID *pSid);
void *FreeSid(PSID pSid);
/* TokenHandle null: the calling process. */
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);

/* Access lists. */
typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;
typedef void *PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;
#define OWNER_SECURITY_INFORMATION 0x00000001u
#define GROUP_SECURITY_INFORMATION 0x00000002u
#define DACL_SECURITY_INFORMATION 0x00000004u
#define SACL_SECURITY_INFORMATION 0x00000008u

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT,
    SE_SERVICE,
    SE_PRINTER,
    SE_REGISTRY_KEY,
} SE_OBJECT_TYPE;

typedef enum _ACCESS_MODE { NOT_USED_ACCESS = 0, GRANT_ACCESS, SET_ACCESS, DENY_ACCESS, REVOKE_ACCESS } ACCESS_MODE;
typedef enum _TRUSTEE_FORM { TRUSTEE_IS_SID = 0, TRUSTEE_IS_NAME } TRUSTEE_FORM;
typedef enum _TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN = 0,
    TRUSTEE_IS_USER,
    TRUSTEE_IS_GROUP,
    TRUSTEE_IS_DOMAIN,
    TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP,
} TRUSTEE_TYPE;
typedef struct _TRUSTEE_A {
    void *pMultipleTrustee;
    int MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    LPSTR ptstrName;
} TRUSTEE_A;
typedef struct _EXPLICIT_ACCESS_A {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_A Trustee;
} EXPLICIT_ACCESS_A, *PEXPLICIT_ACCESS_A;
#ifndef DELETE
#define DELETE 0x00010000u
#endif
#define READ_CONTROL 0x00020000u
#define WRITE_DAC 0x00040000u
#define NO_INHERITANCE 0x0u
#define OBJECT_INHERIT_ACE 0x1u
#define CONTAINER_INHERIT_ACE 0x2u
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3u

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

// The profile's value that says whether the user is an administrator.
extern const char* const kAdministratorValue;
bool IsAdministrator();
bool SetAdministrator(bool administrator);

// Whether the process has enabled the privilege (for tests).
bool PrivilegeEnabled(const std::string& name);

// Offers the functions above in the module table.
void RegisterSecurityModules();
inline const bool kSecurityModulesRegistered = (RegisterSecurityModules(), true);

}  // namespace platform::system
#endif

#endif
