// CProcessCloser: ends another program by its image name ("vedrup.exe", any case), so that
// the port probe can use the COM ports it holds: the first process of that image is asked to
// close, and ended after five seconds if it is still running. The process is found through
// Kernel32's process snapshot, or, on systems without one (NT 4), through ntdll's process
// list. Only the user's own processes are reached (and, in tests, only those of the test's
// process scope).
#pragma once

#include "platform/common/moduletable.h"
#include "platform/ipc/processapi.h"

#include <string>

class CProcessCloser {
public:
    static const long kWaitMs = 5000;

    CProcessCloser();
    ~CProcessCloser();
    CProcessCloser(const CProcessCloser&) = delete;
    CProcessCloser& operator=(const CProcessCloser&) = delete;

    // 0 when no such program runs or it could not be ended; 1 when it ended.
    int CloseProcess(const std::string& imageName);

    // The process of that image, opened to be waited on and terminated; null when none runs.
    HANDLE OpenProcessByName(const std::string& imageName, DWORD& processId);

private:
    typedef HANDLE (*CreateSnapshotFn)(DWORD, DWORD);
    typedef BOOL (*ProcessWalkFn)(HANDLE, platform::ipc::LPPROCESSENTRY32);
    typedef platform::ipc::NTSTATUS (*QuerySystemInformationFn)(ULONG, LPVOID, ULONG, ULONG*);
    typedef HANDLE (*GetProcessHeapFn)(void);
    typedef LPVOID (*HeapAllocFn)(HANDLE, DWORD, size_t);
    typedef BOOL (*HeapFreeFn)(HANDLE, DWORD, LPVOID);

    HANDLE FindBySnapshot(const std::string& imageName, DWORD& processId);
    HANDLE FindBySystemInformation(const std::string& imageName, DWORD& processId);

    HMODULE m_kernel32 = nullptr;
    HMODULE m_ntdll = nullptr;
    CreateSnapshotFn m_createSnapshot = nullptr;
    ProcessWalkFn m_processFirst = nullptr;
    ProcessWalkFn m_processNext = nullptr;
    QuerySystemInformationFn m_querySystemInformation = nullptr;
    GetProcessHeapFn m_getProcessHeap = nullptr;
    HeapAllocFn m_heapAlloc = nullptr;
    HeapFreeFn m_heapFree = nullptr;
};
