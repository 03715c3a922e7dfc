/*
 * Passes a transfer's result between threads: OnComplete stores it under lock_ and sets done_, and
 * Wait blocks on that flag before copying the result out.
 */
#include "testkit/usb/usbfs/answeredtransfer.h"

#include <chrono>

namespace testkit {
namespace usb {

std::shared_ptr<AnsweredTransfer> AnsweredTransfer::Control(uint8_t type, uint8_t request, uint16_t value,
                                                            uint16_t index, uint16_t length)
{
    auto t = std::make_shared<AnsweredTransfer>();
    t->kind = kernel::usb::Transfer::Control;
    t->in = (type & 0x80) != 0;
    t->setup = {type, request, value, index, length};
    // A host-to-device request, such as type 0x40, gets 0 here, while setup keeps the length
    // given.
    t->length = t->in ? length : 0;
    return t;
}

bool AnsweredTransfer::Wait(unsigned ms, int32_t* status, std::string* data)
{
    std::unique_lock<std::mutex> g(lock_);
    // Testing done_ catches an answer that came before the wait began; on a timeout the outputs
    // stay untouched.
    if (!answered_.wait_for(g, std::chrono::milliseconds(ms), [this] { return done_; }))
        return false;
    if (status)
        *status = status_;
    if (data)
        *data = data_;
    return true;
}

void AnsweredTransfer::OnComplete(int32_t usbdStatus, const std::string& data)
{
    std::lock_guard<std::mutex> g(lock_);
    status_ = usbdStatus;
    data_ = data;
    done_ = true;
    answered_.notify_all();
}

}  // namespace usb
}  // namespace testkit
