// Reception from a classic adapter: interrupt records, the receive-stream parser wherever the
// stream is cut, receive transfers sized by the open ports' free ring room, control-pipe mode,
// and the failures that stop or restart interrupt polling.
#include "driver/classic/tests/classicfixture.h"

#include <cstdlib>

using testkit::usb::SimClassicAdapter;

// A record is a row of little-endian words. The low 15 bits of the first are the byte count, and
// bit 15 tells whose credit follows: clear for ports 1-4, set for 5-8. So 0x8003 with 0x0010
// behind it means a count of 3 and 16 credits for port 5.
TEST(ClassicInterruptRecord, CountsAndCredits)
{
    struct {
        const char* what;
        std::vector<uint16_t> words;
        size_t bytes;  // of the record; 0: all words
        ULONG ports;
        ULONG count;
        std::vector<ULONG> credit;
    } const cases[] = {
        {"ports 5-8 of an 8-port adapter", {0x8003, 0x0010, 0, 0, 0}, 0, 8, 3, {0, 0, 0, 0, 16, 0, 0, 0}},
        {"ports 1-4", {0x0100, 1, 2, 3, 4}, 0, 8, 0x100, {1, 2, 3, 4, 0, 0, 0, 0}},
        {"two ports", {0x0005, 7, 9}, 0, 2, 5, {7, 9, 0, 0, 0, 0, 0, 0}},
        {"bit 15 from a 4-port adapter carries no credit", {0x8002, 5, 5, 5, 5}, 0, 4, 2, {0, 0, 0, 0, 0, 0, 0, 0}},
        {"short record: only the words it holds", {0x0001, 6, 0x4141, 0x4141, 0x4141}, 4, 4, 1,
         {6, 0, 0, 0, 0, 0, 0, 0}},
        {"6 ports, high half", {0x8000, 11, 12, 0x4141}, 6, 6, 0, {0, 0, 0, 0, 11, 12, 0, 0}},
        {"a record of one byte", {0x0009}, 1, 4, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string r;
        for (uint16_t w : c.words) {
            r += char(w & 0xFF);
            r += char(w >> 8);
        }
        // Neither output starts as a plausible result: count is 99 and credit is unset, so the
        // parser must write the count and the whole credit array itself, even for the one-byte
        // record that holds no complete word.
        ULONG count = 99, credit[USBSERIAL_MAX_PORTS];
        // The string can be longer than the length passed. The 0x4141 words lie behind that
        // length; a parser that ran on would report them as 16705 credits.
        ClassicParseInterruptRecord(reinterpret_cast<const UCHAR*>(r.data()), ULONG(c.bytes ? c.bytes : r.size()),
                                    c.ports, &count, credit);
        EXPECT_EQ(c.count, count);
        EXPECT_EQ(c.credit, std::vector<ULONG>(credit, credit + USBSERIAL_MAX_PORTS));
    }
}

namespace {

// Open contexts put into a record by hand (the port operations that open ports are not part of
// these tests), taken out again before the adapter leaves.
class Ports {
public:
    // Each context gets its ring before Contexts and PortStates make it visible to the receive
    // path. The first count slots are overwritten, so they must be free.
    Ports(PADAPTER_RECORD record, ULONG count) : record_(record)
    {
        for (ULONG i = 0; i < count; i++) {
            auto* c = static_cast<PPORT_OPEN_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PORT_OPEN_CONTEXT),
                                                                            TARN_POOL_TAG));
            RtlZeroMemory(c, sizeof *c);
            RingBufferInit(&c->Ring, 8192);
            c->Record = record;
            c->PortIndex = i;
            record->Contexts[i] = c;
            record->PortStates[i] = PortOpen;
            contexts_.push_back(c);
        }
    }
    // The port is closed and unlinked before its ring and context are freed, so the record never
    // points at freed memory. The object must end before the record does; the tests get that order
    // by declaring it after the adapter.
    ~Ports()
    {
        for (auto* c : contexts_) {
            record_->PortStates[c->PortIndex] = PortClosed;
            record_->Contexts[c->PortIndex] = nullptr;
            RingBufferFree(&c->Ring);
            ExFreePool(c);
        }
    }
    PPORT_OPEN_CONTEXT operator[](size_t i) { return contexts_[i]; }
    // Takes the bytes out of the ring: a second call returns an empty string unless more has
    // arrived. Zero bytes survive, since the length comes from Count.
    std::string RingText(size_t i)
    {
        std::string s(contexts_[i]->Ring.Count, '\0');
        RingBufferGet(reinterpret_cast<PUCHAR>(&s[0]), ULONG(s.size()), &contexts_[i]->Ring);
        return s;
    }
    // A ring of the given size holding fill bytes.
    void Fill(size_t i, ULONG size, ULONG fill)
    {
        RingBufferFree(&contexts_[i]->Ring);
        RingBufferInit(&contexts_[i]->Ring, size);
        std::string bytes(fill, 'f');
        RingBufferPut(reinterpret_cast<const UCHAR*>(bytes.data()), fill, &contexts_[i]->Ring);
    }

private:
    PADAPTER_RECORD record_;
    std::vector<PPORT_OPEN_CONTEXT> contexts_;
};

std::string Block(int port, const std::string& data)
{
    std::string s;
    // Bits 0-2 are the port, bits 3-6 the upper four bits of the length, and bit 7 stays clear,
    // which sets data apart from status. 300 bytes for port 0 give 08 2C, as 300 is 0x12C. Lengths
    // above 4095 and ports above 7 do not fit.
    s += char(((data.size() >> 8) & 0x0F) << 3 | port);
    s += char(data.size() & 0xFF);
    return s + data;
}

}  // namespace

class ClassicReceiveTest : public ClassicTest {};

TEST_F(ClassicReceiveTest, TheStreamParsesAlikeWhereverItIsCut)
{
    auto* adapter = static_cast<PUSBSERIAL_DEVICE_EXTENSION>(calloc(1, sizeof(USBSERIAL_DEVICE_EXTENSION)));
    auto* record = static_cast<PADAPTER_RECORD>(calloc(1, sizeof(ADAPTER_RECORD)));
    adapter->Record = record;
    record->PortCount = 4;
    // Since 7 is odd, each run of 256 bytes holds every byte value once. Those with bit 7 set look
    // like status headers, so a parser that lost count of the block would go astray.
    std::string big(2048, '\0');
    for (size_t i = 0; i < big.size(); i++)
        big[i] = char(i * 7);
    // A status item has bit 7 set, the port in bits 0-2 and a code in bits 3-5; with bit 6 set,
    // two bytes follow instead of one. 0xD2 is thus code 2 with bit 6, for port 2. The explicit
    // lengths keep zero bytes from ending a literal early.
    std::string stream = Block(0, "Hello") + std::string("\x89\xB1", 2)  // MSR of port 1
                         + std::string("\xC0\x08x", 3)                    // line status with character
                         + std::string("\x02\x00", 2)                     // empty block
                         + std::string("\xD2\x30\x0F", 3)                 // open reply of port 2
                         + std::string("\xC8\x00\x00", 3)                 // drain done, port 0
                         + std::string("\xD9\x05\x00", 3)                 // purge reply, port 1
                         + std::string("\xDB\x07\x00", 3)                 // purge reply, port 3: none pending
                         + std::string("\x43\x00", 2) + big               // 2048 bytes for port 3
                         + Block(5, "abc")                                // port without a context
                         + std::string("\x91\x01", 2)                     // receive-pending answer, port 1
                         + std::string("\xBA\x11", 2)                     // code 7: ignored
                         + Block(0, std::string(300, 'z'));
    ASSERT_EQ(0x43, uint8_t(stream[stream.find(big) - 2]));

    // Parses the stream cut at the given ascending offsets and returns what the parser left behind
    // as one text, so that runs compare as strings. Fresh ports and a reset parser make runs
    // independent; within a run, ParserState and BlockRemaining carry an unfinished item into the
    // next call.
    auto run = [&](const std::vector<size_t>& cuts) {
        Ports ports(record, 4);
        // These flags mark replies as awaited. Port 3 has no purge pending, so the reply with 7
        // must leave its purge fields at 0.
        ports[0]->DrainReply = TRUE;
        ports[1]->TxPurgePending = TRUE;
        ports[1]->RxQueryPending = TRUE;
        ports[2]->OpenReply = TRUE;
        adapter->ParserState = 0;
        adapter->BlockRemaining = 0;
        size_t from = 0;
        for (size_t to : cuts) {
            ClassicParseReceiveStream(adapter, reinterpret_cast<const UCHAR*>(stream.data()) + from, ULONG(to - from));
            from = to;
        }
        ClassicParseReceiveStream(adapter, reinterpret_cast<const UCHAR*>(stream.data()) + from,
                                  ULONG(stream.size() - from));
        std::string out;
        for (int i = 0; i < 4; i++) {
            PPORT_OPEN_CONTEXT c = ports[i];
            char line[200];
            snprintf(line, sizeof line, "port %d: rx %llu msr %02X framing %lu credit %lu/%lu drain %d open %d "
                                        "purge %d/%u query %d/%d | ",
                     i, (unsigned long long)c->BytesReceived, c->ModemStatus, (unsigned long)c->FramingCount,
                     (unsigned long)c->TxCredit, (unsigned long)c->FullTxCredit, c->DrainReply, c->OpenReply,
                     c->TxPurgeReplied, c->TxPurgeDropped, c->RxQueryPending, c->RxQueryAnswer);
            out += line + ports.RingText(i) + "\n";
        }
        out += "state " + std::to_string(adapter->ParserState);
        return out;
    };
    std::string whole = run({});
    // 306 is 5 for Hello, 1 for the x and 300 for the last block. Credit stays 0 because this port
    // gets no open reply.
    EXPECT_NE(std::string::npos, whole.find("port 0: rx 306 msr 00 framing 1 credit 0/0 drain 0"));
    // The character that came with the line status goes into the ring between the blocks.
    EXPECT_NE(std::string::npos, whole.find("Hellox" + std::string(300, 'z')));
    // Only the upper four bits of the modem status are kept: B1 is stored as B0.
    EXPECT_NE(std::string::npos, whole.find("port 1: rx 0 msr B0"));
    EXPECT_NE(std::string::npos, whole.find("purge 1/5 query 0/1"));
    // The 0x0F in the open reply gives (15 + 1) * 64 = 1024 bytes of credit.
    EXPECT_NE(std::string::npos, whole.find("port 2: rx 0 msr 30 framing 0 credit 1024/1024 drain 0 open 0"));
    EXPECT_NE(std::string::npos, whole.find("port 3: rx 2048 msr 00 framing 0 credit 0/0 drain 0 open 0 purge 0/0"));
    EXPECT_NE(std::string::npos, whole.find(big));
    EXPECT_NE(std::string::npos, whole.find("state 0"));
    for (size_t cut = 1; cut < stream.size(); cut++)
        ASSERT_EQ(whole, run({cut})) << "cut at " << cut;
    std::vector<size_t> every;
    for (size_t k = 1; k < stream.size(); k++)
        every.push_back(k);
    EXPECT_EQ(whole, run(every));
    // Control-pipe mode counts transmit buffers in 8-byte steps.
    adapter->ControlPipeMode = TRUE;
    EXPECT_NE(std::string::npos, run({}).find("credit 128/128"));
    free(record);
    free(adapter);
}

TEST_F(ClassicReceiveTest, AnnouncedBytesAreFetchedAndStored)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = MakeAdapter(o);
    Plug(a);
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    {
        Ports ports(ext->Record, 2);
        a->AddData(0, "first");
        a->AddStatus(1, 1, 0xB1);
        a->AddData(1, std::string(100, 'q'));
        // The 111 queued bytes (7 + 2 + 102) are spread over at least three transfers, though one
        // of 1024 would hold them.
        a->Deliver({3, 40});
        KtDrain();
        EXPECT_EQ("first", ports.RingText(0));
        EXPECT_EQ(std::string(100, 'q'), ports.RingText(1));
        EXPECT_EQ(0xB0, ports[1]->ModemStatus);
        EXPECT_EQ(0, ext->PendingReceive);
        auto reads = Lines(a, "IN 81");
        ASSERT_GE(reads.size(), 3u);
        EXPECT_EQ("IN 81 1024 -> 00 05 66", reads[0].substr(0, 22));
        // Interrupt polling goes on.
        EXPECT_EQ(1u, a->Device()->PendingIn(0x83));

        // Half the smallest free room, in multiples of 64: (2048 - 1900) / 2 = 74 -> 64.
        ports.Fill(0, 2048, 1900);
        // Port 1 has 1948 bytes free, so port 0 with its 148 sets the transfer size for both.
        ports.Fill(1, 2048, 100);
        a->Device()->Trace().Clear();
        a->AddData(0, "more");
        a->Deliver();
        KtDrain();
        reads = Lines(a, "IN 81");
        ASSERT_FALSE(reads.empty());
        EXPECT_EQ("IN 81 64 ->", reads[0].substr(0, 11));
    }
}

TEST_F(ClassicReceiveTest, ControlPipeModeFetchesWithRequest11)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    o.layout = SimClassicAdapter::Layout::ControlPipe;
    auto a = MakeAdapter(o);
    Plug(a);
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    ASSERT_TRUE(ext->ControlPipeMode);
    Ports ports(ext->Record, 1);
    a->AddData(0, "over the control pipe");
    // Code 10 is code 2 with bit 6 counted in, an open reply. Size code 15 means (15 + 1) * 8 =
    // 128 in this mode.
    a->AddStatus(0, 10, 0x30, 15);
    a->Deliver();
    KtDrain();
    EXPECT_EQ("over the control pipe", ports.RingText(0));
    EXPECT_EQ(128u, ports[0]->FullTxCredit);
    auto reads = Lines(a, "CTRL C0 0B 0000 0000");
    ASSERT_EQ(1u, reads.size());
    // One request for exactly what waits: 2 + 21 bytes of data block and 3 of status.
    EXPECT_EQ("CTRL C0 0B 0000 0000 26 ->", reads[0].substr(0, 26));
}

// Each halt costs one reset, after which polling resumes; a fourth in a row finds the three used
// up and polling ends. If the reset itself fails, six requests go out for the single halt, with no
// seventh, and polling ends too.
TEST_F(ClassicReceiveTest, HaltedInterruptPipeIsResetUpToThreeTimesInARow)
{
    struct {
        const char* what;
        int halts;
        int resetFailures;
        size_t resets;
        size_t polling;  // interrupt transfers pending at the end
    } const cases[] = {
        {"one halt", 1, 0, 1, 1},
        {"three halts", 3, 0, 3, 1},
        {"four halts: resets stop", 4, 0, 3, 0},
        {"the reset fails", 1, 6, 6, 0},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has already run SetUp, so each case first ends that state and then builds a fresh
        // one; the last TearDown is left to gtest.
        TearDown();
        SetUp();
        Load();
        SimClassicAdapter::Options o;
        o.bootType = 0;
        auto a = MakeAdapter(o);
        Plug(a);
        ASSERT_EQ(1u, a->Device()->PendingIn(0x83));
        a->Device()->Trace().Clear();
        a->Device()->FailNext(0x83, USBD_STATUS_STALL_PID, c.halts);
        // Armed after the start, whose own control transfers would otherwise use up these
        // failures.
        a->Device()->FailNext(0, USBD_STATUS_STALL_PID, c.resetFailures);
        // A good record completes the pending transfer; the next ones halt.
        a->SendInterrupt(SimClassicAdapter::InterruptRecord(0, false, {0, 0, 0, 0}));
        KtDrain();
        // The standard USB request that clears the halt feature of endpoint 0x83.
        EXPECT_EQ(c.resets, Lines(a, "CTRL 02 01 0000 0083").size());
        EXPECT_EQ(c.polling, a->Device()->PendingIn(0x83));
    }
}

TEST_F(ClassicReceiveTest, AFailedReceiveTransferStopsInterruptPolling)
{
    Load();
    SimClassicAdapter::Options o;
    o.bootType = 0;
    auto a = MakeAdapter(o);
    Plug(a);
    PUSBSERIAL_DEVICE_EXTENSION ext = AdapterNumber(1);
    ASSERT_NE(nullptr, ext);
    Ports ports(ext->Record, 1);
    // The interrupt pipe itself keeps working here; the failed bulk read alone must end the
    // polling.
    a->Device()->FailNext(0x81, USBD_STATUS_DEV_NOT_RESPONDING);
    a->AddData(0, "lost");
    a->Deliver();
    KtDrain();
    EXPECT_EQ(0u, a->Device()->PendingIn(0x83));
    EXPECT_EQ("", ports.RingText(0));
    EXPECT_EQ(nullptr, ext->InterruptIrp);
}
