/* Starting a program by its Windows command line: CreateProcessA. The program is the
 * application name when one is given, else the command line's first word; a drive path
 * (folders.h) names a file below the platform root, which must be an executable file there. The
 * program gets the command line's other words as its arguments, as they stand (a drive path
 * stays a drive path: the programs that the suite places in the Windows folder read them so).
 * No shell is involved. The process handle (hProcess) is waited on with
 * platform::ipc::WaitForSingleObject (processapi.h) and, like the thread handle, closed with
 * CloseHandle. A program that cannot be found gives ERROR_FILE_NOT_FOUND. */
#ifndef PLATFORM_SYSTEM_PROCESS_H
#define PLATFORM_SYSTEM_PROCESS_H

#include "platform/common/filehandles.h"
#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX, dwY, dwXSize, dwYSize, dwXCountChars, dwYCountChars, dwFillAttribute, dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    BYTE *lpReserved2;
    HANDLE hStdInput, hStdOutput, hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

/* Creation flags, the environment and the inherited handles are not used. */
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES lpProcessAttributes,
                    LPSECURITY_ATTRIBUTES lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags,
                    LPVOID lpEnvironment, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

#ifdef __cplusplus
}
#endif

#endif
