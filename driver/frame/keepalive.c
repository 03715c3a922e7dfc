/* The keep-alive of the products that drop off the bus without regular control traffic: while
 * such an adapter is started, a periodic timer reads the device's string descriptor 0 (its list
 * of language ids) every 15 seconds and throws the answer away. A period whose read is still
 * under way, or that falls while a port cycle is pending or the adapter is out of full power, is
 * skipped. */
#include "driver/frame/usbserial.h"

#define KEEP_ALIVE_BUFFER 64
#define KEEP_ALIVE_POLL_MS 10

static void KeepAliveWorker(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)CallerPointer;
    PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST), TARN_POOL_TAG);
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, KEEP_ALIVE_BUFFER, TARN_POOL_TAG);
    UNREFERENCED_PARAMETER(Device);
    if (urb && buffer) {
        RtlZeroMemory(buffer, KEEP_ALIVE_BUFFER);
        RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST));
        UsbBuildGetDescriptorRequest(urb, (USHORT)sizeof(struct _URB_CONTROL_DESCRIPTOR_REQUEST),
                                     USB_STRING_DESCRIPTOR_TYPE, 0, 0, buffer, NULL, KEEP_ALIVE_BUFFER, NULL);
        /* Neither the answer nor a failure matters: the next period tries again. */
        SubmitUrbSync(ext->Self, urb);
    }
    if (buffer)
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    if (urb)
        ExFreePoolWithTag(urb, TARN_POOL_TAG);
    InterlockedExchange(&ext->KeepAliveRunning, 0);
    LeaveRequest(ext);
}

static void KeepAliveTimerDpc(PKDPC Dpc, PVOID Context, PVOID Argument1, PVOID Argument2)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    UNREFERENCED_PARAMETER(Dpc);
    UNREFERENCED_PARAMETER(Argument1);
    UNREFERENCED_PARAMETER(Argument2);
    /* Nor while the adapter is out of full power: nothing goes to a suspended device. */
    if (!ext->KeepAliveArmed || ext->CyclePendingWord || ReadBooleanAcquire(&ext->Stopped))
        return;
    if (InterlockedCompareExchange(&ext->KeepAliveRunning, 1, 0) != 0)
        return;
    EnterRequest(ext);
    if (!QueueDriverWorkItem(ext, KeepAliveWorker, ext, DelayedWorkQueue)) {
        /* Nothing will run the read: the disarming and the removal wait for neither. */
        InterlockedExchange(&ext->KeepAliveRunning, 0);
        LeaveRequest(ext);
    }
}

void InitializeKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    KeInitializeTimer(&Adapter->KeepAliveTimer);
    KeInitializeDpc(&Adapter->KeepAliveDpc, KeepAliveTimerDpc, Adapter);
}

void ArmKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (Adapter->DeviceDescriptor.idProduct != KEEP_ALIVE_PRODUCT || (Adapter->Record && Adapter->Record->AbsentMark))
        return;
    LARGE_INTEGER due;
    due.QuadPart = -1;  /* at once: the shortest relative time */
    InterlockedExchange(&Adapter->KeepAliveRunning, 0);
    InterlockedExchange(&Adapter->KeepAliveArmed, 1);
    KeSetTimerEx(&Adapter->KeepAliveTimer, due, KEEP_ALIVE_PERIOD_MS, &Adapter->KeepAliveDpc);
}

void DisarmKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (!InterlockedExchange(&Adapter->KeepAliveArmed, 0))
        return;
    KeCancelTimer(&Adapter->KeepAliveTimer);
    /* A DPC already queued sees the cleared mark; one running has set the running mark. */
    KeFlushQueuedDpcs();
    while (Adapter->KeepAliveRunning)
        DelayExecutionMs(KEEP_ALIVE_POLL_MS);
}
