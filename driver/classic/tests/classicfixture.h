// The driver (frame and classic family) loaded on the kernel layer with simulated classic
// adapters on its USB bus: two host controllers of four root ports, a class installer that gives
// every new port a COM name, and helpers that read what the adapter saw.
#pragma once

#include "driver/classic/classic.h"
#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simclassicadapter.h"

#include <map>
#include <memory>
#include <string>
#include <vector>

class ClassicTest : public DriverTest {
protected:
    // Loads the driver as "TarnSer" (service values are read here).
    void Load();
    std::shared_ptr<testkit::usb::SimClassicAdapter> MakeAdapter(
        const testkit::usb::SimClassicAdapter::Options& options = testkit::usb::SimClassicAdapter::Options());
    // Plugs into a port of a controller and waits until Plug and Play is idle.
    void Plug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter, int controller = 0,
              const std::vector<int>& path = {1});
    void Unplug(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter);
    // Lines of the adapter's trace starting with prefix.
    static std::vector<std::string> Lines(const std::shared_ptr<testkit::usb::SimClassicAdapter>& adapter,
                                          const std::string& prefix);
    // The id block of an adapter device, through its control code.
    std::vector<std::u16string> IdStrings(int adapterNumber);
};
