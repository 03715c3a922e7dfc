/*
 * Plays the operating system's side of USB for simulated devices: it enumerates a device, then
 * shows it in umockdev's testbed as a sysfs entry and a usbfs node whose ioctls a UsbfsDevice
 * answers. Plug fills the slot for a location and Add enumerates and publishes; Remove takes the
 * device away, and Forget clears its sysfs entry later. Callers and replug threads share the slots
 * under lock_. The process has to run under the preload library, which RunUnderPreload arranges by
 * executing the program again.
 */
#include "testkit/usb/usbfs/usbfsbus.h"

#include "platform/kernel/usb.h"
#include "testkit/usb/usbfs/answeredtransfer.h"

#include <umockdev.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>
#include <unistd.h>

namespace testkit {
namespace usb {

namespace {

const char kPreload[] = "libumockdev-preload.so.0";
const char kController[] = "/devices/pci0000:00/0000:00:14.0";

// A standard request to the device, answered as the device answers it.
std::string Ask(kernel::usb::Device& device, uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                uint16_t length)
{
    auto q = AnsweredTransfer::Control(type, request, value, index, length);
    device.Submit(q);
    int32_t status = -1;
    std::string answer;
    // A failed wait, a non-zero status and an answer without bytes all give an empty string, so
    // callers go by the length.
    return q->Wait(10000, &status, &answer) && status == 0 ? answer : std::string();
}

std::string HexBytes(const std::string& bytes)
{
    std::string text;
    char b[4];
    // The bytes are taken as unsigned: a negative char would be widened to an int and print as
    // FFFFFFxx, cut short by the buffer. Bytes 0x12, 0x01 give "1201".
    for (unsigned char c : bytes) {
        snprintf(b, sizeof b, "%02X", c);
        text += b;
    }
    return text;
}

std::string HubDescriptors()
{
    const unsigned char d[] = {18, 1, 0x00, 0x02, 9, 0, 1, 64, 0x01, 0x00, 0x09, 0x00, 0x00, 0x01, 0, 0, 0, 1,
                               9,  2, 25,   0,    1, 1, 0, 0xE0, 0,   9,    4,    0,    0,    1,    9, 0, 0, 0,
                               7,  5, 0x81, 3,    1, 0, 12};
    return std::string(reinterpret_cast<const char*>(d), sizeof d);
}

}  // namespace

bool UsbfsBus::UnderPreload()
{
    const char* preload = getenv("LD_PRELOAD");
    return preload && strstr(preload, "libumockdev-preload");
}

// Returns only when LD_PRELOAD already names the library; otherwise the process image is replaced
// and all state in memory is lost, so call it before any other work. The new process finds the
// variable set and passes straight through. A null argv means the arguments are taken from /proc.
void UsbfsBus::RunUnderPreload(char** argv)
{
    if (UnderPreload())
        return;
    const char* old = getenv("LD_PRELOAD");
    std::string preload = std::string(kPreload) + (old && *old ? std::string(":") + old : "");
    setenv("LD_PRELOAD", preload.c_str(), 1);
    const char* asan = getenv("ASAN_OPTIONS");
    // AddressSanitizer refuses to start when another library is loaded ahead of its runtime, as a
    // preload is. The option goes last so that it wins over an earlier setting.
    std::string options = std::string(asan && *asan ? std::string(asan) + ":" : "") + "verify_asan_link_order=0";
    setenv("ASAN_OPTIONS", options.c_str(), 1);
    std::vector<std::string> args;
    std::vector<char*> raw;
    if (!argv) {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        for (size_t start = 0; start < all.size();) {
            size_t end = all.find('\0', start);
            if (end == std::string::npos)
                end = all.size();
            args.push_back(all.substr(start, end - start));
            start = end + 1;
        }
        // Pointers are taken only once args is complete, since growing the vector can move the
        // strings and leave earlier pointers dangling.
        for (auto& a : args)
            raw.push_back(&a[0]);
        raw.push_back(nullptr);
        argv = raw.data();
    }
    execv("/proc/self/exe", argv);
    perror("usbfs bus: cannot run under umockdev's preload library");
    _exit(127);
}

UsbfsBus::UsbfsBus()
{
    testbed_ = umockdev_testbed_new();
}

// The order matters: with the slots removed first, a replug thread that wakes finds nothing to
// add, and the nodes and the testbed are released only after those threads have ended. The joins
// run without lock_, which the threads still need to finish.
UsbfsBus::~UsbfsBus()
{
    std::vector<std::vector<int>> plugged;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        for (auto& s : slots_)
            plugged.push_back(s.first);
    }
    for (auto& l : plugged)
        Remove(l, true);
    for (std::thread& t : replugs_)
        t.join();
    std::lock_guard<std::recursive_mutex> g(lock_);
    retired_.clear();
    g_object_unref(testbed_);
}

// The bus number, a dash, then the ports joined by dots: {1, 2, 3} gives "1-2.3". The location
// must not be empty.
std::string UsbfsBus::Name(const std::vector<int>& location)
{
    std::string name = std::to_string(location[0]);
    for (size_t i = 1; i < location.size(); i++)
        name += (i == 1 ? "-" : ".") + std::to_string(location[i]);
    return name;
}

// Adds the hubs between the root and the device that are not there yet, outermost first, so that a
// parent precedes its child. {1, 2, 3} needs the hub {1, 2}; {1, 2} needs none. A hub is recorded
// only on success, so a failed one is tried again next time.
void UsbfsBus::AddHubs(const std::vector<int>& location)
{
    for (size_t n = 2; n < location.size(); n++) {
        std::vector<int> hub(location.begin(), location.begin() + long(n));
        if (hubs_.count(hub))
            continue;
        int devnum = nextDevnum_++;
        std::string parent = std::string(kController) + "/usb" + std::to_string(location[0]);
        for (size_t k = 2; k <= n; k++)
            parent += "/" + Name(std::vector<int>(location.begin(), location.begin() + long(k)));
        char node[32];
        snprintf(node, sizeof node, "bus/usb/%03d/%03d", location[0], devnum);
        std::string text = "P: " + parent + "\nN: " + node + "\nE: DEVNAME=/dev/" + node +
                           "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=" + std::to_string(location[0]) +
                           "\nE: DEVNUM=" + std::to_string(devnum) + "\nA: busnum=" + std::to_string(location[0]) +
                           "\\n\nA: devnum=" + std::to_string(devnum) + "\\n\nA: speed=480\\n\nA: bConfigurationValue=1\\n\n" +
                           "A: dev=189:" + std::to_string(devnum) + "\\n\nH: descriptors=" + HexBytes(HubDescriptors()) + "\n";
        GError* error = nullptr;
        if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
            fprintf(stderr, "usbfs bus: cannot add hub %s: %s\n", Name(hub).c_str(), error->message);
            g_error_free(error);
            continue;
        }
        hubs_[hub] = "/sys" + parent;
        umockdev_testbed_uevent(testbed_, hubs_[hub].c_str(), "add");
    }
}

// Finishes a removal: the sysfs entry stays until the old node is closed, and only then goes. If
// the wait fails, that is reported and the entry is removed all the same. Without a removed device
// left over, nothing happens.
void UsbfsBus::Forget(Slot& slot)
{
    if (!slot.leftNode)
        return;
    if (!slot.leftNode->WaitClosed(10000))
        fprintf(stderr, "usbfs bus: %s is still open\n", slot.leftSysPath.c_str());
    umockdev_testbed_remove_device(testbed_, slot.leftSysPath.c_str());
    slot.leftNode.reset();
    slot.leftSysPath.clear();
}

void UsbfsBus::Add(const std::vector<int>& location, Slot& slot)
{
    // A device that returns to its location gets the same sysfs path, so the old entry must be
    // gone before the new one is added.
    Forget(slot);
    AddHubs(location);
    kernel::usb::Device& device = *slot.device;
    // As the operating system does with a new device: reset, read its descriptors, configure it.
    device.Event("CONNECT");
    std::string dd = device.GetDescriptor(USB_DEVICE_DESCRIPTOR_TYPE, 0, 0);
    // The nine-byte header is read first because it holds the full length, low byte first in bytes
    // 2 and 3: 0x20, 0x00 means 32 bytes to ask for next.
    std::string head = Ask(device, 0x80, USB_REQUEST_GET_DESCRIPTOR, USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0, 9);
    uint16_t total = head.size() >= 4 ? uint16_t(uint8_t(head[2]) | (uint8_t(head[3]) << 8)) : 0;
    // A total length shorter than the header still reads (and keeps) the header.
    // Nothing is read past a device descriptor that comes back short.
    std::string config = head.size() >= 4 && dd.size() >= 18 ? Ask(device, 0x80, USB_REQUEST_GET_DESCRIPTOR,
                                                 USB_CONFIGURATION_DESCRIPTOR_TYPE << 8, 0, std::max<uint16_t>(total, 9))
                                          : std::string();
    uint8_t value = config.size() >= 6 ? uint8_t(config[5]) : 1;
    Ask(device, 0x00, USB_REQUEST_SET_CONFIGURATION, value, 0, 0);

    // The number is new on each Add, so a device that comes back has another node path.
    int devnum = nextDevnum_++;
    std::string path = std::string(kController) + "/usb" + std::to_string(location[0]);
    for (size_t k = 2; k <= location.size(); k++)
        path += "/" + Name(std::vector<int>(location.begin(), location.begin() + long(k)));
    char node[32];
    snprintf(node, sizeof node, "bus/usb/%03d/%03d", location[0], devnum);
    // The ids as the system read them; a device descriptor too short to hold them still leaves
    // the device's own ids in sysfs, so that a host sees whose device it cannot read.
    char ids[64];
    uint16_t vid = slot.device->VendorId(), pid = slot.device->ProductId();
    if (dd.size() >= 12) {
        vid = uint16_t(uint8_t(dd[8]) | (uint8_t(dd[9]) << 8));
        pid = uint16_t(uint8_t(dd[10]) | (uint8_t(dd[11]) << 8));
    }
    snprintf(ids, sizeof ids, "A: idVendor=%04x\\n\nA: idProduct=%04x\\n\n", vid, pid);
    std::string text = "P: " + path + "\nN: " + node + "\nE: DEVNAME=/dev/" + node +
                       "\nE: DEVTYPE=usb_device\nE: SUBSYSTEM=usb\nE: BUSNUM=" + std::to_string(location[0]) +
                       "\nE: DEVNUM=" + std::to_string(devnum) + "\nA: busnum=" + std::to_string(location[0]) +
                       "\\n\nA: devnum=" + std::to_string(devnum) + "\\n\nA: speed=12\\n\nA: bConfigurationValue=" +
                       std::to_string(value) + "\\n\n" + ids + "A: dev=189:" + std::to_string(devnum) +
                       "\\n\nH: descriptors=" + HexBytes(dd + config) + "\n";
    // The node answers before the device appears: adding it tells libusb at once, which may open
    // it straight away.
    slot.sysPath = "/sys" + path;
    slot.devNode = std::string("/dev/") + node;
    slot.node = std::make_shared<UsbfsDevice>(slot.device);
    slot.node->Connect();
    slot.node->SetHeldByDriver(slot.heldByDriver);
    GError* error = nullptr;
    // A failed attach is reported but the device is still added; error is set back to null because
    // GLib expects that before the next call.
    if (!umockdev_testbed_attach_ioctl(testbed_, slot.devNode.c_str(), slot.node->Handler(), &error)) {
        fprintf(stderr, "usbfs bus: cannot answer %s: %s\n", slot.devNode.c_str(), error->message);
        g_error_free(error);
        error = nullptr;
    }
    if (!umockdev_testbed_add_from_string(testbed_, text.c_str(), &error)) {
        fprintf(stderr, "usbfs bus: cannot add %s: %s\n", Name(location).c_str(), error->message);
        g_error_free(error);
        return;
    }
    umockdev_testbed_uevent(testbed_, slot.sysPath.c_str(), "add");
}

std::shared_ptr<UsbfsDevice> UsbfsBus::Plug(const std::vector<int>& location, const std::shared_ptr<SimDevice>& device,
                                            bool heldByDriver)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    Slot& slot = slots_[location];
    slot.device = device;
    slot.heldByDriver = heldByDriver;
    // The callbacks are set before Add, so they are already in place while the device is being
    // enumerated.
    device->onUnplug = [this, location] { Unplug(location); };
    device->onReenumerate = [this, location](uint32_t ms) {
        std::lock_guard<std::recursive_mutex> lk(lock_);
        // The sleep runs on a thread of its own and without lock_, so the location can be
        // unplugged or plugged anew meanwhile. The check afterwards adds the device only if the
        // slot still exists and has no node.
        replugs_.emplace_back([this, location, ms] {
            Remove(location, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));  // the device's own restart time
            std::lock_guard<std::recursive_mutex> lk2(lock_);
            auto it = slots_.find(location);
            if (it != slots_.end() && !it->second.node)
                Add(location, it->second);
        });
    };
    Add(location, slot);
    return slot.node;
}

// With forget, the callbacks are cleared and the slot is erased; without it, the slot keeps its
// device for a later Add. A second call finds no node and skips the removal steps, but can still
// forget the slot.
void UsbfsBus::Remove(const std::vector<int>& location, bool forget)
{
    std::shared_ptr<UsbfsDevice> node;
    std::string sysPath;
    {
        std::lock_guard<std::recursive_mutex> g(lock_);
        auto it = slots_.find(location);
        if (it == slots_.end())
            return;
        node = it->second.node;
        sysPath = it->second.sysPath;
        it->second.node.reset();
        if (node) {
            retired_.push_back(node);
            // As on the wire: what was pending ends first, then the system sees the device go.
            node->Remove();
            umockdev_testbed_uevent(testbed_, sysPath.c_str(), "remove");
            it->second.leftNode = node;
            it->second.leftSysPath = sysPath;
        }
        if (forget) {
            it->second.device->onUnplug = nullptr;
            it->second.device->onReenumerate = nullptr;
            Forget(it->second);
            slots_.erase(it);
        }
    }
}

void UsbfsBus::Unplug(const std::vector<int>& location)
{
    Remove(location, true);
}

// Null for an unknown location, and also while a device is away between its removal and its
// return.
std::shared_ptr<UsbfsDevice> UsbfsBus::At(const std::vector<int>& location)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = slots_.find(location);
    return it == slots_.end() ? nullptr : it->second.node;
}

std::string UsbfsBus::Root()
{
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string text = root ? root : "";
    g_free(root);
    return text;
}

// During a re-enumeration this still gives the old path, until Add sets the new one.
std::string UsbfsBus::Node(const std::vector<int>& location)
{
    std::lock_guard<std::recursive_mutex> g(lock_);
    auto it = slots_.find(location);
    return it == slots_.end() ? "" : it->second.devNode;
}

}  // namespace usb
}  // namespace testkit
