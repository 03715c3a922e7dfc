/* The private control codes of the USB serial driver and the records they carry, shared by the
 * driver and the configuration utility. Codes 0x800-0xBFF go to an adapter device
 * ("\\.\USBSERIAL%03u"), codes 0xC00-0xFFF to a port (its COM name). All records are
 * little-endian, every field at its natural alignment, so they need no packing (the driver
 * checks their sizes and offsets when it is built). */
#ifndef DRIVER_FRAME_USBSERIALIOCTL_H
#define DRIVER_FRAME_USBSERIALIOCTL_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define USBSERIAL_CODE(function) (0x220000u + (uint32_t)(function) * 4u)
#define USBSERIAL_FUNCTION(code) (((uint32_t)(code) >> 2) & 0xFFFu)
#define USBSERIAL_IS_ADAPTER_FUNCTION(f) ((f) >= 0x800u && (f) <= 0xBFFu)
#define USBSERIAL_IS_PORT_FUNCTION(f) ((f) >= 0xC00u && (f) <= 0xFFFu)

#define IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR USBSERIAL_CODE(0x801)
#define IOCTL_USBSERIAL_GET_CONFIG_DESCRIPTOR USBSERIAL_CODE(0x802)
#define IOCTL_USBSERIAL_READ_MFG_DESCRIPTOR USBSERIAL_CODE(0x805)
#define IOCTL_USBSERIAL_WRITE_MFG_DESCRIPTOR USBSERIAL_CODE(0x806)
#define IOCTL_USBSERIAL_READ_BOOT_DESCRIPTOR USBSERIAL_CODE(0x807)
#define IOCTL_USBSERIAL_GET_STRING_DESCRIPTOR USBSERIAL_CODE(0x808)
#define IOCTL_USBSERIAL_GET_ID_STRINGS USBSERIAL_CODE(0x809)
#define IOCTL_USBSERIAL_GET_PRODUCT_INFO USBSERIAL_CODE(0x80A)
#define IOCTL_USBSERIAL_WRITE_MEMORY USBSERIAL_CODE(0x80B)
#define IOCTL_USBSERIAL_READ_MEMORY USBSERIAL_CODE(0x80C)
#define IOCTL_USBSERIAL_SET_DEBUG_ZONES USBSERIAL_CODE(0x80D)
#define IOCTL_USBSERIAL_GET_DEBUG_ZONES USBSERIAL_CODE(0x80E)
#define IOCTL_USBSERIAL_GET_START_MODE USBSERIAL_CODE(0x80F)
#define IOCTL_USBSERIAL_DOWNLOAD_BUILTIN_FIRMWARE USBSERIAL_CODE(0x810)
#define IOCTL_USBSERIAL_READ_DESCRIPTOR_RECORD USBSERIAL_CODE(0x811)
#define IOCTL_USBSERIAL_GET_DESCRIPTOR_CHAIN_END USBSERIAL_CODE(0x812)
#define IOCTL_USBSERIAL_GET_USB_LOCATION USBSERIAL_CODE(0x813)
#define IOCTL_USBSERIAL_SET_MEMORY_TYPE USBSERIAL_CODE(0x814)
#define IOCTL_USBSERIAL_TI_WRITE_REGISTER USBSERIAL_CODE(0x815)
#define IOCTL_USBSERIAL_TI_READ_REGISTER USBSERIAL_CODE(0x816)
#define IOCTL_USBSERIAL_RESET_DEVICE USBSERIAL_CODE(0x817)
#define IOCTL_USBSERIAL_DOWNLOAD_FIRMWARE USBSERIAL_CODE(0x818)
#define IOCTL_USBSERIAL_TI_BOOT_REQUEST USBSERIAL_CODE(0x819)
#define IOCTL_USBSERIAL_VENDOR_REQUEST USBSERIAL_CODE(0x81A)
#define IOCTL_USBSERIAL_GET_PORT_STATUS USBSERIAL_CODE(0x81B)
#define IOCTL_USBSERIAL_GET_SERIAL_NUMBER USBSERIAL_CODE(0x81D)
#define IOCTL_USBSERIAL_LOOPBACK_ON USBSERIAL_CODE(0xC00)
#define IOCTL_USBSERIAL_LOOPBACK_OFF USBSERIAL_CODE(0xC01)
#define IOCTL_USBSERIAL_WAIT_NOTIFY USBSERIAL_CODE(0xC02)
#define IOCTL_USBSERIAL_MODIFY_PORT_FLAGS USBSERIAL_CODE(0xC03)

/* Product information flags (bytes 4-7). */
#define USBSERIAL_PRODUCT_RS422 0x04u
#define USBSERIAL_PRODUCT_SENSOR 0x40u
#define USBSERIAL_PRODUCT_PER_PORT_INTERFACE 0x80u
#define USBSERIAL_PRODUCT_NO_INTERRUPT_IN 0x800u
/* Feature word (bytes 36-39), bit 0: EEPROM descriptors present. */
#define USBSERIAL_FEATURE_DESCRIPTORS 0x01u

typedef struct _USBSERIAL_PRODUCT_INFO {
    uint16_t ModelCode;
    uint8_t PortCount;
    uint8_t Reserved3;
    uint32_t Flags;
    uint8_t Facts[4];
    uint8_t BootMajor, BootMinor;
    uint16_t BootBuild;
    uint8_t FirmwareMajor, FirmwareMinor;
    uint16_t FirmwareBuild;
    uint8_t ManufactureDate[3];
    uint8_t HardwareType;      /* 0 classic, 1 TI */
    uint8_t BootType;          /* classic: 0xFE or 0xFF, 0 = no download */
    uint8_t ProductByte;
    uint8_t VirtualPortCount;
    uint8_t TotalPortCount;    /* over all units of the product; 0 = PortCount */
    uint32_t ProductWord;
    uint32_t Capabilities;
    uint32_t Features;
} USBSERIAL_PRODUCT_INFO, *PUSBSERIAL_PRODUCT_INFO;

typedef struct _USBSERIAL_PORT_STATUS {
    uint32_t PortIndex;
    uint32_t ComNumber;
    uint8_t Open;
    uint8_t Reserved9[7];
    uint64_t BytesSent;
    uint64_t BytesReceived;
    uint8_t ModemStatus;
    uint8_t ModemControl;
    uint8_t LineControl;
    uint8_t Reserved35;
    uint32_t BreakCount;
    uint32_t OverrunCount;
    uint32_t ParityCount;
    uint32_t FramingCount;
    uint8_t Reserved52[4];
} USBSERIAL_PORT_STATUS, *PUSBSERIAL_PORT_STATUS;

typedef struct _USBSERIAL_MEMORY_BLOCK {
    uint32_t Address;
    uint32_t Length;
    uint8_t Data[1];
} USBSERIAL_MEMORY_BLOCK, *PUSBSERIAL_MEMORY_BLOCK;
#define USBSERIAL_MEMORY_BLOCK_HEADER 8u

typedef struct _USBSERIAL_PORT_FLAG_CHANGE {
    uint32_t AndMask;
    uint32_t OrMask;
} USBSERIAL_PORT_FLAG_CHANGE, *PUSBSERIAL_PORT_FLAG_CHANGE;

typedef struct _USBSERIAL_VENDOR_REQUEST {
    uint8_t bRequest;
    uint8_t Reserved1;
    uint16_t wValue;
    uint16_t wIndex;
    uint8_t Reserved6[2];
    uint32_t TransferFlags;    /* bit 0 device-to-host, bit 1 short transfer allowed */
    uint32_t DataLength;
    uint8_t Data[1];
} USBSERIAL_VENDOR_REQUEST, *PUSBSERIAL_VENDOR_REQUEST;
#define USBSERIAL_VENDOR_REQUEST_HEADER 16u

/* Identification string block: a 16-bit count, then that many NUL-terminated UTF-16LE strings.
 * String 2 is the product name, 3 the adapter key, 7 the USB serial number. */
#define USBSERIAL_ID_PRODUCT_NAME 2
#define USBSERIAL_ID_KEY 3
#define USBSERIAL_ID_SERIAL_NUMBER 7

#ifdef __cplusplus
}
#endif

#endif
