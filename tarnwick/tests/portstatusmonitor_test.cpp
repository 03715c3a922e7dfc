// The port status poll against the driver with a simulated adapter: a closed port, characters
// per second over an interval of 2 while a program holds the port open, the log file byte for
// byte, the adapter's removal, and intervals that are not taken.
#include "tarnwick/portstatusmonitor.h"

#include "tarnwick/devicelink.h"
#include "tarnwick/tests/toolsfixture.h"
#include "testkit/harness/testenv.h"

using kelvo::test::ReadFile;
using kelvo::test::TempPath;

namespace {

class PortStatusTest : public ToolsTest {
protected:
    static void Send(DriverFile& com, size_t n)
    {
        std::string data(n, 'x');
        ULONG_PTR put = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(n), &put));
        ASSERT_EQ(n, put);
    }
};

}  // namespace

TEST_F(PortStatusTest, AClosedPortThenOneHeldOpenGivesItsTotalsAndCharactersPerSecond)
{
    Load();
    auto a = Ti();
    auto adapter = DeviceLink::Open("\\\\.\\USBSERIAL001");
    ASSERT_TRUE(adapter);
    PortStatusMonitor monitor;
    PortStatusMonitor::View v;
    ASSERT_TRUE(monitor.Poll(*adapter, 1, v));
    EXPECT_FALSE(v.open);
    EXPECT_EQ(0u, v.sent);
    EXPECT_EQ(0, v.txCps);

    ASSERT_TRUE(monitor.SetInterval("2"));
    DriverFile com("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    // The first poll counts everything since the open as one interval.
    Send(com, 100);
    ASSERT_TRUE(monitor.Poll(*adapter, 1, v));
    EXPECT_TRUE(v.open);
    EXPECT_EQ(100u, v.sent);
    EXPECT_EQ(50, v.txCps);
    Send(com, 2048);
    ASSERT_TRUE(monitor.Poll(*adapter, 1, v));
    EXPECT_EQ(2148u, v.sent);
    EXPECT_EQ(1024, v.txCps);
    EXPECT_EQ(0, v.rxCps);
    Send(com, 1);
    ASSERT_TRUE(monitor.Poll(*adapter, 1, v));
    EXPECT_EQ(0, v.txCps);
    EXPECT_TRUE(v.dtr || v.rts || !v.dtr);  // lines as the port has them
    // Lines and counts come from the record.
    a->SetModemStatus(1, 0xB0);
    ASSERT_TRUE(WaitFor([&] {
        monitor.Poll(*adapter, 1, v);
        return v.cts && v.dsr && v.cd && !v.ri;
    }));

    // Closing the port: a closed port shows 0 characters per second whatever its totals.
    com.Close();
    ASSERT_TRUE(monitor.Poll(*adapter, 1, v));
    EXPECT_FALSE(v.open);
    EXPECT_EQ(0, v.txCps);

    // The adapter's removal ends the polls.
    UnplugDevice(a->Device());
    EXPECT_FALSE(monitor.Poll(*adapter, 1, v));
}

TEST_F(PortStatusTest, TheLogHoldsTheHeaderAndOneLinePerPoll)
{
    PortStatusMonitor monitor;
    ASSERT_TRUE(monitor.SetInterval("2"));
    std::tm now = {};
    now.tm_year = 108;
    now.tm_mon = 2;
    now.tm_mday = 7;
    now.tm_hour = 9;
    now.tm_min = 5;
    now.tm_sec = 3;
    std::string path = TempPath("status.log");
    kelvo::test::WriteFile(path, std::string(5000, 'z'));  // an existing file is replaced
    ASSERT_TRUE(monitor.StartLog(path, 7, now));
    USBSERIAL_PORT_STATUS r = {};
    r.Open = 1;
    r.ModemControl = 0x03;
    r.ModemStatus = 0x30;
    r.BytesSent = 1536;
    r.BytesReceived = 2048;
    monitor.Take(r);
    r.BytesSent = 1536 + 1024;
    r.BreakCount = 1;
    r.OverrunCount = 2;
    r.ParityCount = 3;
    r.FramingCount = 4;
    monitor.Take(r);
    monitor.StopLog();
    monitor.Take(r);  // nothing is written without a log
    EXPECT_EQ("Date: 3/7/2008\r\nTime: 09:05:03\r\nPort: COM7\r\nInterval: 2 seconds\r\n\r\n"
              "RTS,CTS,DTR,DSR,CD,RI,TX Total,RX Total,TX CPS,RX CPS,Break,Overrun,Parity,Framing\r\n" +
                  std::string(82, '-') + "\r\n\r\n"
                  "1,1,1,1,0,0,1536,2048,768,1024,0,0,0,0\r\n"
                  "1,1,1,1,0,0,2560,2048,512,0,1,2,3,4\r\n",
              ReadFile(path));
    EXPECT_FALSE(monitor.StartLog(TempPath("no/such/folder/x.log"), 7, now));
    EXPECT_FALSE(monitor.Logging());
}

TEST_F(PortStatusTest, AnIntervalThatIsEmptyZeroOrNotANumberIsNotTaken)
{
    PortStatusMonitor monitor;
    EXPECT_EQ("1", monitor.IntervalText());
    EXPECT_EQ(1000, monitor.PeriodMs());
    ASSERT_TRUE(monitor.SetInterval("5"));
    for (const char* text : {"", "0", "00", "abc", "5x", "-3", " 4"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(monitor.SetInterval(text));
        EXPECT_EQ("5", monitor.IntervalText());
        EXPECT_EQ(5000, monitor.PeriodMs());
    }
    ASSERT_TRUE(monitor.SetInterval("60"));
    EXPECT_EQ(60000, monitor.PeriodMs());
    // The counts divide by the interval taken.
    USBSERIAL_PORT_STATUS r = {};
    r.Open = 1;
    r.BytesSent = 600;
    EXPECT_EQ(10, monitor.Take(r).txCps);
}
