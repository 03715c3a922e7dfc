// What the settings tests see of the registry: every value one level below the program's
// settings key, read through the registry's own functions (not through the class under test).
#pragma once

#include "platform/registry/registry.h"

#include <wx/fileconf.h>
#include <wx/strconv.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>

namespace regdump {

const char kVendor[] = "Brenmoor, LLC";
const char kApp[] = "QTK Kelvo";
const char kRootKey[] = "Software\\Brenmoor, LLC\\QTK Kelvo";

struct Value {
    DWORD type = REG_NONE;
    std::string text;  // a string's bytes, or a number in decimal (signed 32-bit)

    bool operator==(const Value& o) const { return type == o.type && text == o.text; }
    bool operator!=(const Value& o) const { return !(*this == o); }
};

inline Value Sz(const std::string& text)
{
    return {REG_SZ, text};
}

inline Value Dword(long n)
{
    return {REG_DWORD, std::to_string(n)};
}

// "Section/key" -> value, names as stored.
using Dump = std::map<std::string, Value>;

inline Dump Read()
{
    Dump dump;
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return dump;
    char section[256];
    for (DWORD i = 0;; ++i) {
        DWORD len = sizeof section;
        if (RegEnumKeyExA(root, i, section, &len, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        HKEY key = nullptr;
        if (RegOpenKeyExA(root, section, 0, KEY_READ, &key) != ERROR_SUCCESS)
            continue;
        for (DWORD j = 0;; ++j) {
            char name[256];
            BYTE data[8192];
            DWORD nameLen = sizeof name, dataLen = sizeof data, type = 0;
            if (RegEnumValueA(key, j, name, &nameLen, nullptr, &type, data, &dataLen) !=
                ERROR_SUCCESS)
                break;
            Value v;
            v.type = type;
            if (type == REG_DWORD && dataLen == 4) {
                uint32_t n;
                std::memcpy(&n, data, 4);
                v.text = std::to_string(static_cast<int32_t>(n));
            } else {
                v.text.assign(reinterpret_cast<char*>(data), dataLen);
                while (!v.text.empty() && v.text.back() == '\0')
                    v.text.pop_back();
            }
            dump[std::string(section) + "/" + name] = v;
        }
        RegCloseKey(key);
    }
    RegCloseKey(root);
    return dump;
}

// Whether the program's settings key exists at all.
inline bool RootExists()
{
    HKEY root = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRootKey, 0, KEY_READ, &root) != ERROR_SUCCESS)
        return false;
    RegCloseKey(root);
    return true;
}

// Text whose bytes are taken one character each.
inline wxString Latin1(const char* bytes)
{
    return wxString(bytes, wxConvISO8859_1);
}

// An ini file as the settings export writes it.
inline std::unique_ptr<wxFileConfig> OpenIni(const std::string& path)
{
    return std::make_unique<wxFileConfig>(wxEmptyString, wxEmptyString, path, wxEmptyString,
                                          wxCONFIG_USE_LOCAL_FILE | wxCONFIG_USE_RELATIVE_PATH,
                                          wxConvISO8859_1);
}

// Removes the program's settings key with everything below it.
inline void Clear()
{
    SHDeleteKeyA(HKEY_CURRENT_USER, kRootKey);
}

// Writes one value straight into the registry (creating the section).
inline bool Put(const std::string& section, const std::string& name, const Value& v)
{
    HKEY key = nullptr;
    std::string path = std::string(kRootKey) + "\\" + section;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    LONG rc;
    if (v.type == REG_DWORD) {
        uint32_t n = static_cast<uint32_t>(std::stol(v.text));
        rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<BYTE*>(&n), 4);
    } else {
        rc = RegSetValueExA(key, name.c_str(), 0, v.type,
                            reinterpret_cast<const BYTE*>(v.text.c_str()),
                            static_cast<DWORD>(v.text.size() + 1));
    }
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

}  // namespace regdump
