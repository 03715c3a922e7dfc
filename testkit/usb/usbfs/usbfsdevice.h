// One device node of an emulated usbfs: umockdev's ioctl handler ("handle-ioctl" of a
// UMockdevIoctlBase) that answers what libusb sends to /dev/bus/usb/BBB/DDD with a device of the
// kernel layer's bus (a simulated adapter). Every URB becomes a transfer to the device and is
// reaped with the device's answer: control (the setup packet in front of the data), bulk and
// interrupt, short and zero-length data, stalls as -EPIPE, discards as -ENOENT. The device's
// standard requests that usbfs keeps for itself (SETCONFIGURATION, SETINTERFACE, CLEAR_HALT)
// reach it as the control requests they are; RESET is its "PORT RESET" event. A device that the
// operating system's driver holds refuses claims with EBUSY until the host takes it
// (USBDEVFS_IOCTL with USBDEVFS_DISCONNECT), and the host gives it back with USBDEVFS_CONNECT.
// Once removed, pending URBs end with -ESHUTDOWN and every request fails with ENODEV.
//
// usbfs wakes a waiting libusb through poll(); umockdev's device node is a socket that is always
// writable, so libusb's event thread asks again at once. A REAPURBNDELAY that finds nothing is
// therefore answered when a URB completes, or with EAGAIN after a short while.
#pragma once

#include "platform/kernel/usbbus.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevIoctlBase UMockdevIoctlBase;
typedef struct _UMockdevIoctlClient UMockdevIoctlClient;
typedef struct _UMockdevIoctlData UMockdevIoctlData;

namespace testkit {
namespace usb {

class UsbfsDevice : public std::enable_shared_from_this<UsbfsDevice> {
public:
    explicit UsbfsDevice(std::shared_ptr<kernel::usb::Device> device);
    ~UsbfsDevice();
    UsbfsDevice(const UsbfsDevice&) = delete;
    UsbfsDevice& operator=(const UsbfsDevice&) = delete;

    // Connects the handler (after the object is owned by a shared pointer).
    void Connect();
    UMockdevIoctlBase* Handler() { return handler_; }

    // The operating system's driver holds the interfaces (until the host disconnects it).
    void SetHeldByDriver(bool held);
    bool HeldByDriver();
    // Whether the host took the device from the driver and has not given it back.
    bool TakenFromDriver();
    // The device left: pending URBs end, later requests fail.
    void Remove();
    // Called with the configuration value the host set.
    std::function<void(int value)> onConfiguration;

    // Waits up to ms until libusb is done with the node (it released its interfaces and asks no
    // more); false when it still uses it.
    bool WaitClosed(unsigned ms);

    // Requests that the handler did not know, as "ioctl 0x...": they failed with ENOTTY.
    std::vector<std::string> Unknown();
    size_t PendingUrbs();

private:
    class UrbTransfer;
    class RequestTransfer;
    struct Urb {
        uint64_t address = 0;
        UMockdevIoctlData* urb = nullptr;
        UMockdevIoctlData* buffer = nullptr;
        std::shared_ptr<UrbTransfer> transfer;
    };
    static int OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, void* self);
    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg);
    void Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool wait);
    void AnswerReap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, Urb urb);
    void Finished(uint64_t address, int32_t usbdStatus, const std::string& data);
    // A control request the device answers; the ioctl completes with its outcome.
    void Request(UMockdevIoctlClient* client, uint8_t type, uint8_t request, uint16_t value, uint16_t index);
    static void Complete(UMockdevIoctlClient* client, long result, int error);
    void WaitTimer();

    std::shared_ptr<kernel::usb::Device> device_;
    UMockdevIoctlBase* handler_ = nullptr;
    std::mutex lock_;
    std::map<uint64_t, Urb> pending_;
    std::deque<Urb> reapable_;
    UMockdevIoctlClient* waiting_ = nullptr;  // a REAPURBNDELAY held until a URB completes
    UMockdevIoctlData* waitingArg_ = nullptr;
    std::condition_variable waitChanged_;
    std::thread waitTimer_;  // answers a held REAPURBNDELAY with EAGAIN when its time is up
    bool ending_ = false;
    std::chrono::steady_clock::time_point lastRequest_;
    std::set<unsigned> claimed_;
    bool held_ = false;
    bool taken_ = false;
    bool removed_ = false;
    std::vector<std::string> unknown_;
};

}  // namespace usb
}  // namespace testkit
