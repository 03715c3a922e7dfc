/* Access lists on registry keys: the security-descriptor functions of Advapi32
 * (GetSecurityInfo, SetEntriesInAclA, SetSecurityInfo) for SE_REGISTRY_KEY, which programs look
 * up by name in the module table (platform/common/moduletable.h, "advapi32.dll") and call
 * through the pointer types below.
 *
 * Every key has a discretionary access list (DACL), kept in the registry itself: the REG_BINARY
 * value named after the key's full name ("HKEY_LOCAL_MACHINE\System\...", any case) under
 * HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\KeyAccess, in the binary ACL layout below. A key
 * without a stored list has the system's default one: SYSTEM full access, Administrators read,
 * both inherited by subkeys. Linux has nothing to enforce the lists with: they are kept and
 * read back, and registry access is not checked against them. Reading a key's list takes a
 * handle opened with READ_CONTROL, setting it one with WRITE_DAC (ERROR_ACCESS_DENIED else).
 *
 * Only DACL_SECURITY_INFORMATION is kept; owner, group and audit list are not (the query gives
 * null for them, setting them fails with ERROR_INVALID_PARAMETER). Trustees are given by SID
 * (security.h).
 *
 * Blocks handed out (the descriptor, a new list) are freed with LocalFree. */
#ifndef PLATFORM_SYSTEM_ACLAPI_H
#define PLATFORM_SYSTEM_ACLAPI_H

#include "platform/common/lasterror.h"
#include "platform/system/formatmessage.h"
#include "platform/system/security.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The list: this header, then AceCount entries, AclSize bytes in all. Each entry is an
 * ACE_HEADER, the access mask and the trustee's SID in its binary form (revision 1, count of
 * sub-authorities, the six-byte authority, the sub-authorities). */
typedef struct _ACL {
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
} ACL, *PACL;

typedef struct _ACE_HEADER {
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
} ACE_HEADER;

#define ACL_REVISION 2
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACCESS_DENIED_ACE_TYPE 1
#define OBJECT_INHERIT_ACE 0x1
#define CONTAINER_INHERIT_ACE 0x2
#define NO_PROPAGATE_INHERIT_ACE 0x4
#define INHERIT_ONLY_ACE 0x8

#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define SACL_SECURITY_INFORMATION 0x00000008L

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L

#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L

#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif
#ifndef ERROR_INVALID_ACL
#define ERROR_INVALID_ACL 1336L
#endif
typedef void *PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT,
    SE_SERVICE,
    SE_PRINTER,
    SE_REGISTRY_KEY,
} SE_OBJECT_TYPE;

typedef enum _ACCESS_MODE {
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS,
    SET_ACCESS,
    DENY_ACCESS,
    REVOKE_ACCESS,
} ACCESS_MODE;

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
    struct _TRUSTEE_A *pMultipleTrustee;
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

#define DACL_SECURITY_INFORMATION 0x00000004L
#define NO_INHERITANCE 0x0
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3

typedef DWORD (*PFN_GetSecurityInfo)(HANDLE handle, SE_OBJECT_TYPE objectType,
                                     SECURITY_INFORMATION securityInfo, PSID *owner, PSID *group,
                                     PACL *dacl, PACL *sacl,
                                     PSECURITY_DESCRIPTOR *securityDescriptor);
typedef DWORD (*PFN_SetEntriesInAclA)(ULONG countOfExplicitEntries,
                                      PEXPLICIT_ACCESS_A listOfExplicitEntries, PACL oldAcl,
                                      PACL *newAcl);
typedef DWORD (*PFN_SetSecurityInfo)(HANDLE handle, SE_OBJECT_TYPE objectType,
                                     SECURITY_INFORMATION securityInfo, PSID owner, PSID group,
                                     PACL dacl, PACL sacl);

/* The key's list (*ppDacl points into the descriptor block, which the caller frees with
 * LocalFree). A Win32 error code. */
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID *ppsidOwner, PSID *ppsidGroup, PACL *ppDacl, PACL *ppSacl,
                      PSECURITY_DESCRIPTOR *ppSecurityDescriptor);
/* Merges the entries into OldAcl (may be null) giving *NewAcl (LocalFree): GRANT_ACCESS adds
 * the rights to the trustee's allowing entry of the same inheritance (or adds one), SET_ACCESS
 * replaces the trustee's entries by one, DENY_ACCESS puts a denying entry first, REVOKE_ACCESS
 * removes the trustee's allowing entries. */
DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                       PACL OldAcl, PACL *NewAcl);
/* Puts the list on the key (a null list: the default one). */
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// The list as text, one entry a line: "allow S-1-5-32-544 0x000f003f 3" (type, trustee,
// rights, inheritance flags); "" for a null list, "invalid" for a malformed one.
std::string DescribeAcl(const ACL* acl);

// Offers the functions above in the module table under "advapi32.dll", and LocalFree under
// "kernel32.dll".
void RegisterAclModule();
inline const bool kAclModuleRegistered = (RegisterAclModule(), true);

}  // namespace platform::system
#endif

#endif
