/* Restarting Windows, as this machine does it: ExitWindowsEx never restarts Linux. A restart or
 * shutdown request is recorded in the platform root (the file "restart-requests", one line per
 * request), and what a restart of Windows would do for the programs is done at once:
 *  - the delayed file operations of MoveFileExA (files.h) are carried out and their list
 *    cleared;
 *  - the [Rename] section of WinInit.Ini in the Windows folder is carried out ("NUL=path"
 *    deletes the file, "new=old" renames old to new) and the file is renamed to WinInit.Bak,
 *    as Windows 9x does;
 *  - the restart hook runs: the driver host's client (platform/devices) installs one that asks
 *    a running driver host to restart, so that only the drivers the registry still names load
 *    again; the call returns once the host has restarted.
 * A logoff request is only recorded. */
#ifndef PLATFORM_SYSTEM_RESTART_H
#define PLATFORM_SYSTEM_RESTART_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

#define EWX_LOGOFF 0x00000000u
#define EWX_SHUTDOWN 0x00000001u
#define EWX_REBOOT 0x00000002u
#define EWX_FORCE 0x00000004u
#define EWX_POWEROFF 0x00000008u

BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace platform::system {

// The recorded requests, oldest first: "reboot", "shutdown", "poweroff" or "logoff".
std::vector<std::string> RestartRequests();

// Carries out the delayed file operations and WinInit.Ini's [Rename] section, as a restart
// does.
void CarryOutPendingFileOperations();

// Runs after the pending operations at every restart or shutdown request (null: none).
void SetRestartHook(void (*hook)());

}  // namespace platform::system
#endif

#endif
