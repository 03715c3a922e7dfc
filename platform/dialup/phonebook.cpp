/*
 * Presents two sources as one phone book: entries stored as registry keys and pppd peer files in a
 * folder. A registry entry hides a peer file of the same name, both in Names and in Find. Write
 * stores an entry's separate values, while WriteRasEntry stores a binary record with a few fields
 * repeated beside it; Find reads both kinds. Names with a backslash are refused, since they would
 * reach a key deeper in the tree. Registry access goes through the small Key class, which closes
 * its handle at the end of its scope.
 */
#include "platform/dialup/phonebook.h"

#include "platform/dialup/modemlink.h"
#include "platform/registry/registry.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <set>

namespace platform::dialup {

const char* const Phonebook::kKey = "SYSTEM\\KelvoPlatform\\Dialup";
const char* const Phonebook::kEntriesKey = "SYSTEM\\KelvoPlatform\\Dialup\\Phonebook";

namespace {

// Owns one key below HKEY_LOCAL_MACHINE, created with full access or opened for reading. The
// readers return false on a key that did not open, but the setters and Remove do not check, so
// callers test IsOpen before writing.
class Key {
public:
    Key(const std::string& path, bool create)
    {
        if (create)
            m_ok = RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                   nullptr, &m_key, nullptr) == ERROR_SUCCESS;
        else
            m_ok = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &m_key) ==
                   ERROR_SUCCESS;
    }
    ~Key()
    {
        if (m_ok)
            RegCloseKey(m_key);
    }
    // A copy would close the same handle twice.
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool IsOpen() const { return m_ok; }

    // On failure out keeps its value. Find relies on this: the defaults of PhonebookEntry stand
    // wherever the registry has no value.
    bool String(const char* name, std::string& out) const
    {
        DWORD type = 0, size = 0;
        if (!m_ok || RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            (type != REG_SZ && type != REG_EXPAND_SZ))
            return false;
        // One byte more than reported, so the buffer is never empty and &data[0] can be written
        // to.
        std::string data(size + 1, '\0');
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
            ERROR_SUCCESS)
            return false;
        data.resize(size);
        // The stored size normally counts the terminator, which must not become part of the
        // string; names and numbers are compared whole.
        while (!data.empty() && data.back() == '\0')
            data.pop_back();
        out = data;
        return true;
    }

    // Accepts REG_DWORD alone. The value goes through a local, so a failed or mistyped read leaves
    // the caller's default intact.
    bool Number(const char* name, DWORD& out) const
    {
        DWORD type = 0, value = 0, size = sizeof value;
        if (!m_ok ||
            RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
                ERROR_SUCCESS ||
            type != REG_DWORD)
            return false;
        out = value;
        return true;
    }

    // Unlike String, nothing is trimmed at the end, because zero bytes are part of a record.
    bool Binary(const char* name, std::string& out) const
    {
        DWORD type = 0, size = 0;
        if (!m_ok || RegQueryValueExA(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
            type != REG_BINARY)
            return false;
        std::string data(size, '\0');
        if (RegQueryValueExA(m_key, name, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]), &size) !=
            ERROR_SUCCESS)
            return false;
        data.resize(size);
        out = data;
        return true;
    }
    bool SetBinary(const char* name, const std::string& value)
    {
        return RegSetValueExA(m_key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(value.data()),
                              static_cast<DWORD>(value.size())) == ERROR_SUCCESS;
    }

    bool SetString(const char* name, const std::string& value)
    {
        // The length includes the terminator, as REG_SZ data should.
        return RegSetValueExA(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                              static_cast<DWORD>(value.size() + 1)) == ERROR_SUCCESS;
    }
    bool SetNumber(const char* name, DWORD value)
    {
        return RegSetValueExA(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                              sizeof value) == ERROR_SUCCESS;
    }
    // The result is ignored, since the value is often not there to begin with.
    void Remove(const char* name) { RegDeleteValueA(m_key, name); }

    std::vector<std::string> SubKeys() const
    {
        std::vector<std::string> names;
        // A key that did not open gives an empty list. Enumeration ends at the first error, which
        // is also how the end of the subkeys shows.
        for (DWORD i = 0; m_ok; ++i) {
            char name[512];
            DWORD len = sizeof name;
            if (RegEnumKeyExA(m_key, i, name, &len, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            names.emplace_back(name, len);
        }
        return names;
    }

private:
    HKEY m_key = nullptr;
    bool m_ok = false;
};

// The regular files of the peers folder, in directory order; a folder that cannot be opened counts
// as empty.
std::vector<std::string> PeerFiles()
{
    std::vector<std::string> names;
    std::string folder = Phonebook::PeersFolder();
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The modem back end's helper peer has no device or number: it is no entry of its own.
        if (name.empty() || name[0] == '.' || name == ModemLink::kPeer)
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file counts as a peer, while folders
        // and broken links drop out.
        if (stat((folder + "/" + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(name);
    }
    closedir(dir);
    return names;
}

// Compares whole names, case included, against the subkeys that exist.
bool HasRegistryEntry(const std::string& name)
{
    std::vector<std::string> keys = Key(Phonebook::kEntriesKey, false).SubKeys();
    return std::find(keys.begin(), keys.end(), name) != keys.end();
}

}  // namespace

std::string Phonebook::PeersFolder()
{
    std::string folder;
    // An empty stored folder counts as unset, so storing "" brings the default back.
    if (Key(kKey, false).String("PeersFolder", folder) && !folder.empty())
        return folder;
    return "/etc/ppp/peers";
}

bool Phonebook::SetPeersFolder(const std::string& folder)
{
    Key key(kKey, true);
    return key.IsOpen() && key.SetString("PeersFolder", folder);
}

std::vector<std::string> Phonebook::Names()
{
    // The set both sorts the names and merges one found in the registry and in the folder.
    std::set<std::string> names;
    for (const std::string& n : Key(kEntriesKey, false).SubKeys())
        names.insert(n);
    for (const std::string& n : PeerFiles())
        names.insert(n);
    return std::vector<std::string>(names.begin(), names.end());
}

bool Phonebook::Find(const std::string& name, PhonebookEntry& entry)
{
    if (name.empty() || name.find('\\') != std::string::npos)
        return false;
    // The reset comes before the lookup, so entry loses its old contents even when the result is
    // false.
    entry = PhonebookEntry();
    entry.name = name;
    // Without a registry key, the name can only be a peer file. Such an entry gets its link, peer
    // and device name here and defaults for the rest.
    if (!HasRegistryEntry(name)) {
        std::vector<std::string> peers = PeerFiles();
        if (std::find(peers.begin(), peers.end(), name) == peers.end())
            return false;
        entry.link = "pppd";
        entry.peer = name;
        entry.deviceName = "pppd";
        return true;
    }
    Key key(std::string(kEntriesKey) + "\\" + name, false);
    if (!key.IsOpen())
        return false;
    // Results are ignored on purpose: a missing value leaves the default, such as "simulated" for
    // the link or 20 ms for the step delay.
    key.String("Link", entry.link);
    key.String("Peer", entry.peer);
    if (entry.peer.empty())
        entry.peer = name;
    key.String("PhoneNumber", entry.phoneNumber);
    key.String("DeviceType", entry.deviceType);
    key.Binary("RasEntry", entry.rasEntry);
    // The default depends on the link, so Link must have been read by now.
    if (!key.String("DeviceName", entry.deviceName) || entry.deviceName.empty())
        entry.deviceName = entry.link == "pppd" ? "pppd" : "Simulated modem";
    key.Number("StepDelayMs", entry.stepDelayMs);
    key.Number("RefuseError", entry.refuseError);
    // The presence of the value is the switch, so a stored state of 0 still makes the dial fail.
    entry.fails = key.Number("FailAtState", entry.failAtState);
    key.Number("FailError", entry.failError);
    // Here too presence decides: an empty stored string is still an expectation.
    entry.expectUser = key.String("ExpectUser", entry.expectedUser);
    entry.expectPassword = key.String("ExpectPassword", entry.expectedPassword);
    entry.expectPhone = key.String("ExpectPhone", entry.expectedPhone);
    key.Number("DropAfterMs", entry.dropAfterMs);
    key.Number("HangUpDelayMs", entry.hangUpDelayMs);
    return true;
}

// Creates the key or writes over an existing one. Since an old key is not deleted first, optional
// values that e does not set have to be removed one by one, or Find would read them back as set.
// The record in e.rasEntry is not stored; WriteRasEntry does that.
bool Phonebook::Write(const PhonebookEntry& e)
{
    if (e.name.empty() || e.name.find('\\') != std::string::npos)
        return false;
    Key key(std::string(kEntriesKey) + "\\" + e.name, true);
    if (!key.IsOpen())
        return false;
    // Stops at the first write that fails; the removals below still run, and the result stays
    // false.
    bool ok = key.SetString("Link", e.link) && key.SetString("Peer", e.peer) &&
              key.SetString("PhoneNumber", e.phoneNumber) &&
              key.SetString("DeviceType", e.deviceType) &&
              key.SetString("DeviceName", e.deviceName) &&
              key.SetNumber("StepDelayMs", e.stepDelayMs) &&
              key.SetNumber("RefuseError", e.refuseError) &&
              key.SetNumber("FailError", e.failError) &&
              key.SetNumber("DropAfterMs", e.dropAfterMs) &&
              key.SetNumber("HangUpDelayMs", e.hangUpDelayMs);
    key.Remove("RasEntry");  // the record of an entry this one replaces
    if (e.fails)
        ok = ok && key.SetNumber("FailAtState", e.failAtState);
    else
        key.Remove("FailAtState");
    // Pairs each value name with its flag and text. The references point into e, which outlives
    // the table.
    const struct {
        const char* name;
        bool set;
        const std::string& value;
    } expected[] = {{"ExpectUser", e.expectUser, e.expectedUser},
                    {"ExpectPassword", e.expectPassword, e.expectedPassword},
                    {"ExpectPhone", e.expectPhone, e.expectedPhone}};
    for (const auto& x : expected) {
        // Writing an empty string instead of removing the value would turn the expectation on, as
        // Find goes by presence.
        if (x.set)
            ok = ok && key.SetString(x.name, x.value);
        else
            key.Remove(x.name);
    }
    return ok;
}

// Works on the registry alone. A peer file of the same name stays and shows up again in Names and
// Find once the key that hid it is gone.
bool Phonebook::Remove(const std::string& name)
{
    if (name.empty() || name.find('\\') != std::string::npos)
        return false;
    return SHDeleteKeyA(HKEY_LOCAL_MACHINE, (std::string(kEntriesKey) + "\\" + name).c_str()) ==
           ERROR_SUCCESS;
}

bool Phonebook::ReadRasEntry(const std::string& name, std::string& record)
{
    // The default entry has no key of its own but is a value beside PeersFolder.
    if (name.empty())
        return Key(kKey, false).Binary("DefaultEntry", record);
    // A name known only as a peer file has no record and gives false.
    if (name.find('\\') != std::string::npos || !HasRegistryEntry(name))
        return false;
    return Key(std::string(kEntriesKey) + "\\" + name, false).Binary("RasEntry", record);
}

bool Phonebook::WriteRasEntry(const std::string& name, const std::string& record,
                              const std::string& phoneNumber, const std::string& deviceType,
                              const std::string& deviceName)
{
    // Only the one value is set here. Deleting the key first, as is done for named entries, would
    // take the peers folder setting and the whole phone book with it.
    if (name.empty()) {
        Key key(kKey, true);
        return key.IsOpen() && key.SetBinary("DefaultEntry", record);
    }
    if (name.find('\\') != std::string::npos)
        return false;
    std::string path = std::string(kEntriesKey) + "\\" + name;
    // The result is ignored because a new entry has nothing to delete. Without this step, an old
    // FailAtState or ExpectUser would carry over into the new entry.
    SHDeleteKeyA(HKEY_LOCAL_MACHINE, path.c_str());  // replaced whole, never merged
    Key key(path, true);
    // Find reads these repeated fields directly, so its callers need not decode the record.
    return key.IsOpen() && key.SetString("Link", "modem") && key.SetBinary("RasEntry", record) &&
           key.SetString("PhoneNumber", phoneNumber) && key.SetString("DeviceType", deviceType) &&
           key.SetString("DeviceName", deviceName);
}

}  // namespace platform::dialup
