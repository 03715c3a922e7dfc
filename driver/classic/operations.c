/* The classic family's table of port operations. */
#include "driver/classic/classic.h"

/* Ports of classic adapters are opened by the port operations, which this driver does not have
 * yet: an open is refused and its context given back. */
static NTSTATUS ClassicOpenPort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    ClosePortContext(DeviceExt(Adapter)->Record, PortIndex);
    return STATUS_NOT_IMPLEMENTED;
}

static NTSTATUS ClassicClosePort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(PortIndex);
    return STATUS_SUCCESS;
}

static void ClassicFreePort(PPORT_OPEN_CONTEXT Context)
{
    RingBufferFree(&Context->Ring);
}

const PORT_OPERATIONS ClassicPortOperations = {
    ClassicGetIdString, ClassicGetProductInfo, ClassicStartInterruptPolling, ClassicSelectConfiguration,
    ClassicOpenPort, ClassicClosePort, ClassicFreePort, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL,
};
