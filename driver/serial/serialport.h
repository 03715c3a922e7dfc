/* The serial layer both adapter families share: the open port's context, the serial records it
 * keeps, the receive ring, the line settings a port device keeps between opens and their
 * defaults from the system's port table. */
#ifndef DRIVER_SERIAL_SERIALPORT_H
#define DRIVER_SERIAL_SERIALPORT_H

#include "driver/frame/usbserialioctl.h"
#include "platform/kernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_POOL_TAG POOL_TAG('T', 'A', 'R', 'N')

/* Standard serial control codes (device type 0x1B, buffered, any access). */
#define SERIAL_CODE(function) (0x1B0000u + (ULONG)(function) * 4u)
#define IOCTL_SERIAL_SET_BAUD_RATE SERIAL_CODE(1)
#define IOCTL_SERIAL_SET_QUEUE_SIZE SERIAL_CODE(2)
#define IOCTL_SERIAL_SET_LINE_CONTROL SERIAL_CODE(3)
#define IOCTL_SERIAL_SET_BREAK_ON SERIAL_CODE(4)
#define IOCTL_SERIAL_SET_BREAK_OFF SERIAL_CODE(5)
#define IOCTL_SERIAL_IMMEDIATE_CHAR SERIAL_CODE(6)
#define IOCTL_SERIAL_SET_TIMEOUTS SERIAL_CODE(7)
#define IOCTL_SERIAL_GET_TIMEOUTS SERIAL_CODE(8)
#define IOCTL_SERIAL_SET_DTR SERIAL_CODE(9)
#define IOCTL_SERIAL_CLR_DTR SERIAL_CODE(10)
#define IOCTL_SERIAL_RESET_DEVICE SERIAL_CODE(11)
#define IOCTL_SERIAL_SET_RTS SERIAL_CODE(12)
#define IOCTL_SERIAL_CLR_RTS SERIAL_CODE(13)
#define IOCTL_SERIAL_SET_XOFF SERIAL_CODE(14)
#define IOCTL_SERIAL_SET_XON SERIAL_CODE(15)
#define IOCTL_SERIAL_GET_WAIT_MASK SERIAL_CODE(16)
#define IOCTL_SERIAL_SET_WAIT_MASK SERIAL_CODE(17)
#define IOCTL_SERIAL_WAIT_ON_MASK SERIAL_CODE(18)
#define IOCTL_SERIAL_PURGE SERIAL_CODE(19)
#define IOCTL_SERIAL_GET_BAUD_RATE SERIAL_CODE(20)
#define IOCTL_SERIAL_GET_LINE_CONTROL SERIAL_CODE(21)
#define IOCTL_SERIAL_GET_CHARS SERIAL_CODE(22)
#define IOCTL_SERIAL_SET_CHARS SERIAL_CODE(23)
#define IOCTL_SERIAL_GET_HANDFLOW SERIAL_CODE(24)
#define IOCTL_SERIAL_SET_HANDFLOW SERIAL_CODE(25)
#define IOCTL_SERIAL_GET_MODEMSTATUS SERIAL_CODE(26)
#define IOCTL_SERIAL_GET_COMMSTATUS SERIAL_CODE(27)
#define IOCTL_SERIAL_XOFF_COUNTER SERIAL_CODE(28)
#define IOCTL_SERIAL_GET_PROPERTIES SERIAL_CODE(29)
#define IOCTL_SERIAL_GET_DTRRTS SERIAL_CODE(30)
#define IOCTL_SERIAL_LSRMST_INSERT SERIAL_CODE(31)
#define IOCTL_SERIAL_CONFIG_SIZE SERIAL_CODE(32)
#define IOCTL_SERIAL_GET_STATS SERIAL_CODE(35)
#define IOCTL_SERIAL_CLEAR_STATS SERIAL_CODE(36)
/* Internal codes between a driver stacked above a port and the port. */
#define IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS 0x1B000Cu
#define IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS 0x1B0010u

/* Purge mask bits. */
#define SERIAL_PURGE_TXABORT 0x01
#define SERIAL_PURGE_RXABORT 0x02
#define SERIAL_PURGE_TXCLEAR 0x04
#define SERIAL_PURGE_RXCLEAR 0x08

/* Serial event bits of the wait mask. */
#define SERIAL_EV_RXCHAR 0x0001
#define SERIAL_EV_RXFLAG 0x0002
#define SERIAL_EV_TXEMPTY 0x0004
#define SERIAL_EV_CTS 0x0008
#define SERIAL_EV_DSR 0x0010
#define SERIAL_EV_RLSD 0x0020
#define SERIAL_EV_BREAK 0x0040
#define SERIAL_EV_ERR 0x0080
#define SERIAL_EV_RING 0x0100
#define SERIAL_EV_RX80FULL 0x0400

/* Error bits. */
#define SERIAL_ERROR_BREAK 0x00000001
#define SERIAL_ERROR_FRAMING 0x00000002
#define SERIAL_ERROR_OVERRUN 0x00000004
#define SERIAL_ERROR_QUEUEOVERRUN 0x00000008
#define SERIAL_ERROR_PARITY 0x00000010

/* Escape sequences inserted into the receive data. */
#define SERIAL_LSRMST_ESCAPE 0x00
#define SERIAL_LSRMST_LSR_DATA 0x01
#define SERIAL_LSRMST_LSR_NODATA 0x02
#define SERIAL_LSRMST_MST 0x03

/* Handshake bits. */
#define SERIAL_DTR_CONTROL 0x01
#define SERIAL_DTR_HANDSHAKE 0x02
#define SERIAL_DTR_MASK 0x03
#define SERIAL_DSR_HANDSHAKE 0x10
#define SERIAL_DCD_HANDSHAKE 0x20
#define SERIAL_ERROR_ABORT 0x80000000u
#define SERIAL_CTS_HANDSHAKE 0x08
#define SERIAL_DSR_SENSITIVITY 0x40
#define SERIAL_AUTO_TRANSMIT 0x01
#define SERIAL_AUTO_RECEIVE 0x02
#define SERIAL_NULL_STRIPPING 0x08
#define SERIAL_RTS_CONTROL 0x40
#define SERIAL_RTS_HANDSHAKE 0x80
#define SERIAL_TRANSMIT_TOGGLE 0xC0
#define SERIAL_RTS_MASK 0xC0
#define SERIAL_ERROR_CHAR 0x04

/* Receive-hold reason set while DSR sensitivity holds reception. */
#define SERIAL_RX_DSR_HOLD 0x40

/* Line-control codes. */
#define STOP_BIT_1 0
#define STOP_BITS_1_5 1
#define STOP_BITS_2 2
#define NO_PARITY 0
#define ODD_PARITY 1
#define EVEN_PARITY 2
#define MARK_PARITY 3
#define SPACE_PARITY 4

/* Modem-status register bits. */
#define SERIAL_MSR_DCTS 0x01
#define SERIAL_MSR_DDSR 0x02
#define SERIAL_MSR_TERI 0x04
#define SERIAL_MSR_DDCD 0x08
#define SERIAL_MSR_CTS 0x10
#define SERIAL_MSR_DSR 0x20
#define SERIAL_MSR_RI 0x40
#define SERIAL_MSR_DCD 0x80

/* Line-status register bits. */
#define SERIAL_LSR_OE 0x02
#define SERIAL_LSR_PE 0x04
#define SERIAL_LSR_FE 0x08
#define SERIAL_LSR_BI 0x10

typedef struct _SERIAL_CHARS {
    UCHAR EofChar;
    UCHAR ErrorChar;
    UCHAR BreakChar;
    UCHAR EventChar;
    UCHAR XonChar;
    UCHAR XoffChar;
} SERIAL_CHARS, *PSERIAL_CHARS;

typedef struct _SERIAL_HANDFLOW {
    ULONG ControlHandShake;
    ULONG FlowReplace;
    LONG XonLimit;
    LONG XoffLimit;
} SERIAL_HANDFLOW, *PSERIAL_HANDFLOW;

typedef struct _SERIAL_TIMEOUTS {
    ULONG ReadIntervalTimeout;
    ULONG ReadTotalTimeoutMultiplier;
    ULONG ReadTotalTimeoutConstant;
    ULONG WriteTotalTimeoutMultiplier;
    ULONG WriteTotalTimeoutConstant;
} SERIAL_TIMEOUTS, *PSERIAL_TIMEOUTS;

/* What a driver stacked above a port swaps in and restores (44 bytes). */
typedef struct _SERIAL_BASIC_SETTINGS {
    SERIAL_TIMEOUTS Timeouts;
    SERIAL_HANDFLOW HandFlow;
    ULONG RxFifo;
    ULONG TxFifo;
} SERIAL_BASIC_SETTINGS, *PSERIAL_BASIC_SETTINGS;

typedef struct _SERIAL_LINE_CONTROL {
    UCHAR StopBits;
    UCHAR Parity;
    UCHAR WordLength;
} SERIAL_LINE_CONTROL, *PSERIAL_LINE_CONTROL;

typedef struct _SERIAL_QUEUE_SIZE {
    ULONG InSize;
    ULONG OutSize;
} SERIAL_QUEUE_SIZE, *PSERIAL_QUEUE_SIZE;

typedef struct _SERIAL_STATUS {
    ULONG Errors;
    ULONG HoldReasons;
    ULONG AmountInInQueue;
    ULONG AmountInOutQueue;
    BOOLEAN EofReceived;
    BOOLEAN WaitForImmediate;
} SERIAL_STATUS, *PSERIAL_STATUS;

typedef struct _SERIAL_XOFF_COUNTER {
    ULONG Timeout;
    LONG Counter;
    UCHAR XoffChar;
} SERIAL_XOFF_COUNTER, *PSERIAL_XOFF_COUNTER;

/* The port's properties (64 bytes). */
typedef struct _SERIAL_COMMPROP {
    USHORT PacketLength;
    USHORT PacketVersion;
    ULONG ServiceMask;
    ULONG Reserved1;
    ULONG MaxTxQueue;
    ULONG MaxRxQueue;
    ULONG MaxBaud;
    ULONG ProvSubType;
    ULONG ProvCapabilities;
    ULONG SettableParams;
    ULONG SettableBaud;
    USHORT SettableData;
    USHORT SettableStopParity;
    ULONG CurrentTxQueue;
    ULONG CurrentRxQueue;
    ULONG ProvSpec1;
    ULONG ProvSpec2;
    WCHAR ProvChar[1];
} SERIAL_COMMPROP, *PSERIAL_COMMPROP;
#define SERIAL_COMMPROP_SIZE 64u
#define SERIAL_SP_RS232 1
#define SERIAL_SP_RS422 3

/* Read modes set by ComputeReadTimeouts. */
#define READ_TOTAL_TIMEOUT 0x01
#define READ_INTERVAL_TIMEOUT 0x02
#define READ_RETURN_AT_ONCE 0x04
#define READ_RETURN_ON_ANY 0x08
#define READ_WAIT_FOR_ONE 0x10

/* The line settings a port device keeps from its creation to its removal. */
typedef struct _SAVED_LINE_SETTINGS {
    UCHAR LineControl;   /* LCR value without bits 6-7 */
    ULONG BaudRate;
    SERIAL_CHARS Chars;
    SERIAL_HANDFLOW HandFlow;
    UCHAR StopBits;
    UCHAR Parity;
    UCHAR WordLength;
} SAVED_LINE_SETTINGS, *PSAVED_LINE_SETTINGS;

/* Received bytes waiting for reads. Put and get wrap from end to start; Count bytes are held. */
typedef struct _RECEIVE_RING {
    PUCHAR Start;
    PUCHAR Put;
    PUCHAR Get;
    PUCHAR End;
    ULONG Size;
    ULONG Count;
} RECEIVE_RING, *PRECEIVE_RING;

#define RECEIVE_RING_DEFAULT_SIZE 2048

struct _ADAPTER_RECORD;

/* One per open port. The frame fills the record, port index, COM number and run-time flags at
 * the open; everything else belongs to the families and the serial layer. */
typedef struct _PORT_OPEN_CONTEXT {
    struct _ADAPTER_RECORD *Record;
    RECEIVE_RING Ring;
    LONG WriteQueueCount;
    ULONG TxCredit;
    ULONG FullTxCredit;
    ULONG PortIndex;
    ULONG ComNumber;
    ULONG RunFlags;
    BOOLEAN Open;
    BOOLEAN AdapterGone;   /* do not transmit */
    BOOLEAN Closing;
    BOOLEAN OpenReply;
    BOOLEAN DrainReply;
    UCHAR LineControl;
    UCHAR ModemControl;
    UCHAR ModemStatus;     /* MSR layout */
    ULONG WaitMask;
    UCHAR EscapeChar;      /* LSRMST insertion; 0 = none */
    SERIAL_TIMEOUTS Timeouts;
    ULONG BaudRate;
    SERIAL_CHARS Chars;
    SERIAL_HANDFLOW HandFlow;
    UCHAR StopBits;
    UCHAR Parity;
    UCHAR WordLength;
    ULONG RxHoldReasons;
    PIRP NotifyIrp;        /* pending removal notification */
    PDEVICE_OBJECT NotifyDevice;
    ULONG LatchedEvents;
    PIRP WaitIrp;          /* pending wait on the mask */
    PULONG WaitOutput;
    PDEVICE_OBJECT WaitDevice;
    ULONG ErrorBits;
    ULONGLONG BytesSent;
    ULONGLONG BytesReceived;
    ULONG BreakCount;
    ULONG OverrunCount;
    ULONG ParityCount;
    ULONG FramingCount;
    PVOID FamilyData;      /* a family's own per-port state */
    /* Classic family: commands waiting for the adapter's answer in the receive stream. */
    BOOLEAN RxPurging;     /* receive purge sent, its acknowledgement not yet seen */
    BOOLEAN RxQueryPending;
    BOOLEAN RxQueryAnswer; /* the adapter still holds receive data */
    BOOLEAN TxPurgePending;
    BOOLEAN TxPurgeReplied;
    USHORT TxPurgeDropped; /* transmit bytes the adapter dropped */
    LONG TxPurgeWork;      /* the purge guard's work item is queued or running */
    BOOLEAN PortOpen;      /* the family has opened the port */
    BOOLEAN BasicSettingsValid;
    BOOLEAN XonXoffSent;   /* XonSent and XoffSent hold what the adapter has */
    UCHAR XonSent;
    UCHAR XoffSent;
    ULONG RecentBytes;     /* bytes sent recently, at most 64 */
    PIRP ImmediateIrp;     /* the private write carrying an immediate character */
    /* Transmission, under PortLock. */
    BOOLEAN TxReady;       /* lock, queue, timers and DPCs initialised */
    KSPIN_LOCK PortLock;
    LIST_ENTRY WriteQueue;
    PIRP CurrentWrite;
    ULONG WriteState;      /* 0 idle, 1 starting, 2 waiting, 3 sending, 5 purging */
    PUCHAR WritePointer;
    ULONG WriteRemaining;
    ULONG WriteDropped;
    ULONG WriteLength;
    NTSTATUS WriteStatus;
    KTIMER WriteTimer;
    KDPC WriteDpc;
    ULONG WriteTimerState; /* 0 none, 1 running, 2 expired */
    BOOLEAN TxError;
    BOOLEAN PurgeByApplication;
    KTIMER PurgeTimer;
    KDPC PurgeDpc;
    PIRP XoffIrp;          /* the pending XOFF-counter request */
    PIRP XoffWrite;        /* the private write carrying its XOFF character */
    LONG XoffRemaining;
    KTIMER XoffTimer;
    KDPC XoffDpc;
    PDEVICE_OBJECT PortDeviceObject;
    BOOLEAN Rx80Latched;
    /* Reading, under PortLock. */
    LIST_ENTRY ReadQueue;
    PIRP CurrentRead;
    PUCHAR ReadPosition;
    ULONG ReadToRead;
    ULONG ReadLength;      /* requested, after any shrinking */
    LONGLONG ReadIntervalRemaining;
    BOOLEAN FirstPass;
    BOOLEAN PollQueued;
    ULONG PollDelay;
    KTIMER PollTimer;
    KDPC PollDpc;
    SERIAL_BASIC_SETTINGS BasicSettings;
    /* Read time-outs of the current read (100-ns units) and its read mode. */
    ULONG ReadMode;
    LONGLONG ReadTotalRemaining;
    LONGLONG ReadIntervalReload;
    /* Virtual ports (no data stream: input lines polled, outputs driven by requests). */
    BOOLEAN VirtualPort;
    ULONG VirtualNumber;
    UCHAR VirtualLines;    /* bit 0 DTR, bit 1 RTS */
    UCHAR PolledModemStatus;
} PORT_OPEN_CONTEXT, *PPORT_OPEN_CONTEXT;

/* Receive ring. */
NTSTATUS RingBufferInit(PRECEIVE_RING Ring, ULONG Size);
void RingBufferFree(PRECEIVE_RING Ring);
ULONG RingBufferPut(const UCHAR *Source, ULONG Length, PRECEIVE_RING Ring);
ULONG RingBufferGet(PUCHAR Destination, ULONG Length, PRECEIVE_RING Ring);
static inline ULONG RingBufferSpace(const RECEIVE_RING *Ring)
{
    return Ring->Size - Ring->Count;
}

/* Stores what fits of Source through the escaping copy (null stripping, the event character,
 * LSRMST escapes); returns the source bytes consumed. */
ULONG CopyToReadBufferEscaped(const UCHAR *Source, ULONG Length, PPORT_OPEN_CONTEXT Context);
/* Grows the ring to NewSize (never shrinks it), keeping its bytes in order; the lock guards the
 * ring. */
NTSTATUS SetQueueSize(PKSPIN_LOCK DataLock, PRECEIVE_RING Ring, ULONG NewSize);
/* Sets the read mode and the total and interval time-outs of a read of Length bytes. */
void ComputeReadTimeouts(PPORT_OPEN_CONTEXT Context, ULONG Length);
/* A write of the driver's own, with one stack location more than Source: a copy of the first
 * bytes of Source's buffer, as many as its current location's Parameters.Write.Length. Freed
 * with its copy when it completes; the completion goes no further. STATUS_NO_MEMORY when the
 * request or the copy cannot be had. */
NTSTATUS BuildPrivateWrite(PPORT_OPEN_CONTEXT Context, PIRP Source, PIRP *Write);
/* Clears the port's marks of its own writes (immediate character, XOFF character) that point at
 * Irp, a request that ends; under the port lock. */
void ForgetPrivateWrite(PPORT_OPEN_CONTEXT Context, PIRP Irp);
/* Sets Timer to run Dpc once, Milliseconds from now. */
void SetTimerMs(PKTIMER Timer, PKDPC Dpc, ULONGLONG Milliseconds);
/* The request a queue entry belongs to. */
#define IRP_OF(entry) CONTAINING_RECORD(entry, IRP, Tail.Overlay.ListEntry)

/* Cancels every request of Queue, newest first, then the request in *Current, through their
 * cancel routines (under the system cancel lock). */
void CancelQueue(PPORT_OPEN_CONTEXT Context, PLIST_ENTRY Queue, PIRP* Current);
/* The port's SERIAL_COMMPROP; Info is the adapter's product information, or null without an
 * adapter. */
void FillCommProperties(PPORT_OPEN_CONTEXT Context, const USBSERIAL_PRODUCT_INFO *Info, PSERIAL_COMMPROP Output);

/* One device-control request as the families' handlers see it. Device, Ext and Record are the
 * frame's port or adapter device, its extension and its adapter record. */
struct _USBSERIAL_DEVICE_EXTENSION;
typedef struct _SERIAL_CONTROL {
    PDEVICE_OBJECT Device;
    struct _USBSERIAL_DEVICE_EXTENSION *Ext;
    PIRP Irp;
    PVOID Buffer;
    ULONG In;
    ULONG Out;
    ULONG_PTR Bytes;       /* returned to the caller on success */
    PPORT_OPEN_CONTEXT Context;
    struct _ADAPTER_RECORD *Record;
} SERIAL_CONTROL, *PSERIAL_CONTROL;

/* The request's input (output) buffer holds at least Size bytes. */
BOOLEAN SerialInputHolds(const SERIAL_CONTROL *C, ULONG Size);
BOOLEAN SerialOutputHolds(const SERIAL_CONTROL *C, ULONG Size);
/* Copies Size bytes of Data to the output; STATUS_BUFFER_TOO_SMALL when they do not fit. */
NTSTATUS SerialAnswer(PSERIAL_CONTROL C, const void *Data, ULONG Size);
/* Takes the rate of a set-baud-rate request into the port: 0 is ignored, rates outside 40 to
 * MaxRate are refused, 1200 becomes RemappedRate under the remap port flag. *Changed tells
 * whether the port's rate changed (and the adapter needs it). Runs gives the rate the family's
 * divisor makes of a rate (0: none): one that ends up more than 2 % off is refused as well, rather
 * than run that much too slow or fast without a word. */
NTSTATUS SerialTakeBaudRate(PSERIAL_CONTROL C, ULONG MaxRate, ULONG RemappedRate, ULONG (*Runs)(ULONG Rate),
                            BOOLEAN *Changed);
/* Reads and checks the line control of a set-line-control request. */
NTSTATUS SerialReadLineControl(PSERIAL_CONTROL C, PSERIAL_LINE_CONTROL Output);
/* Reads and checks the characters of a set-chars request and takes them into the port. */
NTSTATUS SerialTakeChars(PSERIAL_CONTROL C, PSERIAL_CHARS Output);
/* Reads and checks the handshake of a set-handflow request against the port. */
NTSTATUS SerialReadHandflow(PSERIAL_CONTROL C, PSERIAL_HANDFLOW Output);
/* The standard serial codes both families handle alike from the port's state alone (time-outs,
 * the getters, comm status, LSRMST insertion, statistics and the codes that do nothing);
 * STATUS_INVALID_PARAMETER for any other code. */
NTSTATUS SerialStandardControl(PSERIAL_CONTROL C, ULONG Code);

/* Packs Count id strings (string descriptors: length byte, type byte, UTF-16 text) into one
 * block: a 16-bit count, then each text with a terminating zero character. Lengths[i] is the
 * descriptor length to take of Strings[i] (at least 2; odd lengths are the caller's to even
 * out); a null string gives an empty text. The block is from the pool. */
NTSTATUS PackIdStrings(const UCHAR *const *Strings, const ULONG *Lengths, ULONG Count, PVOID *Block, PULONG Length);

/* Copies the port's line settings (rate, characters, handshake, stop bits, parity and word
 * length) into Settings; the line-control byte is the family's. */
void StoreLineSettings(const PORT_OPEN_CONTEXT *Context, PSAVED_LINE_SETTINGS Settings);

/* Fills Settings from the entry "COM<ComNumber>:" of the system's port table, or from
 * "9600,n,8,1" when it is missing or unreadable. */
void LoadDefaultPortSettingsFor(ULONG ComNumber, PSAVED_LINE_SETTINGS Settings);
/* Parses a port-table text ("19200,e,7,2,p") into Settings. */
void ParsePortSettingsText(const char *Text, PSAVED_LINE_SETTINGS Settings);

#ifdef __cplusplus
}
#endif

#endif
