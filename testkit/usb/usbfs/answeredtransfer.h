// A transfer whose answer a thread waits for: what the emulated usbfs sends a device on its own
// (the operating system's requests at enumeration), and what benches time.
#pragma once

#include "platform/kernel/usbbus.h"

#include <condition_variable>
#include <mutex>
#include <string>

namespace testkit {
namespace usb {

class AnsweredTransfer : public kernel::usb::Transfer {
public:
    // A control request; in: device-to-host of length bytes.
    static std::shared_ptr<AnsweredTransfer> Control(uint8_t type, uint8_t request, uint16_t value, uint16_t index,
                                                     uint16_t length);
    // Waits up to ms for the answer; false when none came. status: the USBD status.
    bool Wait(unsigned ms, int32_t* status = nullptr, std::string* data = nullptr);

protected:
    void OnComplete(int32_t usbdStatus, const std::string& data) override;

private:
    std::mutex lock_;
    std::condition_variable answered_;
    bool done_ = false;
    int32_t status_ = -1;
    std::string data_;
};

}  // namespace usb
}  // namespace testkit
