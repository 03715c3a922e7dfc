/* TI ports: the port commands, the 10-byte configuration record built from the port's serial
 * settings, open, close with its transmit drain wait, free, and the restore after the adapter
 * returned. */
#include "driver/ti/ti.h"

/* Drives a TI port from open to close by turning the context's serial settings and line state into
   vendor commands for the adapter. TiOpenPort allocates the port data, loads the saved settings,
   sends the configuration and starts the port; TiClosePort drains the transmitter, ends the
   transfers, sends the close command and frees the data. The start path and the wait for traffic
   to end both hold the adapter's PortStartLock, so they do not overlap. Setting changes are
   recorded in the context even while the adapter is absent, which lets TiRestorePort send them
   again when it is back. */
#define RATE_FLOOR 40u
#define FALLBACK_RATE 1200u
/* Together 500 steps of 20 ms bound a close wait to about 10 seconds; the second receive flush
   comes at step 250, after about 5 seconds. */
#define CLOSE_WAIT_STEPS 500
#define CLOSE_WAIT_STEP_MS 20
#define CLOSE_REFLUSH_STEP 250

/* Takes the three marks in one view under the record lock and returns the adapter extension, or
   null when the adapter is gone or the record is null. No request is counted here, unlike in
   EnterPresent, so the result is a momentary answer and does not hold the adapter. */
PUSBSERIAL_DEVICE_EXTENSION TiPresentAdapter(PADAPTER_RECORD Record)
{
    KIRQL irql;
    PUSBSERIAL_DEVICE_EXTENSION adapter = NULL;
    if (!Record)
        return NULL;
    KeAcquireSpinLock(&Record->Lock, &irql);
    if (Record->AdapterDevice && !Record->RemovedMark && !Record->AbsentMark)
        adapter = RecordAdapterExtension(Record);
    KeReleaseSpinLock(&Record->Lock, irql);
    return adapter;
}

/* PortIndex3 is the port number plus 3, so port 0 is addressed as 3 and port 1 as 4.
   TiVendorRequest takes the parameter before the index, the reverse of the order used here. */
NTSTATUS TiPortCommand(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Command, USHORT PortIndex3, USHORT Parameter,
                       PVOID Data, ULONG Length, USBD_STATUS *UsbStatus)
{
    NTSTATUS status = TiVendorRequest(Adapter, Command, Parameter, PortIndex3,
                                      USBD_TRANSFER_DIRECTION_OUT | USBD_SHORT_TRANSFER_OK, Data, Length, UsbStatus);
    /* A pending result is folded into plain success, so callers see either success or a failure
       code. */
    return status == STATUS_PENDING ? STATUS_SUCCESS : status;
}

/* An absent adapter counts as success: the caller has already recorded the wanted state where it
   matters, and TiRestorePort sends the configuration again later. */
NTSTATUS TiSimpleCommand(PPORT_OPEN_CONTEXT Context, UCHAR Command, USHORT Parameter)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    if (!adapter)
        return STATUS_SUCCESS;
    return TiPortCommand(adapter, Command, (USHORT)(Context->PortIndex + 3), Parameter, NULL, 0, NULL);
}

/* Rates below the floor (a port-table text may hold one) run as 1200. */
static ULONG UsableRate(ULONG Baud)
{
    /* The floor also keeps zero out of the divisions in TiBaudDivisor and DrainBudget, and keeps
       the divisor within 16 bits: 40 baud gives 11539. */
    return Baud < RATE_FLOOR ? FALLBACK_RATE : Baud;
}

/* Divides 461550 by the rate and rounds to the nearest whole number. The second quotient, ten
   times larger, supplies the first decimal: for 300 baud q is 1538, 15385 - 15380 is 5, so the
   divisor becomes 1539. At 9600 the decimal is 0 and the divisor stays 48. Rates far above 461550
   round to 0, as 1000000 does. */
USHORT TiBaudDivisor(ULONG Baud)
{
    /* This rate has a fixed divisor; the formula would give 10257 for it. */
    if (Baud == 45)
        return 10155;
    Baud = UsableRate(Baud);
    ULONG q = 461550u / Baud;
    if (4615500u / Baud - 10u * q >= 5)
        q++;
    return (USHORT)q;
}

/* Gives the rate the port really runs at, by turning the rounded divisor back into a rate. A
   request for 115200 has divisor 4 and returns (461550 + 2) / 4 = 115388. A zero divisor returns 0
   instead of dividing by it. */
ULONG TiBaudRuns(ULONG Baud)
{
    USHORT divisor = TiBaudDivisor(Baud);
    /* No other whole rate reaches this divisor, since 46 baud already gives 10034, so the test
       identifies 45 without looking at the rate again. */
    if (divisor == 10155)
        return 45;
    return divisor ? (461550u + divisor / 2) / divisor : 0;
}

/* Indexed by bits 16 to 23 of RunFlags; TiBuildConfig sends 0 for an index past the end of the
   table. */
static const UCHAR SignalModes[11] = {0x00, 0x01, 0x09, 0x0D, 0x0F, 0x05, 0x07, 0x09, 0x0D, 0x01, 0x05};

/* The family keeps DTR and RTS in its own line state; the port's modem-control byte (MCR layout,
 * DTR 0x01 and RTS 0x02) follows it, as the port status record reports that byte. */
static void PublishLines(PPORT_OPEN_CONTEXT Context)
{
    UCHAR lines = (UCHAR)(TiPortOf(Context)->LineState & 0x03);
    Context->ModemControl = (UCHAR)((Context->ModemControl & ~0x03) | lines);
}

/* Fills all 10 bytes of Record, with the divisor and the flags high byte first. At 9600 baud with
   8 data bits, both lines under plain control and no handshakes or parity, it starts 00 30 60 00
   03. It also overwrites the port's LineState from the handshake settings, so a caller that wants
   to keep the present lines must save them first, as TiSetConfig does. */
void TiBuildConfig(PPORT_OPEN_CONTEXT Context, PUCHAR Record)
{
    PTI_PORT port = TiPortOf(Context);
    ULONG control = Context->HandFlow.ControlHandShake;
    ULONG replace = Context->HandFlow.FlowReplace;
    ULONG dtr = control & SERIAL_DTR_MASK;
    ULONG rts = replace & SERIAL_RTS_MASK;
    USHORT divisor = TiBaudDivisor(Context->BaudRate);
    USHORT flags = 0x6000;
    if (rts == SERIAL_RTS_HANDSHAKE)
        flags |= 0x0001;
    if (rts == 0)
        flags |= 0x0002;
    if (Context->Parity != NO_PARITY)
        flags |= 0x0008;
    if (control & SERIAL_DSR_HANDSHAKE)
        flags |= 0x0010;
    if (control & SERIAL_CTS_HANDSHAKE)
        flags |= 0x0020;
    if (replace & SERIAL_AUTO_TRANSMIT)
        flags |= 0x0040;
    if (replace & SERIAL_AUTO_RECEIVE)
        flags |= 0x0100;
    /* The DTR field is two bits wide: 0 means the line is off, 1 is plain control and sets neither
       flag, and 2 or more selects the handshake. */
    if (dtr >= 2)
        flags |= 0x0800;
    if (dtr == 0)
        flags |= 0x1000;
    ULONG industrial = (Context->RunFlags >> 16) & 0xFF;
    Record[0] = (UCHAR)(divisor >> 8);
    Record[1] = (UCHAR)divisor;
    Record[2] = (UCHAR)(flags >> 8);
    Record[3] = (UCHAR)flags;
    /* Word lengths 5 to 8 are sent as 0 to 3; a length outside that range is sent as 3, the code
       for 8 bits. */
    Record[4] = (UCHAR)(Context->WordLength >= 5 && Context->WordLength <= 8 ? Context->WordLength - 5 : 3);
    Record[5] = Context->Parity;
    Record[6] = Context->StopBits;
    Record[7] = Context->Chars.XonChar;
    Record[8] = Context->Chars.XoffChar;
    Record[9] = industrial < sizeof SignalModes ? SignalModes[industrial] : 0;
    /* Remembers which characters this record carries, separately from Chars, which can change
       before the next record is built. */
    Context->XonSent = Context->Chars.XonChar;
    Context->XoffSent = Context->Chars.XoffChar;
    if (dtr == 0)
        port->LineState &= (UCHAR)~1u;
    else
        port->LineState |= 1;
    /* The remaining RTS mode, with both mask bits set, leaves the recorded RTS bit as it was. */
    if (rts == 0)
        port->LineState &= (UCHAR)~2u;
    else if (rts == SERIAL_RTS_CONTROL || rts == SERIAL_RTS_HANDSHAKE)
        port->LineState |= 2;
    PublishLines(Context);
}

/* KeepLines preserves the present DTR and RTS instead of taking them from the handshake settings;
   HandFlow sets the top flag bit, 0x8000. The context is updated before the adapter is looked for,
   so with no adapter the call still succeeds and the new state waits for a restore. */
NTSTATUS TiSetConfig(PPORT_OPEN_CONTEXT Context, BOOLEAN KeepLines, BOOLEAN HandFlow)
{
    PTI_PORT port = TiPortOf(Context);
    UCHAR record[10];
    /* Must be read before TiBuildConfig, which replaces LineState. */
    UCHAR lines = port->LineState;
    TiBuildConfig(Context, record);
    if (HandFlow)
        record[2] |= 0x80;
    if (KeepLines) {
        port->LineState = lines;
        PublishLines(Context);
        /* The record was built for the replaced lines, so the two line-off flags, 0x1000 for DTR
           and 0x0002 for RTS, are derived again from the saved bits. With lines equal to 1, DTR
           stays on and only the RTS flag is set. */
        record[2] = (UCHAR)((record[2] & ~0x10) | (!(lines & 1) ? 0x10 : 0));
        record[3] = (UCHAR)((record[3] & ~0x02) | (!(lines & 2) ? 0x02 : 0));
    }
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    if (!adapter)
        return STATUS_SUCCESS;
    return TiPortCommand(adapter, TI_CMD_CONFIG, (USHORT)(Context->PortIndex + 3), 0, record, sizeof record, NULL);
}

/* Records the line before sending the command, so a change made while the adapter is absent is
   kept and TiRestorePort can apply it. */
static NTSTATUS SetLine(PPORT_OPEN_CONTEXT Context, UCHAR Bit, UCHAR Command, BOOLEAN On)
{
    PTI_PORT port = TiPortOf(Context);
    if (On)
        port->LineState |= Bit;
    else
        port->LineState &= (UCHAR)~Bit;
    PublishLines(Context);
    return TiSimpleCommand(Context, Command, On ? 1 : 0);
}

NTSTATUS TiSetDtr(PPORT_OPEN_CONTEXT Context)
{
    return SetLine(Context, 1, TI_CMD_DTR, TRUE);
}

NTSTATUS TiClrDtr(PPORT_OPEN_CONTEXT Context)
{
    return SetLine(Context, 1, TI_CMD_DTR, FALSE);
}

NTSTATUS TiSetRts(PPORT_OPEN_CONTEXT Context)
{
    return SetLine(Context, 2, TI_CMD_RTS, TRUE);
}

NTSTATUS TiClrRts(PPORT_OPEN_CONTEXT Context)
{
    return SetLine(Context, 2, TI_CMD_RTS, FALSE);
}

NTSTATUS TiPurgeCommand(PPORT_OPEN_CONTEXT Context, USHORT Mask)
{
    return TiSimpleCommand(Context, TI_CMD_PURGE, Mask);
}

/* Returns a rough count of characters still inside the adapter: 0x40 when the descriptor's busy
   bit is set, plus 1 while the UART bit is clear, so at most 65. TiWaitTxDrain uses it as a byte
   count. A port without known addresses, a missing adapter or a failed memory read gives 0, which
   ends the wait. */
ULONG TiTxBusy(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    UCHAR dma[8], uart;
    if (!adapter || !port->DmaDescriptor || !port->UartBase)
        return 0;
    if (!NT_SUCCESS(TiReadMemory(adapter, port->DmaDescriptor, sizeof dma, TI_MEMORY_RAM, dma)) ||
        !NT_SUCCESS(TiReadMemory(adapter, port->UartBase + 5u, 1, TI_MEMORY_RAM, &uart)))
        return 0;
    return ((dma[2] & 0x80) ? 0x40u : 0u) + ((uart & 0x20) ? 0u : 1u);
}

/* Tested on every round of the drain wait, so that removing or stopping the adapter ends it early. */
static BOOLEAN CanWait(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Context->Record);
    return adapter && adapter->Started;
}

/* Counts steps of 10 ms, taking ten bits on the wire for a byte: 960 bytes at 9600 baud need 960 *
   100 / 960 = 100 steps, or one second. Baud must be at least 10, which UsableRate ensures. Floor
   sets the shortest wait. */
static ULONG DrainBudget(ULONG Bytes, ULONG Baud, ULONG Floor)
{
    /* In 64 bits: a large queue must not wrap into a short wait. */
    ULONGLONG steps = (ULONGLONG)Bytes * 100u / (Baud / 10u);
    if (steps < Floor)
        steps = Floor;
    return steps > 0xFFFFFFFFu ? 0xFFFFFFFFu : (ULONG)steps;
}

/* Waits in two stages: first for the driver's write queue and current write, then for what the
   adapter still holds. It does not report whether the data went out; TiClosePort aborts whatever
   write is left. */
void TiWaitTxDrain(PPORT_OPEN_CONTEXT Context)
{
    if (!TiPresentAdapter(Context->Record))
        return;
    if (Context->BaudRate == 0)
        Context->BaudRate = FALLBACK_RATE;
    ULONG baud = UsableRate(Context->BaudRate);
    LONG pending = Context->WriteQueueCount;
    ULONG steps = DrainBudget(pending > 0 ? (ULONG)pending : 0, baud, 100);
    while (CanWait(Context) && (Context->WriteQueueCount > 0 || Context->CurrentWrite)) {
        DelayExecutionMs(10);
        LONG now = Context->WriteQueueCount;
        /* Any change in the count renews the budget, so a slow but moving queue is not cut off;
           the time-out applies to a queue that stands still. */
        if (now != pending) {
            pending = now;
            steps = DrainBudget(pending > 0 ? (ULONG)pending : 0, baud, 100);
        } else if (--steps == 0) {
            return;
        }
    }
    if (Context->WriteQueueCount > 0 || Context->CurrentWrite)
        return;
    ULONG busy = TiTxBusy(Context);
    if (!busy)
        return;
    /* This budget counts polls rather than timed steps, as the loop has no delay of its own. At
       1200 baud, 65 characters allow 6500 / 120 = 54 polls. */
    ULONG polls = DrainBudget(busy, baud, 50);
    for (ULONG i = 0; i < polls && CanWait(Context); i++) {
        if (!TiTxBusy(Context)) {
            DelayExecutionMs(50);
            return;
        }
    }
}

/* Waits by sleeping, so it needs a thread that may block. The lock has no owner, and taking it
   twice in one thread would wait forever. */
static void TakePortStartLock(PTI_ADAPTER Ti)
{
    while (InterlockedExchange(&Ti->PortStartLock, 1))
        DelayExecutionMs(1);
}

static void ReleasePortStartLock(PTI_ADAPTER Ti)
{
    InterlockedExchange(&Ti->PortStartLock, 0);
}

/* Resets the pipes, then sends open, start and purge in that order, reads the modem status and
   starts reception. Call it with PortStartLock held and PortOpen already set, since
   TiStartBulkRead does nothing on a port that is not open. A failure returns at once and leaves
   the cleanup to the caller. */
static NTSTATUS TiStartPort(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    PTI_PORT port = TiPortOf(Context);
    PADAPTER_RECORD record = Context->Record;
    ULONG index = Context->PortIndex;
    USHORT index3 = (USHORT)(index + 3);
    USBD_STATUS usb = 0;
    if (index < TI_MAX_SERIAL_PORTS) {
        if (Adapter->BulkIn[index])
            QueueResetPipe(Adapter, NULL, Adapter->BulkIn[index], 0, NULL, NULL, TRUE);
        if (Adapter->BulkOut[index])
            QueueResetPipe(Adapter, NULL, Adapter->BulkOut[index], 0, NULL, NULL, TRUE);
    }
    ULONG dma = UsbSerial.TI_DMA_Timeout_MS;
    /* An interval time-out shorter than the adapter's own holding time would expire between two
       parts of one stream. The floor is one and a half times that time, but at least 20 ms: 10
       gives 20, and 40 gives 60. */
    port->ReadIntervalFloorMs = dma * 3 / 2 > 20 ? dma * 3 / 2 : 20;
    /* The time-out is placed above the two lowest bits; 10 ms gives 0x81 | 0x28 = 0xA9. */
    USHORT open = (USHORT)(0x81 | (dma << 2));
    NTSTATUS status = TiPortCommand(Adapter, TI_CMD_OPEN, index3, open, NULL, 0, &usb);
    /* A stalled open is answered with a close and one more try; other failures are returned as
       they are. */
    if (!NT_SUCCESS(status) && usb == USBD_STATUS_STALL_PID) {
        TiPortCommand(Adapter, TI_CMD_CLOSE, index3, 0, NULL, 0, NULL);
        status = TiPortCommand(Adapter, TI_CMD_OPEN, index3, open, NULL, 0, NULL);
    }
    if (!NT_SUCCESS(status))
        return status;
    status = TiPortCommand(Adapter, TI_CMD_START, index3, 0, NULL, 0, NULL);
    if (!NT_SUCCESS(status))
        return status;
    status = TiPortCommand(Adapter, TI_CMD_PURGE, index3, 3, NULL, 0, NULL);
    if (!NT_SUCCESS(status))
        return status;
    UCHAR msr = 0;
    status = TiVendorRequest(Adapter, TI_VREQ_MODEM_STATUS, 0, index3,
                             USBD_TRANSFER_DIRECTION_IN | USBD_SHORT_TRANSFER_OK, &msr, 1, NULL);
    if (!NT_SUCCESS(status))
        return status;
    /* Gives the context a starting value; later changes arrive as notifications on the status
       pipe. */
    Context->ModemStatus = msr;
    /* All ports share one status pipe, so the first port to start begins its reading and later
       ones find the mark set. PortStartLock keeps two starts from both passing this test.
       ReceptionStop must be cleared first, or TiStartStatusRead would return without reading. */
    if (!record->ContinuousReception) {
        if (Adapter->InterruptIn)
            QueueResetPipe(Adapter, NULL, Adapter->InterruptIn, 0, NULL, NULL, TRUE);
        KIRQL irql;
        KeAcquireSpinLock(&ti->StatusLock, &irql);
        ti->ReceptionStop = 0;
        KeReleaseSpinLock(&ti->StatusLock, irql);
        TiStartStatusRead(Adapter);
        record->ContinuousReception = TRUE;
    }
    return TiStartBulkRead(Context);
}

static NTSTATUS StartPortLocked(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context)
{
    PTI_ADAPTER ti = TiAdapterOf(Adapter);
    TakePortStartLock(ti);
    NTSTATUS status = TiStartPort(Adapter, Context);
    ReleasePortStartLock(ti);
    return status;
}

/* The presence test of open and close: counts a request on the adapter when it passes. */
static PUSBSERIAL_DEVICE_EXTENSION EnterPresent(PADAPTER_RECORD Record, ULONG PortIndex)
{
    KIRQL irql;
    PUSBSERIAL_DEVICE_EXTENSION adapter = NULL;
    KeAcquireSpinLock(&Record->Lock, &irql);
    /* Test and count happen under one hold of the lock, so the adapter is already counted when the
       lock is released. A non-null result obliges the caller to call LeaveRequest. */
    if (RecordAdapterExtension(Record) && !Record->RemovedMark && Record->PortStates[PortIndex] != PortReturned) {
        adapter = RecordAdapterExtension(Record);
        EnterRequest(adapter);
    }
    KeReleaseSpinLock(&Record->Lock, irql);
    return adapter;
}

/* The settings go to the port device's extension, where the next open finds them after this
   context has been closed. */
void TiSaveLineSettings(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION port = PortFdoOf(Context);
    if (!port)
        return;
    StoreLineSettings(Context, &port->SavedSettings);
}

/* Without a port device the context keeps the settings it has; in either case a zero rate becomes
   1200. */
static void LoadLineSettings(PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION port = PortFdoOf(Context);
    if (port) {
        PSAVED_LINE_SETTINGS s = &port->SavedSettings;
        Context->StopBits = s->StopBits;
        Context->Parity = s->Parity;
        Context->WordLength = s->WordLength;
        Context->BaudRate = s->BaudRate;
        Context->Chars = s->Chars;
        Context->HandFlow = s->HandFlow;
    }
    if (Context->BaudRate == 0)
        Context->BaudRate = FALLBACK_RATE;
}

/* Both allocations are made before the context is touched with the port data, so a failure leaves
   no half-built port. The data is zeroed and its timers and queues are set up before PortOpen is
   published. */
static NTSTATUS TiAllocPortBuffers(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = (PTI_PORT)ExAllocatePoolWithTag(NonPagedPool, sizeof(TI_PORT), TARN_POOL_TAG);
    if (!port)
        return STATUS_NO_MEMORY;
    if (!NT_SUCCESS(RingBufferInit(&Context->Ring, TI_PORT_BUFFER))) {
        ExFreePoolWithTag(port, TARN_POOL_TAG);
        return STATUS_NO_MEMORY;
    }
    RtlZeroMemory(port, sizeof *port);
    Context->FamilyData = port;
    PADAPTER_RECORD record = Context->Record;
    PDEVICE_OBJECT device = record->PortFdos[Context->PortIndex] ? record->PortFdos[Context->PortIndex]->Self : NULL;
    TiInitTransmit(Context, device);
    TiInitRead(Context);
    /* Comes last, with release ordering: a path that sees the port open also sees its initialized
       timers, queues and ring. */
    WriteBooleanRelease(&Context->PortOpen, TRUE);
    return STATUS_SUCCESS;
}

/* Requires an existing context that is not open yet. Each failure after EnterPresent gives the
   request count back and closes the context; OpenPorts rises only after the port has started. */
NTSTATUS TiOpenPort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    PUSBSERIAL_DEVICE_EXTENSION ext = DeviceExt(Adapter);
    PADAPTER_RECORD record = ext->Record;
    PPORT_OPEN_CONTEXT context = record ? record->Contexts[PortIndex] : NULL;
    if (!context || ReadBooleanAcquire(&context->PortOpen))
        return STATUS_NO_SUCH_DEVICE;
    PUSBSERIAL_DEVICE_EXTENSION adapter = EnterPresent(record, PortIndex);
    if (!adapter)
        return STATUS_NO_SUCH_DEVICE;
    NTSTATUS status = TiAllocPortBuffers(context);
    if (!NT_SUCCESS(status)) {
        LeaveRequest(adapter);
        ClosePortContext(record, PortIndex);
        return status;
    }
    PTI_PORT port = TiPortOf(context);
    context->PortIndex = PortIndex;
    /* TiTxBusy reads these addresses. They are known for ports 0 and 1; zero elsewhere makes it
       report an idle transmitter. */
    port->UartBase = PortIndex == 0 ? 0xFFA0 : PortIndex == 1 ? 0xFFB0 : 0;
    port->DmaDescriptor = PortIndex == 0 ? 0xFF08 : PortIndex == 1 ? 0xFF10 : 0;
    status = TiPortCommand(adapter, TI_CMD_LOOPBACK, (USHORT)(PortIndex + 3), 0, NULL, 0, NULL);
    if (NT_SUCCESS(status)) {
        /* The saved settings must be in the context before TiSetConfig builds the record from
           them. */
        LoadLineSettings(context);
        status = TiSetConfig(context, FALSE, TRUE);
    }
    if (NT_SUCCESS(status))
        status = StartPortLocked(adapter, context);
    if (!NT_SUCCESS(status)) {
        LeaveRequest(adapter);
        ClosePortContext(record, PortIndex);
        return status;
    }
    InterlockedIncrement(&record->OpenPorts);
    LeaveRequest(adapter);
    return STATUS_SUCCESS;
}

static BOOLEAN TrafficEnded(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    KIRQL irql;
    KeAcquireSpinLock(&Context->PortLock, &irql);
    /* Pipe resets count as traffic because their completion, TiBulkInResetDone, still writes to
       the port data. */
    BOOLEAN ended = !port->BulkInIrp && !Context->CurrentWrite && port->PipeResetsPending <= 0;
    KeReleaseSpinLock(&Context->PortLock, irql);
    return ended;
}

/* A port closed without its adapter: transfers still on the bus are cancelled and waited for,
 * so that none comes back to a freed port. */
static void EndTransfers(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    KIRQL irql;
    /* Cleared first, so that a returning transfer does not start another one. */
    WriteBooleanRelease(&Context->PortOpen, FALSE);
    for (ULONG step = 0; step < CLOSE_WAIT_STEPS; step++) {
        /* The bulk-in completion clears BulkInIrp under this lock before it frees the request, so
           a pointer found here names a live request while the lock is held. */
        KeAcquireSpinLock(&Context->PortLock, &irql);
        PIRP reading = port->BulkInIrp;
        PIRP writing = Context->CurrentWrite && Context->WriteState >= 3 ? port->TransferIrp : NULL;
        if (reading)
            IoCancelIrp(reading);
        if (writing)
            IoCancelIrp(writing);
        KeReleaseSpinLock(&Context->PortLock, irql);
        if (!reading && !writing)
            return;
        DelayExecutionMs(CLOSE_WAIT_STEP_MS);
    }
}

/* A null Adapter means the device is gone, and the record is then found by port number. If the
   port is still open but its adapter is not present, the transfers are cancelled and the port is
   saved and freed, yet the result remains STATUS_NO_SUCH_DEVICE. */
NTSTATUS TiClosePort(PDEVICE_OBJECT Adapter, ULONG PortIndex)
{
    PADAPTER_RECORD record = Adapter ? DeviceExt(Adapter)->Record : RecordOfClosingPort(PortIndex);
    PPORT_OPEN_CONTEXT context = record && PortIndex < USBSERIAL_MAX_PORTS ? record->Contexts[PortIndex] : NULL;
    PUSBSERIAL_DEVICE_EXTENSION adapter = record ? EnterPresent(record, PortIndex) : NULL;
    NTSTATUS status = STATUS_SUCCESS;
    if (!context || !ReadBooleanAcquire(&context->PortOpen) || !adapter) {
        status = STATUS_NO_SUCH_DEVICE;
        if (adapter) {
            LeaveRequest(adapter);
        } else if (context && ReadBooleanAcquire(&context->PortOpen)) {
            EndTransfers(context);
            TiSaveLineSettings(context);
            TiFreePort(context);
            InterlockedDecrement(&record->OpenPorts);
        }
        return status;
    }
    PTI_PORT port = TiPortOf(context);
    PTI_ADAPTER ti = TiAdapterOf(adapter);
    /* From here on received bytes are dropped, while writes can still drain. */
    port->Closing = TRUE;
    TiWaitTxDrain(context);
    PIRP write = context->CurrentWrite;
    BOOLEAN reading = port->BulkInIrp != NULL;
    WriteBooleanRelease(&context->PortOpen, FALSE);
    if (write)
        TiAbortWrite(context, write);
    /* The unconditional flush is used because TiRxFlush acts only for a port whose state is
       PortOpen. */
    if (reading)
        TiRxFlushAny(context);
    TakePortStartLock(ti);
    InterlockedDecrement(&record->OpenPorts);
    for (ULONG step = 0; step < CLOSE_WAIT_STEPS && !TrafficEnded(context); step++) {
        if (step == CLOSE_REFLUSH_STEP && port->BulkInIrp)
            TiRxFlushAny(context);
        DelayExecutionMs(CLOSE_WAIT_STEP_MS);
    }
    ReleasePortStartLock(ti);
    /* The adapter may have left during the waits, so presence is tested again before the close
       command; the port is freed either way. */
    if (TiPresentAdapter(record))
        status = TiPortCommand(adapter, TI_CMD_CLOSE, (USHORT)(PortIndex + 3), 0, NULL, 0, NULL);
    TiSaveLineSettings(context);
    TiFreePort(context);
    LeaveRequest(adapter);
    return status;
}

/* Also accepts a context without port data and then frees only the ring. The timers lie inside the
   port data, so they are stopped before it is released, and FamilyData is cleared first so that
   later null tests fail cleanly. */
void TiFreePort(PPORT_OPEN_CONTEXT Context)
{
    PTI_PORT port = TiPortOf(Context);
    WriteBooleanRelease(&Context->PortOpen, FALSE);
    if (port) {
        TiStopReadTimers(Context);
        TiStopTransmitTimers(Context);
        Context->FamilyData = NULL;
        ExFreePoolWithTag(port, TARN_POOL_TAG);
    }
    RingBufferFree(&Context->Ring);
    Context->WriteQueueCount = 0;
}

void TiRestorePort(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context)
{
    PUSBSERIAL_DEVICE_EXTENSION adapter = TiPresentAdapter(Record);
    if (!TiPortOf(Context))
        return;
    /* Keeps the DTR and RTS state that was last requested, including changes made while the
       adapter was away. */
    TiSetConfig(Context, TRUE, TRUE);
    if (adapter)
        StartPortLocked(adapter, Context);
    Context->AdapterGone = FALSE;
    InterlockedIncrement(&Record->OpenPorts);
    /* Both engines run after the start and after AdapterGone is cleared, so requests that stayed
       queued go on from here. */
    TiWriteEngine(Context);
    TiReadEngine(Context, TRUE);
}
