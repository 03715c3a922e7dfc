// The trace of everything a simulated USB device saw, one line per request, for tests to compare
// with a table of expected exchanges:
//   "CTRL C0 01 0000 0000 24 -> 18 00 ..."      control: bmRequestType bRequest wValue wIndex
//                                                wLength, data sent (host-to-device), then the
//                                                answer: data, "ACK", "STALL" or "ERR <status>"
//   "OUT 02 41 42 -> ACK"   "OUT 02 (zlp) -> ACK"  data to an endpoint
//   "IN 81 64 -> 41 42"     "IN 81 64 -> (zlp)"    a read of up to 64 bytes and what it got
//   "EVENT ABORT 81"                               bus events (abort, reset, configuration, ...)
// A request still waiting for its answer shows without the "-> ..." part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace testkit {
namespace usb {

class UsbTrace {
public:
    // Adds a request; returns its position for Answer.
    size_t Add(const std::string& request);
    void Answer(size_t position, const std::string& answer);
    void Clear();
    // The lines whose text starts with prefix ("" for all), in the order the requests came.
    std::vector<std::string> Lines(const std::string& prefix = "") const;

    static std::string Hex(const std::string& bytes);

private:
    struct Entry {
        std::string request;
        std::string answer;
    };
    mutable std::mutex lock_;
    std::vector<Entry> entries_;
};

}  // namespace usb
}  // namespace testkit
