// The driver host's adapters on the machine's USB bus through libusb, against the simulated
// adapters behind umockdev's emulated usbfs, beside the same adapter on the simulated bus: one
// control request's round trip to the adapter (aim: at most 1.5 times the simulated bus's), and
// 1 MB written through the host onto a classic port's line at 230400 baud, read by a peer on the
// line's pseudo-terminal, against the line time (aim: within 1 %; about 45 s). Runs the host in
// the process, under umockdev's preload library.
#include "driver/host/driverhost.h"
#include "driver/serial/serialport.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usb.h"
#include "platform/kernel/usbbus.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/usbfs/answeredtransfer.h"
#include "testkit/usb/usbfs/usbfsbus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>

using testkit::usb::SimClassicAdapter;
using testkit::usb::UsbfsBus;

namespace {

// A host with one classic adapter (one port at 230400) on the bus asked for.
struct Rig {
    driverhost::DriverHost host{[](const std::string&) {}};
    std::shared_ptr<SimClassicAdapter> adapter;
    std::unique_ptr<UsbfsBus> bus;
    std::shared_ptr<kernel::usb::Device> device;  // what the kernel layer's bus talks to
    std::string com;

    explicit Rig(bool usbfs)
    {
        char root[] = "/tmp/usbhostbench-XXXXXX";
        if (!mkdtemp(root))
            return;
        setenv("KELVO_PLATFORM_ROOT", root, 1);
        std::string error;
        if (!host.Start(error))
            return;
        SimClassicAdapter::Options o;
        o.ports = 1;
        o.bootType = 0;
        o.sizeCode = 15;
        o.creditStep = 64;
        adapter = std::make_shared<SimClassicAdapter>(o);
        std::string descriptor(960, '\0');
        descriptor[770] = 2;
        descriptor[776] = 1;
        adapter->SetManufacturingDescriptor(descriptor);
        if (usbfs) {
            bus = std::make_unique<UsbfsBus>();
            bus->Plug({1, 2}, adapter->Device());
            host.AttachUsb({}, false, error);
        } else {
            host.BindUsbId(0x3B29, 0x0101);
            adapter->Device()->Plug(0, {2});
        }
        for (int i = 0; i < 1000 && com.empty(); i++) {
            for (int n = 1; n <= 16 && com.empty(); n++)
                if (KtSymbolicLinkExists(("\\DosDevices\\COM" + std::to_string(n)).c_str()))
                    com = "\\\\.\\COM" + std::to_string(n);
            if (com.empty())
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        KtWaitPnpIdle();
        device = kernel::usb::DeviceAt(0, {2});
    }
    ~Rig()
    {
        if (!bus)
            adapter->Device()->Unplug();
        host.Stop();
    }
};

void ControlRoundTrip(benchmark::State& state, bool usbfs)
{
    Rig rig(usbfs);
    if (!rig.device) {
        state.SkipWithError("the adapter did not come");
        return;
    }
    for (auto _ : state) {
        auto t = testkit::usb::AnsweredTransfer::Control(0x80, USB_REQUEST_GET_DESCRIPTOR,
                                                         USB_DEVICE_DESCRIPTOR_TYPE << 8, 0, 18);
        rig.device->Submit(t);
        if (!t->Wait(10000)) {
            state.SkipWithError("no answer");
            break;
        }
    }
}

void MegabyteOnTheLine(benchmark::State& state, bool usbfs)
{
    const size_t size = 1 << 20;
    Rig rig(usbfs);
    if (rig.com.empty()) {
        state.SkipWithError("the adapter did not come");
        return;
    }
    std::string line = rig.adapter->LinePty(0);
    int peer = open(line.c_str(), O_RDWR | O_NOCTTY);
    KT_HANDLE h = nullptr;
    if (peer < 0 || KtOpenFile(rig.com.c_str(), &h) != STATUS_SUCCESS) {
        state.SkipWithError("cannot open the port or its line");
        return;
    }
    ULONG baud = 230400;
    KtDeviceIoControl(h, IOCTL_SERIAL_SET_BAUD_RATE, &baud, sizeof baud, nullptr, 0, nullptr);
    std::string data(size, 'x');
    for (size_t i = 0; i < size; i++)
        data[i] = char(i * 13);
    double lineSeconds = double(size) * 10 / 230400;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        std::thread writer([&] {
            ULONG_PTR n = 0;
            KtWriteFile(h, data.data(), ULONG(data.size()), &n);
        });
        size_t got = 0;
        char buffer[65536];
        while (got < size) {
            pollfd p = {peer, POLLIN, 0};
            if (poll(&p, 1, 30000) <= 0)
                break;
            ssize_t r = read(peer, buffer, sizeof buffer);
            if (r <= 0)
                break;
            got += size_t(r);
        }
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        writer.join();
        state.SetIterationTime(seconds);
        state.counters["line_time_ratio"] = seconds / lineSeconds;
        state.counters["bytes"] = double(got);
    }
    KtCloseFile(h);
    close(peer);
}

}  // namespace

BENCHMARK_CAPTURE(ControlRoundTrip, simulated_bus, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ControlRoundTrip, libusb_usbfs, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(MegabyteOnTheLine, simulated_bus, false)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(MegabyteOnTheLine, libusb_usbfs, true)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

int main(int argc, char** argv)
{
    UsbfsBus::RunUnderPreload(argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    return 0;
}
