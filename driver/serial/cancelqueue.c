/* Cancelling every request of a port's read or write queue and its current request. */
#include "driver/serial/serialport.h"

void CancelQueue(PPORT_OPEN_CONTEXT Context, PLIST_ENTRY Queue, PIRP* Current)
{
    KIRQL cancelIrql, irql;
    if (!Context->TxReady)
        return;
    /* Newest first; each queued request has a cancel routine, which unlinks and completes it
     * and gives back the cancel lock. */
    for (;;) {
        IoAcquireCancelSpinLock(&cancelIrql);
        KeAcquireSpinLock(&Context->PortLock, &irql);
        PIRP irp = IsListEmpty(Queue) ? NULL : IRP_OF(Queue->Blink);
        PDRIVER_CANCEL routine = NULL;
        if (irp) {
            WriteBooleanRelease(&irp->Cancel, TRUE);
            routine = IoSetCancelRoutine(irp, NULL);
        }
        KeReleaseSpinLock(&Context->PortLock, irql);
        if (!routine) {
            IoReleaseCancelSpinLock(cancelIrql);
            break;
        }
        irp->CancelIrql = cancelIrql;
        routine(Context->PortDeviceObject, irp);
    }
    IoAcquireCancelSpinLock(&cancelIrql);
    PIRP current = *Current;
    PDRIVER_CANCEL routine = NULL;
    if (current) {
        WriteBooleanRelease(&current->Cancel, TRUE);
        routine = IoSetCancelRoutine(current, NULL);
    }
    if (routine) {
        current->CancelIrql = cancelIrql;
        routine(Context->PortDeviceObject, current);
    } else {
        IoReleaseCancelSpinLock(cancelIrql);
    }
}
