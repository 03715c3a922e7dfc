/*
 * Wraps registry handles around one current key, m_hKey, which the reads and listings work on. It
 * starts as the constructor's root, which is not owned; Open replaces it with a key of its own,
 * and m_open tells Close that there is something to release before the root becomes current again.
 * FindKeyByValue joins the text read and the sub-key listing into a recursive search. m_lastError
 * is overwritten by the next operation, so it has to be looked at first.
 */
#include "dialprep/registryex.h"

#include "platform/mfc/messagebox.h"
#include "platform/system/formatmessage.h"

#include <strings.h>

#include <cstdio>
#include <cstring>

namespace {

const unsigned kBinaryRoom = 256;
const DWORD kStringRoom = 200;
const DWORD kNameRoom = 200;

}  // namespace

CRegistryEx::CRegistryEx(HKEY root) : m_hKey(root), m_root(root) {}

CRegistryEx::~CRegistryEx()
{
    Close();
}

bool CRegistryEx::Open(HKEY root, const std::string& path)
{
    // Closing first means that a failed open leaves the constructor's root as the current key, not
    // the earlier one; m_path holds the new path either way.
    Close();
    HKEY key = nullptr;
    m_path = path;
    m_lastError = RegOpenKeyExA(root, path.c_str(), 0, KEY_ALL_ACCESS, &key);
    if (m_lastError != ERROR_SUCCESS)
        return false;
    m_hKey = key;
    m_open = true;
    return true;
}

void CRegistryEx::Close()
{
    if (m_open)
        RegCloseKey(m_hKey);
    m_open = false;
    m_hKey = m_root;
}

bool CRegistryEx::ReadBinary(const char* valueName, BYTE* buffer, DWORD size)
{
    BYTE data[kBinaryRoom];
    // A size of 1000 is cut to 256. A value larger than the room fails with ERROR_MORE_DATA, and
    // buffer is then left untouched because the data goes through the local array.
    DWORD room = size < kBinaryRoom ? size : kBinaryRoom;
    m_dwSize = room;
    m_lastError = RegQueryValueExA(m_hKey, valueName, nullptr, &m_dwType, data, &m_dwSize);
    if (m_lastError != ERROR_SUCCESS)
        return false;
    std::memcpy(buffer, data, m_dwSize);
    return true;
}

bool CRegistryEx::ReadText(HKEY key, const char* valueName, std::string& text)
{
    char data[kStringRoom];
    m_dwSize = sizeof data;
    m_lastError = RegQueryValueExA(key, valueName, nullptr, &m_dwType,
                                   reinterpret_cast<BYTE*>(data), &m_dwSize);
    if (m_lastError != ERROR_SUCCESS)
        return false;
    // Registry text need not end in a zero byte, so the length is bounded by the size returned:
    // 200 bytes without a terminator give 200 characters. A longer value fails above and leaves
    // text as it was.
    text.assign(data, strnlen(data, m_dwSize));
    return true;
}

bool CRegistryEx::ReadString(const char* valueName, std::string& text)
{
    return ReadText(m_hKey, valueName, text);
}

bool CRegistryEx::EnumSubKeys(const std::string& path, std::vector<std::string>& list)
{
    HKEY key = nullptr;
    m_lastError = RegOpenKeyExA(m_hKey, path.c_str(), 0, KEY_READ, &key);
    if (m_lastError != ERROR_SUCCESS)
        return false;
    DWORD count = 0;
    m_lastError = RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr,
                                   nullptr, nullptr, nullptr, nullptr, nullptr);
    // Cleared only once the key is open, so a failed open leaves the caller's list unchanged.
    // After a failure further on, the list holds the names read so far.
    list.clear();
    bool ok = m_lastError == ERROR_SUCCESS;
    for (DWORD i = 0; ok && i < count; ++i) {
        char name[kNameRoom];
        DWORD length = sizeof name;
        m_lastError = RegEnumKeyExA(key, i, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (m_lastError != ERROR_SUCCESS) {
            ShowRegistryError(static_cast<DWORD>(m_lastError), "RegEnumKeyEx", "RegistryEx",
                              __LINE__);
            ok = false;
            break;
        }
        list.emplace_back(name, strnlen(name, length));
    }
    RegCloseKey(key);
    return ok;
}

std::string CRegistryEx::FindKeyByValue(const std::string& startPath, const char* valueName,
                                        const std::string& wanted)
{
    HKEY key = nullptr;
    m_lastError = RegOpenKeyExA(HKEY_LOCAL_MACHINE, startPath.c_str(), 0, KEY_READ, &key);
    if (m_lastError != ERROR_SUCCESS)
        return std::string();
    std::string value;
    bool read = ReadText(key, valueName, value);
    // Closed before the search goes down, so no level holds a handle open during the recursion.
    RegCloseKey(key);
    // strcasecmp stops at a zero byte; the length test keeps a wanted text with one inside from
    // matching by its first part.
    if (read && strcasecmp(value.c_str(), wanted.c_str()) == 0 && value.size() == wanted.size())
        return startPath;

    // EnumSubKeys opens its path under m_hKey, while startPath counts from HKEY_LOCAL_MACHINE, so
    // the current key is exchanged for this one call and put back before any return.
    HKEY saved = m_hKey;
    m_hKey = HKEY_LOCAL_MACHINE;
    std::vector<std::string> children;
    bool listed = EnumSubKeys(startPath, children);
    m_hKey = saved;
    if (!listed)
        return std::string();
    for (const std::string& child : children) {
        std::string found = FindKeyByValue(startPath + "\\" + child, valueName, wanted);
        if (!found.empty())
            return found;
    }
    return std::string();
}

void ShowRegistryError(DWORD code, const char* call, const char* module, unsigned line)
{
    char* system = nullptr;
    std::string caption;
    if (FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                           FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
                       reinterpret_cast<LPSTR>(&system), 0, nullptr) != 0) {
        caption = system;
        LocalFree(system);
    }
    // System messages end in a line break, which has no place in a caption. When no message is
    // found the caption stays empty.
    while (!caption.empty() && (caption.back() == '\n' || caption.back() == '\r'))
        caption.pop_back();
    char text[512];
    std::snprintf(text, sizeof text, "%u %s\n%s %u", static_cast<unsigned>(code), call, module, line);
    AfxShowMessageBox(text, caption.c_str(), MB_ICONINFORMATION, nullptr);
}
