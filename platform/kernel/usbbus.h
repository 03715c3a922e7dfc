// The simulated USB bus: host controllers, hubs and the devices plugged into their ports. A
// device is any object implementing usb::Device (testkit/usb builds simulated adapters on it);
// the bus turns every URB a driver submits into control or endpoint transfers to it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kernel {
namespace usb {

struct Setup {
    uint8_t bmRequestType = 0;
    uint8_t bRequest = 0;
    uint16_t wValue = 0;
    uint16_t wIndex = 0;
    uint16_t wLength = 0;
};

// One transfer on its way to a device: a control transfer (endpoint 0, with its setup packet) or
// a bulk or interrupt transfer on an endpoint. The device completes it exactly once, from any
// thread and at any time (later calls are ignored).
class Transfer {
public:
    enum Kind { Control, Bulk, Interrupt };
    Kind kind = Control;
    uint8_t endpoint = 0;  // endpoint address, direction bit included (0 for control)
    bool in = false;
    Setup setup;
    std::string out;       // data to the device
    uint32_t length = 0;   // bytes the host asks for (device-to-host)
    bool shortOk = true;

    virtual ~Transfer() = default;
    // usbdStatus: 0 for success, or a USBD status (USBD_STATUS_STALL_PID for a stall). data: the
    // bytes sent to the host for a device-to-host transfer.
    void Complete(int32_t usbdStatus, const std::string& data = std::string());
    bool Done();

protected:
    virtual void OnComplete(int32_t usbdStatus, const std::string& data) = 0;

private:
    std::mutex lock_;
    bool done_ = false;
};

using TransferPtr = std::shared_ptr<Transfer>;

class Device {
public:
    virtual ~Device() = default;
    // Descriptors the bus itself reads (device descriptor, strings for ids and texts); empty
    // when the device has none.
    virtual std::string GetDescriptor(uint8_t type, uint8_t index, uint16_t language) = 0;
    virtual void Submit(const TransferPtr& transfer) = 0;
    // The host gives up on a transfer (abort, cancel, removal); the bus completes it afterwards.
    virtual void Cancel(const TransferPtr& transfer) = 0;
    // What happens on the bus besides transfers: "ABORT 81", "RESET 81", "CONFIGURATION 1",
    // "PORT RESET", "CYCLE", "CONNECT", "DISCONNECT", and the device power state its driver sets
    // ("POWER D0" ... "POWER D3"). "REFUSED": its driver asked for a port cycle once more than the
    // bus grants without the device starting in between; it stays in its port, unstarted.
    virtual void Event(const std::string& what) { (void)what; }
};

// Topology. Controllers are numbered from 0 and named "\DosDevices\HCD<n>"; a path is the root
// port number (from 1) followed by the port numbers of the hubs below it.
int AddHostController(int rootPorts);
void AddHub(int controller, const std::vector<int>& path, int ports);
void Attach(int controller, const std::vector<int>& path, std::shared_ptr<Device> device);
void Detach(int controller, const std::vector<int>& path);
// Detaches the device wherever it is, and ends a pending re-attach of it (it left in the middle
// of a re-enumeration).
void Remove(const Device* device);
// Detach, then attach the same device again after a short while (a re-enumeration). It does not
// come back when it was detached or another device attached at its port meanwhile.
void Replug(int controller, const std::vector<int>& path, uint32_t afterMs = 100);
// What is at a port: -1 no such port (or no such controller or hub), 0 nothing, 1 a device, 2 a
// hub. An empty path is the controller's root hub (2 when the controller exists).
int PortState(int controller, const std::vector<int>& path);
int ControllerCount();
// The device at the port, or null.
std::shared_ptr<Device> DeviceAt(int controller, const std::vector<int>& path);
// Gives the hub at hubPath (empty: the root hub) at least ports ports.
void GrowHub(int controller, const std::vector<int>& hubPath, int ports);
// The device's port (controller and path); false when it is not attached.
bool Locate(const Device* device, int& controller, std::vector<int>& path);
// Runs fn once after ms on the layer's clock, at DISPATCH_LEVEL.
void After(uint32_t ms, std::function<void()> fn);

}  // namespace usb
}  // namespace kernel
