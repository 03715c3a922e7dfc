// The debug zones: this driver refuses both codes; a stand-in device that answers gets the
// mask of the ticked zones and shows the one it returns.
#include "tarnwick/debugzones.h"

#include "driver/frame/usbserialioctl.h"
#include "tarnwick/devicelink.h"
#include "tarnwick/tests/toolsfixture.h"

#include <algorithm>

namespace {

class DebugZonesTest : public ToolsTest {};

}  // namespace

TEST_F(DebugZonesTest, ThisDriverRefusesBothCodes)
{
    Load();
    auto ti = Ti();
    auto adapter = DeviceLink::Open("\\\\.\\USBSERIAL001");
    ASSERT_TRUE(adapter);
    uint32_t mask = 0x1234;
    EXPECT_FALSE(DebugZones::Get(*adapter, mask));
    EXPECT_FALSE(DebugZones::Set(*adapter, mask));
    EXPECT_EQ(0x1234u, mask);
}

TEST(DebugZonesMaskTest, ZonesMasksAndTheLevelText)
{
    bool all[21];
    std::fill(all, all + 21, true);
    EXPECT_EQ(0xE003FFFFu, DebugZones::MaskOf(all));
    bool none[21] = {};
    EXPECT_EQ(0u, DebugZones::MaskOf(none));
    std::vector<std::string> ticked;
    for (int i = 0; i < 21; i++)
        if (DebugZones::Ticks(0x80000101u, i))
            ticked.push_back(DebugZones::kZones[i].name);
    EXPECT_EQ((std::vector<std::string>{"TS_DIAG1", "TS_PNPPOWER", "TS_BUGCHECK"}), ticked);
    EXPECT_EQ("Current Tarn Debug Level: 80000101", DebugZones::LevelText(0x80000101u));
    EXPECT_EQ("Current Tarn Debug Level: 0000a0ff", DebugZones::LevelText(0xA0FFu));
    // Bits without a box are shown but never set.
    EXPECT_EQ("Current Tarn Debug Level: 1ffc0000", DebugZones::LevelText(0x1FFC0000u));
    for (int i = 0; i < 21; i++)
        EXPECT_FALSE(DebugZones::Ticks(0x1FFC0000u, i));
}
