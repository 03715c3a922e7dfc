/* The serial layer both adapter families share: the open port's context, the serial records it
 * keeps, the receive ring, the line settings a port device keeps between opens and their
 * defaults from the system's port table. */
#ifndef DRIVER_SERIAL_SERIALPORT_H
#define DRIVER_SERIAL_SERIALPORT_H

#include "platform/kernel/kernel.h"

#ifdef __cplusplus
extern "C" {
#endif

#define TARN_POOL_TAG POOL_TAG('T', 'A', 'R', 'N')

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
#define SERIAL_CTS_HANDSHAKE 0x08
#define SERIAL_DSR_SENSITIVITY 0x40
#define SERIAL_AUTO_TRANSMIT 0x01
#define SERIAL_AUTO_RECEIVE 0x02
#define SERIAL_NULL_STRIPPING 0x08
#define SERIAL_RTS_CONTROL 0x40
#define SERIAL_RTS_HANDSHAKE 0x80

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

/* Fills Settings from the entry "COM<ComNumber>:" of the system's port table, or from
 * "9600,n,8,1" when it is missing or unreadable. */
void LoadDefaultPortSettingsFor(ULONG ComNumber, PSAVED_LINE_SETTINGS Settings);
/* Parses a port-table text ("19200,e,7,2,p") into Settings. */
void ParsePortSettingsText(const char *Text, PSAVED_LINE_SETTINGS Settings);

#ifdef __cplusplus
}
#endif

#endif
