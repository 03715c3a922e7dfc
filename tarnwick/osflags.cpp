/*
 * Turns the system's version into the OsFlags bits that version branches test, and registers the
 * two window messages on first need. Until each function has run, its globals are zero.
 */
#include "tarnwick/osflags.h"

#include "platform/ipc/broadcast.h"
#include "platform/system/version.h"

DWORD OsFlags = 0;
UINT g_uGeneralPagePostInitMsg = 0;
UINT g_uPostInitDlgMsg = 0;

void DetectOsFlags()
{
    OSVERSIONINFOA v{};
    // GetVersionExA fails unless the size is set first.
    v.dwOSVersionInfoSize = sizeof v;
    if (!GetVersionExA(&v))
        return;
    if (v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        // Windows 95 reports 4.0 and lands here; 98 (4.10) and ME (4.90) take the else.
        if (v.dwMajorVersion < 4 || v.dwMinorVersion < 10)
            OsFlags = OS_WIN9X | OS_WIN95;
        else
            OsFlags = OS_WIN9X | OS_WIN98;
    } else if (v.dwPlatformId == VER_PLATFORM_WIN32_NT) {
        switch (v.dwMajorVersion) {
        case 4:
            OsFlags = OS_NT | OS_NT4;
            break;
        case 5:
            OsFlags = OS_NT | OS_NT5;
            break;
        case 6:
            OsFlags = OS_NT | OS_NT6;
            break;
        default:
            break;  // another NT version keeps the flags
        }
    } else {
        OsFlags = OS_OTHER;
    }
}

void RegisterTarnwickMessages()
{
    // A failed registration returns 0, so the next call tries again.
    if (!g_uGeneralPagePostInitMsg)
        g_uGeneralPagePostInitMsg =
            RegisterWindowMessageA("TarnwickSerialDriverGeneralPagePostInitDlgMsg");
    if (!g_uPostInitDlgMsg)
        g_uPostInitDlgMsg = RegisterWindowMessageA("TarnwickSerialDriverPostInitDlgMsg");
}
