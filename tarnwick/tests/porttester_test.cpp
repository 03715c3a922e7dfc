// The port test against the driver with simulated classic and TI adapters: the internal
// loopback, ports without any loopback, a port that cannot be opened, loopback plugs with
// RTS/CTS and DTR/DSR flow control, no port selected, and a worker that cannot start.
#include "tarnwick/porttester.h"

#include "tarnwick/tests/toolsfixture.h"

#include <algorithm>
#include "testkit/usb/simloopbackplug.h"

using testkit::usb::SimLoopbackPlug;

namespace {

// The tests load the driver, attach simulated adapters, fill an array of port records and pass it
// to RunTest, which tests the selected ports and leaves a result in each record. The results are
// compared as text, a whole array at a time, so a failure shows every port at once. COM numbers
// come from the adapters attached: the first one's ports start at COM5, which is why the records
// start there. The tester's settings have to be set before RunTest.
class PortTestTest : public ToolsTest {
protected:
    // Records for COM numbers first.. of count ports, all selected.
    static void Fill(PortTestRecord* records, int first, int count, int adapter)
    {
        for (int i = 0; i < count; i++) {
            records[i].adapter = adapter;
            // Port and COM number get the same value, so COM5 is also port 5 in its record.
            records[i].port = first + i;
            records[i].comNumber = first + i;
            records[i].selected = 1;
        }
    }
    static std::vector<std::string> Results(PortTestRecord* records, int count)
    {
        std::vector<std::string> out;
        for (int i = 0; i < count; i++)
            out.push_back(PortTester::ResultText(records[i].result));
        return out;
    }
};

}  // namespace

TEST_F(PortTestTest, ThePatternLeavesOutXonAndXoff)
{
    std::string p = PortTester::Pattern();
    // Byte k is k modulo 256, except that 17 and 19, XON and XOFF, become '*', since software flow
    // control would take them as signals and not as data. The pattern wraps after 255, so 273 (256
    // + 17) and 275 (256 + 19) are replaced too.
    ASSERT_EQ(500u, p.size());
    EXPECT_EQ(std::string::npos, p.find('\x11'));
    EXPECT_EQ(std::string::npos, p.find('\x13'));
    for (size_t k : {17u, 19u, 273u, 275u})
        EXPECT_EQ('*', p[k]);
    EXPECT_EQ('\x12', p[18]);
    EXPECT_EQ('\xFF', p[255]);
    EXPECT_EQ('\0', p[256]);
}

TEST_F(PortTestTest, DigitalLoopbackPassesOnAClassicAndATiAdapterAndTwiceOnTheSamePorts)
{
    Load();
    auto ti = Ti();                   // COM5-COM8
    auto classic = Classic("COM12");  // COM9-COM12
    PortTestRecord records[8];
    Fill(records, 5, 8, 1);
    PortTester tester;
    std::vector<int> progress;
    EXPECT_TRUE(tester.RunTest(records, 8, [&](int p) { progress.push_back(p); }));
    EXPECT_EQ(std::vector<std::string>(8, "Passed"), Results(records, 8));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(39, progress.back());
    // Progress may repeat a value but must not go back.
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    // Nothing went out on the lines.
    EXPECT_EQ("", classic->PortState(0).line);
    // A second test of the same ports passes as well.
    records[1].selected = 0;
    // False although the seven selected ports pass: one unselected record is enough. Its "Passed"
    // from the first run must also be cleared, hence the empty text below.
    EXPECT_FALSE(tester.RunTest(records, 8));
    EXPECT_EQ((std::vector<std::string>{"Passed", "", "Passed", "Passed", "Passed", "Passed", "Passed", "Passed"}),
              Results(records, 8));
}

TEST_F(PortTestTest, WithoutLoopbackEveryPortFailsItsRead)
{
    Load();
    auto ti = Ti();
    PortTestRecord records[4];
    Fill(records, 5, 4, 1);
    PortTester tester;
    // Without internal loopback and with no plug attached, nothing comes back to be read.
    tester.loopback = false;
    tester.flowIndex = 0;
    uint64_t start = KtNowMs();
    EXPECT_FALSE(tester.RunTest(records, 4));
    EXPECT_EQ(std::vector<std::string>(4, "READ FAILED"), Results(records, 4));
    // Each port waited about 4 seconds for its first block.
    EXPECT_GE(KtNowMs() - start, 4000u);
    EXPECT_EQ(0, records[0].progress);
}

TEST_F(PortTestTest, APortThatCannotBeOpenedFailsWhileTheOthersPass)
{
    Load();
    auto ti = Ti();
    // Holds the port open for the whole test. A serial port has one owner at a time, so the
    // tester's open of COM7, record 2, fails.
    DriverFile held("\\\\.\\COM7");
    ASSERT_EQ(STATUS_SUCCESS, held.status);
    PortTestRecord records[4];
    Fill(records, 5, 4, 1);
    PortTester tester;
    EXPECT_FALSE(tester.RunTest(records, 4));
    EXPECT_EQ((std::vector<std::string>{"Passed", "Passed", "OPEN PORT FAILED", "Passed"}), Results(records, 4));
}

TEST_F(PortTestTest, LoopbackPlugsCarryTheTestWithRtsCtsAndDtrDsrFlow)
{
    Load();
    auto ti = Ti();
    // One plug for each port, in order, so the three connector types are covered in a single run.
    const char* plugs[4] = {"RS232 DB9F", "RS232 RJ-45", "RS232 DB25F", "RS232 DB9F"};
    for (int port = 0; port < 4; port++)
        ti->AttachLine(port, std::make_shared<SimLoopbackPlug>(SimLoopbackPlug::Named(plugs[port])));
    // Every flow on the TI adapter's ports.
    for (int flow : {1, 2, 0}) {
        SCOPED_TRACE(flow);
        PortTestRecord records[8];
        Fill(records, 5, 8, 1);
        // Only COM5 to COM8 exist here. The last four records name ports that aren't there and
        // must be left alone, with an empty result.
        for (int i = 4; i < 8; i++)
            records[i].selected = 0;
        PortTester tester;
        tester.loopback = false;
        tester.flowIndex = flow;
        tester.baudIndex = 0;
        // The return value isn't checked, because the unselected records make it false even when
        // the four ports pass.
        tester.RunTest(records, 8);
        for (int i = 0; i < 8; i++)
            EXPECT_EQ(i < 4 ? "Passed" : "", std::string(PortTester::ResultText(records[i].result))) << i;
    }
}

TEST_F(PortTestTest, UnselectedPortsAndWorkersThatCannotStart)
{
    Load();
    auto ti = Ti();
    PortTestRecord records[4];
    Fill(records, 5, 4, 1);
    for (auto& r : records)
        r.selected = 0;
    PortTester tester;
    uint64_t start = KtNowMs();
    int calls = 0;
    // With nothing selected the callback still runs once and the result is false; the time limit
    // below shows that no port was waited for.
    EXPECT_FALSE(tester.RunTest(records, 4, [&](int) { calls++; }));
    EXPECT_EQ(1, calls);
    EXPECT_LT(KtNowMs() - start, 50u);
    EXPECT_EQ(std::vector<std::string>(4, ""), Results(records, 4));

    records[1].selected = 1;
    records[2].selected = 1;
    // Makes one worker start fail. That falls on the first selected port, index 1, while index 2
    // still gets its worker and passes.
    PortTester::FailThreadStarts(1);
    EXPECT_FALSE(tester.RunTest(records, 4));
    EXPECT_EQ((std::vector<std::string>{"", "FAILED", "Passed", ""}), Results(records, 4));
}
