/* The frame's close of one port, by the port's state. */
#include "driver/frame/usbserial.h"

/* Who frees a context whose port closed while its adapter departed. */
enum { CloseNone = 0, CloseRunning = 1, CloseFinished = 2, CloseDepartureDone = 3, CloseByCloser = 4 };

/* Ends the context's requests before returning its pool, since a request still running would refer
   to freed memory. Null is accepted, and ClosePortContext depends on that when it leaves the
   freeing to the departure. */
void FreePortContext(PPORT_OPEN_CONTEXT Context)
{
    if (!Context)
        return;
    EndContextRequests(Context);
    ExFreePoolWithTag(Context, TARN_POOL_TAG);
}

/* Takes one port lock at a time, so the answer is not a snapshot of all ports. The caller must
   hold none of these locks, because a spin lock cannot be taken twice by the same holder. */
static BOOLEAN AnyPortInUse(PADAPTER_RECORD Record)
{
    for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
        KIRQL irql;
        KeAcquireSpinLock(&Record->PortLocks[i], &irql);
        BOOLEAN used = Record->PortStates[i] != PortClosed;
        KeReleaseSpinLock(&Record->PortLocks[i], irql);
        if (used)
            return TRUE;
    }
    return FALSE;
}

NTSTATUS ClosePortContext(PADAPTER_RECORD Record, ULONG PortIndex)
{
    KIRQL irql;
    NTSTATUS status = STATUS_SUCCESS;
    const PORT_OPERATIONS *ops = PortOperations(Record, PortIndex);
    KeAcquireSpinLock(&Record->PortLocks[PortIndex], &irql);
    ULONG state = Record->PortStates[PortIndex];
    PPORT_OPEN_CONTEXT context = Record->Contexts[PortIndex];
    PDEVICE_OBJECT adapter = Record->AdapterDevice;
    switch (state) {
    case PortOpen:
    case PortReturned:
        /* The state becomes PortClosed before the lock is dropped for ClosePort. A second close
           arriving meanwhile takes the default branch and does not free the context again. */
        SetPortState(Record, PortIndex, PortClosed);
        if (context)
            context->Closing = CloseByCloser;
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        status = ops->ClosePort(adapter, PortIndex);
        KeAcquireSpinLock(&Record->PortLocks[PortIndex], &irql);
        /* The lock was free while ClosePort ran, so the slot is cleared only if it still holds the
           context being closed. */
        if (Record->Contexts[PortIndex] == context)
            SetPortContext(Record, PortIndex, NULL);
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        FreePortContext(context);
        break;
    case PortDeparting:
        /* The departure frees the context once the close has finished. */
        SetPortState(Record, PortIndex, PortClosed);
        if (context)
            context->Closing = CloseRunning;
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        status = ops->ClosePort(adapter, PortIndex);
        KeAcquireSpinLock(&Record->PortLocks[PortIndex], &irql);
        /* Whichever side comes second frees the context. If TakeClosedContext ran during
           ClosePort, it turned CloseRunning into CloseDepartureDone and the closer frees here.
           Otherwise CloseFinished is left for the departure, and the local pointer is nulled so
           that the free below does nothing. */
        if (context && context->Closing == CloseDepartureDone) {
            if (Record->Contexts[PortIndex] == context)
                SetPortContext(Record, PortIndex, NULL);
        } else {
            if (context)
                context->Closing = CloseFinished;
            context = NULL;
        }
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        FreePortContext(context);
        break;
    case PortOrphaned:
    case PortOpening:
        if (context)
            ops->FreePort(context);
        SetPortContext(Record, PortIndex, NULL);
        SetPortState(Record, PortIndex, PortClosed);
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        FreePortContext(context);
        /* The last port to close on an orphaned record releases the record. This has to follow the
           unlock, as AnyPortInUse takes the same port lock again. */
        if (state == PortOrphaned && !AnyPortInUse(Record))
            ReleaseAdapterRecord(Record);
        break;
    default:
        SetPortState(Record, PortIndex, PortClosed);
        KeReleaseSpinLock(&Record->PortLocks[PortIndex], irql);
        break;
    }
    return status;
}

/* Called by the departure's last pass under the port's lock, for a port it found closed with
 * a context still present: returns the context when the departure is to free it. */
PPORT_OPEN_CONTEXT TakeClosedContext(PADAPTER_RECORD Record, ULONG PortIndex)
{
    PPORT_OPEN_CONTEXT context = Record->Contexts[PortIndex];
    if (!context || Record->PortStates[PortIndex] != PortClosed)
        return NULL;
    /* CloseFinished means the closer no longer uses the context, so ownership passes to the caller
       and the slot is emptied. */
    if (context->Closing == CloseFinished) {
        SetPortContext(Record, PortIndex, NULL);
        return context;
    }
    if (context->Closing == CloseRunning)
        context->Closing = CloseDepartureDone;
    return NULL;
}

/* Finds the first record without an adapter whose context at this index is marked as closing while
   its PortOpen flag is still set. An index out of range gives NULL. */
PADAPTER_RECORD RecordOfClosingPort(ULONG PortIndex)
{
    PADAPTER_RECORD found = NULL;
    KIRQL irql;
    if (PortIndex >= USBSERIAL_MAX_PORTS)
        return NULL;
    KeAcquireSpinLock(&UsbSerial.RecordsLock, &irql);
    for (PLIST_ENTRY e = UsbSerial.Records.Flink; e && e != &UsbSerial.Records; e = e->Flink) {
        PADAPTER_RECORD r = CONTAINING_RECORD(e, ADAPTER_RECORD, Links);
        PPORT_OPEN_CONTEXT c = r->Contexts[PortIndex];
        if (!r->AdapterDevice && c && c->Closing && ReadBooleanAcquire(&c->PortOpen)) {
            found = r;
            break;
        }
    }
    KeReleaseSpinLock(&UsbSerial.RecordsLock, irql);
    return found;
}
