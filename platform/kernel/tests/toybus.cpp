/*
 * Plays several device roles with one driver: each device carries a kind in its extension, and
 * Dispatch uses it to choose between code that ends a request (PDOs) and code that passes it down
 * (function devices and the filter). A bus relations query creates the child PDOs, and AddDevice
 * then puts a function device on each PDO it is given. The wanted child count and the device
 * pointers are plain globals, set by the exported functions and read by the dispatch code.
 * ToyBusDriverEntry resets them, so it has to run before the other exported functions.
 */
#include "platform/kernel/tests/toybus.h"

#include "platform/kernel/tests/toydriver.h"

#include <cstdio>
#include <string>

namespace {

const ULONG kTag = POOL_TAG('T', 'B', 'u', 's');

// Starts at 1, so a zeroed extension matches no kind.
enum Kind { BusFdo = 1, ChildPdo, ChildFdo, Filter, SwChildPdo };

// One layout serves the PDOs, the function devices and the filter, so code can read the kind
// before it knows which role a device has.
struct ToyBusExt {
    Kind kind;
    // Child number, 0 to 3 for bus children. The software child has 7 and the function device on
    // top of it 9, both outside the global arrays.
    int index;
    // The device to forward to. It is set where a device is attached to a stack; PDOs leave it
    // unset because they end the requests.
    PDEVICE_OBJECT lower;
    PDEVICE_OBJECT self;
    // Used by PDOs: whether the parent still reports the child. PdoPnp deletes the device on
    // remove only when this is FALSE.
    BOOLEAN present;
    // Creates minus closes; above zero, query-remove is refused.
    LONG opens;
    // A non-null Buffer means that the interface is registered.
    UNICODE_STRING link;
    BOOLEAN linkEnabled;
    DEVICE_POWER_STATE power;
};

PDRIVER_OBJECT g_driver;
int g_wanted = 0;
bool g_refuseStop = false;
// Indexed by child number. An entry is filled by the first relations query that wants the child
// and goes back to NULL when its PDO is deleted.
PDEVICE_OBJECT g_childPdo[4];
PDEVICE_OBJECT g_childFdo[4];
PDEVICE_OBJECT g_filter;
// While this is NULL the filter leaves the enumerator's relations as they are.
PDEVICE_OBJECT g_swChild;

// Valid only for devices this driver created, as other drivers lay out their extensions
// differently.
ToyBusExt* Ext(PDEVICE_OBJECT d)
{
    return static_cast<ToyBusExt*>(d->DeviceExtension);
}

// Gives the prefix of the log events: the PDO of child 2 is "child2:pdo", and the function device
// on the software child is "child9:fdo".
std::string Name(PDEVICE_OBJECT d)
{
    ToyBusExt* e = Ext(d);
    switch (e->kind) {
    case BusFdo:
        return "bus";
    case ChildPdo:
        return "child" + std::to_string(e->index) + ":pdo";
    case ChildFdo:
        return "child" + std::to_string(e->index) + ":fdo";
    case Filter:
        return "filter";
    default:
        return "swchild";
    }
}

// Returns null for requests that are not logged. PdoPnp also uses it to tell which remaining
// requests to complete with success.
const char* MinorName(UCHAR minor)
{
    switch (minor) {
    case IRP_MN_START_DEVICE:
        return "start";
    case IRP_MN_QUERY_REMOVE_DEVICE:
        return "query-remove";
    case IRP_MN_REMOVE_DEVICE:
        return "remove";
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        return "cancel-remove";
    case IRP_MN_STOP_DEVICE:
        return "stop";
    case IRP_MN_QUERY_STOP_DEVICE:
        return "query-stop";
    case IRP_MN_CANCEL_STOP_DEVICE:
        return "cancel-stop";
    case IRP_MN_SURPRISE_REMOVAL:
        return "surprise";
    default:
        return nullptr;
    }
}

// Returns the status from its parameter because the IRP may be gone once IoCompleteRequest has
// run.
NTSTATUS Finish(PIRP irp, NTSTATUS status, ULONG_PTR info = 0)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = info;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Stops completion at this driver, so the IRP belongs to the waiting ForwardAndWait again.
NTSTATUS SignalDone(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Sends the IRP down and returns once the lower drivers are done with it; the caller must then
// complete it. The event can live on the stack because a pending call is waited for, and otherwise
// the completion routine has already run.
NTSTATUS ForwardAndWait(PDEVICE_OBJECT lower, PIRP irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(irp);
    IoSetCompletionRoutine(irp, SignalDone, &event, TRUE, TRUE, TRUE);
    if (IoCallDriver(lower, irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    return irp->IoStatus.Status;
}

// Widens the text into a pool block that passes to the caller. With multi set, each '|' becomes a
// NUL. The two closing NULs end the last string and the list: "TOYSW\\CHILD|" has 12 characters,
// so 14 are allocated, or 28 bytes.
PWCHAR PoolText(const char* text, bool multi)
{
    size_t n = strlen(text);
    PWCHAR w = static_cast<PWCHAR>(ExAllocatePoolWithTag(PagedPool, (n + 2) * 2, kTag));
    if (!w)
        return NULL;
    for (size_t i = 0; i < n; i++)
        w[i] = WCHAR(text[i] == '|' && multi ? 0 : text[i]);
    w[n] = 0;
    w[n + 1] = 0;
    return w;
}

// Creates a named PDO that counts as present, or returns NULL if the device can't be created.
// snprintf cuts the name to 63 characters, so the widened copy and its NUL fit in w.
PDEVICE_OBJECT CreatePdo(Kind kind, int index, const char* name)
{
    char text[64];
    snprintf(text, sizeof text, "\\Device\\%s", name);
    WCHAR w[64];
    size_t i = 0;
    for (; text[i]; i++)
        w[i] = WCHAR(text[i]);
    w[i] = 0;
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, w);
    PDEVICE_OBJECT pdo;
    if (!NT_SUCCESS(IoCreateDevice(g_driver, sizeof(ToyBusExt), &u, FILE_DEVICE_UNKNOWN, 0, FALSE, &pdo)))
        return NULL;
    ToyBusExt* e = Ext(pdo);
    e->kind = kind;
    e->index = index;
    e->self = pdo;
    e->present = TRUE;
    pdo->Flags |= DO_POWER_PAGABLE;
    return pdo;
}

// A PDO is the bottom of its stack, so each path completes the IRP here.
NTSTATUS PdoPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    ToyBusExt* e = Ext(pdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    // Starting from the values already in the IRP lets requests not handled below finish
    // unchanged, as Plug and Play expects of a PDO.
    NTSTATUS status = irp->IoStatus.Status;
    ULONG_PTR info = irp->IoStatus.Information;
    bool sw = e->kind == SwChildPdo;
    char id[64];
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_ID:
        switch (sp->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            info = ULONG_PTR(PoolText(sw ? "TOYSW\\CHILD" : "TOYBUS\\CHILD", false));
            status = STATUS_SUCCESS;
            break;
        case BusQueryInstanceID:
            snprintf(id, sizeof id, "%d", e->index);
            info = ULONG_PTR(PoolText(id, false));
            status = STATUS_SUCCESS;
            break;
        case BusQueryHardwareIDs:
            // Hardware IDs run from the most specific to the most general, each ended by '|',
            // which PoolText turns into a NUL.
            info = ULONG_PTR(PoolText(sw ? "TOYSW\\CHILD|" : "TOYBUS\\CHILD&REV_01|TOYBUS\\CHILD|", true));
            status = STATUS_SUCCESS;
            break;
        default:
            break;
        }
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        if (sp->Parameters.QueryDeviceText.DeviceTextType == DeviceTextDescription) {
            snprintf(id, sizeof id, "Toy child %d", e->index);
            info = ULONG_PTR(PoolText(id, false));
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
        caps->UniqueID = TRUE;
        caps->Removable = TRUE;
        caps->SurpriseRemovalOK = TRUE;
        caps->UINumber = ULONG(e->index);
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_REMOVE_DEVICE:
        ToyLog(Name(pdo) + ":remove");
        status = STATUS_SUCCESS;
        // A child that is still reported keeps its PDO after a remove, so it can be started again.
        // One that is gone completes the IRP first, while the device still exists, then clears its
        // global pointer and deletes itself. Nothing may read e after that.
        if (!e->present) {
            Finish(irp, status, info);
            if (e->kind == ChildPdo)
                g_childPdo[e->index] = NULL;
            else
                g_swChild = NULL;
            IoDeleteDevice(pdo);
            return status;
        }
        break;
    default:
        if (MinorName(sp->MinorFunction)) {
            if (sp->MinorFunction == IRP_MN_START_DEVICE)
                ToyLog(Name(pdo) + ":start");
            status = STATUS_SUCCESS;
        }
        break;
    }
    return Finish(irp, status, info);
}

// Makes the PDO set match g_wanted and answers the query. If the count falls from 3 to 1, children
// 1 and 2 keep their PDOs but are marked absent and left out of the list; their later remove
// requests delete them. If the count rises again before that, the same PDOs are reused.
NTSTATUS ReportChildren(PDEVICE_OBJECT fdo, PIRP irp)
{
    ULONG count = 0;
    for (int i = 0; i < 4; i++) {
        if (i < g_wanted && !g_childPdo[i]) {
            char name[32];
            snprintf(name, sizeof name, "ToyChild%d", i);
            g_childPdo[i] = CreatePdo(ChildPdo, i, name);
        }
        if (g_childPdo[i])
            Ext(g_childPdo[i])->present = i < g_wanted;
        if (i < g_wanted)
            count++;
    }
    // DEVICE_RELATIONS already contains one entry, so this has room for five; g_wanted is at most
    // 4.
    auto* rel = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + 4 * sizeof(PDEVICE_OBJECT), kTag));
    rel->Count = 0;
    for (int i = 0; i < g_wanted; i++) {
        rel->Objects[rel->Count++] = g_childPdo[i];
        // Each PDO in the list carries a reference, which the receiver of the list drops.
        ObReferenceObject(g_childPdo[i]);
    }
    (void)count;
    irp->IoStatus.Information = ULONG_PTR(rel);
    irp->IoStatus.Status = STATUS_SUCCESS;
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(Ext(fdo)->lower, irp);
}

// Acts only on a registered interface whose state differs, so a surprise removal followed by a
// remove disables it once.
void SetInterface(ToyBusExt* e, BOOLEAN enable)
{
    if (e->link.Buffer && e->linkEnabled != enable) {
        IoSetDeviceInterfaceState(&e->link, enable);
        e->linkEnabled = enable;
    }
}

// Serves the bus, the child function devices and the filter. Start is handled after the lower
// drivers have finished; the other requests are handled on the way down, and those refused here
// don't travel further.
NTSTATUS FdoPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    ToyBusExt* e = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    UCHAR minor = sp->MinorFunction;
    if (e->kind == BusFdo && minor == IRP_MN_QUERY_DEVICE_RELATIONS &&
        sp->Parameters.QueryDeviceRelations.Type == BusRelations)
        return ReportChildren(fdo, irp);
    if (const char* name = MinorName(minor))
        ToyLog(Name(fdo) + ":" + name);
    switch (minor) {
    case IRP_MN_START_DEVICE: {
        // The drivers below must start the device before this one uses it. The IRP comes back
        // uncompleted, so Finish ends it with the lower status.
        NTSTATUS s = ForwardAndWait(e->lower, irp);
        if (NT_SUCCESS(s) && e->kind == ChildFdo) {
            ToyLog(Name(fdo) + ":started");
            // A restart after a stop finds the link already there, so the interface is registered
            // once and, as stop leaves it enabled, not enabled again.
            if (!e->link.Buffer)
                IoRegisterDeviceInterface(e->lower, &GUID_TOY_INTERFACE, NULL, &e->link);
            SetInterface(e, TRUE);
            HANDLE key;
            // Records the start in the device's registry key. If the key can't be opened, the
            // start still succeeds.
            if (NT_SUCCESS(IoOpenDeviceRegistryKey(e->lower, PLUGPLAY_REGKEY_DEVICE, KEY_ALL_ACCESS, &key))) {
                UNICODE_STRING value;
                RtlInitUnicodeString(&value, u"Started");
                ULONG one = 1;
                ZwSetValueKey(key, &value, 0, REG_DWORD, &one, sizeof one);
                ZwClose(key);
            }
        }
        return Finish(irp, s);
    }
    case IRP_MN_QUERY_REMOVE_DEVICE:
        if (e->opens > 0)
            return Finish(irp, STATUS_DEVICE_BUSY);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        // The kind is not checked, so any device that reaches this code refuses while the flag is
        // set.
        if (g_refuseStop)
            return Finish(irp, STATUS_DEVICE_BUSY);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        SetInterface(e, FALSE);
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE: {
        // Users of the interface are told first, then the stack below is removed, and this device
        // goes last. The IRP must not be touched after IoCallDriver, so its status is set before.
        SetInterface(e, FALSE);
        if (e->link.Buffer)
            RtlFreeUnicodeString(&e->link);
        irp->IoStatus.Status = STATUS_SUCCESS;
        IoSkipCurrentIrpStackLocation(irp);
        NTSTATUS s = IoCallDriver(e->lower, irp);
        // The index test keeps out the function device on the software child, whose index 9 is
        // past the array.
        if (e->kind == ChildFdo && e->index < 4)
            g_childFdo[e->index] = NULL;
        // PDOs still marked present survived their own remove requests, so the bus deletes them
        // when it goes.
        if (e->kind == BusFdo) {
            for (int i = 0; i < 4; i++)
                if (g_childPdo[i]) {
                    IoDeleteDevice(g_childPdo[i]);
                    g_childPdo[i] = NULL;
                }
        }
        if (e->kind == Filter)
            g_filter = NULL;
        IoDetachDevice(e->lower);
        IoDeleteDevice(fdo);
        return s;
    }
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(e->lower, irp);
}

// Carries the held system power IRP from SystemPowerDone to DevicePowerDone, which frees this
// block.
struct SystemPowerContext {
    PDEVICE_OBJECT fdo;
    PIRP systemIrp;
};

// Last step of a system power change: the device power IRP is done, so its status goes to the held
// system IRP, which is completed. The IRP pointer is read before the context is freed.
void DevicePowerDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK status)
{
    auto* c = static_cast<SystemPowerContext*>(context);
    PIRP irp = c->systemIrp;
    ExFreePoolWithTag(c, kTag);
    PoStartNextPowerIrp(irp);
    irp->IoStatus.Status = status->Status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
}

// Runs once the lower drivers have finished the system power IRP. It holds that IRP, asks for the
// matching device power IRP and leaves completion to DevicePowerDone.
NTSTATUS SystemPowerDone(PDEVICE_OBJECT fdo, PIRP irp, PVOID)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ToyBusExt* e = Ext(fdo);
    POWER_STATE state;
    // The working state maps to D0 and any other to D3. PowerSystemSleeping3, for instance, has
    // value 4, so it logs "system-4" and asks for D3.
    state.DeviceState = sp->Parameters.Power.State.SystemState == PowerSystemWorking ? PowerDeviceD0 : PowerDeviceD3;
    ToyLog(Name(fdo) + ":system-" + std::to_string(sp->Parameters.Power.State.SystemState));
    auto* c = static_cast<SystemPowerContext*>(ExAllocatePoolWithTag(NonPagedPool, sizeof(SystemPowerContext), kTag));
    c->fdo = fdo;
    c->systemIrp = irp;
    (void)e;
    // The request enters at the top of the device stack, so it comes back through FdoPower as a
    // device power IRP.
    PoRequestPowerIrp(Ext(fdo)->lower, IRP_MN_SET_POWER, state, DevicePowerDone, c, NULL);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS FdoPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    ToyBusExt* e = Ext(fdo);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (e->kind == ChildFdo && sp->MinorFunction == IRP_MN_SET_POWER) {
        if (sp->Parameters.Power.Type == SystemPowerState) {
            // The IRP finishes later, in DevicePowerDone. Marking it pending obliges this path to
            // return STATUS_PENDING whatever PoCallDriver returns.
            IoMarkIrpPending(irp);
            IoCopyCurrentIrpStackLocationToNext(irp);
            IoSetCompletionRoutine(irp, SystemPowerDone, NULL, TRUE, TRUE, TRUE);
            PoCallDriver(e->lower, irp);
            return STATUS_PENDING;
        }
        e->power = sp->Parameters.Power.State.DeviceState;
        PoSetPowerState(fdo, DevicePowerState, sp->Parameters.Power.State);
        // PowerDeviceD0 has value 1, so subtracting 1 gives the number in the name: D3 is 4 and
        // logs "device-D3".
        ToyLog(Name(fdo) + ":device-D" + std::to_string(int(e->power) - 1));
    }
    if (sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER)
        irp->IoStatus.Status = STATUS_SUCCESS;
    // Must come before the skip, while the current stack location is still this driver's.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(e->lower, irp);
}

NTSTATUS PdoPower(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    NTSTATUS status = irp->IoStatus.Status;
    if (sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER)
        status = STATUS_SUCCESS;
    PoStartNextPowerIrp(irp);
    return Finish(irp, status);
}

bool IsPdo(PDEVICE_OBJECT d)
{
    return Ext(d)->kind == ChildPdo || Ext(d)->kind == SwChildPdo;
}

NTSTATUS Pnp(PDEVICE_OBJECT d, PIRP irp)
{
    return IsPdo(d) ? PdoPnp(d, irp) : FdoPnp(d, irp);
}

// The filter takes the FdoPower path too, where it just passes power requests down.
NTSTATUS Power(PDEVICE_OBJECT d, PIRP irp)
{
    return IsPdo(d) ? PdoPower(d, irp) : FdoPower(d, irp);
}

// Create and close end at the device they reach, and that device's count changes. Cleanup succeeds
// without changing it, since the handle still awaits its close. The interlocked calls keep the
// count right when opens and closes overlap.
NTSTATUS CreateClose(PDEVICE_OBJECT d, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ToyBusExt* e = Ext(d);
    if (sp->MajorFunction == IRP_MJ_CREATE)
        InterlockedIncrement(&e->opens);
    else if (sp->MajorFunction == IRP_MJ_CLOSE)
        InterlockedDecrement(&e->opens);
    return Finish(irp, STATUS_SUCCESS);
}

// Chooses the new device's role from the PDO it is given: a bus child gets a function device with
// the same index, the software child one with index 9, and another driver's PDO makes this the
// bus.
NTSTATUS AddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(ToyBusExt), NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    ToyBusExt* e = Ext(fdo);
    e->self = fdo;
    // The driver is compared first because Ext may only be used on this driver's own devices.
    if (pdo->DriverObject == driver && Ext(pdo)->kind == ChildPdo) {
        e->kind = ChildFdo;
        e->index = Ext(pdo)->index;
        g_childFdo[e->index] = fdo;
    } else if (pdo->DriverObject == driver) {
        e->kind = ChildFdo;
        e->index = 9;
    } else {
        e->kind = BusFdo;
    }
    e->lower = IoAttachDeviceToDeviceStack(fdo, pdo);
    fdo->Flags |= DO_POWER_PAGABLE;
    fdo->Flags &= ~DO_DEVICE_INITIALIZING;
    ToyLog(Name(fdo) + ":add");
    return STATUS_SUCCESS;
}

// Replaces the list from below with a copy that has the software child at the end. Without that
// child, or after a failure, the result passes through.
NTSTATUS FilterRelationsDone(PDEVICE_OBJECT, PIRP irp, PVOID)
{
    // Completion goes on to the drivers above, so the pending mark has to be carried up by hand.
    if (irp->PendingReturned)
        IoMarkIrpPending(irp);
    if (!g_swChild || !NT_SUCCESS(irp->IoStatus.Status))
        return STATUS_SUCCESS;
    auto* old = reinterpret_cast<PDEVICE_RELATIONS>(irp->IoStatus.Information);
    // No list at all means that nothing below reported a child, so the new one holds just the
    // software child.
    ULONG n = old ? old->Count : 0;
    // The structure's own entry takes the added child: two old entries need two extra slots and
    // give Count 3.
    auto* rel = static_cast<PDEVICE_RELATIONS>(
        ExAllocatePoolWithTag(PagedPool, sizeof(DEVICE_RELATIONS) + n * sizeof(PDEVICE_OBJECT), kTag));
    for (ULONG i = 0; i < n; i++)
        rel->Objects[i] = old->Objects[i];
    rel->Objects[n] = g_swChild;
    rel->Count = n + 1;
    ObReferenceObject(g_swChild);
    // The references held by the old list move to the new one along with the pointers, so only the
    // block is freed.
    if (old)
        ExFreePool(old);
    irp->IoStatus.Information = ULONG_PTR(rel);
    return STATUS_SUCCESS;
}

// Bus relations have to be changed on the way up, hence the completion routine. Other requests are
// treated as for a function device.
NTSTATUS FilterPnp(PDEVICE_OBJECT d, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
        sp->Parameters.QueryDeviceRelations.Type == BusRelations) {
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, FilterRelationsDone, NULL, TRUE, TRUE, TRUE);
        return IoCallDriver(Ext(d)->lower, irp);
    }
    return FdoPnp(d, irp);
}

NTSTATUS Dispatch(PDEVICE_OBJECT d, PIRP irp)
{
    ToyBusExt* e = Ext(d);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    switch (sp->MajorFunction) {
    case IRP_MJ_PNP:
        return e->kind == Filter ? FilterPnp(d, irp) : Pnp(d, irp);
    case IRP_MJ_POWER:
        return Power(d, irp);
    case IRP_MJ_CREATE:
    case IRP_MJ_CLOSE:
    case IRP_MJ_CLEANUP:
        return CreateClose(d, irp);
    default:
        return Finish(irp, STATUS_INVALID_DEVICE_REQUEST);
    }
}

}  // namespace

NTSTATUS ToyBusDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING)
{
    g_driver = driver;
    g_wanted = 0;
    g_refuseStop = false;
    memset(g_childPdo, 0, sizeof g_childPdo);
    memset(g_childFdo, 0, sizeof g_childFdo);
    g_filter = g_swChild = NULL;
    // Each major function points at Dispatch, which fails those it has no case for.
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        driver->MajorFunction[i] = Dispatch;
    driver->DriverExtension->AddDevice = AddDevice;
    return STATUS_SUCCESS;
}

// Just stores the count; children appear or vanish when the bus next gets a relations query.
void ToyBusSetChildren(int count)
{
    g_wanted = count;
}

PDEVICE_OBJECT ToyBusChildPdo(int index)
{
    return g_childPdo[index];
}

PDEVICE_OBJECT ToyBusChildFdo(int index)
{
    return g_childFdo[index];
}

void ToyBusRefuseStop(bool refuse)
{
    g_refuseStop = refuse;
}

// The filter is attached and its child exists before the enumerator's relations are invalidated,
// so the new query passes through the filter and finds the child.
NTSTATUS ToyAttachSwenumFilter(PDRIVER_OBJECT driver)
{
    PDEVICE_OBJECT swenum = KtSoftwareEnumeratorPdo();
    NTSTATUS s = IoCreateDevice(driver, sizeof(ToyBusExt), NULL, FILE_DEVICE_UNKNOWN, 0, FALSE, &g_filter);
    if (!NT_SUCCESS(s))
        return s;
    Ext(g_filter)->kind = Filter;
    Ext(g_filter)->self = g_filter;
    Ext(g_filter)->lower = IoAttachDeviceToDeviceStack(g_filter, swenum);
    g_filter->Flags &= ~DO_DEVICE_INITIALIZING;
    g_swChild = CreatePdo(SwChildPdo, 7, "ToySwChild");
    IoInvalidateDeviceRelations(swenum, BusRelations);
    return STATUS_SUCCESS;
}

// Takes the child away before the filter. Marked absent, the PDO deletes itself on remove; the new
// query has to be finished before the filter leaves the stack, hence the wait.
void ToyDetachSwenumFilter()
{
    if (g_swChild)
        Ext(g_swChild)->present = FALSE;
    PDEVICE_OBJECT swChild = g_swChild;
    g_swChild = NULL;  // the filter stops reporting it
    IoInvalidateDeviceRelations(KtSoftwareEnumeratorPdo(), BusRelations);
    KtWaitPnpIdle();
    (void)swChild;
    if (g_filter) {
        IoDetachDevice(Ext(g_filter)->lower);
        IoDeleteDevice(g_filter);
        g_filter = NULL;
    }
}

PDEVICE_OBJECT ToySwenumChildPdo()
{
    return g_swChild;
}
