// The driver host's machine: the kernel layer on the real clock with two USB host controllers of
// four root ports, the driver loaded as service "TarnSer" (its values from the platform
// registry), bound to the USB ids of the adapters it is given and to the port ids in the Ports
// class, the class-install step for new devices, and the simulated adapters plugged into it
// with each serial port's line on a pseudo-terminal. Every method may be called from any thread.
#pragma once

#include "driver/host/adapterconfig.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testkit::usb {
class SimClassicAdapter;
class SimTiAdapter;
class SimDevice;
}  // namespace testkit::usb

namespace usbhost {
class UsbHost;
}

namespace driverhost {

class DriverHost {
public:
    using Log = std::function<void(const std::string& line)>;
    explicit DriverHost(Log log);
    ~DriverHost();
    DriverHost(const DriverHost&) = delete;
    DriverHost& operator=(const DriverHost&) = delete;

    // Starts the layer and loads the driver (without loadDriver the adapters plug into a
    // machine that has no driver for them); drops SERIALCOMM entries of kernel devices left by
    // an earlier run.
    bool Start(std::string& error);
    bool Start(bool loadDriver, std::string& error);
    // What a restart of Windows does to the driver: the adapters are unplugged, the driver
    // unloaded and the layer stopped; then the layer starts again, the driver loads only when
    // its service key (System\CurrentControlSet\Services\TarnSer) is still there, and the
    // adapters that were plugged are plugged again.
    bool Restart(std::string& answer);
    // Unplugs every adapter, unloads the driver, logs the leak report and stops the layer; the
    // SERIALCOMM entries of kernel devices are dropped. Files must be closed first.
    void Stop();

    // The commands: true with an answer for the user, or false with an error message.
    bool Plug(AdapterConfig desc, std::string& answer);
    bool Unplug(const std::string& name, std::string& answer);
    bool Replug(const std::string& name, std::string& answer);
    // Removes the device node with that instance path from the running system, as setup's
    // removal of a device does (query-remove, then removal); false with the reason in answer.
    bool RemoveDevice(const std::string& instancePath, std::string& answer);
    // Attaches the adapters on the machine's own USB bus (location: bus and ports of one device;
    // empty: every adapter of the families) and follows their arrivals and departures until
    // Stop; detach takes devices from the operating system's driver (usbattach.cpp).
    bool AttachUsb(const std::vector<int>& location, bool detach, std::string& error);
    // Binds the driver to the USB ids (as for an adapter that arrives).
    void BindUsbId(uint16_t vid, uint16_t pid);
    // One line per adapter: its description, "plugged" or "unplugged", then for each port N
    // (from 0) "lineN=PATH comN=COMx rateN=BAUD": its line, its COM name ("-" before it has
    // one) and the rate its line runs; then the adapters on the machine's USB bus.
    std::string List();
    // The COM names of an adapter's ports, in port order ("" for a port without one).
    std::vector<std::string> ComNames(const std::string& name);
    // The line of an adapter's port (0-based): the pseudo-terminal path a peer opens, or "".
    std::string LinePath(const std::string& name, int port);

    // Logs the driver's event-log entries written since the last call, with their message text.
    void LogEvents();

    // Called after an adapter was plugged (event 0x8000) or unplugged (0x8004), with its name;
    // null: nobody is told.
    using Notice = std::function<void(uint32_t event, const std::string& name)>;
    void SetNotice(Notice notice);

private:
    struct Adapter {
        AdapterConfig desc;
        std::shared_ptr<testkit::usb::SimClassicAdapter> classic;
        std::shared_ptr<testkit::usb::SimTiAdapter> ti;
        std::vector<std::string> lines;
        bool plugged = false;
        std::shared_ptr<testkit::usb::SimDevice> Device() const;
        unsigned long LineRate(int port) const;
        // Bytes the port's line has carried from its far end, and to it.
        unsigned long long LineCarried(int port) const;
        unsigned long long LineSent(int port) const;
    };
    static std::string PortComName(const std::string& name, int port);
    Adapter* Find(const std::string& name);
    void Build(Adapter& adapter);
    void Release(Adapter& adapter);
    void Bind(const AdapterConfig& desc);
    bool FreeRootPort(int& controller, std::vector<int>& path);
    void DropKernelSerialComm();

    void Tell(uint32_t event, const std::string& name);
    void StopUsb();
    std::string UsbList();

    struct UsbAttachment {
        bool on = false;
        std::vector<int> location;
        bool detach = false;
    };
    UsbAttachment usbWanted_;
    std::shared_ptr<usbhost::UsbHost> usb_;

    Log log_;
    std::mutex noticeMutex_;
    Notice notice_;
    std::mutex mutex_;  // guards what follows; the layer's calls that wait run without it
    bool started_ = false;
    void* driver_ = nullptr;  // PDRIVER_OBJECT
    std::vector<std::string> boundIds_;
    std::vector<std::unique_ptr<Adapter>> adapters_;
    unsigned long eventsLogged_ = 0;
    int classicCount_ = 0, tiCount_ = 0;
};

}  // namespace driverhost
