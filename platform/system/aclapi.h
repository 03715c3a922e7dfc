/* The types of the security-descriptor functions of Advapi32 (GetSecurityInfo,
 * SetEntriesInAclA, SetSecurityInfo), which programs look up by name in the module table
 * (platform/common/moduletable.h) and call through these pointer types. */
#ifndef PLATFORM_SYSTEM_ACLAPI_H
#define PLATFORM_SYSTEM_ACLAPI_H

#include "platform/system/security.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _ACL ACL, *PACL;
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

#ifdef __cplusplus
}
#endif

#endif
