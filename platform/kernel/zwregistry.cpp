// Registry calls of the kernel (zw.h) over the platform registry: key handles, value queries in
// the three information classes, key queries and enumeration, and the Rtl helpers relative to
// the well-known roots.
#include "platform/kernel/iomanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/zw.h"
#include "platform/registry/registry.h"

#include <cctype>
#include <string>
#include <vector>

#define STATUS_KEY_DELETED ((NTSTATUS)0xC000017CL)
#define STATUS_CANNOT_DELETE ((NTSTATUS)0xC0000121L)

namespace kernel {

namespace {

// State behind one key handle. OpenOrCreate allocates it, IoManager's handle table holds the
// pointer tagged HandleKind::Key, and CloseKey releases it. root and sub are kept beside the open
// HKEY because relative opens and ZwDeleteKey work by path from the root, while full serves name
// queries.
struct KeyObject {
    HKEY key = nullptr;
    HKEY root = nullptr;
    std::string sub;   // path below the root
    std::string full;  // "\REGISTRY\MACHINE\..."
};

const ULONG kQueryTag = POOL_TAG('R', 'g', 'Q', 'v');

// Translates the Win32 errors of the Reg calls into the statuses kernel callers test for.
// ERROR_MORE_DATA becomes STATUS_BUFFER_OVERFLOW, a warning code that NT_SUCCESS still counts as a
// failure. An error without its own case collapses to STATUS_UNSUCCESSFUL.
NTSTATUS FromWin32(LONG e)
{
    switch (e) {
    case ERROR_SUCCESS:
        return STATUS_SUCCESS;
    case ERROR_FILE_NOT_FOUND:
        return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_PATH_NOT_FOUND:
        return STATUS_OBJECT_PATH_NOT_FOUND;
    case ERROR_ACCESS_DENIED:
        return STATUS_ACCESS_DENIED;
    case ERROR_MORE_DATA:
        return STATUS_BUFFER_OVERFLOW;
    case ERROR_NO_MORE_ITEMS:
        return STATUS_NO_MORE_ENTRIES;
    case ERROR_KEY_DELETED:
        return STATUS_KEY_DELETED;
    case ERROR_INVALID_PARAMETER:
        return STATUS_INVALID_PARAMETER;
    case ERROR_NOT_ENOUGH_MEMORY:
        return STATUS_INSUFFICIENT_RESOURCES;
    default:
        return STATUS_UNSUCCESSFUL;
    }
}

// Compares a path prefix without regard to case and stores the prefix length in length, which
// Resolve then uses to cut the path.
bool StartsWithNoCase(const std::string& s, const char* prefix, size_t& length)
{
    length = strlen(prefix);
    if (s.size() < length)
        return false;
    // The casts to unsigned char matter: tolower is undefined for negative values, which plain
    // char can hold for bytes above 0x7F.
    for (size_t i = 0; i < length; i++)
        if (tolower((unsigned char)s[i]) != tolower((unsigned char)prefix[i]))
            return false;
    // The match must end on a component boundary, so "\Registry\Machine\Software" is accepted but
    // "\Registry\Machines" is not.
    return s.size() == length || s[length] == '\\';
}

// Splits an absolute kernel path into a platform registry root and the path below it.
NTSTATUS Resolve(const std::string& path, HKEY& root, std::string& sub, std::string& full)
{
    size_t n;
    if (StartsWithNoCase(path, "\\Registry\\Machine", n)) {
        root = HKEY_LOCAL_MACHINE;
        // full starts from a fixed upper-case spelling, so the root part of a reported name
        // doesn't depend on how the caller typed it.
        full = "\\REGISTRY\\MACHINE";
    } else if (StartsWithNoCase(path, "\\Registry\\User", n)) {
        root = HKEY_USERS;
        full = "\\REGISTRY\\USER";
    } else {
        return STATUS_OBJECT_PATH_NOT_FOUND;
    }
    // n + 1 skips the separator after the prefix. For "\Registry\Machine\Software\" n is 17,
    // substr(18) gives "Software\", and the loop below trims it to "Software". A bare root leaves
    // sub empty.
    sub = n < path.size() ? path.substr(n + 1) : std::string();
    // RelativeBase strings end in a backslash, so an Rtl call with an empty path depends on this
    // trimming to name the base key itself.
    while (!sub.empty() && sub.back() == '\\')
        sub.pop_back();
    if (!sub.empty())
        full += "\\" + sub;
    return STATUS_SUCCESS;
}

// Turns object attributes into a root, a subpath and a full name. With a RootDirectory the name is
// taken as relative to that key handle; without one it must be an absolute path that Resolve
// accepts.
NTSTATUS ResolveAttributes(POBJECT_ATTRIBUTES oa, HKEY& root, std::string& sub, std::string& full)
{
    if (!oa || !oa->ObjectName)
        return STATUS_OBJECT_NAME_INVALID;
    std::string name = Narrow(oa->ObjectName);
    if (oa->RootDirectory) {
        HandleKind kind;
        void* object;
        if (!IoManager::Get().FindHandle(oa->RootDirectory, kind, object) || kind != HandleKind::Key)
            return STATUS_INVALID_HANDLE;
        auto* parent = static_cast<KeyObject*>(object);
        // The child is described from the top-level root and not from the parent's HKEY, so its
        // KeyObject stays usable after the parent handle is closed.
        root = parent->root;
        // A parent that is itself a root has an empty sub; joining with a backslash then would
        // give the subpath a leading separator.
        sub = parent->sub.empty() ? name : parent->sub + "\\" + name;
        full = parent->full + "\\" + name;
        return STATUS_SUCCESS;
    }
    return Resolve(name, root, sub, full);
}

// Looks a handle up and returns null when it is unknown or belongs to another kind of object. The
// kind test has to come before the cast, because the table stores untyped pointers.
KeyObject* KeyFromHandle(HANDLE h)
{
    HandleKind kind;
    void* object;
    if (!IoManager::Get().FindHandle(h, kind, object) || kind != HandleKind::Key)
        return nullptr;
    return static_cast<KeyObject*>(object);
}

// Releases both the platform key and the KeyObject. After it runs, pointers obtained earlier from
// KeyFromHandle for that handle dangle.
void CloseKey(void* object)
{
    auto* k = static_cast<KeyObject*>(object);
    RegCloseKey(k->key);
    delete k;
}

// The constructor of the static instance installs CloseKey in g_closeKey during static
// initialization, which lets code outside this anonymous namespace release a key without knowing
// KeyObject.
struct RegisterCloseHook {
    RegisterCloseHook() { g_closeKey = CloseKey; }
} g_registerCloseHook;

// Decides which types are converted between 8-bit and UTF-16 storage. Other types, REG_DWORD and
// REG_BINARY among them, pass through byte for byte.
bool IsText(ULONG type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

// Stored 8-bit text becomes UTF-16, and back.
std::vector<UCHAR> ToKernelData(ULONG type, const std::string& stored)
{
    std::vector<UCHAR> out;
    if (!IsText(type))
        return std::vector<UCHAR>(stored.begin(), stored.end());
    // Each stored byte becomes one little-endian UTF-16 unit with a zero high byte, so text
    // doubles in size: "ab" with its terminator goes from 3 bytes to 6. Stored terminators are
    // carried over and none is added.
    for (unsigned char c : stored) {
        out.push_back(c);
        out.push_back(0);
    }
    return out;
}

// Inverse of ToKernelData for text. Units above 0xFF have no 8-bit form and are stored as '?', so
// such characters don't survive a write followed by a read.
std::string FromKernelData(ULONG type, const void* data, ULONG size)
{
    const auto* p = static_cast<const UCHAR*>(data);
    if (!IsText(type))
        return std::string(reinterpret_cast<const char*>(p), size);
    std::string out;
    // The bound i + 1 < size keeps the read of p[i + 1] inside the buffer; with an odd size the
    // last lone byte is dropped.
    for (ULONG i = 0; i + 1 < size; i += 2) {
        WCHAR c = WCHAR(p[i] | (p[i + 1] << 8));
        out += c > 0xFF ? '?' : char(c);
    }
    return out;
}

// Reads a whole value in two calls, first for its size and then for its bytes. The data comes back
// in stored 8-bit form, so callers pass it through ToKernelData before handing it on.
LONG ReadValue(HKEY key, const std::string& name, DWORD& type, std::string& data)
{
    DWORD size = 0;
    LONG e = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
    if (e != ERROR_SUCCESS)
        return e;
    // An empty value has no first element to point at, hence the null pointer in the call below.
    // If the value grows between the two calls, the second one reports ERROR_MORE_DATA and that
    // error is returned.
    data.assign(size, '\0');
    e = RegQueryValueExA(key, name.c_str(), nullptr, &type,
                         reinterpret_cast<BYTE*>(data.empty() ? nullptr : &data[0]), &size);
    data.resize(size);
    return e;
}

// Fills one of the value information classes; the common rules of buffer sizes apply.
NTSTATUS FillValueInformation(KEY_VALUE_INFORMATION_CLASS cls, const std::string& name, ULONG type,
                              const std::vector<UCHAR>& data, PVOID out, ULONG length,
                              PULONG resultLength)
{
    // Value names are widened here because the information structures carry UTF-16 names whose
    // lengths are counted in bytes.
    std::vector<WCHAR> wname;
    for (unsigned char c : name)
        wname.push_back(WCHAR(c));
    ULONG nameBytes = ULONG(wname.size() * 2);
    ULONG fixed, needed;
    auto* bytes = static_cast<UCHAR*>(out);
    switch (cls) {
    case KeyValueBasicInformation: {
        fixed = FIELD_OFFSET(KEY_VALUE_BASIC_INFORMATION, Name);
        needed = fixed + nameBytes;
        break;
    }
    case KeyValueFullInformation: {
        fixed = FIELD_OFFSET(KEY_VALUE_FULL_INFORMATION, Name);
        // Data starts at the next multiple of 4 after the name. With Name at offset 20 and the
        // name "Start" (10 bytes), 30 rounds up to 32, and a REG_DWORD makes needed 36. The same
        // formula fills DataOffset below, and the two must stay identical.
        ULONG dataOffset = (fixed + nameBytes + 3) & ~3u;
        needed = dataOffset + ULONG(data.size());
        break;
    }
    case KeyValuePartialInformation:
        fixed = FIELD_OFFSET(KEY_VALUE_PARTIAL_INFORMATION, Data);
        needed = fixed + ULONG(data.size());
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // The required size is reported before the length checks, so a caller can probe with length 0,
    // allocate that many bytes and call again.
    if (resultLength)
        *resultLength = needed;
    // Nothing is written to out unless the fixed header fits, so a null buffer with length 0 is
    // not touched.
    if (length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    switch (cls) {
    case KeyValueBasicInformation: {
        auto* info = static_cast<PKEY_VALUE_BASIC_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->NameLength = nameBytes;
        break;
    }
    case KeyValueFullInformation: {
        auto* info = static_cast<PKEY_VALUE_FULL_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->NameLength = nameBytes;
        info->DataOffset = (fixed + nameBytes + 3) & ~3u;
        info->DataLength = ULONG(data.size());
        break;
    }
    default: {
        auto* info = static_cast<PKEY_VALUE_PARTIAL_INFORMATION>(out);
        info->TitleIndex = 0;
        info->Type = type;
        info->DataLength = ULONG(data.size());
        break;
    }
    }
    // A buffer that holds the header but not the rest gets the type and lengths filled in and
    // STATUS_BUFFER_OVERFLOW; name and data are then not copied even in part.
    if (length < needed)
        return STATUS_BUFFER_OVERFLOW;
    if (cls != KeyValuePartialInformation)
        memcpy(bytes + fixed, wname.data(), nameBytes);
    if (cls == KeyValueFullInformation)
        memcpy(bytes + static_cast<PKEY_VALUE_FULL_INFORMATION>(out)->DataOffset, data.data(), data.size());
    if (cls == KeyValuePartialInformation)
        memcpy(bytes + fixed, data.data(), data.size());
    return STATUS_SUCCESS;
}

// Key counterpart of FillValueInformation with the same size rules: the needed size first, then
// the fixed part, then the name. KeyNameInformation reports the full path from the KeyObject,
// while the basic and node classes report the name passed in.
NTSTATUS FillKeyInformation(KEY_INFORMATION_CLASS cls, KeyObject* k, const std::string& name,
                            PVOID out, ULONG length, PULONG resultLength)
{
    std::string text = cls == KeyNameInformation ? k->full : name;
    ULONG nameBytes = ULONG(text.size() * 2);
    ULONG fixed, needed;
    switch (cls) {
    case KeyBasicInformation:
        fixed = FIELD_OFFSET(KEY_BASIC_INFORMATION, Name);
        break;
    case KeyNodeInformation:
        fixed = FIELD_OFFSET(KEY_NODE_INFORMATION, Name);
        break;
    case KeyNameInformation:
        fixed = FIELD_OFFSET(KEY_NAME_INFORMATION, Name);
        break;
    case KeyFullInformation:
        fixed = FIELD_OFFSET(KEY_FULL_INFORMATION, Class);
        // The full class carries no name, so its size is the fixed part alone, and the zero also
        // keeps the copy loop at the end from running.
        nameBytes = 0;
        break;
    default:
        return STATUS_INVALID_PARAMETER;
    }
    // With Name at offset 16 in the basic class, "Parameters" (10 characters, 20 bytes) needs 36
    // bytes.
    needed = fixed + nameBytes;
    if (resultLength)
        *resultLength = needed;
    if (length < fixed)
        return STATUS_BUFFER_TOO_SMALL;
    auto* bytes = static_cast<UCHAR*>(out);
    // Clearing the fixed part first means fields not set below, such as LastWriteTime and
    // TitleIndex, read as zero instead of leftover memory.
    memset(out, 0, fixed);
    switch (cls) {
    case KeyBasicInformation:
        static_cast<PKEY_BASIC_INFORMATION>(out)->NameLength = nameBytes;
        break;
    case KeyNodeInformation: {
        auto* info = static_cast<PKEY_NODE_INFORMATION>(out);
        info->NameLength = nameBytes;
        info->ClassOffset = 0xFFFFFFFF;
        break;
    }
    case KeyNameInformation:
        static_cast<PKEY_NAME_INFORMATION>(out)->NameLength = nameBytes;
        break;
    case KeyFullInformation: {
        auto* info = static_cast<PKEY_FULL_INFORMATION>(out);
        DWORD subKeys = 0, maxName = 0, values = 0, maxValueName = 0, maxValue = 0;
        LONG e = RegQueryInfoKeyA(k->key, nullptr, nullptr, nullptr, &subKeys, &maxName, nullptr,
                                  &values, &maxValueName, &maxValue, nullptr, nullptr);
        if (e != ERROR_SUCCESS)
            return FromWin32(e);
        info->ClassOffset = 0xFFFFFFFF;
        info->SubKeys = subKeys;
        info->MaxNameLen = maxName * 2;
        info->Values = values;
        info->MaxValueNameLen = maxValueName * 2;
        // Text doubles when ToKernelData widens it, so the largest stored size is doubled too. For
        // binary values this is an upper bound, not the exact size.
        info->MaxValueDataLen = maxValue * 2;
        break;
    }
    default:
        break;
    }
    if (length < needed)
        return STATUS_BUFFER_OVERFLOW;
    for (size_t i = 0; i < text.size() && nameBytes; i++) {
        bytes[fixed + 2 * i] = UCHAR(text[i]);
        bytes[fixed + 2 * i + 1] = 0;
    }
    return STATUS_SUCCESS;
}

// For "\REGISTRY\MACHINE\Software" this gives "Software"; a path without a backslash is returned
// whole.
std::string LastComponent(const std::string& path)
{
    size_t p = path.rfind('\\');
    return p == std::string::npos ? path : path.substr(p + 1);
}

// A null name stands for the key's unnamed default value, which the Reg calls address with an
// empty string.
std::string ValueName(PUNICODE_STRING name)
{
    return name ? Narrow(name) : std::string();
}

// Common path behind ZwOpenKey, ZwCreateKey and OpenRelative: check the IRQL, resolve the name,
// open or create the platform key, then wrap it in a handle. *handle is cleared before anything
// can fail, which RtlQueryRegistryValues relies on when a subkey won't open.
NTSTATUS OpenOrCreate(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, bool create,
                      PULONG disposition, const char* what)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, what);
    *handle = nullptr;
    HKEY root;
    std::string sub, full;
    NTSTATUS s = ResolveAttributes(oa, root, sub, full);
    if (!NT_SUCCESS(s))
        return s;
    HKEY key = nullptr;
    DWORD how = 0;
    // Only registry-specific bits reach the platform. A request made of generic rights alone, such
    // as GENERIC_READ, masks to zero and falls back to KEY_READ.
    REGSAM sam = access & (KEY_ALL_ACCESS | KEY_WOW64_64KEY | KEY_WOW64_32KEY);
    if (!sam)
        sam = KEY_READ;
    LONG e = create ? RegCreateKeyExA(root, sub.c_str(), 0, nullptr, 0, sam, nullptr, &key, &how)
                    : RegOpenKeyExA(root, sub.c_str(), 0, sam, &key);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    // how stays 0 on the open path, so anything other than a newly created key is reported as an
    // existing one.
    if (disposition)
        *disposition = how == REG_CREATED_NEW_KEY ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    // Allocated only after the platform key is open, so the failure returns above have nothing to
    // release. From AddHandle on, the handle's closing frees it through CloseKey.
    auto* k = new KeyObject;
    k->key = key;
    k->root = root;
    k->sub = sub;
    k->full = full;
    *handle = IoManager::Get().AddHandle(HandleKind::Key, k);
    return STATUS_SUCCESS;
}

std::string RelativeBase(ULONG relativeTo)
{
    // The mask drops flag bits such as RTL_REGISTRY_HANDLE and leaves the root selector. An
    // unlisted selector yields an empty base, so the caller's path must then be absolute for
    // Resolve to accept it.
    switch (relativeTo & 0xFFFF) {
    case RTL_REGISTRY_SERVICES:
        return "\\Registry\\Machine\\System\\CurrentControlSet\\Services\\";
    case RTL_REGISTRY_CONTROL:
        return "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\";
    case RTL_REGISTRY_WINDOWS_NT:
        return "\\Registry\\Machine\\Software\\Microsoft\\Windows NT\\CurrentVersion\\";
    case RTL_REGISTRY_DEVICEMAP:
        return "\\Registry\\Machine\\Hardware\\DeviceMap\\";
    case RTL_REGISTRY_USER:
        return "\\Registry\\User\\.DEFAULT\\";
    default:
        return "";
    }
}

// Opens (or creates) the key an Rtl helper names; the handle is closed by the caller.
NTSTATUS OpenRelative(ULONG relativeTo, PCWSTR path, bool create, PHANDLE handle, bool& owned)
{
    // owned tells the caller whether to close the handle. It is true only when this call opened
    // the key, so a handle supplied by the caller, or a failed open, is left alone.
    owned = false;
    // With this flag the path argument is not a string but a key handle passed in its place, and
    // must not be read as text.
    if (relativeTo & RTL_REGISTRY_HANDLE) {
        *handle = reinterpret_cast<HANDLE>(const_cast<PWSTR>(path));
        return KeyFromHandle(*handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
    }
    std::string full = RelativeBase(relativeTo) + Narrow(path);
    // name only points into w, so w has to outlive the OpenOrCreate call.
    std::vector<WCHAR> w = Widen(full);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, w.data());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    NTSTATUS s = OpenOrCreate(handle, KEY_ALL_ACCESS, &oa, create, nullptr, "an Rtl registry call");
    owned = NT_SUCCESS(s);
    return s;
}

}  // namespace
}  // namespace kernel

using namespace kernel;

extern "C" {

NTSTATUS ZwOpenKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa)
{
    return OpenOrCreate(handle, access, oa, false, nullptr, "ZwOpenKey");
}

// titleIndex, cls and options have no effect here; the key is created with no class and option
// value 0. Intermediate keys missing from the path are created too, as RegCreateKeyExA does.
NTSTATUS ZwCreateKey(PHANDLE handle, ACCESS_MASK access, POBJECT_ATTRIBUTES oa, ULONG titleIndex,
                     PUNICODE_STRING cls, ULONG options, PULONG disposition)
{
    (void)titleIndex;
    (void)cls;
    (void)options;
    return OpenOrCreate(handle, access, oa, true, disposition, "ZwCreateKey");
}

NTSTATUS ZwQueryValueKey(HANDLE handle, PUNICODE_STRING name, KEY_VALUE_INFORMATION_CLASS cls,
                         PVOID out, ULONG length, PULONG resultLength)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryValueKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    std::string valueName = ValueName(name);
    DWORD type = 0;
    std::string stored;
    LONG e = ReadValue(k->key, valueName, type, stored);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    return FillValueInformation(cls, valueName, type, ToKernelData(type, stored), out, length,
                                resultLength);
}

// Text is narrowed before storing, so the stored size differs from size: L"ab" with its terminator
// arrives as 6 bytes and is stored as 3.
NTSTATUS ZwSetValueKey(HANDLE handle, PUNICODE_STRING name, ULONG titleIndex, ULONG type,
                       PVOID data, ULONG size)
{
    (void)titleIndex;
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwSetValueKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    std::string stored = FromKernelData(type, data, size);
    return FromWin32(RegSetValueExA(k->key, ValueName(name).c_str(), 0, type,
                                    reinterpret_cast<const BYTE*>(stored.data()), DWORD(stored.size())));
}

NTSTATUS ZwDeleteValueKey(HANDLE handle, PUNICODE_STRING name)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteValueKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    return FromWin32(RegDeleteValueA(k->key, ValueName(name).c_str()));
}

NTSTATUS ZwQueryKey(HANDLE handle, KEY_INFORMATION_CLASS cls, PVOID out, ULONG length,
                    PULONG resultLength)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwQueryKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    // KeyNameInformation ignores the last component passed here and uses k->full instead.
    return FillKeyInformation(cls, k, LastComponent(k->full), out, length, resultLength);
}

// Callers walk the subkeys by raising index from 0 until STATUS_NO_MORE_ENTRIES, which FromWin32
// makes from ERROR_NO_MORE_ITEMS.
NTSTATUS ZwEnumerateKey(HANDLE handle, ULONG index, KEY_INFORMATION_CLASS cls, PVOID out,
                        ULONG length, PULONG resultLength)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    char name[512];
    DWORD n = sizeof name;
    LONG e = RegEnumKeyExA(k->key, index, name, &n, nullptr, nullptr, nullptr, nullptr);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    KeyObject child = *k;
    child.full += std::string("\\") + name;
    return FillKeyInformation(cls == KeyNameInformation ? KeyBasicInformation : cls, &child,
                              std::string(name, n), out, length, resultLength);
}

// The enumeration call supplies only the name at this index; the data is then read by name through
// ReadValue, so it gets the same widening and size rules as ZwQueryValueKey.
NTSTATUS ZwEnumerateValueKey(HANDLE handle, ULONG index, KEY_VALUE_INFORMATION_CLASS cls,
                             PVOID out, ULONG length, PULONG resultLength)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwEnumerateValueKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    char name[512];
    DWORD n = sizeof name, type = 0;
    LONG e = RegEnumValueA(k->key, index, name, &n, nullptr, &type, nullptr, nullptr);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    std::string valueName(name, n), stored;
    e = ReadValue(k->key, valueName, type, stored);
    if (e != ERROR_SUCCESS)
        return FromWin32(e);
    return FillValueInformation(cls, valueName, type, ToKernelData(type, stored), out, length,
                                resultLength);
}

// Deletes by root and subpath, since RegDeleteKeyA takes a parent and a name. The handle stays in
// the table afterwards and still has to be closed.
NTSTATUS ZwDeleteKey(HANDLE handle)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwDeleteKey");
    KeyObject* k = KeyFromHandle(handle);
    if (!k)
        return STATUS_INVALID_HANDLE;
    DWORD subKeys = 0;
    RegQueryInfoKeyA(k->key, nullptr, nullptr, nullptr, &subKeys, nullptr, nullptr, nullptr,
                     nullptr, nullptr, nullptr, nullptr);
    // A key with children is refused up front, so the caller gets the specific
    // STATUS_CANNOT_DELETE.
    if (subKeys)
        return STATUS_CANNOT_DELETE;
    return FromWin32(RegDeleteKeyA(k->root, k->sub.c_str()));
}

// Only validates the handle; no write to storage is forced.
NTSTATUS ZwFlushKey(HANDLE handle)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "ZwFlushKey");
    return KeyFromHandle(handle) ? STATUS_SUCCESS : STATUS_INVALID_HANDLE;
}

// Opens with create set, so a missing key is made before the value is written.
NTSTATUS RtlWriteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName, ULONG type,
                               PVOID data, ULONG length)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "RtlWriteRegistryValue");
    HANDLE h;
    bool owned;
    NTSTATUS s = OpenRelative(relativeTo, path, true, &h, owned);
    if (!NT_SUCCESS(s))
        return s;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    s = ZwSetValueKey(h, &name, 0, type, data, length);
    if (owned)
        ZwClose(h);
    return s;
}

NTSTATUS RtlDeleteRegistryValue(ULONG relativeTo, PCWSTR path, PCWSTR valueName)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "RtlDeleteRegistryValue");
    HANDLE h;
    bool owned;
    NTSTATUS s = OpenRelative(relativeTo, path, false, &h, owned);
    if (!NT_SUCCESS(s))
        return s;
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, valueName);
    s = ZwDeleteValueKey(h, &name);
    if (owned)
        ZwClose(h);
    return s;
}

// Existence test by opening: the status of the open is the answer, and the temporary handle is
// closed at once.
NTSTATUS RtlCheckRegistryKey(ULONG relativeTo, PWSTR path)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "RtlCheckRegistryKey");
    HANDLE h;
    bool owned;
    NTSTATUS s = OpenRelative(relativeTo, path, false, &h, owned);
    if (owned)
        ZwClose(h);
    return s;
}

NTSTATUS RtlCreateRegistryKey(ULONG relativeTo, PWSTR path)
{
    CheckIrqlAtMost(PASSIVE_LEVEL, "RtlCreateRegistryKey");
    HANDLE h;
    bool owned;
    NTSTATUS s = OpenRelative(relativeTo, path, true, &h, owned);
    if (owned)
        ZwClose(h);
    return s;
}

// Walks a caller's table in order, keeping a current key that starts at top and moves with the
// TOPKEY and SUBKEY flags. Values found, or their defaults, go through deliver; the first failing
// status stops the walk and is returned once the handles are closed.
NTSTATUS RtlQueryRegistryValues(ULONG relativeTo, PCWSTR path, PRTL_QUERY_REGISTRY_TABLE table,
                                PVOID context, PVOID environment)
{
    (void)environment;
    CheckIrqlAtMost(PASSIVE_LEVEL, "RtlQueryRegistryValues");
    HANDLE top;
    bool owned;
    NTSTATUS s = OpenRelative(relativeTo, path, false, &top, owned);
    if (!NT_SUCCESS(s))
        return s;
    HANDLE current = top;
    HANDLE subkey = nullptr;
    NTSTATUS result = STATUS_SUCCESS;
    // Hands one value to an entry: stored directly or through its routine.
    auto deliver = [&](PRTL_QUERY_REGISTRY_TABLE e, const std::string& name, ULONG type,
                       const UCHAR* data, ULONG length) -> NTSTATUS {
        if (e->Flags & RTL_QUERY_REGISTRY_DIRECT) {
            if (type == REG_DWORD) {
                // v starts at zero so that a value shorter than 4 bytes is zero-extended; a longer
                // one is cut to 4.
                ULONG v = 0;
                memcpy(&v, data, length < 4 ? length : 4);
                *static_cast<PULONG>(e->EntryContext) = v;
            } else if (IsText(type)) {
                auto* u = static_cast<PUNICODE_STRING>(e->EntryContext);
                ULONG bytes = length;
                // A null Buffer asks for one to be allocated from paged pool, and it then belongs
                // to the caller. A Buffer already present is reused, limited by its MaximumLength.
                if (!u->Buffer) {
                    u->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, bytes + 2, POOL_TAG('S', 't', 'r', 'g')));
                    if (!u->Buffer)
                        return STATUS_NO_MEMORY;
                    u->MaximumLength = USHORT(bytes + 2);
                }
                if (bytes > u->MaximumLength)
                    return STATUS_BUFFER_TOO_SMALL;
                memcpy(u->Buffer, data, bytes);
                ULONG chars = bytes / 2;
                // Length excludes trailing terminators: "ab" with its null arrives as 6 bytes,
                // chars drops from 3 to 2 and Length becomes 4. Nulls between the strings of a
                // REG_MULTI_SZ are kept.
                while (chars && !u->Buffer[chars - 1])
                    chars--;
                u->Length = USHORT(chars * 2);
            } else {
                // For other types the target's first LONG gives its capacity as a negative number:
                // -16 allows 16 bytes. Zero or a positive number allows only a ULONG. It has to be
                // read before the copy overwrites it.
                LONG size = *static_cast<PLONG>(e->EntryContext);
                ULONG room = size < 0 ? ULONG(-size) : sizeof(ULONG);
                if (length > room)
                    return STATUS_BUFFER_TOO_SMALL;
                memcpy(e->EntryContext, data, length);
            }
            return STATUS_SUCCESS;
        }
        std::vector<WCHAR> wname = Widen(name);
        // The routine is called once per string, each as REG_SZ with its terminator counted. For
        // "ab\0cd\0\0" the calls get 6 bytes at unit 0 and 6 at unit 3; at unit 6 i equals start,
        // and that empty string ends the list. With NOEXPAND the whole block goes in one call.
        if (type == REG_MULTI_SZ && !(e->Flags & RTL_QUERY_REGISTRY_NOEXPAND)) {
            const auto* w = reinterpret_cast<const WCHAR*>(data);
            ULONG n = length / 2, start = 0;
            for (ULONG i = 0; i < n; i++) {
                if (w[i])
                    continue;
                if (i == start)
                    break;
                NTSTATUS r = e->QueryRoutine(wname.data(), REG_SZ, const_cast<WCHAR*>(w + start),
                                             (i - start + 1) * 2, context, e->EntryContext);
                if (!NT_SUCCESS(r))
                    return r;
                start = i + 1;
            }
            return STATUS_SUCCESS;
        }
        return e->QueryRoutine(wname.data(), type, const_cast<UCHAR*>(data), length, context,
                               e->EntryContext);
    };
    // Both fields must be null to end the table, because a direct entry has no routine and an
    // enumerate-all entry has no name.
    for (PRTL_QUERY_REGISTRY_TABLE e = table; e->QueryRoutine || e->Name; e++) {
        if (e->Flags & RTL_QUERY_REGISTRY_TOPKEY) {
            if (subkey)
                ZwClose(subkey);
            subkey = nullptr;
            current = top;
        }
        if (e->Flags & RTL_QUERY_REGISTRY_SUBKEY) {
            if (subkey)
                ZwClose(subkey);
            subkey = nullptr;
            UNICODE_STRING n;
            RtlInitUnicodeString(&n, e->Name);
            OBJECT_ATTRIBUTES oa;
            // The subkey opens relative to top, not to the current key, so successive SUBKEY
            // entries select siblings and don't nest.
            InitializeObjectAttributes(&oa, &n, OBJ_CASE_INSENSITIVE, top, nullptr);
            result = ZwOpenKey(&subkey, KEY_READ, &oa);
            if (!NT_SUCCESS(result))
                break;
            current = subkey;
            // A SUBKEY entry only changes the current key; the entries after it read from there
            // until another SUBKEY or a TOPKEY.
            continue;
        }
        KeyObject* k = KeyFromHandle(current);
        if (!e->Name) {
            // Every value of the key goes to the routine.
            for (DWORD i = 0;; i++) {
                char name[512];
                DWORD n = sizeof name, type = 0;
                if (RegEnumValueA(k->key, i, name, &n, nullptr, &type, nullptr, nullptr) != ERROR_SUCCESS)
                    break;
                std::string stored;
                // A value that can't be read is skipped and the enumeration goes on, whereas a
                // failing status from deliver ends the whole query.
                if (ReadValue(k->key, std::string(name, n), type, stored) != ERROR_SUCCESS)
                    continue;
                std::vector<UCHAR> data = ToKernelData(type, stored);
                result = deliver(e, std::string(name, n), type, data.data(), ULONG(data.size()));
                if (!NT_SUCCESS(result))
                    break;
            }
            if (!NT_SUCCESS(result))
                break;
            continue;
        }
        std::string name = Narrow(e->Name);
        DWORD type = 0;
        std::string stored;
        if (ReadValue(k->key, name, type, stored) == ERROR_SUCCESS) {
            std::vector<UCHAR> data = ToKernelData(type, stored);
            // A read failure of whatever kind takes the branches below. REQUIRED wins over a
            // default, and an entry with DefaultType REG_NONE is passed over without an error.
            result = deliver(e, name, type, data.data(), ULONG(data.size()));
        } else if (e->Flags & RTL_QUERY_REGISTRY_REQUIRED) {
            result = STATUS_OBJECT_NAME_NOT_FOUND;
        } else if (e->DefaultType != REG_NONE) {
            ULONG length = e->DefaultLength;
            // A text default may leave its length at 0, and it is then measured with its
            // terminator: L"ab" gives (2 + 1) * 2 = 6 bytes. Defaults are already in kernel form,
            // so they bypass ToKernelData.
            if (length == 0 && IsText(e->DefaultType) && e->DefaultData)
                length = ULONG((KtWideLength(static_cast<PCWSTR>(e->DefaultData)) + 1) * 2);
            result = deliver(e, name, e->DefaultType, static_cast<const UCHAR*>(e->DefaultData), length);
        }
        if (!NT_SUCCESS(result))
            break;
    }
    // Every break lands here, so handles are released on failure as well. top is closed only if
    // OpenRelative opened it.
    if (subkey)
        ZwClose(subkey);
    if (owned)
        ZwClose(top);
    return result;
}

}  // extern "C"
