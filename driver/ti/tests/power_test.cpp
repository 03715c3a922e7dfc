// Power against the simulated adapters of both families: sleep (S3) and wake with a COM port
// open, the adapter quiet while it is suspended, the restart and restore after waking, the
// wait-wake request, device requests sent directly, and the port devices' bookkeeping.
#include "driver/ti/tests/tifixture.h"

#include "testkit/usb/simclassicadapter.h"

#include <atomic>
#include <mutex>

using testkit::usb::SimClassicAdapter;
using testkit::usb::SimTiAdapter;

namespace {

// The record lives on the stack of PowerTest::Request and is filled in by the completion callback.
// Only done is atomic; status is a plain field and may be read only after done has been seen true.
struct PowerRequest {
    std::atomic<bool> done{false};
    NTSTATUS status = STATUS_PENDING;
};

void PowerRequestDone(PDEVICE_OBJECT, UCHAR, POWER_STATE, PVOID context, PIO_STATUS_BLOCK iosb)
{
    auto* r = static_cast<PowerRequest*>(context);
    // The status goes in before the flag: a thread that sees done true then also sees the final
    // status, while in the opposite order Request could return STATUS_PENDING. Nothing may touch
    // the record once the flag is set, because Request may then return and end its lifetime.
    r->status = iosb->Status;
    r->done = true;
}

class PowerTest : public TiTest {
protected:
    // Sends a power request of the minor code to the stack of the PDO and waits for its end.
    NTSTATUS Request(PDEVICE_OBJECT pdo, UCHAR minor, POWER_STATE state)
    {
        PowerRequest r;
        // PoRequestPowerIrp returns STATUS_PENDING for a request it has sent, whatever the
        // outcome; the drivers' answer comes only through the callback. The request enters at the
        // top of the PDO's stack, so the function driver sees it before the bus does.
        EXPECT_EQ(STATUS_PENDING, PoRequestPowerIrp(pdo, minor, state, PowerRequestDone, &r, nullptr));
        EXPECT_TRUE(WaitFor([&] { return r.done.load(); }));
        return r.status;
    }
    // POWER_STATE is a union, so the member filled in has to fit the minor code: device set and
    // query requests carry a DeviceState, while wait-wake carries a SystemState, which the tests
    // fill in themselves.
    static POWER_STATE Device(DEVICE_POWER_STATE d)
    {
        POWER_STATE s;
        s.DeviceState = d;
        return s;
    }
    // Trace lines between the device's suspend and its resume.
    static std::vector<std::string> WhileSuspended(const std::vector<std::string>& trace)
    {
        std::vector<std::string> out;
        // The two event lines only switch the flag and are not returned. Without a D0 line
        // everything after D3 counts, so the tests can call this while the system still sleeps.
        bool in = false;
        for (auto& line : trace) {
            if (line == "EVENT POWER D3")
                in = true;
            else if (line == "EVENT POWER D0")
                in = false;
            else if (in)
                out.push_back(line);
        }
        return out;
    }
    // An absent prefix gives trace.size(), which is above every real index, so a suspend request
    // that was never sent fails the comparison with the D3 event.
    static size_t IndexOf(const std::vector<std::string>& trace, const std::string& prefix)
    {
        for (size_t i = 0; i < trace.size(); i++)
            if (trace[i].compare(0, prefix.size(), prefix) == 0)
                return i;
        return trace.size();
    }
};

}  // namespace

TEST_F(PowerTest, ATiPortOpenAcrossSleepKeepsItsHandleAndItsReceptionAndStatusResume)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    char buffer[8];
    KT_REQUEST read;
    // No input has been given to the line, so the read stays pending and is there for the sleep to
    // cancel.
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, buffer, sizeof buffer, &read));
    // Drops the lines of the start and the open, so that the searches below find the requests of
    // the sleep.
    a->Device()->Trace().Clear();

    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemSleeping3));
    // These checks do not wait: the adapter has to be down by the time the system call returns.
    EXPECT_EQ(PowerDeviceD3, KtGetDevicePowerState(ext_->Self));
    EXPECT_TRUE(ext_->Stopped);
    EXPECT_FALSE(ext_->Record->ContinuousReception) << "the status transfer was stopped";
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(read, 0, &n)) << "pending reads end before the adapter sleeps";
    KtFreeRequest(read);
    auto trace = a->Device()->Trace().Lines();
    size_t suspend = IndexOf(trace, "CTRL 40 B1 0001 0000 0");
    size_t down = IndexOf(trace, "EVENT POWER D3");
    EXPECT_LT(suspend, down) << "the suspend request goes before the adapter leaves D0";
    // A transfer's line carries " -> " once it has a result. The suspend request itself is
    // skipped; everything traced between it and D3 must have ended.
    for (size_t i = suspend + 1; i < down && i < trace.size(); i++)
        EXPECT_NE(std::string::npos, trace[i].find(" -> ")) << "still in flight when it slept: " << trace[i];
    // COM6 has not been opened before, so the refusal comes from the sleep and not from a port in
    // use. The same open succeeds after waking, at the end of the test.
    DriverFile other("\\\\.\\COM6");
    EXPECT_EQ(STATUS_UNSUCCESSFUL, other.status) << "no port opens while the system sleeps";
    KtSleepMs(1000);
    EXPECT_TRUE(WhileSuspended(a->Device()->Trace().Lines()).empty());

    // Cleared again so that the status transfer found below can only be one started after waking.
    a->Device()->Trace().Clear();
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
    // Unlike the power down, the restart may still be running when the system call returns, so the
    // mark and the reception are both waited for before anything else is checked.
    EXPECT_TRUE(WaitFor([&] { return !ext_->Stopped && ext_->Record->ContinuousReception; }));
    EXPECT_EQ(PowerDeviceD0, KtGetDevicePowerState(ext_->Self));
    EXPECT_EQ(PortOpen, LONG(ext_->Record->PortStates[0]));
    // The restore opens the port on the adapter without counting a second open: the one handle
    // still makes one open port.
    EXPECT_EQ(1, ext_->Record->OpenPorts);
    EXPECT_TRUE(a->PortState(0).open) << "the restore opened the port again";
    EXPECT_FALSE(Lines(a, "IN 85").empty()) << "the status transfer runs again";

    // The same handle reads and writes.
    ULONG_PTR written = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "after", 5, &written));
    EXPECT_TRUE(WaitFor([&] { return a->PortState(0).line == "after"; }));
    // The third value is the constant part of the read's total timeout: a read that gets nothing
    // ends after 2000 ms instead of hanging the test.
    SERIAL_TIMEOUTS t = {0, 0, 2000, 0, 0};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    a->LineInput(0, "wake");
    EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 4, &n));
    EXPECT_EQ("wake", std::string(buffer, n));
    a->SetModemStatus(0, 0xB0);
    EXPECT_TRUE(WaitFor([&] { return com.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS) == 0xB0; }));
    DriverFile again("\\\\.\\COM6");
    EXPECT_EQ(STATUS_SUCCESS, again.status);
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(PowerTest, AClassicAdapterGetsItsFirmwareAgainAfterSleepAndItsOpenPortWorks)
{
    struct Case {
        const char* name;
        SimClassicAdapter::Layout layout;
        // The first case uses 0x3FFF & ~0x800 = 0x37FF, so it differs from the second in one
        // capability bit as well as in its layout.
        uint32_t capabilities;
        bool continuous;  // reception runs without receive counts
    } cases[] = {
        {"interrupt-announced reception", SimClassicAdapter::Layout::BulkWithInterrupt, 0x3FFF & ~0x800u, false},
        {"continuous reception", SimClassicAdapter::Layout::BulkOnly, 0x3FFF, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The argument is false in the first round and true in the later ones. This works only
        // while c is a reference into the array; the address of a copy would differ from cases
        // every time.
        Restart(&c != cases);
        LoadDriver({"USB\\VID_3B29&PID_0101"});
        // Registered before the adapter is plugged in, so that the port devices it brings find
        // their driver.
        KtRegisterDeviceDriver("TARNWICK_ZARK_PORT", driver_, "{4d36e978-e325-11ce-bfc1-08002be10318}");
        SimClassicAdapter::Options o;
        o.layout = c.layout;
        o.capabilities = c.capabilities;
        auto a = std::make_shared<SimClassicAdapter>(o);
        std::string manufacturing(960, '\0');  // the port count
        manufacturing[770] = 2;
        manufacturing[776] = char(o.ports);
        a->SetManufacturingDescriptor(manufacturing);
        PlugDevice(a->Device());
        PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
        ASSERT_NE(nullptr, ext);
        // Counts over the whole trace at each call. The trace is not cleared in this test, so the
        // count is 1 after the plug and must be 2 after waking.
        auto executes = [&] { return a->Device()->Trace().Lines("CTRL 40 07 4000 0001").size(); };
        ASSERT_EQ(1u, executes());
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "before", 6, &n));
        EXPECT_TRUE(WaitFor([&] { return a->PortState(0).line == "before"; }));
        EXPECT_EQ(c.continuous, bool(ext->Record->ContinuousReception));

        // Its wait for idle ends only once reception has stopped.
        ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemSleeping3));
        EXPECT_FALSE(a->Executed()) << "the simulated adapter lost its RAM firmware";
        EXPECT_FALSE(ext->Record->ContinuousReception);
        // Both pointers must be null by now: neither reception path may hold a request while the
        // adapter sleeps.
        EXPECT_EQ(nullptr, ext->InterruptIrp);
        EXPECT_EQ(nullptr, ext->ReceiveIrp);
        KtSleepMs(1000);
        for (auto& line : WhileSuspended(a->Device()->Trace().Lines()))
            ADD_FAILURE() << "traffic while suspended: " << line;

        ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
        // The end of the stop alone is not enough for the write below, which needs the port opened
        // again on the adapter.
        EXPECT_TRUE(WaitFor([&] { return !ext->Stopped && a->PortState(0).open; }));
        EXPECT_EQ(2u, executes()) << "the restart downloads and executes the firmware again";
        EXPECT_EQ(c.continuous, bool(ext->Record->ContinuousReception));
        EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "after", 5, &n));
        // The simulated line keeps its text across the sleep, so "beforeafter" shows that the
        // first write was neither lost nor sent twice.
        EXPECT_TRUE(WaitFor([&] { return a->PortState(0).line == "beforeafter"; })) << a->PortState(0).line;
        SERIAL_TIMEOUTS t = {0, 0, 2000, 0, 0};
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
        a->LineInput(0, "back");
        char buffer[8];
        EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 4, &n));
        EXPECT_EQ("back", std::string(buffer, n));
        for (auto& f : a->Faults())
            ADD_FAILURE() << f;
    }
}

TEST_F(PowerTest, WaitWakeIsRefusedInD0AndGoesDownInD3)
{
    auto a = Start();
    PDEVICE_OBJECT pdo = ext_->PhysicalDevice;
    POWER_STATE s3;
    s3.SystemState = PowerSystemSleeping3;
    // In D0 the driver refuses the request itself with this status. Below, in D3, any other status
    // shows that the request was passed down.
    EXPECT_EQ(STATUS_INVALID_DEVICE_STATE, Request(pdo, IRP_MN_WAIT_WAKE, s3));
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemSleeping3));
    NTSTATUS below = Request(pdo, IRP_MN_WAIT_WAKE, s3);
    EXPECT_NE(STATUS_INVALID_DEVICE_STATE, below) << "the bus answers it";
    // The request has completed, so its pending mark must be gone, or it would stand for a request
    // that no longer exists.
    EXPECT_FALSE(ext_->WaitWakePending);
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
}

TEST_F(PowerTest, DeviceRequestsSentDirectly)
{
    auto a = Start();
    PDEVICE_OBJECT pdo = ext_->PhysicalDevice;
    // The counts of requests below start from zero here and run through to the end of the test.
    a->Device()->Trace().Clear();
    // A query for D3 marks the adapter stopped; a set to D0 while in D0 only clears the mark.
    EXPECT_EQ(STATUS_SUCCESS, Request(pdo, IRP_MN_QUERY_POWER, Device(PowerDeviceD3)));
    EXPECT_TRUE(ext_->Stopped);
    {
        DriverFile dev("\\\\.\\USBSERIAL001");
        EXPECT_EQ(STATUS_UNSUCCESSFUL, dev.status);
    }
    EXPECT_EQ(STATUS_SUCCESS, Request(pdo, IRP_MN_SET_POWER, Device(PowerDeviceD0)));
    EXPECT_FALSE(ext_->Stopped);
    EXPECT_EQ(PowerDeviceD0, KtGetDevicePowerState(ext_->Self));
    // Drained before the check for absence, so that work left behind by the set to D0 has had its
    // turn.
    KtDrain();
    EXPECT_TRUE(Lines(a, "CTRL 80 06 0100").empty()) << "no restart";

    // D2 and back: the adapter quiesces, then starts again.
    EXPECT_EQ(STATUS_SUCCESS, Request(pdo, IRP_MN_SET_POWER, Device(PowerDeviceD2)));
    EXPECT_EQ(PowerDeviceD2, KtGetDevicePowerState(ext_->Self));
    EXPECT_EQ(1u, Requests(a, 0xB1).size());
    // Going from D2 to D3 changes the recorded state only; the count of suspend requests stays at
    // 1.
    EXPECT_EQ(STATUS_SUCCESS, Request(pdo, IRP_MN_SET_POWER, Device(PowerDeviceD3)));
    EXPECT_EQ(PowerDeviceD3, KtGetDevicePowerState(ext_->Self));
    EXPECT_EQ(1u, Requests(a, 0xB1).size()) << "suspended once, on leaving D0";
    EXPECT_EQ(STATUS_SUCCESS, Request(pdo, IRP_MN_SET_POWER, Device(PowerDeviceD0)));
    EXPECT_TRUE(WaitFor([&] { return !ext_->Stopped; }));
    EXPECT_EQ(1u, Lines(a, "CTRL 80 06 0100").size()) << "the restart read the device descriptor again";
    DriverFile com("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com.status);
}

TEST_F(PowerTest, PortDevicesKeepTheirPowerBookkeeping)
{
    auto a = Start();
    PADAPTER_RECORD record = ext_->Record;
    ASSERT_TRUE(record->PortFdos[0]);
    // The port's PDO is reached from its function device, whose lower device it is.
    PDEVICE_OBJECT portPdo = record->PortFdos[0]->LowerDevice;
    ASSERT_NE(nullptr, portPdo);
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemHibernate));
    EXPECT_EQ(PowerDeviceD3, KtGetDevicePowerState(portPdo)) << "S4 records D3";
    // The port's PDO and its function device each have their own mark, and both must follow the
    // system down and up.
    EXPECT_TRUE(DeviceExt(portPdo)->Stopped);
    EXPECT_TRUE(record->PortFdos[0]->Stopped);
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
    EXPECT_EQ(PowerDeviceD0, KtGetDevicePowerState(portPdo));
    EXPECT_FALSE(DeviceExt(portPdo)->Stopped);
    EXPECT_FALSE(record->PortFdos[0]->Stopped);
    // Device states are recorded as they come; states outside D0-D3 are not supported.
    EXPECT_EQ(STATUS_SUCCESS, Request(portPdo, IRP_MN_SET_POWER, Device(PowerDeviceD2)));
    EXPECT_EQ(PowerDeviceD2, KtGetDevicePowerState(portPdo));
    // PowerDeviceMaximum lies just above D3 and PowerDeviceUnspecified just below D0, so the two
    // requests test both ends of the range, one with a set and one with a query.
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Request(portPdo, IRP_MN_SET_POWER, Device(PowerDeviceMaximum)));
    EXPECT_EQ(STATUS_NOT_SUPPORTED, Request(portPdo, IRP_MN_QUERY_POWER, Device(PowerDeviceUnspecified)));
    POWER_STATE s0;
    s0.SystemState = PowerSystemWorking;
    // A port device grants wait-wake at once, where the adapter refuses it in D0 and otherwise
    // passes it down.
    EXPECT_EQ(STATUS_SUCCESS, Request(portPdo, IRP_MN_WAIT_WAKE, s0));
    // The port's PDO was last set to D2 and the open still succeeds: the recorded device state
    // does not bar opens.
    DriverFile com("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com.status);
}

TEST_F(PowerTest, NeitherKeepAliveNorVirtualPollReachesASuspendedAdapter)
{
    LoadDriver({"USB\\VID_3B29&PID_0247"});
    SimTiAdapter::Options o;
    o.productId = 0x0247;
    o.descriptor[4] = 3;  // COM5 and COM6 serial, COM7 virtual port 1
    o.descriptor[5] = 1;
    o.descriptor[8] = 3;
    auto a = MakeAdapter(o);
    Plug(a);
    ext_ = AdapterNumber(1);
    ASSERT_NE(nullptr, ext_);
    DriverFile v1("\\\\.\\COM7");
    ASSERT_EQ(STATUS_SUCCESS, v1.status);
    KtSleepMs(1000);
    // Both counters read the whole trace at each call, so later checks compare against a count
    // taken earlier.
    auto keepAlives = [&] { return Lines(a, "CTRL 80 06 0300 0000 64").size(); };
    auto polls = [&] { return Lines(a, "CTRL C0 92 0003 9EFF 1").size(); };
    EXPECT_GE(keepAlives(), 1u);
    EXPECT_GE(polls(), 10u);

    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemSleeping3));
    // After waking, 15100 ms is enough for at least one keep-alive; the sleep lasts more than
    // twice that, so a timer left running would show up.
    KtSleepMs(31000);
    for (auto& line : WhileSuspended(a->Device()->Trace().Lines()))
        ADD_FAILURE() << "traffic while suspended: " << line;
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(v1.h, "\x35", 1, &n)) << "a pulse asked for while asleep is dropped";
    EXPECT_TRUE(a->Outputs().empty());

    size_t keepAlivesBefore = keepAlives(), pollsBefore = polls();
    // Changed while no poll runs, so the modem status read at the end can only come from a poll
    // made after waking.
    a->SetStatusByte(0x60);
    ASSERT_EQ(STATUS_SUCCESS, KtSetSystemPowerState(PowerSystemWorking));
    ASSERT_TRUE(WaitFor([&] { return !ext_->Stopped; }));
    KtSleepMs(15100);
    EXPECT_GE(keepAlives(), keepAlivesBefore + 1);
    EXPECT_GE(polls(), pollsBefore + 100);
    EXPECT_EQ(0x30u, v1.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS));
    EXPECT_TRUE(a->Faults().empty());
}
