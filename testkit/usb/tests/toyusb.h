// A toy USB function driver for the bus tests: it starts its device (descriptors, configuration),
// and offers control codes that turn into URBs, so that tests drive URB round trips from a
// program's side. Every answer starts with the request's NTSTATUS and the URB's USBD status
// (two LONGs), then the data; the control request itself succeeds.
#pragma once

#include "platform/kernel/kernel.h"
#include "platform/kernel/usb.h"

#define TOYUSB_IOCTL(n) CTL_CODE(FILE_DEVICE_UNKNOWN, 0x900 + (n), METHOD_BUFFERED, FILE_ANY_ACCESS)
#define TOYUSB_VENDOR TOYUSB_IOCTL(0)     // in: ToyVendor (+ data out); out: status, data in
#define TOYUSB_WRITE TOYUSB_IOCTL(1)      // in: data for the bulk-out pipe
#define TOYUSB_READ TOYUSB_IOCTL(2)       // in: ULONG flags; out: status, data (10 s limit)
#define TOYUSB_ABORT_IN TOYUSB_IOCTL(3)
#define TOYUSB_RESET_IN TOYUSB_IOCTL(4)
#define TOYUSB_RESET_OUT TOYUSB_IOCTL(5)
#define TOYUSB_HALT_OUT TOYUSB_IOCTL(6)   // SET_FEATURE(ENDPOINT_HALT) on the bulk-out endpoint
#define TOYUSB_PORT_STATUS TOYUSB_IOCTL(7)
#define TOYUSB_CYCLE TOYUSB_IOCTL(8)
#define TOYUSB_LOCATION TOYUSB_IOCTL(9)   // out: status, the location text of the hub walk
#define TOYUSB_PIPES TOYUSB_IOCTL(10)     // out: status, ToyPipes

#pragma pack(push, 1)
struct ToyVendor {
    UCHAR request;
    USHORT value;
    USHORT index;
    ULONG flags;   // USBD_TRANSFER_DIRECTION_IN, USBD_SHORT_TRANSFER_OK
    ULONG length;  // bytes to read (in) or of data that follows (out)
};
struct ToyPipes {
    UCHAR bulkIn, bulkOut, interrupt;
    USHORT bulkInSize, interruptSize;
};
#pragma pack(pop)

NTSTATUS ToyUsbDriverEntry(PDRIVER_OBJECT driver, PUNICODE_STRING registryPath);
// Number of the toy's devices started so far (device names "\DosDevices\TOYUSB<n>", from 0).
int ToyUsbStarted();
