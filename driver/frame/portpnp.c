/* Plug and Play of the port devices, and the filter on the system's software enumerator that
 * reports the port devices as its children, so that a port outlives its adapter. */
#include "driver/frame/usbserial.h"

#include <ctype.h>

/* Skipping the stack location lets the lower driver see the same parameters, and no completion
   routine is set. The caller must not touch the request afterwards, since the lower driver may
   already have completed it. */
static NTSTATUS PassDown(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(Ext->LowerDevice, Irp);
}

/* Polls every 10 ms and gives up after 500 waits, so a port that stays open delays the caller by
   about five seconds. A null record counts as having no open ports. The thread sleeps here, so
   this must not run at raised IRQL or under a spin lock. */
static BOOLEAN WaitOpenPortsGone(PADAPTER_RECORD Record)
{
    for (ULONG i = 0; Record && Record->OpenPorts > 0; i++) {
        if (i == 500)
            return FALSE;
        DelayExecutionMs(10);
    }
    return TRUE;
}

/* A port whose function device has not been created yet counts as not started, so the result is
   TRUE only once the whole set from 0 to PortCount - 1 is up. */
static BOOLEAN AllPortFdosStarted(PADAPTER_RECORD Record)
{
    for (ULONG i = 0; i < Record->PortCount; i++)
        if (!Record->PortFdos[i] || !Record->PortFdos[i]->Started)
            return FALSE;
    return TRUE;
}

/* Every request is counted with EnterRequest for as long as it is handled. The branches that break
   share the LeaveRequest at the end; removal returns by itself, because it must give up its count
   before it waits. */
static NTSTATUS PortFdoPnp(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PADAPTER_RECORD record = ext->Record;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS status;
    EnterRequest(ext);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
        LoadDefaultPortSettings(ext);
        StartPortInterfaces(Device); /* a port without a COM name still starts */
        ForwardIrpSynchronous(Device, Irp);
        WriteBooleanRelease(&ext->Removed, FALSE);
        WriteBooleanRelease(&ext->Stopped, FALSE);
        ext->Started = ext->StartedOnce = TRUE;
        /* The last port to start completes a release that had to wait for it. RecordReleasing is
           not among the states ReportedState accepts, so the enumeration requested here leaves
           these ports out of the list of children. The filter has to be attached first, as it is
           the filter that builds that list. */
        if (record->State == RecordRemovedEarly && AllPortFdosStarted(record)) {
            record->State = RecordReleasing;
            AttachSwenumFilter();
            RequestSwenumEnumeration();
        }
        status = CompleteIrp(Irp, STATUS_SUCCESS, 0);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE: {
        ext->RemovePending = TRUE;
        BOOLEAN closed = NotifyPortRemoval(record, ext->PortIndex, TRUE);
        status = ForwardIrpSynchronous(Device, Irp);
        /* The wait for open ports is made only when the lower driver agreed and the port was
           reported closed. A refusal from below is therefore returned at once with its own status,
           while a port still in use turns success into STATUS_DEVICE_BUSY. */
        if (NT_SUCCESS(status) && (!closed || !WaitOpenPortsGone(record)))
            status = STATUS_DEVICE_BUSY;
        CompleteIrp(Irp, status, 0);
        break;
    }
    case IRP_MN_REMOVE_DEVICE:
        NotifyPortRemoval(record, ext->PortIndex, TRUE);
        /* This gives back the count taken on entry; without it the wait on RemoveEvent below would
           include this very request. */
        LeaveRequest(ext);
        /* The second count is given back on the first removal only, so a repeated removal does not
           take the counter too low. */
        if (ext->RemovalCount++ == 0)
            LeaveRequest(ext);
        ext->Started = FALSE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, NULL);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        ReleasePortFdo(Device);
        /* The extension is still needed for LowerDevice here, so the device is deleted only after
           the request has been passed down. The request itself must not be touched any more, hence
           the direct return. */
        status = PassDown(ext, Irp);
        DeletePortFdo(Device);
        return status;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        ForwardIrpSynchronous(Device, Irp);
        ext->RemovePending = FALSE;
        status = CompleteIrp(Irp, STATUS_SUCCESS, 0);
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        /* A device that never started, or was already removed, has nothing to stop, so the lower
           driver decides alone. */
        if (!ext->Started) {
            status = PassDown(ext, Irp);
            break;
        }
        ForwardIrpSynchronous(Device, Irp);
        status = CompleteIrp(Irp, STATUS_SUCCESS, 0);
        break;
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        ForwardIrpSynchronous(Device, Irp);
        status = CompleteIrp(Irp, STATUS_SUCCESS, 0);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        ext->SurpriseRemoved = TRUE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        NotifyPortRemoval(record, ext->PortIndex, TRUE);
        ForwardIrpSynchronous(Device, Irp);
        status = CompleteIrp(Irp, STATUS_SUCCESS, 0);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = ForwardIrpSynchronous(Device, Irp);
        /* The lower driver has filled in the answer, so its status and information are handed back
           as they are. */
        CompleteIrp(Irp, status, Irp->IoStatus.Information);
        break;
    default:
        status = PassDown(ext, Irp);
        break;
    }
    LeaveRequest(ext);
    return status;
}

/* The physical device is the bottom of its stack, so each request is completed here and none is
   passed on. Status and information start from what the request already carries, which leaves
   minor functions not handled below with their original status. */
static NTSTATUS PortPdoPnp(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PADAPTER_RECORD record = ext->Record;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS status = Irp->IoStatus.Status;
    ULONG_PTR information = Irp->IoStatus.Information;
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
        WriteBooleanRelease(&ext->Removed, FALSE);
        WriteBooleanRelease(&ext->Stopped, FALSE);
        ext->Started = ext->StartedOnce = TRUE;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        ext->RemovePending = TRUE;
        /* The wait runs only if the port was reported closed; either failure vetoes the removal
           with STATUS_DEVICE_BUSY. */
        status = NotifyPortRemoval(record, ext->PortIndex, TRUE) && WaitOpenPortsGone(record) ? STATUS_SUCCESS
                                                                                             : STATUS_DEVICE_BUSY;
        break;
    case IRP_MN_REMOVE_DEVICE:
        NotifyPortRemoval(record, ext->PortIndex, TRUE);
        ext->RemovalCount++;
        ext->Started = FALSE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        /* The device object is given up only after a surprise removal or once the enumerator has
           stopped reporting it. While it is still reported it must survive, because the PnP
           manager can start the same object again. The request is completed before
           RemovePortDevice, and this path returns without using the extension again. */
        if (ext->SurpriseRemoved || !ext->Reported) {
            CompleteIrp(Irp, STATUS_SUCCESS, 0);
            RemovePortDevice(Device);
            return STATUS_SUCCESS;
        }
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
        ext->RemovePending = FALSE;
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->Started)
            status = STATUS_SUCCESS;
        break;
    case IRP_MN_STOP_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        status = STATUS_SUCCESS;
        break;
    case IRP_MN_QUERY_DEVICE_RELATIONS:
        if (sp->Parameters.QueryDeviceRelations.Type == TargetDeviceRelation) {
            /* DEVICE_RELATIONS already contains room for one object pointer, which is all this
               relation needs. The PnP manager frees the block and drops the reference taken on the
               device below. */
            PDEVICE_RELATIONS rel = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(PagedPool, sizeof *rel, TARN_POOL_TAG);
            if (!rel) {
                status = STATUS_NO_MEMORY;
                break;
            }
            rel->Count = 1;
            rel->Objects[0] = Device;
            ObReferenceObject(Device);
            information = (ULONG_PTR)rel;
            status = STATUS_SUCCESS;
        }
        break;
    case IRP_MN_QUERY_CAPABILITIES: {
        PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
        /* Indexed by system state: PowerSystemWorking (1) gives D0, PowerSystemSleeping1 (2) gives
           D1, PowerSystemSleeping2 (3) gives D2, and the deeper states 4 to 6 give D3. The loop
           starts at 1, so entry 0 only keeps the indexes aligned. */
        static const DEVICE_POWER_STATE map[] = {PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1, PowerDeviceD2,
                                                 PowerDeviceD3, PowerDeviceD3, PowerDeviceD3};
        caps->Removable = 1;
        caps->UniqueID = 1;
        caps->SurpriseRemovalOK = 1;
        caps->UINumber = ext->PortIndex;
        for (int s = PowerSystemWorking; s < PowerSystemMaximum; s++)
            caps->DeviceState[s] = map[s];
        caps->SystemWake = PowerSystemSleeping3;
        caps->DeviceWake = PowerDeviceD3;
        caps->D1Latency = caps->D2Latency = caps->D3Latency = 0;
        status = STATUS_SUCCESS;
        break;
    }
    case IRP_MN_QUERY_RESOURCES:
        status = STATUS_SUCCESS;
        information = 0;
        break;
    case IRP_MN_QUERY_DEVICE_TEXT:
        status = QueryDeviceText(Device, Irp);
        /* The query routine leaves its result in the request. It is read again here because the
           value saved on entry would otherwise overwrite it at completion. */
        information = Irp->IoStatus.Information;
        break;
    case IRP_MN_QUERY_ID:
        status = QueryPortIds(Device, Irp);
        information = Irp->IoStatus.Information;
        break;
    case IRP_MN_QUERY_PNP_DEVICE_STATE:
        status = STATUS_SUCCESS;
        information = 0;
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        ext->SurpriseRemoved = TRUE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        /* Removed is set before the port is told, so that code checking the flag already sees the
           device as gone while the notification runs. The object itself stays until the remove
           request, which finds SurpriseRemoved set and deletes it. */
        NotifyPortRemoval(record, ext->PortIndex, TRUE);
        status = STATUS_SUCCESS;
        break;
    default:
        break;
    }
    return CompleteIrp(Irp, status, information);
}

NTSTATUS DispatchPortPnp(PDEVICE_OBJECT Device, PIRP Irp)
{
    return DeviceExt(Device)->IsPortPdo ? PortPdoPnp(Device, Irp) : PortFdoPnp(Device, Irp);
}

/* The comparison covers the 11 characters and the terminating zero, 12 in all, so a longer
   identifier such as root\swenum2 fails at index 11. It stops at the first difference and so does
   not read past the end of a shorter string. Characters above 0xFF become '?', which matches
   nothing in the wanted text and keeps tolower within its valid range. */
static BOOLEAN IsSwenum(PCWSTR Id)
{
    static const char want[] = "root\\swenum";
    for (SIZE_T i = 0; i < sizeof want; i++)
        if (tolower(Id[i] > 0xFF ? '?' : (int)Id[i]) != want[i])
            return FALSE;
    return TRUE;
}

/* Walks the devices of the PnP manager's own driver object, which owns the root-enumerated
   devices, and returns the first whose hardware identifier matches. */
static PDEVICE_OBJECT FindSwenumPdo(void)
{
    UNICODE_STRING name;
    PDRIVER_OBJECT driver;
    RtlInitUnicodeString(&name, u"\\Driver\\PnpManager");
    if (!NT_SUCCESS(ObReferenceObjectByName(&name, OBJ_CASE_INSENSITIVE, NULL, 0, *IoDriverObjectType, KernelMode,
                                            NULL, (PVOID *)&driver)))
        return NULL;
    PDEVICE_OBJECT found = NULL;
    for (PDEVICE_OBJECT d = driver->DeviceObject; d && !found; d = d->NextDevice) {
        WCHAR id[100];
        ULONG length = 0;
        RtlZeroMemory(id, sizeof id);
        /* The buffer holds 100 characters, but only 99 are offered, so the zeroed last one always
           ends the string. Hardware identifiers come as a list of strings and IsSwenum sees just
           the first. A device whose property cannot be read or does not fit is skipped. */
        if (NT_SUCCESS(IoGetDeviceProperty(d, DevicePropertyHardwareID, sizeof id - sizeof(WCHAR), id, &length)) &&
            IsSwenum(id))
            found = d;
    }
    ObDereferenceObject(driver);
    return found;
}

/* Does nothing if a filter is already attached, so it can be called repeatedly. Failure at any
   step leaves FilterDevice null, and a later call tries again. */
void AttachSwenumFilter(void)
{
    PDEVICE_OBJECT filter;
    if (UsbSerial.FilterDevice)
        return;
    if (!UsbSerial.SwenumPdo)
        UsbSerial.SwenumPdo = FindSwenumPdo();
    if (!UsbSerial.SwenumPdo)
        return;
    if (!NT_SUCCESS(IoCreateDevice(UsbSerial.DriverObject, sizeof(USBSERIAL_DEVICE_EXTENSION), NULL,
                                   FILE_DEVICE_UNKNOWN, 0, FALSE, &filter)))
        return;
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(filter);
    RtlZeroMemory(ext, sizeof *ext);
    ext->IsFilter = TRUE;
    ext->Self = filter;
    ext->PhysicalDevice = UsbSerial.SwenumPdo;
    filter->Flags |= DO_BUFFERED_IO | DO_POWER_PAGABLE;
    ext->LowerDevice = IoAttachDeviceToDeviceStack(filter, UsbSerial.SwenumPdo);
    if (!ext->LowerDevice) {
        IoDeleteDevice(filter);
        return;
    }
    filter->Flags &= ~(ULONG)DO_DEVICE_INITIALIZING;
    UsbSerial.FilterDevice = filter;
    /* The dispatch table is replaced once for the life of the driver and stays replaced after a
       detach. Saving it a second time would store SwenumFilterDispatch as its own original, and
       requests for the other devices would then recurse without end. */
    if (!UsbSerial.MajorSaved) {
        PDRIVER_OBJECT driver = UsbSerial.DriverObject;
        for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++) {
            UsbSerial.SavedMajor[i] = driver->MajorFunction[i];
            if (driver->MajorFunction[i])
                driver->MajorFunction[i] = SwenumFilterDispatch;
        }
        UsbSerial.MajorSaved = TRUE;
    }
}

/* Clears SwenumPdo too, so that the next attach searches for the enumerator again. The replaced
   dispatch table stays in place and keeps forwarding requests of the driver's other devices. */
void DetachSwenumFilter(void)
{
    PDEVICE_OBJECT filter = UsbSerial.FilterDevice;
    if (filter) {
        UsbSerial.FilterDevice = NULL;
        IoDetachDevice(DeviceExt(filter)->LowerDevice);
        IoDeleteDevice(filter);
    }
    UsbSerial.SwenumPdo = NULL;
}

/* Makes the PnP manager ask the enumerator for its children again; that query passes through the
   filter, where SwenumRelationsComplete adds the ports. Without a known enumerator nothing
   happens. */
void RequestSwenumEnumeration(void)
{
    if (UsbSerial.SwenumPdo)
        IoInvalidateDeviceRelations(UsbSerial.SwenumPdo, BusRelations);
}

/* A port whose record is in any other state is left out of the list, which the PnP manager takes
   as the device having gone. */
static BOOLEAN ReportedState(LONG State)
{
    return State == RecordRunning || State == RecordOrphaned || State == RecordPortsCreated ||
           State == RecordRemovedEarly;
}

static NTSTATUS SwenumRelationsComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Context);
    KIRQL irql;
    if (Irp->PendingReturned)
        IoMarkIrpPending(Irp);
    /* STATUS_NOT_SUPPORTED only means that nothing below answered, so the ports can still be
       added. Any other failure goes back up unchanged. */
    if (!NT_SUCCESS(Irp->IoStatus.Status) && Irp->IoStatus.Status != STATUS_NOT_SUPPORTED)
        return STATUS_SUCCESS;
    /* Held from the counting of the ports until the list is filled, so that no port can be added
       in between and overrun the block. The allocation under it therefore has to be nonpaged. */
    KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
    if (IsListEmpty(&UsbSerial.PortPdos)) {
        KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
        return STATUS_SUCCESS;
    }
    PDEVICE_RELATIONS old = (PDEVICE_RELATIONS)Irp->IoStatus.Information;
    ULONG oldCount = old ? old->Count : 0, ports = 0;
    for (PLIST_ENTRY e = UsbSerial.PortPdos.Flink; e != &UsbSerial.PortPdos; e = e->Flink)
        ports++;
    /* The structure already holds one pointer, so there is one more place than needed. With 2 old
       children and 3 ports there is room for 6 and at most 5 are used; ports that are not reported
       leave further places empty. */
    SIZE_T size = sizeof(DEVICE_RELATIONS) + (oldCount + ports) * sizeof(PDEVICE_OBJECT);
    PDEVICE_RELATIONS rel = (PDEVICE_RELATIONS)ExAllocatePoolWithTag(NonPagedPool, size, TARN_POOL_TAG);
    if (!rel) {
        KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
        if (old)
            ExFreePool(old);
        Irp->IoStatus.Information = 0;
        Irp->IoStatus.Status = STATUS_NO_MEMORY;
        /* Asked again a few times, so that ports are not lost to a short lack of memory. */
        if (InterlockedIncrement(&UsbSerial.RelationsRetries) <= 3)
            RequestSwenumEnumeration();
        return STATUS_SUCCESS;
    }
    /* A success starts the count over, so a later shortage of memory gets its full three retries. */
    UsbSerial.RelationsRetries = 0;
    rel->Count = 0;
    /* The references held by the old list move over with the pointers, so none is taken here. Only
       the ports added below need a new one. */
    for (ULONG i = 0; i < oldCount; i++)
        rel->Objects[rel->Count++] = old->Objects[i];
    for (PLIST_ENTRY e = UsbSerial.PortPdos.Flink; e != &UsbSerial.PortPdos; e = e->Flink) {
        PUSBSERIAL_DEVICE_EXTENSION pdo = CONTAINING_RECORD(e, USBSERIAL_DEVICE_EXTENSION, PdoLink);
        if (pdo->Record && ReportedState(pdo->Record->State)) {
            ObReferenceObject(pdo->Self);
            pdo->Reported = TRUE;
            pdo->EverReported = TRUE;
            rel->Objects[rel->Count++] = pdo->Self;
        } else {
            /* PortPdoPnp reads this on removal to decide whether the device object may be deleted. */
            pdo->Reported = FALSE;
        }
    }
    for (PLIST_ENTRY e = UsbSerial.PortPdos.Flink; e != &UsbSerial.PortPdos; e = e->Flink) {
        PUSBSERIAL_DEVICE_EXTENSION pdo = CONTAINING_RECORD(e, USBSERIAL_DEVICE_EXTENSION, PdoLink);
        /* A record leaves RecordPortsCreated only when its ports have been put in a list. Ports
           share their record, so the first one found changes the state and the others see
           RecordRunning. */
        if (pdo->Record && pdo->Record->State == RecordPortsCreated)
            pdo->Record->State = RecordRunning;
    }
    KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
    if (old)
        ExFreePool(old);
    Irp->IoStatus.Information = (ULONG_PTR)rel;
    Irp->IoStatus.Status = STATUS_SUCCESS;
    return STATUS_SUCCESS;
}

/* After the table is replaced, requests for all of the driver's devices arrive here. Those not
   meant for the filter go to the saved handler, which exists because empty entries were not
   replaced. */
NTSTATUS SwenumFilterDispatch(PDEVICE_OBJECT Device, PIRP Irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (!ext->IsFilter)
        return UsbSerial.SavedMajor[sp->MajorFunction](Device, Irp);
    /* Kept in a local, because the extension is gone once the filter device is deleted in the
       removal branch. */
    PDEVICE_OBJECT lower = ext->LowerDevice;
    if (sp->MajorFunction == IRP_MJ_PNP) {
        /* The children can be added only after the lower driver has answered, so this request gets
           a completion routine, called on success, error and cancel alike. */
        if (sp->MinorFunction == IRP_MN_QUERY_DEVICE_RELATIONS &&
            (sp->Parameters.QueryDeviceRelations.Type == BusRelations ||
             sp->Parameters.QueryDeviceRelations.Type == RemovalRelations)) {
            IoCopyCurrentIrpStackLocationToNext(Irp);
            IoSetCompletionRoutine(Irp, SwenumRelationsComplete, NULL, TRUE, TRUE, TRUE);
            return IoCallDriver(lower, Irp);
        }
        if (sp->MinorFunction == IRP_MN_REMOVE_DEVICE) {
            /* The global pointers are cleared before the device goes away, so that
               AttachSwenumFilter can later build a new filter. */
            if (UsbSerial.FilterDevice == Device)
                UsbSerial.FilterDevice = NULL;
            UsbSerial.SwenumPdo = NULL;
            IoDetachDevice(lower);
            IoDeleteDevice(Device);
            IoSkipCurrentIrpStackLocation(Irp);
            return IoCallDriver(lower, Irp);
        }
    }
    /* Power requests need PoStartNextPowerIrp before they are passed on and go down with
       PoCallDriver. */
    if (sp->MajorFunction == IRP_MJ_POWER) {
        PoStartNextPowerIrp(Irp);
        IoSkipCurrentIrpStackLocation(Irp);
        return PoCallDriver(lower, Irp);
    }
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(lower, Irp);
}
