/* Copying a file by its Windows path; the other file calls (attributes, folders, searches)
 * are those of files.h, which this header brings along.
 *
 * Every path goes through platform::system::HostPath (folders.h): a drive path names a file
 * below the platform root, matched without regard to case; any other path is used as it
 * stands (a relative one from the current folder). */
#ifndef PLATFORM_SYSTEM_FILEAPI_H
#define PLATFORM_SYSTEM_FILEAPI_H

#include "platform/system/files.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Copies the file whole: the copy is written to a temporary file beside the destination and
 * renamed over it, so a failed copy leaves the old destination as it was. With
 * bFailIfExists an existing destination fails. FALSE on failure. */
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

#ifdef __cplusplus
}
#endif

#endif
