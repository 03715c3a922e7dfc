// The driver host's adapters on a real USB bus through libusb, against the simulated adapters
// behind umockdev's emulated usbfs, and the same cases on the simulated bus: both families
// start and their ports get COM names; line settings and data reach the simulated line byte for
// byte.
#include "driver/host/driverhost.h"
#include "driver/host/tests/hostprocess.h"
#include "driver/serial/serialport.h"
#include "platform/devices/wire.h"
#include "platform/kernel/host.h"
#include "platform/kernel/usb.h"
#include "testkit/harness/testenv.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simtiadapter.h"
#include "testkit/usb/usbfs/tests/writingprogram.h"
#include "testkit/usb/usbfs/usbfsbus.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

using testkit::usb::SimClassicAdapter;
using testkit::usb::SimTiAdapter;
using testkit::usb::UsbfsBus;
namespace wire = platform::devices::wire;

namespace {

const bool g_preloaded = [] {
    UsbfsBus::RunUnderPreload(nullptr);
    return true;
}();

std::mutex g_logLock;
std::string g_log;

void Log(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_logLock);
    g_log += line + "\n";
}

std::string HostLog()
{
    std::lock_guard<std::mutex> g(g_logLock);
    return g_log;
}

// The far end of a port's line.
struct LinePeer {
    int fd = -1;
    explicit LinePeer(const std::string& path) { fd = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC); }
    ~LinePeer()
    {
        if (fd >= 0)
            close(fd);
    }
    std::string Read(size_t n)
    {
        std::string got;
        char buffer[4096];
        while (got.size() < n) {
            pollfd p = {fd, POLLIN, 0};
            if (poll(&p, 1, 20000) <= 0)
                break;
            ssize_t r = read(fd, buffer, std::min(sizeof buffer, n - got.size()));
            if (r <= 0)
                break;
            got.append(buffer, size_t(r));
        }
        return got;
    }
    speed_t Speed()
    {
        termios t;
        return tcgetattr(fd, &t) == 0 ? cfgetospeed(&t) : 0;
    }
};

struct Handle {
    KT_HANDLE h = nullptr;
    NTSTATUS status;
    explicit Handle(const char* name) { status = KtOpenFile(name, &h); }
    ~Handle()
    {
        if (h)
            KtCloseFile(h);
    }
    template <typename T>
    NTSTATUS Set(ULONG code, const T& value)
    {
        return KtDeviceIoControl(h, code, &value, sizeof value, nullptr, 0, nullptr);
    }
};

// The COM names whose links exist.
std::vector<std::string> ComNames()
{
    std::vector<std::string> names;
    for (int n = 1; n <= 64; n++)
        if (KtSymbolicLinkExists(("\\DosDevices\\COM" + std::to_string(n)).c_str()))
            names.push_back("COM" + std::to_string(n));
    return names;
}

std::shared_ptr<SimClassicAdapter> Classic(const std::u16string& serial)
{
    // As the driver host makes its simulated classic adapters.
    SimClassicAdapter::Options o;
    o.serial = serial;
    o.ports = 2;
    o.bootType = 0;
    o.sizeCode = 15;
    o.creditStep = 64;
    auto a = std::make_shared<SimClassicAdapter>(o);
    std::string descriptor(960, '\0');
    descriptor[770] = 2;
    descriptor[776] = 2;
    a->SetManufacturingDescriptor(descriptor);
    return a;
}

std::shared_ptr<SimTiAdapter> Ti(const std::u16string& serial, bool bootMode)
{
    SimTiAdapter::Options o;
    o.serial = serial;
    o.bootMode = bootMode;
    o.descriptor[4] = 2;
    o.descriptor[8] = 2;
    return std::make_shared<SimTiAdapter>(o);
}

std::string Pattern(size_t n, int seed)
{
    std::string s;
    for (size_t i = 0; i < n; i++)
        s += char((i * 31 + size_t(seed) * 7 + i / 251) & 0xFF);
    return s;
}

// A running adapter of either family.
struct FamilyAdapter {
    std::shared_ptr<SimClassicAdapter> classic;
    std::shared_ptr<SimTiAdapter> ti;
    std::shared_ptr<testkit::usb::SimDevice> device;
    explicit FamilyAdapter(bool isTi)
    {
        if (isTi)
            device = (ti = Ti(u"TI1000001", false))->Device();
        else
            device = (classic = Classic(u"TW1000001"))->Device();
    }
};

class UsbfsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        g_log.clear();
        std::string error;
        ASSERT_TRUE(host_.Start(error)) << error;
    }
    void TearDown() override
    {
        host_.Stop();
        EXPECT_NE(std::string::npos, HostLog().find("leak report: clean")) << HostLog();
    }
    // An adapter on either bus: the simulated one at controller 0 port 2, or usbfs 1-2, which is
    // the same place on the host.
    struct Rig {
        UsbfsTest* test;
        bool usbfs;
        std::shared_ptr<testkit::usb::SimDevice> device;
        std::unique_ptr<UsbfsBus> bus;
        bool attached = false;
        void Plug()
        {
            if (usbfs) {
                if (!bus)
                    bus = std::make_unique<UsbfsBus>();
                bus->Plug({1, 2}, device);
                if (!attached) {
                    std::string error;
                    EXPECT_TRUE(test->host_.AttachUsb({}, false, error)) << error;
                    attached = true;
                }
                // libusb sees it arrive, and the host attaches it.
                EXPECT_TRUE(kelvo::test::WaitFor(
                    [this] { return test->host_.List().find("usb 1-2 3B29:0101 serial=TW1000001 attached") != std::string::npos; }));
                KtWaitPnpIdle();
            } else {
                test->host_.BindUsbId(0x3B29, 0x0101);
                device->Plug(0, {2});
            }
        }
        void Unplug()
        {
            if (usbfs) {
                bus->Unplug({1, 2});
                EXPECT_TRUE(kelvo::test::WaitFor([this] { return test->host_.List().empty(); }));
                KtWaitPnpIdle();
            } else {
                device->Unplug();
            }
        }
        // Unplugs the adapter and stops the host (with its leak report).
        void End()
        {
            if (!usbfs)
                device->Unplug();
            test->host_.Stop();
            bus.reset();
        }
    };
    // The COM name of the adapter's second port once its ports are there ("" when they do not come).
    std::string WaitForPorts(size_t count = 2)
    {
        if (!kelvo::test::WaitFor([count] { return ComNames().size() == count; }))
            return "";
        KtWaitPnpIdle();
        return "\\\\.\\" + ComNames()[1];
    }

    // Runs body on each bus with a classic adapter plugged and its second port open; then
    // closes the port, unplugs the adapter and stops the host (its leak report checked).
    void OnEitherBus(const std::function<void(SimClassicAdapter* a, Rig& rig, Handle& com)>& body)
    {
        for (bool usbfs : {false, true}) {
            SCOPED_TRACE(usbfs ? "libusb over usbfs" : "simulated bus");
            TearDown();
            SetUp();
            auto a = Classic(u"TW1000001");
            Rig rig{this, usbfs, a->Device(), nullptr};
            auto port = PlugAndOpen(rig);
            EXPECT_TRUE(port) << HostLog();
            if (port)
                body(a.get(), rig, *port);
            port.reset();
            rig.End();
        }
    }

    // Plugs the rig's adapter and opens its second port.
    std::unique_ptr<Handle> PlugAndOpen(Rig& rig)
    {
        rig.Plug();
        std::string name = WaitForPorts();
        if (name.empty())
            return nullptr;
        auto com = std::make_unique<Handle>(name.c_str());
        return com->status == STATUS_SUCCESS ? std::move(com) : nullptr;
    }

    // A good classic adapter at 1-3 of bus, the host following the bus; the name of its second
    // port once its ports are there ("" when they do not come).
    std::string PlugGoodAdapter(UsbfsBus& bus, const std::shared_ptr<SimClassicAdapter>& good)
    {
        bus.Plug({1, 3}, good->Device());
        std::string error;
        EXPECT_TRUE(host_.AttachUsb({}, false, error)) << error;
        return WaitForPorts();
    }
    // Data written to the port reaches the adapter's line byte for byte.
    static void ExpectDataThrough(SimClassicAdapter& adapter, const std::string& name)
    {
        LinePeer peer(adapter.LinePty(1));
        ASSERT_GE(peer.fd, 0);
        Handle com(name.c_str());
        ASSERT_EQ(STATUS_SUCCESS, com.status) << HostLog();
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)));
        std::string data = Pattern(3000, 4);
        ULONG_PTR written = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
        EXPECT_EQ(data, peer.Read(data.size()));
    }
    void ExpectStopWithin5s()
    {
        auto begun = std::chrono::steady_clock::now();
        host_.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5));
    }

    driverhost::DriverHost host_{Log};
};

std::vector<std::string> TraceLines(const std::shared_ptr<testkit::usb::SimDevice>& d, const std::string& prefix)
{
    return d->Trace().Lines(prefix);
}

TEST_F(UsbfsTest, BothFamiliesStartOnEitherBusAndTheirDataReachesTheLine)
{
    struct Case {
        const char* what;
        bool usbfs;
        bool ti;
        bool bootMode;
    } const cases[] = {
        {"classic, simulated bus", false, false, false},
        {"classic, libusb over usbfs", true, false, false},
        {"ti from boot mode, simulated bus", false, true, true},
        {"ti from boot mode, libusb over usbfs", true, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::shared_ptr<SimClassicAdapter> classic;
        std::shared_ptr<SimTiAdapter> ti;
        std::shared_ptr<testkit::usb::SimDevice> device;
        if (c.ti) {
            ti = Ti(u"TI1000001", c.bootMode);
            device = ti->Device();
        } else {
            classic = Classic(u"TW1000001");
            device = classic->Device();
        }
        std::unique_ptr<UsbfsBus> bus;
        if (c.usbfs) {
            bus = std::make_unique<UsbfsBus>();
            bus->Plug({1, 2}, device);
            std::string error;
            ASSERT_TRUE(host_.AttachUsb({}, false, error)) << error;
        } else {
            host_.BindUsbId(0x3B29, c.ti ? 0x0201 : 0x0101);
            device->Plug(0, {2});
        }
        ASSERT_TRUE(kelvo::test::WaitFor([] { return ComNames().size() == 2; })) << HostLog();
        KtWaitPnpIdle();
        std::string name = "\\\\.\\" + ComNames()[1];
        if (c.usbfs) {
            EXPECT_NE(std::string::npos, host_.List().find("usb 1-2 3B29:"));
        }
        std::string line = c.ti ? ti->LinePty(1) : classic->LinePty(1);
        LinePeer peer(line);
        ASSERT_GE(peer.fd, 0);
        Handle com(name.c_str());
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)));
        SERIAL_LINE_CONTROL lc = {0, 0, 8};
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_LINE_CONTROL, lc));
        std::string data;
        for (int i = 0; i < 3000; i++)
            data += char(i * 7 + i / 256);
        ULONG_PTR written = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
        EXPECT_EQ(data.size(), written);
        EXPECT_EQ(data, peer.Read(data.size()));
        EXPECT_EQ(speed_t(B230400), peer.Speed());
        // And back.
        ASSERT_EQ(ssize_t(5), write(peer.fd, "hello", 5));
        char in[16] = {};
        ULONG_PTR got = 0;
        SERIAL_TIMEOUTS t = {0, 0, 5000, 0, 0};
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
        ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, in, 5, &got));
        EXPECT_EQ("hello", std::string(in, got));
        KtCloseFile(com.h);
        com.h = nullptr;
        if (c.usbfs) {
            EXPECT_TRUE(bus->At({1, 2})->Unknown().empty()) << bus->At({1, 2})->Unknown()[0];
        }
        if (c.usbfs) {
            host_.Stop();
            bus.reset();
        } else {
            device->Unplug();
        }
    }
}

TEST_F(UsbfsTest, AStalledPipeIsResetAndDataFlowsAgainOnEitherBus)
{
    OnEitherBus([this](SimClassicAdapter* a, Rig&, Handle& com) {
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return a->Device()->PendingIn(0x83) == 1; }));
        a->Device()->Trace().Clear();
        a->Device()->FailNext(0x83, USBD_STATUS_STALL_PID, 1);
        // A good record completes the pending transfer; the next one stalls and is reset.
        a->SendInterrupt(SimClassicAdapter::InterruptRecord(0, false, {0, 0, 0, 0}));
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return TraceLines(a->Device(), "CTRL 02 01 0000 0083").size() == 1; }))
            << testing::PrintToString(TraceLines(a->Device(), ""));
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return a->Device()->PendingIn(0x83) == 1; }));
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 10000, 0, 0}));
        a->LineInput(1, "after the stall");
        a->Deliver();
        char in[32];
        ULONG_PTR n = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, in, 15, &n));
        EXPECT_EQ("after the stall", std::string(in, n));
    });
}

TEST_F(UsbfsTest, AnUnplugInTheMiddleOfAReadAndAWriteEndsThemAndThePortOpenAcrossItWorksAgainOnEitherBus)
{
    OnEitherBus([this](SimClassicAdapter* a, Rig& rig, Handle& com) {
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(19200)));
        std::string data = Pattern(6000, 5);
        KT_REQUEST write = nullptr, read = nullptr;
        char in[8];
        ASSERT_EQ(STATUS_PENDING, KtStartWrite(com.h, data.data(), ULONG(data.size()), &write));
        ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, in, 8, &read));
        // A third of the data is on the line when the adapter goes.
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return a->PortState(1).line.size() >= 2000; }));
        rig.Unplug();
        // Both stay with the port while the adapter is away, and end when the program gives
        // them up.
        KtCancelRequest(write);
        KtCancelRequest(read);
        ULONG_PTR n = 0;
        EXPECT_NE(STATUS_TIMEOUT, KtWaitRequest(write, 20000, &n));
        EXPECT_NE(STATUS_TIMEOUT, KtWaitRequest(read, 20000, &n));
        KtFreeRequest(write);
        KtFreeRequest(read);
        // The handle open across the unplug carries data again once the adapter is back.
        rig.Plug();
        ASSERT_FALSE(WaitForPorts().empty()) << HostLog();
        size_t before = a->PortState(1).line.size();
        std::string again = "back on the line";
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, again.data(), ULONG(again.size()), &n)) << HostLog();
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return a->PortState(1).line.size() >= before + again.size(); }));
        std::string line = a->PortState(1).line;
        EXPECT_EQ(again, line.substr(line.size() - std::min(line.size(), again.size())));
        a->LineInput(1, "and back");
        a->Deliver();
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 10000, 0, 0}));
        char back[16];
        ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, back, 8, &n));
        EXPECT_EQ("and back", std::string(back, n));
    });
}

// A program closes its handle while a write is still on its way (as a connection that goes
// away leaves it to the host); the adapter then leaves. The write ends with the device, and the
// host stops at once.
TEST_F(UsbfsTest, AWriteLeftByAClosedHandleEndsWhenTheAdapterLeavesAndTheHostStops)
{
    for (bool ti : {false, true}) {
        SCOPED_TRACE(ti ? "ti" : "classic");
        TearDown();
        SetUp();
        FamilyAdapter adapter(ti);
        auto& device = adapter.device;
        UsbfsBus bus;
        bus.Plug({1, 2}, device);
        std::string error;
        ASSERT_TRUE(host_.AttachUsb({}, false, error)) << error;
        ASSERT_TRUE(kelvo::test::WaitFor([] { return ComNames().size() == 2; })) << HostLog();
        KtWaitPnpIdle();
        std::string name = "\\\\.\\" + ComNames()[1];
        Handle com(name.c_str());
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(300)));
        std::string data = Pattern(4096, 9);
        KT_REQUEST write = nullptr;
        if (ti)
            adapter.ti->SetStuckBusy(1, true);
        ASSERT_EQ(STATUS_PENDING, KtStartWrite(com.h, data.data(), ULONG(data.size()), &write));
        if (!ti) {
            ASSERT_TRUE(kelvo::test::WaitFor([&] { return adapter.classic->PortState(1).line.size() >= 16; }));
        }
        // As the host ends a connection that goes: its requests cancelled, then its file closed.
        KtCancelRequest(write);
        KtCloseFile(com.h);
        com.h = nullptr;
        bus.Unplug({1, 2});
        ASSERT_TRUE(kelvo::test::WaitFor([this] { return host_.List().empty(); })) << HostLog();
        ULONG_PTR n = 0;
        NTSTATUS status = KtWaitRequest(write, 20000, &n);
        EXPECT_TRUE(status == STATUS_CANCELLED || status == STATUS_NO_SUCH_DEVICE || status == STATUS_SUCCESS)
            << std::hex << status;
        if (status == STATUS_TIMEOUT) {
            // Left to the driver: the stop below would wait for ever.
            std::_Exit(1);
        }
        KtFreeRequest(write);
        ExpectStopWithin5s();
    }
}

std::string Bytes(std::initializer_list<int> list)
{
    std::string s;
    for (int b : list)
        s += char(b);
    return s;
}

// A configuration of one interface with body after its header (wTotalLength as given, or the
// real length).
std::string Configuration(const std::string& body, int interfaces = 1, int total = -1)
{
    size_t length = total >= 0 ? size_t(total) : body.size() + 9;
    return Bytes({9, 2, int(length & 0xFF), int(length >> 8), interfaces, 1, 0, 0x80, 0x32}) + body;
}

std::string Interface(int endpoints, int number = 0, int alternate = 0)
{
    return Bytes({9, 4, number, alternate, endpoints, 0xFF, 0, 0, 0});
}

std::string Endpoint(int address, int type, int packet)
{
    return Bytes({7, 5, address, type, packet & 0xFF, packet >> 8, type == 3 ? 2 : 0});
}

const std::string kClassicEndpoints = Endpoint(0x81, 2, 64) + Endpoint(0x02, 2, 64) + Endpoint(0x83, 3, 32);

// A device that is no adapter, with the ids, descriptors and strings given.
std::shared_ptr<testkit::usb::SimDevice> Bare(uint16_t vid, uint16_t pid, const std::string& config,
                                              uint8_t deviceClass = 0)
{
    auto d = std::make_shared<testkit::usb::SimDevice>(vid, pid);
    d->SetStrings(u"Maker", u"Device", u"TWBAD0001");
    std::string dd = d->DeviceDescriptor();
    dd[4] = char(deviceClass);
    d->SetDeviceDescriptor(dd);
    if (!config.empty())
        d->SetConfigDescriptor(config);
    return d;
}

// Devices that misbehave or lie, each plugged beside a good classic adapter: the host stays up,
// names the one it does not serve in one line (or says nothing of a device not of the adapters'
// ids), the good adapter's data goes through byte for byte, and the host stops within 5 s.
TEST_F(UsbfsTest, HostileDevicesBesideAGoodAdapterAreRefusedInOneLine)
{
    using testkit::usb::SimDevice;
    struct Case {
        const char* what;
        std::function<std::shared_ptr<SimDevice>()> make;
        std::string line;  // what the log says of the device at 1-2; "" says nothing
    };
    const std::string refusedClassic = "usb 1-2 (3B29:0101): not attached: ";
    const std::vector<Case> cases = {
        {"275-byte configuration of class descriptors",
         [] {
             return Bare(0x3B29, 0x0101,
                         Configuration(Interface(3) + Bytes({0xF7, 0x24}) + std::string(245, '\0') +
                                       Bytes({0x0A, 0x24}) + std::string(8, '\0')));
         },
         refusedClassic + "libusb cannot read its configuration"},
        {"40 alternate settings",
         [] {
             std::string body;
             for (int alt = 0; alt < 40; alt++)
                 body += Interface(3, 0, alt) + kClassicEndpoints;
             return Bare(0x3B29, 0x0101, Configuration(body));
         },
         refusedClassic + "the driver could not start it"},
        {"wMaxPacketSize 0",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(1) + Endpoint(0x81, 2, 0))); },
         refusedClassic + "endpoint 0x81 has a packet size of 0"},
        {"wMaxPacketSize 0xFFFF",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(1) + Endpoint(0x81, 2, 0xFFFF))); },
         refusedClassic + "endpoint 0x81 has a packet size of 65535"},
        {"endpoint address 0",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(1) + Endpoint(0x00, 2, 64))); },
         refusedClassic + "interface 0 has an endpoint of address 0"},
        {"no interfaces", [] { return Bare(0x3B29, 0x0101, Configuration("", 0)); },
         refusedClassic + "its configuration has no interfaces"},
        {"bMaxPacketSize0 0",
         [] {
             auto d = Bare(0x3B29, 0x0101, "");
             std::string dd = d->DeviceDescriptor();
             dd[7] = 0;
             d->SetDeviceDescriptor(dd);
             return d;
         },
         refusedClassic + "its control endpoint's packet size is 0"},
        {"no endpoints", [] { return Bare(0x3B29, 0x0101, Configuration(Interface(0))); },
         refusedClassic + "the driver could not start it"},
        {"bNumEndpoints says more than there are",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(9) + kClassicEndpoints)); },
         refusedClassic + "libusb cannot read its configuration"},
        {"an endpoint running past the end",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(1) + Endpoint(0x81, 2, 64).substr(0, 5))); },
         refusedClassic + "libusb cannot read its configuration"},
        {"a zero-length descriptor",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(3) + Bytes({0, 0x24}) + kClassicEndpoints)); },
         refusedClassic + "libusb cannot read its configuration"},
        {"interface number 254",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(3, 254) + kClassicEndpoints)); },
         refusedClassic + "the driver could not start it"},
        {"an unknown product of the maker",
         [] { return Bare(0x3B29, 0x9999, Configuration(Interface(3) + kClassicEndpoints)); },
         "usb 1-2 (3B29:9999): not attached: the driver could not start it"},
        // A TI boot-mode device that is not the maker's stays in boot mode, as one that is left
        // there does.
        {"a bare TI boot-mode device",
         [] { return Bare(0x0451, 0x3410, Configuration(Interface(1) + Endpoint(0x01, 2, 64))); },
         "attached usb 1-2 (0451:3410)"},
        {"a device that stalls every control request",
         [] {
             auto d = Bare(0x3B29, 0x0101, Configuration(Interface(3) + kClassicEndpoints));
             d->FilterControl([](const kernel::usb::Setup& setup, testkit::usb::Reply& reply) {
                 if ((setup.bmRequestType & 0x60) == 0)
                     return false;  // the operating system's own requests at the plug
                 reply = testkit::usb::Reply::Stall();
                 return true;
             });
             return d;
         },
         refusedClassic + "the driver could not start it"},
        // Devices libusb cannot read itself, and so never reports.
        {"total length 0",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(3) + kClassicEndpoints, 1, 0)); },
         refusedClassic + "libusb cannot read it: its configuration's total length is 0"},
        {"total length 4",
         [] { return Bare(0x3B29, 0x0101, Configuration(Interface(3) + kClassicEndpoints, 1, 4)); },
         refusedClassic + "libusb cannot read it: its configuration's total length is 4"},
        {"an 8-byte device descriptor",
         [] {
             auto d = Bare(0x3B29, 0x0101, Configuration(Interface(3) + kClassicEndpoints));
             d->SetDeviceDescriptor(d->DeviceDescriptor().substr(0, 8));
             return d;
         },
         refusedClassic + "libusb cannot read it: its device descriptor is 8 bytes long"},
        {"no configuration",
         [] {
             auto d = Bare(0x3B29, 0x0101, "");
             d->SetConfigDescriptor("");
             return d;
         },
         refusedClassic + "libusb cannot read it: it gave no configuration"},
        {"a keyboard", [] { return Bare(0x046D, 0xC31C, Configuration(Interface(1) + Endpoint(0x81, 3, 8))); }, ""},
        {"a storage stick",
         [] { return Bare(0x0781, 0x5567, Configuration(Interface(2) + Endpoint(0x81, 2, 64) + Endpoint(0x02, 2, 64))); },
         ""},
        {"a hub", [] { return Bare(0x05E3, 0x0608, Configuration(Interface(1) + Endpoint(0x81, 3, 1)), 9); }, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        auto good = Classic(u"TW1000001");
        UsbfsBus bus;
        std::string name = PlugGoodAdapter(bus, good);
        ASSERT_FALSE(name.empty()) << HostLog();
        auto bad = c.make();
        bus.Plug({1, 2}, bad);
        if (!c.line.empty()) {
            EXPECT_TRUE(kelvo::test::WaitFor([&] { return HostLog().find(c.line) != std::string::npos; })) << HostLog();
            // One line says why, and so does the list.
            if (c.line.find("not attached") != std::string::npos) {
                std::string log = HostLog();
                size_t at = log.find(": not attached");
                EXPECT_EQ(log.rfind(": not attached"), at) << log;
                EXPECT_NE(std::string::npos, host_.List().find(" refused: " + c.line.substr(c.line.find("not attached"))))
                    << host_.List();
            }
        }
        // The good adapter serves its port byte for byte meanwhile.
        ExpectDataThrough(*good, name);
        // One named from the system's list of devices is forgotten when it leaves.
        if (c.line.find("libusb cannot read it") != std::string::npos) {
            bus.Unplug({1, 2});
            EXPECT_TRUE(kelvo::test::WaitFor([&] { return host_.List().find("usb 1-2") == std::string::npos; }))
                << host_.List();
        }
        if (c.line.empty()) {
            EXPECT_EQ(std::string::npos, HostLog().find("usb 1-2")) << HostLog();
            EXPECT_EQ(std::string::npos, host_.List().find("usb 1-2")) << host_.List();
        }
        EXPECT_EQ(2u, ComNames().size());
        ExpectStopWithin5s();
    }
}

// A device the driver cannot start is refused, unplugged and plugged again at the same port, and
// refused again; one that leaves in the middle of its start is forgotten. The host stays up.
TEST_F(UsbfsTest, AFailingDeviceIsRefusedAgainAtItsPortAndOneLeavingInItsStartIsForgotten)
{
    auto good = Classic(u"TW1000001");
    UsbfsBus bus;
    std::string name = PlugGoodAdapter(bus, good);
    ASSERT_FALSE(name.empty()) << HostLog();
    auto refusals = [] {
        std::string log = HostLog();
        size_t n = 0;
        for (size_t at = log.find("usb 1-2 (3B29:9999): not attached: the driver could not start it");
             at != std::string::npos; at = log.find("usb 1-2 (3B29:9999): not attached", at + 1))
            n++;
        return n;
    };
    auto bad = Bare(0x3B29, 0x9999, Configuration(Interface(3) + kClassicEndpoints));
    for (size_t round = 1; round <= 2; round++) {
        bus.Plug({1, 2}, bad);
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return refusals() == round; })) << HostLog();
        bus.Unplug({1, 2});
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return host_.List().find("usb 1-2") == std::string::npos; }))
            << host_.List();
    }

    auto leaving = Classic(u"TW1000002");
    std::atomic<bool> asked{false};
    leaving->Device()->FilterControl([&](const kernel::usb::Setup& setup, testkit::usb::Reply&) {
        if (setup.bmRequestType == 0xC0)
            asked = true;
        return false;
    });
    bus.Plug({1, 2}, leaving->Device());
    // Its driver's first vendor request: the start has begun.
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return asked.load(); }));
    bus.Unplug({1, 2});
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return host_.List().find("usb 1-2") == std::string::npos; }))
        << host_.List();
    KtWaitPnpIdle();
    EXPECT_EQ(2u, ComNames().size());
    ExpectDataThrough(*good, name);
    ExpectStopWithin5s();
}

// An adapter that never answers a bulk transfer (its port's open, whose commands go there, ends
// when the transport gives up; a write then waits on it) holds up neither the good adapter beside
// it nor the host's stop.
TEST_F(UsbfsTest, AnAdapterThatNeverAnswersItsBulkTransfersHoldsUpNeitherItsNeighbourNorTheStop)
{
    auto good = Classic(u"TW1000001");
    auto mute = Classic(u"TW1000002");
    mute->Device()->OnOut(0x02, [](const std::string&) {
        testkit::usb::Reply r;
        r.never = true;
        return r;
    });
    UsbfsBus bus;
    std::string name = PlugGoodAdapter(bus, good);
    ASSERT_FALSE(name.empty()) << HostLog();
    std::vector<std::string> goodNames = ComNames();
    bus.Plug({1, 2}, mute->Device());
    ASSERT_TRUE(kelvo::test::WaitFor([] { return ComNames().size() == 4; })) << HostLog();
    KtWaitPnpIdle();
    std::string muteName;
    for (auto& n : ComNames())
        if (std::find(goodNames.begin(), goodNames.end(), n) == goodNames.end() && muteName.empty())
            muteName = "\\\\.\\" + n;
    Handle muted(muteName.c_str());
    std::string stuck = Pattern(1000, 7);
    KT_REQUEST write = nullptr;
    if (muted.status == STATUS_SUCCESS) {
        EXPECT_EQ(STATUS_PENDING, KtStartWrite(muted.h, stuck.data(), ULONG(stuck.size()), &write));
    }
    ExpectDataThrough(*good, name);
    if (write) {
        KtCancelRequest(write);
        ULONG_PTR n = 0;
        EXPECT_NE(STATUS_TIMEOUT, KtWaitRequest(write, 20000, &n));
        KtFreeRequest(write);
    }
    if (muted.h) {
        KtCloseFile(muted.h);
        muted.h = nullptr;
    }
    ExpectStopWithin5s();
}

TEST_F(UsbfsTest, ADeviceTheSystemsDriverHoldsIsTakenOnlyWhenAskedAndGivenBack)
{
    auto a = Classic(u"TW1000001");
    UsbfsBus bus;
    auto node = bus.Plug({1, 2}, a->Device(), true);
    std::string error;
    ASSERT_TRUE(host_.AttachUsb({}, false, error)) << error;
    // Not taken: one line naming the device and what to do; the list shows it refused.
    EXPECT_NE(std::string::npos,
              HostLog().find("usb 1-2 (3B29:0101): not attached: the system's own driver holds it; start tarnser-host "
                             "with --usb-detach"))
        << HostLog();
    EXPECT_NE(std::string::npos, host_.List().find("usb 1-2 3B29:0101 refused: ")) << host_.List();
    EXPECT_TRUE(ComNames().empty());
    EXPECT_TRUE(node->HeldByDriver());
    host_.Stop();

    std::string start;
    ASSERT_TRUE(host_.Start(start)) << start;
    ASSERT_TRUE(host_.AttachUsb({}, true, error)) << error;
    EXPECT_FALSE(WaitForPorts().empty()) << HostLog();
    EXPECT_TRUE(node->TakenFromDriver());
    EXPECT_NE(std::string::npos, host_.List().find("usb 1-2 3B29:0101 serial=TW1000001 attached at 0-2"))
        << host_.List();
    host_.Stop();
    EXPECT_TRUE(node->HeldByDriver());
    EXPECT_FALSE(node->TakenFromDriver());
}

TEST_F(UsbfsTest, OnlyTheDeviceAtTheLocationGivenIsTaken)
{
    auto a = Classic(u"TW1000001");
    auto b = Classic(u"TW1000002");
    UsbfsBus bus;
    bus.Plug({1, 2}, a->Device());
    bus.Plug({2, 1, 3}, b->Device());
    std::string error;
    ASSERT_TRUE(host_.AttachUsb({2, 1, 3}, false, error)) << error;
    EXPECT_FALSE(WaitForPorts().empty()) << HostLog();
    // Behind a hub on bus 2: controller 1, root port 1, hub port 3.
    EXPECT_EQ("usb 2-1.3 3B29:0101 serial=TW1000002 attached at 1-1.3\n", host_.List());
    host_.Stop();
}

TEST(UsbfsProgramTest, TarnserHostTakesTheBusAdaptersAndSaysInOneLineWhyItLeavesOneAlone)
{
    KtStart(KtClockReal);  // the simulated adapters' clock
    {
        auto held = Classic(u"TW1000001");
        auto free = Classic(u"TW1000002");
        UsbfsBus bus;
        bus.Plug({1, 2}, held->Device(), true);
        bus.Plug({1, 3}, free->Device());
        hosttest::HostProcess host;
        ASSERT_TRUE(host.Start({"--usb"})) << host.Log();
        std::string log = host.Log();
        size_t at = log.find("usb 1-2 (3B29:0101): not attached: the system's own driver holds it; start tarnser-host "
                             "with --usb-detach to take it");
        ASSERT_NE(std::string::npos, at) << log;
        // The whole reason is on that one line.
        std::string line = log.substr(at, log.find('\n', at) - at);
        EXPECT_NE(std::string::npos, line.find("(the system gets it back when the host stops)")) << line;
        EXPECT_NE(std::string::npos, log.find("attached usb 1-3 (3B29:0101) serial TW1000002")) << log;
        std::string list;
        EXPECT_EQ(0, hosttest::HostCommand({"list"}, &list));
        EXPECT_NE(std::string::npos, list.find("usb 1-2 3B29:0101 refused: not attached: the system's own driver"))
            << list;
        EXPECT_NE(std::string::npos, list.find("usb 1-3 3B29:0101 serial=TW1000002 attached at 0-3")) << list;
        int status = host.Stop();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
    }
    KtStop();
}

// A client writes to a port, the adapter slow to take the data, and goes away while the write
// is pending; the adapter is then unplugged and the host told to stop. The write ends with the
// device and the host stops within 5 s.
TEST(UsbfsProgramTest, AWriteLeftByAClosedConnectionEndsWithTheUnplugAndTheHostStops)
{
    KtStart(KtClockReal);
    for (bool ti : {false, true}) [&] {
        SCOPED_TRACE(ti ? "ti" : "classic");
        FamilyAdapter adapter(ti);
        auto& device = adapter.device;
        UsbfsBus bus;
        bus.Plug({1, 2}, device);
        hosttest::HostProcess host;
        ASSERT_TRUE(host.Start({"--usb"})) << host.Log();
        std::string com;
        ASSERT_TRUE(kelvo::test::WaitFor([&] {
            for (int n = 1; n <= 4 && com.empty(); n++)
                if (hosttest::Opens(("\\\\.\\COM" + std::to_string(n)).c_str()))
                    com = "\\\\.\\COM" + std::to_string(n);
            return !com.empty();
        })) << host.Log();
        int fd = hosttest::ConnectToHost();
        ASSERT_GE(fd, 0);
        auto ask = [fd](uint32_t op, uint32_t a, const std::string& payload) {
            static uint32_t id = 1;
            wire::Message m;
            m.id = id++;
            m.op = op;
            m.a = a;
            m.payload = payload;
            wire::Message reply;
            return wire::Send(fd, m) && wire::Receive(fd, reply) ? int64_t(reply.op) : -1;
        };
        ASSERT_EQ(int64_t(wire::kStatusSuccess), ask(wire::kOpen, 0, com));
        wire::Message write;
        write.id = 1000;
        write.op = wire::kWrite;
        write.payload = Pattern(4096, 3);
        ASSERT_TRUE(wire::Send(fd, write));
        // The write is on its way to the adapter when the connection goes.
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return !device->Trace().Lines(ti ? "OUT 01" : "OUT 02").empty(); }))
            << host.Log();
        close(fd);
        // The host has ended the connection and closed its file once the port opens again.
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return hosttest::Opens(com.c_str()); }))
            << "the port stays busy after its connection ended:\n"
            << host.Log();
        bus.Unplug({1, 2});
        ASSERT_TRUE(kelvo::test::WaitFor([&] { return host.Log().find("(3B29:") != std::string::npos &&
                                                      host.Log().find(" left") != std::string::npos; }))
            << host.Log();
        int status = -1;
        auto begun = std::chrono::steady_clock::now();
        status = host.Stop();
        EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << host.Log();
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << host.Log();
    }();
    KtStop();
}

// A program writes 4,096 bytes to the adapter's first port at 300 baud (and reads from its
// second port in the second case) and ends while the write is still going: the host cancels the
// write and closes the file. The adapter leaves before it has sent what it held; the cancelled
// write, which waits for the credit of what the adapter held, ends with the adapter, and the
// host stops within 5 s.
TEST(UsbfsProgramTest, AWriteLeftByAProgramThatEndedEndsWithTheUnplugAndTheHostStops)
{
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the program runs its requests on threads of a child forked from this test's threads, "
                    "which ThreadSanitizer does not support";
#endif
    KtStart(KtClockReal);
    for (bool ti : {false, true})
        for (bool withRead : {false, true}) [&] {
            SCOPED_TRACE(std::string(ti ? "ti" : "classic") + (withRead ? ", a read on COM2" : ""));
            FamilyAdapter adapter(ti);
            auto& device = adapter.device;
            UsbfsBus bus;
            bus.Plug({1, 2}, device);
            hosttest::HostProcess host;
            ASSERT_TRUE(host.Start({"--usb"})) << host.Log();
            // The adapter's two ports (COM1 and COM2 on a new machine).
            std::vector<std::string> ports;
            ASSERT_TRUE(kelvo::test::WaitFor([&] {
                ports.clear();
                for (int n = 1; n <= 8; n++)
                    if (hosttest::Opens(("\\\\.\\COM" + std::to_string(n)).c_str()))
                        ports.push_back("\\\\.\\COM" + std::to_string(n));
                return ports.size() == 2;
            })) << host.Log();
            int ready[2], go[2];
            ASSERT_EQ(0, pipe(ready));
            ASSERT_EQ(0, pipe(go));
            pid_t pid = fork();
            if (pid == 0)
                usbfstest::RunWritingProgram(ports[0], withRead ? ports[1] : "", ready[1], go[0]);
            close(ready[1]);
            close(go[0]);
            char c;
            ASSERT_EQ(1, read(ready[0], &c, 1));
            close(ready[0]);
            // The write's data is with the adapter when the program ends.
            EXPECT_TRUE(kelvo::test::WaitFor([&] {
                if (ti)
                    return !device->Trace().Lines("OUT 01").empty();
                auto port = adapter.classic->PortState(0);
                return port.buffered > 0 || !port.line.empty();
            })) << host.Log();
            EXPECT_EQ(1, write(go[1], &c, 1));
            close(go[1]);
            int status = kelvo::test::WaitForExit(pid);
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write ended before the program did";
            if (ti) {
                // The cancelled write's transfer ends: the host closes the file, and the port opens again.
                ASSERT_TRUE(kelvo::test::WaitFor([&] { return hosttest::Opens(ports[0].c_str()); }))
                    << "the port stays busy after its program ended:\n"
                    << host.Log();
            } else {
                // The adapter has answered the cancelled write's purge; its buffer drains at 300 baud.
                ASSERT_TRUE(kelvo::test::WaitFor([&] {
                    for (const auto& line : device->Trace().Lines("IN 81"))
                        if (line.find(" D8 00 00") != std::string::npos)
                            return true;
                    return false;
                })) << host.Log();
            }
            bus.Unplug({1, 2});
            ASSERT_TRUE(kelvo::test::WaitFor([&] { return host.Log().find(") left") != std::string::npos; }))
                << host.Log();
            auto begun = std::chrono::steady_clock::now();
            status = host.Stop();
            EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(5)) << host.Log();
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << host.Log();
            EXPECT_EQ(std::string::npos, host.Log().find("requests the driver did not end")) << host.Log();
        }();
    KtStop();
}

// The host run by a user who may not open the adapter's device node (the node the udev rule
// would give to the group dialout): it says so in one line and leaves the adapter alone.
TEST(UsbfsProgramTest, ADeviceNodeTheUserMayNotOpenIsNamedWithWhatToDo)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to run the host as another user";
    const uid_t nobody = 65534;
    KtStart(KtClockReal);
    {
        auto a = Classic(u"TW1000001");
        UsbfsBus bus;
        bus.Plug({1, 2}, a->Device());
        std::string node = bus.Node({1, 2});
        // The emulated tree is open to all (its event sockets too); the node only to root, as
        // without the rule.
        ASSERT_EQ(0, kelvo::test::RunCommand("chmod -R a+rwX '" + bus.Root() + "' && chmod 0600 '" + bus.Root() + node +
                                             "' && chown -R 65534 '" + kelvo::test::TempDir() + "' && chmod a+x '" +
                                             kelvo::test::TempDir() + "'"));
        // The other user runs a copy of the host from the test's folder: the build folder may
        // lie below one that only its owner may enter.
        const std::string program = kelvo::test::TempPath("tarnser-host");
        ASSERT_EQ(0, kelvo::test::RunCommand("cp '" TARNSER_HOST_PROGRAM "' '" + program + "' && chmod a+rx '" +
                                             program + "'"));
        int out[2];
        ASSERT_EQ(0, pipe(out));
        std::string logPath = kelvo::test::TempPath("host.log");
        pid_t pid = fork();
        if (pid == 0) {
            dup2(out[1], 1);
            int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(log, 2);
            if (setgid(nobody) != 0 || setuid(nobody) != 0)
                _exit(126);
            execl(program.c_str(), program.c_str(), "--usb", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(out[1]);
        std::string printed;
        char buffer[256];
        ssize_t n;
        while (printed.find("ready") == std::string::npos && (n = read(out[0], buffer, sizeof buffer)) > 0)
            printed.append(buffer, size_t(n));
        close(out[0]);
        std::string log = kelvo::test::ReadFile(logPath);
        EXPECT_NE(std::string::npos, printed.find("ready")) << log;
        EXPECT_NE(std::string::npos, log.find("usb 1-2 (3B29:0101): not attached: no access to " + node +
                                              "; install setup/udev/60-tarnser.rules, join the group dialout and "
                                              "plug it again\n"))
            << log;
        kill(pid, SIGTERM);
        int status = kelvo::test::WaitForExit(pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    KtStop();
}

}  // namespace
