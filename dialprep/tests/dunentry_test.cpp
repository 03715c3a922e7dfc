// The dial-up entry builders: the options word from the default entry's, the entry's fields,
// the modem init text, replacement of an old entry, and the failures; and the modem table.
#include "dialprep/dunentrynt4.h"
#include "dialprep/dunentrynt5.h"
#include "dialprep/duntable.h"
#include "dialprep/modemregistry.h"

#include "dialpreptest.h"
#include "platform/mfc/winapp.h"
#include "platform/system/version.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// The tests pair this modem with the providers of types 2 to 7: the expected options follow the
// provider's type, not the modem's name.
const char* const kIridium = "QTK Iridium Direct Connect";
const char* const kPactor = "SCS Pactor Modem";

// Gives each test the same provider list and two installed modems. Build picks the builder that
// suits the version profile, SetDefaults changes the entry the builders start from, and Read
// fetches the result back for comparison.
class DunEntryTest : public DialprepTest {
protected:
    void SetUp() override
    {
        DialprepTest::SetUp();
        // The first seven providers carry the types 1 to 7 in order; the eighth is a second PTC
        // with an empty init text. "#777" survives because only a line beginning with "#" is
        // skipped.
        WriteProviderList(
            "NumProviders=8\n"
            "[1]\nProvider=Sailmail\nDialNo=0\nModemInit=%ZI\nRadio=0\nType=PTC\n"
            "[2]\nProvider=Globalstar Data\nDialNo=#777\nModemInit=AT&F\nRadio=0\nType=GLOBALSTAR\n"
            "[3]\nProvider=Iridium\nDialNo=0088160000500\nModemInit=AT+CBST=6,0,1\nRadio=0\nType=IRIDIUM\n"
            "[4]\nProvider=Inmarsat\nDialNo=4\nModemInit=\nRadio=0\nType=INMARSAT\n"
            "[5]\nProvider=MSAT\nDialNo=5\nModemInit=\nRadio=0\nType=MSAT\n"
            "[6]\nProvider=Thuraya\nDialNo=6\nModemInit=\nRadio=0\nType=THURAYA\n"
            "[7]\nProvider=Matys\nDialNo=7\nModemInit=\nRadio=0\nType=MATYS\n"
            "[8]\nProvider=Bare PTC\nDialNo=8\nModemInit=\nRadio=0\nType=PTC\n"
            "NumRadios=2\n[Radios]\nIcom M802=%R1\nKenwood=%R2\n");
        // The instance numbers 0 and 1 show that the modem store starts empty for each test. "OLD"
        // is a marker: finding it later means that the builder did not write an init text.
        ASSERT_EQ(0, InstallModem(kIridium, "COM7", 19200, "OLD"));
        ASSERT_EQ(1, InstallModem(kPactor, "COM3", 57600, "OLD"));
    }

    // Sets the default entry's options (and its protocols).
    static void SetDefaults(DWORD options, DWORD protocols = RASNP_Ip)
    {
        RASENTRYA e;
        std::memset(&e, 0, sizeof e);
        // The 98 profile works with the shorter record, so the size has to follow the profile
        // before the defaults are read and written back.
        e.dwSize = platform::system::VersionProfile() == "98" ? RASENTRYA_V400_SIZE : sizeof e;
        DWORD room = sizeof e;
        ASSERT_EQ(0u, RasGetEntryPropertiesA(nullptr, "", &e, &room, nullptr, nullptr));
        e.dwfOptions = options;
        e.dwfNetProtocols = protocols;
        // The script and the area code are there to be told apart later: the builder must clear
        // the first and carry over the second.
        std::strcpy(e.szScript, "default.scp");
        std::strcpy(e.szAreaCode, "040");
        ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "", &e, e.dwSize, nullptr, 0));
    }

    // The entry as the layout of the profile reads it; false when there is none.
    static bool Read(const std::string& name, RASENTRYA& e, DWORD size = sizeof(RASENTRYA))
    {
        // Zeroed first, so whatever lies beyond a shorter layout reads as zero and two reads can
        // be compared byte by byte.
        std::memset(&e, 0, sizeof e);
        e.dwSize = size;
        DWORD room = sizeof e;
        return RasGetEntryPropertiesA(nullptr, name.c_str(), &e, &room, nullptr, nullptr) == 0;
    }

    static void Build(const std::string& modem, const std::string& entry,
                      const std::string& call = "", int radio = 0)
    {
        // The constructors do all the work, so a temporary object is enough.
        if (platform::system::VersionProfile() == "98")
            CDunEntryNT4(modem, entry, call, radio);
        else
            CDunEntryNT5(modem, entry, call, radio);
    }
};

// Runs 42 combinations: two layouts, three default words and seven types. The builder's rule is
// keep some default bits, then set fixed ones.
TEST_F(DunEntryTest, TheOptionsWordOfEveryTypeOnBothLayouts)
{
    const char* const providers[] = {"Sailmail", "Globalstar Data", "Iridium", "Inmarsat",
                                     "MSAT",     "Thuraya",         "Matys"};
    // Zero shows which bits are set, all ones shows which are cleared, and the third word mixes
    // both. From 0x2C010B1C on the xp profile, type 1 gives 0x0521011C, type 2 gives 0x0521431C
    // and the others give 0x0521031C.
    const DWORD defaults[] = {0, 0xFFFFFFFFu, 0x2C010B1Cu};
    for (const char* profile : {"xp", "98"}) {
        ASSERT_TRUE(platform::system::SetVersionProfile(profile));
        const bool nt5 = std::string(profile) == "xp";
        for (DWORD x : defaults) {
            SetDefaults(x);
            for (int type = 1; type <= 7; ++type) {
                SCOPED_TRACE(std::string(profile) + " type " + std::to_string(type) + " from " +
                             std::to_string(x));
                DWORD expected;
                // What depends on the type is the same on both layouts: type 1 also clears 0x200,
                // and type 2 clears 0x2020 and sets 0x4200. The xp layout additionally clears and
                // sets bits for every type; the 98 layout sets just 0x18 for every type.
                if (nt5)
                    expected = type == 1   ? (x & 0x87F3E1FFu) | 0x05200018u
                               : type == 2 ? (x & 0x87F3C3DFu) | 0x05204218u
                                           : (x & 0x87F3E3FFu) | 0x05200018u;
                else
                    expected = type == 1   ? (x & ~0x200u) | 0x18u
                               : type == 2 ? (x & ~0x2020u) | 0x4218u
                                           : x | 0x18u;
                const std::string modem = type == 1 ? kPactor : kIridium;
                Build(modem, providers[type - 1]);
                RASENTRYA e;
                // The size asked for must be one the current profile accepts; the 98 profile
                // refuses the 2000 layout.
                ASSERT_TRUE(Read(providers[type - 1], e, nt5 ? RASENTRYA_V500_SIZE : RASENTRYA_V400_SIZE));
                EXPECT_EQ(expected, e.dwfOptions);
                if (nt5) {
                    EXPECT_EQ(static_cast<DWORD>(RASET_Phone), e.dwType);
                } else {
                    // The 9x record has no type: read in the long layout on an XP machine,
                    // everything after its end is zero.
                    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
                    ASSERT_TRUE(Read(providers[type - 1], e));
                    EXPECT_EQ(0u, e.dwType);
                    EXPECT_EQ(0u, e.dwSubEntries);
                    // The next type is built under the 98 profile again, and Build chooses its
                    // builder by that profile.
                    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
                }
            }
        }
    }
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DunEntryTest, TheEntryDialsTheProvidersNumberThroughTheModemAndKeepsTheRestOfTheDefaults)
{
    // 0xFB has the NetBEUI and IPX bits set and the IP bit clear. The builder clears the first two
    // and sets IP, leaving the higher bits alone: 0xFB becomes 0xF8, then 0xFC.
    SetDefaults(0, 0xFB);  // NetBEUI and IPX among other bits
    Build(kIridium, "Iridium");
    RASENTRYA e;
    ASSERT_TRUE(Read("Iridium", e));
    EXPECT_STREQ("0088160000500", e.szLocalPhoneNumber);
    EXPECT_STREQ("", e.szScript);
    EXPECT_STREQ("040", e.szAreaCode) << "taken over from the default entry";
    EXPECT_EQ(0xFCu, e.dwfNetProtocols);
    EXPECT_STREQ("modem", e.szDeviceType);
    EXPECT_STREQ(kIridium, e.szDeviceName);
    // A successful build also records the modem and the entry as the chosen ones and writes the
    // provider's init text to the modem, over "OLD".
    EXPECT_EQ(kIridium, CDunTable::GetChosenModemName());
    EXPECT_EQ("Iridium", CDunTable::GetChosenEntryName());
    EXPECT_EQ("AT+CBST=6,0,1", CModemRegistry::GetUserInitByName(kIridium));
}

TEST_F(DunEntryTest, AnOldEntryIsReplacedNotMerged)
{
    RASENTRYA old;
    // Starting from the default entry gives a well-formed record, so only the fields that must not
    // survive need filling in.
    ASSERT_TRUE(Read("", old));
    old.dwfOptions = RASEO_RequireCHAP | RASEO_Custom;
    old.dwIdleDisconnectSeconds = 600;
    std::strcpy(old.szLocalPhoneNumber, "999");
    std::strcpy(old.szScript, "old.scp");
    ASSERT_EQ(0u, RasSetEntryPropertiesA(nullptr, "Iridium", &old, sizeof old, nullptr, 0));
    SetDefaults(RASEO_ModemLights);

    Build(kIridium, "Iridium");
    RASENTRYA e;
    ASSERT_TRUE(Read("Iridium", e));
    // The CHAP and custom bits of the old entry are gone, and the modem lights bit of the defaults
    // is there. A merge would also have kept the 600 idle seconds and the old script.
    EXPECT_EQ(static_cast<DWORD>(RASEO_ModemLights | 0x05200018u), e.dwfOptions);
    EXPECT_EQ(0u, e.dwIdleDisconnectSeconds);
    EXPECT_STREQ("0088160000500", e.szLocalPhoneNumber);
}

TEST_F(DunEntryTest, TheModemInitText)
{
    // For a PTC provider the text is the init, "*my", the call sign, a colon and the radio's
    // value. The radio index counts from 0, so 1 picks the second radio, "%R2", and 2 is already
    // past the list; the colon stays even when no radio follows.
    const struct {
        const char* what;
        const char* modem;
        const char* provider;
        const char* call;
        int radio;
        const char* userInit;
    } cases[] = {
        {"Pactor: init, call sign, radio", kPactor, "Sailmail", "KA1ABC", 1, "%ZI*myKA1ABC:%R2"},
        {"the quick install's call: no call sign, radio 0", kPactor, "Sailmail", "", 0, "%ZI*my:%R1"},
        {"a radio index past the list adds no radio", kPactor, "Sailmail", "KA1ABC", 2, "%ZI*myKA1ABC:"},
        {"a negative radio index adds no radio", kPactor, "Sailmail", "KA1ABC", -1, "%ZI*myKA1ABC:"},
        {"Pactor with an empty init still composes", kPactor, "Bare PTC", "KA1ABC", 0, "*myKA1ABC:%R1"},
        {"other types write their init unchanged", kIridium, "Iridium", "", 0, "AT+CBST=6,0,1"},
        {"an empty init leaves the modem's alone", kIridium, "Matys", "", 0, "OLD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Put back before each row because rows share a modem: without it the last one would find
        // the init text of the row before instead of "OLD".
        ASSERT_TRUE(CModemRegistry::SetUserInitByName(c.modem, "OLD"));
        Build(c.modem, c.provider, c.call, c.radio);
        EXPECT_EQ(c.userInit, CModemRegistry::GetUserInitByName(c.modem));
        RASENTRYA e;
        EXPECT_TRUE(Read(c.provider, e));
    }

    // A modem that is not installed gets nothing; the entry is made all the same.
    Build("Thuraya Nowhere", "Thuraya");
    RASENTRYA e;
    ASSERT_TRUE(Read("Thuraya", e));
    EXPECT_STREQ("Thuraya Nowhere", e.szDeviceName);
    EXPECT_TRUE(boxes.empty());
}

TEST_F(DunEntryTest, NameServersOfGlobalstarEntriesComeFromTheInstallersProfile)
{
    // Without an application, and without the values: 0.0.0.0.
    Build(kIridium, "Globalstar Data");
    RASENTRYA e;
    ASSERT_TRUE(Read("Globalstar Data", e));
    // The OR of the four parts is zero only when each part is zero.
    EXPECT_EQ(0, e.ipaddrDns.a | e.ipaddrDns.b | e.ipaddrDns.c | e.ipaddrDns.d);

    // From here on an application exists, and with it a profile for the builder to read the
    // addresses from.
    CWinApp app("dialprep");
    app.WriteProfileString("nokwen", "DnsPrimaryAddress", "10.1.2.3");
    app.WriteProfileString("nokwen", "DnsAlternateAddress", "not an address");
    Build(kIridium, "Globalstar Data");
    ASSERT_TRUE(Read("Globalstar Data", e));
    EXPECT_EQ(10, e.ipaddrDns.a);
    EXPECT_EQ(1, e.ipaddrDns.b);
    EXPECT_EQ(2, e.ipaddrDns.c);
    EXPECT_EQ(3, e.ipaddrDns.d);
    EXPECT_EQ(0, e.ipaddrDnsAlt.a | e.ipaddrDnsAlt.b | e.ipaddrDnsAlt.c | e.ipaddrDnsAlt.d);

    // Other types keep the default entry's.
    Build(kIridium, "Iridium");
    ASSERT_TRUE(Read("Iridium", e));
    EXPECT_EQ(0, e.ipaddrDns.a);
}

TEST_F(DunEntryTest, AFailureBeforeTheEntryIsWrittenLeavesTheOldEntryInPlace)
{
    Build(kIridium, "Iridium");
    RASENTRYA before;
    ASSERT_TRUE(Read("Iridium", before));
    // Forgets the names chosen by the successful build, so the empty names checked below can only
    // mean that the failed builds chose none.
    CDunTable::Reset();

    // A name that is no provider: a box, nothing deleted, no names chosen.
    Build(kIridium, "Iridium Extra");
    // The name begins with that of a real provider, which shows that the lookup takes whole names
    // and not prefixes.
    EXPECT_EQ(std::vector<std::string>{"Invalid provider, Corrupt distribution"}, boxes);
    RASENTRYA after;
    EXPECT_TRUE(Read("Iridium", after));
    EXPECT_EQ("", CDunTable::GetChosenEntryName());

    // Defaults that cannot be read (the 2000 layout on a 98 machine) end the installer, and the
    // working entry is still there.
    boxes.clear();
    ASSERT_TRUE(platform::system::SetVersionProfile("98"));
    // Calls the builder directly because Build would pick the other one under the 98 profile, and
    // the mismatch is what makes the defaults unreadable.
    EXPECT_THROW(CDunEntryNT5(kIridium, "Iridium", "", 0), InstallerEnded);
    EXPECT_EQ(std::vector<std::string>{"Could not read defaults into DUN. Don't know what to do."},
              boxes);
    // The first copy was read under this profile, so the second must be too for the byte
    // comparison to hold.
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
    ASSERT_TRUE(Read("Iridium", after));
    EXPECT_EQ(0, std::memcmp(&before, &after, sizeof before));
    EXPECT_EQ("", CDunTable::GetChosenEntryName());
}

TEST(DunTableTest, LookupsAndChosenNames)
{
    // The chosen names are static and outlive a test. This test has no fixture to reset them, so
    // it does so itself at both ends.
    CDunTable::Reset();
    EXPECT_EQ("QTK MSAT", CDunTable::GetModemName("MSAT"));
    EXPECT_EQ("", CDunTable::GetModemName("msat"));
    EXPECT_EQ(8, CDunTable::FindByModemName("StratosNet MSAT Modem"));
    EXPECT_EQ("\\QTK-SCSPTC.INF", CDunTable::GetInfFile("SCS Pactor Modem"));
    EXPECT_EQ("UNIMODEMEFBE9331", CDunTable::GetHardwareId("Telit DT550-600 Data Modem"));
    // An unknown modem gives an empty record, not an error, so callers have to look at its fields.
    DunRecord none = CDunTable::GetDunRecord("No Such Modem");
    EXPECT_EQ("", none.typeKey);
    EXPECT_EQ(0, none.connectionType + none.transferTimeout + none.connectionTimeout);
    DunRecord pactor = CDunTable::GetDunRecord("SCS Pactor Modem");
    EXPECT_EQ("PACTOR", pactor.phoneWord);
    EXPECT_EQ(9, pactor.connectionType);
    EXPECT_EQ(180, pactor.transferTimeout);

    // The chosen entry name replaces the table's for the chosen modem alone; the two other models
    // below still get the table's name.
    CDunTable::SetChosenNames("Globalstar GSP-1700 Modem", "Globalstar Data");
    EXPECT_EQ("Globalstar Data", CDunTable::GetEntryName("Globalstar GSP-1700 Modem"));
    EXPECT_EQ("Globalstar Packet Modem", CDunTable::GetEntryName("Globalstar GSP-1600 Modem"));
    EXPECT_EQ("Globalstar Packet Modem", CDunTable::GetEntryName("Globalstar GSP-2900 Modem"));
    EXPECT_EQ("Globalstar GSP-1700 Modem", CDunTable::GetChosenModemName());
    EXPECT_EQ("Globalstar Data", CDunTable::GetChosenEntryName());
    CDunTable::Reset();
}

}  // namespace
