// The system's process functions under their Windows names: the process snapshot, process
// handles that can be waited on and terminated, the native query of the process list and the
// process heap. A program's image name is the Windows name the table of process.h gives its
// executable ("thunderbird.exe"), or its executable's name with ".exe": in the snapshot in code
// page 1252 ('?' for a character it lacks), in the native list in UTF-16.
//
// Kernel32's and ntdll's functions here are also in the module table (platform/common/
// moduletable.h), so that programs find them with GetProcAddress: including this header
// registers them.
//
// Everything stays within the process scope fence of process.h: while KELVO_PROCESS_SCOPE is
// set, only processes started with the same setting are listed and opened.
#pragma once

#include "platform/common/wintypes.h"

namespace platform::ipc {

typedef LONG NTSTATUS;
typedef uint16_t WCHAR;

// The values as Windows has them; a header that has them already keeps its own.
#ifndef MAX_PATH
#define MAX_PATH 260
#endif
#ifndef TH32CS_SNAPPROCESS
#define TH32CS_SNAPPROCESS 0x00000002
#endif
#ifndef PROCESS_TERMINATE
#define PROCESS_TERMINATE 0x00000001
#endif
#ifndef SYNCHRONIZE
#define SYNCHRONIZE 0x00100000
#endif
#ifndef WAIT_OBJECT_0
#define WAIT_OBJECT_0 0x00000000
#endif
#ifndef WAIT_TIMEOUT
#define WAIT_TIMEOUT 0x00000102
#endif
#ifndef WAIT_FAILED
#define WAIT_FAILED 0xFFFFFFFF
#endif
#ifndef INFINITE
#define INFINITE 0xFFFFFFFF
#endif
#ifndef HEAP_ZERO_MEMORY
#define HEAP_ZERO_MEMORY 0x00000008
#endif
#ifndef SystemProcessInformation
#define SystemProcessInformation 5
#endif
#ifndef STATUS_SUCCESS
#define STATUS_SUCCESS ((LONG)0)
#endif
#ifndef STATUS_INVALID_INFO_CLASS
#define STATUS_INVALID_INFO_CLASS ((LONG)0xC0000003)
#endif
#ifndef STATUS_INFO_LENGTH_MISMATCH
#define STATUS_INFO_LENGTH_MISMATCH ((LONG)0xC0000004)
#endif

// One process of a snapshot.
typedef struct tagPROCESSENTRY32 {
    DWORD dwSize;  // sizeof(PROCESSENTRY32), set by the caller
    DWORD cntUsage;
    DWORD th32ProcessID;
    DWORD cntThreads;
    DWORD th32ParentProcessID;
    char szExeFile[MAX_PATH];  // the image name
} PROCESSENTRY32, *LPPROCESSENTRY32;

// A counted UTF-16 string; Length and MaximumLength in bytes.
typedef struct _UNICODE_STRING {
    WORD Length;
    WORD MaximumLength;
    WCHAR* Buffer;
} UNICODE_STRING;

// One record of the native process list. Records follow each other in the caller's block,
// each NextEntryOffset bytes after the one before (0 in the last); the image names lie in the
// block too. The first record is the idle process, id 0, without a name.
typedef struct _SYSTEM_PROCESS_INFORMATION {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    UNICODE_STRING ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
    HANDLE InheritedFromUniqueProcessId;
} SYSTEM_PROCESS_INFORMATION;

// A snapshot of the user's processes (only TH32CS_SNAPPROCESS); INVALID_HANDLE_VALUE for
// other flags.
HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD th32ProcessID);
// The snapshot's first and following entries; FALSE at the end, for a bad handle, or when
// dwSize is too small.
BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);
BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe);

// A handle on a running process of the user within the fence; null when there is none.
HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL bInheritHandle, DWORD dwProcessId);
// Ends the process (SIGKILL: its exit code is the signal's on this system, not uExitCode) and
// returns once it has ended, or after five seconds for a process stuck in the kernel; FALSE
// without PROCESS_TERMINATE or when the signal could not be sent.
BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode);
// WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT after dwMilliseconds (INFINITE: no
// limit), WAIT_FAILED for a handle without SYNCHRONIZE or a bad one.
DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds);
// Closes a snapshot or process handle; FALSE for any other.
BOOL CloseHandle(HANDLE hObject);
// The polite close: posts WM_CLOSE to the top-level windows of the process (on this system,
// asks the program to end). FALSE for a bad handle.
BOOL PostCloseToProcessWindows(HANDLE hProcess);

// Class SystemProcessInformation: the process list into the block. A block too small gives
// STATUS_INFO_LENGTH_MISMATCH with the size needed in *ReturnLength (when not null); any
// other class STATUS_INVALID_INFO_CLASS.
NTSTATUS ZwQuerySystemInformation(ULONG SystemInformationClass, LPVOID SystemInformation,
                                  ULONG SystemInformationLength, ULONG* ReturnLength);

HANDLE GetProcessHeap(void);
LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, size_t dwBytes);
BOOL HeapFree(HANDLE hHeap, DWORD dwFlags, LPVOID lpMem);

// A handle on a process this program started (for WaitForSingleObject and CloseHandle) with
// the rights given; the handle takes the process over (and reaps it once it ends).
class ProcessHandle;
HANDLE AdoptProcessHandle(ProcessHandle&& process, DWORD dwDesiredAccess);
// A handle that stands for a started process's main thread: it can only be closed.
HANDLE NewThreadHandle();

// Offers the functions above in the module table under "kernel32.dll" and "ntdll.dll".
void RegisterProcessModules();
inline const bool kProcessModulesRegistered = (RegisterProcessModules(), true);

}  // namespace platform::ipc
