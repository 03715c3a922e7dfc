// Read and write time-outs: the rule table, then each kind of wait on a pseudo-terminal. Time
// bounds are generous on the long side (a loaded machine may be late) and tight only where a
// call must not return before its time.
#include "platform/serial/serial.h"
#include "platform/serial/serialport.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/ptypair.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using kelvo::test::PtyPair;
using platform::SerialPort;

namespace {

const DWORD X = MAXDWORD;

int64_t Ms(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now() - since)
        .count();
}

class TimeoutTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pty_.reset(new PtyPair("COM21"));
        h_ = CreateFileA("\\\\.\\COM21", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                         0, nullptr);
        ASSERT_NE(h_, INVALID_HANDLE_VALUE);
    }
    void TearDown() override
    {
        if (h_ != INVALID_HANDLE_VALUE)
            CloseHandle(h_);
    }
    void Timeouts(DWORD i, DWORD m, DWORD c, DWORD wm = 0, DWORD wc = 0)
    {
        COMMTIMEOUTS t = {i, m, c, wm, wc};
        ASSERT_TRUE(SetCommTimeouts(h_, &t));
    }
    // Sends bytes from the peer after a pause, on a thread of its own.
    void SendLater(int delayMs, const std::string& bytes)
    {
        threads_.emplace_back([this, delayMs, bytes] {
            std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
            pty_->Write(bytes);
        });
    }
    void JoinSenders()
    {
        for (auto& t : threads_)
            t.join();
        threads_.clear();
    }
    void WaitQueued(DWORD n)
    {
        ASSERT_TRUE(kelvo::test::WaitFor([&] {
            COMSTAT s;
            DWORD e;
            return ClearCommError(h_, &e, &s) && s.cbInQue >= n;
        }));
    }
    std::string Read(DWORD n, int64_t* elapsedMs)
    {
        std::string buf(n, '\0');
        DWORD got = 0;
        auto start = std::chrono::steady_clock::now();
        EXPECT_TRUE(ReadFile(h_, &buf[0], n, &got, nullptr));
        *elapsedMs = Ms(start);
        buf.resize(got);
        return buf;
    }

    std::unique_ptr<PtyPair> pty_;
    HANDLE h_ = INVALID_HANDLE_VALUE;
    std::vector<std::thread> threads_;
};

}  // namespace

TEST(ReadRule, FollowsTheWindowsTable)
{
    struct Case {
        DWORD i, m, c, n;
        bool atOnce, onAny, forOne, total;
        uint64_t totalMs;
        bool interval;
        uint64_t intervalMs;
    } cases[] = {
        // I       M    C     n   atOnce onAny forOne total  ms   interval ms
        {X, 0, 0, 10, true, false, false, false, 0, false, 0},
        {X, 0, X, 10, false, false, false, false, 0, false, 0},
        {X, 5, X, 10, false, false, false, false, 0, false, 0},
        {X, X, X, 10, false, false, false, false, 0, false, 0},
        {X, X, 300, 10, false, true, true, true, 300, false, 0},
        {X, 0, 1000, 1, false, true, false, true, 1000, false, 0},
        {X, 7, 100, 10, false, true, false, true, 170, false, 0},
        {0, 0, 0, 10, false, false, false, false, 0, false, 0},
        {50, 0, 0, 10, false, false, false, false, 0, true, 50},
        {0, 10, 100, 5, false, false, false, true, 150, false, 0},
        {0, 0, 100, 5, false, false, false, true, 100, false, 0},
        {40, 10, 0, 3, false, false, false, true, 30, true, 40},
        {0, X, 0, 2, false, false, false, true, 2ull * X, false, 0},  // no overflow
    };
    for (const Case& c : cases) {
        COMMTIMEOUTS t = {c.i, c.m, c.c, 0, 0};
        SerialPort::ReadRule r = SerialPort::ComputeReadRule(t, c.n);
        SCOPED_TRACE(::testing::Message() << c.i << "/" << c.m << "/" << c.c << " n=" << c.n);
        EXPECT_EQ(r.returnAtOnce, c.atOnce);
        EXPECT_EQ(r.returnOnAny, c.onAny);
        EXPECT_EQ(r.waitForOne, c.forOne);
        EXPECT_EQ(r.useTotal, c.total);
        EXPECT_EQ(r.totalMs, c.totalMs);
        EXPECT_EQ(r.useInterval, c.interval);
        EXPECT_EQ(r.intervalMs, c.intervalMs);
    }
}

TEST_F(TimeoutTest, ReturnAtOnceTakesWhatIsThere)
{
    Timeouts(X, 0, 0);
    int64_t ms;
    EXPECT_EQ(Read(10, &ms), "");
    EXPECT_LT(ms, 200);
    pty_->Write("abc");
    WaitQueued(3);
    EXPECT_EQ(Read(10, &ms), "abc");
}

TEST_F(TimeoutTest, TotalTimeoutEndsAShortRead)
{
    // A silent line: the read returns after its total time, successfully, with nothing.
    Timeouts(0, 10, 200);  // 10 x 5 + 200 = 250 ms
    int64_t ms;
    EXPECT_EQ(Read(5, &ms), "");
    EXPECT_GE(ms, 240);
    EXPECT_LT(ms, 2500);

    // Two bytes of five come in time: the read still waits out its time and returns them.
    SendLater(50, "ab");
    EXPECT_EQ(Read(5, &ms), "ab");
    EXPECT_GE(ms, 240);
    JoinSenders();

    // All bytes in time: no waiting for the time-out.
    Timeouts(0, 0, 5000);
    SendLater(50, "hello");
    EXPECT_EQ(Read(5, &ms), "hello");
    EXPECT_LT(ms, 4000);
    JoinSenders();
}

TEST_F(TimeoutTest, ReturnOnAnyWaitsForTheFirstByteOnly)
{
    // The firmware wizard's setting: interval MAXDWORD, constant = the time left.
    Timeouts(X, 0, 3000);
    int64_t ms;
    SendLater(100, "Z");
    EXPECT_EQ(Read(1, &ms), "Z");
    EXPECT_LT(ms, 2500);
    JoinSenders();

    // Ten asked for, one arrives: the read returns with it.
    Timeouts(X, X, 3000);
    SendLater(100, "x");
    EXPECT_EQ(Read(10, &ms), "x");
    EXPECT_LT(ms, 2500);
    JoinSenders();

    Timeouts(X, X, 200);
    EXPECT_EQ(Read(10, &ms), "");
    EXPECT_GE(ms, 190);
    EXPECT_LT(ms, 2500);
}

TEST_F(TimeoutTest, IntervalTimeoutEndsAfterAGap)
{
    Timeouts(150, 0, 0);
    SendLater(50, "123");
    int64_t ms;
    // Waits without limit for the first byte, then stops 150 ms after the last one.
    EXPECT_EQ(Read(10, &ms), "123");
    EXPECT_GE(ms, 150);
    EXPECT_LT(ms, 3000);
    JoinSenders();
}

TEST_F(TimeoutTest, WriteTimeoutReturnsWhatWasWritten)
{
    // Nobody reads the peer side: the pseudo-terminal's buffer fills and the write stops at its
    // time-out with a partial count, as a write time-out does.
    Timeouts(X, 0, 0, 0, 300);
    std::string block(1 << 20, 'w');
    DWORD written = 0;
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WriteFile(h_, block.data(), static_cast<DWORD>(block.size()), &written, nullptr));
    int64_t ms = Ms(start);
    EXPECT_GT(written, 0u);
    EXPECT_LT(written, block.size());
    EXPECT_GE(ms, 290);
    EXPECT_LT(ms, 3000);
}
