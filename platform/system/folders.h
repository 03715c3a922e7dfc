/* The Windows and system folders, and drive paths.
 *
 * Programs see the Windows folder as "C:\WINDOWS" and the system folder as
 * "C:\WINDOWS\system32" ("C:\WINDOWS\SYSTEM" under a Windows 9x profile; the INF folder is
 * "C:\WINDOWS\inf"); a machine whose profile key
 * (HKEY_LOCAL_MACHINE\SYSTEM\KelvoPlatform\System, see version.h) holds the REG_SZ
 * "WindowsFolder", a drive path, has its Windows folder there instead. A drive path ("X:\a\b", either
 * slash) names a file below the platform root: drive X is the folder "drive_x" there, and each
 * part of the path is matched against the names in its folder without regard to case, the first
 * match in name order winning; a part with no match keeps its spelling, so a new file gets the
 * name the program gave it. "." is dropped and ".." never climbs above the drive. Any other
 * path is a host path: its backslashes become slashes and it is used as it stands.
 *
 * Code that setup loads finds the Windows folder through the "windir" environment variable,
 * which SetWindirVariable sets. */
#ifndef PLATFORM_SYSTEM_FOLDERS_H
#define PLATFORM_SYSTEM_FOLDERS_H

#include "platform/common/wintypes.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Both write the folder's drive path with its zero and return its length; when the buffer is
 * too small they return the size needed, zero included, and write nothing. Both folders are
 * made below the root when missing. */
UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize);
UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

std::string WindowsFolder();  // "C:\WINDOWS"
std::string SystemFolder();   // "C:\WINDOWS\system32"; "C:\WINDOWS\SYSTEM" on Windows 9x
std::string InfFolder();      // "C:\WINDOWS\inf"

// True for "X:" followed by a slash, a backslash or nothing.
bool IsDrivePath(const std::string& path);

// Where a path lives on this machine (see above).
std::string HostPath(const std::string& path);

// Makes the Windows, system, system drivers ("C:\WINDOWS\system32\drivers") and INF folders
// below the root; false when it cannot.
bool MakeSystemFolders();

// Sets "windir" to the Windows folder unless it is set already.
void SetWindirVariable();

}  // namespace platform::system
#endif

#endif
