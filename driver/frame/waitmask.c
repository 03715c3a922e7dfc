/* Wait masks and status events: modem-status and line-status changes become error counts,
 * escape sequences in the receive data and wait events; the pending wait completes from a work
 * item. */
#include "driver/frame/usbserial.h"

/* Stores the bytes whole or not at all, so the reader of the ring never meets half an escape
   sequence. At least 7 bytes must be free, though the callers pass 3 or 4; with less room, or with
   no ring, the sequence is dropped. */
static void PutIfRoom(PPORT_OPEN_CONTEXT Context, const UCHAR *Bytes, ULONG Length)
{
    if (Context->Ring.Start && Context->Ring.Size - Context->Ring.Count > 6)
        RingBufferPut(Bytes, Length, &Context->Ring);
}

/* ControlHandShake goes last, with release semantics. ModemStatusToEvents reads it with acquire,
   so code that sees the new value this way also sees the three fields stored before it. */
void StoreHandFlow(PPORT_OPEN_CONTEXT Context, const SERIAL_HANDFLOW *HandFlow)
{
    Context->HandFlow.FlowReplace = HandFlow->FlowReplace;
    Context->HandFlow.XonLimit = HandFlow->XonLimit;
    Context->HandFlow.XoffLimit = HandFlow->XoffLimit;
    WriteULongRelease(&Context->HandFlow.ControlHandShake, HandFlow->ControlHandShake);
}

/* The low nibble of ModemStatus tells which lines changed and the high nibble their present level.
   With 0x11 (CTS changed, now on) the escape sequence carries 0x11, SERIAL_EV_CTS is raised, and
   0x10 is kept as the port's status. */
void ModemStatusToEvents(PPORT_OPEN_CONTEXT Context, UCHAR ModemStatus)
{
    UCHAR changes = ModemStatus & 0x0F;
    if (Context->EscapeChar && changes) {
        UCHAR seq[3] = {Context->EscapeChar, SERIAL_LSRMST_MST, ModemStatus};
        PutIfRoom(Context, seq, sizeof seq);
    }
    /* Worked out from the level on each call, changed or not, so a new handshake setting takes
       effect with the next status. Only the DSR bit is touched; other hold reasons stay. */
    if ((ReadULongAcquire(&Context->HandFlow.ControlHandShake) & SERIAL_DSR_SENSITIVITY) &&
        !(ModemStatus & SERIAL_MSR_DSR))
        Context->RxHoldReasons |= SERIAL_RX_DSR_HOLD;
    else
        Context->RxHoldReasons &= ~(ULONG)SERIAL_RX_DSR_HOLD;
    if (Context->WaitMask) {
        ULONG events = 0;
        if (changes & SERIAL_MSR_DCTS)
            events |= SERIAL_EV_CTS;
        if (changes & SERIAL_MSR_DDSR)
            events |= SERIAL_EV_DSR;
        if (changes & SERIAL_MSR_TERI)
            events |= SERIAL_EV_RING;
        if (changes & SERIAL_MSR_DDCD)
            events |= SERIAL_EV_RLSD;
        /* Events outside the mask are lost here; the others stay latched until a wait collects
           them, even when none is pending now. */
        Context->LatchedEvents |= events & Context->WaitMask;
        if (Context->WaitIrp && Context->LatchedEvents)
            CompleteWaitOnMask(Context);
    }
    /* Read by the modem-status request without the receive path's lock. */
    WriteUCharRelease(&Context->ModemStatus, ModemStatus & 0xF0);
}

void LineStatusToEvents(PPORT_OPEN_CONTEXT Context, BOOLEAN WithCharacter, UCHAR LineStatus, UCHAR Character)
{
    /* A break also looks like a framing error, so parity and framing are dropped when BI is set
       and only an overrun survives beside it. Status 0x18 (BI and FE) becomes 0x10: one break
       counted, no framing error, and SERIAL_EV_BREAK without SERIAL_EV_ERR. */
    if (LineStatus & SERIAL_LSR_BI) {
        LineStatus &= SERIAL_LSR_BI | SERIAL_LSR_OE;
        Context->ErrorBits |= SERIAL_ERROR_BREAK;
        Context->BreakCount++;
    } else {
        LineStatus &= SERIAL_LSR_OE | SERIAL_LSR_PE | SERIAL_LSR_FE;
    }
    if (LineStatus & SERIAL_LSR_OE) {
        Context->ErrorBits |= SERIAL_ERROR_OVERRUN;
        Context->OverrunCount++;
    }
    if (LineStatus & SERIAL_LSR_PE) {
        Context->ErrorBits |= SERIAL_ERROR_PARITY;
        Context->ParityCount++;
    }
    if (LineStatus & SERIAL_LSR_FE) {
        Context->ErrorBits |= SERIAL_ERROR_FRAMING;
        Context->FramingCount++;
    }
    if (WithCharacter)
        Context->BytesReceived++;
    /* In escape mode the character travels inside the 4-byte sequence and must not be put into the
       ring a second time; without a character the sequence ends after the status byte. */
    if (Context->EscapeChar) {
        UCHAR seq[4] = {Context->EscapeChar, WithCharacter ? SERIAL_LSRMST_LSR_DATA : SERIAL_LSRMST_LSR_NODATA,
                        LineStatus, Character};
        PutIfRoom(Context, seq, WithCharacter ? 4 : 3);
    } else if (WithCharacter && Context->Ring.Start) {
        RingBufferPut(&Character, 1, &Context->Ring);
    }
    if (Context->WaitMask) {
        ULONG events = 0;
        if (LineStatus & SERIAL_LSR_BI)
            events |= SERIAL_EV_BREAK;
        if (LineStatus & (SERIAL_LSR_OE | SERIAL_LSR_PE | SERIAL_LSR_FE))
            events |= SERIAL_EV_ERR;
        Context->LatchedEvents |= events & Context->WaitMask;
        if (Context->WaitIrp && Context->LatchedEvents)
            CompleteWaitOnMask(Context);
    }
}

/* Leaves completing Irp to the caller. A zero mask is accepted, and WaitOnMask then refuses
   requests until a nonzero one is set. */
NTSTATUS SetWaitMask(PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    if (sp->Parameters.DeviceIoControl.InputBufferLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG mask;
    memcpy(&mask, Irp->AssociatedIrp.SystemBuffer, sizeof mask);
    /* A new mask ends the pending wait, which gets the events latched under the old mask, or 0 if
       there are none. This must precede the trimming below. Without a pending wait, latched events
       that the new mask still includes survive for the next one. */
    CompleteWaitOnMask(Context);
    Context->LatchedEvents &= mask;
    Context->WaitMask = mask;
    return STATUS_SUCCESS;
}

/* On any status but STATUS_PENDING the request is still the caller's to complete. After
   STATUS_PENDING it may already be finished, so the caller must not touch it. */
NTSTATUS WaitOnMask(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    KIRQL irql;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    if (sp->Parameters.DeviceIoControl.OutputBufferLength < sizeof(ULONG))
        return STATUS_BUFFER_TOO_SMALL;
    IoAcquireCancelSpinLock(&irql);
    /* One wait per port, and none while the mask is zero, since no event could end it. */
    if (!Context->WaitMask || Context->WaitIrp) {
        IoReleaseCancelSpinLock(irql);
        return STATUS_INVALID_PARAMETER;
    }
    /* Checked under the cancel lock, which IoCancelIrp also takes: a cancellation is either seen
       here or finds the cancel routine set below. */
    if (ReadBooleanAcquire(&Irp->Cancel)) {
        IoReleaseCancelSpinLock(irql);
        return STATUS_CANCELLED;
    }
    IoMarkIrpPending(Irp);
    Context->WaitIrp = Irp;
    Context->WaitOutput = (PULONG)Irp->AssociatedIrp.SystemBuffer;
    Context->WaitDevice = PortDevice;
    IoSetCancelRoutine(Irp, CancelWaitOnMask);
    IoReleaseCancelSpinLock(irql);
    /* Events latched before this request arrived end it now. The lock has to be released first,
       because CompleteWaitOnMask takes it and spin locks are not recursive. The result stays
       STATUS_PENDING, as the request is already marked pending. */
    if (Context->LatchedEvents)
        CompleteWaitOnMask(Context);
    return STATUS_PENDING;
}

static void CompleteWaitWork(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    IoCompleteRequest((PIRP)CallerPointer, IO_SERIAL_INCREMENT);
    LeaveRequest(DeviceExt(Device));
}

/* Completes the request on a work item; one that cannot be had completes it at once. */
static void CompleteFromWorkItem(PDEVICE_OBJECT Device, PIRP Irp)
{
    if (!QueueDriverWorkItem(DeviceExt(Device), CompleteWaitWork, Irp, CriticalWorkQueue))
        CompleteWaitWork(Device, Irp);
}

/* Does nothing without a pending wait, so callers need not check first. Whoever clears the cancel
   routine under the lock owns the request; a NULL from IoSetCancelRoutine means cancellation has
   it, and the latched events are then kept for the next wait. */
void CompleteWaitOnMask(PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = Context->WaitIrp;
    if (!irp || !IoSetCancelRoutine(irp, NULL)) {
        IoReleaseCancelSpinLock(irql);
        return;
    }
    irp->IoStatus.Status = STATUS_SUCCESS;
    irp->IoStatus.Information = sizeof(ULONG);
    memcpy(Context->WaitOutput, &Context->LatchedEvents, sizeof(ULONG));
    /* Copied before the lock is released, since a new wait may overwrite WaitDevice from then on. */
    PDEVICE_OBJECT device = Context->WaitDevice;
    Context->WaitIrp = NULL;
    Context->WaitOutput = NULL;
    Context->LatchedEvents = 0;
    IoReleaseCancelSpinLock(irql);
    CompleteFromWorkItem(device, irp);
}

/* A cancel routine is handed only the device and the request, so the context is found through the
   device's record and port index. The slot may be empty, so callers must check for NULL. */
static PPORT_OPEN_CONTEXT ContextOf(PDEVICE_OBJECT Device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (!ext->Record || ext->PortIndex >= USBSERIAL_MAX_PORTS)
        return NULL;
    return ext->Record->Contexts[ext->PortIndex];
}

/* Entered with the cancel lock held and must release it at the IRQL saved in the request. The slot
   is cleared only if it still holds this request. Latched events are left alone. */
void CancelWaitOnMask(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = ContextOf(Device);
    IoSetCancelRoutine(Irp, NULL);
    if (context && context->WaitIrp == Irp) {
        context->WaitIrp = NULL;
        context->WaitOutput = NULL;
    }
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    CompleteFromWorkItem(Device, Irp);
}

/* Unlike WaitOnMask, completes the request itself on every path that does not return
   STATUS_PENDING. With PORT_FLAG_DISABLE_PNP set it succeeds at once and nothing is kept. */
NTSTATUS QueueNotify(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    KIRQL irql;
    if (Context->RunFlags & PORT_FLAG_DISABLE_PNP)
        return CompleteIrp(Irp, STATUS_SUCCESS, 0);
    IoAcquireCancelSpinLock(&irql);
    if (Context->NotifyIrp) {
        IoReleaseCancelSpinLock(irql);
        return CompleteIrp(Irp, STATUS_INVALID_PARAMETER, 0);
    }
    if (ReadBooleanAcquire(&Irp->Cancel)) {
        IoReleaseCancelSpinLock(irql);
        return CompleteIrp(Irp, STATUS_CANCELLED, 0);
    }
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, CancelNotify);
    Context->NotifyIrp = Irp;
    Context->NotifyDevice = PortDevice;
    IoReleaseCancelSpinLock(irql);
    return STATUS_PENDING;
}

void CancelNotify(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = ContextOf(Device);
    if (context && context->NotifyIrp == Irp)
        context->NotifyIrp = NULL;
    /* The lock goes before the completion, which may run other drivers' completion routines. */
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    CompleteIrp(Irp, STATUS_CANCELLED, 0);
    LeaveRequest(DeviceExt(Device));
}

/* Takes the port's pending notification out; NULL when none is pending. */
static PIRP TakeNotify(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT *Device)
{
    KIRQL irql;
    PIRP irp = NULL;
    /* NotifyPortRemoval passes a port's slot unchecked, and that is empty when the port has no
       context. */
    if (!Context)
        return NULL;
    IoAcquireCancelSpinLock(&irql);
    /* A request whose cancel routine is already gone belongs to CancelNotify and is reported as
       none pending; Device is then left unset. */
    if (Context->NotifyIrp && IoSetCancelRoutine(Context->NotifyIrp, NULL)) {
        irp = Context->NotifyIrp;
        *Device = Context->NotifyDevice;
        Context->NotifyIrp = NULL;
    }
    IoReleaseCancelSpinLock(irql);
    return irp;
}

/* A context about to be freed ends its pending requests. */
void EndContextRequests(PPORT_OPEN_CONTEXT Context)
{
    PDEVICE_OBJECT device = NULL;
    PIRP irp = TakeNotify(Context, &device);
    if (irp) {
        CompleteIrp(irp, STATUS_CANCELLED, 0);
        LeaveRequest(DeviceExt(device));
    }
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    irp = Context->WaitIrp;
    if (irp && IoSetCancelRoutine(irp, NULL)) {
        device = Context->WaitDevice;
        Context->WaitIrp = NULL;
        IoReleaseCancelSpinLock(irql);
        irp->IoStatus.Status = STATUS_CANCELLED;
        irp->IoStatus.Information = 0;
        /* Completed directly, not through a work item, so that this request is finished when the
           function returns. */
        CompleteWaitWork(device, irp);
    } else {
        IoReleaseCancelSpinLock(irql);
    }
}

#define NOTIFY_CLOSE_WAIT_MS 5000

/* FALSE only if Wait was set and the port was still not closed at the end. TRUE does not prove it
   closed: it is also returned when no notification was pending or Wait is FALSE. */
BOOLEAN NotifyPortRemoval(PADAPTER_RECORD Record, ULONG PortIndex, BOOLEAN Wait)
{
    KIRQL irql;
    PDEVICE_OBJECT device = NULL;
    BOOLEAN closed = TRUE;
    if (!Record || PortIndex >= USBSERIAL_MAX_PORTS)
        return TRUE;
    /* TakeNotify takes the cancel lock inside the port lock. Code holding the cancel lock must
       therefore not take a port lock, or the two could deadlock. */
    KeAcquireSpinLock(&Record->PortLocks[PortIndex], &irql);
    PIRP irp = TakeNotify(Record->Contexts[PortIndex], &device);
    KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
    if (!irp)
        return TRUE;
    CompleteIrp(irp, STATUS_TIMEOUT, 0);
    if (Wait) {
        /* The notified application closes the port; one that does not is waited for 5 s. */
        for (ULONG waited = 0;; waited++) {
            /* Held only for the look at the state, as the thread cannot sleep at the raised IRQL.
               The state is checked once before the first delay and once more after the 5000th. */
            KeAcquireSpinLock(&Record->PortLocks[PortIndex], &irql);
            closed = Record->PortStates[PortIndex] == PortClosed;
            KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
            if (closed || waited >= NOTIFY_CLOSE_WAIT_MS)
                break;
            DelayExecutionMs(1);
        }
    }
    LeaveRequest(DeviceExt(device));
    return closed;
}

void NotifyAdapterRemoval(PADAPTER_RECORD Record)
{
    if (!Record)
        return;
    /* Without waiting, so one slow application does not hold up the notices to the other ports. */
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++)
        NotifyPortRemoval(Record, i, FALSE);
}

/* Does what IoCancelIrp does, but holds the cancel lock from reading WaitIrp to calling the
   routine, so the request cannot be completed in between. PortDevice must lead to this Context, or
   CancelWaitOnMask will not clear the slot. */
void CancelPendingWaitOnMask(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP wait = Context->WaitIrp;
    PDRIVER_CANCEL routine = NULL;
    if (wait) {
        WriteBooleanRelease(&wait->Cancel, TRUE);
        routine = IoSetCancelRoutine(wait, NULL);
    }
    if (routine) {
        /* The routine releases the lock with this IRQL, so it is released here only when there is
           no routine to call. */
        wait->CancelIrql = irql;
        routine(PortDevice, wait);
    } else {
        IoReleaseCancelSpinLock(irql);
    }
}
