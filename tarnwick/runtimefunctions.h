// Functions the utility loads at run time instead of linking them: the COM port database of
// "msports.dll" and the security-descriptor functions of "AdvApi32.dll". A missing library or
// function makes the wrapper report failure.
#pragma once

#include "platform/setupapi/setupapi.h"
#include "platform/system/aclapi.h"

// Loads "msports.dll" (when no handle is held yet) and its four database functions, then opens
// the database: what ComDBOpen returns (0 = success); non-zero when the library or a function
// is missing.
LONG ComDbOpen(HCOMDB* database);
// Claims the number, forced.
LONG ComDbClaimPort(HCOMDB database, DWORD comNumber);
LONG ComDbReleasePort(HCOMDB database, DWORD comNumber);
// Closes the database, unloads "msports.dll" and forgets it.
LONG ComDbClose(HCOMDB database);

// True when "AdvApi32.dll" is loaded (now or before) with its three functions looked up.
bool LoadAclFunctions();
void UnloadAclFunctions();

// The Win32 error code of the call, or the thread's last error when the functions could not
// be loaded (or the one needed is missing).
DWORD AclGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                         SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group, PACL* dacl,
                         PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor);
DWORD AclSetEntriesInAcl(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl);
// oldDacl with the Administrators group granted rights on the object and everything below it,
// made by setEntries (SetEntriesInAclA or a loaded one): ERROR_SUCCESS and *newDacl (for
// LocalFree), or the error of the group's SID or of setEntries.
DWORD GrantAdministrators(DWORD rights, PACL oldDacl, PACL* newDacl, PFN_SetEntriesInAclA setEntries);
DWORD AclSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                         SECURITY_INFORMATION securityInfo, PSID owner, PSID group, PACL dacl,
                         PACL sacl);
