// The driver (frame, TI and classic families) with simulated TI adapters on its USB bus.
#pragma once

#include "driver/ti/ti.h"
#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simtiadapter.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

class TiTest : public DriverTest {
protected:
    void Load();
    std::shared_ptr<testkit::usb::SimTiAdapter> MakeAdapter(
        const testkit::usb::SimTiAdapter::Options& options = testkit::usb::SimTiAdapter::Options());
    void Plug(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter, int controller = 0,
              const std::vector<int>& path = {1});
    void Unplug(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter);
    // Lines of the adapter's trace starting with prefix.
    static std::vector<std::string> Lines(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter,
                                          const std::string& prefix);
    // Vendor requests of one bRequest in the trace, as "wValue wIndex" pairs ("0000 0003").
    static std::vector<std::string> Requests(const std::shared_ptr<testkit::usb::SimTiAdapter>& adapter,
                                             unsigned request);
    static ULONG Mode(PUSBSERIAL_DEVICE_EXTENSION adapter) { return TiAdapterOf(adapter)->StartMode; }
    // Loads the driver and plugs one adapter; ext_ is its adapter device.
    std::shared_ptr<testkit::usb::SimTiAdapter> Start(
        const testkit::usb::SimTiAdapter::Options& options = testkit::usb::SimTiAdapter::Options());
    // A fresh machine for the next case of a table (not for the first).
    void Restart(bool again);
    PPORT_OPEN_CONTEXT Context(ULONG port) { return ext_->Record->Contexts[port]; }

    PUSBSERIAL_DEVICE_EXTENSION ext_ = nullptr;
};

// Waits on the layer's clock until cond holds, at most ms; cond is asked once a step.
bool WaitFor(const std::function<bool()>& cond, ULONG ms = 5000);
