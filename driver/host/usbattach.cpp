// The driver host's adapters on the machine's own USB bus (usbhost.h): the families' ids, the
// driver bound to each as it arrives, and the host's notices of arrivals and departures.
#include "driver/frame/usbserial.h"
#include "driver/host/driverhost.h"
#include "platform/kernel/host.h"
#include "platform/usbhost/usbhost.h"

#include <algorithm>
#include <cstdio>

namespace driverhost {

namespace {

const char kUsbClass[] = "{36fc9e60-c465-11cf-8056-444553540000}";

// The adapters the driver serves: the maker's ids, and the TI family's boot-mode device.
bool Serves(uint16_t vid, uint16_t pid)
{
    return vid == TARN_VENDOR_ID || (vid == TI_VENDOR_ID && pid == 0x3410);
}

}  // namespace

bool DriverHost::AttachUsb(const std::vector<int>& location, bool detach, std::string& error)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!started_) {
            error = "the host is not running";
            return false;
        }
        if (usb_) {
            error = "the machine's USB bus is attached already";
            return false;
        }
        usbWanted_ = {true, location, detach};
    }
    auto usb = std::make_shared<usbhost::UsbHost>(log_);
    usbhost::UsbHost::Options o;
    o.location = location;
    o.detach = detach;
    o.serves = Serves;
    o.beforeAttach = [this](uint16_t vid, uint16_t pid) { BindUsbId(vid, pid); };
    o.changed = [this](bool attached, const std::string& where) { Tell(attached ? 0x8000u : 0x8004u, "usb " + where); };
    if (!usb->Start(o, error))
        return false;
    KtWaitPnpIdle();
    std::lock_guard<std::mutex> lock(mutex_);
    usb_ = usb;
    return true;
}

void DriverHost::BindUsbId(uint16_t vid, uint16_t pid)
{
    char id[32];
    std::snprintf(id, sizeof id, "USB\\VID_%04X&PID_%04X", vid, pid);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!driver_ || std::find(boundIds_.begin(), boundIds_.end(), id) != boundIds_.end())
        return;
    KtRegisterDeviceDriver(id, static_cast<PDRIVER_OBJECT>(driver_), kUsbClass);
    boundIds_.push_back(id);
}

void DriverHost::StopUsb()
{
    std::shared_ptr<usbhost::UsbHost> usb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usb.swap(usb_);
    }
    if (!usb)
        return;
    usb->Stop();
    KtWaitPnpIdle();
}

std::string DriverHost::UsbList()
{
    std::shared_ptr<usbhost::UsbHost> usb;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        usb = usb_;
    }
    return usb ? usb->List() : std::string();
}

}  // namespace driverhost
