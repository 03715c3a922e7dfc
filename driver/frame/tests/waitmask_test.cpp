// Wait masks and status events: modem and line status as a table on a port context, and the
// pending wait through a port's handle.
#include "driver/frame/tests/recordingfamily.h"

namespace {

// Checks how status bytes turn into events, escapes and error counts, and how those events reach
// an application. The table test feeds a bare port context and compares what was latched, counted
// and put in the ring, which this helper prints as hex. The other tests open COM5 on a plugged
// adapter, set a mask, start a wait and then end it by a status byte, a new mask, a cancel, a
// close or an unplug. The mask has to be set first, since a wait without one is refused.
std::string Hex(const RECEIVE_RING& ring)
{
    std::string out;
    // Reading from a copy moves only the copy's position, so the context's own ring keeps its
    // bytes.
    RECEIVE_RING copy = ring;
    UCHAR b;
    while (RingBufferGet(&b, 1, &copy)) {
        char t[4];
        snprintf(t, sizeof t, out.empty() ? "%02X" : " %02X", b);
        out += t;
    }
    return out;
}

class StatusEventsTest : public FrameTest {};

TEST_F(StatusEventsTest, ModemAndLineStatusBecomeErrorsEscapesAndEvents)
{
    struct Case {
        const char* what;
        ULONG mask;
        UCHAR escape;
        ULONG handshake;
        ULONG fill;  // bytes already in the 2048-byte ring
        bool line;   // line status (else modem status)
        UCHAR value;
        bool withChar;
        UCHAR ch;
        ULONG latched;
        std::string ring;  // what was added, in hex
        ULONG errors;
        ULONG counts[4];  // break, overrun, parity, framing
        // Compared for modem cases only.
        UCHAR modemAfter;
        ULONG hold;
    };
    const ULONG all = SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RING | SERIAL_EV_RLSD | SERIAL_EV_BREAK | SERIAL_EV_ERR;
    // In a modem byte the low four bits are changes and the high four are levels: 0x11 is a CTS
    // change with CTS high, so 0x10 is kept and CTS is latched if the mask has it. An escape adds
    // FF 03 and the byte, but only with 7 bytes free: a fill of 2041 leaves 7 and works, 2042
    // leaves 6 and adds nothing. In a line byte, break hides framing: 0x18 counts one break and no
    // framing error. Errors are counted whatever the mask says.
    const Case cases[] = {
        {"CTS rises", SERIAL_EV_CTS, 0, 0, 0, false, 0x11, false, 0, SERIAL_EV_CTS, "", 0, {0, 0, 0, 0}, 0x10, 0},
        {"CTS rises, mask without it", SERIAL_EV_DSR, 0, 0, 0, false, 0x11, false, 0, 0, "", 0, {0, 0, 0, 0}, 0x10, 0},
        {"every modem change", all, 0, 0, 0, false, 0xFF, false, 0,
         SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RING | SERIAL_EV_RLSD, "", 0, {0, 0, 0, 0}, 0xF0, 0},
        {"no mask, nothing latched", 0, 0, 0, 0, false, 0x0F, false, 0, 0, "", 0, {0, 0, 0, 0}, 0x00, 0},
        {"DSR change with LSRMST", SERIAL_EV_DSR, 0xFF, 0, 0, false, 0x22, false, 0, SERIAL_EV_DSR, "FF 03 22", 0,
         {0, 0, 0, 0}, 0x20, 0},
        {"DSR change, 7 bytes free", SERIAL_EV_DSR, 0xFF, 0, 2041, false, 0x22, false, 0, SERIAL_EV_DSR, "FF 03 22", 0,
         {0, 0, 0, 0}, 0x20, 0},
        {"DSR change, 6 bytes free", SERIAL_EV_DSR, 0xFF, 0, 2042, false, 0x22, false, 0, SERIAL_EV_DSR, "", 0,
         {0, 0, 0, 0}, 0x20, 0},
        {"no change, no escape", 0, 0xFF, 0, 0, false, 0x30, false, 0, 0, "", 0, {0, 0, 0, 0}, 0x30, 0},
        {"DSR sensitivity, DSR low", 0, 0, SERIAL_DSR_SENSITIVITY, 0, false, 0x02, false, 0, 0, "", 0, {0, 0, 0, 0},
         0x00, SERIAL_RX_DSR_HOLD},
        {"DSR sensitivity, DSR high", 0, 0, SERIAL_DSR_SENSITIVITY, 0, false, 0x22, false, 0, 0, "", 0, {0, 0, 0, 0},
         0x20, 0},
        {"framing with break", all, 0, 0, 0, true, 0x18, false, 0, SERIAL_EV_BREAK, "", SERIAL_ERROR_BREAK,
         {1, 0, 0, 0}, 0, 0},
        {"overrun with break", all, 0, 0, 0, true, 0x12, false, 0, SERIAL_EV_BREAK | SERIAL_EV_ERR, "",
         SERIAL_ERROR_BREAK | SERIAL_ERROR_OVERRUN, {1, 1, 0, 0}, 0, 0},
        {"overrun, parity, framing", all, 0, 0, 0, true, 0x0E, false, 0, SERIAL_EV_ERR, "",
         SERIAL_ERROR_OVERRUN | SERIAL_ERROR_PARITY | SERIAL_ERROR_FRAMING, {0, 1, 1, 1}, 0, 0},
        {"parity, mask without errors", SERIAL_EV_BREAK, 0, 0, 0, true, 0x04, false, 0, 0, "", SERIAL_ERROR_PARITY,
         {0, 0, 1, 0}, 0, 0},
        {"character, no escape", 0, 0, 0, 0, true, 0x04, true, 0x41, 0, "41", SERIAL_ERROR_PARITY, {0, 0, 1, 0}, 0, 0},
        {"character with escape", 0, 0xFF, 0, 0, true, 0x08, true, 0x41, 0, "FF 01 08 41", SERIAL_ERROR_FRAMING,
         {0, 0, 0, 1}, 0, 0},
        {"no character with escape", 0, 0xFF, 0, 0, true, 0x02, false, 0, 0, "FF 02 02", SERIAL_ERROR_OVERRUN,
         {0, 1, 0, 0}, 0, 0},
        {"character with escape, ring short", 0, 0xFF, 0, 2042, true, 0x08, true, 0x41, 0, "", SERIAL_ERROR_FRAMING,
         {0, 0, 0, 1}, 0, 0},
    };
    for (const Case& c : cases) {
        PORT_OPEN_CONTEXT ctx;
        // A zeroed context has no pending wait, so events stay in LatchedEvents where they can be
        // compared.
        memset(&ctx, 0, sizeof ctx);
        ASSERT_EQ(STATUS_SUCCESS, RingBufferInit(&ctx.Ring, RECEIVE_RING_DEFAULT_SIZE));
        std::string filler(c.fill, 'x');
        // The filler only sets how much room is left for the escape.
        RingBufferPut(reinterpret_cast<const UCHAR*>(filler.data()), c.fill, &ctx.Ring);
        UCHAR skip[2048];
        ctx.WaitMask = c.mask;
        ctx.EscapeChar = c.escape;
        ctx.HandFlow.ControlHandShake = c.handshake;
        if (c.line)
            LineStatusToEvents(&ctx, c.withChar, c.value, c.ch);
        else
            ModemStatusToEvents(&ctx, c.value);
        // Takes the filler out again, so that the hex shows just what the status call added.
        RingBufferGet(skip, c.fill, &ctx.Ring);
        EXPECT_EQ(c.latched, ctx.LatchedEvents) << c.what;
        EXPECT_EQ(c.ring, Hex(ctx.Ring)) << c.what;
        EXPECT_EQ(c.errors, ctx.ErrorBits) << c.what;
        EXPECT_EQ(c.counts[0], ctx.BreakCount) << c.what;
        EXPECT_EQ(c.counts[1], ctx.OverrunCount) << c.what;
        EXPECT_EQ(c.counts[2], ctx.ParityCount) << c.what;
        EXPECT_EQ(c.counts[3], ctx.FramingCount) << c.what;
        // A character counts as received even when the ring had no room for it, as in the last
        // case.
        EXPECT_EQ(c.withChar ? 1u : 0u, ctx.BytesReceived) << c.what;
        if (!c.line) {
            EXPECT_EQ(c.modemAfter, ctx.ModemStatus) << c.what;
        }
        EXPECT_EQ(c.hold, ctx.RxHoldReasons) << c.what;
        RingBufferFree(&ctx.Ring);
    }
}

NTSTATUS SetMask(KT_HANDLE h, ULONG mask)
{
    ULONG_PTR n;
    return KtDeviceIoControl(h, TEST_IOCTL_SERIAL_SET_WAIT_MASK, &mask, sizeof mask, nullptr, 0, &n);
}

// A wait started on construction. The driver's answer goes into the events member, so the object
// has to stay in place until the request has ended; the odd start value tells a written 0 from an
// untouched buffer.
struct Wait {
    ULONG events = 0xDEAD;
    KT_REQUEST request = nullptr;
    NTSTATUS started;
    explicit Wait(KT_HANDLE h)
    {
        started = KtStartDeviceIoControl(h, TEST_IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events, &request);
    }
    ~Wait() { KtFreeRequest(request); }
    // Waits up to 1000 ms, so a request that does not end fails the test instead of hanging it.
    NTSTATUS Result(ULONG_PTR* info = nullptr) { return KtWaitRequest(request, 1000, info); }
};

TEST_F(StatusEventsTest, WaitsOnTheMaskThroughAPortHandle)
{
    Load();
    auto adapter = MakeAdapter(u"TW000600");
    Plug(adapter);
    Handle com5("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    // COM5 is the adapter's first port; its context lets the test feed line status without a
    // transfer.
    PPORT_OPEN_CONTEXT ctx = Record("TW000600")->Contexts[0];

    {
        // No mask has been set since the open, so there is nothing to wait for.
        Wait zero(com5.h);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, zero.started);
    }
    ASSERT_EQ(STATUS_SUCCESS, SetMask(com5.h, SERIAL_EV_CTS | SERIAL_EV_BREAK));
    {
        Wait first(com5.h);
        EXPECT_EQ(STATUS_PENDING, first.started);
        // One wait per port: the second is refused and the first stays pending.
        Wait second(com5.h);
        EXPECT_EQ(STATUS_INVALID_PARAMETER, second.started);
        // A new mask ends the pending wait with no events.
        ASSERT_EQ(STATUS_SUCCESS, SetMask(com5.h, SERIAL_EV_BREAK));
        ULONG_PTR info = 0;
        EXPECT_EQ(STATUS_SUCCESS, first.Result(&info));
        // The answer is one ULONG, so 4 bytes are returned even though no event occurred.
        EXPECT_EQ(4u, info);
        EXPECT_EQ(0u, first.events);
    }
    {
        Wait w(com5.h);
        ASSERT_EQ(STATUS_PENDING, w.started);
        // Break arrives together with a framing error; only the break is reported, and it
        // completes the pending wait from inside this call.
        LineStatusToEvents(ctx, FALSE, SERIAL_LSR_BI | SERIAL_LSR_FE, 0);
        EXPECT_EQ(STATUS_SUCCESS, w.Result());
        EXPECT_EQ(ULONG(SERIAL_EV_BREAK), w.events);
    }
    {
        // Events latched before the wait complete it at once.
        LineStatusToEvents(ctx, FALSE, SERIAL_LSR_BI, 0);
        Wait w(com5.h);
        EXPECT_EQ(STATUS_SUCCESS, w.Result());
        EXPECT_EQ(ULONG(SERIAL_EV_BREAK), w.events);
    }
    {
        Wait w(com5.h);
        // Pending again, which shows that the previous wait used up the latched break.
        ASSERT_EQ(STATUS_PENDING, w.started);
        EXPECT_TRUE(KtCancelRequest(w.request));
        EXPECT_EQ(STATUS_CANCELLED, w.Result());
    }
    // Every way of ending a wait, the cancel included, has to clear the context's slot, or the
    // next wait would be refused.
    EXPECT_EQ(nullptr, ctx->WaitIrp);
}

// The recording family opens the port with CTS, DSR and DCD high. Unplugging drops all three, and
// since the mask has each of them, the one pending wait ends with the three events together.
TEST_F(StatusEventsTest, ADepartureDropsTheLinesAWaitingApplicationWatches)
{
    Load();
    auto adapter = MakeAdapter(u"TW000601");
    Plug(adapter);
    Handle com5("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, SetMask(com5.h, SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RLSD));
    Wait w(com5.h);
    ASSERT_EQ(STATUS_PENDING, w.started);
    Unplug(adapter);
    EXPECT_EQ(STATUS_SUCCESS, w.Result());
    EXPECT_EQ(ULONG(SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RLSD), w.events);
}

TEST_F(StatusEventsTest, ClosingThePortEndsItsPendingRequests)
{
    Load();
    auto adapter = MakeAdapter(u"TW000602");
    Plug(adapter);
    Handle com5("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, SetMask(com5.h, SERIAL_EV_CTS));
    Wait w(com5.h);
    ASSERT_EQ(STATUS_PENDING, w.started);
    KT_REQUEST notify = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    // Closes the handle while both requests are outstanding. The request objects outlive it, so
    // their status can still be read, and Close clears the holder's handle so that its destructor
    // does not close it twice.
    com5.Close();
    EXPECT_EQ(STATUS_CANCELLED, w.Result());
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(notify, 1000, nullptr));
    KtFreeRequest(notify);
}

TEST_F(StatusEventsTest, ACancelledNotificationMakesRoomForTheNext)
{
    Load();
    auto adapter = MakeAdapter(u"TW000603");
    Plug(adapter);
    Handle com5("\\\\.\\COM5");
    KT_REQUEST notify = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    EXPECT_TRUE(KtCancelRequest(notify));
    // Starts at 9 to show that the cancel sets the returned length to 0.
    ULONG_PTR info = 9;
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(notify, 1000, &info));
    EXPECT_EQ(0u, info);
    KtFreeRequest(notify);
    // Pending rather than refused: the cancelled request no longer occupies the port's
    // notification slot.
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    Unplug(adapter);
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(notify, 1000, nullptr));
    KtFreeRequest(notify);

    // With DisablePnp in the port's flags the notification ends at once.
    PADAPTER_RECORD record = Record("TW000603");
    // The record and its port context are still reachable after the unplug while com5 is open. The
    // flag is set on this opening's context only.
    record->Contexts[0]->RunFlags |= PORT_FLAG_DISABLE_PNP;
    ASSERT_EQ(STATUS_SUCCESS, KtStartDeviceIoControl(com5.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0, &notify));
    KtFreeRequest(notify);
}

}  // namespace
