/* The driver's frame: device extensions, adapter records, the port operations table through
 * which the two adapter families are reached, and the routines the frame and the families
 * share (request accounting, registry readers, work items, synchronous URBs, wait masks,
 * removal notices). */
#ifndef DRIVER_FRAME_USBSERIAL_H
#define DRIVER_FRAME_USBSERIAL_H

#include "driver/frame/usbserialioctl.h"
#include "driver/serial/serialport.h"
#include "platform/kernel/kernel.h"
#include "platform/kernel/usb.h"

#ifdef __cplusplus
extern "C" {
#endif

#define USBSERIAL_MAX_PORTS 8
#define USBSERIAL_MAX_ADAPTERS 999
#define USBSERIAL_KEY_CHARS 12
#define USBSERIAL_NAME_CHARS 24
#define USBSERIAL_EVENT_TEXT_CHARS 32
#define USBSERIAL_PORT_NAME_CHARS 32
#define USBSERIAL_RESET_PIPES 19
#define USBSERIAL_LOCATION_CHARS 8

#define TARN_VENDOR_ID 0x3B29
#define TI_VENDOR_ID 0x0451

/* Event-log messages. */
#define TARN_EVENT_CONNECTED ((NTSTATUS)0x40060001L)
#define TARN_EVENT_REMOVED ((NTSTATUS)0x40060002L)

/* Bits of a port's run-time flag word (its PortFlags entry). */
#define PORT_FLAG_DISABLE_PNP 0x400u
/* Products 0x1800-0x1BFF always have the FastReads bit (TARN_PORTFLAG_FAST_READS). */
#define PORT_FLAG_BLOCK_SIZE_PRODUCT 0x1000u

/* Port states, one per port, under the port's lock. */
typedef enum _PORT_STATE {
    PortClosed = 0,
    PortOpen = 1,
    PortOrphaned = 2,
    PortReturned = 3,
    PortDeparting = 4,
    PortOpening = 5
} PORT_STATE;

/* Record states. */
typedef enum _RECORD_STATE {
    RecordNew = 0,
    RecordRunning = 1,
    RecordOrphaned = 2,
    RecordReleasing = 3,
    RecordReturning = 4,
    RecordPortsCreated = 5,
    RecordRemovedEarly = 6
} RECORD_STATE;

struct _ADAPTER_RECORD;
struct _USBSERIAL_DEVICE_EXTENSION;

/* The family behind a port: 16 entries, the last always null. */
typedef struct _PORT_OPERATIONS {
    NTSTATUS (*GetIdString)(struct _USBSERIAL_DEVICE_EXTENSION *Adapter, PVOID *Block, PULONG Length);
    NTSTATUS (*GetProductInfo)(struct _USBSERIAL_DEVICE_EXTENSION *Adapter, PUSBSERIAL_PRODUCT_INFO Info);
    NTSTATUS (*StartAdapterIo)(PDEVICE_OBJECT Adapter);
    NTSTATUS (*SelectConfiguration)(PDEVICE_OBJECT Adapter);
    NTSTATUS (*OpenPort)(PDEVICE_OBJECT Adapter, ULONG PortIndex);
    NTSTATUS (*ClosePort)(PDEVICE_OBJECT Adapter, ULONG PortIndex);
    void (*FreePort)(PPORT_OPEN_CONTEXT Context);
    NTSTATUS (*DeviceControl)(PDEVICE_OBJECT Device, PIRP Irp);
    NTSTATUS (*InternalDeviceControl)(PDEVICE_OBJECT Device, PIRP Irp);
    NTSTATUS (*Read)(PDEVICE_OBJECT Device, PIRP Irp);
    NTSTATUS (*Write)(PDEVICE_OBJECT Device, PIRP Irp);
    NTSTATUS (*Flush)(PDEVICE_OBJECT Device, PIRP Irp);
    NTSTATUS (*Cleanup)(PDEVICE_OBJECT Device, PIRP Irp);
    void (*RestorePort)(struct _ADAPTER_RECORD *Record, PPORT_OPEN_CONTEXT Context);
    void (*ResetTxCredits)(struct _ADAPTER_RECORD *Record, PPORT_OPEN_CONTEXT Context);
    void (*Unused)(void);
} PORT_OPERATIONS, *PPORT_OPERATIONS;

/* The families' tables and start routines. A start reads what its family needs from the
 * adapter (product information, firmware) and returns STATUS_BUS_RESET when the adapter will
 * re-enumerate with new firmware. */
extern const PORT_OPERATIONS ClassicPortOperations;
extern const PORT_OPERATIONS TiSerialPortOperations;
extern const PORT_OPERATIONS TiVirtualPortOperations;
NTSTATUS ClassicStartAdapter(PDEVICE_OBJECT Adapter);
NTSTATUS StartTiAdapter(PDEVICE_OBJECT Adapter);

typedef struct _USBSERIAL_DEVICE_EXTENSION {
    PDEVICE_OBJECT PhysicalDevice;
    PDEVICE_OBJECT LowerDevice;
    PDEVICE_OBJECT Self;
    struct _ADAPTER_RECORD *Record;
    BOOLEAN IsAdapter;
    BOOLEAN Started;
    BOOLEAN StartedOnce;
    BOOLEAN Open;
    BOOLEAN Removed;
    BOOLEAN SurpriseRemoved;
    BOOLEAN Stopped;
    BOOLEAN RemovePending;
    BOOLEAN IsPortPdo;
    BOOLEAN IsFilter;
    BOOLEAN Reported;
    BOOLEAN EverReported;  /* port PDO: Plug and Play has seen it */
    BOOLEAN IsTi;
    BOOLEAN StoppedByDrain;
    BOOLEAN SingleDevice;  /* the admitted adapter of single-device naming */
    ULONG DeviceNumber;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    USBSERIAL_PRODUCT_INFO ProductInfo;
    /* Adapter: pipes and configuration (USB transport). */
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    USBD_PIPE_HANDLE BulkIn[4];
    USBD_PIPE_HANDLE BulkOut[4];
    USBD_PIPE_HANDLE InterruptIn;
    USHORT InterruptPacketSize;
    PIRP InterruptIrp;     /* the pending interrupt-in transfer, if any */
    PVOID FamilyData;      /* a family's own adapter state */
    BOOLEAN ControlPipeMode;  /* classic: no bulk pipes, data through vendor requests */
    /* Adapter: pipes being reset. */
    KSPIN_LOCK ResetLock;
    USBD_PIPE_HANDLE ResetPipes[USBSERIAL_RESET_PIPES];
    /* Adapter: classic reception (under DataLock). */
    KSPIN_LOCK DataLock;
    LONG PendingReceive;      /* receive-stream bytes announced and not yet fetched */
    PIRP ReceiveIrp;          /* the receive transfer in flight */
    BOOLEAN ReceiveBusy;      /* a receive transfer is in flight or being built */
    LONG InterruptErrors;     /* halted interrupt transfers in a row */
    BOOLEAN PacketBusy;       /* a data packet is in flight or being built */
    ULONG PacketPort;
    ULONG PacketBytes;        /* data bytes of the packet in flight */
    ULONG LastPortServed;
    ULONG BlockRemaining;     /* receive-stream parser */
    UCHAR ParserState;
    UCHAR ParserByte0;
    UCHAR ParserPort;
    UCHAR ParserCode;
    UCHAR ParserValue;
    /* Port FDO. */
    ULONG ComNumber;
    UNICODE_STRING ComLink;
    UNICODE_STRING ComName;
    UNICODE_STRING NameCopy;
    UNICODE_STRING InterfaceLink;
    BOOLEAN LinkMade;
    BOOLEAN SerialCommWritten;
    BOOLEAN InterfaceRegistered;
    SAVED_LINE_SETTINGS SavedSettings;
    /* Names given at creation. */
    WCHAR DeviceName[USBSERIAL_NAME_CHARS + 1];
    WCHAR LinkName[USBSERIAL_NAME_CHARS + 1];
    WCHAR EventText[USBSERIAL_EVENT_TEXT_CHARS];
    ULONG PortIndex;
    ULONG RemovalCount;
    PDEVICE_OBJECT PortFdo;      /* port PDO: the FDO on it */
    PDEVICE_OBJECT ParentAdapter;
    LIST_ENTRY PdoLink;          /* port PDO: in the driver's port PDO list */
    /* Request accounting. */
    LONG RequestCount;
    KEVENT IdleEvent;
    KEVENT RemoveEvent;
    /* Adapter: port cycling and downloads. */
    BOOLEAN CyclePending;
    LONG CyclePendingWord;
    BOOLEAN DownloadPending;
    KTIMER CycleTimer;
    KDPC CycleDpc;
    /* Adapter: set by a family that runs a reception of its own; the drain and the removal
     * call it to stop that reception (cancel the transfer in flight and wait for it). */
    void (*StopReception)(struct _USBSERIAL_DEVICE_EXTENSION *Adapter);
    /* Adapter: set by a family with work of its own when the adapter leaves full power: the
     * suspend request sent before, and the ports' traffic stopped while it quiesces. */
    void (*Suspend)(struct _USBSERIAL_DEVICE_EXTENSION *Adapter);
    void (*StopPortTraffic)(struct _USBSERIAL_DEVICE_EXTENSION *Adapter);
    /* Power (0 stands for the first state, D0 and S0). */
    ULONG DevicePowerState;
    ULONG SystemPowerState;
    BOOLEAN WaitWakePending;
    PIRP SystemPowerIrp;         /* the system IRP waiting for its device IRP */
    /* Adapter: the keep-alive of the products that need one. */
    volatile LONG KeepAliveArmed;
    volatile LONG KeepAliveRunning;
    KTIMER KeepAliveTimer;
    KDPC KeepAliveDpc;
} USBSERIAL_DEVICE_EXTENSION, *PUSBSERIAL_DEVICE_EXTENSION;

typedef struct _ADAPTER_RECORD {
    LIST_ENTRY Links;
    PDEVICE_OBJECT AdapterDevice;
    PUSBSERIAL_DEVICE_EXTENSION AdapterExtension;
    const PORT_OPERATIONS *Operations[USBSERIAL_MAX_PORTS];
    char Key[USBSERIAL_KEY_CHARS + 1];
    char SerialNumber[USBSERIAL_KEY_CHARS + 1];
    volatile LONG State;
    ULONG PortCount;
    ULONG SerialPortCount;
    volatile LONG OpenPorts;
    BOOLEAN ContinuousReception;
    BOOLEAN InList;
    ULONG PortStates[USBSERIAL_MAX_PORTS];
    KSPIN_LOCK PortLocks[USBSERIAL_MAX_PORTS];
    PPORT_OPEN_CONTEXT Contexts[USBSERIAL_MAX_PORTS];
    PUSBSERIAL_DEVICE_EXTENSION PortFdos[USBSERIAL_MAX_PORTS];
    KSPIN_LOCK Lock;
    volatile LONG PortPdos;
    BOOLEAN RemovedMark;
    BOOLEAN AbsentMark;
    /* The poll of the record's virtual ports, and what frees it with the record. */
    PVOID VirtualPoll;
    void (*FreeVirtualPoll)(struct _ADAPTER_RECORD *Record);
} ADAPTER_RECORD, *PADAPTER_RECORD;

/* The record's adapter while one is there. It is set and cleared under the record's lock, and
 * read without it while the adapter may be leaving (as are the adapter's Removed and Stopped,
 * read with ReadBooleanAcquire): a reader sees the adapter or none, never a torn value. */
static inline PUSBSERIAL_DEVICE_EXTENSION RecordAdapterExtension(const ADAPTER_RECORD *Record)
{
    return (PUSBSERIAL_DEVICE_EXTENSION)ReadPointerAcquire((PVOID const volatile *)&Record->AdapterExtension);
}

/* Driver-wide state. */
typedef struct _USBSERIAL_GLOBALS {
    PDRIVER_OBJECT DriverObject;
    LIST_ENTRY Records;
    KSPIN_LOCK RecordsLock;
    LIST_ENTRY PortPdos;
    KSPIN_LOCK PortPdosLock;
    BOOLEAN AdapterNumbers[USBSERIAL_MAX_ADAPTERS + 1];
    KSPIN_LOCK NumbersLock;
    volatile LONG NextPortNumber;
    /* The software-enumerator filter. */
    PDEVICE_OBJECT SwenumPdo;
    PDEVICE_OBJECT FilterDevice;
    PDRIVER_DISPATCH SavedMajor[IRP_MJ_MAXIMUM_FUNCTION + 1];
    BOOLEAN MajorSaved;
    LONG RelationsRetries;
    /* Service values. */
    ULONG InterruptInterval;
    ULONG ControlSize;
    ULONG ComMappingBasedOnUSBPort;
    ULONG ComMappingSingleDevice;
    ULONG TIDisableSuspend;
    ULONG CyclePortInterval;
    ULONG TarnEventLogLevel;
    ULONG TIIgnoreCpuRev;
    ULONG TIStayInBootMode;
    ULONG MSHighSpeedHubFix;
    ULONG TI_DMA_Timeout_MS;
} USBSERIAL_GLOBALS;

extern USBSERIAL_GLOBALS UsbSerial;

/* Entry and request front end. */
DRIVER_INITIALIZE DriverEntry;
void ReadServiceParameters(PUNICODE_STRING RegistryPath);
void EnterRequest(PUSBSERIAL_DEVICE_EXTENSION Extension);
void LeaveRequest(PUSBSERIAL_DEVICE_EXTENSION Extension);
NTSTATUS ForwardIrpSynchronous(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS FormatUnicode(PUNICODE_STRING Destination, POOL_TYPE Pool, PCSTR Format, ...)
    __attribute__((format(printf, 3, 4)));
NTSTATUS CompleteIrp(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
const PORT_OPERATIONS *PortOperations(PADAPTER_RECORD Record, ULONG PortIndex);

/* Port operations around a port's state. */
NTSTATUS ClosePortContext(PADAPTER_RECORD Record, ULONG PortIndex);
void FreePortContext(PPORT_OPEN_CONTEXT Context);
PPORT_OPEN_CONTEXT TakeClosedContext(PADAPTER_RECORD Record, ULONG PortIndex);
/* The record of a port being closed after its adapter left (the frame then passes the family's
 * close no adapter device): found by its closing context whose port the family opened. */
PADAPTER_RECORD RecordOfClosingPort(ULONG PortIndex);

/* Devices, names and records. */
DRIVER_ADD_DEVICE AddDevice;
NTSTATUS CreatePortPdos(PDEVICE_OBJECT Adapter, PADAPTER_RECORD Record);
NTSTATUS CreatePortsForAdapter(PDEVICE_OBJECT Adapter);
NTSTATUS QueryPortIds(PDEVICE_OBJECT Pdo, PIRP Irp);
NTSTATUS QueryDeviceText(PDEVICE_OBJECT Pdo, PIRP Irp);
/* The hardware id and the text format of a port of the record's adapter. */
void GetPortTypeText(PADAPTER_RECORD Record, ULONG PortIndex, PCSTR *HardwareId, PCSTR *TextFormat);
NTSTATUS StartPortInterfaces(PDEVICE_OBJECT Fdo);
void StopPortInterfaces(PDEVICE_OBJECT Fdo);
void RemovePortDevice(PDEVICE_OBJECT Device);
/* A port FDO's removal in two steps: what it holds of its record (before its PDO, which may
 * take the record with it, is removed), then the device itself. */
void ReleasePortFdo(PDEVICE_OBJECT Fdo);
void DeletePortFdo(PDEVICE_OBJECT Fdo);
BOOLEAN ReleaseAdapterRecord(PADAPTER_RECORD Record);
/* Number of the record's port PDOs that Plug and Play has seen. */
ULONG ReportedPortPdos(PADAPTER_RECORD Record);
void FreeAdapterRecord(PADAPTER_RECORD Record);
void FillPortStatus(PADAPTER_RECORD Record, PUSBSERIAL_PORT_STATUS Status);
PADAPTER_RECORD FindRecordByKey(PCSTR Key);
/* Makes the adapter key safe for device ids and registry paths. */
void SanitizeKey(char *Key);
void LoadDefaultPortSettings(PUSBSERIAL_DEVICE_EXTENSION PortExtension);
void WritePortDeviceKeyValues(PDEVICE_OBJECT Pdo);
void DeleteParentId(PDEVICE_OBJECT Pdo);
void WriteParentId(PDEVICE_OBJECT Device, PUSBSERIAL_DEVICE_EXTENSION Adapter);
void GiveBackAdapterNumber(ULONG Number);

/* Adapter Plug and Play. */
NTSTATUS DispatchPnp(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS StartAdapter(PDEVICE_OBJECT Adapter);
void AdapterDeparture(PUSBSERIAL_DEVICE_EXTENSION Adapter);
void AdapterRemoved(PDEVICE_OBJECT Adapter);
void StopAdapterIo(PDEVICE_OBJECT Adapter);
void QueueCyclePort(PUSBSERIAL_DEVICE_EXTENSION Adapter);
/* Puts every PortReturned port of the record back into PortOpen through slot 13. */
void RestorePorts(PADAPTER_RECORD Record);

/* Power. */
NTSTATUS DispatchPower(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS PortPower(PDEVICE_OBJECT Device, PIRP Irp);

/* Keep-alive of product 0x0247: a string descriptor read every 15 s while the adapter is started. */
#define KEEP_ALIVE_PRODUCT 0x0247
#define KEEP_ALIVE_PERIOD_MS 15000
void InitializeKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter);
void ArmKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter);
/* Stops the timer and waits (passive level) until a read under way has ended. */
void DisarmKeepAlive(PUSBSERIAL_DEVICE_EXTENSION Adapter);

/* Registry, event log and work items. */
NTSTATUS QueryRegistryDword(PCWSTR KeyPath, PCWSTR ValueName, PVOID Output, PULONG Size);
NTSTATUS ReadPortFlags(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Output, PULONG Size);
NTSTATUS ReadPortNameValue(HANDLE DeviceKey, PUNICODE_STRING Output);
void WriteErrorLogEntry(PDEVICE_OBJECT Device, NTSTATUS EventId, PCWSTR Text, ULONG TextBytes);
typedef void DRIVER_WORK_ROUTINE(PDEVICE_OBJECT Device, PVOID CallerPointer);
BOOLEAN QueueDriverWorkItem(PUSBSERIAL_DEVICE_EXTENSION Extension, DRIVER_WORK_ROUTINE *Routine,
                            PVOID CallerPointer, WORK_QUEUE_TYPE QueueType);
NTSTATUS AppendUnicodeRealloc(PUNICODE_STRING String, PCUNICODE_STRING Append, BOOLEAN FreeOld);
PWCHAR DecimalToWide(PWCHAR Output, ULONG Value);

/* USB transport. */
#define URB_TIMEOUT_MS 10000
NTSTATUS SubmitUrbSync(PDEVICE_OBJECT Adapter, PURB Urb);
NTSTATUS SubmitUrbAsync(PDEVICE_OBJECT Adapter, PURB Urb, PIRP *IrpOut, PIO_COMPLETION_ROUTINE Completion,
                        PVOID Context, PVOID CallerValue);
NTSTATUS BuildBulkTransferUrb(PDEVICE_OBJECT Adapter, USBD_PIPE_HANDLE Pipe, PVOID Buffer, ULONG Length,
                              ULONG TransferFlags, PIO_COMPLETION_ROUTINE Completion, PVOID Context,
                              PIRP Irp);
NTSTATUS GetUsbDescriptor(PDEVICE_OBJECT Adapter, UCHAR Type, UCHAR Index, PVOID *Buffer, PULONG Length);
/* The most of a configuration descriptor the driver reads. */
#define USBSERIAL_MAX_CONFIGURATION 4096
NTSTATUS GetConfigurationDescriptor(PDEVICE_OBJECT Adapter, PUSB_CONFIGURATION_DESCRIPTOR *Config, PULONG Length);
NTSTATUS AbortPipe(PDEVICE_OBJECT Adapter, USBD_PIPE_HANDLE Pipe);
/* Called once when a pipe reset has ended; GaveUp is set when the pipe could not be reset. */
typedef void RESET_PIPE_CALLBACK(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, UCHAR CallerByte,
                                 PVOID CallerValue, BOOLEAN GaveUp);
/* Resets a stalled pipe from a work item (at most 6 tries, 32 ms apart); a pipe already being
 * reset gets its callback at once. With Wait, returns after the callback. Passive level. */
void QueueResetPipe(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID Context, USBD_PIPE_HANDLE Pipe, UCHAR CallerByte,
                    RESET_PIPE_CALLBACK *Callback, PVOID CallerValue, BOOLEAN Wait);
/* Slot 3 of the classic family: configuration and pipes. */
NTSTATUS ClassicSelectConfiguration(PDEVICE_OBJECT Adapter);

/* COM naming by USB location and single-device naming. */
NTSTATUS FindUsbLocation(PDEVICE_OBJECT PhysicalDevice, USHORT VendorId, USHORT ProductId, char *Text);
/* A new string descriptor (type 3) with the adapter's location id or single-device id. */
NTSTATUS BuildLocationId(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR *Descriptor, const UCHAR *SerialDescriptor);
ULONG SingleDeviceIndex(const char *Serial);
NTSTATUS AdmitSingleDevice(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Block, ULONG Length);
void ReleaseSingleDevice(PUSBSERIAL_DEVICE_EXTENSION Adapter);
NTSTATUS GetUsbLocationText(PUSBSERIAL_DEVICE_EXTENSION Adapter, char *Output, ULONG Size, PULONG Length);
/* String descriptor Index of the adapter (from the pool, to free with ExFreePool) and its length;
 * index 0 gives no descriptor and length 2. */
NTSTATUS FetchStringDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Index, PUCHAR *Descriptor, PULONG Length);
/* The descriptor of the adapter key: the location id built from Serial (the serial-number
 * descriptor, or null) when COM names follow the USB port or the adapter has no serial number,
 * else the serial-number descriptor fetched anew. */
NTSTATUS FetchKeyDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Serial, PUCHAR *Descriptor,
                            PULONG Length);

/* Wait masks and status events. */
/* Stores a port's handshake settings while its status records may come in: the receive path
 * reads the control handshake (DSR sensitivity) without the control path's lock. */
void StoreHandFlow(PPORT_OPEN_CONTEXT Context, const SERIAL_HANDFLOW *HandFlow);
void ModemStatusToEvents(PPORT_OPEN_CONTEXT Context, UCHAR ModemStatus);
void LineStatusToEvents(PPORT_OPEN_CONTEXT Context, BOOLEAN WithCharacter, UCHAR LineStatus, UCHAR Character);
NTSTATUS SetWaitMask(PPORT_OPEN_CONTEXT Context, PIRP Irp);
NTSTATUS WaitOnMask(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context, PIRP Irp);
void CompleteWaitOnMask(PPORT_OPEN_CONTEXT Context);
DRIVER_CANCEL CancelWaitOnMask;

/* Cancels the port's pending wait on the mask through its cancel routine, if it has one. */
void CancelPendingWaitOnMask(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context);

/* Device control shared by the families. A family gives its handlers; the frame checks the
 * device, the code's kind and the port, runs the waits, notifications and XOFF counters, and
 * completes the request. */
typedef struct _DEVICE_CONTROL_FAMILY {
    /* The context is one of this family's ports; null: every open context is. */
    BOOLEAN (*IsFamilyPort)(PPORT_OPEN_CONTEXT Context);
    NTSTATUS (*AdapterControl)(PSERIAL_CONTROL C, ULONG Code);
    NTSTATUS (*SerialControl)(PSERIAL_CONTROL C, ULONG Code);
    NTSTATUS (*PortPrivateControl)(PSERIAL_CONTROL C, ULONG Code);
    /* Returns STATUS_PENDING when it keeps the request (and its request count). */
    NTSTATUS (*QueueXoffCounter)(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp);
} DEVICE_CONTROL_FAMILY;
NTSTATUS RunDeviceControl(PDEVICE_OBJECT Device, PIRP Irp, const DEVICE_CONTROL_FAMILY *Family);
/* The standard serial codes handled alike: the wait mask, the port's properties and all that
 * SerialStandardControl handles. */
NTSTATUS PortSerialControl(PSERIAL_CONTROL C, ULONG Code);
/* The adapter codes handled alike: USB location, port status, serial number. */
NTSTATUS CommonAdapterControl(PSERIAL_CONTROL C, ULONG Code);
/* Answers with the id-string block that Get builds for the adapter. */
typedef NTSTATUS GET_ID_STRINGS(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID *Block, PULONG Length);
NTSTATUS AnswerIdStrings(PSERIAL_CONTROL C, GET_ID_STRINGS *Get);
/* The port codes handled alike: changing the run-time port flags. */
NTSTATUS CommonPortControl(PSERIAL_CONTROL C, ULONG Code);

/* Requests of a port's write queue. The port device a queued request counts on is kept in the
 * request. */
#define QUEUED_REQUEST_DEVICE(irp) ((irp)->Tail.Overlay.DriverContext[0])
/* The open context of a port device; null for an adapter device or a port without one. */
PPORT_OPEN_CONTEXT PortContextOfDevice(PDEVICE_OBJECT Device);
/* The port FDO extension of a context's port, where its line settings are kept; or null. */
PUSBSERIAL_DEVICE_EXTENSION PortFdoOf(PPORT_OPEN_CONTEXT Context);
/* The length of a write request; 0 for any other request. */
ULONG WriteRequestLength(PIRP Irp);
/* Completes a request of the write queue and releases its count on the port device. */
void FinishQueuedRequest(PIRP Irp, NTSTATUS Status, ULONG_PTR Information);
/* Ends the pending XOFF-counter request with Status, unless something else ended it first. */
void EndXoffCounter(PPORT_OPEN_CONTEXT Context, NTSTATUS Status);
/* Cancel routine of a pending XOFF-counter request. */
DRIVER_CANCEL ClassicCancelXoffCounter;
/* A one-byte write of the driver's own carrying Byte, made from the request that asks for it
 * (its first byte and length 1 while the copy is made); its port device is the context's. Null
 * without memory. */
PIRP PrivateByteWrite(PPORT_OPEN_CONTEXT Context, PIRP Source, UCHAR Byte);

/* Removal notices. */
NTSTATUS QueueNotify(PDEVICE_OBJECT PortDevice, PPORT_OPEN_CONTEXT Context, PIRP Irp);
/* Completes the port's pending notification; with Wait, waits (at most 5 s) until the port is
 * closed. FALSE when the port was still open when the wait ended. */
BOOLEAN NotifyPortRemoval(PADAPTER_RECORD Record, ULONG PortIndex, BOOLEAN Wait);
void NotifyAdapterRemoval(PADAPTER_RECORD Record);
DRIVER_CANCEL CancelNotify;
/* Ends the pending notification and wait of a context about to be freed (cancelled). */
void EndContextRequests(PPORT_OPEN_CONTEXT Context);

/* Multi-unit products: port groups (ports made once every unit started) and unit groups (one
 * restart through the master). */
void InitializeUnitGroups(void);
void FreeUnitGroups(void);
/* The unit number of a TI unit serial ("ABCDEFGHI-n"), else -1. */
LONG UnitIndexFromSerial(PUSBSERIAL_DEVICE_EXTENSION Adapter, PCSTR Serial);
NTSTATUS PortGroupJoin(PCSTR Key, PDEVICE_OBJECT Adapter, PADAPTER_RECORD Record, ULONG Total, ULONG Own,
                       LONG Unit);
void PortGroupRejoin(PADAPTER_RECORD Record);
void PortGroupLeave(PADAPTER_RECORD Record);
NTSTATUS UnitGroupRegister(PCSTR Key, PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Total, ULONG Own, BOOLEAN IsMaster,
                           BOOLEAN RestartNeeded);
LONG UnitGroupRemaining(PCSTR Key);
void UnitGroupTake(PCSTR Key, PUSBSERIAL_DEVICE_EXTENSION *Master, BOOLEAN *RestartNeeded);
void UnitGroupDrop(PCSTR Key);
void UnitGroupForget(PUSBSERIAL_DEVICE_EXTENSION Adapter);

/* Port Plug and Play and the software-enumerator filter. */
NTSTATUS DispatchPortPnp(PDEVICE_OBJECT Device, PIRP Irp);
void AttachSwenumFilter(void);
void DetachSwenumFilter(void);
void RequestSwenumEnumeration(void);
NTSTATUS SwenumFilterDispatch(PDEVICE_OBJECT Device, PIRP Irp);

/* A port's state and open context are set under the port's lock; the receive paths, which may
 * not take that lock (they hold the adapter's data lock), read them with these. */
static inline void SetPortState(PADAPTER_RECORD Record, ULONG Index, ULONG State)
{
    WriteULongRelease(&Record->PortStates[Index], State);
}
static inline ULONG PortStateNow(PADAPTER_RECORD Record, ULONG Index)
{
    return ReadULongAcquire(&Record->PortStates[Index]);
}
static inline void SetPortContext(PADAPTER_RECORD Record, ULONG Index, PPORT_OPEN_CONTEXT Context)
{
    __atomic_store_n(&Record->Contexts[Index], Context, __ATOMIC_RELEASE);
}
static inline PPORT_OPEN_CONTEXT PortContextNow(PADAPTER_RECORD Record, ULONG Index)
{
    return __atomic_load_n(&Record->Contexts[Index], __ATOMIC_ACQUIRE);
}

static inline PUSBSERIAL_DEVICE_EXTENSION DeviceExt(PDEVICE_OBJECT Device)
{
    return (PUSBSERIAL_DEVICE_EXTENSION)Device->DeviceExtension;
}

/* Sleeps at passive level. */
void DelayExecutionMs(ULONG Milliseconds);

#ifdef __cplusplus
}
#endif

#endif
