/*
 * Tests the sub-account table, its file, the mailbox folders and the CSV import against two local
 * users that the fixture creates in a temporary spool folder. A key is the owner and the name in
 * lower case, joined by "+". Most tests fill a CSubAccounts with Add or write its file with
 * WriteTable, then compare what comes back through Entries. The delivery tests read the message
 * files left in the folders instead.
 */
#include "kelvo/core/subaccounts.h"

#include "kelvo/core/archive.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "testkit/harness/testenv.h"
#include "spoolfiles.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/wfstream.h>

#include <map>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <utility>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using namespace kelvo::test::spoolfiles;

namespace {

// Built before main starts the tests and destroyed at exit, so the wx streams and logging used
// below have an initialised library throughout.
wxInitializer g_wx;

// The table as a sorted map, for comparisons.
std::map<std::string, std::string> Entries(const CSubAccounts& table, const std::string& owner)
{
    CStringHashMap map(100);
    // The names come back without their owner: "alice+galley" is listed for alice as "galley".
    table.GetSubAccountsOf(owner, map);
    std::map<std::string, std::string> out;
    for (CStringHashMap::const_iterator it = map.begin(); it != map.end(); ++it)
        out[ToLatin1(it->first)] = ToLatin1(it->second);
    return out;
}

// Writes "xsubacc.dat" as another program would: the given keys and (plain) values.
void WriteTable(const std::vector<std::pair<std::string, std::string>>& entries, wxUint32 count)
{
    // count is passed separately from entries so that a test can announce more entries than
    // follow. The archive is declared after the stream and so is destroyed before it.
    wxFileOutputStream file(CSubAccounts::GetSubAccountsFilePath());
    wxArchive ar(file, 1);
    ar << count;
    for (const auto& e : entries)
        ar << e.first << e.second;
}

// Gives each test the users "Bob" and "alice". The capital in "Bob" matters: table keys hold
// "bob", so the tests show where case is ignored and where it counts.
class SubAccountsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        WriteFile(Spool() + "/Kelvo.Ini", "[POP3]\r\nPasswords=passwd.ini\r\n[All]\r\nUsers=users.ini\r\n");
        CInit ini;
        ASSERT_TRUE(ini.AddUser("Bob", "b"));
        ASSERT_TRUE(ini.AddUser("alice", "a"));
    }
};

TEST_F(SubAccountsTest, KeysAndEntries)
{
    EXPECT_EQ(CSubAccounts::MakeKey("Bob", "Deck"), "bob+deck");
    // Only the first "+" separates owner and name; later ones belong to the name, here "x+y".
    EXPECT_EQ(CSubAccounts::MakeKey("alice", "x+Y"), "alice+x+y");

    CSubAccounts t;
    EXPECT_TRUE(t.Add("Bob", "Deck", "pw1"));
    EXPECT_FALSE(t.Add("bob", "deck", "other"));  // exists
    std::string v;
    EXPECT_TRUE(t.Lookup("bob+deck", v));
    EXPECT_EQ(v, "pw1");
    // Add and Remove lower the case of owner and name themselves, but Exists and Lookup take a
    // finished key, so callers need MakeKey first.
    EXPECT_FALSE(t.Exists("Bob+Deck"));  // keys are looked up as given

    // An empty value counts as absent, and may be replaced by Add.
    EXPECT_TRUE(t.Add("bob", "blank", ""));
    EXPECT_FALSE(t.Exists("bob+blank"));
    EXPECT_FALSE(t.Lookup("bob+blank", v));
    EXPECT_TRUE(t.Add("bob", "blank", "now"));
    EXPECT_TRUE(t.Exists("bob+blank"));

    EXPECT_TRUE(t.Remove("BOB", "DECK"));
    EXPECT_FALSE(t.Remove("bob", "deck"));
    EXPECT_TRUE(t.Add("alice", "galley", "g"));
    // "bob+blank" is still in the table here, so there is something to remove, while alice's entry
    // shows that other owners are left alone.
    t.RemoveAllOf("Bob");
    EXPECT_TRUE(Entries(t, "bob").empty());
    EXPECT_EQ(Entries(t, "ALICE"), (std::map<std::string, std::string>{{"galley", "g"}}));
}

TEST_F(SubAccountsTest, UnsafeNamesNeverEnter)
{
    CSubAccounts t;
    // Each name is tried as the sub-account, as the owner and as a whole key, since any of the
    // three could end up in a folder path.
    for (const char* name : {"../up", "a/b", "a\\b", ".hidden", "..", "x..y", "bell\a", ""}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(t.Add("bob", name, "pw"));
        EXPECT_FALSE(t.Add(name, "crew", "pw"));
        EXPECT_FALSE(t.Exists(std::string("bob+") + name));
        // An empty result is how GetMailboxDir reports a refused key, so callers must test for it
        // before they add a file name.
        EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), std::string("bob+") + name), "");
        EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), name), "");
    }
    std::string owner;
    EXPECT_FALSE(CSubAccounts::IsKnownOwner("../bob+x", owner));
    EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), "bob+"), "");
    EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), "+crew"), "");
    // The spool already holds the files written by SetUp, so the check is that no entry is a
    // folder, not that the spool is empty.
    for (const std::string& name : FolderEntries(Spool()))
        EXPECT_FALSE(IsFolder(Spool() + "/" + name)) << name;  // no mailbox was made
    EXPECT_TRUE(FolderEntries(TempPath("")).size() <= 4u);          // nothing beside the spool either
}

// Owners are the local users; one written with capitals keeps its sub-accounts.
TEST_F(SubAccountsTest, PurgeKeepsOnlySubAccountsOfLocalUsers)
{
    struct Case {
        const char* key;
        bool kept;
    };
    // The dropped rows fail for different reasons: an unknown owner, no "+", an empty owner, and
    // "ali", which is only the beginning of a user's name.
    std::vector<Case> cases = {
        {"bob+deck", true},       // owner "Bob"
        {"alice+galley", true},
        {"alice+x+y", true},      // the owner is the part before the first "+"
        {"carol+bridge", false},  // not a local user
        {"noplus", false},
        {"+nobody", false},
        {"ali+ce", false},
    };
    std::vector<std::pair<std::string, std::string>> entries;
    for (const Case& c : cases)
        entries.emplace_back(c.key, "pw");
    // The count matches the seven entries, so the file itself is well formed and only the owner
    // check can drop any.
    WriteTable(entries, static_cast<wxUint32>(entries.size()));

    CSubAccounts t;
    // Dropping entries is not a failure: Load still returns true with three of the seven kept.
    ASSERT_TRUE(t.Load());
    EXPECT_EQ(t.GetCount(), 3u);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(t.Exists(c.key), c.kept);
    }
    EXPECT_EQ(Entries(t, "Bob"), (std::map<std::string, std::string>{{"deck", "pw"}}));
}

// The settings count the sub-accounts of local users only, and 0 without a file.
TEST_F(SubAccountsTest, SettingsCountTheSubAccounts)
{
    CInit::Configure(Spool());
    CRegistry reg;
    reg.SaveCrewCount();
    EXPECT_EQ(reg.Misc.numcrew, 0);
    WriteTable({{"bob+a", "1"}, {"alice+b", "2"}, {"carol+c", "3"}}, 3);
    // Three entries are in the file, but carol is not a local user, so the count is 2.
    reg.SaveCrewCount();
    EXPECT_EQ(reg.Misc.numcrew, 2);
    // A fresh CRegistry sees the number too, so SaveCrewCount has stored it and not just set its
    // own member.
    EXPECT_EQ(CRegistry().Misc.numcrew, 2);
    CInit::Configure("");
}

TEST_F(SubAccountsTest, FileRoundTripSealsPasswords)
{
    CSubAccounts t;
    // The last character is above the ASCII range, so the round trip also covers the Latin-1
    // conversion.
    ASSERT_TRUE(t.Add("bob", "deck", "s3cret \xE9"));
    ASSERT_TRUE(t.Save());
    std::string file = ReadFile(CSubAccounts::GetSubAccountsFilePath());
    // Start, count 1, the key as a string, then a sealed value.
    std::string start("\0\0\0\0\0\0\0\1" "l\0\0\0\1" "s\0\0\0\x08", 18);
    // The 18 bytes are 8 for the start, 5 for the count and 5 for the head of the key string,
    // whose length 8 counts the characters of "bob+deck". The length is passed to the constructor
    // because the text contains zero bytes.
    EXPECT_EQ(file.substr(0, start.size()), start);
    // The key is stored readable, two bytes a character with the high byte first, so its 8
    // characters take 16 bytes.
    EXPECT_NE(file.find(std::string("\0b\0o\0b\0+\0d\0e\0c\0k", 16)), std::string::npos);
    // Looks for "s3c", the start of the password, in the same two-byte form. The 3 is written \x33
    // because a digit right after \0 would be read as part of the octal escape.
    EXPECT_EQ(file.find(std::string("\0s\0\x33\0c", 6)), std::string::npos);

    // A second table is used so that the password can only come from the file.
    CSubAccounts back;
    ASSERT_TRUE(back.Load());
    std::string v;
    EXPECT_TRUE(back.Lookup("bob+deck", v));
    EXPECT_EQ(v, "s3cret \xE9");
}

TEST_F(SubAccountsTest, LoadOfMissingTruncatedAndForeignFiles)
{
    CSubAccounts t;
    EXPECT_FALSE(t.Load());  // no file
    EXPECT_EQ(t.GetCount(), 0u);

    // Silences wx log messages until the end of the test, as the loads below fail on purpose.
    wxLogNull quiet;
    // Count 3, two entries: the two stay, the load fails.
    WriteTable({{"bob+a", "1"}, {"bob+b", "2"}}, 3);
    EXPECT_FALSE(t.Load());
    EXPECT_EQ(Entries(t, "bob"), (std::map<std::string, std::string>{{"a", "1"}, {"b", "2"}}));

    // Cut inside the second value.
    std::string bytes = ReadFile(CSubAccounts::GetSubAccountsFilePath());
    WriteFile(CSubAccounts::GetSubAccountsFilePath(), bytes.substr(0, bytes.size() - 1));
    EXPECT_FALSE(t.Load());
    // The half-read entry is not added. "b" was in this same table after the load before, so its
    // absence also shows that Load discards the old contents first.
    EXPECT_EQ(Entries(t, "bob"), (std::map<std::string, std::string>{{"a", "1"}}));

    // A hostile count with nothing behind it.
    WriteTable({}, 0xFFFFFFFFu);
    // Load must stop at the first entry it cannot read and must not rely on the count, which here
    // announces over four billion entries.
    EXPECT_FALSE(t.Load());
    EXPECT_EQ(t.GetCount(), 0u);

    // Names that would leave their folder are dropped; a repeated key keeps the last value.
    WriteTable({{"bob+../../etc", "x"}, {"../bob+a", "x"}, {"bob+a", "1"}, {"bob+a", "2"}}, 4);
    // Bad names do not make the load fail. Of four entries two are dropped and the other two share
    // the key "bob+a", where "2" replaces "1".
    EXPECT_TRUE(t.Load());
    EXPECT_EQ(Entries(t, "bob"), (std::map<std::string, std::string>{{"a", "2"}}));

    // Not a serializer file at all.
    WriteFile(CSubAccounts::GetSubAccountsFilePath(), "garbage");
    EXPECT_FALSE(t.Load());
}

TEST_F(SubAccountsTest, MailboxFolders)
{
    // Asking for the folder also creates it, with its parent, as the next check shows.
    EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), "bob+deck"), Spool() + "/bob/deck");
    EXPECT_TRUE(IsFolder(Spool() + "/bob/deck"));
    EXPECT_EQ(CSubAccounts::GetMailboxDir(Spool(), "Bob+Galley"), Spool() + "/bob/galley");
    // A name without "+" is a main account: it keeps its capitals, unlike the key "Bob+Galley"
    // above, and GetMailboxPath ends the path with a slash.
    EXPECT_EQ(CSubAccounts::GetMailboxPath(Spool(), "Alice"), Spool() + "/Alice/");
    EXPECT_TRUE(IsFolder(Spool() + "/Alice"));
    // Nothing here creates the base folder beforehand; the path is returned all the same.
    EXPECT_EQ(CSubAccounts::GetMailboxDir(TempPath("new/base"), "bob+x"), TempPath("new/base/bob/x"));
}

TEST_F(SubAccountsTest, WriteMessageForABareNameGoesToTheSendersSubAccount)
{
    // "deck" has no owner, so the sender's is put in front: the message goes to bob/deck and its
    // To line names bob+deck.
    ASSERT_TRUE(CSubAccounts::WriteMessageFor("bob", "sea.example", "deck", "Welcome", "Hi\nthere"));
    std::vector<std::string> files = FolderEntries(Spool() + "/bob/deck");
    ASSERT_EQ(files.size(), 1u);
    // The name is 17 characters, hexadecimal digits with three fixed zeros after the eighth,
    // followed by ".Mail".
    EXPECT_TRUE(std::regex_match(files[0], std::regex("[0-9A-F]{8}000[0-9A-F]{6}\\.Mail"))) << files[0];
    std::string text = ReadFile(Spool() + "/bob/deck/" + files[0]);
    // The whole text must match, so header order counts too. In the body the bare line feed
    // becomes a carriage return and line feed, and the last line gets an ending.
    EXPECT_TRUE(std::regex_match(
        text, std::regex("Date: (Mon|Tue|Wed|Thu|Fri|Sat|Sun), \\d\\d (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|"
                         "Sep|Oct|Nov|Dec) \\d{4} \\d\\d:\\d\\d:\\d\\d -0000\r\n"
                         "From: bob@sea\\.example\r\n"
                         "To: bob\\+deck@sea\\.example\r\n"
                         "Subject: Welcome\r\n"
                         "X-Mailer: Kelvo\r\n"
                         "\r\n"
                         "Hi\r\nthere\r\n")))
        << text;

    EXPECT_FALSE(CSubAccounts::WriteMessageFor("bob", "d", "../x", "s", "b"));
}

TEST_F(SubAccountsTest, DeliverFileAndDeliverToAll)
{
    CSubAccounts t;
    ASSERT_TRUE(t.Add("Bob", "deck", "1"));
    ASSERT_TRUE(t.Add("bob", "galley", "2"));
    ASSERT_TRUE(t.Add("alice", "bridge", "3"));

    WriteFile(TempPath("welcome.txt"), "first\r\nsecond");
    t.DeliverFile("bob", "d", "deck", "Welcome", TempPath("welcome.txt"));
    // An empty path and a missing file deliver nothing, which is why only one message is found
    // below.
    t.DeliverFile("bob", "d", "deck", "Welcome", "");
    t.DeliverFile("bob", "d", "deck", "Welcome", TempPath("missing.txt"));
    std::vector<std::string> files = FolderEntries(Spool() + "/bob/deck");
    ASSERT_EQ(files.size(), 1u);
    std::string text = ReadFile(Spool() + "/bob/deck/" + files[0]);
    // The text from the first blank line on is compared: the separator, then the file's text
    // followed by two line ends.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n")), "\r\n\r\nfirst\r\nsecond\r\n\r\n");

    WriteFile(TempPath("empty.txt"), "");
    t.DeliverFile("bob", "d", "galley", "Welcome", TempPath("empty.txt"));
    files = FolderEntries(Spool() + "/bob/galley");
    ASSERT_EQ(files.size(), 1u);
    text = ReadFile(Spool() + "/bob/galley/" + files[0]);
    // An empty file, unlike a missing one, is delivered; after the separator its body is a single
    // line end.
    EXPECT_EQ(text.substr(text.find("\r\n\r\n")), "\r\n\r\n\r\n");

    // The owner may be written in any case and the subject and body may be empty. Both of bob's
    // folders go from one message to two, and alice's folder is not even created.
    t.DeliverToAll("BOB", "d", "", "");
    EXPECT_EQ(FolderEntries(Spool() + "/bob/deck").size(), 2u);
    EXPECT_EQ(FolderEntries(Spool() + "/bob/galley").size(), 2u);
    EXPECT_FALSE(IsFolder(Spool() + "/alice/bridge"));
}

TEST_F(SubAccountsTest, IsKnownOwner)
{
    struct Case {
        const char* name;
        bool known;
        const char* owner;
    };
    for (const Case& c : std::vector<Case>{{"Bob+note", true, "Bob"},
                                           {"alice", true, "alice"},
                                           {"bob+note", false, "bob"},
                                           {"+x", false, ""},
                                           {"carol+x", false, "carol"}}) {
        SCOPED_TRACE(c.name);
        std::string owner;
        // The owner comes back even when it is unknown, as with "carol". The comparison respects
        // case here: "Bob" is a user and "bob" is not, although table keys use the lower-case
        // form.
        EXPECT_EQ(CSubAccounts::IsKnownOwner(c.name, owner), c.known);
        EXPECT_EQ(owner, c.owner);
    }
}

TEST_F(SubAccountsTest, ParseAddressList)
{
    struct Case {
        const char* name;
        std::string csv;
        bool result;
        std::map<std::string, std::string> entries;
    };
    // Names are stored in lower case and spaces inside a password are removed, so "pw 1" becomes
    // "pw1". When a line stops the import, the entries added before it stay in the table.
    std::vector<Case> cases = {
        {"quoted, plain, and a third field give the same entry",
         "\"deck\",\"pw 1\"\r\ngalley,pw2\n\"mast\", \"pw3\",\"ignored\"\n", true,
         {{"deck", "pw1"}, {"galley", "pw2"}, {"mast", "pw3"}}},
        {"plain third field", "deck,pw,extra\n", true, {{"deck", "pw"}}},
        {"white space around the commas does not move the fields",
         "crew, \"pw111\", extra\n\"mate\" ,\t\"pw 2\"\r\ncook ,  pw3 , x\n", true,
         {{"crew", "pw111"}, {"mate", "pw2"}, {"cook", "pw3"}}},
        {"a line without a comma is skipped", "nocomma\nGalley,pw\n", true, {{"galley", "pw"}}},
        {"empty name or password is skipped", ",pw\ndeck,\n\"\",\"\"\nmast,pw\n", true, {{"mast", "pw"}}},
        {"last line without a line end", "deck,1\ngalley,2", true, {{"deck", "1"}, {"galley", "2"}}},
        {"an existing name stops the import", "deck,1\nDECK,2\ngalley,3\n", false, {{"deck", "1"}}},
        {"a name that leaves its folder stops the import", "deck,1\n../../x,2\ngalley,3\n", false,
         {{"deck", "1"}}},
        {"empty file", "", true, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(TempPath("import.csv"), c.csv);
        // A new table for each case, so an existing name can only come from an earlier line of the
        // same file.
        CSubAccounts t;
        EXPECT_EQ(ParseAddressList(t, "Bob", TempPath("import.csv")), c.result);
        EXPECT_EQ(Entries(t, "bob"), c.entries);
    }
    CSubAccounts t;
    // A file that cannot be opened fails, whereas the empty file above succeeds.
    EXPECT_FALSE(ParseAddressList(t, "bob", TempPath("missing.csv")));
}

}  // namespace
