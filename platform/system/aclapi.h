/* Access lists on registry keys: the security functions of AdvApi32 for SE_REGISTRY_KEY.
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
 * null for them, setting them fails with ERROR_INVALID_PARAMETER). Trustees are given by SID.
 *
 * Blocks handed out (the descriptor, a new list) are freed with LocalFree, SIDs with FreeSid.
 * The functions are also in the module table under "advapi32.dll". */
#ifndef PLATFORM_SYSTEM_ACLAPI_H
#define PLATFORM_SYSTEM_ACLAPI_H

#include "platform/common/wintypes.h"
#include "platform/common/lasterror.h"
#include "platform/system/formatmessage.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef void *PSID;
typedef void *PSECURITY_DESCRIPTOR;
typedef DWORD SECURITY_INFORMATION;
typedef DWORD ACCESS_MASK;

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_LOCAL_SYSTEM_RID 0x00000012L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L

/* The list: this header, then AceCount entries, AclSize bytes in all. Each entry is an
 * ACE_HEADER, the access mask and the trustee's SID (revision, count of sub-authorities, the
 * six-byte authority, the sub-authorities). */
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
#define SUB_CONTAINERS_AND_OBJECTS_INHERIT 0x3

#define OWNER_SECURITY_INFORMATION 0x00000001L
#define GROUP_SECURITY_INFORMATION 0x00000002L
#define DACL_SECURITY_INFORMATION 0x00000004L
#define SACL_SECURITY_INFORMATION 0x00000008L

#define DELETE 0x00010000L
#define READ_CONTROL 0x00020000L
#define WRITE_DAC 0x00040000L
#define WRITE_OWNER 0x00080000L

#ifndef ERROR_NONE_MAPPED
#define ERROR_NONE_MAPPED 1332L
#endif
#ifndef ERROR_INVALID_ACL
#define ERROR_INVALID_ACL 1336L
#endif
#ifndef ERROR_INVALID_SID
#define ERROR_INVALID_SID 1337L
#endif

typedef enum _SE_OBJECT_TYPE {
    SE_UNKNOWN_OBJECT_TYPE = 0,
    SE_FILE_OBJECT,
    SE_SERVICE,
    SE_PRINTER,
    SE_REGISTRY_KEY,
    SE_LMSHARE,
    SE_KERNEL_OBJECT,
    SE_WINDOW_OBJECT
} SE_OBJECT_TYPE;

typedef enum _ACCESS_MODE {
    NOT_USED_ACCESS = 0,
    GRANT_ACCESS,
    SET_ACCESS,
    DENY_ACCESS,
    REVOKE_ACCESS,
    SET_AUDIT_SUCCESS,
    SET_AUDIT_FAILURE
} ACCESS_MODE;

typedef enum _MULTIPLE_TRUSTEE_OPERATION { NO_MULTIPLE_TRUSTEE, TRUSTEE_IS_IMPERSONATE } MULTIPLE_TRUSTEE_OPERATION;
typedef enum _TRUSTEE_FORM { TRUSTEE_IS_SID, TRUSTEE_IS_NAME, TRUSTEE_BAD_FORM } TRUSTEE_FORM;
typedef enum _TRUSTEE_TYPE {
    TRUSTEE_IS_UNKNOWN,
    TRUSTEE_IS_USER,
    TRUSTEE_IS_GROUP,
    TRUSTEE_IS_DOMAIN,
    TRUSTEE_IS_ALIAS,
    TRUSTEE_IS_WELL_KNOWN_GROUP,
    TRUSTEE_IS_DELETED,
    TRUSTEE_IS_INVALID,
    TRUSTEE_IS_COMPUTER
} TRUSTEE_TYPE;

typedef struct _TRUSTEE_A {
    struct _TRUSTEE_A *pMultipleTrustee;
    MULTIPLE_TRUSTEE_OPERATION MultipleTrusteeOperation;
    TRUSTEE_FORM TrusteeForm;
    TRUSTEE_TYPE TrusteeType;
    LPSTR ptstrName; /* with TRUSTEE_IS_SID: the PSID */
} TRUSTEE_A, *PTRUSTEE_A;

typedef struct _EXPLICIT_ACCESS_A {
    DWORD grfAccessPermissions;
    ACCESS_MODE grfAccessMode;
    DWORD grfInheritance;
    TRUSTEE_A Trustee;
} EXPLICIT_ACCESS_A, *PEXPLICIT_ACCESS_A;

/* The key's list (*ppDacl points into the descriptor block, which the caller frees with
 * LocalFree). A Win32 error code. */
DWORD GetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID *ppsidOwner, PSID *ppsidGroup, PACL *ppDacl, PACL *ppSacl,
                      PSECURITY_DESCRIPTOR *ppSecurityDescriptor);
/* Merges the entries into OldAcl (may be null) giving *NewAcl (LocalFree): GRANT_ACCESS adds
 * the rights to the trustee's allowing entry of the same inheritance (or adds one), SET_ACCESS
 * replaces the trustee's entries by one, DENY_ACCESS puts a denying entry first, REVOKE_ACCESS
 * removes the trustee's entries. */
DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries,
                       PACL OldAcl, PACL *NewAcl);
/* Puts the list on the key (a null list: the default one). */
DWORD SetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                      PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority, BYTE nSubAuthorityCount,
                              DWORD nSubAuthority0, DWORD nSubAuthority1, DWORD nSubAuthority2,
                              DWORD nSubAuthority3, DWORD nSubAuthority4, DWORD nSubAuthority5,
                              DWORD nSubAuthority6, DWORD nSubAuthority7, PSID *pSid);
LPVOID FreeSid(PSID pSid);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// The list as text, one entry a line: "allow S-1-5-32-544 0x000f003f 3" (type, trustee,
// rights, inheritance flags); "" for a null list, "invalid" for a malformed one.
std::string DescribeAcl(const ACL* acl);

// Offers the functions above in the module table under "advapi32.dll".
void RegisterAclModule();
inline const bool kAclModuleRegistered = (RegisterAclModule(), true);

}  // namespace platform::system
#endif

#endif
