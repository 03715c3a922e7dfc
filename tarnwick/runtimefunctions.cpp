/*
 * Binds two system libraries at run time and forwards calls through function pointers kept in this
 * file's globals. The port database has a strict order: ComDbOpen loads the library and fills the
 * pointers, claims and releases use them, and ComDbClose clears them. The security wrappers need
 * no such order, since each loads its library on first use and it stays loaded until
 * UnloadAclFunctions. No lock guards the globals, so calls that load or unload must not overlap.
 */
#include "tarnwick/runtimefunctions.h"

#include "platform/common/moduletable.h"
#include "platform/serial/serial.h"

namespace {

typedef LONG (*PFN_ComDBOpen)(PHCOMDB);
typedef LONG (*PFN_ComDBClose)(HCOMDB);
typedef LONG (*PFN_ComDBClaimPort)(HCOMDB, DWORD, BOOL, PBOOL);
typedef LONG (*PFN_ComDBReleasePort)(HCOMDB, DWORD);

HMODULE g_hMsPorts = nullptr;
PFN_ComDBOpen g_pComDBOpen = nullptr;
PFN_ComDBClose g_pComDBClose = nullptr;
PFN_ComDBClaimPort g_pComDBClaimPort = nullptr;
PFN_ComDBReleasePort g_pComDBReleasePort = nullptr;

HMODULE g_hAdvApi = nullptr;
PFN_GetSecurityInfo g_pGetSecurityInfo = nullptr;
PFN_SetEntriesInAclA g_pSetEntriesInAclA = nullptr;
PFN_SetSecurityInfo g_pSetSecurityInfo = nullptr;

// The caller names the pointer type, and nothing checks it against the export; a wrong signature
// would still compile. A missing export gives null.
template <typename T>
T Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<T>(GetProcAddress(module, name));
}

}  // namespace

LONG ComDbOpen(HCOMDB* database)
{
    // A module already held is used again, so the one FreeLibrary in ComDbClose balances the one
    // load.
    if (!g_hMsPorts)
        g_hMsPorts = LoadLibraryA("msports.dll");
    if (!g_hMsPorts)
        return ERROR_FILE_NOT_FOUND;
    g_pComDBOpen = Lookup<PFN_ComDBOpen>(g_hMsPorts, "ComDBOpen");
    g_pComDBClose = Lookup<PFN_ComDBClose>(g_hMsPorts, "ComDBClose");
    g_pComDBClaimPort = Lookup<PFN_ComDBClaimPort>(g_hMsPorts, "ComDBClaimPort");
    g_pComDBReleasePort = Lookup<PFN_ComDBReleasePort>(g_hMsPorts, "ComDBReleasePort");
    // All four are required before opening, so a database that was opened can also be claimed
    // from, released and closed.
    if (!g_pComDBOpen || !g_pComDBClose || !g_pComDBClaimPort || !g_pComDBReleasePort)
        return ERROR_INVALID_FUNCTION;
    return g_pComDBOpen(database);
}

LONG ComDbClaimPort(HCOMDB database, DWORD comNumber)
{
    if (!g_pComDBClaimPort)
        return ERROR_INVALID_FUNCTION;
    // TRUE claims the number even when it is marked as in use, and the null pointer means that the
    // caller is not told whether that was so.
    return g_pComDBClaimPort(database, comNumber, TRUE, nullptr);
}

LONG ComDbReleasePort(HCOMDB database, DWORD comNumber)
{
    if (!g_pComDBReleasePort)
        return ERROR_INVALID_FUNCTION;
    return g_pComDBReleasePort(database, comNumber);
}

LONG ComDbClose(HCOMDB database)
{
    // The close must come before FreeLibrary, because the function's code lies in that library.
    LONG result = g_pComDBClose ? g_pComDBClose(database) : ERROR_INVALID_FUNCTION;
    if (g_hMsPorts)
        FreeLibrary(g_hMsPorts);
    g_hMsPorts = nullptr;
    // With the pointers cleared, a later claim or release returns ERROR_INVALID_FUNCTION instead
    // of jumping into an unloaded library.
    g_pComDBOpen = nullptr;
    g_pComDBClose = nullptr;
    g_pComDBClaimPort = nullptr;
    g_pComDBReleasePort = nullptr;
    return result;
}

bool LoadAclFunctions()
{
    if (g_hAdvApi)
        return true;
    g_hAdvApi = LoadLibraryA("AdvApi32.dll");
    if (!g_hAdvApi) {
        // The wrappers return GetLastError() when loading fails, so the code is set here to a
        // known non-zero value.
        SetLastError(ERROR_FILE_NOT_FOUND);
        return false;
    }
    g_pGetSecurityInfo = Lookup<PFN_GetSecurityInfo>(g_hAdvApi, "GetSecurityInfo");
    g_pSetEntriesInAclA = Lookup<PFN_SetEntriesInAclA>(g_hAdvApi, "SetEntriesInAclA");
    g_pSetSecurityInfo = Lookup<PFN_SetSecurityInfo>(g_hAdvApi, "SetSecurityInfo");
    // A pointer may still be null here; each wrapper tests the one it needs.
    return true;
}

void UnloadAclFunctions()
{
    if (g_hAdvApi)
        FreeLibrary(g_hAdvApi);
    g_hAdvApi = nullptr;
    g_pGetSecurityInfo = nullptr;
    g_pSetEntriesInAclA = nullptr;
    g_pSetSecurityInfo = nullptr;
}

// A function the library lacks is reported as the call's failure (the original called through
// the null pointer).
DWORD AclGetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                         SECURITY_INFORMATION securityInfo, PSID* owner, PSID* group, PACL* dacl,
                         PACL* sacl, PSECURITY_DESCRIPTOR* securityDescriptor)
{
    if (!LoadAclFunctions())
        return GetLastError();
    if (!g_pGetSecurityInfo)
        return ERROR_INVALID_FUNCTION;
    return g_pGetSecurityInfo(handle, objectType, securityInfo, owner, group, dacl, sacl,
                              securityDescriptor);
}

DWORD AclSetEntriesInAcl(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl)
{
    if (!LoadAclFunctions())
        return GetLastError();
    if (!g_pSetEntriesInAclA)
        return ERROR_INVALID_FUNCTION;
    return g_pSetEntriesInAclA(count, entries, oldAcl, newAcl);
}

DWORD GrantAdministrators(DWORD rights, PACL oldDacl, PACL* newDacl, PFN_SetEntriesInAclA setEntries)
{
    PSID administrators = nullptr;
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    // The two sub-authorities make S-1-5-32-544, the built-in Administrators group. If this fails
    // with a last error of 0, ERROR_INVALID_SID is returned, so that a failure cannot pass for
    // ERROR_SUCCESS.
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return GetLastError() ? GetLastError() : static_cast<DWORD>(ERROR_INVALID_SID);
    EXPLICIT_ACCESS_A access{};
    access.grfAccessPermissions = rights;
    // GRANT_ACCESS adds the rights to those the group already has in oldDacl; SET_ACCESS would
    // replace them.
    access.grfAccessMode = GRANT_ACCESS;
    access.grfInheritance = SUB_CONTAINERS_AND_OBJECTS_INHERIT;
    access.Trustee.TrusteeForm = TRUSTEE_IS_SID;
    access.Trustee.TrusteeType = TRUSTEE_IS_GROUP;
    // With TRUSTEE_IS_SID this field carries the SID pointer itself, not text, hence the cast.
    access.Trustee.ptstrName = static_cast<LPSTR>(administrators);
    // The new list holds a copy of the group's SID.
    DWORD error = setEntries(1, &access, oldDacl, newDacl);
    FreeSid(administrators);
    return error;
}

DWORD AclSetSecurityInfo(HANDLE handle, SE_OBJECT_TYPE objectType,
                         SECURITY_INFORMATION securityInfo, PSID owner, PSID group, PACL dacl,
                         PACL sacl)
{
    if (!LoadAclFunctions())
        return GetLastError();
    if (!g_pSetSecurityInfo)
        return ERROR_INVALID_FUNCTION;
    return g_pSetSecurityInfo(handle, objectType, securityInfo, owner, group, dacl, sacl);
}
