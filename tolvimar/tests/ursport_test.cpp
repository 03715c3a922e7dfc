// The wizard's serial port layer on a pseudo-terminal: opening and closing, reads and writes
// under deadlines, and port errors. Some tests run the wizard clock faster (FlashClock scale) and
// measure in wizard time; bounds are generous where a loaded machine can only make things late.
#include "platform/serial/ptylines.h"
#include "testkit/harness/testenv.h"
#include "testkit/modem/ptypair.h"
#include "tolvimar/flashclock.h"
#include "tolvimar/ursport.h"

#include <gtest/gtest.h>

using kelvo::test::PtyPair;

namespace {

class UrsPortTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        pty_.reset(new PtyPair("COM41"));
        ASSERT_EQ(urs_OpenPort(&port_, "\\\\.\\COM41"), URS_OK);
    }
    void TearDown() override
    {
        urs_ClosePort(&port_);
        FlashClock::SetScale(1);
    }
    // Fills the pseudo-terminal so that further writes block (nobody reads the peer side).
    void FillLine() { ASSERT_TRUE(pty_->FillFromPort(port_.handle)) << "the line never filled"; }

    std::unique_ptr<PtyPair> pty_;
    UrsPort port_;
};

}  // namespace

TEST_F(UrsPortTest, OpenConfiguresAndCloseReleases)
{
    EXPECT_EQ(pty_->HostRate(), 300u);
    EXPECT_EQ(pty_->ControlLines(), static_cast<DWORD>(PTY_LINE_DTR | PTY_LINE_RTS));
    DCB dcb;
    ASSERT_TRUE(GetCommState(port_.handle, &dcb));
    EXPECT_EQ(dcb.ByteSize, 8);
    EXPECT_EQ(dcb.Parity, NOPARITY);
    EXPECT_EQ(dcb.StopBits, ONESTOPBIT);
    EXPECT_EQ(dcb.fOutxCtsFlow, 0u);
    EXPECT_EQ(dcb.fOutX, 0u);
    EXPECT_EQ(dcb.XonLim, 100);
    DWORD mask = 0;
    ASSERT_TRUE(GetCommMask(port_.handle, &mask));
    EXPECT_EQ(mask, static_cast<DWORD>(EV_RXCHAR));
    EXPECT_EQ(port_.deadlineSec, 0);

    // A second open of the same port fails and leaves no handle.
    UrsPort second;
    EXPECT_EQ(urs_OpenPort(&second, "\\\\.\\COM41"), URS_OPEN_FAILED);
    EXPECT_EQ(second.handle, INVALID_HANDLE_VALUE);

    EXPECT_EQ(urs_SetUart(&port_, 57600, 8, NOPARITY, ONESTOPBIT), URS_OK);
    EXPECT_EQ(pty_->HostRate(), 57600u);
    EXPECT_EQ(urs_SetUart(&port_, 12345, 8, NOPARITY, ONESTOPBIT), URS_PORT_ERROR);
    EXPECT_EQ(pty_->HostRate(), 57600u);

    urs_ClosePort(&port_);
    EXPECT_EQ(port_.handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(pty_->ControlLines() & PTY_LINE_DTR, 0u);
    EXPECT_EQ(urs_OpenPort(&second, "\\\\.\\COM41"), URS_OK);  // released
    urs_ClosePort(&second);

    UrsPort none;
    EXPECT_EQ(urs_OpenPort(&none, "\\\\.\\COM199"), URS_OPEN_FAILED);
    EXPECT_EQ(none.handle, INVALID_HANDLE_VALUE);
}

TEST_F(UrsPortTest, BytesComeAsValuesAndWaitingIsSeen)
{
    EXPECT_FALSE(urs_BytesWaiting(&port_));
    ASSERT_TRUE(pty_->Write(std::string("\xFF\x00\x55", 3)));
    ASSERT_TRUE(kelvo::test::WaitFor([&] { return urs_BytesWaiting(&port_); }));
    EXPECT_EQ(urs_ReadByte(&port_), 255);
    EXPECT_EQ(urs_ReadByte(&port_), 0);
    EXPECT_EQ(urs_ReadByteWithin(&port_, 1), 0x55);
    EXPECT_FALSE(urs_BytesWaiting(&port_));

    EXPECT_EQ(urs_WriteText(&port_, "AT*FS\r"), URS_OK);
    EXPECT_EQ(urs_WriteByte(&port_, 0xFF), URS_OK);
    const unsigned char header[5] = {0x10, 0x00, 0x01, 0x00, 0x00};
    EXPECT_EQ(urs_WriteBytes(&port_, header, sizeof header), URS_OK);
    EXPECT_EQ(pty_->Read(12, 3000), std::string("AT*FS\r\xFF\x10\x00\x01\x00\x00", 12));
}

TEST_F(UrsPortTest, ReadWithinOneSecondOnASilentLine)
{
    auto start = FlashClock::NowMs();
    EXPECT_EQ(urs_ReadByteWithin(&port_, 1), URS_TIMEOUT);
    auto ms = FlashClock::NowMs() - start;
    EXPECT_GE(ms, 950);
    EXPECT_LT(ms, 5000);
    EXPECT_EQ(port_.deadlineSec, 0);  // no deadline left running
}

TEST_F(UrsPortTest, ReadWithoutADeadlineWaitsTwoSeconds)
{
    FlashClock::SetScale(4);
    auto start = FlashClock::NowMs();
    EXPECT_EQ(urs_ReadByte(&port_), URS_TIMEOUT);
    auto ms = FlashClock::NowMs() - start;
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 8000);
}

TEST_F(UrsPortTest, ADeadlineLeavesLaterCallsOnlyWhatRemains)
{
    FillLine();
    FlashClock::SetScale(4);
    // A 10 s deadline started before a header write: 6 s later the data write gets only the
    // 4 s that remain, not 10 s of its own. Measured from the deadline's start, which a loaded
    // machine cannot bring closer: the write ends 10 s after it, not 16 s.
    auto start = FlashClock::NowMs();
    urs_SetDeadline(&port_, 10);
    FlashClock::SleepMs(6000);
    std::string data(4096, 'd');
    EXPECT_EQ(urs_WriteBytes(&port_, data.data(), data.size()), URS_TIMEOUT);
    auto ms = FlashClock::NowMs() - start;
    EXPECT_GE(ms, 10000);
    EXPECT_LT(ms, 14000);

    // Once the deadline has passed, calls fail at once: in real time, where "at once" leaves a
    // loaded machine a second.
    FlashClock::SetScale(1);
    start = FlashClock::NowMs();
    EXPECT_EQ(urs_ReadByte(&port_), URS_TIMEOUT);
    EXPECT_EQ(urs_WriteByte(&port_, 'x'), URS_TIMEOUT);
    EXPECT_LT(FlashClock::NowMs() - start, 1000);

    // Without a deadline a write that moves nothing in a whole 2 s time-out gives up.
    FlashClock::SetScale(4);
    urs_ClearDeadline(&port_);
    start = FlashClock::NowMs();
    EXPECT_EQ(urs_WriteByte(&port_, 'x'), URS_TIMEOUT);
    ms = FlashClock::NowMs() - start;
    EXPECT_GE(ms, 1900);
    EXPECT_LT(ms, 12000);
}

TEST_F(UrsPortTest, AHungUpLineIsAPortError)
{
    pty_->CloseMaster();
    EXPECT_EQ(urs_ReadByte(&port_), URS_PORT_ERROR);
    EXPECT_EQ(urs_WriteText(&port_, "ATFLP\r"), URS_PORT_ERROR);
    urs_SetDeadline(&port_, 5);
    EXPECT_EQ(urs_WriteByte(&port_, 'G'), URS_PORT_ERROR);
}
