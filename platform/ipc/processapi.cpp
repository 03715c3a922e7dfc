#include "platform/ipc/processapi.h"

#include "platform/common/filehandles.h"
#include "platform/common/moduletable.h"
#include "platform/ipc/process.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace platform::ipc {

namespace {

// What a handle of these functions stands for: a snapshot and its cursor, or a process.
struct HandleObject {
    bool isSnapshot = false;
    std::vector<PROCESSENTRY32> entries;
    size_t next = 0;
    ProcessHandle process;
    DWORD access = 0;
};

std::mutex& HandlesLock()
{
    static std::mutex lock;
    return lock;
}

std::set<HandleObject*>& Handles()
{
    static std::set<HandleObject*> handles;
    return handles;
}

HANDLE AddHandle(HandleObject* object)
{
    std::lock_guard<std::mutex> guard(HandlesLock());
    Handles().insert(object);
    return object;
}

// The object behind a handle, or null for a handle these functions did not give. Handles are
// used by the thread that holds them; closing one while another thread uses it is the
// caller's fault, as on Windows.
HandleObject* Lookup(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(HandlesLock());
    auto it = Handles().find(static_cast<HandleObject*>(handle));
    return it == Handles().end() ? nullptr : *it;
}

// The user's processes within the fence, by ascending id.
std::vector<ProcessEntry> ScopedProcesses()
{
    std::vector<ProcessEntry> list = ListProcesses();
    list.erase(std::remove_if(list.begin(), list.end(),
                              [](const ProcessEntry& e) { return !InProcessScope(e.pid); }),
               list.end());
    return list;
}

BOOL ReadEntry(HANDLE hSnapshot, LPPROCESSENTRY32 lppe, bool first)
{
    HandleObject* object = Lookup(hSnapshot);
    if (!object || !object->isSnapshot || !lppe || lppe->dwSize < sizeof(PROCESSENTRY32))
        return FALSE;
    if (first)
        object->next = 0;
    if (object->next >= object->entries.size())
        return FALSE;
    *lppe = object->entries[object->next++];
    return TRUE;
}

size_t Align8(size_t n) { return (n + 7) & ~static_cast<size_t>(7); }

// A file name (UTF-8) in UTF-16; a byte that starts no valid sequence becomes U+FFFD.
std::u16string ToUtf16(const std::string& text)
{
    std::u16string out;
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t length = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3
                                     : (c & 0xF8) == 0xF0 ? 4 : 0;
        char32_t code = length == 1 ? c : length == 2 ? (c & 0x1F) : length == 3 ? (c & 0x0F)
                                                                                 : (c & 0x07);
        bool valid = length > 0 && i + length <= text.size();
        for (size_t k = 1; valid && k < length; ++k) {
            unsigned char next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            code = (code << 6) | (next & 0x3F);
        }
        static const char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (!valid || code < kSmallest[length] || code > 0x10FFFF ||
            (code >= 0xD800 && code <= 0xDFFF)) {
            out += u'\uFFFD';
            ++i;
            continue;
        }
        if (code >= 0x10000) {
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
        i += length;
    }
    return out;
}

// A file name (UTF-8) in the programs' code page 1252, as far as it holds the characters
// (Latin-1 letters); any other character becomes '?'.
std::string ToAnsi(const std::string& text)
{
    std::string out;
    for (char16_t c : ToUtf16(text)) {
        if (c >= 0xDC00 && c <= 0xDFFF)
            continue;  // the second half of a pair, whose first half gave its '?'
        out += (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) ? static_cast<char>(c) : '?';
    }
    return out;
}

// How long a terminated process is given to end before TerminateProcess returns.
const long kTerminateWaitMs = 5000;

// A stand-in handle for the one process heap.
char g_heap;

}  // namespace

HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD /*th32ProcessID*/)
{
    if (!(dwFlags & TH32CS_SNAPPROCESS))
        return INVALID_HANDLE_VALUE;
    auto* object = new HandleObject;
    object->isSnapshot = true;
    for (const ProcessEntry& e : ScopedProcesses()) {
        PROCESSENTRY32 entry{};
        entry.dwSize = sizeof entry;
        entry.th32ProcessID = static_cast<DWORD>(e.pid);
        entry.cntThreads = 1;
        std::string image = ToAnsi(ImageNameOf(e));
        std::strncpy(entry.szExeFile, image.c_str(), sizeof entry.szExeFile - 1);
        object->entries.push_back(entry);
    }
    return AddHandle(object);
}

BOOL Process32First(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    return ReadEntry(hSnapshot, lppe, true);
}

BOOL Process32Next(HANDLE hSnapshot, LPPROCESSENTRY32 lppe)
{
    return ReadEntry(hSnapshot, lppe, false);
}

HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL /*bInheritHandle*/, DWORD dwProcessId)
{
    ProcessHandle process = ProcessHandle::Open(static_cast<long>(dwProcessId));
    // The fence is checked through the open handle, so a reused id cannot pass it.
    if (!process.IsValid() || !InProcessScope(process.Pid()))
        return nullptr;
    auto* object = new HandleObject;
    object->process = std::move(process);
    object->access = dwDesiredAccess;
    return AddHandle(object);
}

BOOL TerminateProcess(HANDLE hProcess, UINT /*uExitCode*/)
{
    HandleObject* object = Lookup(hProcess);
    if (!object || object->isSnapshot || !(object->access & PROCESS_TERMINATE))
        return FALSE;
    if (!object->process.Terminate())
        return FALSE;
    // Ended at once, so that what it held (a COM port) is free when this returns; only a
    // process stuck in the kernel takes longer, and is left to end on its own.
    object->process.WaitForExit(kTerminateWaitMs);
    return TRUE;
}

DWORD WaitForSingleObject(HANDLE hHandle, DWORD dwMilliseconds)
{
    HandleObject* object = Lookup(hHandle);
    if (!object || object->isSnapshot || !(object->access & SYNCHRONIZE))
        return WAIT_FAILED;
    long timeout = dwMilliseconds == INFINITE ? -1L : static_cast<long>(dwMilliseconds);
    return object->process.WaitForExit(timeout) ? WAIT_OBJECT_0 : WAIT_TIMEOUT;
}

BOOL CloseHandle(HANDLE hObject)
{
    HandleObject* object = nullptr;
    {
        std::lock_guard<std::mutex> guard(HandlesLock());
        auto it = Handles().find(static_cast<HandleObject*>(hObject));
        if (it == Handles().end())
            return FALSE;
        object = *it;
        Handles().erase(it);
    }
    delete object;
    return TRUE;
}

HANDLE AdoptProcessHandle(ProcessHandle&& process, DWORD dwDesiredAccess)
{
    auto* object = new HandleObject;
    object->process = std::move(process);
    object->access = dwDesiredAccess;
    return AddHandle(object);
}

HANDLE NewThreadHandle()
{
    return AddHandle(new HandleObject);
}

BOOL PostCloseToProcessWindows(HANDLE hProcess)
{
    HandleObject* object = Lookup(hProcess);
    if (!object || object->isSnapshot)
        return FALSE;
    return object->process.RequestClose() ? TRUE : FALSE;
}

NTSTATUS ZwQuerySystemInformation(ULONG SystemInformationClass, LPVOID SystemInformation,
                                  ULONG SystemInformationLength, ULONG* ReturnLength)
{
    if (SystemInformationClass != SystemProcessInformation)
        return STATUS_INVALID_INFO_CLASS;
    // The idle process first, as the system lists it, then the user's processes.
    std::vector<std::pair<long, std::u16string>> processes = {{0, u""}};
    for (const ProcessEntry& e : ScopedProcesses()) {
        processes.emplace_back(e.pid, ToUtf16(ImageNameOf(e)));
    }
    size_t needed = 0;
    for (const auto& p : processes)
        needed += Align8(sizeof(SYSTEM_PROCESS_INFORMATION) + (p.second.size() + 1) * sizeof(WCHAR));
    if (ReturnLength)
        *ReturnLength = static_cast<ULONG>(needed);
    if (!SystemInformation || SystemInformationLength < needed)
        return STATUS_INFO_LENGTH_MISMATCH;

    auto* block = static_cast<unsigned char*>(SystemInformation);
    std::memset(block, 0, needed);
    size_t at = 0;
    for (size_t i = 0; i < processes.size(); ++i) {
        auto* record = reinterpret_cast<SYSTEM_PROCESS_INFORMATION*>(block + at);
        const std::u16string& name = processes[i].second;
        size_t size = Align8(sizeof *record + (name.size() + 1) * sizeof(WCHAR));
        record->NextEntryOffset = i + 1 < processes.size() ? static_cast<ULONG>(size) : 0;
        record->NumberOfThreads = 1;
        record->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<intptr_t>(processes[i].first));
        if (!name.empty()) {
            auto* text = reinterpret_cast<WCHAR*>(block + at + sizeof *record);
            std::memcpy(text, name.data(), name.size() * sizeof(WCHAR));
            record->ImageName.Length = static_cast<WORD>(name.size() * sizeof(WCHAR));
            record->ImageName.MaximumLength =
                static_cast<WORD>((name.size() + 1) * sizeof(WCHAR));
            record->ImageName.Buffer = text;
        }
        at += size;
    }
    return STATUS_SUCCESS;
}

HANDLE GetProcessHeap(void)
{
    return &g_heap;
}

LPVOID HeapAlloc(HANDLE hHeap, DWORD dwFlags, size_t dwBytes)
{
    if (hHeap != &g_heap)
        return nullptr;
    return (dwFlags & HEAP_ZERO_MEMORY) ? std::calloc(1, dwBytes ? dwBytes : 1)
                                        : std::malloc(dwBytes ? dwBytes : 1);
}

BOOL HeapFree(HANDLE hHeap, DWORD /*dwFlags*/, LPVOID lpMem)
{
    if (hHeap != &g_heap)
        return FALSE;
    std::free(lpMem);
    return TRUE;
}

template <typename F>
FARPROC Proc(F* function)
{
    return reinterpret_cast<FARPROC>(function);
}

namespace {

// The C CloseHandle closes these handles too.
[[maybe_unused]] const bool kProcessHandlesRegistered =
    (platform::RegisterFileKind({"process", [](const char*) { return false; }, nullptr,
                                 [](HANDLE h) { return Lookup(h) != nullptr; }, nullptr, nullptr,
                                 [](HANDLE h) -> BOOL { return platform::ipc::CloseHandle(h); }}),
     true);

}  // namespace

void RegisterProcessModules()
{
    platform::RegisterModule("kernel32.dll",
                             {{"CreateToolhelp32Snapshot", Proc(&CreateToolhelp32Snapshot)},
                              {"Process32First", Proc(&Process32First)},
                              {"Process32Next", Proc(&Process32Next)},
                              {"OpenProcess", Proc(&OpenProcess)},
                              {"TerminateProcess", Proc(&TerminateProcess)},
                              {"GetProcessHeap", Proc(&GetProcessHeap)},
                              {"HeapAlloc", Proc(&HeapAlloc)},
                              {"HeapFree", Proc(&HeapFree)}});
    platform::RegisterModule("ntdll.dll",
                             {{"ZwQuerySystemInformation", Proc(&ZwQuerySystemInformation)}});
}

}  // namespace platform::ipc
