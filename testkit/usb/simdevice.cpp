/*
 * Simulates a USB device at the level of whole transfers, answering them from stored descriptors,
 * a script, handlers and queued packets, and writing each exchange to a trace. Submit is where
 * transfers enter, and Answer completes those the device replies to, at once or after a delay.
 * Inbound data can come before or after the transfer that reads it: packets and waiting transfers
 * queue per endpoint, and ServeIn pairs them. One non-recursive mutex guards the state, so it is
 * released around handlers and completions, which may call back into the device.
 */
#include "testkit/usb/simdevice.h"

#include "platform/kernel/usb.h"

#include <cstdio>

using kernel::usb::Setup;
using kernel::usb::Transfer;
using kernel::usb::TransferPtr;

namespace testkit {
namespace usb {

namespace {

std::string Hex2(unsigned v)
{
    char t[8];
    snprintf(t, sizeof t, "%02X", v & 0xFF);
    return t;
}

std::string Hex4(unsigned v)
{
    char t[8];
    snprintf(t, sizeof t, "%04X", v & 0xFFFF);
    return t;
}

// The same text serves the trace and the script: a script row matches only if its request equals
// this string exactly. Type 0xC0, request 1, value 0, index 2 and length 18 give "CTRL C0 01 0000
// 0002 18": four hexadecimal fields of fixed width, then the length in decimal. Outgoing data,
// when there is any, follows as hex.
std::string ControlText(const Setup& s, const std::string& out)
{
    std::string text = "CTRL " + Hex2(s.bmRequestType) + " " + Hex2(s.bRequest) + " " + Hex4(s.wValue) + " " +
                       Hex4(s.wIndex) + " " + std::to_string(s.wLength);
    if (!out.empty())
        text += " " + UsbTrace::Hex(out);
    return text;
}

// The direction matters only for a successful reply: outbound gives "ACK" whatever data the reply
// holds, inbound shows the data, or "(zlp)" for none.
std::string AnswerText(const Reply& r, bool in)
{
    if (r.status == USBD_STATUS_STALL_PID)
        return "STALL";
    if (r.status == USBD_STATUS_CANCELED)
        return "CANCELLED";
    if (r.status == USBD_STATUS_DEVICE_GONE)
        return "GONE";
    if (r.status) {
        char t[24];
        snprintf(t, sizeof t, "ERR %08X", unsigned(r.status));
        return t;
    }
    if (!in)
        return "ACK";
    return r.data.empty() ? "(zlp)" : UsbTrace::Hex(r.data);
}

// Descriptors carry 16-bit fields low byte first: 0x0409 is appended as 09 04.
void Put16(std::string& s, uint16_t v)
{
    s += char(v & 0xFF);
    s += char(v >> 8);
}

}  // namespace

Reply Reply::Stall()
{
    Reply r;
    r.status = USBD_STATUS_STALL_PID;
    return r;
}

SimDevice::SimDevice(uint16_t vendorId, uint16_t productId, uint16_t bcdDevice)
    : vendorId_(vendorId), productId_(productId)
{
    // The order of the appends fixes the offsets. The three zeros at 14, 15 and 16 are the
    // manufacturer, product and serial string indices, zero meaning no string; SetStrings later
    // overwrites them in place.
    std::string d;
    d += char(18);
    d += char(USB_DEVICE_DESCRIPTOR_TYPE);
    Put16(d, 0x0200);
    d += char(0xFF);  // vendor-specific class
    d += char(0);
    d += char(0);
    d += char(64);
    Put16(d, vendorId);
    Put16(d, productId);
    Put16(d, bcdDevice);
    d += char(0);
    d += char(0);
    d += char(0);
    d += char(1);
    deviceDescriptor_ = d;
    // Leaves a valid configuration descriptor of 9 bytes with no interfaces until a test sets its
    // own.
    SetInterfaces({});
}

// Needs a device descriptor of at least 17 bytes, which matters once SetDeviceDescriptor has
// stored raw bytes. An empty serial removes string 3 and zeroes its index, so the host sees a
// device without a serial number.
void SimDevice::SetStrings(const std::u16string& manufacturer, const std::u16string& product,
                           const std::u16string& serial)
{
    std::lock_guard<std::mutex> g(lock_);
    strings_[1] = manufacturer;
    strings_[2] = product;
    deviceDescriptor_[14] = 1;
    deviceDescriptor_[15] = 2;
    if (!serial.empty()) {
        strings_[3] = serial;
        deviceDescriptor_[16] = 3;
    } else {
        strings_.erase(3);
        deviceDescriptor_[16] = 0;
    }
}

// Leaves the indices in the device descriptor alone. Text stored at index 0 is not served, since
// GetDescriptor answers that index with the language list.
void SimDevice::SetString(uint8_t index, const std::u16string& text)
{
    std::lock_guard<std::mutex> g(lock_);
    strings_[index] = text;
}

// Builds the body first because the header carries the total length. One interface with two
// endpoints makes 9 + 7 + 7 = 23 bytes of body, so the header says 32. No lock is taken here:
// SetConfigDescriptor takes it to store the result.
void SimDevice::SetInterfaces(const std::vector<InterfaceSpec>& interfaces)
{
    std::string body;
    for (auto& i : interfaces) {
        body += char(9);
        body += char(USB_INTERFACE_DESCRIPTOR_TYPE);
        body += char(i.number);
        body += char(0);
        body += char(i.endpoints.size());
        body += char(i.cls);
        body += char(i.subClass);
        body += char(i.protocol);
        body += char(0);
        for (auto& e : i.endpoints) {
            body += char(7);
            body += char(USB_ENDPOINT_DESCRIPTOR_TYPE);
            body += char(e.address);
            body += char(e.type);
            Put16(body, e.maxPacket);
            body += char(e.interval);
        }
    }
    std::string c;
    c += char(9);
    c += char(USB_CONFIGURATION_DESCRIPTOR_TYPE);
    Put16(c, uint16_t(9 + body.size()));
    c += char(interfaces.size());
    c += char(1);
    c += char(0);
    c += char(0x80);
    c += char(50);
    SetConfigDescriptor(c + body);
}

void SimDevice::SetDeviceDescriptor(const std::string& raw)
{
    std::lock_guard<std::mutex> g(lock_);
    deviceDescriptor_ = raw;
}

// Stores the bytes unchecked, so a test can serve a malformed descriptor. Endpoints absent from
// the new descriptor keep the packet size they had.
void SimDevice::SetConfigDescriptor(const std::string& raw)
{
    std::lock_guard<std::mutex> g(lock_);
    configDescriptor_ = raw;
    // Endpoint sizes follow the descriptor.
    for (size_t p = 0; p + 2 <= raw.size();) {
        unsigned len = (unsigned char)raw[p];
        // A length below 2 could stop the walk from advancing, and one past the end would read
        // outside the string. Endpoints found before such an entry keep their new sizes.
        if (len < 2 || p + len > raw.size())
            break;
        if (raw[p + 1] == USB_ENDPOINT_DESCRIPTOR_TYPE && len >= 7) {
            uint8_t address = uint8_t(raw[p + 2]);
            // The bytes 07 05 81 02 40 00 02 set endpoint 0x81 to 0x0040, that is 64 bytes.
            endpoints_[address].maxPacket = uint16_t((unsigned char)raw[p + 4] | ((unsigned char)raw[p + 5] << 8));
        }
        p += len;
    }
}

std::string SimDevice::DeviceDescriptor()
{
    std::lock_guard<std::mutex> g(lock_);
    return deviceDescriptor_;
}

std::string SimDevice::ConfigDescriptor()
{
    std::lock_guard<std::mutex> g(lock_);
    return configDescriptor_;
}

uint8_t SimDevice::Configuration()
{
    std::lock_guard<std::mutex> g(lock_);
    return configuration_;
}

void SimDevice::OnControl(ControlHandler handler)
{
    std::lock_guard<std::mutex> g(lock_);
    handler_ = std::move(handler);
}

// Replaces the rows not yet used but keeps errors already recorded. From here on the control
// handler is no longer reached: once the rows run out, a request that would need one stalls and is
// recorded as unexpected.
void SimDevice::Script(const std::vector<Exchange>& table)
{
    std::lock_guard<std::mutex> g(lock_);
    script_.assign(table.begin(), table.end());
    scripted_ = true;
}

// Reports the mismatches so far and then the rows still waiting, without using them up, so it is
// meant for the end of a test.
std::vector<std::string> SimDevice::ScriptErrors()
{
    std::lock_guard<std::mutex> g(lock_);
    std::vector<std::string> errors = scriptErrors_;
    for (auto& row : script_)
        errors.push_back("not reached: " + row.request);
    return errors;
}

// Call with lock_ held. An endpoint comes into being at its first use, even if no descriptor names
// it.
SimDevice::Endpoint& SimDevice::EndpointFor(uint8_t address)
{
    return endpoints_[address];
}

// Cuts the data as the bus would: with 64-byte packets, 130 bytes become 64, 64 and 2. With
// terminate, 128 bytes become 64, 64 and an empty packet that marks the end. Empty data queues a
// single empty packet either way.
void SimDevice::QueueIn(uint8_t endpoint, const std::string& data, bool terminate)
{
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard<std::mutex> g(lock_);
        Endpoint& ep = EndpointFor(endpoint);
        size_t size = ep.maxPacket ? ep.maxPacket : 64;
        for (size_t p = 0; p < data.size(); p += size)
            ep.packets.push_back(data.substr(p, size));
        if (data.empty() || (terminate && data.size() % size == 0))
            ep.packets.push_back(std::string());
        ServeIn(ep, completions);
    }
    // Run after the lock is released, because a completion may submit the next transfer or queue
    // more data, and both take lock_.
    for (auto& c : completions)
        c();
}

// Queues the packet uncut whatever its length, so a test decides the packet boundaries itself.
void SimDevice::QueueInPacket(uint8_t endpoint, const std::string& packet)
{
    std::vector<std::function<void()>> completions;
    {
        std::lock_guard<std::mutex> g(lock_);
        Endpoint& ep = EndpointFor(endpoint);
        ep.packets.push_back(packet);
        ServeIn(ep, completions);
    }
    for (auto& c : completions)
        c();
}

void SimDevice::OnOut(uint8_t endpoint, OutHandler handler)
{
    std::lock_guard<std::mutex> g(lock_);
    EndpointFor(endpoint).onOut = std::move(handler);
}

std::vector<std::string> SimDevice::OutData(uint8_t endpoint)
{
    std::lock_guard<std::mutex> g(lock_);
    return EndpointFor(endpoint).outData;
}

// Transfers already waiting are stalled too, not just later ones. They are moved out under the
// lock and answered after it. Packets still queued survive the halt and are delivered once it is
// cleared.
void SimDevice::Halt(uint8_t endpoint)
{
    std::vector<std::pair<TransferPtr, size_t>> stalled;
    {
        std::lock_guard<std::mutex> g(lock_);
        Endpoint& ep = EndpointFor(endpoint);
        ep.halted = true;
        stalled.assign(ep.waiting.begin(), ep.waiting.end());
        ep.waiting.clear();
    }
    for (auto& w : stalled)
        Answer(w.first, w.second, Reply::Stall());
}

bool SimDevice::Halted(uint8_t endpoint)
{
    std::lock_guard<std::mutex> g(lock_);
    return EndpointFor(endpoint).halted;
}

size_t SimDevice::PendingIn(uint8_t endpoint)
{
    std::lock_guard<std::mutex> g(lock_);
    return EndpointFor(endpoint).waiting.size();
}

// Endpoint 0 means the control pipe, which has its own queue. Each later transfer uses up one
// entry, so a count of 2 fails the next two and the third goes through as usual. On other
// endpoints a stall status also halts the endpoint.
void SimDevice::FailNext(uint8_t endpoint, int32_t usbdStatus, int count)
{
    std::lock_guard<std::mutex> g(lock_);
    for (int i = 0; i < count; i++)
        (endpoint ? EndpointFor(endpoint).faults : controlFaults_).push_back(usbdStatus);
}

std::shared_ptr<SimDevice> SimDevice::Self()
{
    return shared_from_this();
}

void SimDevice::Plug(int controller, const std::vector<int>& path)
{
    kernel::usb::Attach(controller, path, Self());
}

// A hook, when set, replaces the removal from the simulated bus instead of adding to it;
// Reenumerate treats its hook the same way.
void SimDevice::Unplug()
{
    if (onUnplug)
        return onUnplug();
    kernel::usb::Remove(this);
}

void SimDevice::Reenumerate(uint32_t ms)
{
    if (onReenumerate)
        return onReenumerate(ms);
    int controller;
    std::vector<int> path;
    // A device that is not plugged in has no place to return to, so nothing happens.
    if (kernel::usb::Locate(this, controller, path))
        kernel::usb::Replug(controller, path, ms);
}

// An empty result means no such descriptor and becomes a stall in StandardRequest. A string set to
// empty text is different: it yields a 2-byte descriptor.
std::string SimDevice::GetDescriptor(uint8_t type, uint8_t index, uint16_t language)
{
    std::lock_guard<std::mutex> g(lock_);
    if (type == USB_DEVICE_DESCRIPTOR_TYPE)
        return deviceDescriptor_;
    if (type == USB_CONFIGURATION_DESCRIPTOR_TYPE)
        return configDescriptor_;
    if (type == USB_STRING_DESCRIPTOR_TYPE) {
        std::string d;
        if (index == 0) {
            d += char(4);
            d += char(USB_STRING_DESCRIPTOR_TYPE);
            Put16(d, 0x0409);
            return d;
        }
        (void)language;
        auto it = strings_.find(index);
        if (it == strings_.end())
            return "";
        // The length counts the two header bytes and two per UTF-16 unit: "USB" gives 8.
        d += char(2 + 2 * it->second.size());
        d += char(USB_STRING_DESCRIPTOR_TYPE);
        for (char16_t c : it->second)
            Put16(d, uint16_t(c));
        return d;
    }
    return "";
}

// Call with lock_ held; it is dropped and retaken inside where a called method locks for itself.
// Setting handled to false passes the request on to the script or handler.
Reply SimDevice::StandardRequest(const Setup& s, const std::string& data, bool& handled)
{
    handled = true;
    // Bits 5 and 6 hold the request type and the low five bits the recipient. 0xC0 & 0x60 is 0x40,
    // a vendor request, and is passed on; 0x02 is a standard request to an endpoint.
    uint8_t type = s.bmRequestType & 0x60;
    uint8_t recipient = s.bmRequestType & 0x1F;
    if (type != 0) {
        handled = false;
        return Reply();
    }
    switch (s.bRequest) {
    case USB_REQUEST_GET_DESCRIPTOR: {
        lock_.unlock();
        // The high byte of wValue is the type and the low byte the index: 0x0302 asks for string
        // 2, the product.
        std::string d = GetDescriptor(uint8_t(s.wValue >> 8), uint8_t(s.wValue), s.wIndex);
        lock_.lock();
        if (d.empty())
            return Reply::Stall();
        // Hosts often read the first 9 bytes of a configuration to learn its full length, so a
        // short request gets a prefix, not an error.
        return Reply::Data(d.substr(0, s.wLength));
    }
    case USB_REQUEST_SET_CONFIGURATION:
        configuration_ = uint8_t(s.wValue);
        return Reply::Ack();
    case USB_REQUEST_GET_CONFIGURATION:
        return Reply::Data(std::string(1, char(configuration_)));
    case USB_REQUEST_SET_FEATURE:
    case USB_REQUEST_CLEAR_FEATURE:
        if (recipient == 2 && s.wValue == USB_FEATURE_ENDPOINT_STALL) {
            Endpoint& ep = EndpointFor(uint8_t(s.wIndex));
            ep.halted = s.bRequest == USB_REQUEST_SET_FEATURE;
            return Reply::Ack();
        }
        // Other features are acknowledged without changing any state.
        return Reply::Ack();
    case USB_REQUEST_GET_STATUS: {
        std::string status(2, '\0');
        if (recipient == 2 && EndpointFor(uint8_t(s.wIndex)).halted)
            status[0] = 1;
        return Reply::Data(status);
    }
    case USB_REQUEST_SET_DESCRIPTOR:
        // Only a device without a control handler takes the new configuration here, before any
        // script is looked at. With a handler set, the request is passed on like a vendor request.
        if ((s.wValue >> 8) == USB_CONFIGURATION_DESCRIPTOR_TYPE && !handler_) {
            lock_.unlock();
            SetConfigDescriptor(data);
            lock_.lock();
            return Reply::Ack();
        }
        handled = false;
        return Reply();
    default:
        handled = false;
        return Reply();
    }
}

// Call without lock_, since finishing may take it and completing may re-enter the device. A reply
// marked never leaves the transfer open and its trace entry without an answer.
void SimDevice::Answer(const TransferPtr& t, size_t slot, const Reply& reply)
{
    if (reply.never)
        return;
    // Captures the reply by value, because the caller's object is gone when a delayed finish runs.
    auto finish = [this, t, slot, reply] {
        Reply r = reply;
        // A transfer answered later stalls when its endpoint was halted meanwhile.
        if (reply.delayMs && t->kind != kernel::usb::Transfer::Control) {
            std::lock_guard<std::mutex> g(lock_);
            if (EndpointFor(t->endpoint).halted)
                r = Reply::Stall();
        }
        // Traced before completing, so code run by the completion already finds this answer in the
        // trace.
        trace_.Answer(slot, AnswerText(r, t->in));
        t->Complete(r.status, r.data);
    };
    if (reply.delayMs)
        kernel::usb::After(reply.delayMs, finish);
    else
        finish();
}

// Call with lock_ held, and run the completions after releasing it. A transfer ends when it is
// full, at a packet shorter than the endpoint's size, or when the queue runs dry. A 4096-byte read
// over queued packets of 64, 64 and 2 returns 130 bytes and leaves whatever follows for the next
// read.
void SimDevice::ServeIn(Endpoint& ep, std::vector<std::function<void()>>& completions)
{
    while (!ep.waiting.empty() && !ep.packets.empty()) {
        auto waiting = ep.waiting.front();
        ep.waiting.pop_front();
        TransferPtr t = waiting.first;
        std::string got;
        while (!ep.packets.empty()) {
            std::string packet = ep.packets.front();
            ep.packets.pop_front();
            got += packet;
            if (got.size() >= t->length || packet.size() < ep.maxPacket)
                break;
        }
        Reply r = Reply::Data(got);
        size_t slot = waiting.second;
        completions.push_back([this, t, slot, r] { Answer(t, slot, r); });
    }
}

// A control request is tried against the filter, then injected faults, standard requests, the
// script and the handler. Other endpoints check injected faults first, then the halt, then move
// data.
void SimDevice::Submit(const TransferPtr& t)
{
    std::vector<std::function<void()>> completions;
    if (t->kind == Transfer::Control) {
        size_t slot = trace_.Add(ControlText(t->setup, t->out));
        Reply reply;
        ControlFilter filter;
        {
            std::lock_guard<std::mutex> g(lock_);
            filter = filter_;
        }
        // A request the filter takes uses up neither an injected fault nor a script row. The
        // filter runs unlocked on a copy, so it may call the device or replace itself.
        if (filter && filter(t->setup, reply)) {
            if (t->in && reply.data.size() > t->setup.wLength)
                reply.data.resize(t->setup.wLength);
            Answer(t, slot, reply);
            return;
        }
        {
            std::lock_guard<std::mutex> g(lock_);
            if (!controlFaults_.empty()) {
                reply = Reply::Error(controlFaults_.front());
                controlFaults_.pop_front();
            } else {
                bool handled;
                reply = StandardRequest(t->setup, t->out, handled);
                if (!handled) {
                    std::string text = ControlText(t->setup, t->out);
                    if (!script_.empty()) {
                        Exchange row = script_.front();
                        // The row is used up even when it does not match, so one wrong request
                        // costs one row and the following requests are compared with the rows
                        // after it.
                        script_.pop_front();
                        if (row.request == text) {
                            reply = row.reply;
                        } else {
                            scriptErrors_.push_back("expected " + row.request + ", got " + text);
                            reply = Reply::Stall();
                        }
                    } else if (scripted_) {
                        scriptErrors_.push_back("unexpected " + text);
                        reply = Reply::Stall();
                    } else if (handler_) {
                        ControlHandler h = handler_;
                        // Released so that the handler can queue data or change descriptors, which
                        // would otherwise deadlock.
                        lock_.unlock();
                        reply = h(t->setup, t->out);
                        lock_.lock();
                    } else {
                        reply = Reply::Stall();
                    }
                }
            }
        }
        if (t->in && reply.data.size() > t->setup.wLength)
            reply.data.resize(t->setup.wLength);
        Answer(t, slot, reply);
        return;
    }
    std::string request = t->in ? "IN " + Hex2(t->endpoint) + " " + std::to_string(t->length)
                                : "OUT " + Hex2(t->endpoint) + " " + (t->out.empty() ? "(zlp)" : UsbTrace::Hex(t->out));
    size_t slot = trace_.Add(request);
    Reply reply;
    bool answerNow = true;
    {
        std::lock_guard<std::mutex> g(lock_);
        Endpoint& ep = EndpointFor(t->endpoint);
        if (!ep.faults.empty()) {
            reply = Reply::Error(ep.faults.front());
            ep.faults.pop_front();
            if (reply.status == USBD_STATUS_STALL_PID)
                ep.halted = true;
        } else if (ep.halted) {
            reply = Reply::Stall();
        } else if (t->in) {
            // The transfer joins the queue even when data is ready, so reads are served in the
            // order they arrived. Its answer comes through the completions, now or when a later
            // packet arrives.
            ep.waiting.emplace_back(t, slot);
            ServeIn(ep, completions);
            answerNow = false;
        } else {
            if (ep.onOut) {
                OutHandler h = ep.onOut;
                lock_.unlock();
                reply = h(t->out);
                lock_.lock();
            }
            // Only accepted data is kept, and only after the handler returns, so a handler calling
            // OutData does not yet see the transfer it is handling.
            if (reply.status == 0)
                ep.outData.push_back(t->out);
            // A handler that stalls once halts the endpoint: later transfers stall until the host
            // clears the feature or a bus event resets it.
            if (reply.status == USBD_STATUS_STALL_PID)
                ep.halted = true;
        }
    }
    for (auto& c : completions)
        c();
    if (answerNow)
        Answer(t, slot, reply);
}

// Finds only reads still waiting for data; a transfer already answered, or due for a delayed
// answer, is left as it is. The entry is removed and traced, but the transfer is not completed
// here.
void SimDevice::Cancel(const TransferPtr& t)
{
    std::lock_guard<std::mutex> g(lock_);
    for (auto& e : endpoints_) {
        auto& w = e.second.waiting;
        for (auto it = w.begin(); it != w.end(); ++it)
            if (it->first == t) {
                trace_.Answer(it->second, "CANCELLED");
                w.erase(it);
                return;
            }
    }
}

void SimDevice::FilterControl(ControlFilter filter)
{
    std::lock_guard<std::mutex> g(lock_);
    filter_ = std::move(filter);
}

void SimDevice::Event(const std::string& what)
{
    trace_.Add("EVENT " + what);
    // These events put the device back to unconfigured, with halts cleared and waiting reads
    // dropped without an answer. Queued packets, injected faults and the script remain. Other
    // events, such as "POWER D3", are only traced and passed on.
    if (what == "CONNECT" || what == "CYCLE" || what == "PORT RESET") {
        std::lock_guard<std::mutex> g(lock_);
        configuration_ = 0;
        for (auto& e : endpoints_) {
            e.second.halted = false;
            e.second.waiting.clear();
        }
    }
    // Called after the reset and outside the lock, so the callback sees the unconfigured device
    // and can call its methods.
    if (onBusEvent)
        onBusEvent(what);
}

}  // namespace usb
}  // namespace testkit
