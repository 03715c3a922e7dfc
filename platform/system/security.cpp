/*
 * Builds security identifiers, answers group membership from the version profile and keeps a
 * per-thread redirection flag. AllocateAndInitializeSid hands out a tagged heap block as an opaque
 * PSID; the functions that take one back go through BlockOf, which checks the tag before the
 * contents are used. Membership and the WOW64 answers read CurrentVersionFacts at the time of the
 * call, so they follow the profile in force. RegisterSecurityModules publishes the functions by
 * DLL name for programs that look them up at run time.
 */
#include "platform/system/security.h"

#include "platform/common/moduletable.h"
#include "platform/common/lasterror.h"
#include "platform/system/version.h"

#include <cstdint>
#include <cstring>
#include <new>

namespace {

// The identifier: authority, then its sub-authorities.
struct Sid {
    // Only the first count elements of sub are meaningful, and count never exceeds 8.
    SID_IDENTIFIER_AUTHORITY authority;
    BYTE count;
    DWORD sub[8];
};

const DWORD kMagicTag = 0x53494431;  // marks identifiers this layer made
// The tag comes first because a PSID is the address of the whole block, not of the Sid inside it.
struct SidBlock {
    DWORD tag;
    Sid sid;
};

// Gives null for a null pointer or a wrong tag. The tag is read through the pointer itself, so a
// non-null argument must point to readable memory.
SidBlock* BlockOf(PSID sid)
{
    if (!sid)
        return nullptr;
    SidBlock* block = static_cast<SidBlock*>(sid);
    return block->tag == kMagicTag ? block : nullptr;
}

// Matches authorities whose first five bytes are zero: S-1-5-32-544 is authority 5 with subs {32,
// 544}. The count is compared before the loop, which therefore stays within the sub-authorities in
// use.
bool Is(const Sid& sid, BYTE authority, std::initializer_list<DWORD> subs)
{
    static const BYTE zero[5] = {0, 0, 0, 0, 0};
    if (std::memcmp(sid.authority.Value, zero, 5) != 0 || sid.authority.Value[5] != authority ||
        sid.count != subs.size())
        return false;
    int i = 0;
    for (DWORD s : subs)
        if (sid.sub[i++] != s)
            return false;
    return true;
}

// Each thread starts with redirection on, and switching it off in one thread leaves the others
// alone.
thread_local bool t_redirectionDisabled = false;

bool Profile64Bit()
{
    return platform::system::CurrentVersionFacts().is64Bit;
}

}  // namespace

extern "C" {

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                              BYTE nSubAuthorityCount, DWORD nSubAuthority0, DWORD nSubAuthority1,
                              DWORD nSubAuthority2, DWORD nSubAuthority3, DWORD nSubAuthority4,
                              DWORD nSubAuthority5, DWORD nSubAuthority6, DWORD nSubAuthority7,
                              PSID* pSid)
{
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount > 8) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The nothrow form turns a failed allocation into a Windows error code instead of an exception
    // leaving a C function. The braces zero the sub-authorities beyond the count.
    SidBlock* block = new (std::nothrow) SidBlock{};
    if (!block) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    block->tag = kMagicTag;
    block->sid.authority = *pIdentifierAuthority;
    block->sid.count = nSubAuthorityCount;
    const DWORD subs[8] = {nSubAuthority0, nSubAuthority1, nSubAuthority2, nSubAuthority3,
                           nSubAuthority4, nSubAuthority5, nSubAuthority6, nSubAuthority7};
    for (int i = 0; i < nSubAuthorityCount; ++i)
        block->sid.sub[i] = subs[i];
    *pSid = block;
    return TRUE;
}

// Null and pointers without the tag are ignored, and the result is null either way, so callers can
// write sid = FreeSid(sid).
void* FreeSid(PSID pSid)
{
    if (SidBlock* block = BlockOf(pSid)) {
        block->tag = 0;
        delete block;
    }
    return nullptr;
}

BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember)
{
    if (TokenHandle) {
        SetLastError(ERROR_NO_TOKEN);
        return FALSE;
    }
    // A bad identifier is reported before a missing out pointer: if both are wrong, the error is
    // ERROR_INVALID_SID.
    SidBlock* block = BlockOf(SidToCheck);
    if (!block || !IsMember) {
        SetLastError(block ? ERROR_INVALID_PARAMETER : ERROR_INVALID_SID);
        return FALSE;
    }
    const Sid& sid = block->sid;
    // Everyone (S-1-1-0) and Users (S-1-5-32-545) count under any profile; Administrators
    // (S-1-5-32-544) depends on the profile's user. An unknown group is a successful call with the
    // answer FALSE.
    bool member = Is(sid, 1, {SECURITY_WORLD_RID}) ||
                  Is(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_USERS}) ||
                  (Is(sid, 5, {SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS}) &&
                   platform::system::CurrentVersionFacts().administrator);
    *IsMember = member ? TRUE : FALSE;
    return TRUE;
}

HANDLE GetCurrentProcess(void)
{
    // Going through intptr_t widens -1 to the full pointer size, so all bits are set on 64-bit
    // builds too.
    return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
}

BOOL IsWow64Process(HANDLE hProcess, PBOOL Wow64Process)
{
    if (hProcess != GetCurrentProcess() || !Wow64Process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // A 32-bit program on 64-bit Windows; the programs here are built for the machine.
    *Wow64Process = (Profile64Bit() && sizeof(void*) == 4) ? TRUE : FALSE;
    return TRUE;
}

BOOL Wow64DisableWow64FsRedirection(void** OldValue)
{
    if (!Profile64Bit()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    // The old state is saved before the flag is set, so nested pairs unwind properly: a first
    // disable stores null, a second stores 1, reverting with 1 keeps redirection off and reverting
    // with null turns it on again.
    if (OldValue)
        *OldValue = reinterpret_cast<void*>(static_cast<uintptr_t>(t_redirectionDisabled ? 1 : 0));
    t_redirectionDisabled = true;
    return TRUE;
}

BOOL Wow64RevertWow64FsRedirection(void* OldValue)
{
    if (!Profile64Bit()) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    t_redirectionDisabled = OldValue != nullptr;
    return TRUE;
}

}  // extern "C"

namespace platform::system {

// S-1-5-32-544 becomes 16 bytes: 01 02, then 00 00 00 00 00 05, then 20 00 00 00 and 20 02 00 00.
// The length is 8 plus 4 for each sub-authority. Earlier contents of bytes are replaced on success
// and left alone on failure.
bool SidBytes(PSID sid, std::string& bytes)
{
    SidBlock* block = BlockOf(sid);
    if (!block)
        return false;
    bytes.assign(1, '\x01');
    bytes.push_back(static_cast<char>(block->sid.count));
    bytes.append(reinterpret_cast<const char*>(block->sid.authority.Value), 6);
    for (int i = 0; i < block->sid.count; ++i) {
        DWORD sub = block->sid.sub[i];
        for (int b = 0; b < 4; ++b)
            bytes.push_back(static_cast<char>((sub >> (8 * b)) & 0xFF));
    }
    return true;
}

bool FsRedirectionDisabled()
{
    return t_redirectionDisabled;
}

namespace {
// Only the pointer's type changes; whoever looks the function up must cast it back to the real
// signature before calling.
template <typename F>
FARPROC Proc(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}
}  // namespace

// Runs during static initialization, through the inline constant in security.h.
void RegisterSecurityModules()
{
    platform::RegisterModule("advapi32.dll",
                             {{"AllocateAndInitializeSid", Proc(&AllocateAndInitializeSid)},
                              {"FreeSid", Proc(&FreeSid)},
                              {"CheckTokenMembership", Proc(&CheckTokenMembership)}});
    platform::RegisterModule("kernel32.dll",
                             {{"GetCurrentProcess", Proc(&GetCurrentProcess)},
                              {"IsWow64Process", Proc(&IsWow64Process)},
                              {"Wow64DisableWow64FsRedirection", Proc(&Wow64DisableWow64FsRedirection)},
                              {"Wow64RevertWow64FsRedirection", Proc(&Wow64RevertWow64FsRedirection)}});
}

}  // namespace platform::system
