// The driver's adapter devices as the utility reads them: one device opened, asked and closed.
#pragma once

#include "tarnwick/tarnwick.h"

// Opens "\\.\USBSERIAL%03u" (type 1) or "\\.\UsbParallel%03u" (type 2) with n through
// DeviceLink and reads its answers: product information and device descriptor (serial devices
// only), then the identification strings. False when the device does not exist or a query fails.
bool ReadAdapterDevice(UINT type, UINT n, TarnwickReplies& replies);

// For tests of the pages without the driver: answers come from reader instead of the devices
// (null puts the devices back).
typedef bool (*AdapterDeviceReader)(UINT type, UINT n, TarnwickReplies& replies);
void SetAdapterDeviceReader(AdapterDeviceReader reader);
