// The Plug and Play manager: the device tree, enumeration, start, removal, stop and the system
// power transitions, all run on one thread.
#pragma once

#include "platform/kernel/host.h"
#include "platform/kernel/internal.h"
#include "platform/kernel/pnp.h"

#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kernel {

struct Devnode {
    PDEVICE_OBJECT pdo = nullptr;
    Devnode* parent = nullptr;
    std::vector<Devnode*> children;
    KT_DEVICE_STATE state = KtDeviceUnknown;
    bool reported = true;
    bool hasStack = false;      // a function driver was added
    bool removePending = false; // surprise-removed, waiting for open files to close
    bool removeSent = false;    // IRP_MN_REMOVE_DEVICE was sent after a failed start
    std::string deviceId, instanceId, instancePath;
    std::vector<std::string> hardwareIds, compatibleIds;
    std::string description, location;
    DEVICE_CAPABILITIES caps{};
    PDRIVER_OBJECT driver = nullptr;
    std::string classGuid, driverKey;
    int systemPower = PowerSystemWorking;
};

class PnpManager {
public:
    static PnpManager& Get();

    void Start();
    void Stop();
    // Forgets the device tree once the layer's threads have ended.
    void Reset();

    // Runs fn on the Plug and Play thread and waits (inline when already on it).
    void Run(const std::function<void()>& fn);
    // Queues fn on the Plug and Play thread.
    void Post(std::function<void()> fn);
    void WaitIdle();

    void SetClassInstaller(KT_CLASS_INSTALLER* installer, void* context)
    {
        installer_ = installer;
        installerContext_ = context;
    }
    void RegisterDriver(const std::string& hardwareId, PDRIVER_OBJECT driver, const std::string& classGuid);
    Devnode* Find(PDEVICE_OBJECT pdo);
    Devnode* FindByInstancePath(const std::string& path);
    Devnode* Root() { return root_; }

    // On the Plug and Play thread.
    void Enumerate(Devnode* dn);
    NTSTATUS QueryRemove(Devnode* dn);
    NTSTATUS QueryStop(Devnode* dn);
    NTSTATUS SetSystemPower(SYSTEM_POWER_STATE state);
    void CheckPendingRemovals();

    // The root bus: its PDOs as the host created them, in order.
    std::vector<PDEVICE_OBJECT> rootDevices;
    PDEVICE_OBJECT swenumPdo = nullptr;

private:
    PnpManager() = default;
    void Thread();
    void AddAndStart(Devnode* dn);
    bool QueryIdentity(Devnode* dn);
    void WriteEnumKey(Devnode* dn);
    bool Installed(Devnode* dn);
    void RemoveTree(Devnode* dn, bool surprise);
    void FinishRemove(Devnode* dn);
    void Forget(Devnode* dn);
    int OpenFiles(Devnode* dn);
    static bool Deleted(PDEVICE_OBJECT pdo);
    NTSTATUS Send(Devnode* dn, UCHAR major, UCHAR minor, const std::function<void(PIO_STACK_LOCATION)>& setup,
                  ULONG_PTR* information, ULONG_PTR initialInformation = 0);
    void Collect(Devnode* dn, std::vector<Devnode*>& postOrder);

    struct Binding {
        PDRIVER_OBJECT driver;
        std::string classGuid;
    };
    std::map<std::string, Binding> drivers_;
    Devnode* root_ = nullptr;
    KT_CLASS_INSTALLER* installer_ = nullptr;
    void* installerContext_ = nullptr;
    std::deque<std::function<void()>> queue_;
    WaitList queueWait_;
    WaitList idleWait_;
    bool busy_ = false;
    bool stopping_ = false;
    bool threadExited_ = true;
    std::atomic<const void*> threadTag_{nullptr};
};

// The built-in drivers: the root bus ("\Driver\PnpManager") and the software enumerator.
PDEVICE_OBJECT CreateRootPdo(const std::string& deviceId, const std::string& instanceId,
                             const std::string& hardwareId);
void SetRootPdoReported(PDEVICE_OBJECT pdo, bool reported);
bool RootPdoReported(PDEVICE_OBJECT pdo);
std::string RootPdoDeviceId(PDEVICE_OBJECT pdo);
void CreateBuiltInDrivers();
// The answer to a TargetDeviceRelation query of a PDO (referenced, from pool).
PDEVICE_RELATIONS TargetRelation(PDEVICE_OBJECT pdo);
// Multi-string of ids, UTF-16 from pool (for QUERY_ID answers).
PWCHAR PoolMultiString(const std::vector<std::string>& strings, bool countsForDriver);

}  // namespace kernel
