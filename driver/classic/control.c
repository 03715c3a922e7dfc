/* Device control of classic ports and adapter devices: the standard serial codes on a port,
 * the private codes on the adapter device (0x800-0xBFF) and on a port (0xC00-0xFFF). */
#include "driver/classic/classic.h"

/* Handles device-control requests through the ClassicControl table, which RunDeviceControl
   receives together with the request. Each handler works on a CONTROL that carries the buffers,
   the byte count of the answer and the port's open context. Line settings are kept in that context
   even while the adapter is away and go out when it is present, so such a request can succeed
   without hardware. Codes without a case here fall through to the shared handlers. Cleanup runs
   beside this path and ends what a port still has pending. */
#define BAUD_MAX 230400u

typedef SERIAL_CONTROL CONTROL;

static NTSTATUS SetBaudRate(CONTROL *C)
{
    BOOLEAN changed;
    NTSTATUS status = SerialTakeBaudRate(C, BAUD_MAX, BAUD_MAX, ClassicBaudRuns, &changed);
    if (!NT_SUCCESS(status) || !changed)
        return status;
    /* The rate is taken from the context, where SerialTakeBaudRate has to have left it. An
       unchanged rate has already returned above and sends nothing. */
    return ClassicPresentAdapter(C->Record) ? ClassicSetBaud(C->Context, C->Context->BaudRate) : STATUS_SUCCESS;
}

static NTSTATUS SetLineControl(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_LINE_CONTROL lc;
    /* Indexed by the parity code in the order none, odd, even, mark, space; the values are bits
       3-5 of the line-control register. Parity must be 0 to 4 here. */
    static const UCHAR parityBits[] = {0x00, 0x08, 0x18, 0x28, 0x38};
    NTSTATUS status = SerialReadLineControl(C, &lc);
    if (!NT_SUCCESS(status))
        return status;
    /* Bits 6 and 7 are carried over, so a break that is on (0x40) survives a format change.
       Example: 8 data bits, even parity and 2 stop bits give 0x18 | 0x04 | 3 = 0x1F. */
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

/* Decodes the shadow of the line-control register, so the answer needs no exchange with the
   adapter. Example: 0x1F yields 8 data bits, even parity and 2 stop bits. */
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
    /* One register bit covers two settings, and the word length tells them apart: 0x04 is 5 data
       bits with 1.5 stop bits, 0x07 is 8 data bits with 2. */
    lc.StopBits = !(lcr & 0x04) ? STOP_BIT_1 : (lc.WordLength == 5 ? STOP_BITS_1_5 : STOP_BITS_2);
    return SerialAnswer(C, &lc, sizeof lc);
}

static NTSTATUS SetBreakOn(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    /* Bit 6 of the line-control register is the break. The shadow records it even without an
       adapter. */
    c->LineControl |= 0x40;
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(C->Record);
    if (!adapter)
        return STATUS_SUCCESS;
    /* Bytes written before the break have to leave first, or the break would cut into them. A
       failed drain keeps the break command from being sent. */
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
    /* Ending a break needs no drain. The command's result is dropped, so the caller gets success
       either way. */
    if (adapter && (adapter->ProductInfo.Capabilities & CLASSIC_CAP_BREAK))
        ClassicExtendedCommand(c, CLASSIC_EXT_BREAK_OFF, 0, FALSE);
    return STATUS_SUCCESS;
}

static NTSTATUS SetChars(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_CHARS chars;
    NTSTATUS status = SerialTakeChars(C, &chars);
    if (!NT_SUCCESS(status))
        return status;
    /* The characters are taken from the context, and ClassicSetXonXoffChars skips the commands
       when the same pair was the last one sent. */
    return ClassicPresentAdapter(C->Record) ? ClassicSetXonXoffChars(c) : STATUS_SUCCESS;
}

static NTSTATUS SetHandflow(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_HANDFLOW h;
    NTSTATUS status = SerialReadHandflow(C, &h);
    if (!NT_SUCCESS(status))
        return status;
    /* Without the adapter the handshake is kept and sent by the restore. */
    if (!ClassicPresentAdapter(C->Record)) {
        StoreHandFlow(c, &h);
        return STATUS_SUCCESS;
    }
    /* The new handshake must not be stored before this call: ClassicSetHandflow compares it with
       the stored one and would return without sending anything. */
    return ClassicSetHandflow(c, &h);
}

static NTSTATUS Purge(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG mask;
    if (!SerialInputHolds(C, sizeof mask))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&mask, C->Buffer, sizeof mask);
    /* The four purge flags occupy bits 0 to 3, so 1 to 15 are the valid masks. */
    if (mask == 0 || mask > 15)
        return STATUS_INVALID_PARAMETER;
    /* On each side the pending requests are aborted before the buffered data is cleared. Example:
       0x0A aborts the reads, then clears received data, and leaves the transmit side alone. */
    if (mask & SERIAL_PURGE_TXABORT)
        ClassicCancelWrites(c);
    if ((mask & SERIAL_PURGE_TXCLEAR) && !(c->RunFlags & TARN_PORTFLAG_IGNORE_TX_PURGE))
        ClassicPurgeTransmit(c);
    if (mask & SERIAL_PURGE_RXABORT)
        ClassicCancelReads(c);
    if ((mask & SERIAL_PURGE_RXCLEAR) && RecordAdapterExtension(C->Record))
        ClassicRxPurge(RecordAdapterExtension(C->Record), c);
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
        if (!SerialInputHolds(C, sizeof q))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&q, C->Buffer, sizeof q);
        PUSBSERIAL_DEVICE_EXTENSION adapter = RecordAdapterExtension(C->Record);
        /* The ring is guarded by the adapter's DataLock. Without an adapter extension there is no
           shared lock to take, and the local one merely fills the parameter. */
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
        if (!SerialInputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        /* A port holds one immediate character at a time; a second is refused while the first is
           pending. */
        if (c->ImmediateIrp)
            return STATUS_INVALID_PARAMETER;
        /* A request cancelled before it got here is not queued. */
        if (ReadBooleanAcquire(&C->Irp->Cancel))
            return STATUS_CANCELLED;
        return ClassicQueueImmediateChar(C->Device, c, C->Irp);
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
        /* In handshake mode the line belongs to flow control, so a manual change is accepted but
           has no effect. */
        if ((c->HandFlow.ControlHandShake & SERIAL_DTR_MASK) != SERIAL_DTR_HANDSHAKE)
            Code == IOCTL_SERIAL_SET_DTR ? ClassicSetDtr(c) : ClassicClrDtr(c);
        return STATUS_SUCCESS;
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
        ULONG rts = c->HandFlow.FlowReplace & SERIAL_RTS_MASK;
        /* RTS has two automatic modes, handshake and transmit toggle, and both shut out manual
           control. */
        if (rts != SERIAL_RTS_HANDSHAKE && rts != SERIAL_TRANSMIT_TOGGLE)
            Code == IOCTL_SERIAL_SET_RTS ? ClassicSetRts(c) : ClassicClrRts(c);
        return STATUS_SUCCESS;
    }
    case IOCTL_SERIAL_PURGE:
        return Purge(C);
    case IOCTL_SERIAL_GET_LINE_CONTROL:
        return GetLineControl(C);
    case IOCTL_SERIAL_SET_CHARS:
        return SetChars(C);
    case IOCTL_SERIAL_SET_HANDFLOW:
        return SetHandflow(C);
    case IOCTL_SERIAL_GET_DTRRTS:
        /* Bits 0 and 1 of the modem-control shadow are DTR and RTS, in the positions the caller
           expects: 3 means both are on. */
        value = c->ModemControl & 0x03;
        return SerialAnswer(C, &value, sizeof value);
    default:
        return PortSerialControl(C, Code);
    }
}

/* The one buffer serves as input and output: the header is copied out first, and the data read
   from the adapter goes in right behind the header, which stays in place. */
static NTSTATUS ReadMemory(CONTROL *C)
{
    USBSERIAL_MEMORY_BLOCK header;
    if (!SerialInputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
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
    if (!SerialInputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&header, C->Buffer, USBSERIAL_MEMORY_BLOCK_HEADER);
    /* The data follows the header in the input, so the input length is the limit here: a length of
       16 needs 24 bytes. */
    if ((ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->In)
        return STATUS_BUFFER_TOO_SMALL;
    return ClassicWriteMemory(C->Ext, (const UCHAR *)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER, header.Length,
                              header.Address, CLASSIC_VREQ_WRITE_EEPROM);
}

/* The buffer from GetUsbDescriptor belongs to this function once the call succeeds, and it is
   freed whether or not the answer fits. */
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
        /* Starts behind the two header bytes and steps by whole characters. Example: a 12-byte
           descriptor with a zero pair at offset 8 is answered with 8 bytes. */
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
        /* Four input bytes are demanded, but only the first is used, as the string index. */
        if (!SerialInputHolds(C, 4))
            return STATUS_BUFFER_TOO_SMALL;
        return Descriptor(C, USB_STRING_DESCRIPTOR_TYPE, *(PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_READ_MFG_DESCRIPTOR:
        if (!SerialOutputHolds(C, CLASSIC_MFG_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        C->Bytes = CLASSIC_MFG_DESCRIPTOR_SIZE;
        return ReadManufacturingDescriptor(a, (PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_WRITE_MFG_DESCRIPTOR:
        if (!SerialInputHolds(C, CLASSIC_MFG_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        /* Tested after the size, so a short buffer is reported as such on products without the
           feature too. */
        if (!(a->ProductInfo.Features & CLASSIC_FEATURE_DESCRIPTORS))
            return STATUS_NOT_SUPPORTED;
        return ClassicWriteMemory(a, (const UCHAR *)C->Buffer, CLASSIC_MFG_DESCRIPTOR_SIZE,
                                  CLASSIC_MFG_DESCRIPTOR_ADDRESS, CLASSIC_VREQ_WRITE_EEPROM);
    case IOCTL_USBSERIAL_READ_BOOT_DESCRIPTOR:
        if (!SerialOutputHolds(C, CLASSIC_BOOT_DESCRIPTOR_SIZE))
            return STATUS_BUFFER_TOO_SMALL;
        C->Bytes = CLASSIC_BOOT_DESCRIPTOR_SIZE;
        return ReadBootDescriptor(a, (PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_GET_ID_STRINGS:
        return AnswerIdStrings(C, ClassicGetIdString);
    case IOCTL_USBSERIAL_GET_PRODUCT_INFO: {
        if (!C->Buffer || !C->Out)
            return STATUS_BUFFER_TOO_SMALL;
        USBSERIAL_PRODUCT_INFO info;
        /* Zeroed first, so fields that ClassicGetProductInfo leaves alone reach the caller as zero
           and not as stack contents. */
        RtlZeroMemory(&info, sizeof info);
        NTSTATUS status = ClassicGetProductInfo(a, &info);
        if (!NT_SUCCESS(status))
            return status;
        /* A smaller buffer gets the leading part of the structure and no error. */
        ULONG n = C->Out < sizeof info ? C->Out : (ULONG)sizeof info;
        memcpy(C->Buffer, &info, n);
        C->Bytes = n;
        return STATUS_SUCCESS;
    }
    case IOCTL_USBSERIAL_WRITE_MEMORY:
        return WriteMemory(C);
    case IOCTL_USBSERIAL_READ_MEMORY:
        return ReadMemory(C);
    default:
        return CommonAdapterControl(C, Code);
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
    default:
        return CommonPortControl(C, Code);
    }
}

/* The entries are positional and must follow the order of DEVICE_CONTROL_FAMILY; the first slot is
   left empty. */
static const DEVICE_CONTROL_FAMILY ClassicControl = {
    NULL, AdapterControl, SerialControl, PortPrivateControl, ClassicQueueXoffCounter,
};

NTSTATUS ClassicDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    return RunDeviceControl(Device, Irp, &ClassicControl);
}

NTSTATUS ClassicCleanup(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    EnterRequest(ext);
    /* The adapter device has no context, and neither has a port that is not open; their cleanup
       just completes the request. */
    PPORT_OPEN_CONTEXT context = !ext->IsAdapter && ext->Record ? ext->Record->Contexts[ext->PortIndex] : NULL;
    if (context) {
        ClassicCancelReads(context);
        ClassicCancelWrites(context);
        /* Cancelling only sets the end of the reads in motion, so it is followed by a wait before
           cleanup is reported as done. */
        ClassicWaitReadsEnded(context);
        CancelPendingWaitOnMask(Device, context);
    }
    CompleteIrp(Irp, STATUS_SUCCESS, 0);
    /* The extension is used up to this call, so it comes last, after the request has been
       completed. */
    LeaveRequest(ext);
    return STATUS_SUCCESS;
}
