/* Transmission on classic ports. */
#include "driver/classic/classic.h"

void ClassicTransmitEngine(PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Context);
}

NTSTATUS ClassicQueueImmediateChar(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    UNREFERENCED_PARAMETER(Port);
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(Irp);
    return STATUS_NOT_IMPLEMENTED;
}

NTSTATUS ClassicQueueXoffCounter(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp)
{
    UNREFERENCED_PARAMETER(Port);
    UNREFERENCED_PARAMETER(Context);
    NTSTATUS status = CompleteIrp(Irp, STATUS_NOT_IMPLEMENTED, 0);
    LeaveRequest(DeviceExt(Port));
    return status;
}

void ClassicCancelWrites(PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Context);
}

void ClassicPurgeTransmit(PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Context);
}
