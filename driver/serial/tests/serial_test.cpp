// The serial layer's receive ring and the default line settings from the system's port table.
#include "driver/serial/serialport.h"

#include "platform/kernel/host.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each test runs between KtStart, with the virtual clock, and KtStop. The leak report is taken
// before the stop, so a test that leaves something allocated fails in TearDown even when its own
// expectations hold.
class SerialLayerTest : public ::testing::Test {
protected:
    void SetUp() override { KtStart(KtClockVirtual); }
    void TearDown() override
    {
        char report[1024];
        EXPECT_EQ(0u, KtLeakReport(report, sizeof report)) << report;
        KtStop();
    }
};

// Asks for n bytes and trims the string to what RingBufferGet delivered, so a short read shows up
// as a shorter string.
std::string Take(PRECEIVE_RING ring, ULONG n)
{
    std::string out(n, '\0');
    out.resize(RingBufferGet(reinterpret_cast<PUCHAR>(&out[0]), n, ring));
    return out;
}

ULONG Put(PRECEIVE_RING ring, const std::string& s)
{
    return RingBufferPut(reinterpret_cast<const UCHAR*>(s.data()), ULONG(s.size()), ring);
}

TEST_F(SerialLayerTest, TheRingWrapsKeepsOrderAndDropsTheSurplus)
{
    RECEIVE_RING ring;
    ASSERT_EQ(STATUS_SUCCESS, RingBufferInit(&ring, 8));
    EXPECT_EQ(6u, Put(&ring, "abcdef"));
    // Leaves "ef" at offsets 4 and 5 with Put at 6, so the next put has to cross the end.
    EXPECT_EQ("abcd", Take(&ring, 4));
    // Across the end: the put pointer wraps.
    EXPECT_EQ(6u, Put(&ring, "ghijklmnop"));
    // Only 6 of the 10 bytes fitted: "gh" at offsets 6 and 7, "ijkl" at 0 to 3. The surplus "mnop"
    // is gone.
    EXPECT_EQ(8u, ring.Count);
    // Put equals Get here although the ring is full; the refusal has to come from Count.
    EXPECT_EQ(0u, Put(&ring, "q"));
    EXPECT_EQ("efghijkl", Take(&ring, 20));
    EXPECT_EQ(0u, ring.Count);
    // Reading 8 bytes from offset 4 brings Get once round to offset 4, where Put stands. The ring
    // is empty without either pointer being back at Start.
    EXPECT_EQ(ring.Put, ring.Get);
    EXPECT_EQ("", Take(&ring, 1));
    RingBufferFree(&ring);
}

TEST_F(SerialLayerTest, PortTableTextsGiveTheLineSettings)
{
    struct Case {
        const char* text;
        ULONG baud;
        UCHAR lcr, parity, wordLength, stopBits;
        ULONG control, flow;
    };
    // The lcr column combines word length, stop bits and parity. For "19200,e,7,2,p" it is 0x02
    // for 7 bits, 0x04 for the longer stop and 0x18 for even parity, 0x1E together. The trailing p
    // adds CTS handshake to control (1 + 8 = 9) and makes flow RTS handshake; x sets the two
    // automatic XON/XOFF bits beside RTS control (0x43).
    const Case cases[] = {
        {"9600,n,8,1", 9600, 0x03, NO_PARITY, 8, STOP_BIT_1, 1, 0x40},
        {"19200,e,7,2,p", 19200, 0x1E, EVEN_PARITY, 7, STOP_BITS_2, 9, 0x80},
        {"4800, o ,8,1.5", 4800, 0x0F, ODD_PARITY, 8, STOP_BITS_1_5, 1, 0x40},
        {"115200,m,5,1,x", 115200, 0x28, MARK_PARITY, 5, STOP_BIT_1, 1, 0x43},
        {"300,s,6,2", 300, 0x3D, SPACE_PARITY, 6, STOP_BITS_2, 1, 0x40},
        {"1200,,,,8,1", 1200, 0x00, NO_PARITY, 0, STOP_BIT_1, 1, 0x40},
        {"fast,q,9,3", 0, 0x00, NO_PARITY, 0, STOP_BIT_1, 1, 0x40},
        {"", 0, 0x00, NO_PARITY, 0, STOP_BIT_1, 1, 0x40},
    };
    for (const Case& c : cases) {
        SAVED_LINE_SETTINGS s;
        // Cleared first, so that the zeros expected for missing or unreadable fields do not depend
        // on what was on the stack.
        memset(&s, 0, sizeof s);
        ParsePortSettingsText(c.text, &s);
        EXPECT_EQ(c.baud, s.BaudRate) << c.text;
        EXPECT_EQ(c.lcr, s.LineControl) << c.text;
        EXPECT_EQ(c.parity, s.Parity) << c.text;
        EXPECT_EQ(c.wordLength, s.WordLength) << c.text;
        EXPECT_EQ(c.stopBits, s.StopBits) << c.text;
        EXPECT_EQ(c.control, s.HandFlow.ControlHandShake) << c.text;
        EXPECT_EQ(c.flow, s.HandFlow.FlowReplace) << c.text;
        EXPECT_EQ(0x11, s.Chars.XonChar) << c.text;
        EXPECT_EQ(0x13, s.Chars.XoffChar) << c.text;
        // The limits and the XON/XOFF characters are expected for every text, even the empty one.
        EXPECT_EQ(512, s.HandFlow.XonLimit) << c.text;
        EXPECT_EQ(128, s.HandFlow.XoffLimit) << c.text;
    }
}

TEST_F(SerialLayerTest, DefaultsComeFromThePortTableEntryOfTheComNumber)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
    // The data is written with the string's own length, so a terminating zero is stored only where
    // the text includes one. That is why COM3's 13 characters are given with a length of 14.
    auto set = [&](const char* name, DWORD type, const std::string& data) {
        RegSetValueExA(h, name, 0, type, reinterpret_cast<const BYTE*>(data.data()), DWORD(data.size()));
    };
    set("COM3:", REG_SZ, std::string("19200,e,7,2,p\0", 14));
    set("COM4:", REG_SZ, "2400,n,8,1," + std::string(30, ' ') + '\0');
    set("COM6:", REG_DWORD, std::string("\x01\0\0\0", 4));
    RegCloseKey(h);
    struct Case {
        ULONG com;
        ULONG baud;
        UCHAR lcr;
    };
    // COM4's entry is longer than 32 characters, COM6's is no text, COM5 has none, COM 0 is a
    // port that has no number yet: all start at 9600,n,8,1.
    const Case cases[] = {{3, 19200, 0x1E}, {4, 9600, 0x03}, {5, 9600, 0x03}, {6, 9600, 0x03}, {0, 9600, 0x03}};
    for (const Case& c : cases) {
        // Not cleared, unlike in the parser's test: LoadDefaultPortSettingsFor has to fill the
        // checked fields itself.
        SAVED_LINE_SETTINGS s;
        LoadDefaultPortSettingsFor(c.com, &s);
        EXPECT_EQ(c.baud, s.BaudRate) << c.com;
        EXPECT_EQ(c.lcr, s.LineControl) << c.com;
        // Only COM3's entry ends in p, so only it adds CTS handshake to the DTR control bit.
        EXPECT_EQ(ULONG(SERIAL_DTR_CONTROL) | (c.com == 3 ? ULONG(SERIAL_CTS_HANDSHAKE) : 0), s.HandFlow.ControlHandShake)
            << c.com;
    }
}

TEST_F(SerialLayerTest, ReadTimeoutsFollowTheIntervalMultiplierAndConstant)
{
    const ULONG MAX = MAXULONG;
    const ULONGLONG CAP = 0xFFFFFFFEull;  // the longest time-out kept, in ms
    struct Case {
        ULONG i, m, c, n;
        ULONG mode;
        ULONGLONG totalMs, intervalMs;
    };
    // The total is multiplier times length plus constant: 10 * 3 + 100 = 130 ms. Totals and
    // intervals above 0 but below 20 ms are expected as 20. An interval of MAXULONG is a mode
    // switch and gives no interval time-out; with a multiplier of MAXULONG as well, the constant
    // alone is the total.
    const Case cases[] = {
        {MAX, 0, 0, 10, READ_RETURN_AT_ONCE, 0, 0},
        {MAX, 5, MAX, 10, 0, 0, 0},
        {MAX, MAX, 1000, 10, READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY | READ_WAIT_FOR_ONE, 1000, 0},
        {MAX, MAX, 5, 10, READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY | READ_WAIT_FOR_ONE, 20, 0},
        {MAX, 10, 100, 3, READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY, 130, 0},
        {MAX, 0, 7, 3, READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY, 20, 0},
        {0, 0, 0, 10, 0, 0, 0},
        {50, 0, 0, 10, READ_INTERVAL_TIMEOUT, 0, 50},
        {5, 0, 0, 10, READ_INTERVAL_TIMEOUT, 0, 20},
        {0, 10, 0, 3, READ_TOTAL_TIMEOUT, 30, 0},
        {0, 0, 5, 3, READ_TOTAL_TIMEOUT, 20, 0},
        {40, 2, 100, 1000, READ_TOTAL_TIMEOUT | READ_INTERVAL_TIMEOUT, 2100, 40},
        // Products beyond 32 bits do not wrap into short time-outs.
        {0, 0x10000, 0, 0x10000, READ_TOTAL_TIMEOUT, CAP, 0},
        {0, 0x10000, 1000, 0x10000, READ_TOTAL_TIMEOUT, CAP, 0},
        {0, 3, MAX, 1, READ_TOTAL_TIMEOUT, CAP, 0},
        {MAX, 0x80000000u, 0x80000000u, 2, READ_TOTAL_TIMEOUT | READ_RETURN_ON_ANY, CAP, 0},
    };
    for (const Case& c : cases) {
        PORT_OPEN_CONTEXT context;
        memset(&context, 0, sizeof context);
        context.Timeouts.ReadIntervalTimeout = c.i;
        context.Timeouts.ReadTotalTimeoutMultiplier = c.m;
        context.Timeouts.ReadTotalTimeoutConstant = c.c;
        ComputeReadTimeouts(&context, c.n);
        std::string what = std::to_string(c.i) + ", " + std::to_string(c.m) + ", " + std::to_string(c.c) + " for " +
                           std::to_string(c.n);
        EXPECT_EQ(c.mode, context.ReadMode) << what;
        // The context keeps times in 100-ns units, 10000 to the millisecond. The longest total,
        // CAP, is about 4.3 * 10^13 in these units and needs the 64-bit field.
        EXPECT_EQ(LONGLONG(c.totalMs * 10000), context.ReadTotalRemaining) << what;
        EXPECT_EQ(LONGLONG(c.intervalMs * 10000), context.ReadIntervalReload) << what;
    }
}

TEST_F(SerialLayerTest, APrivateWriteCarriesACopyOfTheSourceRequestsBytes)
{
    // The source: a request of two locations whose buffer holds three bytes.
    char bytes[4] = {'a', 'b', 'c', 'd'};
    PIRP source = IoAllocateIrp(2, FALSE);
    ASSERT_NE(nullptr, source);
    source->AssociatedIrp.SystemBuffer = bytes;
    // Makes the first of the two locations current, since the length to copy is read from the
    // source's current location.
    IoSetNextIrpStackLocation(source);
    // One less than the array holds, so a copy that went by the array's size would show.
    IoGetCurrentIrpStackLocation(source)->Parameters.Write.Length = 3;
    PORT_OPEN_CONTEXT context;
    memset(&context, 0, sizeof context);
    // Just a recognisable address, to be compared with the device in the new request's location.
    context.PortDeviceObject = reinterpret_cast<PDEVICE_OBJECT>(&context);

    PIRP write = nullptr;
    ASSERT_EQ(STATUS_SUCCESS, BuildPrivateWrite(&context, source, &write));
    ASSERT_NE(nullptr, write);
    // The source's two locations and one more.
    EXPECT_EQ(3, write->StackCount);
    PIO_STACK_LOCATION sp = IoGetCurrentIrpStackLocation(write);
    EXPECT_EQ(IRP_MJ_WRITE, sp->MajorFunction);
    EXPECT_EQ(3u, sp->Parameters.Write.Length);
    EXPECT_EQ(context.PortDeviceObject, sp->DeviceObject);
    ASSERT_NE(static_cast<PVOID>(bytes), write->AssociatedIrp.SystemBuffer);
    // Changing the source after the build shows that the write has bytes of its own.
    bytes[0] = 'x';
    EXPECT_EQ("abc", std::string(static_cast<char*>(write->AssociatedIrp.SystemBuffer), 3));
    // Its completion frees the copy and the request (the leak report of TearDown sees to it) and
    // goes no further.
    write->IoStatus.Status = STATUS_SUCCESS;
    // The write is gone after this call, so the pointer must not be used until it is assigned
    // again below.
    IoCompleteRequest(write, IO_NO_INCREMENT);

    // Neither the request nor the copy to be had: nothing is left behind.
    for (ULONG nth : {1u, 2u}) {
        KtPoolFailAllocation(nth);
        // Starts as a non-null value, so the null expected afterwards must have been stored by
        // BuildPrivateWrite on its failure path.
        write = reinterpret_cast<PIRP>(&context);
        EXPECT_EQ(STATUS_NO_MEMORY, BuildPrivateWrite(&context, source, &write)) << nth;
        EXPECT_EQ(nullptr, write) << nth;
        KtPoolFailAllocation(0);
    }
    // The source still belongs to the test, as building a private write does not consume it, and
    // it has to be freed before TearDown looks for leaks.
    IoFreeIrp(source);
}

}  // namespace
