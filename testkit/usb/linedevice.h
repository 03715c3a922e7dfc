// Something on the far end of a simulated adapter's port line: a loopback plug, the power
// controller of the power-switched sensor adapters. The adapter calls Sent with the bytes that
// leave the port on its line and ModemControl when the port's DTR or RTS change (and once when
// the device is attached); the device answers through the two functions the adapter fills in
// when it attaches it: receive (bytes arriving at the port) and lines (the modem status lines,
// CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80). The adapter never calls the device under its own lock,
// so the device may call back at once.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace testkit {
namespace usb {

class LineDevice {
public:
    virtual ~LineDevice() = default;
    virtual void Sent(const std::string& bytes) = 0;
    virtual void ModemControl(bool dtr, bool rts)
    {
        (void)dtr;
        (void)rts;
    }

    std::function<void(const std::string& bytes)> receive;
    std::function<void(uint8_t msr)> lines;

    // Points receive and lines at port of adapter (its LineInput and SetModemStatus); the
    // adapter may go first.
    template <class Adapter>
    void ConnectTo(const std::shared_ptr<Adapter>& adapter, int port)
    {
        std::weak_ptr<Adapter> self = adapter;
        receive = [self, port](const std::string& bytes) {
            if (auto a = self.lock())
                a->LineInput(port, bytes);
        };
        lines = [self, port](uint8_t msr) {
            if (auto a = self.lock())
                a->SetModemStatus(port, msr);
        };
    }
};

}  // namespace usb
}  // namespace testkit
