/* Device control of TI ports and adapter devices: the standard serial codes on a port, the
 * private codes on the adapter device (EEPROM and memory, firmware, vendor requests) and on a
 * port, and the internal codes through which a driver stacked above a port swaps in basic
 * settings. */
#include "driver/ti/ti.h"

#define RATE_MIN 40u
#define RATE_MAX 460800u
#define REMAPPED_RATE 230400u
#define WAIT_MASK_BITS 0x1FFFu
#define INTERNAL_SETTLE_MS 400
#define CONFIG_DESCRIPTOR_ROOM 265u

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

static BOOLEAN Present(CONTROL *C)
{
    return TiPresentAdapter(C->Record) != NULL;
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
    if (rate < RATE_MIN || rate > RATE_MAX)
        return STATUS_INVALID_PARAMETER;
    if ((c->RunFlags & TARN_PORTFLAG_REMAP_BAUD) && rate == 1200)
        rate = REMAPPED_RATE;
    if (rate == c->BaudRate)
        return STATUS_SUCCESS;
    c->BaudRate = rate;
    return Present(C) ? TiSetConfig(c, TRUE, FALSE) : STATUS_SUCCESS;
}

static NTSTATUS SetLineControl(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_LINE_CONTROL lc;
    if (!InputHolds(C, sizeof lc))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&lc, C->Buffer, sizeof lc);
    if (lc.WordLength < 5 || lc.WordLength > 8 || lc.Parity > SPACE_PARITY || lc.StopBits > STOP_BITS_2 ||
        (lc.StopBits == STOP_BITS_1_5 && lc.WordLength != 5) || (lc.StopBits == STOP_BITS_2 && lc.WordLength == 5))
        return STATUS_INVALID_PARAMETER;
    if (lc.WordLength == c->WordLength && lc.Parity == c->Parity && lc.StopBits == c->StopBits)
        return STATUS_SUCCESS;
    c->StopBits = lc.StopBits;
    c->Parity = lc.Parity;
    c->WordLength = lc.WordLength;
    return Present(C) ? TiSetConfig(c, TRUE, FALSE) : STATUS_SUCCESS;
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
    if (Present(C) && (chars.XonChar != c->XonSent || chars.XoffChar != c->XoffSent))
        return TiSetConfig(c, TRUE, FALSE);
    return STATUS_SUCCESS;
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
    if (h.ControlHandShake == c->HandFlow.ControlHandShake && h.FlowReplace == c->HandFlow.FlowReplace)
        return STATUS_SUCCESS;
    c->HandFlow = h;
    /* Without the adapter the handshake is kept, and the restore sends it when it returns. */
    return Present(C) ? TiSetConfig(c, FALSE, TRUE) : STATUS_SUCCESS;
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

/* Returns STATUS_PENDING when the purge request was handed on and completes later. */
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
        TiCancelWrites(c);
    if (mask & SERIAL_PURGE_RXABORT)
        TiCancelReads(c);
    if (c->RunFlags & TARN_PORTFLAG_IGNORE_TX_PURGE)
        mask &= ~(ULONG)SERIAL_PURGE_TXCLEAR;
    if (mask & (SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR))
        return TiPurge(C->Irp, c, mask);
    return STATUS_SUCCESS;
}

static NTSTATUS SerialControl(CONTROL *C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    PTI_PORT port = TiPortOf(c);
    ULONG value;
    switch (Code) {
    case IOCTL_SERIAL_SET_BAUD_RATE:
        return SetBaudRate(C);
    case IOCTL_SERIAL_SET_QUEUE_SIZE: {
        SERIAL_QUEUE_SIZE q;
        if (!InputHolds(C, sizeof q))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&q, C->Buffer, sizeof q);
        return SetQueueSize(&c->PortLock, &c->Ring, q.InSize);
    }
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        return SetLineControl(C);
    case IOCTL_SERIAL_SET_BREAK_ON:
        if (!Present(C))
            return STATUS_SUCCESS;
        TiWaitTxDrain(c);
        return TiSimpleCommand(c, TI_CMD_BREAK, 1);
    case IOCTL_SERIAL_SET_BREAK_OFF:
        return Present(C) ? TiSimpleCommand(c, TI_CMD_BREAK, 0) : STATUS_SUCCESS;
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        if (!InputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        if (c->ImmediateIrp)
            return STATUS_INVALID_PARAMETER;
        if (C->Irp->Cancel)
            return STATUS_CANCELLED;
        return TiQueueImmediateChar(C->Device, c, C->Irp);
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
        if ((c->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE || !Present(C))
            return STATUS_SUCCESS;
        return Code == IOCTL_SERIAL_SET_DTR ? TiSetDtr(c) : TiClrDtr(c);
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
        ULONG rts = c->HandFlow.FlowReplace & SERIAL_RTS_MASK;
        if (rts == SERIAL_RTS_HANDSHAKE || rts == SERIAL_TRANSMIT_TOGGLE || !Present(C))
            return STATUS_SUCCESS;
        return Code == IOCTL_SERIAL_SET_RTS ? TiSetRts(c) : TiClrRts(c);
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
    case IOCTL_SERIAL_GET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL lc = {c->StopBits, c->Parity, c->WordLength};
        return Answer(C, &lc, sizeof lc);
    }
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
        value = port->LineState & 0x03;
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

static PTI_ADAPTER Ti(CONTROL *C)
{
    return TiAdapterOf(C->Ext);
}

static NTSTATUS MemoryHeader(CONTROL *C, USBSERIAL_MEMORY_BLOCK *Header)
{
    if (!InputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(Header, C->Buffer, USBSERIAL_MEMORY_BLOCK_HEADER);
    /* In 64 bits: a length near 4 GB must not wrap past the checks. */
    if ((ULONGLONG)Header->Address + Header->Length > TI_EEPROM_SIZE)
        return STATUS_BUFFER_TOO_SMALL;
    return STATUS_SUCCESS;
}

static NTSTATUS WriteMemory(CONTROL *C)
{
    USBSERIAL_MEMORY_BLOCK header;
    NTSTATUS status = MemoryHeader(C, &header);
    if (!NT_SUCCESS(status))
        return status;
    if ((ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->In)
        return STATUS_BUFFER_TOO_SMALL;
    const UCHAR *data = (const UCHAR *)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER;
    if (Ti(C)->StartMode == TiModeBoot)
        return TiWriteI2cBytewise(C->Ext, header.Address, header.Length, data);
    if (Ti(C)->StartMode == TiModeOperational)
        return TiWriteMemory(C->Ext, header.Address, header.Length, Ti(C)->MemoryType, data);
    return STATUS_UNSUCCESSFUL;
}

static NTSTATUS ReadMemory(CONTROL *C)
{
    USBSERIAL_MEMORY_BLOCK header;
    NTSTATUS status = MemoryHeader(C, &header);
    if (!NT_SUCCESS(status))
        return status;
    if (!C->Buffer || (ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->Out)
        return STATUS_BUFFER_TOO_SMALL;
    status = TiModeRead(C->Ext, header.Address, header.Length, (PUCHAR)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER);
    C->Bytes = C->Out;
    return status;
}

static NTSTATUS ReadDescriptorRecord(CONTROL *C)
{
    UCHAR header[4];
    if (!InputHolds(C, 1))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG offset = TiFindDescriptor(C->Ext, *(PUCHAR)C->Buffer, header);
    if (!offset)
        return STATUS_UNSUCCESSFUL;
    ULONG length = (ULONG)(header[1] | (header[2] << 8));
    if (!OutputHolds(C, 4 + length))
        return STATUS_BUFFER_TOO_SMALL;
    PUCHAR out = (PUCHAR)C->Buffer;
    NTSTATUS status = TiModeRead(C->Ext, offset, 4 + length, out);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR sum = 0;
    for (ULONG i = 0; i < length; i++)
        sum = (UCHAR)(sum + out[4 + i]);
    if (sum != out[3])
        return STATUS_UNSUCCESSFUL;
    C->Bytes = 4 + length;
    return STATUS_SUCCESS;
}

static NTSTATUS DescriptorChainEnd(CONTROL *C)
{
    ULONG end = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (!OutputHolds(C, sizeof end))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(C->Buffer, &end, sizeof end);
    C->Bytes = sizeof end;
    if (Ti(C)->StartMode != TiModeOperational || !TiCheckI2cImage(C->Ext))
        return STATUS_UNSUCCESSFUL;
    for (ULONG offset = 2; offset < TI_EEPROM_SIZE;) {
        UCHAR header[4];
        if (!NT_SUCCESS(TiModeRead(C->Ext, offset, 4, header)))
            break;
        offset += 4 + (ULONG)(header[1] | (header[2] << 8));
        if (header[0] == TI_RECORD_DESCRIPTOR) {
            end = offset;
            status = STATUS_SUCCESS;
            break;
        }
    }
    memcpy(C->Buffer, &end, sizeof end);
    return status;
}

static NTSTATUS VendorRequest(CONTROL *C)
{
    USBSERIAL_VENDOR_REQUEST r;
    if (Ti(C)->StartMode != TiModeOperational)
        return STATUS_INVALID_DEVICE_STATE;
    if (!InputHolds(C, USBSERIAL_VENDOR_REQUEST_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&r, C->Buffer, USBSERIAL_VENDOR_REQUEST_HEADER);
    BOOLEAN in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    ULONGLONG need = (ULONGLONG)USBSERIAL_VENDOR_REQUEST_HEADER + r.DataLength;
    if (need > (in ? C->Out : C->In))
        return STATUS_BUFFER_TOO_SMALL;
    PUCHAR data = (PUCHAR)C->Buffer + USBSERIAL_VENDOR_REQUEST_HEADER;
    NTSTATUS status = TiVendorRequest(C->Ext, r.bRequest, r.wValue, r.wIndex, r.TransferFlags & 3,
                                      r.DataLength ? data : NULL, r.DataLength, NULL);
    C->Bytes = NT_SUCCESS(status) ? C->Out : 0;
    return STATUS_SUCCESS;
}

static NTSTATUS Descriptor(CONTROL *C, UCHAR Type, UCHAR Index)
{
    PVOID descriptor;
    ULONG length;
    NTSTATUS status = GetUsbDescriptor(C->Device, Type, Index, &descriptor, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (Type == USB_CONFIGURATION_DESCRIPTOR_TYPE && length > CONFIG_DESCRIPTOR_ROOM)
        length = CONFIG_DESCRIPTOR_ROOM;
    status = Answer(C, descriptor, length);
    ExFreePoolWithTag(descriptor, TARN_POOL_TAG);
    return status;
}

static NTSTATUS AdapterControl(CONTROL *C, ULONG Code)
{
    PUSBSERIAL_DEVICE_EXTENSION a = C->Ext;
    if (!Ti(C))
        return STATUS_INVALID_DEVICE_STATE;
    switch (Code) {
    case IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR:
        return Descriptor(C, USB_DEVICE_DESCRIPTOR_TYPE, 0);
    case IOCTL_USBSERIAL_GET_CONFIG_DESCRIPTOR:
        return Descriptor(C, USB_CONFIGURATION_DESCRIPTOR_TYPE, 1);
    case IOCTL_USBSERIAL_GET_STRING_DESCRIPTOR:
        if (!InputHolds(C, 4))
            return STATUS_BUFFER_TOO_SMALL;
        return Descriptor(C, USB_STRING_DESCRIPTOR_TYPE, *(PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_GET_ID_STRINGS: {
        PVOID block;
        ULONG length;
        NTSTATUS status = TiGetIdString(a, &block, &length);
        if (!NT_SUCCESS(status))
            return status;
        status = Answer(C, block, length);
        ExFreePoolWithTag(block, TARN_POOL_TAG);
        return status;
    }
    case IOCTL_USBSERIAL_GET_PRODUCT_INFO: {
        if (!C->Buffer || !C->Out)
            return STATUS_BUFFER_TOO_SMALL;
        PUSBSERIAL_PRODUCT_INFO info =
            (PUSBSERIAL_PRODUCT_INFO)ExAllocatePoolWithTag(NonPagedPool, sizeof *info, TARN_POOL_TAG);
        if (!info)
            return STATUS_NO_MEMORY;
        NTSTATUS status = TiGetProductInfo(a, info);
        if (NT_SUCCESS(status)) {
            ULONG n = C->Out < sizeof *info ? C->Out : (ULONG)sizeof *info;
            memcpy(C->Buffer, info, n);
            C->Bytes = n;
        }
        ExFreePoolWithTag(info, TARN_POOL_TAG);
        return status;
    }
    case IOCTL_USBSERIAL_WRITE_MEMORY:
        return WriteMemory(C);
    case IOCTL_USBSERIAL_READ_MEMORY:
        return ReadMemory(C);
    case IOCTL_USBSERIAL_GET_START_MODE: {
        ULONG mode = Ti(C)->StartMode;
        return Answer(C, &mode, sizeof mode);
    }
    case IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE:
        return TiDownloadFirmware(a, NULL, 0);
    case IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE:
        if (!C->Buffer || !C->In)
            return STATUS_BUFFER_TOO_SMALL;
        return TiDownloadFirmware(a, (const UCHAR *)C->Buffer, C->In);
    case IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD:
        return ReadDescriptorRecord(C);
    case IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END:
        return DescriptorChainEnd(C);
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
    case IOCTL_USBSERIAL_SET_MEMORY_TYPE:
        if (!InputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        Ti(C)->MemoryType = *(PUCHAR)C->Buffer;
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_TI_WRITE_REGISTER: {
        if (!InputHolds(C, 3))
            return STATUS_BUFFER_TOO_SMALL;
        PUCHAR b = (PUCHAR)C->Buffer;
        return TiVendorRequest(a, TI_VREQ_WRITE_REGISTER, (USHORT)(b[1] * 256 + b[2]), b[0],
                               USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    }
    case IOCTL_USBSERIAL_TI_READ_REGISTER: {
        if (!InputHolds(C, 1) || !OutputHolds(C, 2))
            return STATUS_BUFFER_TOO_SMALL;
        PUCHAR b = (PUCHAR)C->Buffer;
        NTSTATUS status = TiVendorRequest(a, TI_VREQ_READ_REGISTER, 0, b[0],
                                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, b + 1, 1, NULL);
        C->Bytes = 2;
        return status;
    }
    case IOCTL_USBSERIAL_RESET_DEVICE:
        if (Ti(C)->StartMode == TiModeOperational)
            TiVendorRequest(a, TI_VREQ_RESTART, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_TI_BOOT_REQUEST:
        if (Ti(C)->StartMode != TiModeOperational || !TiCheckI2cImage(a))
            return STATUS_INVALID_DEVICE_STATE;
        return TiVendorRequest(a, TI_VREQ_BOOT, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    case IOCTL_USBSERIAL_VENDOR_REQUEST:
        return VendorRequest(C);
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
    case IOCTL_USBSERIAL_GET_SERIAL_NUMBER:
        if (!C->Record)
            return STATUS_UNSUCCESSFUL;
        if (!OutputHolds(C, USBSERIAL_KEY_CHARS + 1))
            return STATUS_BUFFER_TOO_SMALL;
        return Answer(C, C->Record->Key, (ULONG)strlen(C->Record->Key) + 1);
    default:
        return STATUS_INVALID_PARAMETER;
    }
}

static NTSTATUS PortPrivateControl(CONTROL *C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    switch (Code) {
    case IOCTL_USBSERIAL_LOOPBACK_ON:
    case IOCTL_USBSERIAL_LOOPBACK_OFF: {
        PUSBSERIAL_DEVICE_EXTENSION adapter = C->Record->AdapterExtension;
        if (adapter)
            TiPortCommand(adapter, TI_CMD_LOOPBACK, (USHORT)(c->PortIndex + 3),
                          Code == IOCTL_USBSERIAL_LOOPBACK_ON ? 1 : 0, NULL, 0, NULL);
        return STATUS_SUCCESS;
    }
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

NTSTATUS TiDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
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
    } else if (!c.Record || !(c.Context = c.Record->Contexts[c.Ext->PortIndex]) || !TiPortOf(c.Context)) {
        status = STATUS_INVALID_DEVICE_REQUEST;
    } else if (code == IOCTL_SERIAL_WAIT_ON_MASK) {
        status = WaitOnMask(Device, c.Context, Irp);
        if (status == STATUS_PENDING)
            return status;
    } else if (code == IOCTL_USBSERIAL_WAIT_NOTIFY) {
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
                status = TiQueueXoffCounter(Device, c.Context, Irp);
                if (status == STATUS_PENDING)
                    return status;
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

NTSTATUS TiInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
    PADAPTER_RECORD record = ext->Record;
    PPORT_OPEN_CONTEXT context = !ext->IsAdapter && record ? record->Contexts[ext->PortIndex] : NULL;
    NTSTATUS status;
    ULONG_PTR bytes = 0;
    SERIAL_BASIC_SETTINGS basic;
    KIRQL irql;
    EnterRequest(ext);
    if (!context || !TiPortOf(context)) {
        status = STATUS_UNSUCCESSFUL;
    } else if (code != IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS && code != IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS) {
        status = STATUS_INVALID_PARAMETER;
    } else {
        if (code == IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS)
            context->BasicSettingsValid = FALSE;
        ULONG room = code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS ? sp->Parameters.DeviceIoControl.OutputBufferLength
                                                                  : sp->Parameters.DeviceIoControl.InputBufferLength;
        if (!buffer || room < sizeof basic) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            KeAcquireSpinLock(&context->PortLock, &irql);
            if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS) {
                bytes = sizeof basic;
                if (!context->BasicSettingsValid) {
                    RtlZeroMemory(&context->BasicSettings, sizeof basic);
                    context->BasicSettings.Timeouts = context->Timeouts;
                    context->BasicSettings.HandFlow = context->HandFlow;
                    context->BasicSettingsValid = TRUE;
                    memcpy(buffer, &context->BasicSettings, sizeof basic);
                }
                RtlZeroMemory(&context->Timeouts, sizeof context->Timeouts);
                RtlZeroMemory(&context->HandFlow, sizeof context->HandFlow);
            } else {
                memcpy(&basic, buffer, sizeof basic);
                context->Timeouts = basic.Timeouts;
                context->HandFlow = basic.HandFlow;
            }
            KeReleaseSpinLock(&context->PortLock, irql);
            if (TiPresentAdapter(record))
                TiSetConfig(context, FALSE, FALSE);
            DelayExecutionMs(INTERNAL_SETTLE_MS);
            status = STATUS_SUCCESS;
        }
    }
    CompleteIrp(Irp, status, NT_SUCCESS(status) ? bytes : 0);
    LeaveRequest(ext);
    return status;
}
