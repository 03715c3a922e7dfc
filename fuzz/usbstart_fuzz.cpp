// An adapter's start on the simulated bus with device and configuration descriptors of the
// input's making, short reads of them included: a classic or a TI adapter (the first byte's low
// bit) answers its family's requests, but its descriptors are the input's. The driver must start
// it or refuse it without reading past what the device sent, and the host must go on.
//
// Input: a flags byte (bit 0 TI, bit 1 the device descriptor cut to the bytes given), the number
// of device-descriptor bytes given (up to 18, laid over the adapter's own, its ids kept), those
// bytes, then the configuration descriptor as the device sends it.
#include "driver/host/driverhost.h"
#include "fuzz/fuzzroot.h"
#include "platform/kernel/host.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simtiadapter.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

std::unique_ptr<driverhost::DriverHost> g_host;

void Quiet(const std::string&) {}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    fuzzing::FuzzRoot();
    g_host = std::make_unique<driverhost::DriverHost>(Quiet);
    std::string error;
    if (!g_host->Start(error)) {
        std::fprintf(stderr, "the host did not start: %s\n", error.c_str());
        std::abort();
    }
    g_host->BindUsbId(0x3B29, 0x0101);
    g_host->BindUsbId(0x3B29, 0x0201);
    std::atexit([] { g_host->Stop(); });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > 4096)
        return 0;
    bool ti = data[0] & 1;
    bool cut = data[0] & 2;
    size_t given = data[1] % 19;
    data += 2;
    size -= 2;
    if (given > size)
        given = size;

    std::shared_ptr<testkit::usb::SimClassicAdapter> classic;
    std::shared_ptr<testkit::usb::SimTiAdapter> tiAdapter;
    std::shared_ptr<testkit::usb::SimDevice> device;
    if (ti) {
        testkit::usb::SimTiAdapter::Options o;
        o.descriptor[4] = o.descriptor[8] = 2;
        tiAdapter = std::make_shared<testkit::usb::SimTiAdapter>(o);
        device = tiAdapter->Device();
    } else {
        testkit::usb::SimClassicAdapter::Options o;
        o.ports = 2;
        o.bootType = 0;
        classic = std::make_shared<testkit::usb::SimClassicAdapter>(o);
        device = classic->Device();
    }
    std::string dd = device->DeviceDescriptor();
    for (size_t i = 0; i < given && i < dd.size(); i++)
        if (i < 8 || i > 11)  // the ids stay the family's, or no driver would see it
            dd[i] = char(data[i]);
    if (cut)
        dd.resize(given);
    device->SetDeviceDescriptor(dd);
    device->SetConfigDescriptor(std::string(reinterpret_cast<const char*>(data + given), size - given));

    device->Plug(0, {2});
    KtWaitPnpIdle();
    device->Unplug();
    KtWaitPnpIdle();
    return 0;
}
