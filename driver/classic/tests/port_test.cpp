// Classic ports opened through the kernel layer: the open and close commands and their
// replies, the line settings sent at the open and by the standard serial codes, the internal
// codes of a driver stacked above, and the private codes of the adapter device and the port.
#include "driver/classic/tests/classicfixture.h"
#include "platform/registry/registry.h"

#include <algorithm>
#include <cstring>
#include <deque>

using testkit::usb::SimClassicAdapter;

namespace {

using File = DriverFile;

// Shared ground for the port tests. Start() brings up one simulated adapter with the driver
// loaded, and ext_ then gives the tests a direct view of the driver's own state beside what the
// adapter recorded. Port indexes count from 0 while COM names start at 5, so index 0 is COM5 and
// index 3 is COM8. Tests that loop over cases call TearDown() and SetUp() themselves so that no
// state passes from one case to the next.
class ClassicPortTest : public ClassicTest {
protected:
    // The order matters: Load() comes before RegisterPorts(), which hands out driver_, and both
    // come before Plug(), so that the port devices find a driver when they appear. The options are
    // taken by value because bootType is overwritten here whatever the caller passed. The null
    // check is an EXPECT because gtest's ASSERT macros cannot be used in a function that returns a
    // value.
    std::shared_ptr<SimClassicAdapter> Start(SimClassicAdapter::Options o = SimClassicAdapter::Options())
    {
        o.bootType = 0;
        Load();
        RegisterPorts();
        auto a = MakeAdapter(o);
        Plug(a);
        ext_ = AdapterNumber(1);
        EXPECT_NE(nullptr, ext_);
        return a;
    }
    // Adapters without EEPROM descriptors have ports of their own hardware id.
    void RegisterPorts() { KtRegisterDeviceDriver("TARNWICK_ZARK_PORT", driver_, "{4d36e978-e325-11ce-bfc1-08002be10318}"); }
    // Looks the context up afresh on each call, because the slot is null while the port is closed
    // and is filled again by the next open. Do not dereference the result after a close or a
    // failed open. ext_ must have been set first.
    PPORT_OPEN_CONTEXT Context(ULONG port) { return ext_->Record->Contexts[port]; }
    // Commands sent on the bulk-out pipe since the trace was last cleared, as hex text.
    static std::vector<std::string> Sent(const std::shared_ptr<SimClassicAdapter>& a)
    {
        // A trace line reads "OUT 02 98 80 -> ..."; skipping the 7 characters of the prefix and
        // stopping before the arrow leaves "98 80". A line without an arrow is taken to its end.
        std::vector<std::string> out;
        for (auto& line : Lines(a, "OUT 02 "))
            out.push_back(line.substr(7, line.find(" ->") == std::string::npos ? std::string::npos : line.find(" ->") - 7));
        return out;
    }
    // Null until Start() has run, or until a test that plugs its adapter by hand has set it.
    // Context() dereferences it without a check.
    PUSBSERIAL_DEVICE_EXTENSION ext_ = nullptr;
};

}  // namespace

// Follows one port through open, a changed rate, close and a second open. The adapter's view is
// checked beside the driver's, so a setting that was stored but not sent, or sent but not stored,
// shows up.
TEST_F(ClassicPortTest, OpenSendsTheOpenCommandAndTheSavedLineSettingsAndCloseDrains)
{
    auto a = Start();
    {
        // The braces give the handle its lifetime: the port closes when com goes out of scope, and
        // the checks after the block look at what that close sent.
        File com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        KtDrain();
        auto p = a->PortState(0);
        EXPECT_TRUE(p.open);
        ASSERT_FALSE(p.extended.empty());
        // The number after "open" is the low byte of the port's flag word, not a port index. No
        // flags are configured here, so it is 00.
        EXPECT_EQ("open 00", p.extended[0]);
        // 9600,n,8,1 with DTR and RTS control; the open reply's buffer of (3 + 1) x 64 bytes.
        EXPECT_EQ(24, p.dll);
        // The divisor is 230400 / rate, so 9600 baud gives 24, which fits the low register and
        // leaves the high one at 0.
        EXPECT_EQ(0, p.dlm);
        // In 16550 terms 0x03 is eight data bits, one stop bit and no parity.
        EXPECT_EQ(0x03, p.lcr);
        // 0x0B is DTR (0x01), RTS (0x02) and the OUT2 bit (0x08). The last one stays set in the
        // other tests too when DTR and RTS are off, where the register reads 0x08.
        EXPECT_EQ(0x0B, p.mcr);
        EXPECT_EQ(0x11, p.xon);
        EXPECT_EQ(0x13, p.xoff);
        // FullTxCredit is the size of the adapter's transmit buffer and TxCredit the part still
        // free. They are equal here because no data has been written yet.
        EXPECT_EQ(256u, Context(0)->FullTxCredit);
        EXPECT_EQ(256u, Context(0)->TxCredit);
        EXPECT_EQ(1, ext_->Record->OpenPorts);
        EXPECT_EQ(9600u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
        // Changes the rate as the last act before the close, so that the second open can show
        // whether the setting outlived the port context.
        com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(19200));
    }
    KtDrain();
    auto p = a->PortState(0);
    EXPECT_FALSE(p.open);
    // Guards the size() - 2 index in the next check.
    ASSERT_GE(p.extended.size(), 2u);
    // The drain has to come before the close command, so that bytes still in the adapter's buffer
    // can reach the line first.
    EXPECT_EQ("drain 00", p.extended[p.extended.size() - 2]);
    EXPECT_EQ("close 00", p.extended.back());
    EXPECT_EQ(0, ext_->Record->OpenPorts);
    // The context goes away with the close, so the rate read after the next open must have been
    // kept somewhere else.
    EXPECT_EQ(nullptr, Context(0));
    // The next open starts where the last one ended.
    File again("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, again.status);
    EXPECT_EQ(19200u, again.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    // 230400 / 19200 = 12: the kept rate is also sent to the adapter and not merely reported to
    // the application.
    EXPECT_EQ(12, a->PortState(0).dll);
    EXPECT_TRUE(a->Faults().empty());
}

// An adapter that lacks the open command gives no reply from which the driver could learn the
// buffer size, so the port has to start with a fixed credit of 64 bytes, although this adapter's
// buffers are the same as in the test above.
TEST_F(ClassicPortTest, WithoutTheOpenCapabilityAPortOpensAtOnceWith64BytesOfCredit)
{
    SimClassicAdapter::Options o;
    // With these three bits cleared the driver may send neither the open, the close nor the drain
    // command, and the checks cover all three.
    o.capabilities &= ~(0x0001u | 0x0002u | 0x0004u);
    auto a = Start(o);
    File com("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    EXPECT_EQ(64u, Context(1)->TxCredit);
    EXPECT_EQ(64u, Context(1)->FullTxCredit);
    // The list may hold other extended commands, so the test asks that the first one is not an
    // open instead of asking for an empty list. The emptiness test comes first because it protects
    // the index.
    EXPECT_TRUE(a->PortState(1).extended.empty() || a->PortState(1).extended[0] != "open 00");
    com.Close();
    KtDrain();
    // The close has to finish without its usual commands as well, so the list is read again after
    // the handle has gone.
    for (auto& e : a->PortState(1).extended)
        EXPECT_TRUE(e != "close 00" && e != "drain 00") << e;
}

// An open waits for the adapter's reply, and one that does not come must undo everything the open
// had set up. The second half shows this by opening the same port again.
TEST_F(ClassicPortTest, AnOpenWithoutReplyTimesOutAndLeavesThePortClosedForTheNext)
{
    SimClassicAdapter::Options o;
    o.openReply = false;
    auto a = Start(o);
    ULONGLONG start = KtNowMs();
    {
        File com("\\\\.\\COM5");
        EXPECT_EQ(STATUS_IO_TIMEOUT, com.status);
    }
    ULONGLONG took = KtNowMs() - start;
    // The wait for the reply is 500 ms; the upper bound leaves 200 ms for the rest of the failed
    // open and would catch a second full wait.
    EXPECT_GE(took, 500u);
    EXPECT_LT(took, 700u);
    // Neither a context nor a count may stay behind. A leftover count would make the adapter look
    // in use, and a leftover context would stand in the way of the next open.
    EXPECT_EQ(nullptr, Context(0));
    EXPECT_EQ(0, ext_->Record->OpenPorts);
    // From here on the adapter answers, so the next open differs from the failed one in nothing
    // but the reply.
    a->SetOpenReply(true);
    File com("\\\\.\\COM5");
    EXPECT_EQ(STATUS_SUCCESS, com.status);
    // Exactly 1: the failed open has not been counted beside the successful one.
    EXPECT_EQ(1, ext_->Record->OpenPorts);
}

// Does its own setup instead of calling Start(), because Start() plugs the adapter at once and the
// flag words have to be in the registry before that.
TEST_F(ClassicPortTest, TheOpenCommandCarriesTheLowByteOfThePortsFlagWord)
{
    Load();
    RegisterPorts();
    // PortFlags of the adapter: port 1 0x2105 (low byte 0x05), port 2 0x0300.
    HKEY h;
    // The last part of the key is the adapter's serial number, the same text that
    // IOCTL_USBSERIAL_GET_SERIAL_NUMBER returns, so the value applies to this one adapter.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                             "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\TW1000001", 0,
                                             nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    // One 32-bit word for each port in port order, written as 8 raw bytes. Ports 2 and 3 have no
    // word of their own.
    const uint32_t words[2] = {0x2105, 0x0300};
    RegSetValueExA(h, TARN_PORTFLAGS_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(words), sizeof words);
    RegCloseKey(h);
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = MakeAdapter(o);
    Plug(a);
    ext_ = AdapterNumber(1);
    ASSERT_NE(nullptr, ext_);
    File com5("\\\\.\\COM5"), com6("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    ASSERT_EQ(STATUS_SUCCESS, com6.status);
    // 0x2105 & 0xFF = 0x05. The second port has bits in the high byte alone, so its command must
    // carry 00, which shows that the rest of the word does not leak into the command.
    EXPECT_EQ("open 05", a->PortState(0).extended.at(0));
    EXPECT_EQ("open 00", a->PortState(1).extended.at(0));
    // The command carries one byte, but the driver keeps the whole word for its own decisions.
    EXPECT_EQ(0x2105u, Context(0)->RunFlags);
}

// The same request takes a different form on the wire depending on what the adapter can do.
// Whatever is sent, the rate reads back as the application set it.
TEST_F(ClassicPortTest, CommandBytesFollowTheCapabilities)
{
    // In the expected text, 1200 baud is divisor 230400 / 1200 = 192 = 0xC0, sent as low byte C0
    // and high byte 00. With line control available, the divisor stands between two line-control
    // writes: the first, with 80, opens the divisor registers and the last, with 03, puts eight
    // bits, no parity and one stop bit back.
    struct {
        const char* what;
        // Capability bits to clear from the simulator's default set; 0 leaves the adapter
        // complete.
        uint32_t without;
        ULONG baud;
        std::string sent;  // bulk-out bytes of SET_BAUD_RATE
    } const rates[] = {
        {"divisor inside the line control", 0, 1200, "98 80 80 C0 88 00 98 03"},
        {"without line control: divisor only", 0x0200, 1200, "80 C0 88 00"},
        {"without baud capability: nothing", 0x0400, 300, ""},
    };
    // The capabilities belong to the adapter that is plugged in, so each case needs an adapter and
    // a driver of its own.
    for (auto& c : rates) {
        SCOPED_TRACE(c.what);
        SimClassicAdapter::Options o;
        o.capabilities &= ~c.without;
        auto a = Start(o);
        {
            // The inner block closes the port before TearDown() runs at the end of the case.
            File com("\\\\.\\COM5");
            ASSERT_EQ(STATUS_SUCCESS, com.status);
            KtDrain();
            // The open has sent its own line settings by now. Clearing the trace after the drain
            // keeps them out of the comparison.
            a->Device()->Trace().Clear();
            EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, c.baud));
            KtDrain();
            auto sent = Sent(a);
            // Only the first transfer is compared. The guard covers the case in which nothing was
            // sent, where sent[0] would not exist.
            EXPECT_EQ(c.sent, sent.empty() ? "" : sent[0]);
            // The rate is remembered even when the adapter has no command for it, so the
            // application sees success and its own value.
            EXPECT_EQ(c.baud, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
        }
        // Ends this case's driver and adapter and starts the fixture anew. SetUp() is needed after
        // the last case too, since gtest calls TearDown() once more when the test returns.
        TearDown();
        SetUp();
    }
}

// Each handshake setting is translated into three adapter registers. Sending the same setting
// twice checks that the driver compares the new values with the ones in force and stays silent
// when they match.
TEST_F(ClassicPortTest, HandshakeBitsBecomeModemControlAndFlowCommandsAndARepeatSendsNothing)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    struct {
        const char* what;
        SERIAL_HANDFLOW h;
        // Expected registers. mcr is 0x08 with both lines off and 0x0B with DTR and RTS raised; a
        // line under handshake counts as raised. The receive options that use lines add up to 0x07
        // in rxFlow, the four transmit options to 0x27 in txFlow, and automatic XON/XOFF is 0x08
        // in either byte.
        uint8_t mcr, rxFlow, txFlow;
    } const cases[] = {
        {"all off", {0, 0, 10, 10}, 0x08, 0x00, 0x00},
        {"DTR handshake, DSR sensitivity, RTS handshake", {0x02 | 0x40, 0x80, 10, 10}, 0x0B, 0x07, 0x00},
        {"CTS, DSR and DCD handshake, transmit toggle", {0x01 | 0x08 | 0x10 | 0x20, 0xC0, 10, 10}, 0x0B, 0x00, 0x27},
        {"automatic transmit and receive, RTS control", {0x01, 0x43, 10, 10}, 0x0B, 0x08, 0x08},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The order of the cases matters little, but each one has to differ from the setting
        // before it; otherwise the registers checked below would be left over from the earlier
        // case.
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, c.h));
        KtDrain();
        auto p = a->PortState(0);
        EXPECT_EQ(c.mcr, p.mcr);
        EXPECT_EQ(c.rxFlow, p.rxFlow);
        EXPECT_EQ(c.txFlow, p.txFlow);
        // Clearing between the two identical requests leaves nothing in the trace but what the
        // repeat causes.
        a->Device()->Trace().Clear();
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, c.h));
        KtDrain();
        EXPECT_TRUE(Sent(a).empty());
        // The limits of 10 have no place in the three registers, so comparing the whole structure
        // shows that the driver keeps them itself.
        SERIAL_HANDFLOW back = com.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW);
        EXPECT_EQ(0, memcmp(&back, &c.h, sizeof back));
    }
}

// With this flag a handshake change must not overtake bytes that are still leaving the adapter.
// The driver estimates the time those bytes need from the count of recent bytes and the rate.
TEST_F(ClassicPortTest, DelayConfigWaitsForWhatTheAdapterHoldsBeforeANewHandshake)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Sets the flag and the count straight in the context, so that neither the registry nor a real
    // write is needed.
    Context(0)->RunFlags |= TARN_PORTFLAG_DELAY_CONFIG;
    // 64 bytes of 10 bits at 9600 baud take 640 / 9600 s = 66.7 ms, cut to 66 whole milliseconds.
    Context(0)->RecentBytes = 64;  // 64 bytes at 9600 baud: 66 ms
    ULONGLONG start = KtNowMs();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0, 0, 10, 10}));
    EXPECT_GE(KtNowMs() - start, 66u);
    // The wait uses the count up. If it stayed, the next change would wait again for bytes that
    // have long gone.
    EXPECT_EQ(0u, Context(0)->RecentBytes);
    // With little sent it still waits 12 ms.
    Context(0)->RecentBytes = 1;
    // One byte would take about 1 ms at this rate, so the minimum decides. The setting below
    // differs from the one before, which makes it a new handshake.
    start = KtNowMs();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{1, 0, 10, 10}));
    EXPECT_GE(KtNowMs() - start, 12u);
}

// Runs through the standard codes on one open port, and the settings pile up as it goes. Later
// parts rely on earlier ones: the ring of 8192 bytes reappears in the properties, and the escape
// character decides which characters and handshakes are accepted. Moving or removing a block can
// change the results further down.
TEST_F(ClassicPortTest, SerialCodesCheckTheirInputAndKeepTheirSettings)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    auto rate = [&](ULONG r) { return com.Set(IOCTL_SERIAL_SET_BAUD_RATE, r); };
    // The parameters follow the field order of SERIAL_LINE_CONTROL: stop bits, parity, word
    // length.
    auto lc = [&](UCHAR stop, UCHAR parity, UCHAR word) {
        return com.Set(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{stop, parity, word});
    };
    auto purge = [&](ULONG m) { return com.Set(IOCTL_SERIAL_PURGE, m); };

    // Rates: 0 changes nothing; 40 is kept though the divisor rule refuses it; 230401 is refused.
    EXPECT_EQ(STATUS_SUCCESS, rate(0));
    // A rate of 0 is accepted without effect, so the default rate stays.
    EXPECT_EQ(9600u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, rate(40));
    // The rate is stored before the divisor is worked out, so the failed call still changes what
    // is read back. A check before the store would break this.
    EXPECT_EQ(40u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, rate(230401));
    // 230401 is turned down earlier, before anything is stored, so the 40 from the previous
    // request is still there.
    EXPECT_EQ(40u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    // RemapBaud: 1200 runs at 230400.
    Context(0)->RunFlags |= TARN_PORTFLAG_REMAP_BAUD;
    EXPECT_EQ(STATUS_SUCCESS, rate(1200));
    // The mapping replaces the stored rate too: the application asked for 1200 and reads back
    // 230400.
    EXPECT_EQ(230400u, com.Get<ULONG>(IOCTL_SERIAL_GET_BAUD_RATE));
    KtDrain();
    // 230400 / 230400 = 1, so the mapped rate is also what the adapter received.
    EXPECT_EQ(1, a->PortState(0).dll);

    // Line control.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, lc(STOP_BITS_2, NO_PARITY, 5));
    // Stop bits and word length depend on each other: one and a half stop bits belong to five-bit
    // words, and two stop bits to the longer ones. This check and the one above break the rule
    // from both sides.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, lc(STOP_BITS_1_5, NO_PARITY, 8));
    // Parity runs from 0 (none) to 4 (space), so 5 is the first value out of range.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, lc(STOP_BIT_1, 5, 8));
    // Words have five to eight bits.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, lc(STOP_BIT_1, NO_PARITY, 9));
    EXPECT_EQ(STATUS_SUCCESS, lc(STOP_BITS_2, EVEN_PARITY, 7));
    KtDrain();
    // 7 bits (0x02) + two stop bits (0x04) + parity on (0x08) + even (0x10) = 0x1E.
    EXPECT_EQ(0x1E, a->PortState(0).lcr);
    SERIAL_LINE_CONTROL back = com.Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
    EXPECT_EQ(STOP_BITS_2, back.StopBits);
    EXPECT_EQ(EVEN_PARITY, back.Parity);
    EXPECT_EQ(7, back.WordLength);
    // A 16550 has a single bit for the longer stop time and uses it for both 1.5 and 2 stop bits.
    // The read-back below must therefore take the word length into account or use a stored value.
    EXPECT_EQ(STATUS_SUCCESS, lc(STOP_BITS_1_5, MARK_PARITY, 5));
    back = com.Get<SERIAL_LINE_CONTROL>(IOCTL_SERIAL_GET_LINE_CONTROL);
    EXPECT_EQ(STOP_BITS_1_5, back.StopBits);
    EXPECT_EQ(MARK_PARITY, back.Parity);

    // Purge masks.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, purge(0));
    // The four purge flags take up the values 1, 2, 4 and 8, so 16 is an undefined bit, while 0
    // asks for nothing.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, purge(16));

    // XonLimit beyond the ring, then within a larger ring.
    SERIAL_HANDFLOW h{1, 0x40, 4096, 128};
    // The limit of 4096 is more than the default ring of 2048 bytes can hold.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_HANDFLOW, h));
    // With 8192 bytes the same structure, unchanged, is acceptable. This also sets the queue size
    // that the properties report further down.
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_QUEUE_SIZE, SERIAL_QUEUE_SIZE{8192, 0}));
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, h));
    // 3 sets DTR control and DTR handshake together, which exclude each other.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{3, 0, 0, 0}));
    // 0x100 is not a defined handshake bit.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0x100, 0, 0, 0}));

    // Time-outs: all three read values MAXULONG are refused.
    SERIAL_TIMEOUTS t{MAXULONG, MAXULONG, MAXULONG, 0, 0};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    // With the constant below MAXULONG this becomes the standard request to wait up to 1000 ms for
    // a first byte, which is allowed.
    t.ReadTotalTimeoutConstant = 1000;
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    SERIAL_TIMEOUTS tb = com.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS);
    EXPECT_EQ(0, memcmp(&t, &tb, sizeof t));

    // LSRMST escape: not the XON character; then SET_CHARS may not make it one.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0x11)));
    // 0xFF is neither flow-control character at this point, so the escape is taken and stays in
    // force for the checks that follow.
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0xFF)));
    // The fifth field is the XON character. Setting it to 0xFF would make it equal to the escape,
    // the same clash as above approached from the other side.
    SERIAL_CHARS chars{0, 0, 0, 0, 0xFF, 0x13};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_CHARS, chars));
    // A free character is accepted while the escape is on, and it is sent on to the adapter.
    chars.XonChar = 0x21;
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_CHARS, chars));
    KtDrain();
    EXPECT_EQ(0x21, a->PortState(0).xon);
    // With the escape in force, receive flow control may be switched on; error-character
    // replacement may not, and while it is on the escape cannot be set.
    SERIAL_HANDFLOW flow = com.Get<SERIAL_HANDFLOW>(IOCTL_SERIAL_GET_HANDFLOW);
    // Starts from the setting in force and adds one bit, so that a refusal can be due to that bit
    // alone.
    flow.FlowReplace |= SERIAL_AUTO_RECEIVE;
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, flow));
    flow.FlowReplace |= SERIAL_ERROR_CHAR;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_HANDFLOW, flow));
    // An escape character of 0 switches the insertion off, after which the setting refused a
    // moment ago goes through.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0)));
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, flow));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0xFF)));
    // Takes the error-character bit out again, so that the escape can be set once more: the two
    // exclude each other in both orders.
    flow.FlowReplace &= ~ULONG(SERIAL_ERROR_CHAR);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, flow));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0xFF)));

    // Short buffers and unknown codes.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, com.Control(IOCTL_SERIAL_SET_BAUD_RATE, "ab", 2));
    ULONG small = 0;
    // The five time-out values need 20 bytes, and the buffer offers 4.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, com.Control(IOCTL_SERIAL_GET_TIMEOUTS, nullptr, 0, &small, sizeof small));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Control(SERIAL_CODE(33), nullptr, 0));  // commconfig: unknown
    // 0x2000 lies just above the highest defined event bit, 0x1000. The whole mask is refused and
    // nothing of it is stored.
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_SET_WAIT_MASK, ULONG(0x2000)));
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_WAIT_MASK, ULONG(SERIAL_EV_CTS)));
    EXPECT_EQ(ULONG(SERIAL_EV_CTS), com.Get<ULONG>(IOCTL_SERIAL_GET_WAIT_MASK));

    // Properties and the fixed answers.
    UCHAR prop[64];
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_GET_PROPERTIES, nullptr, 0, prop, sizeof prop, &n));
    // The returned length is the size of the structure including its padding. The bytes are copied
    // into a real structure below because prop has no more than byte alignment.
    EXPECT_EQ(64u, n);
    SERIAL_COMMPROP p;
    memcpy(&p, prop, sizeof p - sizeof(WCHAR));
    // The ring size set earlier in this test, not the default.
    EXPECT_EQ(8192u, p.CurrentRxQueue);
    EXPECT_EQ(0x1007FFFFu, p.SettableBaud);
    // Consistent with the refused configuration code above: there is no configuration data, so its
    // size is 0.
    EXPECT_EQ(0u, com.Get<ULONG>(IOCTL_SERIAL_CONFIG_SIZE));
    UCHAR stats[24];
    // Fills the buffer with a pattern first, so that the zeros found afterwards must have been
    // written by the driver.
    memset(stats, 0xAA, sizeof stats);
    ASSERT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_GET_STATS, nullptr, 0, stats, sizeof stats, &n));
    EXPECT_EQ(std::string(24, '\0'), std::string(reinterpret_cast<char*>(stats), 24));
}

// The driver keeps a copy of the modem-control register and answers from it. Taking the capability
// away separates the copy from the adapter: the value read back has to change while the bulk-out
// pipe stays silent.
TEST_F(ClassicPortTest, ModemControlCodesKeepTheShadowAndRespectTheHandshake)
{
    SimClassicAdapter::Options o;
    o.capabilities &= ~0x0100u;  // no modem-control register
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    KtDrain();
    // The default handshake has DTR and RTS on; without the capability only the shadow changes.
    EXPECT_EQ(3u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    a->Device()->Trace().Clear();
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_DTR, nullptr, 0));
    // Clearing DTR must leave RTS alone: 3 becomes 2.
    EXPECT_EQ(2u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_RTS, nullptr, 0));
    EXPECT_EQ(0u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    KtDrain();
    // No command may go out for a register the adapter does not have, although both requests
    // succeeded.
    EXPECT_TRUE(Sent(a).empty());
    // RTS under handshake and DTR under handshake are left alone.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0x02, 0x80, 10, 10}));
    // Switching to handshake on both lines raises them again after they had been cleared one by
    // one.
    EXPECT_EQ(3u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_DTR, nullptr, 0));
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_SERIAL_CLR_RTS, nullptr, 0));
    // The two requests above report success and yet change nothing, because a line under handshake
    // belongs to the flow control and not to the application.
    EXPECT_EQ(3u, com.Get<ULONG>(IOCTL_SERIAL_GET_DTRRTS));
    // Loopback through the private code.
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0));
    // 0x10 is the loopback bit of the 16550 modem-control register. It is checked in the driver's
    // copy because this adapter does not take the register.
    EXPECT_EQ(0x10, Context(0)->ModemControl & 0x10);
    EXPECT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_OFF, nullptr, 0));
    EXPECT_EQ(0, Context(0)->ModemControl & 0x10);
}

// Errors and hold reasons behave differently when read: an error is an event and is cleared by
// reporting it, while a hold reason describes the present state and is there each time it is asked
// for.
TEST_F(ClassicPortTest, CommStatusReportsErrorsOnceAndTheHoldReasons)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // The overrun arrives before the handshake is changed, so it also has to survive that change
    // before it is read.
    a->LineStatus(0, 0x02);  // overrun
    a->Deliver();
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0x01 | 0x08, 0x40, 10, 10}));
    // 0x20 is DSR alone. The CTS bit (0x10) is missing while the CTS handshake is on, so
    // transmission is held.
    a->SetModemStatus(0, 0x20);  // CTS low
    a->Deliver();
    KtDrain();
    SERIAL_STATUS s1 = com.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
    EXPECT_EQ(ULONG(SERIAL_ERROR_OVERRUN), s1.Errors);
    // Hold reason 1 means waiting for CTS.
    EXPECT_EQ(1u, s1.HoldReasons);
    SERIAL_STATUS s2 = com.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
    // The first read has taken the overrun. If it were still there, an application would count one
    // error several times.
    EXPECT_EQ(0u, s2.Errors);
    EXPECT_EQ(1u, s2.HoldReasons);
}

// A driver stacked above swaps in plain settings for its own use and later puts the application's
// back. The saved copy must survive a second swap, or the application would get the plain settings
// instead of its own.
TEST_F(ClassicPortTest, InternalCodesSwapInBasicSettingsAndRestoreThem)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Five different non-zero values, so that the originals can be told from the swapped-in zeros
    // and from each other.
    SERIAL_TIMEOUTS t{10, 20, 30, 40, 50};
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, t));
    PDEVICE_OBJECT port = KtFindDevice("\\\\.\\COM5");
    ASSERT_NE(nullptr, port);

    // Sends an internal control request to the port's device object, which cannot be done through
    // an application's handle. Buffer and request live no longer than the call, so this works only
    // for codes that complete before IoCallDriver returns.
    auto internal = [&](ULONG code, SERIAL_BASIC_SETTINGS* in, SERIAL_BASIC_SETTINGS* out, ULONG size,
                        ULONG_PTR* bytes) {
        // The request needs one stack location for each driver in the stack it travels through,
        // which is what StackSize says.
        PIRP irp = IoAllocateIrp(port->StackSize, FALSE);
        UCHAR buffer[64] = {0};
        if (in)
            memcpy(buffer, in, sizeof *in);
        // Input and output share this one buffer, as in any buffered request: the driver
        // overwrites the input with its answer.
        irp->AssociatedIrp.SystemBuffer = buffer;
        // The sender has no stack location of its own, so the next one is the location the port
        // driver will see.
        PIO_STACK_LOCATION sp = IoGetNextIrpStackLocation(irp);
        sp->MajorFunction = IRP_MJ_INTERNAL_DEVICE_CONTROL;
        sp->Parameters.DeviceIoControl.IoControlCode = code;
        // The length is passed separately from the copy, so that a test can claim a size that is
        // too small.
        sp->Parameters.DeviceIoControl.InputBufferLength = in ? size : 0;
        sp->Parameters.DeviceIoControl.OutputBufferLength = out ? size : 0;
        // Returning STATUS_MORE_PROCESSING_REQUIRED stops the completion here and leaves the
        // request with the caller. Without it the I/O manager would go on to finish a request that
        // is still read and freed below.
        IoSetCompletionRoutine(
            irp, [](PDEVICE_OBJECT, PIRP, PVOID) -> NTSTATUS { return STATUS_MORE_PROCESSING_REQUIRED; }, nullptr,
            TRUE, TRUE, TRUE);
        NTSTATUS status = IoCallDriver(port, irp);
        *bytes = irp->IoStatus.Information;
        // The answer is copied, and the byte count read, before the request is freed.
        if (out)
            memcpy(out, buffer, sizeof *out);
        IoFreeIrp(irp);
        return status;
    };
    SERIAL_BASIC_SETTINGS saved{}, second{};
    ULONG_PTR n = 0;
    // The structure takes 44 bytes: 20 for time-outs, 16 for the handshake and 8 for two further
    // values. 40 is therefore too small.
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, internal(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, nullptr, &saved, 40, &n));
    ULONGLONG start = KtNowMs();
    ASSERT_EQ(STATUS_SUCCESS, internal(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, nullptr, &saved, 44, &n));
    EXPECT_GE(KtNowMs() - start, 400u);
    EXPECT_EQ(44u, n);
    // The swap returns the application's settings, not the new ones. The two checks below
    // recognise the default handshake with DTR and RTS control.
    EXPECT_EQ(0, memcmp(&t, &saved.Timeouts, sizeof t));
    EXPECT_EQ(1u, saved.HandFlow.ControlHandShake);
    EXPECT_EQ(0x40u, saved.HandFlow.FlowReplace);
    SERIAL_TIMEOUTS now = com.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS);
    // Both values are unsigned, so a sum of 0 here stands for two zero time-outs: 10 and 40 have
    // gone.
    EXPECT_EQ(0u, now.ReadIntervalTimeout + now.WriteTotalTimeoutConstant);
    KtDrain();
    // The plain settings drop DTR and RTS, leaving 0x08.
    EXPECT_EQ(0x08, a->PortState(0).mcr);
    // A second swap leaves the saved copy alone.
    ASSERT_EQ(STATUS_SUCCESS, internal(IOCTL_SERIAL_INTERNAL_BASIC_SETTINGS, nullptr, &second, 44, &n));
    // By now the settings in force are the plain ones. If the second swap saved them, the
    // time-outs 10 to 50 would be lost, so the copy from the first swap has to stay.
    EXPECT_TRUE(Context(0)->BasicSettingsValid);
    EXPECT_EQ(0, memcmp(&Context(0)->BasicSettings.Timeouts, &t, sizeof t));
    // Hands back the structure received from the first swap, not the one from the second.
    ASSERT_EQ(STATUS_SUCCESS, internal(IOCTL_SERIAL_INTERNAL_RESTORE_SETTINGS, &saved, nullptr, 44, &n));
    // With the mark cleared, a later swap saves afresh.
    EXPECT_FALSE(Context(0)->BasicSettingsValid);
    now = com.Get<SERIAL_TIMEOUTS>(IOCTL_SERIAL_GET_TIMEOUTS);
    EXPECT_EQ(0, memcmp(&t, &now, sizeof t));
    KtDrain();
    // DTR and RTS are raised again on the adapter too, so the restore reaches the hardware and not
    // just the stored values.
    EXPECT_EQ(0x0B, a->PortState(0).mcr);
    EXPECT_EQ(STATUS_INVALID_PARAMETER, internal(0x1B0014, nullptr, &saved, 44, &n));
}

// The adapter device and the port devices belong to the same driver but accept different codes.
// The test covers the refusals in both directions, then each private code with its limits.
TEST_F(ClassicPortTest, PrivateCodesOfTheAdapterDeviceAndThePort)
{
    auto a = Start();
    File adapter("\\\\.\\USBSERIAL001");
    ASSERT_EQ(STATUS_SUCCESS, adapter.status);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ULONG_PTR n = 0;

    // Serial codes on the adapter device, adapter codes on a port.
    ULONG rate = 9600;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, adapter.Control(IOCTL_SERIAL_SET_BAUD_RATE, &rate, sizeof rate));
    UCHAR info[40];
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Control(IOCTL_USBSERIAL_GET_PRODUCT_INFO, nullptr, 0, info, 16));
    // Product information into 16 bytes.
    memset(info, 0xEE, sizeof info);
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_GET_PRODUCT_INFO, nullptr, 0, info, 16, &n));
    // The caller's length of 16 bounds the answer. info is larger and filled with 0xEE, so the
    // untouched byte at index 16 shows that nothing was written past the stated end.
    EXPECT_EQ(16u, n);
    EXPECT_EQ(4, info[2]);
    EXPECT_EQ(0xEE, info[16]);
    // Debug zones are not handled.
    ULONG zones = 1;
    EXPECT_EQ(STATUS_INVALID_PARAMETER, adapter.Control(IOCTL_USBSERIAL_SET_DEBUG_ZONES, &zones, 4));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, adapter.Control(IOCTL_USBSERIAL_GET_DEBUG_ZONES, nullptr, 0, &zones, 4));

    // Port status of index 3 (closed) and 4 (beyond a 4-port adapter); index 0 is open.
    USBSERIAL_PORT_STATUS st{};
    // The same structure carries the index in and the status out, so the index has to be set again
    // before each call.
    st.PortIndex = 3;
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_GET_PORT_STATUS, &st, sizeof st, &st, sizeof st, &n));
    EXPECT_EQ(56u, n);
    EXPECT_EQ(3u, st.PortIndex);
    // Index 3 is the fourth port, and the names start at COM5: 5 + 3 = 8.
    EXPECT_EQ(8u, st.ComNumber);
    EXPECT_EQ(0, st.Open);
    // A closed port has no context to take a register from, so the value has to be reported as 0.
    EXPECT_EQ(0, st.ModemControl);
    // Valid indexes on this adapter are 0 to 3.
    st.PortIndex = 4;
    EXPECT_EQ(STATUS_INVALID_PARAMETER,
              adapter.Control(IOCTL_USBSERIAL_GET_PORT_STATUS, &st, sizeof st, &st, sizeof st, &n));
    st.PortIndex = 0;
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_GET_PORT_STATUS, &st, sizeof st, &st, sizeof st, &n));
    EXPECT_EQ(1, st.Open);
    // The open port reports its register copies, here the values every default open sets: DTR and
    // RTS raised, eight bits without parity.
    EXPECT_EQ(0x0B, st.ModemControl);
    EXPECT_EQ(0x03, st.LineControl);

    // A 32-byte memory write at 0x7FF0 goes out as two page pieces.
    std::string block(8 + 32, 'w');
    // The request starts with the address and the length as two 32-bit words; the data follows
    // from offset 8.
    uint32_t header[2] = {0x7FF0, 32};
    memcpy(&block[0], header, 8);
    // Writes may already have been made before this point, so the checks count from here.
    size_t before = a->MemoryWrites().size();
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_WRITE_MEMORY, block.data(), ULONG(block.size())));
    auto writes = a->MemoryWrites();
    ASSERT_EQ(before + 2, writes.size());
    // 0x7FF0 + 16 = 0x8000 is a page boundary, so the 32 bytes are cut into 16 before it and 16
    // after it.
    EXPECT_EQ("06 7FF0 16", writes[before]);
    EXPECT_EQ("06 8000 16", writes[before + 1]);
    // A length near 4 GB does not pass the check by wrapping.
    header[1] = 0xFFFFFFFCu;
    // Adding the 8 header bytes to 0xFFFFFFFC in 32 bits gives 4, which would look smaller than
    // the 40 bytes supplied. The check has to be written so that this sum cannot wrap.
    memcpy(&block[0], header, 8);
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL,
              adapter.Control(IOCTL_USBSERIAL_WRITE_MEMORY, block.data(), ULONG(block.size())));
    std::string out(40, '\0');
    EXPECT_EQ(STATUS_BUFFER_TOO_SMALL, adapter.Control(IOCTL_USBSERIAL_READ_MEMORY, header, 8, &out[0], 40));
    // The count has not moved: the refused request wrote nothing, not even a first piece.
    EXPECT_EQ(before + 2, a->MemoryWrites().size());
    header[0] = 0x7FF0;
    header[1] = 16;
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_READ_MEMORY, header, 8, &out[0], 40, &n));
    // The count covers the whole 40-byte buffer rather than the 8 + 16 bytes that carry the header
    // and the data.
    EXPECT_EQ(40u, n);
    // Reads back the first of the two pieces written above; the data starts behind the 8-byte
    // header, as in a write.
    EXPECT_EQ(std::string(16, 'w'), out.substr(8, 16));

    // The adapter key.
    char key[16] = {0};
    ASSERT_EQ(STATUS_SUCCESS, adapter.Control(IOCTL_USBSERIAL_GET_SERIAL_NUMBER, nullptr, 0, key, sizeof key, &n));
    EXPECT_STREQ("TW1000001", key);
    // Nine characters and the terminating zero.
    EXPECT_EQ(10u, n);

    // A second notification request is refused while the first waits; the port flags change
    // until the port closes.
    KT_REQUEST notify = nullptr;
    // Started without waiting, because this request completes only when something happens on the
    // port. It keeps the port's one place for such a request occupied during the next check.
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com.h, IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0, nullptr, 0,
                                                     &notify));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Control(IOCTL_USBSERIAL_WAIT_NOTIFY, nullptr, 0));
    // The first word is a mask of the bits to keep and the second holds the bits to set: (0x2005 &
    // ~0x2000) | 0x0200 = 0x0205.
    USBSERIAL_PORT_FLAG_CHANGE change{~0x2000u, 0x0200u};
    Context(0)->RunFlags = 0x2005;
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_USBSERIAL_MODIFY_PORT_FLAGS, change));
    EXPECT_EQ(0x0205u, Context(0)->RunFlags);
    KtCancelRequest(notify);
    // Waiting after the cancel makes sure the request has ended before it is freed and before the
    // port is closed.
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(notify, MAXULONG, &n));
    KtFreeRequest(notify);
    com.Close();
    File again("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, again.status);
    // The change lived in the port context. The new open starts from the configured flags, and
    // none are configured for this adapter.
    EXPECT_EQ(0u, Context(0)->RunFlags);
}

namespace {

// Data packets sent to a port since the trace was cleared: their data lengths, in order.
std::vector<size_t> PacketSizes(const std::vector<std::string>& sent, int port)
{
    // Walks through the bytes in the same way as the adapter does. Both the two-byte and the
    // three-byte commands have to be skipped at their right length, or the data behind them would
    // be read as headers.
    std::vector<size_t> sizes;
    for (auto& hex : sent) {
        // The text has three characters for each byte, two digits and a space, hence the step of
        // 3.
        std::vector<uint8_t> b;
        for (size_t i = 0; i + 1 < hex.size(); i += 3)
            b.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
        for (size_t i = 0; i + 1 < b.size();) {
            // The top bit marks a command. Bits 3 to 6 hold its code and bits 0 to 2 the port;
            // code 9 has two bytes after the first, the others one.
            if (b[i] & 0x80) {
                i += ((b[i] >> 3) & 0x0F) == 9 ? 3 : 2;
                continue;
            }
            // A data header has the upper four bits of the length in bits 3 to 6 and the lower
            // eight in the second byte. "20 01" is therefore port 0 with (4 << 8) | 1 = 1025
            // bytes, and the largest possible packet is 0xFFF = 4095 bytes.
            size_t n = (size_t((b[i] >> 3) & 0x0F) << 8) | b[i + 1];
            if ((b[i] & 7) == port)
                sizes.push_back(n);
            // The data is stepped over for other ports too, so that payload bytes are not taken
            // for headers.
            i += 2 + n;
        }
    }
    return sizes;
}

// Test data in which neighbouring bytes differ, so a lost or doubled byte shifts the rest visibly.
// With seed 1 it starts B, I, P. The step of 7 runs through all 26 letters before it repeats, and
// different small seeds give different text, which reveals data that ends up on the wrong port.
// Being letters, it contains no flow-control characters.
std::string Pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; i++)
        s[i] = char('A' + (i * 7 + seed) % 26);
    return s;
}

}  // namespace

// A write may not exceed the free space in the adapter's buffer, and it completes only when that
// buffer has emptied. The test checks the packet sizes, the timing and the credit afterwards.
TEST_F(ClassicPortTest, ALongWriteGoesOutInPacketsWithinTheCreditAndCompletesWhenTheBufferIsEmpty)
{
    SimClassicAdapter::Options o;
    // The buffer size is (code + 1) x 64: 64 x 64 = 4096.
    o.sizeCode = 63;  // 4096-byte transmit buffers
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)));
    KtDrain();
    // Leaves the commands of the open and of the rate change out of the packet list.
    a->Device()->Trace().Clear();
    std::string data = Pattern(10000, 1);
    ULONG_PTR written = 0;
    ULONGLONG start = KtNowMs();
    ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
    EXPECT_EQ(10000u, written);
    // Not before the last byte has left the adapter's buffer.
    EXPECT_GE(KtNowMs() - start, a->LineTimeMs(0, 10000));
    // Compares the end of the line's record, so anything sent before this write does not matter.
    EXPECT_EQ(data, a->PortState(0).line.substr(a->PortState(0).line.size() - 10000));
    auto sizes = PacketSizes(Sent(a), 0);
    ASSERT_FALSE(sizes.empty());
    // There is credit for 4096 bytes, but the length field of a packet ends at 4095.
    EXPECT_EQ(4095u, sizes[0]);
    size_t total = 0;
    for (size_t n : sizes) {
        EXPECT_LE(n, 4095u);
        total += n;
    }
    // The sizes add up to the write exactly: nothing was sent twice and nothing left out.
    EXPECT_EQ(10000u, total);
    // A completed write has got all its credit back. A byte missing here would be missing from
    // each later write as well.
    EXPECT_EQ(4096u, Context(0)->TxCredit);
    EXPECT_EQ(10000u, Context(0)->BytesSent);
    EXPECT_TRUE(a->Faults().empty()) << a->Faults()[0];
}

// Both ports send through the one bulk-out pipe. A port with much to write must not keep the other
// waiting, and the order of the packets in the trace shows whether it does.
TEST_F(ClassicPortTest, TwoPortsWithWritesAlternatePackets)
{
    SimClassicAdapter::Options o;
    o.sizeCode = 3;  // 256-byte buffers
    auto a = Start(o);
    File com5("\\\\.\\COM5"), com6("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    ASSERT_EQ(STATUS_SUCCESS, com6.status);
    for (File* f : {&com5, &com6})
        ASSERT_EQ(STATUS_SUCCESS, f->Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    KtDrain();
    a->Device()->Trace().Clear();
    std::string d0 = Pattern(2000, 3), d1 = Pattern(2000, 4);
    KT_REQUEST r0 = nullptr, r1 = nullptr;
    // Both writes are started before either is waited for, so that they compete for the pipe. 2000
    // bytes against 256 bytes of buffer force many packets from each.
    KtStartWrite(com5.h, d0.data(), ULONG(d0.size()), &r0);
    KtStartWrite(com6.h, d1.data(), ULONG(d1.size()), &r1);
    ULONG_PTR n0 = 0, n1 = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r0, MAXULONG, &n0));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r1, MAXULONG, &n1));
    KtFreeRequest(r0);
    KtFreeRequest(r1);
    EXPECT_EQ(2000u, n0);
    EXPECT_EQ(2000u, n1);
    EXPECT_EQ(d0, a->PortState(0).line);
    EXPECT_EQ(d1, a->PortState(1).line);

    // Packets of the two ports take turns once both have credit.
    std::string order;
    // Takes the first byte of each transfer: without the top bit it begins a data packet, and its
    // low three bits name the port.
    for (auto& hex : Sent(a))
        if (!(std::stoul(hex.substr(0, 2), nullptr, 16) & 0x80))
            order += char('0' + (std::stoul(hex.substr(0, 2), nullptr, 16) & 7));
    // Two packets in a row from port 0 are possible while the other port has no write or no credit
    // yet. Three in a row would mean that it was passed over.
    EXPECT_EQ(std::string::npos, order.find("000")) << order;
    EXPECT_TRUE(a->Faults().empty());
}

// The same write is timed with and without the flag. 200 bytes fit into the 256 bytes of credit,
// so they can be handed over in one go, while the line needs about 1.7 s for them at 1200 baud.
TEST_F(ClassicPortTest, FastWritesCompleteOnceHandedOver)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(1200)));
    std::string data(200, 'f');
    for (bool fast : {false, true}) {
        SCOPED_TRACE(fast ? "fast" : "waiting for the empty buffer");
        // Replaces the whole flag word, so that the pass without the flag runs with no other flag
        // either.
        Context(0)->RunFlags = fast ? TARN_PORTFLAG_FAST_WRITES : 0;
        KtDrain();
        ULONGLONG start = KtNowMs();
        ULONG_PTR written = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
        EXPECT_EQ(200u, written);
        ULONGLONG took = KtNowMs() - start;
        // Half the line time separates the two behaviours clearly without relying on how long the
        // handover itself takes.
        if (fast)
            EXPECT_LT(took, a->LineTimeMs(0, 200) / 2);
        else
            EXPECT_GE(took, a->LineTimeMs(0, 200));
        // A fast write returns while the adapter still holds its bytes. This pause lets them leave
        // before anything else happens on the port.
        KtSleepMs(a->LineTimeMs(0, 200) + 20);
    }
}

// An unplugged adapter does not close the application's handle. Without configured time-outs a
// write would otherwise wait for as long as the adapter is away.
TEST_F(ClassicPortTest, AWriteWhileTheAdapterIsAwayTimesOutAfter20Ms)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    Unplug(a);
    ULONGLONG start = KtNowMs();
    // Starts at 99, so that the 0 expected below must have been set by the failed write.
    ULONG_PTR written = 99;
    EXPECT_EQ(STATUS_TIMEOUT, KtWriteFile(com.h, "abc", 3, &written));
    EXPECT_EQ(0u, written);
    ULONGLONG took = KtNowMs() - start;
    EXPECT_GE(took, 20u);
    EXPECT_LT(took, 40u);
    // A total time-out set by the application applies instead.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 0, 10, 100}));
    start = KtNowMs();
    EXPECT_EQ(STATUS_TIMEOUT, KtWriteFile(com.h, "abc", 3, &written));
    // 10 ms for each of three bytes plus 100 ms makes 130 ms, which replaces the default 20 ms.
    EXPECT_GE(KtNowMs() - start, 130u);
}

// Queued writes that have not started can end at once with 0 bytes. The current one has to wait
// for the adapter's purge reply, since only that tells how many of its bytes were dropped and how
// many had gone out.
TEST_F(ClassicPortTest, TxAbortCancelsQueuedWritesNewestFirstAndTheCurrentOneAfterThePurgeReply)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(1200)));
    KtDrain();
    // At 1200 baud the 1000 bytes need more than 8 s, so the first write is still running when the
    // purge arrives.
    std::string big(1000, 'x'), small(10, 'y');
    KT_REQUEST r[3] = {};
    KtStartWrite(com.h, big.data(), ULONG(big.size()), &r[0]);
    KtStartWrite(com.h, small.data(), ULONG(small.size()), &r[1]);
    KtStartWrite(com.h, small.data(), ULONG(small.size()), &r[2]);
    KtDrain();
    // The count covers the current write as well as the queued ones: 1000 + 10 + 10.
    EXPECT_EQ(1020, Context(0)->WriteQueueCount);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_TXABORT)));
    ULONG_PTR n[3] = {};
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(r[2], MAXULONG, &n[2]));
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(r[1], MAXULONG, &n[1]));
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(r[0], MAXULONG, &n[0]));
    // The current write reports the bytes that reached the line.
    auto p = a->PortState(0);
    EXPECT_EQ("txpurge 01", p.extended.back());
    // Nothing else was written to this port, so the length of the line's record is the number of
    // bytes that left the adapter. An application can continue from exactly there.
    EXPECT_EQ(p.line.size(), n[0]);
    EXPECT_LT(n[0], 1000u);
    EXPECT_EQ(0u, n[1] + n[2]);
    for (auto* q : r)
        KtFreeRequest(q);
    EXPECT_EQ(0, Context(0)->WriteQueueCount);
    // The purged bytes no longer occupy the adapter's buffer, so their credit has to come back
    // too.
    EXPECT_EQ(Context(0)->FullTxCredit, Context(0)->TxCredit);
}

// An immediate character does not cut into the write in progress, but it goes ahead of those still
// queued. There is room for one such character at a time.
TEST_F(ClassicPortTest, AnImmediateCharacterOvertakesQueuedWritesAndASecondIsRefused)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(1200)));
    KtDrain();
    // 300 bytes are more than the 256 bytes of credit, so the first write cannot be handed over
    // completely and is still current when the character arrives.
    std::string first(300, 'a'), second(10, 'b');
    KT_REQUEST r0 = nullptr, r1 = nullptr;
    KtStartWrite(com.h, first.data(), ULONG(first.size()), &r0);
    KtStartWrite(com.h, second.data(), ULONG(second.size()), &r1);
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_IMMEDIATE_CHAR, UCHAR('!')));
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_IMMEDIATE_CHAR, UCHAR('?')));
    SERIAL_STATUS st = com.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
    // The status shows the character as waiting, which is also why the second one was refused.
    EXPECT_EQ(1, st.WaitForImmediate);
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r0, MAXULONG, &n));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r1, MAXULONG, &n));
    KtFreeRequest(r0);
    KtFreeRequest(r1);
    // The exclamation mark comes after the current write and before the queued one, and the
    // refused question mark is absent.
    EXPECT_EQ(first + "!" + second, a->PortState(0).line);
    // Once it has gone, a new one is accepted.
    EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_IMMEDIATE_CHAR, UCHAR('?')));
    // One character takes about 8 ms at 1200 baud, so 50 ms is ample.
    KtSleepMs(50);
    KtDrain();
    EXPECT_EQ(first + "!" + second + "?", a->PortState(0).line);
}

// The request sends the XOFF character and then counts received bytes. It can end in three ways,
// each with its own status: the count is reached, the time runs out, or a write follows.
TEST_F(ClassicPortTest, AnXoffCounterCompletesAfterItsCountOfReceivedBytes)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // Time-out in milliseconds, number of bytes, and the character to send. A count of 0 is
    // refused below.
    SERIAL_XOFF_COUNTER x{1000, 5, 0x13};
    EXPECT_EQ(STATUS_INVALID_PARAMETER, com.Set(IOCTL_SERIAL_XOFF_COUNTER, SERIAL_XOFF_COUNTER{1000, 0, 0x13}));
    KT_REQUEST r = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r));
    KtSleepMs(20);
    KtDrain();
    // The character has gone out on the line before any byte is counted.
    EXPECT_EQ(std::string("\x13"), a->PortState(0).line);
    a->LineInput(0, "abc");
    a->Deliver();
    KtDrain();
    // Three of the five bytes have come, so the request has to stay open.
    EXPECT_FALSE(KtRequestDone(r));
    // The count runs across deliveries: 3 + 2 = 5 completes it.
    a->LineInput(0, "de");
    a->Deliver();
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
    // Its time-out ends it otherwise, and a later write ends it with "more writes".
    x.Timeout = 30;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r));
    EXPECT_EQ(STATUS_SERIAL_COUNTER_TIMEOUT, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
    x.Timeout = 10000;
    ASSERT_EQ(STATUS_PENDING, KtStartDeviceIoControl(com.h, IOCTL_SERIAL_XOFF_COUNTER, &x, 12, nullptr, 0, &r));
    ULONG_PTR written = 0;
    // The write is not held up by the waiting request: it succeeds, and the request ends because
    // of it.
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "w", 1, &written));
    EXPECT_EQ(STATUS_SERIAL_MORE_WRITES, KtWaitRequest(r, 500, &n));
    KtFreeRequest(r);
}

// Covers the combinations of read time-outs one after another on the same port. Each block sets
// its own values and leaves the ring empty for the next.
TEST_F(ClassicPortTest, ReadsFollowTheirTimeouts)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    char buffer[200];
    ULONG_PTR n = 99;

    // Bytes already received come at once.
    a->LineInput(0, "hello");
    a->Deliver();
    KtDrain();
    // Asks for exactly the five bytes that are there, so no time-out comes into play.
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 5, &n));
    EXPECT_EQ("hello", std::string(buffer, n));

    // MAXULONG, 0, 0: at once, also with nothing.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
    ULONGLONG start = KtNowMs();
    EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 10, &n));
    // An empty result counts as success in this mode, not as a time-out.
    EXPECT_EQ(0u, n);
    EXPECT_LT(KtNowMs() - start, 20u);

    // MAXULONG, MAXULONG, 1000: waits for one byte and returns it at once; without one, a
    // time-out after 1000 ms with nothing.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, MAXULONG, 1000, 0, 0}));
    KT_REQUEST r = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, buffer, 10, &r));
    KtSleepMs(100);
    // Nothing has been received after 100 ms, so the read waits, unlike the one in the block
    // above.
    EXPECT_FALSE(KtRequestDone(r));
    a->LineInput(0, "xy");
    a->Deliver();
    start = KtNowMs();
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r, MAXULONG, &n));
    EXPECT_LT(KtNowMs() - start, 20u);
    // Two bytes came in, but the waiting read ends with the first; the second stays in the ring
    // for the read below.
    EXPECT_EQ("x", std::string(buffer, n));
    KtFreeRequest(r);
    EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 10, &n));
    EXPECT_EQ("y", std::string(buffer, n));
    start = KtNowMs();
    EXPECT_EQ(STATUS_TIMEOUT, KtReadFile(com.h, buffer, 10, &n));
    EXPECT_EQ(0u, n);
    ULONGLONG took = KtNowMs() - start;
    EXPECT_GE(took, 1000u);
    EXPECT_LT(took, 1100u);

    // Interval 50 ms: ten bytes of a hundred, then 50 ms of silence.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{50, 0, 0, 0, 0}));
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, buffer, 100, &r));
    KtSleepMs(200);
    // The interval counts from one byte to the next. 200 ms of silence before the first byte must
    // not end the read, although the interval is 50 ms.
    EXPECT_FALSE(KtRequestDone(r));
    a->LineInput(0, "0123456789");
    a->Deliver();
    KtDrain();
    // The clock is read after the bytes have been processed, so a little of the 50 ms may have
    // passed already. The lower bound below is 45 for that reason.
    start = KtNowMs();
    EXPECT_EQ(STATUS_TIMEOUT, KtWaitRequest(r, MAXULONG, &n));
    took = KtNowMs() - start;
    // The read ends with a time-out status and still hands over the ten bytes it has.
    EXPECT_EQ("0123456789", std::string(buffer, n));
    EXPECT_GE(took, 45u);
    EXPECT_LT(took, 80u);
    KtFreeRequest(r);

    // Total time-out: 0, 10, 0 for three bytes is 30 ms.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 10, 0, 0, 0}));
    // 10 ms for each of the three bytes asked for and no constant: 30 ms, counted from the start
    // of the read since there is no interval.
    start = KtNowMs();
    EXPECT_EQ(STATUS_TIMEOUT, KtReadFile(com.h, buffer, 3, &n));
    took = KtNowMs() - start;
    EXPECT_GE(took, 30u);
    EXPECT_LT(took, 50u);
}

// Reads are served strictly in the order in which they were started. Eight bytes fill the first
// two and leave the third with nothing.
TEST_F(ClassicPortTest, QueuedReadsCompleteInOrderAndAbortCancelsThem)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    char b1[4], b2[4], b3[4];
    KT_REQUEST r1 = nullptr, r2 = nullptr, r3 = nullptr;
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, b1, 4, &r1));
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, b2, 4, &r2));
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, b3, 4, &r3));
    a->LineInput(0, "abcdefgh");
    a->Deliver();
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r1, MAXULONG, &n));
    EXPECT_EQ("abcd", std::string(b1, n));
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(r2, MAXULONG, &n));
    EXPECT_EQ("efgh", std::string(b2, n));
    // It may complete neither empty nor early, even though it waited during the same delivery.
    EXPECT_FALSE(KtRequestDone(r3));
    // Cancels waiting reads; the ring itself is cleared by a different purge flag.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_RXABORT)));
    EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(r3, MAXULONG, &n));
    EXPECT_EQ(0u, n);
    for (auto* r : {r1, r2, r3})
        KtFreeRequest(r);
}

// Two changes to received data: the escape inserts a byte into the stream, and null stripping
// takes bytes out of it.
TEST_F(ClassicPortTest, ReceivedBytesAreEscapedAndStrippedWhenAsked)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    char buffer[16];
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0xFF)));
    // The literal is split because "\xFFb" would be read as one longer hexadecimal escape.
    a->LineInput(0, std::string("a\xFF" "b", 3));
    a->Deliver();
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 4, &n));
    // A received byte equal to the escape is followed by 0, so that the reader can tell it from an
    // inserted status. Three bytes on the line thus become four.
    EXPECT_EQ(std::string("a\xFF\0b", 4), std::string(buffer, n));
    // Turns the escape off, so that the count below is the result of the stripping alone.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0)));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{1, 0x40 | SERIAL_NULL_STRIPPING, 10, 10}));
    a->LineInput(0, std::string(5, '\0') + "z");
    a->Deliver();
    KtDrain();
    SERIAL_STATUS st = com.Get<SERIAL_STATUS>(IOCTL_SERIAL_GET_COMMSTATUS);
    // Five zeros and one letter were received, and the letter is all that reaches the ring.
    EXPECT_EQ(1u, st.AmountInInQueue);
}

// The purge has two halves: the driver empties its own ring at once, and the adapter is asked to
// drop what it holds. Until the adapter has answered, incoming bytes are still old ones.
TEST_F(ClassicPortTest, ReceivePurgeEmptiesTheRing)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    a->LineInput(0, "old");
    a->Deliver();
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_RXCLEAR)));
    // Checked before the drain, so the ring is empty by the time the request returns.
    EXPECT_EQ(0u, Context(0)->Ring.Count);
    KtDrain();
    EXPECT_EQ("rxpurge 00", a->PortState(0).extended.back());
    // After the adapter's acknowledgement new data is kept.
    KtSleepMs(10);
    KtDrain();
    // If this mark stayed set, the driver would go on dropping what arrives.
    EXPECT_FALSE(Context(0)->RxPurging);
    a->LineInput(0, "new");
    a->Deliver();
    KtDrain();
    char buffer[8];
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, 3, &n));
    EXPECT_EQ("new", std::string(buffer, n));
}

// Unplugs the adapter while a write, a read and an event wait are open. The wait ends because the
// modem lines fall; the other two stay pending and continue after the replug. The driver then has
// to restore the port's settings and send again whatever was not confirmed.
TEST_F(ClassicPortTest, AReplugInTheMiddleOfAWriteAndAReadLosesNothing)
{
    SimClassicAdapter::Options o;
    o.sizeCode = 15;  // 1024-byte buffers
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(19200)));
    // 0x10 + 0x20 + 0x80. The lines have to be up first, so that the unplug can make them fall.
    a->SetModemStatus(0, 0xB0);  // CTS, DSR and DCD up
    a->Deliver();
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_WAIT_MASK, ULONG(SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RLSD)));
    std::string data = Pattern(6000, 5);
    KT_REQUEST write = nullptr, read = nullptr, wait = nullptr;
    char in[8];
    ULONG events = 0;
    ASSERT_EQ(STATUS_PENDING, KtStartWrite(com.h, data.data(), ULONG(data.size()), &write));
    ASSERT_EQ(STATUS_PENDING, KtStartRead(com.h, in, 8, &read));
    ASSERT_EQ(STATUS_PENDING,
              KtStartDeviceIoControl(com.h, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events, &wait));
    a->LineInput(0, "1234");
    a->Deliver();
    // The write needs about 3 s at 19200 baud. After the time for 2000 bytes it is well under way,
    // with data both on the line and in the adapter's buffer.
    KtSleepMs(a->LineTimeMs(0, 2000));
    Unplug(a);
    ULONG_PTR n = 0;
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(wait, 1000, &n));
    // 0x38 is the sum of the three event bits 0x08, 0x10 and 0x20: the loss of the adapter is
    // reported as all three lines dropping.
    EXPECT_EQ(ULONG(SERIAL_EV_CTS | SERIAL_EV_DSR | SERIAL_EV_RLSD), events & 0x38);
    KtFreeRequest(wait);
    // A setting changed while the adapter is away is sent when it returns.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_LINE_CONTROL, SERIAL_LINE_CONTROL{STOP_BITS_2, ODD_PARITY, 7}));
    KtSleepMs(100);
    EXPECT_FALSE(KtRequestDone(write));
    Plug(a);
    a->LineInput(0, "5678");
    a->Deliver();
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(read, 5000, &n));
    // The read began before the unplug and ended after the replug. Its first four bytes were kept
    // across the gap.
    EXPECT_EQ("12345678", std::string(in, n));
    KtFreeRequest(read);
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(write, 20000, &n));
    EXPECT_EQ(6000u, n);
    KtFreeRequest(write);
    // 7 bits (0x02) + two stop bits (0x04) + odd parity (0x08) = 0x0E, the setting made while the
    // adapter was away.
    EXPECT_EQ(0x0E, a->PortState(0).lcr);
    // The line has every byte; those handed over but unconfirmed at the unplug may come twice.
    std::string line = a->PortState(0).line;
    ASSERT_GE(line.size(), data.size());
    // The number of bytes that came twice; 0 when nothing was repeated.
    size_t extra = line.size() - data.size();
    bool accounted = false;
    // Looks for a point k at which the line broke off and from which the last few bytes were sent
    // again. For data ABCDEF and the line ABCDCDEF, extra is 2 and k = 4 fits: ABCD, then CDEF. A
    // lost byte or a second repetition matches no k.
    for (size_t k = extra; k <= data.size() && !accounted; k++)
        accounted = line == data.substr(0, k) + data.substr(k - extra);
    size_t k = 0;
    // Serves the failure message alone. At k equal to the data's size data[k] is the string's
    // terminating zero, which matches no letter, so the loop stops there at the latest.
    while (k < line.size() && line[k] == data[k])
        k++;
    EXPECT_TRUE(accounted) << "line of " << line.size() << " bytes, first difference at " << k;
    for (auto& f : a->Faults())
        ADD_FAILURE() << f;
}

// A load test on all eight ports in both directions. It checks three things: no read fails, the
// total time stays close to the pure line time, and each byte arrives once and in order. The
// processor time is recorded without a limit because it depends on the machine.
TEST_F(ClassicPortTest, EightPortsFullDuplexForAVirtualMinute)
{
    SimClassicAdapter::Options o;
    o.ports = 8;
    o.sizeCode = 15;     // 1024-byte transmit buffers
    o.creditStep = 64;   // credit goes back as the bytes leave, as the adapter's records report it
    auto a = Start(o);
    RegisterPorts();
    std::vector<std::unique_ptr<File>> files;
    for (int i = 0; i < 8; i++) {
        std::string name = "\\\\.\\COM" + std::to_string(5 + i);
        files.emplace_back(new File(name.c_str()));
        ASSERT_EQ(STATUS_SUCCESS, files.back()->status) << name;
        ASSERT_EQ(STATUS_SUCCESS, files.back()->Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)));
        ASSERT_EQ(STATUS_SUCCESS, files.back()->Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
        // Reads return what the ring holds without asking the adapter.
        ASSERT_EQ(STATUS_SUCCESS, files.back()->Set(IOCTL_USBSERIAL_MODIFY_PORT_FLAGS,
                                                    USBSERIAL_PORT_FLAG_CHANGE{~0u, TARN_PORTFLAG_FAST_READS}));
    }
    // 230400 baud is 23040 bytes a second: a minute is about 1.38 MB a port each way.
    const size_t total = 23040 * 60, chunk = 4096;
    // out holds what each port writes, and got collects what it reads.
    std::vector<std::string> out(8), got(8);
    for (int i = 0; i < 8; i++)
        out[i] = Pattern(total, i);
    // Two writes outstanding on each port, as an application keeps its line busy.
    std::vector<std::deque<KT_REQUEST>> writes(8);
    std::vector<size_t> sent(8, 0);
    std::vector<char> buffer(4096);
    std::map<NTSTATUS, int> statuses;
    ULONGLONG start = KtNowMs();
    double cpuStart = ProcessCpuSeconds();
    for (bool busy = true; busy;) {
        // Worked out again in each round: the loop goes on while some port has an open write,
        // unsent data or bytes still to receive.
        busy = false;
        for (int i = 0; i < 8; i++) {
            ULONG_PTR n = 0;
            // Writes complete in the order they were started, so looking at the front of the queue
            // is enough.
            while (!writes[i].empty() && KtRequestDone(writes[i].front())) {
                EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(writes[i].front(), 0, &n));
                KtFreeRequest(writes[i].front());
                writes[i].pop_front();
            }
            // Keeps two writes open, so that the next one is ready when the first completes. With
            // one alone the line would run dry in between.
            while (writes[i].size() < 2 && sent[i] < total) {
                size_t len = std::min(chunk, total - sent[i]);
                KT_REQUEST w = nullptr;
                KtStartWrite(files[i]->h, out[i].data() + sent[i], ULONG(len), &w);
                writes[i].push_back(w);
                sent[i] += len;
                // The peer sends as much at the same time.
                a->AddData(i, out[7 - i].substr(sent[i] - len, len));
                a->Deliver();
            }
            NTSTATUS rs = KtReadFile(files[i]->h, buffer.data(), ULONG(buffer.size()), &n);
            if (rs == STATUS_SUCCESS)
                got[i].append(buffer.data(), n);
            else
                statuses[rs]++;
            busy = busy || !writes[i].empty() || sent[i] < total || got[i].size() < total;
        }
        a->Deliver();
        KtSleepMs(5);
        // Stops a stalled run after 200 s. The comparisons below then report where the data ended.
        if (KtNowMs() - start > 200000)
            break;
    }
    ULONGLONG took = KtNowMs() - start;
    double cpu = ProcessCpuSeconds() - cpuStart;
    EXPECT_TRUE(statuses.empty());
    // Both directions share the adapter: the minute of line time takes at most 3 % more.
    uint32_t line = a->LineTimeMs(0, total);
    // In whole numbers: a line time of 60,000 ms allows at most 61,800 ms.
    EXPECT_LE(took * 100, ULONGLONG(line) * 103) << took << " ms for " << line << " ms of line time";
    // The processor time this took, per megabyte moved (both ways on all ports).
    double megabytes = 2.0 * 8 * total / 1e6;
    RecordProperty("virtual_ms", std::to_string(took));
    RecordProperty("cpu_ms_per_mb", std::to_string(cpu * 1000 / megabytes));
    printf("8 ports full duplex: %llu ms for %u ms of line time, %.1f ms of processor time per MB\n",
           (unsigned long long)took, line, cpu * 1000 / megabytes);
    // Each byte once and in order, both ways.
    auto same = [](const std::string& want, const std::string& have) {
        size_t k = 0;
        while (k < want.size() && k < have.size() && want[k] == have[k])
            k++;
        return k == want.size() && k == have.size() ? std::string("same")
                                                     : "differs at " + std::to_string(k) + " of " +
                                                           std::to_string(want.size()) + "/" +
                                                           std::to_string(have.size());
    };
    for (int i = 0; i < 8; i++) {
        EXPECT_EQ("same", same(out[i], a->PortState(i).line)) << "port " << i << " line";
        EXPECT_EQ("same", same(out[7 - i], got[i])) << "port " << i << " read";
    }
    EXPECT_TRUE(a->Faults().empty());
}

// The length of the registry value decides how it is used: words that are missing count as 0, and
// a value that is too long is ignored as a whole. The product with the id 0x1800 adds the
// fast-read flag to whatever the words give.
TEST_F(ClassicPortTest, PortFlagsOfEachLengthAndTheBlockProductsReachTheOpenCommandAndTheReads)
{
    struct Case {
        const char* what;
        uint16_t product;
        // Written to the registry as raw bytes, four for each word.
        std::vector<uint32_t> words;
        // The flag word expected for each port. In the last case 0x0005 becomes 0x1005, and the
        // ports without a word get 0x1000 alone.
        ULONG flags[4];
    };
    const Case cases[] = {
        {"12 bytes: the fourth port has the word 0", 0x0101, {0x2105, 0x0302, 0x1003}, {0x2105, 0x0302, 0x1003, 0}},
        {"40 bytes: not used", 0x0101, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {0, 0, 0, 0}},
        {"product 0x1800 reads fast whatever the words say", 0x1800, {0x0005}, {0x1005, 0x1000, 0x1000, 0x1000}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Start() is not used here, because the registry value has to be written and the other
        // product's hardware ids registered before the adapter is plugged in.
        Load();
        RegisterPorts();
        KtRegisterDeviceDriver("USB\\VID_3B29&PID_1800", driver_, "{36fc9e60-c465-11cf-8056-444553540000}");
        KtRegisterDeviceDriver("KORBISH_SERIAL_PORT", driver_, "{4d36e978-e325-11ce-bfc1-08002be10318}");
        HKEY h;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE,
                                                 "SYSTEM\\CurrentControlSet\\Services\\TarnSer\\Parameters\\TW1000001",
                                                 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
        RegSetValueExA(h, TARN_PORTFLAGS_VALUE, 0, REG_BINARY, reinterpret_cast<const BYTE*>(c.words.data()),
                       DWORD(c.words.size() * 4));
        RegCloseKey(h);
        SimClassicAdapter::Options o;
        o.bootType = 0;
        o.productId = c.product;
        auto a = MakeAdapter(o);
        Plug(a);
        ext_ = AdapterNumber(1);
        ASSERT_NE(nullptr, ext_);
        std::vector<std::unique_ptr<File>> files;
        for (ULONG i = 0; i < 4; i++) {
            // The check protects the next line, which takes the COM number from the port device
            // instead of assuming that numbering starts at 5.
            ASSERT_NE(nullptr, ext_->Record->PortFdos[i]);
            std::string name = "\\\\.\\COM" + std::to_string(ext_->Record->PortFdos[i]->ComNumber);
            files.emplace_back(new File(name.c_str()));
            ASSERT_EQ(STATUS_SUCCESS, files.back()->status) << name;
            EXPECT_EQ(c.flags[i], Context(i)->RunFlags) << "port " << i;
            char open[8];
            // Builds the expected command from the low byte: 0x0302 gives "open 02" and 0x1005
            // gives "open 05".
            snprintf(open, sizeof open, "open %02X", unsigned(c.flags[i] & 0xFF));
            EXPECT_EQ(open, a->PortState(int(i)).extended.at(0)) << "port " << i;
        }
        // A return-at-once read on an empty ring asks the adapter for held data unless the port
        // reads fast.
        File& com = *files[0];
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
        char buffer[8];
        ULONG_PTR n = 99;
        EXPECT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, sizeof buffer, &n));
        EXPECT_EQ(0u, n);
        KtDrain();
        auto ext = a->PortState(0).extended;
        bool asked = std::find(ext.begin(), ext.end(), "rxquery 00") != ext.end();
        // The query must appear exactly when the fast-read flag is missing, so both an unwanted
        // query and a missing one fail.
        EXPECT_EQ(!(c.flags[0] & TARN_PORTFLAG_FAST_READS), asked);
        // Closes the ports while the driver is still loaded, before TearDown().
        files.clear();
        TearDown();
        SetUp();
    }
}

// One transfer may carry data for any open port, so its size has to suit the port with the least
// room in its ring. The length shown in the trace of the bulk-in pipe reveals what the driver
// worked out.
TEST_F(ClassicPortTest, ReceptionAsksForHalfTheSmallestFreeRingRoomOfTheOpenPorts)
{
    auto a = Start();
    File com5("\\\\.\\COM5"), com6("\\\\.\\COM6");
    ASSERT_EQ(STATUS_SUCCESS, com5.status);
    ASSERT_EQ(STATUS_SUCCESS, com6.status);
    std::string held = Pattern(1900, 6);
    a->LineInput(0, held);
    a->LineInput(1, Pattern(100, 7));
    KtDrain();
    // Port 0 now has 2048 - 1900 = 148 bytes free and is the tightest.
    ASSERT_EQ(1900u, Context(0)->Ring.Count);
    ASSERT_EQ(100u, Context(1)->Ring.Count);
    // (2048 - 1900) / 2 = 74, in multiples of 64: 64.
    a->Device()->Trace().Clear();
    // The data goes to the port with plenty of room, and still port 0 limits the size of the
    // transfer.
    a->LineInput(1, "more");
    KtDrain();
    auto reads = Lines(a, "IN 81");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ("IN 81 64 ->", reads[0].substr(0, 11));
    // Once port 0 has been read, port 1's room counts: (2048 - 104) / 2 = 972 -> 960.
    ASSERT_EQ(STATUS_SUCCESS, com5.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
    std::string got(2048, '\0');
    ULONG_PTR n = 0;
    // Empties port 0's ring, so that its room no longer counts as the smallest.
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com5.h, &got[0], ULONG(got.size()), &n));
    EXPECT_EQ(held, got.substr(0, n));
    KtDrain();
    a->Device()->Trace().Clear();
    a->LineInput(1, "again");
    KtDrain();
    reads = Lines(a, "IN 81");
    ASSERT_FALSE(reads.empty());
    EXPECT_EQ("IN 81 960 ->", reads[0].substr(0, 12));
    // 100 + 4 + 5 bytes: port 1 was not read, so all three inputs are still there.
    EXPECT_EQ(109u, Context(1)->Ring.Count);
}

// Shows packet by packet how returning credit turns into new packets, in a case where the sizes
// can be worked out exactly.
TEST_F(ClassicPortTest, CreditComingBackIn1024ByteStepsShapesTheLongWritesPackets)
{
    SimClassicAdapter::Options o;
    o.sizeCode = 63;      // 4096-byte transmit buffers
    o.creditStep = 1024;  // credit comes back 1024 bytes at a time
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(230400)));
    KtDrain();
    a->Device()->Trace().Clear();
    // The first packet leaves 4096 - 4095 = 1 byte of credit, so the first step makes 1 + 1024 =
    // 1025. Together with four packets of 1024 that is 9216, and 784 bytes remain.
    std::string data = Pattern(10000, 2);
    ULONG_PTR written = 0;
    ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
    EXPECT_EQ(10000u, written);
    // One packet as large as a packet may be; the byte of credit left waits for the first step;
    // then each step's credit goes out as soon as it has come, the last packet taking the rest.
    EXPECT_EQ((std::vector<size_t>{4095, 1025, 1024, 1024, 1024, 1024, 784}), PacketSizes(Sent(a), 0));
    EXPECT_EQ(data, a->PortState(0).line.substr(a->PortState(0).line.size() - 10000));
    EXPECT_TRUE(a->Faults().empty());
}

// The adapter does not answer the purge by itself here, so the test decides when the answer comes
// and what stands before and after it.
TEST_F(ClassicPortTest, DataArrivingBeforeTheReceivePurgeIsAnsweredIsDropped)
{
    SimClassicAdapter::Options o;
    o.rxPurgeReply = false;
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
    a->LineInput(0, "old");
    KtDrain();
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_PURGE, ULONG(SERIAL_PURGE_RXCLEAR)));
    EXPECT_EQ(0u, Context(0)->Ring.Count);
    KtDrain();
    EXPECT_EQ("rxpurge 00", a->PortState(0).extended.back());
    // The ring is empty already, but the purge is not over until the adapter has answered.
    EXPECT_TRUE(Context(0)->RxPurging);
    a->LineInput(0, "stale");
    KtDrain();
    EXPECT_EQ(0u, Context(0)->Ring.Count);
    // The answer and new data in one transfer: what follows the answer is kept.
    a->AddData(0, "late");
    // Puts the purge answer into the stream between two pieces of data. Nothing goes out until
    // Deliver(), so the driver receives all three in one transfer and has to change from dropping
    // to keeping in the middle of it.
    a->AddStatus(0, 9, 1);
    a->AddData(0, "new");
    a->Deliver();
    KtDrain();
    EXPECT_FALSE(Context(0)->RxPurging);
    char buffer[16];
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, sizeof buffer, &n));
    EXPECT_EQ("new", std::string(buffer, n));
}

// With the escape set, a change of a modem line appears in the data at the point where it
// happened. The inserted sequence needs room in the ring, and when there is too little the change
// is still reported as an event.
TEST_F(ClassicPortTest, AModemStatusChangeIsEscapedIntoTheDataWhenThereIsRoom)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_LSRMST_INSERT, UCHAR(0xFF)));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_WAIT_MASK, ULONG(SERIAL_EV_DSR)));
    KT_REQUEST wait = nullptr;
    ULONG events = 0;
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_PENDING,
              KtStartDeviceIoControl(com.h, IOCTL_SERIAL_WAIT_ON_MASK, nullptr, 0, &events, sizeof events, &wait));
    // DSR drops: escape, 3 and the modem status with its change bit, between the data.
    a->LineInput(0, "ab");
    // CTS alone remains, so DSR has changed from up to down.
    a->SetModemStatus(0, 0x10);
    a->LineInput(0, "c");
    EXPECT_EQ(STATUS_SUCCESS, KtWaitRequest(wait, 1000, &n));
    KtFreeRequest(wait);
    EXPECT_EQ(ULONG(SERIAL_EV_DSR), events);
    KtDrain();
    char buffer[16];
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, sizeof buffer, &n));
    // 0x12 is the new status 0x10 with the change bit for DSR, 0x02. The literal is split because
    // the letter c would count as a hexadecimal digit.
    EXPECT_EQ(std::string("ab\xFF\x03\x12" "c"), std::string(buffer, n));

    // With 6 bytes free nothing is inserted, but the event is latched. Reception never fills
    // the ring this far (a transfer takes at most half the free room), so the ring is filled
    // here and the record handed to the stream parser.
    std::string fill(2042, 'f');
    KIRQL irql;
    // The ring and the stream parser are used under DataLock, so the test takes the lock as well
    // before it calls them directly.
    KeAcquireSpinLock(&ext_->DataLock, &irql);
    RingBufferPut(reinterpret_cast<const UCHAR*>(fill.data()), ULONG(fill.size()), &Context(0)->Ring);
    const UCHAR record[2] = {0x88, 0x32};  // port 0, modem status: DSR back up
    ClassicParseReceiveStream(ext_, record, sizeof record);
    KeReleaseSpinLock(&ext_->DataLock, irql);
    // Still the 2042 bytes put in above: the record left no trace in the data.
    EXPECT_EQ(2042u, Context(0)->Ring.Count);
    // The wait has already completed and no new one is open, so the event is kept for the next
    // one.
    EXPECT_EQ(ULONG(SERIAL_EV_DSR), Context(0)->LatchedEvents);
    // The status is stored without its change bit: 0x32 becomes 0x30.
    EXPECT_EQ(0x30, Context(0)->ModemStatus);
}

// A close must not wait for ever for a write that cannot finish. It gives up when the write queue
// has stood still for a while, and then ends the write with the number of bytes the adapter is
// known to have taken.
TEST_F(ClassicPortTest, AClosingPortWaitsFor600MsOfNoProgressAndEndsWhatIsLeft)
{
    struct Case {
        const char* what;
        bool purgeReply;
        // Bounds for the time Close() takes, measured around the call.
        ULONGLONG minMs, maxMs;  // the close
        ULONG_PTR written;        // what the cancelled write reports
    };
    const Case cases[] = {
        // The purge is answered but the adapter still holds 256 bytes at 300 baud (8.5 s):
        // the write queue does not move for 600 ms; the write then ends with what was taken.
        {"the adapter keeps its bytes", true, 600, 700, 256},
        // The purge goes unanswered: after its 30 ms guard everything the adapter held counts
        // as dropped, and the close waits for that to be settled.
        {"the purge is not answered", false, 30, 100, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimClassicAdapter::Options o;
        o.capabilities &= ~0x0004u;  // no drain command: only the write queue is waited for
        o.txPurgeReply = c.purgeReply;
        auto a = Start(o);
        File com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(300)));
        KtDrain();
        std::string data = Pattern(1000, 8);
        KT_REQUEST write = nullptr;
        ASSERT_EQ(STATUS_PENDING, KtStartWrite(com.h, data.data(), ULONG(data.size()), &write));
        KtSleepMs(20);
        KtDrain();
        // The adapter holds 256 of the 1000 bytes and no credit is left, so at 300 baud the queue
        // is stuck for as long as the test runs.
        ASSERT_EQ(0u, Context(0)->TxCredit);
        ULONGLONG start = KtNowMs();
        com.Close();
        ULONGLONG took = KtNowMs() - start;
        EXPECT_GE(took, c.minMs);
        EXPECT_LT(took, c.maxMs);
        // Starts at 99, because one of the cases expects 0 and that has to come from the driver.
        ULONG_PTR n = 99;
        EXPECT_EQ(STATUS_CANCELLED, KtWaitRequest(write, 1000, &n));
        EXPECT_EQ(c.written, n);
        KtFreeRequest(write);
        auto p = a->PortState(0);
        // The purge comes before the close command, so the adapter drops the bytes while the port
        // is still open.
        EXPECT_EQ("txpurge 01", p.extended.at(p.extended.size() - 2));
        EXPECT_EQ("close 00", p.extended.back());
        EXPECT_EQ(nullptr, Context(0));
        TearDown();
        SetUp();
    }
}

TEST_F(ClassicPortTest, AFailedTransferResetsTheBulkOutPipeAndTrafficResumes)
{
    // A failed transfer on the bulk-out pipe ends interrupt polling (and with it returned credit
    // and reception); once the pipe has been reset both run again.
    for (bool packet : {true, false}) {
        SCOPED_TRACE(packet ? "a data packet fails" : "a command fails");
        auto a = Start();
        File com("\\\\.\\COM5");
        ASSERT_EQ(STATUS_SUCCESS, com.status);
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
        ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
        KtDrain();
        ULONG_PTR n = 0;
        // Sends bytes from the line and reads them back at once, which works only while interrupt
        // polling and the bulk-in pipe are running. The text must fit into 8 bytes.
        auto receives = [&](const std::string& bytes) {
            a->LineInput(0, bytes);
            KtDrain();
            char buffer[8];
            return KtReadFile(com.h, buffer, sizeof buffer, &n) == STATUS_SUCCESS && std::string(buffer, n) == bytes;
        };
        a->Device()->Trace().Clear();
        // Lets the next transfer on the bulk-out pipe fail once; those after it go through.
        a->Device()->FailNext(0x02, USBD_STATUS_STALL_PID, 1);
        if (!packet) {
            // The command itself is lost; the adapter keeps its rate. Received bytes are
            // announced and fetched again without anything being written.
            EXPECT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(57600)));
            KtDrain();
            // Still the divisor of 115200 baud; 57600 would have been 4. The lost command is not
            // sent again.
            EXPECT_EQ(2, a->PortState(0).dll);
            EXPECT_TRUE(receives("before"));
        }
        std::string data = Pattern(1000, 9);
        KT_REQUEST write = nullptr;
        ASSERT_EQ(STATUS_PENDING, KtStartWrite(com.h, data.data(), ULONG(data.size()), &write));
        ASSERT_EQ(STATUS_SUCCESS, KtWaitRequest(write, 5000, &n));
        KtFreeRequest(write);
        EXPECT_EQ(1000u, n);
        // The packet that failed is sent again after the reset, and the line has its data exactly
        // once.
        EXPECT_EQ(data, a->PortState(0).line);
        // This is the standard USB request that clears the halt of endpoint 0x02. It has to appear
        // once for the one failure.
        EXPECT_EQ(1u, Lines(a, "CTRL 02 01 0000 0002").size());
        EXPECT_TRUE(receives("after"));
        EXPECT_TRUE(a->Faults().empty());
        com.Close();
        TearDown();
        SetUp();
    }
}

// Both limits of the protocol are crossed in a single input, so the driver has to add up announced
// counts and put blocks together again across transfers.
TEST_F(ClassicPortTest, LongLineInputArrivesWholeThroughBlocksAndRecords)
{
    // 40,000 bytes: ten data blocks (a block carries at most 4095 bytes) announced in two
    // interrupt records (a record counts at most 32767 bytes).
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    // The default ring of 2048 bytes could not hold the data, since nothing is read until all of
    // it has come.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_QUEUE_SIZE, SERIAL_QUEUE_SIZE{65536, 0}));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{MAXULONG, 0, 0, 0, 0}));
    std::string data = Pattern(40000, 3);
    a->LineInput(0, data);
    KtDrain();
    std::string got(65536, '\0');
    ULONG_PTR n = 0;
    ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, &got[0], ULONG(got.size()), &n));
    EXPECT_EQ(40000u, n);
    // Compared as a truth value, so that a failure does not print 40,000 letters twice.
    EXPECT_TRUE(data == got.substr(0, n));
    // Announced and received bytes balance to 0, and the parser is not left in the middle of a
    // block.
    EXPECT_EQ(0, ext_->PendingReceive);
    EXPECT_EQ(0, ext_->ParserState);
}

// With loopback on, what the port writes comes back as its own input. Ten blocks with XON/XOFF
// flow control in both directions check that neither the order nor the number of bytes suffers.
TEST_F(ClassicPortTest, LoopedBackDataComesBackInOrder)
{
    auto a = Start();
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0xFFFFFFFFu, 0, 0, 0, 1000}));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_CHARS, SERIAL_CHARS{0, 0, 0, 0, 0x11, 0x13}));
    // 0x43 is automatic transmit and receive flow control together with RTS control. The data
    // consists of letters, so no byte of it can act as XON or XOFF.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_HANDFLOW, SERIAL_HANDFLOW{0x01, 0x43, 64, 64}));
    ASSERT_EQ(STATUS_SUCCESS, com.Control(IOCTL_USBSERIAL_LOOPBACK_ON, nullptr, 0));
    std::string data = Pattern(500, 1);
    for (int block = 0; block < 10; block++) {
        ULONG_PTR written = 0;
        ASSERT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, data.data(), ULONG(data.size()), &written));
        ASSERT_EQ(500u, written);
        std::string back;
        // A read may return just a part of the block or nothing. The limit of 100 rounds ends the
        // loop if bytes are missing.
        for (int i = 0; i < 100 && back.size() < data.size(); i++) {
            char buffer[500];
            ULONG_PTR n = 0;
            // Asks for no more than is missing, so a read cannot take bytes that belong to the
            // next block.
            ASSERT_EQ(STATUS_SUCCESS, KtReadFile(com.h, buffer, ULONG(data.size() - back.size()), &n));
            back.append(buffer, n);
        }
        ASSERT_EQ(data.size(), back.size());
        for (size_t k = 0; k < data.size(); k++)
            ASSERT_EQ(data[k], back[k]) << "block " << block << " byte " << k;
    }
}

TEST_F(ClassicPortTest, AWriteThatTimesOutWhileItsPacketIsOnTheWayCountsThePacketAsWritten)
{
    // The adapter takes the packet at once but the bus answers it late: the write's time-out and
    // the transmit purge's reply come first. What the adapter took went onto the line, so the
    // write reports it written and a program that writes the rest sends nothing twice.
    SimClassicAdapter::Options o;
    // Longer than the write's time-out of 20 ms set below, so the time-out comes while the
    // transfer is still unanswered.
    o.outAckDelayMs = 50;
    auto a = Start(o);
    File com("\\\\.\\COM5");
    ASSERT_EQ(STATUS_SUCCESS, com.status);
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_BAUD_RATE, ULONG(115200)));
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 0, 0, 20}));
    KtDrain();
    std::string data = Pattern(100, 2);
    ULONG_PTR written = 99;
    NTSTATUS status = KtWriteFile(com.h, data.data(), ULONG(data.size()), &written);
    // Lets the late answer arrive before the line is examined.
    KtDrain();
    std::string line = a->PortState(0).line;
    ASSERT_GE(line.size(), data.size());
    EXPECT_EQ(data, line.substr(line.size() - data.size()));
    // The write reports the time-out and the full count together; the two do not exclude each
    // other.
    EXPECT_EQ(STATUS_TIMEOUT, status);
    EXPECT_EQ(100u, written);
    // The port's own counter agrees with what the write reported.
    EXPECT_EQ(100u, Context(0)->BytesSent);
    // The port writes on afterwards.
    ASSERT_EQ(STATUS_SUCCESS, com.Set(IOCTL_SERIAL_SET_TIMEOUTS, SERIAL_TIMEOUTS{0, 0, 0, 0, 1000}));
    EXPECT_EQ(STATUS_SUCCESS, KtWriteFile(com.h, "next", 4, &written));
    EXPECT_EQ(4u, written);
    KtDrain();
    // 100 + 4 = 104 bytes: the new data follows directly on the old, with no repetition in
    // between.
    EXPECT_EQ(data + "next", a->PortState(0).line.substr(a->PortState(0).line.size() - 104));
}
