/* Reading from classic ports: reads are served from the receive ring, at once when they can be
 * and otherwise by a poll from a work item every 1 to 10 ms that also runs their total and
 * interval time-outs; receive purges. */
#include "driver/classic/classic.h"

/* ClassicQueryRxPending sleeps 1 ms per pass, so this bounds its wait for the adapter's answer to
   about half a second. */
#define QUERY_POLLS 500
#define AT_ONCE_WAIT_MS 500
#define POLL_DELAY_MAX 10
/* In units of 100 ns: 20 * 10000 = 200000, which is 20 ms. */
#define PENDING_GRACE (20LL * 10000)

#define IRP_LINK(irp) (&(irp)->Tail.Overlay.ListEntry)
static DRIVER_CANCEL ClassicCancelQueuedRead;
static DRIVER_CANCEL ClassicMarkReadCancelled;
static void StartReadPoll(PPORT_OPEN_CONTEXT Context);

static void ClassicReadPoll(PDEVICE_OBJECT Device, PVOID CallerPointer);

/* The timer's DPC runs at DISPATCH_LEVEL, where the poll cannot run because it may sleep, so the
   pass is handed to a work item. */
static void ReadPollDpc(PKDPC Dpc, PVOID DeferredContext, PVOID Arg1, PVOID Arg2)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)DeferredContext;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Arg1);
    UNREFERENCED_PARAMETER(Arg2);
    if (!QueueDriverWorkItem(DeviceExt(context->PortDeviceObject), ClassicReadPoll, context, DelayedWorkQueue))
        context->PollQueued = FALSE;
}

void ClassicInitRead(PPORT_OPEN_CONTEXT Context)
{
    InitializeListHead(&Context->ReadQueue);
    KeInitializeTimer(&Context->PollTimer);
    KeInitializeDpc(&Context->PollDpc, ReadPollDpc, Context);
}

/* Copies what the ring holds into the current read; more reception may then fit. */
static ULONG ClassicReadFromRing(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = Context->Record ? RecordAdapterExtension(Context->Record) : NULL;
    KIRQL irql;
    /* The receive completion fills the ring under this lock, so taking bytes out has to hold it
       too. */
    if (adapter)
        KeAcquireSpinLock(&adapter->DataLock, &irql);
    ULONG n = RingBufferGet(Context->ReadPosition, Context->ReadToRead, &Context->Ring);
    Context->ReadPosition += n;
    Context->ReadToRead -= n;
    if (adapter)
        KeReleaseSpinLock(&adapter->DataLock, irql);
    /* Called after the release because ClassicStartReceive takes the data lock itself. */
    if (n && ClassicPresentAdapter(Context->Record))
        ClassicStartReceive(adapter->Self);
    return n;
}

/* Asks the adapter whether it still holds received bytes and sleeps until the status record
   handler has stored the reply. A missing or unstarted adapter, a missing capability, a failed
   command and a time-out all give FALSE. */
BOOLEAN ClassicQueryRxPending(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    if (!adapter || !adapter->Started || !(adapter->ProductInfo.Capabilities & CLASSIC_CAP_RX_PENDING_QUERY))
        return FALSE;
    /* Both flags are set before the command goes out, since the reply may arrive before that call
       returns. */
    WriteBooleanRelease(&Context->RxQueryAnswer, FALSE);
    WriteBooleanRelease(&Context->RxQueryPending, TRUE);
    if (!NT_SUCCESS(ClassicExtendedCommand(Context, CLASSIC_EXT_RX_PENDING_QUERY, 0, TRUE))) {
        WriteBooleanRelease(&Context->RxQueryPending, FALSE);
        return FALSE;
    }
    for (ULONG i = 0; i < QUERY_POLLS && ReadBooleanAcquire(&Context->RxQueryPending) &&
                      ClassicPresentAdapter(Context->Record);
         i++)
        DelayExecutionMs(1);
    /* Sampled before the flag is cleared below; afterwards a time-out would look like an answer. */
    BOOLEAN answered = !ReadBooleanAcquire(&Context->RxQueryPending);
    WriteBooleanRelease(&Context->RxQueryPending, FALSE);
    return answered && ReadBooleanAcquire(&Context->RxQueryAnswer);
}

/* Sets up the current read: its time-outs, counts and position. Under nothing. */
static void BeginRead(PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    ULONG length = IoGetCurrentIrpStackLocation(Irp)->Parameters.Read.Length;
    ComputeReadTimeouts(Context, length);
    Context->FirstPass = TRUE;
    /* ReadLength minus ReadToRead is what the read has received so far; equal values mean that
       nothing has arrived. */
    Context->ReadLength = length;
    Context->ReadToRead = length;
    Context->ReadPosition = (PUCHAR)Irp->AssociatedIrp.SystemBuffer;
    Context->ReadIntervalRemaining = Context->ReadIntervalReload;
    Context->PollDelay = 1;
}

/* Completes the current read with what it holds and starts the next queued one. */
static void FinishRead(PPORT_OPEN_CONTEXT Context, NTSTATUS Status)
{
    KIRQL cancelIrql, irql;
    PDEVICE_OBJECT device = Context->PortDeviceObject;
    /* The cancel lock comes before the port lock, as in ClassicRead and in
       ClassicCancelQueuedRead, which is entered with the cancel lock held. The opposite order
       could deadlock. */
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLock(&Context->PortLock, &irql);
    PIRP done = Context->CurrentRead;
    /* Taken now because BeginRead overwrites both counts for the next read. With 100 bytes asked
       for and 70 still missing it gives 30. */
    ULONG_PTR result = Context->ReadLength - Context->ReadToRead;
    Context->CurrentRead = NULL;
    PIRP next = NULL;
    while (!IsListEmpty(&Context->ReadQueue)) {
        PIRP irp = IRP_OF(RemoveHeadList(&Context->ReadQueue));
        /* A non-null previous routine means that cancellation has not begun, and the read now has
           the routine of a current read. On null the entry is made to point to itself, so that a
           later RemoveEntryList does no harm. */
        if (IoSetCancelRoutine(irp, ClassicMarkReadCancelled)) {
            next = irp;
            break;
        }
        /* Its cancellation is under way: the cancel routine completes it. */
        InitializeListHead(IRP_LINK(irp));
    }
    Context->CurrentRead = next;
    if (done)
        IoSetCancelRoutine(done, NULL);
    KeReleaseSpinLock(&Context->PortLock, irql);
    IoReleaseCancelSpinLock(cancelIrql);
    /* Completion waits until both locks are free, as it can run code that sends another read.
       LeaveRequest balances the EnterRequest in ClassicRead. */
    if (done) {
        done->IoStatus.Status = Status;
        done->IoStatus.Information = result;
        IoCompleteRequest(done, IO_SERIAL_INCREMENT);
        LeaveRequest(DeviceExt(device));
    }
    if (next) {
        BeginRead(Context, next);
        StartReadPoll(Context);
    }
}

static void StartReadPoll(PPORT_OPEN_CONTEXT Context)
{
    /* Set before queueing, as the work item may start and clear it before the call returns. On
       failure FinishRead comes back here for the next queued read, so the queue empties one read
       at a time. */
    Context->PollQueued = TRUE;
    if (!QueueDriverWorkItem(DeviceExt(Context->PortDeviceObject), ClassicReadPoll, Context, DelayedWorkQueue)) {
        Context->PollQueued = FALSE;
        FinishRead(Context, STATUS_INSUFFICIENT_RESOURCES);
    }
}

/* A return-at-once read with nothing yet: the adapter may hold data that is on its way. */
static void WaitForHeldData(PPORT_OPEN_CONTEXT Context)
{
    /* The query can sleep for long and is therefore tested last, after the two conditions that
       make it pointless. */
    if ((Context->RunFlags & TARN_PORTFLAG_FAST_READS) || Context->ReadToRead != Context->ReadLength ||
        !ClassicQueryRxPending(Context))
        return;
    for (ULONG i = 0; i < AT_ONCE_WAIT_MS && !Context->Ring.Count && ClassicPresentAdapter(Context->Record); i++)
        DelayExecutionMs(1);
    ClassicReadFromRing(Context);
}

/* One pass over the current read: copy, then test for a full read, cancellation, early return and
   time-outs in that order, and arm the timer if the read goes on. */
static void ClassicReadPoll(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PPORT_OPEN_CONTEXT context = (PPORT_OPEN_CONTEXT)CallerPointer;
    UNREFERENCED_PARAMETER(Device);
    context->PollQueued = FALSE;
    PIRP irp = context->CurrentRead;
    if (!irp)
        return;
    if (!ReadBooleanAcquire(&context->PortOpen)) {
        FinishRead(context, STATUS_CANCELLED);
        return;
    }
    ULONG copied = ClassicReadFromRing(context);
    /* Tested before the cancel flag, so a read filled by this pass succeeds even if it was
       cancelled meanwhile. */
    if (!context->ReadToRead) {
        FinishRead(context, STATUS_SUCCESS);
        return;
    }
    if (ReadBooleanAcquire(&irp->Cancel)) {
        /* What was already taken from the ring is handed over with the cancellation. */
        FinishRead(context, STATUS_CANCELLED);
        return;
    }
    ULONG mode = context->ReadMode;
    BOOLEAN any = context->ReadToRead != context->ReadLength;
    if (context->FirstPass) {
        context->FirstPass = FALSE;
        context->PollDelay = 1;
        /* ClassicRead finishes such reads itself, so this serves those that waited in the queue. */
        if (mode & READ_RETURN_AT_ONCE) {
            WaitForHeldData(context);
            FinishRead(context, STATUS_SUCCESS);
            return;
        }
        if (any && (mode & READ_RETURN_ON_ANY)) {
            FinishRead(context, STATUS_SUCCESS);
            return;
        }
        /* The request shrinks to one byte: a 100 byte read that found the ring empty completes
           with the first byte to arrive and a count of 1. */
        if (!any && (mode & READ_WAIT_FOR_ONE)) {
            context->ReadLength = 1;
            context->ReadToRead = 1;
        }
    } else {
        if (any && (mode & READ_RETURN_ON_ANY)) {
            FinishRead(context, STATUS_SUCCESS);
            return;
        }
        /* The time charged is the delay the last timer was set for, not a measurement: a PollDelay
           of 3 gives 30000 units, or 3 ms. */
        LONGLONG elapsed = (LONGLONG)context->PollDelay * 10000;
        if (mode & READ_TOTAL_TIMEOUT) {
            context->ReadTotalRemaining -= elapsed;
            if (context->ReadTotalRemaining <= 0) {
                if (!ClassicQueryRxPending(context)) {
                    FinishRead(context, STATUS_TIMEOUT);
                    return;
                }
                /* With 10000 left and 30000 charged the remainder is -20000; the grace makes it
                   180000, so about 18 ms pass before the adapter is asked again. */
                context->ReadTotalRemaining += PENDING_GRACE;
            }
        }
        /* The interval counts once the read holds a byte, and a pass that copies something reloads
           it. */
        if ((mode & READ_INTERVAL_TIMEOUT) && any) {
            if (copied) {
                context->ReadIntervalRemaining = context->ReadIntervalReload;
            } else {
                context->ReadIntervalRemaining -= elapsed;
                if (context->ReadIntervalRemaining <= 0) {
                    if (!ClassicQueryRxPending(context)) {
                        FinishRead(context, STATUS_TIMEOUT);
                        return;
                    }
                    context->ReadIntervalRemaining = context->ReadIntervalReload;
                }
            }
        }
        /* Raised after the charge above, which needs the delay just spent. */
        if (context->PollDelay < POLL_DELAY_MAX)
            context->PollDelay++;
    }
    LARGE_INTEGER due;
    /* A negative due time is relative: a PollDelay of 10 gives -100000, or 10 ms from now. */
    due.QuadPart = -(LONGLONG)context->PollDelay * 10000;
    context->PollQueued = TRUE;
    KeSetTimer(&context->PollTimer, due, &context->PollDpc);
}

/* The current read's buffer may be in use by a poll pass or by ClassicRead, so the request is not
   completed here. */
static void ClassicMarkReadCancelled(PDEVICE_OBJECT Device, PIRP Irp)
{
    UNREFERENCED_PARAMETER(Device);
    /* The poll sees the cancel flag at its next pass. */
    IoReleaseCancelSpinLock(Irp->CancelIrql);
}

/* The request is unlinked before the cancel lock is dropped, so FinishRead, which takes that lock
   first, cannot pick it as the next read. */
static void ClassicCancelQueuedRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    KIRQL irql;
    if (context) {
        KeAcquireSpinLock(&context->PortLock, &irql);
        RemoveEntryList(IRP_LINK(Irp));
        KeReleaseSpinLock(&context->PortLock, irql);
    }
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    Irp->IoStatus.Status = STATUS_CANCELLED;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_SERIAL_INCREMENT);
    LeaveRequest(DeviceExt(Device));
}

NTSTATUS ClassicRead(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    KIRQL cancelIrql, irql;
    NTSTATUS status = STATUS_SUCCESS;
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    if (ext->IsAdapter || !ext->Open || !context || !context->TxReady || !Irp->AssociatedIrp.SystemBuffer)
        status = STATUS_INVALID_DEVICE_REQUEST;
    else if (ReadBooleanAcquire(&ext->Removed) || ext->RemovePending)
        status = STATUS_DELETE_PENDING;
    else if (ReadBooleanAcquire(&ext->Stopped))
        status = STATUS_UNSUCCESSFUL;
    if (!NT_SUCCESS(status)) {
        CompleteIrp(Irp, status, 0);
        LeaveRequest(ext);
        return status;
    }
    IoAcquireCancelSpinLock(&cancelIrql);
    KeAcquireSpinLock(&context->PortLock, &irql);
    if (context->CurrentRead) {
        InsertTailList(&context->ReadQueue, IRP_LINK(Irp));
        /* Marked pending before the locks are released, as another thread may complete the request
           from then on. */
        IoMarkIrpPending(Irp);
        IoSetCancelRoutine(Irp, ClassicCancelQueuedRead);
        KeReleaseSpinLock(&context->PortLock, irql);
        IoReleaseCancelSpinLock(cancelIrql);
        return STATUS_PENDING;
    }
    /* Claiming the slot under the lock makes later reads queue, so the count and position fields,
       which are set up below without it, belong to one read at a time. */
    context->CurrentRead = Irp;
    IoMarkIrpPending(Irp);
    IoSetCancelRoutine(Irp, ClassicMarkReadCancelled);
    KeReleaseSpinLock(&context->PortLock, irql);
    IoReleaseCancelSpinLock(cancelIrql);

    BeginRead(context, Irp);
    ClassicReadFromRing(context);
    BOOLEAN any = context->ReadToRead != context->ReadLength;
    if (!context->ReadToRead) {
        FinishRead(context, STATUS_SUCCESS);
    } else if (context->ReadMode & READ_RETURN_AT_ONCE) {
        WaitForHeldData(context);
        FinishRead(context, STATUS_SUCCESS);
    } else if (any && (context->ReadMode & READ_RETURN_ON_ANY)) {
        FinishRead(context, STATUS_SUCCESS);
    } else {
        StartReadPoll(context);
    }
    /* The request was marked pending, so this is returned even when FinishRead has already
       completed it; the request must not be touched here any more. */
    return STATUS_PENDING;
}

void ClassicCancelReads(PPORT_OPEN_CONTEXT Context)
{
    CancelQueue(Context, &Context->ReadQueue, &Context->CurrentRead);
}

/* PollQueued covers the time from arming the timer to the start of the work item, so both
   conditions are needed to see that reading has come to rest. The wait ends after 200 sleeps of 1
   ms at the latest, and the caller must be allowed to sleep. */
void ClassicWaitReadsEnded(PPORT_OPEN_CONTEXT Context)
{
    for (ULONG i = 0; i < 200 && Context->TxReady && (Context->CurrentRead || Context->PollQueued); i++)
        DelayExecutionMs(1);
    if (Context->TxReady)
        KeCancelTimer(&Context->PollTimer);
}

void ClassicRxPurge(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    /* ClassicReceiveData drops incoming bytes while this is set, so the ring stays empty once it
       is reset below. */
    WriteBooleanRelease(&Context->RxPurging, TRUE);
    KeAcquireSpinLock(&Adapter->DataLock, &irql);
    Context->Ring.Count = 0;
    Context->Ring.Put = Context->Ring.Get = Context->Ring.Start;
    KeReleaseSpinLock(&Adapter->DataLock, irql);
    if (ClassicPresentAdapter(Context->Record) && (Adapter->ProductInfo.Capabilities & CLASSIC_CAP_RX_PURGE)) {
        ClassicStartReceive(Adapter->Self);
        /* After a successful command RxPurging stays set until the adapter's acknowledgement comes
           through the receive stream, so bytes ahead of it are dropped too. Otherwise the flag is
           cleared below. */
        if (NT_SUCCESS(ClassicExtendedCommand(Context, CLASSIC_EXT_RX_PURGE, 0, FALSE)))
            return;
    }
    WriteBooleanRelease(&Context->RxPurging, FALSE);
}
