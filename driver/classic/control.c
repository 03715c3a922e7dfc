/* Device control of classic ports and adapter devices: the standard serial codes on a port,
 * the private codes on the adapter device (0x800-0xBFF) and on a port (0xC00-0xFFF). */
#include "driver/classic/classic.h"

#define BREAK_RATE_MIN 40u
#define BAUD_MAX 230400u
#define WAIT_MASK_BITS 0x1FFFu

typedef struct _CONTROL {
    PDEVICE_OBJECT Device;
    PUSBSERIAL_DEVICE_EXTENSION Ext;
    PIRP Irp;
    PVOID Buffer;
    ULONG In;
    ULONG Out;
    ULONG_PTR Bytes;
    PPORT_OPEN_CONTEXT Context;
    PADAPTER_RECORD Record;
} CONTROL;

static BOOLEAN InputHolds(const CONTROL *C, ULONG Size)
{
    return C->Buffer && C->In >= Size;
}

static BOOLEAN OutputHolds(const CONTROL *C, ULONG Size)
{
    return C->Buffer && C->Out >= Size;
}

static NTSTATUS Answer(CONTROL *C, const void *Data, ULONG Size)
{
    if (!OutputHolds(C, Size))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(C->Buffer, Data, Size);
    C->Bytes = Size;
    return STATUS_SUCCESS;
}

static NTSTATUS SetBaudRate(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG rate;
    if (!InputHolds(C, sizeof rate))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&rate, C->Buffer, sizeof rate);
    if (rate == 0)
        return STATUS_SUCCESS;
    if (rate < BREAK_RATE_MIN || rate > BAUD_MAX)
        return STATUS_INVALID_PARAMETER;
    if ((c->RunFlags & TARN_PORTFLAG_REMAP_BAUD) && rate == 1200)
        rate = BAUD_MAX;
    if (rate == c->BaudRate)
        return STATUS_SUCCESS;
    c->BaudRate = rate;
    return ClassicPresentAdapter(C->Record) ? ClassicSetBaud(c, rate) : STATUS_SUCCESS;
}

static NTSTATUS SetLineControl(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_LINE_CONTROL lc;
    static const UCHAR parityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
    if (!InputHolds(C, sizeof lc))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&lc, C->Buffer, sizeof lc);
    if (lc.WordLength < 5 || lc.WordLength > 8 || lc.Parity > SPACE_PARITY || lc.StopBits > STOP_BITS_2 ||
        (lc.StopBits == STOP_BITS_1_5 && lc.WordLength != 5) || (lc.StopBits == STOP_BITS_2 && lc.WordLength == 5))
        return STATUS_INVALID_PARAMETER;
    UCHAR lcr = (UCHAR)((c->LineControl & 0xC0) | parityBits[lc.Parity] | (lc.StopBits ? 0x04 : 0) |
                        (lc.WordLength - 5));
    if (lcr == c->LineControl)
        return STATUS_SUCCESS;
    /* Stored also while the adapter is away: the restore sends it when it returns. */
    c->LineControl = lcr;
    c->StopBits = lc.StopBits;
    c->Parity = lc.Parity;
    c->WordLength = lc.WordLength;
    return ClassicWriteUartRegister(c, CLASSIC_REG_LCR, lcr);
}

static NTSTATUS GetLineControl(CONTROL *C)
{
    UCHAR lcr = C->Context->LineControl;
    SERIAL_LINE_CONTROL lc;
    lc.WordLength = (UCHAR)(5 + (lcr & 0x03));
    switch (lcr & 0x38) {
    case 0x08: lc.Parity = ODD_PARITY; break;
    case 0x18: lc.Parity = EVEN_PARITY; break;
    case 0x28: lc.Parity = MARK_PARITY; break;
    case 0x38: lc.Parity = SPACE_PARITY; break;
    default: lc.Parity = NO_PARITY; break;
    }
    lc.StopBits = !(lcr & 0x04) ? STOP_BIT_1 : (lc.WordLength == 5 ? STOP_BITS_1_5 : STOP_BITS_2);
    return Answer(C, &lc, sizeof lc);
}

static NTSTATUS SetBreakOn(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    c->LineControl |= 0x40;
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(C->Record);
    if (!adapter)
        return STATUS_SUCCESS;
    NTSTATUS status = ClassicDrainPort(adapter, c);
    if (NT_SUCCESS(status) && (adapter->ProductInfo.Capabilities & CLASSIC_CAP_BREAK))
        status = ClassicExtendedCommand(c, CLASSIC_EXT_BREAK_ON, 0, TRUE);
    return status;
}

static NTSTATUS SetBreakOff(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    c->LineControl &= ~0x40;
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(C->Record);
    if (adapter && (adapter->ProductInfo.Capabilities & CLASSIC_CAP_BREAK))
        ClassicExtendedCommand(c, CLASSIC_EXT_BREAK_OFF, 0, FALSE);
    return STATUS_SUCCESS;
}

static NTSTATUS SetChars(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_CHARS chars;
    if (!InputHolds(C, sizeof chars))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&chars, C->Buffer, sizeof chars);
    if (c->EscapeChar && (c->EscapeChar == chars.XonChar || c->EscapeChar == chars.XoffChar))
        return STATUS_INVALID_PARAMETER;
    c->Chars = chars;
    return ClassicPresentAdapter(C->Record) ? ClassicSetXonXoffChars(c) : STATUS_SUCCESS;
}

static NTSTATUS SetHandflow(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_HANDFLOW h;
    if (!InputHolds(C, sizeof h))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&h, C->Buffer, sizeof h);
    if ((h.ControlHandShake & 0x7FFFFF84u) || (h.FlowReplace & 0x7FFFFF20u) ||
        (h.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_MASK || h.XonLimit < 0 || h.XoffLimit < 0 ||
        (ULONG)h.XonLimit > c->Ring.Size || (ULONG)h.XoffLimit > c->Ring.Size ||
        ((h.FlowReplace & SERIAL_ERROR_CHAR) && c->EscapeChar))
        return STATUS_INVALID_PARAMETER;
    /* Without the adapter the handshake is kept and sent by the restore. */
    if (!ClassicPresentAdapter(C->Record)) {
        c->HandFlow = h;
        return STATUS_SUCCESS;
    }
    return ClassicSetHandflow(c, &h);
}

static NTSTATUS GetCommStatus(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_STATUS st;
    KIRQL irql;
    if (!OutputHolds(C, sizeof st))
        return STATUS_BUFFER_TOO_SMALL;
    RtlZeroMemory(&st, sizeof st);
    IoAcquireCancelSpinLock(&irql);
    st.Errors = c->ErrorBits;
    c->ErrorBits = 0;
    ULONG control = c->HandFlow.ControlHandShake;
    if ((control & SERIAL_CTS_HANDSHAKE) && !(c->ModemStatus & SERIAL_MSR_CTS))
        st.HoldReasons |= 0x1;
    if ((control & SERIAL_DSR_HANDSHAKE) && !(c->ModemStatus & SERIAL_MSR_DSR))
        st.HoldReasons |= 0x2;
    if ((control & SERIAL_DCD_HANDSHAKE) && !(c->ModemStatus & SERIAL_MSR_DCD))
        st.HoldReasons |= 0x4;
    st.AmountInInQueue = c->Ring.Count;
    st.AmountInOutQueue = c->WriteQueueCount > 0 ? (ULONG)c->WriteQueueCount : 0;
    st.WaitForImmediate = c->ImmediateIrp != NULL;
    IoReleaseCancelSpinLock(irql);
    return Answer(C, &st, sizeof st);
}

static NTSTATUS Purge(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG mask;
    if (!InputHolds(C, sizeof mask))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&mask, C->Buffer, sizeof mask);
    if (mask == 0 || mask > 15)
        return STATUS_INVALID_PARAMETER;
    if (mask & SERIAL_PURGE_TXABORT)
        ClassicCancelWrites(c);
    if ((mask & SERIAL_PURGE_TXCLEAR) && !(c->RunFlags & TARN_PORTFLAG_IGNORE_TX_PURGE))
        ClassicPurgeTransmit(c);
    if (mask & SERIAL_PURGE_RXABORT)
        ClassicCancelReads(c);
    if ((mask & SERIAL_PURGE_RXCLEAR) && C->Record->AdapterExtension)
        ClassicRxPurge(C->Record->AdapterExtension, c);
    return STATUS_SUCCESS;
}

static NTSTATUS SerialControl(CONTROL *C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG value;
    switch (Code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
        return SetBaudRate(C);
    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
        SERIAL_QUEUE_SIZE q;
        if (!InputHolds(C, sizeof q))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&q, C->Buffer, sizeof q);
        PUSBSERIAL_DEVICE_EXTENSION adapter = C->Record->AdapterExtension;
        KSPIN_LOCK local;
        KeInitializeSpinLock(&local);
        return SetQueueSize(adapter ? &adapter->DataLock : &local, &c->Ring, q.InSize);
    }
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        return SetLineControl(C);
    case IOCTL_SERIAL_SET_BREAK_ON:
        return SetBreakOn(C);
    case IOCTL_SERIAL_SET_BREAK_OFF:
        return SetBreakOff(C);
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        if (!InputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        if (c->ImmediateIrp)
            return STATUS_INVALID_PARAMETER;
        if (C->Irp->Cancel)
            return STATUS_CANCELLED;
        return ClassicQueueImmediateChar(C->Device, c, C->Irp);
    case IOCTL_SERIAL_SET_TIMEOUTS: {
        SERIAL_TIMEOUTS t;
        if (!InputHolds(C, sizeof t))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&t, C->Buffer, sizeof t);
        if (t.ReadIntervalTimeout == MAXULONG && t.ReadTotalTimeoutMultiplier == MAXULONG &&
            t.ReadTotalTimeoutConstant == MAXULONG)
            return STATUS_INVALID_PARAMETER;
        c->Timeouts = t;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_TIMEOUTS:
        return Answer(C, &c->Timeouts, sizeof c->Timeouts);
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
        if ((c->HandFlow.ControlHandShake & SERIAL_DTR_MASK) != SERIAL_DTR_HANDSHAKE)
            Code == IOCTL_SERIAL_SET_DTR ? ClassicSetDtr(c) : ClassicClrDtr(c);
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
        ULONG rts = c->HandFlow.FlowReplace & SERIAL_RTS_MASK;
        if (rts != SERIAL_RTS_HANDSHAKE && rts != SERIAL_TRANSMIT_TOGGLE)
            Code == IOCTL_SERIAL_SET_RTS ? ClassicSetRts(c) : ClassicClrRts(c);
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_RESET_DEVICE:
    case IOCTL_SERIAL_SET_XOFF:
    case IOCTL_SERIAL_SET_XON:
    case IOCTL_SERIAL_CLEAR_STATS:
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_GET_WAIT_MASK:
        return Answer(C, &c->WaitMask, sizeof c->WaitMask);
    case IOCTL_SERIAL_SET_WAIT_MASK:
        if (!InputHolds(C, sizeof value))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&value, C->Buffer, sizeof value);
        if (value & ~WAIT_MASK_BITS)
            return STATUS_INVALID_PARAMETER;
        return SetWaitMask(c, C->Irp);
    case IOCTL_SERIAL_PURGE:
        return Purge(C);
    case IOCTL_SERIAL_GET_BAUD_RATE:
        return Answer(C, &c->BaudRate, sizeof c->BaudRate);
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        return GetLineControl(C);
    case IOCTL_SERIAL_GET_CHARS:
        return Answer(C, &c->Chars, sizeof c->Chars);
    case IOCTL_SERIAL_SET_CHARS:
        return SetChars(C);
    case IOCTL_SERIAL_GET_HANDFLOW:
        return Answer(C, &c->HandFlow, sizeof c->HandFlow);
    case IOCTL_SERIAL_SET_HANDFLOW:
        return SetHandflow(C);
    case IOCTL_SERIAL_GET_MODEMSTATUS:
        value = c->ModemStatus;
        return Answer(C, &value, sizeof value);
    case IOCTL_SERIAL_GET_COMMSTATUS:
        return GetCommStatus(C);
    case IOCTL_SERIAL_GET_PROPERTIES: {
        if (!OutputHolds(C, SERIAL_COMMPROP_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        PUSBSERIAL_DEVICE_EXTENSION adapter = C->Record->AdapterExtension;
        FillCommProperties(c, adapter ? &adapter->ProductInfo : NULL, (PSERIAL_COMMPROP)C->Buffer);
        C->Bytes = SERIAL_COMMPROP_SIZE;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_GET_DTRRTS:
        value = c->ModemControl & 0x03;
        return Answer(C, &value, sizeof value);
    case IOCTL_SERIAL_LSRMST_INSERT: {
        if (!InputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        UCHAR escape = *(PUCHAR)C->Buffer;
        if (escape && (escape == c->Chars.XonChar || escape == c->Chars.XoffChar ||
                       (c->HandFlow.FlowReplace & SERIAL_ERROR_CHAR)))
            return STATUS_INVALID_PARAMETER;
        c->EscapeChar = escape;
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_CONFIG_SIZE:
        value = 0;
        return Answer(C, &value, sizeof value);
    case IOCTL_SERIAL_GET_STATS: {
        UCHAR zero[24] = {0};
        return Answer(C, zero, sizeof zero);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

static NTSTATUS ReadMemory(CONTROL *C)
{
    USBSERIAL_MEMORY_BLOCK header;
    if (!InputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&header, C->Buffer, USBSERIAL_MEMORY_BLOCK_HEADER);
    /* 8 + length in 64 bits: a length near 4 GB must not wrap past the check. */
    if ((ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->Out)
        return STATUS_BUFFER_TOO_SMALL;
    NTSTATUS status = ClassicReadMemory(C->Ext, (PUCHAR)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER, header.Length,
                                        header.Address);
    C->Bytes = C->Out;
    return status;
}

static NTSTATUS WriteMemory(CONTROL *C)
{
    USBSERIAL_MEMORY_BLOCK header;
    if (!InputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&header, C->Buffer, USBSERIAL_MEMORY_BLOCK_HEADER);
    if ((ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->In)
        return STATUS_BUFFER_TOO_SMALL;
    return ClassicWriteMemory(C->Ext, (const UCHAR *)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER, header.Length,
                              header.Address, CLASSIC_VREQ_WRITE_EEPROM);
}

static NTSTATUS Descriptor(CONTROL *C, UCHAR Type, UCHAR Index)
{
    PVOID descriptor;
    ULONG length;
    NTSTATUS status = GetUsbDescriptor(C->Device, Type, Index, &descriptor, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (Type == USB_STRING_DESCRIPTOR_TYPE) {
        /* Cut at the first zero character. */
        const UCHAR *d = (const UCHAR *)descriptor;
        for (ULONG i = 2; i + 1 < length; i += 2)
            if (!d[i] && !d[i + 1]) {
                length = i;
                break;
            }
    }
    status = length > C->Out || !C->Buffer ? STATUS_BUFFER_TOO_SMALL : STATUS_SUCCESS;
    if (NT_SUCCESS(status)) {
        memcpy(C->Buffer, descriptor, length);
        C->Bytes = length;
    }
    ExFreePoolWithTag(descriptor, TARN_POOL_TAG);
    return status;
}

static NTSTATUS AdapterControl(CONTROL *C, ULONG Code)
{
    PUSBSERIAL_DEVICE_EXTENSION a = C->Ext;
    switch (Code) {
    case IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR:
        return Descriptor(C, USB_DEVICE_DESCRIPTOR_TYPE, 0);
    case IOCTL_USBSERIAL_GET_CONFIG_DESCRIPTOR:
        return Descriptor(C, USB_CONFIGURATION_DESCRIPTOR_TYPE, 0);
    case IOCTL_USBSERIAL_GET_STRING_DESCRIPTOR:
        if (!InputHolds(C, 4))
            return STATUS_BUFFER_TOO_SMALL;
        return Descriptor(C, USB_STRING_DESCRIPTOR_TYPE, *(PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_READ_MFG_DESCRIPTOR:
        if (!OutputHolds(C, CLASSIC_MFG_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        C->Bytes = CLASSIC_MFG_DESCRIPTOR_SIZE;
        return ReadManufacturingDescriptor(a, (PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_WRITE_MFG_DESCRIPTOR:
        if (!InputHolds(C, CLASSIC_MFG_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        if (!(a->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS))
            return STATUS_NOT_SUPPORTED;
        return ClassicWriteMemory(a, (const UCHAR *)C->Buffer, CLASSIC_MFG_DESCRIPTOR_SIZE,
                                  CLASSIC_MFG_DESCRIPTOR_ADDRESS, CLASSIC_VREQ_WRITE_EEPROM);
    case IOCTL_USBSERIAL_READ_BOOT_DESCRIPTOR:
        if (!OutputHolds(C, CLASSIC_BOOT_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        C->Bytes = CLASSIC_BOOT_DESCRIPTOR_SIZE;
        return ReadBootDescriptor(a, (PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_GET_ID_STRINGS: {
        PVOID block;
        ULONG length;
        NTSTATUS status = ClassicGetIdString(a, &block, &length);
        if (!NT_SUCCESS(status))
            return status;
        status = Answer(C, block, length);
        ExFreePoolWithTag(block, TARN_POOL_TAG);
        return status;
    }
    case IOCTL_USBSERIAL_GET_PRODUCT_INFO: {
        if (!C->Buffer || !C->Out)
            return STATUS_BUFFER_TOO_SMALL;
        USBSERIAL_PRODUCT_INFO info;
        RtlZeroMemory(&info, sizeof info);
        NTSTATUS status = ClassicGetProductInfo(a, &info);
        if (!NT_SUCCESS(status))
            return status;
        ULONG n = C->Out < sizeof info ? C->Out : (ULONG)sizeof info;
        memcpy(C->Buffer, &info, n);
        C->Bytes = n;
        return STATUS_SUCCESS;
    }
    case IOCTL_USBSERIAL_WRITE_MEMORY:
        return WriteMemory(C);
    case IOCTL_USBSERIAL_READ_MEMORY:
        return ReadMemory(C);
    case IOCTL_USBSERIAL_GET_USB_LOCATION: {
        char text[USBSERIAL_LOCATION_CHARS + 8];
        ULONG length = 0;
        if (!OutputHolds(C, 8))
            return STATUS_BUFFER_TOO_SMALL;
        NTSTATUS status = GetUsbLocationText(a, text, sizeof text, &length);
        if (!NT_SUCCESS(status))
            return status;
        return Answer(C, text, length);
    }
    case IOCTL_USBSERIAL_GET_PORT_STATUS: {
        USBSERIAL_PORT_STATUS st;
        if (!InputHolds(C, sizeof(ULONG)) || !OutputHolds(C, sizeof st))
            return STATUS_BUFFER_TOO_SMALL;
        if (a->Removed)
            return STATUS_DEVICE_NOT_CONNECTED;
        RtlZeroMemory(&st, sizeof st);
        memcpy(&st.PortIndex, C->Buffer, sizeof st.PortIndex);
        if (!C->Record || st.PortIndex >= C->Record->PortCount)
            return STATUS_INVALID_PARAMETER;
        FillPortStatus(C->Record, &st);
        return Answer(C, &st, sizeof st);
    }
    case IOCTL_USBSERIAL_GET_SERIAL_NUMBER: {
        if (!C->Record)
            return STATUS_UNSUCCESSFUL;
        if (!OutputHolds(C, USBSERIAL_KEY_CHARS + 1))
            return STATUS_BUFFER_TOO_SMALL;
        ULONG n = (ULONG)strlen(C->Record->Key) + 1;
        return Answer(C, C->Record->Key, n);
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

static NTSTATUS PortPrivateControl(CONTROL *C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    switch (Code) {
    case IOCTL_USBSERIAL_LOOPBACK_ON:
        ClassicLoopbackOn(c);
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_LOOPBACK_OFF:
        ClassicLoopbackOff(c);
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_MODIFY_PORT_FLAGS: {
        USBSERIAL_PORT_FLAG_CHANGE change;
        if (!InputHolds(C, sizeof change))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&change, C->Buffer, sizeof change);
        c->RunFlags = (c->RunFlags & change.AndMask) | change.OrMask;
        return STATUS_SUCCESS;
    }
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

NTSTATUS ClassicDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    ULONG function = USBSERIAL_FUNCTION(code);
    CONTROL c;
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
    if (!c.Ext->Open) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (c.Ext->IsAdapter != (USBSERIAL_IS_ADAPTER_FUNCTION(function) != 0)) {
        status = STATUS_INVALID_PARAMETER;
    } else if (c.Ext->IsAdapter) {
        status = AdapterControl(&c, code);
    } else if (!c.Record || !(c.Context = c.Record->Contexts[c.Ext->PortIndex])) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (code == IOCTL_SERIAL_WAIT_ON_MASK) {
        /* A pending wait keeps its request count until it completes. */
        status = WaitOnMask(Device, c.Context, Irp);
        if (status == STATUS_PENDING)
            return status;
    } else if (code == IOCTL_USBSERIAL_WAIT_NOTIFY) {
        /* Completed here or kept pending with its request count. */
        status = QueueNotify(Device, c.Context, Irp);
        if (status != STATUS_PENDING)
            LeaveRequest(c.Ext);
        return status;
    } else if (code == IOCTL_SERIAL_XOFF_COUNTER) {
        SERIAL_XOFF_COUNTER x;
        if (!InputHolds(&c, 12)) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            memcpy(&x, c.Buffer, 12);
            if (x.Counter <= 0) {
                status = STATUS_INVALID_PARAMETER;
            } else {
                /* Completed by the transmit path, which keeps the request count. */
                return ClassicQueueXoffCounter(Device, c.Context, Irp);
            }
        }
    } else if (USBSERIAL_IS_PORT_FUNCTION(function) && DEVICE_TYPE_FROM_CTL_CODE(code) == 0x22) {
        status = PortPrivateControl(&c, code);
    } else if (DEVICE_TYPE_FROM_CTL_CODE(code) == FILE_DEVICE_SERIAL_PORT) {
        status = SerialControl(&c, code);
    } else {
        status = STATUS_INVALID_PARAMETER;
    }
    CompleteIrp(Irp, status, NT_SUCCESS(status) ? c.Bytes : 0);
    LeaveRequest(c.Ext);
    return status;
}

NTSTATUS ClassicCleanup(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    PPORT_OPEN_CONTEXT context = !ext->IsAdapter && ext->Record ? ext->Record->Contexts[ext->PortIndex] : NULL;
    if (context) {
        KIRQL irql;
        ClassicCancelReads(context);
        ClassicCancelWrites(context);
        ClassicWaitReadsEnded(context);
        IoAcquireCancelSpinLock(&irql);
        PIRP wait = context->WaitIrp;
        PDRIVER_CANCEL routine = NULL;
        if (wait) {
            wait->Cancel = TRUE;
            routine = IoSetCancelRoutine(wait, NULL);
        }
        if (routine) {
            wait->CancelIrql = irql;
            routine(Device, wait);
        } else {
            IoReleaseCancelSpinLock(irql);
        }
    }
    CompleteIrp(Irp, STATUS_SUCCESS, 0);
    LeaveRequest(ext);
    return STATUS_SUCCESS;
}
