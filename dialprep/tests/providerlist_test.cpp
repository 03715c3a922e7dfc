// The provider list reader: significant lines, the provider and radio records by position,
// counts, type words, over-long fields and files that end early.
#include "dialprep/providerlist.h"

#include "dialpreptest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Feeds provider list files to CProviderList and compares the records it makes of them.
// WriteProviderList puts the text in place first, because the list opens and reads its file while
// it is being constructed. Providers and Radios then flatten the result into rows of strings,
// which are compared whole with the expected rows. Malformed content must give empty or zero
// fields without a message; a missing file ends the installer.
class ProviderListTest : public DialprepTest {};

// One provider block.
std::string Block(const std::string& name, const std::string& number, const std::string& init,
                  const std::string& type, const std::string& radio = "0")
{
    // The order of these six lines is part of the format, since the reader goes by position and
    // not by the word before the equals sign. The header line counts as a position too.
    return "[" + name + "]\nProvider=" + name + "\nDialNo=" + number + "\nModemInit=" + init +
           "\nRadio=" + radio + "\nType=" + type + "\n";
}

struct Expected {
    // The type is kept as decimal text so that a row has a single element type: IRIDIUM, for
    // example, is expected as "3".
    std::vector<std::vector<std::string>> providers;  // name, number, init, type number
    std::vector<std::vector<std::string>> radios;     // name, value
};

std::vector<std::vector<std::string>> Providers(const CProviderList& list)
{
    std::vector<std::vector<std::string>> out;
    // The loop runs to the list's own count, so a surplus empty record shows up as an extra row
    // and fails the comparison.
    for (int i = 0; i < list.GetProviderCount(); ++i) {
        const ProviderEntry& p = list.GetProvider(i);
        out.push_back({p.name, p.dialNumber, p.modemInit, std::to_string(p.type)});
    }
    return out;
}

std::vector<std::vector<std::string>> Radios(const CProviderList& list)
{
    std::vector<std::vector<std::string>> out;
    for (int i = 0; i < list.GetRadioCount(); ++i)
        out.push_back({list.GetRadio(i).name, list.GetRadio(i).value});
    return out;
}

TEST_F(ProviderListTest, FilesReadAsTheirLinesSay)
{
    // The two sides of the limit for a name: 255 characters are kept, 256 are refused and leave
    // the field empty. The rest of that record is still read, so its type stays 3.
    const std::string longName(256, 'N'), name255(255, 'N');
    // An example of reading by position is the block without DialNo. "ModemInit=AT" stands where
    // the number belongs and does not fit, so the number is empty; "Radio=0" does the same to the
    // init string; "Type=MSAT" is taken for the radio line and "NumRadios=0" for the type, which
    // gives type 0. Nothing is left for the radio count, so there are no radios.
    const struct {
        const char* what;
        std::string file;
        Expected expected;
    } cases[] = {
        {"a typical list",
         "# providers\nNumProviders=2\n" + Block("Iridium Direct", "0088160000500", "AT&D2", "IRIDIUM") +
             Block("Sailmail (PTC)", "0", "MYCALL", "PTC", "3") +
             "NumRadios=2\n[Radios]\nIcom M802=%R1\nKenwood TS-480=%R2\n",
         {{{"Iridium Direct", "0088160000500", "AT&D2", "3"}, {"Sailmail (PTC)", "0", "MYCALL", "1"}},
          {{"Icom M802", "%R1"}, {"Kenwood TS-480", "%R2"}}}},
        {"comments and one-character lines anywhere, also inside a block; quotes vanish",
         "NumProviders=1\n#\n[a]\nx\nProvider=\"Globalstar\"\n# the number\n\nDialNo=\"#777\"\n;\n"
         "ModemInit=AT\nRadio=0\n#\nType=GLOBALSTAR\nNumRadios=0\n[Radios]\n",
         {{{"Globalstar", "#777", "AT", "2"}}, {}}},
        {"CRLF line ends; the CR belongs to the end, not the field",
         "NumProviders=1\r\n[a]\r\nProvider=Thuraya\r\nDialNo=1234\r\nModemInit=ATZ\r\nRadio=0\r\n"
         "Type=THURAYA\r\nNumRadios=1\r\n[R]\r\nIcom=%R1\r\n",
         {{{"Thuraya", "1234", "ATZ", "6"}}, {{"Icom", "%R1"}}}},
        {"type words are exact: ptc matches none, TELIT is type 2, an unknown word is type 0",
         "NumProviders=3\n" + Block("A", "1", "I", "ptc") + Block("B", "2", "I", "TELIT") +
             Block("C", "3", "I", "WHATEVER"),
         {{{"A", "1", "I", "0"}, {"B", "2", "I", "2"}, {"C", "3", "I", "0"}}, {}}},
        {"a name is cut at a character outside its set; numbers and inits end at a blank",
         "NumProviders=2\n" + Block("Sat.Net & Co", "123 456", "AT&F more", "MSAT") +
             Block("Matys/Qiri_1 *x*", "1", "2", "MATYS"),
         {{{"Sat", "123", "AT&F", "5"}, {"Matys/Qiri_1 *x*", "1", "2", "7"}}, {}}},
        {"lines are taken by position: a missing line shifts the rest",
         "NumProviders=1\n[a]\nProvider=X\nModemInit=AT\nRadio=0\nType=MSAT\nNumRadios=0\n",
         {{{"X", "", "", "0"}}, {}}},
        {"the file ends early: no records past its end",
         "NumProviders=3\n" + Block("Only", "1", "I", "INMARSAT") + "[second]\nProvider=Half\n",
         {{{"Only", "1", "I", "4"}, {"Half", "", "", "0"}}, {}}},
        {"a huge count makes no empty records",
         "NumProviders=2000000000\n" + Block("One", "1", "I", "IRIDIUM") ,
         {{{"One", "1", "I", "3"}}, {}}},
        {"a count that is no number, negative or too big for a number is 0",
         "NumProviders=two\nNumRadios=-3\n[R]\nIcom=%R1\n", {{}, {}}},
        {"a count past the largest number is 0",
         "NumProviders=99999999999999999999\nNumRadios=1\n[R]\nIcom=%R1\n", {{}, {{"Icom", "%R1"}}}},
        {"fields of 255 characters are kept, longer ones refused; a number over 128 is refused",
         "NumProviders=2\n" + Block(name255, std::string(128, '9'), std::string(255, 'I'), "IRIDIUM") +
             Block(longName, std::string(129, '9'), std::string(256, 'I'), "IRIDIUM") +
             "NumRadios=2\n[R]\n" + longName + "=%R1\nIcom=" + std::string(256, 'v') + "\n",
         {{{name255, std::string(128, '9'), std::string(255, 'I'), "3"}, {"", "", "", "3"}},
          {{"", ""}, {"", ""}}}},
        {"a line far longer than any field is read whole: what follows it stays in place",
         "NumProviders=1\n[a]\nProvider=" + std::string(5000, 'P') + "\nDialNo=1\nModemInit=I\n"
         "Radio=0\nType=MSAT\n",
         {{{"", "1", "I", "5"}}, {}}},
        {"radio lines without their form leave both fields empty",
         "NumProviders=0\nNumRadios=2\n[R]\nno equals sign\n.bad=%R2\n", {{}, {{"", ""}, {"", ""}}}},
        {"an empty file", "", {{}, {}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Each pass replaces the file of the one before, and the list is made anew inside the loop
        // because it reads the file only for itself, at construction.
        WriteProviderList(c.file);
        CProviderList list;
        EXPECT_EQ(c.expected.providers, Providers(list));
        EXPECT_EQ(c.expected.radios, Radios(list));
    }
    // Checked once after all the cases: none of the odd files, not even the empty one, may bring
    // up a message box.
    EXPECT_TRUE(boxes.empty());
}

TEST_F(ProviderListTest, ProvidersAreFoundByTheirExactNameAndTwoListsReadTheFileAtOnce)
{
    // The two names differ only in case, so a search that ignored case would return 0 for both.
    // "IRIDIUM" occurs in the file as a type word but is no provider's name, and must give -1.
    WriteProviderList("NumProviders=2\n" + Block("Iridium", "1", "I", "IRIDIUM") +
                      Block("iridium", "2", "I", "IRIDIUM"));
    CProviderList first;
    // Made while the first list is still alive, so neither the open file nor the records may be
    // shared in a way that disturbs the other.
    CProviderList second;
    EXPECT_EQ(0, first.FindProvider("Iridium"));
    EXPECT_EQ(1, second.FindProvider("iridium"));
    EXPECT_EQ(-1, first.FindProvider("IRIDIUM"));
    EXPECT_EQ(-1, first.FindProvider(""));
}

TEST_F(ProviderListTest, AMissingFileEndsTheInstallerWithItsMessage)
{
    // The exception comes out of the constructor, so no list object ever exists. In the tests
    // InstallerEnded stands for the end of the program, which lets the message be checked
    // afterwards.
    EXPECT_THROW(CProviderList list, InstallerEnded);
    EXPECT_EQ(std::vector<std::string>{"Could not open init file"}, boxes);
}

}  // namespace
