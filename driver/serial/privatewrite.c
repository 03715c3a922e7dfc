/* Writes of the driver's own: a copy of a request's bytes sent through a port's write queue
 * (the immediate character, the XOFF character of an XOFF counter). */
#include "driver/serial/serialport.h"

/* Frees the copy and the request; the completion ends here. */
static NTSTATUS PrivateWriteComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Context);
    if (Irp->AssociatedIrp.SystemBuffer)
        ExFreePoolWithTag(Irp->AssociatedIrp.SystemBuffer, TARN_POOL_TAG);
    IoFreeIrp(Irp);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

NTSTATUS BuildPrivateWrite(PPORT_OPEN_CONTEXT Context, PIRP Source, PIRP *Write)
{
    *Write = NULL;
    ULONG length = IoGetCurrentIrpStackLocation(Source)->Parameters.Write.Length;
    PIRP irp = IoAllocateIrp((CCHAR)(Source->StackCount + 1), FALSE);
    if (!irp)
        return STATUS_NO_MEMORY;
    PUCHAR copy = NULL;
    if (length) {
        copy = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, length, TARN_POOL_TAG);
        if (!copy) {
            IoFreeIrp(irp);
            return STATUS_NO_MEMORY;
        }
        RtlCopyMemory(copy, Source->AssociatedIrp.SystemBuffer, length);
    }
    irp->AssociatedIrp.SystemBuffer = copy;
    /* The top location completes into PrivateWriteComplete; the one below is the write. */
    IoSetNextIrpStackLocation(irp);
    IoSetCompletionRoutine(irp, PrivateWriteComplete, NULL, TRUE, TRUE, TRUE);
    IoSetNextIrpStackLocation(irp);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_WRITE;
    sp->DeviceObject = Context->PortDeviceObject;
    sp->Parameters.Write.Length = length;
    *Write = irp;
    return STATUS_SUCCESS;
}

void ForgetPrivateWrite(PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    if (Context->ImmediateIrp == Irp)
        Context->ImmediateIrp = NULL;
    if (Context->XoffWrite == Irp)
        Context->XoffWrite = NULL;
}

void SetTimerMs(PKTIMER Timer, PKDPC Dpc, ULONGLONG Milliseconds)
{
    LARGE_INTEGER due;
    due.QuadPart = -(LONGLONG)(Milliseconds * 10000u);
    KeSetTimer(Timer, due, Dpc);
}
