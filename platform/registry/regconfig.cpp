/*
 * Maps a slash-separated tree of groups and entries onto registry keys and values. Calls that take
 * a path let wxConfigPathChanger move the current path while they run, and RelPath turns m_parts
 * into a key path below the roots. Values are read through ReadValue and listed through Names,
 * local root first and then the global one; writes, renames and deletions touch the local root
 * only. Keys are opened anew for each operation, so the object keeps a path but no registry
 * handle.
 */
#include "platform/registry/regconfig.h"

#include "platform/registry/registry.h"
#include "platform/registry/regnode.h"

#include <wx/app.h>

#include <climits>
#include <cstdint>
#include <iomanip>
#include <locale>
#include <sstream>

using platform::registry::RegNode;

namespace {

const size_t kMaxValueName = 16384;

// wxString <-> bytes, Latin-1 both ways.
std::string ToBytes(const wxString& s)
{
    std::string out;
    out.reserve(s.length());
    for (wxString::const_iterator it = s.begin(); it != s.end(); ++it) {
        wxUint32 c = (*it).GetValue();
        // Characters above U+00FF have no Latin-1 byte, so two names that differ only in such
        // characters meet in one value. U+00E9 is kept as byte E9, while U+20AC becomes '?'.
        out += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    return out;
}

wxString FromBytes(const std::string& s)
{
    wxString out;
    out.reserve(s.size());
    for (unsigned char c : s)
        out += wxUniChar(static_cast<wxUint32>(c));
    return out;
}

std::string JoinPath(const std::string& a, const std::string& b)
{
    if (a.empty())
        return b;
    if (b.empty())
        return a;
    return a + "\\" + b;
}

// Owns one registry handle and closes it on leaving scope. Call Open or Create once per object,
// since a second call would overwrite m_key without closing it.
class Key {
public:
    Key() = default;
    ~Key()
    {
        if (m_key)
            RegCloseKey(m_key);
    }
    Key(const Key&) = delete;
    Key& operator=(const Key&) = delete;

    bool Open(HKEY top, const std::string& path, REGSAM sam)
    {
        return RegOpenKeyExA(top, path.c_str(), 0, sam, &m_key) == ERROR_SUCCESS;
    }
    bool Create(HKEY top, const std::string& path)
    {
        return RegCreateKeyExA(top, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                               nullptr, &m_key, nullptr) == ERROR_SUCCESS;
    }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

bool KeyExists(HKEY top, const std::string& path)
{
    Key key;
    return key.Open(top, path, KEY_QUERY_VALUE);
}

// Asks for the size, then for the bytes, and starts over when the value has grown between the two
// calls. On success data holds exactly the stored bytes, a string's NUL included.
bool Query(HKEY key, const std::string& name, DWORD& type, std::string& data)
{
    for (;;) {
        DWORD size = 0;
        if (RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            return false;
        // The spare byte gives &data[0] a real element even for a value of zero length; the resize
        // below takes it off again.
        data.assign(size + 1, '\0');
        LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                                   reinterpret_cast<BYTE*>(&data[0]), &size);
        if (rc == ERROR_MORE_DATA)
            continue;  // it grew in between
        data.resize(size);
        return rc == ERROR_SUCCESS;
    }
}

bool Query(HKEY top, const std::string& path, const std::string& name, DWORD& type, std::string& data)
{
    Key key;
    return key.Open(top, path, KEY_QUERY_VALUE) && Query(key.Get(), name, type, data);
}

// The length is that of data as it stands, so a caller that writes a REG_SZ must have put the
// closing NUL into data.
bool SetValue(HKEY key, const std::string& name, DWORD type, const std::string& data)
{
    return RegSetValueExA(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

// The subkey names of a key, or its value names (without the default value).
std::vector<std::string> Enumerate(HKEY key, bool subkeys)
{
    std::vector<std::string> names;
    std::vector<char> buf(kMaxValueName + 1);
    for (DWORD i = 0;; ++i) {
        // The call overwrites len with the length of the name it found, so the full buffer size
        // has to be set again for each pass.
        DWORD len = static_cast<DWORD>(buf.size());
        LONG rc = subkeys ? RegEnumKeyExA(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumValueA(key, i, buf.data(), &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return names;
        if (len > 0)
            names.emplace_back(buf.data(), len);
    }
}

std::vector<std::string> Enumerate(HKEY top, const std::string& path, bool subkeys)
{
    Key key;
    if (!key.Open(top, path, KEY_READ))
        return {};
    return Enumerate(key.Get(), subkeys);
}

// Copies every value and subkey of one key into another.
bool CopyTree(HKEY from, HKEY to)
{
    for (const std::string& name : Enumerate(from, false)) {
        DWORD type = 0;
        std::string data;
        if (!Query(from, name, type, data) || !SetValue(to, name, type, data))
            return false;
    }
    // The default value is not enumerated above.
    DWORD type = 0;
    std::string data;
    if (Query(from, "", type, data) && !SetValue(to, "", type, data))
        return false;
    for (const std::string& name : Enumerate(from, true)) {
        Key src, dst;
        if (!src.Open(from, name, KEY_READ) || !dst.Create(to, name) || !CopyTree(src.Get(), dst.Get()))
            return false;
    }
    return true;
}

bool Contains(const std::vector<std::string>& names, const std::string& name)
{
    for (const std::string& n : names) {
        if (RegNode::SameName(n, name))
            return true;
    }
    return false;
}

std::string DwordBytes(uint32_t n)
{
    std::string data(4, '\0');
    for (int i = 0; i < 4; ++i)
        data[i] = static_cast<char>((n >> (8 * i)) & 0xff);
    return data;
}

bool DwordValue(DWORD type, const std::string& data, long& value)
{
    if (type != REG_DWORD || data.size() != 4)
        return false;
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
    uint32_t n = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<uint32_t>(d[3]) << 24);
    // Going through int32_t keeps the sign where long has 64 bits: FF FF FF FF gives -1, not
    // 4294967295.
    value = static_cast<int32_t>(n);
    return true;
}

bool IsString(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// A stored string up to its NUL.
std::string StringValue(const std::string& data)
{
    return data.substr(0, data.find('\0'));
}

}  // namespace

wxRegConfig::wxRegConfig(const wxString& appName, const wxString& vendorName,
                         const wxString& localFilename, const wxString& globalFilename, long style)
    : wxConfigBase(appName, vendorName, localFilename, globalFilename, style)
{
    // The application object may be a console one, so it is not taken as wxTheApp.
    const wxAppConsole* theApp = wxAppConsole::GetInstance();
    wxString app = appName, vendor = vendorName;
    if (app.empty() && theApp)
        app = theApp->GetAppName();
    if (vendor.empty() && theApp)
        vendor = theApp->GetVendorName();
    SetAppName(app);
    SetVendorName(vendor);

    std::string root = JoinPath(ToBytes(vendor), ToBytes(app));
    m_localRoot = JoinPath("Software", localFilename.empty() ? root : ToBytes(localFilename));
    if (style & wxCONFIG_USE_GLOBAL_FILE)
        m_globalRoot = JoinPath("Software", globalFilename.empty() ? root : ToBytes(globalFilename));
    // Only the creation matters; the handle closes when the constructor ends. The global key is
    // not created, so it may be missing, and reads then find nothing there.
    Key key;
    key.Create(HKEY_CURRENT_USER, m_localRoot);
}

wxRegConfig::~wxRegConfig() = default;

// Works on the text alone, without looking at the registry, so a path may name groups that do not
// exist yet. From /A/B, "../C" gives /A/C; repeated slashes and "." count for nothing, and ".." at
// the root stays there.
void wxRegConfig::SetPath(const wxString& strPath)
{
    std::vector<std::string> parts;
    if (!strPath.empty() && strPath[0] != wxCONFIG_PATH_SEPARATOR)
        parts = m_parts;
    std::string path = ToBytes(strPath);
    size_t start = 0;
    for (;;) {
        size_t slash = path.find('/', start);
        std::string part = path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        if (slash == std::string::npos)
            break;
        start = slash + 1;
    }
    m_parts = parts;
    // strPath may be the reference that GetPath returns, so m_strPath is cleared only after path
    // has taken a copy of its bytes.
    m_strPath.clear();
    for (const std::string& part : m_parts)
        m_strPath << wxCONFIG_PATH_SEPARATOR << FromBytes(part);
}

std::string wxRegConfig::RelPath(const wxString& name) const
{
    std::string rel;
    for (const std::string& part : m_parts)
        rel = JoinPath(rel, part);
    return JoinPath(rel, ToBytes(name));
}

// A local value hides a global one of the same name even when its type does not suit the caller:
// DoReadLong fails on a local REG_BINARY without trying the global value.
bool wxRegConfig::ReadValue(const wxString& name, unsigned& type, std::string& data) const
{
    DWORD t = 0;
    std::string rel = RelPath();
    bool found = Query(HKEY_CURRENT_USER, JoinPath(m_localRoot, rel), ToBytes(name), t, data) ||
                 (!m_globalRoot.empty() &&
                  Query(HKEY_LOCAL_MACHINE, JoinPath(m_globalRoot, rel), ToBytes(name), t, data));
    type = t;
    return found;
}

// Create opens the group or makes it with its missing parents, so writing can go on after
// DeleteGroup or DeleteAll has removed the key.
bool wxRegConfig::WriteValue(const wxString& name, unsigned type, const std::string& data)
{
    Key key;
    return key.Create(HKEY_CURRENT_USER, JoinPath(m_localRoot, RelPath())) &&
           SetValue(key.Get(), ToBytes(name), type, data);
}

std::vector<std::string> wxRegConfig::Names(const std::string& rel, bool groups) const
{
    std::vector<std::string> names = Enumerate(HKEY_CURRENT_USER, JoinPath(m_localRoot, rel), groups);
    if (!m_globalRoot.empty()) {
        for (const std::string& name : Enumerate(HKEY_LOCAL_MACHINE, JoinPath(m_globalRoot, rel), groups)) {
            // A name under both roots is listed once, ignoring case: local A, B and global b, C
            // give A, B, C.
            if (!Contains(names, name))
                names.push_back(name);
        }
    }
    return names;
}

// The recursion descends through groups even when entries are counted. Two entries here and three
// in a subgroup make five.
size_t wxRegConfig::Count(const std::string& rel, bool groups, bool recursive) const
{
    size_t n = Names(rel, groups).size();
    if (recursive) {
        for (const std::string& group : Names(rel, true))
            n += Count(JoinPath(rel, group), groups, true);
    }
    return n;
}

// Builds the merged list again at each call and takes lIndex as a position in it, so changes
// during a walk shift it: when A of A, B, C is returned and then deleted, the next call gives C.
// Collect the names first if they are to be deleted.
bool wxRegConfig::Next(wxString& str, long& lIndex, bool groups) const
{
    std::vector<std::string> names = Names(RelPath(), groups);
    if (lIndex < 0 || static_cast<size_t>(lIndex) >= names.size())
        return false;
    str = FromBytes(names[static_cast<size_t>(lIndex++)]);
    return true;
}

bool wxRegConfig::GetFirstGroup(wxString& str, long& lIndex) const
{
    lIndex = 0;
    return Next(str, lIndex, true);
}

bool wxRegConfig::GetNextGroup(wxString& str, long& lIndex) const
{
    return Next(str, lIndex, true);
}

bool wxRegConfig::GetFirstEntry(wxString& str, long& lIndex) const
{
    lIndex = 0;
    return Next(str, lIndex, false);
}

bool wxRegConfig::GetNextEntry(wxString& str, long& lIndex) const
{
    return Next(str, lIndex, false);
}

size_t wxRegConfig::GetNumberOfEntries(bool bRecursive) const
{
    return Count(RelPath(), false, bRecursive);
}

size_t wxRegConfig::GetNumberOfGroups(bool bRecursive) const
{
    return Count(RelPath(), true, bRecursive);
}

// The path changer splits "A/B" into group A and name B, and its destructor restores the old path.
// It moves the path even in const methods, so RelPath must run while it lives, and two threads
// must not use one object at once.
bool wxRegConfig::HasGroup(const wxString& strName) const
{
    wxConfigPathChanger path(this, strName);
    std::string rel = RelPath(path.Name());
    return KeyExists(HKEY_CURRENT_USER, JoinPath(m_localRoot, rel)) ||
           (!m_globalRoot.empty() && KeyExists(HKEY_LOCAL_MACHINE, JoinPath(m_globalRoot, rel)));
}

bool wxRegConfig::HasEntry(const wxString& strName) const
{
    wxConfigPathChanger path(this, strName);
    unsigned type = 0;
    std::string data;
    return ReadValue(path.Name(), type, data);
}

// Judges by the stored type alone: a REG_SZ of "42" is a string, though DoReadLong can read it. A
// missing entry and a REG_BINARY both give Type_Unknown.
wxConfigBase::EntryType wxRegConfig::GetEntryType(const wxString& name) const
{
    wxConfigPathChanger path(this, name);
    unsigned type = 0;
    std::string data;
    if (!ReadValue(path.Name(), type, data))
        return Type_Unknown;
    if (type == REG_DWORD)
        return Type_Integer;
    if (IsString(type))
        return Type_String;
    return Type_Unknown;
}

bool wxRegConfig::Flush(bool)
{
    return true;  // every write is in the hive file when it returns
}

// Takes plain names in the current group, not paths. An entry found only under the global root
// cannot be renamed, because just the local key is opened.
bool wxRegConfig::RenameEntry(const wxString& oldName, const wxString& newName)
{
    Key key;
    DWORD type = 0;
    std::string data;
    if (!key.Open(HKEY_CURRENT_USER, JoinPath(m_localRoot, RelPath()), KEY_QUERY_VALUE | KEY_SET_VALUE) ||
        !Query(key.Get(), ToBytes(oldName), type, data))
        return false;
    DWORD otherType = 0;
    std::string other;
    if (Query(key.Get(), ToBytes(newName), otherType, other))
        return false;
    // The new value is written before the old one goes, so a failure in between leaves both names
    // rather than none.
    return SetValue(key.Get(), ToBytes(newName), type, data) &&
           RegDeleteValueA(key.Get(), ToBytes(oldName).c_str()) == ERROR_SUCCESS;
}

bool wxRegConfig::RenameGroup(const wxString& oldName, const wxString& newName)
{
    std::string parent = JoinPath(m_localRoot, RelPath());
    std::string from = JoinPath(parent, ToBytes(oldName));
    std::string to = JoinPath(parent, ToBytes(newName));
    // JoinPath drops an empty name, so an empty oldName would make from the current group itself.
    // An existing target is refused, which means the clean-up below removes a key that was not
    // there before.
    if (oldName.empty() || newName.empty() || KeyExists(HKEY_CURRENT_USER, to))
        return false;
    Key src, dst;
    if (!src.Open(HKEY_CURRENT_USER, from, KEY_READ))
        return false;
    if (!dst.Create(HKEY_CURRENT_USER, to) || !CopyTree(src.Get(), dst.Get())) {
        SHDeleteKeyA(HKEY_CURRENT_USER, to.c_str());
        return false;
    }
    return SHDeleteKeyA(HKEY_CURRENT_USER, from.c_str()) == ERROR_SUCCESS;
}

bool wxRegConfig::DeleteEntry(const wxString& key, bool bDeleteGroupIfEmpty)
{
    wxConfigPathChanger path(this, key);
    std::string group = JoinPath(m_localRoot, RelPath());
    {
        Key k;
        if (!k.Open(HKEY_CURRENT_USER, group, KEY_SET_VALUE) ||
            RegDeleteValueA(k.Get(), ToBytes(path.Name()).c_str()) != ERROR_SUCCESS)
            return false;
    }
    // m_parts is the entry's own group here, since path is still alive. The root is kept even when
    // empty, and just one level goes: removing B in /A/B leaves A, even if A is now empty.
    if (bDeleteGroupIfEmpty && !m_parts.empty()) {
        Key k;
        DWORD subkeys = 0, values = 0;
        if (k.Open(HKEY_CURRENT_USER, group, KEY_READ) &&
            RegQueryInfoKeyA(k.Get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                             nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS &&
            subkeys == 0 && values == 0)
            return RegDeleteKeyA(HKEY_CURRENT_USER, group.c_str()) == ERROR_SUCCESS;
    }
    return true;
}

bool wxRegConfig::DeleteGroup(const wxString& key)
{
    wxConfigPathChanger path(this, key);
    // An empty name, as from "A/", would make RelPath give the current group itself, and that
    // would be deleted.
    if (path.Name().empty())
        return false;
    LONG rc = SHDeleteKeyA(HKEY_CURRENT_USER, JoinPath(m_localRoot, RelPath(path.Name())).c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

// The root key itself goes too; WriteValue makes it again at the next write. Values under the
// global root stay readable.
bool wxRegConfig::DeleteAll()
{
    LONG rc = SHDeleteKeyA(HKEY_CURRENT_USER, m_localRoot.c_str());
    return rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND;
}

bool wxRegConfig::DoReadString(const wxString& key, wxString* pStr) const
{
    wxConfigPathChanger path(this, key);
    unsigned type = 0;
    std::string data;
    if (!ReadValue(path.Name(), type, data))
        return false;
    long n = 0;
    if (IsString(type))
        *pStr = FromBytes(StringValue(data));
    else if (DwordValue(type, data, n))
        *pStr = wxString::Format("%ld", n);
    else
        return false;
    return true;
}

bool wxRegConfig::DoReadLong(const wxString& key, long* pl) const
{
    wxConfigPathChanger path(this, key);
    unsigned type = 0;
    std::string data;
    if (!ReadValue(path.Name(), type, data))
        return false;
    // ToLong wants the whole text to be a number, so a stored "12" reads as 12 and "12px" fails.
    if (DwordValue(type, data, *pl))
        return true;
    return IsString(type) && FromBytes(StringValue(data)).ToLong(pl);
}

bool wxRegConfig::DoReadBool(const wxString& key, bool* pb) const
{
    long n = 0;
    if (!DoReadLong(key, &n))
        return false;
    *pb = n != 0;
    return true;
}

bool wxRegConfig::DoReadBinary(const wxString& key, wxMemoryBuffer* buf) const
{
    wxConfigPathChanger path(this, key);
    unsigned type = 0;
    std::string data;
    if (!ReadValue(path.Name(), type, data))
        return false;
    // Emptied first so that the value replaces old contents instead of being added to them. The
    // type is not checked: a REG_SZ comes back as its bytes, NUL included.
    buf->SetDataLen(0);
    buf->AppendData(data.data(), data.size());
    return true;
}

bool wxRegConfig::DoWriteString(const wxString& key, const wxString& value)
{
    wxConfigPathChanger path(this, key);
    return WriteValue(path.Name(), REG_SZ, ToBytes(value) + std::string(1, '\0'));
}

bool wxRegConfig::DoWriteLong(const wxString& key, long value)
{
    wxConfigPathChanger path(this, key);
    if (value < INT32_MIN || value > INT32_MAX) {
        // A DWORD holds 32 bits; a wider number is kept whole as its decimal text, which
        // reads back as a long.
        return WriteValue(path.Name(), REG_SZ, std::to_string(value) + std::string(1, '\0'));
    }
    return WriteValue(path.Name(), REG_DWORD, DwordBytes(static_cast<uint32_t>(static_cast<int32_t>(value))));
}

bool wxRegConfig::DoWriteBool(const wxString& key, bool value)
{
    wxConfigPathChanger path(this, key);
    return WriteValue(path.Name(), REG_DWORD, DwordBytes(value ? 1 : 0));
}

bool wxRegConfig::DoWriteDouble(const wxString& key, double value)
{
    // The shortest text that reads back as the same double, with a '.' whatever the locale.
    std::string text;
    // Seventeen significant digits tell all finite doubles apart, so the loop stops there. 0.1
    // passes at 15 as "0.1", while the sum 0.1 + 0.2 needs 17: 0.30000000000000004.
    for (int digits = 15; digits <= 17; ++digits) {
        std::ostringstream out;
        out.imbue(std::locale::classic());
        out << std::setprecision(digits) << value;
        text = out.str();
        std::istringstream in(text);
        in.imbue(std::locale::classic());
        double back = 0;
        if (in >> back && back == value)
            break;
    }
    wxConfigPathChanger path(this, key);
    return WriteValue(path.Name(), REG_SZ, text + std::string(1, '\0'));
}

// The length is passed along with the pointer, so zero bytes inside the buffer are kept.
bool wxRegConfig::DoWriteBinary(const wxString& key, const wxMemoryBuffer& buf)
{
    wxConfigPathChanger path(this, key);
    return WriteValue(path.Name(), REG_BINARY,
                      std::string(static_cast<const char*>(buf.GetData()), buf.GetDataLen()));
}
