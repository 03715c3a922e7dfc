// Data through TI ports against the simulated adapter: transfers and zero-length packets, flush,
// write time-outs and the endpoint halt, read time-outs with a transfer in flight, status
// notifications, the XOFF counter, an adapter that leaves and returns, removal with and without
// a status transfer in flight, and four ports at full speed both ways.
#include "driver/ti/tests/tifixture.h"

#include <cstring>

using testkit::usb::SimTiAdapter;

namespace {

// Test data that depends on position and seed. Without the i >> 8 term the bytes would repeat
// every 256, the size of a full transfer, and a lost or swapped transfer would go unseen. With
// seed 1, byte 0 is 13 and byte 256 is 14.
std::string Pattern(size_t n, unsigned seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char((i * 7 + seed * 13 + (i >> 8)) & 0xFF);
    return s;
}

class TiDataTest : public TiTest {
protected:
    // Sizes of the transfers on a bulk-out endpoint (0 for a zero-length packet).
    static std::vector<size_t> OutSizes(const std::shared_ptr<SimTiAdapter>& a, uint8_t endpoint)
    {
        char head[16];
        // The trailing space makes the prefix seven characters long, the offset at which the
        // payload is cut out below.
        snprintf(head, sizeof head, "OUT %02X ", endpoint);
        std::vector<size_t> out;
        for (auto& line : Lines(a, head)) {
            // The payload is hex pairs with single spaces between them, 3n - 1 characters for n
            // bytes, so 88 bytes are 263 characters and (263 + 1) / 3 is 88. The zero-length mark
            // needs its own case, as its five characters would count as 2.
            std::string body = line.substr(7, line.find(" ->") - 7);
            out.push_back(body == "(zlp)" ? 0 : (body.size() + 1) / 3);
        }
        return out;
    }
    // All values are in milliseconds. The multipliers are per byte requested, and a write pair
    // left at 0, 0 means that writes have no time-out.
    static void SetTimeouts(DriverFile& com, ULONG interval, ULONG multiplier, ULONG constant, ULONG writeM = 0,
                            ULONG writeC = 0)
    {
        SERIAL_TIMEOUTS t = {interval, multiplier, constant, writeM, writeC};
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    }
};

}  // namespace

TEST_F(TiDataTest, WritesGoInTransfersOf256BytesEndedByAZeroLengthPacket)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    std::string data = Pattern(600, 1);
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &n));
    EXPECT_EQ(600u, n);
    // 600 bytes split into 256 + 256 + 88, and the closing 0 is the zero-length packet.
    EXPECT_EQ((std::vector<size_t>{256, 256, 88, 0}), OutSizes(a, 0x01));
    // The write can end while bytes are still on their way through the adapter, so the line is
    // waited for before its content is compared.
    ASSERT_TRUE(WaitFor([&] { return a->PortState(0).line.size() == 600; }));
    EXPECT_EQ(data, a->PortState(0).line);
    EXPECT_EQ(600u, Context(0)->BytesSent);

    // With FastWrites no zero-length packet follows.
    USBSERIAL_PORT_FLAG_CHANGE change = {0xFFFFFFFFu, TARN_PORTFLAG_FAST_WRITES};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_USBSERIAL_MODIFY_PORT_FLAGS, change));
    // Without this the transfers of the first write would still be in the list compared below.
    a->Device()->Trace().Clear();
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &n));
    EXPECT_EQ((std::vector<size_t>{256, 256, 88}), OutSizes(a, 0x01));
}

// Both writes are queued before the flush, so the flush has to wait for them. The trace then shows
// whether it sent something of its own.
TEST_F(TiDataTest, AFlushBehindTwoWritesEndsAfterBothWithAZeroLengthTransferOfItsOwn)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    a->Device()->Trace().Clear();
    std::string one = Pattern(100, 2), two = Pattern(300, 3);
    KT_REQUEST w1, w2;
    KtStartWrite(com.h, one.data(), ULONG(one.size()), &w1);
    KtStartWrite(com.h, two.data(), ULONG(two.size()), &w2);
    EXPECT_EQ(STATUS_SUCCESS, KtFlushFile(com.h));
    // Asked right after the flush and before any wait, since a wait would hide a flush that ended
    // too early.
    EXPECT_TRUE(KtRequestDone(w1));
    EXPECT_TRUE(KtRequestDone(w2));
    ULONG_PTR n1 = 0, n2 = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(w1, 100, &n1));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(w2, 100, &n2));
    EXPECT_EQ(100u, n1);
    EXPECT_EQ(300u, n2);
    KtFreeRequest(w1);
    KtFreeRequest(w2);
    // The first write gives 100 and its zero-length packet, the second 256 + 44 and its own, and
    // the last 0 belongs to the flush.
    EXPECT_EQ((std::vector<size_t>{100, 0, 256, 44, 0, 0}), OutSizes(a, 0x01));
}

// Runs the same slow write with the service value at 1 and at 0. The time-out must halt the
// endpoint in the first pass and send no halt request in the second, and the port has to take a
// new write after both.
TEST_F(TiDataTest, AWriteTimeOutHaltsTheEndpointOrCancelsTheTransfer)
{
    for (DWORD fix : {1u, 0u}) {
        SCOPED_TRACE(fix);
        // The first pass uses the fixture as the framework set it up; the second needs a fresh
        // one, because the service value has to be in place before the adapter starts.
        if (!fix) {
            TearDown();
            SetUp();
        }
        SetServiceValue("MSHighSpeedHubFix", fix);
        auto a = Start();
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        // At 300 baud with ten bits a byte the line carries about 30 bytes a second, so only some
        // three bytes leave in the 100 ms below and the last 88 bytes find no room in time.
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(300)));
        SetTimeouts(com, 0, 0, 0, 0, 100);
        a->Device()->Trace().Clear();
        // 512 bytes fill the adapter's buffer; the third transfer waits for the slow line.
        std::string data = Pattern(600, 4);
        ULONG_PTR n = 0;
        NTSTATUS status = KtWriteFile(com.h, data.data(), ULONG(data.size()), &n);
        // The last field is the endpoint, 0001 for the bulk-out endpoint of the first port.
        EXPECT_EQ(fix ? 1u : 0u, Lines(a, "CTRL 02 03 0000 0001").size()) << "SET_FEATURE(ENDPOINT_HALT)";
        // With the halt the count is exact: the two transfers the adapter took, 256 + 256. Without
        // it a time-out and a success are both accepted, and the count is not checked.
        if (fix) {
            EXPECT_EQ(STATUS_TIMEOUT, status);
            EXPECT_EQ(512u, n);
        } else {
            EXPECT_TRUE(status == STATUS_TIMEOUT || status == STATUS_SUCCESS) << std::hex << status;
        }
        // The port goes on: the halted or reset pipe takes the next write.
        a->SetStuckBusy(0, false);
        // The write limit is taken away first, so the short write below can wait for room however
        // long the old bytes need.
        SetTimeouts(com, 0, 0, 0, 0, 0);
        EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
        // A write sent while a pipe reset is pending would test the reset's timing and not the
        // recovered pipe.
        ASSERT_TRUE(WaitFor([&] { return TiPortOf(Context(0))->PipeResetsPending <= 0; }));
        EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "xyz", 3, &n));
        EXPECT_EQ(3u, n);
    }
}

TEST_F(TiDataTest, ReadTimersWithATransferInFlightEndTheReadThroughTheReceiveFlush)
{
    // Set before the start. With 20 ms the floor for the read interval is 30 ms, which the first
    // part relies on.
    SetServiceValue("TI_DMA_Timeout_MS", 20);
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));

    // An interval of 5 ms acts as 30: three bytes, then silence.
    SetTimeouts(com, 5, 0, 0);
    a->Device()->Trace().Clear();
    a->LineInput(0, "abc");
    char buffer[16] = {};
    ULONG_PTR n = 0;
    // The clock is read after the bytes were put on the line, so the 30 ms checked below cannot
    // include time spent before the read.
    ULONGLONG before = KtNowMs();
    // A read that times out still hands over the bytes that came before the silence, here three of
    // ten.
    EXPECT_EQ(STATUS_TIMEOUT, KtReadFile(com.h, buffer, 10, &n));
    EXPECT_EQ(3u, n);
    EXPECT_EQ(std::string("abc"), std::string(buffer, 3));
    EXPECT_GE(KtNowMs() - before, 30u);
    EXPECT_FALSE(Requests(a, 0x80).empty()) << "the receive flush ended the transfer in flight";

    // The total time-out with nothing arriving.
    SetTimeouts(com, 0, 0, 50);
    a->Device()->Trace().Clear();
    before = KtNowMs();
    // The total is 0 ms for each of the 10 bytes plus the constant 50.
    EXPECT_EQ(STATUS_TIMEOUT, KtReadFile(com.h, buffer, 10, &n));
    EXPECT_EQ(0u, n);
    EXPECT_GE(KtNowMs() - before, 50u);
    // Exactly one flush: the read must end through a single receive flush and not repeat it.
    EXPECT_EQ(1u, Requests(a, 0x80).size());

    // MAXULONG, 0, 0 returns at once with what the ring holds, also nothing.
    SetTimeouts(com, MAXULONG, 0, 0);
    EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 10, &n));
    EXPECT_EQ(0u, n);
}

TEST_F(TiDataTest, StatusNotificationsReachTheirPorts)
{
    auto a = Start();
    DriverFile com5("\\\\.\\COM5");
    DriverFile com6("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    ASSERT_EQ(STATUS_SUCCESS, com6.status);
    // Reading the status also clears the error bits, so a call that sees an error uses it up. That
    // is why the later checks for 0 hold without any reset between them.
    auto errors = [&] { return com5.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS).Errors; };
    // Overrun: reported at once.
    a->Notify(0x33, 0x01);
    // In a notification's first byte the high digit less 3 is the port index and the low digit is
    // the code: 0x33 is index 0 with code 3, 0x44 is index 1 with code 4, 0x35 is index 0 with
    // code 5.
    ASSERT_TRUE(WaitFor([&] { return errors() == ULONG(SERIAL_ERROR_OVERRUN); }));
    // Parity: held for the next received byte.
    a->Notify(0x33, 0x02);
    // Gives the notification time to arrive, so that the 0 below means held back and not merely
    // late.
    KtSleepMs(20);
    EXPECT_EQ(0u, errors());
    EXPECT_TRUE(TiPortOf(Context(0))->LineStatusPending);
    a->LineInput(0, "p");
    // The wait looks at the pending mark rather than at the errors, since polling the errors would
    // clear the one that the next line checks.
    ASSERT_TRUE(WaitFor([&] { return !TiPortOf(Context(0))->LineStatusPending; }));
    EXPECT_EQ(ULONG(SERIAL_ERROR_PARITY), errors());
    // Modem status of port index 1.
    a->Notify(0x44, 0xB0);
    ASSERT_TRUE(WaitFor([&] { return com6.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS) == 0xB0; }));
    // The peer's modem lines and a break on port index 0's line.
    a->SetModemStatus(0, 0x31);
    // The line states sit in the high four bits, and the 0x01 that was set along with them is not
    // reported.
    ASSERT_TRUE(WaitFor([&] { return com5.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS) == 0x30; }));
    a->Break(0);
    // Like the parity error, the break is followed by a byte so that it can be reported with that
    // byte.
    a->LineInput(0, "b");
    ASSERT_TRUE(WaitFor([&] { return errors() == ULONG(SERIAL_ERROR_BREAK); }));
    // Code 5 changes nothing; the status transfer goes on.
    size_t transfers = Lines(a, "IN 85").size();
    a->Notify(0x35, 0xFF);
    // The transfers were counted before the notification was sent. One more in the trace shows
    // that the notification was taken and the transfer was sent again.
    ASSERT_TRUE(WaitFor([&] { return Lines(a, "IN 85").size() == transfers + 1; }));
    EXPECT_EQ(0xB0u, com6.Get<ULONG>(IOCTL_SERIAL_GET_MODEMSTATUS));
    EXPECT_EQ(0u, errors());
}

TEST_F(TiDataTest, TheXoffCounterEndsOnItsCountAWriteOrItsTimeOut)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    // Time-out in milliseconds, number of received bytes to count, and the character to send
    // first. The requests below pass 12 bytes, the structure with its padding.
    SERIAL_XOFF_COUNTER x = {1000, 10, 0x13};
    KT_REQUEST r;
    ULONG_PTR n = 0;
    // Ten bytes received.
    KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r);
    // The character on the line shows that the counter request is under way before the bytes it
    // should count are fed in.
    ASSERT_TRUE(WaitFor([&] { return a->PortState(0).line == "\x13"; }));
    a->LineInput(0, "0123456789");
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
    // A write behind it.
    KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r);
    // The line still holds the character of the first round, so the second one brings it to two
    // bytes.
    ASSERT_TRUE(WaitFor([&] { return a->PortState(0).line.size() == 2; }));
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "w", 1, &n));
    EXPECT_EQ(STATUS_SERIAL_MORE_WRITES, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
    // Its own time-out.
    x.Timeout = 50;
    KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r);
    // The wait of 500 ms is far longer than the 50 ms limit, so the status comes from the counter
    // and not from the wait.
    EXPECT_EQ(STATUS_SERIAL_COUNTER_TIMEOUT, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
    // A count of zero is refused outright instead of ending at once.
    x.Counter = 0;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Control(IOCTL_SERIAL_XOFF_COUNTER, &x, 12));
}

TEST_F(TiDataTest, AReadAndAWriteWaitWhileTheAdapterIsAwayAndGoOnWhenItReturns)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    char buffer[16] = {};
    KT_REQUEST read;
    // Started before the unplug with nothing to read, so the request is surely pending when the
    // adapter goes. Its buffer must live until the wait near the end.
    KtStartRead(com.h, buffer, 6, &read);
    Unplug(a);
    EXPECT_FALSE(KtRequestDone(read));
    // Settings made while the adapter is away are kept and sent by the restore.
    SERIAL_HANDFLOW h = {SERIAL_DTR_HANDSHAKE, SERIAL_RTS_HANDSHAKE, 10, 10};
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, h));
    KT_REQUEST write;
    KtStartWrite(com.h, "while away", 10, &write);
    // Enough time for a write that wrongly failed or went through to show itself.
    KtSleepMs(50);
    EXPECT_FALSE(KtRequestDone(write));
    a->Device()->Trace().Clear();
    Plug(a);
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(write, 2000, &n));
    EXPECT_EQ(10u, n);
    // The text is searched for rather than compared with the whole line, so other bytes on the
    // line would not matter.
    ASSERT_TRUE(WaitFor([&] { return a->PortState(0).line.find("while away") != std::string::npos; }));
    // The flag word is sent high byte first. The casts keep a byte of 0x80 or more from being
    // sign-extended into the upper half.
    uint16_t flags = uint16_t((uint8_t(a->PortState(0).config[2]) << 8) | uint8_t(a->PortState(0).config[3]));
    EXPECT_EQ(0x0801, flags & 0x0801) << "the handshake set while away went out with the restore";
    a->LineInput(0, "return");
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(read, 2000, &n));
    EXPECT_EQ(6u, n);
    EXPECT_EQ(std::string("return"), std::string(buffer, 6));
    KtFreeRequest(read);
    KtFreeRequest(write);
}

TEST_F(TiDataTest, QueryRemoveStopsTheStatusTransferInFlightAndRemovalAfterAnUnplugDoesNotWait)
{
    auto a = Start();
    {
        // The inner block closes the port before the removal is asked for, while the status
        // transfer stays in flight.
        DriverFile com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
    }
    KtDrain();
    ASSERT_EQ(1u, Lines(a, "IN 85").size());
    // Taken while the extension still exists; after the removal ext_ must not be read.
    PDEVICE_OBJECT pdo = ext_->PhysicalDevice;
    EXPECT_EQ(STATUS_SUCCESS, KtQueryRemoveDevice(pdo));
    auto lines = Lines(a, "IN 85");
    // Still a single line, now marked as cancelled: the transfer was stopped and no new one was
    // sent after it.
    ASSERT_EQ(1u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("CANCELLED")) << lines[0];
    KtWaitPnpIdle();
    EXPECT_EQ(nullptr, AdapterNumber(1)) << "the removal went through";
    Unplug(a);
    // A second adapter: its status transfer ends with the unplug's abort, and the removal that
    // follows finds nothing to stop.
    auto b = MakeAdapter();
    Plug(b, 0, {2});
    PADAPTER_RECORD record = Record("TI0000001");
    ASSERT_TRUE(record && record->PortFdos[0]);
    {
        // The COM number is read from the record, since the second adapter need not get the
        // numbers of the first.
        DriverFile com(("\\\\.\\COM" + std::to_string(record->PortFdos[0]->ComNumber)).c_str());
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        // Unplugged with the handle still open, so the handle's close at the end of this block
        // comes after the adapter has gone.
        Unplug(b);
    }
    KtDrain();
    EXPECT_EQ(nullptr, AdapterNumber(1));
}

TEST_F(TiDataTest, FourPortsAt460800BothWaysCarryEveryByteOnceInOrder)
{
    auto a = Start();
    std::vector<std::unique_ptr<DriverFile>> ports;
    const size_t size = 6000;
    std::vector<std::string> out, in;
    for (int p = 0; p < 4; p++) {
        ports.emplace_back(new DriverFile(("\\\\.\\COM" + std::to_string(5 + p)).c_str()));
        ASSERT_EQ(STATUS_SUCCESS, ports[p]->status);
        EXPECT_EQ(STATUS_SUCCESS, ports[p]->Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(460800)));
        // All zero means no read time-out: a read ends only when all 6000 bytes are there.
        SetTimeouts(*ports[p], 0, 0, 0);
        // Eight different seeds, so a byte that strays to another port or into the other direction
        // does not match.
        out.push_back(Pattern(size, 10 + p));
        in.push_back(Pattern(size, 20 + p));
    }
    std::vector<KT_REQUEST> writes(4), reads(4);
    // Sized before the first read starts, because the reads keep pointers into these strings and a
    // later resize could move them.
    std::vector<std::string> got(4, std::string(size, '\0'));
    for (int p = 0; p < 4; p++) {
        KtStartWrite(ports[p]->h, out[p].data(), ULONG(size), &writes[p]);
        KtStartRead(ports[p]->h, &got[p][0], ULONG(size), &reads[p]);
        a->LineInput(p, in[p]);
    }
    for (int p = 0; p < 4; p++) {
        ULONG_PTR n = 0;
        EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(writes[p], 10000, &n));
        EXPECT_EQ(size, n);
        EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(reads[p], 10000, &n));
        EXPECT_EQ(size, n);
        KtFreeRequest(writes[p]);
        KtFreeRequest(reads[p]);
        EXPECT_EQ(in[p], got[p]) << "port " << p;
        // Waits for at least the full size and then compares the whole line, so surplus bytes fail
        // as well as missing ones.
        ASSERT_TRUE(WaitFor([&] { return a->PortState(p).line.size() >= size; }));
        EXPECT_EQ(out[p], a->PortState(p).line) << "port " << p;
    }
    EXPECT_TRUE(a->Faults().empty());
}

TEST_F(TiDataTest, AWriteTimeOutBeyond32BitsDoesNotWrapIntoAShortOne)
{
    auto a = Start();
    DriverFile com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(1200)));
    // 1024 bytes x 2^22 ms is 2^32 ms: in 32 bits the time-out would be 0, then the 20 ms floor.
    SetTimeouts(com, 0, 0, 0, 1u << 22, 0);
    std::string data = Pattern(1024, 5);
    ULONG_PTR n = 0;
    // At 1200 baud the line carries about 120 bytes a second. With 512 bytes in the adapter's
    // buffer the other 512 need some four seconds, so a wrapped 20 ms time-out would surely cut
    // this write short.
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &n));
    EXPECT_EQ(1024u, n);
}
