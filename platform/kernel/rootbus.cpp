// The built-in drivers of the device tree: the root bus ("\Driver\PnpManager"), whose PDOs are
// the devices hosts create and the software enumerator's PDO; and the software enumerator
// ("\Driver\swenum"), a bus driver with no children of its own.
#include "platform/kernel/iomanager.h"
#include "platform/kernel/pnpmanager.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/rtl.h"

namespace kernel {

namespace {

// Answers PnP and power requests for the two built-in drivers and makes the root devices that
// other stacks are built on. CreateBuiltInDrivers must run first, because CreateRootPdo creates
// its devices on g_rootDriver. An IRP for a root PDO ends in RootPnp or RootPower, which complete
// it; the software enumerator's device sits above such a PDO, sets what it has to say in the IRP
// and passes it down. Strings and relation lists that go back through an IRP come from paged pool
// under this tag, without taking part in failure injection.
const ULONG kIdTag = POOL_TAG('P', 'n', 'p', 'I');

PDRIVER_OBJECT g_rootDriver = nullptr;
PDRIVER_OBJECT g_swenumDriver = nullptr;
ULONG g_rootCounter = 0;

// Lives in the device extension, which IoCreateDevice provides as raw memory by size. The members
// must therefore stay plain data that needs no constructor or destructor.
struct RootPdoExtension {
    char deviceId[64];
    char instanceId[16];
    char hardwareId[64];
    BOOLEAN reported;
};

RootPdoExtension* RootExt(PDEVICE_OBJECT pdo)
{
    return static_cast<RootPdoExtension*>(pdo->DeviceExtension);
}

NTSTATUS Finish(PIRP irp, NTSTATUS status)
{
    irp->IoStatus.Status = status;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    // Returned from the parameter and not read back from the IRP, which may be gone once it is
    // completed.
    return status;
}

// The result carries the list's extra zero as well; a reader of a single string stops at the first
// one.
PWCHAR PoolString(const std::string& s)
{
    return PoolMultiString({s}, false);
}

NTSTATUS RootPnp(PDEVICE_OBJECT pdo, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    RootPdoExtension* ext = RootExt(pdo);
    // Starts from what the IRP already holds, so a request not handled below completes with the
    // status that the drivers above left in it.
    NTSTATUS status = irp->IoStatus.Status;
    switch (sp->MinorFunction) {
    case IRP_MN_QUERY_ID: {
        PWCHAR id = nullptr;
        switch (sp->Parameters.QueryId.IdType) {
        case BusQueryDeviceID:
            id = PoolString(ext->deviceId);
            break;
        case BusQueryInstanceID:
            id = PoolString(ext->instanceId);
            break;
        case BusQueryHardwareIDs:
            id = PoolMultiString({ext->hardwareId}, false);
            break;
        default:
            break;
        }
        // An ID type that is not offered leaves id null, and both Information and the status stay
        // as they came.
        if (id) {
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(id);
            status = STATUS_SUCCESS;
        }
        break;
    }
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
        caps->UniqueID = TRUE;
        caps->SilentInstall = TRUE;
        // The device is fully on only while the system is working; every sleep and shutdown state
        // maps to D3.
        caps->DeviceState[PowerSystemWorking] = PowerDeviceD0;
        for (int s = PowerSystemSleeping1; s < PowerSystemMaximum; s++)
            caps->DeviceState[s] = PowerDeviceD3;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (sp->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(TargetRelation(pdo));
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_START_DEVICE:
    case IRP_MN_QUERY_STOP_DEVICE:
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
    case IRP_MN_QUERY_REMOVE_DEVICE:
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_SURPRISE_REMOVAL:
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_REMOVE_DEVICE:
        status = STATUS_SUCCESS;
        // A PDO still reported outlives its removal and can be started again. One no longer
        // reported is deleted here, after the IRP is completed, and the early return keeps Finish
        // from completing the IRP a second time.
        if (!ext->reported) {
            irp->IoStatus.Status = status;
            IoCompleteRequest(irp, IO_NO_INCREMENT);
            IoDeleteDevice(pdo);
            return status;
        }
        break;
    default:
        break;
    }
    return Finish(irp, status);
}

NTSTATUS RootPower(PDEVICE_OBJECT, PIRP irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    PoStartNextPowerIrp(irp);
    NTSTATUS status = irp->IoStatus.Status;
    // Other power requests, such as a wait-wake, keep the status they arrived with.
    if (sp->MinorFunction == IRP_MN_SET_POWER || sp->MinorFunction == IRP_MN_QUERY_POWER)
        status = STATUS_SUCCESS;
    return Finish(irp, status);
}

NTSTATUS SwenumAddDevice(PDRIVER_OBJECT driver, PDEVICE_OBJECT pdo)
{
    // The FDO's extension holds a single pointer, the device below it, which SwenumPnp and
    // SwenumPower read to pass IRPs on.
    PDEVICE_OBJECT fdo;
    NTSTATUS s = IoCreateDevice(driver, sizeof(PDEVICE_OBJECT), nullptr, FILE_DEVICE_BUS_EXTENDER, 0,
                                FALSE, &fdo);
    if (!NT_SUCCESS(s))
        return s;
    *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension) = IoAttachDeviceToDeviceStack(fdo, pdo);
    // Cleared last, once the device is attached and its lower pointer is stored.
    fdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return STATUS_SUCCESS;
}

NTSTATUS SwenumPnp(PDEVICE_OBJECT fdo, PIRP irp)
{
    PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
        sp->Parameters.QueryDeviceRelations.Type == BusRelations) {
        // A list already put there by a driver above is kept. Otherwise an empty one is supplied,
        // which says that this bus has no children.
        if (!irp->IoStatus.Information) {
            auto* rel = static_cast<PDEVICE_RELATIONS>(
                Pool::Get().Allocate(PagedPool, sizeof(DEVICE_RELATIONS), kIdTag, false));
            rel->Count = 0;
            irp->IoStatus.Information = reinterpret_cast<ULONG_PTR>(rel);
        }
        irp->IoStatus.Status = STATUS_SUCCESS;
    }
    if (sp->MinorFunction == IRP_MN_START_DEVICE || sp->MinorFunction == IRP_MN_QUERY_STOP_DEVICE ||
        sp->MinorFunction == IRP_MN_QUERY_REMOVE_DEVICE || sp->MinorFunction == IRP_MN_SURPRISE_REMOVAL ||
        sp->MinorFunction == IRP_MN_STOP_DEVICE || sp->MinorFunction == IRP_MN_REMOVE_DEVICE ||
        sp->MinorFunction == IRP_MN_CANCEL_STOP_DEVICE || sp->MinorFunction == IRP_MN_CANCEL_REMOVE_DEVICE)
        irp->IoStatus.Status = STATUS_SUCCESS;
    // Saved now, because neither the IRP nor its stack location may be touched after IoCallDriver.
    UCHAR minor = sp->MinorFunction;
    IoSkipCurrentIrpStackLocation(irp);
    NTSTATUS s = IoCallDriver(lower, irp);
    // Removal goes down first; only when the lower drivers have seen it is this device detached
    // and deleted. lower was read from the extension beforehand, so it does not depend on fdo
    // here.
    if (minor == IRP_MN_REMOVE_DEVICE) {
        IoDetachDevice(lower);
        IoDeleteDevice(fdo);
    }
    return s;
}

NTSTATUS SwenumPower(PDEVICE_OBJECT fdo, PIRP irp)
{
    PDEVICE_OBJECT lower = *static_cast<PDEVICE_OBJECT*>(fdo->DeviceExtension);
    // Must precede the skip, as it checks that the current stack location is a power request. The
    // skip then makes that same location the next one, which is what PoCallDriver checks.
    PoStartNextPowerIrp(irp);
    IoSkipCurrentIrpStackLocation(irp);
    return PoCallDriver(lower, irp);
}

}  // namespace

// Builds a list of zero-terminated wide strings, closed by one more zero, in a single block that
// the receiver frees. Null comes back only when countsForDriver is true, since other allocations
// may not fail.
PWCHAR PoolMultiString(const std::vector<std::string>& strings, bool countsForDriver)
{
    // Starts at 1 for the closing zero. For {"ab", "c"} this gives 1 + 3 + 2 = 6 characters, or 12
    // bytes.
    size_t chars = 1;
    for (auto& s : strings)
        chars += s.size() + 1;
    auto* w = static_cast<PWCHAR>(Pool::Get().Allocate(PagedPool, chars * 2, kIdTag, countsForDriver));
    if (!w)
        return nullptr;
    size_t i = 0;
    for (auto& s : strings) {
        // Read as unsigned, so a byte such as 0xE9 widens to 0x00E9 and not to a sign-extended
        // value.
        for (unsigned char c : s)
            w[i++] = WCHAR(c);
        w[i++] = 0;
    }
    w[i] = 0;
    return w;
}

PDEVICE_RELATIONS TargetRelation(PDEVICE_OBJECT pdo)
{
    auto* rel = static_cast<PDEVICE_RELATIONS>(Pool::Get().Allocate(PagedPool, sizeof(DEVICE_RELATIONS), kIdTag, false));
    rel->Count = 1;
    rel->Objects[0] = pdo;
    // The list owns this reference; whoever consumes the list must drop it and free the block.
    ObReferenceObject(pdo);
    return rel;
}

void CreateBuiltInDrivers()
{
    IoManager& io = IoManager::Get();
    // Restarts the device names, so the first root PDO after this call is \Device\00000001 again.
    g_rootCounter = 0;
    g_rootDriver = io.CreateDriver("PnpManager", true);
    g_rootDriver->MajorFunction[IRP_MJ_PNP] = RootPnp;
    g_rootDriver->MajorFunction[IRP_MJ_POWER] = RootPower;
    g_swenumDriver = io.CreateDriver("swenum", true);
    g_swenumDriver->DriverExtension->AddDevice = SwenumAddDevice;
    g_swenumDriver->MajorFunction[IRP_MJ_PNP] = SwenumPnp;
    g_swenumDriver->MajorFunction[IRP_MJ_POWER] = SwenumPower;
    PnpManager::Get().RegisterDriver("root\\swenum", g_swenumDriver, "{62f9c741-b25a-46ce-b54c-9bccce08b6f2}");
}

PDEVICE_OBJECT CreateRootPdo(const std::string& deviceId, const std::string& instanceId,
                             const std::string& hardwareId)
{
    char name[64];
    snprintf(name, sizeof name, "\\Device\\%08X", ++g_rootCounter);
    // u only points into this buffer, so w has to live until IoCreateDevice has returned.
    std::vector<WCHAR> w = Widen(name);
    UNICODE_STRING u;
    RtlInitUnicodeString(&u, w.data());
    PDEVICE_OBJECT pdo;
    if (!NT_SUCCESS(IoCreateDevice(g_rootDriver, sizeof(RootPdoExtension), &u, FILE_DEVICE_UNKNOWN,
                                   FILE_AUTOGENERATED_DEVICE_NAME, FALSE, &pdo)))
        Fail("cannot create the root device %s", deviceId.c_str());
    RootPdoExtension* ext = RootExt(pdo);
    // Longer text is cut to fit: 63 characters for the device and hardware IDs, 15 for the
    // instance ID. RootPdoDeviceId returns the cut form.
    snprintf(ext->deviceId, sizeof ext->deviceId, "%s", deviceId.c_str());
    snprintf(ext->instanceId, sizeof ext->instanceId, "%s", instanceId.c_str());
    snprintf(ext->hardwareId, sizeof ext->hardwareId, "%s", hardwareId.c_str());
    ext->reported = TRUE;
    pdo->Flags &= ~ULONG(DO_DEVICE_INITIALIZING);
    return pdo;
}

// Only sets the flag. After false, the PDO goes away when its next IRP_MN_REMOVE_DEVICE reaches
// RootPnp.
void SetRootPdoReported(PDEVICE_OBJECT pdo, bool reported)
{
    RootExt(pdo)->reported = reported ? TRUE : FALSE;
}

bool RootPdoReported(PDEVICE_OBJECT pdo)
{
    return RootExt(pdo)->reported != 0;
}

std::string RootPdoDeviceId(PDEVICE_OBJECT pdo)
{
    return RootExt(pdo)->deviceId;
}

}  // namespace kernel
