/*
 * Takes an installed serial-port driver package off the machine: its devices, registry keys,
 * driver and utility files, Start Menu shortcuts and INF files. RemoveRegistryEntries lets setup
 * remove the devices first and deletes registry keys afterwards, because the device nodes can only
 * be opened while their keys exist; RemoveFiles is the separate step for the disk. Most steps
 * share one pattern: log the intent, try, log the failure, clear a result and carry on, so that
 * one stubborn key or file does not stop the rest. WalkSubkeys drives the key deletions, with a
 * callback that decides for each subkey and reports back whether it is gone. The steps share the
 * log handle, the OsFlags bits that choose between the Windows 9x, NT and NT 6 ways, and the
 * vendor table kUninstallVendors.
 */
#include "tarnwick/uninstaller.h"

#include "tarnwick/osflags.h"
#include "tarnwick/runtimefunctions.h"

#include "platform/common/filehandles.h"
#include "platform/common/moduletable.h"
#include "platform/common/root.h"
#include "platform/devices/devices.h"
#include "platform/mfc/messagebox.h"
#include "platform/setupapi/setupapi.h"
#include "platform/system/aclapi.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"
#include "platform/system/processstart.h"
#include "platform/system/token.h"

#include <strings.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

// A formatted log text holds at most this many characters.
const size_t kLogTextMax = 271;

// These two GUIDs are spelled again as text in kPortsClassKey and kMakerClassKey below. Setup
// calls use the binary form and registry calls the text, so a change to one needs the same change
// to the other.
const GUID kPortsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID kMakerClass = {0x6E2B91C4, 0x3F7A, 0x4D58, {0xA1, 0xE6, 0x0B, 0x9C, 0x72, 0xD4, 0xF8, 0x15}};

const char* const kMakerClassKey =
    "System\\CurrentControlSet\\Control\\Class\\{6E2B91C4-3F7A-4D58-A1E6-0B9C72D4F815}";
const char* const kPortsClassKey =
    "System\\CurrentControlSet\\Control\\Class\\{4D36E978-E325-11CE-BFC1-08002BE10318}";
const char* const kMultiPortSerialClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{50906CB8-BA12-11D1-BF5D-0000F805F530}";
const char* const kEnumUsbKey = "SYSTEM\\CurrentControlSet\\Enum\\USB";
const char* const kEnumZovubKey = "SYSTEM\\CurrentControlSet\\Enum\\ZOVUB";
#ifdef TARNWICK_BUILD32
// The port co-installer is compared as a whole, entry point included, with the CoInstallers32
// value of a Ports class entry. The module name alone is compared with the part before the comma
// in the device package registrations.
const char* const kPortCoInstaller = "TarnCoIn.dll,OzvPortCoInstaller";
const char* const kCoInstallerModule = "TarnCoIn.dll";
#else
const char* const kPortCoInstaller = "TarnCoIn64.dll,TarnCoInstaller";
const char* const kCoInstallerModule = "TarnCoIn64.dll";
#endif
// RemoveOemInfs takes an INF file for one of the package's own only when this text, in exactly
// this case, is found near its start.
const char* const kInfMarker = "Tarnwick Installation Script";

// Hardware ids of the port types that may be removed. Another port in the Ports class, such as one
// built into the machine, matches none of them and stays.
const char* const kUninstallPortIds[] = {
    "TARNWICK_SERIAL_PORT",    "TARNWICK_QUICKDALE_PORT", "VRENK_SERIAL_PORT", "DUNMARROW_SERIAL_PORT",
    "TARNWICK_LOOKHAVEN_PORT", "TARNWICK_ZARK_PORT",      "GENERIC_SENSOR_PORT", "GENERIC_ZARK_PORT",
    "GENERIC_VIRTUAL_PORT",    "GENERIC_SERIAL_PORT",
};

// Products are compared after the vendor's mask is applied. With the mask 0x00FF of the first
// vendor, product 0x0140 becomes 0x40 and is in this list.
const WORD kTarnwickProducts[] = {
    0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E,
    0x0F, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D,
    0x1E, 0x1F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B,
};
const WORD kVendor3B71Products[] = {0xA758, 0xA794, 0xA225};
const WORD kVendor3B8EProducts[] = {0x0700};
const WORD kVendor3BA2Products[] = {0x0202, 0x0203, 0x0310, 0x0311, 0x0312};

// The package's files below the system folder, in the order they are removed.
struct PackageFile {
    // Starts with a backslash, since it is appended directly to the system folder's path.
    const char* name;
    bool utility;   // logged in the utility section
    bool atReboot;  // in use while the utility runs: deleted at the next start
};
// Entries with the utility flag have to stay together at the end: RemoveFiles writes the utility
// heading once, at the first of them, and does not switch back to the system section.
const PackageFile kPackageFiles[] = {
    {"\\Drivers\\tarnser64.sys", false, false}, {"\\Drivers\\ozvenum64.sys", false, false},
    {"\\tarncoin64.dll", false, false},         {"\\quilcoin64.dll", false, false},
    {"\\tarnwick64.exe", true, true},           {"\\tolvimar.exe", true, false},
    {"\\57160428.txt", true, true},
};

// Folder names below the common Programs folder of the Start Menu. One that does not exist is
// passed over without a log line.
const char* const kStartMenuFolders[] = {
    "Ferrovane",        "Ostrand",        "Halvec Corp",     "Grendar Technologies", "DunMarrow Systems",
    "Vrenk Systems",    "USB Serial Ports", "Korbish K7342C", "Morv USB",
};

bool InList(WORD product, const WORD* products, int count)
{
    for (int i = 0; i < count; ++i)
        if (products[i] == product)
            return true;
    return false;
}

// A string value read as text, cut at the returned length; false when it is missing or not
// a string.
bool ReadText(HKEY key, const char* name, char* text, DWORD size)
{
    // One byte is held back so that there is room for a terminator, because registry strings need
    // not be stored with one. A value longer than size - 1 bytes makes the query fail and reads as
    // missing, so size must be at least 1.
    DWORD type = 0, length = size - 1;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(text), &length) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_MULTI_SZ && type != REG_EXPAND_SZ)) {
        // The text is emptied on failure, so callers may compare it without looking at the return
        // value.
        text[0] = '\0';
        return false;
    }
    // For a REG_MULTI_SZ value the strings stay separated by their zero bytes, so a plain string
    // comparison by the caller sees just the first one.
    text[length < size ? length : size - 1] = '\0';
    return true;
}

bool HasValue(HKEY key, const char* name)
{
    // With no buffers given, the query answers only whether the value exists; its type and size do
    // not matter.
    return RegQueryValueExA(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The id is put in upper case so that two readings of the same device compare equal whatever their
// case. The result is empty when setup cannot supply the id.
std::string InstanceIdOf(HDEVINFO set, SP_DEVINFO_DATA* device)
{
    char id[512] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, device, id, sizeof(id), nullptr))
        return {};
    return Upper(id);
}

// Windows 9x deletes a key with its subkeys; NT only a key without them.
LONG DeleteKeyAsTheSystemDoes(HKEY parent, const char* name)
{
    return (OsFlags & OS_NT) ? RegDeleteKeyA(parent, name) : SHDeleteKeyA(parent, name);
}

// Must be called straight after the failed GetProcAddress, because it reads GetLastError itself.
// The message box holds up the uninstall until it is answered.
void WarnMissing(const char* function)
{
    char text[160];
    std::snprintf(text, sizeof(text), "Failed to create a handle to %s function.\nReturned Error #%d", function,
                  static_cast<int>(GetLastError()));
    AfxMessageBox(text, MB_OK | MB_ICONWARNING);
}

// What became of a subkey visited by WalkSubkeys.
enum class Visit {
    Kept,     // left: the walk goes on with the next index
    Deleted,  // gone: the walk reads the same index again (or, fromTheStart, the first subkey)
    Failed,   // its deletion failed: the walk goes on with the next index
};

// Visits the subkeys of key while they can be enumerated; returns the enumeration's last code
// (ERROR_NO_MORE_ITEMS when it got to the end).
LONG WalkSubkeys(HKEY key, const std::function<Visit(const char* name)>& visit, bool fromTheStart = false)
{
    // Deleting a subkey moves the later ones down by one. With subkeys A, B and C, deleting A at
    // index 0 puts B at index 0, so going on to index 1 would skip B; the index therefore advances
    // only past a subkey that is still there.
    DWORD index = 0;
    for (;;) {
        // Registry key names are at most 255 characters, so the buffer holds the longest with its
        // terminator. The length goes in and out of the call and has to be set again for each
        // subkey.
        char name[256];
        DWORD length = sizeof(name);
        LONG rc = RegEnumKeyExA(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS)
            return rc;
        Visit what = visit(name);
        // Failed is treated like Kept here, which is what lets the walk end: reading the same
        // index again after a failed deletion would meet the same subkey for ever. With
        // fromTheStart, a later successful deletion brings the walk back to such a subkey and it
        // is tried again.
        if (what != Visit::Deleted)
            ++index;
        else if (fromTheStart)
            index = 0;
    }
}

// Deletes one key with remove, between the lines the uninstall log holds for it: "Deleting
// registy key HKLM\<path><detail>..." before, ">>> Error deleting registry key <path><detail>"
// after a failure. detail is empty or " (NAME=value)"; where missingIsGone, a key that is not
// there counts as deleted.
bool DeleteKeyLogged(CUninstaller& uninstaller, const std::string& path, const std::string& detail,
                     const std::function<LONG()>& remove, bool missingIsGone = false)
{
    // Written before the deletion is tried, so the log shows what was being worked on even if the
    // call does not come back.
    uninstaller.Log("Deleting registy key HKLM\\%s%s...\r\n", path.c_str(), detail.c_str());
    LONG rc = remove();
    if (rc == ERROR_SUCCESS || (missingIsGone && rc == ERROR_FILE_NOT_FOUND))
        return true;
    uninstaller.Log(">>> Error deleting registry key %s%s\r\n", path.c_str(), detail.c_str());
    return false;
}

// DeleteKeyLogged for a subkey met by WalkSubkeys: a failure clears result.
Visit DeleteVisitedKey(CUninstaller& uninstaller, const std::string& path, const std::function<LONG()>& remove,
                       BOOL& result, const std::string& detail = std::string())
{
    // Translates the outcome for WalkSubkeys. result is only ever cleared here, never set, so an
    // earlier failure survives later successes.
    if (DeleteKeyLogged(uninstaller, path, detail, remove))
        return Visit::Deleted;
    result = FALSE;
    return Visit::Failed;
}

}  // namespace

// The order matters: Remove9xRegistryEntries takes entry 0 as the maker's own vendor, and the 9x
// removal loops over entries 1 to 3 because entry 0 has a routine of its own. Each count must
// match its product list, since the lookups trust it.
const UninstallVendor kUninstallVendors[4] = {
    {0x3B29, 0x00FF, kTarnwickProducts, static_cast<int>(sizeof(kTarnwickProducts) / sizeof(WORD))},
    {0x3B71, 0xFFFF, kVendor3B71Products, 3},
    {0x3B8E, 0xFFFF, kVendor3B8EProducts, 1},
    {0x3BA2, 0xFFFF, kVendor3BA2Products, 5},
};

// A character that is not a hexadecimal digit counts as 0 and is not reported, so the caller
// cannot tell it from a real zero.
int HexNibbleValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return 0;
}

// Reads exactly four characters, so the text must have at least that many. "A758" builds up as
// 0xA, 0xA7, 0xA75, 0xA758, while "00G1" gives 0x0001.
WORD ParseHexWord(const char* text)
{
    WORD value = 0;
    for (int i = 0; i < 4; ++i)
        value = static_cast<WORD>((value << 4) | HexNibbleValue(text[i]));
    return value;
}

// Enables a privilege for the whole process through its token. Windows 9x answers the token call
// with ERROR_CALL_NOT_IMPLEMENTED, which counts as success, so callers need no branch of their own
// for it.
BOOL EnableTokenPrivilege(LPCSTR privilege)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return GetLastError() == ERROR_CALL_NOT_IMPLEMENTED;  // Windows 9x has no tokens
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    // Privileges are named by text but adjusted by a LUID that is specific to the running system,
    // so it has to be looked up each time and cannot be a constant.
    BOOL ok = LookupPrivilegeValueA(nullptr, privilege, &tp.Privileges[0].Luid);
    if (ok) {
        tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
        ok = AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr);
    }
    CloseHandle(token);
    return ok;
}

// Opens the log and hooks up the removal of running devices. When the Windows folder or the log
// file cannot be had, m_hLog stays INVALID_HANDLE_VALUE and the uninstall runs without a log.
CUninstaller::CUninstaller() : m_hLog(INVALID_HANDLE_VALUE)
{
    // A device that setup removes leaves the running system too: the driver host, when one
    // runs, removes its device node (and with an adapter the adapter's ports).
    platform::setupapi::SetRunningDeviceRemoval([](const std::string& instanceId) {
        std::string reply;
        // The host's reply is dropped: whether the running device went away does not change the
        // result of the uninstall.
        platform::devices::HostCommand("remove " + instanceId, reply);
    });
    char windows[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryA(windows, sizeof(windows));
    if (n == 0 || n >= sizeof(windows))
        return;
    std::string path = std::string(windows) + "\\Tarnwick.log";
    // CREATE_ALWAYS empties the log of an earlier run, so the file describes one uninstall. The
    // handle stays open until the destructor.
    m_hLog = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

CUninstaller::~CUninstaller()
{
    if (m_hLog != INVALID_HANDLE_VALUE)
        CloseHandle(m_hLog);
}

// Formats one text and writes it at once, unbuffered by this class. Callers supply the line ends,
// and the format must match its arguments as for printf.
void CUninstaller::Log(const char* format, ...)
{
    if (m_hLog == INVALID_HANDLE_VALUE)
        return;
    char text[kLogTextMax + 1];
    va_list args;
    va_start(args, format);
    int n = std::vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    if (n < 0)
        return;
    // The length is measured, not taken from n, because vsnprintf returns the length the full text
    // would have had. A text of 300 characters gives n = 300 while the buffer holds 271, and
    // writing n bytes would run past its end.
    DWORD length = static_cast<DWORD>(std::strlen(text)), written = 0;
    DWORD saved = GetLastError();  // logging never changes the error a step reports
    WriteFile(m_hLog, text, length, &written, nullptr);
    SetLastError(saved);
}

// Compares whole ids without regard to case. A device's hardware id property is a list of strings,
// so a caller passing the raw property has only its first string tested.
bool CUninstaller::IsUninstallPortId(const char* hardwareId)
{
    for (const char* id : kUninstallPortIds)
        if (strcasecmp(id, hardwareId) == 0)
            return true;
    return false;
}

#ifdef TARNWICK_BUILD32
namespace {
BOOL RemoveRegistryEntries9x(CUninstaller& uninstaller);
}  // namespace
#endif

namespace {
void RemovePackageCoInstallers(CUninstaller& uninstaller);
}  // namespace

// Runs the registry half of the uninstall and goes on after failures, returning FALSE if one of
// the counted steps failed. The order is devices, service keys, the maker's class, port class
// entries, then what the enumerators still hold. On Windows 9x the 32-bit build goes a separate
// way, as the keys lie elsewhere there.
BOOL CUninstaller::RemoveRegistryEntries()
{
    Log("[Remove registry entries]\r\n");
#ifdef TARNWICK_BUILD32
    if (!(OsFlags & OS_NT))
        return RemoveRegistryEntries9x(*this);
#endif
    BOOL result = FALSE;
    if (RemovePortDevices()) {
        // Has to follow the removal of the ports: a port that is still listed counts as a user of
        // its COM number, and the number would stay reserved.
        ReleaseUnusedComNumbers();
        result = TRUE;
    }
    // Kept in a variable of its own so that the call is made even after a failure above; written
    // as result && RemoveDevicesOfClass(), it would be skipped.
    BOOL devices = RemoveDevicesOfClass();
    result = result && devices;

    struct TreeKey {
        const char* path;
        bool notOnNt6;
        bool acceptInvalidAccess;  // 1008 counts as success
    } trees[] = {
        {"SYSTEM\\CurrentControlSet\\Enum\\TarnSer", true, true},
        {"SYSTEM\\CurrentControlSet\\Services\\TarnSer", false, false},
        {"SYSTEM\\CurrentControlSet\\Services\\OzvEnum", false, false},
    };
    for (const TreeKey& tree : trees) {
        if (tree.notOnNt6 && (OsFlags & OS_NT6))
            continue;
        Log("Deleting registy key HKLM\\%s...\r\n", tree.path);
        LONG rc = DeleteRegistryTree(HKEY_LOCAL_MACHINE, tree.path);
        // A key that is not there counts as removed, so running the uninstall a second time does
        // not fail on the keys the first run deleted.
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND && !(tree.acceptInvalidAccess && rc == 1008)) {
            Log(">>> Error deleting registry key %s : %d\r\n", tree.path, static_cast<int>(rc));
            result = FALSE;
        }
    }

    // The maker's setup class: its subkeys one by one, then the class key itself.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerClassKey, 0, KEY_ALL_ACCESS, &key) == ERROR_SUCCESS) {
        LONG rc = WalkSubkeys(key, [&](const char* name) {
            return DeleteVisitedKey(*this, std::string(kMakerClassKey) + "\\" + name,
                                    [&] { return RegDeleteKeyA(key, name); }, result);
        });
        if (rc != ERROR_NO_MORE_ITEMS)
            result = FALSE;
        RegCloseKey(key);
    }
    Log("Deleting registy key HKLM\\%s...\r\n", kMakerClassKey);
    // Runs even when the class key could not be opened above. A missing key then ends in
    // ERROR_FILE_NOT_FOUND, which is accepted.
    LONG rc = DeleteRegistryTree(HKEY_LOCAL_MACHINE, kMakerClassKey);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        Log(">>> Error deleting registry key %s : %d\r\n", kMakerClassKey, static_cast<int>(rc));
        result = FALSE;
    }

    // The Ports class entries that register the port co-installer.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kPortsClassKey, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        // Unlike the maker's class above, a Ports class key that cannot be opened fails the step,
        // even when the reason is that it is missing.
        result = FALSE;
    } else {
        rc = WalkSubkeys(key, [&](const char* name) {
            HKEY subkey = nullptr;
            // Starts out empty so that an entry that cannot be opened or has no CoInstallers32
            // value matches nothing and is kept.
            char coInstallers[261] = {};
            if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &subkey) == ERROR_SUCCESS) {
                ReadText(subkey, "CoInstallers32", coInstallers, sizeof(coInstallers));
                RegCloseKey(subkey);
            }
            // Only the first string of the value is compared, and it must match module and entry
            // point in full. Entries of other makers' ports, with another co-installer or none,
            // stay.
            if (strcasecmp(coInstallers, kPortCoInstaller) != 0)
                return Visit::Kept;
            return DeleteVisitedKey(*this, std::string(kPortsClassKey) + "\\" + name,
                                    [&] { return RegDeleteKeyA(key, name); }, result,
                                    std::string(" (CoInstallers32=") + coInstallers + ")");
        });
        if (rc != ERROR_NO_MORE_ITEMS)
            result = FALSE;
        RegCloseKey(key);
    }

    // From here on result is left alone: the outcome of these last cleanups shows in the log at
    // most, not in the return value.
    ShellDeleteKey("System\\CurrentControlSet\\Enum\\Root\\TarnBus");
    for (const UninstallVendor& vendor : kUninstallVendors)
        NT5DeleteDeviceSubkeys(*this, vendor.vendorId, vendor.products, vendor.count, vendor.mask);
    RemovePackageCoInstallers(*this);
    return result;
}

// Scans one setup class and has setup remove the matching devices. Ports are chosen by hardware
// id; in the other class a device qualifies as soon as its manufacturer and location can be read.
// FALSE means only that the device list could not be had: a device that fails to go is logged and
// the scan continues.
BOOL CUninstaller::RemoveDevices(const GUID& setupClass, bool ports)
{
    // Without DIGCF_PRESENT the list also holds devices that are not plugged in at the moment, so
    // their entries are removed as well.
    HDEVINFO set = SetupDiGetClassDevsA(&setupClass, nullptr, nullptr, DIGCF_PROFILE);
    if (set == INVALID_HANDLE_VALUE) {
        Log(">>> SetupDiGetClassDevs() failed. (Error=%d)\r\n", static_cast<int>(GetLastError()));
        return FALSE;
    }
    // A device that reported its removal but is still listed is not tried again, so that the
    // scan from the start ends.
    std::set<std::string> removed;
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    DWORD index = 0;
    while (SetupDiEnumDeviceInfo(set, index, &device)) {
        // What the log names the device by: a port its hardware id (one of the port types), an
        // adapter its manufacturer and location.
        char first[100] = {}, second[100] = {};
        // One byte less than the buffer is offered, so the last byte stays zero from the
        // initialiser and the text is terminated whatever setup stores.
        bool wanted =
            ports ? SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_HARDWAREID, nullptr,
                                                      reinterpret_cast<BYTE*>(first), sizeof(first) - 1, nullptr) &&
                        IsUninstallPortId(first)
                  : SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_MFG, nullptr, reinterpret_cast<BYTE*>(first),
                                                      sizeof(first) - 1, nullptr) &&
                        SetupDiGetDeviceRegistryPropertyA(set, &device, SPDRP_LOCATION_INFORMATION, nullptr,
                                                          reinterpret_cast<BYTE*>(second), sizeof(second) - 1, nullptr);
        std::string instance = InstanceIdOf(set, &device);
        if (!wanted || removed.count(instance)) {
            ++index;
            continue;
        }
        if (ports) {
            SP_DEVINSTALL_PARAMS_A params{};
            params.cbSize = sizeof(params);
            if (SetupDiGetDeviceInstallParamsA(set, &device, &params)) {
                // DI_DONOTCALLCONFIGMG is added to the flags the device already has. If the
                // parameters cannot be read, the removal is tried without it.
                params.Flags |= DI_DONOTCALLCONFIGMG;
                SetupDiSetDeviceInstallParamsA(set, &device, &params);
            }
            Log("Removing %s...\r\n", first);
        } else {
            Log("Removing %s %s...\r\n", first, second);
        }
        if (SetupDiCallClassInstaller(DIF_REMOVE, set, &device)) {
            removed.insert(instance);
            // The list may have changed with the removal, so the scan starts over instead of
            // trusting the old index. The set of removed ids keeps a device that is still listed
            // from being removed again and again.
            index = 0;
            continue;
        }
        // Read before anything else is called, since a later call may overwrite the thread's last
        // error.
        DWORD error = GetLastError();
        if (ports)
            Log(">>> Error removing %s (Error=%d)\r\n", first, static_cast<int>(error));
        else
            Log(">>> Error removing %s %s (Error=%ul)\r\n", first, second, static_cast<unsigned>(error));
        ++index;
    }
    // The loop ends when the enumeration fails, and running out of devices is one such failure.
    // Only the error code tells the normal end from a real problem.
    DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_ITEMS)
        Log(">>> SetupDiEnumDeviceInfo() failed. (Error=%d)\r\n", static_cast<int>(error));
    SetupDiDestroyDeviceInfoList(set);
    return TRUE;
}

BOOL CUninstaller::RemovePortDevices()
{
    return RemoveDevices(kPortsClass, true);
}

// Gives back COM numbers in the system's database of reserved ports. It first marks the numbers
// that the remaining devices of the Ports class use, then releases the others from 1 to 256.
// Nothing is reported to the caller.
void CUninstaller::ReleaseUnusedComNumbers()
{
    HCOMDB database = nullptr;
    if (ComDbOpen(&database) != 0)
        return;
    // Indexed by the COM number itself, so element 0 is not used and 257 elements cover COM1 to
    // COM256.
    bool inUse[257] = {};
    HDEVINFO set = SetupDiGetClassDevsA(&kPortsClass, nullptr, nullptr, DIGCF_PROFILE);
    if (set != INVALID_HANDLE_VALUE) {
        SP_DEVINFO_DATA device{};
        device.cbSize = sizeof(device);
        for (DWORD index = 0; SetupDiEnumDeviceInfo(set, index, &device); ++index) {
            HKEY key = SetupDiOpenDevRegKey(set, &device, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
            // Setup reports a failed opening with INVALID_HANDLE_VALUE rather than null, so both
            // are tested. Such a device marks no number.
            if (!key || key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE))
                continue;
            char portName[21] = {};
            DWORD type = 0, size = 20;
            if (RegQueryValueExA(key, "PortName", nullptr, &type, reinterpret_cast<BYTE*>(portName), &size) ==
                    ERROR_SUCCESS &&
                strncasecmp(portName, "COM", 3) == 0 && std::isdigit(static_cast<unsigned char>(portName[3]))) {
                // "COM12" marks number 12 as in use. "LPT1" fails the prefix test, and "COM0" or
                // "COM300" falls outside the array and is ignored.
                int number = std::atoi(portName + 3);
                if (number >= 1 && number <= 256)
                    inUse[number] = true;
            }
            RegCloseKey(key);
        }
        SetupDiDestroyDeviceInfoList(set);
    }
    for (DWORD number = 1; number <= 256; ++number)
        if (!inUse[number])
            ComDbReleasePort(database, number);
    ComDbClose(database);
}

BOOL CUninstaller::RemoveDevicesOfClass()
{
    return RemoveDevices(kMakerClass, false);
}

// Deletes a key with everything below it, depth first, because RegDeleteKeyA on NT refuses a key
// that still has subkeys. It stops at the first failure and returns that code; subkeys deleted up
// to then stay deleted. ERROR_FILE_NOT_FOUND means the key was not there, and callers decide
// whether that is a failure.
LONG CUninstaller::DeleteRegistryTree(HKEY parent, LPCSTR subkey)
{
    HMODULE advapi = LoadLibraryA("advapi32.dll");
    if (!advapi)
        return ERROR_BADKEY;
    // The security functions are looked up at run time, so the program does not need them in order
    // to start. All three must be present before a key is touched.
    auto getSecurityInfo = reinterpret_cast<decltype(&GetSecurityInfo)>(GetProcAddress(advapi, "GetSecurityInfo"));
    if (!getSecurityInfo) {
        WarnMissing("GetSecurityInfo");
        FreeLibrary(advapi);
        return ERROR_PROC_NOT_FOUND;
    }
    auto setEntriesInAcl =
        reinterpret_cast<decltype(&SetEntriesInAclA)>(GetProcAddress(advapi, "SetEntriesInAclA"));
    if (!setEntriesInAcl) {
        WarnMissing("SetEntriesInAclA");
        FreeLibrary(advapi);
        return ERROR_PROC_NOT_FOUND;
    }
    auto setSecurityInfo = reinterpret_cast<decltype(&SetSecurityInfo)>(GetProcAddress(advapi, "SetSecurityInfo"));
    if (!setSecurityInfo) {
        WarnMissing("SetSecurityInfo");
        FreeLibrary(advapi);
        return ERROR_PROC_NOT_FOUND;
    }
    // An empty name has to be refused: RegOpenKeyExA would then open the parent itself, and the
    // loop below would delete the parent's whole contents.
    if (!subkey || !*subkey) {
        FreeLibrary(advapi);
        return ERROR_BADKEY;
    }

    HKEY key = nullptr;
    // Asks for just the rights used here: enumerating the subkeys, reading the access list
    // (READ_CONTROL) and replacing it (WRITE_DAC), and deleting.
    LONG rc = RegOpenKeyExA(parent, subkey, 0,
                            KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE | READ_CONTROL | WRITE_DAC | DELETE, &key);
    if (rc != ERROR_SUCCESS) {
        FreeLibrary(advapi);
        return rc;
    }
    if (OsFlags & (OS_NT5 | OS_NT6)) {
        // Let the Administrators group delete the key and everything below it.
        PACL oldDacl = nullptr, newDacl = nullptr;
        PSECURITY_DESCRIPTOR descriptor = nullptr;
        DWORD error = getSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, &oldDacl,
                                      nullptr, &descriptor);
        // The new list is built from the old one plus the extra right, so the entries that were
        // there are handed on to it.
        if (error == ERROR_SUCCESS)
            error = GrantAdministrators(DELETE, oldDacl, &newDacl, setEntriesInAcl);
        if (error == ERROR_SUCCESS)
            error = setSecurityInfo(key, SE_REGISTRY_KEY, DACL_SECURITY_INFORMATION, nullptr, nullptr, newDacl,
                                    nullptr);
        if (newDacl)
            LocalFree(newDacl);
        // oldDacl points into this descriptor and is not freed by itself. The descriptor may go
        // only now, after the new list has been built from the old one.
        if (descriptor)
            LocalFree(descriptor);
        if (error != ERROR_SUCCESS) {
            RegCloseKey(key);
            FreeLibrary(advapi);
            return static_cast<LONG>(error);
        }
    }
    // The three function pointers are dead from here on. The recursion below loads the library
    // again for each key.
    FreeLibrary(advapi);
    for (;;) {
        char name[256];
        DWORD length = sizeof(name);
        // Index 0 each time, because each pass either deletes the first subkey or leaves the
        // function. A failed deletion must return, or the loop would meet the same subkey for
        // ever.
        if (RegEnumKeyExA(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
            break;
        rc = DeleteRegistryTree(key, name);
        if (rc != ERROR_SUCCESS) {
            RegCloseKey(key);
            return rc;
        }
    }
    // The key's own handle is closed before the deletion, as Windows keeps a deleted key in being
    // until its last handle is closed.
    RegCloseKey(key);
    return RegDeleteKeyA(parent, subkey);
}

// Deletes a key below HKEY_LOCAL_MACHINE with its subkeys through the shell library. FALSE means
// only that the library lacks the function; without the library nothing is done and the answer is
// TRUE, and the outcome of the deletion itself is not passed on.
BOOL CUninstaller::ShellDeleteKey(LPCSTR path)
{
    HMODULE shlwapi = LoadLibraryA("shlwapi.dll");
    if (!shlwapi)
        return TRUE;
    auto deleteKey = reinterpret_cast<decltype(&SHDeleteKeyA)>(GetProcAddress(shlwapi, "SHDeleteKeyA"));
    if (!deleteKey) {
        WarnMissing("SHDeleteKeyA");
        FreeLibrary(shlwapi);
        return FALSE;
    }
    Log("Deleting registy key HKLM\\%s...\r\n", path);
    deleteKey(HKEY_LOCAL_MACHINE, path);
    FreeLibrary(shlwapi);
    return TRUE;
}

namespace {

// The package's co-installer registrations for device ids (the installed driver package's
// part): every value that names the package's co-installer module goes; others stay.
void RemovePackageCoInstallers(CUninstaller& uninstaller)
{
    const char* const packages = "System\\CurrentControlSet\\Control\\DevicePackages";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, packages, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return;
    // The names are collected first and deleted after the enumeration, since deleting a value
    // while enumerating would shift the indexes and make the loop skip values.
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        char data[512] = {};
        // Two bytes of the zeroed buffer are held back, so the data ends in two zero bytes even if
        // the stored value lacks them, and the walk over its strings below is sure to stop.
        DWORD nameSize = sizeof name, dataSize = sizeof data - 2, type = 0;
        if (RegEnumValueA(key, i, name, &nameSize, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataSize) !=
            ERROR_SUCCESS)
            break;
        if (type != REG_MULTI_SZ && type != REG_SZ)
            continue;
        for (const char* entry = data; *entry; entry += std::strlen(entry) + 1) {
            const char* comma = std::strchr(entry, ',');
            // Compares the part before the comma in full. In the 64-bit build
            // "TarnCoIn64.dll,TarnCoInstaller" gives length 14, the length of the module name, and
            // matches; "TarnCoIn64.dll2,X" gives 15 and does not.
            size_t length = comma ? static_cast<size_t>(comma - entry) : std::strlen(entry);
            if (length == std::strlen(kCoInstallerModule) && strncasecmp(entry, kCoInstallerModule, length) == 0) {
                names.emplace_back(name, nameSize);
                // One matching string is enough to drop the whole value, and leaving the loop here
                // keeps its name from being listed twice.
                break;
            }
        }
    }
    for (const std::string& name : names) {
        uninstaller.Log("Deleting registy value HKLM\\%s\\%s...\r\n", packages, name.c_str());
        LONG rc = RegDeleteValueA(key, name.c_str());
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            uninstaller.Log(">>> Error deleting registry value %s : %d\r\n", name.c_str(), static_cast<int>(rc));
    }
    RegCloseKey(key);
}

// Removes the device nodes below a device key of an enumerator through setup, as a device
// removal: each node leaves the running system and takes its software key with it. What is left
// of the key goes with its deletion.
void RemoveDeviceInstances(const std::string& keyPath)
{
    // What follows this prefix is the start of a device instance id. From
    // SYSTEM\CurrentControlSet\Enum\USB\VID_3B71&PID_A758 and its subkey 5 comes
    // USB\VID_3B71&PID_A758\5. A path outside Enum has no such ids, and nothing is done for it.
    const std::string enumPrefix = "SYSTEM\\CurrentControlSet\\Enum\\";
    if (keyPath.size() <= enumPrefix.size() || strncasecmp(keyPath.c_str(), enumPrefix.c_str(), enumPrefix.size()) != 0)
        return;
    std::vector<std::string> instances;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyPath.c_str(), 0, KEY_ENUMERATE_SUB_KEYS, &key) != ERROR_SUCCESS)
        return;
    WalkSubkeys(key, [&](const char* name) {
        // Only noted here. The nodes are removed after the walk and after the key is closed,
        // because the removal changes the very key being walked.
        instances.push_back(keyPath.substr(enumPrefix.size()) + "\\" + name);
        return Visit::Kept;
    });
    RegCloseKey(key);
    for (const std::string& instance : instances) {
        // A list without a class accepts a device of any class. Each instance gets a list of its
        // own, and one that cannot be opened or removed is passed over, leaving its key to the
        // deletion that follows.
        HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
        if (set == INVALID_HANDLE_VALUE)
            return;
        SP_DEVINFO_DATA data{};
        data.cbSize = sizeof data;
        if (SetupDiOpenDeviceInfoA(set, instance.c_str(), nullptr, 0, &data))
            SetupDiRemoveDevice(set, &data);
        SetupDiDestroyDeviceInfoList(set);
    }
}

// Deletes the vendor's keys below an enumerator key: every product of vendor 0x3B29, the
// listed products (masked) of the others. After a deletion the scan goes on from restartAt:
// the first subkey, or the same index.
BOOL DeleteVendorKeys(CUninstaller& uninstaller, HKEY key, const std::string& keyPath, const char* vendorText,
                      WORD vendorId, const WORD* products, int count, WORD mask, bool fromTheStart,
                      const char* enumerationError)
{
    BOOL result = TRUE;
    LONG rc = WalkSubkeys(
        key,
        [&](const char* name) {
            size_t size = std::strlen(name);
            // At least eight characters also makes it legal to read the last four below. The
            // comparison ignores case, as the enumerator's key names may come in either.
            bool candidate = size >= 8 && strncasecmp(name, vendorText, 8) == 0;
            // The product is taken from the last four characters of the name. VID_3B71&PID_A758
            // gives 0xA758, which is listed, and the key goes; VID_3B71&PID_A759 is not listed and
            // stays.
            if (candidate && vendorId != 0x3B29)
                candidate = InList(static_cast<WORD>(ParseHexWord(name + size - 4) & mask), products, count);
            if (!candidate)
                return Visit::Kept;
            // Must come before the key is deleted, because setup finds the device nodes through
            // this key.
            RemoveDeviceInstances(keyPath + "\\" + name);
            return DeleteVisitedKey(uninstaller, keyPath + "\\" + name,
                                    [&] { return uninstaller.DeleteRegistryTree(key, name); }, result);
        },
        fromTheStart);
    if (rc != ERROR_NO_MORE_ITEMS) {
        // enumerationError is used as the format, so a caller must pass a text with exactly one %d
        // in it.
        uninstaller.Log(enumerationError, static_cast<int>(rc));
        result = FALSE;
    }
    return result;
}

}  // namespace

// Clears what three places of the registry hold for one vendor: the multi-port serial class, the
// USB enumerator and the ZOVUB enumerator. They are handled independently, so a failure in one is
// remembered and the next is still tried. A key that does not exist counts as clean, not as an
// error.
BOOL NT5DeleteDeviceSubkeys(CUninstaller& uninstaller, WORD vendorId, const WORD* products, int count, WORD mask)
{
    char vendorText[16];
    std::snprintf(vendorText, sizeof(vendorText), "VID_%04X", vendorId);
    BOOL result = TRUE;

    // Multi-port serial class entries installed for the vendor's devices.
    HKEY key = nullptr;
    // A key that is not there holds nothing to remove: no error, as for the keys deleted.
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMultiPortSerialClassKey, 0, KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc == ERROR_FILE_NOT_FOUND) {
    } else if (rc != ERROR_SUCCESS) {
        uninstaller.Log(">>> Error: (NT5DeleteDeviceSubkeys) RegOpenKeyEx failed - %d\r\n", static_cast<int>(rc));
        result = FALSE;
    } else {
        rc = WalkSubkeys(key, [&](const char* name) {
            char matching[261] = {};
            HKEY subkey = nullptr;
            if (RegOpenKeyExA(key, name, 0, KEY_READ, &subkey) == ERROR_SUCCESS) {
                ReadText(subkey, "MatchingDeviceId", matching, sizeof(matching));
                RegCloseKey(subkey);
            }
            // vendorText has its hexadecimal digits in upper case, so the id is raised too before
            // the search. The products are not looked at here: an entry matching the vendor is
            // enough.
            if (Upper(matching).find(vendorText) == std::string::npos)
                return Visit::Kept;
            return DeleteVisitedKey(uninstaller, std::string(kMultiPortSerialClassKey) + "\\" + name,
                                    [&] { return uninstaller.DeleteRegistryTree(key, name); }, result);
        });
        if (rc != ERROR_NO_MORE_ITEMS) {
            uninstaller.Log(">>> Error (NT5DeleteDeviceSubkeys) RegEnumKeyEx for multiport serial devices failed - %d\r\n",
                            static_cast<int>(rc));
            result = FALSE;
        }
        RegCloseKey(key);
    }

    // The USB enumerator's keys of the vendor's devices (NT 6 keeps them).
    if (!(OsFlags & OS_NT6)) {
        rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumUsbKey, 0, KEY_ENUMERATE_SUB_KEYS, &key);
        if (rc == ERROR_FILE_NOT_FOUND) {
        } else if (rc != ERROR_SUCCESS) {
            uninstaller.Log(">>> Error (NT5DeleteDeviceSubkeys) RegOpenKeyEx failed - %d\r\n", static_cast<int>(rc));
            result = FALSE;
        } else {
            // After a deletion this scan returns to the first subkey, whereas the ZOVUB scan below
            // stays at the same index. Removing USB device nodes may change more of this key than
            // the one subkey.
            if (!DeleteVendorKeys(uninstaller, key, kEnumUsbKey, vendorText, vendorId, products, count, mask, true,
                                  ">>> Error (NT5DeleteDeviceSubkeys) RegEnumKeyEx for enum\\usb failed - %d\r\n"))
                result = FALSE;
            RegCloseKey(key);
        }
    }

    // The enumerator of the maker's other USB product family.
    rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnumZovubKey, 0, KEY_ENUMERATE_SUB_KEYS, &key);
    if (rc == ERROR_FILE_NOT_FOUND)
        return result;
    if (rc != ERROR_SUCCESS) {
        uninstaller.Log("Unable to open registry key :%s...\r\n", (std::string(kEnumZovubKey) + "\\").c_str());
        return FALSE;
    }
    if (!DeleteVendorKeys(uninstaller, key, kEnumZovubKey, vendorText, vendorId, products, count, mask, false,
                          ">>> Error (NT5DeleteDeviceSubkeys) RegEnumKeyEx for enum\\zovub  failed - %d\r\n"))
        result = FALSE;
    RegCloseKey(key);
    return result;
}

// ---- Files ----------------------------------------------------------------------------------

namespace {

// Both buffers must hold MAX_PATH + 1 characters. A returned length above MAX_PATH means that the
// folder's path did not fit, so the buffer is not usable and the answer is false.
bool ReadFolders(char* windows, char* system)
{
    UINT w = GetWindowsDirectoryA(windows, MAX_PATH + 1);
    UINT s = GetSystemDirectoryA(system, MAX_PATH + 1);
    return w != 0 && w <= MAX_PATH && s != 0 && s <= MAX_PATH;
}

}  // namespace

namespace {

// The shortcuts and folders of the Start Menu section; false when one could not be removed.
BOOL RemoveStartMenuFiles(CUninstaller& uninstaller, const char* windows)
{
    BOOL result = TRUE;
    uninstaller.Log("\r\n[Remove Start Menu files]\r\n");
    std::string drive = windows;
    // Drops the last part of the Windows folder to reach the place where the profiles lie:
    // C:\WINDOWS gives C:. A path without a backslash is taken as it is.
    drive = drive.substr(0, drive.find_last_of('\\') == std::string::npos ? drive.size() : drive.find_last_of('\\'));
    for (const char* name : kStartMenuFolders) {
        std::string folder = drive + "\\Documents and Settings\\All Users\\Start Menu\\Programs\\" + name + "\\";
        WIN32_FIND_DATAA found;
        HANDLE search = FindFirstFileA((folder + "*.lnk").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                std::string path = folder + found.cFileName;
                // DeleteFileA refuses a read-only file, so the attributes are reset first. The
                // result is not checked, as the deletion reports what matters.
                SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (DeleteFileA(path.c_str())) {
                    uninstaller.Log("Deleting file %s\r\n", path.c_str());
                } else {
                    DWORD error = GetLastError();
                    // A shortcut that has vanished since it was listed is neither logged nor
                    // counted; the aim, that it be gone, is met.
                    if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) {
                        uninstaller.Log("Deleting file %s\r\n", path.c_str());
                        uninstaller.Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(error));
                        result = FALSE;
                    }
                }
            } while (FindNextFileA(search, &found));
            FindClose(search);
        }
        // Works only on an empty folder, which is why the shortcuts go first. A folder that still
        // holds something else stays, is logged and fails the step; one that never existed is
        // passed over in silence.
        if (RemoveDirectoryA(folder.c_str())) {
            uninstaller.Log("Removing directory %s\r\n", folder.c_str());
        } else {
            DWORD error = GetLastError();
            if (error != ERROR_PATH_NOT_FOUND && error != ERROR_FILE_NOT_FOUND) {
                uninstaller.Log("Removing directory %s\r\n", folder.c_str());
                uninstaller.Log(">>> Error removing directory %s (Error=%d)\r\n", folder.c_str(), static_cast<int>(error));
                result = FALSE;
            }
        }
    }
    return result;
}

}  // namespace

#ifdef TARNWICK_BUILD32
namespace {

// The 32-bit build's files: below the system folder unless the name is a whole path.
enum class Removal {
    Delete,             // "Deleting file", a failure other than not found fails the step
    DeleteNotCounted,   // the same, but the error line does not fail the step
    Reboot,             // deleted at the next start; error line with the error number, fails
    RebootPlainError,   // at the next start; a plain error line that does not fail the step
    RebootPlainFails,   // at the next start; a plain error line that fails the step
    Quiet,              // no "Deleting file" line unless it fails other than file or path not found
};

// Removes one file in the manner how asks for and returns FALSE only when the step should fail, so
// TRUE does not prove that the file is gone. path is a whole path.
BOOL RemoveFile32(CUninstaller& uninstaller, const std::string& path, Removal how)
{
    if (how != Removal::Quiet)
        uninstaller.Log("Deleting file %s\r\n", path.c_str());
    SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    const bool reboot = how == Removal::Reboot || how == Removal::RebootPlainError || how == Removal::RebootPlainFails;
    BOOL done = reboot ? uninstaller.DeleteOnReboot(path.c_str()) : DeleteFileA(path.c_str());
    // Read at once, before the logging below. It means something only when done is FALSE.
    DWORD error = GetLastError();
    if (done)
        return TRUE;
    switch (how) {
    case Removal::RebootPlainError:
        uninstaller.Log(">>> Error deleting file %s\r\n", path.c_str());
        return TRUE;
    case Removal::RebootPlainFails:
        uninstaller.Log(">>> Error deleting file %s\r\n", path.c_str());
        return FALSE;
    case Removal::Quiet:
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)
            return TRUE;
        uninstaller.Log("Deleting file %s\r\n", path.c_str());
        uninstaller.Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(error));
        return FALSE;
    default:
        // Only a missing file is excused here; a missing folder counts as an error, unlike in the
        // Quiet case.
        if (error == ERROR_FILE_NOT_FOUND)
            return TRUE;
        uninstaller.Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(error));
        return how == Removal::DeleteNotCounted ? TRUE : FALSE;
    }
}

BOOL RemoveFiles32(CUninstaller& uninstaller)
{
    char windows[MAX_PATH + 1], system[MAX_PATH + 1];
    if (!ReadFolders(windows, system)) {
        uninstaller.Log("Error retrieving the windows system directory!\r\n");
        return FALSE;
    }
    const bool nt = (OsFlags & OS_NT) != 0, win9x = (OsFlags & OS_WIN9X) != 0;
    const std::string sys = system;
    BOOL result = TRUE;
    // Tries each name even after a failure and notes the failure in result. The names start with a
    // backslash because they are joined directly to the system folder.
    auto remove = [&](std::initializer_list<const char*> names, Removal how) {
        for (const char* name : names)
            if (!RemoveFile32(uninstaller, sys + name, how))
                result = FALSE;
    };
    uninstaller.Log(" \r\n");
    uninstaller.Log("[Remove System files]\r\n");
    // The driver lies in the Drivers folder on NT and in the system folder itself on Windows 9x.
    remove({nt ? "\\Drivers\\tarnser.sys" : "\\tarnser.sys"}, Removal::Delete);
    if (nt)
        remove({"\\Drivers\\ozvenum.sys", "\\Drivers\\ozvlhlan.sys", "\\Drivers\\internal.rom",
                "\\Drivers\\external.rom", "\\tarncoinstaller.dll", "\\tarncoin.dll", "\\quilcoin.dll"},
               Removal::Delete);
    if (win9x) {
        remove({"\\ozvpenum.vxd", "\\ozvport.vxd"}, Removal::Delete);
        remove({"\\ozvptr.sys"}, Removal::DeleteNotCounted);
        remove({"\\ozvptrci.dll", "\\ozvptrin.dll", "\\ozvptrmn.dll"}, Removal::RebootPlainError);
        remove({"\\ozvlhlan.sys", "\\internal.rom", "\\external.rom"}, Removal::Delete);
        remove({"\\tarnui.dll"}, Removal::RebootPlainFails);
    }

    uninstaller.Log("\r\n[Remove Utility files]\r\n");
    remove({"\\tarnwick.exe"}, Removal::Reboot);
    std::string drive = windows;
    drive = drive.substr(0, drive.find('\\'));
    // Has to run before the Start Menu folders are removed: this program lies in one of them, is
    // not a shortcut, and would keep that folder from being empty.
    if (!RemoveFile32(uninstaller,
                      drive + "\\Documents and Settings\\All Users\\Start Menu\\Programs\\Ferrovane\\tarnwick.exe",
                      Removal::Quiet))
        result = FALSE;
    remove({"\\tolvimar.exe"}, Removal::Delete);
    remove({"\\ozvreadme.txt"}, Removal::Reboot);

    // Windows 9x has no such Start Menu folders.
    if (nt && !RemoveStartMenuFiles(uninstaller, windows))
        result = FALSE;

    uninstaller.Log("\r\n[Remove INF files]\r\n");
    BOOL infs = uninstaller.RemoveOemInfs("\\inf\\");
    // The second folder is searched before infs is consulted, so a failure in the first folder
    // does not skip it.
    if (win9x)
        infs = uninstaller.RemoveOemInfs("\\inf\\other\\") && infs;
    if (!infs) {
        uninstaller.Log(">>> Error removing INF files!\r\n");
        result = FALSE;
    }
    return result;
}

}  // namespace
#endif

// Runs the disk half of the uninstall: system files, utility files, Start Menu, then INF files.
// Without the folder paths nothing can be located and it stops at once; later failures only clear
// the result. The 32-bit build has its own list of files and rules.
BOOL CUninstaller::RemoveFiles()
{
#ifdef TARNWICK_BUILD32
    return RemoveFiles32(*this);
#else
    char windows[MAX_PATH + 1], system[MAX_PATH + 1];
    if (!ReadFolders(windows, system)) {
        Log("Error retrieving the windows system directories!\n\nUnable to continue with driver uninstall!\r\n");
        return FALSE;
    }
    BOOL result = TRUE;
    Log(" \r\n");
    Log("[Remove System files]\r\n");
    bool utilitySection = false;
    for (const PackageFile& file : kPackageFiles) {
        if (file.utility && !utilitySection) {
            Log("\r\n[Remove Utility files]\r\n");
            utilitySection = true;
        }
        std::string path = std::string(system) + file.name;
        Log("Deleting file %s\r\n", path.c_str());
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        // A file in use cannot be deleted now and is only scheduled, so for these entries success
        // means that the next start will remove it.
        BOOL done = file.atReboot ? DeleteOnReboot(path.c_str()) : DeleteFileA(path.c_str());
        DWORD error = GetLastError();
        if (!done && error != ERROR_FILE_NOT_FOUND) {
            Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(error));
            result = FALSE;
        }
    }

    if (!RemoveStartMenuFiles(*this, windows))
        result = FALSE;

    Log("\r\n[Remove INF files]\r\n");
    if (!RemoveOemInfs("\\inf\\")) {
        Log(">>> Error removing INF files!\r\n");
        result = FALSE;
    }
    return result;
#endif
}

// Looks through the INF files of one folder below the Windows folder and deletes those that carry
// the package's marker. Setup copies INF files under new names, so the content decides and not the
// name. An INF file that cannot be opened or read is left alone and does not fail the step.
BOOL CUninstaller::RemoveOemInfs(LPCSTR subfolder)
{
    char windows[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryA(windows, sizeof(windows));
    if (n == 0 || n > MAX_PATH) {
        Log("Error retrieving the windows directory!\r\n");
        return FALSE;
    }
    std::string folder = std::string(windows) + subfolder;
    std::string pattern = folder + "*.inf";
    WIN32_FIND_DATAA found;
    HANDLE search = FindFirstFileA(pattern.c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) {
        Log("No INF files found in %s\r\n", pattern.c_str());
        return TRUE;
    }
    BOOL result = TRUE;
    DWORD end = ERROR_SUCCESS;
    do {
        std::string path = folder + found.cFileName;
        HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
            continue;
        // Only the first 1024 bytes are searched; an INF file with the marker further down is
        // taken for somebody else's and stays.
        char head[1024];
        DWORD read = 0;
        if (!ReadFile(file, head, sizeof(head), &read, nullptr))
            read = 0;
        CloseHandle(file);
        // The marker counts only within the bytes read.
        std::string text(head, read);
        // continue in a do-while loop jumps to its condition, so the next file is still fetched.
        if (text.find(kInfMarker) == std::string::npos)
            continue;
        Log("Deleting file %s...\r\n", path.c_str());
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(path.c_str())) {
            DWORD error = GetLastError();
            if (error != ERROR_FILE_NOT_FOUND) {
                Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(error));
                result = FALSE;
                // Leaves the compiled twin in place too, since its INF file is still there.
                continue;
            }
        }
        if (OsFlags & OS_NT) {
            // NT keeps a compiled copy beside the INF file: for oem7.inf it is oem7.pnf. Failing
            // to delete it is logged but does not fail the step.
            size_t dot = path.find_last_of('.');
            std::string twin = path.substr(0, dot + 1) + "pnf";
            Log("Deleting file %s...\r\n", twin.c_str());
            SetFileAttributesA(twin.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (!DeleteFileA(twin.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
                Log(">>> Error deleting file %s (Error=%d)\r\n", twin.c_str(), static_cast<int>(GetLastError()));
        }
    } while (FindNextFileA(search, &found) || ((end = GetLastError()), false));
    FindClose(search);
    // The scan counts as complete only if it stopped because there were no more files; another
    // error means that some files may not have been looked at.
    return result && end == ERROR_NO_MORE_FILES;
}

// Schedules a file for deletion at the next start. A null target tells MoveFileExA to delete
// instead of move; where that call does not work, the request goes into WinInit.Ini, which Windows
// 9x carries out while starting.
BOOL CUninstaller::DeleteOnReboot(LPCSTR path)
{
    if (MoveFileExA(path, nullptr, MOVEFILE_DELAY_UNTIL_REBOOT))
        return TRUE;
    // Windows 9x: a NUL line in WinInit.Ini's [Rename] section, written as a whole new file.
    char windows[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryA(windows, sizeof(windows));
    if (n == 0 || n > MAX_PATH)
        return FALSE;
    std::string ini = platform::system::HostPath(std::string(windows) + "\\WinInit.Ini");
    std::string text;
    // A missing file is fine and is created below. One that exists but cannot be read ends the
    // attempt, because writing a new file over it would lose the requests other programs have
    // placed there.
    if (!platform::ReadFile(ini, text) && GetFileAttributesA((std::string(windows) + "\\WinInit.Ini").c_str()) !=
                                              INVALID_FILE_ATTRIBUTES)
        return FALSE;  // there but unreadable
    std::string line = "NUL=" + std::string(path) + "\r\n";
    const std::string section = "[Rename]\r\n";
    size_t at = text.find(section);
    if (at != std::string::npos) {
        // The new line goes directly below the section's heading, ahead of the lines already
        // there, so it belongs to this section even when others follow.
        text.insert(at + section.size(), line);
    } else {
        if (!text.empty() && text.back() != '\n')
            text += "\r\n";  // the section starts on a line of its own
        text += section + line;
    }
    return platform::WriteFileAtomic(ini, text, 0644) ? TRUE : FALSE;
}

// Removes the drivers Windows 9x uses, and on other systems does nothing and reports success. The
// two .vxd files are deleted now; the library is left for the next start.
BOOL CUninstaller::Remove9xFiles()
{
    char windows[MAX_PATH + 1], system[MAX_PATH + 1];
    if (!ReadFolders(windows, system)) {
        Log("Error retrieving the windows system directory!\r\n");
        return FALSE;
    }
    if (!(OsFlags & OS_WIN9X))
        return TRUE;
    BOOL result = TRUE;
    for (const char* name : {"\\ozvpenum.vxd", "\\ozvport.vxd"}) {
        std::string path = std::string(system) + name;
        Log("Deleting file %s\r\n", path.c_str());
        SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(path.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND) {
            Log(">>> Error deleting file %s (Error=%d)\r\n", path.c_str(), static_cast<int>(GetLastError()));
            result = FALSE;
        }
    }
    std::string ui = std::string(system) + "\\tarnui.dll";
    Log("Deleting file %s\r\n", ui.c_str());
    if (!DeleteOnReboot(ui.c_str())) {
        Log(">>> Error deleting file %s\r\n", ui.c_str());
        result = FALSE;
    }
    return result;
}

namespace {

// The USB class entries of the old drivers (by "DevLoader", and with driverDescRule also the
// "Unknown Device" entries) and the Ports class entries of the old port driver.
BOOL Remove9xClassEntries(CUninstaller& uninstaller, bool driverDescRule)
{
    BOOL result = TRUE;
    HKEY key = nullptr;
    LONG rc = ERROR_SUCCESS;
    // The USB class entries of the old drivers.
    const char* const usbClass = "System\\CurrentControlSet\\Services\\Class\\USB";
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, usbClass, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        // The Ports class below is still processed, although the result is already FALSE.
        result = FALSE;
    } else {
        rc = WalkSubkeys(key, [&](const char* name) {
            HKEY subkey = nullptr;
            if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &subkey) != ERROR_SUCCESS)
                return Visit::Kept;
            // These buffers are not initialised. driver and description are filled only under the
            // conditions given below, so each rule must test the same flags before it looks at
            // them.
            char loader[261], driver[261], description[261];
            bool hasLoader = ReadText(subkey, "DevLoader", loader, sizeof(loader));
            bool hasDriver = hasLoader && HasValue(subkey, "NTMPDriver");
            if (hasDriver)
                ReadText(subkey, "NTMPDriver", driver, sizeof(driver));
            if (hasLoader && !hasDriver)
                ReadText(subkey, "DriverDesc", description, sizeof(description));
            RegCloseKey(subkey);
            // Which rule deletes the entry, as its log lines name it.
            std::string detail;
            // The rules are tried in order, and the first match supplies the text for the log.
            // DevLoader=*ntkern alone is not enough, since other drivers use that loader too: with
            // NTMPDriver=tarnser.sys the entry goes, with another driver it stays.
            if (hasLoader && strcasecmp(loader, "ozvpenum.vxd") == 0)
                detail = std::string(" (DevLoader=") + loader + ")";
            else if (hasDriver && strcasecmp(loader, "*ntkern") == 0 && strcasecmp(driver, "tarnser.sys") == 0)
                detail = std::string(" (DevLoader=") + loader + ",NTMPDriver=" + driver + ")";
            else if (!hasDriver && driverDescRule && hasLoader && strcasecmp(description, "Unknown Device") == 0)
                detail = std::string(" (DriverDesc=") + description + ")";
            if (detail.empty())
                return Visit::Kept;
            return DeleteVisitedKey(uninstaller, std::string(usbClass) + "\\" + name,
                                    [&] { return DeleteKeyAsTheSystemDoes(key, name); }, result, detail);
        });
        if (rc != ERROR_NO_MORE_ITEMS)
            result = FALSE;
        RegCloseKey(key);
    }

    // The Ports class entries of the old port driver.
    const char* const portsClass = "System\\CurrentControlSet\\Services\\Class\\Ports";
    // Leaves at once, since nothing follows the Ports class. The USB entries deleted above stay
    // deleted.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, portsClass, 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS)
        return FALSE;
    rc = WalkSubkeys(key, [&](const char* name) {
        HKEY subkey = nullptr;
        char portDriver[261] = {};
        if (RegOpenKeyExA(key, name, 0, KEY_ALL_ACCESS, &subkey) == ERROR_SUCCESS) {
            ReadText(subkey, "PortDriver", portDriver, sizeof(portDriver));
            RegCloseKey(subkey);
        }
        // An entry that could not be opened or has no PortDriver value leaves the text empty,
        // matches nothing and is kept.
        if (strcasecmp(portDriver, "ozvport.vxd") != 0)
            return Visit::Kept;
        return DeleteVisitedKey(uninstaller, std::string(portsClass) + "\\" + name,
                                [&] { return DeleteKeyAsTheSystemDoes(key, name); }, result,
                                std::string(" (PortDriver=") + portDriver + ")");
    });
    if (rc != ERROR_NO_MORE_ITEMS)
        result = FALSE;
    RegCloseKey(key);
    return result;
}

}  // namespace

// Clears the 9x registry in three parts: the FERROVANE enumerator, the maker's USB device keys and
// the class entries of the old drivers. Each part runs whatever became of the one before.
BOOL CUninstaller::Remove9xRegistryEntries()
{
    BOOL result = TRUE;
    const char* const ferrovane = "Enum\\FERROVANE";
    if (!DeleteKeyLogged(*this, ferrovane, std::string(),
                         [&] { return DeleteKeyAsTheSystemDoes(HKEY_LOCAL_MACHINE, ferrovane); }, true))
        result = FALSE;

    // Enum\USB keys of the maker's products.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\USB", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) {
        result = FALSE;
    } else {
        // Uses a mask of 0x3FF written out below instead of the table's own. Product 0x0440
        // becomes 0x040 and is listed; product 0x0140 becomes 0x140 and is not, though the table's
        // mask would have found it.
        const UninstallVendor& tarnwick = kUninstallVendors[0];
        LONG rc = WalkSubkeys(key, [&](const char* name) {
            size_t size = std::strlen(name);
            if (size < 8 || std::strncmp(name, "VID_3B29", 8) != 0 ||
                !InList(static_cast<WORD>(ParseHexWord(name + size - 4) & 0x3FF), tarnwick.products, tarnwick.count))
                return Visit::Kept;
            return DeleteVisitedKey(*this, std::string("Enum\\USB\\") + name,
                                    [&] { return DeleteKeyAsTheSystemDoes(key, name); }, result);
        });
        if (rc != ERROR_NO_MORE_ITEMS)
            result = FALSE;
        RegCloseKey(key);
    }

    if (!Remove9xClassEntries(*this, true))
        result = FALSE;
    return result;
}

#ifdef TARNWICK_BUILD32
// Runs the uninstall commands of the installed programs whose Uninstall entry has a value named
// OZV. The commands are gathered first and run only after the registry keys are closed, because an
// uninstaller may delete its own entry and upset the enumeration. TRUE means that at least one was
// started, whatever its exit code.
BOOL CUninstaller::RunOzvUninstallStrings()
{
    std::vector<std::string> commands;
    HKEY list = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall", 0,
                      KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE, &list) == ERROR_SUCCESS) {
        char name[MAX_PATH];
        for (DWORD index = 0;; ++index) {
            DWORD length = sizeof name;
            if (RegEnumKeyExA(list, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
                break;
            HKEY program = nullptr;
            if (RegOpenKeyExA(list, name, 0, KEY_QUERY_VALUE, &program) != ERROR_SUCCESS)
                continue;
            char marker[MAX_PATH];
            char command[MAX_PATH + 1] = {};
            DWORD size = sizeof marker, type = 0;
            // Only the presence of the value counts. Its content is read into marker and not
            // looked at.
            if (RegQueryValueExA(program, "OZV", nullptr, &type, reinterpret_cast<BYTE*>(marker), &size) ==
                ERROR_SUCCESS) {
                // size was changed by the query before and must be set again. One byte less than
                // the zeroed buffer is offered, so the command is terminated even if it was stored
                // without a zero.
                size = MAX_PATH;
                if (RegQueryValueExA(program, "UninstallString", nullptr, &type, reinterpret_cast<BYTE*>(command),
                                     &size) == ERROR_SUCCESS &&
                    command[0])
                    commands.push_back(std::string(command, strnlen(command, size)));
            }
            RegCloseKey(program);
        }
        RegCloseKey(list);
    }

    BOOL started = FALSE;
    for (std::string& command : commands) {
        platform::system::STARTUPINFOA startup{};
        startup.cb = sizeof startup;
        platform::system::PROCESS_INFORMATION process{};
        // CreateProcessA takes the command line as a writable buffer, so it gets a copy with a
        // terminator of its own.
        std::vector<char> line(command.begin(), command.end());
        line.push_back('\0');
        if (!platform::system::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                              &startup, &process))
            continue;  // passed over
        started = TRUE;
        // The commands run one after another, each waited for without a time limit. An uninstaller
        // that shows a dialog holds up this call until it is closed.
        platform::ipc::WaitForSingleObject(process.hProcess, INFINITE);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
    }
    return started;
}
#endif

#ifdef TARNWICK_BUILD32
namespace {

const char* const kEnum9xUsb = "Enum\\USB";
const char* const kUsbClass9x = "System\\CurrentControlSet\\Services\\Class\\USB";

// The 9x counterpart of the NT registry steps. Failures in the printer class only reach the log,
// while a failure in the USB device keys returns at once and leaves the class entries untouched.
BOOL RemoveRegistryEntries9x(CUninstaller& uninstaller)
{
    BOOL result = TRUE;
    const char* const ferrovane = "Enum\\FERROVANE";
    LONG rc = DeleteKeyAsTheSystemDoes(HKEY_LOCAL_MACHINE, ferrovane);
    if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) {
        uninstaller.Log(">>> Error deleting registry key %s\r\n", ferrovane);
        result = FALSE;
    }
    // The printer-port adapter class: failures are logged only.
    for (const char* printer : {"System\\CurrentControlSet\\Services\\Class\\OZVPrinter",
                                "System\\CurrentControlSet\\Services\\Class\\{C7D35E20-84B1-11D2-9F3C-0040A9E57B61}",
                                "Enum\\Root\\OZVPrinter"}) {
        rc = DeleteKeyAsTheSystemDoes(HKEY_LOCAL_MACHINE, printer);
        if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
            uninstaller.Log(">>> Error deleting registry key %s\r\n", printer);
    }
    if (!uninstaller.Remove9xUsbKeys())
        return FALSE;
    // Starts at 1 because vendor 0 was dealt with by Remove9xUsbKeys, which also follows its
    // devices to their class entries.
    for (int v = 1; v < 4; ++v) {
        const UninstallVendor& vendor = kUninstallVendors[v];
        if (!uninstaller.Remove9xVendorKeys(vendor.vendorId, vendor.products, vendor.count, vendor.mask))
            return FALSE;
    }
    if (!Remove9xClassEntries(uninstaller, false))
        result = FALSE;
    return result;
}

}  // namespace

// Deletes the device keys of vendor 3B29, whatever the product, from the inside out: for each
// instance first the class entry it names, then the instance, and at last the vendor key. Other
// vendors' keys are kept.
BOOL CUninstaller::Remove9xUsbKeys()
{
    HKEY usb = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnum9xUsb, 0, KEY_ALL_ACCESS, &usb) != ERROR_SUCCESS)
        return TRUE;  // no USB devices were ever enumerated
    BOOL result = TRUE;
    LONG rc = WalkSubkeys(usb, [&](const char* vendor) {
        if (std::strncmp(vendor, "VID_3B29", 8) != 0)
            return Visit::Kept;
        const std::string vendorPath = std::string(kEnum9xUsb) + "\\" + vendor;
        HKEY vendorKey = nullptr;
        if (RegOpenKeyExA(usb, vendor, 0, KEY_ALL_ACCESS, &vendorKey) == ERROR_SUCCESS) {
            LONG instanceRc = WalkSubkeys(vendorKey, [&](const char* instance) {
                HKEY instanceKey = nullptr;
                char driver[261] = {};
                bool hasDriver = false;
                if (RegOpenKeyExA(vendorKey, instance, 0, KEY_READ, &instanceKey) == ERROR_SUCCESS) {
                    hasDriver = ReadText(instanceKey, "Driver", driver, sizeof driver);
                    RegCloseKey(instanceKey);
                }
                // "USB\0003" names the class key "0003".
                if (hasDriver && std::strlen(driver) > 4) {
                    const std::string classPath = std::string(kUsbClass9x) + "\\" + (driver + 4);
                    HKEY classKey = nullptr;
                    // Opened only to see whether the entry exists, so that one already gone is
                    // neither logged nor counted as a failure. This has to happen before the
                    // instance is deleted, because the instance holds the only link to the entry
                    // used here.
                    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, KEY_READ, &classKey) == ERROR_SUCCESS) {
                        RegCloseKey(classKey);
                        if (!DeleteKeyLogged(*this, classPath, std::string(), [&] {
                                return DeleteKeyAsTheSystemDoes(HKEY_LOCAL_MACHINE, classPath.c_str());
                            }))
                            result = FALSE;
                    }
                }
                return DeleteVisitedKey(*this, vendorPath + "\\" + instance,
                                        [&] { return DeleteKeyAsTheSystemDoes(vendorKey, instance); }, result);
            });
            if (instanceRc != ERROR_NO_MORE_ITEMS)
                result = FALSE;
            RegCloseKey(vendorKey);
        }
        // Tried even when an instance could not be deleted or the key could not be opened; the
        // outcome is logged and counted like the others.
        return DeleteVisitedKey(*this, vendorPath, [&] { return DeleteKeyAsTheSystemDoes(usb, vendor); }, result);
    });
    if (rc != ERROR_NO_MORE_ITEMS)
        result = FALSE;
    RegCloseKey(usb);
    return result;
}

// Deletes the USB device keys of one vendor's listed products and, unlike Remove9xUsbKeys, does
// not follow them to their class entries. A missing Enum\USB key means that there is nothing to do
// and gives TRUE.
BOOL CUninstaller::Remove9xVendorKeys(WORD vendorId, const WORD* products, int count, WORD mask)
{
    HKEY usb = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEnum9xUsb, 0, KEY_ALL_ACCESS, &usb) != ERROR_SUCCESS)
        return TRUE;
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "VID_%04X", vendorId);
    BOOL result = TRUE;
    LONG rc = WalkSubkeys(usb, [&](const char* name) {
        size_t size = std::strlen(name);
        // Twelve characters are the eight of the vendor part plus four for the product, so the
        // product is never read out of the vendor's own digits. The vendor part is compared with
        // case, as prefix is written in upper case.
        if (size < 12 || std::strncmp(name, prefix, 8) != 0 ||
            !InList(static_cast<WORD>(ParseHexWord(name + size - 4) & mask), products, count))
            return Visit::Kept;
        return DeleteVisitedKey(*this, std::string(kEnum9xUsb) + "\\" + name,
                                [&] { return DeleteKeyAsTheSystemDoes(usb, name); }, result);
    });
    if (rc != ERROR_NO_MORE_ITEMS)
        result = FALSE;
    RegCloseKey(usb);
    return result;
}
#endif
