#include "tarnwick/adapterdevice.h"

#include "driver/frame/usbserialioctl.h"
#include "platform/devices/devices.h"

#include <cstdio>

namespace {

AdapterDeviceReader g_reader = nullptr;

// One control request; the reply cut to the bytes returned. False when the request failed.
bool Ask(HANDLE device, DWORD code, std::vector<uint8_t>& buffer, bool bufferIsInput)
{
    DWORD returned = 0;
    if (!DeviceIoControl(device, code, bufferIsInput ? buffer.data() : nullptr,
                         bufferIsInput ? static_cast<DWORD>(buffer.size()) : 0, buffer.data(),
                         static_cast<DWORD>(buffer.size()), &returned, nullptr))
        return false;
    buffer.resize(returned < buffer.size() ? returned : buffer.size());
    return true;
}

bool ReadFromDevice(UINT type, UINT n, TarnwickReplies& replies)
{
    char name[32];
    std::snprintf(name, sizeof name, type == TARNWICK_TYPE_PRINTER ? "\\\\.\\UsbParallel%03u"
                                                                   : "\\\\.\\USBSERIAL%03u",
                  n);
    HANDLE device = CreateFileA(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE)
        return false;
    if (type != TARNWICK_TYPE_PRINTER) {
        // The product information's buffer serves as input and output.
        replies.productInfo.assign(sizeof(USBSERIAL_PRODUCT_INFO), 0);
        replies.descriptor.assign(18, 0);
        if (!Ask(device, IOCTL_USBSERIAL_GET_PRODUCT_INFO, replies.productInfo, true) ||
            !Ask(device, IOCTL_USBSERIAL_GET_DEVICE_DESCRIPTOR, replies.descriptor, false)) {
            CloseHandle(device);
            return false;
        }
    }
    replies.idStrings.assign(512, 0);
    bool ok = Ask(device, IOCTL_USBSERIAL_GET_ID_STRINGS, replies.idStrings, false);
    CloseHandle(device);
    return ok;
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
