// The keep-alive of product 0x0247 against the simulated adapter: string descriptor 0 read at
// the start and every 15 s after while the adapter is started, nothing for other products, a
// read the device never answers ended by the 10-second limit, periods skipped while a read hangs,
// and a stop that waits for a read under way.
#include "driver/ti/tests/tifixture.h"

#include <mutex>

using testkit::usb::Reply;
using testkit::usb::SimTiAdapter;

namespace {

class TiKeepAliveTest : public TiTest {
protected:
    // Plugs an adapter of the product and records when each keep-alive read reached it; the
    // reads the test holds are never answered.
    std::shared_ptr<SimTiAdapter> StartProduct(uint16_t product)
    {
        LoadDriver({"USB\\VID_3B29&PID_0247", "USB\\VID_3B29&PID_0201"});
        SimTiAdapter::Options o;
        o.productId = product;
        auto a = MakeAdapter(o);
        a->Device()->FilterControl([this](const kernel::usb::Setup& s, Reply& reply) {
            if (s.bmRequestType != 0x80 || s.bRequest != 6 || s.wValue != 0x0300 || s.wIndex != 0)
                return false;
            ULONG stall;
            {
                std::lock_guard<std::mutex> g(lock_);
                reads_.push_back(KtNowMs());
                if (hold_) {
                    reply = Reply::Never();
                    return true;
                }
                stall = stallMs_;
                stallMs_ = 0;
            }
            // A request that hangs in the host's submission for that long (on the reader's thread).
            if (stall)
                KtSleepMs(stall);
            return false;
        });
        start_ = KtNowMs();
        Plug(a);
        KtSleepMs(1);  // the timer is due at once: its read runs as soon as the clock moves
        ext_ = AdapterNumber(1);
        return a;
    }
    std::vector<ULONGLONG> Reads()
    {
        std::lock_guard<std::mutex> g(lock_);
        return reads_;
    }
    void Hold(bool hold)
    {
        std::lock_guard<std::mutex> g(lock_);
        hold_ = hold;
    }

    std::mutex lock_;
    std::vector<ULONGLONG> reads_;
    bool hold_ = false;
    ULONG stallMs_ = 0;  // the next read hangs this long before it is answered
    ULONGLONG start_ = 0;
};

}  // namespace

TEST_F(TiKeepAliveTest, Product0247ReadsAtTheStartAndEvery15SecondsWithPortsOpenOrNot)
{
    auto a = StartProduct(0x0247);
    ASSERT_NE(nullptr, ext_);
    ASSERT_EQ(1u, Reads().size()) << "the first read comes with the start";
    ULONGLONG first = Reads()[0];
    EXPECT_EQ(start_, first);
    KtSleepMs(ULONG(first + 15000 - KtNowMs() - 1));
    EXPECT_EQ(1u, Reads().size());
    {
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        KtSleepMs(ULONG(first + 37000 - KtNowMs()));
    }
    KtSleepMs(ULONG(first + 52000 - KtNowMs()));
    auto reads = Reads();
    ASSERT_EQ(4u, reads.size());
    for (size_t i = 1; i < reads.size(); i++)
        EXPECT_EQ(first + 15000 * i, reads[i]);
    EXPECT_EQ(4u, Lines(a, "CTRL 80 06 0300 0000 64 -> 04 03 09 04").size()) << "answered with the language list";
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiKeepAliveTest, OtherProductsGetNone)
{
    StartProduct(0x0201);
    ASSERT_NE(nullptr, ext_);
    KtSleepMs(60000);
    EXPECT_TRUE(Reads().empty());
}

TEST_F(TiKeepAliveTest, AReadTheDeviceNeverAnswersEndsAfter10SecondsAndThePeriodsGoOn)
{
    auto a = StartProduct(0x0247);
    ULONGLONG first = Reads().at(0);
    Hold(true);
    KtSleepMs(ULONG(first + 15000 - KtNowMs()) + 1);
    ASSERT_EQ(2u, Reads().size());
    // The synchronous request gives up after 10 s: the read is cancelled then, not before.
    KtSleepMs(9998);
    EXPECT_EQ(0u, Lines(a, "CTRL 80 06 0300 0000 64 -> CANCELLED").size() +
                      Lines(a, "CTRL 80 06 0300 0000 64 -> ERR").size());
    EXPECT_TRUE(WaitFor([&] { return !ext_->KeepAliveRunning; }, 10));
    Hold(false);
    KtSleepMs(ULONG(first + 60000 - KtNowMs()) + 1);
    auto reads = Reads();
    ASSERT_EQ(5u, reads.size()) << "one read a period, none queued up";
    for (size_t i = 1; i < reads.size(); i++)
        EXPECT_EQ(first + 15000 * i, reads[i]);
}

TEST_F(TiKeepAliveTest, AStopWaitsForTheReadUnderWayAndTheNextStartArmsAgain)
{
    auto a = StartProduct(0x0247);
    ULONGLONG first = Reads().at(0);
    Hold(true);
    KtSleepMs(ULONG(first + 15000 - KtNowMs()) + 1);
    ASSERT_EQ(2u, Reads().size());
    ULONGLONG held = Reads()[1];
    Hold(false);
    // Query-stop and stop wait until the held read has ended (10 s after it began); the start
    // that follows reads at once.
    EXPECT_EQ(STATUS_SUCCESS, KtQueryStopDevice(ext_->PhysicalDevice));
    EXPECT_GE(KtNowMs(), held + 10000);
    EXPECT_FALSE(ext_->KeepAliveRunning);
    KtSleepMs(1);
    auto reads = Reads();
    ASSERT_EQ(3u, reads.size());
    EXPECT_GE(reads[2], held + 10000);
    ULONGLONG restarted = reads[2];
    KtSleepMs(ULONG(restarted + 15000 - KtNowMs()) + 1);
    EXPECT_EQ(4u, Reads().size());
    EXPECT_EQ(restarted + 15000, Reads()[3]);
}

TEST_F(TiKeepAliveTest, APeriodWhoseWorkCannotBeQueuedIsSkippedAndLeavesNothingRunning)
{
    auto a = StartProduct(0x0247);
    ULONGLONG first = Reads().at(0);
    KtSleepMs(ULONG(first + 15000 - KtNowMs() - 1));
    KtPoolFailAllocation(1);  // the work item of the next period
    KtSleepMs(2);
    KtPoolFailAllocation(0);
    EXPECT_EQ(1u, Reads().size());
    EXPECT_FALSE(ext_->KeepAliveRunning);
    EXPECT_EQ(1, ext_->RequestCount) << "its counted request ended";
    KtSleepMs(15000);
    ASSERT_EQ(2u, Reads().size());
    EXPECT_EQ(first + 30000, Reads()[1]);
    EXPECT_EQ(STATUS_SUCCESS, KtQueryStopDevice(ext_->PhysicalDevice));
}

TEST_F(TiKeepAliveTest, PeriodsThatFallWhileAReadHangsAreSkippedNotQueuedUp)
{
    auto a = StartProduct(0x0247);
    ULONGLONG first = Reads().at(0);
    {
        std::lock_guard<std::mutex> g(lock_);
        stallMs_ = 20000;  // the read at 15 s ends at 35 s
    }
    KtSleepMs(ULONG(first + 44999 - KtNowMs()));
    ASSERT_EQ(2u, Reads().size()) << "the period at 30 s was skipped";
    KtSleepMs(2);
    auto reads = Reads();
    ASSERT_EQ(3u, reads.size());
    EXPECT_EQ(first + 15000, reads[1]);
    EXPECT_EQ(first + 45000, reads[2]);
}
