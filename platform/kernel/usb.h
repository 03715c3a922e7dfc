/* The USB driver interface: descriptors, URBs submitted with IOCTL_INTERNAL_USB_SUBMIT_URB,
 * port status and cycling, the hub's device-control codes, and the helpers that build
 * configuration requests and parse descriptors.
 *
 * URBs complete asynchronously (the bus returns STATUS_PENDING and completes from a DPC). A
 * device-to-host transfer that ends short fails with USBD_STATUS_ERROR_SHORT_TRANSFER unless it
 * carries USBD_SHORT_TRANSFER_OK (descriptor requests always accept short data). A stall halts a
 * bulk or interrupt pipe: later transfers fail with USBD_STATUS_ENDPOINT_HALTED until the pipe is
 * reset. Aborting a pipe completes its transfers with USBD_STATUS_CANCELED. */
#ifndef PLATFORM_KERNEL_USB_H
#define PLATFORM_KERNEL_USB_H

#include "platform/kernel/io.h"

#ifdef __cplusplus
extern "C" {
#endif

#pragma pack(push, 1)
/* Lays out the data a USB client driver exchanges with the bus and with hubs, and supplies macros
   that fill in the requests. A driver usually reads the descriptors, picks interfaces from them,
   and submits a select-configuration URB whose interface entries bring back pipe handles. Those
   handles go into the later transfer and pipe requests, so configuration has to come first. Every
   URB variant begins with the same header, whose function code tells which variant applies.
   Descriptors and hub answers are byte-packed because their layout is fixed outside the compiler;
   the URB structures keep natural alignment. */
typedef struct _USB_DEVICE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT bcdUSB;
    UCHAR bDeviceClass;
    UCHAR bDeviceSubClass;
    UCHAR bDeviceProtocol;
    UCHAR bMaxPacketSize0;
    USHORT idVendor;
    USHORT idProduct;
    USHORT bcdDevice;
    UCHAR iManufacturer;
    UCHAR iProduct;
    UCHAR iSerialNumber;
    UCHAR bNumConfigurations;
} USB_DEVICE_DESCRIPTOR, *PUSB_DEVICE_DESCRIPTOR;

/* Nine bytes on the wire. wTotalLength also covers the interface, endpoint and other descriptors
   that follow, so a driver commonly reads these nine bytes first and then asks again with
   wTotalLength as the buffer size. */
typedef struct _USB_CONFIGURATION_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    USHORT wTotalLength;
    UCHAR bNumInterfaces;
    UCHAR bConfigurationValue;
    UCHAR iConfiguration;
    UCHAR bmAttributes;
    /* Counted in units of 2 mA for USB 2.0 devices: 50 means 100 mA. */
    UCHAR MaxPower;
} USB_CONFIGURATION_DESCRIPTOR, *PUSB_CONFIGURATION_DESCRIPTOR;

/* One interface number can occur several times in a configuration, once for each alternate
   setting, so a lookup by number alone may not be enough. */
typedef struct _USB_INTERFACE_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    UCHAR bInterfaceNumber;
    UCHAR bAlternateSetting;
    UCHAR bNumEndpoints;
    UCHAR bInterfaceClass;
    UCHAR bInterfaceSubClass;
    UCHAR bInterfaceProtocol;
    UCHAR iInterface;
} USB_INTERFACE_DESCRIPTOR, *PUSB_INTERFACE_DESCRIPTOR;

/* Packing matters here: the wire size is 7 bytes, but natural alignment of the USHORT would pad
   the structure to 8 and throw off a walk by sizeof. */
typedef struct _USB_ENDPOINT_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    /* Bit 7 is the direction and the low four bits are the endpoint number: 0x81 is endpoint 1 IN,
       0x02 is endpoint 2 OUT. */
    UCHAR bEndpointAddress;
    UCHAR bmAttributes;
    USHORT wMaxPacketSize;
    UCHAR bInterval;
} USB_ENDPOINT_DESCRIPTOR, *PUSB_ENDPOINT_DESCRIPTOR;

/* The text is UTF-16 without a terminating zero, so its length comes from bLength, which includes
   the two header bytes: bLength 6 means (6 - 2) / 2 = 2 characters. */
typedef struct _USB_STRING_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
    WCHAR bString[1];
} USB_STRING_DESCRIPTOR, *PUSB_STRING_DESCRIPTOR;

/* The two bytes shared by the descriptors, enough to walk a buffer of mixed types: check
   bDescriptorType, then advance by bLength. A walk has to reject a bLength of zero, or it never
   moves on. */
typedef struct _USB_COMMON_DESCRIPTOR {
    UCHAR bLength;
    UCHAR bDescriptorType;
} USB_COMMON_DESCRIPTOR, *PUSB_COMMON_DESCRIPTOR;
#pragma pack(pop)

#define USB_DEVICE_DESCRIPTOR_TYPE 0x01
#define USB_CONFIGURATION_DESCRIPTOR_TYPE 0x02
#define USB_STRING_DESCRIPTOR_TYPE 0x03
#define USB_INTERFACE_DESCRIPTOR_TYPE 0x04
#define USB_ENDPOINT_DESCRIPTOR_TYPE 0x05
#define USB_ENDPOINT_TYPE_MASK 0x03
#define USB_ENDPOINT_TYPE_CONTROL 0x00
#define USB_ENDPOINT_TYPE_ISOCHRONOUS 0x01
#define USB_ENDPOINT_TYPE_BULK 0x02
#define USB_ENDPOINT_TYPE_INTERRUPT 0x03
#define USB_ENDPOINT_DIRECTION_MASK 0x80
/* Yields 0x80 or 0, not 1 or 0, so test it against zero and don't compare it with TRUE. */
#define USB_ENDPOINT_DIRECTION_IN(a) ((a) & USB_ENDPOINT_DIRECTION_MASK)
#define USB_FEATURE_ENDPOINT_STALL 0x0000
#define USB_FEATURE_REMOTE_WAKEUP 0x0001

/* Standard request codes, as the bus sends them to devices. */
#define USB_REQUEST_GET_STATUS 0x00
#define USB_REQUEST_CLEAR_FEATURE 0x01
#define USB_REQUEST_SET_FEATURE 0x03
#define USB_REQUEST_SET_ADDRESS 0x05
#define USB_REQUEST_GET_DESCRIPTOR 0x06
#define USB_REQUEST_SET_DESCRIPTOR 0x07
#define USB_REQUEST_GET_CONFIGURATION 0x08
#define USB_REQUEST_SET_CONFIGURATION 0x09

/* Signed on purpose: the error codes have the top bit set and so are negative, which USBD_SUCCESS
   and USBD_ERROR rely on. The top two bits give the class that the other two tests look at. */
typedef LONG USBD_STATUS;
#define USBD_STATUS_SUCCESS ((USBD_STATUS)0x00000000L)
#define USBD_STATUS_PENDING ((USBD_STATUS)0x40000000L)
#define USBD_STATUS_CRC ((USBD_STATUS)0xC0000001L)
#define USBD_STATUS_BTSTUFF ((USBD_STATUS)0xC0000002L)
#define USBD_STATUS_DATA_TOGGLE_MISMATCH ((USBD_STATUS)0xC0000003L)
#define USBD_STATUS_STALL_PID ((USBD_STATUS)0xC0000004L)
#define USBD_STATUS_DEV_NOT_RESPONDING ((USBD_STATUS)0xC0000005L)
#define USBD_STATUS_DATA_OVERRUN ((USBD_STATUS)0xC0000008L)
#define USBD_STATUS_DATA_UNDERRUN ((USBD_STATUS)0xC0000009L)
#define USBD_STATUS_BABBLE_DETECTED ((USBD_STATUS)0xC0000012L)
#define USBD_STATUS_ENDPOINT_HALTED ((USBD_STATUS)0xC0000030L)
#define USBD_STATUS_INVALID_URB_FUNCTION ((USBD_STATUS)0x80000200L)
#define USBD_STATUS_INVALID_PARAMETER ((USBD_STATUS)0x80000300L)
#define USBD_STATUS_ERROR_BUSY ((USBD_STATUS)0x80000400L)
#define USBD_STATUS_REQUEST_FAILED ((USBD_STATUS)0x80000500L)
#define USBD_STATUS_INVALID_PIPE_HANDLE ((USBD_STATUS)0x80000600L)
#define USBD_STATUS_ERROR_SHORT_TRANSFER ((USBD_STATUS)0x80000900L)
#define USBD_STATUS_DEVICE_GONE ((USBD_STATUS)0xC0007000L)
/* Not negative, so USBD_SUCCESS holds for it and USBD_ERROR does not. Code that must tell an
   aborted transfer from a finished one has to compare with this value. */
#define USBD_STATUS_CANCELED ((USBD_STATUS)0x00010000L)
/* Also true for USBD_STATUS_PENDING, which is positive, so it says something about the outcome
   only once the URB has completed. */
#define USBD_SUCCESS(Status) ((USBD_STATUS)(Status) >= 0)
/* The cast to ULONG keeps the shift from copying the sign bit: 0x40000000 gives 1, whereas
   0xC0000004 gives 3. */
#define USBD_PENDING(Status) ((ULONG)(Status) >> 30 == 1)
#define USBD_ERROR(Status) ((USBD_STATUS)(Status) < 0)
/* Matches the 0xC class of errors. USBD_STATUS_ERROR_SHORT_TRANSFER, 0x80000900, shifts down to 2,
   so it is an error but not a halt. */
#define USBD_HALTED(Status) ((ULONG)(Status) >> 30 == 3)

/* Zero, so it can't be tested with a bit mask; OUT is the absence of USBD_TRANSFER_DIRECTION_IN.
   An IN transfer that accepts short data has flags 1 | 2 = 3. */
#define USBD_TRANSFER_DIRECTION_OUT 0
#define USBD_TRANSFER_DIRECTION_IN 1
#define USBD_SHORT_TRANSFER_OK 2
#define USBD_START_ISO_TRANSFER_ASAP 4
#define USBD_DEFAULT_PIPE_TRANSFER 8

/* Port status is a bit mask: a device that is present and usable shows 3, while 2 alone means
   connected but not enabled. */
#define USBD_PORT_ENABLED 0x00000001
#define USBD_PORT_CONNECTED 0x00000002

typedef PVOID USBD_PIPE_HANDLE;
typedef PVOID USBD_CONFIGURATION_HANDLE;
typedef PVOID USBD_INTERFACE_HANDLE;

/* The values equal the type bits of an endpoint's bmAttributes, so (bmAttributes &
   USB_ENDPOINT_TYPE_MASK) converts directly: 0x02 is bulk in both. */
typedef enum _USBD_PIPE_TYPE {
    UsbdPipeTypeControl = 0,
    UsbdPipeTypeIsochronous = 1,
    UsbdPipeTypeBulk = 2,
    UsbdPipeTypeInterrupt = 3
} USBD_PIPE_TYPE;

typedef struct _USBD_PIPE_INFORMATION {
    USHORT MaximumPacketSize;
    UCHAR EndpointAddress;
    UCHAR Interval;
    USBD_PIPE_TYPE PipeType;
    /* The handle that pipe and transfer URBs carry in their own PipeHandle field. It belongs to
       the selected configuration, so it must not be used after another one is selected. */
    USBD_PIPE_HANDLE PipeHandle;
    ULONG MaximumTransferSize;
    ULONG PipeFlags;
} USBD_PIPE_INFORMATION, *PUSBD_PIPE_INFORMATION;

/* Variable in size: Pipes is declared with one element but holds NumberOfPipes of them. Length is
   the size in bytes of this entry, and adding it to the entry's address leads to the next
   interface in a select-configuration URB. */
typedef struct _USBD_INTERFACE_INFORMATION {
    USHORT Length;
    UCHAR InterfaceNumber;
    UCHAR AlternateSetting;
    UCHAR Class;
    UCHAR SubClass;
    UCHAR Protocol;
    UCHAR Reserved;
    USBD_INTERFACE_HANDLE InterfaceHandle;
    ULONG NumberOfPipes;
    USBD_PIPE_INFORMATION Pipes[1];
} USBD_INTERFACE_INFORMATION, *PUSBD_INTERFACE_INFORMATION;

/* The caller supplies the descriptor and receives Interface. The array needs one entry more than
   the interfaces chosen, for the terminator: two interfaces take three entries. */
typedef struct _USBD_INTERFACE_LIST_ENTRY {
    PUSB_INTERFACE_DESCRIPTOR InterfaceDescriptor;
    PUSBD_INTERFACE_INFORMATION Interface;
} USBD_INTERFACE_LIST_ENTRY, *PUSBD_INTERFACE_LIST_ENTRY;

/* URB function codes. */
#define URB_FUNCTION_SELECT_CONFIGURATION 0x0000
#define URB_FUNCTION_SELECT_INTERFACE 0x0001
#define URB_FUNCTION_ABORT_PIPE 0x0002
#define URB_FUNCTION_CONTROL_TRANSFER 0x0008
#define URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER 0x0009
#define URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE 0x000B
#define URB_FUNCTION_SET_DESCRIPTOR_TO_DEVICE 0x000C
#define URB_FUNCTION_SET_FEATURE_TO_DEVICE 0x000D
#define URB_FUNCTION_SET_FEATURE_TO_INTERFACE 0x000E
#define URB_FUNCTION_SET_FEATURE_TO_ENDPOINT 0x000F
#define URB_FUNCTION_CLEAR_FEATURE_TO_DEVICE 0x0010
#define URB_FUNCTION_CLEAR_FEATURE_TO_INTERFACE 0x0011
#define URB_FUNCTION_CLEAR_FEATURE_TO_ENDPOINT 0x0012
#define URB_FUNCTION_GET_STATUS_FROM_DEVICE 0x0013
#define URB_FUNCTION_GET_STATUS_FROM_INTERFACE 0x0014
#define URB_FUNCTION_GET_STATUS_FROM_ENDPOINT 0x0015
#define URB_FUNCTION_VENDOR_DEVICE 0x0017
#define URB_FUNCTION_VENDOR_INTERFACE 0x0018
#define URB_FUNCTION_VENDOR_ENDPOINT 0x0019
#define URB_FUNCTION_CLASS_DEVICE 0x001A
#define URB_FUNCTION_CLASS_INTERFACE 0x001B
#define URB_FUNCTION_CLASS_ENDPOINT 0x001C
/* Does both halves of recovering from a stall, resetting the host's side of the pipe and clearing
   the halt on the device. Codes 0x0030 and 0x0031 further down do one half each. */
#define URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL 0x001E
#define URB_FUNCTION_RESET_PIPE URB_FUNCTION_SYNC_RESET_PIPE_AND_CLEAR_STALL
#define URB_FUNCTION_CLASS_OTHER 0x001F
#define URB_FUNCTION_VENDOR_OTHER 0x0020
#define URB_FUNCTION_SYNC_RESET_PIPE 0x0030
#define URB_FUNCTION_SYNC_CLEAR_STALL 0x0031

/* Declared early because the variants below hold UrbLink pointers to the union, which can't be
   defined until they are complete. */
struct _URB;

/* First in each variant, so Function can be read through UrbHeader before the variant is known.
   Length is 16 bits wide, which limits a URB to 65535 bytes. Status is the USB result, kept apart
   from the NTSTATUS of the IRP that carries the URB. */
typedef struct _URB_HEADER {
    USHORT Length;
    USHORT Function;
    USBD_STATUS Status;
    PVOID UsbdDeviceHandle;
    ULONG UsbdFlags;
} URB_HEADER;

/* Working space for the layers below. A client driver reserves the room by using the full
   structure and keeps nothing of its own in it. */
typedef struct _URB_HCD_AREA {
    PVOID Reserved8[8];
} URB_HCD_AREA;

struct _URB_SELECT_CONFIGURATION {
    struct _URB_HEADER Hdr;
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor;
    USBD_CONFIGURATION_HANDLE ConfigurationHandle;
    /* Only the first interface entry. Further ones follow it in memory, each starting where the
       previous one's Length ends, so the URB can be larger than this structure. */
    USBD_INTERFACE_INFORMATION Interface;
};

struct _URB_PIPE_REQUEST {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG Reserved;
};

struct _URB_BULK_OR_INTERRUPT_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    /* Since the count transferred replaces the buffer length, a URB that is used again needs this
       field set again. If 10 bytes arrived in a 64-byte buffer, resubmitting it unchanged would
       offer just 10. */
    ULONG TransferBufferLength; /* in: the buffer's length; out: bytes transferred */
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
};

struct _URB_CONTROL_TRANSFER {
    struct _URB_HEADER Hdr;
    USBD_PIPE_HANDLE PipeHandle;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    /* The eight setup bytes as they go on the wire: request type, request, then value, index and
       length as little-endian 16-bit fields. The specialised control variants below have their own
       fields at this same position. */
    UCHAR SetupPacket[8];
};

/* The reserved fields stand where the transfer variants have PipeHandle and TransferFlags, which
   keeps the buffer fields, UrbLink and hca at the same offsets in all of them. */
struct _URB_CONTROL_DESCRIPTOR_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved1;
    /* Index and DescriptorType together sit where a setup packet has its 16-bit value, index in
       the low byte. Descriptor type 1 with index 0 therefore reads as 0x0100. */
    UCHAR Index;
    UCHAR DescriptorType;
    USHORT LanguageId;
    USHORT Reserved2;
};

/* Serves class as well as vendor requests; Hdr.Function decides which, and who the recipient is.
   Direction comes from TransferFlags. */
struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG TransferFlags;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    UCHAR RequestTypeReservedBits;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Reserved1;
};

/* Feature requests have no data stage, so the places of the buffer fields are reserved. They
   remain in the layout to keep UrbLink and hca where the other control variants have them. */
struct _URB_CONTROL_FEATURE_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved2;
    ULONG Reserved3;
    PVOID Reserved4;
    PMDL Reserved5;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    USHORT Reserved0;
    USHORT FeatureSelector;
    USHORT Index;
    USHORT Reserved1;
};

struct _URB_CONTROL_GET_STATUS_REQUEST {
    struct _URB_HEADER Hdr;
    PVOID Reserved;
    ULONG Reserved0;
    ULONG TransferBufferLength;
    PVOID TransferBuffer;
    PMDL TransferBufferMDL;
    struct _URB *UrbLink;
    struct _URB_HCD_AREA hca;
    /* Fills the four bytes that hold request type, request and value in the vendor variant, so
       that Index lands at the same offset. */
    UCHAR Reserved1[4];
    USHORT Index;
    USHORT Reserved2;
};

/* Sized for its largest member, which is enough for any fixed-size request. A select-configuration
   URB with several interfaces or pipes can exceed sizeof(URB) and has to be allocated by its
   computed size. */
typedef struct _URB {
    union {
        struct _URB_HEADER UrbHeader;
        struct _URB_SELECT_CONFIGURATION UrbSelectConfiguration;
        struct _URB_PIPE_REQUEST UrbPipeRequest;
        struct _URB_BULK_OR_INTERRUPT_TRANSFER UrbBulkOrInterruptTransfer;
        struct _URB_CONTROL_TRANSFER UrbControlTransfer;
        struct _URB_CONTROL_DESCRIPTOR_REQUEST UrbControlDescriptorRequest;
        struct _URB_CONTROL_VENDOR_OR_CLASS_REQUEST UrbControlVendorClassRequest;
        struct _URB_CONTROL_FEATURE_REQUEST UrbControlFeatureRequest;
        struct _URB_CONTROL_GET_STATUS_REQUEST UrbControlGetStatusRequest;
    };
} URB, *PURB;

/* One pipe is already part of the structure, so three endpoints add two more. */
#define GET_USBD_INTERFACE_SIZE(numEndpoints) \
    (sizeof(USBD_INTERFACE_INFORMATION) + sizeof(USBD_PIPE_INFORMATION) * ((numEndpoints) - 1))
/* The URB contains one interface, and each interface structure contains one pipe. For 2 interfaces
   with 5 pipes in total this adds 1 interface and 5 - 2 = 3 pipes. */
#define GET_SELECT_CONFIGURATION_REQUEST_SIZE(totalInterfaces, totalPipes)                      \
    (sizeof(struct _URB_SELECT_CONFIGURATION) +                                               \
     ((totalInterfaces) - 1) * sizeof(USBD_INTERFACE_INFORMATION) +                           \
     ((totalPipes) - (totalInterfaces)) * sizeof(USBD_PIPE_INFORMATION))

/* Writes the listed fields and leaves the rest, such as Status and hca, as they were, so a new URB
   is best zeroed first. The urb argument is evaluated many times and must have no side effects.
   The do/while form lets the macro act as one statement after an if. */
#define UsbBuildGetDescriptorRequest(urb, length, descriptorType, descriptorIndex, languageId,      \
                                     transferBuffer, transferBufferMDL, transferBufferLength, link) \
    do {                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_GET_DESCRIPTOR_FROM_DEVICE;                   \
        (urb)->UrbHeader.Length = (USHORT)(length);                                            \
        (urb)->UrbControlDescriptorRequest.TransferBufferLength = (transferBufferLength);      \
        (urb)->UrbControlDescriptorRequest.TransferBufferMDL = (transferBufferMDL);            \
        (urb)->UrbControlDescriptorRequest.TransferBuffer = (transferBuffer);                  \
        (urb)->UrbControlDescriptorRequest.DescriptorType = (descriptorType);                  \
        (urb)->UrbControlDescriptorRequest.Index = (descriptorIndex);                          \
        (urb)->UrbControlDescriptorRequest.LanguageId = (languageId);                          \
        (urb)->UrbControlDescriptorRequest.UrbLink = (link);                                   \
    } while (0)

/* The direction is not derived from the pipe handle; the caller puts it in transferFlags. The data
   is given either as transferBuffer or as transferBufferMDL, with NULL for the other. */
#define UsbBuildInterruptOrBulkTransferRequest(urb, length, pipeHandle, transferBuffer,            \
                                               transferBufferMDL, transferBufferLength,           \
                                               transferFlags, link)                              \
    do {                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_BULK_OR_INTERRUPT_TRANSFER;                   \
        (urb)->UrbHeader.Length = (USHORT)(length);                                            \
        (urb)->UrbBulkOrInterruptTransfer.PipeHandle = (pipeHandle);                           \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferLength = (transferBufferLength);       \
        (urb)->UrbBulkOrInterruptTransfer.TransferBufferMDL = (transferBufferMDL);             \
        (urb)->UrbBulkOrInterruptTransfer.TransferBuffer = (transferBuffer);                   \
        (urb)->UrbBulkOrInterruptTransfer.TransferFlags = (transferFlags);                     \
        (urb)->UrbBulkOrInterruptTransfer.UrbLink = (link);                                    \
    } while (0)

/* Despite the name it builds class requests too: cmd is stored as the function code, so
   URB_FUNCTION_CLASS_INTERFACE works as well as URB_FUNCTION_VENDOR_DEVICE. */
#define UsbBuildVendorRequest(urb, cmd, length, transferFlags, reservedBits, request, value, index, \
                              transferBuffer, transferBufferMDL, transferBufferLength, link)       \
    do {                                                                                       \
        (urb)->UrbHeader.Function = (cmd);                                                     \
        (urb)->UrbHeader.Length = (USHORT)(length);                                            \
        (urb)->UrbControlVendorClassRequest.TransferBufferLength = (transferBufferLength);     \
        (urb)->UrbControlVendorClassRequest.TransferBufferMDL = (transferBufferMDL);           \
        (urb)->UrbControlVendorClassRequest.TransferBuffer = (transferBuffer);                 \
        (urb)->UrbControlVendorClassRequest.RequestTypeReservedBits = (reservedBits);          \
        (urb)->UrbControlVendorClassRequest.Request = (request);                               \
        (urb)->UrbControlVendorClassRequest.Value = (value);                                   \
        (urb)->UrbControlVendorClassRequest.Index = (index);                                   \
        (urb)->UrbControlVendorClassRequest.TransferFlags = (transferFlags);                   \
        (urb)->UrbControlVendorClassRequest.UrbLink = (link);                                  \
    } while (0)

/* Sets the length itself, unlike the other builders. The op code selects set or clear and the
   recipient; for an endpoint recipient, index is the endpoint address, such as 0x81. */
#define UsbBuildFeatureRequest(urb, op, featureSelector, index, link)                            \
    do {                                                                                       \
        (urb)->UrbHeader.Function = (op);                                                      \
        (urb)->UrbHeader.Length = sizeof(struct _URB_CONTROL_FEATURE_REQUEST);                 \
        (urb)->UrbControlFeatureRequest.FeatureSelector = (featureSelector);                   \
        (urb)->UrbControlFeatureRequest.Index = (index);                                       \
        (urb)->UrbControlFeatureRequest.UrbLink = (link);                                      \
    } while (0)

/* Fills the header and the descriptor pointer but none of the interface entries, which the caller
   still has to complete. The length should be that of the whole request, from
   GET_SELECT_CONFIGURATION_REQUEST_SIZE, not sizeof(URB). */
#define UsbBuildSelectConfigurationRequest(urb, length, configurationDescriptor)                 \
    do {                                                                                       \
        (urb)->UrbHeader.Function = URB_FUNCTION_SELECT_CONFIGURATION;                         \
        (urb)->UrbHeader.Length = (USHORT)(length);                                            \
        (urb)->UrbSelectConfiguration.ConfigurationDescriptor = (configurationDescriptor);     \
    } while (0)

/* Configuration helpers. The requests come from pool (tag "USBD"); free them with ExFreePool. */
PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(
    PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PVOID StartPosition, LONG InterfaceNumber,
    LONG AlternateSetting, LONG InterfaceClass, LONG InterfaceSubClass, LONG InterfaceProtocol);
/* The result points into DescriptorBuffer, so the buffer must outlive it. To find the next match,
   start again behind the last one by its bLength; starting at the match itself would return it
   again. */
PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID DescriptorBuffer, ULONG TotalLength,
                                             PVOID StartPosition, LONG DescriptorType);
/* A select-configuration URB for the interfaces of the list (ended by an entry without a
 * descriptor); each entry's Interface points into the URB. */
PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor,
                                       PUSBD_INTERFACE_LIST_ENTRY InterfaceList);
/* The same for every interface of the configuration (alternate setting 0); *Siz is the URB's
 * size. */
PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR ConfigurationDescriptor, PUSHORT Siz);

/* Internal control codes of the USB stack. */
#define IOCTL_INTERNAL_USB_SUBMIT_URB CTL_CODE(FILE_DEVICE_USB, 0, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_INTERNAL_USB_RESET_PORT CTL_CODE(FILE_DEVICE_USB, 1, METHOD_NEITHER, FILE_ANY_ACCESS)
#define IOCTL_INTERNAL_USB_GET_PORT_STATUS CTL_CODE(FILE_DEVICE_USB, 4, METHOD_NEITHER, FILE_ANY_ACCESS)
/* Acts like unplugging the device and plugging it back in: the device is enumerated anew, so the
   driver must expect its present device object to be removed. */
#define IOCTL_INTERNAL_USB_CYCLE_PORT CTL_CODE(FILE_DEVICE_USB, 7, METHOD_NEITHER, FILE_ANY_ACCESS)

/* Device-control codes of host controllers ("\DosDevices\HCD<n>") and hubs (opened by the link
 * name a controller or hub reports, with "\DosDevices\" in front). Answers with a name carry
 * ActualLength, the size of the whole answer; a buffer smaller than that gets the fixed part. */
#define IOCTL_USB_GET_ROOT_HUB_NAME CTL_CODE(FILE_DEVICE_USB, 258, METHOD_BUFFERED, FILE_ANY_ACCESS)
/* Has the same function number as IOCTL_USB_GET_ROOT_HUB_NAME and therefore the same value. The
   device that receives it, hub or host controller, decides the meaning, and the two can't be
   separate cases of one switch. */
#define IOCTL_USB_GET_NODE_INFORMATION CTL_CODE(FILE_DEVICE_USB, 258, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_INFORMATION CTL_CODE(FILE_DEVICE_USB, 259, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_NAME CTL_CODE(FILE_DEVICE_USB, 261, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define IOCTL_USB_GET_NODE_CONNECTION_DRIVERKEY_NAME CTL_CODE(FILE_DEVICE_USB, 264, METHOD_BUFFERED, FILE_ANY_ACCESS)

#pragma pack(push, 1)
/* A caller can ask first with this structure alone, then allocate ActualLength bytes and ask
   again. ActualLength includes the four bytes of the field itself, so it is not the length of the
   name. */
typedef struct _USB_ROOT_HUB_NAME {
    ULONG ActualLength;
    WCHAR RootHubName[1];
} USB_ROOT_HUB_NAME, *PUSB_ROOT_HUB_NAME;

/* Packing puts wHubCharacteristics at the odd offset 3, so don't take its address as an ordinary
   USHORT pointer on machines that need alignment. */
typedef struct _USB_HUB_DESCRIPTOR {
    UCHAR bDescriptorLength;
    UCHAR bDescriptorType;
    UCHAR bNumberOfPorts;
    USHORT wHubCharacteristics;
    UCHAR bPowerOnToPowerGood;
    UCHAR bHubControlCurrent;
    UCHAR bRemoveAndPowerMask[64];
} USB_HUB_DESCRIPTOR, *PUSB_HUB_DESCRIPTOR;

typedef struct _USB_HUB_INFORMATION {
    USB_HUB_DESCRIPTOR HubDescriptor;
    BOOLEAN HubIsBusPowered;
} USB_HUB_INFORMATION, *PUSB_HUB_INFORMATION;

typedef enum _USB_HUB_NODE { UsbHub = 0, UsbMIParent = 1 } USB_HUB_NODE;

/* NodeType tells whether the union holds anything meaningful: HubInformation goes with UsbHub, and
   there is no member for UsbMIParent. */
typedef struct _USB_NODE_INFORMATION {
    USB_HUB_NODE NodeType;
    union {
        USB_HUB_INFORMATION HubInformation;
    } u;
} USB_NODE_INFORMATION, *PUSB_NODE_INFORMATION;

typedef enum _USB_CONNECTION_STATUS {
    NoDeviceConnected = 0,
    DeviceConnected = 1,
    DeviceFailedEnumeration = 2,
    DeviceGeneralFailure = 3,
    DeviceCausedOvercurrent = 4,
    DeviceNotEnoughPower = 5
} USB_CONNECTION_STATUS;

/* ConnectionIndex is set by the caller to a port number, counted from 1 up to the hub's
   bNumberOfPorts. Check ConnectionStatus before using the descriptor, since an empty port has no
   device to describe. Packed, the structure takes 35 bytes; natural alignment would make it 36 and
   move the fields after DeviceIsHub. */
typedef struct _USB_NODE_CONNECTION_INFORMATION {
    ULONG ConnectionIndex;
    USB_DEVICE_DESCRIPTOR DeviceDescriptor;
    UCHAR CurrentConfigurationValue;
    BOOLEAN LowSpeed;
    BOOLEAN DeviceIsHub;
    USHORT DeviceAddress;
    ULONG NumberOfOpenPipes;
    USB_CONNECTION_STATUS ConnectionStatus;
} USB_NODE_CONNECTION_INFORMATION, *PUSB_NODE_CONNECTION_INFORMATION;

/* Carries the port number in and the name out in the same buffer, so ConnectionIndex must be set
   again if a larger buffer is allocated for the second call. */
typedef struct _USB_NODE_CONNECTION_NAME {
    ULONG ConnectionIndex;
    ULONG ActualLength;
    WCHAR NodeName[1];
} USB_NODE_CONNECTION_NAME, *PUSB_NODE_CONNECTION_NAME;

/* The name identifies the device's driver key below Control\Class in the registry, in the form of
   a class GUID, a backslash and a number such as 0012. It lets a program match a port with an
   installed device. */
typedef struct _USB_NODE_CONNECTION_DRIVERKEY_NAME {
    ULONG ConnectionIndex;
    ULONG ActualLength;
    WCHAR DriverKeyName[1];
} USB_NODE_CONNECTION_DRIVERKEY_NAME, *PUSB_NODE_CONNECTION_DRIVERKEY_NAME;
#pragma pack(pop)

/* The interface class of hubs, under which root and external hubs register their names. */
DEFINE_GUID(GUID_DEVINTERFACE_USB_HUB, 0xf18a0e88, 0xc30c, 0x11d0, 0x88, 0x15, 0x00, 0xa0, 0xc9, 0x06, 0xbe, 0xd8);

#ifdef __cplusplus
}
#endif

#endif
