/*
 * Runs the driver inside the test process and plugs simulated adapters into it, so the tools can
 * be tried without hardware. SetUp starts the base fixture before it turns to kernel devices, and
 * TearDown goes the other way round. Sensor, Ti and Classic build a simulator, plug its device in
 * and return shared ownership, while WaitFor lets a test wait for what the driver does in its own
 * time.
 */
#include "tarnwick/tests/toolsfixture.h"

#include "platform/gui/messageboxscript.h"
#include "platform/kernel/pnp.h"
#include "tarnwick/tests/kerneldevicelink.h"

using testkit::usb::SimClassicAdapter;
using testkit::usb::SimTiAdapter;

void ToolsTest::SetUp()
{
    DriverTest::SetUp();
    nextSensorPort_ = 1;
    MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
    UseKernelDevices();
}

void ToolsTest::TearDown()
{
    StopUsingKernelDevices();
    MessageBoxScript::CheckDone();
    DriverTest::TearDown();
}

void ToolsTest::Load()
{
    LoadDriver({"USB\\VID_3B29&PID_0101", "USB\\VID_3B29&PID_0201", "USB\\VID_3B29&PID_020C",
                "USB\\VID_3B29&PID_020E", "USB\\VID_3B29&PID_0212", "USB\\VID_3B29&PID_0312"});
    for (const char* id : {"TARNWICK_LOOKHAVEN_PORT", "TARNWICK_ZARK_PORT"})
        KtRegisterDeviceDriver(id, driver_, "{4d36e978-e325-11ce-bfc1-08002be10318}");
}

std::shared_ptr<SimTiAdapter> ToolsTest::Sensor(uint16_t productId, uint8_t cpuRevision, uint8_t major, uint8_t minor,
                                                uint8_t ports, uint8_t virtualPorts)
{
    SimTiAdapter::Options o;
    o.productId = productId;
    o.product = u"Lookhaven";
    o.serial = u"LK0000001";
    o.image = SimTiAdapter::SensorImage(uint8_t(productId & 0xFF), cpuRevision, major, minor, ports, virtualPorts);
    auto a = std::make_shared<SimTiAdapter>(o);
    // The number moves on with each call (1, 2, 3), so several sensors fit in one test; Ti and
    // Classic use fixed places.
    PlugDevice(a->Device(), 0, {nextSensorPort_++});
    return a;
}

std::shared_ptr<SimTiAdapter> ToolsTest::Ti()
{
    auto a = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
    PlugDevice(a->Device(), 1, {2});
    return a;
}

std::shared_ptr<SimClassicAdapter> ToolsTest::Classic(const char* lastPort)
{
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = std::make_shared<SimClassicAdapter>(o);
    PlugDevice(a->Device(), 1, {3});
    std::string link = std::string("\\DosDevices\\") + lastPort;
    EXPECT_TRUE(WaitFor([&] { return KtSymbolicLinkExists(link.c_str()); }));
    return a;
}

bool ToolsTest::WaitFor(const std::function<bool()>& cond, unsigned ms)
{
    // Counts only the sleeps: 5000 gives 1000 rounds of 5 ms, with the waits for plug and play on
    // top. The check after the loop catches a condition met during the last sleep.
    for (unsigned t = 0; t < ms; t += 5) {
        KtWaitPnpIdle();
        if (cond())
            return true;
        KtSleepMs(5);
    }
    return cond();
}
