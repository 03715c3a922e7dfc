/*
 * Looks up installed modems by walking the instance numbers and reading each one's registry key
 * afresh; nothing is cached. The functions that take a name resolve it through FindModem, which
 * accepts only a modem with a COM port, and then work by instance number. A failed lookup travels
 * on as -1, for which GetModemKey returns an empty path that ReadString and WriteString turn away.
 */
#include "dialprep/modemregistry.h"

#include "dialprep/registryex.h"
#include "platform/dialup/modemstore.h"

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Limits the rate to the listed values, so that odd bytes in the registry are not taken for a
// speed.
bool Accepted(unsigned rate)
{
    static const unsigned rates[] = {110,   300,   1200,  2400,   4800,  9600,
                                     19200, 38400, 57600, 115200, 230400};
    for (unsigned r : rates)
        if (r == rate)
            return true;
    return false;
}

}  // namespace

std::string CModemRegistry::ReadString(HKEY root, const std::string& keyPath, const char* valueName,
                                       const std::string& defaultValue)
{
    // An empty path has to be refused here, because the registry would open the root key itself
    // for it.
    if (keyPath.empty())
        return defaultValue;
    HKEY key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return defaultValue;
    std::string text = defaultValue;
    DWORD type = 0, size = 0;
    // The first query asks only for type and size; a value that is not text leaves the default in
    // place.
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ)) {
        // The extra zero byte ends the text even when the stored value has no terminator. A stored
        // "COM3" with its terminator has size 5 and is cut back to 4 characters.
        std::string data(size + 1, '\0');
        if (RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                             &size) == ERROR_SUCCESS)
            text.assign(data.c_str(), strnlen(data.c_str(), size));
    }
    RegCloseKey(key);
    return text;
}

bool CModemRegistry::WriteString(const std::string& keyPath, const char* valueName,
                                 const std::string& text, HKEY root)
{
    if (keyPath.empty())
        return false;
    HKEY key;
    if (RegOpenKeyExA(root, keyPath.c_str(), 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    // The size counts the terminating zero, as REG_SZ expects: "ATZ" is written as 4 bytes.
    LONG rc = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                             static_cast<DWORD>(text.size() + 1));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

std::string CModemRegistry::FormatInstance(int n)
{
    char name[16];
    std::snprintf(name, sizeof name, "%04d", n);
    return name;
}

std::string CModemRegistry::GetModemKey(int n)
{
    if (n < 0 || n > 9999)
        return std::string();
    return platform::dialup::ModemStore::InstanceKey(n);
}

std::string CModemRegistry::GetFriendlyName(int n)
{
    std::string key = GetModemKey(n);
    std::string name = ReadString(HKEY_LOCAL_MACHINE, key, "FriendlyName", "");
    if (!name.empty())
        return name;
    // A path such as "C:\WINDOWS\Acme.log" gives "Acme". Once a logging path exists it decides:
    // without ".log" in its file name the result is empty and "Model" is not tried.
    std::string logging = ReadString(HKEY_LOCAL_MACHINE, key, "LoggingPath", "");
    if (!logging.empty()) {
        size_t slash = logging.rfind('\\');
        size_t start = slash == std::string::npos ? 0 : slash + 1;
        size_t dot = logging.find(".log", start);
        return dot == std::string::npos ? std::string() : logging.substr(start, dot - start);
    }
    return ReadString(HKEY_LOCAL_MACHINE, key, "Model", "");
}

int CModemRegistry::PortNumber(const std::string& text)
{
    if (text.size() < 4 || !std::isdigit(static_cast<unsigned char>(text[3])))
        return 0;
    long n = 0;
    for (size_t i = 3; i < text.size() && std::isdigit(static_cast<unsigned char>(text[i])); ++i) {
        n = n * 10 + (text[i] - '0');
        // Stops long digit runs before n can overflow: "COM99999" gives 99999, "COM100000" gives
        // 0.
        if (n > 99999)
            return 0;
    }
    return static_cast<int>(n);
}

int CModemRegistry::GetComPortOfInstance(int n)
{
    std::string key = GetModemKey(n);
    if (key.empty())
        return 0;
    // A filled "AttachedTo" settles the matter even when it holds no number; the Enum search is
    // only for modems without it.
    std::string attached = ReadString(HKEY_LOCAL_MACHINE, key, "AttachedTo", "");
    if (!attached.empty())
        return PortNumber(attached);
    CRegistryEx registry(HKEY_LOCAL_MACHINE);
    // Instance 3 is searched for as the driver "Modem\0003".
    std::string device = registry.FindKeyByValue("Enum", "Driver", "Modem\\" + FormatInstance(n));
    if (device.empty())
        return 0;
    return PortNumber(ReadString(HKEY_LOCAL_MACHINE, device, "PORTNAME", ""));
}

int CModemRegistry::FindModem(const std::string& name)
{
    // An instance without any name reads as empty text, so an empty search name would match it.
    if (name.empty())
        return -1;
    const std::string wanted = Upper(name);
    // An entry without a port is passed over, so a later instance of the same name that has one
    // can still be found.
    for (int n = 0; n < kInstances; ++n)
        if (Upper(GetFriendlyName(n)) == wanted && GetComPortOfInstance(n) > 0)
            return n;
    return -1;
}

bool CModemRegistry::IsModemInstalled(const std::string& name)
{
    return FindModem(name) != -1;
}

int CModemRegistry::GetComPort(const std::string& name)
{
    int n = FindModem(name);
    return n < 0 ? 0 : GetComPortOfInstance(n);
}

unsigned CModemRegistry::GetBaudRate(const std::string& name)
{
    int n = FindModem(name);
    if (n < 0)
        return 0;
    CRegistryEx registry(HKEY_LOCAL_MACHINE);
    if (!registry.Open(HKEY_LOCAL_MACHINE, GetModemKey(n)))
        return 0;
    BYTE dcb[255];
    // The rate occupies bytes 4 to 7 of a DCB, after its length field, so at least 8 bytes must
    // have been read.
    if (!registry.ReadBinary("DCB", dcb, sizeof dcb) || registry.m_dwSize < 8)
        return 0;
    uint32_t rate;
    // Copied rather than cast, since the byte buffer need not be aligned for a 32-bit read. On a
    // little-endian machine the bytes 00 E1 00 00 give 57600.
    std::memcpy(&rate, dcb + 4, sizeof rate);
    return Accepted(rate) ? rate : 0;
}

std::string CModemRegistry::GetUserInit(int n)
{
    return ReadString(HKEY_LOCAL_MACHINE, GetModemKey(n), "UserInit", "");
}

std::string CModemRegistry::GetUserInitByName(const std::string& name)
{
    return GetUserInit(FindModem(name));
}

bool CModemRegistry::SetUserInit(int n, const std::string& text)
{
    return WriteString(GetModemKey(n), "UserInit", text);
}

bool CModemRegistry::SetUserInitByName(const std::string& name, const std::string& text)
{
    return SetUserInit(FindModem(name), text);
}

bool CModemRegistry::FindModemOnPort(int port, std::string& name)
{
    for (int n = 0; n < kInstances; ++n) {
        std::string friendly = GetFriendlyName(n);
        // The lowest matching instance wins; name is left untouched when none matches.
        if (!friendly.empty() && GetComPortOfInstance(n) == port) {
            name = friendly;
            return true;
        }
    }
    return false;
}
