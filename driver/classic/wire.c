/* The classic wire protocol's primitives: vendor requests on the default pipe, memory reads and
 * writes split into chunks, and the UART divisor of a baud rate. */
#include "driver/classic/classic.h"

/* The URB lives on the stack, which relies on SubmitUrbSync returning only after the request has
   ended. A failure can show in the NT status or in the URB, so a bad USBD status turns an NT
   success into STATUS_UNSUCCESSFUL. UsbStatus may be NULL. */
NTSTATUS ClassicVendorRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Request, USHORT Value, USHORT Index,
                              ULONG TransferFlags, PVOID Buffer, ULONG Length, USBD_STATUS *UsbStatus)
{
    URB urb;
    RtlZeroMemory(&urb, sizeof urb);
    UsbBuildVendorRequest(&urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                          TransferFlags, 0, Request, Value, Index, Buffer, NULL, Length, NULL);
    NTSTATUS status = SubmitUrbSync(Adapter->Self, &urb);
    if (UsbStatus)
        *UsbStatus = urb.UrbHeader.Status;
    if (NT_SUCCESS(status) && !USBD_SUCCESS(urb.UrbHeader.Status))
        status = STATUS_UNSUCCESSFUL;
    return status;
}

/* The largest write chunk: ControlSize, where 0 and anything above the 64-byte chunk buffer
 * count as 64. */
static ULONG WriteChunkLimit(void)
{
    ULONG size = UsbSerial.ControlSize;
    return size == 0 || size > CLASSIC_CHUNK ? CLASSIC_CHUNK : size;
}

/* Sends Data as a run of vendor requests, each with its own address, and stops at the first
   failure, so earlier chunks may already be written. A Length of 0 succeeds without a request. */
NTSTATUS ClassicWriteMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Data, ULONG Length, ULONG Address,
                            UCHAR Request)
{
    PUCHAR chunk = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, CLASSIC_CHUNK, TARN_POOL_TAG);
    NTSTATUS status = STATUS_SUCCESS;
    ULONG limit = WriteChunkLimit();
    if (!chunk)
        return STATUS_UNSUCCESSFUL;
    Address &= 0xFFFF;
    while (Length && NT_SUCCESS(status)) {
        ULONG piece = Length < limit ? Length : limit;
        /* An EEPROM write must not cross a 64-byte boundary. With a limit of 64, 100 bytes at 0x30
           go out as 16, 64 and 20 bytes, since 0x30 is 48 bytes into its block. */
        if (Request == CLASSIC_VREQ_WRITE_EEPROM && piece > CLASSIC_CHUNK - Address % CLASSIC_CHUNK)
            piece = CLASSIC_CHUNK - Address % CLASSIC_CHUNK;
        RtlCopyMemory(chunk, Data, piece);
        status = ClassicVendorRequest(Adapter, Request, (USHORT)Address, 0, USBD_TRANSFER_DIRECTION_OUT, chunk, piece,
                                      NULL);
        Data += piece;
        Length -= piece;
        Address = (Address + piece) & 0xFFFF;
    }
    ExFreePoolWithTag(chunk, TARN_POOL_TAG);
    return status;
}

/* Each chunk lands straight in Buffer, without the copy that the write makes; after a failure the
   chunks already read stay there. */
NTSTATUS ClassicReadMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Length, ULONG Address)
{
    NTSTATUS status = STATUS_SUCCESS;
    Address &= 0xFFFF;
    while (Length && NT_SUCCESS(status)) {
        ULONG piece = Length < CLASSIC_CHUNK ? Length : CLASSIC_CHUNK;
        status = ClassicVendorRequest(Adapter, CLASSIC_VREQ_READ_MEMORY, (USHORT)Address, 0, USBD_TRANSFER_DIRECTION_IN,
                                      Buffer, piece, NULL);
        Buffer += piece;
        Length -= piece;
        Address = (Address + piece) & 0xFFFF;
    }
    return status;
}

/* Looked up before any division, as some entries differ from its result: 45 baud would give 5120
   and 134 would give 1719. */
static const struct {
    ULONG Baud;
    ULONG Divisor;
} FixedDivisors[] = {
    {45, 5069}, {50, 4608}, {75, 3072}, {110, 2095}, {134, 1713}, {150, 1536}, {300, 768},
    {600, 384}, {1200, 192}, {1800, 128}, {2400, 96}, {4800, 48}, {7200, 32}, {9600, 24},
    {14400, 16}, {19200, 12}, {38400, 6}, {57600, 4}, {56000, 4}, {115200, 2}, {230400, 1},
};

ULONG ClassicBaudDivisor(ULONG Baud)
{
    for (ULONG i = 0; i < RTL_NUMBER_OF(FixedDivisors); i++)
        if (FixedDivisors[i].Baud == Baud)
            return FixedDivisors[i].Divisor;
    if (Baud < 41 || Baud > 230399)
        return 0;
    /* For 128000 the quotient is 1 and the remainder 102400, whose first decimal is 8, so the
       divisor becomes 2. */
    ULONG divisor = 230400 / Baud;
    /* Rounded up when the first decimal of the quotient is 5 or more. */
    if ((230400 % Baud) * 10 / Baud >= 5)
        divisor++;
    return divisor;
}

/* A table rate is reported as itself, even where two share a divisor as 56000 and 57600 do.
   Another rate gives the speed its divisor yields: 128000 gets divisor 2 and runs at 115200. 0
   means unsupported. */
ULONG ClassicBaudRuns(ULONG Baud)
{
    for (ULONG i = 0; i < RTL_NUMBER_OF(FixedDivisors); i++)
        if (FixedDivisors[i].Baud == Baud)
            return Baud;
    ULONG divisor = ClassicBaudDivisor(Baud);
    return divisor ? (230400 + divisor / 2) / divisor : 0;
}
