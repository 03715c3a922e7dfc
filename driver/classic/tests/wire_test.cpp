// The wire protocol against the simulated adapter: divisors, memory requests split into chunks
// and pages, and commands and data packets on the bulk-out pipe with the replies the firmware
// sends back in the receive stream.
#include "driver/classic/tests/classicfixture.h"

#include <chrono>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

using testkit::usb::SimClassicAdapter;

// The divisor is 230400 / baud, rounded to the nearest whole number; 0 marks rates below 41 or
// above 230400. 45 and 134 stand for 45.45 and 134.5 baud, hence 5069 and 1713 where plain
// division would give 5120 and 1719.
TEST(ClassicBaudDivisor, FixedAndComputedDivisors)
{
    struct {
        ULONG baud, divisor;
    } const cases[] = {
        {1200, 0x00C0}, {300, 0x0300}, {45, 5069}, {134, 1713}, {56000, 4}, {57600, 4}, {230400, 1},
        {100000, 2},  // 2.304: first decimal 3, not rounded up
        {70000, 3},   // 3.29
        {76800, 3},   {41, 5620},   // 5619.5 rounds up
        {230399, 1},  {40, 0},      {230401, 0}, {0, 0},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.divisor, ClassicBaudDivisor(c.baud)) << c.baud;
}

class ClassicWireTest : public ClassicTest {
protected:
    // Returns void because a gtest ASSERT leaves the function it stands in. Service values must be
    // set before the call, since Load runs here.
    void Start(const SimClassicAdapter::Options& o)
    {
        Load();
        adapter_ = MakeAdapter(o);
        Plug(adapter_);
        ext_ = AdapterNumber(1);
        ASSERT_NE(nullptr, ext_);
    }
    // Sends raw bytes down the first bulk-out pipe, past the driver's own write path. KtDrain lets
    // the replies be handled before the return, so callers can check a context at once.
    NTSTATUS SendBulk(const std::string& bytes)
    {
        URB urb;
        // The request takes a writable buffer, so it gets a copy, which like the URB lives until
        // the synchronous submit has returned.
        std::string copy = bytes;
        RtlZeroMemory(&urb, sizeof urb);
        UsbBuildInterruptOrBulkTransferRequest(&urb, sizeof(struct _URB_BULK_OR_INTERRUPT_TRANSFER), ext_->BulkOut[0],
                                               &copy[0], nullptr, ULONG(copy.size()), USBD_TRANSFER_DIRECTION_OUT,
                                               nullptr);
        NTSTATUS status = SubmitUrbSync(ext_->Self, &urb);
        KtDrain();
        return status;
    }
    std::shared_ptr<SimClassicAdapter> adapter_;
    PUSBSERIAL_DEVICE_EXTENSION ext_ = nullptr;
};

// EEPROM requests stop at 64-byte page ends as well as at ControlSize: 0x7FF0 is 16 bytes short of
// one, so 32 bytes become 16 + 16. RAM has no pages, and 40 bytes from 0xFFF0 go out in one
// request. The address of a later piece is cut to 16 bits: 0xFFE0 + 48 = 0x10010 is sent as 0010.
TEST_F(ClassicWireTest, EepromWritesStayInsidePagesAndWrapAt16Bits)
{
    SetServiceValue("ControlSize", 48);
    SimClassicAdapter::Options o;
    o.bootType = 0;
    Start(o);
    std::string data(100, '\0');
    for (size_t i = 0; i < data.size(); i++)
        data[i] = char(i + 1);
    struct {
        ULONG address;
        ULONG length;
        UCHAR request;
        std::vector<std::string> writes;
    } const cases[] = {
        {0x7FF0, 32, CLASSIC_VREQ_WRITE_EEPROM, {"06 7FF0 16", "06 8000 16"}},
        {0x0010, 100, CLASSIC_VREQ_WRITE_EEPROM, {"06 0010 48", "06 0040 48", "06 0070 4"}},
        {0xFFF0, 40, CLASSIC_VREQ_WRITE_RAM, {"04 FFF0 40"}},
        {0xFFE0, 100, CLASSIC_VREQ_WRITE_RAM, {"04 FFE0 48", "04 0010 48", "04 0040 4"}},
    };
    size_t seen = 0;
    for (auto& c : cases) {
        SCOPED_TRACE(c.address);
        EXPECT_EQ(STATUS_SUCCESS, ClassicWriteMemory(ext_, reinterpret_cast<const UCHAR*>(data.data()), c.length,
                                                     c.address, c.request));
        // MemoryWrites grows over all the cases; seen skips the entries already compared.
        auto writes = adapter_->MemoryWrites();
        EXPECT_EQ(c.writes, std::vector<std::string>(writes.begin() + seen, writes.end()));
        seen = writes.size();
    }
    EXPECT_EQ(data.substr(0, 16), adapter_->Eeprom(0x7FF0, 16));
    // The simulated EEPROM repeats after 32 KB, so what was written to 0x8000 is found at 0. The
    // later write from 0x0010 leaves these 16 bytes alone.
    EXPECT_EQ(data.substr(16, 16), adapter_->Eeprom(0x0000, 16));
    UCHAR back[100];
    // Reads keep neither to ControlSize nor to pages: 64 bytes from 0x0010 run past the page end
    // at 0x0040, and the other 36 follow from 0x0050.
    EXPECT_EQ(STATUS_SUCCESS, ClassicReadMemory(ext_, back, 100, 0x0010));
    EXPECT_EQ(data, std::string(reinterpret_cast<char*>(back), 100));
    auto reads = Lines(adapter_, "CTRL C0 05");
    ASSERT_EQ(2u, reads.size());
    EXPECT_EQ("CTRL C0 05 0010 0000 64", reads[0].substr(0, 23));
    EXPECT_EQ("CTRL C0 05 0050 0000 36", reads[1].substr(0, 23));
    EXPECT_TRUE(adapter_->Faults().empty());
}

// Uses ClassicVendorRequest directly because ClassicWriteMemory would split the writes: 0x0030 +
// 32 crosses the page end at 0x0040, and 65 bytes exceed the limit of 64, as do the 80 of the
// read.
TEST_F(ClassicWireTest, TheSimulatedAdapterStallsAndRecordsBadMemoryRequests)
{
    SimClassicAdapter::Options o;
    o.bootType = 0;
    Start(o);
    UCHAR buffer[80] = {0};
    USBD_STATUS usb = 0;
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ClassicVendorRequest(ext_, CLASSIC_VREQ_WRITE_EEPROM, 0x0030, 0,
                                                        USBD_TRANSFER_DIRECTION_OUT, buffer, 32, &usb));
    EXPECT_TRUE(USBD_HALTED(usb) || usb == USBD_STATUS_STALL_PID);
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ClassicVendorRequest(ext_, CLASSIC_VREQ_WRITE_RAM, 0, 0,
                                                        USBD_TRANSFER_DIRECTION_OUT, buffer, 65, &usb));
    EXPECT_EQ(STATUS_UNSUCCESSFUL, ClassicVendorRequest(ext_, CLASSIC_VREQ_READ_MEMORY, 0, 0,
                                                        USBD_TRANSFER_DIRECTION_IN, buffer, 80, &usb));
    EXPECT_EQ(3u, adapter_->Faults().size());
}

TEST_F(ClassicWireTest, CommandsAndPacketsReachTheFirmwareAndItsRepliesComeBack)
{
    SimClassicAdapter::Options o;
    o.bootType = 0;
    o.sizeCode = 0;  // 64-byte transmit buffers
    Start(o);
    PADAPTER_RECORD record = ext_->Record;
    auto* c = static_cast<PPORT_OPEN_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PORT_OPEN_CONTEXT), TARN_POOL_TAG));
    RtlZeroMemory(c, sizeof *c);
    RingBufferInit(&c->Ring, 2048);
    c->Record = record;
    c->PortIndex = 2;
    // Raised as if an open and a drain were being waited for; the firmware's replies clear them.
    c->OpenReply = TRUE;
    c->DrainReply = TRUE;
    record->Contexts[2] = c;
    record->PortStates[2] = PortOpen;

    // Divisor for 1200 baud with the line control around it, then open with run flags 0x05.
    std::string commands = {char(0x9A), char(0x80), char(0x82), char(0xC0), char(0x8A), char(0x00), char(0x9A), 0x03};
    // Register commands have bit 7 set, the register in bits 3-5 and the port in bits 0-2. 9A is
    // register 3, the line control: 80 opens the divisor latch for 82 and 8A, and 03 closes it
    // again. With bit 6 set, as in CA, two bytes follow: here 0 for open, then the flags.
    commands += std::string{char(0xCA), 0, 0x05};
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(commands));
    auto port = adapter_->PortState(2);
    EXPECT_EQ(0xC0, port.dll);
    EXPECT_EQ(0x00, port.dlm);
    EXPECT_EQ(0x03, port.lcr);
    EXPECT_TRUE(port.open);
    EXPECT_EQ(std::vector<std::string>{"open 05"}, port.extended);
    EXPECT_FALSE(c->OpenReply);
    EXPECT_EQ(64u, c->FullTxCredit);

    // A packet within the credit, one beyond it, a drain and its reply.
    std::string packet = {char(0x02), char(40)};
    packet += std::string(40, 'd');
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(packet));
    // 300 is 0x12C, and 1 << 3 | 2 is 0x0A. The first 40 bytes are still in the buffer, so the
    // total comes to 340 against a credit of 64.
    std::string big = {char(0x0A), char(0x2C)};  // 300 bytes
    big += std::string(300, 'e');
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(big));
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(std::string{char(0xCA), 2, 0}));
    // At 1200 baud the buffer takes its time onto the line; credit and the drain reply come
    // when it is empty.
    EXPECT_TRUE(c->DrainReply);
    EXPECT_EQ(64u, c->TxCredit);
    EXPECT_EQ("", adapter_->PortState(2).line.substr(0, 1));
    KtSleepMs(adapter_->LineTimeMs(2, 340) + 20);
    KtDrain();
    EXPECT_FALSE(c->DrainReply);
    EXPECT_EQ(std::string(40, 'd') + std::string(300, 'e'), adapter_->PortState(2).line);
    // 64 from the open reply plus the 340 given back. Nothing was subtracted, because SendBulk
    // bypasses the driver's credit accounting.
    EXPECT_EQ(64u + 340u, c->TxCredit);
    // 340 characters of 10 bits at 1200 baud take 2833.3 ms, rounded up.
    EXPECT_EQ(2834u, adapter_->LineTimeMs(2, 340));
    // The line as a peer: modem lines, a break.
    adapter_->SetModemStatus(2, 0x30 | 0x80);
    adapter_->Break(2);
    KtDrain();
    EXPECT_EQ(0xB0, c->ModemStatus);
    EXPECT_EQ(1u, c->BreakCount);
    // Faults: the oversized packet, an unknown register and an empty packet.
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(std::string{char(0xAA), 1, char(0x02), 0}));
    auto faults = adapter_->Faults();
    // In order of occurrence: the overrun dates from the 300-byte packet, whose data reached the
    // line all the same.
    ASSERT_EQ(3u, faults.size());
    EXPECT_EQ("credit overrun on port 2: 340 bytes in 64", faults[0]);
    EXPECT_EQ("unknown command AA", faults[1]);
    EXPECT_EQ("bad length 0 for port 2", faults[2]);

    // Unlinked before it is freed, so the record does not point at freed memory when the fixture
    // ends the adapter.
    record->PortStates[2] = PortClosed;
    record->Contexts[2] = nullptr;
    RingBufferFree(&c->Ring);
    ExFreePool(c);
}

TEST_F(ClassicWireTest, APseudoTerminalLineCarriesThePortsBytesAtItsRate)
{
    SimClassicAdapter::Options o;
    o.bootType = 0;
    Start(o);
    std::string path = adapter_->LinePty(1);
    ASSERT_FALSE(path.empty());
    // O_NOCTTY keeps this line from becoming the test process's controlling terminal.
    int peer = open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(peer, 0);
    PADAPTER_RECORD record = ext_->Record;
    auto* c = static_cast<PPORT_OPEN_CONTEXT>(ExAllocatePoolWithTag(NonPagedPool, sizeof(PORT_OPEN_CONTEXT), TARN_POOL_TAG));
    RtlZeroMemory(c, sizeof *c);
    RingBufferInit(&c->Ring, 2048);
    c->Record = record;
    c->PortIndex = 1;
    record->Contexts[1] = c;
    record->PortStates[1] = PortOpen;

    // 1200 baud: divisor 192.
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(std::string{char(0x99), char(0x80), char(0x81), char(0xC0), char(0x89), 0,
                                                   char(0x99), 0x03}));
    termios tio;
    ASSERT_EQ(0, tcgetattr(peer, &tio));
    EXPECT_EQ(speed_t(B1200), cfgetospeed(&tio));

    std::string packet = {char(0x01), char(11)};
    packet += "to the peer";
    ASSERT_EQ(STATUS_SUCCESS, SendBulk(packet));
    KtSleepMs(adapter_->LineTimeMs(1, 11) + 20);
    KtDrain();
    std::string got;
    // The bytes may come in several reads, so they are gathered over up to 200 waits of 20 ms.
    for (int i = 0; i < 200 && got.size() < 11; i++) {
        pollfd p = {peer, POLLIN, 0};
        if (poll(&p, 1, 20) > 0) {
            char b[64];
            ssize_t n = read(peer, b, sizeof b);
            if (n > 0)
                got.append(b, size_t(n));
        }
    }
    EXPECT_EQ("to the peer", got);

    ASSERT_EQ(13, write(peer, "from the peer", 13));
    // At 1200 baud 13 characters take about 108 ms, so the ring need not be full at once.
    for (int i = 0; i < 500 && c->Ring.Count < 13; i++) {
        KtDrain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::string ring(c->Ring.Count, '\0');
    RingBufferGet(reinterpret_cast<PUCHAR>(&ring[0]), ULONG(ring.size()), &c->Ring);
    EXPECT_EQ("from the peer", ring);

    close(peer);
    record->PortStates[1] = PortClosed;
    record->Contexts[1] = nullptr;
    RingBufferFree(&c->Ring);
    ExFreePool(c);
}
