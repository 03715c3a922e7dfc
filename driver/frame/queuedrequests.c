/* What the families' write queues share: finding a port's context, completing queued requests
 * with their request count, the XOFF-counter request's end and cancel, and the one-byte writes
 * of the driver's own. */
#include "driver/frame/usbserial.h"

PPORT_OPEN_CONTEXT PortContextOfDevice(PDEVICE_OBJECT Device)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    if (ext->IsAdapter || !ext->Record || ext->PortIndex >= USBSERIAL_MAX_PORTS)
        return NULL;
    return ext->Record->Contexts[ext->PortIndex];
}

PUSBSERIAL_DEVICE_EXTENSION PortFdoOf(PPORT_OPEN_CONTEXT Context)
{
    PADAPTER_RECORD record = Context->Record;
    return record && Context->PortIndex < USBSERIAL_MAX_PORTS ? record->PortFdos[Context->PortIndex] : NULL;
}

ULONG WriteRequestLength(PIRP Irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    return sp->MajorFunction == IRP_MJ_WRITE ? sp->Parameters.Write.Length : 0;
}

void FinishQueuedRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information)
{
    PDEVICE_OBJECT device = (PDEVICE_OBJECT)QUEUED_REQUEST_DEVICE(Irp);
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = Information;
    IoCompleteRequest(Irp, IO_SERIAL_INCREMENT);
    if (device)
        LeaveRequest(DeviceExt(device));
}

void EndXoffCounter(PPORT_OPEN_CONTEXT Context, NTSTATUS Status)
{
    KIRQL irql;
    IoAcquireCancelSpinLock(&irql);
    PIRP irp = Context->XoffIrp;
    if (irp && IoSetCancelRoutine(irp, NULL)) {
        Context->XoffIrp = NULL;
        KeCancelTimer(&Context->XoffTimer);
        IoReleaseCancelSpinLock(irql);
        FinishQueuedRequest(irp, Status, 0);
        return;
    }
    IoReleaseCancelSpinLock(irql);
}

void ClassicCancelXoffCounter(PDEVICE_OBJECT Device, PIRP Irp)
{
    PPORT_OPEN_CONTEXT context = PortContextOfDevice(Device);
    if (context && context->XoffIrp == Irp) {
        context->XoffIrp = NULL;
        KeCancelTimer(&context->XoffTimer);
    }
    IoReleaseCancelSpinLock(Irp->CancelIrql);
    FinishQueuedRequest(Irp, STATUS_CANCELLED, 0);
}

PIRP PrivateByteWrite(PPORT_OPEN_CONTEXT Context, PIRP Source, UCHAR Byte)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Source);
    PUCHAR buffer = (PUCHAR)Source->AssociatedIrp.SystemBuffer;
    ULONG length = sp->Parameters.Write.Length;
    UCHAR first = buffer[0];
    PIRP write = NULL;
    buffer[0] = Byte;
    sp->Parameters.Write.Length = 1;
    NTSTATUS status = BuildPrivateWrite(Context, Source, &write);
    sp->Parameters.Write.Length = length;
    buffer[0] = first;
    if (!NT_SUCCESS(status))
        return NULL;
    QUEUED_REQUEST_DEVICE(write) = Context->PortDeviceObject;
    return write;
}
