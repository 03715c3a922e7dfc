// A loopback plug on a simulated adapter's port: what the port sends comes back to it, and the
// plug's wired line pairs turn the port's own DTR and RTS into its status lines, as the plugs of
// the loopback wiring table join their pins:
//   "RS232 DB9F"  RXD-TXD; DTR to DSR and DCD; RTS to CTS and RI
//   "RS422 DB9F"  TXD-/RXD- and TXD+/RXD+ (data only)
//   "RS232 RJ-12" RTS to CTS; TXD-RXD
//   "RS232 DB25F" RXD-TXD; RTS to CTS and RI; DTR to DSR and DCD
//   "RS232 RJ-45" RTS to CTS; DSR-DTR and DCD; RXD-TXD
#pragma once

#include "testkit/usb/linedevice.h"

#include <cstdint>
#include <mutex>
#include <string>

namespace testkit {
namespace usb {

class SimLoopbackPlug : public LineDevice {
public:
    struct Wiring {
        bool data = true;      // TXD joined to RXD
        uint8_t fromDtr = 0;   // status lines raised by DTR
        uint8_t fromRts = 0;   // status lines raised by RTS
    };
    // The wiring of a plug of the table by its name; an unknown name gives a plug of data only.
    static Wiring Named(const std::string& plug);

    explicit SimLoopbackPlug(const Wiring& wiring) : wiring_(wiring) {}

    void Sent(const std::string& bytes) override;
    void ModemControl(bool dtr, bool rts) override;

    // Bytes that went through the plug.
    size_t Looped();

private:
    Wiring wiring_;
    std::mutex lock_;
    size_t looped_ = 0;
};

}  // namespace usb
}  // namespace testkit
