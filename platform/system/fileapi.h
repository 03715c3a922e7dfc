/* Files by their Windows paths: copying, making folders, asking for a file's attributes, and
 * listing the files of a folder that match a pattern.
 *
 * Every path goes through platform::system::HostPath (folders.h): a drive path names a file
 * below the platform root, matched without regard to case; any other path is used as it
 * stands (a relative one from the current folder). Patterns ("*.INF", "?" and "*") match file
 * names without regard to case, so "*.INF" finds "qtk.inf" too. */
#ifndef PLATFORM_SYSTEM_FILEAPI_H
#define PLATFORM_SYSTEM_FILEAPI_H

#include "platform/common/wintypes.h"

#ifndef MAX_PATH
#define MAX_PATH 260
#endif

#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)
#define FILE_ATTRIBUTE_READONLY 0x00000001
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010
#define FILE_ATTRIBUTE_NORMAL 0x00000080

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    char cFileName[MAX_PATH];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

/* Copies the file whole: the copy is written to a temporary file beside the destination and
 * renamed over it, so a failed copy leaves the old destination as it was. With
 * bFailIfExists an existing destination fails. FALSE on failure. */
BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists);

/* Makes one folder (its parent must exist); FALSE when it exists already or cannot be made.
 * The security attributes are not used. */
BOOL CreateDirectoryA(LPCSTR lpPathName, void* lpSecurityAttributes);

/* FILE_ATTRIBUTE_DIRECTORY or FILE_ATTRIBUTE_NORMAL; INVALID_FILE_ATTRIBUTES when there is
 * no such file. */
DWORD GetFileAttributesA(LPCSTR lpFileName);

/* The first file of the folder whose name matches the pattern after the last slash or
 * backslash, in name order ("." and ".." never); INVALID_HANDLE_VALUE when none does. FindNextFileA gives the next one (FALSE at the end); FindClose ends the search. */
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);

#ifdef __cplusplus
}
#endif

#endif
