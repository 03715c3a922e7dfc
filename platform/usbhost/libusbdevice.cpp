/*
 * Carries the kernel layer's USB transfers to a real device through libusb. Submit sends ordinary
 * transfers out asynchronously; configuration, interface and halt-clear requests go to the worker
 * thread as blocking libusb calls. An asynchronous transfer sits in pending_ until Completed, on
 * the event thread, removes it and passes status and data on, or parks it in leaving_ when the
 * device has gone. lock_ guards these lists and the gone_ and closed_ flags. Close waits for
 * pending_ to empty before the handle goes, so the event loop must keep running meanwhile.
 */
#include "platform/usbhost/libusbdevice.h"

#include "platform/kernel/usb.h"

#include <libusb.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace usbhost {

using kernel::usb::Transfer;
using kernel::usb::TransferPtr;

// pending_ owns this record while libusb holds raw pointers to it and to the buffer's bytes, so
// neither may move or be freed before Completed runs.
struct LibusbDevice::Pending {
    TransferPtr transfer;
    LibusbDevice* owner = nullptr;
    std::vector<unsigned char> buffer;
};

namespace {

// Transfers whose callback has run, for the event loop to free once it has moved past them.
std::mutex g_spentLock;
// Shared by all devices, since a spent transfer may outlast the device it belonged to.
std::vector<libusb_transfer*> g_spent;

int32_t StatusOf(int libusbStatus)
{
    switch (libusbStatus) {
    case LIBUSB_TRANSFER_COMPLETED: return USBD_STATUS_SUCCESS;
    case LIBUSB_TRANSFER_STALL: return USBD_STATUS_STALL_PID;
    case LIBUSB_TRANSFER_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_TRANSFER_CANCELLED: return USBD_STATUS_CANCELED;
    case LIBUSB_TRANSFER_OVERFLOW: return USBD_STATUS_BABBLE_DETECTED;
    default: return USBD_STATUS_DEV_NOT_RESPONDING;
    }
}

// A libusb call's error as the bus reports it.
int32_t StatusOfError(int error)
{
    switch (error) {
    case LIBUSB_SUCCESS: return USBD_STATUS_SUCCESS;
    case LIBUSB_ERROR_NO_DEVICE: return USBD_STATUS_DEVICE_GONE;
    case LIBUSB_ERROR_PIPE: return USBD_STATUS_STALL_PID;
    case LIBUSB_ERROR_BUSY: return USBD_STATUS_ERROR_BUSY;
    case LIBUSB_ERROR_NOT_FOUND: return USBD_STATUS_DEVICE_GONE;  // re-enumerated: a new device
    default: return USBD_STATUS_REQUEST_FAILED;
    }
}

// 0x02 is a standard host-to-device request aimed at an endpoint, so clearing a feature of the
// device or of an interface does not match.
bool IsEndpointHaltClear(const Transfer& t)
{
    return t.kind == Transfer::Control && t.setup.bmRequestType == 0x02 &&
           t.setup.bRequest == USB_REQUEST_CLEAR_FEATURE && t.setup.wValue == USB_FEATURE_ENDPOINT_STALL;
}

}  // namespace

LibusbDevice::LibusbDevice(libusb_device_handle* handle, Post post, Log log, std::vector<int> detached)
    : handle_(handle), post_(std::move(post)), log_(std::move(log)), detached_(std::move(detached))
{
}

LibusbDevice::~LibusbDevice()
{
    Close();
}

bool LibusbDevice::ReadDescriptors(std::string& error)
{
    libusb_device_descriptor d;
    int r = libusb_get_device_descriptor(libusb_get_device(handle_), &d);
    if (r != LIBUSB_SUCCESS) {
        error = std::string("cannot read its device descriptor: ") + libusb_strerror(r);
        return false;
    }
    USB_DEVICE_DESCRIPTOR raw;
    raw.bLength = sizeof raw;
    raw.bDescriptorType = USB_DEVICE_DESCRIPTOR_TYPE;
    raw.bcdUSB = d.bcdUSB;
    raw.bDeviceClass = d.bDeviceClass;
    raw.bDeviceSubClass = d.bDeviceSubClass;
    raw.bDeviceProtocol = d.bDeviceProtocol;
    raw.bMaxPacketSize0 = d.bMaxPacketSize0;
    raw.idVendor = d.idVendor;
    raw.idProduct = d.idProduct;
    raw.bcdDevice = d.bcdDevice;
    raw.iManufacturer = d.iManufacturer;
    raw.iProduct = d.iProduct;
    raw.iSerialNumber = d.iSerialNumber;
    raw.bNumConfigurations = d.bNumConfigurations;
    deviceDescriptor_.assign(reinterpret_cast<const char*>(&raw), sizeof raw);
    // The strings the bus names the device by, read once (the bus asks for them while Plug
    // and Play runs, where a transfer on the wire would wait on the event thread).
    for (uint8_t index : {uint8_t(0), d.iManufacturer, d.iProduct, d.iSerialNumber}) {
        // Index 0 is the language table, read first; a later 0 means the device lacks that string,
        // and it is skipped once anything is stored.
        if (index == 0 && !strings_.empty())
            continue;
        unsigned char buffer[255];
        // 0x0409 asks for US English. The first two bytes of an answer are the descriptor's
        // header, so anything shorter is not stored. A string that stalls is left out too, and
        // GetDescriptor then gives an empty one; other errors fail the whole read unless they
        // concern the language table.
        r = libusb_get_string_descriptor(handle_, index, index ? 0x0409 : 0, buffer, sizeof buffer);
        if (r >= 2)
            strings_[index].assign(reinterpret_cast<const char*>(buffer), size_t(r));
        else if (index && r < 0 && r != LIBUSB_ERROR_PIPE) {
            error = std::string("cannot read its string ") + std::to_string(index) + ": " + libusb_strerror(r);
            return false;
        }
    }
    return true;
}

std::string LibusbDevice::GetDescriptor(uint8_t type, uint8_t index, uint16_t)
{
    std::lock_guard<std::mutex> g(lock_);
    if (type == USB_DEVICE_DESCRIPTOR_TYPE)
        return deviceDescriptor_;
    if (type == USB_STRING_DESCRIPTOR_TYPE) {
        auto it = strings_.find(index);
        return it == strings_.end() ? std::string() : it->second;
    }
    return "";
}

void LibusbDevice::Submit(const TransferPtr& t)
{
    {
        std::lock_guard<std::mutex> g(lock_);
        if (gone_ || closed_) {
            t->Complete(USBD_STATUS_DEVICE_GONE);
            return;
        }
    }
    const auto& s = t->setup;
    // Sent as a plain control transfer, this would change the device without the system and libusb
    // knowing, and they keep their own record of its configuration and claimed interfaces. The
    // same holds for SET_INTERFACE below.
    if (t->kind == Transfer::Control && s.bmRequestType == 0x00 && s.bRequest == USB_REQUEST_SET_CONFIGURATION) {
        int value = s.wValue & 0xFF;
        Later(t, [t, value](LibusbDevice& d) { d.SetConfiguration(t, value); });
        return;
    }
    if (t->kind == Transfer::Control && s.bmRequestType == 0x01 && s.bRequest == 11) {  // SET_INTERFACE
        Later(t, [t](LibusbDevice& d) {
            t->Complete(StatusOfError(libusb_set_interface_alt_setting(d.handle_, t->setup.wIndex, t->setup.wValue)));
        });
        return;
    }
    if (IsEndpointHaltClear(*t)) {
        // The pipe reset: libusb clears the halt and the host side's data toggle with it.
        Later(t, [t](LibusbDevice& d) {
            // The low byte of wIndex is the endpoint address, direction bit included: 0x81 is IN
            // endpoint 1.
            t->Complete(StatusOfError(libusb_clear_halt(d.handle_, uint8_t(t->setup.wIndex))));
        });
        return;
    }
    SubmitAsync(t);
}

void LibusbDevice::SubmitAsync(const TransferPtr& t)
{
    auto p = std::make_unique<Pending>();
    p->transfer = t;
    p->owner = this;
    libusb_transfer* x = libusb_alloc_transfer(0);
    if (!x) {
        t->Complete(USBD_STATUS_REQUEST_FAILED);
        return;
    }
    if (t->kind == Transfer::Control) {
        uint16_t length = t->in ? uint16_t(t->length) : uint16_t(t->out.size());
        // libusb wants the 8-byte setup packet and the data in one buffer: an 18-byte IN request
        // gets 26 bytes.
        p->buffer.resize(LIBUSB_CONTROL_SETUP_SIZE + length);
        libusb_fill_control_setup(p->buffer.data(), t->setup.bmRequestType, t->setup.bRequest, t->setup.wValue,
                                  t->setup.wIndex, length);
        if (!t->in && length)
            memcpy(p->buffer.data() + LIBUSB_CONTROL_SETUP_SIZE, t->out.data(), length);
        libusb_fill_control_transfer(x, handle_, p->buffer.data(), Completed, p.get(), 0);
    } else {
        if (t->in)
            p->buffer.resize(t->length);
        else
            p->buffer.assign(t->out.begin(), t->out.end());
        int length = int(p->buffer.size());
        if (t->kind == Transfer::Interrupt)
            libusb_fill_interrupt_transfer(x, handle_, t->endpoint, p->buffer.data(), length, Completed, p.get(), 0);
        else
            libusb_fill_bulk_transfer(x, handle_, t->endpoint, p->buffer.data(), length, Completed, p.get(), 0);
    }
    int r;
    {
        // Held across the submit and the insert: Completed needs the same lock to erase the entry,
        // so a transfer that finishes at once cannot be erased before it is recorded. The flags
        // are tested again because the device may have left since Submit looked.
        std::lock_guard<std::mutex> g(lock_);
        if (gone_ || closed_) {
            r = LIBUSB_ERROR_NO_DEVICE;
        } else {
            r = libusb_submit_transfer(x);
            // Moving p into the map leaves the Pending at its address, so user_data stays valid.
            if (r == LIBUSB_SUCCESS)
                pending_[x] = std::move(p);
        }
    }
    if (r != LIBUSB_SUCCESS) {
        libusb_free_transfer(x);
        t->Complete(StatusOfError(r));
    }
}

void LibusbDevice::Completed(libusb_transfer* x)
{
    auto* p = static_cast<Pending*>(x->user_data);
    LibusbDevice* self = p->owner;
    // A copy of its own, because erasing the entry below frees p and its reference.
    TransferPtr t = p->transfer;
    int32_t status = StatusOf(x->status);
    std::string data;
    if (t->in && x->actual_length > 0) {
        const unsigned char* start = x->type == LIBUSB_TRANSFER_TYPE_CONTROL ? libusb_control_transfer_get_data(x)
                                                                             : x->buffer;
        data.assign(reinterpret_cast<const char*>(start), size_t(x->actual_length));
    }
    bool held = false;
    {
        // The last touch of the device: once pending_ is empty, Close may go on and end it.
        std::lock_guard<std::mutex> g(self->lock_);
        // The device is leaving: the bus ends the transfer when it sees the departure, so the
        // driver meets the removal, not a failed transfer on a device still there.
        if (status == USBD_STATUS_DEVICE_GONE && !self->closed_) {
            // Parked until the bus calls Cancel, which drops it; Close completes whatever is still
            // here.
            self->leaving_.push_back(t);
            held = true;
        }
        self->pending_.erase(x);  // frees p and the buffer
        // Notified under the lock, so Close cannot wake and let idle_ be destroyed while
        // notify_all is still using it.
        if (self->pending_.empty())
            self->idle_.notify_all();
    }
    // libusb may still touch the transfer on its way out of this callback: it is freed later.
    {
        std::lock_guard<std::mutex> g(g_spentLock);
        g_spent.push_back(x);
    }
    // Runs without lock_ and without self, which may be destroyed by now; t and the local data are
    // enough.
    if (!held)
        t->Complete(status, data);
}

std::vector<libusb_transfer*> LibusbDevice::TakeSpentTransfers()
{
    std::lock_guard<std::mutex> g(g_spentLock);
    std::vector<libusb_transfer*> spent;
    spent.swap(g_spent);
    return spent;
}

void LibusbDevice::FreeTransfers(const std::vector<libusb_transfer*>& transfers)
{
    for (libusb_transfer* x : transfers)
        libusb_free_transfer(x);
}

void LibusbDevice::Cancel(const TransferPtr& t)
{
    std::lock_guard<std::mutex> g(lock_);
    leaving_.erase(std::remove(leaving_.begin(), leaving_.end(), t), leaving_.end());
    // Cancelling only asks: the entry stays in pending_ until Completed runs with the outcome,
    // which may still be success.
    for (auto& p : pending_)
        if (p.second->transfer == t)
            libusb_cancel_transfer(p.first);
}

void LibusbDevice::Event(const std::string& what)
{
    // The bus completes aborted transfers itself (through Cancel); a cycle replugs the device on
    // the bus after resetting it on the wire.
    if (what == "REFUSED") {
        std::function<void()> refused;
        {
            std::lock_guard<std::mutex> g(lock_);
            refused = refused_;
        }
        if (refused)
            post_(refused);
        return;
    }
    if (what == "PORT RESET" || what == "CYCLE") {
        // No transfer waits on a reset, so t is null and a device already closed drops the work
        // silently.
        Later(nullptr, [](LibusbDevice& d) {
            int r = libusb_reset_device(d.handle_);
            if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NOT_FOUND && r != LIBUSB_ERROR_NO_DEVICE)
                d.log_(std::string("port reset failed: ") + libusb_strerror(r));
        });
    }
}

void LibusbDevice::Later(const TransferPtr& t, std::function<void(LibusbDevice&)> fn)
{
    // Queued work holds only a weak reference, so it does not keep the device alive; locking it
    // gives a strong one that lasts while fn runs. The device must therefore be owned by a
    // shared_ptr.
    std::weak_ptr<LibusbDevice> weak = weak_from_this();
    post_([weak, t, fn] {
        auto self = weak.lock();
        bool open = false;
        if (self) {
            std::lock_guard<std::mutex> g(self->lock_);
            // Decided when the work runs, not when it is queued, so a device closed in between
            // ends t as gone. The lock is let go before fn, which may block in libusb.
            open = !self->closed_ && !self->gone_;
        }
        if (open)
            fn(*self);
        else if (t)
            t->Complete(USBD_STATUS_DEVICE_GONE);
    });
}

void LibusbDevice::ReleaseInterfaces()
{
    for (int i : claimed_)
        libusb_release_interface(handle_, i);
    claimed_.clear();
}

void LibusbDevice::SetConfiguration(const TransferPtr& t, int value)
{
    // The configuration cannot be changed while interfaces are claimed, so they go first.
    ReleaseInterfaces();
    int current = -1;
    int r = libusb_get_configuration(handle_, &current);
    // The current configuration is not set again, as that would make the device reset its state.
    // Value 0 becomes -1, libusb's way to leave a device unconfigured.
    if (r == LIBUSB_SUCCESS && current != value)
        r = libusb_set_configuration(handle_, value ? value : -1);
    if (r != LIBUSB_SUCCESS) {
        log_(std::string("cannot select configuration ") + std::to_string(value) + ": " + libusb_strerror(r));
        t->Complete(StatusOfError(r));
        return;
    }
    if (value) {
        libusb_config_descriptor* config = nullptr;
        r = libusb_get_active_config_descriptor(libusb_get_device(handle_), &config);
        if (r != LIBUSB_SUCCESS) {
            t->Complete(StatusOfError(r));
            return;
        }
        for (int i = 0; i < config->bNumInterfaces && config->interface && r == LIBUSB_SUCCESS; i++) {
            if (config->interface[i].num_altsetting < 1)
                continue;
            // The number comes from the descriptor because numbers need not match positions: the
            // second interface of a device may be number 2.
            int number = config->interface[i].altsetting[0].bInterfaceNumber;
            // The first claim that fails ends the loop and becomes t's status; interfaces claimed
            // before it stay in claimed_ for a later release.
            r = libusb_claim_interface(handle_, number);
            if (r == LIBUSB_SUCCESS)
                claimed_.insert(number);
            else
                log_("cannot claim interface " + std::to_string(number) + ": " + libusb_strerror(r));
        }
        libusb_free_config_descriptor(config);
    }
    t->Complete(StatusOfError(r));
}

void LibusbDevice::Gone(unsigned ms)
{
    // No cancel: a transfer the device finished just before it went would come back as
    // cancelled, its data lost or sent twice. The system ends the others itself.
    std::unique_lock<std::mutex> g(lock_);
    gone_ = true;
    // The wait gives up lock_, which Completed needs. Transfers still out after ms stay in
    // pending_ for Completed or Close to deal with.
    idle_.wait_for(g, std::chrono::milliseconds(ms), [this] { return pending_.empty(); });
}

void LibusbDevice::OnRefused(std::function<void()> refused)
{
    std::lock_guard<std::mutex> g(lock_);
    refused_ = std::move(refused);
}

size_t LibusbDevice::PendingTransfers()
{
    std::lock_guard<std::mutex> g(lock_);
    return pending_.size();
}

void LibusbDevice::Close()
{
    {
        std::unique_lock<std::mutex> g(lock_);
        // The destructor calls this again after an explicit Close and must find nothing to do.
        if (closed_)
            return;
        // Turns away new transfers and makes queued worker jobs end as gone instead of starting on
        // a handle about to close.
        closed_ = true;
        for (auto& p : pending_)
            libusb_cancel_transfer(p.first);
        // A transfer libusb cannot take back any more (the device left) still comes back once
        // the event thread reaps it.
        idle_.wait(g, [this] { return pending_.empty(); });
    }
    std::vector<TransferPtr> leaving;
    {
        std::lock_guard<std::mutex> g(lock_);
        leaving.swap(leaving_);
    }
    for (auto& t : leaving)
        t->Complete(USBD_STATUS_DEVICE_GONE);
    // The system's driver can attach only to an interface nobody has claimed, so the release comes
    // before the attach, and both need the handle that libusb_close then frees.
    ReleaseInterfaces();
    for (int i : detached_) {
        int r = libusb_attach_kernel_driver(handle_, i);
        if (r != LIBUSB_SUCCESS && r != LIBUSB_ERROR_NO_DEVICE && r != LIBUSB_ERROR_NOT_FOUND)
            log_("could not give interface " + std::to_string(i) + " back to the system's driver: " +
                 libusb_strerror(r));
    }
    libusb_close(handle_);
    handle_ = nullptr;
}

}  // namespace usbhost
