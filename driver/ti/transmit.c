/* Transmitting on a TI port: write, flush, immediate-character and XOFF-counter requests pass
 * through one write queue to the port's bulk-out pipe in transfers of at most 256 bytes, each
 * write ended by a zero-length packet, under the write time-outs. Also the purge and the
 * cleanup of a port. */
#include "driver/ti/ti.h"

/* Carries one request at a time from the write queue to the bulk-out pipe. TiWriteEngine makes the
   queue head the current write and TiSendChunk submits its first transfer; TiWriteComplete then
   sends the next piece or finishes the request and runs the engine again. A write that cannot go
   out yet is parked in WRITE_WAITING until a later engine call, its time-out or a cancel. PortLock
   guards the queue, CurrentWrite, WriteState, the timer state and WriteQueueCount, the bytes
   accepted but not yet finished. TiInitTransmit must have run first; TxReady records that. */
#define TIMER_NONE 0
#define TIMER_RUNNING 1
/* The mark outlives the timer itself: the paths that end a write read it to tell a time-out from a
   plain cancel. */
#define TIMER_EXPIRED 2
#define MIN_WRITE_TIMEOUT_MS 20u

/* The order of the values matters: TiAbortWrite tests for WRITE_SENDING or above to mean that a
   transfer is with the USB stack. */
#define WRITE_IDLE 0
#define WRITE_STARTING 1
#define WRITE_WAITING 2
#define WRITE_SENDING 3
#define WRITE_ZERO_LENGTH 4

static IO_COMPLETION_ROUTINE TiWriteComplete;
static DRIVER_CANCEL TiCancelQueuedWrite;
static DRIVER_CANCEL TiCancelCurrentWrite;

/* The write time-out of a write of Bytes: computed in 64 bits, so a large product does not wrap
 * into a short time-out. Under the port lock. */
static void TiStartWriteTimer(PPORT_OPEN_CONTEXT Context, ULONG Bytes)
{
    ULONG m = Context->Timeouts.WriteTotalTimeoutMultiplier;
    ULONG c = Context->Timeouts.WriteTotalTimeoutConstant;
    ULONGLONG ms = 0;
    Context->WriteTimerState = TIMER_NONE;
    if (m || c) {
        /* With a constant of 100 and a multiplier of 2, 256 bytes get 612 ms; a constant of 5
           alone is raised to 20 ms. */
        ms = (ULONGLONG)c + (ULONGLONG)Bytes * m;
        if (ms < MIN_WRITE_TIMEOUT_MS)
            ms = MIN_WRITE_TIMEOUT_MS;
    } else if (Context->WriteState == WRITE_WAITING) {
        /* A parked write gets a limit even when the application set no time-outs. Callers must
           therefore set WRITE_WAITING before they start the timer. */
        ms = MIN_WRITE_TIMEOUT_MS;
    }
    if (ms) {
        Context->WriteTimerState = TIMER_RUNNING;
        SetTimerMs(&Context->WriteTimer, &Context->WriteDpc, ms);
    }
}

static void StopWriteTimer(PPORT_OPEN_CONTEXT Context)
{
    /* KeCancelTimer cannot take back a DPC that is already queued. Setting the state to TIMER_NONE
       covers that case, as TiWriteTimerDpc then does nothing. */
    if (Context->WriteTimerState == TIMER_RUNNING)
        KeCancelTimer(&Context->WriteTimer);
    Context->WriteTimerState = TIMER_NONE;
}

static void TiWriteTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)DeferredContext;
    KIRQL irql;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    KeAcquireSpinLock(&context->PortLock, &irql);
    PIRP current = NULL;
    /* Only a timer still marked as running may expire a write; the mark is changed under the lock
       so that a completion on another processor sees either the whole expiry or none of it. */
    if (context->WriteTimerState == TIMER_RUNNING) {
        context->WriteTimerState = TIMER_EXPIRED;
        current = context->CurrentWrite;
    }
    KeReleaseSpinLock(&context->PortLock, irql);
    /* Called after the lock is released, because cancelling a parked write runs
       TiCancelCurrentWrite on this same thread, and that takes PortLock again. */
    if (current)
        TiAbortWrite(context, current);
}

static void XoffTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    EndXoffCounter((PPORT_OPEN_CONTEXT)DeferredContext, STATUS_SERIAL_COUNTER_TIMEOUT);
}

/* Counts received bytes against the pending XOFF counter and returns TRUE once, on the receive
   that uses it up. With a counter of 10, a first 6 bytes leave 4 and give FALSE; another 6 reach
   -2, which is stored as 0 and gives TRUE. After that the test for a positive remainder keeps the
   answer FALSE. It takes no lock itself. */
BOOLEAN TiXoffCounterReceived(PPORT_OPEN_CONTEXT Context, ULONG Length)
{
    if (!Context->XoffIrp || Context->XoffRemaining <= 0)
        return FALSE;
    Context->XoffRemaining -= (LONG)Length;
    if (Context->XoffRemaining > 0)
        return FALSE;
    Context->XoffRemaining = 0;
    return TRUE;
}

void TiInitTransmit(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT PortDevice)
{
    KeInitializeSpinLock(&Context->PortLock);
    InitializeListHead(&Context->WriteQueue);
    Context->CurrentWrite = NULL;
    Context->WriteState = WRITE_IDLE;
    Context->WriteTimerState = TIMER_NONE;
    KeInitializeTimer(&Context->WriteTimer);
    KeInitializeDpc(&Context->WriteDpc, TiWriteTimerDpc, Context);
    KeInitializeTimer(&Context->XoffTimer);
    KeInitializeDpc(&Context->XoffDpc, XoffTimerDpc, Context);
    Context->PortDeviceObject = PortDevice;
    /* Set last, when the lock, queue, timers and DPCs can be used; the engine and the cancel paths
       do nothing while it is FALSE. */
    Context->TxReady = TRUE;
}

/* Cancels both timers and frees the transfer request kept between chunks. No transfer may be in
   flight by then, since the USB stack would still hold the freed request. */
void TiStopTransmitTimers(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    if (!Context->TxReady)
        return;
    KeCancelTimer(&Context->WriteTimer);
    KeCancelTimer(&Context->XoffTimer);
    if (port && port->TransferIrp) {
        IoFreeIrp(port->TransferIrp);
        port->TransferIrp = NULL;
    }
}

/* A one-byte write of the driver's own (see PrivateByteWrite), counted on the port device. */
static PIRP CountedByteWrite(PPORT_OPEN_CONTEXT Context, PIRP Source, UCHAR Byte)
{
    PIRP write = PrivateByteWrite(Context, Source, Byte);
    /* The count is taken only for a request that exists, so a caller that gets NULL has nothing to
       undo. */
    if (write)
        EnterRequest(DeviceExt(Context->PortDeviceObject));
    return write;
}

/* What sending needs; the adapter when it can take data now. */
static PUSBSERIAL_DEVICE_EXTENSION SendingAdapter(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    ULONG index = Context->PortIndex;
    /* While the port's pipe reset is pending the answer is NULL, so the engine parks the write;
       TiBulkOutResetDone clears the mark and runs the engine again. The index is checked before
       BulkOutReset and BulkOut are read with it. */
    if (!adapter || PortStateNow(Context->Record, index) != PortOpen || ReadBooleanAcquire(&adapter->Stopped) || index >= TI_MAX_SERIAL_PORTS ||
        TiAdapterOf(adapter)->BulkOutReset[index] || Context->AdapterGone || !adapter->BulkOut[index])
        return NULL;
    return adapter;
}

/* Sends a chunk of the current write on the port's transfer request. */
static NTSTATUS TiSendChunk(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context, PUCHAR Position,
                          ULONG Length)
{
    PTI_PORT port = TiPortOf(Context);
    PIRP irp = port->TransferIrp;
    /* One request serves all the chunks of a port. It is replaced when the present adapter's
       device stack is deeper than the one it was allocated for, since it would lack stack
       locations for the lower drivers. */
    if (irp && port->TransferStack < Adapter->Self->StackSize) {
        IoFreeIrp(irp);
        irp = port->TransferIrp = NULL;
    }
    if (!irp) {
        irp = port->TransferIrp = IoAllocateIrp(Adapter->Self->StackSize, FALSE);
        if (!irp)
            return STATUS_NO_MEMORY;
        port->TransferStack = Adapter->Self->StackSize;
    } else {
        IoReuseIrp(irp, STATUS_SUCCESS);
    }
    PURB urb = &port->TransferUrb;
    RtlZeroMemory(urb, sizeof *urb);
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                           Adapter->BulkOut[Context->PortIndex], Position, NULL, Length,
                                           USBD_TRANSFER_DIRECTION_OUT, NULL);
    /* Spends one stack location on this driver, where the device and the URB are kept for
       TiWriteComplete. In a new request there is no valid current location before this step. */
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
    own->DeviceObject = Adapter->Self;
    own->Parameters.Others.Argument1 = Adapter->Self;
    own->Parameters.Others.Argument2 = urb;
    PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
    next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    next->Parameters.Others.Argument1 = urb;
    /* The three TRUE values make the routine run on success, on error and on cancel, so a
       submitted chunk comes back to TiWriteComplete in each case. */
    IoSetCompletionRoutine(irp, TiWriteComplete, Context, TRUE, TRUE, TRUE);
    port->ChunkInFlight = Length;
    /* Counted before the call, because the completion routine gives the count back and may run
       before IoCallDriver returns. */
    EnterRequest(Adapter);
    /* The returned status is not needed: a failure also reaches TiWriteComplete. STATUS_SUCCESS
       from this function means that the chunk was submitted, not that it was sent. */
    IoCallDriver(Adapter->LowerDevice, irp);
    return STATUS_SUCCESS;
}

/* Takes the XOFF-counter request at the head of the queue: it waits for its counter and its
 * character goes as a private write, which becomes the current write. Under the port lock. */
static PIRP StartXoffCounter(PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    SERIAL_XOFF_COUNTER x;
    /* Reads 12 bytes, so the request must have been queued with at least that much input. */
    memcpy(&x, Irp->AssociatedIrp.SystemBuffer, 12);
    PIRP write = CountedByteWrite(Context, Irp, x.XoffChar);
    Context->XoffIrp = Irp;
    Context->XoffRemaining = x.Counter;
    IoSetCancelRoutine(Irp, ClassicCancelXoffCounter);
    SetTimerMs(&Context->XoffTimer, &Context->XoffDpc, x.Timeout);
    /* Without memory for the byte the counter request still waits, and its timer can end it. */
    if (!write)
        return NULL;
    Context->XoffWrite = write;
    /* The private byte does not pass through QueueWrite, which does the counting for other
       requests. It is added here because TiWriteComplete subtracts its length when it ends. */
    Context->WriteQueueCount += 1;
    return write;
}

/* Starts the next piece of work if the port is free, and may be called at any time: it returns
   when a write is being started or sent, or when nothing is queued. A parked current write is
   taken up before the queue. The loop goes round again only when a request ended here or left no
   byte to send; otherwise one transfer is submitted or the write is parked. */
void TiWriteEngine(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    KIRQL irql;
    if (!port || !Context->TxReady)
        return;
    for (;;) {
        KeAcquireSpinLock(&Context->PortLock, &irql);
        PIRP irp = Context->CurrentWrite;
        if (irp) {
            /* A write in another state belongs to the engine call that is starting it or to
               TiWriteComplete, so this call must leave it alone. */
            if (Context->WriteState != WRITE_WAITING) {
                KeReleaseSpinLock(&Context->PortLock, irql);
                return;
            }
        } else {
            if (IsListEmpty(&Context->WriteQueue)) {
                KeReleaseSpinLock(&Context->PortLock, irql);
                return;
            }
            irp = IRP_OF(RemoveHeadList(&Context->WriteQueue));
            InitializeListHead(&irp->Tail.Overlay.ListEntry);
            Context->CurrentWrite = irp;
        }
        StopWriteTimer(Context);
        /* Claims the write before the lock is dropped: a second engine call returns on this state,
           and TiCancelCurrentWrite acts only on WRITE_WAITING. */
        Context->WriteState = WRITE_STARTING;
        IoSetCancelRoutine(irp, NULL);
        /* Tested after the cancel routine is removed, so that a cancel which came earlier is seen.
           The request is then ended here and its bytes leave the count. */
        if (ReadBooleanAcquire(&irp->Cancel)) {
            Context->WriteQueueCount -= (LONG)WriteRequestLength(irp);
            ForgetPrivateWrite(Context, irp);
            Context->CurrentWrite = NULL;
            Context->WriteState = WRITE_IDLE;
            KeReleaseSpinLock(&Context->PortLock, irql);
            FinishQueuedRequest(irp, STATUS_CANCELLED, 0);
            continue;
        }
        IoSetCancelRoutine(irp, TiCancelCurrentWrite);
        KeReleaseSpinLock(&Context->PortLock, irql);

        PUSBSERIAL_DEVICE_EXTENSION adapter = SendingAdapter(Context);
        if (!adapter) {
            KeAcquireSpinLock(&Context->PortLock, &irql);
            Context->WriteState = WRITE_WAITING;
            /* The limit of a parked write is worked out from all the bytes outstanding on the
               port, not from its own length, since its wait holds up the requests behind it too. */
            TiStartWriteTimer(Context, Context->WriteQueueCount > 0 ? (ULONG)Context->WriteQueueCount : 0);
            BOOLEAN cancelled = ReadBooleanAcquire(&irp->Cancel) && IoSetCancelRoutine(irp, NULL);
            KeReleaseSpinLock(&Context->PortLock, irql);
            if (cancelled) {
                KeAcquireSpinLock(&Context->PortLock, &irql);
                StopWriteTimer(Context);
                Context->WriteQueueCount -= (LONG)WriteRequestLength(irp);
                ForgetPrivateWrite(Context, irp);
                Context->CurrentWrite = NULL;
                Context->WriteState = WRITE_IDLE;
                KeReleaseSpinLock(&Context->PortLock, irql);
                FinishQueuedRequest(irp, STATUS_CANCELLED, 0);
                continue;
            }
            return;
        }
        /* From here the write ends through TiWriteComplete. Cancelling it means cancelling the
           transfer request, which TiAbortWrite does. */
        IoSetCancelRoutine(irp, NULL);
        /* A write behind a pending XOFF counter ends the counter. */
        if (Context->XoffIrp)
            EndXoffCounter(Context, STATUS_SERIAL_MORE_WRITES);
        PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
        /* An XOFF-counter request is not sent itself. It moves to XoffIrp and its private byte
           takes its place as the current write, so the stack location has to be fetched again. */
        if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
            KeAcquireSpinLock(&Context->PortLock, &irql);
            PIRP write = StartXoffCounter(Context, irp);
            Context->CurrentWrite = write;
            /* With no byte to send the port is idle again, and the loop goes on to the next queued
               request. */
            if (!write)
                Context->WriteState = WRITE_IDLE;
            KeReleaseSpinLock(&Context->PortLock, irql);
            if (!write)
                continue;
            irp = write;
            sp = IoGetCurrentIrpStackLocation(irp);
        }
        KeAcquireSpinLock(&Context->PortLock, &irql);
        ULONG length;
        if (sp->MajorFunction == IRP_MJ_WRITE) {
            Context->WritePointer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
            Context->WriteRemaining = sp->Parameters.Write.Length;
            TiStartWriteTimer(Context, Context->WriteRemaining);
            /* A write of 600 bytes starts with 256 here; TiWriteComplete sends the next 256, then
               88, then the zero-length packet. */
            length = Context->WriteRemaining < TI_WRITE_CHUNK ? Context->WriteRemaining : TI_WRITE_CHUNK;
            Context->WriteState = WRITE_SENDING;
        } else {
            /* A flush has no data and sends just a zero-length packet. As it was queued at the
               tail, the writes accepted before it have ended by the time it is taken. */
            Context->WritePointer = NULL;
            Context->WriteRemaining = 0;
            TiStartWriteTimer(Context, Context->WriteQueueCount > 0 ? (ULONG)Context->WriteQueueCount : 0);
            length = 0;
            Context->WriteState = WRITE_ZERO_LENGTH;
        }
        irp->IoStatus.Information = 0;
        KeReleaseSpinLock(&Context->PortLock, irql);
        if (!NT_SUCCESS(TiSendChunk(adapter, Context, Context->WritePointer, length))) {
            KeAcquireSpinLock(&Context->PortLock, &irql);
            StopWriteTimer(Context);
            Context->WriteState = WRITE_WAITING;
            TiStartWriteTimer(Context, 0);
            KeReleaseSpinLock(&Context->PortLock, irql);
        }
        return;
    }
}

static void TiBulkOutResetDone(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Ctx, UCHAR CallerByte, PVOID CallerValue,
                             BOOLEAN GaveUp)
{
    PADAPTER_RECORD record = (PADAPTER_RECORD)CallerValue;
    /* The context is looked up again by index, because the port may have been closed while the
       reset was under way. */
    PPORT_OPEN_CONTEXT context = record && CallerByte < USBSERIAL_MAX_PORTS ? PortContextNow(record, CallerByte) : NULL;
    UNREFERENCED_PARAMETER(Ctx);
    if (context && TiPortOf(context))
        InterlockedDecrement(&TiPortOf(context)->PipeResetsPending);
    /* Cleared before the engine runs below; otherwise SendingAdapter would still refuse and the
       write would be parked again. */
    if (Adapter && Adapter->FamilyData && CallerByte < TI_MAX_SERIAL_PORTS)
        TiAdapterOf(Adapter)->BulkOutReset[CallerByte] = FALSE;
    /* When the reset was given up, the adapter's USB port is cycled unless the adapter has been
       removed. */
    if (GaveUp && Adapter && !ReadBooleanAcquire(&Adapter->Removed))
        QueueCyclePort(Adapter);
    if (Adapter && !ReadBooleanAcquire(&Adapter->Removed) && context && ReadBooleanAcquire(&context->PortOpen) && PortStateNow(record, CallerByte) == PortOpen)
        TiWriteEngine(context);
}

/* Takes stock of one finished chunk: it advances the position, then either submits the next piece
   under the same time-out or ends the write with the bytes sent so far. A failed chunk also queues
   a reset of the pipe. */
static NTSTATUS TiWriteComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Ctx)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)Ctx;
    PTI_PORT port = TiPortOf(context);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(Irp);
    PUSBSERIAL_DEVICE_EXTENSION adapter = DeviceExt((PDEVICE_OBJECT)own->Parameters.Others.Argument1);
    PURB urb = (PURB)own->Parameters.Others.Argument2;
    PIRP write = context->CurrentWrite;
    ULONG transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN failed = !NT_SUCCESS(Irp->IoStatus.Status) || !USBD_SUCCESS(urb->UrbHeader.Status) || ReadBooleanAcquire(&Irp->Cancel);
    KIRQL irql;
    UNREFERENCED_PARAMETER(Device);
    LeaveRequest(adapter);
    port->ChunkInFlight = 0;
    if (failed) {
        /* The length in the URB counts only if the URB itself succeeded; after a failed transfer
           none of the chunk is taken as sent. */
        transferred = USBD_SUCCESS(urb->UrbHeader.Status) ? transferred : 0;
        status = context->WriteTimerState != TIMER_NONE ? STATUS_TIMEOUT : STATUS_SUCCESS;
        ULONG index = context->PortIndex;
        if (!ReadBooleanAcquire(&adapter->Stopped) && ReadBooleanAcquire(&context->PortOpen) && index < TI_MAX_SERIAL_PORTS) {
            /* Marked before the reset is queued and before the engine runs at the end, so the next
               write is parked instead of being sent into the failed pipe. */
            TiAdapterOf(adapter)->BulkOutReset[index] = TRUE;
            InterlockedIncrement(&port->PipeResetsPending);
            QueueResetPipe(adapter, NULL, adapter->BulkOut[index], (UCHAR)index, TiBulkOutResetDone, context->Record,
                           FALSE);
        }
    }
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* Keeps the unsigned remainder from wrapping below zero. */
    if (transferred > context->WriteRemaining)
        transferred = context->WriteRemaining;
    context->WriteRemaining -= transferred;
    if (context->WritePointer)
        context->WritePointer += transferred;
    context->BytesSent += transferred;
    BOOLEAN more = FALSE;
    ULONG next = 0;
    /* An expired time-out stops the write here even if this chunk got through; its bytes are
       already counted above. */
    if (context->WriteTimerState == TIMER_EXPIRED) {
        status = STATUS_TIMEOUT;
    } else if (!failed && context->WriteState == WRITE_SENDING) {
        if (context->WriteRemaining) {
            next = context->WriteRemaining < TI_WRITE_CHUNK ? context->WriteRemaining : TI_WRITE_CHUNK;
            more = TRUE;
        } else if (!(context->RunFlags & TARN_PORTFLAG_FAST_WRITES)) {
            /* The data is out, so one more transfer of length 0 follows. Its completion finds
               WRITE_ZERO_LENGTH and ends the write. With TARN_PORTFLAG_FAST_WRITES this step is
               left out. */
            context->WriteState = WRITE_ZERO_LENGTH;
            more = TRUE;
        }
    } else if (!failed && context->WriteState != WRITE_ZERO_LENGTH) {
        status = STATUS_TIMEOUT;
    }
    KeReleaseSpinLock(&context->PortLock, irql);
    /* Once the next chunk is submitted its completion may already be running, so nothing more is
       touched here. If it could not be submitted, the write ends below with what was sent. */
    if (more && NT_SUCCESS(TiSendChunk(adapter, context, context->WritePointer, next)))
        return STATUS_MORE_PROCESSING_REQUIRED;

    KeAcquireSpinLock(&context->PortLock, &irql);
    StopWriteTimer(context);
    ULONG length = write ? WriteRequestLength(write) : 0;
    context->WriteQueueCount -= (LONG)length;
    /* A 600-byte write that timed out after its first chunk has 344 bytes left and reports 256. A
       flush has length 0 and reports 0. */
    ULONG_PTR information = length - context->WriteRemaining;
    /* A time-out or failure that hits only the closing zero-length packet does not spoil the
       write, because its data has gone out. */
    if (context->WriteRemaining == 0)
        status = STATUS_SUCCESS;
    if (write)
        ForgetPrivateWrite(context, write);
    context->WriteState = WRITE_IDLE;
    /* Cleared before the request is finished and the engine is called, which takes a new request
       only when there is no current write. */
    context->CurrentWrite = NULL;
    /* The event needs bytes sent by this write and none outstanding behind it, so a flush does not
       raise it. It is latched under the lock, but the waiter is completed only after the lock is
       released. */
    BOOLEAN empty = information && context->WriteQueueCount == 0 && (context->WaitMask & SERIAL_EV_TXEMPTY);
    if (empty)
        context->LatchedEvents |= SERIAL_EV_TXEMPTY;
    KeReleaseSpinLock(&context->PortLock, irql);
    if (write)
        FinishQueuedRequest(write, status, information);
    TiWriteEngine(context);
    if (empty)
        CompleteWaitOnMask(context);
    /* Stops the I/O manager from completing the transfer request further, since the port keeps it
       for the next chunk. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Queues a request and tries to start it at once. Length must equal what WriteRequestLength gives
   for it, because the paths that end a request subtract that value; flushes and XOFF counters add
   0. The caller must not touch the request afterwards, as it may already be finished. */
static NTSTATUS QueueWrite(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT Port, PIRP Irp, ULONG Length, BOOLEAN Head)
{
    KIRQL irql;
    QUEUED_REQUEST_DEVICE(Irp) = Port;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    if (Head)
        InsertHeadList(&Context->WriteQueue, &Irp->Tail.Overlay.ListEntry);
    else
        InsertTailList(&Context->WriteQueue, &Irp->Tail.Overlay.ListEntry);
    Context->WriteQueueCount += (LONG)Length;
    /* Marked pending while the lock is held: after the release another processor may take and
       finish the request before this function returns STATUS_PENDING. */
    IoMarkIrpPending(Irp);
    /* A cancel that came before the routine was set does not call it; TiWriteEngine finds the
       Cancel flag when it takes the request off the queue. */
    IoSetCancelRoutine(Irp, TiCancelQueuedWrite);
    KeReleaseSpinLock(&Context->PortLock, irql);
    TiWriteEngine(Context);
    return STATUS_PENDING;
}

/* The context is tested for NULL before the terms that read it, so callers may pass the lookup
   result unchecked. */
static BOOLEAN UsablePort(PUSBSERIAL_DEVICE_EXTENSION Ext, PPORT_OPEN_CONTEXT Context)
{
    return !Ext->IsAdapter && Ext->Open && Context && ReadBooleanAcquire(&Context->PortOpen) && TiPortOf(Context) && Context->TxReady;
}

static BOOLEAN AdapterBound(PADAPTER_RECORD Record)
{
    return Record && Record->AdapterDevice && !Record->RemovedMark && !Record->AbsentMark;
}

NTSTATUS TiWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.Write.Length;
    EnterRequest(ext);
    if (!UsablePort(ext, context) || !Irp->AssociatedIrp.SystemBuffer) {
        CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        LeaveRequest(ext);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    if (!length) {
        CompleteIrp(Irp, STATUS_SUCCESS, 0);
        LeaveRequest(ext);
        return STATUS_SUCCESS;
    }
    /* The count from EnterRequest is not given back here, because the request lives on after this
       call. */
    return QueueWrite(context, Device, Irp, length, FALSE);
}

NTSTATUS TiFlush(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    EnterRequest(ext);
    if (!UsablePort(ext, context) || !AdapterBound(context->Record)) {
        CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        LeaveRequest(ext);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    /* The flush then succeeds at once, even while earlier writes are still queued. */
    if (context->RunFlags & TARN_PORTFLAG_IGNORE_FLUSH) {
        CompleteIrp(Irp, STATUS_SUCCESS, 0);
        LeaveRequest(ext);
        return STATUS_SUCCESS;
    }
    return QueueWrite(context, Device, Irp, 0, FALSE);
}

/* Unlike TiWrite and TiFlush it neither counts nor completes the request. On a refusal the status
   goes back with the request still in the caller's hands. */
NTSTATUS TiQueueXoffCounter(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    if (!UsablePort(DeviceExt(Port), Context) || !AdapterBound(Context->Record))
        return STATUS_INVALID_DEVICE_REQUEST;
    return QueueWrite(Context, Port, Irp, 0, FALSE);
}

/* Sends the character as a private write and returns STATUS_SUCCESS as soon as that is queued,
   before the byte is out. The caller's own request is not queued. One such byte may be pending at
   a time. */
NTSTATUS TiQueueImmediateChar(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    if (Context->ImmediateIrp)
        return STATUS_INVALID_PARAMETER;
    PIRP write = CountedByteWrite(Context, Irp, *(PUCHAR)Irp->AssociatedIrp.SystemBuffer);
    if (!write)
        return STATUS_NO_MEMORY;
    /* Stored before queuing, since the byte may be sent and finished inside QueueWrite; a later
       store would leave a pointer to a finished request. */
    Context->ImmediateIrp = write;
    /* At the head it overtakes the waiting requests but not the current write, whose remaining
       chunks go first. */
    QueueWrite(Context, Port, write, 1, TRUE);
    return STATUS_SUCCESS;
}

static void TiCancelQueuedWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    /* The system calls a cancel routine with the cancel spin lock held; it is released before
       PortLock is taken, so the two are not nested. */
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    if (!context)
        return;
    KeAcquireSpinLock(&context->PortLock, &irql);
    BOOLEAN queued = FALSE;
    for (PLIST_ENTRY e = context->WriteQueue.Flink; e != &context->WriteQueue; e = e->Flink)
        if (IRP_OF(e) == Irp) {
            queued = TRUE;
            break;
        }
    /* The engine took the request off the queue before the lock was gained, so it is no longer
       this routine's to finish. */
    if (!queued) {
        KeReleaseSpinLock(&context->PortLock, irql);
        return;
    }
    RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
    context->WriteQueueCount -= (LONG)WriteRequestLength(Irp);
    ForgetPrivateWrite(context, Irp);
    if (context->XoffIrp == Irp)
        context->XoffIrp = NULL;
    KeReleaseSpinLock(&context->PortLock, irql);
    FinishQueuedRequest(Irp, STATUS_CANCELLED, 0);
}

static void TiCancelCurrentWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    if (!context)
        return;
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* Acts only on a parked write. One that is starting or being sent is ended by the engine or by
       TiWriteComplete, and finishing it here too would complete it twice. */
    if (context->CurrentWrite != Irp || context->WriteState != WRITE_WAITING) {
        KeReleaseSpinLock(&context->PortLock, irql);
        return;
    }
    /* Read before StopWriteTimer resets the mark. An expired timer comes here through TiAbortWrite
       and IoCancelIrp, and then the write must report a time-out. */
    NTSTATUS status = context->WriteTimerState == TIMER_EXPIRED ? STATUS_TIMEOUT : STATUS_CANCELLED;
    StopWriteTimer(context);
    context->WriteState = WRITE_IDLE;
    context->WriteQueueCount -= (LONG)WriteRequestLength(Irp);
    context->CurrentWrite = NULL;
    ForgetPrivateWrite(context, Irp);
    KeReleaseSpinLock(&context->PortLock, irql);
    FinishQueuedRequest(Irp, status, 0);
    /* The port is free again, so the next queued request gets its turn. */
    TiWriteEngine(context);
}

/* Only sets the end of a write in motion; the completion or cancel routine finishes it. Call it
   without PortLock, because IoCancelIrp can run those routines before it returns. */
void TiAbortWrite(PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    PTI_PORT port = TiPortOf(Context);
    ULONG index = Context->PortIndex;
    if (!port)
        return;
    if (!UsbSerial.MSHighSpeedHubFix) {
        if (Context->WriteState == WRITE_WAITING)
            IoCancelIrp(Irp);
        else if (port->TransferIrp && Context->WriteState >= WRITE_SENDING)
            IoCancelIrp(port->TransferIrp);
        return;
    }
    /* With MSHighSpeedHubFix set, the transfer is not cancelled from the host; a SET_FEATURE
       request goes to the bulk-out endpoint instead. */
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    if (adapter && PortStateNow(Context->Record, index) == PortOpen && index < TI_MAX_SERIAL_PORTS &&
        Context->WriteState >= WRITE_SENDING)
        TiAsyncRequest(adapter, URB_FUNCTION_SET_FEATURE_TO_ENDPOINT, USB_REQUEST_SET_FEATURE, 0,
                       TiAdapterOf(adapter)->BulkOutAddress[index]);
}

void TiCancelWrites(PPORT_OPEN_CONTEXT Context)
{
    if (!Context->TxReady)
        return;
    /* The queue goes first: ending the current write runs TiWriteEngine, which would otherwise
       start the next queued request. */
    CancelQueue(Context, &Context->WriteQueue, &Context->CurrentWrite);
    PIRP current = Context->CurrentWrite;
    if (current)
        TiAbortWrite(Context, current);
}

/* Acts on the two clear bits of the mask. RXCLEAR gives 2 and TXCLEAR 1, so both together send 3
   to the device. */
NTSTATUS TiPurge(PIRP Irp, PPORT_OPEN_CONTEXT Context, ULONG Mask)
{
    USHORT bits = 0;
    KIRQL irql;
    UNREFERENCED_PARAMETER(Irp);
    if (Mask & SERIAL_PURGE_RXCLEAR) {
        /* Count and both pointers change under one hold of the lock, so no one using the ring
           under it sees them disagree. */
        KeAcquireSpinLock(&Context->PortLock, &irql);
        Context->Ring.Count = 0;
        Context->Ring.Put = Context->Ring.Get = Context->Ring.Start;
        KeReleaseSpinLock(&Context->PortLock, irql);
        bits |= 2;
    }
    if (Mask & SERIAL_PURGE_TXCLEAR)
        bits |= 1;
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    /* With the adapter absent or stopped the purge still succeeds; the receive ring has been
       emptied and no command is sent. */
    if (!adapter || ReadBooleanAcquire(&adapter->Stopped))
        return STATUS_SUCCESS;
    return TiPurgeCommand(Context, bits);
}

NTSTATUS TiCleanup(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    if (context && TiPortOf(context)) {
        /* A write in flight is only aborted here and may finish after the cleanup request has been
           completed. */
        TiCancelWrites(context);
        TiCancelReads(context);
        CancelPendingWaitOnMask(Device, context);
    }
    CompleteIrp(Irp, STATUS_SUCCESS, 0);
    LeaveRequest(ext);
    return STATUS_SUCCESS;
}
