/* Plug and Play of the adapter device: the start with its family detection and the binding to
 * an adapter record, stop and removal with the departure that keeps open ports alive, and the
 * port cycling that resets an adapter on its hub. */
#include "driver/frame/usbserial.h"

#include <stdio.h>

/* The low two bits of the product ID's high byte decide for TARN_VENDOR_ID: 0x0203 gives 2 and
   counts as TI, 0x0103 gives 1 and does not. The answer selects the operation table and the family
   start in StartAdapter. */
static BOOLEAN IsTiAdapter(const USB_DEVICE_DESCRIPTOR *d)
{
    ULONG kind = ((ULONG)d->idProduct >> 8) & 3;
    return d->idVendor == TI_VENDOR_ID || (d->idVendor == TARN_VENDOR_ID && (kind == 2 || kind == 3));
}

/* String n (from 1) of an id block as narrow text (at most Size - 1 characters); empty when the block
 * holds fewer strings. */
static void IdString(const UCHAR *Block, ULONG Length, ULONG N, char *Out, SIZE_T Size, PWCHAR Wide, SIZE_T WideSize)
{
    SIZE_T n = 0, w = 0;
    Out[0] = 0;
    if (Wide)
        Wide[0] = 0;
    if (!Block || Length < 2)
        return;
    /* The block opens with a 16-bit string count, copied out bytewise so that the block needs no
       alignment. */
    USHORT count;
    memcpy(&count, Block, sizeof count);
    if (N < 1 || N > count)
        return;
    ULONG pos = 2;
    /* Skips N - 1 strings, each ended by a zero pair. In 02 00 41 00 00 00 42 00 00 00 the second
       string is found by moving from 2 to the zero pair at 4 and then past it to 6. */
    for (ULONG i = 1; i < N && pos + 1 < Length; i++) {
        while (pos + 1 < Length && (Block[pos] || Block[pos + 1]))
            pos += 2;
        pos += 2;
    }
    /* The end of the block also ends a string, so a missing terminator does not lead to a read
       past Length. */
    while (pos + 1 < Length) {
        WCHAR c = (WCHAR)(Block[pos] | (Block[pos + 1] << 8));
        if (!c)
            break;
        /* The narrow and wide copies are cut independently, each keeping room for its terminator;
           the scan goes on when one is full. */
        if (n + 1 < Size)
            Out[n++] = (char)(c > 0xFF ? '?' : c);
        if (Wide && w + 1 < WideSize)
            Wide[w++] = c;
        pos += 2;
    }
    Out[n] = 0;
    if (Wide)
        Wide[w] = 0;
}

/* The text is kept in the extension because AdapterRemoved logs it again, long after the id block
   has been freed. */
static void BuildEventText(PUSBSERIAL_DEVICE_EXTENSION Ext, const UCHAR *Block, ULONG Length)
{
    char product[128], key[128], text[300];
    IdString(Block, Length, USBSERIAL_ID_PRODUCT_NAME, product, sizeof product, NULL, 0);
    IdString(Block, Length, USBSERIAL_ID_KEY, key, sizeof key, NULL, 0);
    snprintf(text, sizeof text, "%s SN[%s]", product, key);
    SIZE_T i = 0;
    /* The cast through UCHAR keeps characters above 0x7F from being sign-extended into wrong wide
       characters. */
    for (; text[i] && i + 1 < USBSERIAL_EVENT_TEXT_CHARS; i++)
        Ext->EventText[i] = (WCHAR)(UCHAR)text[i];
    Ext->EventText[i] = 0;
}

static void WriteEvent(PUSBSERIAL_DEVICE_EXTENSION Ext, NTSTATUS EventId)
{
    /* The log entry's size is in bytes and includes the terminator: 10 characters make 22 bytes. */
    ULONG chars = (ULONG)KtWideLength(Ext->EventText);
    WriteErrorLogEntry(Ext->Self, EventId, Ext->EventText, (chars + 1) * sizeof(WCHAR));
}

/* Takes the ports that BindReturningRecord marked PortReturned back to PortOpen. Ports in another
   state, or without a context, are left alone. */
void RestorePorts(PADAPTER_RECORD Record)
{
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
        KIRQL irql;
        PPORT_OPEN_CONTEXT context = NULL;
        KeAcquireSpinLock(&Record->PortLocks[i], &irql);
        if (Record->PortStates[i] == PortReturned && Record->Contexts[i]) {
            context = Record->Contexts[i];
            InterlockedDecrement(&Record->OpenPorts);
            /* The credit is counted under the port's lock, as completions add to it. */
            KIRQL portIrql;
            KeAcquireSpinLock(&context->PortLock, &portIrql);
            context->TxCredit = 0;
            KeReleaseSpinLock(&context->PortLock, portIrql);
            context->DrainReply = 0;
            /* A context is made with its record and keeps it; only a stray one is set here (the
             * transmit and receive paths read it without this lock). */
            if (context->Record != Record)
                WritePointerRelease((PVOID volatile *)&context->Record, Record);
            SetPortState(Record, i, PortOpen);
        }
        KeReleaseSpinLock(&Record->PortLocks[i], irql);
        /* context is set only for a port reopened in this pass. The callback runs after the spin
           lock is released, so it is not held at DISPATCH_LEVEL by this function. */
        if (context && Record->Operations[i] && Record->Operations[i]->RestorePort)
            Record->Operations[i]->RestorePort(Record, context);
    }
}

/* Binds a found record to the returning adapter and restores its open ports. */
static NTSTATUS BindReturningRecord(PDEVICE_OBJECT Adapter, PADAPTER_RECORD Record, BOOLEAN *Cycle)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    KIRQL irql;
    Record->AbsentMark = FALSE;
    /* Orphans become PortReturned first and open only in RestorePorts, once the record points at
       the new adapter and its I/O runs. */
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
        KeAcquireSpinLock(&Record->PortLocks[i], &irql);
        if (Record->PortStates[i] == PortOrphaned)
            SetPortState(Record, i, PortReturned);
        KeReleaseSpinLock(&Record->PortLocks[i], irql);
    }
    KeAcquireSpinLock(&Record->Lock, &irql);
    Record->AdapterDevice = Adapter;
    WritePointerRelease((PVOID volatile *)&Record->AdapterExtension, ext);
    Record->RemovedMark = FALSE;
    /* Cleared before the ports are restored, so that the restore starts reception again. */
    Record->ContinuousReception = FALSE;
    KeReleaseSpinLock(&Record->Lock, irql);
    ext->Record = Record;
    /* DispatchPnp clears this flag too, but only after StartAdapter has returned, which is too
       late for the I/O started here. */
    WriteBooleanRelease(&ext->Stopped, FALSE);
    NTSTATUS status = Record->Operations[0]->StartAdapterIo(Adapter);
    /* On failure the record stays bound and its ports stay PortReturned; a later AdapterDeparture
       turns them into orphans again. */
    if (!NT_SUCCESS(status)) {
        *Cycle = TRUE;
        return status;
    }
    /* A record in RecordReleasing gets its adapter back but no port restore. If the adapter leaves
       again in RecordReturning, AdapterDeparture puts the record back to RecordReleasing. */
    if (Record->State == RecordReleasing) {
        Record->State = RecordReturning;
    } else {
        RestorePorts(Record);
        PortGroupRejoin(Record);
        AttachSwenumFilter();
        RequestSwenumEnumeration();
        Record->State = RecordRunning;
    }
    return STATUS_SUCCESS;
}

/* Makes a record that is bound to the adapter in both directions but not yet in a list. Only the
   first operation entry is set, enough to start I/O; StartAdapter fills the others once the port
   count is known. On failure Out receives NULL. */
static NTSTATUS CreateRecord(PDEVICE_OBJECT Adapter, const char *Key, const char *Serial, const PORT_OPERATIONS *Ops,
                             PADAPTER_RECORD *Out)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = (PADAPTER_RECORD)ExAllocatePoolWithTag(NonPagedPool, sizeof *record, TARN_POOL_TAG);
    *Out = record;
    if (!record)
        return STATUS_NO_MEMORY;
    RtlZeroMemory(record, sizeof *record);
    InitializeListHead(&record->Links);
    KeInitializeSpinLock(&record->Lock);
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++)
        KeInitializeSpinLock(&record->PortLocks[i]);
    snprintf(record->Key, sizeof record->Key, "%s", Key);
    snprintf(record->SerialNumber, sizeof record->SerialNumber, "%s", Serial);
    record->State = RecordNew;
    record->Operations[0] = Ops;
    record->AdapterDevice = Adapter;
    WritePointerRelease((PVOID volatile *)&record->AdapterExtension, ext);
    ext->Record = record;
    return STATUS_SUCCESS;
}

/* The first start reads the adapter's identity and finds or makes its record; a later one only
   selects the configuration and restarts I/O on the record it has. STATUS_BUS_RESET is passed to
   the caller, which treats it as a successful start without ports. */
NTSTATUS StartAdapter(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    BOOLEAN cycle = FALSE;
    PVOID block = NULL;
    ULONG blockLength = 0;
    PVOID descriptor = NULL;
    ULONG length = 0;
    NTSTATUS status;
    const PORT_OPERATIONS *ops;

    /* A restart must not keep pipe handles from the previous configuration, as StopAdapterIo
       aborts whichever ones are set. */
    RtlZeroMemory(ext->BulkIn, sizeof ext->BulkIn);
    RtlZeroMemory(ext->BulkOut, sizeof ext->BulkOut);
    ext->InterruptIn = NULL;
    ext->CyclePending = FALSE;
    ext->DownloadPending = FALSE;

    status = GetUsbDescriptor(Adapter, USB_DEVICE_DESCRIPTOR_TYPE, 0, &descriptor, &length);
    if (NT_SUCCESS(status)) {
        RtlCopyMemory(&ext->DeviceDescriptor, descriptor, sizeof ext->DeviceDescriptor);
        ExFreePoolWithTag(descriptor, TARN_POOL_TAG);
        ext->IsTi = IsTiAdapter(&ext->DeviceDescriptor);
        status = ext->IsTi ? StartTiAdapter(Adapter) : ClassicStartAdapter(Adapter);
    }
    ops = ext->IsTi ? &TiSerialPortOperations : &ClassicPortOperations;

    if (status == STATUS_BUS_RESET) {
        if (ext->IsTi) {
            if (!ext->Record || !ext->StartedOnce) {
                PADAPTER_RECORD record;
                /* This placeholder has an empty key and is marked absent, by which a start that
                   reads the real key recognizes it. */
                if (!ext->Record && NT_SUCCESS(CreateRecord(Adapter, "", "", ops, &record)))
                    record->AbsentMark = TRUE;
            } else {
                ext->Record->AbsentMark = TRUE;
            }
        }
        return STATUS_BUS_RESET;
    }
    /* No id block has been read yet, so returning here skips the cleanup at the end without a
       leak. */
    if (!NT_SUCCESS(status)) {
        QueueCyclePort(ext);
        return status;
    }

    /* On a restart this part is skipped and block stays NULL, which the cleanup at the end allows
       for. */
    if (!ext->StartedOnce) {
        status = ops->GetProductInfo(ext, &ext->ProductInfo);
        if (NT_SUCCESS(status))
            status = ops->GetIdString(ext, &block, &blockLength);
        if (!NT_SUCCESS(status)) {
            cycle = TRUE;
            goto done;
        }
        if (UsbSerial.ComMappingBasedOnUSBPort && UsbSerial.ComMappingSingleDevice) {
            /* A product other than the admitted one gets no ports, and no port cycle. */
            status = AdmitSingleDevice(ext, (const UCHAR *)block, blockLength);
            if (!NT_SUCCESS(status))
                goto done;
        }
        BuildEventText(ext, (const UCHAR *)block, blockLength);
        if (UsbSerial.TarnEventLogLevel & 1)
            WriteEvent(ext, TARN_EVENT_CONNECTED);
    }
    /* The configuration must be selected before StartAdapterIo on either path below. */
    status = ops->SelectConfiguration(Adapter);
    if (!NT_SUCCESS(status)) {
        cycle = TRUE;
        goto done;
    }

    if (!ext->StartedOnce) {
        char key[USBSERIAL_KEY_CHARS + 1], serial[USBSERIAL_KEY_CHARS + 1];
        IdString((const UCHAR *)block, blockLength, USBSERIAL_ID_KEY, key, sizeof key, NULL, 0);
        IdString((const UCHAR *)block, blockLength, USBSERIAL_ID_SERIAL_NUMBER, serial, sizeof serial, NULL, 0);
        SanitizeKey(key);
        SanitizeKey(serial);
        if (ext->Record && ext->Record->AbsentMark && !ext->Record->InList) {
            /* The placeholder record of a firmware download is replaced by the real one. */
            FreeAdapterRecord(ext->Record);
            ext->Record = NULL;
        }
        /* Three outcomes follow: the key is in use by another present adapter, its record waits
           for this adapter, or the key is new and needs a record. */
        PADAPTER_RECORD found = FindRecordByKey(key);
        if (found && found->AdapterDevice && found->AdapterDevice != Adapter) {
            /* Another present adapter serves this key: it keeps it, and this one runs
             * without ports. */
            status = STATUS_SUCCESS;
        } else if (found) {
            WriteParentId(ext->PhysicalDevice, ext);
            status = BindReturningRecord(Adapter, found, &cycle);
        } else {
            PADAPTER_RECORD record;
            status = CreateRecord(Adapter, key, serial, ops, &record);
            if (NT_SUCCESS(status)) {
                ULONG ports = ext->ProductInfo.PortCount;
                /* The per-port arrays of the record have USBSERIAL_MAX_PORTS entries, so a larger
                   reported count is cut. */
                record->PortCount = ports > USBSERIAL_MAX_PORTS ? USBSERIAL_MAX_PORTS : ports;
                /* I/O is started before the ports are created, so a failure here has only the
                   record to undo. */
                status = ops->StartAdapterIo(Adapter);
                if (!NT_SUCCESS(status)) {
                    FreeAdapterRecord(record);
                    ext->Record = NULL;
                } else {
                    ULONG virtualPorts = ext->ProductInfo.VirtualPortCount;
                    /* Virtual ports come last. Four ports with one virtual give three serial ones,
                       so indexes 0 to 2 get the TI serial table and 3 the virtual one. If the
                       virtual count reaches the port count, no port is serial and entry 0 changes
                       too. */
                    record->SerialPortCount = virtualPorts < record->PortCount ? record->PortCount - virtualPorts : 0;
                    for (ULONG i = 0; i < record->PortCount; i++)
                        record->Operations[i] = !ext->IsTi ? &ClassicPortOperations
                                                : i < record->SerialPortCount ? &TiSerialPortOperations
                                                                              : &TiVirtualPortOperations;
                    WriteParentId(ext->PhysicalDevice, ext);
                    CreatePortsForAdapter(Adapter);
                }
            }
        }
    } else if (ext->Record) {
        status = ext->Record->Operations[0]->StartAdapterIo(Adapter);
        if (NT_SUCCESS(status))
            ext->Record->State = RecordRunning;
    }

done:
    if (block)
        ExFreePool(block);
    /* This wait of seven seconds applies to success and failure alike, and it holds up the start
       request. The earlier returns bypass it. */
    if ((ext->DeviceDescriptor.idProduct & 0xFF) == 3)
        DelayExecutionMs(7000);
    if (NT_SUCCESS(status) && UsbSerial.CyclePortInterval) {
        LARGE_INTEGER due;
        /* A negative due time is relative and counts units of 100 ns, so the interval is in
           seconds: 60 becomes -600000000. The timer fires once per successful start, as KeSetTimer
           sets no period. */
        due.QuadPart = -(LONGLONG)UsbSerial.CyclePortInterval * 10000000;
        KeSetTimer(&ext->CycleTimer, due, &ext->CycleDpc);
    }
    /* Some failures leave cycle FALSE on purpose of the paths above, such as a product refused by
       AdmitSingleDevice. */
    if (!NT_SUCCESS(status) && cycle)
        QueueCyclePort(ext);
    return status;
}

static void CycleIrpDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Context);
    IoFreeIrp(Irp);
}

static NTSTATUS CycleComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    CycleIrpDone(Device, Irp, Context);
    /* The IRP has just been freed, so the I/O manager must be told to stop working on it. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Sends the port cycle without waiting for its end; the completion routine frees the IRP. If no
   IRP can be allocated, the cycle is dropped but the pending marks are still cleared. */
static void CyclePortWork(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)CallerPointer;
    UNREFERENCED_PARAMETER(Device);
    PIRP irp = IoAllocateIrp(ext->LowerDevice->StackSize, FALSE);
    if (irp) {
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_CYCLE_PORT;
        IoSetCompletionRoutine(irp, CycleComplete, NULL, TRUE, TRUE, TRUE);
        IoCallDriver(ext->LowerDevice, irp);
    }
    ext->CyclePending = FALSE;
    /* This must stay the last access to the extension, since AdapterRemoved waits for the word to
       become 0 and then deletes the device. */
    InterlockedExchange(&ext->CyclePendingWord, 0);
}

void QueueCyclePort(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    /* The exchange lets one caller through and makes further requests no-ops while a cycle is
       pending. */
    if (InterlockedExchange((LONG volatile *)&Adapter->CyclePendingWord, 1))
        return;
    Adapter->CyclePending = TRUE;
    if (!QueueDriverWorkItem(Adapter, CyclePortWork, Adapter, DelayedWorkQueue)) {
        /* Without this reset, a failed queue attempt would block later cycles and leave
           AdapterRemoved waiting forever. */
        Adapter->CyclePending = FALSE;
        InterlockedExchange((LONG volatile *)&Adapter->CyclePendingWord, 0);
    }
}

/* The cycle timer of this adapter can no longer fire or run its DPC. */
static void StopCycleTimer(PUSBSERIAL_DEVICE_EXTENSION Ext)
{
    KeCancelTimer(&Ext->CycleTimer);
    /* Cancelling does not wait for a DPC already running on another processor; this does, and it
       needs PASSIVE_LEVEL. */
    KeFlushQueuedDpcs();
}

/* Aborts the pipes that are set, over four pairs for a TI adapter and one for a classic one, then
   disarms the keep-alive. The handles themselves are kept. */
void StopAdapterIo(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    ULONG pairs = ext->IsTi ? 4 : 1;
    for (ULONG i = 0; i < pairs; i++) {
        if (ext->BulkIn[i])
            AbortPipe(Adapter, ext->BulkIn[i]);
        if (ext->BulkOut[i])
            AbortPipe(Adapter, ext->BulkOut[i]);
    }
    if (ext->InterruptIn)
        AbortPipe(Adapter, ext->InterruptIn);
    DisarmKeepAlive(ext);
}

/* Separates the record from its adapter in three steps: ports in use become PortDeparting, the
   record's adapter pointers are cleared, and then those ports become orphans. A record with
   orphans outlives the adapter, so that BindReturningRecord can find it by key. */
void AdapterDeparture(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PADAPTER_RECORD record = Adapter->Record;
    KIRQL irql;
    if (!record)
        return;
    if (record->State == RecordReturning) {
        KeAcquireSpinLock(&record->Lock, &irql);
        record->AdapterDevice = NULL;
        WritePointerRelease((PVOID volatile *)&record->AdapterExtension, NULL);
        KeReleaseSpinLock(&record->Lock, irql);
        record->State = RecordReleasing;
        Adapter->Record = NULL;
        AttachSwenumFilter();
        RequestSwenumEnumeration();
        return;
    }
    const PORT_OPERATIONS *ops0 = record->Operations[0];
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
        PPORT_OPEN_CONTEXT context = NULL;
        KeAcquireSpinLock(&record->PortLocks[i], &irql);
        switch (record->PortStates[i]) {
        case PortOpen:
            context = record->Contexts[i];
            if (ops0 && ops0->ResetTxCredits && context)
                ops0->ResetTxCredits(record, context);
            SetPortState(record, i, PortDeparting);
            break;
        case PortOpening:
        case PortReturned:
            /* A port that was opening, or returned and not yet restored, waits as an orphan. */
            SetPortState(record, i, PortDeparting);
            break;
        default:
            break;
        }
        KeReleaseSpinLock(&record->PortLocks[i], irql);
        if (context) {
            context->AdapterGone = TRUE;
            /* Keeps bits 2 and 6 of the last status and sets bits 0, 1 and 3: 0xF0 becomes 0x4B.
               The masks do not overlap, so the addition cannot carry. The call is made after the
               port lock is released. */
            ModemStatusToEvents(context, (UCHAR)((context->ModemStatus & 0x44) + 0x0B));
        }
    }
    KeAcquireSpinLock(&record->Lock, &irql);
    record->AdapterDevice = NULL;
    WritePointerRelease((PVOID volatile *)&record->AdapterExtension, NULL);
    KeReleaseSpinLock(&record->Lock, irql);

    BOOLEAN orphans = FALSE;
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
        KeAcquireSpinLock(&record->PortLocks[i], &irql);
        /* PortOrphaned is set only now, after the adapter pointers are gone, so an orphan is not
           seen with its old adapter still attached. */
        if (record->PortStates[i] == PortDeparting) {
            SetPortState(record, i, PortOrphaned);
            orphans = TRUE;
        }
        /* The closed context is detached under the lock and freed outside it. */
        PPORT_OPEN_CONTEXT closed = TakeClosedContext(record, i);
        KeReleaseSpinLock(&record->PortLocks[i], irql);
        FreePortContext(closed);
    }
    if (orphans) {
        record->State = RecordOrphaned;
        Adapter->Record = NULL;
        return;
    }
    /* A record in RecordPortsCreated stays attached, because AdapterRemoved has yet to decide
       whether its ports were already reported. */
    if (record->State != RecordPortsCreated) {
        ReleaseAdapterRecord(record);
        Adapter->Record = NULL;
    }
}

/* Runs after the remove IRP has been passed down and undoes what the adapter holds. The record
   goes first, then pending work is waited for, and the device object is deleted last. */
void AdapterRemoved(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    if ((UsbSerial.TarnEventLogLevel & 1) && ext->EventText[0])
        WriteEvent(ext, TARN_EVENT_REMOVED);
    PortGroupLeave(ext->Record);
    /* Copied because AdapterDeparture may release the record, while the unit group is dropped by
       key further down. */
    char key[USBSERIAL_KEY_CHARS + 1];
    snprintf(key, sizeof key, "%s", ext->Record ? ext->Record->Key : "");
    AdapterDeparture(ext);
    DeleteParentId(ext->PhysicalDevice);
    ReleaseSingleDevice(ext);
    StopCycleTimer(ext);
    /* The timer is stopped before this wait. Both marks stand for work that still uses the
       extension, so the device must not be deleted until they are clear. */
    while (ReadLongAcquire(&ext->CyclePendingWord) || ReadBooleanAcquire(&ext->DownloadPending))
        DelayExecutionMs(10);
    if (ext->Record && ext->Record->State == RecordPortsCreated) {
        /* Ports already reported are started and then released; ports never seen go now. */
        if (ReportedPortPdos(ext->Record))
            ext->Record->State = RecordRemovedEarly;
        else
            ReleaseAdapterRecord(ext->Record);
    } else if (ext->Record && ext->Record->State == RecordNew && !ext->Record->InList)
        FreeAdapterRecord(ext->Record);
    ext->Record = NULL;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, ext->LinkName);
    IoDeleteSymbolicLink(&link);
    /* Needs LowerDevice from the extension, so it comes before IoDeleteDevice. */
    IoDetachDevice(ext->LowerDevice);
    if (ext->IsTi) {
        UnitGroupForget(ext);
        UnitGroupDrop(key);
    }
    if (ext->FamilyData) {
        ExFreePool(ext->FamilyData);
        ext->FamilyData = NULL;
    }
    GiveBackAdapterNumber(ext->DeviceNumber);
    /* The extension is freed with the device object; nothing below may use ext. */
    IoDeleteDevice(Adapter);
    KIRQL irql;
    KeAcquireSpinLock(&UsbSerial.PortPdosLock, &irql);
    /* The list is read under its lock, but the filter is detached after the lock is released. */
    BOOLEAN empty = IsListEmpty(&UsbSerial.PortPdos);
    KeReleaseSpinLock(&UsbSerial.PortPdosLock, irql);
    if (empty)
        DetachSwenumFilter();
}

static NTSTATUS PassDown(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    /* The stack location is reused, so no completion routine can be set here, and the IRP must not
       be touched after the call. */
    IoSkipCurrentIrpStackLocation(Irp);
    return IoCallDriver(Ext->LowerDevice, Irp);
}

/* Waits until every other request on the adapter has ended, then passes the IRP down. */
static NTSTATUS Drain(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    if (Ext->InterruptIrp && !(Ext->ProductInfo.Flags & USBSERIAL_PRODUCT_NO_INTERRUPT_IN))
        IoCancelIrp(Ext->InterruptIrp);
    if (Ext->StopReception)
        Ext->StopReception(Ext);
    /* Set before the wait so that the stop is visible while the remaining requests run out. */
    WriteBooleanRelease(&Ext->Stopped, TRUE);
    /* Tells the cancel requests that this stop is theirs to undo. */
    Ext->StoppedByDrain = TRUE;
    /* DispatchPnp counted this very request on entry, so the wait would never end without giving
       that count back. It is taken again afterwards because DispatchPnp releases it on its way
       out. */
    LeaveRequest(Ext);
    KeWaitForSingleObject(&Ext->IdleEvent, Executive, KernelMode, FALSE, NULL);
    EnterRequest(Ext);
    return PassDown(Ext, Irp);
}

/* Polls every 10 ms for up to 500 rounds, about five seconds. Without a record there is nothing to
   wait for and the result is TRUE. */
static BOOLEAN WaitOpenPortsGone(PADAPTER_RECORD Record)
{
    for (ULONG i = 0; Record && Record->OpenPorts > 0; i++) {
        if (i == 500)
            return FALSE;
        DelayExecutionMs(10);
    }
    return TRUE;
}

/* Passes filter devices through and hands port devices to DispatchPortPnp; the rest is for
   adapters. EnterRequest is paired with the LeaveRequest at the end, except in the remove case,
   which does its own counting. */
NTSTATUS DispatchPnp(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsFilter)
        return PassDown(ext, Irp);
    if (!ext->IsAdapter)
        return DispatchPortPnp(Device, Irp);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    NTSTATUS status;
    KIRQL irql;
    EnterRequest(ext);
    switch (sp->MinorFunction) {
    case IRP_MN_START_DEVICE:
        /* The lower driver must have started the device before StartAdapter can send it USB
           requests. */
        status = ForwardIrpSynchronous(Device, Irp);
        if (NT_SUCCESS(status)) {
            status = StartAdapter(Device);
            /* A bus reset still counts as a started device, so the PnP manager does not see a
               failed start. */
            if (status == STATUS_BUS_RESET)
                status = STATUS_SUCCESS;
            if (NT_SUCCESS(status)) {
                ext->Started = TRUE;
                ext->StartedOnce = TRUE;
                WriteBooleanRelease(&ext->Stopped, FALSE);
                ext->StoppedByDrain = FALSE;
                ArmKeepAlive(ext);
            }
        }
        CompleteIrp(Irp, status, 0);
        break;
    case IRP_MN_QUERY_REMOVE_DEVICE:
        ext->RemovePending = TRUE;
        if (ext->Started) {
            NotifyAdapterRemoval(ext->Record);
            /* Open ports get time to close after the notice; if some remain, the removal is
               refused. RemovePending then stays set until the cancel request clears it. */
            if (!WaitOpenPortsGone(ext->Record)) {
                status = CompleteIrp(Irp, STATUS_DEVICE_BUSY, 0);
                break;
            }
            status = Drain(ext, Irp);
        } else {
            status = PassDown(ext, Irp);
        }
        break;
    case IRP_MN_QUERY_STOP_DEVICE:
        if (ext->Started) {
            /* A stop is refused at once while something is open, without the notice and wait of a
               removal. */
            if ((ext->Record && ext->Record->OpenPorts > 0) || ext->Open) {
                status = CompleteIrp(Irp, STATUS_DEVICE_BUSY, 0);
                break;
            }
            status = Drain(ext, Irp);
        } else {
            status = PassDown(ext, Irp);
        }
        break;
    case IRP_MN_CANCEL_REMOVE_DEVICE:
    case IRP_MN_CANCEL_STOP_DEVICE:
        if (sp->MinorFunction == IRP_MN_CANCEL_REMOVE_DEVICE)
            ext->RemovePending = FALSE;
        if (ext->Started) {
            status = ForwardIrpSynchronous(Device, Irp);
            /* A cancel can also follow a query that was refused before Drain ran; I/O is restarted
               only if Drain stopped it. */
            if (NT_SUCCESS(status) && ext->StoppedByDrain) {
                if (ext->Record && ext->Record->Operations[0])
                    ext->Record->Operations[0]->StartAdapterIo(Device);
                WriteBooleanRelease(&ext->Stopped, FALSE);
                ext->StoppedByDrain = FALSE;
            }
            CompleteIrp(Irp, status, 0);
        } else {
            status = PassDown(ext, Irp);
        }
        break;
    case IRP_MN_STOP_DEVICE:
        ext->Started = FALSE;
        StopCycleTimer(ext);
        DisarmKeepAlive(ext);
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_QUERY_CAPABILITIES:
        status = ForwardIrpSynchronous(Device, Irp);
        if (NT_SUCCESS(status)) {
            /* The lower drivers fill in the capabilities first, so these values are not
               overwritten on the way back. */
            PDEVICE_CAPABILITIES caps = sp->Parameters.DeviceCapabilities.Capabilities;
            caps->Removable = 1;
            caps->UniqueID = 1;
            caps->SurpriseRemovalOK = 1;
        }
        CompleteIrp(Irp, status, Irp->IoStatus.Information);
        break;
    case IRP_MN_SURPRISE_REMOVAL:
        NotifyAdapterRemoval(ext->Record);
        /* Remembered so that the remove request does not abort the pipes a second time. The record
           stays attached until then. */
        ext->SurpriseRemoved = TRUE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        WriteBooleanRelease(&ext->Stopped, TRUE);
        StopAdapterIo(Device);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(ext, Irp);
        break;
    case IRP_MN_REMOVE_DEVICE:
        if (ext->StopReception)
            ext->StopReception(ext);
        if (ext->Record) {
            KeAcquireSpinLock(&ext->Record->Lock, &irql);
            /* Set under the record's lock; BindReturningRecord clears it under the same lock when
               an adapter returns. */
            ext->Record->RemovedMark = TRUE;
            KeReleaseSpinLock(&ext->Record->Lock, irql);
        }
        NotifyAdapterRemoval(ext->Record);
        if (!ext->SurpriseRemoved)
            StopAdapterIo(Device);
        /* The first call pairs with the EnterRequest above. The second gives up one further count,
           only once per device, so that the wait on RemoveEvent can end when the last request has
           left. */
        LeaveRequest(ext);
        if (ext->RemovalCount++ == 0)
            LeaveRequest(ext);
        ext->Started = FALSE;
        WriteBooleanRelease(&ext->Removed, TRUE);
        KeWaitForSingleObject(&ext->RemoveEvent, Executive, KernelMode, FALSE, NULL);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        status = PassDown(ext, Irp);
        AdapterRemoved(Device);
        /* AdapterRemoved has deleted the device, so the LeaveRequest below must not be reached. */
        return status;
    default:
        status = PassDown(ext, Irp);
        break;
    }
    LeaveRequest(ext);
    return status;
}
