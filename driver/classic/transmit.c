/* Transmission on classic ports: one write queue and one engine per port, data packets of at
 * most 4095 bytes within the port's transmit credit, one packet in flight per adapter with the
 * ports served in turn, write time-outs, purges, immediate characters and XOFF counters. */
#include "driver/classic/classic.h"

/* States of CurrentWrite, read and changed under PortLock. The engine sets STARTING and replaces
   it before it releases the lock, so other code meets a write as WAITING (cannot be sent yet),
   SENDING, or PURGING (cancelled, but the adapter's share is not settled). */
#define WRITE_STATE_IDLE 0
#define WRITE_STATE_STARTING 1
#define WRITE_STATE_WAITING 2
#define WRITE_STATE_SENDING 3
#define WRITE_STATE_PURGING 5
/* EXPIRED is how a cancel routine tells a time-out from an ordinary cancel: WriteTimerDpc sets it
   before it cancels the write, and the routine then ends the write with STATUS_TIMEOUT instead of
   STATUS_CANCELLED. */
#define TIMER_NONE 0
#define TIMER_RUNNING 1
#define TIMER_EXPIRED 2
#define MIN_WRITE_TIMEOUT_MS 20u
#define MAX_WRITE_TIMEOUT_MS 0xFFFFFFFEull
/* Time the adapter has to answer a transmit purge before PurgeTimerDpc has the purge settled
   without it. */
#define PURGE_GUARD_MS 30
#define RESET_BULK_OUT 2

/* The routine set on a request matches its place: on the queue, current but waiting, or current
   and being sent. A change of place needs a change of routine, as each undoes different state. */
static DRIVER_CANCEL ClassicCancelQueuedWrite;
static DRIVER_CANCEL ClassicCancelWaitingWrite;
static DRIVER_CANCEL ClassicCancelSendingWrite;
static IO_COMPLETION_ROUTINE ClassicDataPacketComplete;
static void ClassicCompleteWriteIfDone(PPORT_OPEN_CONTEXT Context);
static void ClassicFinishTxPurge(PPORT_OPEN_CONTEXT Context);
static void ClassicSendDataPacket(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG PortIndex);

/* The list entry inside the IRP is the driver's to use while it owns the request, so queueing
   needs no allocation and cannot fail. */
#define IRP_LINK(irp) (&(irp)->Tail.Overlay.ListEntry)
/* A write time-out is carried out as a cancel of the current write, so time-outs and cancels share
   one path through ClassicCancelWaitingWrite or ClassicCancelSendingWrite. */
static void WriteTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)DeferredContext;
    KIRQL irql;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* A DPC that was already queued when the write ended finds TIMER_NONE and does nothing, so it
       does not hit a later write that has no running timer. */
    PIRP irp = context->WriteTimerState == TIMER_RUNNING ? context->CurrentWrite : NULL;
    if (irp)
        context->WriteTimerState = TIMER_EXPIRED;
    KeReleaseSpinLock(&context->PortLock, irql);
    /* Called after the lock is released: IoCancelIrp runs the cancel routine at once, and that
       routine takes PortLock itself. */
    if (irp)
        IoCancelIrp(irp);
}

/* The purge guard's work item: a close waits for it, since it works on the port's context. */
static void PurgeWork(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)CallerPointer;
    UNREFERENCED_PARAMETER(Device);
    ClassicFinishTxPurge(context);
    /* Cleared as the last step, after the final use of the context, because a close takes the
       cleared flag as leave to go on. */
    InterlockedExchange(&context->TxPurgeWork, 0);
}

/* Runs when a purge has gone unanswered for PURGE_GUARD_MS. The settling is passed to a work item;
   without an adapter, or if the item cannot be queued, it is done right here in the DPC. */
static void PurgeTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)DeferredContext;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    PUSBSERIAL_DEVICE_EXTENSION adapter = context->Record ? RecordAdapterExtension(context->Record) : NULL;
    /* Set before the item is queued. Set afterwards, it could overwrite the zero of a work item
       that had already finished, and a close would wait for nothing. */
    InterlockedExchange(&context->TxPurgeWork, 1);
    if (!adapter || !QueueDriverWorkItem(adapter, PurgeWork, context, CriticalWorkQueue)) {
        ClassicFinishTxPurge(context);
        InterlockedExchange(&context->TxPurgeWork, 0);
    }
}

/* The time given with the XOFF counter ran out before enough bytes were received. */
static void XoffTimerDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    EndXoffCounter((PPORT_OPEN_CONTEXT)DeferredContext, STATUS_SERIAL_COUNTER_TIMEOUT);
}

/* Counts received bytes against the pending XOFF counter. With a counter of 10, a block of 4
   leaves 6 and a block of 7 leaves -1, which ends the request with success. The count is signed so
   that a block may overshoot. */
void ClassicXoffCounterReceived(PPORT_OPEN_CONTEXT Context, ULONG Length)
{
    if (!Context->TxReady || !Context->XoffIrp || Context->XoffRemaining <= 0)
        return;
    Context->XoffRemaining -= (LONG)Length;
    if (Context->XoffRemaining <= 0)
        EndXoffCounter(Context, STATUS_SUCCESS);
}

/* Prepares the transmit half of a port context. TxReady is set last, because the other routines
   take it as proof that the lock, the queue and the timers are initialised. */
void ClassicInitTransmit(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT PortDevice)
{
    KeInitializeSpinLock(&Context->PortLock);
    InitializeListHead(&Context->WriteQueue);
    KeInitializeTimer(&Context->WriteTimer);
    KeInitializeDpc(&Context->WriteDpc, WriteTimerDpc, Context);
    KeInitializeTimer(&Context->PurgeTimer);
    KeInitializeDpc(&Context->PurgeDpc, PurgeTimerDpc, Context);
    KeInitializeTimer(&Context->XoffTimer);
    KeInitializeDpc(&Context->XoffDpc, XoffTimerDpc, Context);
    Context->PortDeviceObject = PortDevice;
    Context->TxReady = TRUE;
}

/* Timers of a context that was not initialised must not be touched, hence the TxReady test.
   Cancelling a timer does not call back a DPC that is already queued. */
void ClassicStopTransmitTimers(PPORT_OPEN_CONTEXT Context)
{
    if (!Context->TxReady)
        return;
    KeCancelTimer(&Context->WriteTimer);
    KeCancelTimer(&Context->PurgeTimer);
    KeCancelTimer(&Context->XoffTimer);
}

/* The write time-out of Length bytes: in 64 bits, capped; at least 20 ms. A waiting write
 * without a pending purge gets 20 ms when no time-out is set. Under the port lock. */
static void StartWriteTimer(PPORT_OPEN_CONTEXT Context, ULONG Length, BOOLEAN Waiting)
{
    /* With a multiplier of 2, a constant of 100 and 50 bytes the time-out is 200 ms; with a
       multiplier of 0 and a constant of 5 it is raised to 20 ms. A large multiplier times the
       length would overflow 32 bits. */
    ULONG m = Context->Timeouts.WriteTotalTimeoutMultiplier, c = Context->Timeouts.WriteTotalTimeoutConstant;
    ULONGLONG ms;
    if (m || c)
        ms = (ULONGLONG)m * Length + c;
    else if (Waiting && !Context->TxPurgePending)
        ms = MIN_WRITE_TIMEOUT_MS;
    else
        return;
    if (ms < MIN_WRITE_TIMEOUT_MS)
        ms = MIN_WRITE_TIMEOUT_MS;
    if (ms > MAX_WRITE_TIMEOUT_MS)
        ms = MAX_WRITE_TIMEOUT_MS;
    Context->WriteTimerState = TIMER_RUNNING;
    SetTimerMs(&Context->WriteTimer, &Context->WriteDpc, ms);
}

/* Leaves the state as it is, so a caller can still see TIMER_EXPIRED afterwards. The cancel
   routines depend on this and set TIMER_NONE themselves once they have chosen the status. */
static void StopWriteTimer(PPORT_OPEN_CONTEXT Context)
{
    if (Context->WriteTimerState == TIMER_RUNNING)
        KeCancelTimer(&Context->WriteTimer);
}

/* True while the next write has to wait: the adapter is absent, gone or stopped, or an earlier
   purge is unsettled. In the last case new bytes could be caught by the purge meant for the old
   ones. */
static BOOLEAN CannotSend(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    return !adapter || Context->TxPurgePending || Context->AdapterGone || ReadBooleanAcquire(&adapter->Stopped);
}

/* Advances the port as far as it can go: takes requests off the queue, ends those that need no
   sending, and stops at one that is being sent or must wait. Then it tries to send a packet.
   Queueing, returned credit, a cancelled waiting write and a pipe reset call it, so it must cope
   with having nothing to do. */
void ClassicTransmitEngine(PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    if (!Context || !Context->TxReady)
        return;
    for (;;) {
        PIRP done = NULL, moreWrites = NULL;
        NTSTATUS doneStatus = STATUS_SUCCESS;
        BOOLEAN stop = FALSE;
        KeAcquireSpinLock(&Context->PortLock, &irql);
        PIRP irp = Context->CurrentWrite;
        /* A write already being sent or purged is left alone, but the code below the loop still
           runs. That is how newly returned credit gets the next packet of the same write out. */
        if (irp && Context->WriteState != WRITE_STATE_WAITING) {
            KeReleaseSpinLock(&Context->PortLock, irql);
            break;
        }
        /* A waiting write stays current and is tried again here before the queue is looked at, so
           it keeps its place. */
        if (!irp) {
            if (IsListEmpty(&Context->WriteQueue)) {
                Context->WriteState = WRITE_STATE_IDLE;
                KeReleaseSpinLock(&Context->PortLock, irql);
                break;
            }
            irp = IRP_OF(RemoveHeadList(&Context->WriteQueue));
            Context->CurrentWrite = irp;
        }
        Context->WriteState = WRITE_STATE_STARTING;
        StopWriteTimer(Context);
        Context->WriteTimerState = TIMER_NONE;
        /* The routine of the request's former place must go before the request changes place. A
           cancel that came earlier shows in the Cancel flag, and the engine then ends the request
           itself. */
        IoSetCancelRoutine(irp, NULL);
        ULONG length = WriteRequestLength(irp);
        if (ReadBooleanAcquire(&irp->Cancel)) {
            Context->WriteQueueCount -= (LONG)length;
            ForgetPrivateWrite(Context, irp);
            Context->CurrentWrite = NULL;
            Context->WriteState = WRITE_STATE_IDLE;
            done = irp;
            doneStatus = STATUS_CANCELLED;
        } else if (CannotSend(Context)) {
            IoSetCancelRoutine(irp, ClassicCancelWaitingWrite);
            Context->WriteState = WRITE_STATE_WAITING;
            /* The time allowed while waiting is worked out from the bytes of all counted writes,
               not just this one. The count is signed, so a value below zero is taken as zero. */
            StartWriteTimer(Context, (ULONG)(Context->WriteQueueCount > 0 ? Context->WriteQueueCount : 0), TRUE);
            stop = TRUE;
        } else {
            /* An XOFF counter ends as soon as a request other than its own character is started.
               It is noted here and ended after PortLock has been released. */
            if (Context->XoffIrp && irp != Context->XoffWrite)
                moreWrites = Context->XoffIrp;
            PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
            if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL) {
                /* An XOFF counter: its character goes out as a write of the driver's own, and
                 * the request waits for the bytes received after it. */
                SERIAL_XOFF_COUNTER x;
                memcpy(&x, irp->AssociatedIrp.SystemBuffer, 12);
                PIRP write = PrivateByteWrite(Context, irp, x.XoffChar);
                /* Without memory for the character the counter ends at once, and the loop goes on
                   with the next request. */
                if (!write) {
                    Context->CurrentWrite = NULL;
                    Context->WriteState = WRITE_STATE_IDLE;
                    done = irp;
                    doneStatus = STATUS_NO_MEMORY;
                } else {
                    /* The character's write is a request of its own beside the counter, so the
                       port device has to count it as well. */
                    EnterRequest(DeviceExt(Context->PortDeviceObject));
                    Context->XoffIrp = irp;
                    Context->XoffRemaining = x.Counter;
                    Context->XoffWrite = write;
                    /* The counter was queued with a length of 0; its one byte joins the count now,
                       and completion takes WriteLength, here 1, off again. */
                    Context->WriteQueueCount += 1;
                    SetTimerMs(&Context->XoffTimer, &Context->XoffDpc, x.Timeout);
                    /* The counter is now neither queued nor current, so it needs its own cancel
                       routine. */
                    IoSetCancelRoutine(irp, ClassicCancelXoffCounter);
                    /* From here irp, length and sp describe the private write, so the branch below
                       starts sending it in this same pass. */
                    irp = write;
                    Context->CurrentWrite = write;
                    length = 1;
                    sp = IoGetCurrentIrpStackLocation(irp);
                }
            }
            if (!done && sp->MajorFunction == IRP_MJ_WRITE) {
                irp->IoStatus.Information = 0;
                Context->WriteState = WRITE_STATE_SENDING;
                IoSetCancelRoutine(irp, ClassicCancelSendingWrite);
                /* WritePointer and WriteRemaining follow what has been delivered, and WriteDropped
                   collects what a purge discarded. The caller is told WriteLength less
                   WriteDropped, so these fields must stay in step. */
                Context->WritePointer = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
                Context->WriteRemaining = length;
                Context->WriteLength = length;
                Context->WriteDropped = 0;
                Context->WriteStatus = STATUS_SUCCESS;
                StartWriteTimer(Context, length, FALSE);
                stop = TRUE;
            } else if (!done && sp->MajorFunction == IRP_MJ_FLUSH_BUFFERS) {
                /* A flush carries no data. Its turn comes after the writes queued before it have
                   ended, so reaching this point is all it waited for. */
                Context->CurrentWrite = NULL;
                Context->WriteState = WRITE_STATE_IDLE;
                done = irp;
            } else if (!done) {
                Context->CurrentWrite = NULL;
                Context->WriteState = WRITE_STATE_IDLE;
                done = irp;
                doneStatus = STATUS_UNSUCCESSFUL;
            }
        }
        /* Requests are ended without PortLock held, because completing an IRP can run code that
           comes straight back into this driver. */
        KeReleaseSpinLock(&Context->PortLock, irql);
        if (moreWrites)
            EndXoffCounter(Context, STATUS_SERIAL_MORE_WRITES);
        if (done)
            FinishQueuedRequest(done, doneStatus, 0);
        if (stop)
            break;
    }
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    KeAcquireSpinLock(&Context->PortLock, &irql);
    BOOLEAN writing = Context->CurrentWrite != NULL;
    KeReleaseSpinLock(&Context->PortLock, irql);
    /* A waiting write passes this test too; ClassicSendDataPacket checks for SENDING under the
       locks and sends nothing for it. */
    if (adapter && writing)
        ClassicSendDataPacket(adapter, Context->PortIndex);
}

/* Puts a request on the write queue, pending, counted on the port device. */
static NTSTATUS QueueWriteRequest(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp, ULONG Length, BOOLEAN Head)
{
    KIRQL cancelIrql, irql;
    /* Set before the request is on the queue, as it can be cancelled or completed from the moment
       the locks are released. */
    QUEUED_REQUEST_DEVICE(Irp) = Port;
    /* Cancel lock first, then PortLock. ClassicCancelQueuedWrite is entered with the cancel lock
       held and takes PortLock next, so the opposite order here could deadlock. */
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLock(&Context->PortLock, &irql);
    if (Head)
        InsertHeadList(&Context->WriteQueue, IRP_LINK(Irp));
    else
        InsertTailList(&Context->WriteQueue, IRP_LINK(Irp));
    Context->WriteQueueCount += (LONG)Length;
    /* Marked while the locks still keep others away. After their release the request may already
       have ended, so it is not touched again and the return value is a fixed STATUS_PENDING. */
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, ClassicCancelQueuedWrite);
    KeReleaseSpinLock(&Context->PortLock, irql);
    IoReleaseCancelSpinLock(cancelIrql);
    ClassicTransmitEngine(Context);
    return STATUS_PENDING;
}

/* Conditions for a write. A flush makes its own checks in ClassicFlush, since it has no system
   buffer. */
static BOOLEAN UsablePort(PUSBSERIAL_DEVICE_EXTENSION Ext, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    return !Ext->IsAdapter && Ext->Open && Context && Context->TxReady && Irp->AssociatedIrp.SystemBuffer;
}

/* The request is counted before the context is looked up. On refusal the count is given back here;
   once queued, the request keeps it while it is pending. */
NTSTATUS ClassicWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    if (!UsablePort(ext, context, Irp)) {
        CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        LeaveRequest(ext);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return QueueWriteRequest(Device, context, Irp, WriteRequestLength(Irp), FALSE);
}

/* Queues the flush behind the writes with a length of 0, so it ends when its turn comes. Unlike a
   write, it is refused when the adapter is absent instead of waiting for it. */
NTSTATUS ClassicFlush(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    /* Tested before the open and presence checks, so a port with this flag answers a flush with
       success even without an adapter. */
    if (context && (context->RunFlags & TARN_PORTFLAG_IGNORE_FLUSH)) {
        CompleteIrp(Irp, STATUS_SUCCESS, 0);
        LeaveRequest(ext);
        return STATUS_SUCCESS;
    }
    if (ext->IsAdapter || !ext->Open || !context || !context->TxReady || !ClassicPresentAdapter(ext->Record)) {
        CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
        LeaveRequest(ext);
        return STATUS_INVALID_DEVICE_REQUEST;
    }
    return QueueWriteRequest(Device, context, Irp, 0, FALSE);
}

/* Takes its turn behind earlier writes. The length is 0 because its character becomes a separate
   write, counted when the engine starts the counter. */
NTSTATUS ClassicQueueXoffCounter(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    return QueueWriteRequest(Port, Context, Irp, 0, FALSE);
}

/* The character travels in a private write put at the head of the queue: it passes the queued
   writes but not the current one. Success means that it was queued, not that it has been sent. */
NTSTATUS ClassicQueueImmediateChar(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    PIRP write = PrivateByteWrite(Context, Irp, *(PUCHAR)Irp->AssociatedIrp.SystemBuffer);
    if (!write)
        return STATUS_NO_MEMORY;
    EnterRequest(DeviceExt(Port));
    /* Set before queueing, because the engine can start the write, and it can even end, before
       QueueWriteRequest returns. */
    Context->ImmediateIrp = write;
    QueueWriteRequest(Port, Context, write, 1, TRUE);
    return STATUS_SUCCESS;
}

/* Entered with the cancel lock held. The request is unlinked and its bytes are taken off the count
   under PortLock, and it is completed after both locks are released. */
static void ClassicCancelQueuedWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    if (context) {
        KeAcquireSpinLock(&context->PortLock, &irql);
        RemoveEntryList(IRP_LINK(Irp));
        context->WriteQueueCount -= (LONG)WriteRequestLength(Irp);
        ForgetPrivateWrite(context, Irp);
        KeReleaseSpinLock(&context->PortLock, irql);
    }
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    FinishQueuedRequest(Irp, STATUS_CANCELLED, 0);
}

/* Ends a write that was current but could not be sent. None of its bytes went out, so it ends with
   a length of 0. */
static void ClassicCancelWaitingWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    if (!context)
        return;
    KeAcquireSpinLock(&context->PortLock, &irql);
    /* The cancel lock was given up before PortLock was taken, so the engine may have taken up the
       write in between. Then it is no longer this routine's to end. */
    if (context->CurrentWrite != Irp || context->WriteState != WRITE_STATE_WAITING) {
        KeReleaseSpinLock(&context->PortLock, irql);
        return;
    }
    /* The timer is stopped first and its state read second: TIMER_EXPIRED survives the stop and
       turns the status into STATUS_TIMEOUT. */
    StopWriteTimer(context);
    NTSTATUS status = context->WriteTimerState == TIMER_EXPIRED ? STATUS_TIMEOUT : STATUS_CANCELLED;
    context->WriteTimerState = TIMER_NONE;
    context->WriteState = WRITE_STATE_IDLE;
    context->CurrentWrite = NULL;
    context->WriteQueueCount -= (LONG)WriteRequestLength(Irp);
    ForgetPrivateWrite(context, Irp);
    KeReleaseSpinLock(&context->PortLock, irql);
    /* The next write starts before this one ends: once it has ended, the program may close
     * the port and its context is gone. */
    ClassicTransmitEngine(context);
    FinishQueuedRequest(Irp, status, 0);
}

/* Does not complete the write, because the adapter may hold bytes of it. It moves the write to
   PURGING and starts a purge; ClassicCompleteWriteIfDone ends it later, with the status saved
   here, once bytes and credit are settled. */
static void ClassicCancelSendingWrite(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    if (!context)
        return;
    KeAcquireSpinLock(&context->PortLock, &irql);
    if (context->CurrentWrite != Irp || context->WriteState != WRITE_STATE_SENDING) {
        KeReleaseSpinLock(&context->PortLock, irql);
        return;
    }
    StopWriteTimer(context);
    context->WriteStatus = context->WriteTimerState == TIMER_EXPIRED ? STATUS_TIMEOUT : STATUS_CANCELLED;
    context->WriteTimerState = TIMER_NONE;
    context->WriteState = WRITE_STATE_PURGING;
    /* PurgeByApplication comes from ClassicPurgeTransmit and is used up here, so that a later
       time-out or ordinary cancel sends 1 again. */
    UCHAR parameter = context->PurgeByApplication ? 3 : 1;
    context->PurgeByApplication = FALSE;
    /* Set before the command goes out, so that the reply and the guard timer both find the purge
       pending. It also makes CannotSend hold back the next write. */
    context->TxPurgePending = TRUE;
    KeReleaseSpinLock(&context->PortLock, irql);
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(context->Record);
    if (adapter && (adapter->ProductInfo.Capabilities & CLASSIC_CAP_TX_PURGE)) {
        /* Armed before the command is sent, so a lost reply cannot leave the write hanging. If the
           command fails, the timer is cancelled and the purge is settled at once, as for an
           adapter without the capability. */
        SetTimerMs(&context->PurgeTimer, &context->PurgeDpc, PURGE_GUARD_MS);
        if (NT_SUCCESS(ClassicExtendedCommand(context, CLASSIC_EXT_TX_PURGE, parameter, FALSE)))
            return;
        KeCancelTimer(&context->PurgeTimer);
    }
    ClassicFinishTxPurge(context);
}

/* Settles a purge the adapter did not answer: what it still held counts as dropped. */
static void ClassicFinishTxPurge(PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    /* A reply that has come in has set the counts already, and this must not overwrite them. A
       second call finds no purge pending and changes nothing either. */
    if (!Context->TxPurgePending || Context->TxPurgeReplied) {
        KeReleaseSpinLock(&Context->PortLock, irql);
        return;
    }
    /* Credit not yet returned stands for bytes in the adapter. With a full credit of 4096, 3000
       left and 500 bytes unsent, 1096 are missing and 1596 count as dropped, so a write of 5000
       bytes reports 3404. */
    ULONG missing = Context->FullTxCredit > Context->TxCredit ? Context->FullTxCredit - Context->TxCredit : 0;
    Context->WriteDropped = Context->WriteRemaining + missing;
    Context->WriteRemaining = 0;
    Context->TxPurgePending = FALSE;
    KeReleaseSpinLock(&Context->PortLock, irql);
    /* Brings the credit up to full, which lets the write complete. It takes PortLock itself and so
       has to come after the release. */
    ClassicAddTxCredit(Context, missing);
}

/* The adapter's answer to a transmit purge: the bytes it dropped, and what was not yet sent. */
void ClassicTxPurgeReplied(PPORT_OPEN_CONTEXT Context, ULONG Dropped)
{
    if (Context->TxReady)
        KeCancelTimer(&Context->PurgeTimer);
    /* A packet of the port still on its way has reached the adapter: what of it the purge
     * dropped is in Dropped, the rest goes onto the line. Its completion settles it. */
    ULONG onTheWay = 0;
    PUSBSERIAL_DEVICE_EXTENSION adapter = Context->Record ? RecordAdapterExtension(Context->Record) : NULL;
    /* Limited to WriteRemaining so that the unsigned subtraction below cannot wrap. */
    if (adapter && adapter->PacketBusy && adapter->PacketPort == Context->PortIndex)
        onTheWay = adapter->PacketBytes < Context->WriteRemaining ? adapter->PacketBytes : Context->WriteRemaining;
    /* With 1000 bytes remaining, a packet of 400 on its way and 50 reported dropped, WriteDropped
       becomes 650 and WriteRemaining 400. The packet's completion then brings the remainder to 0. */
    Context->WriteDropped = Context->WriteRemaining - onTheWay + Dropped;
    Context->WriteRemaining = onTheWay;
    Context->TxPurgeDropped = (USHORT)Dropped;
    /* Keeps the guard from settling the purge a second time. TxPurgePending stays set here, so the
       write cannot complete yet. */
    Context->TxPurgeReplied = TRUE;
}

/* Credit coming back means that the adapter's buffer has drained, so this can both finish the
   current write and allow its next packet. */
void ClassicAddTxCredit(PPORT_OPEN_CONTEXT Context, ULONG Credit)
{
    KIRQL irql;
    if (!Context->TxReady) {
        /* The lock is not initialised before TxReady, so the credit is simply added. */
        Context->TxCredit += Credit;
        return;
    }
    KeAcquireSpinLock(&Context->PortLock, &irql);
    Context->TxCredit += Credit;
    /* Never more than the adapter's buffer: credit of a former session (a record sent just
     * before the adapter left) would otherwise overrun it. */
    if (Context->FullTxCredit && Context->TxCredit > Context->FullTxCredit)
        Context->TxCredit = Context->FullTxCredit;
    KeReleaseSpinLock(&Context->PortLock, irql);
    ClassicCompleteWriteIfDone(Context);
}

/* Ends the current write once its bytes are handed over, no purge is pending and the full credit
   is back, meaning the adapter's buffer is empty. With TARN_PORTFLAG_FAST_WRITES it does not wait
   for the credit. */
static void ClassicCompleteWriteIfDone(PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    PIRP done = NULL;
    BOOLEAN empty = FALSE;
    NTSTATUS status = STATUS_SUCCESS;
    ULONG_PTR result = 0;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    PIRP irp = Context->CurrentWrite;
    if (irp && Context->WriteState != WRITE_STATE_WAITING && Context->WriteState != WRITE_STATE_STARTING &&
        !Context->TxPurgePending && Context->WriteRemaining == 0 &&
        ((Context->RunFlags & TARN_PORTFLAG_FAST_WRITES) || Context->TxCredit >= Context->FullTxCredit)) {
        /* Whoever removes the cancel routine owns the completion. If it is gone while the write is
           SENDING, a cancel is under way and will move the write to PURGING. In PURGING the
           routine was used up by that cancel, so its absence is expected. */
        if (IoSetCancelRoutine(irp, NULL) || Context->WriteState == WRITE_STATE_PURGING) {
            StopWriteTimer(Context);
            Context->WriteTimerState = TIMER_NONE;
            Context->WriteQueueCount -= (LONG)Context->WriteLength;
            /* A write of 1000 bytes with 300 dropped reports 700. The comparison keeps the
               unsigned result from wrapping. */
            result = Context->WriteLength > Context->WriteDropped ? Context->WriteLength - Context->WriteDropped : 0;
            status = Context->WriteStatus;
            ForgetPrivateWrite(Context, irp);
            Context->CurrentWrite = NULL;
            Context->WriteState = WRITE_STATE_IDLE;
            done = irp;
            /* Decided and latched under the lock, as writers queue under it. */
            empty = Context->WriteQueueCount == 0 && (Context->WaitMask & SERIAL_EV_TXEMPTY);
            if (empty)
                Context->LatchedEvents |= SERIAL_EV_TXEMPTY;
        }
    }
    KeReleaseSpinLock(&Context->PortLock, irql);
    if (done)
        FinishQueuedRequest(done, status, result);
    if (empty)
        CompleteWaitOnMask(Context);
    /* Runs even when nothing was completed: for a write still being sent, this is what gets its
       next packet out. */
    ClassicTransmitEngine(Context);
}

/* Credit the port must hold before a packet is sent, so that a trickle of returned credit does not
   turn into many tiny packets. In control pipe mode with a packet size of 8, a full credit of 4096
   gives 1024, and a full credit of 4 gives 4. */
static ULONG SendThreshold(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    ULONG threshold = CLASSIC_CHUNK;
    if (Adapter->ControlPipeMode && Adapter->DeviceDescriptor.bMaxPacketSize0)
        threshold = Adapter->DeviceDescriptor.bMaxPacketSize0;
    if (Context->FullTxCredit / 4 > threshold)
        threshold = Context->FullTxCredit / 4;
    /* Never above the whole buffer: a small buffer would never reach it. */
    if (threshold > Context->FullTxCredit)
        threshold = Context->FullTxCredit;
    return threshold;
}

/* Sends at most one packet for the port. Under DataLock it claims the adapter through PacketBusy;
   the transfer itself starts after the locks are released. */
static void ClassicSendDataPacket(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG PortIndex)
{
    PADAPTER_RECORD record = Adapter->Record;
    KIRQL irql, portIrql;
    if (!record || PortIndex >= USBSERIAL_MAX_PORTS)
        return;
    /* DataLock is taken outside PortLock, so code that holds a PortLock must not come here. */
    KeAcquireSpinLock(&Adapter->DataLock, &irql);
    PPORT_OPEN_CONTEXT c = PortContextNow(record, PortIndex);
    /* If a packet is in flight nothing is lost by returning: its completion goes round the ports
       and comes to this one in turn. */
    if (!c || !c->TxReady || ReadBooleanAcquire(&Adapter->Removed) || ReadBooleanAcquire(&Adapter->Stopped) || Adapter->PacketBusy) {
        KeReleaseSpinLock(&Adapter->DataLock, irql);
        return;
    }
    KeAcquireSpinLock(&c->PortLock, &portIrql);
    ULONG n = 0;
    PUCHAR packet = NULL;
    /* A transmit error only keeps the port out of the round after a failed packet; the
     * engine's next run for the port (new credit, a new request) sends again. */
    if (c->CurrentWrite && c->WriteState == WRITE_STATE_SENDING && !c->AdapterGone) {
        /* With ample credit, a write of 10000 bytes goes as packets of 4095, 4095 and 1810. */
        n = c->WriteRemaining < c->TxCredit ? c->WriteRemaining : c->TxCredit;
        if (n > CLASSIC_MAX_PACKET_DATA)
            n = CLASSIC_MAX_PACKET_DATA;
        /* The threshold is compared with the credit, not with the packet: a write of 5 bytes goes
           at once when there is enough credit. */
        if (c->TxCredit < SendThreshold(Adapter, c))
            n = 0;
        if (n)
            packet = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, n + 2, TARN_POOL_TAG);
        if (packet) {
            /* The header holds a 12-bit length and the port in the low three bits. 1000 bytes
               (0x3E8) for port 2 give 0x1A and 0xE8. A length above 4095 or a port above 7 would
               not fit. */
            packet[0] = (UCHAR)(((n >> 8) << 3) | PortIndex);
            packet[1] = (UCHAR)(n & 0xFF);
            /* WritePointer and WriteRemaining are not moved here. The completion moves them by
               what was really transferred, so a failed packet is sent again from the same place. */
            RtlCopyMemory(packet + 2, c->WritePointer, n);
            c->RecentBytes = c->RecentBytes + n > CLASSIC_CHUNK ? CLASSIC_CHUNK : c->RecentBytes + n;
            /* Charged at hand-over, so that the next packet cannot count on the same buffer space.
               Adapters with CLASSIC_CAP_NO_RX_COUNTS are not charged, and their credit is not
               given back on failure either. */
            if (!(Adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS))
                c->TxCredit -= n;
            Adapter->LastPortServed = PortIndex;
            Adapter->PacketBusy = TRUE;
            /* Port and size stay valid while PacketBusy is set; the completion and
               ClassicTxPurgeReplied read them. */
            Adapter->PacketPort = PortIndex;
            Adapter->PacketBytes = n;
        }
    }
    KeReleaseSpinLock(&c->PortLock, portIrql);
    KeReleaseSpinLock(&Adapter->DataLock, irql);
    if (!packet)
        return;

    NTSTATUS status = STATUS_NO_MEMORY;
    if (Adapter->ControlPipeMode) {
        PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                               TARN_POOL_TAG);
        if (urb) {
            PIRP irp;
            RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
            UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                  USBD_TRANSFER_DIRECTION_OUT, 0, CLASSIC_VREQ_SEND, 0, 0, packet, NULL, n + 2, NULL);
            /* The byte count n travels with the request for the completion routine. A returned irp
               means that the completion now owns the packet and the URB, whatever the status;
               without one, both are freed here. */
            status = SubmitUrbAsync(Adapter->Self, urb, &irp, ClassicDataPacketComplete, Adapter,
                                    (PVOID)(ULONG_PTR)n);
            if (irp)
                return;
            ExFreePoolWithTag(urb, TARN_POOL_TAG);
        }
    } else {
        PIRP irp = IoAllocateIrp(Adapter->Self->StackSize, FALSE);
        if (irp) {
            status = BuildBulkTransferUrb(Adapter->Self, Adapter->BulkOut[0], packet, n + 2,
                                          USBD_TRANSFER_DIRECTION_OUT, ClassicDataPacketComplete, Adapter, irp);
            if (NT_SUCCESS(status)) {
                /* Kept in the driver's own stack location, where the completion routine reads it
                   back. */
                IoGetCurrentIrpStackLocation(irp)->Parameters.Others.Argument3 = (PVOID)(ULONG_PTR)n;
                /* Counted before the call, because the completion routine, which gives the count
                   back, can run before IoCallDriver returns. */
                EnterRequest(Adapter);
                IoCallDriver(Adapter->LowerDevice, irp);
                return;
            }
        }
    }
    UNREFERENCED_PARAMETER(status);
    /* Not sent: the credit comes back and the write stays current for the next try. */
    ExFreePoolWithTag(packet, TARN_POOL_TAG);
    KeAcquireSpinLock(&Adapter->DataLock, &irql);
    if (!(Adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS))
        c->TxCredit += n;
    Adapter->PacketBusy = FALSE;
    KeReleaseSpinLock(&Adapter->DataLock, irql);
}

/* The bulk-out pipe after a failed packet: once its reset has worked, interrupt polling (which
 * the failure ended, and with it returned credit and reception) runs again, and the ports whose
 * packet failed send again. A reset that gave up leaves the adapter to its next start. */
static void BulkOutReset(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, UCHAR CallerByte, PVOID CallerValue,
                         BOOLEAN GaveUp)
{
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(CallerByte);
    UNREFERENCED_PARAMETER(CallerValue);
    PADAPTER_RECORD record = Adapter->Record;
    if (GaveUp || ReadBooleanAcquire(&Adapter->Removed) || ReadBooleanAcquire(&Adapter->Stopped) || !record)
        return;
    /* Polling comes first, because it brings back the credit that the ports below need for
       sending. */
    ClassicResumeInterruptPolling(Adapter);
    for (ULONG i = 0; i < record->PortCount && i < USBSERIAL_MAX_PORTS; i++) {
        PPORT_OPEN_CONTEXT c = PortContextNow(record, i);
        /* Ports without an error need no push here. TxError itself stays set until a packet of the
           port succeeds. */
        if (c && c->TxReady && c->TxError)
            ClassicTransmitEngine(c);
    }
}

/* Without a bulk-out pipe there is nothing to reset, and BulkOutReset is not queued. */
void ClassicResetBulkOut(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (Adapter->BulkOut[0])
        QueueResetPipe(Adapter, NULL, Adapter->BulkOut[0], RESET_BULK_OUT, BulkOutReset, NULL, FALSE);
}

/* End of a data packet in either mode: it books the delivered bytes on the port, starts recovery
   after a failure, frees the transfer, and keeps the adapter busy by offering the next packet to
   the ports in turn. */
static NTSTATUS ClassicDataPacketComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Ctx)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = (PUSBSERIAL_DEVICE_EXTENSION)Ctx;
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(Irp);
    PURB urb = (PURB)own->Parameters.Others.Argument2;
    ULONG n = (ULONG)(ULONG_PTR)own->Parameters.Others.Argument3;
    /* Read while PacketBusy is still set; once that is cleared, the next packet overwrites it. */
    ULONG port = adapter->PacketPort;
    PVOID buffer;
    ULONG transferred;
    KIRQL irql;
    UNREFERENCED_PARAMETER(Device);
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        buffer = urb->UrbBulkOrInterruptTransfer.TransferBuffer;
        transferred = urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
    } else {
        buffer = urb->UrbControlVendorClassRequest.TransferBuffer;
        transferred = urb->UrbControlVendorClassRequest.TransferBufferLength;
    }
    BOOLEAN good = NT_SUCCESS(Irp->IoStatus.Status) && USBD_SUCCESS(urb->UrbHeader.Status) && !ReadBooleanAcquire(&Irp->Cancel);
    /* The two header bytes are not data: a transfer of 1002 bytes delivered 1000, and one of 2 or
       fewer delivered none. */
    ULONG sent = transferred > 2 ? transferred - 2 : 0;
    if (sent > n)
        sent = n;
    PADAPTER_RECORD record = adapter->Record;
    PPORT_OPEN_CONTEXT c = record ? PortContextNow(record, port) : NULL;
    if (c && c->TxReady) {
        KeAcquireSpinLock(&c->PortLock, &irql);
        if (good) {
            c->TxError = FALSE;
        } else {
            /* The unsent part's credit comes back, unless the adapter has left: the credit
             * was then set anew for the adapter that returns. */
            if (!ReadBooleanAcquire(&Irp->Cancel) && !c->AdapterGone && !(adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS)) {
                /* If 600 of 1000 bytes arrived, 400 come back as credit; the other 600 occupy the
                   adapter's buffer until it reports them. */
                c->TxCredit += n - sent;
                if (c->TxCredit > c->FullTxCredit)
                    c->TxCredit = c->FullTxCredit;
            }
            c->TxError = TRUE;
        }
        /* A purge settled while the packet was in flight may have lowered WriteRemaining, even to
           0. Without the limit the subtraction would wrap. */
        if (sent > c->WriteRemaining)
            sent = c->WriteRemaining;
        c->WriteRemaining -= sent;
        c->WritePointer += sent;
        c->BytesSent += sent;
        /* After a purge's reply nothing more of the write goes: what the packet did not
         * deliver is dropped. */
        if (c->WriteState == WRITE_STATE_PURGING && (c->TxPurgeReplied || !c->TxPurgePending)) {
            c->WriteDropped += c->WriteRemaining;
            c->WriteRemaining = 0;
        }
        KeReleaseSpinLock(&c->PortLock, irql);
    }
    if (!good) {
        /* Polling is stopped until the pipe works again, and BulkOutReset resumes it. For a packet
           that was itself cancelled, polling is left as it is. */
        if (!ReadBooleanAcquire(&Irp->Cancel))
            CancelInterruptTransfer(adapter);
        ClassicResetBulkOut(adapter);
    }
    ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    ExFreePoolWithTag(urb, TARN_POOL_TAG);
    IoFreeIrp(Irp);
    KeAcquireSpinLock(&adapter->DataLock, &irql);
    /* Cleared before the round below, because ClassicSendDataPacket refuses to send while it is
       set. */
    adapter->PacketBusy = FALSE;
    KeReleaseSpinLock(&adapter->DataLock, irql);
    /* The next packet goes to the next port in turn. */
    ULONG ports = record ? record->PortCount : 0;
    /* With four ports and a packet just sent for port 2, the order is 3, 0, 1, 2, so a busy port
       cannot shut out the others. The loop stops once a packet has gone out; with no ports it does
       not run, which also avoids a modulo by zero. */
    for (ULONG k = 1; k <= ports && !adapter->PacketBusy; k++) {
        ULONG i = (port + k) % ports;
        PPORT_OPEN_CONTEXT other = PortContextNow(record, i);
        if (other && other->TxReady && !other->TxError)
            ClassicSendDataPacket(adapter, i);
    }
    /* Comes after the round, since it also runs the engine and could otherwise send for the same
       port again ahead of the others. */
    if (c && c->TxReady && !c->TxError)
        ClassicCompleteWriteIfDone(c);
    /* Comes after the last use of the adapter, because the count keeps it in place until then. */
    LeaveRequest(adapter);
    /* The IRP has been freed above, so the I/O manager must not go on with its completion. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

void ClassicCancelWrites(PPORT_OPEN_CONTEXT Context)
{
    CancelQueue(Context, &Context->WriteQueue, &Context->CurrentWrite);
}

/* Discards what is being sent. A current write is cancelled, and its cancel routine does the
   purging; the queue is not touched here. Without one, bytes of finished writes may still be in
   the adapter, and those are purged directly. */
void ClassicPurgeTransmit(PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    if (!Context->TxReady)
        return;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    PIRP current = Context->CurrentWrite;
    if (current)
        Context->PurgeByApplication = TRUE;
    KeReleaseSpinLock(&Context->PortLock, irql);
    if (current) {
        IoCancelIrp(current);
        return;
    }
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    /* Full credit means that the adapter holds nothing, so there is nothing to purge. */
    if (!adapter || !(adapter->ProductInfo.Capabilities & CLASSIC_CAP_TX_PURGE) || Context->TxPurgePending ||
        Context->TxCredit >= Context->FullTxCredit)
        return;
    Context->TxPurgePending = TRUE;
    SetTimerMs(&Context->PurgeTimer, &Context->PurgeDpc, PURGE_GUARD_MS);
    /* The result is not needed: if the command fails, the guard timer settles the purge all the
       same. */
    ClassicExtendedCommand(Context, CLASSIC_EXT_TX_PURGE, 3, TRUE);
    /* Waits at most about 1.2 seconds, in steps of 12 ms, so the caller must be running where it
       may sleep. */
    for (ULONG i = 0; i < 100 && Context->TxPurgePending; i++)
        DelayExecutionMs(12);
}

void ClassicResetTxCredits(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    UNREFERENCED_PARAMETER(Record);
    /* Nothing more goes to the departing adapter: the credit given back below is for the
     * adapter that returns. */
    Context->AdapterGone = TRUE;
    if (!Context->TxReady)
        return;
    /* The current write and a purge are set and ended under the port's lock. */
    KeAcquireSpinLock(&Context->PortLock, &irql);
    /* A write with a pending purge has been cancelled and must not be sent again; the PURGING
       branch below deals with it. */
    PIRP irp = Context->TxPurgePending ? NULL : Context->CurrentWrite;
    BOOLEAN finished = FALSE;
    if (irp && Context->WriteState == WRITE_STATE_SENDING) {
        /* Bytes handed over and not confirmed are sent again when the adapter returns. */
        ULONG unconfirmed = Context->FullTxCredit > Context->TxCredit ? Context->FullTxCredit - Context->TxCredit : 0;
        PUCHAR start = (PUCHAR)irp->AssociatedIrp.SystemBuffer;
        ULONG back = (ULONG)(Context->WritePointer - start);
        /* With fast writes, part of the unconfirmed bytes can belong to an earlier write. The
           limit keeps WritePointer from moving back past the start of this buffer. */
        if (unconfirmed > back)
            unconfirmed = back;
        Context->TxCredit = Context->FullTxCredit;
        /* With a full credit of 4096, 3096 left and 5000 bytes handed over, the write goes back to
           byte 4000 and has 1000 more to send. */
        Context->WriteRemaining += unconfirmed;
        Context->WritePointer -= unconfirmed;
        /* Nothing remaining even after the step back means that the adapter confirmed the whole
           write, so it can end now. */
        finished = Context->WriteRemaining == 0;
    }
    PIRP purging = Context->CurrentWrite;
    if (purging && Context->WriteState == WRITE_STATE_PURGING) {
        /* A cancelled write waits for the purge's answer and for the credit of what the adapter
         * held: neither comes from an adapter that left. What it held went with it. */
        ULONG unconfirmed = Context->FullTxCredit > Context->TxCredit ? Context->FullTxCredit - Context->TxCredit : 0;
        ULONG handed = (ULONG)(Context->WritePointer - (PUCHAR)purging->AssociatedIrp.SystemBuffer);
        /* Of 5000 bytes with 3000 handed over and 1000 unconfirmed, 2000 reached the line and 3000
           are lost. If the purge has already counted more as dropped, the larger number is kept. */
        ULONG onLine = handed > unconfirmed ? handed - unconfirmed : 0;
        ULONG lost = Context->WriteLength > onLine ? Context->WriteLength - onLine : 0;
        if (Context->WriteDropped + Context->WriteRemaining > lost)
            lost = Context->WriteDropped + Context->WriteRemaining;
        Context->WriteDropped = lost;
        Context->WriteRemaining = 0;
        Context->TxCredit = Context->FullTxCredit;
        /* Both flags are cleared so that the write can complete and the next one can start. A
           guard timer that fires later finds no purge pending. */
        Context->TxPurgePending = FALSE;
        Context->TxPurgeReplied = FALSE;
        finished = TRUE;
    }
    KeReleaseSpinLock(&Context->PortLock, irql);
    if (finished)
        ClassicCompleteWriteIfDone(Context);
}

/* A port that closes while its current write still waits for the adapter (a purge whose credit
 * has not come back): the write ends with its status and the bytes the adapter took, so that no
 * request stays pending on a context that goes away. Queued requests are cancelled. */
void ClassicAbandonWrites(PPORT_OPEN_CONTEXT Context)
{
    KIRQL cancelIrql, irql;
    if (!Context->TxReady)
        return;
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLock(&Context->PortLock, &irql);
    PIRP irp = Context->CurrentWrite;
    NTSTATUS status = STATUS_CANCELLED;
    ULONG_PTR result = 0;
    /* Same ownership rule as in ClassicCompleteWriteIfDone: if a cancel routine is already on its
       way for a write not yet in PURGING, the write is left to it. */
    if (irp && (IoSetCancelRoutine(irp, NULL) || Context->WriteState == WRITE_STATE_PURGING)) {
        StopWriteTimer(Context);
        Context->WriteTimerState = TIMER_NONE;
        if (Context->WriteState == WRITE_STATE_PURGING || Context->WriteState == WRITE_STATE_SENDING) {
            /* A write of 1000 bytes with 400 still to send reports 600. One whose purge is settled
               has nothing remaining and 650 dropped, and reports 350. A write that was only
               waiting reports 0. */
            ULONG lost = Context->WriteDropped > Context->WriteRemaining ? Context->WriteDropped
                                                                         : Context->WriteRemaining;
            result = Context->WriteLength > lost ? Context->WriteLength - lost : 0;
            if (Context->WriteState == WRITE_STATE_PURGING)
                status = Context->WriteStatus;
        }
        Context->WriteQueueCount -= (LONG)WriteRequestLength(irp);
        ForgetPrivateWrite(Context, irp);
        Context->CurrentWrite = NULL;
        Context->WriteState = WRITE_STATE_IDLE;
    } else {
        irp = NULL;
    }
    KeReleaseSpinLock(&Context->PortLock, irql);
    IoReleaseCancelSpinLock(cancelIrql);
    if (irp)
        FinishQueuedRequest(irp, status, result);
    ClassicCancelWrites(Context);
}
