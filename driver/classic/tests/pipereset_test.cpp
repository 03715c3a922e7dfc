// Pipe resets on a classic adapter's bulk-in pipe: retries 32 ms apart up to 6 tries, a port
// no longer connected, a pipe already being reset, and a reset that cannot be queued. Each
// reset's verdict reaches its own callback exactly once.
#include "driver/classic/tests/classicfixture.h"

#include <mutex>

using testkit::usb::SimClassicAdapter;

namespace {

struct Call {
    UCHAR byte;
    BOOLEAN gaveUp;
    ULONGLONG at;
};
std::mutex g_lock;
std::vector<Call> g_calls;

void Note(PUSBSERIAL_DEVICE_EXTENSION, PVOID, UCHAR byte, PVOID, BOOLEAN gaveUp)
{
    std::lock_guard<std::mutex> g(g_lock);
    g_calls.push_back({byte, gaveUp, KtNowMs()});
}

std::vector<Call> Calls()
{
    std::lock_guard<std::mutex> g(g_lock);
    return g_calls;
}

}  // namespace

class PipeResetTest : public ClassicTest {
protected:
    void SetUp() override
    {
        ClassicTest::SetUp();
        g_calls.clear();
        Load();
        SimClassicAdapter::Options o;
        o.bootType = 0;
        adapter_ = MakeAdapter(o);
        Plug(adapter_);
        ext_ = AdapterNumber(1);
        ASSERT_NE(nullptr, ext_);
    }
    size_t Resets() { return Lines(adapter_, "CTRL 02 01 0000 0081").size(); }

    std::shared_ptr<SimClassicAdapter> adapter_;
    PUSBSERIAL_DEVICE_EXTENSION ext_ = nullptr;
};

TEST_F(PipeResetTest, TriesAndVerdicts)
{
    struct {
        const char* what;
        int failures;
        size_t tries;
        BOOLEAN gaveUp;
    } const cases[] = {
        {"works at once", 0, 1, FALSE},
        {"works at the third try", 2, 3, FALSE},
        {"works at the sixth try", 5, 6, FALSE},
        {"fails six times", 6, 6, TRUE},
        {"fails for good", 10, 6, TRUE},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        g_calls.clear();
        adapter_->Device()->Trace().Clear();
        adapter_->Device()->FailNext(0, USBD_STATUS_STALL_PID, c.failures);
        ULONGLONG start = KtNowMs();
        QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 7, Note, nullptr, TRUE);
        auto calls = Calls();
        ASSERT_EQ(1u, calls.size());
        EXPECT_EQ(7, calls[0].byte);
        EXPECT_EQ(c.gaveUp, calls[0].gaveUp);
        EXPECT_EQ(c.tries, Resets());
        // 32 ms before every try.
        EXPECT_GE(calls[0].at - start, 32 * c.tries);
        EXPECT_LT(calls[0].at - start, 32 * c.tries + 32);
        // Faults left over (at most 5) are used up by one more reset.
        if (size_t(c.failures) > c.tries)
            QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 0, nullptr, nullptr, TRUE);
    }
}

TEST_F(PipeResetTest, ASecondResetOfThePipeIsAnsweredAtOnce)
{
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 1, Note, nullptr, FALSE);
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 2, Note, nullptr, FALSE);
    auto early = Calls();
    ASSERT_EQ(1u, early.size());
    EXPECT_EQ(2, early[0].byte);
    EXPECT_FALSE(early[0].gaveUp);
    // Another pipe is reset beside it.
    QueueResetPipe(ext_, nullptr, ext_->BulkOut[0], 3, Note, nullptr, TRUE);
    KtDrain();
    auto calls = Calls();
    ASSERT_EQ(3u, calls.size());
    EXPECT_EQ(1u, Resets());
    EXPECT_EQ(1u, Lines(adapter_, "CTRL 02 01 0000 0002").size());
    // Once it has ended, the pipe can be reset again.
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 4, Note, nullptr, TRUE);
    EXPECT_EQ(2u, Resets());
}

TEST_F(PipeResetTest, AResetThatCannotBeQueuedGivesUpAtOnce)
{
    KtPoolFailAllocation(1);
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 5, Note, nullptr, TRUE);
    auto calls = Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].gaveUp);
    EXPECT_EQ(0u, Resets());
    // The pipe is not left marked as being reset.
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 6, Note, nullptr, TRUE);
    ASSERT_EQ(2u, Calls().size());
    EXPECT_FALSE(Calls()[1].gaveUp);
    EXPECT_EQ(1u, Resets());
}

TEST_F(PipeResetTest, ADisconnectedPortGivesUpWithoutTrying)
{
    QueueResetPipe(ext_, nullptr, ext_->BulkIn[0], 8, Note, nullptr, FALSE);
    adapter_->Device()->Unplug();
    KtWaitPnpIdle();
    auto calls = Calls();
    ASSERT_EQ(1u, calls.size());
    EXPECT_TRUE(calls[0].gaveUp);
    EXPECT_EQ(0u, Resets());
}
