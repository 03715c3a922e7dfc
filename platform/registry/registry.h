/* The registry: hives HKEY_LOCAL_MACHINE and HKEY_CURRENT_USER (with the HKEY_CLASSES_ROOT and
 * HKEY_USERS views), each one text file in the platform root in the .reg export format
 * ("HKEY_LOCAL_MACHINE.reg", "HKEY_CURRENT_USER.reg", "HKEY_USERS.reg"). Every call first reads
 * the hive again, under a shared flock, when the file has changed since this process last read
 * it; every change is made under an exclusive flock on the current file and written to a
 * temporary file that is renamed over the hive, so two processes never lose each other's
 * values. Key and value names are case-insensitive and keep their case.
 *
 * HKEY_CLASSES_ROOT is HKEY_LOCAL_MACHINE\Software\Classes. HKEY_USERS holds ".DEFAULT"; the
 * current user's settings are HKEY_CURRENT_USER.
 *
 * The functions carry the Win32 names and return Win32 error codes: ERROR_FILE_NOT_FOUND for a
 * missing key or value, ERROR_MORE_DATA (with the size needed) for a short buffer,
 * ERROR_NO_MORE_ITEMS past the end of an enumeration, ERROR_INVALID_HANDLE, ERROR_KEY_DELETED
 * for a handle whose key was deleted meanwhile, ERROR_ACCESS_DENIED for RegDeleteKeyA on a key
 * with subkeys and for a call the handle's access rights do not cover. REG_SZ data counts its
 * terminating NUL. */
#ifndef PLATFORM_REGISTRY_REGISTRY_H
#define PLATFORM_REGISTRY_REGISTRY_H

#include "platform/common/wintypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct RegKeyHandle *HKEY;
typedef HKEY *PHKEY;
typedef DWORD REGSAM;

#define HKEY_CLASSES_ROOT ((HKEY)(uintptr_t)0x80000000u)
#define HKEY_CURRENT_USER ((HKEY)(uintptr_t)0x80000001u)
#define HKEY_LOCAL_MACHINE ((HKEY)(uintptr_t)0x80000002u)
#define HKEY_USERS ((HKEY)(uintptr_t)0x80000003u)

#define REG_NONE 0u
#define REG_SZ 1u
#define REG_EXPAND_SZ 2u
#define REG_BINARY 3u
#define REG_DWORD 4u
#define REG_MULTI_SZ 7u

#define REG_OPTION_NON_VOLATILE 0u
#define REG_CREATED_NEW_KEY 1u
#define REG_OPENED_EXISTING_KEY 2u

#define KEY_QUERY_VALUE 0x0001u
#define KEY_SET_VALUE 0x0002u
#define KEY_CREATE_SUB_KEY 0x0004u
#define KEY_ENUMERATE_SUB_KEYS 0x0008u
#define KEY_NOTIFY 0x0010u
#define KEY_WOW64_64KEY 0x0100u
#define KEY_WOW64_32KEY 0x0200u
#define KEY_READ 0x20019u
#define KEY_WRITE 0x20006u
#define KEY_ALL_ACCESS 0xF003Fu

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, void *lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition);
LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData);
LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE *lpData,
                    DWORD cbData);
LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime);
LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);
LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey);
LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName);
LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime);
LONG RegCloseKey(HKEY hKey);
/* Deletes a key with all of its subkeys. */
LONG SHDeleteKeyA(HKEY hKey, LPCSTR pszSubKey);

#ifdef __cplusplus
}

#include <string>

namespace platform::registry {

// The full name of an open key ("HKEY_LOCAL_MACHINE\\System\\...", the path as it was opened)
// and the access rights of the handle: ERROR_INVALID_HANDLE for an unknown handle,
// ERROR_KEY_DELETED when the key is gone.
LONG KeyName(HKEY hKey, std::string& name, REGSAM& access);

}  // namespace platform::registry
#endif

#endif
