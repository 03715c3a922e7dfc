// End to end: the firmware wizard's engine flashes a simulated modem's loader that sits on the
// line of port 2 of a classic and of a TI adapter, through a real tarnser-host process; the
// loader's flash equals Python intelhex's image of the HEX file.
#include "driver/host/tests/hostprocess.h"
#include "driver/include/tarnportflags.h"
#include "platform/registry/registry.h"
#include "tolvimar/tests/flashtesting.h"

#include <gtest/gtest.h>

using hosttest::HostProcess;

TEST(HostFlashTest, TheWizardsEngineFlashesAModemBehindPort2OfEachFamily)
{
    // The engine purges the transmit queue as it closes the port, right after "ATFLEND\r": a TI
    // adapter's port keeps what it still holds only with the port flag that ignores transmit
    // purges, as a user sets it for such a program.
    HKEY key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_LOCAL_MACHINE, "System\\CurrentControlSet\\Services\\TarnSer\\Parameters\\TI1000001",
                                             0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr));
    const uint32_t flags[2] = {0, TARN_PORTFLAG_IGNORE_TX_PURGE};
    RegSetValueExA(key, "PortFlags", 0, REG_BINARY, reinterpret_cast<const BYTE*>(flags), sizeof flags);
    RegCloseKey(key);

    HostProcess host;
    ASSERT_TRUE(host.Start({"--adapter", "classic:serial=TW1000001,ports=4", "--adapter", "ti:serial=TI1000001,ports=2"}))
        << host.Log();
    const std::string hex = flashtest::FirmwareHex();
    const std::string expected = flashtest::IntelHexImage(hex);
    ASSERT_EQ(flashtest::kFlashSize, expected.size());
    struct Case {
        const char* adapter;
        const char* com;
        unsigned rate;
    } cases[] = {{"TW1000001", "\\\\.\\COM2", 115200}, {"TI1000001", "\\\\.\\COM6", 57600}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.com);
        std::string line = hosttest::LinePath(c.adapter, 1);
        ASSERT_FALSE(line.empty());
        flashtest::SimulatedFlashLoader loader(kelvo::test::PtyPair::Attach{line}, flashtest::FlashLoaderFaults(),
                                               flashtest::kFlashSize);
        flashtest::Status status;
        unsigned rate = c.rate;
        int result = FlashDevice(c.com, hex.c_str(), false, &rate, flashtest::Record, &status);
        ASSERT_EQ(FLASH_OK, result) << FlashResultText(result) << "\n" << host.Log();
        EXPECT_EQ(c.rate, rate);
        ASSERT_TRUE(loader.WaitEnded(30000));
        auto log = loader.GetLog();
        EXPECT_EQ(c.rate, log.agreedRate);
        EXPECT_EQ(0, log.garbled);
        EXPECT_TRUE(loader.Image() == expected) << "the flashed image differs from the HEX file's";
    }
    EXPECT_EQ(0, host.Stop());
    EXPECT_NE(std::string::npos, host.Log().find("leak report: clean")) << host.Log();
}
