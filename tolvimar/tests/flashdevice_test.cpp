// The devices' status records: the texts DeviceProgress sets per event, its repeats, what the
// progress page's tick takes from them, the results lines, and real workers against simulated
// loaders (an abort stops them all with "Aborted by user"; a worker that cannot start still
// gets its result).
#include "tolvimar/flashdevice.h"

#include "testkit/harness/testenv.h"
#include "tolvimar/tests/flashtesting.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace flashtest;

namespace {

class FlashDeviceTest : public FlashEngineTest {
protected:
    void SetUp() override
    {
        FlashEngineTest::SetUp();
        AbortFlag = false;
    }
    void TearDown() override
    {
        AbortFlag = false;
        SetWorkerStartFailsForTests(false);
        FlashEngineTest::TearDown();
    }
};

void SetResult(CFlashDevice& d, int result)
{
    std::lock_guard<std::mutex> lock(d.m_status.mutex);
    d.m_status.result = result;
}

}  // namespace

TEST_F(FlashDeviceTest, StatusTextPerEvent)
{
    struct Step {
        int event, value;
        const char* text;  // after the event
    } steps[] = {
        {FLASH_EVENT_HANDSHAKING, 0, "Handshaking"},
        {FLASH_EVENT_SLOW_POLL, 0, " "},
        {FLASH_EVENT_HANDSHAKING, 50, "Handshaking"},
        {FLASH_EVENT_HANDSHAKE_DONE, 0, "Handshaking Done"},
        {FLASH_EVENT_PROGRAMMING, 115200, "Programming"},
        {FLASH_EVENT_BLOCK_REFUSED, 0, "Programming"},
        {FLASH_EVENT_NO_GO, 10, "Programming"},
        {FLASH_EVENT_HEADER_FAILED, 10, "Programming"},
        {FLASH_EVENT_DATA_FAILED, 10, "Programming"},
        {FLASH_EVENT_IMAGE_DONE, 100, "Programming Done"},
        {FLASH_EVENT_HANDSHAKE_DONE, 0, "Handshaking Done"},
        {FLASH_EVENT_BLOCK_DONE, 40, "Programming"},
    };
    CFlashDevice d("\\\\.\\COM5", 115200);
    EXPECT_EQ(d.m_status.lastEvent, -1);
    EXPECT_EQ(d.m_status.text, "     ");
    for (const Step& s : steps) {
        EXPECT_TRUE(DeviceProgress(&d, s.event, s.value, 0x100));
        EXPECT_EQ(d.m_status.text, s.text) << s.event;
        EXPECT_EQ(d.m_status.lastEvent, s.event);
        EXPECT_EQ(d.m_status.lastValue, s.value);
        EXPECT_EQ(d.m_status.lastData, 0x100);
    }
}

TEST_F(FlashDeviceTest, RepeatsAreNotRecordedButStillSeeTheAbort)
{
    CFlashDevice d("\\\\.\\COM5", 115200);
    EXPECT_TRUE(DeviceProgress(&d, FLASH_EVENT_HANDSHAKING, 0, 0));
    d.m_status.text = "marked";
    EXPECT_TRUE(DeviceProgress(&d, FLASH_EVENT_HANDSHAKING, 0, 0));  // the same three: passed over
    EXPECT_EQ(d.m_status.text, "marked");
    EXPECT_TRUE(DeviceProgress(&d, FLASH_EVENT_HANDSHAKING, 0, 1));  // other data: recorded
    EXPECT_EQ(d.m_status.text, "Handshaking");
    AbortFlag = true;
    EXPECT_FALSE(DeviceProgress(&d, FLASH_EVENT_HANDSHAKING, 0, 1));
    EXPECT_FALSE(DeviceProgress(&d, FLASH_EVENT_BLOCK_DONE, 5, 0));
}

TEST_F(FlashDeviceTest, TickFollowsTheDeviceFurthestBehind)
{
    CFlashDevice a("\\\\.\\COM1", 115200), b("\\\\.\\COM2", 115200), c("\\\\.\\COM3", 115200);
    std::vector<CFlashDevice*> all{&a, &b, &c};
    for (CFlashDevice* d : all)
        StartDeviceUpdate(d, "", false), d->Join();  // no such ports: each ends at once
    for (CFlashDevice* d : all) {
        ASSERT_EQ(d->Result(), FLASH_PORT_OPEN_FAILED);
        SetResult(*d, -1);  // running again, for the table below
    }
    struct Case {
        int valueA, valueB, valueC;
        int resultA, resultB, resultC;
        int lowest;
        const char* text;
        bool finished;
    } cases[] = {
        {0, 0, 0, -1, -1, -1, 0, "A", false},            // ties keep the first
        {30, 20, 50, -1, -1, -1, 20, "B", false},
        {30, 20, 50, -1, 0, -1, 30, "A", false},         // finished devices do not count
        {115200, 100, 100, -1, -1, -1, 100, "", false},  // a rate or 100 is never below 100
        {99, 100, 5, -1, -1, 1, 99, "A", false},
        {10, 20, 30, 0, 4, 7, 100, "", true},
    };
    for (const Case& k : cases) {
        int values[] = {k.valueA, k.valueB, k.valueC};
        int results[] = {k.resultA, k.resultB, k.resultC};
        const char* texts[] = {"A", "B", "C"};
        for (int i = 0; i < 3; ++i) {
            all[i]->m_status.lastValue = values[i];
            all[i]->m_status.text = texts[i];
            SetResult(*all[i], results[i]);
        }
        ProgressSnapshot snap = TakeProgressSnapshot(all);
        EXPECT_EQ(snap.lowest, k.lowest) << k.valueA << " " << k.valueB << " " << k.valueC;
        EXPECT_EQ(snap.text, k.text) << k.valueA << " " << k.valueB << " " << k.valueC;
        EXPECT_EQ(snap.allFinished, k.finished);
    }
    EXPECT_EQ(DeviceResultLine(&a), "COM1 : Update successful");
    EXPECT_EQ(DeviceResultLine(&b), "COM2 : Failure to verify update");
    EXPECT_EQ(DeviceResultLine(&c), "COM3 : Unable to open port");
    EXPECT_EQ(ResultSummary(all), "1 of 3 updated successfully");
}

TEST_F(FlashDeviceTest, AbortGivesEveryDeviceAbortedByUser)
{
    // Each block's reply comes 200 ms late, so both are still at work when the abort comes.
    std::string hex = MakeHex("abort.hex", "-generate 0 0x10000 -repeat-string abort");
    FlashLoaderFaults slow;
    slow.lateBlockReplyMs = 200;
    SimulatedFlashLoader a("COM41", slow, kFlashSize), b("COM42", slow, kFlashSize);
    CFlashDevice da("\\\\.\\COM41", 115200), db("\\\\.\\COM42", 115200);
    std::vector<CFlashDevice*> all{&da, &db};
    for (CFlashDevice* d : all)
        ASSERT_TRUE(StartDeviceUpdate(d, hex, false));
    // Both under way (a first block written by one of them), then the cancel.
    ASSERT_TRUE(kelvo::test::WaitFor(
        [&] {
            std::lock_guard<std::mutex> lock(da.m_status.mutex);
            return da.m_status.lastEvent == FLASH_EVENT_BLOCK_DONE;
        },
        30000));
    AbortAndWait(all);
    for (CFlashDevice* d : all) {
        EXPECT_EQ(d->Result(), FLASH_ABORTED);
        EXPECT_EQ(DeviceResultLine(d), d->ShortName() + " : Aborted by user");
        d->Join();
    }
    EXPECT_FALSE(a.GetLog().ended);  // stopped between blocks, never finished
    EXPECT_LT(a.GetLog().blocks.size(), 16u);
}

TEST_F(FlashDeviceTest, WorkerThatCannotStartHasItsResultAtOnce)
{
    CFlashDevice d("\\\\.\\COM43", 115200), out("\\\\.\\COM0", 115200);
    out.m_portInRange = false;
    SetWorkerStartFailsForTests(true);
    EXPECT_FALSE(StartDeviceUpdate(&d, "x.hex", false));
    EXPECT_EQ(d.Result(), DEVICE_NOT_STARTED);
    EXPECT_EQ(DeviceResultLine(&d), "COM43 : Unknown update error");
    AbortAndWait({&d});  // returns: nothing to wait for
    AbortFlag = false;
    SetWorkerStartFailsForTests(false);

    // A number outside 1-255 is never opened, even when the table has such a name.
    SimulatedFlashLoader zero("COM0");
    ASSERT_TRUE(StartDeviceUpdate(&out, "x.hex", false));
    out.Join();
    EXPECT_EQ(out.Result(), FLASH_PORT_OPEN_FAILED);
    EXPECT_EQ(zero.GetLog().commands.size(), 0u);
}
