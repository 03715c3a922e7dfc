// The adapter settings of the driver host's configuration and plug command.
#include "driver/host/adapterconfig.h"

#include <gtest/gtest.h>

using driverhost::AdapterConfig;

// A table drives Parse: an accepted row is checked through the text Describe gives back, so
// defaults are checked along with what was set, and a refused row through a part of its error
// message. UsbId and PlugWiring are checked after the table.
TEST(AdapterConfigTest, SettingsAreReadAndBadOnesRefusedWithTheReason)
{
    struct Case {
        const char* text;
        // The whole Describe text, compared exactly. What the row leaves out shows as its default:
        // "ti:ports=4,at=0-2" still gives 3B29:0201 and an empty serial, while at, sensor, power
        // and plug appear only when given.
        const char* described;  // nullptr: refused
        // Looked for anywhere in the message, so one refused text may stand in several rows, each
        // checking another part of it. A refused row needs a text here, since an empty one is
        // found in every message; accepted rows do not use it.
        const char* error;
    } cases[] = {
        {"classic", "classic serial= 3B29:0101 ports=4", ""},
        {"ti", "ti serial= 3B29:0201 ports=2", ""},
        {"classic:serial=AB12,vid=0451,pid=3410,ports=8,at=1-4", "classic serial=AB12 0451:3410 ports=8 at=1-4", ""},
        {"ti:ports=4,at=0-2", "ti serial= 3B29:0201 ports=4 at=0-2", ""},
        {"ti:ports=5", nullptr, "at most 4"},
        {"classic:ports=0", nullptr, "bad adapter setting \"ports=0\""},
        {"classic:ports=9", nullptr, "bad adapter setting"},
        {"classic:at=2-1", nullptr, "bad adapter setting \"at=2-1\""},
        {"classic:at=0-5", nullptr, "bad adapter setting"},
        {"classic:at=0", nullptr, "bad adapter setting"},
        {"classic:vid=12345", nullptr, "bad adapter setting"},
        {"classic:pid=xyz", nullptr, "bad adapter setting"},
        {"classic:serial=a/b", nullptr, "bad adapter setting"},
        {"classic:serial=", nullptr, "bad adapter setting"},
        {"classic:colour=red", nullptr, "unknown adapter setting \"colour\""},
        // A refusal names what the setting takes.
        {"classic:plug=db10", nullptr, "\"plug=db10\" (plug: db9, db25, rj12, rj45 or rs422)"},
        {"ti:sensor=4", nullptr, "(sensor: 2 or 3, on a ti adapter)"},
        {"classic:sensor=2", nullptr, "(sensor: 2 or 3, on a ti adapter)"},
        {"classic:power=1", nullptr, "(power: 1, on a ti adapter)"},
        {"classic:ports=9,plug=db9", nullptr, "(ports: 1 to 8 (a TI adapter 1 to 4))"},
        {"classic:pid=xyz", nullptr, "(pid: 1 to 4 hexadecimal digits)"},
        {"classic:at=2-1", nullptr, "(at: C-P: host controller 0 or 1, root port 1 to 4)"},
        {"classic:colour=red", nullptr, "(serial, vid, pid, ports, at, sensor, power or plug)"},
        {"ti:pid=020C,sensor=2,power=1,plug=rs422", "ti serial= 3B29:020C ports=2 sensor=2 power=1 plug=rs422", ""},
        {"classic:ports", nullptr, "bad adapter setting \"ports\""},
        {"serial", nullptr, "unknown adapter family \"serial\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // Fresh for each row, so that no setting of an earlier row shows up in Describe.
        AdapterConfig desc;
        std::string error;
        bool ok = AdapterConfig::Parse(c.text, desc, error);
        if (c.described) {
            // Ends the whole test when it fails, so the rows after it do not run; a failed check
            // of a refused row lets them go on.
            ASSERT_TRUE(ok) << error;
            EXPECT_EQ(c.described, desc.Describe());
        } else {
            EXPECT_FALSE(ok);
            EXPECT_NE(std::string::npos, error.find(c.error)) << error;
        }
    }
    AdapterConfig desc;
    std::string error;
    // Three digits are enough for an id: 451 comes out of UsbId filled up to 0451.
    ASSERT_TRUE(AdapterConfig::Parse("ti:vid=451,pid=3410", desc, error));
    EXPECT_EQ("USB\\VID_0451&PID_3410", desc.UsbId());
    // Every plug the usage names has a wiring.
    for (const char* plug : {"db9", "db25", "rj12", "rj45", "rs422"})
        EXPECT_FALSE(AdapterConfig::PlugWiring(plug).empty()) << plug;
    // An unknown plug gives an empty wiring, which is why the loop above takes a non-empty one as
    // known.
    EXPECT_EQ("", AdapterConfig::PlugWiring("db10"));
}
