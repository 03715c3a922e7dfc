// The power controller of the power-switched sensor adapters, on the line of the adapter's first
// port. It takes text commands ended by a carriage return: "s" reports which ports are powered
// as two hexadecimal figures and a carriage return (bit n-1 for port n); "e" and "d" followed by
// a hexadecimal mask switch the ports of the mask on and off and answer with the new report.
// Anything else is answered "?" and a carriage return. Faults: silence (no answer at all), a
// late answer (each answer comes the given milliseconds late on the layer's clock), and an
// unterminated report (20 bytes, the report's figures at the end, no carriage return).
#pragma once

#include "testkit/usb/linedevice.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {
namespace usb {

class SimPowerController : public LineDevice {
public:
    enum class Fault { None, Silent, Late, Unterminated };

    // ports: 4 or 8 switchable ports; powered: the ports on at the start.
    explicit SimPowerController(int ports = 4, uint8_t powered = 0);

    void SetFault(Fault fault, uint32_t lateMs = 1500);
    uint8_t Powered();
    void SetPowered(uint8_t mask);
    // The commands taken, without their carriage returns, in order.
    std::vector<std::string> Commands();

    void Sent(const std::string& bytes) override;

private:
    std::string Answer(const std::string& command);

    std::mutex lock_;
    uint8_t portMask_;
    uint8_t powered_;
    Fault fault_ = Fault::None;
    uint32_t lateMs_ = 0;
    std::string partial_;
    std::vector<std::string> commands_;
};

}  // namespace usb
}  // namespace testkit
