/*
 * Writes small ini files under temporary paths, drives CIniBase over them and compares the values
 * it returns or the bytes left on disk. Value checks mostly go through Read, which turns an absent
 * key into a visible marker, while write checks load the file with ReadFile and so don't depend on
 * the class under test. The table of writes rebuilds its file for each row, because a change would
 * otherwise carry over into the next. The last tests put several writers, or edits made outside
 * the object, on one file.
 */
#include "kelvo/core/inibase.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// A file as people and older programs leave it: CRLF and LF lines, comments, blanks around the
// equals sign, a repeated key, a byte above 0x7F, a section written twice, and a last line
// without a line end.
const std::string kFixture =
    "; mail servers\r\n"
    "[All]\r\n"
    "MailPath=C:\\Kelvo\\spool\r\n"
    "Domain0 =  qtk.example  \r\n"
    "\r\n"
    "[POP3]\n"
    "Passwords=passwd.ini\n"
    "PopLog=pop3.log\r\n"
    "# comment in POP3\r\n"
    "[Agent]\r\n"
    "CompanyName=Caf\xE9 Mar\r\n"
    "Agent=first\r\n"
    "Agent=second\r\n"
    "[all]\r\n"
    "Users=users.ini";

// Puts the starting bytes back on disk at each call, so it must run before the CIniBase that is to
// see them is used.
std::string Fixture()
{
    std::string path = TempPath("Kelvo.Ini");
    WriteFile(path, kFixture);
    return path;
}

// Drops the returned length and keeps the text. The marker default tells an absent key from a key
// with an empty value, which an empty default could not.
std::string Read(CIniBase& ini, const char* section, const char* key, const char* def = "<none>")
{
    std::string out;
    ini.ReadProfileString(section, key, def, out);
    return out;
}

TEST(IniBase, ReadsValuesAsTheFileHoldsThem)
{
    CIniBase ini(Fixture());
    // The variable has to be set before the reads below, since the expansion is checked against
    // the environment of this process.
    setenv("KELVO_INI_TEST_VAR", "expanded", 1);
    // The doubled backslash is one backslash in the file, so B holds \$KELVO_INI_TEST_VAR and must
    // come back without the backslash and without expansion. D names a variable that this test
    // leaves unset.
    WriteFile(TempPath("env.ini"), "[E]\r\nA=$KELVO_INI_TEST_VAR/x\r\nB=\\$KELVO_INI_TEST_VAR\r\n"
                                   "C=${KELVO_INI_TEST_VAR}\r\nD=$KELVO_INI_TEST_UNSET\r\n");
    CIniBase env(TempPath("env.ini"));
    // Holding a pointer lets one table mix rows for both files; the objects it points to must
    // outlive the loop.
    struct Case {
        CIniBase* ini;
        const char* section;
        const char* key;
        std::string expected;
    };
    std::vector<Case> cases = {
        {&ini, "All", "MailPath", "C:\\Kelvo\\spool"},          // backslashes verbatim
        {&ini, "All", "Domain0", "qtk.example  "},              // blanks after '=' dropped only
        {&ini, "POP3", "Passwords", "passwd.ini"},              // LF lines
        {&ini, "pop3", "POPLOG", "pop3.log"},                   // names without regard to case
        {&ini, "Agent", "CompanyName", "Caf\xE9 Mar"},          // bytes kept
        {&ini, "Agent", "Agent", "second"},                     // a repeated key: the last
        {&ini, "All", "Users", "users.ini"},                    // second [all], no final line end
        {&ini, "All", "Missing", "<none>"},                     // default
        {&ini, "Nowhere", "Key", "<none>"},
        {&ini, "POP3", "# comment in POP3", "<none>"},
        {&env, "E", "A", "expanded/x"},                         // environment expansion
        {&env, "E", "B", "$KELVO_INI_TEST_VAR"},                // escaped
        {&env, "E", "C", "expanded"},
        {&env, "E", "D", "$KELVO_INI_TEST_UNSET"},              // unknown names stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.section) + "/" + c.key);
        EXPECT_EQ(Read(*c.ini, c.section, c.key), c.expected);
    }
    // The three bytes in front of [All] must not hide the section name from the reader, and the
    // write that follows must leave them at the start of the file.
    WriteFile(TempPath("bom.ini"), "\xEF\xBB\xBF[All]\r\nDomain0=bom.example\r\n");
    CIniBase bom(TempPath("bom.ini"));
    EXPECT_EQ(Read(bom, "All", "Domain0"), "bom.example");
    EXPECT_TRUE(bom.WriteProfileString("All", "Users", "u.ini"));
    EXPECT_EQ(ReadFile(TempPath("bom.ini")), "\xEF\xBB\xBF[All]\r\nDomain0=bom.example\r\nUsers=u.ini\r\n");

    // The file is not created here: constructing an object on a path without a file is allowed,
    // and reads then give the default.
    CIniBase missing(TempPath("no-such.ini"));
    EXPECT_EQ(Read(missing, "All", "Domain0", "dflt"), "dflt");
}

// Every change touches only its own line; every other byte of the file stays as it was.
TEST(IniBase, WritesKeepTheFileByteForByte)
{
    // The expected text is the whole file, so a row also fails when a change disturbs a line it
    // had no business with.
    struct Case {
        const char* name;
        std::function<bool(CIniBase&)> change;
        bool result;
        std::string expected;
    };
    // Builds the expected file by swapping the first match in the fixture, so the text to replace
    // must be an exact copy, line end included. EXPECT_NE is used because the ASSERT forms need a
    // function that returns nothing.
    auto replaced = [](const std::string& from, const std::string& to) {
        std::string s = kFixture;
        size_t at = s.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        return s.replace(at, from.size(), to);
    };
    // The fixture ends without a line end, so rows that append expect a CRLF first:
    // "Users=users.ini" is closed before [SMTP] or TmpDir follows. TmpDir lands there because the
    // second [all] holds the last entry of the merged section. The PASSWORDS row shows that the
    // file keeps its own spelling of a key that matched in another case.
    std::vector<Case> cases = {
        {"same value", [](CIniBase& i) { return i.WriteProfileString("POP3", "PopLog", "pop3.log"); },
         true, kFixture},
        {"new value", [](CIniBase& i) { return i.WriteProfileString("POP3", "PopLog", "p.log"); },
         true, replaced("PopLog=pop3.log\r\n", "PopLog=p.log\r\n")},
        {"LF line keeps LF", [](CIniBase& i) { return i.WriteProfileString("pop3", "PASSWORDS", "pw.ini"); },
         true, replaced("Passwords=passwd.ini\n", "Passwords=pw.ini\n")},
        {"blanks around '=' go", [](CIniBase& i) { return i.WriteProfileString("All", "Domain0", "d.example"); },
         true, replaced("Domain0 =  qtk.example  \r\n", "Domain0=d.example\r\n")},
        {"new key after the section's last entry",
         [](CIniBase& i) { return i.WriteProfileString("POP3", "Port", "110"); }, true,
         replaced("PopLog=pop3.log\r\n", "PopLog=pop3.log\r\nPort=110\r\n")},
        {"repeated key: the last one changes",
         [](CIniBase& i) { return i.WriteProfileString("Agent", "Agent", "third"); }, true,
         replaced("Agent=second\r\n", "Agent=third\r\n")},
        {"new section at the end",
         [](CIniBase& i) { return i.WriteProfileString("SMTP", "Relay", "1"); }, true,
         kFixture + "\r\n[SMTP]\r\nRelay=1\r\n"},
        {"key of a section written twice goes after its last entry",
         [](CIniBase& i) { return i.WriteProfileString("All", "TmpDir", "tmp"); }, true,
         kFixture + "\r\nTmpDir=tmp\r\n"},
        {"delete", [](CIniBase& i) { return i.WriteProfileString("All", "MailPath", nullptr); },
         true, replaced("MailPath=C:\\Kelvo\\spool\r\n", "")},
        {"delete the last entry of a section removes it",
         [](CIniBase& i) {
             // After the first delete [POP3] still has PopLog, so the header stays; the second
             // takes the last entry and the header with it. The comment line below them is not an
             // entry: it neither keeps the section alive nor goes away.
             return i.WriteProfileString("POP3", "Passwords", nullptr) &&
                    i.WriteProfileString("POP3", "PopLog", nullptr);
         },
         true, replaced("[POP3]\nPasswords=passwd.ini\nPopLog=pop3.log\r\n", "")},
        {"delete of a missing key", [](CIniBase& i) { return i.WriteProfileString("All", "Nope", nullptr); },
         false, kFixture},
        {"value with a line break", [](CIniBase& i) { return i.WriteProfileString("All", "X", "a\r\n[Evil]"); },
         false, kFixture},
        {"key with '='", [](CIniBase& i) { return i.WriteProfileString("All", "a=b", "v"); }, false, kFixture},
        {"key with a line break", [](CIniBase& i) { return i.WriteProfileString("All", "a\nb", "v"); }, false, kFixture},
        {"section with ']'", [](CIniBase& i) { return i.WriteProfileString("A]B", "k", "v"); }, false, kFixture},
        {"empty key", [](CIniBase& i) { return i.WriteProfileString("All", "", "v"); }, false, kFixture},
        {"key with blanks around", [](CIniBase& i) { return i.WriteProfileString("All", " k", "v"); }, false, kFixture},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = Fixture();
        CIniBase ini(path);
        EXPECT_EQ(c.change(ini), c.result);
        // Read while the object is still alive, so the change must be on disk when the call
        // returns and cannot wait for the destructor.
        EXPECT_EQ(ReadFile(path), c.expected);
    }
}

TEST(IniBase, NewFileIsWrittenWithCrlf)
{
    std::string path = TempPath("new.ini");
    CIniBase ini(path);
    EXPECT_TRUE(ini.WriteProfileString("User", "Count", "2"));
    // The batch mixes new and existing keys. Count is already there and changes in place from 2 to
    // 1, while User0 and User1 are added after it in the order given, hence Count, User0, User1.
    EXPECT_TRUE(ini.WriteProfileEntries("User", {{"User0", "a"}, {"Count", "1"}, {"User1", "b"}}));
    // The value is written with its blanks, giving "bob= x=y ". Reading splits at the first equals
    // sign and drops the blank after it, so the result is "x=y " with the second equals sign and
    // the last blank kept.
    EXPECT_TRUE(ini.WriteProfileString("Passwords", "bob", " x=y "));
    EXPECT_EQ(ReadFile(path), "[User]\r\nCount=1\r\nUser0=a\r\nUser1=b\r\n[Passwords]\r\nbob= x=y \r\n");
    EXPECT_EQ(Read(ini, "Passwords", "bob"), "x=y ");
    // A batch is all or nothing: the line break in User3 refuses the call, and the valid User2 in
    // front of it is not written either.
    EXPECT_FALSE(ini.WriteProfileEntries("User", {{"User2", "c"}, {"User3", "d\ne"}}));
    EXPECT_EQ(Read(ini, "User", "User2"), "<none>");

    // A folder that does not exist, and a path that is a folder, cannot be written.
    CIniBase noFolder(TempPath("missing/x.ini"));
    EXPECT_FALSE(noFolder.WriteProfileString("A", "b", "c"));
    CIniBase folder(kelvo::test::TempDir());
    EXPECT_FALSE(folder.WriteProfileString("A", "b", "c"));
    EXPECT_EQ(Read(folder, "A", "b", "d"), "d");
}

// Pins the buffer contract: the result counts the closing zero byte, and a value too long for the
// buffer is cut to leave room for it.
TEST(IniBase, ProfileBuffers)
{
    WriteFile(TempPath("b.ini"), "[S]\r\nlong=abcdef\r\nk2=x\r\nKey3=y\r\n[Empty]\r\n");
    CIniBase ini(TempPath("b.ini"));
    char buf[16];

    struct Case {
        const char* key;
        int size;
        int result;
        std::string bytes;  // the whole buffer afterwards
    };
    // For "abcdef" size 16 gives 6 + 1 = 7, and size 4 gives "abc" and a zero. The key list takes
    // 6 bytes for long, 4 for k2 and 6 for Key3, exactly 16. With 12 bytes the first two use 10
    // and Key3 no longer fits, so it is left out whole and the other 2 bytes are zero. With 4 not
    // even the first name fits.
    std::vector<Case> cases = {
        {"long", 16, 7, std::string("abcdef\0", 7)},
        {"long", 4, 4, std::string("abc\0", 4)},
        {"long", 1, 1, std::string("\0", 1)},
        {"missing", 8, 5, std::string("dflt\0", 5)},
        // Key names, each followed by two zero bytes, as many as fit.
        {nullptr, 16, 16, std::string("long\0\0k2\0\0Key3\0\0", 16)},
        {nullptr, 12, 10, std::string("long\0\0k2\0\0\0\0", 12)},
        {nullptr, 6, 6, std::string("long\0\0", 6)},
        {nullptr, 4, 0, std::string("\0\0\0\0", 4)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.key ? c.key : "(keys)") + " " + std::to_string(c.size));
        // The filler makes zero bytes in the result count as written by the call, not left over
        // from the row before.
        std::memset(buf, '#', sizeof buf);
        EXPECT_EQ(ini.GetProfileString("S", c.key, "dflt", buf, c.size), c.result);
        // The length is passed because the expected bytes contain zeros, at which a plain C string
        // would end.
        EXPECT_EQ(std::string(buf, c.bytes.size()), c.bytes);
    }
    EXPECT_EQ(ini.GetProfileString("S", "long", "", buf, 0), 0);

    std::string big(9000, 'v');
    EXPECT_TRUE(ini.WriteProfileString("S", "big", big.c_str()));
    std::string out;
    // A 9000 byte value can be written, but a read returns at most 8191 characters, counted as
    // 8192 with the closing zero.
    EXPECT_EQ(ini.ReadProfileString("S", "big", "", out), 8192);
    EXPECT_EQ(out, big.substr(0, 8191));

    using Keys = std::vector<std::string>;
    // Names come back in file order, so big, added last, is at the end. An empty section and a
    // missing file both give an empty list.
    EXPECT_EQ(CIniBase::ReadIniSectionKeys("S", TempPath("b.ini")), (Keys{"long", "k2", "Key3", "big"}));
    EXPECT_EQ(CIniBase::ReadIniSectionKeys("s", TempPath("b.ini")), (Keys{"long", "k2", "Key3", "big"}));
    EXPECT_EQ(CIniBase::ReadIniSectionKeys("Empty", TempPath("b.ini")), Keys{});
    EXPECT_EQ(CIniBase::ReadIniSectionKeys("S", TempPath("missing.ini")), Keys{});
}

// The whole value must be a decimal number that fits an int, apart from blanks after the equals
// sign. So "5x", an empty value, 99999999999 and "0x10" give the default 99, not a partial number
// such as 5 or 0.
TEST(IniBase, ProfileInt)
{
    WriteFile(TempPath("i.ini"), "[N]\r\na=42\r\nb=-7\r\nc= 5\r\nd=5x\r\ne=\r\nf=99999999999\r\ng=0x10\r\n");
    CIniBase ini(TempPath("i.ini"));
    struct Case {
        const char* key;
        int expected;
    };
    for (const Case& c : std::vector<Case>{{"a", 42}, {"b", -7}, {"c", 5}, {"d", 99}, {"e", 99},
                                           {"f", 99}, {"g", 99}, {"missing", 99}}) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(ini.GetProfileInt("N", c.key, 99), c.expected);
    }
}

// Writers in two threads and another process, each adding its own keys to one file: no
// writer loses another's entries.
TEST(IniBase, ConcurrentWritersLoseNothing)
{
    std::string path = TempPath("shared.ini");
    const int perWriter = 150;
    // Each writer opens its own object, so the file is all they share. The prefixes keep the key
    // names apart, which makes a missing key a lost write and not an overwritten one.
    auto writer = [&](const std::string& prefix) {
        CIniBase ini(path);
        for (int i = 0; i < perWriter; ++i)
            ASSERT_TRUE(ini.WriteProfileString("Passwords", (prefix + std::to_string(i)).c_str(), "x"));
    };
    // Forked before the two threads start, so the child does not copy a process in which they are
    // running.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        CIniBase ini(path);
        int failed = 0;
        for (int i = 0; i < perWriter; ++i)
            failed += !ini.WriteProfileString("Passwords", ("proc" + std::to_string(i)).c_str(), "x");
        // Leaves without running exit handlers or flushing the stdio buffers copied from the
        // parent. The failure count is at most 150 and so fits the 8 bits of an exit status.
        _exit(failed);
    }
    std::thread a(writer, "a");
    std::thread b(writer, "b");
    a.join();
    b.join();
    int status = 0;
    // The child must have ended before the keys are counted: 3 writers with 150 keys each make
    // 450.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(CIniBase::ReadIniSectionKeys("Passwords", path).size(), 3u * perWriter);
}

}  // namespace

TEST(IniBase, ReadersSeeEveryChangeOfTheFile)
{
    // Read once and kept: every change must still show, also one that keeps the size and
    // comes within the file system's time stamp tick, in place or by a new file.
    const std::string path = TempPath("changing.ini");
    WriteFile(path, "[S]\r\nK=1\r\n");
    // This one object stays in use through all the changes below, so anything it remembers from an
    // earlier read would show as a stale number.
    CIniBase ini(path);
    EXPECT_EQ(1, ini.GetProfileInt("S", "K", 0));
    for (int i = 2; i <= 9; ++i) {
        // The stream is a temporary, closed at the end of the statement, so the bytes are in the
        // file before the read. Values 2 to 9 have one digit, which keeps the file at 10 bytes.
        std::ofstream(path, std::ios::binary | std::ios::trunc) << "[S]\r\nK=" << i << "\r\n";
        EXPECT_EQ(i, ini.GetProfileInt("S", "K", 0)) << "rewritten in place";
    }
    WriteFile(path + ".new", "[S]\r\nK=7\r\n");
    // The rename puts another file of the same size at the path.
    ASSERT_EQ(0, std::rename((path + ".new").c_str(), path.c_str()));
    EXPECT_EQ(7, CIniBase(path).GetProfileInt("S", "K", 0)) << "replaced";
    // Another object's write shows in this one at once.
    ASSERT_TRUE(CIniBase(path).WriteProfileString("S", "K", "3"));
    EXPECT_EQ(3, ini.GetProfileInt("S", "K", 0));
    ASSERT_EQ(0, std::remove(path.c_str()));
    // No value written above is 0, so 0 can only be the default.
    EXPECT_EQ(0, ini.GetProfileInt("S", "K", 0)) << "removed";
}
