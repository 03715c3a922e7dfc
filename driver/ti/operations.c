/* The TI family's tables of port operations. Virtual ports have no data path in this driver:
 * their table refuses every port request. */
#include "driver/ti/ti.h"

const PORT_OPERATIONS TiSerialPortOperations = {
    TiGetIdString,
    TiGetProductInfo,
    TiStartAdapterIo,
    TiSelectConfiguration,
    TiOpenPort,
    TiClosePort,
    TiFreePort,
    TiDeviceControl,
    TiInternalDeviceControl,
    TiRead,
    TiWrite,
    TiFlush,
    TiCleanup,
    TiRestorePort,
    NULL,
    NULL,
};

static NTSTATUS VirtualOpen(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    PADAPTER_RECORD record = DeviceExt(Adapter)->Record;
    if (record)
        ClosePortContext(record, PortIndex);
    return STATUS_NOT_SUPPORTED;
}

static NTSTATUS VirtualClose(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    UNREFERENCED_PARAMETER(Adapter);
    UNREFERENCED_PARAMETER(PortIndex);
    return STATUS_SUCCESS;
}

static void VirtualFree(PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Context);
}

static NTSTATUS VirtualRequest(PDEVICE_OBJECT Device, PIRP Irp)
{
    UNREFERENCED_PARAMETER(Device);
    return CompleteIrp(Irp, STATUS_INVALID_DEVICE_REQUEST, 0);
}

static void VirtualRestore(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Record);
    UNREFERENCED_PARAMETER(Context);
}

const PORT_OPERATIONS TiVirtualPortOperations = {
    TiGetIdString,
    TiGetProductInfo,
    TiStartAdapterIo,
    TiSelectConfiguration,
    VirtualOpen,
    VirtualClose,
    VirtualFree,
    VirtualRequest,
    VirtualRequest,
    VirtualRequest,
    VirtualRequest,
    VirtualRequest,
    TiCleanup,
    VirtualRestore,
    NULL,
    NULL,
};
