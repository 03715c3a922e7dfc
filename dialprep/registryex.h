// CRegistryEx: registry access of the installer: open a key, read a value, list and search key
// trees. Every call records its error code, and the reads the value's type and size.
#pragma once

#include "platform/registry/registry.h"

#include <string>
#include <vector>

class CRegistryEx {
public:
    explicit CRegistryEx(HKEY root);
    ~CRegistryEx();
    CRegistryEx(const CRegistryEx&) = delete;
    CRegistryEx& operator=(const CRegistryEx&) = delete;

    // Opens path under root with all access rights (closing a key opened before).
    bool Open(HKEY root, const std::string& path);
    // Closes the open key; the current key is the root again.
    void Close();

    // The value into buffer (size at most 256 bytes); m_dwSize is the size read.
    bool ReadBinary(const char* valueName, BYTE* buffer, DWORD size);
    // The value as text, at most 200 bytes of it, never past the bytes the registry returned.
    bool ReadString(const char* valueName, std::string& text);

    // The names of path's sub-keys (path under the current key). A name that cannot be read is
    // reported with ShowRegistryError and ends the list; false then, or when the key does not
    // open.
    bool EnumSubKeys(const std::string& path, std::vector<std::string>& list);

    // Depth first below HKEY_LOCAL_MACHINE\startPath, in enumeration order: the first key
    // whose valueName, as text, equals wanted without regard to case; "" when none.
    std::string FindKeyByValue(const std::string& startPath, const char* valueName,
                               const std::string& wanted);

    LONG m_lastError = ERROR_SUCCESS;
    DWORD m_dwType = 0;
    DWORD m_dwSize = 0;
    HKEY m_hKey = nullptr;
    std::string m_path;

private:
    bool ReadText(HKEY key, const char* valueName, std::string& text);

    HKEY m_root = nullptr;
    bool m_open = false;
};

// A message box without owner, information icon: the system's text of code as caption, and
// "<code> <call>\n<module> <line>" as text.
void ShowRegistryError(DWORD code, const char* call, const char* module, unsigned line);
