/* Files on drive paths (folders.h) under their Win32 names. CreateFileA (filehandles.h) opens a
 * drive path through this layer; the other calls here take drive paths (or host paths) too.
 *
 * Attributes: a file is read-only when its owner may not write it; SetFileAttributesA with
 * FILE_ATTRIBUTE_READONLY takes the write permission away, without it gives it back. As on
 * Windows, DeleteFileA refuses a read-only file (ERROR_ACCESS_DENIED) and a folder.
 *
 * Searches: FindFirstFileA takes a folder and a name pattern ("*" any run, "?" one character,
 * compared without regard to case) and gives the matching names in name order, never "." or
 * "..". A missing folder gives ERROR_PATH_NOT_FOUND, no match ERROR_FILE_NOT_FOUND, the end
 * of the list ERROR_NO_MORE_FILES.
 *
 * Delayed operations: MoveFileExA with MOVEFILE_DELAY_UNTIL_REBOOT keeps the move (a null new
 * name: the deletion) in the registry value PendingFileRenameOperations of
 * HKLM\SYSTEM\CurrentControlSet\Control\Session Manager, as Windows NT does; the restart
 * (restart.h) carries them out. Windows 9x profiles have no such list: there the call fails
 * with ERROR_CALL_NOT_IMPLEMENTED, and programs write WinInit.Ini's [Rename] section instead,
 * which the restart carries out as well. */
#ifndef PLATFORM_SYSTEM_FILES_H
#define PLATFORM_SYSTEM_FILES_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"
#include "platform/system/folders.h"

#ifdef __cplusplus
extern "C" {
#endif

#ifndef GENERIC_READ
#define GENERIC_READ 0x80000000u
#endif
#ifndef GENERIC_WRITE
#define GENERIC_WRITE 0x40000000u
#endif
#define FILE_SHARE_READ 0x00000001u
#define FILE_SHARE_WRITE 0x00000002u
#define FILE_SHARE_DELETE 0x00000004u
#define CREATE_NEW 1u
#define CREATE_ALWAYS 2u
#ifndef OPEN_EXISTING
#define OPEN_EXISTING 3u
#endif
#define OPEN_ALWAYS 4u
#define TRUNCATE_EXISTING 5u

#define FILE_ATTRIBUTE_READONLY 0x00000001u
#define FILE_ATTRIBUTE_HIDDEN 0x00000002u
#define FILE_ATTRIBUTE_SYSTEM 0x00000004u
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020u
#ifndef FILE_ATTRIBUTE_NORMAL
#define FILE_ATTRIBUTE_NORMAL 0x00000080u
#endif
#define INVALID_FILE_ATTRIBUTES ((DWORD)-1)

#define MOVEFILE_REPLACE_EXISTING 0x00000001u
#define MOVEFILE_COPY_ALLOWED 0x00000002u
#define MOVEFILE_DELAY_UNTIL_REBOOT 0x00000004u

#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_CALL_NOT_IMPLEMENTED
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#endif
#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif
#ifndef ERROR_DIR_NOT_EMPTY
#define ERROR_DIR_NOT_EMPTY 145L
#endif

typedef struct _WIN32_FIND_DATAA {
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    char cFileName[MAX_PATH];
    char cAlternateFileName[14];
} WIN32_FIND_DATAA, *LPWIN32_FIND_DATAA;

BOOL DeleteFileA(LPCSTR lpFileName);
/* FILE_ATTRIBUTE_NORMAL alone, or any mix of the others (only READONLY changes anything). */
BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes);
DWORD GetFileAttributesA(LPCSTR lpFileName);
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData);
BOOL FindClose(HANDLE hFindFile);
BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes);
/* ERROR_DIR_NOT_EMPTY for a folder that holds anything, ERROR_DIRECTORY for a file. */
BOOL RemoveDirectoryA(LPCSTR lpPathName);
BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags);
/* The size of an open file; INVALID_FILE_SIZE (with the error set) for a bad handle. */
#define INVALID_FILE_SIZE ((DWORD)0xFFFFFFFF)
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh);
/* The times of an open file in UTC (100-nanosecond steps since 1601): its status change as the
 * creation time, its last access and its last modification as the last write. Any pointer may
 * be null. FALSE with ERROR_INVALID_HANDLE for a bad handle. */
BOOL GetFileTime(HANDLE hFile, PFILETIME lpCreationTime, PFILETIME lpLastAccessTime,
                 PFILETIME lpLastWriteTime);
/* UTC to local time by the process's time zone (TZ) at that instant. */
BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, PFILETIME lpLocalFileTime);
/* The MS-DOS date (bits 9-15 year - 1980, 5-8 month, 0-4 day) and time (bits 11-15 hours,
 * 5-10 minutes, 0-4 seconds / 2) of a file time; FALSE (ERROR_INVALID_PARAMETER) outside
 * 1980-2107. */
BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);

#ifdef __cplusplus
}

#include <string>
#include <vector>

namespace platform::system {

// The registry key and value of the delayed operations, below HKEY_LOCAL_MACHINE.
extern const char* const kSessionManagerKey;
extern const char* const kPendingOperationsValue;

// The delayed operations in order: pairs of the file's drive path and its new name ("" for a
// deletion; a leading "!" when it replaces an existing file).
std::vector<std::pair<std::string, std::string>> PendingFileOperations();

// Serves drive paths through CreateFileA (filehandles.h).
void RegisterDriveFiles();
inline const bool kDriveFilesRegistered = (RegisterDriveFiles(), true);

}  // namespace platform::system
#endif

#endif
