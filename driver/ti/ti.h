/* The TI adapter family: adapters built on a TI USB serial controller whose firmware sits in an
 * I2C EEPROM or is downloaded into RAM. The adapter start with its EEPROM checks and firmware
 * download, memory requests, port commands and configuration records, and the data paths of
 * the serial ports (bulk pipe pair per port, one status pipe per adapter). */
#ifndef DRIVER_TI_TI_H
#define DRIVER_TI_TI_H

#include "driver/frame/usbserial.h"
#include "driver/include/tarnportflags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Start modes (bits 4-5 of the product information's flag word). */
#define TiModeUndecided 0
#define TiModeBoot 1
#define TiModeOperational 2
#define TiModeDownloading 3

/* Vendor requests. */
#define TI_VREQ_RX_FLUSH 0x80
#define TI_VREQ_RESTART 0x81
#define TI_VREQ_BOOT 0x82
#define TI_VREQ_WRITE_REGISTER 0x83
#define TI_VREQ_READ_REGISTER 0x84
#define TI_VREQ_MODEM_STATUS 0x89
#define TI_VREQ_READ_MEMORY 0x92
#define TI_VREQ_WRITE_MEMORY 0x93
#define TI_VREQ_SUSPEND_OFF 0xB1
#define TI_VREQ_SUSPEND_CHANGED 0xB2

/* Port commands. */
#define TI_CMD_CONFIG 5
#define TI_CMD_OPEN 6
#define TI_CMD_CLOSE 7
#define TI_CMD_START 8
#define TI_CMD_PURGE 11
#define TI_CMD_DTR 0x85
#define TI_CMD_RTS 0x86
#define TI_CMD_LOOPBACK 0x87
#define TI_CMD_BREAK 0x88

#define TI_MEMORY_EEPROM 0x82
#define TI_MEMORY_EEPROM_ALT 0x83
#define TI_MEMORY_RAM 3
#define TI_EEPROM_SIZE 0x4000u
#define TI_CHUNK 64u
#define TI_DOWNLOAD_SIZE 0x3E03u
#define TI_DOWNLOAD_CODE 0x3E00u
#define TI_RECORD_BLOCK 0x3E02u
#define TI_MAX_SERIAL_PORTS 4u
#define TI_WRITE_CHUNK 256u
#define TI_READ_CHUNK 64u
#define TI_PORT_BUFFER 2048u

/* EEPROM record types. */
#define TI_RECORD_DESCRIPTOR 0x00
#define TI_RECORD_FIRMWARE 0x02
#define TI_RECORD_FIRMWARE_OLD 0xF2
#define TI_RECORD_FIRMWARE_REV3 0x15

/* The built-in image and the version stored beside it. */
extern const unsigned char TiBuiltinImage[13199];
#define TI_BUILTIN_MAJOR 5
#define TI_BUILTIN_MINOR 30
#define TI_BUILTIN_BUILD 0
#define TI_BUILTIN_LENGTH 13199u

/* The family's adapter state (the adapter extension's FamilyData). */
typedef struct _TI_ADAPTER {
    UCHAR StartMode;
    UCHAR MemoryType;
    UCHAR Signature;
    BOOLEAN SignatureRead;
    volatile LONG DownloadInProgress;
    USBD_PIPE_HANDLE DownloadPipe;
    UCHAR BulkInAddress[TI_MAX_SERIAL_PORTS];
    UCHAR BulkOutAddress[TI_MAX_SERIAL_PORTS];
    UCHAR StatusAddress;
    UCHAR Descriptor[10];
    char UnitSerial[13];
    volatile LONG PortStartLock;
    BOOLEAN BulkOutReset[TI_MAX_SERIAL_PORTS];
    /* The status reception, under StatusLock. */
    KSPIN_LOCK StatusLock;
    PIRP StatusIrp;          /* the status transfer in flight */
    UCHAR ReceptionStop;     /* 0 run, 1 stop asked, 2 stopped */
    BOOLEAN StatusCancelling; /* the stopper cancels the transfer and frees it */
    BOOLEAN StatusDone;       /* the cancelled transfer has come back */
} TI_ADAPTER, *PTI_ADAPTER;

/* The family's port state (the open context's FamilyData). */
typedef struct _TI_PORT {
    BOOLEAN Closing;                      /* received data is dropped */
    PIRP BulkInIrp;                       /* the bulk-in transfer in flight (under the port lock) */
    UCHAR LineState;                      /* bit 0 DTR on, bit 1 RTS on */
    USHORT UartBase;
    USHORT DmaDescriptor;
    ULONG ReadIntervalFloorMs;
    volatile LONG PipeResetsPending;
    /* Reading. */
    BOOLEAN ReadBusy;
    ULONG ReadRequested;
    ULONG ReadRemaining;
    KTIMER TotalTimer;
    KDPC TotalDpc;
    ULONG TotalState;
    KTIMER IntervalTimer;
    KDPC IntervalDpc;
    ULONG IntervalState;
    BOOLEAN LineStatusPending;
    UCHAR PendingLineStatus;
    /* Writing. */
    ULONG ChunkInFlight;
    PIRP TransferIrp;                     /* carries the current write's transfers */
    URB TransferUrb;
    CCHAR TransferStack;
} TI_PORT, *PTI_PORT;

static inline PTI_ADAPTER TiAdapterOf(PUSBSERIAL_DEVICE_EXTENSION Adapter)
{
    return (PTI_ADAPTER)Adapter->FamilyData;
}

static inline PTI_PORT TiPortOf(PPORT_OPEN_CONTEXT Context)
{
    return (PTI_PORT)Context->FamilyData;
}

/* Vendor requests and memory. */
NTSTATUS TiVendorRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Request, USHORT Value, USHORT Index,
                         ULONG TransferFlags, PVOID Buffer, ULONG Length, USBD_STATUS *UsbStatus);
NTSTATUS TiAsyncRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, USHORT Function, UCHAR Request, USHORT Value,
                        USHORT Index);
NTSTATUS TiReadMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, UCHAR MemoryType,
                      PUCHAR Buffer);
NTSTATUS TiReadMemoryBytewise(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, PUCHAR Buffer);
NTSTATUS TiWriteMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, UCHAR MemoryType,
                       const UCHAR *Data);
NTSTATUS TiWriteI2cBytewise(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, const UCHAR *Data);
/* The start mode's read and write of the EEPROM. */
NTSTATUS TiModeRead(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, PUCHAR Buffer);
NTSTATUS TiModeWrite(PUSBSERIAL_DEVICE_EXTENSION Adapter, ULONG Address, ULONG Length, const UCHAR *Data);
BOOLEAN TiSelectI2cMemoryType(PUSBSERIAL_DEVICE_EXTENSION Adapter);
BOOLEAN TiCheckI2cImage(PUSBSERIAL_DEVICE_EXTENSION Adapter);
ULONG TiFindDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Type, PUCHAR Header);
NTSTATUS TiReadAdapterDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Descriptor);
NTSTATUS TiWriteAdapterDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Descriptor);

/* Firmware. */
/* Fills the 15,875-byte download buffer from an image (u16 code length, checksum, code). */
void TiBuildDownloadBuffer(PUCHAR Buffer, const UCHAR *Image, ULONG Length);
void TiBuildFirmwareRecordHeader(PUCHAR Header, PUCHAR Block);
NTSTATUS TiDownloadFirmware(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Image, ULONG Length);

/* Start, configuration and identification (slots 0-3). */
NTSTATUS TiGetIdString(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID *Block, PULONG Length);
NTSTATUS TiGetProductInfo(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUSBSERIAL_PRODUCT_INFO Info);
NTSTATUS TiStartAdapterIo(PDEVICE_OBJECT Adapter);
NTSTATUS TiSelectConfiguration(PDEVICE_OBJECT Adapter);
/* The family's adapter state, made at the first start. */
PTI_ADAPTER TiAdapterState(PUSBSERIAL_DEVICE_EXTENSION Adapter);

/* Ports: commands, configuration, open and close. */
NTSTATUS TiPortCommand(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Command, USHORT PortIndex3, USHORT Parameter,
                       PVOID Data, ULONG Length, USBD_STATUS *UsbStatus);
/* The record's adapter when it is bound and marked neither removed nor absent, else null. */
PUSBSERIAL_DEVICE_EXTENSION TiPresentAdapter(PADAPTER_RECORD Record);
USHORT TiBaudDivisor(ULONG Baud);
/* The rate the divisor of a rate runs (45 for 45.45 baud). */
ULONG TiBaudRuns(ULONG Baud);
void TiBuildConfig(PPORT_OPEN_CONTEXT Context, PUCHAR Record);
NTSTATUS TiSetConfig(PPORT_OPEN_CONTEXT Context, BOOLEAN KeepLines, BOOLEAN HandFlow);
NTSTATUS TiSetDtr(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiClrDtr(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiSetRts(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiClrRts(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiPurgeCommand(PPORT_OPEN_CONTEXT Context, USHORT Mask);
NTSTATUS TiSimpleCommand(PPORT_OPEN_CONTEXT Context, UCHAR Command, USHORT Parameter);
ULONG TiTxBusy(PPORT_OPEN_CONTEXT Context);
void TiWaitTxDrain(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiOpenPort(PDEVICE_OBJECT Adapter, ULONG PortIndex);
NTSTATUS TiClosePort(PDEVICE_OBJECT Adapter, ULONG PortIndex);
void TiFreePort(PPORT_OPEN_CONTEXT Context);
void TiRestorePort(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context);
void TiSaveLineSettings(PPORT_OPEN_CONTEXT Context);

/* Receiving and the status pipe. */
NTSTATUS TiRead(PDEVICE_OBJECT Device, PIRP Irp);
void TiReadEngine(PPORT_OPEN_CONTEXT Context, BOOLEAN Restart);
NTSTATUS TiStartBulkRead(PPORT_OPEN_CONTEXT Context);
void TiStartStatusRead(PUSBSERIAL_DEVICE_EXTENSION Adapter);
/* Stops the status reception: cancels the transfer in flight and waits for it alone. */
void TiStopStatusReception(PUSBSERIAL_DEVICE_EXTENSION Adapter);
void TiCancelReads(PPORT_OPEN_CONTEXT Context);
void TiRxFlush(PPORT_OPEN_CONTEXT Context);
void TiRxFlushAny(PPORT_OPEN_CONTEXT Context);
void TiInitRead(PPORT_OPEN_CONTEXT Context);
void TiStopReadTimers(PPORT_OPEN_CONTEXT Context);

/* Transmitting, purge and cleanup. */
void TiInitTransmit(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT PortDevice);
void TiStopTransmitTimers(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiWrite(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS TiFlush(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS TiCleanup(PDEVICE_OBJECT Device, PIRP Irp);
void TiWriteEngine(PPORT_OPEN_CONTEXT Context);
NTSTATUS TiQueueImmediateChar(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp);
NTSTATUS TiQueueXoffCounter(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp);
NTSTATUS TiPurge(PIRP Irp, PPORT_OPEN_CONTEXT Context, ULONG Mask);
void TiCancelWrites(PPORT_OPEN_CONTEXT Context);
void TiAbortWrite(PPORT_OPEN_CONTEXT Context, PIRP Irp);
/* The receive path's part of an XOFF counter: bytes received while it waits (under the port
 * lock); TRUE when the counter has run out and the request is to end with success. */
BOOLEAN TiXoffCounterReceived(PPORT_OPEN_CONTEXT Context, ULONG Length);

/* Leaving full power. */
void TiSuspend(PUSBSERIAL_DEVICE_EXTENSION Adapter);
void TiStopPortTraffic(PUSBSERIAL_DEVICE_EXTENSION Adapter);

/* Control codes. */
NTSTATUS TiDeviceControl(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS TiInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp);

#ifdef __cplusplus
}
#endif

#endif
