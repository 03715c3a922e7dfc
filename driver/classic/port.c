/* Classic ports: open, close, free and restore after the adapter returned, the line settings
 * pushed to the adapter, and the internal codes through which a driver stacked above a port
 * swaps in basic settings. */
#include "driver/classic/classic.h"

/* Keeps a port's line settings and modem control as shadows in its open context and sends them to
   the adapter as commands. An open prepares the buffers, marks the port open, sends the open
   command and then the saved settings; a close drains, sends the close command and saves the
   settings for the next open. For the open and drain replies the code raises a flag, sends the
   command and polls until the flag falls, so callers must be able to sleep. After a return of the
   adapter the context's own shadows are replayed, not the saved settings. */
#define OPEN_REPLY_POLLS 500
#define WRITE_DRAIN_IDLE_POLLS 600
#define DRAIN_IDLE_POLLS 1000
#define PURGE_WAIT_STEPS 100
#define PURGE_WAIT_STEP_MS 12
#define RECEIVE_END_STEPS 101
#define INTERNAL_SETTLE_MS 400

/* Without an adapter no capability is reported, so optional commands are skipped. */
static ULONG Caps(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    return Adapter ? Adapter->ProductInfo.Capabilities : 0;
}

void SaveLineSettings(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION port = PortFdoOf(Context);
    if (!port)
        return;
    /* Only the format bits are kept, so the next open does not begin with a break: 0x43 is saved
       as 0x03. */
    port->SavedSettings.LineControl = Context->LineControl & 0x3F;
    StoreLineSettings(Context, &port->SavedSettings);
}

static void RestoreLineSettings(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION port = PortFdoOf(Context);
    /* Without a port device there is nothing saved, and the values already in the context are
       sent. */
    if (port) {
        PSAVED_LINE_SETTINGS s = &port->SavedSettings;
        Context->LineControl = s->LineControl;
        Context->BaudRate = s->BaudRate;
        Context->Chars = s->Chars;
        Context->StopBits = s->StopBits;
        Context->Parity = s->Parity;
        Context->WordLength = s->WordLength;
    }
    ClassicSetBaud(Context, Context->BaudRate);
    ClassicWriteUartRegister(Context, CLASSIC_REG_LCR, Context->LineControl);
    ClassicSetXonXoffChars(Context);
    /* The handshake is not copied into the context above but passed here, because
       ClassicSetHandflow sends nothing when the two already match. */
    if (port)
        ClassicSetHandflow(Context, &port->SavedSettings.HandFlow);
}

/* Continuous reception of an adapter without receive counts starts with its first open port. */
static void StartContinuousReception(PADAPTER_RECORD Record, PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    /* The mark in the record lets this run once for all ports; the last close takes it back. */
    if (!(Caps(Adapter) & CLASSIC_CAP_NO_RX_COUNTS) || Record->ContinuousReception)
        return;
    Record->ContinuousReception = TRUE;
    KIRQL irql;
    KeAcquireSpinLock(&Adapter->DataLock, &irql);
    /* With no counts from the adapter, a full chunk is entered as expected before the receive is
       started. */
    Adapter->PendingReceive = CLASSIC_CHUNK;
    KeReleaseSpinLock(&Adapter->DataLock, irql);
    ClassicStartReceive(Adapter->Self);
}

/* The open command and its reply: the port's transmit buffer and modem status. */
static NTSTATUS SendOpen(PADAPTER_RECORD Record, PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    /* Without an open command there is no reply to learn the credit from, so it is fixed: one
       chunk, or in control-pipe mode the packet size of endpoint 0. Modem status starts at zero. */
    if (!(Caps(Adapter) & CLASSIC_CAP_OPEN)) {
        ULONG credit = CLASSIC_CHUNK;
        if (Adapter->ControlPipeMode && Adapter->DeviceDescriptor.bMaxPacketSize0)
            credit = Adapter->DeviceDescriptor.bMaxPacketSize0;
        Context->TxCredit = Context->FullTxCredit = credit;
        ModemStatusToEvents(Context, 0);
        return STATUS_SUCCESS;
    }
    if (ReadBooleanAcquire(&Adapter->Removed))
        return STATUS_UNSUCCESSFUL;
    /* Raised before the command goes out. The reply could arrive before the call returns, and
       raising the flag afterwards would wipe it out and end in a timeout. */
    WriteBooleanRelease(&Context->OpenReply, TRUE);
    NTSTATUS status = ClassicExtendedCommand(Context, CLASSIC_EXT_OPEN, (UCHAR)(Context->RunFlags & 0xFF), TRUE);
    if (!NT_SUCCESS(status))
        return status;
    /* Up to 500 sleeps of 1 ms. The wait ends early when the port leaves the opening or returned
       state; if the flag is still up then, the result is a timeout too. */
    for (ULONG i = 0; i < OPEN_REPLY_POLLS && ReadBooleanAcquire(&Context->OpenReply); i++) {
        ULONG state = PortStateNow(Record, Context->PortIndex);
        if (state != PortOpening && state != PortReturned)
            break;
        DelayExecutionMs(1);
    }
    return ReadBooleanAcquire(&Context->OpenReply) ? STATUS_IO_TIMEOUT : STATUS_SUCCESS;
}

NTSTATUS ClassicOpenPort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = ext->Record;
    PPORT_OPEN_CONTEXT context = record->Contexts[PortIndex];
    /* The context must have been created before this call, and a port that is already open is
       refused. */
    if (!context || ReadBooleanAcquire(&context->PortOpen))
        return STATUS_NO_SUCH_DEVICE;
    /* From here on a failure gives the context up through ClosePortContext. */
    if (!NT_SUCCESS(RingBufferInit(&context->Ring, RECEIVE_RING_DEFAULT_SIZE))) {
        ClosePortContext(record, PortIndex);
        return STATUS_NO_MEMORY;
    }
    context->PortIndex = PortIndex;
    /* In a 16550 modem-control register this is OUT2 alone, so DTR and RTS start off. */
    context->ModemControl = 0x08;
    ClassicInitTransmit(context, record->PortFdos[PortIndex] ? record->PortFdos[PortIndex]->Self : NULL);
    ClassicInitRead(context);
    context->DrainReply = FALSE;
    context->RxPurging = FALSE;
    /* Set with release order after the ring and the transmit and read state are ready, so that
       whoever sees the port open also finds them initialised. */
    WriteBooleanRelease(&context->PortOpen, TRUE);
    StartContinuousReception(record, ext);

    PUSBSERIAL_DEVICE_EXTENSION present = ClassicPresentAdapter(record);
    /* With the adapter away the open still succeeds, and no command is sent. */
    if (present) {
        NTSTATUS status = SendOpen(record, present, context);
        if (!NT_SUCCESS(status)) {
            ClosePortContext(record, PortIndex);
            return status;
        }
    }
    /* Counted only after the open command succeeded, so the failure paths above have nothing to
       take back. */
    InterlockedIncrement(&record->OpenPorts);
    if (present)
        RestoreLineSettings(context);
    return STATUS_SUCCESS;
}

void ClassicFreePort(PPORT_OPEN_CONTEXT Context)
{
    /* The frame owns the closing mark: it tells a departure who frees the context. */
    WriteBooleanRelease(&Context->PortOpen, FALSE);
    ClassicStopTransmitTimers(Context);
    /* TxReady guards the timer, since cancelling one that was never initialised is not allowed. */
    if (Context->TxReady)
        KeCancelTimer(&Context->PollTimer);
    /* The port device keeps the settings beyond the life of this context, and RestoreLineSettings
       picks them up at the next open. */
    SaveLineSettings(Context);
    RingBufferFree(&Context->Ring);
    Context->WriteQueueCount = 0;
}

/* Waits while the port's write queue still holds bytes and the adapter keeps taking them. */
static void WaitWriteQueueEmpty(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    LONG last = Context->WriteQueueCount;
    /* The limit counts rounds without progress, not total time: a queue that changes after 599
       idle rounds starts again at zero. */
    for (ULONG idle = 0; Context->WriteQueueCount > 0 && idle < WRITE_DRAIN_IDLE_POLLS && Adapter->Started &&
                         !ReadBooleanAcquire(&Adapter->Removed);) {
        DelayExecutionMs(1);
        if (Context->WriteQueueCount != last) {
            last = Context->WriteQueueCount;
            idle = 0;
        } else {
            idle++;
        }
    }
}

/* Drains the adapter's transmit buffer of the port: command 2 and its reply. */
NTSTATUS ClassicDrainPort(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    WaitWriteQueueEmpty(Adapter, Context);
    /* The wait for the write queue has happened by now, so it also serves adapters without the
       drain command. */
    if (!(Caps(Adapter) & CLASSIC_CAP_DRAIN))
        return STATUS_SUCCESS;
    WriteBooleanRelease(&Context->DrainReply, TRUE);
    NTSTATUS status = ClassicExtendedCommand(Context, CLASSIC_EXT_DRAIN, 0, TRUE);
    if (NT_SUCCESS(status)) {
        ULONG credit = ReadULongAcquire(&Context->TxCredit);
        /* A changed credit shows that the adapter is still sending and restarts the idle count.
           Running out of idle rounds is no error: the status of the command is returned. */
        for (ULONG idle = 0; ReadBooleanAcquire(&Context->DrainReply) && idle < DRAIN_IDLE_POLLS && Adapter->Started &&
                             !ReadBooleanAcquire(&Adapter->Removed);) {
            DelayExecutionMs(1);
            if (ReadULongAcquire(&Context->TxCredit) != credit) {
                credit = ReadULongAcquire(&Context->TxCredit);
                idle = 0;
            } else {
                idle++;
            }
        }
    }
    /* Lowered on every outcome of the command, so no wait is left marked as pending. */
    WriteBooleanRelease(&Context->DrainReply, FALSE);
    return status;
}

NTSTATUS ClassicClosePort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    /* Without an adapter device the record is looked up by the port number. */
    PADAPTER_RECORD record = Adapter ? DeviceExt(Adapter)->Record : RecordOfClosingPort(PortIndex);
    PPORT_OPEN_CONTEXT context = record && PortIndex < USBSERIAL_MAX_PORTS ? record->Contexts[PortIndex] : NULL;
    if (!context)
        return STATUS_NO_SUCH_DEVICE;
    /* A pending transmit purge gets up to 100 steps of 12 ms, about 1.2 seconds, and is then
       written off. */
    for (ULONG i = 0; i < PURGE_WAIT_STEPS && context->TxPurgePending; i++)
        DelayExecutionMs(PURGE_WAIT_STEP_MS);
    context->TxPurgePending = FALSE;
    /* The purge guard's work item, once queued, still works on the context. */
    while (context->TxPurgeWork)
        DelayExecutionMs(1);

    PUSBSERIAL_DEVICE_EXTENSION ext = RecordAdapterExtension(record);
    KIRQL irql;
    if (ext)
        KeAcquireSpinLock(&ext->DataLock, &irql);
    /* Count and both pointers change together under DataLock, so a holder of the lock never sees a
       half-emptied ring. */
    context->Ring.Count = 0;
    context->Ring.Put = context->Ring.Get = context->Ring.Start;
    if (ext)
        KeReleaseSpinLock(&ext->DataLock, irql);

    PUSBSERIAL_DEVICE_EXTENSION present = ClassicPresentAdapter(record);
    if (present && !ReadBooleanAcquire(&present->Removed)) {
        ClassicStartReceive(present->Self);
        /* The drain comes before the close command, so that written bytes can still leave while
           the port is open on the adapter. */
        ClassicDrainPort(present, context);
        if (Caps(present) & CLASSIC_CAP_CLOSE)
            ClassicExtendedCommand(context, CLASSIC_EXT_CLOSE, 0, TRUE);
    }
    /* Writes that did not drain are ended here, before ClassicFreePort sets the queue count to
       zero. */
    ClassicAbandonWrites(context);
    ClassicFreePort(context);

    /* Only the last port to close ends continuous reception. The mark is cleared before the
       cancel, and the receive then gets up to 101 waits of 10 ms to finish. */
    if (InterlockedDecrement(&record->OpenPorts) == 0 && ext && (Caps(ext) & CLASSIC_CAP_NO_RX_COUNTS) &&
        ext->ReceiveIrp) {
        record->ContinuousReception = FALSE;
        IoCancelIrp(ext->ReceiveIrp);
        for (ULONG i = 0; i < RECEIVE_END_STEPS && ext->ReceiveBusy; i++)
            DelayExecutionMs(10);
    }
    return STATUS_SUCCESS;
}

void ClassicRestorePort(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = RecordAdapterExtension(Record);
    Context->RxPurging = FALSE;
    if (adapter) {
        StartContinuousReception(Record, adapter);
        /* The result is not used, unlike in an open: the settings are replayed and the port
           resumes in either case. */
        SendOpen(Record, adapter, Context);
        ClassicSetBaud(Context, Context->BaudRate);
        ClassicWriteUartRegister(Context, CLASSIC_REG_LCR, Context->LineControl);
        ClassicWriteUartRegister(Context, CLASSIC_REG_MCR, Context->ModemControl);
        /* The returned adapter has to be told the characters again; with the mark left set,
           ClassicSetXonXoffChars would see the same pair and return. */
        Context->XonXoffSent = FALSE;
        ClassicSetXonXoffChars(Context);
        /* The wanted handshake is set aside and the stored one zeroed, because ClassicSetHandflow
           would otherwise compare it with itself and send nothing. */
        SERIAL_HANDFLOW handflow = Context->HandFlow, none;
        RtlZeroMemory(&none, sizeof none);
        StoreHandFlow(Context, &none);
        ClassicSetHandflow(Context, &handflow);
    }
    Context->AdapterGone = FALSE;
    InterlockedIncrement(&Record->OpenPorts);
    /* Runs last, once the settings are replayed and the port no longer counts as gone, so that
       queued writes can go on. */
    ClassicTransmitEngine(Context);
}

/* The six modem-control operations: the shadow changes, and goes to the adapter when it can
 * take it. */
static NTSTATUS ChangeModemControl(PPORT_OPEN_CONTEXT Context, UCHAR Set, UCHAR Clear)
{
    /* Clear is applied after Set and wins where both name a bit. Example: 0x08 with Set 0x01
       becomes 0x09. */
    Context->ModemControl = (UCHAR)((Context->ModemControl | Set) & ~Clear);
    return ClassicWriteUartRegister(Context, CLASSIC_REG_MCR, Context->ModemControl);
}

/* The masks are those of a 16550 modem-control register: 0x01 is DTR, 0x02 is RTS and 0x10 is
   loopback. */
NTSTATUS ClassicSetDtr(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0x01, 0); }
NTSTATUS ClassicClrDtr(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0, 0x01); }
NTSTATUS ClassicSetRts(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0x02, 0); }
NTSTATUS ClassicClrRts(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0, 0x02); }
NTSTATUS ClassicLoopbackOn(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0x10, 0); }
NTSTATUS ClassicLoopbackOff(PPORT_OPEN_CONTEXT Context) { return ChangeModemControl(Context, 0, 0x10); }

NTSTATUS ClassicSetXonXoffChars(PPORT_OPEN_CONTEXT Context)
{
    NTSTATUS status = STATUS_SUCCESS;
    UCHAR xon = Context->Chars.XonChar, xoff = Context->Chars.XoffChar;
    if (Context->XonXoffSent && Context->XonSent == xon && Context->XoffSent == xoff)
        return STATUS_SUCCESS;
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    if (adapter && (Caps(adapter) & CLASSIC_CAP_XON_XOFF_CHARS)) {
        status = ClassicExtendedCommand(Context, CLASSIC_EXT_XON_CHAR, xon, FALSE);
        if (NT_SUCCESS(status))
            status = ClassicExtendedCommand(Context, CLASSIC_EXT_XOFF_CHAR, xoff, FALSE);
    }
    /* Remembered even when the adapter lacks the capability, so the same pair is not considered
       again until XonXoffSent is cleared. */
    Context->XonSent = xon;
    Context->XoffSent = xoff;
    Context->XonXoffSent = TRUE;
    return status;
}

NTSTATUS ClassicSetHandflow(PPORT_OPEN_CONTEXT Context, const SERIAL_HANDFLOW *HandFlow)
{
    if (!memcmp(&Context->HandFlow, HandFlow, sizeof *HandFlow))
        return STATUS_SUCCESS;
    /* Stored before the adapter is looked for, so a handshake chosen while it is away is kept for
       the restore. */
    StoreHandFlow(Context, HandFlow);
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    if (!adapter)
        return STATUS_SUCCESS;
    ULONG control = HandFlow->ControlHandShake, replace = HandFlow->FlowReplace;
    UCHAR rxFlow = 0, txFlow = 0;
    /* Off and fixed on touch only the modem-control shadow. Handshake also raises the line, and a
       receive-flow bit hands it to the adapter. */
    switch (control & SERIAL_DTR_MASK) {
    case 0: Context->ModemControl &= ~0x01; break;
    case SERIAL_DTR_CONTROL: Context->ModemControl |= 0x01; break;
    default: Context->ModemControl |= 0x01; rxFlow |= 0x02; break;
    }
    if (control & SERIAL_DSR_SENSITIVITY)
        rxFlow |= 0x04;
    switch (replace & SERIAL_RTS_MASK) {
    case 0: Context->ModemControl &= ~0x02; break;
    case SERIAL_RTS_CONTROL: Context->ModemControl |= 0x02; break;
    case SERIAL_RTS_HANDSHAKE: Context->ModemControl |= 0x02; rxFlow |= 0x01; break;
    /* The remaining mode is transmit toggle, which belongs to the transmit flags and not to the
       receive ones. */
    default: Context->ModemControl |= 0x02; txFlow |= 0x20; break;
    }
    /* The CTS, DSR and DCD handshake flags are bits 3-5 and move down to bits 0-2: CTS with DSR,
       0x18, becomes 0x03. */
    txFlow |= (UCHAR)((control >> 3) & 0x07);
    if (replace & SERIAL_AUTO_TRANSMIT)
        txFlow |= 0x08;
    if (replace & SERIAL_AUTO_RECEIVE)
        rxFlow |= 0x08;
    if ((Context->RunFlags & TARN_PORTFLAG_DELAY_CONFIG) && Context->RecentBytes) {
        ULONG recent = Context->RecentBytes;
        Context->RecentBytes = 0;
        if (Context->BaudRate) {
            /* A character is taken as 10 bits, hence 10000 for milliseconds. Example: 96 recent
               bytes at 9600 baud wait 100 ms; the least is 12 ms. */
            ULONG ms = recent * 10000 / Context->BaudRate;
            DelayExecutionMs(ms < 12 ? 12 : ms);
        }
    }
    NTSTATUS status = STATUS_SUCCESS;
    /* Modem control goes first, then receive flow, then transmit flow, and a failure keeps the
       later commands from being sent. */
    if (Caps(adapter) & CLASSIC_CAP_MCR) {
        UCHAR bytes[2] = {CLASSIC_COMMAND(CLASSIC_REG_MCR, Context->PortIndex), Context->ModemControl};
        status = ClassicSendCommand(adapter, bytes, sizeof bytes, FALSE);
        if (!NT_SUCCESS(status))
            return status;
    }
    if (Caps(adapter) & CLASSIC_CAP_RX_FLOW)
        status = ClassicExtendedCommand(Context, CLASSIC_EXT_RX_FLOW, rxFlow, FALSE);
    if ((Caps(adapter) & CLASSIC_CAP_TX_FLOW) && NT_SUCCESS(status))
        status = ClassicExtendedCommand(Context, CLASSIC_EXT_TX_FLOW, txFlow, FALSE);
    return status;
}

NTSTATUS ClassicInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
    PADAPTER_RECORD record = ext->Record;
    PPORT_OPEN_CONTEXT context = !ext->IsAdapter && record ? record->Contexts[ext->PortIndex] : NULL;
    NTSTATUS status;
    ULONG_PTR bytes = 0;
    SERIAL_BASIC_SETTINGS basic;
    EnterRequest(ext);
    if (!context) {
        status = STATUS_UNSUCCESSFUL;
    } else if (code != IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS && code != IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS) {
        status = STATUS_INVALID_PARAMETER;
    } else if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS &&
               (!buffer || sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof basic)) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else if (code == IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS &&
               (!buffer || sp->Parameters.DeviceIoControl.InputBufferLength < sizeof basic)) {
        status = STATUS_BUFFER_TOO_SMALL;
    } else {
        PUSBSERIAL_DEVICE_EXTENSION adapter = RecordAdapterExtension(record);
        KIRQL irql;
        if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS) {
            /* The zeroed structure doubles as the handshake sent below: basic settings mean no
               flow control. */
            RtlZeroMemory(&basic, sizeof basic);
            bytes = sizeof basic;
        } else {
            memcpy(&basic, buffer, sizeof basic);
        }
        /* Timeouts and the saved copy change together under the lock; without an adapter extension
           there is none to take. */
        if (adapter)
            KeAcquireSpinLock(&adapter->DataLock, &irql);
        if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS) {
            /* A second swap leaves the saved copy alone and the output unfilled. */
            if (!context->BasicSettingsValid) {
                context->BasicSettings.Timeouts = context->Timeouts;
                context->BasicSettings.HandFlow = context->HandFlow;
                context->BasicSettingsValid = TRUE;
                memcpy(buffer, &context->BasicSettings, sizeof basic);
            }
            /* All-zero timeouts are the basic setting; the port's own stay in the saved copy. */
            RtlZeroMemory(&context->Timeouts, sizeof context->Timeouts);
        } else {
            context->BasicSettingsValid = FALSE;
            context->Timeouts = basic.Timeouts;
        }
        if (adapter)
            KeReleaseSpinLock(&adapter->DataLock, irql);
        /* Called after the lock is released, because it sends commands and may sleep, which is
           forbidden while holding a spin lock. */
        if (ClassicPresentAdapter(record))
            ClassicSetHandflow(context, &basic.HandFlow);
        DelayExecutionMs(INTERNAL_SETTLE_MS);
        status = STATUS_SUCCESS;
    }
    CompleteIrp(Irp, status, NT_SUCCESS(status) ? bytes : 0);
    LeaveRequest(ext);
    return status;
}
