// Device properties, device registry keys and device interfaces (pnp.h).
#include "platform/kernel/iomanager.h"
#include "platform/kernel/pnpmanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/zw.h"
#include "platform/registry/registry.h"

#include <cctype>
#include <cstdio>
#include <map>
#include <mutex>

namespace kernel {

namespace {

// One registered device interface. Registration fills in pdo, guid and link, and
// IoSetDeviceInterfaceState alone flips enabled, so a new entry stays unlisted until it is
// enabled.
struct Interface {
    PDEVICE_OBJECT pdo = nullptr;
    std::string guid;
    std::string link;
    bool enabled = false;
};

// Guards g_interfaces. Code below holds it only around table access and drops it before calling
// the I/O manager.
std::mutex g_interfacesLock;
// Keyed by the lower-cased link text, which makes lookups case-insensitive, while Interface::link
// keeps the spelling that was registered.
std::map<std::string, Interface> g_interfaces;

std::string Lower(std::string s)
{
    // The cast matters because tolower is undefined for negative values other than EOF, which a
    // plain char above 0x7F could produce.
    for (auto& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

std::string GuidText(const GUID* g)
{
    char text[64];
    snprintf(text, sizeof text, "{%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x}", g->Data1, g->Data2,
             g->Data3, g->Data4[0], g->Data4[1], g->Data4[2], g->Data4[3], g->Data4[4], g->Data4[5],
             g->Data4[6], g->Data4[7]);
    return text;
}

// Copies a UTF-16 answer (a string, or a list ending with two zeros) into the caller's buffer.
NTSTATUS Answer(const std::vector<std::string>& strings, bool multi, ULONG length, PVOID buffer,
                PULONG result)
{
    std::vector<WCHAR> w;
    for (auto& s : strings) {
        // Reading bytes as unsigned char widens them without sign extension: 0xE9 becomes 0x00E9,
        // not 0xFFE9.
        for (unsigned char c : s)
            w.push_back(WCHAR(c));
        w.push_back(0);
    }
    // A list gets a second zero after its last string: {"AB", "C"} becomes A B 0 C 0 0, 6
    // characters or 12 bytes. An empty list still yields one zero, so w.data() has something to
    // copy.
    if (multi || w.empty())
        w.push_back(0);
    // The size is in bytes and is stored before the length check, so a caller can pass length 0,
    // read the needed size from result and call again. Nothing is copied on a short buffer.
    ULONG bytes = ULONG(w.size() * 2);
    *result = bytes;
    if (length < bytes)
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(buffer, w.data(), bytes);
    return STATUS_SUCCESS;
}

NTSTATUS AnswerUlong(ULONG value, ULONG length, PVOID buffer, PULONG result)
{
    *result = sizeof(ULONG);
    if (length < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(buffer, &value, sizeof value);
    return STATUS_SUCCESS;
}

}  // namespace

// Empties the table only; symbolic links already made through the I/O manager are not touched
// here. Links registered earlier are afterwards reported as not found by
// IoSetDeviceInterfaceState.
void ResetInterfaces()
{
    std::lock_guard<std::mutex> lk(g_interfacesLock);
    g_interfaces.clear();
}

// Returns the enabled links of one interface class, each followed by a newline, in the order of
// their lower-cased text. KtGetDeviceInterfaces counts those newlines, so the terminator must
// follow every entry, the last included.
std::string EnabledInterfaces(const std::string& guid)
{
    std::lock_guard<std::mutex> lk(g_interfacesLock);
    std::string out;
    for (auto& i : g_interfaces)
        if (i.second.enabled && Lower(i.second.guid) == Lower(guid))
            out += i.second.link + "\n";
    return out;
}

}  // namespace kernel

using kernel::Devnode;
using kernel::PnpManager;
using kernel::Private;

extern "C" {

NTSTATUS IoGetDeviceProperty(PDEVICE_OBJECT device, DEVICE_REGISTRY_PROPERTY property, ULONG length,
                             PVOID buffer, PULONG result)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceProperty");
    *result = 0;
    // Only a device object that the Plug and Play manager has a node for is accepted; null and
    // unknown objects get the same error.
    Devnode* dn = device ? PnpManager::Get().Find(device) : nullptr;
    if (!dn)
        return STATUS_INVALID_DEVICE_REQUEST;
    switch (property) {
    case DevicePropertyHardwareID:
        return kernel::Answer(dn->hardwareIds, true, length, buffer, result);
    case DevicePropertyCompatibleIDs:
        return kernel::Answer(dn->compatibleIds, true, length, buffer, result);
    case DevicePropertyDeviceDescription:
    case DevicePropertyFriendlyName:
        return kernel::Answer({dn->description}, false, length, buffer, result);
    case DevicePropertyLocationInformation:
        return kernel::Answer({dn->location}, false, length, buffer, result);
    case DevicePropertyDriverKeyName:
        // A missing driver key is an error rather than an empty string, unlike the description and
        // location, which answer with a lone terminator when empty. The class GUID below follows
        // the same rule.
        if (dn->driverKey.empty())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return kernel::Answer({dn->driverKey}, false, length, buffer, result);
    case DevicePropertyClassGuid:
        if (dn->classGuid.empty())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        return kernel::Answer({dn->classGuid}, false, length, buffer, result);
    case DevicePropertyPhysicalDeviceObjectName:
        return kernel::Answer({Private(device)->name}, false, length, buffer, result);
    case DevicePropertyEnumeratorName: {
        // The enumerator is the part of the device id before the first backslash: "ROOT\ABC" gives
        // "ROOT". Without a backslash, find returns npos and substr keeps the whole id.
        std::string e = dn->deviceId.substr(0, dn->deviceId.find('\\'));
        return kernel::Answer({e}, false, length, buffer, result);
    }
    case DevicePropertyAddress:
        return kernel::AnswerUlong(dn->caps.Address, length, buffer, result);
    case DevicePropertyUINumber:
        return kernel::AnswerUlong(dn->caps.UINumber, length, buffer, result);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS IoOpenDeviceRegistryKey(PDEVICE_OBJECT device, ULONG type, ACCESS_MASK access, PHANDLE handle)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoOpenDeviceRegistryKey");
    *handle = nullptr;
    Devnode* dn = device ? PnpManager::Get().Find(device) : nullptr;
    if (!dn || dn->instancePath.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string path = "\\Registry\\Machine\\System\\CurrentControlSet\\";
    std::string node;
    if (type == PLUGPLAY_REGKEY_DEVICE) {
        // node is the key that must already exist, and path is the key that gets opened. They
        // differ only here, so "Device Parameters" may be created on demand beneath an existing
        // node.
        node = "Enum\\" + dn->instancePath;
        path += node + "\\Device Parameters";
    } else if (type == PLUGPLAY_REGKEY_DRIVER) {
        if (dn->driverKey.empty())
            return STATUS_INVALID_PARAMETER;
        node = "Control\\Class\\" + dn->driverKey;
        path += node;
    } else {
        return STATUS_INVALID_PARAMETER;
    }
    // The node's keys are Plug and Play's: a node that setup has removed meanwhile is not made
    // again by its driver's late writes.
    HKEY existing = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, ("System\\CurrentControlSet\\" + node).c_str(), 0, KEY_READ, &existing) !=
        ERROR_SUCCESS)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    RegCloseKey(existing);
    std::vector<WCHAR> w = kernel::Widen(path);
    UNICODE_STRING name;
    RtlInitUnicodeString(&name, w.data());
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &name, OBJ_CASE_INSENSITIVE | OBJ_KERNEL_HANDLE, nullptr, nullptr);
    // ZwCreateKey opens the key or creates it if absent. An access mask of 0 is taken as
    // KEY_ALL_ACCESS. On success the caller owns the handle and has to close it.
    return ZwCreateKey(handle, access ? access : KEY_ALL_ACCESS, &oa, 0, nullptr, 0, nullptr);
}

NTSTATUS IoRegisterDeviceInterface(PDEVICE_OBJECT pdo, const GUID* guid, PUNICODE_STRING reference,
                                   PUNICODE_STRING link)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoRegisterDeviceInterface");
    Devnode* dn = pdo ? PnpManager::Get().Find(pdo) : nullptr;
    if (!dn || dn->instancePath.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    std::string text = "\\??\\" + dn->instancePath;
    for (size_t i = 4; i < text.size(); i++)
        if (text[i] == '\\')
            text[i] = '#';
    std::string guidText = kernel::GuidText(guid);
    text += "#" + guidText;
    if (reference && reference->Length)
        text += "\\" + kernel::Narrow(reference);
    std::vector<WCHAR> w = kernel::Widen(text);
    // The buffer passes to the caller, who must free it. It is allocated before the table is
    // changed, so a failed allocation registers nothing.
    link->Buffer = static_cast<PWSTR>(ExAllocatePoolWithTag(PagedPool, w.size() * 2, POOL_TAG('S', 't', 'r', 'g')));
    if (!link->Buffer)
        return STATUS_INSUFFICIENT_RESOURCES;
    memcpy(link->Buffer, w.data(), w.size() * 2);
    // Length leaves out the terminating zero that Widen supplies, and MaximumLength includes it.
    link->Length = USHORT((w.size() - 1) * 2);
    link->MaximumLength = USHORT(w.size() * 2);
    std::lock_guard<std::mutex> lk(kernel::g_interfacesLock);
    // Registering the same link again reuses its entry and leaves enabled as it was, so an active
    // interface stays active.
    kernel::Interface& i = kernel::g_interfaces[kernel::Lower(text)];
    i.pdo = pdo;
    i.guid = guidText;
    i.link = text;
    return STATUS_SUCCESS;
}

NTSTATUS IoSetDeviceInterfaceState(PUNICODE_STRING link, BOOLEAN enable)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoSetDeviceInterfaceState");
    std::string text = kernel::Narrow(link);
    PDEVICE_OBJECT pdo;
    {
        std::lock_guard<std::mutex> lk(kernel::g_interfacesLock);
        auto it = kernel::g_interfaces.find(kernel::Lower(text));
        if (it == kernel::g_interfaces.end())
            return STATUS_OBJECT_NAME_NOT_FOUND;
        // Asking for the state the interface already has succeeds at once, without creating or
        // deleting the symbolic link a second time.
        if (bool(enable) == it->second.enabled)
            return STATUS_SUCCESS;
        it->second.enabled = enable != FALSE;
        pdo = it->second.pdo;
    }
    kernel::IoManager& io = kernel::IoManager::Get();
    if (!enable)
        return io.DeleteLink(text) == STATUS_SUCCESS ? STATUS_SUCCESS : STATUS_SUCCESS;
    // The link's target is the device object's name, so an unnamed device object cannot be
    // enabled.
    if (Private(pdo)->name.empty())
        return STATUS_INVALID_DEVICE_REQUEST;
    return io.CreateLink(text, Private(pdo)->name, true);
}

// Returns the number of enabled interfaces. The count comes from the full list, so it holds even
// when buffer is null or the copied text is cut to size, which snprintf still terminates.
ULONG KtGetDeviceInterfaces(const GUID* guid, char* buffer, SIZE_T size)
{
    std::string list = kernel::EnabledInterfaces(kernel::GuidText(guid));
    if (buffer && size)
        snprintf(buffer, size, "%s", list.c_str());
    ULONG n = 0;
    for (char c : list)
        n += c == '\n';
    return n;
}

}  // extern "C"
