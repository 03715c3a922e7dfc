// The I/O manager's state: the object namespace (devices, symbolic links, drivers), the private
// parts of driver, device, file and IRP objects, live IRPs, kernel handles and the error log.
#pragma once

#include "platform/kernel/host.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/io.h"

#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace kernel {

struct DriverPrivate {
    std::string name;  // "\Driver\X"
    bool builtIn = false;
    UNICODE_STRING registryPath{};
    std::vector<WCHAR> nameStorage;
    std::vector<WCHAR> pathStorage;
    std::vector<WCHAR> serviceStorage;
};

struct DevicePrivate {
    std::string name;                 // "\Device\X", or empty
    PDEVICE_OBJECT lower = nullptr;   // the device this one is attached to
    bool deleted = false;
    int references = 0;               // ObReferenceObject
    void* devnode = nullptr;          // Plug and Play: the device node of a PDO
    int devicePower = 1;              // PowerDeviceD0 (PoSetPowerState)
    int systemPower = 1;              // PowerSystemWorking
};

struct FilePrivate {
    int references = 1;
    bool closed = false;
};

enum class IrpKind { Driver, Built, User, Internal };

struct IrpPrivate {
    IrpKind kind = IrpKind::Driver;
    bool counted = false;       // allocated for a driver (pool accounting)
    void* copyBackTo = nullptr; // buffered output to copy back at completion
    ULONG copyBackMax = 0;
    bool ownsSystemBuffer = false;
    // Called when the IRP has been completed back to the top (User and Internal IRPs).
    std::function<void(PIRP)> onTop;
};

enum class HandleKind { File, Key };

class IoManager {
public:
    static IoManager& Get();

    void Reset();

    // Namespace. Names are compared without regard to case; "\??\" and "\GLOBAL??\" stand for
    // "\DosDevices\".
    static std::string Normalize(const std::string& name);
    NTSTATUS InsertDeviceName(const std::string& name, PDEVICE_OBJECT device);
    void RemoveDeviceName(const std::string& name);
    NTSTATUS CreateLink(const std::string& link, const std::string& target, bool builtIn);
    NTSTATUS DeleteLink(const std::string& link);
    // The DOS device names programs define and query: "\DosDevices\<name>". A driver's own link
    // of a name replaces a program's definition of it (CreateLink).
    NTSTATUS DefineDosName(const std::string& name, const std::string& target);
    NTSTATUS RemoveDosName(const std::string& name);
    NTSTATUS QueryDosName(const std::string& name, std::string& target);
    bool LinkExists(const std::string& link);
    // Follows links; returns the device, the driver or null.
    PDEVICE_OBJECT FindDevice(const std::string& name);
    PDRIVER_OBJECT FindDriver(const std::string& name);

    // Drivers.
    PDRIVER_OBJECT CreateDriver(const std::string& shortName, bool builtIn);
    void DeleteDriver(PDRIVER_OBJECT driver);

    // Devices.
    void TrackDevice(PDEVICE_OBJECT device);
    // Applies change (to the device's counts or its deleted mark) under the lock, then frees the
    // device when it is deleted and nothing refers to it.
    void ReleaseDevice(PDEVICE_OBJECT device, const std::function<void()>& change);
    std::mutex& Lock() { return lock_; }

    // IRPs.
    PIRP NewIrp(CCHAR stackSize, IrpKind kind, bool countsForDriver);
    void FreeIrp(PIRP irp);
    bool IsLive(PIRP irp);

    // Files.
    NTSTATUS OpenFile(const std::string& name, PFILE_OBJECT* file);
    void ReferenceFile(PFILE_OBJECT file);
    void DereferenceFile(PFILE_OBJECT file);
    // Sends a request on a file and waits for it: used for create, cleanup and close.
    NTSTATUS SendFileRequest(PFILE_OBJECT file, UCHAR major);
    // Called after a file on `device` was closed (Plug and Play waits for open files).
    std::function<void(PDEVICE_OBJECT)> onFileClosed;

    // Kernel handles.
    HANDLE AddHandle(HandleKind kind, void* object);
    bool FindHandle(HANDLE h, HandleKind& kind, void*& object);
    bool RemoveHandle(HANDLE h);

    // Error log.
    void AddErrorLogEntry(const KT_ERROR_LOG_ENTRY& entry);
    std::vector<KT_ERROR_LOG_ENTRY> ErrorLog();

    // Leak report of objects made by (non-built-in) drivers.
    std::string LeakReport(unsigned& count);

private:
    IoManager() = default;
    struct Name {
        enum Kind { Device, Link, Driver } kind = Device;
        PDEVICE_OBJECT device = nullptr;
        PDRIVER_OBJECT driver = nullptr;
        std::string target;
        std::string display;
        bool builtIn = false;
        bool defined = false;  // defined by a program (DefineDosDevice), not by a driver
    };
    static std::string Key(const std::string& name);
    NTSTATUS PutLink(const std::string& link, const std::string& target, bool builtIn, bool defined);
    void DereferenceFileFinal(PFILE_OBJECT file);

    std::mutex lock_;
    std::map<std::string, Name> names_;
    std::set<PIRP> irps_;
    std::set<PDEVICE_OBJECT> devices_;
    std::set<PDRIVER_OBJECT> drivers_;
    std::map<HANDLE, std::pair<HandleKind, void*>> handles_;
    uintptr_t nextHandle_ = 0x1000;
    std::vector<KT_ERROR_LOG_ENTRY> errorLog_;
};

DevicePrivate* Private(PDEVICE_OBJECT device);
DriverPrivate* Private(PDRIVER_OBJECT driver);
IrpPrivate* Private(PIRP irp);
FilePrivate* Private(PFILE_OBJECT file);

// Narrow (8-bit) and UTF-16 conversions.
std::string Narrow(PCUNICODE_STRING s);
std::string Narrow(PCWSTR s);
std::vector<WCHAR> Widen(const std::string& s);

// Completes an IRP that reached the top of its stack (IoCompleteRequest).
void CompleteAtTop(PIRP irp);

// Closes a registry key handle's object (set by the registry module).
extern void (*g_closeKey)(void* key);

// Sends an IRP the layer built itself (Internal kind) and waits for its completion; returns the
// final status and Information.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp, ULONG_PTR* information);

}  // namespace kernel
