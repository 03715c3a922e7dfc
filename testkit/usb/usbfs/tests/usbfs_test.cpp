// The driver host's adapters on a real USB bus through libusb, against the simulated adapters
// behind umockdev's emulated usbfs, and the same cases on the simulated bus: both families
// start and their ports get COM names; line settings and data reach the simulated line byte for
// byte.
#include "driver/host/driverhost.h"
#include "driver/serial/serialport.h"
#include "platform/kernel/host.h"
#include "testkit/harness/testenv.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simtiadapter.h"
#include "testkit/usb/usbfs/usbfsbus.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using testkit::usb::SimClassicAdapter;
using testkit::usb::SimTiAdapter;
using testkit::usb::UsbfsBus;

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
    driverhost::DriverHost host_{Log};
};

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
            host_.Stop();
            bus.reset();
        } else {
            device->Unplug();
        }
    }
}

}  // namespace
