/* Commands to a classic adapter: register writes and extended commands on the bulk-out pipe,
 * or with vendor request 10 in control-pipe mode, sent waiting for the transfer or not. */
#include "driver/classic/classic.h"

/* Ends a background command and owns all it used: the byte copy, the URB and the IRP are freed
   here. Returning STATUS_MORE_PROCESSING_REQUIRED keeps the I/O manager from touching the IRP that
   has just been freed. */
static NTSTATUS CommandComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    PURB urb = (PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2;
    PVOID buffer;
    UNREFERENCED_PARAMETER(Device);
    /* The two URB layouts keep the buffer pointer in different members, so the function code
       decides which one to read. */
    if (urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER)
        buffer = urb->UrbBulkOrInterruptTransfer.TransferBuffer;
    else
        buffer = urb->UrbControlVendorClassRequest.TransferBuffer;
    /* Either status can carry the failure. A cancelled IRP also arrives as failed, but it does not
       lead to a pipe reset. */
    if (!NT_SUCCESS(Irp->IoStatus.Status) || !USBD_SUCCESS(urb->UrbHeader.Status)) {
        CancelInterruptTransfer(ext);
        if (!ReadBooleanAcquire(&Irp->Cancel))
            ClassicResetBulkOut(ext);
    }
    if (buffer)
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    ExFreePoolWithTag(urb, TARN_POOL_TAG);
    IoFreeIrp(Irp);
    /* Comes after the last use of ext, and for bulk transfers balances the EnterRequest made
       before the IRP was sent. */
    LeaveRequest(ext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Bytes stays the caller's in both modes, since the transfer is over when this returns. */
static NTSTATUS SendWaiting(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Bytes, ULONG Length)
{
    NTSTATUS status;
    USBD_STATUS usb = USBD_STATUS_SUCCESS;
    if (Adapter->ControlPipeMode) {
        status = ClassicVendorRequest(Adapter, CLASSIC_VREQ_SEND, 0, 0, USBD_TRANSFER_DIRECTION_OUT, Bytes, Length,
                                      &usb);
    } else {
        URB urb;
        RtlZeroMemory(&urb, sizeof urb);
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER),
                                               Adapter->BulkOut[0], Bytes, NULL, Length, USBD_TRANSFER_DIRECTION_OUT,
                                               NULL);
        status = SubmitUrbSync(Adapter->Self, &urb);
        usb = urb.UrbHeader.Status;
        /* The IRP can succeed while the URB reports an error; turning that into a failure makes
           the recovery below run and lets the caller see it. */
        if (NT_SUCCESS(status) && !USBD_SUCCESS(usb))
            status = STATUS_UNSUCCESSFUL;
    }
    if (!NT_SUCCESS(status)) {
        CancelInterruptTransfer(Adapter);
        ClassicResetBulkOut(Adapter);
    }
    return status;
}

/* Takes over Copy: the early failures free it here, and once the transfer is submitted
   CommandComplete does. STATUS_SUCCESS means only that the command was handed on; a later transfer
   error is handled in CommandComplete and does not reach the caller. */
static NTSTATUS SendInBackground(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Copy, ULONG Length)
{
    if (Adapter->ControlPipeMode) {
        PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                               TARN_POOL_TAG);
        if (!urb) {
            ExFreePoolWithTag(Copy, TARN_POOL_TAG);
            return STATUS_NO_MEMORY;
        }
        RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
        UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                              USBD_TRANSFER_DIRECTION_OUT, 0, CLASSIC_VREQ_SEND, 0, 0, Copy, NULL, Length, NULL);
        PIRP irp;
        NTSTATUS status = SubmitUrbAsync(Adapter->Self, urb, &irp, CommandComplete, Adapter, NULL);
        /* A null irp is taken to mean that no completion will run, so both allocations are freed
           here. Otherwise CommandComplete owns them, and freeing them here as well would be a
           double free. */
        if (!irp) {
            ExFreePoolWithTag(Copy, TARN_POOL_TAG);
            ExFreePoolWithTag(urb, TARN_POOL_TAG);
            return status;
        }
        return STATUS_SUCCESS;
    }
    PIRP irp = IoAllocateIrp(Adapter->Self->StackSize, FALSE);
    if (!irp) {
        ExFreePoolWithTag(Copy, TARN_POOL_TAG);
        return STATUS_NO_MEMORY;
    }
    NTSTATUS status = BuildBulkTransferUrb(Adapter->Self, Adapter->BulkOut[0], Copy, Length,
                                           USBD_TRANSFER_DIRECTION_OUT, CommandComplete, Adapter, irp);
    if (!NT_SUCCESS(status)) {
        ExFreePoolWithTag(Copy, TARN_POOL_TAG);
        return status;
    }
    /* Must precede IoCallDriver, because the completion routine may run, and call LeaveRequest,
       before that call returns. Its result is ignored for the same reason: CommandComplete deals
       with the outcome. */
    EnterRequest(Adapter);
    IoCallDriver(Adapter->LowerDevice, irp);
    return STATUS_SUCCESS;
}

/* The bytes are copied to nonpaged pool because callers build commands in local arrays, which a
   background transfer outlives. With Wait the copy is freed here; without it, ownership passes to
   SendInBackground. */
NTSTATUS ClassicSendCommand(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Bytes, ULONG Length, BOOLEAN Wait)
{
    if (!Adapter || ReadBooleanAcquire(&Adapter->Removed) || ReadBooleanAcquire(&Adapter->Stopped))
        return STATUS_UNSUCCESSFUL;
    PUCHAR copy = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, Length, TARN_POOL_TAG);
    if (!copy)
        return STATUS_NO_MEMORY;
    RtlCopyMemory(copy, Bytes, Length);
    if (!Wait)
        return SendInBackground(Adapter, copy, Length);
    NTSTATUS status = SendWaiting(Adapter, copy, Length);
    ExFreePoolWithTag(copy, TARN_POOL_TAG);
    return status;
}

PUSBSERIAL_DEVICE_EXTENSION ClassicPresentAdapter(PADAPTER_RECORD Record)
{
    if (!Record || !RecordAdapterExtension(Record) || Record->RemovedMark || Record->AbsentMark)
        return NULL;
    return RecordAdapterExtension(Record);
}

/* Needs only a bound adapter and does not look at the record's removed and absent marks, unlike
   the register writes below. For port 2 the first byte is 0x80 | (9 << 3) | 2 = 0xCA. */
NTSTATUS ClassicExtendedCommand(PPORT_OPEN_CONTEXT Context, UCHAR SubCommand, UCHAR Parameter, BOOLEAN Wait)
{
    PADAPTER_RECORD record = Context->Record;
    if (!record || !RecordAdapterExtension(record))
        return STATUS_UNSUCCESSFUL;
    UCHAR bytes[3] = {CLASSIC_COMMAND(CLASSIC_REG_EXTENDED, Context->PortIndex), SubCommand, Parameter};
    return ClassicSendCommand(RecordAdapterExtension(record), bytes, sizeof bytes, Wait);
}

/* An absent adapter or a missing capability counts as success, so callers cannot tell a skipped
   write from a queued one. Every register other than LCR is checked against the MCR capability. */
NTSTATUS ClassicWriteUartRegister(PPORT_OPEN_CONTEXT Context, UCHAR Register, UCHAR Value)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    ULONG need = Register == CLASSIC_REG_LCR ? CLASSIC_CAP_LCR : CLASSIC_CAP_MCR;
    if (!adapter || !(adapter->ProductInfo.Capabilities & need))
        return STATUS_SUCCESS;
    UCHAR bytes[2] = {CLASSIC_COMMAND(Register, Context->PortIndex), Value};
    return ClassicSendCommand(adapter, bytes, sizeof bytes, FALSE);
}

NTSTATUS ClassicSetBaud(PPORT_OPEN_CONTEXT Context, ULONG Baud)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = ClassicPresentAdapter(Context->Record);
    if (!adapter || !(adapter->ProductInfo.Capabilities & CLASSIC_CAP_BAUD))
        return STATUS_SUCCESS;
    /* Reached only with a present adapter that can set the rate, so an unsupported rate goes
       unreported otherwise. */
    ULONG divisor = ClassicBaudDivisor(Baud);
    if (!divisor)
        return STATUS_INVALID_PARAMETER;
    UCHAR port = (UCHAR)Context->PortIndex;
    /* Room for four pairs of command and value; without the LCR capability only the two divisor
       pairs are used. */
    UCHAR bytes[8];
    ULONG n = 0;
    BOOLEAN lcr = (adapter->ProductInfo.Capabilities & CLASSIC_CAP_LCR) != 0;
    /* On a standard UART, bit 7 of LCR opens the divisor latch, so this pair has to come before
       the DLL and DLM writes. A divisor of 384 (0x180) then goes out as 0x80 in DLL and 0x01 in
       DLM. */
    if (lcr) {
        bytes[n++] = CLASSIC_COMMAND(CLASSIC_REG_LCR, port);
        bytes[n++] = 0x80;
    }
    bytes[n++] = CLASSIC_COMMAND(CLASSIC_REG_DLL, port);
    bytes[n++] = (UCHAR)(divisor & 0xFF);
    bytes[n++] = CLASSIC_COMMAND(CLASSIC_REG_DLM, port);
    bytes[n++] = (UCHAR)(divisor >> 8);
    /* Closes the latch again and puts back the port's own line settings. All pairs travel in one
       command, which keeps them in order. */
    if (lcr) {
        bytes[n++] = CLASSIC_COMMAND(CLASSIC_REG_LCR, port);
        bytes[n++] = Context->LineControl;
    }
    return ClassicSendCommand(adapter, bytes, n, FALSE);
}
