/* Driver entry, the service values and the request front end: every request to the driver's
 * devices passes these dispatch routines, which count it and route port traffic to the port's
 * family through its operations table. */
#include "driver/frame/usbserial.h"

#include <stdarg.h>
#include <stdio.h>

/* Sets up the driver's global state, receives the requests for its devices and supplies small
   helpers for IRPs, strings and delays. DriverEntry fills UsbSerial before devices arrive through
   AddDevice. DispatchCreate reserves a port in the record, opens it through the operations table
   and marks it open; reads, writes, flushes, controls and cleanup then go through CallSlot to the
   same table. EnterRequest and LeaveRequest keep a count per device whose events tell when it is
   idle or may be removed. */
USBSERIAL_GLOBALS UsbSerial;

/* These checks stop the build when a field is added or moved, because the sizes and offsets are a
   fixed layout. */
_Static_assert(sizeof(USBSERIAL_PRODUCT_INFO) == 40, "product information is 40 bytes");
_Static_assert(sizeof(USBSERIAL_PORT_STATUS) == 56, "port status is 56 bytes");
_Static_assert(offsetof(USBSERIAL_PRODUCT_INFO, HardwareType) == 23, "hardware type at 23");
_Static_assert(offsetof(USBSERIAL_PRODUCT_INFO, Features) == 36, "feature word at 36");
_Static_assert(offsetof(USBSERIAL_PORT_STATUS, BytesSent) == 16, "byte counters at 16");
_Static_assert(offsetof(USBSERIAL_PORT_STATUS, FramingCount) == 48, "framing count at 48");
/* The header constants give the bytes before the data, so they have to match the real offset of
   Data. */
_Static_assert(offsetof(USBSERIAL_MEMORY_BLOCK, Data) == USBSERIAL_MEMORY_BLOCK_HEADER, "memory data at 8");
_Static_assert(offsetof(USBSERIAL_VENDOR_REQUEST, Data) == USBSERIAL_VENDOR_REQUEST_HEADER, "vendor data at 16");
_Static_assert(sizeof(SERIAL_HANDFLOW) == 16 && sizeof(SERIAL_CHARS) == 6, "serial records");
/* A new operation changes this count, and each family's table then needs an entry for it. */
_Static_assert(sizeof(PORT_OPERATIONS) == 16 * sizeof(void *), "16 entries");

/* The values are read from this fixed key; the path given to DriverEntry is not used. */
static const WCHAR ServiceKeyPath[] = u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\TarnSer";

static DRIVER_DISPATCH DispatchCreate;
static DRIVER_DISPATCH DispatchClose;
static DRIVER_DISPATCH DispatchRead;
static DRIVER_DISPATCH DispatchWrite;
static DRIVER_DISPATCH DispatchQueryInformation;
static DRIVER_DISPATCH DispatchSetInformation;
static DRIVER_DISPATCH DispatchFlushBuffers;
static DRIVER_DISPATCH DispatchDeviceControl;
static DRIVER_DISPATCH DispatchInternalDeviceControl;
static DRIVER_DISPATCH DispatchCleanup;
static DRIVER_DISPATCH DispatchSystemControl;
static DRIVER_UNLOAD DriverUnload;

/* The default stands in when the read fails. A stored 0 is a real value and is kept. */
static ULONG ServiceValue(PCWSTR Name, ULONG Default)
{
    ULONG value = 0, size = sizeof value;
    if (!NT_SUCCESS(QueryRegistryDword(ServiceKeyPath, Name, &value, &size)))
        return Default;
    return value;
}

void ReadServiceParameters(PUNICODE_STRING RegistryPath)
{
    UNREFERENCED_PARAMETER(RegistryPath);
    UsbSerial.InterruptInterval = ServiceValue(u"InterruptInterval", 2);
    UsbSerial.ControlSize = ServiceValue(u"ControlSize", 64);
    UsbSerial.ComMappingBasedOnUSBPort = ServiceValue(u"ComMappingBasedOnUSBPort", 0);
    UsbSerial.ComMappingSingleDevice = ServiceValue(u"ComMappingSingleDevice", 0);
    UsbSerial.TIDisableSuspend = ServiceValue(u"TIDisableSuspend", 0);
    UsbSerial.CyclePortInterval = ServiceValue(u"CyclePortInterval", 0);
    UsbSerial.TarnEventLogLevel = ServiceValue(u"TarnEventLogLevel", 0);
    UsbSerial.TIIgnoreCpuRev = ServiceValue(u"TIIgnoreCpuRev", 0);
    UsbSerial.TIStayInBootMode = ServiceValue(u"TIStayInBootMode", 0);
    UsbSerial.MSHighSpeedHubFix = ServiceValue(u"MSHighSpeedHubFix", 1);
    UsbSerial.TI_DMA_Timeout_MS = ServiceValue(u"TI_DMA_Timeout_MS", 2);
    /* Values outside 1 to 31 are replaced by the default, not moved to the nearest limit: both 0
       and 40 give 2. */
    if (UsbSerial.TI_DMA_Timeout_MS < 1 || UsbSerial.TI_DMA_Timeout_MS > 31)
        UsbSerial.TI_DMA_Timeout_MS = 2;
}

/* Creates no devices itself; they come later through AddDevice. The lists, locks and service
   values have to be ready before that. */
NTSTATUS DriverEntry(PDRIVER_OBJECT DriverObject, PUNICODE_STRING RegistryPath)
{
    /* Has to come first, since it would wipe the lists and locks initialised below. */
    RtlZeroMemory(&UsbSerial, sizeof UsbSerial);
    UsbSerial.DriverObject = DriverObject;
    InitializeListHead(&UsbSerial.Records);
    KeInitializeSpinLock(&UsbSerial.RecordsLock);
    InitializeListHead(&UsbSerial.PortPdos);
    KeInitializeSpinLock(&UsbSerial.PortPdosLock);
    KeInitializeSpinLock(&UsbSerial.NumbersLock);
    UsbSerial.NextPortNumber = 1;
    InitializeUnitGroups();
    ReadServiceParameters(RegistryPath);

    DriverObject->MajorFunction[IRP_MJ_CREATE] = DispatchCreate;
    DriverObject->MajorFunction[IRP_MJ_CLOSE] = DispatchClose;
    DriverObject->MajorFunction[IRP_MJ_READ] = DispatchRead;
    DriverObject->MajorFunction[IRP_MJ_WRITE] = DispatchWrite;
    DriverObject->MajorFunction[IRP_MJ_QUERY_INFORMATION] = DispatchQueryInformation;
    DriverObject->MajorFunction[IRP_MJ_SET_INFORMATION] = DispatchSetInformation;
    DriverObject->MajorFunction[IRP_MJ_FLUSH_BUFFERS] = DispatchFlushBuffers;
    DriverObject->MajorFunction[IRP_MJ_DEVICE_CONTROL] = DispatchDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_INTERNAL_DEVICE_CONTROL] = DispatchInternalDeviceControl;
    DriverObject->MajorFunction[IRP_MJ_CLEANUP] = DispatchCleanup;
    DriverObject->MajorFunction[IRP_MJ_POWER] = DispatchPower;
    DriverObject->MajorFunction[IRP_MJ_SYSTEM_CONTROL] = DispatchSystemControl;
    DriverObject->MajorFunction[IRP_MJ_PNP] = DispatchPnp;
    DriverObject->DriverExtension->AddDevice = AddDevice;
    DriverObject->DriverUnload = DriverUnload;
    return STATUS_SUCCESS;
}

/* Windows unloads the driver after its devices are gone, so just the unit groups from DriverEntry
   remain to be freed. */
static void DriverUnload(PDRIVER_OBJECT DriverObject)
{
    UNREFERENCED_PARAMETER(DriverObject);
    FreeUnitGroups();
}

/* Port PDOs and the filter device are left out of the counting. A PDO's count stays 0, and a
   single LeaveRequest would otherwise take it to -1. */
static BOOLEAN Counted(PUSBSERIAL_DEVICE_EXTENSION Extension)
{
    return !Extension->IsPortPdo && !Extension->IsFilter;
}

/* Counts from a base of 1, so the first request makes 2 and clears the idle event, while a second
   makes 3 and changes nothing. It does not wait, so it can be called under a spin lock, as
   DispatchCreate does. */
void EnterRequest(PUSBSERIAL_DEVICE_EXTENSION Extension)
{
    if (Counted(Extension) && InterlockedIncrement(&Extension->RequestCount) == 2)
        KeClearEvent(&Extension->IdleEvent);
}

/* A fall from 2 to 1 means that the last request has left and signals idle. The count reaches 0
   only when the base share is given up too, and that signals removal. */
void LeaveRequest(PUSBSERIAL_DEVICE_EXTENSION Extension)
{
    if (!Counted(Extension))
        return;
    LONG count = InterlockedDecrement(&Extension->RequestCount);
    if (count == 1)
        KeSetEvent(&Extension->IdleEvent, IO_NO_INCREMENT, FALSE);
    else if (count == 0)
        KeSetEvent(&Extension->RemoveEvent, IO_NO_INCREMENT, FALSE);
}

static NTSTATUS SignalForward(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent((PKEVENT)Context, IO_NO_INCREMENT, FALSE);
    /* Stops the completion here, so the IRP belongs to the sender again and can still be read
       after the wait. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Sends the IRP down and waits until the lower drivers are done. The caller then owns the IRP and
   has to complete it. As it may wait, it must be called below DISPATCH_LEVEL. */
NTSTATUS ForwardIrpSynchronous(PDEVICE_OBJECT Device, PIRP Irp)
{
    KEVENT event;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SignalForward, &event, TRUE, TRUE, TRUE);
    /* The event lives on this stack, so the function must not return before a pending IRP has
       signalled it. Without STATUS_PENDING the completion routine has already run. */
    if (IoCallDriver(DeviceExt(Device)->LowerDevice, Irp) == STATUS_PENDING)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
    return Irp->IoStatus.Status;
}

/* The text is cut at 127 characters. On success the caller owns the buffer and frees it; when
   memory runs out, the string is left empty with a NULL buffer. */
NTSTATUS FormatUnicode(PUNICODE_STRING Destination, POOL_TYPE Pool, PCSTR Format, ...)
{
    char text[128];
    va_list args;
    va_start(args, Format);
    int n = vsnprintf(text, sizeof text, Format, args);
    va_end(args);
    if (n < 0)
        return STATUS_INVALID_PARAMETER;
    SIZE_T chars = strlen(text);
    Destination->Buffer = (PWSTR)ExAllocatePoolWithTag(Pool, (chars + 1) * sizeof(WCHAR), TARN_POOL_TAG);
    if (!Destination->Buffer) {
        Destination->Length = Destination->MaximumLength = 0;
        return STATUS_NO_MEMORY;
    }
    /* Runs up to and including the terminator. Length leaves it out and MaximumLength counts it,
       so "COM7" gives 8 and 10. */
    for (SIZE_T i = 0; i <= chars; i++)
        Destination->Buffer[i] = (WCHAR)(UCHAR)text[i];
    Destination->Length = (USHORT)(chars * sizeof(WCHAR));
    Destination->MaximumLength = (USHORT)((chars + 1) * sizeof(WCHAR));
    return STATUS_SUCCESS;
}

/* The IRP must not be touched after this call. The status is returned so that a dispatch routine
   can hand back the same value it completed with. */
NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    return Status;
}

void DelayExecutionMs(ULONG Milliseconds)
{
    LARGE_INTEGER interval;
    /* A negative time is relative and counts units of 100 ns, so 5 ms becomes -50000. */
    interval.QuadPart = -(LONGLONG)Milliseconds * 10000;
    KeDelayExecutionThread(KernelMode, FALSE, &interval);
}

/* NULL covers a missing record, an index out of range and a port without a table, so callers test
   just the result. */
const PORT_OPERATIONS *PortOperations(PADAPTER_RECORD Record, ULONG PortIndex)
{
    if (!Record || PortIndex >= USBSERIAL_MAX_PORTS)
        return NULL;
    return Record->Operations[PortIndex];
}

/* The filter device on the software enumerator passes everything down. */
static NTSTATUS PassDown(PDEVICE_OBJECT Device, PIRP Irp)
{
    /* The lower driver reuses this stack location, so no completion routine can be set and the IRP
       is out of reach after the call. */
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(DeviceExt(Device)->LowerDevice, Irp);
}

/* Checks the device, reserves the port under its lock, then opens it through the family's table
   without holding the lock. The device is counted for the whole call and the adapter for as long
   as it is used. */
static NTSTATUS DispatchCreate(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(Device, Irp);
    if (ext->IsPortPdo)
        return CompleteIrp(Irp, STATUS_NO_SUCH_DEVICE, 0);

    EnterRequest(ext);
    PADAPTER_RECORD record = ext->Record;
    PUSBSERIAL_DEVICE_EXTENSION adapter = NULL;
    NTSTATUS status;
    KIRQL irql;

    /* ReleasePortFdo clears the record, so an FDO on its way out ends here. */
    if (!record) {
        status = STATUS_NO_SUCH_DEVICE;
    } else if (ext->RemovePending || ReadBooleanAcquire(&ext->Removed)) {
        status = STATUS_DELETE_PENDING;
    } else if (ReadBooleanAcquire(&ext->Stopped) || !ext->Started) {
        status = STATUS_UNSUCCESSFUL;
    } else if ((!ext->IsAdapter && record->AbsentMark) || ext->Open) {
        status = STATUS_NO_SUCH_DEVICE;
    } else if (ext->IsAdapter) {
        /* The adapter device has no port context; the flag alone is its open state. */
        ext->Open = TRUE;
        status = STATUS_SUCCESS;
    } else {
        ULONG index = ext->PortIndex;
        /* Stays the answer unless the record is running and the adapter could be held. */
        status = STATUS_NO_SUCH_DEVICE;
        if (record->State == RecordRunning && index < USBSERIAL_MAX_PORTS) {
            /* The adapter is tested and counted under the record's lock, so its removal cannot
               slip in between and has to wait for the LeaveRequest below. */
            KeAcquireSpinLock(&record->Lock, &irql);
            if (!record->RemovedMark && RecordAdapterExtension(record) && record->PortStates[index] != PortReturned) {
                adapter = RecordAdapterExtension(record);
                EnterRequest(adapter);
            }
            KeReleaseSpinLock(&record->Lock, irql);
        }
        PPORT_OPEN_CONTEXT context = NULL;
        if (adapter) {
            /* Allocated before the lock: pool is not taken under a spin lock needlessly. */
            context = (PPORT_OPEN_CONTEXT)ExAllocatePoolWithTag(NonPagedPool, sizeof *context, TARN_POOL_TAG);
            KeAcquireSpinLock(&record->PortLocks[index], &irql);
            /* The port must be closed with no context left from an earlier handle. The state was
               read before this lock was taken, so it is tested again here. */
            if (record->PortStates[index] != PortClosed || record->Contexts[index] || index >= record->PortCount) {
                status = STATUS_NO_SUCH_DEVICE;
            } else if (!context) {
                status = STATUS_NO_MEMORY;
            } else {
                RtlZeroMemory(context, sizeof *context);
                context->Record = record;
                context->PortIndex = index;
                context->ComNumber = ext->ComNumber;
                SetPortContext(record, index, context);
                SetPortState(record, index, PortOpening);
                /* The record owns the context now. Clearing the pointer keeps the free below for a
                   context that was not used. */
                context = NULL;
                /* Used here as a mark that the port is reserved; OpenPort's result replaces it
                   before the IRP is completed. */
                status = STATUS_PENDING;
            }
            KeReleaseSpinLock(&record->PortLocks[index], irql);
            if (context)
                ExFreePoolWithTag(context, TARN_POOL_TAG);
        }
        if (status == STATUS_PENDING) {
            ULONG words[USBSERIAL_MAX_PORTS] = {0};
            ULONG size = sizeof words;
            ULONG flags = 0;
            /* The flags are used when the returned size covers this port's word: index 2 needs at
               least 12 bytes. Otherwise they stay 0. */
            if (NT_SUCCESS(ReadPortFlags(adapter, words, &size)) && size >= (index + 1) * sizeof(ULONG))
                flags = words[index];
            /* The mask keeps the upper six bits, so products 0x1800 to 0x1BFF match. */
            if ((adapter->DeviceDescriptor.idProduct & 0xFC00) == 0x1800)
                flags |= PORT_FLAG_BLOCK_SIZE_PRODUCT;
            /* Stored before OpenPort runs, so that the flags are already in the context during the
               open. */
            record->Contexts[index]->RunFlags = flags;
            status = PortOperations(record, index)->OpenPort(adapter->Self, index);
            if (NT_SUCCESS(status)) {
                KeAcquireSpinLock(&record->PortLocks[index], &irql);
                /* A departure that came meanwhile has moved the port on: it stays orphaned,
                 * and the handle is kept like any other orphan's. */
                if (record->PortStates[index] == PortOpening)
                    SetPortState(record, index, PortOpen);
                /* Set under the port lock, under which FillPortStatus reads it. */
                ext->Open = TRUE;
                KeReleaseSpinLock(&record->PortLocks[index], irql);
            }
        }
    }
    if (adapter)
        LeaveRequest(adapter);
    CompleteIrp(Irp, status, 0);
    /* Comes after the completion, so a removal waiting for the count does not go ahead while ext
       is still in use. */
    LeaveRequest(ext);
    return status;
}

static NTSTATUS DispatchClose(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(Device, Irp);
    /* A close without a successful open has nothing to undo. */
    if (!ext->Open)
        return CompleteIrp(Irp, STATUS_NO_SUCH_DEVICE, 0);
    /* An FDO whose record is gone has already lost its context in ReleasePortFdo, so just the flag
       is cleared. */
    if (ext->IsAdapter || !ext->Record) {
        ext->Open = FALSE;
    } else {
        KIRQL irql;
        KeAcquireSpinLock(&ext->Record->PortLocks[ext->PortIndex], &irql);
        /* Cleared under the lock first; ClosePortContext is called after its release. */
        ext->Open = FALSE;
        KeReleaseSpinLock(&ext->Record->PortLocks[ext->PortIndex], irql);
        ClosePortContext(ext->Record, ext->PortIndex);
    }
    return CompleteIrp(Irp, STATUS_SUCCESS, 0);
}

/* Slot n of the port's table; the adapter device uses port 0's. */
static NTSTATUS CallSlot(PDEVICE_OBJECT Device, PIRP Irp, size_t Offset, BOOLEAN NeedOpen)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(Device, Irp);
    if (NeedOpen && !ext->Open)
        return CompleteIrp(Irp, STATUS_NO_SUCH_DEVICE, 0);
    /* NULL here means no table for the port, which fails as a missing device. A table with an
       empty entry fails below as an unsupported request. */
    const PORT_OPERATIONS *ops = PortOperations(ext->Record, ext->IsAdapter ? 0 : ext->PortIndex);
    if (!ops)
        return CompleteIrp(Irp, STATUS_NO_SUCH_DEVICE, 0);
    NTSTATUS (*slot)(PDEVICE_OBJECT, PIRP);
    /* Reads the function pointer at the given byte offset. Offset must name an entry that takes a
       device and an IRP; OpenPort, which takes an index, cannot be called this way. */
    memcpy(&slot, (const char *)ops + Offset, sizeof slot);
    if (!slot)
        return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return slot(Device, Irp);
}

static NTSTATUS DispatchRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    /* A read of no bytes succeeds at once without reaching the port's family. The filter is left
       out because its requests have to go down the stack. */
    if (!DeviceExt(Device)->IsFilter && IoGetCurrentIrpStackLocation(Irp)->Parameters.Read.Length == 0)
        return CompleteIrp(Irp, STATUS_SUCCESS, 0);
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, Read), FALSE);
}

static NTSTATUS DispatchWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    if (!DeviceExt(Device)->IsFilter && IoGetCurrentIrpStackLocation(Irp)->Parameters.Write.Length == 0)
        return CompleteIrp(Irp, STATUS_SUCCESS, 0);
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, Write), FALSE);
}

static NTSTATUS DispatchFlushBuffers(PDEVICE_OBJECT Device, PIRP Irp)
{
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, Flush), FALSE);
}

static NTSTATUS DispatchDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    /* Controls, like cleanup, need an open handle and fail without one, while reads, writes and
       flushes go to the table without that test. */
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, DeviceControl), TRUE);
}

static NTSTATUS DispatchInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, InternalDeviceControl), TRUE);
}

static NTSTATUS DispatchCleanup(PDEVICE_OBJECT Device, PIRP Irp)
{
    return CallSlot(Device, Irp, offsetof(PORT_OPERATIONS, Cleanup), TRUE);
}

static NTSTATUS DispatchQueryInformation(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(Device, Irp);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    /* Serves as the size of the answer, as the mark that there is one and as the byte count
       returned; 0 means an error. */
    ULONG need = 0;
    NTSTATUS status = STATUS_SUCCESS;
    EnterRequest(ext);
    if (sp->Parameters.QueryFile.FileInformationClass == FileStandardInformation)
        need = 24;
    else if (sp->Parameters.QueryFile.FileInformationClass == FilePositionInformation)
        need = 8;
    else
        status = STATUS_INVALID_PARAMETER;
    /* A buffer of 16 bytes for the 24-byte standard information fails here, and need is cleared so
       that nothing is written. */
    if (need && sp->Parameters.QueryFile.Length < need) {
        status = STATUS_BUFFER_TOO_SMALL;
        need = 0;
    }
    /* A port has no size or position, so the answer is all zeros. */
    if (need)
        RtlZeroMemory(Irp->AssociatedIrp.SystemBuffer, need);
    CompleteIrp(Irp, status, need);
    LeaveRequest(ext);
    return status;
}

static NTSTATUS DispatchSetInformation(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(Device, Irp);
    FILE_INFORMATION_CLASS cls = IoGetCurrentIrpStackLocation(Irp)->Parameters.SetFile.FileInformationClass;
    EnterRequest(ext);
    /* Setting the end or the allocation size succeeds without any effect, since a port has
       neither; other classes are refused. */
    NTSTATUS status = cls == FileEndOfFileInformation || cls == FileAllocationInformation
                          ? STATUS_SUCCESS
                          : STATUS_INVALID_PARAMETER;
    CompleteIrp(Irp, status, 0);
    LeaveRequest(ext);
    return status;
}

static NTSTATUS DispatchSystemControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    /* The PDO is the bottom of its stack, so the request ends here with its status unchanged. */
    if (ext->IsPortPdo) {
        NTSTATUS status = Irp->IoStatus.Status;
        IoCompleteRequest(Irp, IO_NO_INCREMENT);
        return status;
    }
    EnterRequest(ext);
    /* The count keeps the extension in place during the call, which LeaveRequest needs afterwards.
       For the filter device both count calls do nothing. */
    NTSTATUS status = PassDown(Device, Irp);
    LeaveRequest(ext);
    return status;
}
