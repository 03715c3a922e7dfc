/* The system's profile: "win.ini" in the Windows folder, through GetProfileStringA and
 * WriteProfileStringA.
 *
 * The file is "[Section]" lines followed by "key=value" lines; section and key names compare
 * without regard to ASCII case and keep the case they were first written with; blanks around
 * names and values are dropped on reading, and a value in matching double or single quotes
 * loses them. Lines the call does not change keep their bytes; new lines end with CRLF.
 *
 * A write reads the file, changes it and replaces it atomically (a temporary file in the same
 * folder, renamed over it) under an exclusive lock that every process shares, so no writer loses
 * another's entry and a crash leaves the old or the new file. */
#ifndef PLATFORM_SYSTEM_PROFILE_H
#define PLATFORM_SYSTEM_PROFILE_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* With section and key: the value, or lpDefault when there is none, cut to nSize - 1
 * characters; returns the characters copied, without the NUL. With a null key: the keys of the
 * section; with a null section: the section names; each ended by a NUL and the list by one
 * more, as many whole names as fit in nSize - 2 (then nSize - 2 is returned). */
DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                        DWORD nSize);
/* Sets the entry; a null value deletes it, a null key the whole section. FALSE when the file
 * cannot be written or a name or value holds a line break (or a section ']', a key '='). */
BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString);

#ifdef __cplusplus
}

#include <string>

namespace platform::system {

// The host path of the system's profile (win.ini in the Windows folder).
std::string ProfilePath();

}  // namespace platform::system
#endif

#endif
