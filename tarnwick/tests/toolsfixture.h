// The utility's tools against the driver running in the test's process with simulated adapters:
// the driver loaded for the classic, TI and sensor products, the tools' devices and clock on the
// kernel layer, message boxes scripted.
#pragma once

#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simtiadapter.h"

#include <functional>
#include <memory>

class ToolsTest : public DriverTest {
protected:
    void SetUp() override;
    void TearDown() override;

    void Load();
    // A sensor adapter of the TI family with its memory of records.
    std::shared_ptr<testkit::usb::SimTiAdapter> Sensor(uint16_t productId, uint8_t cpuRevision, uint8_t major,
                                                       uint8_t minor, uint8_t ports = 4, uint8_t virtualPorts = 0);
    std::shared_ptr<testkit::usb::SimTiAdapter> Ti();
    // A classic adapter whose firmware runs already; its ports come up before this returns.
    std::shared_ptr<testkit::usb::SimClassicAdapter> Classic(const char* lastPort);
    static bool WaitFor(const std::function<bool()>& cond, unsigned ms = 5000);

    int nextSensorPort_ = 1;
};
