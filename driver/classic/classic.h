/* The classic adapter family: the wire protocol of the maker's firmware (vendor requests,
 * commands, data packets, the receive stream and interrupt records), the adapter start with its
 * firmware download and EEPROM update, the identification strings, configuration selection and
 * reception. */
#ifndef DRIVER_CLASSIC_CLASSIC_H
#define DRIVER_CLASSIC_CLASSIC_H

#include "driver/frame/usbserial.h"
#include "driver/include/tarnportflags.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Vendor requests. */
#define CLASSIC_VREQ_PRODUCT_INFO 1
#define CLASSIC_VREQ_WRITE_RAM 4
#define CLASSIC_VREQ_READ_MEMORY 5
#define CLASSIC_VREQ_WRITE_EEPROM 6
#define CLASSIC_VREQ_EXECUTE 7
#define CLASSIC_VREQ_SEND 10
#define CLASSIC_VREQ_RECEIVE 11

#define CLASSIC_PRODUCT_INFO_REPLY 24
#define CLASSIC_CHUNK 64

/* Capability word (product information bytes 32-35). */
#define CLASSIC_CAP_OPEN 0x0001u
#define CLASSIC_CAP_CLOSE 0x0002u
#define CLASSIC_CAP_DRAIN 0x0004u
#define CLASSIC_CAP_RX_FLOW 0x0008u
#define CLASSIC_CAP_TX_FLOW 0x0010u
#define CLASSIC_CAP_XON_XOFF_CHARS 0x0020u
#define CLASSIC_CAP_RX_PURGE 0x0040u
#define CLASSIC_CAP_BREAK 0x0080u
#define CLASSIC_CAP_MCR 0x0100u
#define CLASSIC_CAP_LCR 0x0200u
#define CLASSIC_CAP_BAUD 0x0400u
#define CLASSIC_CAP_NO_RX_COUNTS 0x0800u
#define CLASSIC_CAP_RX_PENDING_QUERY 0x1000u
#define CLASSIC_CAP_TX_PURGE 0x2000u

/* Feature word (bytes 36-39). */
#define CLASSIC_FEATURE_DESCRIPTORS 0x01u

/* Command registers and extended sub-commands. */
#define CLASSIC_REG_DLL 0
#define CLASSIC_REG_DLM 1
#define CLASSIC_REG_LCR 3
#define CLASSIC_REG_MCR 4
#define CLASSIC_REG_EXTENDED 9
#define CLASSIC_COMMAND(reg, port) ((UCHAR)(0x80 | ((reg) << 3) | ((port) & 7)))

#define CLASSIC_EXT_OPEN 0
#define CLASSIC_EXT_CLOSE 1
#define CLASSIC_EXT_DRAIN 2
#define CLASSIC_EXT_RX_FLOW 3
#define CLASSIC_EXT_TX_FLOW 4
#define CLASSIC_EXT_XON_CHAR 5
#define CLASSIC_EXT_XOFF_CHAR 6
#define CLASSIC_EXT_RX_PURGE 7
#define CLASSIC_EXT_BREAK_ON 8
#define CLASSIC_EXT_BREAK_OFF 9
#define CLASSIC_EXT_RX_PENDING_QUERY 10
#define CLASSIC_EXT_TX_PURGE 11

/* Status records of the receive stream. */
#define CLASSIC_STATUS_LSR 0
#define CLASSIC_STATUS_MSR 1
#define CLASSIC_STATUS_RX_PENDING 2
#define CLASSIC_STATUS_LSR_CHAR 8
#define CLASSIC_STATUS_ACK 9
#define CLASSIC_STATUS_OPEN_REPLY 10
#define CLASSIC_STATUS_PURGE_REPLY 11

#define CLASSIC_MAX_PACKET_DATA 4095

/* EEPROM descriptors. */
#define CLASSIC_MFG_DESCRIPTOR_ADDRESS 0x7C00
#define CLASSIC_MFG_DESCRIPTOR_SIZE 960
#define CLASSIC_BOOT_DESCRIPTOR_ADDRESS 0x7FC0
#define CLASSIC_BOOT_DESCRIPTOR_SIZE 64
#define CLASSIC_MFG_VERSION 770
#define CLASSIC_MFG_PORTS 776
#define CLASSIC_MFG_SLOT0 780
#define CLASSIC_MFG_SLOT1 806
#define CLASSIC_MFG_SLOT2 836
#define CLASSIC_MFG_SLOT3 866

/* A built-in image and the version stored beside it. */
typedef struct _CLASSIC_IMAGE {
    const UCHAR *Data;
    ULONG Size;
    UCHAR Major;
    UCHAR Minor;
    USHORT Build;
} CLASSIC_IMAGE;

extern const CLASSIC_IMAGE ClassicOperationalA;  /* boot type 0xFF */
extern const CLASSIC_IMAGE ClassicOperationalB;  /* boot type 0xFE */
extern const CLASSIC_IMAGE ClassicBootA;
extern const CLASSIC_IMAGE ClassicBootB;
/* The manufacturing descriptor template (version 2); a version-1 adapter's strings are copied
 * into it before it is written, and it keeps them for later adapters. */
extern unsigned char ClassicDescriptorTemplate[CLASSIC_MFG_DESCRIPTOR_SIZE];

/* Wire protocol primitives. */
NTSTATUS ClassicVendorRequest(PUSBSERIAL_DEVICE_EXTENSION Adapter, UCHAR Request, USHORT Value, USHORT Index,
                              ULONG TransferFlags, PVOID Buffer, ULONG Length, USBD_STATUS *UsbStatus);
NTSTATUS ClassicWriteMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Data, ULONG Length, ULONG Address,
                            UCHAR Request);
NTSTATUS ClassicReadMemory(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer, ULONG Length, ULONG Address);
/* The UART divisor for a baud rate; 0 for a rate the adapter cannot run. */
ULONG ClassicBaudDivisor(ULONG Baud);
/* The rate the divisor of a rate runs; a rate of the fixed table runs as the table names it. */
ULONG ClassicBaudRuns(ULONG Baud);

/* Start and firmware. */
NTSTATUS ClassicGetProductInfo(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUSBSERIAL_PRODUCT_INFO Info);
NTSTATUS ClassicGetIdString(PUSBSERIAL_DEVICE_EXTENSION Adapter, PVOID *Block, PULONG Length);
NTSTATUS UpdateClassicBootCode(PUSBSERIAL_DEVICE_EXTENSION Adapter);
NTSTATUS DownloadImageRecords(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Image, ULONG Size, UCHAR Request);
NTSTATUS ReadManufacturingDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer);
NTSTATUS ReadBootDescriptor(PUSBSERIAL_DEVICE_EXTENSION Adapter, PUCHAR Buffer);
/* String n (from 1) of an id block as 8-bit text; Output holds 13 bytes. */
void IdBlockString(char *Output, const UCHAR *Block, ULONG Length, ULONG N);

/* Reception. */
NTSTATUS ClassicStartInterruptPolling(PDEVICE_OBJECT Adapter);
void CancelInterruptTransfer(PUSBSERIAL_DEVICE_EXTENSION Adapter);
/* Polling again after a failed transfer ended it, unless it runs or the adapter is going. */
void ClassicResumeInterruptPolling(PUSBSERIAL_DEVICE_EXTENSION Adapter);
void ClassicStartReceive(PDEVICE_OBJECT Adapter);
/* Parses a piece of the receive stream; the caller holds the adapter's data lock. */
void ClassicParseReceiveStream(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Bytes, ULONG Length);
/* Takes an interrupt record apart: the receive count, and the credit each port gets back. */
void ClassicParseInterruptRecord(const UCHAR *Record, ULONG Length, ULONG PortCount, PULONG ReceiveCount,
                                 ULONG Credit[USBSERIAL_MAX_PORTS]);
void ClassicAddTxCredit(PPORT_OPEN_CONTEXT Context, ULONG Credit);

/* Commands: sent on the bulk-out pipe (or with request 10), waiting for the transfer or not. */
NTSTATUS ClassicSendCommand(PUSBSERIAL_DEVICE_EXTENSION Adapter, const UCHAR *Bytes, ULONG Length, BOOLEAN Wait);
NTSTATUS ClassicExtendedCommand(PPORT_OPEN_CONTEXT Context, UCHAR SubCommand, UCHAR Parameter, BOOLEAN Wait);
/* The record's adapter when it is bound and marked neither removed nor absent, else null. */
PUSBSERIAL_DEVICE_EXTENSION ClassicPresentAdapter(PADAPTER_RECORD Record);

/* Ports: open, close, restore and line settings. */
NTSTATUS ClassicOpenPort(PDEVICE_OBJECT Adapter, ULONG PortIndex);
NTSTATUS ClassicClosePort(PDEVICE_OBJECT Adapter, ULONG PortIndex);
void ClassicFreePort(PPORT_OPEN_CONTEXT Context);
void ClassicRestorePort(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context);
void SaveLineSettings(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicSetBaud(PPORT_OPEN_CONTEXT Context, ULONG Baud);
NTSTATUS ClassicWriteUartRegister(PPORT_OPEN_CONTEXT Context, UCHAR Register, UCHAR Value);
NTSTATUS ClassicSetDtr(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicClrDtr(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicSetRts(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicClrRts(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicLoopbackOn(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicLoopbackOff(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicSetXonXoffChars(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicSetHandflow(PPORT_OPEN_CONTEXT Context, const SERIAL_HANDFLOW *HandFlow);
/* Waits for the port's queued bytes to leave and, with the drain capability, for the adapter's
 * transmit buffer to empty. */
NTSTATUS ClassicDrainPort(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicInternalDeviceControl(PDEVICE_OBJECT Device, PIRP Irp);

/* Control codes, standard and private. */
NTSTATUS ClassicDeviceControl(PDEVICE_OBJECT Device, PIRP Irp);
void ClassicRxPurge(PUSBSERIAL_DEVICE_EXTENSION Adapter, PPORT_OPEN_CONTEXT Context);

/* Transmission. */
void ClassicInitTransmit(PPORT_OPEN_CONTEXT Context, PDEVICE_OBJECT PortDevice);
void ClassicStopTransmitTimers(PPORT_OPEN_CONTEXT Context);
void ClassicTransmitEngine(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicWrite(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS ClassicFlush(PDEVICE_OBJECT Device, PIRP Irp);
void ClassicResetTxCredits(PADAPTER_RECORD Record, PPORT_OPEN_CONTEXT Context);
/* After a failed transfer on the bulk-out pipe: the pipe is reset, and once that has worked
 * interrupt polling and the ports' sending resume. */
void ClassicResetBulkOut(PUSBSERIAL_DEVICE_EXTENSION Adapter);
/* The receive path's part: the purge reply, and the bytes an XOFF counter waits for. */
void ClassicTxPurgeReplied(PPORT_OPEN_CONTEXT Context, ULONG Dropped);
void ClassicXoffCounterReceived(PPORT_OPEN_CONTEXT Context, ULONG Length);
NTSTATUS ClassicCleanup(PDEVICE_OBJECT Device, PIRP Irp);
NTSTATUS ClassicQueueImmediateChar(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp);
NTSTATUS ClassicQueueXoffCounter(PDEVICE_OBJECT Port, PPORT_OPEN_CONTEXT Context, PIRP Irp);
/* Cancels the queued writes, newest first, then the current one. */
void ClassicCancelWrites(PPORT_OPEN_CONTEXT Context);
void ClassicPurgeTransmit(PPORT_OPEN_CONTEXT Context);
/* Ends what is left of the port's writes when it closes. */
void ClassicAbandonWrites(PPORT_OPEN_CONTEXT Context);

/* Reading. */
void ClassicInitRead(PPORT_OPEN_CONTEXT Context);
NTSTATUS ClassicRead(PDEVICE_OBJECT Device, PIRP Irp);
void ClassicCancelReads(PPORT_OPEN_CONTEXT Context);
/* Waits (at most about 200 ms) until the port has no current read. */
void ClassicWaitReadsEnded(PPORT_OPEN_CONTEXT Context);
BOOLEAN ClassicQueryRxPending(PPORT_OPEN_CONTEXT Context);

#ifdef __cplusplus
}
#endif

#endif
