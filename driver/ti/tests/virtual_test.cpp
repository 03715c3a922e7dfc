// Virtual ports of a TI adapter against the simulated adapter: outputs driven by writes and DTR,
// inputs polled from the status byte every 100 ms and presented as modem status, the control
// codes that only keep settings, and the poll's life from the first open to the last close.
#include "driver/ti/tests/tifixture.h"

#include <cstring>

using testkit::usb::SimTiAdapter;

namespace {

// Two serial ports (COM5, COM6) and three virtual ones: COM7, COM8 and COM9 are virtual ports
// 1, 2 and 3.
SimTiAdapter::Options VirtualAdapter()
{
    SimTiAdapter::Options o;
    o.descriptor[4] = 5;
    o.descriptor[5] = 3;
    o.descriptor[8] = 5;
    return o;
}

const char* const kVirtual1 = "\\\\.\\COM7";
const char* const kVirtual2 = "\\\\.\\COM8";
const char* const kVirtual3 = "\\\\.\\COM9";

// StatusReads counts trace lines, so clearing the trace restarts the count at zero. The address
// 0xFF9E shows there with its bytes swapped, as 9EFF.
class TiVirtualTest : public TiTest {
protected:
    // Reads of the status byte (RAM 0xFF9E, memory type 3) so far.
    size_t StatusReads(const std::shared_ptr<SimTiAdapter>& a) { return Lines(a, "CTRL C0 92 0003 9EFF 1").size(); }
    NTSTATUS Write(DriverFile& f, UCHAR byte, ULONG_PTR* written = nullptr)
    {
        // The two trailing bytes differ from the first, so a driver that sent more than the first
        // byte would show 0x55 or 0x66 among the adapter's outputs.
        UCHAR data[3] = {byte, 0x55, 0x66};
        ULONG_PTR n = 0;
        NTSTATUS s = KtWriteFile(f.h, data, sizeof data, &n);
        if (written)
            *written = n;
        return s;
    }
    static std::pair<uint8_t, uint16_t> Out(uint8_t request, uint16_t value) { return {request, value}; }
};

}  // namespace

// Bit 7 of the byte picks the output, bits 4-6 count 128 ms units and bits 0-3 count 32 ms units.
// A write to a busy output still succeeds with its full length, so the adapter's output list is
// what tells sent from dropped.
TEST_F(TiVirtualTest, PulsesKeepTheirOutputBusyForTheirLengthAndPort3SendsTheWrittenByte)
{
    auto a = Start(VirtualAdapter());
    DriverFile v1(kVirtual1), v2(kVirtual2), v3(kVirtual3);
    ASSERT_EQ(STATUS_SUCCESS, v1.status);
    ASSERT_EQ(STATUS_SUCCESS, v2.status);
    ASSERT_EQ(STATUS_SUCCESS, v3.status);

    // 0x35: output 0, 3 x 128 + 5 x 32 = 544 ms.
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x35, &n));
    EXPECT_EQ(3u, n) << "the whole write counts, only its first byte is used";
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0xB5));  // output 1 is free
    // The pulse still counts as busy at exactly 544 ms, so the next write is dropped; one
    // millisecond later the output is free again.
    KtSleepMs(544);
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x35));  // output 0 still busy: nothing sent
    KtSleepMs(1);
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x01));
    // A pulse of length 0 keeps nothing busy once the clock has moved on.
    KtSleepMs(40);
    // 0x01 ran for 32 ms, so after 40 ms output 0 is free. This write is sent, the next one falls
    // in the same millisecond and is dropped, and the third goes out 1 ms later.
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x00));
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x00));
    KtSleepMs(1);
    EXPECT_EQ(STATUS_SUCCESS, Write(v1, 0x00));

    EXPECT_EQ(STATUS_SUCCESS, Write(v3, 0xA7, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(STATUS_SUCCESS, Write(v2, 0x12, &n));  // virtual port 2 has no written output
    EXPECT_EQ(3u, n);

    // Nine writes leave six outputs: the second 0x35, the second 0x00 and the 0x12 of virtual port
    // 2 are missing.
    std::vector<std::pair<uint8_t, uint16_t>> expected = {Out(0xC0, 0x35), Out(0xC0, 0xB5), Out(0xC0, 0x01),
                                                          Out(0xC0, 0x00), Out(0xC0, 0x00), Out(0xC2, 0xA7)};
    EXPECT_EQ(expected, a->Outputs());
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiVirtualTest, DtrDrivesTheOutputOfVirtualPort2Only)
{
    auto a = Start(VirtualAdapter());
    DriverFile v1(kVirtual1), v2(kVirtual2);
    ASSERT_EQ(STATUS_SUCCESS, v2.status);
    EXPECT_EQ(STATUS_SUCCESS, v2.Control(IOCTL_SERIAL_SET_DTR, nullptr, 0));
    EXPECT_EQ(1u, v2.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    EXPECT_EQ(STATUS_SUCCESS, v2.Control(IOCTL_SERIAL_CLR_DTR, nullptr, 0));
    EXPECT_EQ(STATUS_SUCCESS, v2.Control(IOCTL_SERIAL_SET_RTS, nullptr, 0));
    EXPECT_EQ(2u, v2.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    EXPECT_EQ(STATUS_SUCCESS, v1.Control(IOCTL_SERIAL_SET_DTR, nullptr, 0));
    EXPECT_EQ(1u, v1.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    // The level is inverted: setting DTR sends value 0 and clearing it sends 1. RTS on port 2 and
    // DTR on port 1 change just the state read back, where DTR is 1 and RTS is 2.
    std::vector<std::pair<uint8_t, uint16_t>> expected = {Out(0xC1, 0), Out(0xC1, 1)};
    EXPECT_EQ(expected, a->Outputs());
}

// Status bits 5 and 6 become CTS (0x10) and DSR (0x20) of port 1, so 0x60 gives 0x30. Bits 2-4
// feed port 2, so 0x1C gives 0xD0. Bits 0, 1 and 7 reach neither port, as 0x83 shows.
TEST_F(TiVirtualTest, TheStatusByteBecomesModemStatusAndItsChangesRaiseEventsAtTheNextPoll)
{
    SimTiAdapter::Options o = VirtualAdapter();
    auto a = Start(o);
    struct Case {
        uint8_t status;
        ULONG port1, port2;
    } cases[] = {{0x60, 0x30, 0x00}, {0x1C, 0x00, 0xD0}, {0x7C, 0x30, 0xD0}, {0x83, 0x00, 0x00}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        // The byte must be set before the opens, because the first modem status comes from the
        // read made at the open, not from a later poll.
        a->SetStatusByte(c.status);
        DriverFile v1(kVirtual1), v2(kVirtual2), v3(kVirtual3);
        ASSERT_EQ(STATUS_SUCCESS, v1.status);
        EXPECT_EQ(c.port1, v1.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS)) << "read at the open";
        EXPECT_EQ(c.port2, v2.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS));
        EXPECT_EQ(0u, v3.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS));
    }

    a->SetStatusByte(0x60);
    DriverFile v1(kVirtual1);
    // Poll times count from the open, so the later waits are worked out from this moment rather
    // than from when the calls return.
    ULONGLONG opened = KtNowMs();
    ULONG mask = SERIAL_EV_DSR | SERIAL_EV_CTS;
    ASSERT_EQ(STATUS_SUCCESS, v1.Set(IOCTL_SERIAL_SET_WAIT_MASK, mask));
    ULONG events = 0;
    KT_REQUEST wait;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(v1.h, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events,
                                                     sizeof events, &wait));
    // 150 ms lies between the polls at 100 and 200 ms, so the first poll still sees 0x60 and
    // raises no event.
    KtSleepMs(150);
    a->SetStatusByte(0x20);  // DSR drops
    // Polls run 100 ms apart from the open: the change shows at the one at 200 ms, not before.
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(wait, ULONG(opened + 199 - KtNowMs()), &n));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(wait, 2, &n));
    KtFreeRequest(wait);
    // CTS is in the mask too, but its bit stays set in 0x20, so DSR alone is reported.
    EXPECT_EQ(ULONG(SERIAL_EV_DSR), events);
    EXPECT_EQ(0x10u, v1.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS));
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiVirtualTest, ReadsEndAtOnceAndTheControlCodesOnlyKeepSettings)
{
    auto a = Start(VirtualAdapter());
    DriverFile v1(kVirtual1);
    ASSERT_EQ(STATUS_SUCCESS, v1.status);
    // A total timeout of 5000 ms would hold an empty read for five seconds if it were applied; the
    // unchanged clock below shows that it is not.
    SERIAL_TIMEOUTS t = {0, 0, 5000, 0, 0};
    EXPECT_EQ(STATUS_SUCCESS, v1.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    char buffer[16];
    ULONG_PTR n = 99;
    ULONGLONG before = KtNowMs();
    EXPECT_EQ(STATUS_SUCCESS, KtReadFile(v1.h, buffer, sizeof buffer, &n));
    EXPECT_EQ(0u, n);
    EXPECT_EQ(before, KtNowMs());

    ULONG rate = 7;  // no range test
    EXPECT_EQ(STATUS_SUCCESS, v1.Set(IOCTL_SERIAL_SET_BAUD_RATE, rate));
    EXPECT_EQ(7u, v1.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    SERIAL_LINE_CONTROL lc = {9, 9, 9};  // no validation
    EXPECT_EQ(STATUS_SUCCESS, v1.Set(IOCTL_SERIAL_SET_LINE_CONTROL, lc));
    SERIAL_LINE_CONTROL got = v1.Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
    EXPECT_EQ(9, got.WordLength);
    SERIAL_TIMEOUTS forever = {MAXULONG, MAXULONG, MAXULONG, 0, 0};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, v1.Set(IOCTL_SERIAL_SET_TIMEOUTS, forever));
    // The rejected set must leave the earlier timeouts in place, so the constant still reads 5000.
    EXPECT_EQ(5000u, v1.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS).ReadTotalTimeoutConstant);

    UCHAR x12[12] = {1, 0, 0, 0, 10, 0, 0, 0, 0x13};
    UCHAR one = 0;
    ULONG purge = SERIAL_PURGE_RXCLEAR;
    // The paired rows show that the input size is tested before the request itself is refused: a
    // short buffer gives STATUS_BUFFER_TOO_SMALL, a sufficient one the code's own error.
    struct Case {
        ULONG code;
        const void* in;
        ULONG inSize;
        NTSTATUS status;
    } cases[] = {
        {IOCTL_SERIAL_XOFF_COUNTER, x12, 12, STATUS_INVALID_PARAMETER},
        {IOCTL_SERIAL_XOFF_COUNTER, x12, 4, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_LSRMST_INSERT, &one, 1, STATUS_INVALID_DEVICE_REQUEST},
        {IOCTL_SERIAL_LSRMST_INSERT, nullptr, 0, STATUS_BUFFER_TOO_SMALL},
        {IOCTL_SERIAL_PURGE, &purge, 4, STATUS_SUCCESS},
        {IOCTL_SERIAL_SET_BREAK_ON, nullptr, 0, STATUS_SUCCESS},
        {IOCTL_SERIAL_IMMEDIATE_CHAR, &one, 1, STATUS_SUCCESS},
        {IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0, STATUS_SUCCESS},
        {IOCTL_USBSERIAL_GET_START_MODE, nullptr, 0, STATUS_INVALID_PARAMETER},
        {SERIAL_CODE(40), nullptr, 0, STATUS_INVALID_PARAMETER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(c.status, v1.Control(c.code, c.in, c.inSize));
    }
    UCHAR zeros[24] = {0}, out[24];
    // The 0xEE fill proves that the driver wrote the zeros itself; without it a reply that left
    // the buffer untouched could pass.
    memset(out, 0xEE, sizeof out);
    EXPECT_EQ(STATUS_SUCCESS, v1.Control(IOCTL_SERIAL_GET_COMMSTATUS, nullptr, 0, out, 20, &n));
    EXPECT_EQ(20u, n);
    EXPECT_EQ(0, memcmp(zeros, out, 20));
    EXPECT_EQ(STATUS_SUCCESS, v1.Control(IOCTL_SERIAL_GET_STATS, nullptr, 0, out, 24, &n));
    EXPECT_EQ(0, memcmp(zeros, out, 24));
    EXPECT_EQ(0u, v1.Get<ULONG>(IOCTL_SERIAL_CONFIG_SIZE));
    EXPECT_TRUE(a->Outputs().empty()) << "settings reach no output";
}

TEST_F(TiVirtualTest, ThePollRunsFromTheFirstOpenToTheLastCloseAndWaitsForAnAbsentAdapter)
{
    auto a = Start(VirtualAdapter());
    // Drops the requests made during the start, so the counts below begin at zero.
    a->Device()->Trace().Clear();
    KtSleepMs(500);
    EXPECT_EQ(0u, StatusReads(a)) << "no virtual port open, no poll";
    {
        DriverFile v1(kVirtual1);
        DriverFile v2(kVirtual2);
        ASSERT_EQ(STATUS_SUCCESS, v2.status);
        ASSERT_NE(nullptr, ext_->Record->VirtualPoll);
        size_t atOpen = StatusReads(a);
        EXPECT_EQ(2u, atOpen) << "each open reads the byte once";
        // The odd 50 ms keep the count clear of a poll's edge: polls at 100 to 1000 ms make 10. A
        // separate poll per port would make about 20.
        KtSleepMs(1050);
        EXPECT_EQ(atOpen + 10, StatusReads(a)) << "one poll every 100 ms for both ports";
        v1.Close();
        KtSleepMs(300);
        EXPECT_EQ(atOpen + 13, StatusReads(a)) << "the other port keeps it running";
        EXPECT_EQ(0, ext_->Record->OpenPorts) << "virtual ports take no part in the open-port count";
    }
    EXPECT_EQ(nullptr, ext_->Record->VirtualPoll) << "the last close ends the poll";
    size_t closed = StatusReads(a);
    KtSleepMs(1000);
    EXPECT_EQ(closed, StatusReads(a));
    {
        DriverFile v3(kVirtual3);
        ASSERT_EQ(STATUS_SUCCESS, v3.status);
        KtSleepMs(1050);
        // One read at the open plus ten polls in 1050 ms make 11.
        EXPECT_EQ(closed + 11, StatusReads(a)) << "reopening starts it again";

        // The adapter leaves: the port waits as an orphan and the poll stops; it comes back
        // with the adapter.
        Unplug(a);
        // Lets the removal settle before the count is taken, so a poll already under way cannot
        // blur the comparison.
        KtSleepMs(500);
        size_t gone = StatusReads(a);
        KtSleepMs(1000);
        EXPECT_EQ(gone, StatusReads(a));
        Plug(a);
        KtSleepMs(1000);
        // A lower bound, since the moment the poll resumes after the replug is not fixed against
        // this sleep.
        EXPECT_GE(StatusReads(a), gone + 9);
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS, Write(v3, 0x42, &n));
        EXPECT_EQ(3u, n);
    }
    std::vector<std::pair<uint8_t, uint16_t>> expected = {Out(0xC2, 0x42)};
    EXPECT_EQ(expected, a->Outputs());
}

TEST_F(TiVirtualTest, APortClosedWhileItsAdapterIsAwayLeavesThePollToTheRecord)
{
    auto a = Start(VirtualAdapter());
    {
        DriverFile v1(kVirtual1);
        ASSERT_EQ(STATUS_SUCCESS, v1.status);
        // The handle is still open here; the end of the scope closes it with the adapter already
        // gone.
        Unplug(a);
    }
    // The orphan's close ran under the port lock; the record's end freed the poll (the fixture's
    // leak report checks it), and a new adapter polls afresh.
    KtSleepMs(300);
    Plug(a);
    PADAPTER_RECORD record = nullptr;
    // PortFdos[2] is the first virtual port, after the two serial ones at 0 and 1. The condition
    // also stores the record that the lines below use.
    ASSERT_TRUE(WaitFor([&] { return (record = Record("TI0000001")) && record->PortFdos[2]; }));
    a->Device()->Trace().Clear();
    // The name is built from the port's present number, so the test does not depend on getting
    // COM7 again.
    DriverFile v1(("\\\\.\\COM" + std::to_string(record->PortFdos[2]->ComNumber)).c_str());
    ASSERT_EQ(STATUS_SUCCESS, v1.status);
    KtSleepMs(250);
    // One read at the open and polls at 100 and 200 ms make 3; an older poll still running would
    // push the count higher.
    EXPECT_EQ(3u, StatusReads(a));
}

TEST_F(TiVirtualTest, APollWhoseWorkCannotBeQueuedTriesAgainNextPeriod)
{
    auto a = Start(VirtualAdapter());
    DriverFile v1(kVirtual1);
    ASSERT_EQ(STATUS_SUCCESS, v1.status);
    ULONGLONG opened = KtNowMs();
    size_t atOpen = StatusReads(a);
    KtSleepMs(ULONG(opened + 150 - KtNowMs()));
    // Armed at 150 ms, after the first poll, and lifted at 250 ms, before the third, so the
    // failure can hit the poll at 200 ms alone.
    KtPoolFailAllocation(1);  // the work item of the poll at 200 ms
    KtSleepMs(ULONG(opened + 250 - KtNowMs()));
    KtPoolFailAllocation(0);
    EXPECT_EQ(atOpen + 1, StatusReads(a)) << "the poll at 100 ms only";
    KtSleepMs(ULONG(opened + 450 - KtNowMs()));
    // Polls at 100, 300 and 400 ms make three; the lost one is not made up for.
    EXPECT_EQ(atOpen + 3, StatusReads(a)) << "polls at 300 and 400 ms";
    v1.Close();
    // A period that failed must not keep the poll alive past the last close.
    EXPECT_EQ(nullptr, ext_->Record->VirtualPoll);
}
