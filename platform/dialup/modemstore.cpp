/*
 * Keeps the installed modems as numbered registry keys and reads them back. Instances collects the
 * numbers in use; Install takes the lowest free one, while List turns them into records through
 * ReadInstance. Find searches that list, and Remove deletes the key of what Find returns. No state
 * is held between calls, so each one sees the registry as it is then.
 */
#include "platform/dialup/modemstore.h"

#include "platform/registry/registry.h"
#include "platform/system/version.h"

#include <strings.h>

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace platform::dialup {

namespace {

// Asks for the size first, then for the data. A missing value, another type or a failed read gives
// an empty string, so callers cannot tell missing from empty.
std::string ReadString(HKEY key, const char* name)
{
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::string();
    // The extra zero byte ends the text even when the stored value has no terminator.
    std::string data(size + 1, '\0');
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
        ERROR_SUCCESS)
        return std::string();
    return std::string(data.c_str(), strnlen(data.c_str(), size));
}

DWORD ReadRate(HKEY key)
{
    BYTE dcb[256];
    DWORD type = 0, size = sizeof dcb;
    // The rate fills bytes 4 to 7, so fewer than 8 bytes hold none. A value longer than the buffer
    // fails the query and also counts as no rate.
    if (RegQueryValueExA(key, "DCB", nullptr, &type, dcb, &size) != ERROR_SUCCESS || size < 8)
        return 0;
    DWORD rate;
    std::memcpy(&rate, dcb + 4, sizeof rate);
    return rate;
}

bool SetString(HKEY key, const char* name, const std::string& value)
{
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
}

// The 28-byte DCB: length, rate, flags (binary, CTS flow, RTS handshake), reserved, XON and
// XOFF limits, 8 data bits, no parity, one stop bit, then the five characters and a reserved.
std::string DcbBytes(DWORD rate)
{
    BYTE dcb[28] = {0};
    DWORD length = sizeof dcb;
    // The RTS control field starts at bit 12, where 2 means handshake; together the flags are
    // 0x2005.
    DWORD flags = 0x1u | 0x4u | (2u << 12);
    std::memcpy(dcb, &length, 4);
    std::memcpy(dcb + 4, &rate, 4);
    std::memcpy(dcb + 8, &flags, 4);
    // Byte 18 is the data size. Bytes 19 and 20 stay zero, which in this layout means no parity
    // and one stop bit.
    dcb[18] = 8;
    return std::string(reinterpret_cast<const char*>(dcb), sizeof dcb);
}

// Fails only when the key cannot be opened; missing values leave empty strings or a zero rate. The
// old contents of modem are dropped first.
bool ReadInstance(int n, InstalledModem& modem)
{
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ModemStore::InstanceKey(n).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    modem = InstalledModem();
    modem.instance = n;
    modem.friendlyName = ReadString(key, "FriendlyName");
    modem.model = ReadString(key, "Model");
    modem.attachedTo = ReadString(key, "AttachedTo");
    modem.userInit = ReadString(key, "UserInit");
    modem.rate = ReadRate(key);
    RegCloseKey(key);
    return true;
}

// The instance numbers below the class key: names of four digits.
std::vector<int> Instances()
{
    std::vector<int> found;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ModemStore::ClassKey().c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return found;
    for (DWORD i = 0;; ++i) {
        char name[256];
        DWORD len = sizeof name;
        if (RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        // Other subkeys of the class key are passed over. "0012" gives 12, which InstanceKey turns
        // back into the same name.
        if (len == 4 && std::strspn(name, "0123456789") == 4)
            found.push_back(std::atoi(name));
    }
    RegCloseKey(key);
    // List and Find promise instance order, so the order of enumeration must not show through.
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::string ModemStore::ClassKey()
{
    OSVERSIONINFOA v;
    v.dwOSVersionInfoSize = sizeof v;
    // When the version cannot be read, the NT family's key is used.
    if (GetVersionExA(&v) && v.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS)
        return "SYSTEM\\CurrentControlSet\\Services\\Class\\Modem";
    return "SYSTEM\\CurrentControlSet\\Control\\Class\\{4D36E96D-E325-11CE-BFC1-08002BE10318}";
}

std::string ModemStore::InstanceKey(int instance)
{
    char name[16];
    // Zero padding gives the four digits Instances looks for: 7 becomes "0007".
    std::snprintf(name, sizeof name, "%04d", instance);
    return ClassKey() + "\\" + name;
}

int ModemStore::Install(const InstalledModem& modem)
{
    // List skips instances without a friendly name, so a nameless modem could not be found again.
    if (modem.friendlyName.empty())
        return -1;
    std::vector<int> used = Instances();
    int n = 0;
    // Gaps are filled first: with 0, 1 and 3 in use, n ends at 2.
    while (std::find(used.begin(), used.end(), n) != used.end())
        ++n;
    // 10000 would make a five-digit name, which Instances does not count.
    if (n > 9999)
        return -1;
    HKEY key;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, InstanceKey(n).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return -1;
    std::string dcb = DcbBytes(modem.rate);
    // The model falls back to the friendly name. The chain stops at the first write that fails,
    // and the result is then -1.
    bool ok = SetString(key, "FriendlyName", modem.friendlyName) &&
              SetString(key, "Model", modem.model.empty() ? modem.friendlyName : modem.model) &&
              SetString(key, "AttachedTo", modem.attachedTo) &&
              SetString(key, "UserInit", modem.userInit) &&
              RegSetValueExA(key, "DCB", 0, REG_BINARY, reinterpret_cast<const BYTE*>(dcb.data()),
                             static_cast<DWORD>(dcb.size())) == ERROR_SUCCESS;
    RegCloseKey(key);
    return ok ? n : -1;
}

std::vector<InstalledModem> ModemStore::List()
{
    std::vector<InstalledModem> modems;
    for (int n : Instances()) {
        InstalledModem m;
        // A key that cannot be opened is left out, as is one without a friendly name.
        if (ReadInstance(n, m) && !m.friendlyName.empty())
            modems.push_back(m);
    }
    return modems;
}

bool ModemStore::Find(const std::string& name, InstalledModem& modem)
{
    if (name.empty())
        return false;
    // When two modems share a name, the lowest instance wins. Without a match, modem is left
    // untouched.
    for (const InstalledModem& m : List())
        if (strcasecmp(m.friendlyName.c_str(), name.c_str()) == 0) {
            modem = m;
            return true;
        }
    return false;
}

bool ModemStore::Remove(const std::string& name)
{
    // Deletes the key with everything below it, which frees its number for the next Install. Of
    // several modems with the same name, only the lowest instance goes.
    InstalledModem m;
    return Find(name, m) &&
           SHDeleteKeyA(HKEY_LOCAL_MACHINE, InstanceKey(m.instance).c_str()) == ERROR_SUCCESS;
}

}  // namespace platform::dialup
