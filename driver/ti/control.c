/* Device control of TI ports and adapter devices: the standard serial codes on a port, the
 * private codes on the adapter device (EEPROM and memory, firmware, vendor requests) and on a
 * port, and the internal codes through which a driver stacked above a port swaps in basic
 * settings. */
#include "driver/ti/ti.h"

/* The top rate and the rate handed to SerialTakeBaudRate next to it; SetBaudRate is their one
   user, so changing either alters which requests that helper accepts or remaps. */
#define RATE_MAX 460800u
#define REMAPPED_RATE 230400u
#define INTERNAL_SETTLE_MS 400
/* Upper bound in bytes on a returned configuration descriptor. A 300-byte one is cut to 265, while
   device and string descriptors are not cut. */
#define CONFIG_DESCRIPTOR_ROOM 265u

typedef SERIAL_CONTROL CONTROL;

/* Looks the adapter up anew through the port's record on each call, so a setter decides at the
   moment of the request whether there is a device to talk to. The setters treat absence as
   success, because the open context keeps the setting. */
static BOOLEAN Present(CONTROL *C)
{
    return TiPresentAdapter(C->Record) != NULL;
}

static NTSTATUS SetBaudRate(CONTROL *C)
{
    BOOLEAN changed;
    /* The helper checks the request and reports through changed whether the rate differs. An
       unchanged rate costs no USB traffic. */
    NTSTATUS status = SerialTakeBaudRate(C, RATE_MAX, REMAPPED_RATE, TiBaudRuns, &changed);
    if (!NT_SUCCESS(status) || !changed)
        return status;
    return Present(C) ? TiSetConfig(C->Context, TRUE, FALSE) : STATUS_SUCCESS;
}

static NTSTATUS SetLineControl(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_LINE_CONTROL lc;
    NTSTATUS status = SerialReadLineControl(C, &lc);
    if (!NT_SUCCESS(status))
        return status;
    /* All three fields must match for the request to be skipped; going from 8N1 to 8E1 changes
       parity alone and still sends a full configuration. */
    if (lc.WordLength == c->WordLength && lc.Parity == c->Parity && lc.StopBits == c->StopBits)
        return STATUS_SUCCESS;
    /* The context is updated before the adapter is looked up. TiSetConfig receives nothing but the
       context and two flags, so the new values have to be there first, and they also survive in it
       while the adapter is away. */
    c->StopBits = lc.StopBits;
    c->Parity = lc.Parity;
    c->WordLength = lc.WordLength;
    return Present(C) ? TiSetConfig(c, TRUE, FALSE) : STATUS_SUCCESS;
}

static NTSTATUS SetChars(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_CHARS chars;
    NTSTATUS status = SerialTakeChars(C, &chars);
    if (!NT_SUCCESS(status))
        return status;
    /* Compares with the characters last sent to the device, not those last stored, so a change
       made while the adapter was absent is still noticed. Changes to the other special characters
       send nothing. */
    if (Present(C) && (chars.XonChar != c->XonSent || chars.XoffChar != c->XoffSent))
        return TiSetConfig(c, TRUE, FALSE);
    return STATUS_SUCCESS;
}

static NTSTATUS SetHandflow(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    SERIAL_HANDFLOW h;
    NTSTATUS status = SerialReadHandflow(C, &h);
    if (!NT_SUCCESS(status))
        return status;
    if (h.ControlHandShake == c->HandFlow.ControlHandShake && h.FlowReplace == c->HandFlow.FlowReplace)
        return STATUS_SUCCESS;
    c->HandFlow = h;
    /* Without the adapter the handshake is kept, and the restore sends it when it returns. */
    return Present(C) ? TiSetConfig(c, FALSE, TRUE) : STATUS_SUCCESS;
}

/* Returns STATUS_PENDING when the purge request was handed on and completes later. */
static NTSTATUS Purge(CONTROL *C)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    ULONG mask;
    if (!SerialInputHolds(C, sizeof mask))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&mask, C->Buffer, sizeof mask);
    /* The four purge flags fill bits 0 to 3, so valid masks run from 1 to 15. An empty mask is an
       error here, not a request with nothing to do. */
    if (mask == 0 || mask > 15)
        return STATUS_INVALID_PARAMETER;
    /* Aborts come before clears: the waiting requests are cancelled first, and then the buffered
       data is discarded. */
    if (mask & SERIAL_PURGE_TXABORT)
        TiCancelWrites(c);
    if (mask & SERIAL_PURGE_RXABORT)
        TiCancelReads(c);
    /* Drops only the transmit clear; a transmit abort has already been carried out above. With
       this flag a mask of 0x0C becomes 0x08, and a mask of 0x04 becomes 0, which then succeeds
       without reaching TiPurge. */
    if (c->RunFlags & TARN_PORTFLAG_IGNORE_TX_PURGE)
        mask &= ~(ULONG)SERIAL_PURGE_TXCLEAR;
    if (mask & (SERIAL_PURGE_TXCLEAR | SERIAL_PURGE_RXCLEAR))
        return TiPurge(C->Irp, c, mask);
    return STATUS_SUCCESS;
}

/* Handles the standard codes that need TI-specific work and leaves the others to
   PortSerialControl. A result of STATUS_PENDING from the purge or immediate character path means
   the IRP now belongs to that path and must not be completed here. */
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
        if (!SerialInputHolds(C, sizeof q))
            return STATUS_BUFFER_TOO_SMALL;
        memcpy(&q, C->Buffer, sizeof q);
        /* Only the input size takes effect, since the receive ring is what gets resized. The port
           lock is passed along because the ring is shared with the receive path. */
        return SetQueueSize(&c->PortLock, &c->Ring, q.InSize);
    }
    case IOCTL_SERIAL_SET_LINE_CONTROL:
        return SetLineControl(C);
    case IOCTL_SERIAL_SET_BREAK_ON:
        if (!Present(C))
            return STATUS_SUCCESS;
        /* Queued output must leave first; otherwise the break would cut into characters written
           before this request. */
        TiWaitTxDrain(c);
        return TiSimpleCommand(c, TI_CMD_BREAK, 1);
    case IOCTL_SERIAL_SET_BREAK_OFF:
        return Present(C) ? TiSimpleCommand(c, TI_CMD_BREAK, 0) : STATUS_SUCCESS;
    case IOCTL_SERIAL_IMMEDIATE_CHAR:
        if (!SerialInputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        /* There is one slot for an immediate character per port, so a second request is refused
           while the first is outstanding. */
        if (c->ImmediateIrp)
            return STATUS_INVALID_PARAMETER;
        if (ReadBooleanAcquire(&C->Irp->Cancel))
            return STATUS_CANCELLED;
        return TiQueueImmediateChar(C->Device, c, C->Irp);
    case IOCTL_SERIAL_SET_DTR:
    case IOCTL_SERIAL_CLR_DTR:
        /* While DTR is under handshake control a manual change would fight the flow control, so
           the request succeeds without touching the line. */
        if ((c->HandFlow.ControlHandShake & SERIAL_DTR_MASK) == SERIAL_DTR_HANDSHAKE || !Present(C))
            return STATUS_SUCCESS;
        return Code == IOCTL_SERIAL_SET_DTR ? TiSetDtr(c) : TiClrDtr(c);
    case IOCTL_SERIAL_SET_RTS:
    case IOCTL_SERIAL_CLR_RTS: {
        ULONG rts = c->HandFlow.FlowReplace & SERIAL_RTS_MASK;
        /* RTS has two automatic modes, handshake and transmit toggle, and a manual change is
           ignored in both. */
        if (rts == SERIAL_RTS_HANDSHAKE || rts == SERIAL_TRANSMIT_TOGGLE || !Present(C))
            return STATUS_SUCCESS;
        return Code == IOCTL_SERIAL_SET_RTS ? TiSetRts(c) : TiClrRts(c);
    }
    case IOCTL_SERIAL_PURGE:
        return Purge(C);
    case IOCTL_SERIAL_GET_LINE_CONTROL: {
        SERIAL_LINE_CONTROL lc = {c->StopBits, c->Parity, c->WordLength};
        return SerialAnswer(C, &lc, sizeof lc);
    }
    case IOCTL_SERIAL_SET_CHARS:
        return SetChars(C);
    case IOCTL_SERIAL_SET_HANDFLOW:
        return SetHandflow(C);
    case IOCTL_SERIAL_GET_DTRRTS:
        /* Answers from the tracked line state without asking the device. Bit 0 is DTR and bit 1 is
           RTS, so a state of 0x13 is reported as 3, both lines on. */
        value = port->LineState & 0x03;
        return SerialAnswer(C, &value, sizeof value);
    default:
        return PortSerialControl(C, Code);
    }
}

/* Can return NULL. AdapterControl tests for that before it dispatches, which is why the helpers
   below dereference the result directly; any new caller needs the same check. */
static PTI_ADAPTER Ti(CONTROL *C)
{
    return TiAdapterOf(C->Ext);
}

/* Shared first step of reading and writing memory. It copies only the fixed header and checks the
   address range against the EEPROM size; each caller still has to check that its own buffer holds
   Length bytes after the header. */
static NTSTATUS MemoryHeader(CONTROL *C, USBSERIAL_MEMORY_BLOCK *Header)
{
    if (!SerialInputHolds(C, USBSERIAL_MEMORY_BLOCK_HEADER))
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
    /* The input has to carry the header and the data together. The sum is made in 64 bits for the
       same reason as in MemoryHeader. */
    if ((ULONGLONG)USBSERIAL_MEMORY_BLOCK_HEADER + header.Length > C->In)
        return STATUS_BUFFER_TOO_SMALL;
    const UCHAR *data = (const UCHAR *)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER;
    /* Boot mode takes one byte per request, while running firmware takes whole pages of the
       selected memory type. In other modes nothing is written and the request fails. */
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
    /* Input and output share one buffer, so the data lands behind the header the caller sent, and
       that header stays in place in the answer. */
    status = TiModeRead(C->Ext, header.Address, header.Length, (PUCHAR)C->Buffer + USBSERIAL_MEMORY_BLOCK_HEADER);
    C->Bytes = C->Out;
    return status;
}

/* The caller passes a record type in one byte and gets back the whole record, its 4-byte header
   followed by the payload. The type is consumed by the search before the answer overwrites the
   same buffer. */
static NTSTATUS ReadDescriptorRecord(CONTROL *C)
{
    UCHAR header[4];
    if (!SerialInputHolds(C, 1))
        return STATUS_BUFFER_TOO_SMALL;
    ULONG offset = TiFindDescriptor(C->Ext, *(PUCHAR)C->Buffer, header);
    if (!offset)
        return STATUS_UNSUCCESSFUL;
    /* The length is little-endian and counts the payload alone, hence the extra 4 everywhere
       below. Header bytes 0x12 and 0x01 give 0x0112, or 274, so the output must hold 278 bytes. */
    ULONG length = (ULONG)(header[1] | (header[2] << 8));
    if (!SerialOutputHolds(C, 4 + length))
        return STATUS_BUFFER_TOO_SMALL;
    PUCHAR out = (PUCHAR)C->Buffer;
    NTSTATUS status = TiModeRead(C->Ext, offset, 4 + length, out);
    if (!NT_SUCCESS(status))
        return status;
    /* The checksum is the payload sum modulo 256, kept in the last header byte: a payload of 0xF0,
       0x20 needs 0x10. Bytes is set only once this matches. */
    UCHAR sum = 0;
    for (ULONG i = 0; i < length; i++)
        sum = (UCHAR)(sum + out[4 + i]);
    if (sum != out[3])
        return STATUS_UNSUCCESSFUL;
    C->Bytes = 4 + length;
    return STATUS_SUCCESS;
}

/* Reports the first EEPROM offset behind the record that closes the chain, which is where free
   space begins. */
static NTSTATUS DescriptorChainEnd(CONTROL *C)
{
    ULONG end = 0;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    if (!SerialOutputHolds(C, sizeof end))
        return STATUS_BUFFER_TOO_SMALL;
    /* Zero is stored before the checks, so the buffer holds a defined value on every later failure
       path. */
    memcpy(C->Buffer, &end, sizeof end);
    C->Bytes = sizeof end;
    /* The image check has already walked the same chain and verified its lengths, so the walk
       below can rely on them. */
    if (Ti(C)->StartMode != TiModeOperational || !TiCheckI2cImage(C->Ext))
        return STATUS_UNSUCCESSFUL;
    for (ULONG offset = 2; offset < TI_EEPROM_SIZE;) {
        UCHAR header[4];
        if (!NT_SUCCESS(TiModeRead(C->Ext, offset, 4, header)))
            break;
        /* The offset moves past the record before its type is tested, so it is already the end
           when the closing record turns up. A closing record at offset 2 with 10 payload bytes
           gives 2 + 4 + 10 = 16. */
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
    if (!SerialInputHolds(C, USBSERIAL_VENDOR_REQUEST_HEADER))
        return STATUS_BUFFER_TOO_SMALL;
    memcpy(&r, C->Buffer, USBSERIAL_VENDOR_REQUEST_HEADER);
    BOOLEAN in = (r.TransferFlags & USBD_TRANSFER_DIRECTION_IN) != 0;
    ULONGLONG need = (ULONGLONG)USBSERIAL_VENDOR_REQUEST_HEADER + r.DataLength;
    /* The header always arrives as input, but the data behind it is bounded by the output size for
       a read and by the input size for a write. */
    if (need > (in ? C->Out : C->In))
        return STATUS_BUFFER_TOO_SMALL;
    PUCHAR data = (PUCHAR)C->Buffer + USBSERIAL_VENDOR_REQUEST_HEADER;
    /* The mask keeps only the direction and short-transfer bits of the caller's flags. The data
       pointer is NULL when there is no data stage. */
    NTSTATUS status = TiVendorRequest(C->Ext, r.bRequest, r.wValue, r.wIndex, r.TransferFlags & 3,
                                      r.DataLength ? data : NULL, r.DataLength, NULL);
    C->Bytes = NT_SUCCESS(status) ? C->Out : 0;
    /* A request the device refuses still completes with success; the caller tells it apart by the
       byte count of zero. */
    return STATUS_SUCCESS;
}

/* Fetches a descriptor from the device and copies it out. The buffer from GetUsbDescriptor belongs
   to this function and is freed whether or not the answer fitted. */
static NTSTATUS Descriptor(CONTROL *C, UCHAR Type, UCHAR Index)
{
    PVOID descriptor;
    ULONG length;
    NTSTATUS status = GetUsbDescriptor(C->Device, Type, Index, &descriptor, &length);
    if (!NT_SUCCESS(status))
        return status;
    if (Type == USB_CONFIGURATION_DESCRIPTOR_TYPE && length > CONFIG_DESCRIPTOR_ROOM)
        length = CONFIG_DESCRIPTOR_ROOM;
    status = SerialAnswer(C, descriptor, length);
    ExFreePoolWithTag(descriptor, TARN_POOL_TAG);
    return status;
}

static NTSTATUS AdapterControl(CONTROL *C, ULONG Code)
{
    PUSBSERIAL_DEVICE_EXTENSION a = C->Ext;
    /* Every case below relies on the TI state existing, so this test has to stay ahead of the
       switch. */
    if (!Ti(C))
        return STATUS_INVALID_DEVICE_STATE;
    switch (Code) {
    case IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR:
        return Descriptor(C, USB_DEVICE_DESCRIPTOR_TYPE, 0);
    case IOCTL_USBSERIAL_GET_CONFIG_DESCRIPTOR:
        return Descriptor(C, USB_CONFIGURATION_DESCRIPTOR_TYPE, 1);
    case IOCTL_USBSERIAL_GET_STRING_DESCRIPTOR:
        if (!SerialInputHolds(C, 4))
            return STATUS_BUFFER_TOO_SMALL;
        /* Four input bytes are required, but only the first, the string index, is used. */
        return Descriptor(C, USB_STRING_DESCRIPTOR_TYPE, *(PUCHAR)C->Buffer);
    case IOCTL_USBSERIAL_GET_ID_STRINGS:
        return AnswerIdStrings(C, TiGetIdString);
    case IOCTL_USBSERIAL_GET_PRODUCT_INFO: {
        if (!C->Buffer || !C->Out)
            return STATUS_BUFFER_TOO_SMALL;
        PUSBSERIAL_PRODUCT_INFO info =
            (PUSBSERIAL_PRODUCT_INFO)ExAllocatePoolWithTag(NonPagedPool, sizeof *info, TARN_POOL_TAG);
        if (!info)
            return STATUS_NO_MEMORY;
        NTSTATUS status = TiGetProductInfo(a, info);
        if (NT_SUCCESS(status)) {
            /* A short output buffer gets the leading part of the structure instead of an error, so
               callers with a smaller structure still work. */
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
        return SerialAnswer(C, &mode, sizeof mode);
    }
    case IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE:
        /* NULL with length 0 selects the built-in image; the next code passes the caller's image
           and refuses an empty one. */
        return TiDownloadFirmware(a, NULL, 0);
    case IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE:
        if (!C->Buffer || !C->In)
            return STATUS_BUFFER_TOO_SMALL;
        return TiDownloadFirmware(a, (const UCHAR *)C->Buffer, C->In);
    case IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD:
        return ReadDescriptorRecord(C);
    case IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END:
        return DescriptorChainEnd(C);
    case IOCTL_USBSERIAL_SET_MEMORY_TYPE:
        if (!SerialInputHolds(C, 1))
            return STATUS_BUFFER_TOO_SMALL;
        /* The stored type takes effect for later reads and writes that go through the adapter
           state, until it is set again. */
        Ti(C)->MemoryType = *(PUCHAR)C->Buffer;
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_TI_WRITE_REGISTER: {
        if (!SerialInputHolds(C, 3))
            return STATUS_BUFFER_TOO_SMALL;
        PUCHAR b = (PUCHAR)C->Buffer;
        /* The input is the register number, then the value with its high byte first: 0x05, 0x12,
           0x34 writes 0x1234 to register 5. */
        return TiVendorRequest(a, TI_VREQ_WRITE_REGISTER, (USHORT)(b[1] * 256 + b[2]), b[0],
                               USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    }
    case IOCTL_USBSERIAL_TI_READ_REGISTER: {
        if (!SerialInputHolds(C, 1) || !SerialOutputHolds(C, 2))
            return STATUS_BUFFER_TOO_SMALL;
        PUCHAR b = (PUCHAR)C->Buffer;
        /* The value is read into the byte after the register number, so the two-byte answer holds
           the number and then its value. */
        NTSTATUS status = TiVendorRequest(a, TI_VREQ_READ_REGISTER, 0, b[0],
                                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, b + 1, 1, NULL);
        C->Bytes = 2;
        return status;
    }
    case IOCTL_USBSERIAL_RESET_DEVICE:
        /* The outcome of the restart is deliberately not reported, and a device whose firmware is
           not running has nothing to restart, so this code succeeds either way. */
        if (Ti(C)->StartMode == TiModeOperational)
            TiVendorRequest(a, TI_VREQ_RESTART, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
        return STATUS_SUCCESS;
    case IOCTL_USBSERIAL_TI_BOOT_REQUEST:
        /* The boot request goes out only from running firmware and with an EEPROM image that
           passes the full chain check, which takes many USB reads. */
        if (Ti(C)->StartMode != TiModeOperational || !TiCheckI2cImage(a))
            return STATUS_INVALID_DEVICE_STATE;
        return TiVendorRequest(a, TI_VREQ_BOOT, 0, 0, USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
    case IOCTL_USBSERIAL_VENDOR_REQUEST:
        return VendorRequest(C);
    default:
        return CommonAdapterControl(C, Code);
    }
}

static NTSTATUS PortPrivateControl(CONTROL *C, ULONG Code)
{
    PPORT_OPEN_CONTEXT c = C->Context;
    switch (Code) {
    case IOCTL_USBSERIAL_LOOPBACK_ON:
    case IOCTL_USBSERIAL_LOOPBACK_OFF: {
        PUSBSERIAL_DEVICE_EXTENSION adapter = RecordAdapterExtension(C->Record);
        /* Port numbers in TI commands start at 3, so port index 0 is addressed as 3 and index 1 as
           4. A missing adapter or a failed command still gives success. */
        if (adapter)
            TiPortCommand(adapter, TI_CMD_LOOPBACK, (USHORT)(c->PortIndex + 3),
                          Code == IOCTL_USBSERIAL_LOOPBACK_ON ? 1 : 0, NULL, 0, NULL);
        return STATUS_SUCCESS;
    }
    default:
        return CommonPortControl(C, Code);
    }
}

static BOOLEAN IsTiPort(PPORT_OPEN_CONTEXT Context)
{
    return TiPortOf(Context) != NULL;
}

/* The hooks are matched by position, so their order must follow DEVICE_CONTROL_FAMILY.
   RunDeviceControl uses them to tell a TI port and to route each group of codes. */
static const DEVICE_CONTROL_FAMILY TiControl = {
    IsTiPort, AdapterControl, SerialControl, PortPrivateControl, TiQueueXoffCounter,
};

NTSTATUS TiDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    return RunDeviceControl(Device, Irp, &TiControl);
}

/* Lets a driver above the port take over with neutral settings and hand the old ones back later.
   It completes the IRP itself on every path and never returns STATUS_PENDING. */
NTSTATUS TiInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Device);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(Irp);
    ULONG code = sp->Parameters.DeviceIoControl.IoControlCode;
    PVOID buffer = Irp->AssociatedIrp.SystemBuffer;
    PADAPTER_RECORD record = ext->Record;
    /* An adapter device or a port without a record has no context and is refused below. */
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
        /* Taking basic settings returns the old ones, so the output size counts; restoring reads
           them from the caller, so the input size counts. */
        ULONG room = code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS ? sp->Parameters.DeviceIoControl.OutputBufferLength
                                                                  : sp->Parameters.DeviceIoControl.InputBufferLength;
        if (!buffer || room < sizeof basic) {
            status = STATUS_BUFFER_TOO_SMALL;
        } else {
            KeAcquireSpinLock(&context->PortLock, &irql);
            if (code == IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS) {
                bytes = sizeof basic;
                /* Only the first request may save. A repeat would otherwise record the zeroed
                   timeouts and handshake as the settings to bring back. */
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
                /* The restored values come from the caller's buffer, not from the copy saved in
                   the context. */
                context->Timeouts = basic.Timeouts;
                context->HandFlow = basic.HandFlow;
            }
            /* The lock must be dropped before the delay, because a thread holding a spin lock may
               not sleep. */
            KeReleaseSpinLock(&context->PortLock, irql);
            if (TiPresentAdapter(record))
                TiSetConfig(context, FALSE, FALSE);
            DelayExecutionMs(INTERNAL_SETTLE_MS);
            status = STATUS_SUCCESS;
        }
    }
    /* The status is returned from the local variable, since the IRP must not be touched once it
       has been completed. */
    CompleteIrp(Irp, status, NT_SUCCESS(status) ? bytes : 0);
    LeaveRequest(ext);
    return status;
}
