/* The TI family's table of serial port operations (the virtual ports' table is in virtual.c). */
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
