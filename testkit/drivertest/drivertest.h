// The driver loaded on the kernel layer with simulated adapters on its USB bus: two host
// controllers of four root ports, a class installer that gives every new port a COM name
// (COM5 first), service values, and a handle helper for the driver's devices. The families'
// fixtures derive from it.
#pragma once

#include "driver/frame/usbserial.h"
#include "platform/kernel/host.h"
#include "testkit/usb/simdevice.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

class DriverTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    void SetServiceValue(const char* name, DWORD value);
    // Loads the driver as "TarnSer" (service values are read here) for the USB hardware ids given.
    void LoadDriver(const std::vector<std::string>& usbIds);
    // Plugs into a port of a controller and waits until Plug and Play is idle.
    void PlugDevice(const std::shared_ptr<testkit::usb::SimDevice>& device, int controller = 0,
                    const std::vector<int>& path = {1});
    void UnplugDevice(const std::shared_ptr<testkit::usb::SimDevice>& device);
    // The adapter device of the n-th adapter number ("\Device\USBSERIAL00n"), or null.
    PUSBSERIAL_DEVICE_EXTENSION AdapterNumber(int n);
    PADAPTER_RECORD Record(const char* key) { return FindRecordByKey(key); }

    PDRIVER_OBJECT driver_ = nullptr;
    bool loaded_ = false;
    std::vector<std::shared_ptr<testkit::usb::SimDevice>> devices_;
};

// A handle on one of the driver's devices.
struct DriverFile {
    KT_HANDLE h = nullptr;
    NTSTATUS status = STATUS_UNSUCCESSFUL;
    explicit DriverFile(const char* name) { status = KtOpenFile(name, &h); }
    ~DriverFile() { Close(); }
    DriverFile(const DriverFile&) = delete;
    DriverFile& operator=(const DriverFile&) = delete;
    void Close();
    NTSTATUS Control(ULONG code, const void* in, ULONG inSize, void* out = nullptr, ULONG outSize = 0,
                     ULONG_PTR* bytes = nullptr);
    template <typename T>
    NTSTATUS Set(ULONG code, const T& value)
    {
        return Control(code, &value, sizeof value);
    }
    template <typename T>
    T Get(ULONG code)
    {
        T value{};
        EXPECT_EQ(STATUS_SUCCESS, Control(code, nullptr, 0, &value, sizeof value));
        return value;
    }
};

// Gives every new port device of the driver the next COM name, from COM<first> on.
void InstallPortNames(int first = 5);
// Writes "COM<next>" as the PortName of the driver's port device node at instancePath
// ("TarnSer\..."), and counts next on; with keepExisting a node that has a name keeps it. Nodes
// of other drivers are left alone.
void NamePortDevice(PCSTR instancePath, int& next, bool keepExisting);
// Sets a DWORD value of the driver's service key ("TarnSer").
void SetDriverServiceValue(const char* name, DWORD value);
// Unplugs the devices, lets the kernel layer's work end, unloads the driver when it is loaded,
// checks that nothing it allocated is left (naming label in the failure) and stops the layer.
void StopDriver(std::vector<std::shared_ptr<testkit::usb::SimDevice>>& devices, PDRIVER_OBJECT driver,
                bool loaded, const std::string& label = std::string());
// The processor time the process has used, in seconds.
double ProcessCpuSeconds();
// Runs a command and returns its standard output.
std::string RunCommand(const std::string& command);
std::string SourcePath(const std::string& relative);
