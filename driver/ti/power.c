/* The TI family's part of leaving full power: the suspend request sent before the adapter
 * leaves D0, and the traffic of its open serial ports stopped while the adapter quiesces (the
 * application's reads and writes end, the bulk-in transfers in flight are cancelled). */
#include "driver/ti/ti.h"

#define TI_SUSPEND_ON 1

void TiSuspend(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    TiVendorRequest(Adapter, TI_VREQ_SUSPEND_OFF, TI_SUSPEND_ON, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
}

void TiStopPortTraffic(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PADAPTER_RECORD record = Adapter->Record;
    if (!record)
        return;
    for (ULONG i = 0; i < record->SerialPortCount && i < TI_MAX_SERIAL_PORTS; i++) {
        KIRQL irql;
        KeAcquireSpinLock(&record->PortLocks[i], &irql);
        PPORT_OPEN_CONTEXT context = record->PortStates[i] == PortOpen ? record->Contexts[i] : NULL;
        KeReleaseSpinLock(&record->PortLocks[i], irql);
        if (!context || !TiPortOf(context))
            continue;
        TiCancelWrites(context);
        TiCancelReads(context);
        /* The transfer in flight comes back cancelled (as the close does it, under the lock);
         * its completion sees the stopped adapter and does not read again. */
        KeAcquireSpinLock(&context->PortLock, &irql);
        if (TiPortOf(context)->BulkInIrp)
            IoCancelIrp(TiPortOf(context)->BulkInIrp);
        KeReleaseSpinLock(&context->PortLock, irql);
    }
}
