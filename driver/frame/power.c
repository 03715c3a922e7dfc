/* Power. The adapter device owns the power policy of its USB stack: system power requests become
 * device power requests of the mapped state; before the adapter leaves full power its traffic is
 * quiesced in a work item, and once it is back in D0 a second work item starts the adapter again
 * and restores its open ports as after a re-plug. Port devices only keep their bookkeeping. */
#include "driver/frame/usbserial.h"

/* 500 steps of 10 ms bound the wait for the end of reception to about five seconds. */
#define RECEPTION_END_STEPS 500
#define RECEPTION_END_STEP_MS 10

/* The device state of each system state, and the wake states. */
static const DEVICE_POWER_STATE DeviceStateOf[PowerSystemMaximum] = {
    PowerDeviceUnspecified, PowerDeviceD0, PowerDeviceD1, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3, PowerDeviceD3,
};
#define ADAPTER_DEVICE_WAKE PowerDeviceD3

/* The field is zero, PowerDeviceUnspecified, until a first state has been recorded, and the device
   then counts as being in D0. Larger values mean less power, which the comparisons in
   SetDevicePower rely on. */
static ULONG CurrentDeviceState(PUSBSERIAL_DEVICE_EXTENSION Ext)
{
    return Ext->DevicePowerState ? Ext->DevicePowerState : PowerDeviceD0;
}

/* Keeps the driver's own copy and the power manager's view in step, so state changes should go
   through here. */
static void RecordDeviceState(PUSBSERIAL_DEVICE_EXTENSION Ext, DEVICE_POWER_STATE State)
{
    POWER_STATE state;
    Ext->DevicePowerState = State;
    state.DeviceState = State;
    PoSetPowerState(Ext->Self, DevicePowerState, state);
}

/* Does not give back a request count; callers that entered one call LeaveRequest themselves. The
   request may be complete on return and must not be read again. */
static NTSTATUS PassPowerDown(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    PoStartNextPowerIrp(Irp);
    IoSkipCurrentIrpStackLocation(Irp);
    return PoCallDriver(Ext->LowerDevice, Irp);
}

/* A failed request from below goes back up unchanged. */
static NTSTATUS EndPowerIrp(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp, NTSTATUS Status)
{
    PoStartNextPowerIrp(Irp);
    Irp->IoStatus.Status = Status;
    Irp->IoStatus.Information = 0;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    LeaveRequest(Ext);
    return Status;
}

/* Port devices. */
NTSTATUS PortPower(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    if (!ext->IsPortPdo)
        return PassPowerDown(ext, Irp);
    /* The physical device handles the request for both halves of the port, so the function
       device's Stopped flag has to follow. It may not exist yet. */
    PUSBSERIAL_DEVICE_EXTENSION fdo = ext->PortFdo ? DeviceExt(ext->PortFdo) : NULL;
    NTSTATUS status = STATUS_SUCCESS;
    BOOLEAN system = sp->Parameters.Power.Type == SystemPowerState;
    ULONG state = system ? (ULONG)sp->Parameters.Power.State.SystemState : (ULONG)sp->Parameters.Power.State.DeviceState;
    /* Both enumerations start with an invalid 0 and have full power at 1. The accepted range is
       thus 1 to 6 (PowerSystemShutdown) for system states and 1 to 4 (PowerDeviceD3) for device
       states. */
    ULONG last = system ? PowerSystemShutdown : PowerDeviceD3;
    switch (sp->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        break;
    case IRP_MN_SET_POWER:
        if (state < 1 || state > last) {
            status = STATUS_NOT_SUPPORTED;
        } else if (system) {
            ext->SystemPowerState = state;
            /* Return to the working state is what lifts the stop set by an earlier query. Any
               other system state puts the port in D3 without looking at the mapping table, for
               example PowerSystemSleeping1 as well. */
            if (state == PowerSystemWorking) {
                WriteBooleanRelease(&ext->Stopped, FALSE);
                if (fdo)
                    WriteBooleanRelease(&fdo->Stopped, FALSE);
                RecordDeviceState(ext, PowerDeviceD0);
            } else {
                RecordDeviceState(ext, PowerDeviceD3);
            }
        } else {
            RecordDeviceState(ext, (DEVICE_POWER_STATE)state);
        }
        break;
    case IRP_MN_QUERY_POWER:
        if (state < 1 || state > last) {
            /* Traffic is held back from the query on, before the change itself arrives. A query
               for full power, state 1, changes nothing. */
            status = STATUS_NOT_SUPPORTED;
        } else if (state != 1) {
            WriteBooleanRelease(&ext->Stopped, TRUE);
            if (fdo)
                WriteBooleanRelease(&fdo->Stopped, TRUE);
        }
        break;
    default:
        status = STATUS_NOT_SUPPORTED;
        break;
    }
    PoStartNextPowerIrp(Irp);
    return CompleteIrp(Irp, status, 0);
}

/* Device set-power completions: the new state is recorded and reported when the set worked. */
static NTSTATUS SetPowerComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    UNREFERENCED_PARAMETER(Device);
    if (Irp->PendingReturned)
        IoMarkIrpPending(Irp);
    if (NT_SUCCESS(Irp->IoStatus.Status))
        RecordDeviceState(ext, IoGetCurrentIrpStackLocation(Irp)->Parameters.Power.State.DeviceState);
    PoStartNextPowerIrp(Irp);
    LeaveRequest(ext);
    return STATUS_SUCCESS;
}

/* The count held by the caller passes to SetPowerComplete, which gives it back, so the caller must
   not call LeaveRequest itself. */
static NTSTATUS SendSetPower(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SetPowerComplete, Ext, TRUE, TRUE, TRUE);
    return PoCallDriver(Ext->LowerDevice, Irp);
}

/* Stops what keeps requests in flight on the adapter: the interrupt-in transfer, the family's
 * continuous reception and its ports' traffic. The continuous-reception mark is cleared, so that
 * the restore after waking starts reception again. */
static void QuiesceAdapter(PUSBSERIAL_DEVICE_EXTENSION Ext)
{
    PADAPTER_RECORD record = Ext->Record;
    if (Ext->InterruptIrp && !(Ext->ProductInfo.Flags & USBSERIAL_PRODUCT_NO_INTERRUPT_IN))
        IoCancelIrp(Ext->InterruptIrp);
    /* A family with its own reception stops it by itself. For the others the single receive
       request is cancelled here. */
    if (Ext->StopReception) {
        Ext->StopReception(Ext);
    } else {
        KIRQL irql;
        KeAcquireSpinLock(&Ext->DataLock, &irql);
        PIRP receive = Ext->ReceiveIrp;
        KeReleaseSpinLock(&Ext->DataLock, irql);
        if (receive)
            IoCancelIrp(receive);
        /* Cancelling only asks for an end, so the loop waits until ReceiveBusy clears, and goes on
           after the limit even if it has not. */
        for (ULONG i = 0; i < RECEPTION_END_STEPS && Ext->ReceiveBusy; i++)
            DelayExecutionMs(RECEPTION_END_STEP_MS);
    }
    if (record)
        record->ContinuousReception = FALSE;
    if (Ext->StopPortTraffic)
        Ext->StopPortTraffic(Ext);
}

/* Runs as a work item because it sleeps and waits, which a power dispatch must not do at raised
   IRQL. The request arrives as the context pointer, already marked pending by SetDevicePower. */
static void PowerDownWork(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PIRP irp = (PIRP)CallerPointer;
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    NotifyAdapterRemoval(ext->Record);
    WriteBooleanRelease(&ext->Stopped, TRUE);
    QuiesceAdapter(ext);
    /* No family request may be in flight when the USB stack powers down. */
    LeaveRequest(ext);
    /* The work item gives up its own count first, as the adapter could not become idle while it
       was held. The count is taken again afterwards, because SetPowerComplete gives one back. */
    KeWaitForSingleObject(&ext->IdleEvent, Executive, KernelMode, FALSE, NULL);
    EnterRequest(ext);
    SendSetPower(ext, irp);
}

static void PowerUpWork(PDEVICE_OBJECT Device, PVOID CallerPointer)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    UNREFERENCED_PARAMETER(CallerPointer);
    /* The adapter may have been removed between queuing and running; it is then not started, and
       the failure status also skips the restore below. */
    NTSTATUS status = ReadBooleanAcquire(&ext->Removed) ? STATUS_DELETE_PENDING : StartAdapter(Device);
    PADAPTER_RECORD record = ext->Record;
    /* The record can outlive its adapter or belong to another device by now, so its ports are
       touched only while it still names this one. */
    if (record && record->AdapterDevice == Device) {
        /* The open ports wait as returned ports; a failed start leaves them so, without traffic. */
        for (ULONG i = 0; i < USBSERIAL_MAX_PORTS; i++) {
            KIRQL irql;
            KeAcquireSpinLock(&record->PortLocks[i], &irql);
            if (record->PortStates[i] == PortOpen)
                SetPortState(record, i, PortReturned);
            KeReleaseSpinLock(&record->PortLocks[i], irql);
        }
    }
    if (NT_SUCCESS(status)) {
        /* Cleared before the ports are restored, since the restore has to be able to send requests
           to the adapter. */
        WriteBooleanRelease(&ext->Stopped, FALSE);
        if (record && record->AdapterDevice == Device) {
            RestorePorts(record);
            PortGroupRejoin(record);
        }
    }
    /* Gives back the count PowerUpComplete took for this work item. */
    LeaveRequest(ext);
}

/* Can run at DISPATCH_LEVEL, so it only records the state and leaves the start of the adapter to
   PowerUpWork. */
static NTSTATUS PowerUpComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    UNREFERENCED_PARAMETER(Device);
    if (Irp->PendingReturned)
        IoMarkIrpPending(Irp);
    if (NT_SUCCESS(Irp->IoStatus.Status)) {
        DEVICE_POWER_STATE state = IoGetCurrentIrpStackLocation(Irp)->Parameters.Power.State.DeviceState;
        RecordDeviceState(ext, state);
        /* A rise to a state short of D0, such as D3 to D2, is recorded but restores nothing. */
        if (state == PowerDeviceD0) {
            /* The work item holds a request of its own until the ports are restored. */
            EnterRequest(ext);
            if (!QueueDriverWorkItem(ext, PowerUpWork, NULL, DelayedWorkQueue))
                LeaveRequest(ext);
        }
    }
    PoStartNextPowerIrp(Irp);
    LeaveRequest(ext);
    return STATUS_SUCCESS;
}

/* Called with one request counted, which each path gives back exactly once, here or in the
   completion routine it sets. The path is chosen by comparing the recorded state with the
   requested one. */
static NTSTATUS SetDevicePower(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp, DEVICE_POWER_STATE State)
{
    ULONG current = CurrentDeviceState(Ext);
    /* Lower numbers mean more power: going from D3 (4) to D0 (1) takes this branch, and the ports
       are restored once the lower drivers have finished. */
    if ((ULONG)State < current) {
        IoCopyCurrentIrpStackLocationToNext(Irp);
        IoSetCompletionRoutine(Irp, PowerUpComplete, Ext, TRUE, TRUE, TRUE);
        return PoCallDriver(Ext->LowerDevice, Irp);
    }
    if (current == PowerDeviceD0 && State != PowerDeviceD0) {
        if (Ext->Suspend)
            Ext->Suspend(Ext);
        WriteBooleanRelease(&Ext->Stopped, TRUE);
        /* Marked before queuing, because the work item may run and complete the request before
           this function returns. From here on STATUS_PENDING is the only valid return value, even
           when queuing fails and the request has been completed with an error. */
        IoMarkIrpPending(Irp);
        if (!QueueDriverWorkItem(Ext, PowerDownWork, Irp, DelayedWorkQueue)) {
            EndPowerIrp(Ext, Irp, STATUS_INSUFFICIENT_RESOURCES);
            return STATUS_PENDING;
        }
        return STATUS_PENDING;
    }
    if (current == PowerDeviceD0) {
        /* Already there: the query that came before is over. */
        WriteBooleanRelease(&Ext->Stopped, FALSE);
        NTSTATUS status = PassPowerDown(Ext, Irp);
        LeaveRequest(Ext);
        return status;
    }
    /* What remains starts from D1, D2 or D3 and goes no higher, for example D2 to D3. Traffic was
       already quiesced on leaving D0, so no work item is needed. */
    return SendSetPower(Ext, Irp);
}

/* The device request of a system request has ended: the system request ends with its status. */
static void DevicePowerDone(PDEVICE_OBJECT Device, UCHAR Minor, POWER_STATE State, PVOID Context,
                            PIO_STATUS_BLOCK IoStatus)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    PIRP system = ext->SystemPowerIrp;
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Minor);
    UNREFERENCED_PARAMETER(State);
    /* Cleared before completion, because a new system request may arrive as soon as this one has
       ended. */
    ext->SystemPowerIrp = NULL;
    system->IoStatus.Status = IoStatus->Status;
    PoStartNextPowerIrp(system);
    IoCompleteRequest(system, IO_NO_INCREMENT);
}

/* Turns a finished system request into a device request of the same minor function, so that a
   query leads to a query and a set to a set. PowerSystemSleeping1 asks for D1,
   PowerSystemSleeping2 for D3. The system request is held back until DevicePowerDone completes it. */
static NTSTATUS SystemPowerComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    UNREFERENCED_PARAMETER(Device);
    if (!NT_SUCCESS(Irp->IoStatus.Status)) {
        PoStartNextPowerIrp(Irp);
        LeaveRequest(ext);
        return STATUS_SUCCESS;
    }
    SYSTEM_POWER_STATE system = sp->Parameters.Power.State.SystemState;
    if (sp->MinorFunction == IRP_MN_SET_POWER)
        ext->SystemPowerState = system;
    POWER_STATE state;
    state.DeviceState = system > PowerSystemUnspecified && system < PowerSystemMaximum ? DeviceStateOf[system]
                                                                                      : PowerDeviceD3;
    /* Stored before the call, since DevicePowerDone reads it and may run before PoRequestPowerIrp
       returns. */
    ext->SystemPowerIrp = Irp;
    NTSTATUS status = PoRequestPowerIrp(ext->PhysicalDevice, sp->MinorFunction, state, DevicePowerDone, ext, NULL);
    /* Success here is STATUS_PENDING, which NT_SUCCESS accepts. On failure no callback follows, so
       the system request must end now with the error. */
    if (!NT_SUCCESS(status)) {
        ext->SystemPowerIrp = NULL;
        Irp->IoStatus.Status = status;
        PoStartNextPowerIrp(Irp);
        LeaveRequest(ext);
        return STATUS_SUCCESS;
    }
    /* The system request stops counting once its device request is on its way: the power-down
     * of that device request waits until no other request is counted on the adapter. */
    LeaveRequest(ext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Stops the completion at this point, so that the request stays with WaitWake, which still reads
   its status and completes it. */
static NTSTATUS SignalWaitWake(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    UNREFERENCED_PARAMETER(Device);
    UNREFERENCED_PARAMETER(Irp);
    KeSetEvent((PKEVENT)Context, IO_NO_INCREMENT, FALSE);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

static NTSTATUS WaitWake(PUSBSERIAL_DEVICE_EXTENSION Ext, PIRP Irp)
{
    if (CurrentDeviceState(Ext) < ADAPTER_DEVICE_WAKE)
        return EndPowerIrp(Ext, Irp, STATUS_INVALID_DEVICE_STATE);
    /* The event lives on this stack, so the function must not return before the completion routine
       has signalled it. That is why the wait has no timeout. */
    KEVENT done;
    KeInitializeEvent(&done, NotificationEvent, FALSE);
    Ext->WaitWakePending = TRUE;
    PoStartNextPowerIrp(Irp);
    IoCopyCurrentIrpStackLocationToNext(Irp);
    IoSetCompletionRoutine(Irp, SignalWaitWake, &done, TRUE, TRUE, TRUE);
    /* Any result other than STATUS_PENDING means that the completion routine has already run. */
    if (PoCallDriver(Ext->LowerDevice, Irp) == STATUS_PENDING)
        KeWaitForSingleObject(&done, Executive, KernelMode, FALSE, NULL);
    Ext->WaitWakePending = FALSE;
    NTSTATUS status = Irp->IoStatus.Status;
    IoCompleteRequest(Irp, IO_NO_INCREMENT);
    LeaveRequest(Ext);
    return status;
}

NTSTATUS DispatchPower(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    if (ext->IsFilter)
        return PassPowerDown(ext, Irp);
    if (!ext->IsAdapter)
        return PortPower(Device, Irp);
    EnterRequest(ext);
    /* Checked after EnterRequest, so that a request which finds the flag clear is already counted
       when a removal begins to wait. */
    if (ReadBooleanAcquire(&ext->Removed))
        return EndPowerIrp(ext, Irp, STATUS_DELETE_PENDING);
    BOOLEAN system = sp->Parameters.Power.Type == SystemPowerState;
    switch (sp->MinorFunction) {
    case IRP_MN_WAIT_WAKE:
        return WaitWake(ext, Irp);
    case IRP_MN_SET_POWER:
    case IRP_MN_QUERY_POWER:
        if (system) {
            /* The request is marked pending and STATUS_PENDING returned whatever the lower driver
               answers. SystemPowerComplete therefore does not need to pass on PendingReturned. */
            IoMarkIrpPending(Irp);
            IoCopyCurrentIrpStackLocationToNext(Irp);
            IoSetCompletionRoutine(Irp, SystemPowerComplete, ext, TRUE, TRUE, TRUE);
            PoCallDriver(ext->LowerDevice, Irp);
            return STATUS_PENDING;
        }
        if (sp->MinorFunction == IRP_MN_SET_POWER)
            return SetDevicePower(ext, Irp, sp->Parameters.Power.State.DeviceState);
        /* A query for the same or a lower power state stops new traffic in advance: in D0 (1), a
           query for D3 (4) sets Stopped. If the set that follows asks for D0 after all,
           SetDevicePower clears it again. */
        if ((ULONG)sp->Parameters.Power.State.DeviceState >= CurrentDeviceState(ext))
            WriteBooleanRelease(&ext->Stopped, TRUE);
        Irp->IoStatus.Status = STATUS_SUCCESS;
        break;
    default:
        Irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
        break;
    }
    NTSTATUS status = PassPowerDown(ext, Irp);
    LeaveRequest(ext);
    return status;
}
