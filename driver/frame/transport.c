/* USB transport: URBs sent to the USB stack below the adapter device, synchronously with a
 * 10-second limit or asynchronously on driver-allocated requests; descriptor reads and pipe
 * aborts. */
#include "driver/frame/usbserial.h"

/* Sends URBs down the stack and keeps the adapter's request count in step with them. Synchronous
   senders wait on an event this routine sets, and free the request themselves; asynchronous ones
   leave the freeing and the LeaveRequest to their completion routine. Pipe resets build on the
   asynchronous path: QueueResetPipe records the pipe and queues a worker, the worker submits the
   reset, and its completion either queues the worker again or finishes. The ResetPipes table,
   guarded by ResetLock, keeps a second reset of a recorded pipe from starting. */
static NTSTATUS SignalEvent(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent((PKEVENT)Context, IO_NO_INCREMENT, FALSE);
    /* Stops completion here, so the request stays valid for SubmitUrbSync to read its status and
       free it. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static void WatchdogDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2)
{
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Argument1);
    UNREFERENCED_PARAMETER(Argument2);
    /* Only asks for the cancel. The driver below still completes the request, and that completion
       sets the event the waiter sleeps on. */
    IoCancelIrp((PIRP)Context);
}

/* Waits for the request, cancelling it after 10 seconds. The request stays the caller's until
 * the watchdog can no longer run, so the watchdog never touches a finished request. */
static void WaitIrpWithTimeout(PIRP Irp, PKEVENT Event)
{
    KTIMER timer;
    KDPC dpc;
    LARGE_INTEGER due;
    KeInitializeTimer(&timer);
    KeInitializeDpc(&dpc, WatchdogDpc, Irp);
    /* Negative means relative, in units of 100 ns: 10000 ms * 10000 = 100,000,000 units, or 10
       seconds. */
    due.QuadPart = -(LONGLONG)URB_TIMEOUT_MS * 10000;
    KeSetTimer(&timer, due, &dpc);
    /* Has no timeout of its own: the event, the timer and the request must stay in place until the
       stack has let go of them, even after a cancel. */
    KeWaitForSingleObject(Event, Executive, KernelMode, FALSE, NULL);
    /* FALSE means the timer has already fired, so its DPC may still be queued or running. Flushing
       waits it out before the stack frame with the timer and DPC goes and the caller frees the
       request. */
    if (!KeCancelTimer(&timer))
        KeFlushQueuedDpcs();
}

/* Fills the stack location the USB stack will read; internal URB submission takes the URB pointer
   in Argument1. */
static void SetSubmit(PIO_STACK_LOCATION Next, PURB Urb)
{
    Next->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
    Next->Parameters.DeviceIoControl.IoControlCode = IOCTL_INTERNAL_USB_SUBMIT_URB;
    Next->Parameters.Others.Argument1 = Urb;
}

/* Returns the request's status only; the URB carries its own status, which the caller checks
   separately. Since it blocks, it must be called where waiting is allowed, and the URB may live on
   the caller's stack. */
NTSTATUS SubmitUrbSync(PDEVICE_OBJECT Adapter, PURB Urb)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    KEVENT event;
    /* Only the drivers below need stack locations here, as nothing is kept in one for the adapter. */
    PIRP irp = IoAllocateIrp(ext->LowerDevice->StackSize, FALSE);
    if (!irp)
        return STATUS_NO_MEMORY;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    SetSubmit(IoGetNextIrpStackLocation(irp), Urb);
    IoSetCompletionRoutine(irp, SignalEvent, &event, TRUE, TRUE, TRUE);
    /* A failure to start with, in case the request comes back without a status having been set. */
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    EnterRequest(ext);
    /* Any other result means the completion routine has already run and there is nothing to wait
       for. */
    if (IoCallDriver(ext->LowerDevice, irp) == STATUS_PENDING)
        WaitIrpWithTimeout(irp, &event);
    NTSTATUS status = irp->IoStatus.Status;
    IoFreeIrp(irp);
    LeaveRequest(ext);
    return status;
}

/* When no request can be allocated, the routine returns STATUS_NO_MEMORY with *IrpOut null:
   Completion does not run, the URB stays the caller's and no request is counted. Otherwise
   Completion owns the outcome and has to free the request and the URB and call LeaveRequest. It
   may run before this function returns, so the pointer in *IrpOut serves only to tell the two
   cases apart. */
NTSTATUS SubmitUrbAsync(PDEVICE_OBJECT Adapter, PURB Urb, PIRP *IrpOut, PIO_COMPLETION_ROUTINE Completion,
                        PVOID Context, PVOID CallerValue)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PIRP irp = IoAllocateIrp(Adapter->StackSize, FALSE);
    if (IrpOut)
        *IrpOut = irp;
    if (!irp)
        return STATUS_NO_MEMORY;
    /* Reserves a location for the adapter itself, which is why the request was sized by the
       adapter's StackSize. The completion routine finds the adapter, URB and caller value there,
       and gets own->DeviceObject as its device. */
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(irp);
    own->DeviceObject = Adapter;
    own->Parameters.Others.Argument1 = Adapter;
    own->Parameters.Others.Argument2 = Urb;
    own->Parameters.Others.Argument3 = CallerValue;
    SetSubmit(IoGetNextIrpStackLocation(irp), Urb);
    IoSetCompletionRoutine(irp, Completion, Context, TRUE, TRUE, TRUE);
    /* Counted before the call, because the completion routine may already call LeaveRequest during
       it. */
    EnterRequest(ext);
    return IoCallDriver(ext->LowerDevice, irp);
}

/* Prepares the caller's request for a bulk or interrupt transfer but neither sends nor counts it.
   On failure the request has been freed and must not be used again. A null Buffer with a non-zero
   Length gets a pool buffer, reachable afterwards through the URB; null with zero Length stays an
   empty transfer. */
NTSTATUS BuildBulkTransferUrb(PDEVICE_OBJECT Adapter, USBD_PIPE_HANDLE Pipe, PVOID Buffer, ULONG Length,
                              ULONG TransferFlags, PIO_COMPLETION_ROUTINE Completion, PVOID Context, PIRP Irp)
{
    PVOID allocated = NULL;
    if (!Buffer && Length) {
        Buffer = allocated = ExAllocatePoolWithTag(NonPagedPool, Length, TARN_POOL_TAG);
        if (!Buffer) {
            IoFreeIrp(Irp);
            return STATUS_NO_MEMORY;
        }
    }
    PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), TARN_POOL_TAG);
    if (!urb) {
        /* Frees only a buffer made above; one passed in remains the caller's. */
        if (allocated)
            ExFreePoolWithTag(allocated, TARN_POOL_TAG);
        IoFreeIrp(Irp);
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER));
    UsbBuildInterruptOrBulkTransferRequest(urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), Pipe, Buffer, NULL,
                                           Length, TransferFlags, NULL);
    IoSetNextIrpStackLocation(Irp);
    PIO_STACK_LOCATION own = IoGetCurrentIrpStackLocation(Irp);
    own->DeviceObject = Adapter;
    own->Parameters.Others.Argument1 = Adapter;
    own->Parameters.Others.Argument2 = urb;
    /* Keeps the requested length, since the stack overwrites the URB's own length with the count
       transferred. */
    own->Parameters.Others.Argument3 = (PVOID)(ULONG_PTR)Length;
    SetSubmit(IoGetNextIrpStackLocation(Irp), urb);
    IoSetCompletionRoutine(Irp, Completion, Context, TRUE, TRUE, TRUE);
    return STATUS_SUCCESS;
}

/* On success the caller owns *Buffer and frees it; on failure both outputs are null and zero. */
NTSTATUS GetUsbDescriptor(PDEVICE_OBJECT Adapter, UCHAR Type, UCHAR Index, PVOID *Buffer, PULONG Length)
{
    ULONG size;
    URB urb;
    *Buffer = NULL;
    *Length = 0;
    switch (Type) {
    case USB_DEVICE_DESCRIPTOR_TYPE: size = 18; break;
    case USB_CONFIGURATION_DESCRIPTOR_TYPE: size = 265; break;
    case USB_STRING_DESCRIPTOR_TYPE: size = 300; break;
    default: return STATUS_INVALID_PARAMETER;
    }
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, size, TARN_POOL_TAG);
    if (!buffer)
        return STATUS_NO_MEMORY;
    RtlZeroMemory(buffer, size);
    RtlZeroMemory(&urb, sizeof urb);
    UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), Type, Index, 0, buffer, NULL,
                                 size, NULL);
    NTSTATUS status = SubmitUrbSync(Adapter, &urb);
    /* The request can succeed while the URB reports an error; that case becomes
       STATUS_UNSUCCESSFUL. */
    if (!NT_SUCCESS(status) || !USBD_SUCCESS(urb.UrbHeader.Status)) {
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
        return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
    }
    ULONG got = urb.UrbControlDescriptorRequest.TransferBufferLength;
    /* Cuts a string at its first zero character and corrects its length byte. For "AB", zero, "CD"
       12 bytes arrive: total is 5, the loop stops at 2, and got becomes 2 + 2 * 2 = 6. An odd last
       byte is dropped by the division. */
    if (Type == USB_STRING_DESCRIPTOR_TYPE && got >= 2) {
        ULONG chars = 0;
        ULONG total = (got - 2) / 2;
        while (chars < total && (buffer[2 + 2 * chars] || buffer[3 + 2 * chars]))
            chars++;
        got = 2 + 2 * chars;
        buffer[0] = (UCHAR)got;
    }
    *Buffer = buffer;
    *Length = got;
    return STATUS_SUCCESS;
}

/* The whole configuration: read with room for 265 bytes, then again with room for as many as
 * its wTotalLength says when that is more (up to USBSERIAL_MAX_CONFIGURATION). Its wTotalLength
 * is then cut to what was read, so that every walk bounded by it stays inside the buffer. */
NTSTATUS GetConfigurationDescriptor(PDEVICE_OBJECT Adapter, PUSB_CONFIGURATION_DESCRIPTOR *Config, PULONG Length)
{
    PVOID buffer;
    ULONG got;
    *Config = NULL;
    *Length = 0;
    NTSTATUS status = GetUsbDescriptor(Adapter, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, &buffer, &got);
    if (!NT_SUCCESS(status))
        return status;
    PUSB_CONFIGURATION_DESCRIPTOR config = (PUSB_CONFIGURATION_DESCRIPTOR)buffer;
    /* The fixed header must be complete before wTotalLength can be read from it. */
    if (got < sizeof *config) {
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
        return STATUS_BAD_DEVICE_TYPE;
    }
    ULONG total = config->wTotalLength;
    /* A 39-byte configuration fits the first read and skips this. One that says 400 is read again
       from the start with room for 400. */
    if (total > got) {
        URB urb;
        if (total > USBSERIAL_MAX_CONFIGURATION)
            total = USBSERIAL_MAX_CONFIGURATION;
        PUCHAR whole = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, total, TARN_POOL_TAG);
        if (!whole) {
            ExFreePoolWithTag(buffer, TARN_POOL_TAG);
            return STATUS_NO_MEMORY;
        }
        RtlZeroMemory(whole, total);
        RtlZeroMemory(&urb, sizeof urb);
        UsbBuildGetDescriptorRequest(&urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_CONFIGURATION_DESCRIPTOR_TYPE, 0, 0, whole, NULL, total, NULL);
        status = SubmitUrbSync(Adapter, &urb);
        /* The total is already in a local, so the first buffer can go whatever the second read
           gave. */
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
        if (!NT_SUCCESS(status) || !USBD_SUCCESS(urb.UrbHeader.Status)) {
            ExFreePoolWithTag(whole, TARN_POOL_TAG);
            return NT_SUCCESS(status) ? STATUS_UNSUCCESSFUL : status;
        }
        got = urb.UrbControlDescriptorRequest.TransferBufferLength;
        config = (PUSB_CONFIGURATION_DESCRIPTOR)whole;
        if (got < sizeof *config) {
            ExFreePoolWithTag(whole, TARN_POOL_TAG);
            return STATUS_BAD_DEVICE_TYPE;
        }
    }
    /* Checked against the second answer, which may be shorter than asked: with 400 claimed and 300
       received, the field becomes 300. A smaller value is left as it is. */
    if (config->wTotalLength > got)
        config->wTotalLength = (USHORT)got;
    *Config = config;
    *Length = config->wTotalLength;
    return STATUS_SUCCESS;
}

/* Makes the stack cancel the transfers outstanding on the pipe. Blocks like any synchronous URB,
   and returns the request's status without the URB's. */
NTSTATUS AbortPipe(PDEVICE_OBJECT Adapter, USBD_PIPE_HANDLE Pipe)
{
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    urb.UrbHeader.Function = URB_FUNCTION_ABORT_PIPE;
    urb.UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
    urb.UrbPipeRequest.PipeHandle = Pipe;
    return SubmitUrbSync(Adapter, &urb);
}

/* A pipe reset in progress: it lives from QueueResetPipe to its callback and holds one request
 * on the adapter all that time. */
typedef struct _RESET_PIPE_CONTEXT {
    /* Used again for each try and freed when the reset finishes. */
    PIO_WORKITEM WorkItem;
    PUSBSERIAL_DEVICE_EXTENSION Adapter;
    PVOID Context;
    USBD_PIPE_HANDLE Pipe;
    UCHAR CallerByte;
    RESET_PIPE_CALLBACK *Callback;
    PVOID CallerValue;
    /* Lives on the stack of a waiting QueueResetPipe; null when nobody waits. */
    PKEVENT Event;
    LONG Retries;
} RESET_PIPE_CONTEXT, *PRESET_PIPE_CONTEXT;

/* Declared early because the worker and the completion routine refer to each other. */
static IO_WORKITEM_ROUTINE ResetPipeWorker;

static void ForgetResetPipe(PUSBSERIAL_DEVICE_EXTENSION Adapter, USBD_PIPE_HANDLE Pipe)
{
    KIRQL irql;
    KeAcquireSpinLock(&Adapter->ResetLock, &irql);
    /* A null entry marks a free slot, so a null Pipe must match nothing. A pipe that found no slot
       is simply not there to clear. */
    for (ULONG i = 0; i < USBSERIAL_RESET_PIPES; i++)
        if (Pipe && Adapter->ResetPipes[i] == Pipe) {
            Adapter->ResetPipes[i] = NULL;
            break;
        }
    KeReleaseSpinLock(&Adapter->ResetLock, irql);
}

/* The reset has ended: its verdict goes to its own callback. */
static void FinishResetPipe(PRESET_PIPE_CONTEXT Reset, BOOLEAN GaveUp)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = Reset->Adapter;
    /* Copied out because the context is freed before the event is set. */
    PKEVENT event = Reset->Event;
    /* Comes before the callback, so that a callback which queues another reset of this pipe starts
       one instead of being told that one is running. */
    ForgetResetPipe(adapter, Reset->Pipe);
    if (Reset->Callback)
        Reset->Callback(adapter, Reset->Context, Reset->CallerByte, Reset->CallerValue, GaveUp);
    if (Reset->WorkItem)
        IoFreeWorkItem(Reset->WorkItem);
    ExFreePoolWithTag(Reset, TARN_POOL_TAG);
    /* Once this is set the waiter may return and its stack event is gone, so the event is not
       touched afterwards. */
    if (event)
        KeSetEvent(event, IO_NO_INCREMENT, FALSE);
    /* Last, as the count covers every use of the adapter above. */
    LeaveRequest(adapter);
}

static NTSTATUS ResetPipeComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PRESET_PIPE_CONTEXT reset = (PRESET_PIPE_CONTEXT)Context;
    PUSBSERIAL_DEVICE_EXTENSION adapter = reset->Adapter;
    NTSTATUS status = Irp->IoStatus.Status;
    UNREFERENCED_PARAMETER(Device);
    ExFreePoolWithTag(IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2, TARN_POOL_TAG);
    IoFreeIrp(Irp);
    /* Tests the old value and then lowers it. Starting at 5, failures see 5, 4, 3, 2, 1 and are
       retried, and the one that sees 0 ends the reset: six submissions at most. */
    BOOLEAN exhausted = reset->Retries-- <= 0;
    if (!ReadBooleanAcquire(&adapter->Removed) && !exhausted && !NT_SUCCESS(status)) {
        /* The request of this submission carries over to the next try. */
        IoQueueWorkItem(reset->WorkItem, ResetPipeWorker, DelayedWorkQueue, reset);
        return STATUS_MORE_PROCESSING_REQUIRED;
    }
    /* Reached on success, on removal or with no tries left; only a failed status counts as giving
       up, so success on the last try is still success. */
    FinishResetPipe(reset, !NT_SUCCESS(status));
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static ULONG AdapterPortStatus(PUSBSERIAL_DEVICE_EXTENSION Adapter, NTSTATUS *Status)
{
    KEVENT event;
    IO_STATUS_BLOCK iosb;
    ULONG portStatus = 0;
    KeInitializeEvent(&event, NotificationEvent, FALSE);
    /* The I/O manager frees this request when it completes, so it is not freed here. The event,
       status block and portStatus are on this stack, so a pending call has to be waited out. */
    PIRP irp = IoBuildDeviceIoControlRequest(IOCTL_INTERNAL_USB_GET_PORT_STATUS, Adapter->LowerDevice, NULL, 0, NULL, 0,
                                             TRUE, &event, &iosb);
    if (!irp) {
        *Status = STATUS_NO_MEMORY;
        return 0;
    }
    IoGetNextIrpStackLocation(irp)->Parameters.Others.Argument1 = &portStatus;
    *Status = IoCallDriver(Adapter->LowerDevice, irp);
    if (*Status == STATUS_PENDING) {
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
        *Status = iosb.Status;
    }
    return portStatus;
}

static void ResetPipeWorker(PDEVICE_OBJECT Device, PVOID Context)
{
    PRESET_PIPE_CONTEXT reset = (PRESET_PIPE_CONTEXT)Context;
    PUSBSERIAL_DEVICE_EXTENSION adapter = reset->Adapter;
    NTSTATUS status;
    UNREFERENCED_PARAMETER(Device);
    /* Gives the device a pause before each try, the first included; the worker thread may sleep,
       the completion routine may not. */
    DelayExecutionMs(32);
    ULONG portStatus = AdapterPortStatus(adapter, &status);
    /* A failed query, a disconnected port or a null pipe ends the reset as given up, without
       another try. */
    if (NT_SUCCESS(status) && (portStatus & USBD_PORT_CONNECTED) && reset->Pipe) {
        PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_PIPE_REQUEST), TARN_POOL_TAG);
        if (urb) {
            PIRP irp;
            RtlZeroMemory(urb, sizeof(struct _URB_PIPE_REQUEST));
            urb->UrbHeader.Function = URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL;
            urb->UrbHeader.Length = sizeof(struct _URB_PIPE_REQUEST);
            urb->UrbPipeRequest.PipeHandle = reset->Pipe;
            /* The return value is not needed: if a request was made, its completion routine gets
               the result. */
            SubmitUrbAsync(adapter->Self, urb, &irp, ResetPipeComplete, reset, NULL);
            if (irp) {
                /* SubmitUrbAsync counted a second request on top of the reset's own; dropping one
                   leaves a single request for the completion to carry on or release. The
                   completion may already have freed the reset, so only the local adapter is used
                   here. */
                LeaveRequest(adapter);
                return;
            }
            /* No request was allocated, so the completion will not run and the URB is still owned
               here. */
            ExFreePoolWithTag(urb, TARN_POOL_TAG);
        }
    }
    FinishResetPipe(reset, TRUE);
}

/* Starts a reset on a worker thread and reports through Callback, whose last argument says whether
   it gave up. Without an adapter or its Self nothing happens and Callback is not called. */
void QueueResetPipe(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, USBD_PIPE_HANDLE Pipe, UCHAR CallerByte,
                    RESET_PIPE_CALLBACK *Callback, PVOID CallerValue, BOOLEAN Wait)
{
    KIRQL irql;
    KEVENT event;
    BOOLEAN busy = FALSE;
    if (!Adapter || !Adapter->Self)
        return;
    /* The search and the entry share one hold of the lock; otherwise two callers could both find
       the pipe absent and start a reset each. */
    KeAcquireSpinLock(&Adapter->ResetLock, &irql);
    for (ULONG i = 0; Pipe && i < USBSERIAL_RESET_PIPES; i++)
        if (Adapter->ResetPipes[i] == Pipe)
            busy = TRUE;
    /* With no free slot the reset still runs, but unrecorded. */
    for (ULONG i = 0; Pipe && !busy && i < USBSERIAL_RESET_PIPES; i++)
        if (!Adapter->ResetPipes[i]) {
            Adapter->ResetPipes[i] = Pipe;
            break;
        }
    KeReleaseSpinLock(&Adapter->ResetLock, irql);
    if (busy) {
        /* The reset already running serves this caller too. */
        if (Callback)
            Callback(Adapter, Context, CallerByte, CallerValue, FALSE);
        return;
    }
    /* Held until FinishResetPipe, or released below if the allocations fail. */
    EnterRequest(Adapter);
    PRESET_PIPE_CONTEXT reset = (PRESET_PIPE_CONTEXT)ExAllocatePoolWithTag(NonPagedPool, sizeof *reset, TARN_POOL_TAG);
    PIO_WORKITEM item = reset ? IoAllocateWorkItem(Adapter->Self) : NULL;
    if (!item) {
        /* Nothing can run the reset: the caller hears at once that it gave up. */
        if (reset)
            ExFreePoolWithTag(reset, TARN_POOL_TAG);
        ForgetResetPipe(Adapter, Pipe);
        if (Callback)
            Callback(Adapter, Context, CallerByte, CallerValue, TRUE);
        LeaveRequest(Adapter);
        return;
    }
    /* Also leaves Event null for a caller that does not wait. */
    RtlZeroMemory(reset, sizeof *reset);
    reset->WorkItem = item;
    reset->Adapter = Adapter;
    reset->Context = Context;
    reset->Pipe = Pipe;
    reset->CallerByte = CallerByte;
    reset->Callback = Callback;
    reset->CallerValue = CallerValue;
    reset->Retries = 5;
    if (Wait) {
        KeInitializeEvent(&event, NotificationEvent, FALSE);
        reset->Event = &event;
    }
    /* From here the context belongs to the worker and may be freed at any moment, so the wait
       below uses only the local event. */
    IoQueueWorkItem(item, ResetPipeWorker, DelayedWorkQueue, reset);
    if (Wait)
        KeWaitForSingleObject(&event, Executive, KernelMode, FALSE, NULL);
}
