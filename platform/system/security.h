/* The security identifiers, token membership and WOW64 functions of the version profile
 * (version.h).
 *
 * A security identifier is built from an authority and up to eight sub-authorities and freed
 * with FreeSid. CheckTokenMembership asks whether the process's token (the only token here:
 * TokenHandle must be null) holds a group: the built-in Administrators group
 * (S-1-5-32-544) when the profile's user is an administrator, and Everyone (S-1-1-0) always;
 * any other identifier is not a member.
 *
 * IsWow64Process answers for the current process: TRUE only for a 32-bit program on 64-bit
 * Windows. The programs here are built for the machine they run on; a program that stands for
 * a 32-bit build says so with DeclareProcess32Bit, and then hears TRUE under a 64-bit profile. The WOW64 redirection pair keeps a per-thread flag only (nothing is
 * redirected here); on a 32-bit profile both fail with ERROR_INVALID_FUNCTION, as there.
 *
 * Advapi32 ("advapi32.dll") and Kernel32 ("kernel32.dll") offer these in the module table,
 * as far as the profile's Windows has them: 9x and NT 4 lack CheckTokenMembership, 9x lacks
 * IsWow64Process and the redirection pair. */
#ifndef PLATFORM_SYSTEM_SECURITY_H
#define PLATFORM_SYSTEM_SECURITY_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _SID_IDENTIFIER_AUTHORITY {
    BYTE Value[6];
} SID_IDENTIFIER_AUTHORITY, *PSID_IDENTIFIER_AUTHORITY;

typedef void *PSID;
typedef BOOL *PBOOL;

#define SECURITY_NULL_SID_AUTHORITY {{0, 0, 0, 0, 0, 0}}
#define SECURITY_WORLD_SID_AUTHORITY {{0, 0, 0, 0, 0, 1}}
#define SECURITY_NT_AUTHORITY {{0, 0, 0, 0, 0, 5}}
#define SECURITY_WORLD_RID 0x00000000L
#define SECURITY_BUILTIN_DOMAIN_RID 0x00000020L
#define DOMAIN_ALIAS_RID_ADMINS 0x00000220L
#define DOMAIN_ALIAS_RID_USERS 0x00000221L

#define ERROR_INVALID_FUNCTION 1L
#define ERROR_NO_TOKEN 1008L
#define ERROR_INVALID_SID 1337L

/* FALSE (ERROR_INVALID_PARAMETER) for a count above 8 or without an authority or out pointer. */
BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                              BYTE nSubAuthorityCount, DWORD nSubAuthority0, DWORD nSubAuthority1,
                              DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
                              DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID *pSid);
/* Null; the identifier is gone. */
void *FreeSid(PSID pSid);
BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember);

/* The pseudo handle of the current process. */
HANDLE GetCurrentProcess(void);
BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process);
BOOL Wow64DisableWow64FsRedirection(void **OldValue);
BOOL Wow64RevertWow64FsRedirection(void *OldValue);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// The binary form of an identifier made by AllocateAndInitializeSid (revision 1, count of
// sub-authorities, the six-byte authority, the sub-authorities little-endian); false for a
// pointer this layer did not give.
bool SidBytes(PSID sid, std::string& bytes);

// Whether the calling thread has the file-system redirection switched off.
bool FsRedirectionDisabled();

// The process stands for a 32-bit build (IsWow64Process, above); false at start.
void DeclareProcess32Bit(bool is32Bit);

void RegisterSecurityModules();
inline const bool kSecurityModulesRegistered = (RegisterSecurityModules(), true);

}  // namespace platform::system
#endif

#endif
