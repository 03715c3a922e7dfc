#include "platform/common/moduletable.h"

#include "platform/common/filehandles.h"  // SetLastError

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <list>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

struct ModuleTag {
    std::string name;                         // lower case, with its extension
    std::map<std::string, FARPROC> exports;   // by exact name
    long loads = 0;
};

namespace {

struct Table {
    std::mutex lock;
    std::list<ModuleTag> modules;  // a list: handles are the entries' addresses
    std::set<std::pair<std::string, std::string>> takenAway;  // (library, function or "")
};

// Libraries that a correct installation holds although no program calls into them: a program
// loads them by name and keeps them loaded (kelvo's diagnostic library).
const char* const kFunctionlessLibraries[] = {"harrowdek.dll"};

// Built on first use, so registrations from other objects' static initialisers find it.
Table& TheTable()
{
    static Table table;
    static const bool filled = [] {
        for (const char* name : kFunctionlessLibraries) {
            table.modules.emplace_back();
            table.modules.back().name = name;
        }
        return true;
    }();
    (void)filled;
    return table;
}

std::atomic<bool (*)(const char*, const char*)> g_hook{nullptr};

// The table's form of a library name: the file name part, lower case, ".dll" added when it
// has no extension.
std::string LibraryName(const char* name)
{
    std::string text = name;
    size_t slash = text.find_last_of("\\/");
    if (slash != std::string::npos)
        text.erase(0, slash + 1);
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (!text.empty() && text.find('.') == std::string::npos)
        text += ".dll";
    return text;
}

ModuleTag* Find(Table& table, const std::string& name)
{
    for (ModuleTag& m : table.modules)
        if (m.name == name)
            return &m;
    return nullptr;
}

// Whether the handle is one of the table's entries (the caller holds the lock).
bool Known(Table& table, HMODULE module)
{
    for (ModuleTag& m : table.modules)
        if (&m == module)
            return true;
    return false;
}

}  // namespace

extern "C" {

HMODULE LoadLibraryA(LPCSTR lpLibFileName)
{
    if (!lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::string name = LibraryName(lpLibFileName);
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    ModuleTag* module = Find(table, name);
    if (!module || table.takenAway.count({name, ""})) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++module->loads;
    return module;
}

FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName)
{
    // A "name" below 0x10000 is an ordinal, which the table does not keep.
    if (!hModule || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(hModule ? ERROR_PROC_NOT_FOUND : ERROR_INVALID_HANDLE);
        return nullptr;
    }
    Table& table = TheTable();
    std::string library;
    FARPROC proc = nullptr;
    {
        std::lock_guard<std::mutex> guard(table.lock);
        if (!Known(table, hModule)) {
            SetLastError(ERROR_INVALID_HANDLE);
            return nullptr;
        }
        auto it = hModule->exports.find(lpProcName);
        if (it == hModule->exports.end() || table.takenAway.count({hModule->name, ""}) ||
            table.takenAway.count({hModule->name, lpProcName})) {
            SetLastError(ERROR_PROC_NOT_FOUND);
            return nullptr;
        }
        library = hModule->name;
        proc = it->second;
    }
    // The hook runs without the lock: it may read the registry or load a library itself.
    bool (*hook)(const char*, const char*) = g_hook.load();
    if (hook && !hook(library.c_str(), lpProcName)) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return proc;
}

BOOL FreeLibrary(HMODULE hLibModule)
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    if (!hLibModule || !Known(table, hLibModule) || hLibModule->loads <= 0)
        return FALSE;
    --hLibModule->loads;
    return TRUE;
}

}  // extern "C"

namespace platform {

void RegisterModule(const char* library, std::initializer_list<ModuleExport> exports)
{
    if (!library || !*library)
        return;
    std::string name = LibraryName(library);
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    ModuleTag* module = Find(table, name);
    if (!module) {
        table.modules.emplace_back();
        module = &table.modules.back();
        module->name = name;
    }
    for (const ModuleExport& e : exports)
        if (e.name && e.proc)
            module->exports[e.name] = e.proc;
}

void SetExportOfferedHook(bool (*hook)(const char* library, const char* function))
{
    g_hook.store(hook);
}

void TakeAwayExport(const char* library, const char* function)
{
    if (!library)
        return;
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.takenAway.insert({LibraryName(library), function ? function : ""});
}

void RestoreExports()
{
    Table& table = TheTable();
    std::lock_guard<std::mutex> guard(table.lock);
    table.takenAway.clear();
}

}  // namespace platform
