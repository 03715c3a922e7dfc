// A simulated USB device for the kernel layer's bus: descriptors and strings, standard requests
// answered by the framework (descriptors, configuration, endpoint halt and status), vendor and
// class requests answered by a handler or a scripted exchange table, endpoint queues with packet
// boundaries, stalls, delays, disconnect and re-enumeration, fault injection, and a trace of
// every request (usbtrace.h).
#pragma once

#include "platform/kernel/usbbus.h"
#include "testkit/usb/usbtrace.h"

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {
namespace usb {

// How the device answers a request.
struct Reply {
    int32_t status = 0;      // USBD status; 0 = success
    std::string data;        // device-to-host data
    uint32_t delayMs = 0;    // answer after this long (on the layer's clock)
    bool never = false;      // never answer (the host must cancel or abort)

    static Reply Ack() { return Reply(); }
    static Reply Data(const std::string& bytes)
    {
        Reply r;
        r.data = bytes;
        return r;
    }
    static Reply Stall();
    static Reply Error(int32_t usbdStatus)
    {
        Reply r;
        r.status = usbdStatus;
        return r;
    }
    static Reply Never()
    {
        Reply r;
        r.never = true;
        return r;
    }
    Reply& After(uint32_t ms)
    {
        delayMs = ms;
        return *this;
    }
};

struct EndpointSpec {
    uint8_t address = 0;   // bit 7 set for device-to-host
    uint8_t type = 2;      // 2 bulk, 3 interrupt
    uint16_t maxPacket = 64;
    uint8_t interval = 0;
};

struct InterfaceSpec {
    uint8_t number = 0;
    uint8_t cls = 0xFF;
    uint8_t subClass = 0;
    uint8_t protocol = 0;
    std::vector<EndpointSpec> endpoints;
};

// One row of a scripted exchange table: the control request as the trace writes it (without the
// answer), and the reply.
struct Exchange {
    std::string request;
    Reply reply;
};

class SimDevice : public kernel::usb::Device, public std::enable_shared_from_this<SimDevice> {
public:
    SimDevice(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice = 0x0100);

    // Descriptors. Strings 1, 2 and 3 are the manufacturer, product and serial number (an empty
    // serial leaves iSerialNumber 0).
    void SetStrings(const std::u16string& manufacturer, const std::u16string& product,
                    const std::u16string& serial);
    void SetString(uint8_t index, const std::u16string& text);
    void SetInterfaces(const std::vector<InterfaceSpec>& interfaces);
    void SetDeviceDescriptor(const std::string& raw);
    void SetConfigDescriptor(const std::string& raw);
    std::string DeviceDescriptor();
    // The ids it was made with, whatever its device descriptor says now.
    uint16_t VendorId() const { return vendorId_; }
    uint16_t ProductId() const { return productId_; }
    std::string ConfigDescriptor();
    uint8_t Configuration();

    // Requests the framework does not answer itself (vendor, class, SET_DESCRIPTOR of other types):
    // the script, once one is set (a request past its end is an error), else the handler;
    // neither: a stall.
    using ControlHandler = std::function<Reply(const kernel::usb::Setup& setup, const std::string& data)>;
    void OnControl(ControlHandler handler);
    void Script(const std::vector<Exchange>& table);
    // Sees every control request first, standard ones included (called without the device's
    // lock): returning true answers the request with reply instead.
    using ControlFilter = std::function<bool(const kernel::usb::Setup& setup, Reply& reply)>;
    void FilterControl(ControlFilter filter);
    // Requests that did not match the script's next row or came after its end, and rows never
    // reached.
    std::vector<std::string> ScriptErrors();

    // Endpoints. QueueIn splits data into packets of the endpoint's size; with terminate, a
    // transfer that is a whole number of packets is followed by a zero-length packet.
    void QueueIn(uint8_t endpoint, const std::string& data, bool terminate = true);
    void QueueInPacket(uint8_t endpoint, const std::string& packet);
    using OutHandler = std::function<Reply(const std::string& data)>;
    void OnOut(uint8_t endpoint, OutHandler handler);
    std::vector<std::string> OutData(uint8_t endpoint);
    // Device-side halt: every transfer on the endpoint stalls until the host clears the feature.
    void Halt(uint8_t endpoint);
    bool Halted(uint8_t endpoint);
    size_t PendingIn(uint8_t endpoint);

    // Faults: the next count transfers on the endpoint (0: control requests) end with status.
    void FailNext(uint8_t endpoint, int32_t usbdStatus, int count = 1);

    // Called (without the device's lock) on connect, port reset and cycle: a device that changes
    // with re-enumeration (new firmware) sets itself up here.
    std::function<void(const std::string& event)> onBusEvent;

    // Set when the device hangs on an emulated usbfs rather than the kernel layer's bus: Unplug
    // and Reenumerate go there.
    std::function<void()> onUnplug;
    std::function<void(uint32_t ms)> onReenumerate;

    // Plug into the bus, unplug, and re-enumerate (unplug and plug again after ms).
    void Plug(int controller, const std::vector<int>& path);
    void Unplug();
    void Reenumerate(uint32_t ms = 100);

    UsbTrace& Trace() { return trace_; }

    // kernel::usb::Device
    std::string GetDescriptor(uint8_t type, uint8_t index, uint16_t language) override;
    void Submit(const kernel::usb::TransferPtr& transfer) override;
    void Cancel(const kernel::usb::TransferPtr& transfer) override;
    void Event(const std::string& what) override;

private:
    uint16_t vendorId_ = 0, productId_ = 0;
    struct Endpoint {
        uint16_t maxPacket = 64;
        bool halted = false;
        std::deque<std::string> packets;
        std::deque<std::pair<kernel::usb::TransferPtr, size_t>> waiting;  // IN transfers and trace slots
        OutHandler onOut;
        std::vector<std::string> outData;
        std::deque<int32_t> faults;
    };
    Reply StandardRequest(const kernel::usb::Setup& s, const std::string& data, bool& handled);
    void Answer(const kernel::usb::TransferPtr& t, size_t slot, const Reply& reply);
    void ServeIn(Endpoint& ep, std::vector<std::function<void()>>& completions);
    Endpoint& EndpointFor(uint8_t address);
    std::shared_ptr<SimDevice> Self();

    std::mutex lock_;
    std::string deviceDescriptor_;
    std::string configDescriptor_;
    std::map<uint8_t, std::u16string> strings_;
    uint8_t configuration_ = 0;
    ControlHandler handler_;
    ControlFilter filter_;
    std::deque<Exchange> script_;
    bool scripted_ = false;
    std::vector<std::string> scriptErrors_;
    std::map<uint8_t, Endpoint> endpoints_;
    std::deque<int32_t> controlFaults_;
    UsbTrace trace_;
};

}  // namespace usb
}  // namespace testkit
