// A device on the machine's own USB bus as a device of the kernel layer's bus (usbbus.h): its
// transfers go out as libusb asynchronous transfers, completed on the host's one event thread;
// Cancel is libusb_cancel_transfer. The requests usbfs keeps for itself become libusb's calls,
// run on the host's worker thread: SET_CONFIGURATION (release, set when it differs, claim every
// interface of the configuration), SET_INTERFACE, CLEAR_FEATURE(ENDPOINT_HALT) (the pipe reset),
// and the port reset and cycle events (libusb_reset_device). Once the device has left, every
// pending transfer ends with USBD_STATUS_DEVICE_GONE and new ones fail the same way.
#pragma once

#include "platform/kernel/usbbus.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct libusb_device_handle;
struct libusb_transfer;

namespace usbhost {

class LibusbDevice : public kernel::usb::Device, public std::enable_shared_from_this<LibusbDevice> {
public:
    using Post = std::function<void(std::function<void()>)>;
    using Log = std::function<void(const std::string& line)>;
    // handle is open; post runs work on the host's worker thread. The interfaces in detached
    // were taken from the system's driver and go back to it on Close.
    LibusbDevice(libusb_device_handle* handle, Post post, Log log, std::vector<int> detached);
    ~LibusbDevice() override;
    LibusbDevice(const LibusbDevice&) = delete;
    LibusbDevice& operator=(const LibusbDevice&) = delete;

    // Reads the device descriptor and the strings the bus asks for; false with a message.
    bool ReadDescriptors(std::string& error);
    // The device left: later transfers fail; those pending end as libusb reaps them (the ones
    // the device finished before it left with their data). Waits up to ms for that.
    void Gone(unsigned ms);
    // Ends every transfer and waits for libusb to give them back, releases the interfaces,
    // returns detached interfaces to the system's driver and closes the handle. Not on the
    // event thread.
    void Close();
    size_t PendingTransfers();
    // Transfers whose completion has run: the event loop takes them before it handles events
    // and frees them after, so that no transfer is freed while libusb still holds it.
    static std::vector<libusb_transfer*> TakeSpentTransfers();
    static void FreeTransfers(const std::vector<libusb_transfer*>& transfers);
    // Called (through post) when the bus gives up on the device: its driver could not start it.
    void OnRefused(std::function<void()> refused);

    std::string GetDescriptor(uint8_t type, uint8_t index, uint16_t language) override;
    void Submit(const kernel::usb::TransferPtr& transfer) override;
    void Cancel(const kernel::usb::TransferPtr& transfer) override;
    void Event(const std::string& what) override;

private:
    struct Pending;
    static void Completed(libusb_transfer* transfer);
    void SubmitAsync(const kernel::usb::TransferPtr& t);
    void SetConfiguration(const kernel::usb::TransferPtr& t, int value);
    void ReleaseInterfaces();
    // Runs fn on the worker thread while the device is still there and open; else t (if any)
    // ends with USBD_STATUS_DEVICE_GONE.
    void Later(const kernel::usb::TransferPtr& t, std::function<void(LibusbDevice&)> fn);

    libusb_device_handle* handle_;
    Post post_;
    Log log_;
    std::vector<int> detached_;
    std::mutex lock_;
    std::condition_variable idle_;
    std::map<libusb_transfer*, std::unique_ptr<Pending>> pending_;
    std::set<int> claimed_;
    std::vector<kernel::usb::TransferPtr> leaving_;  // ended by the device's departure, for the bus to end
    bool gone_ = false;
    bool closed_ = false;
    std::function<void()> refused_;
    std::string deviceDescriptor_;
    std::map<uint8_t, std::string> strings_;
};

}  // namespace usbhost
