// ozvport.ini as the port co-installer reads it: each case is one file, written once with LF
// and once with CRLF line ends, and installed for port 3 of adapter K12345678-0 (or the port
// the case names) through the setup sequence, the module loaded from the system folder.
#include "testkit/setupmachine/machine.h"

#include <gtest/gtest.h>

#include <string>

using namespace setuptest;

namespace {

// What the test expects PortFlags to give when the install wrote no flags. It differs from a
// written value whose words are all zero, which is how a valid file with only a PortName ends.
const char* const kMissing = "<missing>";

struct IniCase {
    const char* name;
    // Held with LF line ends; WriteIni takes the crlf choice separately, so a case is spelled once
    // for both forms.
    std::string ini;
    Port port;
    // The port's word in PortFlags, or -1 when PortFlags must stay absent.
    long long word;
    // PortName after the install ("" when the class default's COM1 is expected).
    const char* portName;
};

// One key serves as adapter key and serial. The index counts from zero while ini sections count
// from one, so section "K12345678-0:3" belongs to index 2.
Port PortOf(const char* key, int index, DWORD numPorts = 4)
{
    Port p;
    p.adapterKey = key;
    p.serial = key;
    p.index = index;
    p.numPorts = numPorts;
    return p;
}

const Port kPort3 = PortOf("K12345678-0", 2);

// A port named by its USB location, whose adapter is unit 1 of K12345678.
Port LocatedPort(const char* location, int index)
{
    // PortOf has set the serial to the location as well, so it is replaced afterwards; the unit
    // number can then come only from "K12345678-1", not from the location.
    Port p = PortOf(location, index);
    p.serial = "K12345678-1";
    return p;
}

// Builds a line of exactly the given length by filling the gap before the value. "LowLatency ="
// has 12 characters, so for length 255 and value "1" there are 242 spaces. The length must be at
// least that of both parts together, or the unsigned subtraction wraps and the string constructor
// throws.
std::string Pad(const std::string& key, const std::string& value, size_t length)
{
    std::string line = key + " =";
    line += std::string(length - line.size() - value.size(), ' ');
    return line + value;
}

// In the expected words each switch has its own bit and IndustrialSettings sits from bit 16 up:
// FastReads (0x1000) with IndustrialSettings 4 (0x40000) gives 0x41000. A section without a unit
// counts ports across units of four: unit 1, index 1 is 1 * 4 + 1 + 1 = 6, hence "k12345678:6".
std::vector<IniCase> Cases()
{
    // A word of -1 covers both a file that fails the check and one that has no section for the
    // port; 0 means the flags are written but empty. For the two [Default] cases order matters:
    // placed first, it hides the port's own section; placed last, the own FastReads = 1 wins and
    // LowLatency is added, giving 0x1001.
    return {
        {"OwnSectionPacksTheWord", "[k12345678-0:3]\nFastReads = 1\nIndustrialSettings = 4\n", kPort3, 0x41000, ""},
        {"EveryBitInItsPlace",
         "[K12345678-0:3]\nLowLatency = 1\nRemapBaud = 1\nIgnoreFlush = 1\nFastWrites = 1\nDisablePnp = 1\n"
         "IgnoreTxPurge = 1\nFastReads = 1\nDelayConfig = 1\nIndustrialSettings = 10\n",
         kPort3, 0xA3F03, ""},
        {"PortNameInCapitalsPasses", "[k12345678-0:3]\nPortName = COM3\n", kPort3, 0, "COM3"},
        {"NameJoinedToEqualsFailsTheFile", "[k12345678-0:3]\nPortName= com5\nFastReads = 1\n", kPort3, -1, ""},
        {"Com300Fails", "[k12345678-0:3]\nPortName = com300\n", kPort3, -1, ""},
        {"Com0Fails", "[k12345678-0:3]\nPortName = com0\n", kPort3, -1, ""},
        {"BooleanTwoFails", "[k12345678-0:3]\nLowLatency = 2\n", kPort3, -1, ""},
        {"BooleanWithLetterFails", "[k12345678-0:3]\nLowLatency = 1x\n", kPort3, -1, ""},
        {"IndustrialTenPasses", "[k12345678-0:3]\nIndustrialSettings = 10\n", kPort3, 0xA0000, ""},
        {"IndustrialElevenFails", "[k12345678-0:3]\nIndustrialSettings = 11\n", kPort3, -1, ""},
        {"GeneralKeyInPortSectionFails", "[k12345678-0:3]\nFastReads = 1\nMSHighSpeedHubFix = 1\n", kPort3, -1, ""},
        {"PortKeyInGeneralFailsEveryPort", "[General]\nFastReads = 1\n[k12345678-0:3]\nFastReads = 1\n", kPort3, -1,
         ""},
        {"UnknownKeyFailsTheFile", "[k12345678-0:3]\nFastReads = 1\nCyclePortInterval = 30\n", kPort3, -1, ""},
        {"LinesOutsideKnownSectionsAreNotTested",
         "stray words\n[Timers]\nCyclePortInterval = 30\nno key here\n[k12345678-0:3]\nLowLatency = 1\n", kPort3, 1,
         ""},
        {"CommentsAndBlankLinesPass", "; saved\n\n[k12345678-0:3]\n  ; note\n   \nFastWrites = 1\n", kPort3, 0x200, ""},
        {"LastLineWithoutLineEndKeepsItsValue", "[k12345678-0:3]\nFastWrites = 1", kPort3, 0x200, ""},
        {"FullLengthLineKeepsItsLastCharacter",
         "[k12345678-0:3]\n" + Pad("LowLatency", "1", 255) + "\n", kPort3, 1, ""},
        {"HeaderTheCheckDoesNotKnowIsStillRead", "[k12345678_0 : 3]\nFastReads = 1\n", PortOf("K12345678_0", 2),
         0x1000, ""},
        {"DefaultBeforeOwnSectionHidesIt",
         "[Default]\nLowLatency = 1\n[k12345678-0:1]\nFastReads = 1\nPortName = com7\n", PortOf("K12345678-0", 0), 1,
         ""},
        {"DefaultLastLetsOwnSectionOverride",
         "[k12345678-0:1]\nFastReads = 1\nPortName = com7\n[Default]\nLowLatency = 1\nFastReads = 0\n",
         PortOf("K12345678-0", 0), 0x1001, "COM7"},
        {"SerialAndUnitNumberSection", "[k12345678:6]\nDelayConfig = 1\n", PortOf("K12345678-1", 1), 0x2000, ""},
        {"UsbLocationTakesUnitFromTheSerialNumber", "[Port-1:6]\nFastWrites = 1\n", LocatedPort("Port-12", 1), 0x200,
         ""},
        {"SingleDeviceNameWithUnit", "[tw_single:6]\nIgnoreFlush = 1\n", PortOf("TW_SINGLE-1", 1), 0x100, ""},
        {"VendorAndProductSection", "[3B29-0247:4]\nRemapBaud = 1\n", PortOf("K12345678-1", 1), 2, ""},
        {"OtherPortsSectionIsNotTaken", "[k12345678-0:2]\nFastReads = 1\n", kPort3, -1, ""},
    };
}

struct IniRun {
    IniCase c;
    bool crlf;
};

class IniFile : public ::testing::TestWithParam<IniRun> {};

TEST_P(IniFile, DecidesWhatThePortGets)
{
    const IniRun& run = GetParam();
    // A fatal assertion inside the helper would only leave the helper; this wrapper ends the test
    // too.
    ASSERT_NO_FATAL_FAILURE(InstallPackage());
    WriteIni(run.c.ini, run.crlf);
    AddPortNode(run.c.port);
    // Success is expected for rejected files as well: a bad ini costs the port its settings, not
    // its installation.
    EXPECT_EQ(static_cast<DWORD>(NO_ERROR), Install(run.c.port.InstanceId()));

    std::string flags = PortFlags(run.c.port.adapterKey);
    if (run.c.word < 0) {
        EXPECT_EQ(kMissing, flags);
    } else {
        // The value holds eight words, one per port index. Comparing all of them also proves that
        // the install left the other ports' words at zero.
        std::vector<uint32_t> expected(8, 0);
        expected[run.c.port.index] = static_cast<uint32_t>(run.c.word);
        EXPECT_EQ(expected, Words(flags));
    }
    std::string name = *run.c.portName ? run.c.portName : "COM1";
    EXPECT_EQ(name, PortName(run.c.port.InstanceId()));
}

// Doubles the table, LF before CRLF for each case. Every run holds a copy of its case, since the
// vector from Cases() is gone when the loop ends.
std::vector<IniRun> Runs()
{
    std::vector<IniRun> runs;
    for (const IniCase& c : Cases()) {
        runs.push_back({c, false});
        runs.push_back({c, true});
    }
    return runs;
}

INSTANTIATE_TEST_SUITE_P(Cases, IniFile, ::testing::ValuesIn(Runs()),
                         [](const ::testing::TestParamInfo<IniRun>& info) {
                             // The suffix keeps the two runs of a case apart, as gtest demands
                             // unique names made of letters, digits and underscores.
                             return std::string(info.param.c.name) + (info.param.crlf ? "Crlf" : "Lf");
                         });

}  // namespace
