/* Receiving on a TI port: 64-byte bulk-in transfers into the port's ring (one in flight,
 * started with 128 free bytes), read requests filled from the ring under the read time-outs,
 * the adapter's receive flush that ends a transfer early, and the status pipe whose
 * notifications carry line and modem status of every port. */
#include "driver/ti/ti.h"

/* Moves bytes from the bulk-in pipe through the port's ring into read requests, and turns status
   pipe notifications into line and modem events. TiRead queues a request, TiReadEngine fills it
   from the ring or makes it the current read, and TiBulkInComplete or a timer finishes it.
   PortLock guards the ring, the queue and the current read, while ReadBusy holds back the next
   request until the previous one is completed. The status pipe belongs to the adapter and runs its
   own chain under StatusLock. */
#define RING_ROOM_FOR_TRANSFER 128u

static IO_COMPLETION_ROUTINE TiBulkInComplete;
static IO_COMPLETION_ROUTINE TiStatusComplete;
static DRIVER_CANCEL TiCancelQueuedRead;
static DRIVER_CANCEL TiCancelCurrentRead;

/* Null when the context has no port device; FinishRead then has no request count to give back. */
static PUSBSERIAL_DEVICE_EXTENSION PortExtension(PPORT_OPEN_CONTEXT Context)
{
    return Context->PortDeviceObject ? DeviceExt(Context->PortDeviceObject) : NULL;
}

/* The time is given in units of 100 ns, despite the function's name. The negative due time makes
   it relative, so 20 ms is passed as 200000 and set as -200000. Setting a timer that is already
   running restarts it. */
static void StartTimerMs(PKTIMER Timer, PKDPC Dpc, LONGLONG Hundreds)
{
    LARGE_INTEGER due;
    due.QuadPart = -Hundreds;
    KeSetTimer(Timer, due, Dpc);
}

/* Ends a read request: called without the port lock. */
static void FinishRead(PPORT_OPEN_CONTEXT Context, PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    PUSBSERIAL_DEVICE_EXTENSION port = PortExtension(Context);
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    /* Completion can run the requester's code at once, which may send another read and take the
       port lock; that is why the lock must be free. The request must not be touched after this
       call. */
    IoCompleteRequest(Irp, IO_SERIAL_INCREMENT);
    if (port)
        LeaveRequest(port);
}

/* Takes the current read off the port under its lock: timers stopped, states cleared. Returns
 * the request, or null when another path owns it. */
static PIRP DetachCurrentRead(PPORT_OPEN_CONTEXT Context, ULONG_PTR *Information)
{
    PTI_PORT port = TiPortOf(Context);
    PIRP irp = Context->CurrentRead;
    if (!irp)
        return NULL;
    KeCancelTimer(&port->TotalTimer);
    KeCancelTimer(&port->IntervalTimer);
    /* A timer routine that was already queued cannot be cancelled; it finds its state at zero in
       TimerFired and returns. */
    port->TotalState = port->IntervalState = 0;
    *Information = port->ReadRequested - port->ReadRemaining;
    Context->CurrentRead = NULL;
    /* The result is not needed: a cancel routine that is already running finds another CurrentRead
       and leaves the request alone. ReadBusy stays set, and the caller clears it after FinishRead
       and then runs the engine. */
    IoSetCancelRoutine(irp, NULL);
    return irp;
}

/* The interval time-out measures the gap after received data, so nothing starts until the request
   holds at least one byte. Call it under the port lock. */
static void TiStartIntervalTimer(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    if (!(Context->ReadMode & READ_INTERVAL_TIMEOUT) || port->ReadRequested == port->ReadRemaining)
        return;
    ULONGLONG ms = Context->Timeouts.ReadIntervalTimeout;
    /* With a requested interval of 5 ms and a floor of 20, the timer runs 20 ms, or 200000 units. */
    if (ms < port->ReadIntervalFloorMs)
        ms = port->ReadIntervalFloorMs;
    port->IntervalState = 1;
    StartTimerMs(&port->IntervalTimer, &port->IntervalDpc, (LONGLONG)ms * 10000);
}

/* Copies what the ring has, up to what the request still lacks, and advances both. Call it under
   the port lock with ReadPosition and ReadRemaining set for the request; zero means that nothing
   was moved. */
static ULONG MoveRing(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    ULONG moved = RingBufferGet(Context->ReadPosition, port->ReadRemaining, &Context->Ring);
    Context->ReadPosition += moved;
    port->ReadRemaining -= moved;
    return moved;
}

/* Takes queued reads in order until one has to wait or the queue is empty. Restart asks for a new
   bulk-in transfer afterwards, as the reads may have made room in the ring. Must be called without
   the port lock. */
void TiReadEngine(PPORT_OPEN_CONTEXT Context, BOOLEAN Restart)
{
    PTI_PORT port = TiPortOf(Context);
    KIRQL irql;
    if (!port)
        return;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    /* ReadBusy is set both while a read is waiting as the current one and while one is being
       completed outside the lock, so a second caller stops here. */
    while (!port->ReadBusy && !IsListEmpty(&Context->ReadQueue)) {
        PIRP irp = IRP_OF(RemoveHeadList(&Context->ReadQueue));
        NTSTATUS status = STATUS_SUCCESS;
        ULONG_PTR info = 0;
        BOOLEAN complete = TRUE;
        if (!IoSetCancelRoutine(irp, NULL)) {
            /* Its cancel routine is running: it finds the request gone from the queue and
             * completes it. */
            InitializeListHead(&irp->Tail.Overlay.ListEntry);
            /* The entry now links to itself, so the RemoveEntryList in TiCancelQueuedRead has no
               effect on the queue. */
            continue;
        }
        /* Catches a request that was cancelled before TiRead set its cancel routine; no routine
           ran for it, so it must be ended here. */
        if (ReadBooleanAcquire(&irp->Cancel)) {
            status = STATUS_CANCELLED;
        } else {
            PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
            Context->ReadPosition = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
            port->ReadRequested = port->ReadRemaining = sp->Parameters.Read.Length;
            /* Bytes already in the ring are used before any time-out is considered. */
            ULONG moved = MoveRing(Context);
            if (port->ReadRemaining == 0) {
                info = port->ReadRequested;
            } else {
                /* Sets the mode tested below. It is computed for each request when its turn comes,
                   as the time-outs may have changed while it was queued. */
                ComputeReadTimeouts(Context, port->ReadRemaining);
                if ((Context->ReadMode & READ_RETURN_AT_ONCE) || (moved && (Context->ReadMode & READ_RETURN_ON_ANY))) {
                    info = moved;
                } else if (!ReadBooleanAcquire(&Context->PortOpen)) {
                    /* A closed port gets no more data, so the request ends as cancelled but still
                       reports the bytes it was given. */
                    status = STATUS_CANCELLED;
                    info = moved;
                } else {
                    /* In this mode the first byte completes the read. The request is cut to one
                       byte, so a 100-byte read on an empty ring returns with 1 byte, and anything
                       further stays in the ring for the next read. */
                    if (!moved && (Context->ReadMode & READ_WAIT_FOR_ONE)) {
                        port->ReadRequested = port->ReadRemaining = 1;
                        sp->Parameters.Read.Length = 1;
                    }
                    Context->CurrentRead = irp;
                    port->ReadBusy = TRUE;
                    IoSetCancelRoutine(irp, TiCancelCurrentRead);
                    /* A cancel may have come before the routine was set. If the routine can still
                       be taken back, the request is ended here; if not, the routine is already
                       running, waits for the port lock and then ends the current read itself. */
                    if (ReadBooleanAcquire(&irp->Cancel) && IoSetCancelRoutine(irp, NULL)) {
                        /* Cancelled meanwhile: ends below. */
                        Context->CurrentRead = NULL;
                        port->ReadBusy = FALSE;
                        status = STATUS_CANCELLED;
                        info = port->ReadRequested - port->ReadRemaining;
                    } else {
                        if (Context->ReadMode & READ_TOTAL_TIMEOUT) {
                            /* State 1 means running. It is set before the timer starts, under the
                               lock that TimerFired takes, so an early expiry is not mistaken for a
                               stale one. */
                            port->TotalState = 1;
                            StartTimerMs(&port->TotalTimer, &port->TotalDpc, Context->ReadTotalRemaining);
                        }
                        TiStartIntervalTimer(Context);
                        complete = FALSE;
                    }
                }
            }
        }
        if (complete) {
            /* Holds the engine closed while the lock is dropped for the completion, so another
               caller cannot start the next request in the meantime. */
            port->ReadBusy = TRUE;
            KeReleaseSpinLock(&Context->PortLock, irql);
            FinishRead(Context, irp, status, info);
            KeAcquireSpinLock(&Context->PortLock, &irql);
            port->ReadBusy = FALSE;
        }
    }
    KeReleaseSpinLock(&Context->PortLock, irql);
    /* Done after the lock is released, since TiStartBulkRead takes it again. */
    if (Restart && Context->Record && PortStateNow(Context->Record, Context->PortIndex) == PortOpen)
        TiStartBulkRead(Context);
}

/* Success also covers the cases where nothing is started: port closed, adapter absent or stopped,
   no pipe, a transfer already in flight, or too little room. Reception then resumes with a later
   call, for example when a read has emptied the ring. */
NTSTATUS TiStartBulkRead(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    KIRQL irql;
    ULONG index = Context->PortIndex;
    if (!port || !ReadBooleanAcquire(&Context->PortOpen) || !adapter || ReadBooleanAcquire(&adapter->Stopped) || index >= TI_MAX_SERIAL_PORTS ||
        !adapter->BulkIn[index])
        return STATUS_SUCCESS;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    if (port->BulkInIrp || RingBufferSpace(&Context->Ring) < RING_ROOM_FOR_TRANSFER) {
        KeReleaseSpinLock(&Context->PortLock, irql);
        return STATUS_SUCCESS;
    }
    PIRP irp = IoAllocateIrp(adapter->Self->StackSize, FALSE);
    if (!irp) {
        KeReleaseSpinLock(&Context->PortLock, irql);
        return STATUS_NO_MEMORY;
    }
    NTSTATUS status = BuildBulkTransferUrb(adapter->Self, adapter->BulkIn[index], NULL, TI_READ_CHUNK,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, TiBulkInComplete,
                                           Context, irp);
    if (!NT_SUCCESS(status)) {
        KeReleaseSpinLock(&Context->PortLock, irql);
        return status;
    }
    /* Recorded before the lock is released, so a second caller sees the transfer and does not
       start another. */
    port->BulkInIrp = irp;
    KeReleaseSpinLock(&Context->PortLock, irql);
    /* Counted before sending, because the completion, which gives the count back, can run before
       IoCallDriver returns. */
    EnterRequest(adapter);
    status = IoCallDriver(adapter->LowerDevice, irp);
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

/* The transfer owns its buffer, so all three parts are freed together, the buffer first because
   its address is read from the URB. A completion routine that calls this must return
   STATUS_MORE_PROCESSING_REQUIRED. */
static void FreeTransfer(PIRP Irp, PURB Urb)
{
    if (Urb->UrbBulkOrInterruptTransfer.TransferBuffer)
        ExFreePoolWithTag(Urb->UrbBulkOrInterruptTransfer.TransferBuffer, TARN_POOL_TAG);
    ExFreePoolWithTag(Urb, TARN_POOL_TAG);
    IoFreeIrp(Irp);
}

/* CallerValue is the adapter record and CallerByte the port number. The context is looked up again
   from them instead of being passed along, so a port closed in the meantime is found missing
   rather than used. */
static void TiBulkInResetDone(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, UCHAR CallerByte, PVOID CallerValue,
                            BOOLEAN GaveUp)
{
    PADAPTER_RECORD record = (PADAPTER_RECORD)CallerValue;
    PPORT_OPEN_CONTEXT context = record && CallerByte < USBSERIAL_MAX_PORTS ? PortContextNow(record, CallerByte) : NULL;
    UNREFERENCED_PARAMETER(Context);
    if (context && TiPortOf(context))
        InterlockedDecrement(&TiPortOf(context)->PipeResetsPending);
    if (GaveUp && Adapter && !ReadBooleanAcquire(&Adapter->Removed))
        QueueCyclePort(Adapter);
}

/* Puts received bytes into the ring and raises the receive events; under the port lock. Returns
 * the wait events to complete. */
static BOOLEAN Receive(PPORT_OPEN_CONTEXT Context, PUCHAR Data, ULONG Length, BOOLEAN *XoffDone)
{
    PTI_PORT port = TiPortOf(Context);
    *XoffDone = TiXoffCounterReceived(Context, Length);
    /* A stored line error belongs to the first byte of this transfer. That byte goes to
       LineStatusToEvents together with the status and is left out of the normal copy, so 10
       received bytes leave 9. The caller guarantees at least one byte. */
    if (port->LineStatusPending) {
        port->LineStatusPending = FALSE;
        LineStatusToEvents(Context, TRUE, port->PendingLineStatus, Data[0]);
        Data++;
        Length--;
    }
    if (ReadBooleanAcquire(&Context->PortOpen) && !port->Closing && Length) {
        /* The slower byte-by-byte path is needed when nulls are stripped, an event character is
           awaited or an escape character is set; otherwise the block is copied whole. */
        if ((Context->HandFlow.FlowReplace & SERIAL_NULL_STRIPPING) || (Context->WaitMask & SERIAL_EV_RXFLAG) ||
            Context->EscapeChar)
            CopyToReadBufferEscaped(Data, Length, Context);
        else
            RingBufferPut(Data, Length, &Context->Ring);
    }
    /* Counts the bytes even when a closing port has dropped them. */
    Context->BytesReceived += Length;
    BOOLEAN wake = FALSE;
    if (Context->WaitMask & SERIAL_EV_RXCHAR) {
        Context->LatchedEvents |= SERIAL_EV_RXCHAR;
        wake = TRUE;
    }
    if (Context->WaitMask & SERIAL_EV_RX80FULL) {
        /* Computed in 64 bits so the product cannot wrap. In a ring of 4096 bytes the event comes
           from 3277 bytes on, as 3276 still gives 79. The latch allows one event per filling and
           is released when a later transfer finds the ring below the mark. */
        if ((ULONGLONG)Context->Ring.Count * 100 / Context->Ring.Size >= 80) {
            if (!Context->Rx80Latched) {
                Context->Rx80Latched = TRUE;
                Context->LatchedEvents |= SERIAL_EV_RX80FULL;
                wake = TRUE;
            }
        } else {
            Context->Rx80Latched = FALSE;
        }
    }
    /* Without a waiting request the events simply remain in LatchedEvents. */
    return wake && Context->WaitIrp;
}

/* Stores the received bytes, serves the current read, releases the transfer and then starts the
   next one. Events and requests are gathered under the port lock and completed after it is
   released. */
static NTSTATUS TiBulkInComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Ctx)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)Ctx;
    PTI_PORT port = TiPortOf(context);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(Irp);
    PUSBSERIAL_DEVICE_EXTENSION adapter = DeviceExt((PDEVICE_OBJECT)own->Parameters.Others.Argument1);
    PURB urb = (PURB)own->Parameters.Others.Argument2;
    NTSTATUS status = ReadBooleanAcquire(&Irp->Cancel) ? STATUS_CANCELLED : Irp->IoStatus.Status;
    ULONG length = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    PUCHAR data = (PUCHAR)urb->UrbBulkOrInterruptTransfer.TransferBuffer;
    BOOLEAN restart = TRUE;
    KIRQL irql;
    UNREFERENCED_PARAMETER(Device);
    if (!NT_SUCCESS(status) || !USBD_SUCCESS(urb->UrbHeader.Status)) {
        /* After a cancel, reading may go on while the port is open and the adapter is running;
           after any other failure this routine starts no new transfer. */
        if (status != STATUS_CANCELLED)
            restart = FALSE;
        /* A halted pipe delivers nothing. With other errors, bytes that did arrive are still
           passed on. */
        if (urb->UrbHeader.Status == USBD_STATUS_ENDPOINT_HALTED)
            length = 0;
        if (!ReadBooleanAcquire(&adapter->Stopped) && ReadBooleanAcquire(&context->PortOpen)) {
            /* Raised before the reset is queued, since the reset may finish at once; TiClosePort
               waits until the count is back to zero. */
            InterlockedIncrement(&port->PipeResetsPending);
            QueueResetPipe(adapter, NULL, adapter->BulkIn[context->PortIndex], (UCHAR)context->PortIndex,
                           TiBulkInResetDone, context->Record, FALSE);
        } else {
            restart = FALSE;
        }
    }
    PIRP done = NULL;
    NTSTATUS readStatus = STATUS_SUCCESS;
    ULONG_PTR info = 0;
    BOOLEAN wake = FALSE, xoffDone = FALSE;
    KeAcquireSpinLock(&context->PortLock, &irql);
    if (length && !port->Closing)
        wake = Receive(context, data, length, &xoffDone);
    if (context->CurrentRead) {
        BOOLEAN finish = FALSE;
        /* New data restarts the interval measurement, or stops it when the request is full. */
        if (MoveRing(context)) {
            if (port->IntervalState == 1)
                KeCancelTimer(&port->IntervalTimer);
            port->IntervalState = 0;
            if (port->ReadRemaining == 0)
                finish = TRUE;
            else
                TiStartIntervalTimer(context);
        }
        /* State 2 means that a timer expired while this transfer was in flight and left the ending
           to it, so the read finishes even if no byte came. */
        if (port->ReadRemaining == 0 || port->TotalState == 2 || port->IntervalState == 2)
            finish = TRUE;
        if (finish) {
            BOOLEAN expired = port->TotalState == 2 || port->IntervalState == 2;
            done = DetachCurrentRead(context, &info);
            /* A read that was filled counts as successful even if its time ran out. A 100-byte
               read with 40 bytes at expiry ends with STATUS_TIMEOUT and 40. */
            readStatus = expired && port->ReadRemaining ? STATUS_TIMEOUT : STATUS_SUCCESS;
        }
    }
    /* Cleared under the lock before the request is freed, so paths that cancel through this
       pointer do not reach freed memory. */
    port->BulkInIrp = NULL;
    KeReleaseSpinLock(&context->PortLock, irql);
    FreeTransfer(Irp, urb);
    LeaveRequest(adapter);
    if (xoffDone)
        EndXoffCounter(context, STATUS_SUCCESS);
    if (wake)
        CompleteWaitOnMask(context);
    if (done) {
        /* The finished read is completed before ReadBusy is cleared, so the next queued read is
           not completed ahead of it. */
        FinishRead(context, done, readStatus, info);
        /* The engine tests the mark under the lock. */
        KeAcquireSpinLock(&context->PortLock, &irql);
        port->ReadBusy = FALSE;
        KeReleaseSpinLock(&context->PortLock, irql);
    }
    TiReadEngine(context, restart);
    /* The request was allocated by this driver and is already freed, so the I/O manager must not
       process it further. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Counts the request on the port device at entry; the count is given back on each direct return
   here, or by whichever path completes the queued request. A zero length is refused as an invalid
   request. */
NTSTATUS TiRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG length = sp->Parameters.Read.Length;
    KIRQL irql;
    EnterRequest(ext);
    if (ext->IsAdapter || !ext->Open || !context || !ReadBooleanAcquire(&context->PortOpen) || !TiPortOf(context) ||
        !Irp->AssociatedIrp.SystemBuffer || !length) {
        CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        LeaveRequest(ext);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* Only the mode is wanted here, so a length of 1 will do; the engine computes the times again
       with the real length. */
    ComputeReadTimeouts(context, 1);
    /* A read that must not wait takes what the ring holds, possibly nothing, and does not enter
       the queue. */
    if (context->ReadMode & READ_RETURN_AT_ONCE) {
        ULONG moved = RingBufferGet((PUCHAR)Irp->AssociatedIrp.SystemBuffer, length, &context->Ring);
        KeReleaseSpinLock(&context->PortLock, irql);
        CompleteIrp(Irp, STATUS_SUCCESS, moved);
        LeaveRequest(ext);
        /* The bytes taken may have made room for a transfer that was held back before. */
        TiStartBulkRead(context);
        return STATUS_SUCCESS;
    }
    /* Must come before the request is queued, because it can be completed by another path as soon
       as the lock is released. For the same reason the result is STATUS_PENDING even if the engine
       has finished it by then. */
    IoMarkIrpPending(Irp);
    InsertTailList(&context->ReadQueue, &Irp->Tail.Overlay.ListEntry);
    IoSetCancelRoutine(Irp, TiCancelQueuedRead);
    KeReleaseSpinLock(&context->PortLock, irql);
    TiReadEngine(context, TRUE);
    return STATUS_PENDING;
}

/* Ends the current read after a time-out, directly or through the transfer in flight. Each timer's
   state is 0 when idle, 1 when running and 2 when expired with the ending left to the transfer. */
static void TimerFired(PPORT_OPEN_CONTEXT Context, BOOLEAN Total)
{
    PTI_PORT port = TiPortOf(Context);
    KIRQL irql;
    ULONG_PTR info = 0;
    PIRP done = NULL;
    BOOLEAN flush = FALSE;
    if (!port)
        return;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    ULONG *own = Total ? &port->TotalState : &port->IntervalState;
    ULONG *other = Total ? &port->IntervalState : &port->TotalState;
    /* The read was finished or replaced while this routine was waiting to run, so there is nothing
       to end. */
    if (*own == 0 || !Context->CurrentRead) {
        KeReleaseSpinLock(&Context->PortLock, irql);
        return;
    }
    /* One expiry is enough to end the read, so the other timer is stopped and its state cleared. */
    if (*other == 1) {
        KeCancelTimer(Total ? &port->IntervalTimer : &port->TotalTimer);
        *other = 0;
    }
    if (port->BulkInIrp) {
        /* The transfer in flight ends the read when it comes back. */
        *own = 2;
        /* The flush makes the adapter return the transfer early with the bytes it has, so they
           still reach this read. It is sent after the lock is released. */
        flush = TRUE;
    } else {
        done = DetachCurrentRead(Context, &info);
    }
    KeReleaseSpinLock(&Context->PortLock, irql);
    if (flush) {
        TiRxFlush(Context);
        return;
    }
    /* With no transfer to wait for, the read ends here with the bytes it has received so far, and
       the engine takes the next one. */
    if (done) {
        FinishRead(Context, done, STATUS_TIMEOUT, info);
        port->ReadBusy = FALSE;
        TiReadEngine(Context, TRUE);
    }
}

/* DeferredContext is the port context given to KeInitializeDpc in TiInitRead; the interval routine
   below works the same way. */
static void TiReadTotalDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    TimerFired((PPORT_OPEN_CONTEXT)DeferredContext, TRUE);
}

static void TiReadIntervalDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    TimerFired((PPORT_OPEN_CONTEXT)DeferredContext, FALSE);
}

/* Needs the port data attached to the context, and must run before PortOpen is set, since reads
   and timers use these objects from then on. */
void TiInitRead(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    InitializeListHead(&Context->ReadQueue);
    Context->CurrentRead = NULL;
    KeInitializeTimer(&port->TotalTimer);
    KeInitializeDpc(&port->TotalDpc, TiReadTotalDpc, Context);
    KeInitializeTimer(&port->IntervalTimer);
    KeInitializeDpc(&port->IntervalDpc, TiReadIntervalDpc, Context);
}

/* The cleared states make a timer routine that still gets the lock return without acting. The port
   data must exist. */
void TiStopReadTimers(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    KeCancelTimer(&port->TotalTimer);
    KeCancelTimer(&port->IntervalTimer);
    port->TotalState = port->IntervalState = 0;
}

/* The I/O manager calls a cancel routine with the cancel spin lock held, and the routine has to
   release it at the IRQL stored in the request. */
static PPORT_OPEN_CONTEXT CancelledContext(PDEVICE_OBJECT Device, PIRP Irp)
{
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    return PortContextOfDevice(Device);
}

static void TiCancelQueuedRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = CancelledContext(Device, Irp);
    KIRQL irql;
    if (context) {
        KeAcquireSpinLock(&context->PortLock, &irql);
        /* The entry is either still in the queue or, if the engine has just removed it, linked to
           itself; the removal is correct in both cases. */
        RemoveEntryList(&Irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&context->PortLock, irql);
    }
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_SERIAL_INCREMENT);
    /* Balances the EnterRequest made by TiRead. */
    LeaveRequest(DeviceExt(Device));
}

static void TiCancelCurrentRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = CancelledContext(Device, Irp);
    KIRQL irql;
    ULONG_PTR info = 0;
    if (!context || !TiPortOf(context))
        return;
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* If the request is no longer the current read, a timer or a finished transfer has taken it
       and completes it, so this routine must leave it alone. */
    PIRP done = context->CurrentRead == Irp ? DetachCurrentRead(context, &info) : NULL;
    KeReleaseSpinLock(&context->PortLock, irql);
    if (!done)
        return;
    /* The byte count covers what was copied before the cancel. The engine then runs so that the
       reads queued behind this one go on. */
    FinishRead(context, done, STATUS_CANCELLED, info);
    TiPortOf(context)->ReadBusy = FALSE;
    TiReadEngine(context, TRUE);
}

void TiCancelReads(PPORT_OPEN_CONTEXT Context)
{
    if (TiPortOf(Context))
        CancelQueue(Context, &Context->ReadQueue, &Context->CurrentRead);
}

/* Sends the flush without looking at the port's state, which the close needs. The request is
   asynchronous, so it can also be sent from a timer routine. */
void TiRxFlushAny(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = Context->Record ? RecordAdapterExtension(Context->Record) : NULL;
    if (adapter)
        TiAsyncRequest(adapter, URB_FUNCTION_VENDOR_DEVICE, TI_VREQ_RX_FLUSH, (USHORT)(Context->PortIndex + 3), 0);
}

/* The form for normal operation: it does nothing unless the adapter is present and the port is in
   the PortOpen state. */
void TiRxFlush(PPORT_OPEN_CONTEXT Context)
{
    if (TiPresentAdapter(Context->Record) && PortStateNow(Context->Record, Context->PortIndex) == PortOpen)
        TiRxFlushAny(Context);
}

/* The status pipe. */
void TiStartStatusRead(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    KIRQL irql;
    if (!Adapter->InterruptIn)
        return;
    KeAcquireSpinLock(&ti->StatusLock, &irql);
    /* Keeps a single status transfer in flight and starts none once a stop was requested. The test
       and the setting of StatusIrp share one hold of the lock. */
    if (ti->ReceptionStop || ti->StatusIrp) {
        KeReleaseSpinLock(&ti->StatusLock, irql);
        return;
    }
    PIRP irp = IoAllocateIrp(Adapter->Self->StackSize, FALSE);
    if (!irp || !NT_SUCCESS(BuildBulkTransferUrb(Adapter->Self, Adapter->InterruptIn, NULL, 2,
                                                 USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, TiStatusComplete,
                                                 Adapter, irp))) {
        KeReleaseSpinLock(&ti->StatusLock, irql);
        return;
    }
    ti->StatusIrp = irp;
    /* Counted before the lock is released and the request sent; TiStatusComplete gives the count
       back. */
    EnterRequest(Adapter);
    KeReleaseSpinLock(&ti->StatusLock, irql);
    IoCallDriver(Adapter->LowerDevice, irp);
}

/* Each pair holds a notification bit and the line status bit it becomes. A data byte of 0x06 gives
   SERIAL_LSR_PE and SERIAL_LSR_FE, together 0x0C. */
static const UCHAR LineStatusBits[6][2] = {{0x01, SERIAL_LSR_OE}, {0x02, SERIAL_LSR_PE}, {0x04, SERIAL_LSR_FE},
                                           {0x08, SERIAL_LSR_BI}, {0x10, 0x01}, {0x20, 0x20}};

static void Notification(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Data, ULONG Length)
{
    PADAPTER_RECORD record = Adapter->Record;
    if (Length < 2 || !record)
        return;
    /* The high half of the first byte is the port number plus 3 and the low half is the kind of
       notice: 0x43 is line status for port 1, and 0x34 is modem status for port 0. Values below 3
       give a negative index and are ignored. */
    LONG index = (LONG)(Data[0] >> 4) - 3;
    UCHAR code = Data[0] & 0x0F;
    if (index < 0 || (ULONG)index >= record->PortCount)
        return;
    PPORT_OPEN_CONTEXT context = PortContextNow(record, index);
    if (!context || !ReadBooleanAcquire(&context->PortOpen) || !TiPortOf(context))
        return;
    if (code == 3) {
        UCHAR lsr = 0;
        for (ULONG i = 0; i < 6; i++)
            if (Data[1] & LineStatusBits[i][0])
                lsr |= LineStatusBits[i][1];
        /* Parity, framing and break conditions belong to a received byte, so they are stored until
           Receive can pair them with the first byte of the next transfer. Other line status is
           reported at once. */
        if (lsr & (SERIAL_LSR_PE | SERIAL_LSR_FE | SERIAL_LSR_BI)) {
            KIRQL irql;
            KeAcquireSpinLock(&context->PortLock, &irql);
            TiPortOf(context)->PendingLineStatus = lsr;
            TiPortOf(context)->LineStatusPending = TRUE;
            KeReleaseSpinLock(&context->PortLock, irql);
        } else {
            LineStatusToEvents(context, FALSE, lsr, 0);
        }
    } else if (code == 4) {
        ModemStatusToEvents(context, Data[1]);
    }
}

/* Delivers the notification, settles who frees the transfer and starts the next read. A failed or
   cancelled transfer ends the chain until TiStartStatusRead is called again. */
static NTSTATUS TiStatusComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Ctx)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = (PUSBSERIAL_DEVICE_EXTENSION)Ctx;
    PTI_ADAPTER ti = TiAdapterOf(adapter);
    PURB urb = (PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2;
    BOOLEAN good = NT_SUCCESS(Irp->IoStatus.Status) && USBD_SUCCESS(urb->UrbHeader.Status) && !ReadBooleanAcquire(&Irp->Cancel);
    KIRQL irql;
    UNREFERENCED_PARAMETER(Device);
    if (good)
        Notification(adapter, (const UCHAR *)urb->UrbBulkOrInterruptTransfer.TransferBuffer,
                      urb->UrbBulkOrInterruptTransfer.TransferBufferLength);
    KeAcquireSpinLock(&ti->StatusLock, &irql);
    /* While a stopper is cancelling, the request belongs to it and can be freed as soon as the
       lock is released, so it is not touched after that point. */
    BOOLEAN keep = ti->StatusCancelling;
    if (keep) {
        /* The stopper cancelled it and frees it. */
        ti->StatusDone = TRUE;
    } else {
        ti->StatusIrp = NULL;
    }
    /* Turns a requested stop, 1, into a confirmed one, 2; both values prevent another read. */
    if (ti->ReceptionStop)
        ti->ReceptionStop = 2;
    BOOLEAN again = good && !ti->ReceptionStop;
    KeReleaseSpinLock(&ti->StatusLock, irql);
    if (!keep)
        FreeTransfer(Irp, urb);
    LeaveRequest(adapter);
    if (again && !ReadBooleanAcquire(&adapter->Removed) && !ReadBooleanAcquire(&adapter->Stopped))
        TiStartStatusRead(adapter);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Returns after the status transfer has come back, sleeping in between, so it must be called from
   a thread that may block. Without TI adapter data it does nothing. */
void TiStopStatusReception(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    KIRQL irql;
    if (!ti)
        return;
    KeAcquireSpinLock(&ti->StatusLock, &irql);
    ti->ReceptionStop = 1;
    PIRP irp = ti->StatusIrp;
    /* Set before the cancel is issued, so the completion leaves the request allocated while
       IoCancelIrp is still working on it. */
    if (irp)
        ti->StatusCancelling = TRUE;
    KeReleaseSpinLock(&ti->StatusLock, irql);
    if (irp) {
        IoCancelIrp(irp);
        for (;;) {
            KeAcquireSpinLock(&ti->StatusLock, &irql);
            BOOLEAN done = ti->StatusDone;
            if (done) {
                /* The marks are reset under the lock once the completion has reported, which
                   leaves the state ready for a later start. */
                ti->StatusIrp = NULL;
                ti->StatusDone = FALSE;
                ti->StatusCancelling = FALSE;
            }
            KeReleaseSpinLock(&ti->StatusLock, irql);
            if (done)
                break;
            DelayExecutionMs(10);
        }
        /* The completion returned STATUS_MORE_PROCESSING_REQUIRED, so the stack location that
           holds the URB is still the current one. */
        FreeTransfer(irp, (PURB)IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument2);
    }
    /* Lets the next port start set the status pipe going again. */
    if (Adapter->Record)
        Adapter->Record->ContinuousReception = FALSE;
}
