/*
 * Routes the Win32 file calls to whichever registered kind of name or handle they concern. Opening
 * asks each kind in turn whether it claims the name; the later calls carry only a handle, so they
 * find its kind again through Owner. All of them share one fixed table, which registration fills
 * under a lock and the calls read through an atomic count.
 */
#include "platform/common/filehandles.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace platform {

namespace {

// Kinds register before main (or at least before their names are used) and are never taken
// away, so the calls read the table without a lock: a slot is filled before the count that
// publishes it.
constexpr int kMaxKinds = 16;
FileKind g_kinds[kMaxKinds];
std::atomic<int> g_count{0};
std::mutex g_registerLock;

const FileKind* Owner(HANDLE handle)
{
    int n = g_count.load(std::memory_order_acquire);
    for (int i = 0; i < n; ++i)
        if (g_kinds[i].owns && g_kinds[i].owns(handle))
            return &g_kinds[i];
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
}

}  // namespace

void RegisterFileKind(const FileKind& kind)
{
    // The lock only keeps registrations apart, which is why the count can be read relaxed below.
    std::lock_guard<std::mutex> guard(g_registerLock);
    int n = g_count.load(std::memory_order_relaxed);
    for (int i = 0; i < n; ++i)
        if (std::strcmp(g_kinds[i].name, kind.name) == 0) {
            g_kinds[i] = kind;
            return;
        }
    if (n == kMaxKinds)
        std::abort();  // a programming error: more kinds than the table holds
    g_kinds[n] = kind;
    // Pairs with the acquire loads: a call that sees n + 1 also sees slot n filled.
    g_count.store(n + 1, std::memory_order_release);
}

}  // namespace platform

using platform::FileKind;

extern "C" {

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile)
{
    (void)lpSecurityAttributes;
    (void)hTemplateFile;
    if (lpFileName) {
        int n = platform::g_count.load(std::memory_order_acquire);
        for (int i = 0; i < n; ++i) {
            const FileKind& kind = platform::g_kinds[i];
            // The first kind to claim the name decides the result; if its open fails, no later
            // kind is tried.
            if (kind.claims(lpFileName))
                return kind.open(lpFileName, dwDesiredAccess, dwShareMode, dwCreationDisposition,
                                 dwFlagsAndAttributes);
        }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
}

BOOL CloseHandle(HANDLE hObject)
{
    const FileKind* kind = platform::Owner(hObject);
    return kind ? kind->close(hObject) : FALSE;
}

BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped)
{
    // Cleared first, so the early failures below report 0 bytes rather than the caller's old
    // value.
    if (lpNumberOfBytesRead)
        *lpNumberOfBytesRead = 0;
    const FileKind* kind = platform::Owner(hFile);
    if (!kind)
        return FALSE;
    // A kind may leave read or write null, but claims, open and close are called unchecked and
    // must be set.
    if (!kind->read) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return kind->read(hFile, lpBuffer, nNumberOfBytesToRead, lpNumberOfBytesRead, lpOverlapped);
}

BOOL WriteFile(HANDLE hFile, const void *lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
    if (lpNumberOfBytesWritten)
        *lpNumberOfBytesWritten = 0;
    const FileKind* kind = platform::Owner(hFile);
    if (!kind)
        return FALSE;
    if (!kind->write) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    return kind->write(hFile, lpBuffer, nNumberOfBytesToWrite, lpNumberOfBytesWritten, lpOverlapped);
}

}  // extern "C"
