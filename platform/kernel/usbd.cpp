// Configuration-request and descriptor-parsing helpers of the USB driver interface (usb.h).
#include "platform/kernel/usb.h"

#include "platform/kernel/ex.h"

#include <vector>

namespace {
// Walks raw USB configuration descriptors and builds select-configuration URBs from them.
// USBD_ParseDescriptors steps through length-prefixed blocks; the interface search calls it
// repeatedly and filters what it finds; the two request builders turn a list of interfaces into
// one pool block. No state is kept between calls, so a caller continues a search by passing the
// position just after the last match.
const ULONG kUsbdTag = POOL_TAG('U', 'S', 'B', 'D');
}

extern "C" {

PUSB_COMMON_DESCRIPTOR USBD_ParseDescriptors(PVOID buffer, ULONG total, PVOID start, LONG type)
{
    auto* p = static_cast<PUCHAR>(start);
    auto* end = static_cast<PUCHAR>(buffer) + total;
    while (p + 2 <= end) {
        auto* d = reinterpret_cast<PUSB_COMMON_DESCRIPTOR>(p);
        // A length of 0 would loop forever, and one that reaches past the end would hand out a
        // truncated descriptor, so a malformed block ends the whole search with null.
        if (d->bLength < 2 || p + d->bLength > end)
            return nullptr;
        if (d->bDescriptorType == type)
            return d;
        p += d->bLength;
    }
    return nullptr;
}

PUSB_INTERFACE_DESCRIPTOR USBD_ParseConfigurationDescriptorEx(PUSB_CONFIGURATION_DESCRIPTOR config,
                                                              PVOID start, LONG number, LONG alternate,
                                                              LONG cls, LONG subClass, LONG protocol)
{
    PVOID position = start;
    for (;;) {
        auto* d = reinterpret_cast<PUSB_INTERFACE_DESCRIPTOR>(
            USBD_ParseDescriptors(config, config->wTotalLength, position, USB_INTERFACE_DESCRIPTOR_TYPE));
        if (!d)
            return nullptr;
        if (d->bLength < sizeof(USB_INTERFACE_DESCRIPTOR)) {  // too short to say what it is
            position = reinterpret_cast<PUCHAR>(d) + d->bLength;
            continue;
        }
        // -1 is a wildcard for each criterion, so (-1, 0, -1, -1, -1) matches alternate setting 0
        // of whichever interface comes next.
        if ((number == -1 || d->bInterfaceNumber == number) &&
            (alternate == -1 || d->bAlternateSetting == alternate) &&
            (cls == -1 || d->bInterfaceClass == cls) && (subClass == -1 || d->bInterfaceSubClass == subClass) &&
            (protocol == -1 || d->bInterfaceProtocol == protocol))
            return d;
        position = reinterpret_cast<PUCHAR>(d) + d->bLength;
    }
}

PURB USBD_CreateConfigurationRequestEx(PUSB_CONFIGURATION_DESCRIPTOR config, PUSBD_INTERFACE_LIST_ENTRY list)
{
    size_t size = offsetof(struct _URB_SELECT_CONFIGURATION, Interface);
    for (PUSBD_INTERFACE_LIST_ENTRY e = list; e->InterfaceDescriptor; e++) {
        ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        // An interface without endpoints is still given room for one pipe. The filling pass below
        // computes Length by the same rule; if the two differed, info would step outside the
        // block.
        size += GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1);
    }
    if (size < sizeof(struct _URB_SELECT_CONFIGURATION))
        size = sizeof(struct _URB_SELECT_CONFIGURATION);
    if (size > 0xFFFF)  // more than a request's length can say
        return nullptr;
    auto* urb = static_cast<PURB>(ExAllocatePoolWithTag(NonPagedPool, size, kUsbdTag));
    if (!urb)
        return nullptr;
    memset(urb, 0, size);
    UsbBuildSelectConfigurationRequest(urb, size, config);
    auto* info = &urb->UrbSelectConfiguration.Interface;
    for (PUSBD_INTERFACE_LIST_ENTRY e = list; e->InterfaceDescriptor; e++) {
        ULONG pipes = e->InterfaceDescriptor->bNumEndpoints;
        info->Length = USHORT(GET_USBD_INTERFACE_SIZE(pipes ? pipes : 1));
        info->InterfaceNumber = e->InterfaceDescriptor->bInterfaceNumber;
        info->AlternateSetting = e->InterfaceDescriptor->bAlternateSetting;
        info->NumberOfPipes = pipes;
        for (ULONG i = 0; i < pipes; i++)
            info->Pipes[i].MaximumTransferSize = 0x10000;
        // The entry points into the URB itself, so it is valid only until the URB is freed.
        e->Interface = info;
        info = reinterpret_cast<PUSBD_INTERFACE_INFORMATION>(reinterpret_cast<PUCHAR>(info) + info->Length);
    }
    return urb;
}

PURB USBD_CreateConfigurationRequest(PUSB_CONFIGURATION_DESCRIPTOR config, PUSHORT siz)
{
    std::vector<USBD_INTERFACE_LIST_ENTRY> list;
    PVOID position = config;
    // Asking for alternate setting 0 keeps an interface with several settings from being listed
    // once per setting. Moving position past each match is what makes the loop advance.
    while (PUSB_INTERFACE_DESCRIPTOR d = USBD_ParseConfigurationDescriptorEx(config, position, -1, 0, -1, -1, -1)) {
        list.push_back({d, nullptr});
        position = reinterpret_cast<PUCHAR>(d) + d->bLength;
    }
    // The null descriptor is the end mark that both loops of USBD_CreateConfigurationRequestEx
    // stop at.
    list.push_back({nullptr, nullptr});
    PURB urb = USBD_CreateConfigurationRequestEx(config, list.data());
    if (siz)
        *siz = urb ? urb->UrbHeader.Length : 0;
    return urb;
}

}  // extern "C"
