// The driver (frame, TI and classic families) with simulated TI adapters on its USB bus.
#pragma once

#include "driver/ti/ti.h"
#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simtiadapter.h"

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
};
