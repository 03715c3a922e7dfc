// Device information sets: the nodes under Enum, their properties, keys and install parameters.
#include "platform/setupapi/deviceset.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>

namespace platform::setupapi {

// Gives SetupDi callers lists of device nodes kept in the registry. A handle is the address of a
// DeviceSet listed in g_sets, and SP_DEVINFO_DATA names an element by the id in its Reserved
// field. Calls resolve these through FindSet and FindElement, then build a registry path from the
// element's instance id. The set holds ids, class GUIDs and install parameters, while properties
// and keys are read from the registry at each call. g_setsLock guards the list of sets, and a
// set's own lock guards its elements and parameters.
const char* const kEnumPath = "System\\CurrentControlSet\\Enum";
const char* const kClassPath = "System\\CurrentControlSet\\Control\\Class";

namespace {

std::mutex g_setsLock;
std::set<DeviceSet*> g_sets;

// The type is used when a property is written; a read reports the type found in the registry.
struct PropertyRow {
    DWORD code;
    const char* value;
    DWORD type;
};

// Also the list of supported codes: one without a row is refused with ERROR_INVALID_REG_PROPERTY,
// for reading and for writing.
const PropertyRow kProperties[] = {
    {SPDRP_DEVICEDESC, "DeviceDesc", REG_SZ},
    {SPDRP_HARDWAREID, "HardwareID", REG_MULTI_SZ},
    {SPDRP_COMPATIBLEIDS, "CompatibleIDs", REG_MULTI_SZ},
    {SPDRP_SERVICE, "Service", REG_SZ},
    {SPDRP_CLASS, "Class", REG_SZ},
    {SPDRP_CLASSGUID, "ClassGUID", REG_SZ},
    {SPDRP_DRIVER, "Driver", REG_SZ},
    {SPDRP_CONFIGFLAGS, "ConfigFlags", REG_DWORD},
    {SPDRP_MFG, "Mfg", REG_SZ},
    {SPDRP_FRIENDLYNAME, "FriendlyName", REG_SZ},
    {SPDRP_LOCATION_INFORMATION, "LocationInformation", REG_SZ},
};

const PropertyRow* FindProperty(DWORD code)
{
    for (const PropertyRow& p : kProperties)
        if (p.code == code)
            return &p;
    return nullptr;
}

bool Fail(DWORD error)
{
    SetLastError(error);
    return false;
}

// Calls that return a key signal failure with INVALID_HANDLE_VALUE, not with null, so callers must
// test for that.
HKEY FailKey(DWORD error)
{
    SetLastError(error);
    return reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
}

// Collects the names before the caller works on them, so nothing done to the keys afterwards
// shifts the index. The first failed call ends the list, whatever its reason.
std::vector<std::string> SubKeys(HKEY key)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; i++) {
        char name[256];
        // Reset on each round, because the call replaces it with the length of the name, without
        // its terminator.
        DWORD size = sizeof name;
        if (RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        names.emplace_back(name, size);
    }
    return names;
}

// Every instance id under Enum, in enumeration order.
std::vector<std::string> AllNodes()
{
    // Walks three levels: enumerator, device, instance. Keys "USB", "X" and "1" give the id
    // "USB\X\1". A key that cannot be opened is skipped with what lies below it.
    std::vector<std::string> ids;
    HKEY top = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumPath, 0, KEY_READ, &top) != ERROR_SUCCESS)
        return ids;
    for (const std::string& enumerator : SubKeys(top)) {
        HKEY e = nullptr;
        if (RegOpenKeyExA(top, enumerator.c_str(), 0, KEY_READ, &e) != ERROR_SUCCESS)
            continue;
        for (const std::string& device : SubKeys(e)) {
            HKEY d = nullptr;
            if (RegOpenKeyExA(e, device.c_str(), 0, KEY_READ, &d) != ERROR_SUCCESS)
                continue;
            for (const std::string& instance : SubKeys(d))
                ids.push_back(enumerator + "\\" + device + "\\" + instance);
            RegCloseKey(d);
        }
        RegCloseKey(e);
    }
    RegCloseKey(top);
    return ids;
}

// Returns false with an all-zero GUID when the value is missing or malformed. Clearing it first
// matters, as ParseGuid leaves its output alone on failure.
bool ReadNodeClass(const std::string& instanceId, GUID& guid)
{
    std::vector<std::string> text = ReadStrings(HKEY_LOCAL_MACHINE, DeviceNodePath(instanceId), "ClassGUID");
    guid = GUID{};
    return !text.empty() && ParseGuid(text[0], guid);
}

// A byte compare is enough, since the fields of a GUID leave no padding between them.
bool SameGuid(const GUID& a, const GUID& b)
{
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// Takes no lock: the caller holds set->lock, or the handle has not been given out yet. Ids count
// upwards and are not handed out again after a removal, so old SP_DEVINFO_DATA does not match a
// newer element.
DWORD AddElement(DeviceSet* set, const std::string& instanceId, const GUID& guid)
{
    auto element = std::make_shared<DeviceElement>();
    element->id = set->nextId++;
    element->instanceId = instanceId;
    element->classGuid = guid;
    element->params.cbSize = sizeof element->params;
    set->elements.push_back(element);
    return element->id;
}

// Reserved is what FindElement searches by later. cbSize is left as the caller set it.
void FillData(const DeviceElement& element, PSP_DEVINFO_DATA data)
{
    data->ClassGuid = element.classGuid;
    data->DevInst = element.id;
    data->Reserved = element.id;
}

// A key path for the device key kind; "" with the error set when there is none.
std::string DevKeyPath(const DeviceElement& element, DWORD keyType, bool create)
{
    // Built without a look at the registry; whether the key exists shows when the caller opens it.
    if (keyType == DIREG_DEV)
        return DeviceNodePath(element.instanceId) + "\\Device Parameters";
    if (keyType != DIREG_DRV) {
        SetLastError(ERROR_INVALID_FLAGS);
        return "";
    }
    // The software key is found through the node's Driver value. With create set, a missing one is
    // made and linked to the node.
    std::string path = SoftwareKeyPath(element.instanceId);
    if (path.empty() && create)
        path = MakeSoftwareKey(element.instanceId, element.classGuid);
    // Also reached when MakeSoftwareKey failed, so its own cause is not passed on.
    if (path.empty())
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
    return path;
}

bool NodeExists(const std::string& instanceId)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceNodePath(instanceId).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

// Wants exactly three non-empty parts: "USB\X\1" passes, "USB\X" and "USB\X\" do not. A shorter id
// would name a key above the instance level.
bool ThreeParts(const std::string& id)
{
    size_t first = id.find('\\');
    if (first == std::string::npos || first == 0)
        return false;
    size_t second = id.find('\\', first + 1);
    return second != std::string::npos && second > first + 1 && second + 1 < id.size() &&
           id.find('\\', second + 1) == std::string::npos;
}

}  // namespace

// The path is relative to HKEY_LOCAL_MACHINE, and the id is joined on unchecked.
std::string DeviceNodePath(const std::string& instanceId)
{
    return std::string(kEnumPath) + "\\" + instanceId;
}

// Looks the address up before anything reads through it, so a null, destroyed or invalid handle
// sets ERROR_INVALID_HANDLE. The lock ends with the call, so the pointer is good only until the
// set is destroyed.
DeviceSet* FindSet(HDEVINFO handle)
{
    auto* set = static_cast<DeviceSet*>(handle);
    std::lock_guard<std::mutex> hold(g_setsLock);
    if (!set || g_sets.count(set) == 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return set;
}

// Returns shared ownership, so the element stays alive for the caller even if another thread drops
// it from the set. On failure the last error is set, and a bad handle is reported before bad data.
std::shared_ptr<DeviceElement> FindElement(HDEVINFO handle, PSP_DEVINFO_DATA data)
{
    DeviceSet* set = FindSet(handle);
    if (!set)
        return nullptr;
    // cbSize must be filled in by the caller; it shows that the structure has the layout expected
    // here.
    if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(set->lock);
    for (auto& element : set->elements)
        if (element->id == data->Reserved)
            return element;
    SetLastError(ERROR_NO_SUCH_DEVINST);
    return nullptr;
}

// Takes the element out of the set and leaves the registry node alone. An id that is not there
// changes nothing.
void DropElement(HDEVINFO handle, DWORD id)
{
    DeviceSet* set = FindSet(handle);
    if (!set)
        return;
    std::lock_guard<std::mutex> hold(set->lock);
    set->elements.erase(std::remove_if(set->elements.begin(), set->elements.end(),
                                       [id](const std::shared_ptr<DeviceElement>& e) { return e->id == id; }),
                        set->elements.end());
}

std::string GuidText(const GUID& g)
{
    // The text has 38 characters (32 digits, 4 dashes, 2 braces), which with the terminator makes
    // 39.
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                  g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                  g.Data4[7]);
    return text;
}

bool ParseGuid(const std::string& text, GUID& g)
{
    unsigned d1, d2, d3, b[8];
    int used = 0;
    // The 11 fields are already counted before the closing brace is matched. %n is stored only
    // after that brace, so used == 38 proves that it was there and that nothing follows it.
    if (text.size() != 38 ||
        std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%n", &d1, &d2, &d3, &b[0], &b[1], &b[2],
                    &b[3], &b[4], &b[5], &b[6], &b[7], &used) != 11 ||
        used != 38)
        return false;
    g.Data1 = d1;
    g.Data2 = static_cast<uint16_t>(d2);
    g.Data3 = static_cast<uint16_t>(d3);
    for (int i = 0; i < 8; i++)
        g.Data4[i] = static_cast<uint8_t>(b[i]);
    return true;
}

// Gives the bytes as stored, including any string terminators. An empty value counts as found,
// with empty data.
bool ReadRaw(HKEY key, const char* name, std::string& data, DWORD* type)
{
    DWORD size = 0, t = 0;
    if (RegQueryValueExA(key, name, nullptr, &t, nullptr, &size) != ERROR_SUCCESS)
        return false;
    data.assign(size, '\0');
    if (size && RegQueryValueExA(key, name, nullptr, &t, reinterpret_cast<BYTE*>(&data[0]), &size) != ERROR_SUCCESS)
        return false;
    // The value may have become shorter between the two queries. If it grew, the second query
    // fails and so does the read.
    data.resize(size);
    if (type)
        *type = t;
    return true;
}

// A missing key or value, a type that is not text and an empty string all give an empty list. The
// REG_MULTI_SZ bytes "a\0b\0\0" give "a" from offset 0 and "b" from offset 2, then stop at offset
// 4.
std::vector<std::string> ReadStrings(HKEY top, const std::string& path, const char* name)
{
    std::vector<std::string> strings;
    HKEY key = nullptr;
    if (RegOpenKeyExA(top, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return strings;
    std::string data;
    DWORD type = 0;
    if (ReadRaw(key, name, data, &type) && (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ)) {
        size_t start = 0;
        while (start < data.size()) {
            size_t end = data.find('\0', start);
            // Stored text may lack its terminator; it then runs to the end of the data.
            if (end == std::string::npos)
                end = data.size();
            // An empty string marks the end of a REG_MULTI_SZ list.
            if (end == start)
                break;
            strings.push_back(data.substr(start, end - start));
            if (type != REG_MULTI_SZ)
                break;
            start = end + 1;
        }
    }
    RegCloseKey(key);
    return strings;
}

// The Driver value holds a path below the Class key, a class GUID and a number such as
// "{...}\0003". An empty result means the node has no such value; the key itself is not checked.
std::string SoftwareKeyPath(const std::string& instanceId)
{
    std::vector<std::string> driver = ReadStrings(HKEY_LOCAL_MACHINE, DeviceNodePath(instanceId), "Driver");
    if (driver.empty())
        return "";
    return std::string(kClassPath) + "\\" + driver[0];
}

// Safe to repeat: a node that already has a Driver value keeps it. Otherwise it gets the first
// free number from 0000 to 9999 under its class.
std::string MakeSoftwareKey(const std::string& instanceId, const GUID& classGuid)
{
    std::string existing = SoftwareKeyPath(instanceId);
    if (!existing.empty())
        return existing;
    // Opened before the search, so a missing node does not leave behind a class key that belongs
    // to nothing.
    HKEY node = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceNodePath(instanceId).c_str(), 0, KEY_ALL_ACCESS, &node) !=
        ERROR_SUCCESS)
        return "";
    std::string driver;
    for (int i = 0; i < 10000 && driver.empty(); i++) {
        char sub[16];
        std::snprintf(sub, sizeof sub, "%04d", i);
        std::string candidate = GuidText(classGuid) + "\\" + sub;
        std::string path = std::string(kClassPath) + "\\" + candidate;
        HKEY probe = nullptr;
        // RegCreateKeyExA also succeeds on a key that exists, so this probe is what tells a taken
        // number from a free one.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
            RegCloseKey(probe);
            continue;
        }
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &probe,
                            nullptr) != ERROR_SUCCESS)
            break;
        RegCloseKey(probe);
        driver = candidate;
    }
    // This value is the link by which SoftwareKeyPath finds the key later. The size includes the
    // terminator.
    if (!driver.empty())
        RegSetValueExA(node, "Driver", 0, REG_SZ, reinterpret_cast<const BYTE*>(driver.c_str()),
                       static_cast<DWORD>(driver.size() + 1));
    RegCloseKey(node);
    return driver.empty() ? "" : std::string(kClassPath) + "\\" + driver;
}

}  // namespace platform::setupapi

using namespace platform::setupapi;

extern "C" {

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* ClassGuid, HWND)
{
    auto* set = new DeviceSet;
    // Set here so that parameters copied out later carry a valid cbSize.
    set->params.cbSize = sizeof set->params;
    // The class limits what SetupDiOpenDeviceInfoA may add; without one, nodes of any class are
    // accepted.
    if (ClassGuid) {
        set->hasClass = true;
        set->classGuid = *ClassGuid;
    }
    // Listed last, when the set is complete.
    std::lock_guard<std::mutex> hold(g_setsLock);
    g_sets.insert(set);
    return set;
}

// Takes a snapshot of the nodes; those created later do not appear in it. The enumerator string is
// ignored, and of the flags just DIGCF_ALLCLASSES and DIGCF_DEVICEINTERFACE are looked at.
HDEVINFO SetupDiGetClassDevsA(const GUID* ClassGuid, LPCSTR, HWND hwndParent, DWORD Flags)
{
    bool all = (Flags & DIGCF_ALLCLASSES) != 0;
    if ((Flags & DIGCF_DEVICEINTERFACE) || (!all && !ClassGuid)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // With DIGCF_ALLCLASSES a class GUID from the caller is dropped, so the set has no class
    // limit.
    HDEVINFO handle = SetupDiCreateDeviceInfoList(all ? nullptr : ClassGuid, hwndParent);
    auto* set = static_cast<DeviceSet*>(handle);
    for (const std::string& id : AllNodes()) {
        GUID guid{};
        bool known = ReadNodeClass(id, guid);
        // A node without a readable ClassGUID is listed only when all classes are wanted, and then
        // with a zero GUID.
        if (!all && !(known && SameGuid(guid, *ClassGuid)))
            continue;
        AddElement(set, id, guid);
    }
    return handle;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet)
{
    auto* set = static_cast<DeviceSet*>(DeviceInfoSet);
    {
        // Once the set is off the list, FindSet refuses the handle and a second destroy fails
        // here, so one caller at most reaches the delete.
        std::lock_guard<std::mutex> hold(g_setsLock);
        if (!set || g_sets.erase(set) == 0) {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    delete set;
    return TRUE;
}

// Callers count up from 0 until ERROR_NO_MORE_ITEMS. The index is a position, not an id: after
// element 2 is deleted, the former element 3 answers to 2.
BOOL SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData)
{
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    if (!DeviceInfoData || DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard<std::mutex> hold(set->lock);
    if (MemberIndex >= set->elements.size())
        return Fail(ERROR_NO_MORE_ITEMS);
    FillData(*set->elements[MemberIndex], DeviceInfoData);
    return TRUE;
}

BOOL SetupDiOpenDeviceInfoA(HDEVINFO DeviceInfoSet, LPCSTR DeviceInstanceId, HWND, DWORD,
                            PSP_DEVINFO_DATA DeviceInfoData)
{
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    // The output is optional, but a wrong size is refused before the set is changed.
    if (DeviceInfoData && DeviceInfoData->cbSize != sizeof(SP_DEVINFO_DATA))
        return Fail(ERROR_INVALID_USER_BUFFER);
    if (!DeviceInstanceId || !ThreeParts(DeviceInstanceId))
        return Fail(ERROR_INVALID_DEVINST_NAME);
    if (!NodeExists(DeviceInstanceId))
        return Fail(ERROR_NO_SUCH_DEVINST);
    GUID guid{};
    ReadNodeClass(DeviceInstanceId, guid);
    // A node without a readable class has a zero GUID here, so a set made for a real class refuses
    // it.
    if (set->hasClass && !SameGuid(guid, set->classGuid))
        return Fail(ERROR_CLASS_MISMATCH);
    // Held over both search and insertion, so two threads opening the same id cannot add it twice.
    std::lock_guard<std::mutex> hold(set->lock);
    for (auto& element : set->elements) {
        // Registry key names ignore case, so ids that differ only in case mean the same node. The
        // spelling already in the set stays.
        if (strcasecmp(element->instanceId.c_str(), DeviceInstanceId) == 0) {
            if (DeviceInfoData)
                FillData(*element, DeviceInfoData);
            return TRUE;
        }
    }
    DWORD id = AddElement(set, DeviceInstanceId, guid);
    // The new element is sure to be the last one, because the lock is still held.
    if (DeviceInfoData)
        FillData(*set->elements.back(), DeviceInfoData);
    (void)id;
    return TRUE;
}

// Changes the set only; the node stays in the registry and can be opened again.
BOOL SetupDiDeleteDeviceInfo(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FALSE;
    DropElement(DeviceInfoSet, element->id);
    return TRUE;
}

BOOL SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, LPSTR DeviceInstanceId,
                                 DWORD DeviceInstanceIdSize, LPDWORD RequiredSize)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FALSE;
    DWORD needed = static_cast<DWORD>(element->instanceId.size() + 1);
    // Filled in before the buffer test, so a call without a buffer fails with
    // ERROR_INSUFFICIENT_BUFFER but still tells the size, terminator included.
    if (RequiredSize)
        *RequiredSize = needed;
    if (!DeviceInstanceId || DeviceInstanceIdSize < needed)
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(DeviceInstanceId, element->instanceId.c_str(), needed);
    return TRUE;
}

BOOL SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       LPDWORD PropertyRegDataType, PBYTE PropertyBuffer,
                                       DWORD PropertyBufferSize, LPDWORD RequiredSize)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FALSE;
    const PropertyRow* property = FindProperty(Property);
    if (!property)
        return Fail(ERROR_INVALID_REG_PROPERTY);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceNodePath(element->instanceId).c_str(), 0, KEY_READ, &key) !=
        ERROR_SUCCESS)
        return Fail(ERROR_NO_SUCH_DEVINST);
    std::string data;
    DWORD type = 0;
    bool found = ReadRaw(key, property->value, data, &type);
    // Closed before the results are looked at, so none of the returns below leaks the key.
    RegCloseKey(key);
    if (!found)
        return Fail(ERROR_INVALID_DATA);
    // The stored type, which can differ from the one in kProperties. Type and size are both given
    // even when the buffer turns out too small.
    if (PropertyRegDataType)
        *PropertyRegDataType = type;
    if (RequiredSize)
        *RequiredSize = static_cast<DWORD>(data.size());
    if (!PropertyBuffer || PropertyBufferSize < data.size())
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(PropertyBuffer, data.data(), data.size());
    return TRUE;
}

BOOL SetupDiSetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Property,
                                       const BYTE* PropertyBuffer, DWORD PropertyBufferSize)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FALSE;
    const PropertyRow* property = FindProperty(Property);
    if (!property)
        return Fail(ERROR_INVALID_REG_PROPERTY);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, DeviceNodePath(element->instanceId).c_str(), 0, KEY_ALL_ACCESS, &key) !=
        ERROR_SUCCESS)
        return Fail(ERROR_NO_SUCH_DEVINST);
    // A null buffer deletes the value. Otherwise the bytes are stored unchanged under the table's
    // type, so string terminators must be part of the caller's size.
    LONG result = PropertyBuffer
                      ? RegSetValueExA(key, property->value, 0, property->type, PropertyBuffer, PropertyBufferSize)
                      : RegDeleteValueA(key, property->value);
    RegCloseKey(key);
    // Deleting a value that is not there already has the wanted result.
    if (result == ERROR_FILE_NOT_FOUND && !PropertyBuffer)
        result = ERROR_SUCCESS;
    return result == ERROR_SUCCESS ? TRUE : Fail(static_cast<DWORD>(result));
}

// Opens but never creates. The caller owns the returned key and closes it with RegCloseKey.
HKEY SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD,
                          DWORD KeyType, REGSAM samDesired)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FailKey(GetLastError());
    // Both scopes lead to the same key; other values are refused.
    if (Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC)
        return FailKey(ERROR_INVALID_FLAGS);
    std::string path = DevKeyPath(*element, KeyType, false);
    if (path.empty())
        return FailKey(GetLastError());
    HKEY key = nullptr;
    LONG result = RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, samDesired, &key);
    // A key that was never made gets the setup error for it, not the plain file error.
    if (result == ERROR_FILE_NOT_FOUND)
        return FailKey(ERROR_KEY_DOES_NOT_EXIST);
    if (result != ERROR_SUCCESS)
        return FailKey(static_cast<DWORD>(result));
    return key;
}

HKEY SetupDiCreateDevRegKeyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope, DWORD,
                             DWORD KeyType, void*, LPCSTR)
{
    auto element = FindElement(DeviceInfoSet, DeviceInfoData);
    if (!element)
        return FailKey(GetLastError());
    if (Scope != DICS_FLAG_GLOBAL && Scope != DICS_FLAG_CONFIGSPECIFIC)
        return FailKey(ERROR_INVALID_FLAGS);
    // RegCreateKeyExA makes missing parent keys too, so without this test a deleted node would
    // come back as a bare key.
    if (!NodeExists(element->instanceId))
        return FailKey(ERROR_NO_SUCH_DEVINST);
    // For DIREG_DRV this can already create the class key and write the node's Driver value.
    std::string path = DevKeyPath(*element, KeyType, true);
    if (path.empty())
        return FailKey(GetLastError());
    HKEY key = nullptr;
    // Opens the key if it exists, so a repeated call keeps the values in it.
    LONG result =
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
    if (result != ERROR_SUCCESS)
        return FailKey(static_cast<DWORD>(result));
    return key;
}

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams)
{
    if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) {
        // When handle and structure are both bad, the handle's error is the one reported.
        if (!FindSet(DeviceInfoSet))
            return FALSE;
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // With device data the element's own parameters are meant, without it those of the whole set.
    if (DeviceInfoData) {
        auto element = FindElement(DeviceInfoSet, DeviceInfoData);
        if (!element)
            return FALSE;
        DeviceSet* set = FindSet(DeviceInfoSet);
        // FindElement has let go of this lock, so it is taken again to keep a concurrent change
        // from being copied half done.
        std::lock_guard<std::mutex> hold(set->lock);
        *DeviceInstallParams = element->params;
        return TRUE;
    }
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    std::lock_guard<std::mutex> hold(set->lock);
    *DeviceInstallParams = set->params;
    return TRUE;
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                    PSP_DEVINSTALL_PARAMS_A DeviceInstallParams)
{
    if (!DeviceInstallParams || DeviceInstallParams->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) {
        if (!FindSet(DeviceInfoSet))
            return FALSE;
        return Fail(ERROR_INVALID_USER_BUFFER);
    }
    // The path is a fixed array from the caller; once stored it can be read as a string without
    // running past its end.
    if (!std::memchr(DeviceInstallParams->DriverPath, '\0', sizeof DeviceInstallParams->DriverPath))
        return Fail(ERROR_INVALID_PARAMETER);
    if (DeviceInfoData) {
        auto element = FindElement(DeviceInfoSet, DeviceInfoData);
        if (!element)
            return FALSE;
        DeviceSet* set = FindSet(DeviceInfoSet);
        std::lock_guard<std::mutex> hold(set->lock);
        // The whole structure is replaced, so a caller that wants to change one field must fetch
        // the current parameters first.
        element->params = *DeviceInstallParams;
        return TRUE;
    }
    DeviceSet* set = FindSet(DeviceInfoSet);
    if (!set)
        return FALSE;
    std::lock_guard<std::mutex> hold(set->lock);
    set->params = *DeviceInstallParams;
    return TRUE;
}

}  // extern "C"
