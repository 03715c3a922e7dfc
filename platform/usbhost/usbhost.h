// The machine's own USB bus for the driver host: libusb-1.0 with one event thread, which finishes
// every asynchronous transfer and sees arrivals and departures (hotplug callbacks), and one worker
// thread that opens, attaches and detaches devices and runs libusb's blocking calls. An adapter
// that arrives is attached to the kernel layer's bus at the controller and port path libusb
// reports (bus number B is controller B-1; the hubs between are made as needed), so names built
// from the location follow the real topology; one that leaves is detached, which completes what
// it had pending.
//
// A device whose interface the operating system's own driver holds is taken only with detach
// (its driver gets it back on release); a device that cannot be taken is not attached and the
// reason goes to the log in one line naming it and saying what to do, and shows in List.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct libusb_context;
struct libusb_device;

namespace usbhost {

class LibusbDevice;

class UsbHost {
public:
    using Log = std::function<void(const std::string& line)>;
    struct Options {
        std::vector<int> location;  // bus, then port numbers: only that device; empty: every one served
        bool detach = false;        // take devices from the operating system's driver
        // The ids the driver serves.
        std::function<bool(uint16_t vid, uint16_t pid)> serves;
        // Called on the worker thread before a device of these ids is attached (binds the driver).
        std::function<void(uint16_t vid, uint16_t pid)> beforeAttach;
        // Called after a device was attached (true) or detached (false), with its location text.
        std::function<void(bool attached, const std::string& location)> changed;
    };

    explicit UsbHost(Log log);
    ~UsbHost();
    UsbHost(const UsbHost&) = delete;
    UsbHost& operator=(const UsbHost&) = delete;

    // Starts libusb and its threads; the devices present are attached before it returns.
    bool Start(const Options& options, std::string& error);
    // Detaches every device, gives them back and stops libusb. Before the kernel layer stops.
    void Stop();
    bool Running();
    // Waits until the arrivals and departures seen so far are handled.
    void Settle();
    // One line per device seen: "usb 1-2 3B29:0101 serial=TW1000001 attached at 0-2", or
    // "... refused: REASON".
    std::string List();

    // "B-P[.P...]" as lsusb and the kernel write it; false when the text is not one.
    static bool ParseLocation(const std::string& text, std::vector<int>& location);
    static std::string LocationText(const std::vector<int>& location);

private:
    struct State;
    void Arrive(libusb_device* device);
    void Unread();
    void Leave(libusb_device* device);
    void Refused(const std::shared_ptr<LibusbDevice>& device);
    std::unique_ptr<State> state_;
    Log log_;
};

}  // namespace usbhost
