/* Reception from a classic adapter: the interrupt pipe announces receive-stream bytes and
 * returns transmit credit; the stream is fetched from the bulk-in pipe (or with vendor request
 * 11) and parsed into the ports' receive rings and status. */
#include "driver/classic/classic.h"

/* Passed through QueueResetPipe to InterruptPipeReset. This value makes it do nothing, because
   ClassicStartInterruptPolling starts the transfer itself. */
#define RESET_AT_START 0
#define RESET_AFTER_HALT 1
#define BULK_RECEIVE_SIZE 1024
/* Three halted transfers in a row each queue a pipe reset; a fourth queues none, and polling stays
   stopped. A good transfer sets the count back to 0. */
#define MAX_HALTED_ERRORS 3

static IO_COMPLETION_ROUTINE ClassicInterruptComplete;
static IO_COMPLETION_ROUTINE ClassicReceiveComplete;

/* The port's open context and whether it takes received data and status now. The open and the
 * close set them under the port's lock, which this path, under the adapter's data lock, does not
 * take (a departure holds the port's lock while the transmit engine takes the data lock). */
static PPORT_OPEN_CONTEXT RecordContext(PADAPTER_RECORD Record, ULONG Port, BOOLEAN *Open)
{
    PPORT_OPEN_CONTEXT context = Record && Port < USBSERIAL_MAX_PORTS ? PortContextNow(Record, Port) : NULL;
    if (Open)
        *Open = context && PortStateNow(Record, Port) == PortOpen;
    return context;
}

static PPORT_OPEN_CONTEXT ContextOf(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Port, BOOLEAN *Open)
{
    return RecordContext(Adapter->Record, Port, Open);
}

/* Acts on one status record from the parser, which ClassicReceiveComplete runs under the data
   lock. Line, modem and pending-data reports count for an open port alone, while the replies and
   acknowledgements are taken as soon as the port has a context. */
static void ClassicHandleStatusRecord(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Port, UCHAR Code, UCHAR Value1,
                                      UCHAR Value2)
{
    BOOLEAN open;
    PPORT_OPEN_CONTEXT context = ContextOf(Adapter, Port, &open);
    if (!context)
        return;
    switch (Code) {
    case CLASSIC_STATUS_LSR:
        if (open)
            LineStatusToEvents(context, FALSE, Value1, 0);
        break;
    case CLASSIC_STATUS_LSR_CHAR:
        if (open)
            LineStatusToEvents(context, TRUE, Value1, Value2);
        break;
    case CLASSIC_STATUS_MSR:
        if (open)
            ModemStatusToEvents(context, Value1);
        break;
    case CLASSIC_STATUS_RX_PENDING:
        if (open) {
            /* The answer is stored before the pending flag is cleared, because
               ClassicQueryRxPending reads the answer as soon as it sees the flag drop. */
            WriteBooleanRelease(&context->RxQueryAnswer, (Value1 & 1) != 0);
            WriteBooleanRelease(&context->RxQueryPending, FALSE);
        }
        break;
    case CLASSIC_STATUS_ACK:
        /* Value 0 ends the wait for a drain; value 1 ends a receive purge, after which
           ClassicReceiveData stores bytes again. */
        if (Value1 == 0)
            WriteBooleanRelease(&context->DrainReply, FALSE);
        else if (Value1 == 1)
            WriteBooleanRelease(&context->RxPurging, FALSE);
        break;
    case CLASSIC_STATUS_OPEN_REPLY: {
        /* The adapter codes its transmit credit in units that depend on the mode: a Value2 of 7
           means 7 * 8 + 8 = 64 in control pipe mode and (7 + 1) * 64 = 512 otherwise. */
        ULONG credit = Adapter->ControlPipeMode ? (ULONG)Value2 * 8 + 8 : ((ULONG)Value2 + 1) * 64;
        context->TxCredit = credit;
        context->FullTxCredit = credit;
        ModemStatusToEvents(context, Value1);
        WriteBooleanRelease(&context->OpenReply, FALSE);
        break;
    }
    case CLASSIC_STATUS_PURGE_REPLY:
        /* The count arrives low byte first: 0x34 and 0x02 give 0x0234, or 564. A reply that no
           purge is waiting for is ignored. */
        if (context->TxPurgePending)
            ClassicTxPurgeReplied(context, (ULONG)(Value1 | (Value2 << 8)));
        break;
    default:
        break;
    }
}

static void ClassicReceiveData(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Port, const UCHAR *Data, ULONG Length)
{
    BOOLEAN open;
    PPORT_OPEN_CONTEXT context = ContextOf(Adapter, Port, &open);
    if (!context)
        return;
    PRECEIVE_RING ring = &context->Ring;
    /* Bytes for a port that is not open, is being purged or has no ring are not stored, yet the
       counters and events below still take note of them. */
    if (open && !ReadBooleanAcquire(&context->RxPurging) && ring->Start) {
        /* Null stripping, the event character and the escape character need a look at the single
           bytes; without them the block is copied as it is. */
        if ((context->HandFlow.FlowReplace & SERIAL_NULL_STRIPPING) || (context->WaitMask & SERIAL_EV_RXFLAG) ||
            context->EscapeChar)
            CopyToReadBufferEscaped(Data, Length, context);
        else
            RingBufferPut(Data, Length, ring);
    }
    context->BytesReceived += Length;
    ClassicXoffCounterReceived(context, Length);
    if (Length && (context->WaitMask & SERIAL_EV_RXCHAR))
        context->LatchedEvents |= SERIAL_EV_RXCHAR;
    /* The 80 % mark latches once and is armed again when the ring has drained below it. */
    if (ring->Size && (context->WaitMask & SERIAL_EV_RX80FULL)) {
        /* Whole numbers stand in for the 80 %: with a Size of 4096, a Count of 3277 gives 16385
           against 16384 and is full, while 3276 gives 16380 and is not. The 64-bit products cannot
           overflow. The test runs when data arrives, so draining the ring does not by itself rearm
           the latch here. */
        BOOLEAN full = (ULONGLONG)ring->Count * 5 >= (ULONGLONG)ring->Size * 4;
        if (full && !context->Rx80Latched) {
            context->LatchedEvents |= SERIAL_EV_RX80FULL;
            context->Rx80Latched = TRUE;
        } else if (!full) {
            context->Rx80Latched = FALSE;
        }
    }
}

/* A state machine over the multiplexed stream. Its state lives in the adapter, so a record or data
   block cut off at the end of one transfer goes on in the next. State 0 expects a header, 1 the
   byte after it, 2 block data and 3 the second value of a status record. The caller must keep
   other users of this state out; ClassicReceiveComplete does so with the data lock. */
void ClassicParseReceiveStream(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Bytes, ULONG Length)
{
    ULONG i = 0;
    while (i < Length) {
        switch (Adapter->ParserState) {
        case 0: {
            UCHAR b = Bytes[i++];
            Adapter->ParserByte0 = b;
            /* The header holds the port in bits 0 to 2, a code in bits 3 to 6 and, in bit 7,
               whether a status record or a data block follows. */
            Adapter->ParserPort = b & 7;
            Adapter->ParserCode = (b >> 3) & 0x0F;
            Adapter->ParserState = 1;
            break;
        }
        case 1: {
            UCHAR b = Bytes[i++];
            if (!(Adapter->ParserByte0 & 0x80)) {
                /* For data the code is the upper part of a 12-bit length: header 0x0A is port 2
                   with code 1, and a next byte of 0x2C makes 0x12C, or 300 bytes. A length of 0
                   leads straight to the next header. */
                Adapter->BlockRemaining = ((ULONG)Adapter->ParserCode << 8) | b;
                Adapter->ParserState = Adapter->BlockRemaining ? 2 : 0;
            } else if (Adapter->ParserCode < 8) {
                ClassicHandleStatusRecord(Adapter, Adapter->ParserPort, Adapter->ParserCode, b, 0);
                Adapter->ParserState = 0;
            } else {
                Adapter->ParserValue = b;
                Adapter->ParserState = 3;
            }
            break;
        }
        case 2: {
            /* Takes the smaller of what the block still needs and what the transfer still holds:
               with 300 needed and 100 present, 200 remain for the next transfer. */
            ULONG piece = Length - i < Adapter->BlockRemaining ? Length - i : Adapter->BlockRemaining;
            ClassicReceiveData(Adapter, Adapter->ParserPort, Bytes + i, piece);
            i += piece;
            Adapter->BlockRemaining -= piece;
            if (!Adapter->BlockRemaining)
                Adapter->ParserState = 0;
            break;
        }
        default:
            ClassicHandleStatusRecord(Adapter, Adapter->ParserPort, Adapter->ParserCode, Adapter->ParserValue,
                                      Bytes[i++]);
            Adapter->ParserState = 0;
            break;
        }
    }
}

/* Splits an interrupt record into the count of waiting stream bytes and the transmit credit of the
   ports. Both outputs are cleared first, so a record under two bytes yields zeros. */
void ClassicParseInterruptRecord(const UCHAR *Record, ULONG Length, ULONG PortCount, PULONG ReceiveCount,
                                 ULONG Credit[USBSERIAL_MAX_PORTS])
{
    RtlZeroMemory(Credit, USBSERIAL_MAX_PORTS * sizeof(ULONG));
    *ReceiveCount = 0;
    if (Length < 2)
        return;
    if (PortCount > USBSERIAL_MAX_PORTS)
        PortCount = USBSERIAL_MAX_PORTS;
    USHORT head = (USHORT)(Record[0] | (Record[1] << 8));
    *ReceiveCount = head & 0x7FFF;
    /* One record has credit for ports 0 to 3 or, with the top bit of the first word set, for those
       from 4 on. A head of 0x8040 on a 6-port adapter means 64 bytes waiting and two credit words,
       for ports 4 and 5. */
    ULONG first = 0, words = PortCount < 4 ? PortCount : 4;
    if (head & 0x8000) {
        first = 4;
        words = PortCount > 4 ? PortCount - 4 : 0;
    }
    /* A short record carries only the words it holds. */
    for (ULONG j = 0; j < words && 2 + 2 * j + 2 <= Length; j++)
        Credit[first + j] = (ULONG)(Record[2 + 2 * j] | (Record[3 + 2 * j] << 8));
}

/* Without a record the count is 0, so the loops over the ports do not run. */
static ULONG PortCountOf(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    return Adapter->Record ? Adapter->Record->PortCount : 0;
}

static NTSTATUS ClassicStartInterruptTransfer(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (!Adapter->InterruptIn)
        return STATUS_INVALID_DEVICE_STATE;
    PIRP irp = IoAllocateIrp(Adapter->Self->StackSize, FALSE);
    if (!irp)
        return STATUS_NO_MEMORY;
    ULONG length = Adapter->InterruptPacketSize ? Adapter->InterruptPacketSize : 32;
    NTSTATUS status = BuildBulkTransferUrb(Adapter->Self, Adapter->InterruptIn, NULL, length,
                                           USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK,
                                           ClassicInterruptComplete, Adapter, irp);
    if (!NT_SUCCESS(status))
        return status;
    /* The request is counted and InterruptIrp stored before the call, since the completion may run
       before IoCallDriver returns, and it clears the pointer and calls LeaveRequest. */
    EnterRequest(Adapter);
    Adapter->InterruptIrp = irp;
    IoCallDriver(Adapter->LowerDevice, irp);
    return STATUS_SUCCESS;
}

/* A reset of the interrupt pipe after a halted transfer: polling resumes when it worked. */
static void InterruptPipeReset(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, UCHAR CallerByte,
                               PVOID CallerValue, BOOLEAN GaveUp)
{
    UNREFERENCED_PARAMETER(Context);
    UNREFERENCED_PARAMETER(CallerValue);
    /* The test of InterruptIrp keeps a second transfer from being started beside one that is
       already out. */
    if (CallerByte == RESET_AFTER_HALT && !GaveUp && !ReadBooleanAcquire(&Adapter->Removed) && !ReadBooleanAcquire(&Adapter->Stopped) && !Adapter->InterruptIrp &&
        !(Adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS))
        ClassicStartInterruptTransfer(Adapter);
}

/* Restarts polling without a pipe reset, for example after CancelInterruptTransfer has ended it.
   Nothing happens while a transfer is out, the device is stopped or removed, or the adapter gives
   no receive counts. */
void ClassicResumeInterruptPolling(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    if (!ReadBooleanAcquire(&Adapter->Removed) && !ReadBooleanAcquire(&Adapter->Stopped) && !Adapter->InterruptIrp &&
        !(Adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS))
        ClassicStartInterruptTransfer(Adapter);
}

NTSTATUS ClassicStartInterruptPolling(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    KIRQL irql;
    /* The count and the parser start afresh together; a half-read record left from before would
       make the new stream's first bytes be taken for its remainder. */
    KeAcquireSpinLock(&ext->DataLock, &irql);
    ext->PendingReceive = 0;
    ext->ParserState = 0;
    ext->BlockRemaining = 0;
    KeReleaseSpinLock(&ext->DataLock, irql);
    ext->InterruptErrors = 0;
    if (ext->InterruptIn)
        QueueResetPipe(ext, NULL, ext->InterruptIn, RESET_AT_START, InterruptPipeReset, NULL, TRUE);
    if (!(ext->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS) && !ext->InterruptIrp)
        return ClassicStartInterruptTransfer(ext);
    return STATUS_SUCCESS;
}

/* The completion neither resubmits a cancelled transfer nor resets the pipe for it, so polling
   rests until it is started or resumed. */
void CancelInterruptTransfer(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    PIRP irp = Adapter->InterruptIrp;
    if ((Adapter->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS) || !irp || ReadBooleanAcquire(&irp->Cancel))
        return;
    IoCancelIrp(irp);
}

/* The two URB kinds keep buffer and length in different places. After completion the length is the
   number of bytes actually transferred, which may be less than was asked for. */
static PVOID UrbBuffer(PURB Urb, PULONG Length)
{
    if (Urb->UrbHeader.Function == URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER) {
        *Length = Urb->UrbBulkOrInterruptTransfer.TransferBufferLength;
        return Urb->UrbBulkOrInterruptTransfer.TransferBuffer;
    }
    *Length = Urb->UrbControlVendorClassRequest.TransferBufferLength;
    return Urb->UrbControlVendorClassRequest.TransferBuffer;
}

/* Both completion routines free the IRP here and therefore return STATUS_MORE_PROCESSING_REQUIRED,
   which keeps the I/O manager from touching it again. */
static void FreeTransfer(PIRP Irp, PURB Urb)
{
    ULONG length;
    PVOID buffer = UrbBuffer(Urb, &length);
    if (buffer)
        ExFreePoolWithTag(buffer, TARN_POOL_TAG);
    ExFreePoolWithTag(Urb, TARN_POOL_TAG);
    IoFreeIrp(Irp);
}

/* Parsing merely latches events while the data lock is held; the waiting requests are completed
   from here, after its release. */
static void CompleteLatchedWaits(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    for (ULONG i = 0; i < PortCountOf(Adapter); i++) {
        PPORT_OPEN_CONTEXT context = ContextOf(Adapter, i, NULL);
        if (context && context->WaitIrp && context->LatchedEvents)
            CompleteWaitOnMask(context);
    }
}

static NTSTATUS ClassicInterruptComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    PURB urb = (PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2;
    USBD_STATUS usb = urb->UrbHeader.Status;
    /* Both the IRP and the URB have to report success before the buffer is parsed. */
    BOOLEAN good = NT_SUCCESS(Irp->IoStatus.Status) && usb == USBD_STATUS_SUCCESS;
    UNREFERENCED_PARAMETER(Device);
    if (good) {
        ULONG length, count, credit[USBSERIAL_MAX_PORTS];
        PUCHAR record = (PUCHAR)UrbBuffer(urb, &length);
        ULONG ports = PortCountOf(ext);
        ClassicParseInterruptRecord(record, length, ports, &count, credit);
        if (count) {
            /* The count is kept under the data lock, as the receive start and completion use it. */
            KIRQL irql;
            KeAcquireSpinLock(&ext->DataLock, &irql);
            ext->PendingReceive += (LONG)count;
            KeReleaseSpinLock(&ext->DataLock, irql);
            ClassicStartReceive(ext->Self);
        }
        /* The round starts after the port served last when the record came: sending the
         * credit on moves that mark (under the data lock, as the sender sets it). */
        KIRQL dataIrql;
        KeAcquireSpinLock(&ext->DataLock, &dataIrql);
        ULONG last = ext->LastPortServed;
        KeReleaseSpinLock(&ext->DataLock, dataIrql);
        for (ULONG k = 1; k <= ports; k++) {
            /* With port 2 served last and 4 ports the order is 3, 0, 1, 2. With no ports the loop
               is not entered, so the remainder is not taken by zero. */
            ULONG i = (last + k) % ports;
            PPORT_OPEN_CONTEXT context = ContextOf(ext, i, NULL);
            if (credit[i] && context)
                ClassicAddTxCredit(context, credit[i]);
        }
        ext->InterruptErrors = 0;
    } else if (USBD_HALTED(usb) && !ReadBooleanAcquire(&Irp->Cancel)) {
        if (ext->InterruptErrors++ < MAX_HALTED_ERRORS)
            QueueResetPipe(ext, NULL, ext->InterruptIn, RESET_AFTER_HALT, InterruptPipeReset, NULL, FALSE);
    }
    /* Cleared before the restart below, which stores the new transfer's pointer in the same field. */
    ext->InterruptIrp = NULL;
    FreeTransfer(Irp, urb);
    if (good && !ReadBooleanAcquire(&ext->Removed) && !ReadBooleanAcquire(&ext->Stopped)) {
        ClassicStartInterruptTransfer(ext);
        CompleteLatchedWaits(ext);
    }
    /* Comes last because the extension must stay in place until this routine has finished with it. */
    LeaveRequest(ext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}

/* Starts a transfer if bytes are announced, none is under way and the rings have room. It is
   called when bytes are announced, when a read has drained a ring, on a purge and after a finished
   transfer, so a call that can do nothing simply returns. */
void ClassicStartReceive(PDEVICE_OBJECT Adapter)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = ext->Record;
    KIRQL irql;
    KeAcquireSpinLock(&ext->DataLock, &irql);
    if (ext->ReceiveBusy || ext->PendingReceive <= 0 || ReadBooleanAcquire(&ext->Removed) || ReadBooleanAcquire(&ext->Stopped)) {
        KeReleaseSpinLock(&ext->DataLock, irql);
        return;
    }
    /* A transfer may carry data for any port, so the open port with the least free space sets the
       limit. With no open port the limit stays at its maximum. */
    ULONG room = 0xFFFFFFFFu;
    for (ULONG i = 0; record && i < record->PortCount; i++) {
        BOOLEAN open;
        PPORT_OPEN_CONTEXT context = RecordContext(record, i, &open);
        if (context && open && context->Ring.Start && RingBufferSpace(&context->Ring) < room)
            room = RingBufferSpace(&context->Ring);
    }
    ULONG size;
    /* The length field of a control request has 16 bits, hence the cap of 0xFFFF. */
    if (ext->ControlPipeMode)
        size = ext->PendingReceive > 0xFFFF ? 0xFFFF : (ULONG)ext->PendingReceive;
    else
        size = (ext->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS) ? CLASSIC_CHUNK : BULK_RECEIVE_SIZE;
    /* At most half of the smallest free space is requested, rounded down to a multiple of
       CLASSIC_CHUNK; the mask requires that constant to be a power of two. With 1000 bytes free
       the start value is 500. */
    if (room / 2 < size)
        size = (room / 2) & ~(ULONG)(CLASSIC_CHUNK - 1);
    /* ReceiveBusy is still clear here, so a later call can try again when a ring has been drained. */
    if (!size) {
        KeReleaseSpinLock(&ext->DataLock, irql);
        return;
    }
    /* Claimed under the lock, so of two callers at the same time one goes on and the other returns
       at the test above. Allocation and sending then need no lock. */
    ext->ReceiveBusy = TRUE;
    KeReleaseSpinLock(&ext->DataLock, irql);

    NTSTATUS status = STATUS_NO_MEMORY;
    if (ext->ControlPipeMode) {
        PUCHAR buffer = (PUCHAR)ExAllocatePoolWithTag(NonPagedPool, size, TARN_POOL_TAG);
        PURB urb = (PURB)ExAllocatePoolWithTag(NonPagedPool, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                               TARN_POOL_TAG);
        if (buffer && urb) {
            PIRP irp;
            RtlZeroMemory(urb, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST));
            UsbBuildVendorRequest(urb, URB_FUNCTION_VENDOR_DEVICE, sizeof(struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST),
                                  USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, 0, CLASSIC_VREQ_RECEIVE, 0, 0,
                                  buffer, NULL, size, NULL);
            status = SubmitUrbAsync(Adapter, urb, &irp, ClassicReceiveComplete, ext, NULL);
            /* With an IRP returned, the buffer and URB belong to the completion routine, which
               frees them; otherwise they are freed below. */
            if (irp) {
                ext->ReceiveIrp = irp;
                return;
            }
        }
        if (buffer)
            ExFreePoolWithTag(buffer, TARN_POOL_TAG);
        if (urb)
            ExFreePoolWithTag(urb, TARN_POOL_TAG);
    } else {
        PIRP irp = IoAllocateIrp(Adapter->StackSize, FALSE);
        if (irp)
            status = BuildBulkTransferUrb(Adapter, ext->BulkIn[0], NULL, size,
                                          USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, ClassicReceiveComplete,
                                          ext, irp);
        if (irp && NT_SUCCESS(status)) {
            EnterRequest(ext);
            ext->ReceiveIrp = irp;
            IoCallDriver(ext->LowerDevice, irp);
            return;
        }
    }
    UNREFERENCED_PARAMETER(status);
    /* Failed attempts end up here. Leaving ReceiveBusy set would block all later receives;
       PendingReceive is unchanged, so the announced bytes are still due. */
    KeAcquireSpinLock(&ext->DataLock, &irql);
    ext->ReceiveBusy = FALSE;
    KeReleaseSpinLock(&ext->DataLock, irql);
}

static NTSTATUS ClassicReceiveComplete(PDEVICE_OBJECT Device, PIRP Irp, PVOID Context)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = (PUSBSERIAL_DEVICE_EXTENSION)Context;
    PURB urb = (PURB)IoGetCurrentIrpStackLocation(Irp)->Parameters.Others.Argument2;
    USBD_STATUS usb = urb->UrbHeader.Status;
    NTSTATUS status = Irp->IoStatus.Status;
    /* A cancelled transfer counts as good, so bytes that came in before the cancellation are still
       parsed and taken off the count. */
    BOOLEAN good = (NT_SUCCESS(status) && usb == USBD_STATUS_SUCCESS) ||
                   (status == STATUS_CANCELLED && usb == USBD_STATUS_CANCELED);
    KIRQL irql;
    UNREFERENCED_PARAMETER(Device);
    if (good) {
        ULONG length;
        PUCHAR data = (PUCHAR)UrbBuffer(urb, &length);
        KeAcquireSpinLock(&ext->DataLock, &irql);
        ClassicParseReceiveStream(ext, data, length);
        /* With 300 bytes announced and 256 received, 44 remain and the restart below fetches them.
           Adapters without receive counts keep the value as it is. */
        if (!(ext->ProductInfo.Capabilities & CLASSIC_CAP_NO_RX_COUNTS))
            ext->PendingReceive -= (LONG)length;
        KeReleaseSpinLock(&ext->DataLock, irql);
        for (ULONG i = 0; i < PortCountOf(ext); i++) {
            PPORT_OPEN_CONTEXT context = ContextOf(ext, i, NULL);
            /* Purge replies noted during parsing are turned into credit after the data lock is
               released, as the transmit side takes that lock itself. The flags are cleared first,
               so the same reply is not credited twice. */
            if (context && context->TxPurgeReplied) {
                ULONG dropped = context->TxPurgeDropped;
                context->TxPurgeReplied = FALSE;
                context->TxPurgePending = FALSE;
                ClassicAddTxCredit(context, dropped);
            }
        }
        CompleteLatchedWaits(ext);
    } else if (status != STATUS_CANCELLED) {
        /* After a real failure the announcements are stopped as well, and no new receive is
           started from here. */
        CancelInterruptTransfer(ext);
    }
    FreeTransfer(Irp, urb);
    KeAcquireSpinLock(&ext->DataLock, &irql);
    ext->ReceiveIrp = NULL;
    /* Cleared before the restart below, which would otherwise find the receive still busy and
       return. */
    ext->ReceiveBusy = FALSE;
    KeReleaseSpinLock(&ext->DataLock, irql);
    if (good)
        ClassicStartReceive(ext->Self);
    LeaveRequest(ext);
    return STATUS_MORE_PROCESSING_REQUIRED;
}
