// CUninstaller: removes the driver package from the machine (adapter and port devices, the
// driver's services, device and class keys, the co-installer registrations, the installed
// files, Start Menu shortcuts and the package's OEM INF files) and writes every action to the
// uninstall log "\Tarnwick.log" in the Windows folder. Every step goes on after a failure; a
// failure turns the step's result to false and adds an error line (">>> ...") to the log.
#pragma once

#include "platform/common/wintypes.h"
#include "platform/mfc/object.h"
#include "platform/registry/registry.h"

class CUninstaller : public CObject {
public:
    // Creates the log anew (an earlier one is replaced); without it the steps still run.
    CUninstaller();
    ~CUninstaller() override;
    CUninstaller(const CUninstaller&) = delete;
    CUninstaller& operator=(const CUninstaller&) = delete;

    // Devices, services, class and enum keys.
    BOOL RemoveRegistryEntries();
    // Driver, DLL, utility and readme files, Start Menu shortcuts and folders, OEM INF files.
    BOOL RemoveFiles();
    // The package's OEM INF files in the subfolder ("\inf\") of the Windows folder.
    BOOL RemoveOemInfs(LPCSTR subfolder);
    // Schedules the file for deletion at the next start; nonzero when it was scheduled.
    BOOL DeleteOnReboot(LPCSTR path);
    // What the Windows 9x drivers of earlier packages left behind.
    BOOL Remove9xFiles();
    BOOL Remove9xRegistryEntries();

    // The device steps of RemoveRegistryEntries.
    BOOL RemovePortDevices();
    void ReleaseUnusedComNumbers();
    BOOL RemoveDevicesOfClass();
    // Deletes the key with all its subkeys, granting the Administrators group the right to
    // delete first on NT 5 and NT 6: a Win32 error code, 0 when deleted.
    LONG DeleteRegistryTree(HKEY parent, LPCSTR subkey);
    // Deletes a key below HKEY_LOCAL_MACHINE with all its subkeys through the shell's library.
    BOOL ShellDeleteKey(LPCSTR path);

#ifdef TARNWICK_BUILD32
    // Windows NT 4: starts the uninstall command of every program of the system's Uninstall
    // list that carries an "OZV" value, in list order, each waited for before the next; true
    // when at least one was started.
    BOOL RunOzvUninstallStrings();
    // Windows 9x: the Enum\USB keys of vendor 0x3B29's devices with their USB class keys; the
    // Enum\USB keys of another vendor's products (product id AND mask in the list).
    BOOL Remove9xUsbKeys();
    BOOL Remove9xVendorKeys(WORD vendorId, const WORD* products, int count, WORD mask);
#endif

    // The first hardware id names a port type whose devices are removed.
    static bool IsUninstallPortId(const char* hardwareId);

    // One printf-style text into the log as it stands, cut at 271 characters.
    void Log(const char* format, ...) __attribute__((format(printf, 2, 3)));

private:
    // The devices of a setup class, removed through the class installer (ports: those of the
    // port types, logged by hardware id; else those with a manufacturer and a location).
    BOOL RemoveDevices(const GUID& setupClass, bool ports);

    HANDLE m_hLog;
};

// Removes the registry traces of one USB vendor's devices: the multi-port serial class keys
// whose MatchingDeviceId names the vendor, and (unless NT 6) its Enum\USB keys and its Enum\ZOVUB
// keys, for the products of the list (masked with mask); every product of vendor 0x3B29.
BOOL NT5DeleteDeviceSubkeys(CUninstaller& uninstaller, WORD vendorId, const WORD* products, int count,
                            WORD mask);

// Enables a privilege of the process (true on systems without tokens).
BOOL EnableTokenPrivilege(LPCSTR privilege);

// The four characters of a product-id text as a hexadecimal number, most significant first.
WORD ParseHexWord(const char* text);
// 0-9 for "0"-"9", 10-15 for "A"-"F" and "a"-"f", 0 for any other character.
int HexNibbleValue(char c);

// The vendors whose registry traces the uninstaller removes, in the order they are removed.
struct UninstallVendor {
    WORD vendorId;
    WORD mask;
    const WORD* products;
    int count;
};
extern const UninstallVendor kUninstallVendors[4];
