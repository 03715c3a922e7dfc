// The Win32 registry functions over the hive files (see registry.h).
//
// A handle names a key by its hive and path, so a key that another handle (or process) deletes
// is seen as deleted at the next call: ERROR_KEY_DELETED (a key made again under the same path
// meanwhile is taken for the same key). The predefined keys and the root of
// the HKEY_CLASSES_ROOT view are never deleted; while such a key is missing from its file it
// reads as empty and is created by the first write below it.
//
// Subkeys are kept sorted and enumeration by index works on the key as it is at that call,
// as on Windows: "open index 0, delete it, repeat" and a loop from the last index down to 0 both
// visit every key.
#include "platform/registry/registry.h"

#include "platform/common/root.h"
#include "platform/registry/readbatch.h"
#include "platform/registry/reghive.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <unordered_set>
#include <vector>

using platform::registry::RegHive;
using platform::registry::RegNode;
using platform::registry::RegValue;

struct RegKeyHandle {
    int hive = 0;
    std::string file;               // the hive file when the key was opened
    std::vector<std::string> path;  // from the hive's root
    bool root = false;              // a predefined key (or view root): never deleted
    REGSAM access = 0;
};

namespace {

const size_t kMaxKeyName = 255;
const size_t kMaxValueName = 16383;

const REGSAM kGenericRead = 0x80000000u;
const REGSAM kGenericWrite = 0x40000000u;
const REGSAM kGenericAll = 0x10000000u;
const REGSAM kMaximumAllowed = 0x02000000u;

struct HiveInfo {
    const char* rootName;
    const char* fileName;
    std::vector<std::string> defaults;
};

enum { kMachine, kUser, kUsers };

const HiveInfo& Info(int hive)
{
    static const HiveInfo infos[] = {
        {"HKEY_LOCAL_MACHINE", "HKEY_LOCAL_MACHINE.reg", {}},
        {"HKEY_CURRENT_USER", "HKEY_CURRENT_USER.reg", {}},
        {"HKEY_USERS", "HKEY_USERS.reg", {".DEFAULT"}},
    };
    return infos[hive];
}

std::mutex g_mutex;
std::string g_root;
std::map<std::string, std::unique_ptr<RegHive>> g_hives;
std::unordered_set<RegKeyHandle*> g_handles;

// What a call works on: the handle's data with its hive.
struct Target {
    RegHive* hive = nullptr;
    int hiveIndex = 0;
    std::vector<std::string> path;
    bool root = false;
    REGSAM access = 0;
};

RegHive& HiveFor(int index, const std::string& file)
{
    auto it = g_hives.find(file);
    if (it == g_hives.end()) {
        const HiveInfo& info = Info(index);
        it = g_hives.emplace(file, std::make_unique<RegHive>(file, info.rootName, info.defaults)).first;
    }
    return *it->second;
}

std::string CurrentRoot()
{
    std::string root = platform::registry::ReadBatch::Current() != 0
                           ? platform::registry::ReadBatch::Root()
                           : platform::Root();
    if (root != g_root) {
        // Another platform root (a new test): the copies of the old hives are of no more use.
        g_hives.clear();
        g_root = root;
    }
    return root;
}

bool IsPredefined(HKEY key)
{
    uintptr_t v = reinterpret_cast<uintptr_t>(key);
    return v >= 0x80000000u && v <= 0x80000003u;
}

LONG Resolve(HKEY key, Target& t)
{
    // A root the user may not use (another user's, or one opened to others while the process
    // runs) is refused like a key the caller may not touch: the callers are C code, through which
    // no exception may pass.
    std::string root;
    try {
        root = CurrentRoot();
    } catch (const std::runtime_error&) {
        return ERROR_ACCESS_DENIED;
    }
    if (IsPredefined(key)) {
        t.root = true;
        t.access = KEY_ALL_ACCESS;
        t.path.clear();
        if (key == HKEY_CLASSES_ROOT) {
            t.hiveIndex = kMachine;
            t.path = {"Software", "Classes"};
        } else if (key == HKEY_CURRENT_USER) {
            t.hiveIndex = kUser;
        } else if (key == HKEY_LOCAL_MACHINE) {
            t.hiveIndex = kMachine;
        } else {
            t.hiveIndex = kUsers;
        }
        t.hive = &HiveFor(t.hiveIndex, root + "/" + Info(t.hiveIndex).fileName);
        return ERROR_SUCCESS;
    }
    if (!key || !g_handles.count(key))
        return ERROR_INVALID_HANDLE;
    t.hiveIndex = key->hive;
    t.path = key->path;
    t.root = key->root;
    t.access = key->access;
    t.hive = &HiveFor(key->hive, key->file);
    return ERROR_SUCCESS;
}

REGSAM EffectiveAccess(REGSAM sam)
{
    REGSAM access = sam & KEY_ALL_ACCESS;
    if (sam & (kGenericAll | kMaximumAllowed))
        access |= KEY_ALL_ACCESS;
    if (sam & kGenericRead)
        access |= KEY_READ;
    if (sam & kGenericWrite)
        access |= KEY_WRITE;
    return access;
}

// The components of a subkey path; empty components (doubled or outer backslashes) are skipped.
std::vector<std::string> SplitPath(const char* sub)
{
    std::vector<std::string> parts;
    if (!sub)
        return parts;
    std::string s(sub);
    size_t start = 0;
    for (;;) {
        size_t bs = s.find('\\', start);
        std::string part = s.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        if (!part.empty())
            parts.push_back(part);
        if (bs == std::string::npos)
            return parts;
        start = bs + 1;
    }
}

// A key name that can be stored: not too long, no control characters (a hive is a text file).
bool ValidKeyName(const std::string& name)
{
    if (name.size() > kMaxKeyName)
        return false;
    for (unsigned char c : name) {
        if (c < 0x20)
            return false;
    }
    return true;
}

bool ValidValueName(const std::string& name)
{
    return name.size() <= kMaxValueName && name.find_first_of("\r\n") == std::string::npos;
}

// The key a target names. A missing predefined key reads as an empty key.
LONG FindKey(Target& t, RegNode*& node)
{
    static RegNode empty;
    node = t.hive->Root().FindPath(t.path);
    if (node)
        return ERROR_SUCCESS;
    if (!t.root)
        return ERROR_KEY_DELETED;
    empty.Clear();
    node = &empty;
    return ERROR_SUCCESS;
}

// The same under the write lock: a missing predefined key is created.
LONG FindKeyForWrite(Target& t, RegNode*& node)
{
    node = t.root ? &t.hive->Root().MakePath(t.path) : t.hive->Root().FindPath(t.path);
    return node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// Resolves the handle and checks its rights.
LONG Begin(HKEY key, REGSAM need, Target& t)
{
    LONG rc = Resolve(key, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    return (t.access & need) == need ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}

// Starts a read: Begin() and bring the hive up to date.
LONG BeginRead(HKEY key, REGSAM need, Target& t, RegNode*& node)
{
    LONG rc = Begin(key, need, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    rc = t.hive->Refresh();
    if (rc != ERROR_SUCCESS)
        return rc;
    return FindKey(t, node);
}

// Holds a hive's write lock for one change; unlocks unless Commit() was called.
class WriteScope {
public:
    explicit WriteScope(RegHive& hive) : m_hive(hive), m_rc(hive.Lock()) {}
    ~WriteScope()
    {
        if (m_rc == ERROR_SUCCESS && !m_done)
            m_hive.Unlock();
    }
    LONG Status() const { return m_rc; }
    LONG Commit()
    {
        m_done = true;
        return m_hive.Commit();
    }

private:
    RegHive& m_hive;
    LONG m_rc;
    bool m_done = false;
};

HKEY NewHandle(const Target& t, std::vector<std::string> path, bool root, REGSAM sam)
{
    RegKeyHandle* h = new RegKeyHandle;
    h->hive = t.hiveIndex;
    h->file = t.hive->File();
    h->path = std::move(path);
    h->root = root;
    h->access = EffectiveAccess(sam);
    g_handles.insert(h);
    return h;
}

std::vector<std::string> Join(const std::vector<std::string>& a, const std::vector<std::string>& b)
{
    std::vector<std::string> out = a;
    out.insert(out.end(), b.begin(), b.end());
    return out;
}

LONG CopyData(const RegValue& v, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    if (lpType)
        *lpType = v.type;
    if (!lpcbData)
        return ERROR_SUCCESS;
    DWORD need = static_cast<DWORD>(v.data.size());
    if (lpData) {
        if (*lpcbData < need) {
            *lpcbData = need;
            return ERROR_MORE_DATA;
        }
        if (need)
            std::memcpy(lpData, v.data.data(), need);
    }
    *lpcbData = need;
    return ERROR_SUCCESS;
}

// Copies a name into a caller's buffer of *lpcch characters (with its NUL).
LONG CopyName(const std::string& name, LPSTR lpName, LPDWORD lpcch)
{
    if (name.size() + 1 > *lpcch)
        return ERROR_MORE_DATA;
    std::memcpy(lpName, name.c_str(), name.size() + 1);
    *lpcch = static_cast<DWORD>(name.size());
    return ERROR_SUCCESS;
}

// Runs body(target, key) for a read under the process lock, once the handle is checked and the
// hive up to date.
template <class Body>
LONG ReadKey(HKEY key, REGSAM need, Body body)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Target t;
    RegNode* node = nullptr;
    LONG rc = BeginRead(key, need, t, node);
    return rc != ERROR_SUCCESS ? rc : body(t, *node);
}

// Runs body(target, scope) for a change under the process lock and the hive's write lock;
// body returns scope.Commit() when it changed the hive.
template <class Body>
LONG WriteKey(HKEY key, REGSAM need, Body body)
{
    std::lock_guard<std::mutex> lock(g_mutex);
    Target t;
    LONG rc = Begin(key, need, t);
    if (rc != ERROR_SUCCESS)
        return rc;
    WriteScope scope(*t.hive);
    return scope.Status() != ERROR_SUCCESS ? scope.Status() : body(t, scope);
}

LONG DeleteKey(HKEY hKey, LPCSTR lpSubKey, bool withSubkeys)
{
    if (!lpSubKey)
        return ERROR_INVALID_PARAMETER;
    std::vector<std::string> rel = SplitPath(lpSubKey);
    return WriteKey(hKey, 0, [&](Target& t, WriteScope& scope) -> LONG {
        std::vector<std::string> full = Join(t.path, rel);
        if (rel.empty() && t.root)
            return ERROR_ACCESS_DENIED;
        // A key that its hive always has (HKEY_USERS\.DEFAULT) stays.
        for (const std::string& name : Info(t.hiveIndex).defaults) {
            if (full.size() == 1 && RegNode::SameName(full[0], name))
                return ERROR_ACCESS_DENIED;
        }
        RegNode* base = t.hive->Root().FindPath(t.path);
        if (!base)
            return t.root ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        RegNode* node = base->FindPath(rel);
        if (!node)
            return ERROR_FILE_NOT_FOUND;
        if (!withSubkeys && !node->Subkeys().empty())
            return ERROR_ACCESS_DENIED;
        std::string name = full.back();
        full.pop_back();
        t.hive->Root().FindPath(full)->RemoveSubkey(name);
        return scope.Commit();
    });
}

}  // namespace

extern "C" {

LONG RegOpenKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult)
{
    (void)ulOptions;
    if (!phkResult)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> rel = SplitPath(lpSubKey);
    return ReadKey(hKey, 0, [&](Target& t, RegNode& node) -> LONG {
        if (rel.empty()) {
            *phkResult = NewHandle(t, t.path, t.root, samDesired);
            return ERROR_SUCCESS;
        }
        if (!node.FindPath(rel))
            return ERROR_FILE_NOT_FOUND;
        *phkResult = NewHandle(t, Join(t.path, rel), false, samDesired);
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExA(HKEY hKey, LPCSTR lpSubKey, DWORD Reserved, LPSTR lpClass, DWORD dwOptions,
                     REGSAM samDesired, void* lpSecurityAttributes, PHKEY phkResult,
                     LPDWORD lpdwDisposition)
{
    (void)Reserved;
    (void)lpClass;
    (void)dwOptions;
    (void)lpSecurityAttributes;
    if (!phkResult || !lpSubKey)
        return ERROR_INVALID_PARAMETER;
    *phkResult = nullptr;
    std::vector<std::string> rel = SplitPath(lpSubKey);
    for (const std::string& part : rel) {
        if (!ValidKeyName(part))
            return ERROR_INVALID_PARAMETER;
    }
    return ReadKey(hKey, 0, [&](Target& t, RegNode& found) -> LONG {
        if (t.path.size() + rel.size() > RegNode::kMaxDepth)
            return ERROR_INVALID_PARAMETER;
        DWORD disposition = REG_OPENED_EXISTING_KEY;
        if (!found.FindPath(rel)) {
            // Missing: take the write lock and look again, as another process may be quicker.
            WriteScope scope(*t.hive);
            if (scope.Status() != ERROR_SUCCESS)
                return scope.Status();
            RegNode* node = nullptr;
            LONG rc = FindKeyForWrite(t, node);
            if (rc != ERROR_SUCCESS)
                return rc;
            bool created = false;
            node->MakePath(rel, &created);
            if (created) {
                rc = scope.Commit();
                if (rc != ERROR_SUCCESS)
                    return rc;
                disposition = REG_CREATED_NEW_KEY;
            }
        }
        if (lpdwDisposition)
            *lpdwDisposition = disposition;
        *phkResult = NewHandle(t, Join(t.path, rel), t.root && rel.empty(), samDesired);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY hKey, LPCSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType,
                      LPBYTE lpData, LPDWORD lpcbData)
{
    (void)lpReserved;
    if (lpData && !lpcbData)
        return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](Target&, RegNode& node) -> LONG {
        const RegValue* v = node.FindValue(lpValueName ? lpValueName : "");
        return v ? CopyData(*v, lpType, lpData, lpcbData) : ERROR_FILE_NOT_FOUND;
    });
}

LONG RegSetValueExA(HKEY hKey, LPCSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                    DWORD cbData)
{
    (void)Reserved;
    std::string name = lpValueName ? lpValueName : "";
    if ((!lpData && cbData) || !ValidValueName(name))
        return ERROR_INVALID_PARAMETER;
    std::string data(reinterpret_cast<const char*>(lpData), lpData ? cbData : 0);
    return WriteKey(hKey, KEY_SET_VALUE, [&](Target& t, WriteScope& scope) -> LONG {
        RegNode* node = nullptr;
        LONG rc = FindKeyForWrite(t, node);
        if (rc != ERROR_SUCCESS)
            return rc;
        const RegValue* old = node->FindValue(name);
        if (old && old->type == dwType && old->data == data)
            return ERROR_SUCCESS;  // nothing to write
        node->SetValue(name, dwType, data);
        return scope.Commit();
    });
}

LONG RegEnumKeyExA(HKEY hKey, DWORD dwIndex, LPSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                   LPSTR lpClass, LPDWORD lpcchClass, PFILETIME lpftLastWriteTime)
{
    (void)lpReserved;
    if (!lpName || !lpcchName)
        return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, KEY_ENUMERATE_SUB_KEYS, [&](Target& t, RegNode& node) -> LONG {
        if (dwIndex >= node.Subkeys().size())
            return ERROR_NO_MORE_ITEMS;
        LONG rc = CopyName(node.Subkeys()[dwIndex]->Name(), lpName, lpcchName);
        if (rc != ERROR_SUCCESS)
            return rc;
        if (lpClass && lpcchClass && *lpcchClass > 0) {
            lpClass[0] = '\0';
            *lpcchClass = 0;
        }
        if (lpftLastWriteTime)
            *lpftLastWriteTime = t.hive->LastWriteTime();
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY hKey, DWORD dwIndex, LPSTR lpValueName, LPDWORD lpcchValueName,
                   LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData)
{
    (void)lpReserved;
    if (!lpValueName || !lpcchValueName || (lpData && !lpcbData))
        return ERROR_INVALID_PARAMETER;
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](Target&, RegNode& node) -> LONG {
        if (dwIndex >= node.Values().size())
            return ERROR_NO_MORE_ITEMS;
        const RegValue& v = node.Values()[dwIndex];
        LONG rc = CopyName(v.name, lpValueName, lpcchValueName);
        return rc != ERROR_SUCCESS ? rc : CopyData(v, lpType, lpData, lpcbData);
    });
}

LONG RegDeleteKeyA(HKEY hKey, LPCSTR lpSubKey)
{
    return DeleteKey(hKey, lpSubKey, false);
}

LONG SHDeleteKeyA(HKEY hKey, LPCSTR pszSubKey)
{
    return DeleteKey(hKey, pszSubKey, true);
}

LONG RegDeleteValueA(HKEY hKey, LPCSTR lpValueName)
{
    return WriteKey(hKey, KEY_SET_VALUE, [&](Target& t, WriteScope& scope) -> LONG {
        RegNode* node = t.hive->Root().FindPath(t.path);
        if (!node)
            return t.root ? ERROR_FILE_NOT_FOUND : ERROR_KEY_DELETED;
        if (!node->DeleteValue(lpValueName ? lpValueName : ""))
            return ERROR_FILE_NOT_FOUND;
        return scope.Commit();
    });
}

LONG RegQueryInfoKeyA(HKEY hKey, LPSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved,
                      LPDWORD lpcSubKeys, LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen,
                      LPDWORD lpcValues, LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen,
                      LPDWORD lpcbSecurityDescriptor, PFILETIME lpftLastWriteTime)
{
    (void)lpReserved;
    return ReadKey(hKey, KEY_QUERY_VALUE, [&](Target& t, RegNode& node) -> LONG {
        if (lpClass && lpcchClass && *lpcchClass > 0)
            lpClass[0] = '\0';
        DWORD maxSub = 0, maxName = 0, maxData = 0;
        for (const auto& sub : node.Subkeys())
            maxSub = std::max<DWORD>(maxSub, static_cast<DWORD>(sub->Name().size()));
        for (const RegValue& v : node.Values()) {
            maxName = std::max<DWORD>(maxName, static_cast<DWORD>(v.name.size()));
            maxData = std::max<DWORD>(maxData, static_cast<DWORD>(v.data.size()));
        }
        const std::pair<LPDWORD, DWORD> outputs[] = {
            {lpcchClass, 0},
            {lpcSubKeys, static_cast<DWORD>(node.Subkeys().size())},
            {lpcbMaxSubKeyLen, maxSub},
            {lpcbMaxClassLen, 0},
            {lpcValues, static_cast<DWORD>(node.Values().size())},
            {lpcbMaxValueNameLen, maxName},
            {lpcbMaxValueLen, maxData},
            {lpcbSecurityDescriptor, 0},
        };
        for (const auto& out : outputs) {
            if (out.first)
                *out.first = out.second;
        }
        if (lpftLastWriteTime)
            *lpftLastWriteTime = t.hive->LastWriteTime();
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY hKey)
{
    if (IsPredefined(hKey))
        return ERROR_SUCCESS;
    std::lock_guard<std::mutex> lock(g_mutex);
    if (!hKey || !g_handles.erase(hKey))
        return ERROR_INVALID_HANDLE;
    delete hKey;
    return ERROR_SUCCESS;
}

}  // extern "C"

namespace platform::registry {

LONG KeyName(HKEY hKey, std::string& name, REGSAM& access)
{
    return ReadKey(hKey, 0, [&](Target& t, RegNode&) -> LONG {
        name = Info(t.hiveIndex).rootName;
        for (const std::string& part : t.path)
            name += "\\" + part;
        access = t.access;
        return ERROR_SUCCESS;
    });
}

}  // namespace platform::registry
