/*
 * Loops the port's sent bytes back through receive and turns DTR and RTS changes into status lines
 * by the wiring it was given. The lock covers the byte count alone, so both callbacks run without
 * it.
 */
#include "testkit/usb/simloopbackplug.h"

namespace testkit {
namespace usb {

namespace {

const uint8_t kCts = 0x10, kDsr = 0x20, kRi = 0x40, kDcd = 0x80;

}  // namespace

SimLoopbackPlug::Wiring SimLoopbackPlug::Named(const std::string& plug)
{
    Wiring w;
    if (plug == "RS232 DB9F" || plug == "RS232 DB25F") {
        w.fromDtr = kDsr | kDcd;
        w.fromRts = kCts | kRi;
    } else if (plug == "RS232 RJ-12") {
        w.fromRts = kCts;
    } else if (plug == "RS232 RJ-45") {
        w.fromDtr = kDsr | kDcd;
        w.fromRts = kCts;
    }
    return w;
}

void SimLoopbackPlug::Sent(const std::string& bytes)
{
    if (!wiring_.data)
        return;
    {
        std::lock_guard<std::mutex> g(lock_);
        looped_ += bytes.size();
    }
    if (receive)
        receive(bytes);
}

void SimLoopbackPlug::ModemControl(bool dtr, bool rts)
{
    // For "RS232 DB9F", DTR on with RTS off gives 0x20 | 0x80 = 0xA0.
    uint8_t msr = uint8_t((dtr ? wiring_.fromDtr : 0) | (rts ? wiring_.fromRts : 0));
    if (lines)
        lines(msr);
}

size_t SimLoopbackPlug::Looped()
{
    std::lock_guard<std::mutex> g(lock_);
    return looped_;
}

}  // namespace usb
}  // namespace testkit
