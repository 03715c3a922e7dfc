// The power manager's calls for drivers (pnp.h).
#include "platform/kernel/iomanager.h"
#include "platform/kernel/pnpmanager.h"
#include "platform/kernel/pool.h"
#include "platform/kernel/scheduler.h"

using kernel::Fail;
using kernel::IoManager;
using kernel::Private;

extern "C" {

// Checks, creates and forwards power IRPs, and keeps the power states that drivers report for
// their devices. PoRequestPowerIrp builds an IRP for the top of the device's stack and leaves the
// sending to the scheduler; each driver on the way calls PoStartNextPowerIrp while the IRP is at
// its own stack location, then PoCallDriver to pass it down. PoSetPowerState only records a state,
// under the I/O manager's lock, and sends nothing.
void PoStartNextPowerIrp(PIRP irp)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "PoStartNextPowerIrp");
    if (!irp || irp->CurrentLocation > irp->StackCount ||
        IoGetCurrentIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        Fail("PoStartNextPowerIrp called with %p, which is no power IRP at a driver",
             static_cast<void*>(irp));
}

NTSTATUS PoCallDriver(PDEVICE_OBJECT device, PIRP irp)
{
    // Stack locations count down, so at 1 there is no next one to look at; the test must precede
    // the access.
    if (irp->CurrentLocation <= 1 || IoGetNextIrpStackLocation(irp)->MajorFunction != IRP_MJ_POWER)
        Fail("PoCallDriver with IRP %p, whose next stack location is no power request",
             static_cast<void*>(irp));
    return IoCallDriver(device, irp);
}

NTSTATUS PoRequestPowerIrp(PDEVICE_OBJECT device, UCHAR minor, POWER_STATE state,
                           PREQUEST_POWER_COMPLETE completion, PVOID context, PIRP* irpOut)
{
    kernel::CheckIrqlAtMost(DISPATCH_LEVEL, "PoRequestPowerIrp");
    if (irpOut)
        *irpOut = nullptr;
    if (minor != IRP_MN_SET_POWER && minor != IRP_MN_QUERY_POWER && minor != IRP_MN_WAIT_WAKE)
        return STATUS_INVALID_PARAMETER;
    // The IRP counts as one driver allocation for failure injection. A bad minor code has returned
    // by now and uses up no count.
    if (kernel::Pool::Get().ShouldFail())
        return STATUS_INSUFFICIENT_RESOURCES;
    PDEVICE_OBJECT top = IoGetAttachedDevice(device);
    PIRP irp = IoManager::Get().NewIrp(top->StackSize, kernel::IrpKind::Internal, false);
    PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
    sp->MajorFunction = IRP_MJ_POWER;
    sp->MinorFunction = minor;
    if (minor == IRP_MN_WAIT_WAKE) {
        sp->Parameters.WaitWake.PowerState = state.SystemState;
    } else {
        sp->Parameters.Power.Type = DevicePowerState;
        sp->Parameters.Power.State = state;
    }
    // This is the result the requester sees if no driver on the stack sets another, as RootPower
    // does not for a wait-wake.
    irp->IoStatus.Status = STATUS_NOT_SUPPORTED;
    // Keeps the device alive until the completion routine has returned; onTop drops the reference.
    ObReferenceObject(device);
    Private(irp)->onTop = [device, minor, state, completion, context](PIRP done) {
        // Copied out because the IRP is freed before the completion routine runs.
        IO_STATUS_BLOCK iosb = done->IoStatus;
        IoManager::Get().FreeIrp(done);
        if (completion)
            completion(device, minor, state, context, &iosb);
        ObDereferenceObject(device);
    };
    // Stored before the work is queued, since from then on the IRP may complete and be freed.
    if (irpOut)
        *irpOut = irp;
    kernel::Scheduler::Get().PostWork([top, irp] { IoCallDriver(top, irp); });
    return STATUS_PENDING;
}

POWER_STATE PoSetPowerState(PDEVICE_OBJECT device, POWER_STATE_TYPE type, POWER_STATE state)
{
    // Only the member that matches type is filled in, so the caller must read that one.
    POWER_STATE previous;
    std::lock_guard<std::mutex> lk(IoManager::Get().Lock());
    kernel::DevicePrivate* p = Private(device);
    if (type == DevicePowerState) {
        previous.DeviceState = DEVICE_POWER_STATE(p->devicePower);
        p->devicePower = state.DeviceState;
    } else {
        previous.SystemState = SYSTEM_POWER_STATE(p->systemPower);
        p->systemPower = state.SystemState;
    }
    return previous;
}

DEVICE_POWER_STATE KtGetDevicePowerState(PDEVICE_OBJECT device)
{
    std::lock_guard<std::mutex> lk(IoManager::Get().Lock());
    return DEVICE_POWER_STATE(Private(device)->devicePower);
}

}  // extern "C"
