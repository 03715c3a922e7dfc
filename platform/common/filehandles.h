/* CreateFileA and the calls on the handles it gives (ReadFile, WriteFile, CloseHandle): one
 * dispatcher over the kinds of names the platform layer opens. Each layer that opens names
 * registers its kind: which names it claims and the calls on its handles (the serial ports'
 * "COMn" in platform/serial, files on drive paths in platform/system, the driver's devices in
 * platform/devices). A name no kind claims gives ERROR_FILE_NOT_FOUND; a handle no kind owns
 * gives ERROR_INVALID_HANDLE.
 *
 * A kind registers like the module table's libraries (moduletable.h): through an inline
 * variable in the header that declares its functions, so that every program that includes it
 * links the registration. */
#ifndef PLATFORM_COMMON_FILEHANDLES_H
#define PLATFORM_COMMON_FILEHANDLES_H

#include "platform/common/lasterror.h"
#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _OVERLAPPED OVERLAPPED, *LPOVERLAPPED;
typedef struct _SECURITY_ATTRIBUTES SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

HANDLE CreateFileA(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
BOOL CloseHandle(HANDLE hObject);
BOOL ReadFile(HANDLE hFile, LPVOID lpBuffer, DWORD nNumberOfBytesToRead, LPDWORD lpNumberOfBytesRead,
              LPOVERLAPPED lpOverlapped);
BOOL WriteFile(HANDLE hFile, const void *lpBuffer, DWORD nNumberOfBytesToWrite,
               LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);

#ifdef __cplusplus
}

namespace platform {

// The calls of one kind of name. claims and owns must be answerable without side effects;
// the others are the Win32 calls for the kind's names and handles.
struct FileKind {
    const char* name;                      // for diagnostics ("serial", "file", ...)
    bool (*claims)(const char* fileName);  // the kind opens this name
    HANDLE (*open)(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   DWORD dwCreationDisposition, DWORD dwFlagsAndAttributes);
    bool (*owns)(HANDLE handle);           // the handle is one of the kind's
    BOOL (*read)(HANDLE, LPVOID, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (*write)(HANDLE, const void*, DWORD, LPDWORD, LPOVERLAPPED);
    BOOL (*close)(HANDLE);
};

// Adds a kind (a kind of the same name registered again is replaced). Kinds are asked in the
// order they registered; their names must not overlap.
void RegisterFileKind(const FileKind& kind);

}  // namespace platform
#endif

#endif
