/*
 * Emulates process tokens and privileges over one set of enabled privilege ids that the whole
 * process shares. A program opens a token, looks up a privilege's id by name and passes both to
 * the adjusting call, which changes the set; PrivilegeEnabled reads it back. Token handles are
 * only numbers in a second set, and closing one leaves the enabled privileges as they are. The
 * three API calls first ask the version profile and fail when it is not NT. One mutex guards both
 * sets and the handle counter.
 */
#include "platform/system/token.h"

#include "platform/common/moduletable.h"
#include "platform/system/version.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>

namespace platform::system {

namespace {

const uintptr_t kTokenHandle = 0x54000000u;

struct Privilege {
    const char* name;
    DWORD luid;
};

// The locally unique ids Windows gives its privileges.
const Privilege kPrivileges[] = {
    {"SeCreateTokenPrivilege", 2},   {"SeAssignPrimaryTokenPrivilege", 3}, {"SeLockMemoryPrivilege", 4},
    {"SeIncreaseQuotaPrivilege", 5}, {"SeTcbPrivilege", 7},                {"SeSecurityPrivilege", 8},
    {"SeTakeOwnershipPrivilege", 9}, {"SeLoadDriverPrivilege", 10},        {"SeSystemtimePrivilege", 12},
    {"SeBackupPrivilege", 17},       {"SeRestorePrivilege", 18},           {"SeShutdownPrivilege", 19},
    {"SeDebugPrivilege", 20},        {"SeChangeNotifyPrivilege", 23},      {"SeRemoteShutdownPrivilege", 24},
};

// Not recursive: a function that holds it must not call OwnsToken, CloseToken or PrivilegeEnabled.
std::mutex g_lock;
std::set<DWORD> g_enabled = {23};  // SeChangeNotifyPrivilege is enabled from the start
std::set<uintptr_t> g_tokens;
uintptr_t g_nextToken = 1;

// Lets a caller set the error and return FALSE in one statement.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Asked anew at each call, so a change of profile takes effect at once, even for tokens already
// open.
bool IsNtProfile()
{
    OSVERSIONINFOA v{};
    v.dwOSVersionInfoSize = sizeof(v);
    return GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_NT;
}

// An administrator holds whatever id is asked for, even one the table lacks; another user holds
// only 19 (shutdown) and 23 (change notify).
bool Holds(DWORD luid)
{
    return CurrentVersionFacts().administrator || luid == 19 || luid == 23;
}

// The loop stops at the end of the shorter text, and the last comparison is true only if both end
// there, so a mere prefix does not match.
bool SameText(const char* a, const char* b)
{
    for (; *a && *b; ++a, ++b)
        if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b)))
            return false;
    return *a == *b;
}

bool OwnsToken(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_tokens.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

BOOL CloseToken(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    // Erasing nothing means the handle was never given out or is already closed, so a second close
    // fails.
    if (g_tokens.erase(reinterpret_cast<uintptr_t>(h)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

// Runs at start-up and ties token handles to the shared handle functions, so that CloseHandle
// finds CloseToken through OwnsToken. It stands below the sets and the mutex because variables of
// one source file are initialized in order.
[[maybe_unused]] const bool kTokensRegistered =
    (RegisterFileKind({"token", [](const char*) { return false; }, nullptr, &OwnsToken, nullptr, nullptr,
                       &CloseToken}),
     true);

}  // namespace

// An unknown name counts as not enabled.
bool PrivilegeEnabled(const std::string& name)
{
    for (const Privilege& p : kPrivileges)
        if (SameText(p.name, name.c_str())) {
            std::lock_guard<std::mutex> guard(g_lock);
            return g_enabled.count(p.luid) != 0;
        }
    return false;
}

void RegisterTokenModules()
{
    platform::RegisterModule(
        "advapi32.dll",
        {{"OpenProcessToken", reinterpret_cast<FARPROC>(&OpenProcessToken)},
         {"LookupPrivilegeValueA", reinterpret_cast<FARPROC>(&LookupPrivilegeValueA)},
         {"AdjustTokenPrivileges", reinterpret_cast<FARPROC>(&AdjustTokenPrivileges)},
         {"RegOpenKeyExA", reinterpret_cast<FARPROC>(&RegOpenKeyExA)},
         {"RegCloseKey", reinterpret_cast<FARPROC>(&RegCloseKey)},
         {"RegDeleteKeyA", reinterpret_cast<FARPROC>(&RegDeleteKeyA)}});
    platform::RegisterModule("shlwapi.dll", {{"SHDeleteKeyA", reinterpret_cast<FARPROC>(&SHDeleteKeyA)}});
}

}  // namespace platform::system

using namespace platform::system;

extern "C" {

BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle)
{
    (void)DesiredAccess;
    if (!IsNtProfile())
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    // Only the current process can be opened; a missing place for the result gets the same error.
    if (!TokenHandle || ProcessHandle != GetCurrentProcess())
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(g_lock);
    // Handles rise in steps of four and are not reused: the first is 0x54000004, the second
    // 0x54000008.
    uintptr_t h = kTokenHandle + 4 * g_nextToken++;
    g_tokens.insert(h);
    *TokenHandle = reinterpret_cast<HANDLE>(h);
    return TRUE;
}

BOOL LookupPrivilegeValueA(LPCSTR lpSystemName, LPCSTR lpName, PLUID lpLuid)
{
    if (!IsNtProfile())
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    // Null and "" both mean this machine.
    if (lpSystemName && *lpSystemName)
        return Fail(1722);  // RPC_S_SERVER_UNAVAILABLE: no other machines here
    if (!lpName || !lpLuid)
        return Fail(ERROR_INVALID_PARAMETER);
    for (const Privilege& p : kPrivileges)
        if (SameText(p.name, lpName)) {
            // The ids fit in the low half; AdjustTokenPrivileges relies on the high half being 0.
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            return TRUE;
        }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges, PTOKEN_PRIVILEGES NewState,
                           DWORD BufferLength, PTOKEN_PRIVILEGES PreviousState, LPDWORD ReturnLength)
{
    (void)BufferLength;
    (void)PreviousState;
    if (ReturnLength)
        *ReturnLength = 0;
    if (!IsNtProfile())
        return Fail(ERROR_CALL_NOT_IMPLEMENTED);
    // Must come before the lock is taken, since OwnsToken locks the same mutex and would block
    // forever.
    if (!OwnsToken(TokenHandle))
        return Fail(ERROR_INVALID_HANDLE);
    std::lock_guard<std::mutex> guard(g_lock);
    if (DisableAllPrivileges) {
        // This clears the change notify privilege too, although it is enabled from the start.
        g_enabled.clear();
        SetLastError(ERROR_SUCCESS);
        return TRUE;
    }
    if (!NewState)
        return Fail(ERROR_INVALID_PARAMETER);
    bool all = true;
    for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
        const LUID_AND_ATTRIBUTES& p = NewState->Privileges[i];
        // A privilege that is not held is skipped and the rest are still applied. With shutdown
        // and debug asked for by a plain user, 19 is enabled, 20 is passed over and the call ends
        // with ERROR_NOT_ALL_ASSIGNED.
        if (p.Luid.HighPart != 0 || !Holds(p.Luid.LowPart)) {
            all = false;
            continue;
        }
        if (p.Attributes & SE_PRIVILEGE_ENABLED)
            g_enabled.insert(p.Luid.LowPart);
        else
            g_enabled.erase(p.Luid.LowPart);
    }
    // The result is TRUE even when some were skipped, so a caller learns of it only from the last
    // error. That is why it is also set on full success: an older error would mislead.
    SetLastError(all ? ERROR_SUCCESS : ERROR_NOT_ALL_ASSIGNED);
    return TRUE;
}

}  // extern "C"
