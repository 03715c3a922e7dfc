/* Reading from classic ports and purging their receive side. */
#include "driver/classic/classic.h"

void ClassicCancelReads(PPORT_OPEN_CONTEXT Context)
{
    UNREFERENCED_PARAMETER(Context);
}

void ClassicRxPurge(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    KIRQL irql;
    Context->RxPurging = TRUE;
    KeAcquireSpinLock(&Adapter->DataLock, &irql);
    Context->Ring.Count = 0;
    Context->Ring.Put = Context->Ring.Get = Context->Ring.Start;
    KeReleaseSpinLock(&Adapter->DataLock, irql);
    if (ClassicPresentAdapter(Context->Record) && (Adapter->ProductInfo.Capabilities & CLASSIC_CAP_RX_PURGE)) {
        ClassicStartReceive(Adapter->Self);
        if (NT_SUCCESS(ClassicExtendedCommand(Context, CLASSIC_EXT_RX_PURGE, 0, FALSE)))
            return;
    }
    Context->RxPurging = FALSE;
}
