/*
 * Follows the machine's USB bus through libusb and mirrors the served devices onto the kernel
 * layer's bus. The hotplug callback only takes a reference and queues the arrival or departure;
 * one worker thread runs these jobs in order, so they never overlap. A periodic look through
 * sysfs, queued the same way, lists served devices that libusb leaves out. The entries are shared
 * with List under one lock, which is released around calls into devices and the kernel layer.
 * Start has the state and both threads ready before it registers the callback; Stop ends the event
 * thread last, because it completes the transfers still pending.
 */
#include "platform/usbhost/usbhost.h"

#include "platform/kernel/usbbus.h"
#include "platform/usbhost/libusbdevice.h"

#include <libusb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <dirent.h>
#include <fstream>
#include <iterator>
#include <thread>

namespace usbhost {

namespace {

// Pads each id to four upper-case digits: 0x3B29 and 0x0101 give "3B29:0101", nine characters and
// the zero.
std::string Ids(uint16_t vid, uint16_t pid)
{
    char text[16];
    std::snprintf(text, sizeof text, "%04X:%04X", vid, pid);
    return text;
}

// Turns a raw string descriptor into plain ASCII. The first two bytes are its length and type,
// then come little-endian 16-bit units; a unit outside 0x20-0x7E becomes '?', and an odd last byte
// is dropped. The bytes 06 03 54 00 E9 00 give "T?".
std::string Narrow(const std::string& descriptor)
{
    std::string s;
    for (size_t i = 2; i + 1 < descriptor.size(); i += 2) {
        unsigned c = static_cast<unsigned char>(descriptor[i]) | (static_cast<unsigned char>(descriptor[i + 1]) << 8);
        s += c > 0x7E || c < 0x20 ? '?' : char(c);
    }
    return s;
}

// Why the driver could not serve a device, from what libusb read of it at its arrival; "" when
// nothing is amiss.
std::string Unusable(libusb_device* device, const libusb_device_descriptor& d)
{
    // From USB 3.0 on this field is a power of two, so 9 stands for 512 bytes and passes only with
    // bcdUSB 0x0300 or higher; the other four values are plain sizes.
    unsigned control = d.bMaxPacketSize0;
    if (control != 8 && control != 16 && control != 32 && control != 64 && !(d.bcdUSB >= 0x0300 && control == 9))
        return "its control endpoint's packet size is " + std::to_string(control);
    libusb_config_descriptor* config = nullptr;
    int r = libusb_get_config_descriptor(device, 0, &config);
    if (r != LIBUSB_SUCCESS)
        return std::string("libusb cannot read its configuration: ") + libusb_strerror(r);
    // The first reason found ends the loops, as each tests reason.empty(). They do not return from
    // inside, so the configuration is freed on one path.
    std::string reason;
    if (config->bNumInterfaces == 0)
        reason = "its configuration has no interfaces";
    for (int i = 0; i < config->bNumInterfaces && config->interface && reason.empty(); i++) {
        const libusb_interface& interface = config->interface[i];
        for (int a = 0; a < interface.num_altsetting && interface.altsetting && reason.empty(); a++) {
            const libusb_interface_descriptor& alt = interface.altsetting[a];
            // A count with no array behind it has to be reported here: the loop below merely skips
            // a null pointer and would say nothing.
            if (alt.bNumEndpoints && !alt.endpoint)
                reason = "libusb cannot read its configuration";
            for (int e = 0; e < alt.bNumEndpoints && alt.endpoint && reason.empty(); e++) {
                const libusb_endpoint_descriptor& ep = alt.endpoint[e];
                char address[8];
                std::snprintf(address, sizeof address, "0x%02X", ep.bEndpointAddress);
                // Bits 0-10 hold the size; the bits above them give extra transactions per
                // microframe. 0x1400 is thus 1024 bytes and passes, while the message shows the
                // whole field.
                unsigned packet = ep.wMaxPacketSize & 0x7FF;
                // The low four bits are the endpoint number and bit 7 the direction, so 0x80 is
                // refused as well as 0x00: number 0 belongs to the control pipe.
                if ((ep.bEndpointAddress & 0x0F) == 0)
                    reason = "interface " + std::to_string(alt.bInterfaceNumber) + " has an endpoint of address 0";
                else if (packet == 0 || packet > 1024)
                    reason = std::string("endpoint ") + address + " has a packet size of " +
                             std::to_string(ep.wMaxPacketSize);
            }
        }
    }
    libusb_free_config_descriptor(config);
    return reason;
}

// Reads to the end of the file without asking its size, which sysfs does not report truly. A file
// that cannot be opened gives an empty string, and a final newline is kept.
std::string ReadFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Why libusb cannot read a device whose descriptors, as the system read them at its plug, are
// these; "" when libusb reads them. libusb leaves such a device out of its list and says nothing
// of it.
std::string Unreadable(const std::string& descriptors)
{
    if (descriptors.size() < 18)
        return "its device descriptor is " + std::to_string(descriptors.size()) + " bytes long";
    // Byte 17 of the device descriptor is the number of configurations; their descriptors follow
    // it back to back from offset 18.
    unsigned configurations = static_cast<unsigned char>(descriptors[17]);
    size_t at = 18;
    for (unsigned i = 0; i < configurations; i++) {
        // Cannot wrap, because the step at the loop's end is capped at what is left. With 50
        // bytes, two configurations and a first total of 32, the offset goes from 18 to 50,
        // nothing is left, and "configuration 2 is missing" is the answer.
        size_t left = descriptors.size() - at;
        if (left < 9)
            return configurations == 1 && left == 0 ? "it gave no configuration"
                                                    : "configuration " + std::to_string(i + 1) + " is missing";
        size_t total = static_cast<unsigned char>(descriptors[at + 2]) |
                       (static_cast<unsigned char>(descriptors[at + 3]) << 8);
        if (total < 9)
            return "its configuration's total length is " + std::to_string(total);
        at += std::min(total, left);
    }
    return "";
}

}  // namespace

struct UsbHost::State {
    struct Entry {
        libusb_device* device = nullptr;  // referenced
        // The bus number, then the port numbers from the root down: {1, 4, 2} for "1-4.2".
        std::vector<int> location;
        uint16_t vid = 0, pid = 0;
        std::string serial;
        // Set while the device is on the kernel layer's bus; otherwise refused holds the reason.
        // Leave and Stop detach only entries that have it.
        std::shared_ptr<LibusbDevice> attached;
        std::vector<int> path;  // on the kernel layer's bus, with controller
        int controller = -1;
        std::string refused;
        std::string sysfs;  // of a device libusb cannot read: its sysfs name and device number
    };

    // What the devices post their work through: it goes to the worker while the host runs, and
    // is run at once (finding its device closed) once the host has stopped.
    struct Gate {
        // Held while work is handed to the state, so Stop cannot clear the pointer halfway through
        // a post.
        std::mutex lock;
        State* state = nullptr;
        void Post(std::function<void()> fn)
        {
            {
                std::lock_guard<std::mutex> g(lock);
                if (state)
                    return state->Post(std::move(fn));
            }
            // Runs after the gate's lock is released, so work that posts again does not block on
            // it.
            fn();
        }
        bool Open()
        {
            std::lock_guard<std::mutex> g(lock);
            return state != nullptr;
        }
    };

    Options options;
    std::shared_ptr<Gate> gate = std::make_shared<Gate>();
    libusb_context* ctx = nullptr;
    libusb_hotplug_callback_handle hotplug = 0;
    bool hotplugRegistered = false;
    std::atomic<bool> stopEvents{false};
    std::atomic<bool> stopping{false};
    std::atomic<bool> lookQueued{false};  // an Unread is waiting for the worker
    std::thread events;
    std::thread worker;

    std::mutex lock;  // guards the queue, busy, stopWorker and entries
    std::condition_variable wake, idle;
    std::deque<std::function<void()>> queue;
    // Set under the lock in the same step that takes a job off the queue; an empty queue alone
    // does not mean that the last job is done.
    bool busy = false;
    bool stopWorker = false;
    std::vector<std::unique_ptr<Entry>> entries;

    void Post(std::function<void()> fn)
    {
        std::lock_guard<std::mutex> g(lock);
        queue.push_back(std::move(fn));
        wake.notify_all();
    }
};

UsbHost::UsbHost(Log log) : log_(std::move(log)) {}

UsbHost::~UsbHost()
{
    Stop();
}

// Splits at the first dash, then at the dots: "1-4.2" gives {1, 4, 2}. Names without a dash
// ("usb1") and interface names ("1-4:1.0", where the part "4:1" is not a number) fail. On failure
// the output may hold the parts read so far, so use it only after true.
bool UsbHost::ParseLocation(const std::string& text, std::vector<int>& location)
{
    location.clear();
    size_t dash = text.find('-');
    if (dash == std::string::npos || dash == 0)
        return false;
    // At most three digits are let through, so stoi can neither throw nor overflow; 0 and anything
    // above 255 are refused.
    auto number = [](const std::string& part, int& value) {
        if (part.empty() || part.size() > 3 || part.find_first_not_of("0123456789") != std::string::npos)
            return false;
        value = std::stoi(part);
        return value >= 1 && value <= 255;
    };
    int bus;
    if (!number(text.substr(0, dash), bus))
        return false;
    location.push_back(bus);
    std::string rest = text.substr(dash + 1);
    size_t start = 0;
    for (;;) {
        size_t dot = rest.find('.', start);
        int port;
        if (!number(rest.substr(start, dot == std::string::npos ? std::string::npos : dot - start), port))
            return false;
        location.push_back(port);
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // A bus and one to seven ports, the deepest path USB allows.
    return location.size() >= 2 && location.size() <= 8;
}

// The reverse of ParseLocation: a dash before the second number and a dot before each later one.
// An empty location gives an empty text.
std::string UsbHost::LocationText(const std::vector<int>& location)
{
    std::string text;
    for (size_t i = 0; i < location.size(); i++)
        text += (i == 0 ? "" : i == 1 ? "-" : ".") + std::to_string(location[i]);
    return text;
}

bool UsbHost::Running()
{
    return state_ != nullptr;
}

// A second call while running returns true and leaves the first options in force. On failure the
// state is gone again and error holds the reason.
bool UsbHost::Start(const Options& options, std::string& error)
{
    if (state_)
        return true;
    auto s = std::make_unique<State>();
    s->options = options;
    int r = libusb_init(&s->ctx);
    if (r != LIBUSB_SUCCESS) {
        error = std::string("cannot use the machine's USB bus: ") + libusb_strerror(r);
        return false;
    }
    if (!libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG)) {
        libusb_exit(s->ctx);
        error = "cannot use the machine's USB bus: libusb sees no arrivals and departures here";
        return false;
    }
    State* st = s.get();
    st->events = std::thread([this, st] {
        auto lastLook = std::chrono::steady_clock::now();
        while (!st->stopEvents) {
            // Once a second, the devices libusb leaves out (see Unread).
            auto now = std::chrono::steady_clock::now();
            // The exchange comes last, so the flag is set only when a look is really due. While an
            // earlier look still waits, lastLook stays as it was and the next pass tries again,
            // which keeps a busy worker from collecting looks.
            if (now - lastLook >= std::chrono::seconds(1) && !st->stopping && !st->lookQueued.exchange(true)) {
                lastLook = now;
                st->Post([this] { Unread(); });
            }
            // At most 200 ms per pass, so the loop gets back to its flag and the sysfs look even
            // on a quiet bus.
            timeval tv = {0, 200000};
            // Taken before the pass and freed after it: a transfer that becomes spent during the
            // pass waits for the next one and is not freed while its own callback may still be
            // running.
            std::vector<libusb_transfer*> spent = LibusbDevice::TakeSpentTransfers();
            libusb_handle_events_timeout_completed(st->ctx, &tv, nullptr);
            LibusbDevice::FreeTransfers(spent);
        }
    });
    UsbHost* self = this;
    st->worker = std::thread([st] {
        std::unique_lock<std::mutex> g(st->lock);
        for (;;) {
            st->wake.wait(g, [st] { return st->stopWorker || !st->queue.empty(); });
            // The stop flag counts only once the queue is empty, so work already queued still runs
            // before the thread ends.
            if (st->queue.empty()) {
                if (st->stopWorker)
                    return;
                continue;
            }
            auto fn = std::move(st->queue.front());
            st->queue.pop_front();
            st->busy = true;
            // Jobs take this lock themselves and may block for long, so they run without it.
            g.unlock();
            fn();
            g.lock();
            st->busy = false;
            if (st->queue.empty())
                st->idle.notify_all();
        }
    });
    st->gate->state = st;
    // Must come before the registration below: with the ENUMERATE flag libusb calls back for the
    // devices already present during that call, and the callback goes through state_.
    state_ = std::move(s);
    auto callback = [](libusb_context*, libusb_device* device, libusb_hotplug_event event, void* user) -> int {
        auto* host = static_cast<UsbHost*>(user);
        // The job runs after the callback has returned, when libusb may have dropped its own
        // reference. Arrive and Leave each take over this one. Blocking requests are not allowed
        // inside the callback, hence the queue.
        libusb_ref_device(device);
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)
            host->state_->Post([host, device] { host->Arrive(device); });
        else
            host->state_->Post([host, device] { host->Leave(device); });
        return 0;
    };
    r = libusb_hotplug_register_callback(
        st->ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, LIBUSB_HOTPLUG_ENUMERATE,
        LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, callback, self, &st->hotplug);
    if (r != LIBUSB_SUCCESS) {
        error = std::string("cannot follow the machine's USB bus: ") + libusb_strerror(r);
        // The threads already run, so the whole shutdown is needed; it skips the deregistration
        // because hotplugRegistered is still false.
        Stop();
        return false;
    }
    st->hotplugRegistered = true;
    // The first look is queued here so that unreadable devices are listed before Start returns;
    // the flag keeps the event thread from queuing a second one.
    st->lookQueued = true;
    st->Post([this] { Unread(); });
    Settle();
    if (!options.location.empty()) {
        std::lock_guard<std::mutex> g(st->lock);
        bool seen = false;
        for (auto& e : st->entries)
            seen = seen || e->location == options.location;
        if (!seen)
            log_("usb " + LocationText(options.location) +
                 ": no adapter there now; it is attached when it arrives");
    }
    return true;
}

// Must not be called from the worker, and so not from beforeAttach or from a changed callback that
// runs there: busy stays true until that job returns and the wait would not end. The same holds
// for Stop, which calls this.
void UsbHost::Settle()
{
    if (!state_)
        return;
    std::unique_lock<std::mutex> g(state_->lock);
    state_->idle.wait(g, [this] { return state_->queue.empty() && !state_->busy; });
}

// Owns the reference the callback took: it goes into the entry, also for a refused device, and is
// released at once when the device is not listed.
void UsbHost::Arrive(libusb_device* device)
{
    State& s = *state_;
    libusb_device_descriptor d;
    if (libusb_get_device_descriptor(device, &d) != LIBUSB_SUCCESS || !s.options.serves ||
        !s.options.serves(d.idVendor, d.idProduct)) {
        libusb_unref_device(device);
        return;
    }
    auto e = std::make_unique<State::Entry>();
    e->device = device;
    e->vid = d.idVendor;
    e->pid = d.idProduct;
    e->location.push_back(libusb_get_bus_number(device));
    uint8_t ports[8];
    // A root hub has no port path and gives 0; it is dropped below together with errors.
    int n = libusb_get_port_numbers(device, ports, sizeof ports);
    for (int i = 0; i < n; i++)
        e->location.push_back(ports[i]);
    {
        std::lock_guard<std::mutex> g(s.lock);
        bool known = false;
        // A device that arrives while the callback is being registered can be reported twice; the
        // second report ends here.
        for (auto& other : s.entries)
            known = known || other->device == device;
        if (known || n <= 0 || (!s.options.location.empty() && s.options.location != e->location)) {
            libusb_unref_device(device);
            return;
        }
    }
    std::string name = "usb " + LocationText(e->location) + " (" + Ids(e->vid, e->pid) + ")";
    // Moves the entry into the list, so e must not be used after it; each caller returns at once.
    // What was opened has to be closed by the caller first.
    auto refuse = [&](const std::string& reason) {
        e->refused = reason;
        log_(name + ": " + reason);
        std::lock_guard<std::mutex> g(s.lock);
        s.entries.push_back(std::move(e));
    };
    std::string unusable = Unusable(device, d);
    if (!unusable.empty())
        return refuse("not attached: " + unusable);

    libusb_device_handle* handle = nullptr;
    int r = libusb_open(device, &handle);
    if (r == LIBUSB_ERROR_ACCESS) {
        char node[64];
        std::snprintf(node, sizeof node, "/dev/bus/usb/%03d/%03d", libusb_get_bus_number(device),
                      libusb_get_device_address(device));
        return refuse(std::string("not attached: no access to ") + node +
                      "; install setup/udev/60-tarnser.rules, join the group dialout and plug it again");
    }
    if (r != LIBUSB_SUCCESS)
        return refuse(std::string("not attached: cannot open it: ") + libusb_strerror(r));

    // Interfaces that the operating system's driver holds.
    std::vector<int> held;
    libusb_config_descriptor* config = nullptr;
    // Without an active configuration nothing counts as held, and the device goes on to the
    // descriptor read.
    if (libusb_get_active_config_descriptor(device, &config) == LIBUSB_SUCCESS) {
        for (int i = 0; i < config->bNumInterfaces && config->interface; i++) {
            if (config->interface[i].num_altsetting < 1)
                continue;
            int number = config->interface[i].altsetting[0].bInterfaceNumber;
            if (libusb_kernel_driver_active(handle, number) == 1)
                held.push_back(number);
        }
        libusb_free_config_descriptor(config);
    }
    if (!held.empty() && !s.options.detach) {
        libusb_close(handle);
        return refuse("not attached: the system's own driver holds it; start tarnser-host with --usb-detach "
                      "to take it (the system gets it back when the host stops)");
    }
    std::vector<int> detached;
    for (int number : held) {
        r = libusb_detach_kernel_driver(handle, number);
        // NOT_FOUND means that no driver is bound any more, which is the state wanted here.
        if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND) {
            // A device taken only in part goes back to the system's driver whole, before the
            // handle needed for that is closed.
            for (int back : detached)
                libusb_attach_kernel_driver(handle, back);
            libusb_close(handle);
            return refuse(std::string("not attached: cannot take it from the system's driver: ") +
                          libusb_strerror(r));
        }
        detached.push_back(number);
    }
    std::shared_ptr<State::Gate> gate = s.gate;
    // From here on the device object has the handle, so the error paths below close it through
    // dev. Its work is posted through the gate, not the state, because it can outlast the state.
    auto dev = std::make_shared<LibusbDevice>(
        handle, [gate](std::function<void()> fn) { gate->Post(std::move(fn)); },
        [this, name](const std::string& line) { log_(name + ": " + line); }, detached);
    // The callback is stored in the device itself; a strong pointer there would keep the device
    // alive for good.
    std::weak_ptr<LibusbDevice> weak = dev;
    dev->OnRefused([this, gate, weak] {
        auto refused = weak.lock();
        if (refused && gate->Open())
            Refused(refused);
    });
    // A device just come (a TI adapter after its firmware download) may fail its first requests.
    std::string error;
    bool read = dev->ReadDescriptors(error);
    for (int attempt = 1; !read && attempt < 3; attempt++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        read = dev->ReadDescriptors(error);
    }
    if (!read) {
        dev->Close();
        return refuse("not attached: " + error);
    }
    // Index 0 means that the device has no serial number. 3 is the string descriptor type and
    // 0x0409 the language US English.
    if (d.iSerialNumber)
        e->serial = Narrow(dev->GetDescriptor(3, d.iSerialNumber, 0x0409));

    // Its place on the kernel layer's bus: bus B is controller B-1, then the port path, with
    // hubs made for the ports between.
    int controller = e->location[0] - 1;
    std::vector<int> path(e->location.begin() + 1, e->location.end());
    while (kernel::usb::ControllerCount() <= controller)
        kernel::usb::AddHostController(4);
    // Walks down the path one port at a time. For {4, 2}, prefix {4} must be free, where a hub is
    // then added, or already hold a hub (state 2); prefix {4, 2} must be free.
    std::vector<int> prefix;
    for (size_t i = 0; i < path.size(); i++) {
        kernel::usb::GrowHub(controller, prefix, path[i]);
        prefix.push_back(path[i]);
        int state = kernel::usb::PortState(controller, prefix);
        if (i + 1 < path.size()) {
            // The new hub is sized for the next port on the path, with at least 4.
            if (state == 0)
                kernel::usb::AddHub(controller, prefix, std::max(4, path[i + 1]));
            else if (state != 2)
                state = -1;
        }
        if ((i + 1 < path.size() && state == -1) || (i + 1 == path.size() && state != 0)) {
            dev->Close();
            std::string at = std::to_string(controller) + "-";
            for (size_t k = 0; k < prefix.size(); k++)
                at += (k ? "." : "") + std::to_string(prefix[k]);
            return refuse("not attached: its port " + at + " on the host is taken by a simulated adapter");
        }
    }
    if (s.options.beforeAttach)
        s.options.beforeAttach(e->vid, e->pid);
    e->attached = dev;
    e->controller = controller;
    e->path = path;
    // Copied now because e is moved into the list below, after which only the locals may be used.
    std::string location = LocationText(e->location);
    std::string serial = e->serial;
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.entries.push_back(std::move(e));
    }
    // The entry is listed first and the lock released: if the driver fails to start the device,
    // Refused has to find the entry and takes the same lock.
    kernel::usb::Attach(controller, path, dev);
    log_("attached " + name + (serial.empty() ? "" : " serial " + serial));
    if (s.options.changed)
        s.options.changed(true, location);
}

// Takes the entry out under the lock, then detaches without it, so List does not wait for the
// device. A refused entry is only dropped, with no callback and no log line.
void UsbHost::Leave(libusb_device* device)
{
    State& s = *state_;
    std::unique_ptr<State::Entry> e;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (auto it = s.entries.begin(); it != s.entries.end(); ++it)
            if ((*it)->device == device) {
                e = std::move(*it);
                s.entries.erase(it);
                break;
            }
    }
    // The reference taken by the callback for this departure; the one from the arrival is released
    // at the end, with the entry.
    libusb_unref_device(device);
    if (!e)
        return;
    std::string name = "usb " + LocationText(e->location) + " (" + Ids(e->vid, e->pid) + ")";
    if (e->attached) {
        // What the device finished before it left reaches the driver as it was; the rest ends
        // with the removal.
        e->attached->Gone(5000);
        kernel::usb::Detach(e->controller, e->path);
        e->attached->Close();
        log_(name + " left");
        if (s.options.changed)
            s.options.changed(false, LocationText(e->location));
    }
    libusb_unref_device(e->device);
}

// A device of the served ids whose descriptors libusb cannot read never reaches its hotplug: the
// system's own list of devices (sysfs) shows it, and it is named once while it stays plugged.
void UsbHost::Unread()
{
    State& s = *state_;
    // Cleared before the scan, so a look that falls due while this one runs can be queued.
    s.lookQueued = false;
    struct Seen {
        std::string key;
        std::vector<int> location;
        uint16_t vid, pid;
        std::string reason;
    };
    std::vector<Seen> seen;
    const std::string root = "/sys/bus/usb/devices/";
    if (DIR* dir = opendir(root.c_str())) {
        while (dirent* entry = readdir(dir)) {
            std::string name = entry->d_name;
            std::vector<int> location;
            if (!ParseLocation(name, location))
                continue;  // a root hub or an interface
            if (!s.options.location.empty() && s.options.location != location)
                continue;
            std::string base = root + name + "/";
            // Gives -1 for an attribute that is absent, not hexadecimal or above 0xFFFF. "3b29"
            // with its newline gives 0x3B29, as strtoul stops at the newline.
            auto hex = [&](const char* attribute) {
                std::string text = ReadFile(base + attribute);
                char* end = nullptr;
                unsigned long value = std::strtoul(text.c_str(), &end, 16);
                return end != text.c_str() && value <= 0xFFFF ? long(value) : -1L;
            };
            long vid = hex("idVendor"), pid = hex("idProduct");
            if (vid < 0 || pid < 0 || !s.options.serves || !s.options.serves(uint16_t(vid), uint16_t(pid)))
                continue;
            std::string reason = Unreadable(ReadFile(base + "descriptors"));
            // The device number changes with each plug, so a device pulled and plugged again at
            // the same port gets a new key and is logged again.
            if (!reason.empty())
                seen.push_back({name + "#" + ReadFile(base + "devnum"), location, uint16_t(vid), uint16_t(pid), reason});
        }
        closedir(dir);
    }
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Those that left are forgotten.
        s.entries.erase(std::remove_if(s.entries.begin(), s.entries.end(),
                                       [&](const std::unique_ptr<State::Entry>& e) {
                                           // Entries that came through libusb have an empty sysfs
                                           // name and are left to Leave.
                                           return !e->sysfs.empty() &&
                                                  std::none_of(seen.begin(), seen.end(),
                                                               [&](const Seen& n) { return n.key == e->sysfs; });
                                       }),
                        s.entries.end());
        for (Seen& n : seen) {
            // Compared by location, so a device already listed, by an earlier look or through
            // Arrive, is not named twice.
            bool known = std::any_of(s.entries.begin(), s.entries.end(),
                                     [&](const std::unique_ptr<State::Entry>& e) { return e->location == n.location; });
            if (known)
                continue;
            auto e = std::make_unique<State::Entry>();
            e->location = n.location;
            e->vid = n.vid;
            e->pid = n.pid;
            e->sysfs = n.key;
            e->refused = "not attached: libusb cannot read it: " + n.reason;
            lines.push_back("usb " + LocationText(e->location) + " (" + Ids(e->vid, e->pid) + "): " + e->refused);
            s.entries.push_back(std::move(e));
        }
    }
    // Logged after the lock is released, so a slow log does not hold up List or the queue.
    for (const std::string& line : lines)
        log_(line);
}

// The bus gave up on the device (its driver could not start it): it is taken off the bus and
// given back, and stays listed as refused until it leaves.
void UsbHost::Refused(const std::shared_ptr<LibusbDevice>& device)
{
    State& s = *state_;
    State::Entry* e = nullptr;
    {
        std::lock_guard<std::mutex> g(s.lock);
        for (auto& entry : s.entries)
            if (entry->attached == device)
                e = entry.get();
    }
    // Nothing to do when the device has left or was refused before, as its entry no longer points
    // to it.
    if (!e)
        return;
    kernel::usb::Detach(e->controller, e->path);
    device->Close();
    std::string reason = "not attached: the driver could not start it";
    {
        std::lock_guard<std::mutex> g(s.lock);
        // Changed together under the lock, so List shows one state or the other. The entry keeps
        // its libusb reference, and Leave will not detach it a second time.
        e->attached.reset();
        e->refused = reason;
    }
    log_("usb " + LocationText(e->location) + " (" + Ids(e->vid, e->pid) + "): " + reason);
    if (s.options.changed)
        s.options.changed(false, LocationText(e->location));
}

void UsbHost::Stop()
{
    if (!state_)
        return;
    State& s = *state_;
    // Keeps the event thread from queuing further looks while the shutdown runs.
    s.stopping = true;
    if (s.hotplugRegistered)
        libusb_hotplug_deregister_callback(s.ctx, s.hotplug);
    s.hotplugRegistered = false;
    // Detaching goes through the queue so that it follows the arrivals already waiting there; a
    // device one of them attaches is then in the list and is detached too.
    s.Post([this] {
        State& st = *state_;
        std::vector<std::unique_ptr<State::Entry>> all;
        {
            std::lock_guard<std::mutex> g(st.lock);
            all.swap(st.entries);
        }
        for (auto& e : all) {
            if (e->attached) {
                kernel::usb::Detach(e->controller, e->path);
                e->attached->Close();
                if (st.options.changed)
                    st.options.changed(false, LocationText(e->location));
            }
            libusb_unref_device(e->device);
        }
    });
    Settle();
    {
        // Work posted from now on (a port cycle's reset still on its way) runs at once.
        std::lock_guard<std::mutex> g(s.gate->lock);
        // Done before the worker is told to stop: whatever was posted through the gate until now
        // is in the queue and still runs, and nothing is left with no thread to run it.
        s.gate->state = nullptr;
    }
    {
        std::lock_guard<std::mutex> g(s.lock);
        s.stopWorker = true;
        s.wake.notify_all();
    }
    s.worker.join();
    // The event thread had to live until here, as closing the devices relies on it to finish their
    // transfers. The interrupt below spares the wait for the rest of its 200 ms.
    s.stopEvents = true;
    libusb_interrupt_event_handler(s.ctx);
    s.events.join();
    // Frees what became spent in the last pass, while the context still exists.
    LibusbDevice::FreeTransfers(LibusbDevice::TakeSpentTransfers());
    libusb_exit(s.ctx);
    state_.reset();
}

std::string UsbHost::List()
{
    if (!state_)
        return "";
    std::lock_guard<std::mutex> g(state_->lock);
    std::string text;
    for (auto& e : state_->entries) {
        text += "usb " + LocationText(e->location) + " " + Ids(e->vid, e->pid);
        if (!e->serial.empty())
            text += " serial=" + e->serial;
        // The place is the one on the kernel layer's bus, whose controller is one less than the
        // bus number: usb 1-4.2 shows as attached at 0-4.2.
        if (e->attached) {
            text += " attached at " + std::to_string(e->controller) + "-";
            for (size_t i = 0; i < e->path.size(); i++)
                text += (i ? "." : "") + std::to_string(e->path[i]);
        } else {
            text += " refused: " + e->refused;
        }
        text += "\n";
    }
    return text;
}

}  // namespace usbhost
