// A recording family in place of the classic and TI families: its start routines and table
// slots log each call with the port's state, answer as the test configures, and keep the
// frame's contracts (request accounting, open-port counts, freeing a failed open's context).
// The adapter fixture plugs simulated adapters into the kernel layer's USB bus with the frame
// as their driver and a class installer that gives every new port a COM name.
#pragma once

#include "driver/frame/usbserial.h"
#include "platform/kernel/host.h"
#include "testkit/usb/simdevice.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#define TEST_IOCTL_SERIAL_SET_WAIT_MASK CTL_CODE(FILE_DEVICE_SERIAL_PORT, 16, METHOD_BUFFERED, FILE_ANY_ACCESS)
#define TEST_IOCTL_SERIAL_WAIT_ON_MASK CTL_CODE(FILE_DEVICE_SERIAL_PORT, 18, METHOD_BUFFERED, FILE_ANY_ACCESS)

namespace recording {

struct Config {
    NTSTATUS startStatus = STATUS_SUCCESS;   // of the family's start routine
    bool probeNeverAnswered = false;        // the start asks the adapter something it never answers
    NTSTATUS productInfoStatus = STATUS_SUCCESS;
    NTSTATUS idStringStatus = STATUS_SUCCESS;
    NTSTATUS selectStatus = STATUS_SUCCESS;
    NTSTATUS startIoStatus = STATUS_SUCCESS;
    NTSTATUS openStatus = STATUS_SUCCESS;
    UCHAR ports = 4;
    UCHAR virtualPorts = 0;
    ULONG flags = 0;
    ULONG features = USBSERIAL_FEATURE_DESCRIPTORS;
    std::u16string productName = u"Tarnwick USB 4";
    UCHAR modemStatusAtOpen = SERIAL_MSR_CTS | SERIAL_MSR_DSR | SERIAL_MSR_DCD;
};

Config& Settings();
// Every call so far, as "slot 14 port 0 state 1", "start classic", "slot 2 states 3 0 0 0".
std::vector<std::string> Calls();
// The calls whose text starts with prefix.
std::vector<std::string> CallsStarting(const std::string& prefix);
void Reset();

}  // namespace recording

// The frame loaded with the recording family, a host controller with 4 ports, and helpers.
class FrameTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the frame as driver "TarnSer" (service values are read here).
    void Load();
    void SetServiceValue(const char* name, DWORD value);
    std::shared_ptr<testkit::usb::SimDevice> MakeAdapter(const std::u16string& serial, uint16_t productId = 0x0101);
    // Plugs into root port `port` and waits until Plug and Play is idle.
    void Plug(const std::shared_ptr<testkit::usb::SimDevice>& device, int port = 1);
    void Unplug(const std::shared_ptr<testkit::usb::SimDevice>& device);
    // The n-th pool allocation after the class-install step of the next USB device node fails
    // (so the simulated bus itself has made its device by then).
    void FailAllocationAfterUsbInstall(ULONG n);
    ULONG AllocationsSinceUsbInstall();
    // The record of the adapter key, or null.
    PADAPTER_RECORD Record(const char* key);
    // Port states of a record, as "1 0 0 0".
    std::string States(PADAPTER_RECORD record);
    // PortName of a port device node, "" when missing.
    std::string PortName(const std::string& instancePath);

    PDRIVER_OBJECT driver_ = nullptr;
    std::vector<std::shared_ptr<testkit::usb::SimDevice>> devices_;
    bool loaded_ = false;
    std::string label_;  // named in the leak report's failure
};

// Opens a device by name; the handle closes when the holder goes.
struct Handle {
    KT_HANDLE h = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    explicit Handle(const char* name) { status = KtOpenFile(name, &h); }
    ~Handle() { Close(); }
    void Close()
    {
        if (h)
            KtCloseFile(h);
        h = nullptr;
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
};
