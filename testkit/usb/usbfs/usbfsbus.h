// An emulated USB bus for libusb: umockdev's testbed with simulated adapters plugged into it.
// Each adapter appears in the emulated sysfs as a USB device (bus, port path, device number,
// speed, the "descriptors" attribute with its device and configuration descriptors, configured
// as the operating system leaves a new device) with its node /dev/bus/usb/BBB/DDD answered by
// a UsbfsDevice; hubs on the way appear as hubs. Plugging and unplugging send "add" and "remove"
// uevents, which libusb's hotplug follows; the adapter's own unplug and re-enumeration (a TI
// adapter after its firmware download) go the same way, the device coming back with a new
// device number and the descriptors it has then.
//
// The process must run with umockdev's preload library: RunUnderPreload re-executes the program
// under it (before the AddressSanitizer runtime, which is told not to mind).
#pragma once

#include "testkit/usb/simdevice.h"
#include "testkit/usb/usbfs/usbfsdevice.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

typedef struct _UMockdevTestbed UMockdevTestbed;

namespace testkit {
namespace usb {

class UsbfsBus {
public:
    // Re-executes the process under umockdev's preload library unless it runs under it.
    static void RunUnderPreload(char** argv);
    static bool UnderPreload();

    UsbfsBus();
    ~UsbfsBus();
    UsbfsBus(const UsbfsBus&) = delete;
    UsbfsBus& operator=(const UsbfsBus&) = delete;

    // location: bus number, then port numbers ({1, 2} is "1-2", {2, 1, 3} is "2-1.3").
    std::shared_ptr<UsbfsDevice> Plug(const std::vector<int>& location, const std::shared_ptr<SimDevice>& device,
                                      bool heldByDriver = false);
    void Unplug(const std::vector<int>& location);
    // The node's handler while the device is plugged, else null.
    std::shared_ptr<UsbfsDevice> At(const std::vector<int>& location);
    // "/dev/bus/usb/001/005" of the plugged device.
    std::string Node(const std::vector<int>& location);
    // The testbed's folder, in which the emulated /sys and /dev live.
    std::string Root();

private:
    struct Slot {
        std::shared_ptr<SimDevice> device;
        std::shared_ptr<UsbfsDevice> node;
        std::string sysPath;
        std::string devNode;
        bool heldByDriver = false;
        // The entry of the device that left, kept until libusb has closed its node: usbfs
        // answers an open node of a device that is gone with ENODEV.
        std::shared_ptr<UsbfsDevice> leftNode;
        std::string leftSysPath;
    };
    void Forget(Slot& slot);
    void AddHubs(const std::vector<int>& location);
    void Add(const std::vector<int>& location, Slot& slot);
    void Remove(const std::vector<int>& location, bool forget);
    static std::string Name(const std::vector<int>& location);

    std::recursive_mutex lock_;
    UMockdevTestbed* testbed_ = nullptr;
    std::map<std::vector<int>, Slot> slots_;
    std::map<std::vector<int>, std::string> hubs_;
    std::vector<std::shared_ptr<UsbfsDevice>> retired_;  // nodes libusb may still hold open
    std::vector<std::thread> replugs_;
    int nextDevnum_ = 2;
};

}  // namespace usb
}  // namespace testkit
