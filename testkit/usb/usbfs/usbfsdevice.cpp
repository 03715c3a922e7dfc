/*
 * Turns the ioctls libusb sends to an emulated node into transfers on a kernel-layer device and
 * carries the answers back. Handle answers some requests on the spot and makes others a control
 * transfer whose completion answers the ioctl. A submitted URB is answered at once and waits in
 * pending_ under its client address until Finished hands it to a held reap or, without one, queues
 * it in reapable_. Handler, completions and timer thread share this state under lock_, which is
 * not recursive and so is released before calls that can lead back into Finished.
 */
#include "testkit/usb/usbfs/usbfsdevice.h"

#include "platform/kernel/usb.h"

#include <umockdev.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <linux/usbdevice_fs.h>
#include <sys/ioctl.h>

namespace testkit {
namespace usb {

namespace {

// How long a REAPURBNDELAY that finds nothing waits for a URB to complete. umockdev's preload
// library sends one request of a node at a time, so a submission waits behind a held reap: short
// keeps a round trip short, long keeps libusb's event thread from spinning.
const unsigned kReapWaitUs = 250;

// The status usbfs gives a URB for the bus's outcome.
int UrbStatus(int32_t usbd)
{
    // These are negative because usbfs reports a URB's outcome in its status field; RequestErrno
    // gives positive values for errno instead. A stalled URB is thus reaped successfully with
    // status -EPIPE.
    switch (usbd) {
    case USBD_STATUS_SUCCESS: return 0;
    case USBD_STATUS_STALL_PID:
    case USBD_STATUS_ENDPOINT_HALTED: return -EPIPE;
    case USBD_STATUS_CANCELED: return -ENOENT;
    case USBD_STATUS_DEVICE_GONE: return -ESHUTDOWN;
    case USBD_STATUS_BABBLE_DETECTED: return -EOVERFLOW;
    case USBD_STATUS_ERROR_SHORT_TRANSFER: return -EREMOTEIO;
    default: return -EPROTO;
    }
}

// The errno of a request that the device answered with usbd.
int RequestErrno(int32_t usbd)
{
    if (usbd == USBD_STATUS_SUCCESS)
        return 0;
    if (usbd == USBD_STATUS_DEVICE_GONE)
        return ENODEV;
    if (usbd == USBD_STATUS_STALL_PID || usbd == USBD_STATUS_ENDPOINT_HALTED)
        return EPIPE;
    return EPROTO;
}

}  // namespace

// The owner is weak because pending_ holds the transfer: a strong pointer would close a cycle and
// keep the node alive. Finished looks the entry up again by address, so a completion that finds
// neither node nor entry does nothing.
class UsbfsDevice::UrbTransfer : public kernel::usb::Transfer {
public:
    std::weak_ptr<UsbfsDevice> owner;
    uint64_t address = 0;

protected:
    void OnComplete(int32_t usbdStatus, const std::string& data) override
    {
        if (auto o = owner.lock())
            o->Finished(address, usbdStatus, data);
    }
};

// Carries the ioctl client itself, so its answer needs no UsbfsDevice and no entry in pending_;
// PendingUrbs does not count it.
class UsbfsDevice::RequestTransfer : public kernel::usb::Transfer {
public:
    UMockdevIoctlClient* client = nullptr;  // referenced until the answer

protected:
    void OnComplete(int32_t usbdStatus, const std::string&) override
    {
        int error = RequestErrno(usbdStatus);
        UsbfsDevice::Complete(client, error ? -1 : 0, error);
        g_object_unref(client);
    }
};

UsbfsDevice::UsbfsDevice(std::shared_ptr<kernel::usb::Device> device) : device_(std::move(device))
{
    handler_ = umockdev_ioctl_base_new();
    // Started in the body rather than the initialiser list: ending_ and waiting state are read by
    // the thread, and ending_ is declared after waitTimer_, so it would not be initialised yet.
    waitTimer_ = std::thread([this] { WaitTimer(); });
}

// Sleeps until Reap parks a client in waiting_, then gives it kReapWaitUs. If Finished takes the
// client first, the loop starts over without answering; whoever clears waiting_ under the lock
// owns the answer and both references.
void UsbfsDevice::WaitTimer()
{
    std::unique_lock<std::mutex> g(lock_);
    while (!ending_) {
        waitChanged_.wait(g, [this] { return ending_ || waiting_; });
        if (ending_)
            break;
        UMockdevIoctlClient* held = waiting_;
        waitChanged_.wait_for(g, std::chrono::microseconds(kReapWaitUs), [this, held] { return ending_ || waiting_ != held; });
        if (waiting_ == held && waiting_) {
            UMockdevIoctlClient* c = waiting_;
            UMockdevIoctlData* a = waitingArg_;
            waiting_ = nullptr;
            waitingArg_ = nullptr;
            // Read while still locked. A reap that was parked when the device left and got no URB
            // ends with ENODEV, which tells libusb to stop asking.
            bool removed = removed_;
            g.unlock();
            Complete(c, -1, removed ? ENODEV : EAGAIN);
            g_object_unref(a);
            g_object_unref(c);
            g.lock();
        }
    }
}

UsbfsDevice::~UsbfsDevice()
{
    // Disconnecting comes first, so that no new ioctl reaches an object that is being taken apart.
    g_signal_handlers_disconnect_by_data(handler_, this);
    {
        std::lock_guard<std::mutex> g(lock_);
        ending_ = true;
        waitChanged_.notify_all();
    }
    // Joined without lock_, since the thread must take the lock again to see ending_ and leave.
    waitTimer_.join();
    {
        std::lock_guard<std::mutex> g(lock_);
        if (waiting_) {
            Complete(waiting_, -1, ENODEV);
            g_object_unref(waiting_);
            g_object_unref(waitingArg_);
        }
        // Entries in both containers own a reference to the URB's data and, if it has one, to its
        // buffer. A transfer still with the device finds its owner gone and touches neither.
        for (auto& p : pending_) {
            g_object_unref(p.second.urb);
            if (p.second.buffer)
                g_object_unref(p.second.buffer);
        }
        for (auto& u : reapable_) {
            g_object_unref(u.urb);
            if (u.buffer)
                g_object_unref(u.buffer);
        }
    }
    g_object_unref(handler_);
}

void UsbfsDevice::Connect()
{
    // Kept out of the constructor because Submit calls shared_from_this, which needs a shared
    // pointer to own the object before the first ioctl arrives.
    g_signal_connect(handler_, "handle-ioctl", G_CALLBACK(&UsbfsDevice::OnIoctl), this);
}

bool UsbfsDevice::WaitClosed(unsigned ms)
{
    // umockdev does not tell when the client closes the node. libusb stops asking once a reap
    // answered ENODEV and releases its interfaces when it closes: quiet and released is closed.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    std::unique_lock<std::mutex> g(lock_);
    for (;;) {
        auto now = std::chrono::steady_clock::now();
        // A held reap counts as use even when the last request is old. A node that was never asked
        // has lastRequest_ at the clock's epoch and normally passes at once.
        if (claimed_.empty() && !waiting_ && now - lastRequest_ > std::chrono::milliseconds(200))
            return true;
        if (now >= end)
            return false;
        // Looks again every 50 ms because releasing an interface notifies nobody. With the last
        // request at 0 ms and nothing claimed, the wait ends between about 200 and 250 ms.
        waitChanged_.wait_for(g, std::chrono::milliseconds(50));
    }
}

void UsbfsDevice::Complete(UMockdevIoctlClient* client, long result, int error)
{
    umockdev_ioctl_client_complete(client, result, error);
}

// The self pointer is the data given to g_signal_connect, and the destructor disconnects by the
// same pointer. TRUE tells umockdev that the request was handled.
int UsbfsDevice::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, void* self)
{
    return static_cast<UsbfsDevice*>(self)->Handle(client) ? TRUE : FALSE;
}

// held_ and taken_ are never both true: taken_ means that the host detached the driver and may
// give the device back. Setting the state here forgets an earlier detach; claims stay as they are.
void UsbfsDevice::SetHeldByDriver(bool held)
{
    std::lock_guard<std::mutex> g(lock_);
    held_ = held;
    taken_ = false;
}

bool UsbfsDevice::HeldByDriver()
{
    std::lock_guard<std::mutex> g(lock_);
    return held_;
}

bool UsbfsDevice::TakenFromDriver()
{
    std::lock_guard<std::mutex> g(lock_);
    return taken_;
}

std::vector<std::string> UsbfsDevice::Unknown()
{
    std::lock_guard<std::mutex> g(lock_);
    return unknown_;
}

// Counts URBs the device has not finished; those waiting in reapable_ are no longer included.
size_t UsbfsDevice::PendingUrbs()
{
    std::lock_guard<std::mutex> g(lock_);
    return pending_.size();
}

bool UsbfsDevice::Handle(UMockdevIoctlClient* client)
{
    unsigned long request = umockdev_ioctl_client_get_request(client);
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    {
        std::lock_guard<std::mutex> g(lock_);
        lastRequest_ = std::chrono::steady_clock::now();
        // Reaps pass after removal so that URBs already finished can still be collected before
        // ENODEV. Releases pass because WaitClosed waits for claimed_ to become empty.
        if (removed_ && request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY &&
            request != USBDEVFS_RELEASEINTERFACE) {
            Complete(client, -1, ENODEV);
            return true;
        }
    }
    // Fetches the unsigned the ioctl's argument points to. When the memory cannot be resolved the
    // case breaks out of the switch and ends at the EFAULT answer below it.
    auto value32 = [arg](unsigned& out) {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned), nullptr);
        if (!d)
            return false;
        memcpy(&out, d->data, sizeof out);
        return true;
    };
    unsigned number = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(uint32_t), nullptr);
        if (!d)
            break;
        uint32_t caps = USBDEVFS_CAP_ZERO_PACKET | USBDEVFS_CAP_BULK_CONTINUATION | USBDEVFS_CAP_NO_PACKET_SIZE_LIM;
        memcpy(d->data, &caps, sizeof caps);
        Complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_CLAIMINTERFACE: {
        if (!value32(number))
            break;
        std::lock_guard<std::mutex> g(lock_);
        if (held_) {
            Complete(client, -1, EBUSY);
            return true;
        }
        // A set, so claiming interface 0 twice succeeds twice and a single release drops it; a
        // second release then gets EINVAL.
        claimed_.insert(number);
        Complete(client, 0, 0);
        return true;
    }
    case USBDEVFS_RELEASEINTERFACE: {
        if (!value32(number))
            break;
        std::lock_guard<std::mutex> g(lock_);
        bool had = claimed_.erase(number) != 0;
        Complete(client, had ? 0 : -1, had ? 0 : EINVAL);
        return true;
    }
    case USBDEVFS_GETDRIVER: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_getdriver), nullptr);
        if (!d)
            break;
        std::lock_guard<std::mutex> g(lock_);
        auto* gd = reinterpret_cast<usbdevfs_getdriver*>(d->data);
        // held_ stands for the whole device, so the kernel driver's name is given for whichever
        // interface is asked. Only without it does the claim of that one interface count.
        if (held_) {
            snprintf(gd->driver, sizeof gd->driver, "%s", "usbserial_generic");
            Complete(client, 0, 0);
        } else if (claimed_.count(gd->interface)) {
            snprintf(gd->driver, sizeof gd->driver, "%s", "usbfs");
            Complete(client, 0, 0);
        } else {
            Complete(client, -1, ENODATA);
        }
        return true;
    }
    case USBDEVFS_IOCTL: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ioctl), nullptr);
        if (!d)
            break;
        auto* io = reinterpret_cast<usbdevfs_ioctl*>(d->data);
        std::lock_guard<std::mutex> g(lock_);
        if (unsigned(io->ioctl_code) == USBDEVFS_DISCONNECT) {
            if (!held_) {
                Complete(client, -1, ENODATA);
                return true;
            }
            // One disconnect frees all interfaces at once, whatever ifno says. taken_ remembers
            // it, since only a device taken this way can be given back by USBDEVFS_CONNECT.
            held_ = false;
            taken_ = true;
            Complete(client, 0, 0);
            return true;
        }
        if (unsigned(io->ioctl_code) == USBDEVFS_CONNECT) {
            // The driver returns only if the named interface is no longer claimed. Otherwise
            // nothing changes, yet the host still gets 0.
            if (taken_ && !claimed_.count(unsigned(io->ifno))) {
                held_ = true;
                taken_ = false;
            }
            Complete(client, 0, 0);
            return true;
        }
        Complete(client, -1, ENOTTY);
        return true;
    }
    case USBDEVFS_SETCONFIGURATION: {
        if (!value32(number))
            break;
        {
            // The check has its own scope so that onConfiguration runs unlocked and may call
            // methods such as HeldByDriver. It runs before the device receives the request, so it
            // sees the value even if the device then stalls.
            std::lock_guard<std::mutex> g(lock_);
            if (held_ || !claimed_.empty()) {
                Complete(client, -1, EBUSY);
                return true;
            }
        }
        device_->Event("CONFIGURATION " + std::to_string(number));
        if (onConfiguration)
            onConfiguration(int(number));
        Request(client, 0x00, USB_REQUEST_SET_CONFIGURATION, uint16_t(number), 0);
        return true;
    }
    case USBDEVFS_SETINTERFACE: {
        UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_setinterface), nullptr);
        if (!d)
            break;
        auto* si = reinterpret_cast<usbdevfs_setinterface*>(d->data);
        // The alternate setting travels in wValue and the interface in wIndex; the ioctl stays
        // open until the device answers.
        Request(client, 0x01, 11, uint16_t(si->altsetting), uint16_t(si->interface));
        return true;
    }
    case USBDEVFS_CLEAR_HALT:
        if (!value32(number))
            break;
        // The event names the endpoint address with its direction bit, so clearing endpoint 0x81
        // is traced as "RESET 81".
        device_->Event("RESET " + [number] {
            char t[4];
            snprintf(t, sizeof t, "%02X", number & 0xFF);
            return std::string(t);
        }());
        Request(client, 0x02, USB_REQUEST_CLEAR_FEATURE, USB_FEATURE_ENDPOINT_STALL, uint16_t(number & 0xFF));
        return true;
    case USBDEVFS_RESET:
        device_->Event("PORT RESET");
        Complete(client, 0, 0);
        return true;
    case USBDEVFS_SUBMITURB:
        Submit(client, arg);
        return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY:
        Reap(client, arg, request == USBDEVFS_REAPURBNDELAY);
        return true;
    case USBDEVFS_DISCARDURB: {
        uint64_t address = 0;
        // Here the argument is the URB's address itself, not a pointer to a value, so nothing is
        // resolved. The copy is bounded by data_len, and bytes not supplied stay 0.
        memcpy(&address, arg->data, std::min<size_t>(sizeof address, size_t(arg->data_len)));
        std::shared_ptr<UrbTransfer> t;
        {
            std::lock_guard<std::mutex> g(lock_);
            auto it = pending_.find(address);
            if (it != pending_.end())
                t = it->second.transfer;
        }
        // A URB that already finished has left pending_, and Done covers one whose completion is
        // just under way. Either way EINVAL tells the host that there is nothing left to cancel.
        if (!t || t->Done()) {
            Complete(client, -1, EINVAL);
            return true;
        }
        // The cancelled URB is not dropped: its completion runs through Finished, so the host
        // still reaps it, with status -ENOENT.
        device_->Cancel(t);
        t->Complete(USBD_STATUS_CANCELED);
        Complete(client, 0, 0);
        return true;
    }
    default: {
        char text[48];
        snprintf(text, sizeof text, "ioctl 0x%08lX", request);
        std::lock_guard<std::mutex> g(lock_);
        unknown_.push_back(text);
        Complete(client, -1, ENOTTY);
        return true;
    }
    }
    // Reached only by the breaks above, when the client's argument memory could not be resolved.
    Complete(client, -1, EFAULT);
    return true;
}

void UsbfsDevice::Request(UMockdevIoctlClient* client, uint8_t type, uint8_t request, uint16_t value, uint16_t index)
{
    auto t = std::make_shared<RequestTransfer>();
    t->client = client;
    // The answer may come after Handle has returned, so the client is kept alive until OnComplete
    // releases it.
    g_object_ref(client);
    t->kind = kernel::usb::Transfer::Control;
    t->setup.bmRequestType = type;
    t->setup.bRequest = request;
    t->setup.wValue = value;
    t->setup.wIndex = index;
    device_->Submit(t);
}

void UsbfsDevice::Submit(UMockdevIoctlClient* client, UMockdevIoctlData* arg)
{
    UMockdevIoctlData* urbData = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (!urbData) {
        Complete(client, -1, EFAULT);
        return;
    }
    auto* u = reinterpret_cast<usbdevfs_urb*>(urbData->data);
    if (u->type != USBDEVFS_URB_TYPE_CONTROL && u->type != USBDEVFS_URB_TYPE_BULK &&
        u->type != USBDEVFS_URB_TYPE_INTERRUPT) {
        Complete(client, -1, EINVAL);
        return;
    }
    // A negative length would turn into a huge size_t when the buffer is resolved, and a control
    // URB needs its 8 setup bytes, which are read below without another check.
    if (u->buffer_length < 0 || (u->type == USBDEVFS_URB_TYPE_CONTROL && u->buffer_length < 8)) {
        Complete(client, -1, EINVAL);
        return;
    }
    UMockdevIoctlData* buffer = nullptr;
    if (u->buffer_length > 0) {
        buffer = umockdev_ioctl_data_resolve(urbData, offsetof(usbdevfs_urb, buffer), size_t(u->buffer_length), nullptr);
        if (!buffer) {
            Complete(client, -1, EFAULT);
            return;
        }
    }
    auto t = std::make_shared<UrbTransfer>();
    t->owner = shared_from_this();
    // The URB's address in the client's memory is its identity: DISCARDURB names it, and it is the
    // key in pending_.
    t->address = urbData->client_addr;
    const unsigned char* bytes = buffer ? buffer->data : nullptr;
    if (u->type == USBDEVFS_URB_TYPE_CONTROL) {
        t->kind = kernel::usb::Transfer::Control;
        t->setup.bmRequestType = bytes[0];
        t->setup.bRequest = bytes[1];
        // Setup fields are little-endian. The bytes 80 06 00 01 00 00 12 00 give wValue 0x0100 and
        // wLength 18, read from the device because bit 7 of the first byte is set.
        t->setup.wValue = uint16_t(bytes[2] | (bytes[3] << 8));
        t->setup.wIndex = uint16_t(bytes[4] | (bytes[5] << 8));
        t->setup.wLength = uint16_t(bytes[6] | (bytes[7] << 8));
        // The data stage must fit behind the setup packet: wLength 18 needs a buffer of at least
        // 26 bytes. Otherwise the copy of outgoing data would read past the end.
        if (t->setup.wLength > u->buffer_length - 8) {
            Complete(client, -1, EINVAL);
            return;
        }
        t->in = (bytes[0] & 0x80) != 0;
        if (t->in)
            t->length = t->setup.wLength;
        else
            t->out.assign(reinterpret_cast<const char*>(bytes) + 8, t->setup.wLength);
    } else {
        t->kind = u->type == USBDEVFS_URB_TYPE_BULK ? kernel::usb::Transfer::Bulk : kernel::usb::Transfer::Interrupt;
        t->endpoint = u->endpoint;
        t->in = (u->endpoint & 0x80) != 0;
        if (t->in)
            t->length = uint32_t(u->buffer_length);
        else if (bytes)
            t->out.assign(reinterpret_cast<const char*>(bytes), size_t(u->buffer_length));
    }
    t->shortOk = !(u->flags & USBDEVFS_URB_SHORT_NOT_OK);
    {
        std::lock_guard<std::mutex> g(lock_);
        // Only data endpoints are closed while the driver holds the device; control URBs still go
        // through.
        if (held_ && u->type != USBDEVFS_URB_TYPE_CONTROL) {
            Complete(client, -1, EBUSY);
            return;
        }
        // Entered before the device gets the transfer, because Finished discards a completion
        // whose address it cannot find.
        Urb& urb = pending_[t->address];
        urb.address = t->address;
        // The entry outlives this ioctl call, so it takes its own references to the URB and
        // buffer.
        urb.urb = G_TYPE_CHECK_INSTANCE_CAST(g_object_ref(urbData), umockdev_ioctl_data_get_type(), UMockdevIoctlData);
        urb.buffer = buffer ? static_cast<UMockdevIoctlData*>(g_object_ref(buffer)) : nullptr;
        urb.transfer = t;
    }
    // The submission is answered before the device sees the transfer: its answer may come at
    // once, and is reaped afterwards.
    Complete(client, 0, 0);
    device_->Submit(t);
}

void UsbfsDevice::Finished(uint64_t address, int32_t usbdStatus, const std::string& data)
{
    std::unique_lock<std::mutex> g(lock_);
    auto it = pending_.find(address);
    if (it == pending_.end())
        return;
    Urb urb = it->second;
    pending_.erase(it);
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb.urb->data);
    int status = UrbStatus(usbdStatus);
    size_t room = 0;
    // A control URB's data starts behind its 8 setup bytes. With a 26-byte buffer, room is 18.
    size_t offset = u->type == USBDEVFS_URB_TYPE_CONTROL ? 8 : 0;
    if (urb.buffer)
        room = size_t(urb.buffer->data_len) - offset;
    if (urb.transfer->in) {
        room = std::min<size_t>(room, urb.transfer->length);
        size_t n = std::min(room, data.size());
        if (n)
            memcpy(urb.buffer->data + offset, data.data(), n);
        u->actual_length = int(n);
        // Too much data fills the room and ends as overflow: 70 bytes for a 64-byte read store 64
        // with -EOVERFLOW. Too little is an error only if the URB forbids it: 10 bytes then give
        // -EREMOTEIO with actual_length 10.
        if (status == 0 && data.size() > room)
            status = -EOVERFLOW;
        else if (status == 0 && n < urb.transfer->length && !urb.transfer->shortOk)
            status = -EREMOTEIO;
    } else {
        u->actual_length = status == 0 ? int(urb.transfer->out.size()) : 0;
    }
    u->status = status;
    urb.transfer.reset();
    // A parked reap exists only while reapable_ is empty, so handing this URB straight over cannot
    // overtake an older one. Clearing waiting_ under the lock keeps the timer from answering the
    // same client.
    if (waiting_) {
        UMockdevIoctlClient* client = waiting_;
        UMockdevIoctlData* arg = waitingArg_;
        waiting_ = nullptr;
        waitingArg_ = nullptr;
        waitChanged_.notify_all();
        g.unlock();
        AnswerReap(client, arg, urb);
        g_object_unref(arg);
        g_object_unref(client);
        return;
    }
    reapable_.push_back(urb);
}

void UsbfsDevice::AnswerReap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, Urb urb)
{
    UMockdevIoctlData* slot = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    // Writes the URB's pointer into the client's variable, as usbfs returns it from a reap. The
    // references held by the Urb are given up below whether or not this succeeds.
    if (slot && umockdev_ioctl_data_set_ptr(slot, 0, urb.urb))
        Complete(client, 0, 0);
    else
        Complete(client, -1, EFAULT);
    g_object_unref(urb.urb);
    if (urb.buffer)
        g_object_unref(urb.buffer);
}

void UsbfsDevice::Reap(UMockdevIoctlClient* client, UMockdevIoctlData* arg, bool nodelay)
{
    std::unique_lock<std::mutex> g(lock_);
    // Finished URBs come before the removal check, oldest first, so their results are not lost
    // when the device leaves.
    if (!reapable_.empty()) {
        Urb urb = reapable_.front();
        reapable_.pop_front();
        g.unlock();
        AnswerReap(client, arg, urb);
        return;
    }
    if (removed_) {
        Complete(client, -1, ENODEV);
        return;
    }
    if (waiting_) {  // one waiter at a time: the other gets nothing now
        Complete(client, -1, EAGAIN);
        return;
    }
    (void)nodelay;  // a blocking reap waits the same short while: libusb never sends one
    // The client stays unanswered after Handle returns, hence the references. Finished, WaitTimer
    // or the destructor answers it and releases them.
    waiting_ = static_cast<UMockdevIoctlClient*>(g_object_ref(client));
    waitingArg_ = static_cast<UMockdevIoctlData*>(g_object_ref(arg));
    waitChanged_.notify_all();
}

void UsbfsDevice::Remove()
{
    std::vector<std::shared_ptr<UrbTransfer>> pending;
    {
        std::lock_guard<std::mutex> g(lock_);
        removed_ = true;
        // Copied first because each completion erases its entry from pending_, which would upset
        // an iteration over the map, and takes lock_ itself.
        for (auto& p : pending_)
            pending.push_back(p.second.transfer);
    }
    for (auto& t : pending) {
        device_->Cancel(t);
        t->Complete(USBD_STATUS_DEVICE_GONE);
    }
}

}  // namespace usb
}  // namespace testkit
