/*
 * Checks CRegistryBase from two sides: tests write through the class and look at the registry
 * through regdump, or plant values with regdump::Put and read them through the class. The first
 * group covers opening the settings key, the stored types, name matching and defaults. The export
 * and import groups add an ini file as a third place to look, read either raw or through
 * wxFileConfig. The tests share one registry key, and comparisons of a whole dump hold only if no
 * values from elsewhere are under it.
 */
#include "kelvo/core/registrybase.h"

#include "kelvo/core/tests/registrydump.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <wx/log.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using regdump::Dword;
using regdump::Sz;

namespace {

class RegistryBaseTest : public ::testing::Test {
protected:
    // Names the root before a test body constructs a CRegistryBase. They are the same two names
    // that kRootKey is built from, so the class and regdump work on the same key.
    void SetUp() override { CRegistryBase::SetRootNames(regdump::kVendor, regdump::kApp); }
};

TEST_F(RegistryBaseTest, OpeningCreatesTheRootUnderVendorAndApplication)
{
    // The key must be absent here, or the check after construction would not show that the
    // constructor creates it.
    ASSERT_FALSE(regdump::RootExists());
    CRegistryBase reg;
    EXPECT_TRUE(regdump::RootExists());
    EXPECT_TRUE(regdump::Read().empty());
}

TEST_F(RegistryBaseTest, TypedValuesAreStoredWithTheirRegistryTypes)
{
    CRegistryBase reg;
    EXPECT_TRUE(reg.WriteString("Sec", "s", regdump::Latin1("text \xE9")));
    EXPECT_TRUE(reg.WriteInt("Sec", "i", -5));
    EXPECT_TRUE(reg.WriteLong("Sec", "l", 2147483647L));
    EXPECT_TRUE(reg.WriteBool("Sec", "t", true));
    EXPECT_TRUE(reg.WriteBool("Sec", "f", false));

    // The dump shows each number as signed 32-bit decimal: -5 is stored as 0xFFFFFFFB and comes
    // back as "-5". Booleans are stored as the numbers 1 and 0, and \xE9 stays a single byte.
    regdump::Dump expected = {{"Sec/s", Sz("text \xE9")},
                              {"Sec/i", Dword(-5)},
                              {"Sec/l", Dword(2147483647L)},
                              {"Sec/t", Dword(1)},
                              {"Sec/f", Dword(0)}};
    EXPECT_EQ(regdump::Read(), expected);

    // A second object reads the values back, so they can't come from state held in the first. Each
    // default differs from the stored value, which makes a failed read visible.
    CRegistryBase again;
    EXPECT_EQ(again.ReadString("Sec", "s", "x"), regdump::Latin1("text \xE9"));
    EXPECT_EQ(again.ReadInt("Sec", "i", 0), -5);
    EXPECT_EQ(again.ReadLong("Sec", "l", 0), 2147483647L);
    EXPECT_TRUE(again.ReadBool("Sec", "t", false));
    EXPECT_FALSE(again.ReadBool("Sec", "f", true));
}

TEST_F(RegistryBaseTest, SectionsAndKeysIgnoreCase)
{
    CRegistryBase reg;
    reg.WriteInt("Gateway", "xport", 99);
    EXPECT_EQ(reg.ReadInt("GATEWAY", "XPort", 0), 99);
    reg.WriteInt("gateway", "XPORT", 100);
    // The second write finds the existing value despite its different case. One entry remains,
    // with the new number 100 under the spelling stored first.
    EXPECT_EQ(regdump::Read(), (regdump::Dump{{"Gateway/xport", Dword(100)}}));
}

TEST_F(RegistryBaseTest, AbsentOrUnreadableValuesGiveTheDefaultAndWriteNothing)
{
    // This value exists but doesn't parse as a number, a different route to the default than the
    // absent section "Missing".
    ASSERT_TRUE(regdump::Put("Num", "text", Sz("not a number")));
    CRegistryBase reg;
    const regdump::Dump before = regdump::Read();

    EXPECT_EQ(reg.ReadString("Missing", "key", "dflt"), "dflt");
    EXPECT_EQ(reg.ReadInt("Missing", "key", 17), 17);
    EXPECT_EQ(reg.ReadLong("Missing", "key", -3), -3);
    EXPECT_TRUE(reg.ReadBool("Missing", "key", true));
    EXPECT_EQ(reg.ReadInt("Num", "text", 42), 42);
    EXPECT_EQ(reg.ReadLong("Num", "text", 43), 43);

    EXPECT_EQ(regdump::Read(), before);
}

TEST_F(RegistryBaseTest, AnyNonZeroNumberReadsAsTrue)
{
    ASSERT_TRUE(regdump::Put("B", "two", Dword(2)));
    // Stored as 0xFFFFFFFF, so a test for "greater than zero" on the signed number would wrongly
    // give false.
    ASSERT_TRUE(regdump::Put("B", "minus", Dword(-1)));
    CRegistryBase reg;
    EXPECT_TRUE(reg.ReadBool("B", "two", false));
    EXPECT_TRUE(reg.ReadBool("B", "minus", false));
}

TEST_F(RegistryBaseTest, ReadStringExpandsEnvironmentVariables)
{
    setenv("KELVO_TEST_VALUE", "expanded", 1);
    CRegistryBase reg;
    // The slash ends the variable name, so only the part before it is replaced.
    reg.WriteString("Paths", "p", "$KELVO_TEST_VALUE/x");
    EXPECT_EQ(reg.ReadString("Paths", "p", ""), "expanded/x");
}

// --- export ---------------------------------------------------------------------------------

TEST_F(RegistryBaseTest, ExportWritesEverySectionAndKeepsForeignEntriesOfTheFile)
{
    CRegistryBase reg;
    reg.WriteString("Gateway", "username", "skipper");
    reg.WriteInt("Gateway", "xport", 23);
    reg.WriteBool("Mail", "poplog", true);
    const std::string path = TempPath("settings.ini");
    // Gateway is in both the file and the registry, Mine only in the file. Export has to merge
    // into the file: rewriting it whole would lose keep, and replacing the Gateway section would
    // lose old.
    WriteFile(path, "[Mine]\nkeep=me\n[Gateway]\nold=1\n");

    ASSERT_TRUE(reg.ExportToFile(path));

    auto file = regdump::OpenIni(path);
    EXPECT_EQ(file->Read("Gateway/username", ""), "skipper");
    EXPECT_EQ(file->Read("Gateway/xport", ""), "23");
    EXPECT_EQ(file->Read("Mail/poplog", ""), "1");
    EXPECT_EQ(file->Read("Gateway/old", ""), "1");
    EXPECT_EQ(file->Read("Mine/keep", ""), "me");
}

TEST_F(RegistryBaseTest, ExportCreatesAMissingFileButNotAMissingFolder)
{
    CRegistryBase reg;
    reg.WriteString("A", "b", "c");
    const std::string path = TempPath("new.ini");
    EXPECT_TRUE(reg.ExportToFile(path));
    EXPECT_NE(ReadFile(path).find("b=c"), std::string::npos);

    EXPECT_FALSE(reg.ExportToFile(TempPath("no/such/folder/x.ini")));
}

TEST_F(RegistryBaseTest, ExportThatCannotWriteTheFileFails)
{
    CRegistryBase reg;
    reg.WriteString("A", "b", "c");
    const std::string path = TempPath("afolder.ini");
    // A folder in the file's place makes the write fail even for root, which permission bits would
    // not do.
    ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
    // Silences wxWidgets log output until the end of the scope, since the failure is expected.
    wxLogNull quiet;
    EXPECT_FALSE(reg.ExportToFile(path));
}

TEST_F(RegistryBaseTest, ExportKeepsBytesAsBytes)
{
    CRegistryBase reg;
    // The literals are split because a hex escape takes in every hex digit that follows: without
    // the breaks, the "a" and "d" would become part of the escapes.
    reg.WriteString("Keelwrite", "Location", regdump::Latin1("Bah\xED" "a de C\xE1" "diz"));
    const std::string path = TempPath("bytes.ini");
    ASSERT_TRUE(reg.ExportToFile(path));
    // Searches the raw file, where \xED must be one byte. UTF-8 output would hold \xC3\xAD there
    // and not match.
    EXPECT_NE(ReadFile(path).find("Location=Bah\xED" "a de C\xE1" "diz"), std::string::npos);
}

// --- import ---------------------------------------------------------------------------------

TEST_F(RegistryBaseTest, ImportKeepsNumbersAsNumbersAndWritesNewValuesAsText)
{
    ASSERT_TRUE(regdump::Put("Gateway", "xport", Dword(23)));
    ASSERT_TRUE(regdump::Put("Gateway", "username", Sz("old")));
    const std::string path = TempPath("in.ini");
    WriteFile(path, "[Gateway]\nxport=2323\nusername=new\nbrandnew=17\n"
                    "[Other]\nflag=1\n");

    CRegistryBase reg;
    ASSERT_TRUE(reg.ImportFromFile(path));

    // The type already in the registry decides: xport was a number, so "2323" is stored as one.
    // brandnew and flag had no earlier value and stay text, although they look numeric.
    regdump::Dump expected = {{"Gateway/xport", Dword(2323)},
                              {"Gateway/username", Sz("new")},
                              {"Gateway/brandnew", Sz("17")},
                              {"Other/flag", Sz("1")}};
    EXPECT_EQ(regdump::Read(), expected);
}

TEST_F(RegistryBaseTest, ImportOfTextOverANumberStopsThereAndKeepsEarlierEntries)
{
    ASSERT_TRUE(regdump::Put("Gateway", "xport", Dword(23)));
    ASSERT_TRUE(regdump::Put("Gateway", "zone", Dword(1)));
    // The ini library hands out a group's entries by name: realname, xport, zone.
    const std::string path = TempPath("bad.ini");
    // zone comes first in the file but last by name. realname is imported, "twenty" fails against
    // the number in xport, and zone=2 is never reached, so zone keeps 1. The section Later isn't
    // created either.
    WriteFile(path, "[Gateway]\nzone=2\nxport=twenty\nrealname=Ann\n"
                    "[Later]\nk=v\n");

    CRegistryBase reg;
    EXPECT_FALSE(reg.ImportFromFile(path));

    regdump::Dump expected = {{"Gateway/realname", Sz("Ann")},
                              {"Gateway/xport", Dword(23)},
                              {"Gateway/zone", Dword(1)}};
    EXPECT_EQ(regdump::Read(), expected);
}

TEST_F(RegistryBaseTest, ImportCopiesOneLevelOnly)
{
    const std::string path = TempPath("deep.ini");
    // rootentry lies above the sections and d lies two levels down. Both are passed over without
    // making the import fail.
    WriteFile(path, "rootentry=1\n[Top]\nk=v\n[Top/Deeper]\nd=1\n");
    CRegistryBase reg;
    ASSERT_TRUE(reg.ImportFromFile(path));
    EXPECT_EQ(regdump::Read(), (regdump::Dump{{"Top/k", Sz("v")}}));
}

TEST_F(RegistryBaseTest, ImportOfAMissingOrUnreadableFileFails)
{
    CRegistryBase reg;
    EXPECT_FALSE(reg.ImportFromFile(TempPath("absent.ini")));
    // Root can read a file whatever its permission bits, so this case works only for other users.
    if (geteuid() != 0) {
        const std::string path = TempPath("secret.ini");
        WriteFile(path, "[A]\nb=c\n");
        chmod(path.c_str(), 0);
        EXPECT_FALSE(reg.ImportFromFile(path));
    }
    EXPECT_TRUE(regdump::Read().empty());
}

TEST_F(RegistryBaseTest, ExportThenImportRestoresValuesWithTheirTypes)
{
    CRegistryBase reg;
    reg.WriteString("Connection", "connection", "Iridium");
    reg.WriteInt("Connection", "type", 2);
    reg.WriteBool("Connection", "persist", true);
    reg.WriteLong("Tracking", "RunTrack", 4);
    const regdump::Dump exported = regdump::Read();
    const std::string path = TempPath("round.ini");
    ASSERT_TRUE(reg.ExportToFile(path));

    // Overwrites the values but leaves them in place, because import takes a number's type from
    // the existing entry. With type still a number, "2" from the file returns as the number 2; had
    // the entry been deleted, it would return as text and the dumps would differ.
    reg.WriteString("Connection", "connection", "Network Connection");
    reg.WriteInt("Connection", "type", 0);
    reg.WriteBool("Connection", "persist", false);
    reg.WriteLong("Tracking", "RunTrack", 1);
    ASSERT_TRUE(reg.ImportFromFile(path));

    EXPECT_EQ(regdump::Read(), exported);
}

}  // namespace
