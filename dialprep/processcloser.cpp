/*
 * Ends a named program in two stages: its windows are asked to close, and if it outlasts a wait it
 * is terminated. The constructor looks up the process-listing functions at run time, and what it
 * found decides whether the snapshot or the ntdll list is searched. Both searches stop at the
 * first match, so one call deals with one process, and they return null or a handle that the
 * caller must close.
 */
#include "dialprep/processcloser.h"

#include "platform/mfc/codepage.h"
#include "platform/serial/serial.h"

#include <strings.h>

#include <cstring>
#include <limits>

using namespace platform::ipc;

namespace {

// Waiting on the process needs SYNCHRONIZE and ending it needs PROCESS_TERMINATE.
const DWORD kOpenRights = SYNCHRONIZE | PROCESS_TERMINATE;

// The file name after the last backslash (the whole name when it has none).
const char* FileNamePart(const char* path)
{
    const char* slash = std::strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

// A UTF-16 image name in the programs' code page 1252 (a character it lacks becomes '?'), at
// most MAX_PATH bytes with its terminator.
std::string ToAnsi(const UNICODE_STRING& name)
{
    std::wstring wide;
    // Length counts bytes, not characters: "vedrup.exe" has Length 20 and gives 10.
    size_t count = name.Buffer ? name.Length / sizeof(WCHAR) : 0;
    for (size_t i = 0; i < count; ++i) {
        char32_t c = name.Buffer[i];
        // A surrogate pair becomes one character, so it can't turn into two question marks: D83D
        // DE00 gives 10000 + F400 + 200 = 1F600, all hexadecimal. The increment of i skips the
        // second half, and the test of i + 1 keeps the read inside the name.
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < count && name.Buffer[i + 1] >= 0xDC00 &&
            name.Buffer[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (name.Buffer[++i] - 0xDC00);
        wide += static_cast<wchar_t>(c);
    }
    std::string text = AfxToCp1252(wxString(wide));
    if (text.size() > MAX_PATH - 1)
        text.resize(MAX_PATH - 1);
    return text;
}

}  // namespace

// The ntdll and heap functions are looked up only when a snapshot function is missing. Whatever
// isn't found stays null, and OpenProcessByName tests for that before it uses either way.
CProcessCloser::CProcessCloser()
{
    m_kernel32 = LoadLibraryA("Kernel32");
    if (!m_kernel32)
        return;
    m_createSnapshot =
        reinterpret_cast<CreateSnapshotFn>(GetProcAddress(m_kernel32, "CreateToolhelp32Snapshot"));
    m_processFirst = reinterpret_cast<ProcessWalkFn>(GetProcAddress(m_kernel32, "Process32First"));
    m_processNext = reinterpret_cast<ProcessWalkFn>(GetProcAddress(m_kernel32, "Process32Next"));
    if (m_createSnapshot && m_processFirst && m_processNext)
        return;
    m_ntdll = LoadLibraryA("ntdll.dll");
    if (m_ntdll)
        m_querySystemInformation = reinterpret_cast<QuerySystemInformationFn>(
            GetProcAddress(m_ntdll, "ZwQuerySystemInformation"));
    m_getProcessHeap = reinterpret_cast<GetProcessHeapFn>(GetProcAddress(m_kernel32, "GetProcessHeap"));
    m_heapAlloc = reinterpret_cast<HeapAllocFn>(GetProcAddress(m_kernel32, "HeapAlloc"));
    m_heapFree = reinterpret_cast<HeapFreeFn>(GetProcAddress(m_kernel32, "HeapFree"));
}

CProcessCloser::~CProcessCloser()
{
    if (m_ntdll)
        FreeLibrary(m_ntdll);
    if (m_kernel32)
        FreeLibrary(m_kernel32);
}

HANDLE CProcessCloser::OpenProcessByName(const std::string& imageName, DWORD& processId)
{
    if (!m_kernel32)
        return nullptr;
    if (m_createSnapshot && m_processFirst && m_processNext)
        return FindBySnapshot(imageName, processId);
    if (m_querySystemInformation && m_getProcessHeap && m_heapAlloc && m_heapFree)
        return FindBySystemInformation(imageName, processId);
    return nullptr;
}

HANDLE CProcessCloser::FindBySnapshot(const std::string& imageName, DWORD& processId)
{
    HANDLE snapshot = m_createSnapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return nullptr;
    HANDLE process = nullptr;
    PROCESSENTRY32 entry{};
    // Process32First fails unless dwSize is set beforehand.
    entry.dwSize = sizeof entry;
    for (BOOL more = m_processFirst(snapshot, &entry); more; more = m_processNext(snapshot, &entry)) {
        if (strcasecmp(FileNamePart(entry.szExeFile), imageName.c_str()) == 0) {
            // If the process can't be opened the search still ends here: null is returned, though
            // processId is set.
            process = OpenProcess(kOpenRights, TRUE, entry.th32ProcessID);
            processId = entry.th32ProcessID;
            break;
        }
    }
    platform::ipc::CloseHandle(snapshot);
    return process;
}

HANDLE CProcessCloser::FindBySystemInformation(const std::string& imageName, DWORD& processId)
{
    HANDLE heap = m_getProcessHeap();
    ULONG size = 32768;
    LPVOID block = nullptr;
    for (;;) {
        block = m_heapAlloc(heap, 0, size);
        if (!block) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        NTSTATUS status = m_querySystemInformation(SystemProcessInformation, block, size, nullptr);
        // This status is itself negative, so it has to be tested before the general failure below.
        // The block is freed and doubled until the list fits: 32768, 65536, 131072 bytes.
        if (status == STATUS_INFO_LENGTH_MISMATCH) {
            m_heapFree(heap, 0, block);
            // Stops before the doubling would overflow ULONG and ask for a tiny block.
            if (size > std::numeric_limits<ULONG>::max() / 2) {
                // No block the query could still ask for more than this.
                SetLastError(ERROR_NOT_ENOUGH_MEMORY);
                return nullptr;
            }
            size *= 2;
            continue;
        }
        if (status < 0) {
            m_heapFree(heap, 0, block);
            SetLastError(static_cast<DWORD>(status));
            return nullptr;
        }
        break;
    }
    HANDLE process = nullptr;
    const auto* bytes = static_cast<const unsigned char*>(block);
    for (;;) {
        const auto* record = reinterpret_cast<const SYSTEM_PROCESS_INFORMATION*>(bytes);
        // A record without a name is compared as "Idle". The other names are read through pointers
        // into the block, which is therefore freed only after the walk.
        std::string name = record->ImageName.Buffer ? ToAnsi(record->ImageName) : "Idle";
        if (strcasecmp(name.c_str(), imageName.c_str()) == 0) {
            DWORD id = static_cast<DWORD>(reinterpret_cast<uintptr_t>(record->UniqueProcessId));
            process = OpenProcess(kOpenRights, TRUE, id);
            processId = id;
            break;
        }
        // The offset is in bytes from the current record, and 0 marks the last one, which has been
        // compared by now.
        if (record->NextEntryOffset == 0)
            break;
        bytes += record->NextEntryOffset;
    }
    m_heapFree(heap, 0, block);
    return process;
}

int CProcessCloser::CloseProcess(const std::string& imageName)
{
    DWORD processId = 0;
    HANDLE process = OpenProcessByName(imageName, processId);
    if (!process)
        return 0;
    PostCloseToProcessWindows(process);
    if (WaitForSingleObject(process, kWaitMs) == WAIT_OBJECT_0) {
        platform::ipc::CloseHandle(process);
        return 1;
    }
    BOOL ended = TerminateProcess(process, 0);
    platform::ipc::CloseHandle(process);
    return ended ? 1 : 0;
}
