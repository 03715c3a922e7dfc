// The Plug and Play manager (pnp.h, host.h): device nodes, enumeration, start, removal, stop and
// system power transitions on one thread.
#include "platform/kernel/pnpmanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/iomanager.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/scheduler.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kernel {

namespace {

// Folds case for the driver table, instance paths and root device ids, so lookups ignore it. The
// cast to unsigned char is needed because tolower is undefined for negative char values.
std::string Lower(std::string s)
{
    for (auto& c : s)
        c = char(tolower((unsigned char)c));
    return s;
}

// Reads the UTF-16 text a driver returned through IoStatus.Information, either one string or a
// list ended by an empty string. With multi set, "A\0B\0\0" gives {"A", "B"}; without it, only
// "A". A null pointer gives no entries, while an empty string gives one empty entry. Code units
// above 0xFF become '?'. The caller still owns the buffer.
std::vector<std::string> ReadStrings(ULONG_PTR information, bool multi)
{
    std::vector<std::string> out;
    const auto* w = reinterpret_cast<const WCHAR*>(information);
    if (!w)
        return out;
    for (;;) {
        std::string s;
        while (*w) {
            s += *w > 0xFF ? '?' : char(*w);
            w++;
        }
        if (s.empty() && !out.empty())
            break;
        out.push_back(s);
        w++;
        if (!multi || !*w)
            break;
    }
    return out;
}

// Builds REG_MULTI_SZ data: {"a", "b"} becomes the five bytes a, 0, b, 0, 0. The zeros count
// towards the string's size, which SetRegistryString relies on.
std::string Join(const std::vector<std::string>& list)
{
    std::string data;
    for (auto& s : list) {
        data += s;
        data += '\0';
    }
    data += '\0';
    return data;
}

// Stores exactly data.size() bytes, so callers writing REG_SZ must append the terminating zero
// themselves. A failed write is ignored.
void SetRegistryString(HKEY key, const char* name, DWORD type, const std::string& data)
{
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
}

}  // namespace

PnpManager& PnpManager::Get()
{
    static PnpManager instance;
    return instance;
}

// Brings up the tree and returns once the software enumerator has been enumerated. The root is
// marked started by hand because Enumerate ignores nodes in other states, and no IRP is ever sent
// to start it. The thread must be spawned before Run, which waits for it.
void PnpManager::Start()
{
    root_ = new Devnode;
    root_->state = KtDeviceStarted;
    root_->instancePath = "HTREE\\ROOT\\0";
    rootDevices.clear();
    drivers_.clear();
    stopping_ = false;
    {
        std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
        threadExited_ = false;
        Scheduler::Get().Spawn([this] { Thread(); });
    }
    // Posted rather than run in place: the closing thread does not wait, and the tree is walked on
    // the Plug and Play thread.
    IoManager::Get().onFileClosed = [this](PDEVICE_OBJECT) {
        Post([this] { CheckPendingRemovals(); });
    };
    CreateBuiltInDrivers();
    swenumPdo = CreateRootPdo("Root\\SWENUM", "0000", "root\\swenum");
    rootDevices.push_back(swenumPdo);
    Run([this] { Enumerate(root_); });
}

// Lets queued work finish, then tells the thread to leave. Work posted between the two steps still
// runs, because Thread looks at stopping_ only when the queue is empty. Returning does not mean
// the thread has ended; threadExited_ records that.
void PnpManager::Stop()
{
    WaitIdle();
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    stopping_ = true;
    queueWait_.NotifyAll();
}

// Frees the nodes children first and sends no IRPs. It takes no lock and bypasses the queue, so it
// must not run while the Plug and Play thread can still touch the tree.
void PnpManager::Reset()
{
    std::function<void(Devnode*)> drop = [&](Devnode* dn) {
        for (Devnode* c : dn->children)
            drop(c);
        delete dn;
    };
    if (root_)
        drop(root_);
    root_ = nullptr;
    swenumPdo = nullptr;
    rootDevices.clear();
    drivers_.clear();
    installer_ = nullptr;
    installerContext_ = nullptr;
}

void PnpManager::Thread()
{
    // Identifies the thread to Run, which then calls directly instead of waiting for itself.
    threadTag_ = &Self();
    std::unique_lock<std::mutex> lk(Scheduler::Get().Lock());
    for (;;) {
        if (queue_.empty()) {
            // Cleared only here, with the lock held and the queue empty, so WaitIdle never sees an
            // idle moment between two queued items.
            busy_ = false;
            idleWait_.NotifyAll();
            if (stopping_)
                break;
            queueWait_.Wait(lk);
            continue;
        }
        std::function<void()> fn = std::move(queue_.front());
        queue_.pop_front();
        busy_ = true;
        // The lock must be free while the item runs: it may send IRPs, wait, or call Post, which
        // takes the same non-recursive mutex.
        lk.unlock();
        fn();
        // Driver code called by the item must have restored the IRQL and released its spin locks.
        // Checking after each item stops a leak from spreading to the next one.
        if (Self().irql != PASSIVE_LEVEL || Self().spinLocksHeld)
            Fail("a Plug and Play routine returned at IRQL %d", Self().irql);
        lk.lock();
    }
    queue_.clear();
    threadExited_ = true;
}

// Queues work without waiting, in first-in, first-out order. After Stop has set stopping_, the
// function is dropped without being run.
void PnpManager::Post(std::function<void()> fn)
{
    std::lock_guard<std::mutex> lk(Scheduler::Get().Lock());
    if (stopping_)
        return;
    queue_.push_back(std::move(fn));
    busy_ = true;
    queueWait_.NotifyOne();
}

// Runs fn on the Plug and Play thread and returns when it is done. A call from that thread runs fn
// at once, ahead of queued items, since waiting there would block the thread that must do the
// work. Capturing by reference holds because the caller's frame stays alive until the event is
// set.
void PnpManager::Run(const std::function<void()>& fn)
{
    if (threadTag_ == &Self()) {
        fn();
        return;
    }
    CheckMayWait("a Plug and Play request");
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    Post([&] {
        fn();
        KeSetEvent(&done, IO_NO_INCREMENT, FALSE);
    });
    KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, nullptr);
}

// Waits until the queue is drained, including work that queued items post in turn. It must not be
// called from the Plug and Play thread, where busy_ stays set for as long as the calling item
// runs.
void PnpManager::WaitIdle()
{
    CheckMayWait("KtWaitPnpIdle");
    std::unique_lock<std::mutex> lk(Scheduler::Get().Lock());
    while (busy_ || !queue_.empty())
        idleWait_.Wait(lk);
}

// A later registration for the same id replaces the earlier one. Existing nodes are not looked at
// again, so a device already in KtDeviceNoDriver stays there; register drivers before their
// devices arrive.
void PnpManager::RegisterDriver(const std::string& hardwareId, PDRIVER_OBJECT driver,
                                const std::string& classGuid)
{
    drivers_[Lower(hardwareId)] = Binding{driver, classGuid};
}

// Follows the back pointer that Enumerate sets and Forget clears. Null means no PDO was given or
// no node currently exists for it.
Devnode* PnpManager::Find(PDEVICE_OBJECT pdo)
{
    if (!pdo)
        return nullptr;
    return static_cast<Devnode*>(Private(pdo)->devnode);
}

Devnode* PnpManager::FindByInstancePath(const std::string& path)
{
    std::string key = Lower(path);
    std::function<Devnode*(Devnode*)> walk = [&](Devnode* dn) -> Devnode* {
        // The root is skipped as a result, but its children are still searched.
        if (Lower(dn->instancePath) == key && dn != root_)
            return dn;
        for (Devnode* c : dn->children)
            if (Devnode* f = walk(c))
                return f;
        return nullptr;
    };
    return root_ ? walk(root_) : nullptr;
}

// Sends one IRP to the top of the node's stack and waits for it. Before AddDevice the top is
// normally the PDO itself, so identity queries reach the bus driver. Information is handed back
// whatever the status, so callers must check both.
NTSTATUS PnpManager::Send(Devnode* dn, UCHAR major, UCHAR minor,
                          const std::function<void(PIO_STACK_LOCATION)>& setup, ULONG_PTR* information,
                          ULONG_PTR initialInformation)
{
    PDEVICE_OBJECT top = IoGetAttachedDevice(dn->pdo);
    PIRP irp = IoManager::Get().NewIrp(top->StackSize, IrpKind::Internal, false);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    sp->MinorFunction = minor;
    if (setup)
        setup(sp);
    irp->IoStatus.Information = initialInformation;
    ULONG_PTR info = 0;
    NTSTATUS s = SendAndWait(top, irp, &info);
    if (information)
        *information = info;
    return s;
}

// Collects the node's ids, texts and capabilities. Only a missing device id makes it fail; the
// other answers are optional and leave defaults or empty lists.
bool PnpManager::QueryIdentity(Devnode* dn)
{
    DEVICE_CAPABILITIES caps;
    memset(&caps, 0, sizeof caps);
    caps.Size = sizeof caps;
    caps.Version = 1;
    // Preset so that a bus which fills in neither leaves all bits set. The status of the query is
    // ignored, so these presets also survive a failure.
    caps.Address = caps.UINumber = 0xFFFFFFFF;
    Send(dn, IRP_MJ_PNP, IRP_MN_QUERY_CAPABILITIES,
         [&](PIO_STACK_LOCATION sp) { sp->Parameters.DeviceCapabilities.Capabilities = &caps; }, nullptr);
    dn->caps = caps;
    // Clears out first, so a refused query leaves no strings from an earlier arrival. The driver
    // allocates the returned buffer from pool, and ownership passes to this lambda, which frees it
    // after copying.
    auto query = [&](UCHAR minor, int type, bool multi, std::vector<std::string>& out) {
        ULONG_PTR info = 0;
        NTSTATUS s = Send(dn, IRP_MJ_PNP, minor, [&](PIO_STACK_LOCATION sp) {
            if (minor == IRP_MN_QUERY_ID) {
                sp->Parameters.QueryId.IdType = BUS_QUERY_ID_TYPE(type);
            } else {
                sp->Parameters.QueryDeviceText.DeviceTextType = DEVICE_TEXT_TYPE(type);
                sp->Parameters.QueryDeviceText.LocaleId = 0x409;
            }
        }, &info);
        out.clear();
        if (NT_SUCCESS(s) && info) {
            out = ReadStrings(info, multi);
            ExFreePool(reinterpret_cast<void*>(info));
        }
        return NT_SUCCESS(s) && info;
    };
    std::vector<std::string> ids;
    if (!query(IRP_MN_QUERY_ID, BusQueryDeviceID, false, ids) || ids.empty())
        return false;
    dn->deviceId = ids[0];
    std::string instance = "0000";
    if (query(IRP_MN_QUERY_ID, BusQueryInstanceID, false, ids) && !ids.empty())
        instance = ids[0];
    // An instance id that is unique only within its bus gets a prefix made from the parent's path,
    // so equal devices on two buses rarely share a key. For a parent path "A" the length gives 1
    // and the hash is 5381 * 33 + 97 = 177670, hex 2b606, so instance "5" becomes "1&2b606&0&5".
    // Lowercasing keeps the hash independent of case. Children of the root keep their ids as
    // reported.
    if (!dn->caps.UniqueID && dn->parent && dn->parent != root_) {
        unsigned hash = 5381;
        for (char c : dn->parent->instancePath)
            hash = hash * 33 + (unsigned char)tolower((unsigned char)c);
        char prefix[32];
        snprintf(prefix, sizeof prefix, "%u&%x&0&", unsigned(dn->parent->instancePath.size() % 10), hash);
        instance = prefix + instance;
    }
    dn->instanceId = instance;
    dn->instancePath = dn->deviceId + "\\" + instance;
    // The node's key exists from here on: what the driver writes into it while its ids are
    // queried has a place (IoOpenDeviceRegistryKey makes no removed node again).
    HKEY node;
    std::string nodePath = "System\\CurrentControlSet\\Enum\\" + dn->instancePath;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, nodePath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &node, nullptr) ==
        ERROR_SUCCESS)
        RegCloseKey(node);
    query(IRP_MN_QUERY_ID, BusQueryHardwareIDs, true, dn->hardwareIds);
    query(IRP_MN_QUERY_ID, BusQueryCompatibleIDs, true, dn->compatibleIds);
    std::vector<std::string> text;
    if (query(IRP_MN_QUERY_DEVICE_TEXT, DeviceTextDescription, false, text) && !text.empty())
        dn->description = text[0];
    if (query(IRP_MN_QUERY_DEVICE_TEXT, DeviceTextLocationInformation, false, text) && !text.empty())
        dn->location = text[0];
    return true;
}

// Records the node's identity and, when a driver is bound, its service and class. Empty properties
// are not written, so a value stored at an earlier arrival stays. Also sets dn->driverKey, the
// path of the software key below Class.
void PnpManager::WriteEnumKey(Devnode* dn)
{
    HKEY key;
    std::string path = "System\\CurrentControlSet\\Enum\\" + dn->instancePath;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    if (!dn->hardwareIds.empty())
        SetRegistryString(key, "HardwareID", REG_MULTI_SZ, Join(dn->hardwareIds));
    if (!dn->compatibleIds.empty())
        SetRegistryString(key, "CompatibleIDs", REG_MULTI_SZ, Join(dn->compatibleIds));
    if (!dn->description.empty())
        SetRegistryString(key, "DeviceDesc", REG_SZ, dn->description + '\0');
    if (!dn->location.empty())
        SetRegistryString(key, "LocationInformation", REG_SZ, dn->location + '\0');
    if (dn->driver) {
        // Drops the directory part: "\Driver\Foo" gives the service name "Foo". The driver's name
        // must start with that prefix.
        std::string service = Private(dn->driver)->name.substr(strlen("\\Driver\\"));
        SetRegistryString(key, "Service", REG_SZ, service + '\0');
        SetRegistryString(key, "ClassGUID", REG_SZ, dn->classGuid + '\0');
        // The software key stays the device's across reconnections.
        char existing[128];
        DWORD size = sizeof existing, type = 0;
        // A size of 1 is only a terminator and counts as no value. When a key is recorded it is
        // reused, and created again if it has been deleted meanwhile; strnlen bounds the copy
        // should the stored data lack its zero.
        if (RegQueryValueExA(key, "Driver", nullptr, &type, reinterpret_cast<BYTE*>(existing), &size) ==
                ERROR_SUCCESS &&
            size > 1) {
            dn->driverKey = std::string(existing, strnlen(existing, size));
            HKEY software;
            std::string classPath = "System\\CurrentControlSet\\Control\\Class\\" + dn->driverKey;
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &software, nullptr) == ERROR_SUCCESS)
                RegCloseKey(software);
        } else {
            // Takes the first free four-digit number in the class: with 0000 and 0001 present, the
            // device gets 0002. The key is created at once so that the next device finds the
            // number taken.
            for (int i = 0; i < 10000; i++) {
                char sub[16];
                snprintf(sub, sizeof sub, "%04d", i);
                std::string candidate = dn->classGuid + "\\" + sub;
                HKEY probe;
                std::string classPath = "System\\CurrentControlSet\\Control\\Class\\" + candidate;
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, KEY_READ, &probe) == ERROR_SUCCESS) {
                    RegCloseKey(probe);
                    continue;
                }
                if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, classPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                    nullptr, &probe, nullptr) == ERROR_SUCCESS)
                    RegCloseKey(probe);
                dn->driverKey = candidate;
                break;
            }
            // Recorded so that the next arrival of the same instance path takes the branch above.
            SetRegistryString(key, "Driver", REG_SZ, dn->driverKey + '\0');
        }
    }
    RegCloseKey(key);
}

// Tells AddAndStart whether the class installer can be skipped. A missing key, or a ConfigFlags
// value that is absent or not a DWORD, counts as not installed. A value of 0 counts as installed;
// 0x40 does not.
bool PnpManager::Installed(Devnode* dn)
{
    // Setup marks a device node it installed with ConfigFlags; a node asking for a reinstall, or
    // whose install failed, is installed again at its next arrival.
    const DWORD kReinstall = 0x20, kFailedInstall = 0x40;
    HKEY key;
    std::string path = "System\\CurrentControlSet\\Enum\\" + dn->instancePath;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return false;
    DWORD flags = 0, size = sizeof flags, type = 0;
    bool marked = RegQueryValueExA(key, "ConfigFlags", nullptr, &type, reinterpret_cast<BYTE*>(&flags), &size) ==
                      ERROR_SUCCESS &&
                  type == REG_DWORD && size == sizeof flags;
    RegCloseKey(key);
    return marked && !(flags & (kReinstall | kFailedInstall));
}

// Takes a new node, or one removed while its bus still reports it, through identification, driver
// choice, installation, AddDevice and start. Each failure leaves the node in the tree with a state
// that tells how far it got. On success it enumerates the children, so the whole subtree is up on
// return.
void PnpManager::AddAndStart(Devnode* dn)
{
    dn->reported = true;
    dn->driver = nullptr;
    dn->hasStack = false;
    dn->removePending = false;
    dn->removeSent = false;
    if (!QueryIdentity(dn)) {
        dn->state = KtDeviceStartFailed;
        return;
    }
    const Binding* binding = nullptr;
    // The first match wins, and every hardware id is tried before any compatible id. With drivers
    // for the second hardware id and the first compatible id, the hardware id's driver is used.
    for (auto* list : {&dn->hardwareIds, &dn->compatibleIds}) {
        for (auto& id : *list) {
            auto it = drivers_.find(Lower(id));
            if (it != drivers_.end()) {
                binding = &it->second;
                break;
            }
        }
        if (binding)
            break;
    }
    if (binding) {
        dn->driver = binding->driver;
        dn->classGuid = binding->classGuid;
    }
    // Written before the installer and AddDevice run, so both find the registry keys in place. A
    // node without a driver is recorded too.
    WriteEnumKey(dn);
    if (!binding) {
        dn->state = KtDeviceNoDriver;
        return;
    }
    if (installer_ && !Installed(dn)) {
        installer_(dn->pdo, dn->instancePath.c_str(), dn->classGuid.c_str(), installerContext_);
        if (Self().irql != PASSIVE_LEVEL || Self().spinLocksHeld)
            Fail("the class installer returned at IRQL %d", Self().irql);
    }
    PDRIVER_ADD_DEVICE add = dn->driver->DriverExtension->AddDevice;
    if (!add) {
        dn->state = KtDeviceStartFailed;
        return;
    }
    NTSTATUS s = add(dn->driver, dn->pdo);
    if (Self().irql != PASSIVE_LEVEL || Self().spinLocksHeld)
        Fail("AddDevice of %s returned at IRQL %d", Private(dn->driver)->name.c_str(), Self().irql);
    if (!NT_SUCCESS(s)) {
        dn->state = KtDeviceStartFailed;
        return;
    }
    dn->hasStack = true;
    PDEVICE_OBJECT top = IoGetAttachedDevice(dn->pdo);
    // A driver must clear this flag on the device it attached. The check is skipped when AddDevice
    // attached nothing, since the top is then the PDO.
    if (top != dn->pdo && (top->Flags & DO_DEVICE_INITIALIZING))
        Fail("AddDevice of %s returned with DO_DEVICE_INITIALIZING still set on device %p",
             Private(dn->driver)->name.c_str(), static_cast<void*>(top));
    s = Send(dn, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr, nullptr);
    if (!NT_SUCCESS(s)) {
        // The stack exists but did not start, so it is taken down now. removeSent tells RemoveTree
        // that the first removal has been sent, and the node stays until the bus stops reporting
        // the PDO.
        Send(dn, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
        dn->hasStack = false;
        dn->removeSent = true;
        dn->state = KtDeviceStartFailed;
        return;
    }
    dn->state = KtDeviceStarted;
    Send(dn, IRP_MJ_PNP, IRP_MN_QUERY_PNP_DEVICE_STATE, nullptr, nullptr);
    Enumerate(dn);
}

// Compares what the bus reports now with the known children, removes those that are gone and then
// starts the new ones. Null or unstarted nodes are ignored, which covers a device that vanished
// after its invalidation was queued.
void PnpManager::Enumerate(Devnode* dn)
{
    if (!dn || dn->state != KtDeviceStarted)
        return;
    std::vector<PDEVICE_OBJECT> reported;
    if (dn == root_) {
        for (PDEVICE_OBJECT pdo : rootDevices)
            if (RootPdoReported(pdo)) {
                // Reported objects each carry a reference, as those from a bus driver's relations
                // do, so the code below can treat both sources alike.
                ObReferenceObject(pdo);
                reported.push_back(pdo);
            }
    } else {
        ULONG_PTR info = 0;
        NTSTATUS s = Send(dn, IRP_MJ_PNP, IRP_MN_QUERY_DEVICE_RELATIONS,
                          [](PIO_STACK_LOCATION sp) { sp->Parameters.QueryDeviceRelations.Type = BusRelations; },
                          &info);
        // A failed query leaves the children as they are; it is not taken as an empty bus.
        if (!NT_SUCCESS(s) || !info)
            return;
        auto* rel = reinterpret_cast<PDEVICE_RELATIONS>(info);
        for (ULONG i = 0; i < rel->Count; i++)
            reported.push_back(rel->Objects[i]);
        ExFreePool(rel);
    }
    for (Devnode* c : dn->children)
        c->reported = std::find(reported.begin(), reported.end(), c->pdo) != reported.end();
    // Gathered first because RemoveTree can erase nodes from dn->children through Forget, which
    // would upset a loop over that list.
    std::vector<Devnode*> gone;
    for (Devnode* c : dn->children)
        if (!c->reported)
            gone.push_back(c);
    for (Devnode* c : gone)
        RemoveTree(c, c->state == KtDeviceStarted);
    for (PDEVICE_OBJECT pdo : reported) {
        Devnode* known = Find(pdo);
        if (known && known->parent == dn) {
            // The node already holds the reference from its first report, so the new one is given
            // back. For a new child the reference is kept until Forget.
            ObDereferenceObject(pdo);
            // A device taken down by QueryRemove but still reported is started again here. Nodes
            // whose start failed or that have no driver are not retried.
            if (known->state == KtDeviceRemoved)
                AddAndStart(known);
            continue;
        }
        auto* child = new Devnode;
        child->pdo = pdo;
        child->parent = dn;
        Private(pdo)->devnode = child;
        pdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
        dn->children.push_back(child);
        AddAndStart(child);
    }
}

bool PnpManager::Deleted(PDEVICE_OBJECT pdo)
{
    std::lock_guard<std::mutex> lk(IoManager::Get().Lock());
    return Private(pdo)->deleted;
}

// Adds up the open counts from the PDO to the top of the stack, since a file may be open on any of
// its devices.
int PnpManager::OpenFiles(Devnode* dn)
{
    std::lock_guard<std::mutex> lk(IoManager::Get().Lock());
    int n = 0;
    for (PDEVICE_OBJECT d = dn->pdo; d; d = d->AttachedDevice)
        n += d->ReferenceCount;
    return n;
}

// Removes the node after its subtree. It may free dn, so callers must not use the node afterwards.
// The child list is copied because handling a child can unlink it.
void PnpManager::RemoveTree(Devnode* dn, bool surprise)
{
    std::vector<Devnode*> children = dn->children;
    for (Devnode* c : children)
        RemoveTree(c, surprise && c->state == KtDeviceStarted);
    // A device removed while its bus still reported it (query-removed, or its start failed) had
    // its stack taken down then; its bus keeps the PDO until it no longer reports it, and the PDO
    // gets a second removal at that point, which lets the bus driver delete it (unless the bus
    // found the device gone at the first removal and deleted it then).
    if (dn->state == KtDeviceRemoved || dn->removeSent) {
        if (!dn->reported) {
            if (!Deleted(dn->pdo))
                Send(dn, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
            Forget(dn);
        }
        return;
    }
    if (surprise && dn->state == KtDeviceStarted) {
        Send(dn, IRP_MJ_PNP, IRP_MN_SURPRISE_REMOVAL, nullptr, nullptr);
        dn->state = KtDeviceRemovePending;
    }
    // IRP_MN_REMOVE_DEVICE has to wait for the last close; CheckPendingRemovals then completes it.
    // A node still pending at a later enumeration lands here again without a second surprise
    // removal, because its state is no longer KtDeviceStarted.
    if (dn->state == KtDeviceRemovePending && OpenFiles(dn) > 0) {
        dn->removePending = true;
        return;
    }
    FinishRemove(dn);
}

void PnpManager::FinishRemove(Devnode* dn)
{
    Send(dn, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
    dn->hasStack = false;
    dn->removePending = false;
    dn->state = KtDeviceRemoved;
    // While the bus still reports the PDO, the node is kept as KtDeviceRemoved so that Enumerate
    // can start it again. Otherwise dn is freed here.
    if (!dn->reported)
        Forget(dn);
}

// Frees the node and its whole subtree without sending IRPs. The back pointer is cleared before
// the reference is dropped, since that may be the last one on the PDO.
void PnpManager::Forget(Devnode* dn)
{
    std::vector<Devnode*> children = dn->children;
    for (Devnode* c : children)
        Forget(c);
    if (dn->parent) {
        auto& siblings = dn->parent->children;
        siblings.erase(std::remove(siblings.begin(), siblings.end(), dn), siblings.end());
    }
    Private(dn->pdo)->devnode = nullptr;
    ObDereferenceObject(dn->pdo);
    delete dn;
}

// Runs after a file is closed. Nodes are collected children first, before any removal, because
// FinishRemove may free nodes and change the lists being walked.
void PnpManager::CheckPendingRemovals()
{
    std::vector<Devnode*> ready;
    std::function<void(Devnode*)> walk = [&](Devnode* dn) {
        for (Devnode* c : dn->children)
            walk(c);
        if (dn->removePending && OpenFiles(dn) == 0)
            ready.push_back(dn);
    };
    if (root_)
        walk(root_);
    for (Devnode* dn : ready)
        FinishRemove(dn);
}

void PnpManager::Collect(Devnode* dn, std::vector<Devnode*>& postOrder)
{
    for (Devnode* c : dn->children)
        Collect(c, postOrder);
    postOrder.push_back(dn);
}

// Asks the started devices of the subtree, children before parents, and removes nothing unless all
// agree. On a refusal, those that had agreed are cancelled in reverse order, parents first, and
// the refusing status is returned. After success, nodes still reported stay as KtDeviceRemoved.
NTSTATUS PnpManager::QueryRemove(Devnode* dn)
{
    std::vector<Devnode*> list;
    Collect(dn, list);
    std::vector<Devnode*> agreed;
    for (Devnode* x : list) {
        if (x->state != KtDeviceStarted)
            continue;
        NTSTATUS s = Send(x, IRP_MJ_PNP, IRP_MN_QUERY_REMOVE_DEVICE, nullptr, nullptr);
        if (!NT_SUCCESS(s)) {
            for (auto it = agreed.rbegin(); it != agreed.rend(); ++it)
                Send(*it, IRP_MJ_PNP, IRP_MN_CANCEL_REMOVE_DEVICE, nullptr, nullptr);
            return s;
        }
        agreed.push_back(x);
    }
    for (Devnode* x : list)
        if (x->state != KtDeviceRemoved)
            FinishRemove(x);
    return STATUS_SUCCESS;
}

// Stops and restarts one device in a single call, leaving its children alone.
NTSTATUS PnpManager::QueryStop(Devnode* dn)
{
    if (dn->state != KtDeviceStarted)
        return STATUS_INVALID_DEVICE_STATE;
    NTSTATUS s = Send(dn, IRP_MJ_PNP, IRP_MN_QUERY_STOP_DEVICE, nullptr, nullptr);
    if (!NT_SUCCESS(s)) {
        // The cancel goes to the stack that refused, as drivers above the refusing one may already
        // have prepared to stop.
        Send(dn, IRP_MJ_PNP, IRP_MN_CANCEL_STOP_DEVICE, nullptr, nullptr);
        return s;
    }
    Send(dn, IRP_MJ_PNP, IRP_MN_STOP_DEVICE, nullptr, nullptr);
    dn->state = KtDeviceStopped;
    s = Send(dn, IRP_MJ_PNP, IRP_MN_START_DEVICE, nullptr, nullptr);
    // A failed restart is handled as in AddAndStart: the stack is taken down and the node waits
    // for its bus to drop it.
    if (!NT_SUCCESS(s)) {
        Send(dn, IRP_MJ_PNP, IRP_MN_REMOVE_DEVICE, nullptr, nullptr);
        dn->hasStack = false;
        dn->removeSent = true;
        dn->state = KtDeviceStartFailed;
        return s;
    }
    dn->state = KtDeviceStarted;
    return STATUS_SUCCESS;
}

// Moves the started devices to a system power state. The walk lists parents before children, the
// order needed for waking; it is reversed for sleep and shutdown so that children lose power
// before their bus.
NTSTATUS PnpManager::SetSystemPower(SYSTEM_POWER_STATE state)
{
    std::vector<Devnode*> order;
    std::function<void(Devnode*)> walk = [&](Devnode* dn) {
        if (dn != root_ && dn->state == KtDeviceStarted)
            order.push_back(dn);
        for (Devnode* c : dn->children)
            walk(c);
    };
    walk(root_);
    if (state != PowerSystemWorking)
        std::reverse(order.begin(), order.end());
    POWER_ACTION action = state == PowerSystemWorking      ? PowerActionNone
                          : state <= PowerSystemSleeping3  ? PowerActionSleep
                          : state == PowerSystemHibernate  ? PowerActionHibernate
                                                           : PowerActionShutdown;
    auto send = [&](Devnode* dn, UCHAR minor, SYSTEM_POWER_STATE s) {
        return Send(dn, IRP_MJ_POWER, minor, [&](PIO_STACK_LOCATION sp) {
            sp->Parameters.Power.Type = SystemPowerState;
            sp->Parameters.Power.State.SystemState = s;
            sp->Parameters.Power.ShutdownType = action;
        }, nullptr);
    };
    // Every device is asked before any is changed. On a refusal, those that had agreed are set
    // back to their recorded state and the status is returned. Waking up is not queried.
    if (state != PowerSystemWorking) {
        std::vector<Devnode*> queried;
        for (Devnode* dn : order) {
            NTSTATUS s = send(dn, IRP_MN_QUERY_POWER, state);
            if (!NT_SUCCESS(s)) {
                for (Devnode* q : queried)
                    send(q, IRP_MN_SET_POWER, SYSTEM_POWER_STATE(q->systemPower));
                return s;
            }
            queried.push_back(dn);
        }
    }
    for (Devnode* dn : order) {
        send(dn, IRP_MN_SET_POWER, state);
        dn->systemPower = state;
        Private(dn->pdo)->systemPower = state;
    }
    return STATUS_SUCCESS;
}

}  // namespace kernel

using kernel::Devnode;
using kernel::PnpManager;

extern "C" {

void IoInvalidateDeviceRelations(PDEVICE_OBJECT device, DEVICE_RELATION_TYPE type)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoInvalidateDeviceRelations");
    if (type != BusRelations)
        return;
    // Keeps the device object valid until the queued function has run. The node is looked up only
    // then, as it may be gone by that time. Posting instead of waiting is what allows calls at
    // DISPATCH_LEVEL.
    ObReferenceObject(device);
    PnpManager::Get().Post([device] {
        PnpManager& pnp = PnpManager::Get();
        pnp.Enumerate(pnp.Find(device));
        ObDereferenceObject(device);
    });
}

void KtRegisterDeviceDriver(PCSTR hardwareId, PDRIVER_OBJECT driver, PCSTR classGuid)
{
    PnpManager::Get().Run([&] { PnpManager::Get().RegisterDriver(hardwareId, driver, classGuid); });
}

// Numbers instances by how many listed devices share the id: the first gets "0000", the second
// "0001". The device has been through AddAndStart on return, but the status is STATUS_SUCCESS even
// if it did not start; KtGetDeviceState tells the outcome.
NTSTATUS KtCreateRootDevice(PCSTR deviceId, PCSTR hardwareId, PDEVICE_OBJECT* pdo)
{
    PnpManager& pnp = PnpManager::Get();
    pnp.Run([&] {
        int n = 0;
        for (PDEVICE_OBJECT d : pnp.rootDevices)
            if (kernel::Lower(kernel::RootPdoDeviceId(d)) == kernel::Lower(deviceId))
                n++;
        char instance[16];
        snprintf(instance, sizeof instance, "%04d", n);
        *pdo = kernel::CreateRootPdo(deviceId, instance, hardwareId);
        pnp.rootDevices.push_back(*pdo);
        pnp.Enumerate(pnp.Root());
    });
    return STATUS_SUCCESS;
}

void KtRemoveRootDevice(PDEVICE_OBJECT pdo)
{
    PnpManager& pnp = PnpManager::Get();
    pnp.Run([&] {
        // The PDO must be unreported and off the list before Enumerate, which then treats it as
        // gone. If files are open on its stack, the node outlives this call until the last one
        // closes.
        kernel::SetRootPdoReported(pdo, false);
        auto& list = pnp.rootDevices;
        list.erase(std::remove(list.begin(), list.end(), pdo), list.end());
        pnp.Enumerate(pnp.Root());
    });
}

void KtSetClassInstaller(KT_CLASS_INSTALLER* installer, PVOID context)
{
    PnpManager::Get().Run([&] { PnpManager::Get().SetClassInstaller(installer, context); });
}

void KtWaitPnpIdle(void)
{
    PnpManager::Get().WaitIdle();
}

NTSTATUS KtQueryRemoveDevice(PDEVICE_OBJECT pdo)
{
    NTSTATUS s = STATUS_NO_SUCH_DEVICE;
    PnpManager::Get().Run([&] {
        if (Devnode* dn = PnpManager::Get().Find(pdo))
            s = PnpManager::Get().QueryRemove(dn);
    });
    return s;
}

NTSTATUS KtQueryStopDevice(PDEVICE_OBJECT pdo)
{
    NTSTATUS s = STATUS_NO_SUCH_DEVICE;
    PnpManager::Get().Run([&] {
        if (Devnode* dn = PnpManager::Get().Find(pdo))
            s = PnpManager::Get().QueryStop(dn);
    });
    return s;
}

NTSTATUS KtSetSystemPowerState(SYSTEM_POWER_STATE state)
{
    NTSTATUS s = STATUS_SUCCESS;
    PnpManager::Get().Run([&] { s = PnpManager::Get().SetSystemPower(state); });
    return s;
}

// KtDeviceUnknown means there is no node, either because the PDO was never enumerated or because
// it has been forgotten.
KT_DEVICE_STATE KtGetDeviceState(PDEVICE_OBJECT pdo)
{
    KT_DEVICE_STATE state = KtDeviceUnknown;
    PnpManager::Get().Run([&] {
        if (Devnode* dn = PnpManager::Get().Find(pdo))
            state = dn->state;
    });
    return state;
}

// No reference is added to the returned PDO. Null means no node has that path.
PDEVICE_OBJECT KtFindDeviceByInstancePath(PCSTR path)
{
    PDEVICE_OBJECT pdo = nullptr;
    PnpManager::Get().Run([&] {
        if (Devnode* dn = PnpManager::Get().FindByInstancePath(path))
            pdo = dn->pdo;
    });
    return pdo;
}

BOOLEAN KtGetInstancePath(PDEVICE_OBJECT pdo, char* buffer, SIZE_T size)
{
    BOOLEAN found = FALSE;
    PnpManager::Get().Run([&] {
        if (Devnode* dn = PnpManager::Get().Find(pdo)) {
            // A path that does not fit is cut to size - 1 characters, and the result is still
            // TRUE.
            snprintf(buffer, size, "%s", dn->instancePath.c_str());
            found = TRUE;
        }
    });
    return found;
}

// Returns the number of children even when it exceeds max, so a call with max 0 gives the array
// size needed. A null pdo stands for the root.
ULONG KtGetChildDevices(PDEVICE_OBJECT pdo, PDEVICE_OBJECT* children, ULONG max)
{
    ULONG n = 0;
    PnpManager::Get().Run([&] {
        Devnode* dn = pdo ? PnpManager::Get().Find(pdo) : PnpManager::Get().Root();
        if (!dn)
            return;
        for (Devnode* c : dn->children) {
            if (n < max)
                children[n] = c->pdo;
            n++;
        }
    });
    return n;
}

PDEVICE_OBJECT KtSoftwareEnumeratorPdo(void)
{
    return PnpManager::Get().swenumPdo;
}

}  // extern "C"
