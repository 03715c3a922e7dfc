/*
 * Runs two stacked devices whose control codes each exercise one way of handling an IRP. The upper
 * device passes requests on, waits for them or issues its own; the lower one completes them at
 * once or later from a queue, a timer DPC or a work item. Dispatch separates the two by the
 * isUpper flag. The steps go to a log shared under a mutex, and g_toyFaults switches on deliberate
 * mistakes. ToyDriverEntry must build the devices first, and ToyRemoveDevices takes them down.
 */
#include "platform/kernel/tests/toydriver.h"

#include "platform/kernel/ex.h"
#include "platform/kernel/rtl.h"

#include <chrono>
#include <mutex>
#include <thread>

// ToyDriverEntry resets these, so a test has to set them after the driver has been loaded.
ToyFaults g_toyFaults;

namespace {

const ULONG kToyTag = POOL_TAG('T', 'o', 'y', ' ');

// Guards g_log, as events come from dispatch code, DPCs and work items.
std::mutex g_logLock;
std::vector<std::string> g_log;

// Both devices use this layout. The upper one needs isUpper and lower; the queue, timers and held
// IRPs serve the lower device's requests.
struct ToyExtension {
    BOOLEAN isUpper;
    PDEVICE_OBJECT lower;
    // Guards the queue, including the step that decides whether a queued IRP is completed or
    // cancelled.
    KSPIN_LOCK lock;
    LIST_ENTRY queue;
    KTIMER timer;
    KDPC dpc;
    // The one delayed request in progress. A second must not be sent until the timer has completed
    // the first.
    PIRP timed;
    KTIMER periodic;
    KDPC periodicDpc;
    PIRP periodicIrp;
    ULONG periodicLeft;
    ULONG periodicSeen;
    // Tick times in milliseconds. The 16 slots set the largest count that TOY_IOCTL_PERIODIC
    // accepts.
    ULONG periodicTimes[16];
    // Tells ToyRemoveDevices that the extra symbolic link exists.
    BOOLEAN leaked;
};

PDEVICE_OBJECT g_upper;
PDEVICE_OBJECT g_lower;

ToyExtension* Ext(PDEVICE_OBJECT d)
{
    return static_cast<ToyExtension*>(d->DeviceExtension);
}

// The status is returned from the parameter because the IRP may no longer exist after
// IoCompleteRequest.
NTSTATUS Complete(PIRP irp, NTSTATUS status, ULONG_PTR information)
{
    irp->IoStatus.Status = status;
    irp->IoStatus.Information = information;
    IoCompleteRequest(irp, IO_NO_INCREMENT);
    return status;
}

// Called with the cancel spin lock held, which it must release with the IRQL kept in the IRP. The
// entry is still linked when the queue lock is taken, because TOY_IOCTL_COMPLETE_QUEUED unlinks
// only IRPs whose cancel routine it managed to clear.
void CancelQueued(PDEVICE_OBJECT device, PIRP irp)
{
    ToyExtension* ext = Ext(device);
    IoReleaseCancelSpinLock(irp->CancelIrql);
    KIRQL irql;
    KeAcquireSpinLock(&ext->lock, &irql);
    RemoveEntryList(&irp->Tail.Overlay.ListEntry);
    KeReleaseSpinLock(&ext->lock, irql);
    ToyLog("lower:cancelled");
    Complete(irp, STATUS_CANCELLED, 0);
}

// The slot is emptied before completion, since completing may lead straight to another delayed
// request.
void TimerDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    ToyExtension* ext = static_cast<ToyExtension*>(context);
    PIRP irp = ext->timed;
    ext->timed = NULL;
    ToyLog("lower:timer");
    Complete(irp, STATUS_SUCCESS, 0);
}

// Stores the time of each tick and finishes the request on the last one. With a count of 3, the
// third tick brings periodicLeft to 0 and returns 3 times, or 12 bytes.
void PeriodicDpc(PKDPC, PVOID context, PVOID, PVOID)
{
    ToyExtension* ext = static_cast<ToyExtension*>(context);
    // Interrupt time is in units of 100 ns, so 10000 of them make a millisecond.
    ext->periodicTimes[ext->periodicSeen++] = ULONG(KeQueryInterruptTime() / 10000);
    if (--ext->periodicLeft == 0) {
        // The timer repeats by itself, so it is stopped before the IRP is given up; a further tick
        // would find no request.
        KeCancelTimer(&ext->periodic);
        PIRP irp = ext->periodicIrp;
        ext->periodicIrp = NULL;
        ULONG n = ext->periodicSeen * sizeof(ULONG);
        memcpy(irp->AssociatedIrp.SystemBuffer, ext->periodicTimes, n);
        Complete(irp, STATUS_SUCCESS, n);
    }
}

// The routine receives one context, the IRP, so the work item to free travels in DriverContext[0].
// It has to be read before completion. The caller gets the IRQL this ran at.
void WorkRoutine(PDEVICE_OBJECT device, PVOID context)
{
    (void)device;
    PIRP irp = static_cast<PIRP>(context);
    PIO_WORKITEM item = static_cast<PIO_WORKITEM>(irp->Tail.Overlay.DriverContext[0]);
    IoFreeWorkItem(item);
    *static_cast<ULONG*>(irp->AssociatedIrp.SystemBuffer) = KeGetCurrentIrql();
    ToyLog("lower:workitem");
    Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
}

// Both devices use buffered I/O, so input and output share SystemBuffer and each case must read
// its input before writing a result.
NTSTATUS LowerControl(PDEVICE_OBJECT device, PIRP irp)
{
    ToyExtension* ext = Ext(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG inLength = sp->Parameters.DeviceIoControl.InputBufferLength;
    ULONG outLength = sp->Parameters.DeviceIoControl.OutputBufferLength;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    KIRQL irql;
    ToyLog("lower:dispatch");
    switch (code) {
    case TOY_IOCTL_ECHO:
        ToyLog("lower:complete");
        // The input already lies where the output is read from, so setting the length is enough.
        // For 8 bytes in and 5 out, 5 are returned.
        return Complete(irp, STATUS_SUCCESS, inLength < outLength ? inLength : outLength);
    case TOY_INTERNAL_DOUBLE: {
        if (inLength < sizeof(ULONG) || outLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        ULONG* value = static_cast<ULONG*>(buffer);
        *value *= 2;
        ToyLog("lower:complete");
        return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    case TOY_IOCTL_PEND:
        // The lock is held from setting the cancel routine to linking the IRP, so CancelQueued
        // can't unlink an entry that is not yet in the queue.
        KeAcquireSpinLock(&ext->lock, &irql);
        IoSetCancelRoutine(irp, CancelQueued);
        // Covers an IRP cancelled before the routine was set. If clearing the routine returns it,
        // no one else will finish the IRP, so it is completed here. If it returns null,
        // CancelQueued is already on its way: the IRP is queued as usual, and that routine removes
        // it once the lock is free.
        if (irp->Cancel && IoSetCancelRoutine(irp, NULL)) {
            KeReleaseSpinLock(&ext->lock, irql);
            return Complete(irp, STATUS_CANCELLED, 0);
        }
        // The fault returns STATUS_PENDING without the mark that has to go with it.
        if (!g_toyFaults.lowerForgetsPendingMark)
            IoMarkIrpPending(irp);
        InsertTailList(&ext->queue, &irp->Tail.Overlay.ListEntry);
        KeReleaseSpinLock(&ext->lock, irql);
        ToyLog("lower:queued");
        // The fault claims success while the IRP is still in the queue.
        if (g_toyFaults.lowerReturnsWithoutCompleting)
            return STATUS_SUCCESS;
        return STATUS_PENDING;
    // Finishes what is queued in two passes: IRPs move to a local list under the lock and are
    // completed after it is released, because completion runs other drivers' code that may call
    // back in here.
    case TOY_IOCTL_COMPLETE_QUEUED: {
        LIST_ENTRY done;
        InitializeListHead(&done);
        KeAcquireSpinLock(&ext->lock, &irql);
        LIST_ENTRY* e = ext->queue.Flink;
        while (e != &ext->queue) {
            PIRP queued = CONTAINING_RECORD(e, IRP, Tail.Overlay.ListEntry);
            // Steps on before unlinking, as the entry's links are reused by the local list.
            e = e->Flink;
            // A null result means that cancellation has begun; the entry stays for CancelQueued to
            // remove and complete.
            if (IoSetCancelRoutine(queued, NULL)) {
                RemoveEntryList(&queued->Tail.Overlay.ListEntry);
                InsertTailList(&done, &queued->Tail.Overlay.ListEntry);
            }
        }
        KeReleaseSpinLock(&ext->lock, irql);
        ULONG count = 0;
        while (!IsListEmpty(&done)) {
            PIRP queued = CONTAINING_RECORD(RemoveHeadList(&done), IRP, Tail.Overlay.ListEntry);
            ToyLog("lower:complete");
            Complete(queued, STATUS_SUCCESS, 0);
            count++;
        }
        // The count is optional: too small an output buffer still succeeds, with no bytes
        // returned.
        if (outLength >= sizeof(ULONG)) {
            *static_cast<ULONG*>(buffer) = count;
            return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
        }
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    case TOY_IOCTL_DELAYED: {
        if (inLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        LARGE_INTEGER due;
        // A negative due time is relative, in units of 100 ns: 50 ms gives -500000.
        due.QuadPart = -LONGLONG(*static_cast<ULONG*>(buffer)) * 10000;
        // The mark and the slot come before the timer is set, since the DPC may complete the IRP
        // as soon as it runs.
        IoMarkIrpPending(irp);
        ext->timed = irp;
        KeSetTimer(&ext->timer, due, &ext->dpc);
        return STATUS_PENDING;
    }
    case TOY_IOCTL_BUSY: {
        if (inLength < sizeof(ULONG) || outLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        // Sleeps in real time but reports how far the kernel clock moved meanwhile, so the two can
        // be compared.
        ULONGLONG start = KtNowMs();
        std::this_thread::sleep_for(std::chrono::milliseconds(*static_cast<ULONG*>(buffer)));
        *static_cast<ULONG*>(buffer) = ULONG(KtNowMs() - start);
        return Complete(irp, STATUS_SUCCESS, sizeof(ULONG));
    }
    case TOY_IOCTL_PERIODIC: {
        if (inLength < 2 * sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        ULONG* in = static_cast<ULONG*>(buffer);
        // A count of 0 would make periodicLeft wrap on the first tick, and more than 16 would
        // overrun periodicTimes. The output must hold one ULONG per tick.
        if (in[1] == 0 || in[1] > 16 || outLength < in[1] * sizeof(ULONG))
            return Complete(irp, STATUS_INVALID_PARAMETER, 0);
        LARGE_INTEGER due;
        // The first tick comes after one period and the rest follow at the same interval: input 10
        // and 3 gives ticks after 10, 20 and 30 ms.
        due.QuadPart = -LONGLONG(in[0]) * 10000;
        ext->periodicLeft = in[1];
        ext->periodicSeen = 0;
        ext->periodicIrp = irp;
        IoMarkIrpPending(irp);
        KeSetTimerEx(&ext->periodic, due, LONG(in[0]), &ext->periodicDpc);
        return STATUS_PENDING;
    }
    case TOY_IOCTL_WORKITEM: {
        if (outLength < sizeof(ULONG))
            return Complete(irp, STATUS_BUFFER_TOO_SMALL, 0);
        PIO_WORKITEM item = IoAllocateWorkItem(device);
        if (!item)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        // WorkRoutine needs the item, so it is stored before queuing; afterwards the IRP may
        // already be complete.
        irp->Tail.Overlay.DriverContext[0] = item;
        IoMarkIrpPending(irp);
        IoQueueWorkItem(item, WorkRoutine, DelayedWorkQueue, irp);
        return STATUS_PENDING;
    }
    case TOY_IOCTL_LOG_ERROR: {
        // Each input byte becomes one WCHAR, with one more for the NUL. The packet size is passed
        // as a UCHAR, so a text that would take it past 255 bytes is refused.
        ULONG textBytes = (inLength + 1) * sizeof(WCHAR);
        ULONG size = ULONG(sizeof(IO_ERROR_LOG_PACKET)) + textBytes;
        PIO_ERROR_LOG_PACKET packet =
            static_cast<PIO_ERROR_LOG_PACKET>(IoAllocateErrorLogEntry(device, UCHAR(size > 255 ? 255 : size)));
        if (!packet || size > 255)
            return Complete(irp, STATUS_INSUFFICIENT_RESOURCES, 0);
        packet->ErrorCode = 0x40060001;
        packet->NumberOfStrings = 1;
        // No dump data is written, so the string begins where that data would.
        packet->StringOffset = USHORT(FIELD_OFFSET(IO_ERROR_LOG_PACKET, DumpData));
        WCHAR* text = reinterpret_cast<WCHAR*>(reinterpret_cast<PUCHAR>(packet) + packet->StringOffset);
        for (ULONG i = 0; i < inLength; i++)
            text[i] = static_cast<PUCHAR>(buffer)[i];
        text[inLength] = 0;
        IoWriteErrorLogEntry(packet);
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    // Leaves a pool block and a symbolic link behind on purpose. The block's pointer is dropped,
    // while the flag lets ToyRemoveDevices delete the link.
    case TOY_IOCTL_LEAK: {
        ExAllocatePoolWithTag(NonPagedPool, 10, kToyTag);
        UNICODE_STRING link, target;
        RtlInitUnicodeString(&link, u"\\DosDevices\\TOYLEAK");
        RtlInitUnicodeString(&target, u"\\Device\\ToyLower");
        IoCreateSymbolicLink(&link, &target);
        ext->leaked = TRUE;
        return Complete(irp, STATUS_SUCCESS, 0);
    }
    default:
        return Complete(irp, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
}

NTSTATUS LowerSimple(PDEVICE_OBJECT, PIRP irp)
{
    return Complete(irp, STATUS_SUCCESS, 0);
}

// Logs whether it was called with the upper device. UpperControl returns the lower driver's status
// unchanged, so a pending IRP has to be marked here too; the fault leaves that out.
NTSTATUS UpperCompletion(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    (void)context;
    ToyLog(device == g_upper ? "upper:completion" : "upper:completion(wrong device)");
    if (irp->PendingReturned && !g_toyFaults.upperForgetsPendingMark)
        IoMarkIrpPending(irp);
    return STATUS_SUCCESS;
}

// Stops completion so that TOY_IOCTL_FORWARD_SYNC gets the IRP back and completes it itself.
NTSTATUS SignalEvent(PDEVICE_OBJECT, PIRP, PVOID context)
{
    KeSetEvent(static_cast<PKEVENT>(context), IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

// Lives on UpperControl's stack while it waits. The status is copied here because the IRP is freed
// before the waiter wakes.
struct AllocatedRequest {
    KEVENT event;
    ULONG value;
    NTSTATUS status;
};

// The order matters: the status is read before the IRP is freed, and the event comes last because
// the waiter may then return and end the life of r. The return value keeps the I/O manager away
// from the freed IRP.
NTSTATUS AllocatedIrpDone(PDEVICE_OBJECT device, PIRP irp, PVOID context)
{
    (void)device;
    AllocatedRequest* r = static_cast<AllocatedRequest*>(context);
    r->status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    KeSetEvent(&r->event, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS UpperControl(PDEVICE_OBJECT device, PIRP irp)
{
    ToyExtension* ext = Ext(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    PVOID buffer = irp->AssociatedIrp.SystemBuffer;
    switch (code) {
    case TOY_IOCTL_FORWARD_SYNC: {
        KEVENT event;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        IoCopyCurrentIrpStackLocationToNext(irp);
        // The copied location is changed for the lower driver alone, which sees a delayed request
        // with the same input.
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(irp);
        next->Parameters.DeviceIoControl.IoControlCode = TOY_IOCTL_DELAYED;
        IoSetCompletionRoutine(irp, SignalEvent, &event, TRUE, TRUE, TRUE);
        if (IoCallDriver(ext->lower, irp) == STATUS_PENDING)
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        ToyLog("upper:after-forward");
        // Read before the IRP is completed for good, after which it must not be touched.
        NTSTATUS status = irp->IoStatus.Status;
        IoCompleteRequest(irp, IO_NO_INCREMENT);
        return status;
    }
    case TOY_IOCTL_BUILD_INTERNAL: {
        KEVENT event;
        IO_STATUS_BLOCK iosb;
        ULONG value = *static_cast<ULONG*>(buffer);
        ULONG result = 0;
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        // TRUE makes this an internal control request. The I/O manager frees the IRP on
        // completion, so the result is taken from iosb and result. An input of 21 comes back as
        // 42.
        PIRP request = IoBuildDeviceIoControlRequest(TOY_INTERNAL_DOUBLE, ext->lower, &value,
                                                     sizeof value, &result, sizeof result, TRUE,
                                                     &event, &iosb);
        if (!request)
            return Complete(irp, STATUS_NO_MEMORY, 0);
        NTSTATUS status = IoCallDriver(ext->lower, request);
        if (status == STATUS_PENDING) {
            KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
            status = iosb.Status;
        }
        *static_cast<ULONG*>(buffer) = result;
        return Complete(irp, status, NT_SUCCESS(status) ? sizeof(ULONG) : 0);
    }
    case TOY_IOCTL_ALLOC_IRP: {
        AllocatedRequest r;
        KeInitializeEvent(&r.event, NotificationEvent, FALSE);
        r.value = *static_cast<ULONG*>(buffer);
        // This IRP starts at the lower device, so it needs just that stack's locations, and the
        // first one is filled in by hand. SystemBuffer points at r.value, which is both input and
        // output.
        PIRP request = IoAllocateIrp(ext->lower->StackSize, FALSE);
        if (!request)
            return Complete(irp, STATUS_NO_MEMORY, 0);
        PIO_STACK_LOCATION next = IoGetNextIrpStackLocation(request);
        next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        next->Parameters.DeviceIoControl.IoControlCode = TOY_INTERNAL_DOUBLE;
        next->Parameters.DeviceIoControl.InputBufferLength = sizeof(ULONG);
        next->Parameters.DeviceIoControl.OutputBufferLength = sizeof(ULONG);
        request->AssociatedIrp.SystemBuffer = &r.value;
        IoSetCompletionRoutine(request, AllocatedIrpDone, &r, TRUE, TRUE, TRUE);
        IoCallDriver(ext->lower, request);
        // The return value of IoCallDriver is not needed: AllocatedIrpDone sets the event whether
        // or not the request was pending.
        KeWaitForSingleObject(&r.event, Executive, KernelMode, FALSE, NULL);
        *static_cast<ULONG*>(buffer) = r.value;
        return Complete(irp, r.status, sizeof(ULONG));
    }
    // Other codes pass through with a completion routine, and the lower driver's status is
    // returned as it is.
    default:
        IoCopyCurrentIrpStackLocationToNext(irp);
        IoSetCompletionRoutine(irp, UpperCompletion, NULL, TRUE, TRUE, TRUE);
        return IoCallDriver(ext->lower, irp);
    }
}

NTSTATUS UpperInternal(PDEVICE_OBJECT device, PIRP irp)
{
    ToyExtension* ext = Ext(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (sp->Parameters.DeviceIoControl.IoControlCode == TOY_INTERNAL_NO_STACK)
        return IoCallDriver(ext->lower, irp);  // the fault: no location set up below
    // The lower driver reuses this stack location, so the upper one has no completion step for
    // internal requests.
    IoSkipCurrentIrpStackLocation(irp);
    return IoCallDriver(ext->lower, irp);
}

NTSTATUS Dispatch(PDEVICE_OBJECT device, PIRP irp)
{
    ToyExtension* ext = Ext(device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    if (ext->isUpper) {
        if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL)
            return UpperControl(device, irp);
        if (sp->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL)
            return UpperInternal(device, irp);
        IoSkipCurrentIrpStackLocation(irp);
        return IoCallDriver(ext->lower, irp);
    }
    if (sp->MajorFunction == IRP_MJ_DEVICE_CONTROL || sp->MajorFunction == IRP_MJ_INTERNAL_DEVICE_CONTROL)
        return LowerControl(device, irp);
    return LowerSimple(device, irp);
}

}  // namespace

void ToyLogClear()
{
    std::lock_guard<std::mutex> g(g_logLock);
    g_log.clear();
}

void ToyLog(const std::string& event)
{
    std::lock_guard<std::mutex> g(g_logLock);
    g_log.push_back(event);
}

// Returns a copy, so the caller can read it without the lock while more events arrive.
std::vector<std::string> ToyLogEvents()
{
    std::lock_guard<std::mutex> g(g_logLock);
    return g_log;
}

PDEVICE_OBJECT ToyUpper()
{
    return g_upper;
}

PDEVICE_OBJECT ToyLower()
{
    return g_lower;
}

// Creates the lower and upper devices, readies both extensions, then stacks them. If the second
// device can't be created, the first is deleted again.
NTSTATUS ToyDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath)
{
    (void)registryPath;
    g_toyFaults = ToyFaults();
    for (int i = 0; i <= IRP_MJ_MAXIMUM_FUNCTION; i++)
        driver->MajorFunction[i] = Dispatch;
    UNICODE_STRING lowerName, upperName, link;
    RtlInitUnicodeString(&lowerName, u"\\Device\\ToyLower");
    RtlInitUnicodeString(&upperName, u"\\Device\\ToyUpper");
    RtlInitUnicodeString(&link, u"\\DosDevices\\TOY0");
    NTSTATUS status = IoCreateDevice(driver, sizeof(ToyExtension), &lowerName, FILE_DEVICE_UNKNOWN,
                                     0, TRUE, &g_lower);
    if (!NT_SUCCESS(status))
        return status;
    status = IoCreateDevice(driver, sizeof(ToyExtension), &upperName, FILE_DEVICE_UNKNOWN, 0,
                            FALSE, &g_upper);
    if (!NT_SUCCESS(status)) {
        IoDeleteDevice(g_lower);
        return status;
    }
    for (PDEVICE_OBJECT d : {g_lower, g_upper}) {
        ToyExtension* ext = Ext(d);
        KeInitializeSpinLock(&ext->lock);
        InitializeListHead(&ext->queue);
        KeInitializeTimer(&ext->timer);
        KeInitializeDpc(&ext->dpc, TimerDpc, ext);
        KeInitializeTimer(&ext->periodic);
        KeInitializeDpc(&ext->periodicDpc, PeriodicDpc, ext);
        // The control handlers read and write SystemBuffer, which buffered I/O provides.
        d->Flags |= DO_BUFFERED_IO;
    }
    Ext(g_upper)->isUpper = TRUE;
    Ext(g_upper)->lower = IoAttachDeviceToDeviceStack(g_upper, g_lower);
    // The link names the lower device, yet an open through it sends its requests to the top of the
    // stack, so they reach the upper device first.
    IoCreateSymbolicLink(&link, &lowerName);
    return STATUS_SUCCESS;
}

// The links go first, then the upper device is detached from the lower one before both are
// deleted. The leaked flag has to be read while the lower device's extension still exists.
void ToyRemoveDevices(PDRIVER_OBJECT driver)
{
    (void)driver;
    UNICODE_STRING link;
    RtlInitUnicodeString(&link, u"\\DosDevices\\TOY0");
    IoDeleteSymbolicLink(&link);
    if (Ext(g_lower)->leaked) {
        RtlInitUnicodeString(&link, u"\\DosDevices\\TOYLEAK");
        IoDeleteSymbolicLink(&link);
    }
    IoDetachDevice(g_lower);
    IoDeleteDevice(g_upper);
    IoDeleteDevice(g_lower);
    g_upper = g_lower = NULL;
}
