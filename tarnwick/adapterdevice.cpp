/*
 * Reads an adapter's raw replies by opening its numbered device and sending control requests in
 * turn, stopping at the first that fails. A reader set through SetAdapterDeviceReader replaces
 * this whole path, so callers of ReadAdapterDevice need not know which source answers.
 */
#include "tarnwick/adapterdevice.h"

#include "driver/frame/usbserialioctl.h"
#include "tarnwick/devicelink.h"

#include <cstdio>

namespace {

// Shared by the whole process: a test that sets it must put null back.
AdapterDeviceReader g_reader = nullptr;

// One control request; the reply cut to the bytes returned. False when the request failed.
bool Ask(DeviceLink& device, DWORD code, std::vector<uint8_t>& buffer, bool bufferIsInput)
{
    uint32_t returned = 0;
    if (!device.Control(code, bufferIsInput ? buffer.data() : nullptr,
                        bufferIsInput ? static_cast<uint32_t>(buffer.size()) : 0, buffer.data(),
                        static_cast<uint32_t>(buffer.size()), &returned))
        return false;
    // The reported count may only shrink the buffer, never grow it past what was supplied.
    buffer.resize(returned < buffer.size() ? returned : buffer.size());
    return true;
}

bool ReadFromDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    // Room for the longest name: 15 characters of prefix, up to 10 digits and the null. Number 7
    // gives "USBSERIAL007".
    char name[32];
    std::snprintf(name, sizeof name, type == TARNWICK_TYPE_PRINTER ? "\\\\.\\UsbParallel%03u"
                                                                   : "\\\\.\\USBSERIAL%03u",
                  n);
    std::unique_ptr<DeviceLink> device = DeviceLink::Open(name);
    if (!device)
        return false;
    if (type != TARNWICK_TYPE_PRINTER) {
        // The product information's buffer serves as input and output.
        replies.productInfo.assign(sizeof(USBSERIAL_PRODUCT_INFO), 0);
        // 18 bytes is the length of a USB device descriptor.
        replies.descriptor.assign(18, 0);
        if (!Ask(*device, IOCTL_USBSERIAL_GET_PRODUCT_INFO, replies.productInfo, true) ||
            !Ask(*device, IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR, replies.descriptor, false))
            return false;
    }
    // For a printer this is the only query; its other replies stay as the caller passed them.
    replies.idStrings.assign(512, 0);
    return Ask(*device, IOCTL_USBSERIAL_GET_ID_STRINGS, replies.idStrings, false);
}

}  // namespace

void SetAdapterDeviceReader(AdapterDeviceReader reader)
{
    g_reader = reader;
}

bool ReadAdapterDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    return g_reader ? g_reader(type, n, replies) : ReadFromDevice(type, n, replies);
}
