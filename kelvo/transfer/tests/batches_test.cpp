/*
 * Checks the files of a batch transfer against exact bytes: the upload batch as written and read
 * back, the index at the head of a download, and the restart map. Most tests write small files to
 * temporary paths and compare results and offsets, including what is left after damage. The tables
 * of cases name each input, and that name appears when a check fails.
 */
#include "kelvo/transfer/downloadbatch.h"
#include "kelvo/transfer/restartmap.h"
#include "kelvo/transfer/uploadbatch.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <sys/stat.h>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

// Both kinds of entry go into one batch. The blank in the second file's name becomes an
// underscore, because blanks separate the words of a header; the subject at the end keeps its own.
TEST(UploadBatch, MailThenTransferFile)
{
    WriteFile(TempPath("A.Mail"), "0123456789");
    WriteFile(TempPath("my file.txt"), "xyz");
    std::FILE* batch = std::fopen(TempPath("client.x").c_str(), "wb");
    ASSERT_NE(nullptr, batch);
    std::string h1, h2;
    EXPECT_TRUE(CUploadBatch::AppendMail(batch, TempPath("A.Mail"), "A.Mail", &h1));
    EXPECT_TRUE(CUploadBatch::AppendFile(batch, TempPath("my file.txt"), "my file.txt",
                                         "bob+pics@example.invalid", "shore@example.invalid",
                                         "Weekly photos", &h2));
    // Closing flushes the buffered bytes; without it the reads by path below could see a shorter
    // batch.
    std::fclose(batch);
    EXPECT_EQ("A.Mail 10", h1);
    EXPECT_EQ("my_file.txt 3 email bob+pics@example.invalid shore@example.invalid Weekly photos", h2);
    EXPECT_EQ("A.Mail 10\r\n0123456789"
              "my_file.txt 3 email bob+pics@example.invalid shore@example.invalid Weekly photos\r\nxyz",
              ReadFile(TempPath("client.x")));

    std::vector<CUploadBatch::Entry> entries;
    ASSERT_TRUE(CUploadBatch::ReadEntries(TempPath("client.x"), entries));
    ASSERT_EQ(2u, entries.size());
    EXPECT_EQ("A.Mail", entries[0].name);
    EXPECT_EQ(10, entries[0].length);
    EXPECT_FALSE(entries[0].isFile);
    // The header "A.Mail 10" has 9 characters and CR LF adds 2, so the data begins at byte 11.
    EXPECT_EQ(11, entries[0].dataOffset);
    EXPECT_EQ("my_file.txt", entries[1].name);
    EXPECT_EQ(3, entries[1].length);
    EXPECT_TRUE(entries[1].isFile);
}

// A missing file and a folder are both refused, and neither may leave a header behind: a stray
// header would make the reader take the following entry's bytes as its data.
TEST(UploadBatch, EntryThatCannotBeReadLeavesNoTrace)
{
    WriteFile(TempPath("B.Mail"), "body");
    std::FILE* batch = std::fopen(TempPath("client.x").c_str(), "wb");
    ASSERT_NE(nullptr, batch);
    EXPECT_FALSE(CUploadBatch::AppendMail(batch, TempPath("gone.Mail"), "gone.Mail"));
    mkdir(TempPath("dir.Mail").c_str(), 0700);
    EXPECT_FALSE(CUploadBatch::AppendMail(batch, TempPath("dir.Mail"), "dir.Mail"));
    EXPECT_TRUE(CUploadBatch::AppendMail(batch, TempPath("B.Mail"), "B.Mail"));
    std::fclose(batch);
    EXPECT_EQ("B.Mail 4\r\nbody", ReadFile(TempPath("client.x")));
}

// Entries read before the damage stay in the list although the result is false. In "A 1\r\naB
// 9\r\nb" the first entry owns the single byte "a"; the second claims 9 bytes and has 1, so one
// entry remains.
TEST(UploadBatch, ReaderStopsAtDamage)
{
    struct Case {
        const char* what;
        std::string bytes;
        bool ok;
        size_t entries;
    } cases[] = {
        {"empty batch", "", true, 0},
        {"LF alone ends a header too", "A 2\nhiB 1\r\nx", true, 2},
        {"entry cut short", "A 5\r\nabc", false, 0},
        {"second entry cut short", "A 1\r\naB 9\r\nb", false, 1},
        {"count is not a number", "A x\r\nabc", false, 0},
        {"negative count", "A -1\r\n", false, 0},
        {"header without line end", "A 1", false, 0},
        {"header too long", "A 1 " + std::string(5000, 'z') + "\r\nq", false, 0},
    };
    for (const Case& c : cases) {
        WriteFile(TempPath("b.x"), c.bytes);
        std::vector<CUploadBatch::Entry> entries;
        EXPECT_EQ(c.ok, CUploadBatch::ReadEntries(TempPath("b.x"), entries)) << c.what;
        EXPECT_EQ(c.entries, entries.size()) << c.what;
    }
    std::vector<CUploadBatch::Entry> none;
    // A missing batch is a failure, unlike the empty one in the table, which reads as true with no
    // entries.
    EXPECT_FALSE(CUploadBatch::ReadEntries(TempPath("missing.x"), none));
}

// The offset is where the message data starts, just past the line that ends the index. For "M1
// 10\nM2 3\n\n" that is 6 + 5 + 1 = 12; with CR LF it is 7 + 6 + 2 = 15. Counts stay text here, so
// "abc" is accepted and the word after it is dropped.
TEST(DownloadIndex, LinesUpToTheFirstEmptyWord)
{
    struct Case {
        const char* what;
        std::string data;
        std::vector<std::pair<std::string, std::string>> entries;
        long dataOffset;
    } cases[] = {
        {"LF lines", "M1 10\nM2 3\n\nAAAAAAAAAABBB", {{"M1", "10"}, {"M2", "3"}}, 12},
        {"CR LF lines", "M1 10\r\nM2 3\r\n\r\nrest", {{"M1", "10"}, {"M2", "3"}}, 15},
        {"blank line ends it too", "M1 1\n   \nX", {{"M1", "1"}}, 9},
        {"no ending line: the data's end ends it", "M1 1\nM2 2", {{"M1", "1"}, {"M2", "2"}}, 9},
        {"empty data", "", {}, 0},
        {"immediately empty", "\nXYZ", {}, 1},
        {"count kept as text", "M1 abc extra\n\n", {{"M1", "abc"}}, 14},
        {"name alone", "M1\n\n", {{"M1", ""}}, 4},
    };
    for (const Case& c : cases) {
        WriteFile(TempPath("u.server.x"), c.data);
        std::vector<CIndexEntry> entries;
        // Starts at a value no case expects, so an offset left unset shows up even where 0 is
        // right.
        long offset = -1;
        ASSERT_TRUE(CDownloadBatch::ReadIndexFromFile(TempPath("u.server.x"), entries, offset));
        ASSERT_EQ(c.entries.size(), entries.size()) << c.what;
        for (size_t i = 0; i < entries.size(); ++i) {
            EXPECT_EQ(c.entries[i].first, entries[i].name) << c.what;
            EXPECT_EQ(c.entries[i].second, entries[i].count) << c.what;
        }
        EXPECT_EQ(c.dataOffset, offset) << c.what;
    }
    std::vector<CIndexEntry> entries;
    long offset;
    EXPECT_FALSE(CDownloadBatch::ReadIndexFromFile(TempPath("missing"), entries, offset));
}

// The index can also come line by line from a callback, which returns false when it has no more.
// Reading past the empty line would swallow message data, hence the check on how many lines were
// taken.
TEST(DownloadIndex, ReadFromLinesOfTheConnection)
{
    std::vector<std::string> lines = {"M1 10\r\n", "M2 20\r\n", "\r\n", "never read\r\n"};
    size_t next = 0;
    std::vector<CIndexEntry> entries;
    size_t n = CDownloadBatch::ReadIndex(
        [&](std::string& line) {
            if (next >= lines.size())
                return false;
            line = lines[next++];
            return true;
        },
        entries);
    EXPECT_EQ(2u, n);
    EXPECT_EQ(3u, next);  // the ending line is consumed, nothing after it
    EXPECT_EQ("M2", entries[1].name);
    EXPECT_EQ("20", entries[1].count);

    long length = 0;
    EXPECT_TRUE(CDownloadBatch::EntryLength(entries[1], length));
    EXPECT_EQ(20, length);
    // The text becomes a number only at this step, and the whole word has to be a count: a minus
    // sign or a trailing letter makes it fail.
    EXPECT_FALSE(CDownloadBatch::EntryLength({"x", "-5"}, length));
    EXPECT_FALSE(CDownloadBatch::EntryLength({"x", "5k"}, length));
    EXPECT_EQ("bob.server.x.bz2", CDownloadBatch::CompressedName("bob"));
    EXPECT_EQ("bob.server.x", CDownloadBatch::DecompressedName("bob"));
}

// Pins the layout byte by byte. Numbers are 4 bytes, high byte first, and a string's length counts
// characters, not bytes: "/s" has length 2 but takes 4 bytes. One entry is used because the order
// of several is the map's own.
TEST(RestartMap, BytesOfTheFile)
{
    CStringHashMap map;
    map["A"] = "/s";
    ASSERT_TRUE(CRestartMap::Save(map, TempPath("client.x.map")));
    const char expected[] = {0, 0, 0, 0, 0, 0, 0, 1,           // empty header, version 1
                             'l', 0, 0, 0, 1,                  // one entry
                             's', 0, 0, 0, 1, 0, 'A',          // key
                             's', 0, 0, 0, 2, 0, '/', 0, 's'};  // value
    // The size is passed because the data holds zero bytes, at which a plain C string would end.
    EXPECT_EQ(std::string(expected, sizeof expected), ReadFile(TempPath("client.x.map")));
}

// Byte E9 is not valid UTF-8 on its own here, so it survives only if names are carried as single
// bytes in both directions.
TEST(RestartMap, RoundTripKeepsBytes)
{
    CStringHashMap map;
    map["A.Mail"] = "/spool/OutBox/A.Mail";
    map["my_file.txt"] = "/jobs/pics/my file.txt";
    map[wxString::From8BitData("caf\xE9.Mail")] = wxString::From8BitData("/spool/OutBox/caf\xE9.Mail");
    std::string path = TempPath("client.x.map");
    ASSERT_TRUE(CRestartMap::Save(map, path));

    CStringHashMap back;
    // Put in beforehand to prove that Load empties the map instead of adding to it.
    back["stale"] = "entry";
    ASSERT_TRUE(CRestartMap::Load(back, path));
    EXPECT_EQ(3u, back.size());
    EXPECT_EQ(0u, back.count("stale"));
    EXPECT_EQ("/jobs/pics/my file.txt", back["my_file.txt"]);
    EXPECT_EQ(std::string("/spool/OutBox/caf\xE9.Mail"),
              std::string(back[wxString::From8BitData("caf\xE9.Mail")].To8BitData()));

    // An empty map is a valid file: loading it succeeds and clears the three pairs still held.
    CStringHashMap empty;
    ASSERT_TRUE(CRestartMap::Save(empty, path));
    ASSERT_TRUE(CRestartMap::Load(back, path));
    EXPECT_TRUE(back.empty());
}

// Tells a file that does not start as a map, which fails, from one cut short later, which loads
// what it can.
TEST(RestartMap, DamagedOrMissingFiles)
{
    CStringHashMap map;
    map["A"] = "/a";
    map["B"] = "/b";
    std::string path = TempPath("client.x.map");
    ASSERT_TRUE(CRestartMap::Save(map, path));
    std::string whole = ReadFile(path);

    CStringHashMap back;
    EXPECT_FALSE(CRestartMap::Load(back, TempPath("missing.map")));
    mkdir(TempPath("dir.map").c_str(), 0700);
    EXPECT_FALSE(CRestartMap::Load(back, TempPath("dir.map")));
    WriteFile(path, "this is no map");
    EXPECT_FALSE(CRestartMap::Load(back, path));
    WriteFile(path, whole.substr(0, 8));  // a start, but no count
    EXPECT_FALSE(CRestartMap::Load(back, path));
    // Cut inside the second pair: the first pair is kept.
    WriteFile(path, whole.substr(0, whole.size() - 3));
    // The whole file is 8 + 5 + 2 * 16 = 45 bytes. Cutting 3 leaves one byte of the last value's
    // 4, so that pair is dropped. Which key survives depends on the map's order, so just the
    // number is checked.
    EXPECT_TRUE(CRestartMap::Load(back, path));
    EXPECT_EQ(1u, back.size());

    EXPECT_FALSE(CRestartMap::Save(map, TempPath("no/such/folder/client.x.map")));
}
