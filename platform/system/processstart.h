// Starting a program as Windows programs do: CreateProcessA, whose process handle is waited on
// and closed with WaitForSingleObject and CloseHandle of platform/ipc/processapi.h.
//
// The command line is split by the Windows rules (platform::ipc::SplitWindowsCommandLine) into
// the program and its arguments, and the program starts without a shell. The program (the
// application name when one is given, else the command line's first word) is found as Windows
// finds it: a drive path names a file below the platform root (folders.h), ".exe" added when the
// name has no extension and the file without it does not exist; a name without a folder is
// looked for in the system folder, the Windows folder and then among the Linux programs that the
// image name stands for (platform/ipc/process.h). A drive path as the current folder is mapped
// the same way. The new program gets the caller's environment.
#pragma once

#include "platform/common/lasterror.h"
#include "platform/common/wintypes.h"
#include "platform/ipc/processapi.h"

#ifndef ERROR_DIRECTORY
#define ERROR_DIRECTORY 267L
#endif

namespace platform::system {

typedef struct _STARTUPINFOA {
    DWORD cb;
    LPSTR lpReserved;
    LPSTR lpDesktop;
    LPSTR lpTitle;
    DWORD dwX;
    DWORD dwY;
    DWORD dwXSize;
    DWORD dwYSize;
    DWORD dwXCountChars;
    DWORD dwYCountChars;
    DWORD dwFillAttribute;
    DWORD dwFlags;
    WORD wShowWindow;
    WORD cbReserved2;
    LPBYTE lpReserved2;
    HANDLE hStdInput;
    HANDLE hStdOutput;
    HANDLE hStdError;
} STARTUPINFOA, *LPSTARTUPINFOA;

typedef struct _PROCESS_INFORMATION {
    HANDLE hProcess;
    HANDLE hThread;
    DWORD dwProcessId;
    DWORD dwThreadId;
} PROCESS_INFORMATION, *LPPROCESS_INFORMATION;

// Starts the program; FALSE with the error for GetLastError when it cannot be found (ERROR_FILE_NOT_FOUND), the command line is empty (ERROR_INVALID_PARAMETER), the
// current folder does not exist (ERROR_DIRECTORY) or it cannot be started
// (ERROR_ACCESS_DENIED). The process handle has every right; both handles are
// closed with CloseHandle. Security attributes, handle inheritance, creation flags, the
// environment block and the start-up record's contents are not used.
BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, void* lpProcessAttributes,
                    void* lpThreadAttributes, BOOL bInheritHandles, DWORD dwCreationFlags, LPVOID lpEnvironment,
                    LPCSTR lpCurrentDirectory, LPSTARTUPINFOA lpStartupInfo,
                    LPPROCESS_INFORMATION lpProcessInformation);

}  // namespace platform::system
