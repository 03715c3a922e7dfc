/*
 * Points Internet Explorer at the web proxy by rewriting per-user registry values, and undoes that
 * afterwards. The constructor finds the program, puts back what an earlier run left, saves the
 * present values in memory and in the registry, and then writes its own. The destructor writes the
 * saved values back and drops the registry copy. That copy goes through EncodeSaved and
 * DecodeSaved, which must change together. Both run methods set GlobalUserOffline before they
 * start the browser.
 */
#include "kelvo/clients/internetexplorer.h"

#include "kelvo/clients/mozillabase.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace {

const long kCheckMs = 1000;
// The position in this array is the number kept in Saved::key and written out by EncodeSaved.
// Reordering it would send values saved by an earlier run to the wrong key.
const char* const kKeys[] = {CInternetExplorer::SettingsKey, CInternetExplorer::ConnectionsKey};
const char* const kDefaultRecord = "DefaultConnectionSettings";
// The array also holds a terminating null; just the four letters are written and compared.
const char kSavedMagic[] = "KLS1";

// The Internet Settings values, in the order they are put back.
const char* const kRestoreOrder[] = {"NoNetAutodial",  "MigrateProxy",     "ProxyEnable",
                                     "AutoConfigProxy", "EnableHttp1_1",   "EnableAutodial",
                                     "GlobalUserOffline", "ProxyServer",   "ProxyOverride",
                                     "ProxyHttp1.1"};

// number selects the field that counts: value when it is true, text when it is false.
struct Setting {
    const char* name;
    bool number;
    DWORD value;
    std::string text;
};

// What browsing sets, in the order it is set.
std::vector<Setting> Settings()
{
    // Each name here must also stand in kRestoreOrder, since that list decides what is saved. A
    // name added here alone would stay changed after browsing.
    return {{"GlobalUserOffline", true, 0, ""},
            {"NoNetAutodial", true, 0, ""},
            {"MigrateProxy", true, 1, ""},
            {"ProxyEnable", true, 1, ""},
            {"AutoConfigProxy", false, 0, "wininet.dll"},
            {"EnableHttp1_1", true, 1, ""},
            {"EnableAutodial", true, 0, ""},
            {"ProxyServer", false, 0, CLumo::WebProxyHost() + ":" + std::to_string(CLumo::ProxyPort)},
            {"ProxyOverride", false, 0, "<local>"},
            {"ProxyHttp1.1", true, 1, ""}};
}

// Creates the key when it does not exist yet. The caller closes the handle; nullptr means that it
// could not be opened.
HKEY OpenKey(int key)
{
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kKeys[key], 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return h;
}

// A value that does not exist comes back with present false, which PutBack later turns into a
// deletion.
CInternetExplorer::Saved ReadSaved(int key, const std::string& name)
{
    CInternetExplorer::Saved s;
    s.key = key;
    s.name = name;
    HKEY h = OpenKey(key);
    if (!h)
        return s;
    DWORD size = 0;
    // The first query asks for the type and size alone, so that the buffer can be made to fit
    // before the bytes are read.
    if (RegQueryValueExA(h, name.c_str(), nullptr, &s.type, nullptr, &size) == ERROR_SUCCESS) {
        s.data.assign(size, '\0');
        // An existing value with no bytes needs no second query and still counts as present.
        if (size == 0 || RegQueryValueExA(h, name.c_str(), nullptr, &s.type,
                                          reinterpret_cast<LPBYTE>(&s.data[0]), &size) ==
                             ERROR_SUCCESS) {
            s.data.resize(size);
            s.present = true;
        }
    }
    RegCloseKey(h);
    return s;
}

void WriteValue(int key, const std::string& name, DWORD type, const std::string& data)
{
    if (HKEY h = OpenKey(key)) {
        RegSetValueExA(h, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(h);
    }
}

void WriteNumber(int key, const std::string& name, DWORD value)
{
    // A REG_DWORD is stored lowest byte first: 1 becomes 01 00 00 00.
    std::string bytes(4, '\0');
    for (int i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    WriteValue(key, name, REG_DWORD, bytes);
}

void WriteString(int key, const std::string& name, const std::string& text)
{
    // The stored size of a REG_SZ includes its terminating null, and WriteValue passes on exactly
    // the bytes it is given, so the null is appended here.
    WriteValue(key, name, REG_SZ, text + '\0');
}

void PutBack(const CInternetExplorer::Saved& s)
{
    // Type and bytes go back as they were read. Strings already carry their own terminator, so
    // WriteString must not be used for them.
    if (s.present) {
        WriteValue(s.key, s.name, s.type, s.data);
    } else if (HKEY h = OpenKey(s.key)) {
        RegDeleteValueA(h, s.name.c_str());
        RegCloseKey(h);
    }
}

HKEY OpenSavedKey()
{
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, CInternetExplorer::SavedKey, 0, nullptr,
                        REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &h, nullptr) != ERROR_SUCCESS)
        return nullptr;
    return h;
}

bool StoreSaved(const std::vector<CInternetExplorer::Saved>& saved)
{
    HKEY h = OpenSavedKey();
    if (!h)
        return false;
    std::string bytes = CInternetExplorer::EncodeSaved(saved);
    bool ok = RegSetValueExA(h, CInternetExplorer::SavedValue, 0, REG_BINARY,
                             reinterpret_cast<const BYTE*>(bytes.data()),
                             static_cast<DWORD>(bytes.size())) == ERROR_SUCCESS;
    RegCloseKey(h);
    return ok;
}

void ForgetSaved()
{
    if (HKEY h = OpenSavedKey()) {
        RegDeleteValueA(h, CInternetExplorer::SavedValue);
        RegCloseKey(h);
    }
}

void PutU32(std::string& out, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

bool GetU32(const std::string& in, size_t& at, uint32_t& v)
{
    // The position is compared first because the subtraction is unsigned and would wrap if it lay
    // past the end. The position moves on success alone.
    if (at > in.size() || in.size() - at < 4)
        return false;
    v = 0;
    // Without the step through unsigned char, a byte of 0x80 or more could be sign-extended and
    // set all the higher bits.
    for (int i = 0; i < 4; ++i)
        v |= static_cast<uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
    at += 4;
    return true;
}

}  // namespace

CInternetExplorer::CInternetExplorer(CLumoThread* thread) : CLumo(thread)
{
    // Without a registered program nothing is saved or changed: m_saved stays empty, so the
    // destructor has nothing to undo and IsUsable returns false.
    if (!CMozillaBase::ReadRegistryText(AppPathKey, "", m_programFile) || m_programFile.empty()) {
        m_programFile.clear();
        return;
    }
    // Values that an earlier run left changed are the user's no longer: put the saved ones
    // back before saving again.
    RestoreSavedSettings();

    const std::string entry = ToLatin1(CRegistry().Connection.connection);
    std::vector<Saved> saved;
    for (const char* name : kRestoreOrder)
        saved.push_back(ReadSaved(0, name));
    saved.push_back(ReadSaved(1, kDefaultRecord));
    // An entry that bears the default record's name has been saved just above, so it is not listed
    // twice.
    if (entry != kDefaultRecord)
        saved.push_back(ReadSaved(1, entry));
    // Nothing is changed unless the originals are safely kept.
    if (!StoreSaved(saved))
        return;
    // Set after the registry copy is stored and before the first change. A filled m_saved is what
    // tells the destructor to restore.
    m_saved = saved;

    for (const Setting& s : Settings()) {
        if (s.number)
            WriteNumber(0, s.name, s.value);
        else
            WriteString(0, s.name, s.text);
    }
    const std::string proxy = ConnectionProxyHost();
    WriteValue(1, kDefaultRecord, REG_BINARY, ConnectionRecord(proxy, true));
    WriteValue(1, entry, REG_BINARY, ConnectionRecord(proxy, false));
}

CInternetExplorer::~CInternetExplorer()
{
    if (m_saved.empty())
        return;
    for (const Saved& s : m_saved)
        PutBack(s);
    // The registry copy goes last: if the program ends halfway through the loop, the next start
    // can still put everything back.
    ForgetSaved();
}

bool CInternetExplorer::RestoreSavedSettings()
{
    HKEY h = OpenSavedKey();
    if (!h)
        return false;
    DWORD type = 0, size = 0;
    std::string bytes;
    if (RegQueryValueExA(h, SavedValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        bytes.assign(size, '\0');
        // A failed read leaves no bytes, which DecodeSaved refuses, so nothing is written back
        // from it.
        if (size == 0 || RegQueryValueExA(h, SavedValue, nullptr, &type,
                                          reinterpret_cast<LPBYTE>(&bytes[0]), &size) != ERROR_SUCCESS)
            bytes.clear();
        bytes.resize(std::min<size_t>(bytes.size(), size));
    } else {
        RegCloseKey(h);
        return false;
    }
    RegCloseKey(h);
    std::vector<Saved> saved;
    // DecodeSaved fills the list only when the whole record is sound. A damaged one changes no
    // setting, is still forgotten below, and gives false as the result.
    if (DecodeSaved(bytes, saved))
        for (const Saved& s : saved)
            PutBack(s);
    ForgetSaved();
    return !saved.empty();
}

bool CInternetExplorer::IsUsable()
{
    return !m_programFile.empty();
}

bool CInternetExplorer::SetOffline(bool online)
{
    // The user's own value was saved when browsing began; this one is browsing's.
    WriteNumber(0, "GlobalUserOffline", online ? 0 : 1);
    return true;
}

bool CInternetExplorer::RunOffline(std::string& message)
{
    SetOffline(false);
    HideMainWindow();
    bool started = WatchBrowser(platform::ipc::QuoteArgument(m_programFile), kCheckMs);
    message = "Unable to execute Lumo";
    return started;
}

bool CInternetExplorer::RunOnline(std::string& message)
{
    SetOffline(true);
    return RunOnlineSession(message, false, [this] {
        return WatchBrowser(platform::ipc::QuoteArgument(m_programFile), kCheckMs, [this] {
            if (!IsDialupConnected()) {
                Connect();
                LoginMainWithCode(CGatewayProtocol::WebBrowsingCode);
            }
        });
    });
}

// Each text follows its length and has no terminator. The fixed parts and the bypass text take 31
// bytes and the tail 36 for the default record or 32 for an entry. With an 11-letter host the
// proxy text has 16 bytes, giving 83 and 79 in all.
std::string CInternetExplorer::ConnectionRecord(const std::string& proxyHost, bool defaultRecord)
{
    const std::string proxy = proxyHost + ":" + std::to_string(ProxyPort);
    const std::string bypass = "<local>";
    std::string r;
    PutU32(r, 60);                        // structure version
    PutU32(r, defaultRecord ? 5 : 2);     // change counter
    PutU32(r, 3);                         // direct connection and proxy
    PutU32(r, static_cast<uint32_t>(proxy.size()));
    r += proxy;
    PutU32(r, static_cast<uint32_t>(bypass.size()));
    r += bypass;
    PutU32(r, 0);  // no automatic configuration address
    if (defaultRecord) {
        r += std::string(8, '\0');
        r += std::string(8, '\0');  // time of the last automatic detection
        PutU32(r, 1);               // one detected address
        r += std::string(4, '\0');  // the address
        r += std::string(12, '\0');
    } else {
        r += std::string(32, '\0');
    }
    return r;
}

// Layout: the four letters, the count, then for each value its key, present flag, type, name and
// data, both with their lengths. An entry takes 14 bytes plus name and data: ProxyEnable with its
// 4-byte number takes 29, so a list of it alone has 37.
std::string CInternetExplorer::EncodeSaved(const std::vector<Saved>& saved)
{
    std::string out(kSavedMagic, 4);
    PutU32(out, static_cast<uint32_t>(saved.size()));
    for (const Saved& s : saved) {
        out += static_cast<char>(s.key);
        out += static_cast<char>(s.present ? 1 : 0);
        PutU32(out, s.type);
        PutU32(out, static_cast<uint32_t>(s.name.size()));
        out += s.name;
        PutU32(out, static_cast<uint32_t>(s.data.size()));
        out += s.data;
    }
    return out;
}

bool CInternetExplorer::DecodeSaved(const std::string& bytes, std::vector<Saved>& saved)
{
    // Entries are collected in a local list and handed over at the very end, so the caller gets
    // the whole list or an empty one.
    saved.clear();
    if (bytes.size() < 8 || bytes.compare(0, 4, kSavedMagic, 4) != 0)
        return false;
    size_t at = 4;
    uint32_t count = 0;
    // The constructor saves at most 12 values, so a count above 64 cannot come from it and is
    // refused before the loop.
    if (!GetU32(bytes, at, count) || count > 64)
        return false;
    std::vector<Saved> out;
    for (uint32_t i = 0; i < count; ++i) {
        Saved s;
        uint32_t type = 0, nameLength = 0, dataLength = 0;
        // The position never passes the end, because each advance is checked beforehand; this
        // subtraction therefore cannot wrap.
        if (bytes.size() - at < 2)
            return false;
        s.key = static_cast<unsigned char>(bytes[at++]);
        s.present = bytes[at++] != 0;
        // A key number above 1 would index past the end of kKeys in OpenKey.
        if (s.key > 1 || !GetU32(bytes, at, type) || !GetU32(bytes, at, nameLength) ||
            nameLength == 0 || bytes.size() - at < nameLength)
            return false;
        s.type = type;
        s.name = bytes.substr(at, nameLength);
        at += nameLength;
        if (!GetU32(bytes, at, dataLength) || bytes.size() - at < dataLength)
            return false;
        s.data = bytes.substr(at, dataLength);
        at += dataLength;
        out.push_back(std::move(s));
    }
    // Bytes left over after the last entry mean that the lengths do not add up, so the whole
    // record is refused.
    if (at != bytes.size())
        return false;
    saved = std::move(out);
    return true;
}
