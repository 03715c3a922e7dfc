// The I/O manager (io.h): objects and names, IRPs, calling and completing drivers, cancellation,
// work items and error-log entries.
#include "platform/kernel/iomanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"
#include "platform/kernel/scheduler.h"
#include "platform/kernel/zw.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kernel {

namespace {

// Emulates the Windows I/O manager in user space. Devices, drivers and links share one case-blind
// name table, and opening a name sends a create request to the top of the device's stack. IRPs
// travel down through IoCallDriver and back up through IoCompleteRequest, one stack location per
// driver, and end in CompleteAtTop, which acts on who made the IRP. The tables of the IoManager
// singleton and the reference counts are guarded by its lock, which is not held while driver code
// runs. Breaches of driver rules, such as completing an IRP twice, stop the process through Fail.
const ULONG kIrpTag = POOL_TAG('I', 'r', 'p', ' ');
const ULONG kWorkTag = POOL_TAG('I', 'o', 'W', 'k');
const ULONG kErrorLogTag = POOL_TAG('I', 'o', 'E', 'l');
// Tags the system buffers that IoBuildDeviceIoControlRequest allocates; FreeIrp passes the same
// tag when it releases one.
const ULONG kBufferTag = POOL_TAG('I', 'o', 'S', 'b');

// One spin lock serves every IRP. IoCancelIrp holds it when it calls a driver's cancel routine,
// and the routine has to release it.
KSPIN_LOCK g_cancelLock = 0;

// Fills each MajorFunction slot of a new driver object. IoCallDriver calls the slot without a null
// test, so a function the driver does not set still completes its IRP here instead of jumping
// through a null pointer.
NTSTATUS InvalidDeviceRequest(PDEVICE_OBJECT, PIRP irp)
{
    irp->IoStatus.Status = STATUS_INVALID_DEVICE_REQUEST;
    irp->IoStatus.Information = 0;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return STATUS_INVALID_DEVICE_REQUEST;
}

// The device extension lies in the same block as the device object, so one free releases both.
// Callers take the device out of devices_ or clear that set themselves.
void FreeDeviceMemory(PDEVICE_OBJECT device)
{
    delete Private(device);
    free(device);
}

// Stand for the object types as distinct addresses. The Ob functions below compare only the
// pointers, so each type needs its own object and the content plays no part in the match.
struct ObjectTypeTag {
    int type;
};
ObjectTypeTag g_driverType{IO_TYPE_DRIVER};
ObjectTypeTag g_deviceType{IO_TYPE_DEVICE};
ObjectTypeTag g_fileType{IO_TYPE_FILE};
POBJECT_TYPE g_driverTypePtr = reinterpret_cast<POBJECT_TYPE>(&g_driverType);
POBJECT_TYPE g_deviceTypePtr = reinterpret_cast<POBJECT_TYPE>(&g_deviceType);
POBJECT_TYPE g_fileTypePtr = reinterpret_cast<POBJECT_TYPE>(&g_fileType);

}  // namespace

// The Private overloads reach the layer's own state behind each public object through KtPrivate.
// For an IRP that pointer is null once FreeIrp or Reset has dropped the state.
DevicePrivate* Private(PDEVICE_OBJECT device)
{
    return static_cast<DevicePrivate*>(device->KtPrivate);
}
DriverPrivate* Private(PDRIVER_OBJECT driver)
{
    return static_cast<DriverPrivate*>(driver->KtPrivate);
}
IrpPrivate* Private(PIRP irp)
{
    return static_cast<IrpPrivate*>(irp->KtPrivate);
}
FilePrivate* Private(PFILE_OBJECT file)
{
    return static_cast<FilePrivate*>(file->KtPrivate);
}

// Length counts bytes, hence the division by 2, and no terminating NUL is needed. A null string or
// buffer gives an empty result, and a character above 0xFF becomes '?', so two names that differ
// only in such characters become equal here.
std::string Narrow(PCUNICODE_STRING s)
{
    std::string r;
    if (!s || !s->Buffer)
        return r;
    for (USHORT i = 0; i < s->Length / 2; i++)
        r += s->Buffer[i] > 0xFF ? '?' : char(s->Buffer[i]);
    return r;
}

std::string Narrow(PCWSTR s)
{
    std::string r;
    if (s)
        for (; *s; s++)
            r += *s > 0xFF ? '?' : char(*s);
    return r;
}

// Goes through unsigned char so that a byte such as 0xE9 becomes 0x00E9 and not a sign-extended
// 0xFFE9. The vector ends with a NUL, which RtlInitUnicodeString needs to find the length.
std::vector<WCHAR> Widen(const std::string& s)
{
    std::vector<WCHAR> w;
    for (unsigned char c : s)
        w.push_back(WCHAR(c));
    w.push_back(0);
    return w;
}

IoManager& IoManager::Get()
{
    static IoManager instance;
    return instance;
}

std::string IoManager::Normalize(const std::string& name)
{
    std::string n = name;
    auto starts = [&](const char* p) {
        size_t l = strlen(p);
        if (n.size() < l)
            return false;
        for (size_t i = 0; i < l; i++)
            if (tolower((unsigned char)n[i]) != tolower((unsigned char)p[i]))
                return false;
        return true;
    };
    if (starts("\\\\.\\"))
        n = "\\DosDevices\\" + n.substr(4);
    else if (starts("\\??\\"))
        n = "\\DosDevices\\" + n.substr(4);
    else if (starts("\\GLOBAL??\\"))
        n = "\\DosDevices\\" + n.substr(10);
    return n;
}

std::string IoManager::Key(const std::string& name)
{
    std::string k = Normalize(name);
    for (auto& c : k)
        c = char(tolower((unsigned char)c));
    return k;
}

// Drops all state between runs, so pointers to devices, drivers or IRPs kept from before are
// invalid afterwards. For IRPs only the private part is deleted, because their blocks come from
// Pool, while devices and drivers come from calloc and are freed here. nextHandle_ is left alone,
// so handle values go on rising.
void IoManager::Reset()
{
    std::lock_guard<std::mutex> lk(lock_);
    for (PIRP irp : irps_) {
        delete Private(irp);
        irp->KtPrivate = nullptr;
    }
    irps_.clear();
    for (PDEVICE_OBJECT d : devices_)
        FreeDeviceMemory(d);
    devices_.clear();
    for (PDRIVER_OBJECT d : drivers_) {
        delete Private(d);
        free(d->DriverExtension);
        free(d);
    }
    drivers_.clear();
    names_.clear();
    handles_.clear();
    errorLog_.clear();
    onFileClosed = nullptr;
    g_cancelLock = 0;
}

// A name of any kind blocks the insertion, a link included. The lookup and the insertion share one
// hold of the lock, so of two devices created at once with the same name only one succeeds.
NTSTATUS IoManager::InsertDeviceName(const std::string& name, PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lk(lock_);
    std::string k = Key(name);
    if (names_.count(k))
        return STATUS_OBJECT_NAME_COLLISION;
    Name n;
    n.kind = Name::Device;
    n.device = device;
    n.display = name;
    names_[k] = n;
    return STATUS_SUCCESS;
}

// The kind is tested so that a link or driver that holds this name stays in the table.
void IoManager::RemoveDeviceName(const std::string& name)
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = names_.find(Key(name));
    if (it != names_.end() && it->second.kind == Name::Device)
        names_.erase(it);
}

NTSTATUS IoManager::CreateLink(const std::string& link, const std::string& target, bool builtIn)
{
    return PutLink(link, target, builtIn, false);
}

// A program's definition of a name gives way to a driver's link and to a later definition.
NTSTATUS IoManager::PutLink(const std::string& link, const std::string& target, bool builtIn, bool defined)
{
    std::lock_guard<std::mutex> lk(lock_);
    std::string k = Key(link);
    auto existing = names_.find(k);
    // Only a link with the defined flag may be overwritten. A device, a driver or a link made by a
    // driver makes the call fail, whether the new link comes from a program or a driver.
    if (existing != names_.end() && !(existing->second.kind == Name::Link && existing->second.defined))
        return STATUS_OBJECT_NAME_COLLISION;
    Name n;
    n.kind = Name::Link;
    n.target = target;
    n.display = Normalize(link);
    n.builtIn = builtIn;
    n.defined = defined;
    names_[k] = n;
    return STATUS_SUCCESS;
}

// Erases links only, so a device name passed by mistake gives STATUS_OBJECT_NAME_NOT_FOUND and
// stays. Whether a program or a driver made the link is not looked at.
NTSTATUS IoManager::DeleteLink(const std::string& link)
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = names_.find(Key(link));
    if (it == names_.end() || it->second.kind != Name::Link)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    names_.erase(it);
    return STATUS_SUCCESS;
}

// Takes a bare name such as "COM9" and refuses a backslash, which would let the caller reach
// outside "\DosDevices\". The target is stored as given without a check that it exists, so a link
// may be defined before its device.
NTSTATUS IoManager::DefineDosName(const std::string& name, const std::string& target)
{
    if (name.empty() || target.empty() || name.find('\\') != std::string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    return PutLink("\\DosDevices\\" + name, target, false, true);
}

NTSTATUS IoManager::RemoveDosName(const std::string& name)
{
    if (name.empty() || name.find('\\') != std::string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    return DeleteLink("\\DosDevices\\" + name);
}

// Returns the stored target of this one link and does not follow it further, even if the target is
// a link itself; FindDevice is the function that walks the chain.
NTSTATUS IoManager::QueryDosName(const std::string& name, std::string& target)
{
    if (name.empty() || name.find('\\') != std::string::npos)
        return STATUS_OBJECT_NAME_INVALID;
    std::lock_guard<std::mutex> lk(lock_);
    auto it = names_.find(Key("\\DosDevices\\" + name));
    if (it == names_.end() || it->second.kind != Name::Link)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    target = it->second.target;
    return STATUS_SUCCESS;
}

bool IoManager::LinkExists(const std::string& link)
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = names_.find(Key(link));
    return it != names_.end() && it->second.kind == Name::Link;
}

// Follows links until a device turns up. The result carries no reference, so a caller that keeps
// it has to take one.
PDEVICE_OBJECT IoManager::FindDevice(const std::string& name)
{
    std::lock_guard<std::mutex> lk(lock_);
    std::string k = Key(name);
    // Eight lookups at most, so up to seven links may stand before the device. The limit ends a
    // loop such as A -> B -> A, which then yields null instead of spinning with the lock held.
    for (int depth = 0; depth < 8; depth++) {
        auto it = names_.find(k);
        if (it == names_.end())
            return nullptr;
        if (it->second.kind == Name::Device)
            return it->second.device;
        if (it->second.kind != Name::Link)
            return nullptr;
        k = Key(it->second.target);
    }
    return nullptr;
}

// Matches the driver's own name only; unlike FindDevice it does not follow links.
PDRIVER_OBJECT IoManager::FindDriver(const std::string& name)
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = names_.find(Key(name));
    if (it == names_.end() || it->second.kind != Name::Driver)
        return nullptr;
    return it->second.driver;
}

// Builds the driver object with the strings DriverEntry expects and registers it under "\Driver\"
// plus the short name. The object is filled completely before the lock is taken, so no lookup can
// find a half-built driver.
PDRIVER_OBJECT IoManager::CreateDriver(const std::string& shortName, bool builtIn)
{
    auto* driver = static_cast<PDRIVER_OBJECT>(calloc(1, sizeof(DRIVER_OBJECT)));
    auto* ext = static_cast<PDRIVER_EXTENSION>(calloc(1, sizeof(DRIVER_EXTENSION)));
    auto* priv = new DriverPrivate;
    priv->name = "\\Driver\\" + shortName;
    priv->builtIn = builtIn;
    // The UNICODE_STRINGs set below point into these vectors without copying them. The vectors
    // must therefore keep their content and size for as long as the driver object lives.
    priv->nameStorage = Widen(priv->name);
    priv->pathStorage = Widen("\\Registry\\Machine\\System\\CurrentControlSet\\Services\\" + shortName);
    priv->serviceStorage = Widen(shortName);
    driver->Type = IO_TYPE_DRIVER;
    driver->Size = sizeof(DRIVER_OBJECT);
    driver->DriverExtension = ext;
    ext->DriverObject = driver;
    RtlInitUnicodeString(&ext->ServiceKeyName, priv->serviceStorage.data());
    RtlInitUnicodeString(&driver->DriverName, priv->nameStorage.data());
    RtlInitUnicodeString(&priv->registryPath, priv->pathStorage.data());
    driver->HardwareDatabase = nullptr;
    for (auto& f : driver->MajorFunction)
        f = InvalidDeviceRequest;
    driver->KtPrivate = priv;
    std::lock_guard<std::mutex> lk(lock_);
    drivers_.insert(driver);
    Name n;
    n.kind = Name::Driver;
    n.driver = driver;
    n.display = priv->name;
    n.builtIn = builtIn;
    names_[Key(priv->name)] = n;
    return driver;
}

// The table key comes from the private name, so the entry is erased before the private part is
// deleted.
void IoManager::DeleteDriver(PDRIVER_OBJECT driver)
{
    std::lock_guard<std::mutex> lk(lock_);
    names_.erase(Key(Private(driver)->name));
    drivers_.erase(driver);
    delete Private(driver);
    free(driver->DriverExtension);
    free(driver);
}

// From here on the device belongs to devices_: it shows up in LeakReport, and Reset frees it if
// nothing else has done so.
void IoManager::TrackDevice(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lk(lock_);
    devices_.insert(device);
}

// Frees a device once three things hold: it is marked deleted, its pointer references are zero and
// no file is open on it. For a device with one open file, IoDeleteDevice sets the mark but the
// memory stays; the last close then brings both counts to 0 and frees it. The change runs under
// lock_, which is not recursive, so it must not call anything that takes that lock.
void IoManager::ReleaseDevice(PDEVICE_OBJECT device, const std::function<void()>& change)
{
    // The change and the decision under one hold of the lock: of threads that drop the last
    // reference and delete the device at once, exactly one frees it and none touches it after.
    {
        std::lock_guard<std::mutex> lk(lock_);
        change();
        DevicePrivate* p = Private(device);
        if (!p->deleted || p->references > 0 || device->ReferenceCount > 0)
            return;
        devices_.erase(device);
    }
    FreeDeviceMemory(device);
}

// Allocates the IRP and its stack locations as one block, with the locations right behind the
// header. Null means the pool refused. With countsForDriver the allocation is charged to the
// driver, which lets KtPoolFailAllocation hit it.
PIRP IoManager::NewIrp(CCHAR stackSize, IrpKind kind, bool countsForDriver)
{
    if (stackSize < 1)
        Fail("IRP allocated with %d stack locations", int(stackSize));
    size_t bytes = sizeof(IRP) + size_t(stackSize) * sizeof(IO_STACK_LOCATION);
    auto* irp = static_cast<PIRP>(Pool::Get().Allocate(NonPagedPool, bytes, kIrpTag, countsForDriver));
    if (!irp)
        return nullptr;
    memset(irp, 0, bytes);
    irp->Type = IO_TYPE_IRP;
    irp->Size = USHORT(bytes);
    irp->StackCount = stackSize;
    // A new IRP stands one above its highest location. With 3 locations, CurrentLocation is 4 and
    // the pointer is just past the array; the first IoCallDriver moves to location 3, which is
    // stack[2]. Nothing may read the current location before that.
    irp->CurrentLocation = CHAR(stackSize + 1);
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + stackSize;
    InitializeListHead(&irp->ThreadListEntry);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
    auto* priv = new IrpPrivate;
    priv->kind = kind;
    priv->counted = countsForDriver;
    irp->KtPrivate = priv;
    // Only IRPs in this set pass the live checks in IoCallDriver, IoCompleteRequest and
    // IoCancelIrp.
    std::lock_guard<std::mutex> lk(lock_);
    irps_.insert(irp);
    return irp;
}

void IoManager::FreeIrp(PIRP irp)
{
    {
        std::lock_guard<std::mutex> lk(lock_);
        // The set is searched by pointer value, so a second free is caught here before the freed
        // block is read.
        if (!irps_.erase(irp))
            Fail("IoFreeIrp of %p, which is not a live IRP (freed twice?)", static_cast<void*>(irp));
    }
    IrpPrivate* priv = Private(irp);
    // The buffer's address is stored in the IRP, so the buffer has to go first. Only a buffer
    // allocated by IoBuildDeviceIoControlRequest is freed here; one that a driver put there itself
    // has to be freed by that driver.
    if (priv->ownsSystemBuffer && irp->AssociatedIrp.SystemBuffer)
        Pool::Get().Free(irp->AssociatedIrp.SystemBuffer, kBufferTag, true);
    delete priv;
    irp->KtPrivate = nullptr;
    Pool::Get().Free(irp, kIrpTag, true);
}

// Looks the pointer up without reading through it, so it can be asked about an IRP that has been
// freed.
bool IoManager::IsLive(PIRP irp)
{
    std::lock_guard<std::mutex> lk(lock_);
    return irps_.count(irp) != 0;
}

HANDLE IoManager::AddHandle(HandleKind kind, void* object)
{
    std::lock_guard<std::mutex> lk(lock_);
    HANDLE h = reinterpret_cast<HANDLE>(nextHandle_);
    nextHandle_ += 4;
    handles_[h] = {kind, object};
    return h;
}

// Returns the raw object without adding a reference; ObReferenceObjectByHandle adds one for its
// caller.
bool IoManager::FindHandle(HANDLE h, HandleKind& kind, void*& object)
{
    std::lock_guard<std::mutex> lk(lock_);
    auto it = handles_.find(h);
    if (it == handles_.end())
        return false;
    kind = it->second.first;
    object = it->second.second;
    return true;
}

bool IoManager::RemoveHandle(HANDLE h)
{
    std::lock_guard<std::mutex> lk(lock_);
    return handles_.erase(h) != 0;
}

void IoManager::AddErrorLogEntry(const KT_ERROR_LOG_ENTRY& entry)
{
    std::lock_guard<std::mutex> lk(lock_);
    errorLog_.push_back(entry);
}

std::vector<KT_ERROR_LOG_ENTRY> IoManager::ErrorLog()
{
    std::lock_guard<std::mutex> lk(lock_);
    return errorLog_;
}

// Adds to count without resetting it, so the caller has to pass in a starting value.
std::string IoManager::LeakReport(unsigned& count)
{
    std::lock_guard<std::mutex> lk(lock_);
    std::string report;
    char line[256];
    for (PIRP irp : irps_) {
        IrpPrivate* p = Private(irp);
        // IRPs of the kinds User and Internal are made by the layer, so they are no driver's leak.
        if (p->kind == IrpKind::Driver || p->kind == IrpKind::Built) {
            snprintf(line, sizeof line, "IRP %p made by a driver is still allocated\n",
                     static_cast<void*>(irp));
            report += line;
            count++;
        }
    }
    for (PDEVICE_OBJECT d : devices_) {
        DevicePrivate* p = Private(d);
        // A device marked deleted that is only kept by references does not count, since its driver
        // has already called IoDeleteDevice. Devices of the layer's built-in drivers are left out
        // too.
        if (p->deleted || Private(d->DriverObject)->builtIn)
            continue;
        snprintf(line, sizeof line, "device object %p %s of %s was not deleted\n",
                 static_cast<void*>(d), p->name.empty() ? "(unnamed)" : p->name.c_str(),
                 Private(d->DriverObject)->name.c_str());
        report += line;
        count++;
    }
    for (auto& n : names_) {
        if (n.second.kind != Name::Link || n.second.builtIn || n.second.defined)
            continue;
        report += "symbolic link " + n.second.display + " -> " + n.second.target +
                  " was not deleted\n";
        count++;
    }
    return report;
}

// Counts the file on the device before the create request goes out, so the device cannot be freed
// while the driver handles it. On success both counts stay raised until DereferenceFileFinal; on
// failure they are taken back and no file is returned.
NTSTATUS IoManager::OpenFile(const std::string& name, PFILE_OBJECT* fileOut)
{
    *fileOut = nullptr;
    PDEVICE_OBJECT device = FindDevice(name);
    if (!device)
        return STATUS_OBJECT_NAME_NOT_FOUND;
    {
        std::lock_guard<std::mutex> lk(lock_);
        DevicePrivate* p = Private(device);
        // IoCreateDevice sets DO_DEVICE_INITIALIZING, so the device cannot be opened until that
        // flag has been cleared.
        if (p->deleted || (device->Flags & DO_DEVICE_INITIALIZING))
            return STATUS_NO_SUCH_DEVICE;
        // The test and the increment below share one hold of the lock; otherwise two threads could
        // both see a count of 0 and both open an exclusive device.
        if ((device->Flags & DO_EXCLUSIVE) && device->ReferenceCount > 0)
            return STATUS_ACCESS_DENIED;
        device->ReferenceCount++;
        p->references++;
    }
    auto* file = static_cast<PFILE_OBJECT>(calloc(1, sizeof(FILE_OBJECT)));
    file->Type = IO_TYPE_FILE;
    file->Size = sizeof(FILE_OBJECT);
    file->DeviceObject = device;
    file->KtPrivate = new FilePrivate;
    NTSTATUS status = SendFileRequest(file, IRP_MJ_CREATE);
    if (!NT_SUCCESS(status)) {
        delete Private(file);
        free(file);
        // Goes through ReleaseDevice because IoDeleteDevice may have run while the create request
        // was out, in which case this is the last count and the device is freed here.
        ReleaseDevice(device, [device] {
            device->ReferenceCount--;
            Private(device)->references--;
        });
        return status;
    }
    *fileOut = file;
    return status;
}

void IoManager::ReferenceFile(PFILE_OBJECT file)
{
    std::lock_guard<std::mutex> lk(lock_);
    Private(file)->references++;
}

// Dropping the last reference closes the file, so this call can send two IRPs to the driver and
// block until they are done.
void IoManager::DereferenceFile(PFILE_OBJECT file)
{
    {
        std::lock_guard<std::mutex> lk(lock_);
        if (--Private(file)->references > 0)
            return;
    }
    // The closing requests wait for their completion, which is not allowed at raised IRQL, so the
    // close moves to a work item. The caller then returns before the driver has seen it.
    if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
        Scheduler::Get().PostWork([this, file] { DereferenceFileFinal(file); });
        return;
    }
    DereferenceFileFinal(file);
}

// Sends cleanup first and close second, the order drivers rely on to end outstanding requests
// before they free per-file state. Neither status is looked at, so a driver cannot refuse a close.
void IoManager::DereferenceFileFinal(PFILE_OBJECT file)
{
    PDEVICE_OBJECT device = file->DeviceObject;
    SendFileRequest(file, IRP_MJ_CLEANUP);
    SendFileRequest(file, IRP_MJ_CLOSE);
    delete Private(file);
    free(file);
    auto hook = onFileClosed;
    ReleaseDevice(device, [device] {
        device->ReferenceCount--;
        Private(device)->references--;
    });
    if (hook)
        hook(device);
}

// Sizes the IRP by the top device's StackSize, which gives each driver in the stack a location.
// The next location is filled because IoCallDriver makes it the current one for the top driver.
NTSTATUS IoManager::SendFileRequest(PFILE_OBJECT file, UCHAR major)
{
    PDEVICE_OBJECT top = IoGetAttachedDevice(file->DeviceObject);
    PIRP irp = NewIrp(top->StackSize, IrpKind::Internal, false);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = major;
    sp->FileObject = file;
    irp->Tail.Overlay.OriginalFileObject = file;
    irp->RequestorMode = UserMode;
    return SendAndWait(top, irp, nullptr);
}

// Sends an IRP and blocks until it is complete, whether the driver finishes it at once or later.
// The IRP must be of kind User or Internal, since CompleteAtTop runs the onTop hook only for
// those; a wait on another kind would not end. The IRP is freed by the time this returns.
NTSTATUS SendAndWait(PDEVICE_OBJECT device, PIRP irp, ULONG_PTR* information)
{
    struct Done {
        KEVENT event;
        IO_STATUS_BLOCK iosb;
    };
    auto* done = new Done;
    KeInitializeEvent(&done->event, NotificationEvent, FALSE);
    // The caller gets this status if the IRP is completed by a driver that did not set one.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // The result is copied before the IRP is freed, and the event is set last because the waiting
    // thread deletes done once it wakes.
    Private(irp)->onTop = [done](PIRP completed) {
        done->iosb = completed->IoStatus;
        IoManager::Get().FreeIrp(completed);
        KeSetEvent(&done->event, IO_NO_INCREMENT, FALSE);
    };
    // This return value may be STATUS_PENDING, so it is ignored; the final status comes from the
    // I/O status block after the wait.
    NTSTATUS status = IoCallDriver(device, irp);
    (void)status;
    KeWaitForSingleObject(&done->event, Executive, KernelMode, FALSE, nullptr);
    NTSTATUS result = done->iosb.Status;
    if (information)
        *information = done->iosb.Information;
    delete done;
    return result;
}

// Finishes an IRP that has passed its last stack location. What happens depends on the maker: a
// Driver IRP must not get this far, a Built one hands its results to the requester and is freed,
// and the layer's own IRPs go to their hook.
void CompleteAtTop(PIRP irp)
{
    IrpPrivate* p = Private(irp);
    switch (p->kind) {
    case IrpKind::Driver:
        Fail("IRP %p, allocated by a driver with IoAllocateIrp, was completed back to the top: "
             "its completion routine must return STATUS_MORE_PROCESSING_REQUIRED",
             static_cast<void*>(irp));
    case IrpKind::Built: {
        // NT_ERROR is false for warnings as well as successes, so a partial result such as
        // STATUS_BUFFER_OVERFLOW still reaches the caller.
        if (p->copyBackTo && !NT_ERROR(irp->IoStatus.Status) && irp->AssociatedIrp.SystemBuffer) {
            ULONG_PTR n = irp->IoStatus.Information;
            // A driver may report more bytes than the caller has room for. With Information 100
            // and an output length of 64, only 64 bytes are copied, though the status block still
            // says 100.
            if (n > p->copyBackMax)
                n = p->copyBackMax;
            memcpy(p->copyBackTo, irp->AssociatedIrp.SystemBuffer, n);
        }
        if (irp->UserIosb)
            *irp->UserIosb = irp->IoStatus;
        // The event pointer has to be read before the IRP is freed. The event is set after the
        // copy and the status block are done, so a woken waiter finds the complete result.
        PKEVENT event = irp->UserEvent;
        IoManager::Get().FreeIrp(irp);
        if (event)
            KeSetEvent(event, IO_NO_INCREMENT, FALSE);
        return;
    }
    case IrpKind::User:
    case IrpKind::Internal:
        if (!p->onTop)
            Fail("IRP %p of the layer completed without a completion hook", static_cast<void*>(irp));
        {
            // The hook is moved out of the IRP first because it may free the IRP and its private
            // part, which would destroy the function object while it runs.
            std::function<void(PIRP)> hook = std::move(p->onTop);
            hook(irp);
        }
        return;
    }
}

}  // namespace kernel

using kernel::Fail;
using kernel::IoManager;
using kernel::Private;

extern "C" {

// Each points to a pointer, because drivers pass *IoDriverObjectType and the like as the type
// argument.
POBJECT_TYPE* IoDriverObjectType = &kernel::g_driverTypePtr;
POBJECT_TYPE* IoDeviceObjectType = &kernel::g_deviceTypePtr;
POBJECT_TYPE* IoFileObjectType = &kernel::g_fileTypePtr;

// Creates the device with its zeroed extension behind it, enters the name, links the device into
// the driver's list and tracks it. An unnamed device skips the name table.
NTSTATUS IoCreateDevice(PDRIVER_OBJECT driver, ULONG extensionSize, PUNICODE_STRING name,
                        DEVICE_TYPE type, ULONG characteristics, BOOLEAN exclusive,
                        PDEVICE_OBJECT* deviceOut)
{
    kernel::CheckIrqlAtMost(APC_LEVEL, "IoCreateDevice");
    *deviceOut = nullptr;
    if (!driver)
        Fail("IoCreateDevice called without a driver object");
    // The device comes from calloc and not from Pool, so the injected allocation failure has to be
    // asked for explicitly.
    if (kernel::Pool::Get().ShouldFail())
        return STATUS_INSUFFICIENT_RESOURCES;
    std::string deviceName = name ? kernel::Narrow(name) : std::string();
    // The extension is rounded up to a multiple of 16 bytes: a size of 20 takes 32, and 0 stays 0,
    // in which case DeviceExtension is null.
    size_t bytes = sizeof(DEVICE_OBJECT) + ((extensionSize + 15) & ~15u);
    auto* device = static_cast<PDEVICE_OBJECT>(calloc(1, bytes));
    device->Type = IO_TYPE_DEVICE;
    device->Size = USHORT(bytes);
    device->DriverObject = driver;
    device->DeviceExtension = extensionSize ? reinterpret_cast<char*>(device) + sizeof(DEVICE_OBJECT)
                                            : nullptr;
    device->DeviceType = type;
    device->Characteristics = characteristics;
    device->StackSize = 1;
    device->Flags = DO_DEVICE_INITIALIZING | (exclusive ? DO_EXCLUSIVE : 0);
    auto* priv = new kernel::DevicePrivate;
    priv->name = deviceName;
    device->KtPrivate = priv;
    if (!deviceName.empty()) {
        NTSTATUS s = IoManager::Get().InsertDeviceName(deviceName, device);
        // At this point the device is neither in the driver's list nor tracked, so freeing its two
        // blocks undoes everything.
        if (!NT_SUCCESS(s)) {
            delete priv;
            free(device);
            return s;
        }
    }
    IoManager& io = IoManager::Get();
    {
        std::lock_guard<std::mutex> lk(io.Lock());
        device->NextDevice = driver->DeviceObject;
        driver->DeviceObject = device;
    }
    io.TrackDevice(device);
    *deviceOut = device;
    return STATUS_SUCCESS;
}

// Takes the device out of its driver's list and the name table at once, but the memory lasts until
// ReleaseDevice finds no reference and no open file. The caller must not use the device
// afterwards, as it may be gone on return.
void IoDeleteDevice(PDEVICE_OBJECT device)
{
    kernel::CheckIrqlAtMost(APC_LEVEL, "IoDeleteDevice");
    IoManager& io = IoManager::Get();
    kernel::DevicePrivate* priv = Private(device);
    std::string name;
    {
        std::lock_guard<std::mutex> lk(io.Lock());
        if (priv->deleted)
            Fail("IoDeleteDevice called twice on device %p", static_cast<void*>(device));
        if (priv->lower)
            Fail("IoDeleteDevice of %p while it is still attached to %p (call IoDetachDevice "
                 "first)",
                 static_cast<void*>(device), static_cast<void*>(priv->lower));
        // Walks the addresses of the links rather than the devices, so removing the first device
        // of the list needs no special case.
        PDEVICE_OBJECT* link = &device->DriverObject->DeviceObject;
        while (*link && *link != device)
            link = &(*link)->NextDevice;
        if (*link)
            *link = device->NextDevice;
        name = priv->name;
    }
    // Done outside the block above because RemoveDeviceName takes the same lock itself.
    if (!name.empty())
        io.RemoveDeviceName(name);
    io.ReleaseDevice(device, [priv] { priv->deleted = true; });
}

NTSTATUS IoCreateSymbolicLink(PUNICODE_STRING link, PUNICODE_STRING target)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoCreateSymbolicLink");
    return IoManager::Get().CreateLink(kernel::Narrow(link), kernel::Narrow(target), false);
}

NTSTATUS IoDeleteSymbolicLink(PUNICODE_STRING link)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoDeleteSymbolicLink");
    return IoManager::Get().DeleteLink(kernel::Narrow(link));
}

PDEVICE_OBJECT IoGetAttachedDevice(PDEVICE_OBJECT device)
{
    IoManager& io = IoManager::Get();
    std::lock_guard<std::mutex> lk(io.Lock());
    while (device->AttachedDevice)
        device = device->AttachedDevice;
    return device;
}

// The caller owes an ObDereferenceObject on the device returned, which may be a different one from
// the device passed in.
PDEVICE_OBJECT IoGetAttachedDeviceReference(PDEVICE_OBJECT device)
{
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    ObReferenceObject(top);
    return top;
}

// Puts source on top of the stack target belongs to and returns the device directly below it,
// which is not target if something was attached there already. The caller should send its IRPs to
// that returned device. Null means the top device is being deleted and nothing was changed.
PDEVICE_OBJECT IoAttachDeviceToDeviceStack(PDEVICE_OBJECT source, PDEVICE_OBJECT target)
{
    IoManager& io = IoManager::Get();
    std::lock_guard<std::mutex> lk(io.Lock());
    if (Private(source)->lower)
        Fail("IoAttachDeviceToDeviceStack: device %p is attached already",
             static_cast<void*>(source));
    // The walk is repeated here because IoGetAttachedDevice takes the lock that is already held.
    PDEVICE_OBJECT top = target;
    while (top->AttachedDevice)
        top = top->AttachedDevice;
    if (Private(top)->deleted)
        return nullptr;
    top->AttachedDevice = source;
    // Each level adds one location: above a device with StackSize 1 the new one gets 2, so an IRP
    // sized for the top has a location for every driver below.
    source->StackSize = CCHAR(top->StackSize + 1);
    Private(source)->lower = top;
    return top;
}

// Takes the lower device, the one IoAttachDeviceToDeviceStack returned, and not the one to be
// removed. Clearing lower on the upper device is what allows IoDeleteDevice on it.
void IoDetachDevice(PDEVICE_OBJECT target)
{
    IoManager& io = IoManager::Get();
    std::lock_guard<std::mutex> lk(io.Lock());
    PDEVICE_OBJECT upper = target->AttachedDevice;
    if (!upper)
        Fail("IoDetachDevice on %p, which has no device attached", static_cast<void*>(target));
    Private(upper)->lower = nullptr;
    target->AttachedDevice = nullptr;
}

PDEVICE_OBJECT IoGetRelatedDeviceObject(PFILE_OBJECT file)
{
    return IoGetAttachedDevice(file->DeviceObject);
}

// Opens the device like a program does, so its stack sees a create request. The reference is on
// the file only: the caller drops the file with ObDereferenceObject, and the device pointer has no
// reference of its own.
NTSTATUS IoGetDeviceObjectPointer(PUNICODE_STRING name, ACCESS_MASK access, PFILE_OBJECT* file,
                                  PDEVICE_OBJECT* device)
{
    (void)access;
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoGetDeviceObjectPointer");
    NTSTATUS s = IoManager::Get().OpenFile(kernel::Narrow(name), file);
    if (NT_SUCCESS(s))
        *device = IoGetRelatedDeviceObject(*file);
    return s;
}

// Tells the objects apart by the Type field at their start, so any other pointer ends in Fail or
// is misread. Driver objects are accepted but not counted.
void ObReferenceObject(PVOID object)
{
    IoManager& io = IoManager::Get();
    CSHORT type = *static_cast<CSHORT*>(object);
    if (type == IO_TYPE_DEVICE) {
        std::lock_guard<std::mutex> lk(io.Lock());
        Private(static_cast<PDEVICE_OBJECT>(object))->references++;
    } else if (type == IO_TYPE_FILE) {
        io.ReferenceFile(static_cast<PFILE_OBJECT>(object));
    } else if (type != IO_TYPE_DRIVER) {
        Fail("ObReferenceObject on %p, which is no device, driver or file object", object);
    }
}

// May free a device that is already deleted, or close a file when its last reference goes. The
// decrement runs inside ReleaseDevice, so that it and the decision to free happen under one lock.
void ObDereferenceObject(PVOID object)
{
    IoManager& io = IoManager::Get();
    CSHORT type = *static_cast<CSHORT*>(object);
    if (type == IO_TYPE_DEVICE) {
        auto* device = static_cast<PDEVICE_OBJECT>(object);
        io.ReleaseDevice(device, [device, object] {
            if (--Private(device)->references < 0)
                Fail("ObDereferenceObject on device %p without a reference", object);
        });
    } else if (type == IO_TYPE_FILE) {
        io.DereferenceFile(static_cast<PFILE_OBJECT>(object));
    } else if (type != IO_TYPE_DRIVER) {
        Fail("ObDereferenceObject on %p, which is no device, driver or file object", object);
    }
}

// Tries driver names first and then devices, following links for the latter. A device comes back
// with a reference the caller has to drop; a driver object has no count. A null type accepts
// either.
NTSTATUS ObReferenceObjectByName(PUNICODE_STRING name, ULONG attributes, PVOID accessState,
                                 ACCESS_MASK access, POBJECT_TYPE type, KPROCESSOR_MODE mode,
                                 PVOID parseContext, PVOID* object)
{
    (void)attributes;
    (void)accessState;
    (void)access;
    (void)mode;
    (void)parseContext;
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "ObReferenceObjectByName");
    std::string n = kernel::Narrow(name);
    IoManager& io = IoManager::Get();
    if (PDRIVER_OBJECT d = io.FindDriver(n)) {
        if (type && type != *IoDriverObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        *object = d;
        return STATUS_SUCCESS;
    }
    if (PDEVICE_OBJECT d = io.FindDevice(n)) {
        if (type && type != *IoDeviceObjectType)
            return STATUS_OBJECT_TYPE_MISMATCH;
        ObReferenceObject(d);
        *object = d;
        return STATUS_SUCCESS;
    }
    return STATUS_OBJECT_NAME_NOT_FOUND;
}

// Only file handles can be resolved. The file gets a reference that the caller drops with
// ObDereferenceObject.
NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK access, POBJECT_TYPE type,
                                   KPROCESSOR_MODE mode, PVOID* object, PVOID info)
{
    (void)access;
    (void)mode;
    (void)info;
    kernel::HandleKind kind;
    void* obj;
    if (!IoManager::Get().FindHandle(handle, kind, obj))
        return STATUS_INVALID_HANDLE;
    if (kind != kernel::HandleKind::File || (type && type != *IoFileObjectType))
        return STATUS_OBJECT_TYPE_MISMATCH;
    ObReferenceObject(obj);
    *object = obj;
    return STATUS_SUCCESS;
}

// An IRP made here stays the driver's. Its completion routine has to return
// STATUS_MORE_PROCESSING_REQUIRED to stop the walk upward, and the driver then frees the IRP with
// IoFreeIrp or prepares it again with IoReuseIrp.
PIRP IoAllocateIrp(CCHAR stackSize, BOOLEAN chargeQuota)
{
    (void)chargeQuota;
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateIrp");
    return IoManager::Get().NewIrp(stackSize, kernel::IrpKind::Driver, true);
}

// A cancel routine still set could be called by IoCancelIrp on freed memory, so the free is
// refused.
void IoFreeIrp(PIRP irp)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoFreeIrp");
    if (__atomic_load_n(reinterpret_cast<void* volatile*>(&irp->CancelRoutine), __ATOMIC_SEQ_CST))
        Fail("IoFreeIrp of %p, which still has a cancel routine", static_cast<void*>(irp));
    IoManager::Get().FreeIrp(irp);
}

// Returns the IRP to the state NewIrp gave it, one above its highest location, with the given
// status. The block, its stack size and its kind stay, so it can only be sent to stacks that fit
// the original size.
void IoReuseIrp(PIRP irp, NTSTATUS status)
{
    if (!IoManager::Get().IsLive(irp))
        Fail("IoReuseIrp of %p, which is not a live IRP", static_cast<void*>(irp));
    if (__atomic_load_n(reinterpret_cast<void* volatile*>(&irp->CancelRoutine), __ATOMIC_SEQ_CST))
        Fail("IoReuseIrp of %p, which still has a cancel routine", static_cast<void*>(irp));
    CHAR count = irp->StackCount;
    auto* stack = reinterpret_cast<PIO_STACK_LOCATION>(irp + 1);
    memset(stack, 0, sizeof(IO_STACK_LOCATION) * size_t(count));
    irp->MdlAddress = nullptr;
    irp->Flags = 0;
    irp->AssociatedIrp.SystemBuffer = nullptr;
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = 0;
    irp->PendingReturned = FALSE;
    irp->CurrentLocation = CHAR(count + 1);
    irp->Tail.Overlay.CurrentStackLocation = stack + count;
    __atomic_store_n(&irp->Cancel, BOOLEAN(FALSE), __ATOMIC_SEQ_CST);
    irp->CancelIrql = 0;
    irp->UserBuffer = nullptr;
    memset(irp->Tail.Overlay.DriverContext, 0, sizeof irp->Tail.Overlay.DriverContext);
    InitializeListHead(&irp->Tail.Overlay.ListEntry);
}

// The result needs no freeing by the caller: CompleteAtTop writes iosb, frees the IRP and sets the
// event. Therefore iosb, event and the output buffer must last until completion, and the IRP must
// not be touched after it was sent.
PIRP IoBuildDeviceIoControlRequest(ULONG code, PDEVICE_OBJECT device, PVOID in, ULONG inLength,
                                   PVOID out, ULONG outLength, BOOLEAN internal, PKEVENT event,
                                   PIO_STATUS_BLOCK iosb)
{
    kernel::CheckIrqlAtMost(PASSIVE_LEVEL, "IoBuildDeviceIoControlRequest");
    PIRP irp = IoManager::Get().NewIrp(device->StackSize, kernel::IrpKind::Built, true);
    if (!irp)
        return nullptr;
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = internal ? IRP_MJ_INTERNAL_DEVICE_CONTROL : IRP_MJ_DEVICE_CONTROL;
    sp->Parameters.DeviceIoControl.IoControlCode = code;
    sp->Parameters.DeviceIoControl.InputBufferLength = inLength;
    sp->Parameters.DeviceIoControl.OutputBufferLength = outLength;
    kernel::IrpPrivate* p = Private(irp);
    ULONG method = METHOD_FROM_CTL_CODE(code);
    if (method == METHOD_NEITHER) {
        sp->Parameters.DeviceIoControl.Type3InputBuffer = in;
        irp->UserBuffer = out;
    } else {
        // Input and output share one buffer of the larger size. With 16 bytes in and 64 out, 64
        // are allocated, the 16 are copied to its start, and on completion up to 64 bytes go back
        // to the caller.
        ULONG size = inLength > outLength ? inLength : outLength;
        if (size) {
            void* buffer = kernel::Pool::Get().Allocate(NonPagedPool, size, kernel::kBufferTag, false, true);
            if (!buffer) {
                IoManager::Get().FreeIrp(irp);
                return nullptr;
            }
            if (in && inLength)
                memcpy(buffer, in, inLength);
            irp->AssociatedIrp.SystemBuffer = buffer;
            // Set only after the buffer is in place; it makes FreeIrp release the buffer together
            // with the IRP.
            p->ownsSystemBuffer = true;
        }
        irp->UserBuffer = out;
        if (method == METHOD_BUFFERED && out && outLength) {
            p->copyBackTo = out;
            p->copyBackMax = outLength;
        }
    }
    irp->UserIosb = iosb;
    irp->UserEvent = event;
    irp->RequestorMode = KernelMode;
    return irp;
}

PIO_STACK_LOCATION IoGetCurrentIrpStackLocation(PIRP irp)
{
    return irp->Tail.Overlay.CurrentStackLocation;
}

// Gives the location the next driver down will see. Location 1 is the lowest, so an IRP already
// there cannot be passed on, and the process stops rather than write in front of the array.
PIO_STACK_LOCATION IoGetNextIrpStackLocation(PIRP irp)
{
    if (irp->CurrentLocation <= 1)
        Fail("IRP %p has no stack location below the current one (%d of %d): the IRP was "
             "allocated with too few stack locations",
             static_cast<void*>(irp), int(irp->CurrentLocation), int(irp->StackCount));
    return irp->Tail.Overlay.CurrentStackLocation - 1;
}

// Gives a driver that allocated the IRP a location of its own. With 2 locations CurrentLocation
// goes from 3 to 2, and location 1 is left for the driver below, so the IRP has to be allocated
// one larger than the target's StackSize.
void IoSetNextIrpStackLocation(PIRP irp)
{
    if (irp->CurrentLocation <= 1)
        Fail("IoSetNextIrpStackLocation: IRP %p has no stack location left",
             static_cast<void*>(irp));
    irp->CurrentLocation--;
    irp->Tail.Overlay.CurrentStackLocation--;
}

// Steps back up so that the decrement in IoCallDriver lands on the same location: from 2 to 3 and
// back to 2. The lower driver then sees the caller's own parameters, and the caller must not set a
// completion routine, as that would overwrite the one stored there by the driver above.
void IoSkipCurrentIrpStackLocation(PIRP irp)
{
    if (irp->CurrentLocation > irp->StackCount)
        Fail("IoSkipCurrentIrpStackLocation: IRP %p is at no stack location",
             static_cast<void*>(irp));
    irp->CurrentLocation++;
    irp->Tail.Overlay.CurrentStackLocation++;
}

void IoCopyCurrentIrpStackLocationToNext(PIRP irp)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    // The copy stops before CompletionRoutine, since a copied routine of the driver above would be
    // called twice. Control is cleared for the same reason: its invoke and pending bits belong to
    // one location.
    memcpy(next, irp->Tail.Overlay.CurrentStackLocation, offsetof(IO_STACK_LOCATION, CompletionRoutine));
    next->Control = 0;
}

// Stores the routine in the next lower location, so it is reached when the driver below completes.
// It has to follow IoCopyCurrentIrpStackLocationToNext, which clears the invoke flags set here.
void IoSetCompletionRoutine(PIRP irp, PIO_COMPLETION_ROUTINE routine, PVOID context,
                            BOOLEAN onSuccess, BOOLEAN onError, BOOLEAN onCancel)
{
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->CompletionRoutine = routine;
    next->Context = context;
    next->Control = 0;
    if (onSuccess)
        next->Control |= SL_INVOKE_ON_SUCCESS;
    if (onError)
        next->Control |= SL_INVOKE_ON_ERROR;
    if (onCancel)
        next->Control |= SL_INVOKE_ON_CANCEL;
}

// Marks the caller's own location; IoCompleteRequest turns the bit into PendingReturned for the
// driver above. It has to be called before another thread can complete the IRP, because completion
// moves the current location and may free the IRP.
void IoMarkIrpPending(PIRP irp)
{
    if (irp->CurrentLocation > irp->StackCount)
        Fail("IoMarkIrpPending on IRP %p, which is at no stack location", static_cast<void*>(irp));
    irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
}

// Moves the IRP down one location and calls the dispatch routine that matches its major function.
// Returns what the routine returned, which may be STATUS_PENDING.
NTSTATUS IoCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    if (!device)
        Fail("IoCallDriver with a null device object");
    if (!irp || !IoManager::Get().IsLive(irp))
        Fail("IoCallDriver with %p, which is not a live IRP", static_cast<void*>(irp));
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoCallDriver");
    irp->CurrentLocation--;
    // An IRP with one location goes from 2 to 1 on the first call; a second call down reaches 0
    // and stops the process.
    if (irp->CurrentLocation <= 0)
        Fail("IoCallDriver to device %p: IRP %p has no stack location left (it has %d; the "
             "stack needs more)",
             static_cast<void*>(device), static_cast<void*>(irp), int(irp->StackCount));
    irp->Tail.Overlay.CurrentStackLocation--;
    PIO_STACK_LOCATION sp = irp->Tail.Overlay.CurrentStackLocation;
    sp->DeviceObject = device;
    if (sp->MajorFunction > IRP_MJ_MAXIMUM_FUNCTION)
        Fail("IoCallDriver with the invalid major function 0x%x", sp->MajorFunction);
    PDRIVER_DISPATCH dispatch = device->DriverObject->MajorFunction[sp->MajorFunction];
    kernel::ThreadState& self = kernel::Self();
    KIRQL irql = self.irql;
    int locks = self.spinLocksHeld;
    // Saved because the driver may complete and free the IRP inside dispatch; nothing below may
    // read irp or sp.
    UCHAR major = sp->MajorFunction;
    NTSTATUS status = dispatch(device, irp);
    if (self.irql != irql || self.spinLocksHeld != locks)
        Fail("dispatch routine %p (major function 0x%x) returned at IRQL %d holding %d spin "
             "lock(s); it was entered at IRQL %d holding %d",
             reinterpret_cast<void*>(dispatch), major, self.irql, self.spinLocksHeld, irql, locks);
    return status;
}

// Walks back up from the completing driver's location and runs the completion routines on the way.
// With 2 locations completed at 1, the routine stored in location 1 runs with the device of
// location 2, then the one in location 2 runs with a null device, and CompleteAtTop ends the IRP.
// A driver that stopped the walk resumes it by calling this again.
void IoCompleteRequest(PIRP irp, CCHAR boost)
{
    (void)boost;
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoCompleteRequest");
    if (!irp || !IoManager::Get().IsLive(irp))
        Fail("IoCompleteRequest with %p, which is not a live IRP (completed twice?)",
             static_cast<void*>(irp));
    if (void* routine = __atomic_load_n(reinterpret_cast<void* volatile*>(&irp->CancelRoutine), __ATOMIC_SEQ_CST))
        Fail("IoCompleteRequest of IRP %p, which still has the cancel routine %p",
             static_cast<void*>(irp), routine);
    if (irp->IoStatus.Status == STATUS_PENDING)
        Fail("IoCompleteRequest of IRP %p with the status STATUS_PENDING", static_cast<void*>(irp));
    if (irp->CurrentLocation > irp->StackCount)
        Fail("IoCompleteRequest of IRP %p, which is at no driver (completed twice?)",
             static_cast<void*>(irp));
    kernel::ThreadState& self = kernel::Self();
    while (irp->CurrentLocation <= irp->StackCount) {
        PIO_STACK_LOCATION sp = irp->Tail.Overlay.CurrentStackLocation;
        // The step up comes before the routine is called, so that inside it the current location
        // is that of the driver which set the routine.
        irp->CurrentLocation++;
        irp->Tail.Overlay.CurrentStackLocation++;
        irp->PendingReturned = (sp->Control & SL_PENDING_RETURNED) ? TRUE : FALSE;
        PIO_COMPLETION_ROUTINE routine = sp->CompletionRoutine;
        PVOID context = sp->Context;
        UCHAR control = sp->Control;
        // Cleared so that a reused location does not run an old routine; the values needed below
        // were copied first.
        sp->CompletionRoutine = nullptr;
        sp->Context = nullptr;
        sp->Control = 0;
        NTSTATUS st = irp->IoStatus.Status;
        bool cancelled = __atomic_load_n(&irp->Cancel, __ATOMIC_SEQ_CST) != 0;
        // The cancel flag is independent of the status: a cancelled IRP that ends in success still
        // runs a routine set with onCancel only.
        bool invoke = routine && ((NT_SUCCESS(st) && (control & SL_INVOKE_ON_SUCCESS)) ||
                                  (!NT_SUCCESS(st) && (control & SL_INVOKE_ON_ERROR)) ||
                                  (cancelled && (control & SL_INVOKE_ON_CANCEL)));
        // Above the highest location there is no current one, so neither its device nor its
        // Control may be read.
        bool atTop = irp->CurrentLocation == irp->StackCount + 1;
        if (invoke) {
            PDEVICE_OBJECT device = atTop ? nullptr : irp->Tail.Overlay.CurrentStackLocation->DeviceObject;
            KIRQL irql = self.irql;
            int locks = self.spinLocksHeld;
            NTSTATUS r = routine(device, irp, context);
            if (self.irql != irql || self.spinLocksHeld != locks)
                Fail("completion routine %p returned at IRQL %d holding %d spin lock(s); it was "
                     "called at IRQL %d holding %d",
                     reinterpret_cast<void*>(routine), self.irql, self.spinLocksHeld, irql, locks);
            // The routine has taken the IRP back and may already have freed it, so nothing may
            // touch it before the return.
            if (r == STATUS_MORE_PROCESSING_REQUIRED)
                return;
            if (irp->PendingReturned && !atTop &&
                !(irp->Tail.Overlay.CurrentStackLocation->Control & SL_PENDING_RETURNED))
                Fail("completion routine %p returned without calling IoMarkIrpPending although "
                     "the driver below returned STATUS_PENDING (Irp->PendingReturned)",
                     reinterpret_cast<void*>(routine));
        } else if (irp->PendingReturned && !atTop) {
            irp->Tail.Overlay.CurrentStackLocation->Control |= SL_PENDING_RETURNED;
        }
    }
    kernel::CompleteAtTop(irp);
}

// Swaps the pointer in one atomic step and returns the old one. A null result when clearing means
// that IoCancelIrp has taken the routine already, and the IRP then belongs to the cancel routine;
// this decides which side completes it.
PDRIVER_CANCEL IoSetCancelRoutine(PIRP irp, PDRIVER_CANCEL routine)
{
    return reinterpret_cast<PDRIVER_CANCEL>(
        __atomic_exchange_n(reinterpret_cast<void* volatile*>(&irp->CancelRoutine),
                            reinterpret_cast<void*>(routine), __ATOMIC_SEQ_CST));
}

void IoAcquireCancelSpinLock(PKIRQL irql)
{
    KeAcquireSpinLock(&kernel::g_cancelLock, irql);
}

void IoReleaseCancelSpinLock(KIRQL irql)
{
    KeReleaseSpinLock(&kernel::g_cancelLock, irql);
}

// Marks the IRP cancelled and calls its cancel routine if one is set. FALSE means that no routine
// was called; the Cancel flag stays set for the driver to notice.
BOOLEAN IoCancelIrp(PIRP irp)
{
    if (!irp || !IoManager::Get().IsLive(irp))
        Fail("IoCancelIrp with %p, which is not a live IRP", static_cast<void*>(irp));
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    // The flag is set before the routine is taken. A driver that sets its routine and then tests
    // Cancel therefore either sees the flag or has its routine called; the other order could miss
    // both.
    __atomic_store_n(&irp->Cancel, BOOLEAN(TRUE), __ATOMIC_SEQ_CST);
    PDRIVER_CANCEL routine = IoSetCancelRoutine(irp, nullptr);
    if (!routine) {
        IoReleaseCancelSpinLock(irql);
        return FALSE;
    }
    // The cancel routine passes this value to IoReleaseCancelSpinLock, which brings the thread
    // back to the caller's IRQL.
    irp->CancelIrql = irql;
    PDEVICE_OBJECT device = irp->CurrentLocation <= irp->StackCount
                                ? irp->Tail.Overlay.CurrentStackLocation->DeviceObject
                                : nullptr;
    routine(device, irp);
    // The routine has usually completed the IRP, so only the lock and the thread are looked at. A
    // held spin lock contains its owner's tag, so a match means that this thread still holds it.
    if (__atomic_load_n(&kernel::g_cancelLock, __ATOMIC_RELAXED) == kernel::Self().tag)
        Fail("cancel routine %p returned without releasing the cancel spin lock",
             reinterpret_cast<void*>(routine));
    if (kernel::Self().irql != irql)
        Fail("cancel routine %p returned at IRQL %d; IoCancelIrp was called at IRQL %d",
             reinterpret_cast<void*>(routine), kernel::Self().irql, irql);
    return TRUE;
}

struct _IO_WORKITEM {
    PDEVICE_OBJECT Device;
    // 1 from IoQueueWorkItem until just before the routine runs.
    LONG Queued;
};

PIO_WORKITEM IoAllocateWorkItem(PDEVICE_OBJECT device)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateWorkItem");
    auto* item = static_cast<PIO_WORKITEM>(
        kernel::Pool::Get().Allocate(NonPagedPool, sizeof(IO_WORKITEM), kernel::kWorkTag, true));
    if (!item)
        return nullptr;
    item->Device = device;
    item->Queued = 0;
    return item;
}

void IoFreeWorkItem(PIO_WORKITEM item)
{
    if (__atomic_load_n(&item->Queued, __ATOMIC_SEQ_CST))
        Fail("IoFreeWorkItem of %p while it is queued", static_cast<void*>(item));
    kernel::Pool::Get().Free(item, kernel::kWorkTag, true);
}

// Runs the routine later on a scheduler work thread at PASSIVE_LEVEL. The reference taken here
// keeps the device's memory until the routine has returned, even if the driver deletes the device
// meanwhile.
void IoQueueWorkItem(PIO_WORKITEM item, PIO_WORKITEM_ROUTINE routine, WORK_QUEUE_TYPE type,
                     PVOID context)
{
    (void)type;
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoQueueWorkItem");
    if (InterlockedExchange(&item->Queued, 1))
        Fail("IoQueueWorkItem of %p, which is queued already", static_cast<void*>(item));
    PDEVICE_OBJECT device = item->Device;
    ObReferenceObject(device);
    kernel::Scheduler::Get().PostWork([item, routine, device, context] {
        // Cleared before the call so that the routine may free its item or queue it again. For
        // that reason item must not be used after this line.
        InterlockedExchange(&item->Queued, 0);
        routine(device, context);
        kernel::ThreadState& self = kernel::Self();
        if (self.irql != PASSIVE_LEVEL || self.spinLocksHeld)
            Fail("work item routine %p returned at IRQL %d holding %d spin lock(s)",
                 reinterpret_cast<void*>(routine), self.irql, self.spinLocksHeld);
        ObDereferenceObject(device);
    });
}

// Puts a hidden header with the source object and the size in front of the entry and returns the
// address behind it. IoFreeErrorLogEntry and IoWriteErrorLogEntry step back by one Header, so the
// three local definitions must stay identical. The source is not referenced and has to live until
// the entry is written.
PVOID IoAllocateErrorLogEntry(PVOID ioObject, UCHAR size)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "IoAllocateErrorLogEntry");
    if (!ioObject)
        return nullptr;
    // The lower bound also protects IoWriteErrorLogEntry, whose subtraction of the DumpData offset
    // from the size would otherwise wrap around.
    if (size < sizeof(IO_ERROR_LOG_PACKET) || size > ERROR_LOG_MAXIMUM_SIZE)
        return nullptr;
    struct Header {
        PVOID source;
        size_t size;
    };
    void* block = kernel::Pool::Get().Allocate(NonPagedPool, sizeof(Header) + size,
                                               kernel::kErrorLogTag, true);
    if (!block)
        return nullptr;
    auto* header = static_cast<Header*>(block);
    header->source = ioObject;
    header->size = size;
    void* entry = header + 1;
    memset(entry, 0, size);
    return entry;
}

// For an entry that will not be written; IoWriteErrorLogEntry frees the entries it is given.
void IoFreeErrorLogEntry(PVOID entry)
{
    struct Header {
        PVOID source;
        size_t size;
    };
    kernel::Pool::Get().Free(static_cast<Header*>(entry) - 1, kernel::kErrorLogTag, true);
}

// Converts the packet into a log record, appends it and frees the packet, so the driver must not
// use entry afterwards.
void IoWriteErrorLogEntry(PVOID entry)
{
    struct Header {
        PVOID source;
        size_t size;
    };
    Header* header = static_cast<Header*>(entry) - 1;
    auto* packet = static_cast<PIO_ERROR_LOG_PACKET>(entry);
    KT_ERROR_LOG_ENTRY e;
    memset(&e, 0, sizeof e);
    CSHORT type = *static_cast<CSHORT*>(header->source);
    std::string source;
    if (type == IO_TYPE_DEVICE)
        source = Private(static_cast<PDEVICE_OBJECT>(header->source))->name;
    else if (type == IO_TYPE_DRIVER)
        source = Private(static_cast<PDRIVER_OBJECT>(header->source))->name;
    snprintf(e.Source, sizeof e.Source, "%s", source.c_str());
    e.ErrorCode = packet->ErrorCode;
    e.UniqueErrorValue = packet->UniqueErrorValue;
    e.FinalStatus = packet->FinalStatus;
    e.MajorFunctionCode = packet->MajorFunctionCode;
    e.NumberOfStrings = packet->NumberOfStrings;
    e.DumpDataSize = packet->DumpDataSize;
    // The copy is cut to the record's 64 bytes and to what the packet holds, while DumpDataSize
    // keeps the figure the driver gave and may be larger than the bytes stored.
    size_t dump = packet->DumpDataSize;
    if (dump > sizeof e.DumpData)
        dump = sizeof e.DumpData;
    if (offsetof(IO_ERROR_LOG_PACKET, DumpData) + dump > header->size)
        dump = header->size - offsetof(IO_ERROR_LOG_PACKET, DumpData);
    memcpy(e.DumpData, packet->DumpData, dump);
    std::string strings;
    // StringOffset counts bytes from the start of the packet. Each string runs to its NUL or the
    // end of the packet: "COM1" takes 10 bytes and becomes "COM1" plus a newline. The characters
    // are put together from two bytes, low one first, so the offset need not be even.
    size_t offset = packet->StringOffset;
    for (USHORT i = 0; i < packet->NumberOfStrings && offset + 2 <= header->size; i++) {
        const auto* p = reinterpret_cast<const UCHAR*>(entry) + offset;
        while (offset + 2 <= header->size) {
            WCHAR c = WCHAR(p[0] | (p[1] << 8));
            p += 2;
            offset += 2;
            if (!c)
                break;
            strings += c > 0xFF ? '?' : char(c);
        }
        strings += '\n';
    }
    snprintf(e.Strings, sizeof e.Strings, "%s", strings.c_str());
    IoManager::Get().AddErrorLogEntry(e);
    kernel::Pool::Get().Free(header, kernel::kErrorLogTag, true);
}

}  // extern "C"
