/* Device control as both adapter families run it: the checks of the device and the code's
 * kind, the requests the frame keeps pending (waits, notifications, XOFF counters), and the
 * codes whose handling does not depend on the family. */
#include "driver/frame/usbserial.h"

/* Bits 0 to 12 may be waited for; a mask with any higher bit, such as 0x2000, is refused as a
   whole. */
#define WAIT_MASK_BITS 0x1FFFu

/* Handles the two serial codes that need the frame's own checks or data and passes the rest to
   SerialStandardControl. C->Context must be set, which RunDeviceControl ensures before a port
   request gets this far. */
NTSTATUS PortSerialControl(PSERIAL_CONTROL C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG value;
    switch (Code) {
    case IOCTL_SERIAL_SET_WAIT_MASK:
        if (!SerialInputHolds(C, sizeof value))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&value, C->Buffer, sizeof value);
        if (value & ~WAIT_MASK_BITS)
            return STATUS_INVALID_PARAMETER;
        return SetWaitMask(c, C->Irp);
    case IOCTL_SERIAL_GET_PROPERTIES: {
        if (!SerialOutputHolds(C, SERIAL_COMMPROP_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        PUSBSERIAL_DEVICE_EXTENSION adapter = RecordAdapterExtension(C->Record);
        /* The record may have no adapter extension at the moment; the properties are then filled
           without product information rather than refused. */
        FillCommProperties(c, adapter ? &adapter->ProductInfo : NULL, (PSERIAL_COMMPROP)C->Buffer);
        C->Bytes = SERIAL_COMMPROP_SIZE;
        return STATUS_SUCCESS;
    }
    default:
        return SerialStandardControl(C, Code);
    }
}

NTSTATUS CommonAdapterControl(PSERIAL_CONTROL C, ULONG Code)
{
    PUSBSERIAL_DEVICE_EXTENSION a = C->Ext;
    switch (Code) {
    case IOCTL_USBSERIAL_GET_USB_LOCATION: {
        char text[USBSERIAL_LOCATION_CHARS + 8];
        ULONG length = 0;
        if (!SerialOutputHolds(C, 8))
            return STATUS_BUFFER_TOO_SMALL;
        NTSTATUS status = GetUsbLocationText(a, text, sizeof text, &length);
        if (!NT_SUCCESS(status))
            return status;
        /* The length excludes the terminator here, unlike the serial number answer below, which
           counts it. */
        return SerialAnswer(C, text, length);
    }
    case IOCTL_USBSERIAL_GET_PORT_STATUS: {
        USBSERIAL_PORT_STATUS st;
        if (!SerialInputHolds(C, sizeof(ULONG)) || !SerialOutputHolds(C, sizeof st))
            return STATUS_BUFFER_TOO_SMALL;
        if (ReadBooleanAcquire(&a->Removed))
            return STATUS_DEVICE_NOT_CONNECTED;
        RtlZeroMemory(&st, sizeof st);
        /* The port index is taken from the request's buffer into the structure first, because
           input and output share that buffer and the answer will overwrite it. It must be below
           the record's PortCount. */
        memcpy(&st.PortIndex, C->Buffer, sizeof st.PortIndex);
        if (!C->Record || st.PortIndex >= C->Record->PortCount)
            return STATUS_INVALID_PARAMETER;
        FillPortStatus(C->Record, &st);
        return SerialAnswer(C, &st, sizeof st);
    }
    case IOCTL_USBSERIAL_GET_SERIAL_NUMBER:
        if (!C->Record)
            return STATUS_UNSUCCESSFUL;
        if (!SerialOutputHolds(C, USBSERIAL_KEY_CHARS + 1))
            return STATUS_BUFFER_TOO_SMALL;
        return SerialAnswer(C, C->Record->Key, (ULONG)strlen(C->Record->Key) + 1);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

/* Get supplies a pool block that belongs to this function once it succeeds. The block is freed
   whether or not SerialAnswer accepts it, so Get must allocate it with TARN_POOL_TAG. */
NTSTATUS AnswerIdStrings(PSERIAL_CONTROL C, GET_ID_STRINGS *Get)
{
    PVOID block;
    ULONG length;
    NTSTATUS status = Get(C->Ext, &block, &length);
    if (!NT_SUCCESS(status))
        return status;
    status = SerialAnswer(C, block, length);
    ExFreePoolWithTag(block, TARN_POOL_TAG);
    return status;
}

NTSTATUS CommonPortControl(PSERIAL_CONTROL C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    switch (Code) {
    case IOCTL_USBSERIAL_MODIFY_PORT_FLAGS: {
        USBSERIAL_PORT_FLAG_CHANGE change;
        if (!SerialInputHolds(C, sizeof change))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&change, C->Buffer, sizeof change);
        /* AndMask keeps bits and OrMask then sets them, so a bit in OrMask ends up set whatever
           AndMask says. Flags 0x0F with AndMask 0x0C and OrMask 0x10 become 0x1C. */
        c->RunFlags = (c->RunFlags & change.AndMask) | change.OrMask;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

/* Checks the device, sorts the code to its handler and completes the request. Each path must
   balance EnterRequest: either LeaveRequest is called here, or the request stays pending and its
   count passes to whoever completes it. A new path that can pend must return before the common
   completion at the end. */
NTSTATUS RunDeviceControl(PDEVICE_OBJECT Device, PIRP Irp, const DEVICE_CONTROL_FAMILY *Family)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG function = USBSERIAL_FUNCTION(code);
    SERIAL_CONTROL c;
    NTSTATUS status;
    RtlZeroMemory(&c, sizeof c);
    c.Device = Device;
    c.Ext = DeviceExt(Device);
    c.Irp = Irp;
    c.Buffer = Irp->AssociatedIrp.SystemBuffer;
    c.In = sp->Parameters.DeviceIoControl.InputBufferLength;
    c.Out = sp->Parameters.DeviceIoControl.OutputBufferLength;
    c.Record = c.Ext->Record;
    EnterRequest(c.Ext);
    /* The order of these tests matters. The adapter device accepts adapter functions and a port
       device refuses them, and the context is looked up before any port handler runs, so those
       handlers can rely on it. */
    if (!c.Ext->Open) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (c.Ext->IsAdapter != (USBSERIAL_IS_ADAPTER_FUNCTION(function) != 0)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (c.Ext->IsAdapter) {
        status = Family->AdapterControl(&c, code);
    } else if (!c.Record || !(c.Context = c.Record->Contexts[c.Ext->PortIndex]) ||
               (Family->IsFamilyPort && !Family->IsFamilyPort(c.Context))) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (code == IOCTL_SERIAL_WAIT_ON_MASK) {
        /* A pending wait keeps its request count until it completes. */
        status = WaitOnMask(Device, c.Context, Irp);
        /* Once pending, the request may already have been completed elsewhere, so it is not
           touched again. Any other result falls through to the common completion. */
        if (status == STATUS_PENDING)
            return status;
    } else if (code == IOCTL_USBSERIAL_WAIT_NOTIFY) {
        /* Completed here or kept pending with its request count. */
        status = QueueNotify(Device, c.Context, Irp);
        if (status != STATUS_PENDING)
            LeaveRequest(c.Ext);
        /* QueueNotify completes the request itself when it does not keep it, so this path must
           skip CompleteIrp below; completing a request twice would bring the system down. */
        return status;
    } else if (code == IOCTL_SERIAL_XOFF_COUNTER) {
        SERIAL_XOFF_COUNTER x;
        /* Twelve bytes are checked and copied, enough for the timeout, the counter and the XOFF
           character. A counter of zero or less is refused before anything is queued. */
        if (!SerialInputHolds(&c, 12)) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            memcpy(&x, c.Buffer, 12);
            if (x.Counter <= 0) {
                status = STATUS_INVALID_PARAMETER;
            } else {
                /* A queued counter is completed by the transmit path, which keeps the count. */
                status = Family->QueueXoffCounter(Device, c.Context, Irp);
                if (status == STATUS_PENDING)
                    return status;
            }
        }
    } else if (USBSERIAL_IS_PORT_FUNCTION(function) && DEVICE_TYPE_FROM_CTL_CODE(code) == 0x22) {
        status = Family->PortPrivateControl(&c, code);
    } else if (DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_SERIAL_PORT) {
        status = Family->SerialControl(&c, code);
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    /* The byte count is reported on success alone. The request is completed before LeaveRequest,
       so the extension stays counted as in use until the end. */
    CompleteIrp(Irp, status, NT_SUCCESS(status) ? c.Bytes : 0);
    LeaveRequest(c.Ext);
    return status;
}
