/* The module table: the system libraries a program loads by name (LoadLibraryA) and the
 * functions it looks up in them (GetProcAddress), as the suite's programs do to find out which
 * functions the running Windows offers.
 *
 * Library names compare without regard to case, after the last '\' or '/'; a name without an
 * extension gets ".dll" ("Kernel32" is "kernel32.dll", "Mscomm32.ocx" keeps its ".ocx").
 * Function names keep their case, as on Windows; a look-up by ordinal finds nothing. Handles
 * stay valid for the whole run: FreeLibrary only counts the loads down (FALSE for a handle the
 * table did not give, or one freed as often as it was loaded). Libraries that programs only
 * hold loaded, without calling into them (kelvo's "harrowdek.dll"), are in the table from the
 * start with no functions.
 *
 * Offering functions. The library that implements them calls platform::RegisterModule from a
 * registration function of its own, and the header that declares those functions calls that
 * function from an inline variable:
 *
 *     void RegisterProcessModules();
 *     inline const bool kProcessModulesRegistered = (RegisterProcessModules(), true);
 *
 * (see platform/ipc/processapi.h). A static library leaves out objects nobody references; this
 * way every program that includes the header, which it needs for the functions' types anyway,
 * links the registration, and it runs before main. Registering a library again adds its
 * functions to those it has; a function registered again takes the newer address.
 *
 * Which functions the system offers depends on its version: the version layer installs a hook
 * at start-up (platform/system) that answers for each library and function; without a hook
 * every registered function is offered. Tests take single functions (or whole libraries) away
 * and put them back. */
#ifndef PLATFORM_COMMON_MODULETABLE_H
#define PLATFORM_COMMON_MODULETABLE_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The library's handle; null (ERROR_MOD_NOT_FOUND) when the table has no library of that name,
 * or it was taken away. */
HMODULE LoadLibraryA(LPCSTR lpLibFileName);
/* The function of that name in the library; null (ERROR_PROC_NOT_FOUND) when the library has
 * none, the system's version does not offer it, or it was taken away. */
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
/* Counts a load of the library down; FALSE when there is none left to free. */
BOOL FreeLibrary(HMODULE hLibModule);

#ifdef __cplusplus
}

#include <initializer_list>

namespace platform {

struct ModuleExport {
    const char* name;  // the function's name
    FARPROC proc;      // its address, cast to FARPROC
};

// Adds the functions to the library (created when new). The names must stay valid for the
// whole run (string literals).
void RegisterModule(const char* library, std::initializer_list<ModuleExport> exports);

// Whether the running system offers the function; library is the table's name for it (lower
// case, with its extension: "kernel32.dll"). Null: every function is offered.
void SetExportOfferedHook(bool (*hook)(const char* library, const char* function));

// For tests: the function (a null function: the whole library) is missing until
// RestoreExports, which puts back everything taken away.
void TakeAwayExport(const char* library, const char* function);
void RestoreExports();

}  // namespace platform
#endif

#endif
