// The serial layer's receive ring and the default line settings from the system's port table.
#include "driver/serial/serialport.h"

#include "platform/kernel/host.h"
#include "platform/registry/registry.h"

#include <gtest/gtest.h>

#include <string>

namespace {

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
    EXPECT_EQ("abcd", Take(&ring, 4));
    // Across the end: the put pointer wraps.
    EXPECT_EQ(6u, Put(&ring, "ghijklmnop"));
    EXPECT_EQ(8u, ring.Count);
    EXPECT_EQ(0u, Put(&ring, "q"));
    EXPECT_EQ("efghijkl", Take(&ring, 20));
    EXPECT_EQ(0u, ring.Count);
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
        EXPECT_EQ(512, s.HandFlow.XonLimit) << c.text;
        EXPECT_EQ(128, s.HandFlow.XoffLimit) << c.text;
    }
}

TEST_F(SerialLayerTest, DefaultsComeFromThePortTableEntryOfTheComNumber)
{
    HKEY h;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Microsoft\\Windows NT\\CurrentVersion\\Ports",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr));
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
        SAVED_LINE_SETTINGS s;
        LoadDefaultPortSettingsFor(c.com, &s);
        EXPECT_EQ(c.baud, s.BaudRate) << c.com;
        EXPECT_EQ(c.lcr, s.LineControl) << c.com;
        EXPECT_EQ(ULONG(SERIAL_DTR_CONTROL) | (c.com == 3 ? ULONG(SERIAL_CTS_HANDSHAKE) : 0), s.HandFlow.ControlHandShake)
            << c.com;
    }
}

}  // namespace
