// The simulated adapters' lines through the driver: the power controller behind the first port
// of the power-switched sensor adapters with its faults, the internal loopback that the driver's
// loopback code switches on, loopback plugs with their line pairs, and the sensor adapter's
// 16 KB memory of records read, written and restarted through the adapter device.
#include "driver/serial/serialport.h"
#include "testkit/drivertest/drivertest.h"
#include "testkit/usb/simclassicadapter.h"
#include "testkit/usb/simloopbackplug.h"
#include "testkit/usb/simpowercontroller.h"
#include "testkit/usb/simtiadapter.h"

#include "platform/kernel/pnp.h"

#include <cstring>
#include <functional>

using testkit::usb::SimClassicAdapter;
using testkit::usb::SimLoopbackPlug;
using testkit::usb::SimPowerController;
using testkit::usb::SimTiAdapter;

namespace {

// Fixture for the tests below. A test calls Load, plugs simulated adapters with Sensor or Classic
// (or by hand), opens a COM name as a DriverFile and brings it to known settings with Configure.
// After that, Write and Read move bytes through the driver while the WaitFor helpers poll on the
// layer's clock. Port numbers follow plugging order: the first adapter's ports start at COM5, and
// a TI adapter plugged after Classic starts at COM9.
class LineDevicesTest : public DriverTest {
protected:
    void Load()
    {
        LoadDriver({"USB\\VID_3B29&PID_0101", "USB\\VID_3B29&PID_0201", "USB\\VID_3B29&PID_020C",
                    "USB\\VID_3B29&PID_020E", "USB\\VID_3B29&PID_0312"});
        // The sensor adapters' ports appear under ids of their own, so the same driver is
        // registered for those too. The GUID is the Windows setup class for COM and LPT ports.
        for (const char* id : {"TARNWICK_LOOKHAVEN_PORT", "TARNWICK_ZARK_PORT"})
            KtRegisterDeviceDriver(id, driver_, "{4d36e978-e325-11ce-bfc1-08002be10318}");
    }
    std::shared_ptr<SimTiAdapter> Sensor(uint16_t productId, uint8_t ports, uint8_t cpuRevision = 2,
                                         uint8_t virtualPorts = 0)
    {
        SimTiAdapter::Options o;
        o.productId = productId;
        o.serial = u"LK0000001";
        // The model code is the low byte of the product id: 0x020C gives 0x0C, which the memory
        // test expects back as ModelCode. The firmware version is fixed at 1.4, and ports includes
        // the virtual ones, so 8 with virtualPorts 4 means four serial ports.
        o.image = SimTiAdapter::SensorImage(uint8_t(productId & 0xFF), cpuRevision, 1, 4, ports, virtualPorts);
        auto a = std::make_shared<SimTiAdapter>(o);
        PlugDevice(a->Device());
        return a;
    }
    std::shared_ptr<SimClassicAdapter> Classic()
    {
        SimClassicAdapter::Options o;
        o.bootType = 0;  // its firmware runs already
        auto a = std::make_shared<SimClassicAdapter>(o);
        std::string d(960, '\0');
        d[770] = 2;
        d[776] = 4;
        a->SetManufacturingDescriptor(d);
        PlugDevice(a->Device());
        // COM8 is the last of this adapter's four ports. Waiting for it here lets a TI adapter
        // plugged afterwards take COM9 and up, the names the tests open.
        EXPECT_TRUE(WaitFor([] { return KtSymbolicLinkExists("\\DosDevices\\COM8"); }));
        return a;
    }
    // A port set as the utility's tools set theirs: 115200 8N1, reads that return at once.
    static void Configure(DriverFile& com, ULONG controlHandShake = 0x01, ULONG flowReplace = 0x40)
    {
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
        // The fields are stop bits, parity and word length; a stop bits value of 0 means one stop
        // bit.
        SERIAL_LINE_CONTROL lc = {0, 0, 8};
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_LINE_CONTROL, lc));
        // The defaults simply hold DTR (0x01) and RTS (0x40) on, with no handshake. Callers pass
        // 0x09 with 0x80 for a CTS handshake on output and an RTS handshake on input.
        SERIAL_HANDFLOW hf = {controlHandShake, flowReplace, 0, 0};
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, hf));
        // A read interval of 0xFFFFFFFF with both read totals 0 makes a read return at once with
        // whatever is buffered, possibly nothing; Read below relies on this for its polling. The
        // last value gives each write 1000 ms in total, ample for 500 bytes, which take about 43
        // ms at 115200 with 10 bits a byte.
        SERIAL_TIMEOUTS t = {0xFFFFFFFFu, 0, 0, 0, 1000};
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    }
    static void Write(DriverFile& com, const std::string& bytes)
    {
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, bytes.data(), ULONG(bytes.size()), &n));
        EXPECT_EQ(bytes.size(), n);
    }
    // What arrives within ms of the layer's clock, read until want bytes came or time ran out.
    static std::string Read(DriverFile& com, size_t want, ULONG ms = 2000)
    {
        std::string got;
        // t counts the time slept, not the time spent in reads. With ms at 2000 the loop makes at
        // most 201 reads.
        for (ULONG t = 0; t <= ms && got.size() < want; t += 10) {
            char buffer[600];
            ULONG_PTR n = 0;
            // Asks for no more than is still missing, so surplus bytes stay in the driver for the
            // next Read. A failed read ends the loop, and the caller gets what had come by then.
            if (KtReadFile(com.h, buffer, ULONG(std::min<size_t>(sizeof buffer, want - got.size())), &n) !=
                STATUS_SUCCESS)
                break;
            got.append(buffer, n);
            if (got.size() < want)
                KtSleepMs(10);
        }
        return got;
    }
    // Waits on the layer's clock until the port's status lines are msr.
    static bool WaitForLines(DriverFile& com, ULONG msr)
    {
        // The upper four bits are the line states: CTS 0x10, DSR 0x20, RI 0x40, DCD 0x80. The
        // lower four record changes since the last query and would spoil the comparison, so they
        // are masked off.
        return WaitFor([&] { return (ModemStatus(com) & 0xF0) == msr; });
    }
    // Lets plug and play work settle before each check, then sleeps 5 ms if the condition is still
    // false. The condition is tested once more after the last sleep, so it must bear being called
    // repeatedly.
    static bool WaitFor(const std::function<bool()>& cond, ULONG ms = 5000)
    {
        for (ULONG t = 0; t < ms; t += 5) {
            KtWaitPnpIdle();
            if (cond())
                return true;
            KtSleepMs(5);
        }
        return cond();
    }
    static ULONG ModemStatus(DriverFile& com)
    {
        // Starts at 0 so that a failed request yields a defined value; the failure itself is
        // recorded by the EXPECT.
        ULONG msr = 0;
        EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_GET_MODEMSTATUS, nullptr, 0, &msr, sizeof msr));
        return msr;
    }
};

// Test data that counts up and wraps at 251: for n = 500, byte 250 is 250, byte 251 is 0 and byte
// 499 is 248. As 251 is prime, the pattern does not line up with power-of-two packet sizes, so a
// packet lost or swapped within a block shows up as a mismatch.
std::string Pattern(size_t n)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char(i % 251);
    return s;
}

}  // namespace

// The controller starts with mask 0x05, ports 1 and 3 on. Each command ends in a carriage return,
// and the answer is the resulting mask as two hex digits: e2 sets bit 0x02 (05 to 07), d1 clears
// bit 0x01 (07 to 06).
TEST_F(LineDevicesTest, ThePowerControllerBehindTheFirstPortSwitchesAndReportsItsPorts)
{
    Load();
    auto a = Sensor(0x020C, 4);
    auto controller = std::make_shared<SimPowerController>(4, 0x05);
    a->AttachLine(0, controller);
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    Configure(com, 0x09, 0x80);

    Write(com, "s\r");
    EXPECT_EQ("05\r", Read(com, 3));
    Write(com, "e2\r");
    EXPECT_EQ("07\r", Read(com, 3));
    Write(com, "d1\r");
    EXPECT_EQ("06\r", Read(com, 3));
    EXPECT_EQ(0x06, controller->Powered());
    // A four-port controller keeps ports 5-8 off; an unknown command gets "?".
    Write(com, "eF0\r");
    EXPECT_EQ("06\r", Read(com, 3));
    Write(com, "x\r");
    EXPECT_EQ("?\r", Read(com, 2));
    // The log holds commands without their carriage return, including the one that changed nothing
    // and the unknown one.
    EXPECT_EQ((std::vector<std::string>{"s", "e2", "d1", "eF0", "x"}), controller->Commands());
}

TEST_F(LineDevicesTest, TheEightPortControllerTakesTwoFigureMasks)
{
    Load();
    // Eight ports, the last four of them virtual.
    auto a = Sensor(0x0312, 8, 2, 4);
    auto controller = std::make_shared<SimPowerController>(8);
    a->AttachLine(0, controller);
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    Configure(com, 0x09, 0x80);
    // Masks are hexadecimal and add to the state: e80 turns on port 8, e02 adds port 2 for 82, and
    // d80 leaves 02.
    Write(com, "e80\r");
    EXPECT_EQ("80\r", Read(com, 3));
    Write(com, "e02\r");
    EXPECT_EQ("82\r", Read(com, 3));
    Write(com, "d80\r");
    EXPECT_EQ("02\r", Read(com, 3));
}

TEST_F(LineDevicesTest, ThePowerControllersFaults)
{
    Load();
    auto a = Sensor(0x020E, 4);
    auto controller = std::make_shared<SimPowerController>(4, 0x05);
    a->AttachLine(0, controller);
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    Configure(com, 0x09, 0x80);

    controller->SetFault(SimPowerController::Fault::Silent);
    Write(com, "s\r");
    EXPECT_EQ("", Read(com, 3, 1500));
    Write(com, "e2\r");
    EXPECT_EQ("", Read(com, 3, 500));
    EXPECT_EQ(0x07, controller->Powered());  // silent, yet it switched

    // The answer is due 1500 ms after the command, so the first 1000 ms of reading must find
    // nothing and the second Read collects it. The time is taken before the write so that the
    // whole delay is covered.
    controller->SetFault(SimPowerController::Fault::Late, 1500);
    ULONGLONG sent = KtNowMs();
    Write(com, "s\r");
    EXPECT_EQ("", Read(com, 3, 1000));
    EXPECT_EQ("07\r", Read(com, 3, 2000));
    EXPECT_GE(KtNowMs() - sent, 1500u);

    controller->SetFault(SimPowerController::Fault::Unterminated);
    Write(com, "s\r");
    // Asks for exactly the 20 characters expected, zeros followed by the mask. The one-byte read
    // that follows then proves that no carriage return comes after them.
    std::string answer = Read(com, 20);
    EXPECT_EQ(std::string(18, '0') + "07", answer);
    EXPECT_EQ("", Read(com, 1, 300));
}

TEST_F(LineDevicesTest, TheLoopbackCodeTurnsWhatAPortSendsBackIntoItOnBothFamilies)
{
    Load();
    auto classic = Classic();
    auto ti = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
    PlugDevice(ti->Device(), 1, {1});
    // A plug on the line would see nothing while the loopback is on.
    auto classicPlug = std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named("RS232 DB9F"));
    auto tiPlug = std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named("RS232 DB9F"));
    classic->AttachLine(0, classicPlug);
    ti->AttachLine(0, tiPlug);
    for (const char* name : {"\\\\.\\COM5", "\\\\.\\COM9"}) {
        SCOPED_TRACE(name);
        DriverFile com(name);
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        Configure(com);
        EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0));
        std::string data = Pattern(500);
        for (int block = 0; block < 3; block++) {
            Write(com, data);
            EXPECT_EQ(data, Read(com, 500, 4000));
        }
    }
    EXPECT_EQ(0u, classicPlug->Looped());
    EXPECT_EQ(0u, tiPlug->Looped());
    EXPECT_EQ("", classic->PortState(0).line);

    // Without the loopback nothing comes back from a bare line.
    classic->AttachLine(0, nullptr);
    // COM6 is the classic adapter's second port, which has neither a plug nor the loopback
    // switched on.
    DriverFile com("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    Configure(com);
    Write(com, "hello");
    EXPECT_EQ("", Read(com, 5, 500));
}

TEST_F(LineDevicesTest, LoopbackPlugsReturnTheDataAndJoinTheirLinePairs)
{
    Load();
    auto classic = Classic();
    auto ti = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
    PlugDevice(ti->Device(), 1, {1});
    // The expected masks show each plug's wiring: 0xA0 is DSR with DCD, 0x50 is CTS with RI, 0x10
    // is CTS alone. The RS422 plug joins no status lines, yet still returns the data.
    struct Case {
        const char* plug;
        ULONG dtr, rts;  // status lines raised by DTR and by RTS
        bool data;
    } cases[] = {
        {"RS232 DB9F", 0xA0, 0x50, true},
        {"RS232 DB25F", 0xA0, 0x50, true},
        {"RS232 RJ-12", 0x00, 0x10, true},
        {"RS232 RJ-45", 0xA0, 0x10, true},
        {"RS422 DB9F", 0x00, 0x00, true},
    };
    for (auto& c : cases) {
        for (int family = 0; family < 2; family++) {
            SCOPED_TRACE(std::string(c.plug) + (family ? " on TI" : " on classic"));
            auto plug = std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named(c.plug));
            if (family)
                ti->AttachLine(1, plug);
            else
                classic->AttachLine(1, plug);
            DriverFile com(family ? "\\\\.\\COM10" : "\\\\.\\COM6");
            ASSERT_EQ(STATUS_SUCCESS, com.status);
            // Both handshake words are 0, so DTR and RTS move only by the explicit requests below
            // and output waits for no status line.
            Configure(com, 0x00, 0x00);
            EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_SET_DTR, nullptr, 0));
            EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_SET_RTS, nullptr, 0));
            // For the DB9F plug the three waits expect 0xF0 with both lines up, 0x50 once DTR
            // drops, then 0xA0 with DTR back and RTS down. The data that follows is therefore sent
            // with RTS low.
            EXPECT_TRUE(WaitForLines(com, c.dtr | c.rts));
            EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_DTR, nullptr, 0));
            EXPECT_TRUE(WaitForLines(com, c.rts));
            EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_SET_DTR, nullptr, 0));
            EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_RTS, nullptr, 0));
            EXPECT_TRUE(WaitForLines(com, c.dtr));
            std::string data = Pattern(500);
            Write(com, data);
            EXPECT_EQ(data, Read(com, 500, 4000));
        }
    }
}

// The plug feeds RTS back to CTS and DTR back to DSR, so the port's input handshake governs its
// own output. Each 500-byte block is read back before the next is written.
TEST_F(LineDevicesTest, ThePortTestsFlowControlRunsThroughAWiredPlug)
{
    Load();
    auto classic = Classic();
    auto ti = std::make_shared<SimTiAdapter>(SimTiAdapter::Options());
    PlugDevice(ti->Device(), 1, {1});
    classic->AttachLine(2, std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named("RS232 DB9F")));
    ti->AttachLine(2, std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named("RS232 DB9F")));
    // RTS/CTS: DTR on, CTS handshake, RTS handshake; DTR/DSR: DTR and DSR handshake, RTS on.
    for (auto flow : {std::make_pair(0x09u, 0x80u), std::make_pair(0x12u, 0x40u)}) {
        for (const char* name : {"\\\\.\\COM7", "\\\\.\\COM11"}) {
            SCOPED_TRACE(name);
            DriverFile com(name);
            ASSERT_EQ(STATUS_SUCCESS, com.status);
            Configure(com, flow.first, flow.second);
            std::string data = Pattern(500);
            for (int block = 0; block < 4; block++) {
                Write(com, data);
                EXPECT_EQ(data, Read(com, 500, 4000));
            }
        }
    }
}

TEST_F(LineDevicesTest, TheSensorsMemoryOfRecordsIsReadWrittenAndRestartedThroughTheAdapterDevice)
{
    Load();
    auto a = Sensor(0x020C, 4);
    // Must be built with the same values that Sensor uses for this product (model 0x0C, processor
    // revision 2, version 1.4, four ports), or the comparisons below fail.
    std::string image = SimTiAdapter::SensorImage(0x0C, 2, 1, 4, 4);
    ASSERT_EQ(0x4000u, image.size());
    EXPECT_EQ(image, a->Eeprom(0, 0x4000));
    {
        DriverFile dev("\\\\.\\USBSERIAL001");
        ASSERT_EQ(STATUS_SUCCESS, dev.status);
        USBSERIAL_PRODUCT_INFO info = dev.Get<USBSERIAL_PRODUCT_INFO>(IOCTL_USBSERIAL_GET_PRODUCT_INFO);
        EXPECT_EQ(0x0C, info.ModelCode);
        EXPECT_EQ(4, info.PortCount);
        EXPECT_EQ(2, info.Facts[2]);  // processor revision
        EXPECT_EQ(1, info.FirmwareMajor);
        EXPECT_EQ(4, info.FirmwareMinor);
        EXPECT_TRUE(info.Flags & USBSERIAL_PRODUCT_SENSOR);

        // Memory requests start with two 32-bit words, address and length. The read returns its
        // data behind that header in the same buffer, hence the 8 extra bytes and the comparison
        // from offset 8.
        std::string block(8 + 0x4000, '\0');
        uint32_t header[2] = {0, 0x4000};
        memcpy(&block[0], header, 8);
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_READ_MEMORY, block.data(), ULONG(block.size()),
                                              &block[0], ULONG(block.size()), &n));
        EXPECT_EQ(image, block.substr(8));

        std::string write(8 + 64, '\0');
        // 0x3FC0 plus 64 is 0x4000, so this writes the last 64 bytes of the memory and leaves
        // everything before them as it was.
        uint32_t at[2] = {0x3FC0, 64};
        memcpy(&write[0], at, 8);
        for (int i = 0; i < 64; i++)
            write[8 + i] = char(0xA0 + i);
        EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_WRITE_MEMORY, write.data(), ULONG(write.size())));
        EXPECT_EQ(write.substr(8), a->Eeprom(0x3FC0, 64));
        EXPECT_EQ(STATUS_SUCCESS, dev.Control(IOCTL_USBSERIAL_RESET_DEVICE, nullptr, 0));
    }
    // It restarts with its firmware record and comes back running.
    EXPECT_TRUE(WaitFor([&] { return a->Restarts() == 1; }));
    EXPECT_TRUE(a->Running());
    // Compares just the part below the 64 bytes written above, which must have survived both the
    // write and the restart.
    EXPECT_EQ(image.substr(0, 0x3FC0), a->Eeprom(0, 0x3FC0));
}
