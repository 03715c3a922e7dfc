// The power controller through the first port of simulated power-switched sensor adapters:
// the reports and what a switch puts on the line on four- and eight-port products, and the
// controller's faults (silence, a late answer, 20 bytes without a carriage return).
#include "tarnwick/powercontrol.h"

#include "tarnwick/tests/toolsfixture.h"
#include "testkit/usb/simpowercontroller.h"

using testkit::usb::SimPowerController;

namespace {

class PowerTest : public ToolsTest {};

}  // namespace

TEST_F(PowerTest, ReportsAndSwitchesOnFourAndEightPortProducts)
{
    Load();
    struct Case {
        uint16_t product;
        const char* productId;
        int ports;
        uint8_t virtualPorts;
        const char* on;
        const char* off;
    } cases[] = {
        {0x020C, "0x020C", 4, 0, "e2", "d2"},
        {0x0312, "0x0312", 8, 4, "e02", "d02"},
    };
    bool again = false;
    for (auto& c : cases) {
        SCOPED_TRACE(c.productId);
        if (again) {
            TearDown();
            SetUp();
            Load();
        }
        again = true;
        auto a = Sensor(c.product, 2, 1, 4, uint8_t(c.ports), c.virtualPorts);
        auto controller = std::make_shared<SimPowerController>(c.ports, 0x05);
        a->AttachLine(0, controller);
        PowerControl power(c.productId);
        EXPECT_EQ(c.ports, power.Ports());
        ASSERT_TRUE(power.Open(true, 5, 1));
        EXPECT_EQ(0x05, power.Refresh());
        power.Switch(2, true);
        EXPECT_EQ(0x07, power.Refresh());
        power.Switch(2, false);
        EXPECT_EQ(0x05, power.Refresh());
        EXPECT_EQ((std::vector<std::string>{"s", c.on, "s", c.off, "s"}), controller->Commands());
        // F0: ports 5-8 on an eight-port controller; a four-port one keeps them off.
        controller->SetPowered(0xF0);
        EXPECT_EQ(c.ports == 8 ? 0xF0 : 0x00, power.Refresh());
        power.Close();
    }
}

TEST_F(PowerTest, FaultsOfTheController)
{
    Load();
    auto a = Sensor(0x0212, 2, 1, 4);
    auto controller = std::make_shared<SimPowerController>(4, 0x05);
    a->AttachLine(0, controller);
    PowerControl power("0x0212");
    ASSERT_TRUE(power.Open(true, 5, 1));
    // Silence: every port off.
    controller->SetFault(SimPowerController::Fault::Silent);
    EXPECT_EQ(0x00, power.Refresh());
    // An answer later than ten tries of 100 ms: off as well; the late answer is read by the
    // next refresh.
    controller->SetFault(SimPowerController::Fault::Late, 1500);
    EXPECT_EQ(0x00, power.Refresh());
    controller->SetFault(SimPowerController::Fault::None);
    // 20 bytes without a carriage return are read as far as they hold a number, and no further.
    controller->SetFault(SimPowerController::Fault::Unterminated);
    KtSleepMs(2000);
    EXPECT_EQ(0x05, power.Refresh());
}

TEST(PowerAnswerTest, AnswersAreReadWithinTheirBytes)
{
    struct Case {
        std::string answer;
        uint8_t report;
    } cases[] = {
        {"05\r", 0x05},
        {"F0\r", 0xF0},
        {"f\r", 0x0F},
        {"", 0x00},
        {"?\r", 0x00},
        {"1A2\r", 0xA2},
        {std::string(18, '0') + "07", 0x07},
        {"0000000000000000000000", 0x00},
        {"12\r34", 0x12},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(c.report, PowerControl::ParseAnswer(c.answer.data(), c.answer.size()));
    }
    // A buffer of 20 hexadecimal figures with no end after it is read only as far as given.
    char raw[20];
    memset(raw, '0', sizeof raw);
    raw[19] = '9';
    EXPECT_EQ(0x09, PowerControl::ParseAnswer(raw, sizeof raw));
    EXPECT_EQ("e8\r", PowerControl("0x020C").Command(4, true));
    EXPECT_EQ("d80\r", PowerControl("0x0312").Command(8, false));
    EXPECT_EQ("e01\r", PowerControl("0x0312").Command(1, true));
}
