/* Virtual ports of TI adapters: the last ports an adapter declares, without a data stream. Their
 * input lines come from one status byte in the adapter's RAM, polled every 100 ms for all the
 * record's virtual ports together and presented as modem status; their outputs are requests
 * derived from the written byte (a pulse on virtual port 1, a byte on port 3) or from DTR
 * (port 2). The serial control codes otherwise only keep settings. */
#include "driver/ti/ti.h"

#define POLL_PERIOD_MS 100
#define POLL_WAIT_STEP_MS 100
#define STATUS_BYTE_ADDRESS 0xFF9E
#define WAIT_MASK_BITS 0x1FFFu

#define VREQ_PULSE 0xC0
#define VREQ_DTR 0xC1
#define VREQ_OUTPUT 0xC2
#define PULSE_UNIT_100NS (32LL * 10000)

typedef struct _VIRTUAL_POLL {
    volatile LONG Running;  /* from the DPC's queueing until the work item ends */
    ULONG Users;            /* open virtual ports of the record */
    BOOLEAN Dying;          /* taken from the record: nothing arms the timer again */
    PADAPTER_RECORD Record;
    KTIMER Timer;
    KDPC Dpc;
    LONGLONG PulseBusyUntil[2];
} VIRTUAL_POLL, *PVIRTUAL_POLL;

/* Guards every record's poll pointer, users and dying mark. Taken under a port lock (the frame's
 * slot 6), never the other way round. A zero spin lock is an initialised one. */
static KSPIN_LOCK PollLock;

static void StartPollTimer(PVIRTUAL_POLL Poll)
{
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)POLL_PERIOD_MS * 10000;
    KeSetTimer(&Poll->Timer, due, &Poll->Dpc);
}

/* Arms the timer while the poll has users and is not being torn down. */
static void RearmPoll(PVIRTUAL_POLL Poll)
{
    KIRQL irql;
    KeAcquireSpinLock(&PollLock, &irql);
    if (Poll->Users && !Poll->Dying)
        StartPollTimer(Poll);
    KeReleaseSpinLock(&PollLock, irql);
}

/* The record's adapter when requests may go to it: present and in full power. */
static PUSBSERIAL_DEVICE_EXTENSION Reachable(PADAPTER_RECORD Record)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Record);
    return adapter && !ReadBooleanAcquire(&adapter->Stopped) ? adapter : NULL;
}

static UCHAR ModemStatusOf(ULONG VirtualNumber, UCHAR Status)
{
    UCHAR msr = 0;
    if (VirtualNumber == 1) {
        if (Status & 0x20)
            msr |= SERIAL_MSR_CTS;
        if (Status & 0x40)
            msr |= SERIAL_MSR_DSR;
    } else if (VirtualNumber == 2) {
        if (Status & 0x04)
            msr |= SERIAL_MSR_DCD;
        if (Status & 0x08)
            msr |= SERIAL_MSR_RI;
        if (Status & 0x10)
            msr |= SERIAL_MSR_CTS;
    }
    return msr;
}

static NTSTATUS ReadStatusByte(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Status)
{
    return TiReadMemory(Adapter, STATUS_BYTE_ADDRESS, 1, TI_MEMORY_RAM, Status);
}

static void VirtualPortStatusUpdate(PPORT_OPEN_CONTEXT Context, UCHAR Status)
{
    UCHAR now = ModemStatusOf(Context->VirtualNumber, Status);
    UCHAR old = Context->PolledModemStatus;
    if (now == old)
        return;
    Context->PolledModemStatus = now;
    /* The change bits: CTS 0x01, DSR 0x02, RI 0x04, DCD 0x08. */
    ModemStatusToEvents(Context, (UCHAR)(now | ((now ^ old) >> 4)));
}

static void VirtualPollWorker(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)CallerPointer;
    PADAPTER_RECORD record = poll->Record;
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(record);
    UCHAR status = 0;
    if (adapter) {
        /* Out of full power the byte is not read; the polls go on and read again after waking. */
        if (!ReadBooleanAcquire(&adapter->Stopped) && NT_SUCCESS(ReadStatusByte(adapter, &status))) {
            for (ULONG n = 0; n < 2; n++) {
                ULONG index = record->SerialPortCount + n;
                if (index >= USBSERIAL_MAX_PORTS)
                    break;
                KIRQL irql;
                KeAcquireSpinLock(&record->PortLocks[index], &irql);
                PPORT_OPEN_CONTEXT context = record->Contexts[index];
                if (context && context->VirtualPort && context->Open)
                    VirtualPortStatusUpdate(context, status);
                KeReleaseSpinLock(&record->PortLocks[index], irql);
            }
        }
        /* Without the adapter the timer stays off until the restore arms it again. */
        RearmPoll(poll);
    }
    InterlockedExchange(&poll->Running, 0);
    LeaveRequest(DeviceExt(Device));
}

static void VirtualPollDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2)
{
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)Context;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Argument1);
    UNREFERENCED_PARAMETER(Argument2);
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(poll->Record);
    if (!adapter || poll->Dying)
        return;
    /* A poll still under way arms the timer itself when it ends. */
    if (InterlockedCompareExchange(&poll->Running, 1, 0) != 0)
        return;
    EnterRequest(adapter);
    if (!QueueDriverWorkItem(adapter, VirtualPollWorker, poll, DelayedWorkQueue)) {
        /* The teardown waits for the running mark: clear it, and try again next period. */
        InterlockedExchange(&poll->Running, 0);
        LeaveRequest(adapter);
        RearmPoll(poll);
    }
}

/* The passive-level end of a poll already taken from its record (Dying set): no timer, no
 * DPC and no poll under way are left when it returns. */
static void DestroyPoll(PVIRTUAL_POLL Poll)
{
    KeCancelTimer(&Poll->Timer);
    KeFlushQueuedDpcs();
    while (Poll->Running)
        DelayExecutionMs(POLL_WAIT_STEP_MS);
    ExFreePoolWithTag(Poll, TARN_POOL_TAG);
}

/* Frees a poll left with its record (its last user left under a port lock). */
static void FreeRecordPoll(PADAPTER_RECORD Record)
{
    KIRQL irql;
    KeAcquireSpinLock(&PollLock, &irql);
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)Record->VirtualPoll;
    Record->VirtualPoll = NULL;
    if (poll)
        poll->Dying = TRUE;
    KeReleaseSpinLock(&PollLock, irql);
    if (poll)
        DestroyPoll(poll);
}

/* Slot 6. The frame may call it under the port's lock: then the last user only stops the timer
 * and the poll stays with the record (a later open uses it again, the record's end frees it);
 * at passive level the last user tears the poll down and waits for a poll under way. */
static void VirtualPortFree(PPORT_OPEN_CONTEXT Context)
{
    PADAPTER_RECORD record = Context->Record;
    BOOLEAN passive = KeGetCurrentIrql() == PASSIVE_LEVEL;
    PVIRTUAL_POLL gone = NULL;
    KIRQL irql;
    if (!Context->Open)
        return;
    Context->Open = FALSE;
    WriteBooleanRelease(&Context->PortOpen, FALSE);
    if (!record)
        return;
    KeAcquireSpinLock(&PollLock, &irql);
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)record->VirtualPoll;
    if (poll && poll->Users && --poll->Users == 0) {
        KeCancelTimer(&poll->Timer);
        if (passive) {
            poll->Dying = TRUE;
            record->VirtualPoll = NULL;
            gone = poll;
        }
    }
    KeReleaseSpinLock(&PollLock, irql);
    if (gone)
        DestroyPoll(gone);
}

static NTSTATUS VirtualPortOpen(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = ext->Record;
    PPORT_OPEN_CONTEXT context = record && PortIndex < USBSERIAL_MAX_PORTS ? record->Contexts[PortIndex] : NULL;
    KIRQL irql;
    if (!context || context->Open)
        return STATUS_NO_SUCH_DEVICE;
    context->VirtualPort = TRUE;
    context->Open = TRUE;
    WriteBooleanRelease(&context->PortOpen, TRUE);
    context->PortIndex = PortIndex;
    context->VirtualNumber = PortIndex - record->SerialPortCount + 1;

    PVIRTUAL_POLL fresh = NULL;
    KeAcquireSpinLock(&PollLock, &irql);
    BOOLEAN have = record->VirtualPoll != NULL;
    KeReleaseSpinLock(&PollLock, irql);
    if (!have) {
        fresh = (PVIRTUAL_POLL)ExAllocatePoolWithTag(NonPagedPool, sizeof *fresh, TARN_POOL_TAG);
        if (!fresh) {
            KeAcquireSpinLock(&record->PortLocks[PortIndex], &irql);
            if (record->Contexts[PortIndex] == context)
                SetPortContext(record, PortIndex, NULL);
            if (record->PortStates[PortIndex] == PortOpening)
                SetPortState(record, PortIndex, PortClosed);
            KeReleaseSpinLock(&record->PortLocks[PortIndex], irql);
            FreePortContext(context);
            return STATUS_NO_MEMORY;
        }
        RtlZeroMemory(fresh, sizeof *fresh);
        fresh->Record = record;
        KeInitializeTimer(&fresh->Timer);
        KeInitializeDpc(&fresh->Dpc, VirtualPollDpc, fresh);
    }
    KeAcquireSpinLock(&PollLock, &irql);
    if (!record->VirtualPoll && fresh) {
        record->VirtualPoll = fresh;
        record->FreeVirtualPoll = FreeRecordPoll;
        fresh = NULL;
    }
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)record->VirtualPoll;
    if (poll && ++poll->Users == 1)
        StartPollTimer(poll);
    KeReleaseSpinLock(&PollLock, irql);
    if (fresh)
        ExFreePoolWithTag(fresh, TARN_POOL_TAG);

    PUSBSERIAL_DEVICE_EXTENSION present = Reachable(record);
    UCHAR status = 0;
    context->ModemStatus = 0;
    if (present && NT_SUCCESS(ReadStatusByte(present, &status)))
        context->ModemStatus = ModemStatusOf(context->VirtualNumber, status);
    context->PolledModemStatus = context->ModemStatus;
    return STATUS_SUCCESS;
}

static NTSTATUS VirtualPortClose(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    if (PortIndex >= USBSERIAL_MAX_PORTS)
        return STATUS_NO_SUCH_DEVICE;
    PADAPTER_RECORD record = Adapter ? DeviceExt(Adapter)->Record : RecordOfClosingPort(PortIndex);
    PPORT_OPEN_CONTEXT context = record ? record->Contexts[PortIndex] : NULL;
    if (!context || !context->Open)
        return STATUS_NO_SUCH_DEVICE;
    VirtualPortFree(context);
    return STATUS_SUCCESS;
}

static void VirtualPortRestore(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    UNREFERENCED_PARAMETER(Context);
    KeAcquireSpinLock(&PollLock, &irql);
    PVIRTUAL_POLL poll = (PVIRTUAL_POLL)Record->VirtualPoll;
    if (poll && poll->Users && !poll->Dying)
        StartPollTimer(poll);
    KeReleaseSpinLock(&PollLock, irql);
    InterlockedIncrement(&Record->OpenPorts);
}

/* The open context of a port device, or NULL. */
static PPORT_OPEN_CONTEXT OpenContext(PUSBSERIAL_DEVICE_EXTENSION Ext)
{
    if (Ext->IsAdapter || !Ext->Open || !Ext->Record || Ext->PortIndex >= USBSERIAL_MAX_PORTS)
        return NULL;
    PPORT_OPEN_CONTEXT context = Ext->Record->Contexts[Ext->PortIndex];
    return context && context->VirtualPort ? context : NULL;
}

static NTSTATUS Finish(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    CompleteIrp(Irp, Status, NT_SUCCESS(Status) ? Information : 0);
    LeaveRequest(Ext);
    return Status;
}

static NTSTATUS VirtualPortRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    if (!OpenContext(ext) || !Irp->AssociatedIrp.SystemBuffer)
        return Finish(ext, Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    return Finish(ext, Irp, STATUS_SUCCESS, 0);
}

static NTSTATUS VirtualPortWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.Write.Length;
    PUCHAR data = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = OpenContext(ext);
    if (!context || !data)
        return Finish(ext, Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    NTSTATUS status = STATUS_SUCCESS;
    PUSBSERIAL_DEVICE_EXTENSION adapter = Reachable(context->Record);
    UCHAR byte = data[0];
    if (adapter && context->VirtualNumber == 1) {
        KIRQL irql;
        LARGE_INTEGER now;
        ULONG output = byte >> 7;
        BOOLEAN send = FALSE;
        KeQuerySystemTime(&now);
        KeAcquireSpinLock(&PollLock, &irql);
        PVIRTUAL_POLL poll = (PVIRTUAL_POLL)context->Record->VirtualPoll;
        if (poll && poll->PulseBusyUntil[output] < now.QuadPart) {
            poll->PulseBusyUntil[output] = now.QuadPart + ((byte & 0x0F) + 4 * ((byte >> 4) & 0x07)) * PULSE_UNIT_100NS;
            send = TRUE;
        }
        KeReleaseSpinLock(&PollLock, irql);
        if (send)
            status = TiPortCommand(adapter, VREQ_PULSE, 0, byte, NULL, 0, NULL);
    } else if (adapter && context->VirtualNumber == 3) {
        status = TiPortCommand(adapter, VREQ_OUTPUT, 0, byte, NULL, 0, NULL);
    }
    return Finish(ext, Irp, status, length);
}

static NTSTATUS VirtualPortFlush(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    return Finish(ext, Irp, OpenContext(ext) ? STATUS_SUCCESS : STATUS_INVALID_DEVICE_REQUEST, 0);
}

static NTSTATUS VirtualPortCleanup(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    return Finish(ext, Irp, STATUS_SUCCESS, 0);
}

static NTSTATUS VirtualPortInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    return Finish(ext, Irp, STATUS_SUCCESS, 0);
}

static NTSTATUS Take(PSERIAL_CONTROL C, void *Value, ULONG Size)
{
    if (!SerialInputHolds(C, Size))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(Value, C->Buffer, Size);
    return STATUS_SUCCESS;
}

static NTSTATUS SetDtr(PPORT_OPEN_CONTEXT Context, BOOLEAN On)
{
    NTSTATUS status = STATUS_SUCCESS;
    PUSBSERIAL_DEVICE_EXTENSION adapter = Reachable(Context->Record);
    if (Context->VirtualNumber == 2 && adapter)
        status = TiPortCommand(adapter, VREQ_DTR, 0, On ? 0 : 1, NULL, 0, NULL);
    if (On)
        Context->VirtualLines |= 0x01;
    else
        Context->VirtualLines &= (UCHAR)~0x01;
    return status;
}

/* The codes a virtual port answers its own way; the getters and the codes that do nothing are
 * the serial layer's. */
static NTSTATUS VirtualControl(PSERIAL_CONTROL C, ULONG Code)
{
    PPORT_OPEN_CONTEXT context = C->Context;
    ULONG value;
    switch (Code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
        return Take(C, &context->BaudRate, sizeof context->BaudRate);
    case IOCTL_SERIAL_SET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL lc;
        NTSTATUS status = Take(C, &lc, sizeof lc);
        if (NT_SUCCESS(status)) {
            context->StopBits = lc.StopBits;
            context->Parity = lc.Parity;
            context->WordLength = lc.WordLength;
        }
        return status;
    }
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
        return SetDtr(context, Code == IOCTL_SERIAL_SET_DTR);
    case IOCTL_SERIAL_SET_RTS:
        context->VirtualLines |= 0x02;
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_CLR_RTS:
        context->VirtualLines &= (UCHAR)~0x02;
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_SET_WAIT_MASK: {
        NTSTATUS status = Take(C, &value, sizeof value);
        if (!NT_SUCCESS(status))
            return status;
        if (value & ~WAIT_MASK_BITS)
            return STATUS_INVALID_PARAMETER;
        return SetWaitMask(context, C->Irp);
    }
    case IOCTL_SERIAL_GET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL lc = {context->StopBits, context->Parity, context->WordLength};
        return SerialAnswer(C, &lc, sizeof lc);
    }
    case IOCTL_SERIAL_SET_CHARS: {
        SERIAL_CHARS chars;
        return SerialTakeChars(C, &chars);
    }
    case IOCTL_SERIAL_SET_HANDFLOW:
        return Take(C, &context->HandFlow, sizeof context->HandFlow);
    case IOCTL_SERIAL_GET_COMMSTATUS: {
        SERIAL_STATUS st;
        KIRQL irql;
        if (!SerialOutputHolds(C, sizeof st))
            return STATUS_BUFFER_TOO_SMALL;
        RtlZeroMemory(&st, sizeof st);
        IoAcquireCancelSpinLock(&irql);
        context->ErrorBits = 0;
        IoReleaseCancelSpinLock(irql);
        return SerialAnswer(C, &st, sizeof st);
    }
    case IOCTL_SERIAL_XOFF_COUNTER:
        return SerialInputHolds(C, 12) ? STATUS_INVALID_PARAMETER : STATUS_BUFFER_TOO_SMALL;
    case IOCTL_SERIAL_GET_PROPERTIES: {
        if (!SerialOutputHolds(C, SERIAL_COMMPROP_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        PUSBSERIAL_DEVICE_EXTENSION adapter = context->Record ? RecordAdapterExtension(context->Record) : NULL;
        FillCommProperties(context, adapter ? &adapter->ProductInfo : NULL, (PSERIAL_COMMPROP)C->Buffer);
        C->Bytes = SERIAL_COMMPROP_SIZE;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_DTRRTS:
        value = context->VirtualLines & 0x03;
        return SerialAnswer(C, &value, sizeof value);
    case IOCTL_SERIAL_LSRMST_INSERT:
        return SerialInputHolds(C, 1) ? STATUS_INVALID_DEVICE_REQUEST : STATUS_BUFFER_TOO_SMALL;
    case IOCTL_SERIAL_SET_QUEUE_SIZE:
    case IOCTL_SERIAL_SET_BREAK_ON:
    case IOCTL_SERIAL_SET_BREAK_OFF:
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
    case IOCTL_SERIAL_PURGE:
    case IOCTL_USBSERIAL_LOOPBACK_ON:
    case IOCTL_USBSERIAL_LOOPBACK_OFF:
        return STATUS_SUCCESS;
    default:
        return DEVICE_TYPE_FROM_CTL_CODE(Code) == FILE_DEVICE_SERIAL_PORT ? SerialStandardControl(C, Code)
                                                                         : STATUS_INVALID_PARAMETER;
    }
}

static NTSTATUS VirtualPortDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    SERIAL_CONTROL c;
    NTSTATUS status;
    RtlZeroMemory(&c, sizeof c);
    c.Device = Device;
    c.Ext = ext;
    c.Irp = Irp;
    c.Buffer = Irp->AssociatedIrp.SystemBuffer;
    c.In = sp->Parameters.DeviceIoControl.InputBufferLength;
    c.Out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    c.Record = ext->Record;
    EnterRequest(ext);
    c.Context = OpenContext(ext);
    if (!c.Context) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (ext->RemovePending || ReadBooleanAcquire(&ext->Removed)) {
        status = STATUS_DELETE_PENDING;
    } else if (ReadBooleanAcquire(&ext->Stopped)) {
        status = STATUS_UNSUCCESSFUL;
    } else if (code == IOCTL_SERIAL_WAIT_ON_MASK) {
        status = WaitOnMask(Device, c.Context, Irp);
        if (status == STATUS_PENDING)
            return status;
    } else {
        status = VirtualControl(&c, code);
    }
    return Finish(ext, Irp, status, c.Bytes);
}

const PORT_OPERATIONS TiVirtualPortOperations = {
    TiGetIdString,
    TiGetProductInfo,
    TiStartAdapterIo,
    TiSelectConfiguration,
    VirtualPortOpen,
    VirtualPortClose,
    VirtualPortFree,
    VirtualPortDeviceControl,
    VirtualPortInternalDeviceControl,
    VirtualPortRead,
    VirtualPortWrite,
    VirtualPortFlush,
    VirtualPortCleanup,
    VirtualPortRestore,
    NULL,
    NULL,
};
