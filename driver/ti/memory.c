/* Vendor requests of a TI adapter and its memory: the EEPROM image read and written in pages
 * while the firmware runs or byte by byte in boot mode, its record chain, and the adapter
 * descriptor record. */
#include "driver/ti/ti.h"

#define BYTE_WRITE_TRIES 5

/* Sends one vendor control request and waits for it. A failure reported only in the URB is turned
   into STATUS_UNSUCCESSFUL, so callers can rely on the return value alone; UsbStatus is for those
   that need the USB detail. */
NTSTATUS TiVendorRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Request, USHORT Value, USHORT Index,
                         ULONG TransferFlags, PVOID Buffer, ULONG Length, USBD_STATUS *UsbStatus)
{
    PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), TARN_POOL_TAG);
    if (!urb)
        return STATUS_NO_MEMORY;
    RtlZeroMemory(urb, sizeof(URB));
    UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          TransferFlags, 0, Request, Value, Index, Buffer, NULL, Length, NULL);
    NTSTATUS status = SubmitUrbSync(Adapter->Self, urb);
    /* Filled in on failure too, but not when the URB could not be allocated, so the caller should
       give it an initial value. */
    if (UsbStatus)
        *UsbStatus = urb->UrbHeader.Status;
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb->UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    ExFreePoolWithTag(urb, TARN_POOL_TAG);
    return status;
}

static NTSTATUS AsyncDone(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    UNREFERENCED_PARAMETER(Device);
    /* The URB pointer is stored in the IRP's stack location, so it has to be fetched before the
       IRP is freed. */
    PURB urb = (PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2;
    ExFreePoolWithTag(urb, TARN_POOL_TAG);
    IoFreeIrp(Irp);
    /* Releases the hold on the device extension after the last cleanup, so a removal waiting for
       requests cannot finish while this one is still being torn down. */
    LeaveRequest(ext);
    /* Stops the I/O manager from going on with an IRP that has just been freed. */
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Sends a request without waiting, and without data. Function picks between a vendor request and a
   standard feature request; the latter uses Value as the feature selector and ignores Request. */
NTSTATUS TiAsyncRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, USHORT Function, UCHAR Request, USHORT Value,
                        USHORT Index)
{
    PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(URB), TARN_POOL_TAG);
    if (!urb)
        return STATUS_NO_MEMORY;
    RtlZeroMemory(urb, sizeof(URB));
    if (Function == URB_FUNCTION_VENDOR_DEVICE) {
        UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_OUT | USBD_SHORT_TRANSFER_OK, 0, Request, Value, Index, NULL,
                              NULL, 0, NULL);
    } else {
        UsbBuildFeatureRequest(urb, Function, Value, Index, NULL);
    }
    PIRP irp;
    NTSTATUS status = SubmitUrbAsync(Adapter->Self, urb, &irp, AsyncDone, Adapter, NULL);
    /* Without an IRP the completion routine never runs, so the URB is still owned here. In every
       other case AsyncDone frees it, and it must not be touched after the submit. */
    if (!irp) {
        ExFreePoolWithTag(urb, TARN_POOL_TAG);
        return STATUS_NO_MEMORY;
    }
    /* Pending means the request is on its way, which is all the caller is told; a later failure on
       the device is not reported. */
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

/* Addresses go big-endian into wIndex while the firmware runs. */
static USHORT Swap(ULONG Address)
{
    return (USHORT)(((Address & 0xFF) << 8) | ((Address >> 8) & 0xFF));
}

/* Reads in pieces of at most TI_CHUNK bytes and stops at the first failure, leaving the earlier
   pieces in the buffer. A length of zero succeeds without a request. */
NTSTATUS TiReadMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, UCHAR MemoryType,
                      PUCHAR Buffer)
{
    NTSTATUS status = STATUS_SUCCESS;
    while (Length && NT_SUCCESS(status)) {
        ULONG piece = Length < TI_CHUNK ? Length : TI_CHUNK;
        status = TiVendorRequest(Adapter, TI_VREQ_READ_MEMORY, MemoryType, Swap(Address),
                                 USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, Buffer, piece, NULL);
        Address += piece;
        Buffer += piece;
        Length -= piece;
    }
    return status;
}

NTSTATUS TiReadMemoryBytewise(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, PUCHAR Buffer)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    NTSTATUS status = STATUS_SUCCESS;
    /* In this mode the address goes into wIndex unswapped, unlike in the paged read: 0x0123 stays
       0x0123 here and becomes 0x2301 there. */
    for (ULONG i = 0; i < Length && NT_SUCCESS(status); i++)
        status = TiVendorRequest(Adapter, TI_VREQ_READ_MEMORY, ti->MemoryType, (USHORT)(Address + i),
                                 USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, Buffer + i, 1, NULL);
    return status;
}

NTSTATUS TiWriteMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, UCHAR MemoryType,
                       const UCHAR *Data)
{
    UCHAR chunk[TI_CHUNK];
    NTSTATUS status = STATUS_SUCCESS;
    /* The first piece ends at the next chunk boundary and later ones start on it, so no write
       crosses a page. Starting 10 bytes into a chunk, the first piece is at most TI_CHUNK - 10
       bytes. */
    ULONG limit = TI_CHUNK - Address % TI_CHUNK;
    while (Length && NT_SUCCESS(status)) {
        ULONG piece = Length < limit ? Length : limit;
        /* The data passes through a local copy because the request takes a writable buffer and the
           caller's data is const. */
        RtlCopyMemory(chunk, Data, piece);
        status = TiVendorRequest(Adapter, TI_VREQ_WRITE_MEMORY, MemoryType, Swap(Address), USBD_TRANSFER_DIRECTION_OUT,
                                 chunk, piece, NULL);
        Address += piece;
        Data += piece;
        Length -= piece;
        limit = TI_CHUNK;
    }
    return status;
}

/* The two accepted values of the first EEPROM byte. TiWriteI2cBytewise also uses the byte to
   choose its write timing. */
static BOOLEAN IsSignature(UCHAR Byte)
{
    return Byte == 0x52 || Byte == 0x10;
}

NTSTATUS TiWriteI2cBytewise(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, const UCHAR *Data)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    NTSTATUS status = STATUS_SUCCESS;
    /* The signature is read from the device once and then cached, since it decides the delays for
       every byte written. */
    if (!ti->SignatureRead) {
        UCHAR signature;
        status = TiReadMemoryBytewise(Adapter, 0, 1, &signature);
        if (!NT_SUCCESS(status))
            return status;
        /* A first byte of 0xFF is treated as 0x10, which selects the slower writing with delays. */
        ti->Signature = signature == 0xFF ? 0x10 : signature;
        ti->SignatureRead = TRUE;
    }
    /* A write that replaces the first byte also replaces the cached signature, so the timing
       follows the new image from its first byte on. */
    if (Address == 0 && Length && IsSignature(Data[0]))
        ti->Signature = Data[0];
    for (ULONG i = 0; i < Length; i++) {
        for (ULONG attempt = 0; attempt < BYTE_WRITE_TRIES; attempt++) {
            /* The data byte travels in wValue and there is no data stage, so each request writes
               exactly one byte. */
            status = TiVendorRequest(Adapter, TI_VREQ_WRITE_MEMORY, Data[i], (USHORT)(Address + i),
                                     USBD_TRANSFER_DIRECTION_OUT, NULL, 0, NULL);
            /* For signature 0x10 the part gets 4 ms to finish a write and 15 ms after a failure. A
               byte that fails all five tries therefore costs 75 ms in delays before the whole
               write is given up. */
            if (ti->Signature == 0x10)
                DelayExecutionMs(NT_SUCCESS(status) ? 4 : 15);
            if (NT_SUCCESS(status))
                break;
        }
        if (!NT_SUCCESS(status))
            return status;
    }
    return status;
}

/* Picks the read method for the current mode, so the chain functions below work both in boot mode
   and with running firmware. Any mode other than operational reads byte by byte. */
NTSTATUS TiModeRead(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, PUCHAR Buffer)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    if (ti->StartMode == TiModeOperational)
        return TiReadMemory(Adapter, Address, Length, ti->MemoryType, Buffer);
    return TiReadMemoryBytewise(Adapter, Address, Length, Buffer);
}

NTSTATUS TiModeWrite(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, const UCHAR *Data)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    if (ti->StartMode == TiModeBoot)
        return TiWriteI2cBytewise(Adapter, Address, Length, Data);
    if (ti->StartMode == TiModeOperational)
        return TiWriteMemory(Adapter, Address, Length, ti->MemoryType, Data);
    return STATUS_UNSUCCESSFUL;
}

/* Tries both EEPROM types and keeps the first whose byte at address 0 is a known signature. If
   neither answers, the standard type is stored and FALSE tells the caller that no image was
   recognised. */
BOOLEAN TiSelectI2cMemoryType(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    static const UCHAR types[2] = {TI_MEMORY_EEPROM, TI_MEMORY_EEPROM_ALT};
    for (ULONG i = 0; i < 2; i++) {
        UCHAR byte = 0;
        NTSTATUS status = TiVendorRequest(Adapter, TI_VREQ_READ_MEMORY, types[i], 0,
                                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &byte, 1, NULL);
        if (NT_SUCCESS(status) && IsSignature(byte)) {
            ti->MemoryType = types[i];
            return TRUE;
        }
    }
    ti->MemoryType = TI_MEMORY_EEPROM;
    return FALSE;
}

static ULONG RecordLength(const UCHAR *Header)
{
    return (ULONG)(Header[1] | (Header[2] << 8));
}

/* Looks at the low four bits alone, so types 0x12 and 0x27 are both exempt from the checksum test. */
static BOOLEAN ChecksumSkipped(UCHAR Type)
{
    return (Type & 0x0F) == 2 || (Type & 0x0F) == 7;
}

/* Accepts an image only if it begins with a signature and an unbroken chain of records leads to
   the closing descriptor record. A failed read or allocation counts as invalid. */
BOOLEAN TiCheckI2cImage(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, TI_EEPROM_SIZE, TARN_POOL_TAG);
    BOOLEAN valid = FALSE;
    if (!buffer)
        return FALSE;
    if (!NT_SUCCESS(TiModeRead(Adapter, 0, 1, buffer)) || !IsSignature(buffer[0]))
        goto done;
    /* The first record follows the two leading bytes. Each step advances by at least the 4 header
       bytes, so the walk ends even when lengths are zero. */
    for (ULONG offset = 2; offset + 4 <= TI_EEPROM_SIZE;) {
        UCHAR header[4];
        if (!NT_SUCCESS(TiModeRead(Adapter, offset, 4, header)))
            goto done;
        ULONG length = RecordLength(header);
        /* This bound also protects the buffer, which is as large as the EEPROM, from an oversized
           payload. */
        if (offset + 4 + length > TI_EEPROM_SIZE)
            goto done;
        if (!ChecksumSkipped(header[0]) && length) {
            if (!NT_SUCCESS(TiModeRead(Adapter, offset + 4, length, buffer)))
                goto done;
            UCHAR sum = 0;
            for (ULONG i = 0; i < length; i++)
                sum = (UCHAR)(sum + buffer[i]);
            if (sum != header[3])
                goto done;
        } else if (!ChecksumSkipped(header[0]) && header[3] != 0) {
            goto done;
        }
        if (header[0] == TI_RECORD_DESCRIPTOR) {
            valid = TRUE;
            goto done;
        }
        offset += 4 + length;
    }
done:
    ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    return valid;
}

/* Returns the offset of the first record of the given type, or 0 when there is none; 0 is free for
   that use because records start at 2. On success Header holds the record's four header bytes. */
ULONG TiFindDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Type, PUCHAR Header)
{
    for (ULONG offset = 2; offset < TI_EEPROM_SIZE;) {
        if (!NT_SUCCESS(TiModeRead(Adapter, offset, 4, Header)))
            return 0;
        /* The wanted type is tested before the end of the chain, so the closing record itself can
           be searched for. */
        if (Header[0] == Type)
            return offset;
        if (Header[0] == TI_RECORD_DESCRIPTOR)
            return 0;
        offset += 4 + RecordLength(Header);
    }
    return 0;
}

NTSTATUS TiReadAdapterDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Descriptor)
{
    UCHAR header[4];
    ULONG offset = TiFindDescriptor(Adapter, TI_RECORD_DESCRIPTOR, header);
    if (!offset)
        return STATUS_UNSUCCESSFUL;
    ULONG length = RecordLength(header);
    /* At most 10 bytes are stored, so the caller's buffer needs that room. A shorter record leaves
       the rest of the buffer untouched. */
    return TiModeRead(Adapter, offset + 4, length < 10 ? length : 10, Descriptor);
}

NTSTATUS TiWriteAdapterDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Descriptor)
{
    UCHAR header[4], record[14];
    ULONG offset = TiFindDescriptor(Adapter, TI_RECORD_DESCRIPTOR, header);
    /* The record is rewritten in place, so its payload must already be exactly 10 bytes; another
       length would move the end of the chain. */
    if (!offset || RecordLength(header) != 10)
        return STATUS_UNSUCCESSFUL;
    UCHAR sum = 0;
    for (ULONG i = 0; i < 10; i++)
        sum = (UCHAR)(sum + Descriptor[i]);
    record[0] = TI_RECORD_DESCRIPTOR;
    record[1] = 10;
    record[2] = 0;
    record[3] = sum;
    RtlCopyMemory(record + 4, Descriptor, 10);
    /* Header and payload go out as one 14-byte write, with the checksum recomputed so that
       TiCheckI2cImage still accepts the chain. */
    return TiModeWrite(Adapter, offset, sizeof record, record);
}
