/*
 * Runs the registry calls against hives that are kept as .reg text files, and checks both what the
 * calls return and what the files hold. Small helpers wrap create, open, set, query and enumerate;
 * a test typically writes through them, forces the hive to be read again with Rewrite, and
 * compares. Later tests fork processes that share a hive, to check that changes are seen, that
 * none is lost, and that acknowledged writes survive a kill. The last tests go down to the tree
 * and the text format, where depth must not cost stack. Several expectations hold only if a test
 * starts with empty hives, since the tests reuse the same roots.
 */
#include "platform/registry/registry.h"
#include "platform/registry/readbatch.h"
#include "platform/registry/regfile.h"

#include "platform/common/root.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// A failure is recorded but does not stop the test: the caller then gets a null handle, and its
// next call on that handle fails too. Missing parents in the path are created along the way.
HKEY Create(HKEY parent, const char* path, REGSAM sam = KEY_ALL_ACCESS)
{
    HKEY key = nullptr;
    EXPECT_EQ(RegCreateKeyExA(parent, path, 0, nullptr, 0, sam, nullptr, &key, nullptr), ERROR_SUCCESS)
        << path;
    return key;
}

// Unlike Create, this hands the result code back, because many callers expect the open to fail.
LONG Open(HKEY parent, const char* path, HKEY* key, REGSAM sam = KEY_ALL_ACCESS)
{
    return RegOpenKeyExA(parent, path, 0, sam, key);
}

// Stores exactly data.size() bytes and adds nothing, so a caller can store strings without a
// terminator or a DWORD of the wrong length.
LONG Set(HKEY key, const char* name, DWORD type, const std::string& data)
{
    return RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                          static_cast<DWORD>(data.size()));
}

// The terminator is part of the stored data: "hello" is stored as 6 bytes, which is why expected
// strings in the tests are built with a length one above the visible text.
LONG SetString(HKEY key, const char* name, const std::string& text)
{
    return Set(key, name, REG_SZ, text + std::string(1, '\0'));
}

// The value's bytes; "<error N>" when the query fails.
std::string Get(HKEY key, const char* name, DWORD* type = nullptr)
{
    DWORD size = 0;
    // A null data pointer asks for the size alone, which then sizes the buffer for the second
    // query.
    LONG rc = RegQueryValueExA(key, name, nullptr, type, nullptr, &size);
    if (rc != ERROR_SUCCESS)
        return "<error " + std::to_string(rc) + ">";
    std::string data(size, '\0');
    rc = RegQueryValueExA(key, name, nullptr, type, reinterpret_cast<BYTE*>(&data[0]), &size);
    if (rc != ERROR_SUCCESS)
        return "<error " + std::to_string(rc) + ">";
    // The second query reports the size again, and the result follows that count, so embedded and
    // trailing NULs stay in the returned string.
    data.resize(size);
    return data;
}

// The names of a key's subkeys or values, as enumeration by index gives them.
std::vector<std::string> Names(HKEY key, bool subkeys)
{
    std::vector<std::string> names;
    for (DWORD i = 0;; ++i) {
        char name[256];
        // The length is both input and output: the call replaces the buffer size with the name's
        // length, so it must be set again on each round.
        DWORD len = sizeof name;
        LONG rc = subkeys ? RegEnumKeyExA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr)
                          : RegEnumValueA(key, i, name, &len, nullptr, nullptr, nullptr, nullptr);
        if (rc != ERROR_SUCCESS) {
            // Running past the last index is the one proper way to end. Any other code, such as
            // one from a deleted key, fails the test but still returns the names gathered so far.
            EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
            return names;
        }
        names.push_back(name);
    }
}

std::vector<std::string> SubkeyNames(HKEY key)
{
    return Names(key, true);
}

std::vector<std::string> ValueNames(HKEY key)
{
    return Names(key, false);
}

// Each root's hive is named after the root, so "HKEY_USERS" gives "HKEY_USERS.reg" under the
// platform root.
std::string HiveFile(const char* root)
{
    return platform::RootPath(std::string(root) + ".reg");
}

// Rewrites a hive file byte for byte under a new inode, as another process's write does: the
// next call must read what is in the file rather than trust the copy it holds.
void Rewrite(const char* root)
{
    std::string text = kelvo::test::ReadFile(HiveFile(root));
    // ASSERT_TRUE returns from the function it stands in, which is why Rewrite has to return void;
    // the calling test goes on after a failure here.
    ASSERT_TRUE(platform::WriteFileAtomic(HiveFile(root), text));
}

TEST(Registry, NamesIgnoreCaseAndKeepTheirCase)
{
    HKEY conn = Create(HKEY_CURRENT_USER, "Software\\Brenmoor, LLC\\QTK Kelvo\\Connection");
    // The bytes c4 and e4 are the upper and lower case of one accented letter in Latin-1, so this
    // key tests case folding beyond ASCII.
    HKEY accent = Create(HKEY_CURRENT_USER, "Software\\\xc4rger");
    ASSERT_EQ(SetString(conn, "SpoolDir", "C:\\spool"), ERROR_SUCCESS);

    // Besides letter case, the list varies the separators: a trailing backslash, a leading one and
    // a doubled one must all lead to the same key.
    const char* spellings[] = {
        "SOFTWARE\\BRENMOOR, LLC\\QTK KELVO\\CONNECTION",
        "software\\brenmoor, llc\\qtk kelvo\\connection",
        "Software\\Brenmoor, LLC\\QTK Kelvo\\Connection\\",
        "\\Software\\\\Brenmoor, LLC\\QTK Kelvo\\Connection",
    };
    for (const char* path : spellings) {
        HKEY key = nullptr;
        ASSERT_EQ(Open(HKEY_CURRENT_USER, path, &key), ERROR_SUCCESS) << path;
        EXPECT_EQ(Get(key, "SPOOLDIR"), std::string("C:\\spool", 9)) << path;
        RegCloseKey(key);
    }
    HKEY key = nullptr;
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "software\\\xe4rger", &key), ERROR_SUCCESS);
    RegCloseKey(key);
    // Folding case does not strip accents: a plain A is a different name.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Arger", &key), ERROR_FILE_NOT_FOUND);

    // Writing under another spelling changes the one value, which keeps its first name.
    ASSERT_EQ(SetString(conn, "spooldir", "D:\\spool"), ERROR_SUCCESS);
    EXPECT_EQ(ValueNames(conn), std::vector<std::string>{"SpoolDir"});
    EXPECT_EQ(Get(conn, "SpoolDir"), std::string("D:\\spool", 9));

    // Creating again under another spelling opens the existing key; subkeys enumerate sorted.
    HKEY parent = Create(HKEY_CURRENT_USER, "SOFTWARE");
    // Four names make three keys, because "ALPHA" finds the existing "Alpha". The expected order
    // ignores case, so "beta" comes before "Brenmoor, LLC", and the accented name comes after all
    // the ASCII ones.
    for (const char* name : {"beta", "Alpha", "gamma", "ALPHA"})
        RegCloseKey(Create(parent, name));
    EXPECT_EQ(SubkeyNames(parent),
              (std::vector<std::string>{"Alpha", "beta", "Brenmoor, LLC", "gamma", "\xc4rger"}));
    // Spelling and order must also come out of the file itself, not just out of the tree held in
    // memory.
    Rewrite("HKEY_CURRENT_USER");
    EXPECT_EQ(SubkeyNames(parent),
              (std::vector<std::string>{"Alpha", "beta", "Brenmoor, LLC", "gamma", "\xc4rger"}));
    for (HKEY k : {conn, accent, parent})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

// Each case is checked twice: its exact text in the hive file, then its bytes and type after that
// file has been parsed again.
TEST(Registry, ValuesOfEveryTypeReadBackFromTheFile)
{
    // A hundred bytes do not fit on one line of hex, so the writer has to wrap. The values run 0,
    // 7, 14 and on, wrapping past 255, and no two are equal, so a lost or swapped byte at a line
    // break would show.
    std::string longBlob;
    for (int i = 0; i < 100; ++i)
        longBlob += static_cast<char>(i * 7);
    // The quoted form is used for a REG_SZ that ends in its terminator and has no line break;
    // "abc" without a NUL becomes hex(1):61,62,63 instead. In the same way a REG_DWORD gets the
    // dword form at 4 bytes, stored low byte first (0a 00 00 00 is 0000000a), while a 2-byte one
    // falls back to hex(4). This is what lets odd data read back unchanged.
    struct Case {
        const char* name;
        DWORD type;
        std::string data;
        std::string line;  // how the value stands in the hive file
    } cases[] = {
        {"Text", REG_SZ, std::string("hello", 6), "\"Text\"=\"hello\"\r\n"},
        {"", REG_SZ, std::string("default", 8), "@=\"default\"\r\n"},
        {"Empty", REG_SZ, std::string(1, '\0'), "\"Empty\"=\"\"\r\n"},
        {"Quo\"te\\", REG_SZ, std::string("C:\\dir \"x\"", 11), "\"Quo\\\"te\\\\\"=\"C:\\\\dir \\\"x\\\"\"\r\n"},
        {"Latin1", REG_SZ, std::string("caf\xe9", 5), "\"Latin1\"=\"caf\xe9\"\r\n"},
        {"NoNul", REG_SZ, "abc", "\"NoNul\"=hex(1):61,62,63\r\n"},
        {"Lines", REG_SZ, std::string("a\r\nb", 5), "\"Lines\"=hex(1):61,0d,0a,62,00\r\n"},
        {"Count", REG_DWORD, std::string("\x0a\0\0\0", 4), "\"Count\"=dword:0000000a\r\n"},
        {"Minus", REG_DWORD, "\xfb\xff\xff\xff", "\"Minus\"=dword:fffffffb\r\n"},
        {"Short", REG_DWORD, "\x01\x02", "\"Short\"=hex(4):01,02\r\n"},
        {"Blob", REG_BINARY, std::string("\0\x01\xff", 3), "\"Blob\"=hex:00,01,ff\r\n"},
        {"Nothing", REG_BINARY, "", "\"Nothing\"=hex:\r\n"},
        {"Expand", REG_EXPAND_SZ, std::string("%TEMP%\\x", 9), "\"Expand\"=hex(2):25,54,45,4d,50,25,5c,78,00\r\n"},
        {"Multi", REG_MULTI_SZ, std::string("a\0bc\0\0", 6), "\"Multi\"=hex(7):61,00,62,63,00,00\r\n"},
        {"None", REG_NONE, "\x05", "\"None\"=hex(0):05\r\n"},
        {"Big", REG_BINARY, longBlob, ",\\\r\n  "},
    };
    HKEY key = Create(HKEY_LOCAL_MACHINE, "Software\\Kelvo\\Types");
    for (const Case& c : cases)
        ASSERT_EQ(Set(key, c.name, c.type, c.data), ERROR_SUCCESS) << c.name;

    std::string text = kelvo::test::ReadFile(HiveFile("HKEY_LOCAL_MACHINE"));
    // Searching backwards from position 0 can match only at the very start, so this checks that
    // the header opens the file.
    EXPECT_EQ(text.rfind("Windows Registry Editor Version 5.00\r\n", 0), 0u);
    EXPECT_NE(text.find("\r\n[HKEY_LOCAL_MACHINE\\Software\\Kelvo\\Types]\r\n"), std::string::npos);
    for (const Case& c : cases)
        EXPECT_NE(text.find(c.line), std::string::npos) << c.name << "\n" << text;

    // Without this the reads below could be answered from the tree that the writes left in memory,
    // and the parser would go untested.
    Rewrite("HKEY_LOCAL_MACHINE");
    for (const Case& c : cases) {
        // No case uses type 99, so a query that left the type unset would fail the comparison.
        DWORD type = 99;
        EXPECT_EQ(Get(key, c.name, &type), c.data) << c.name;
        EXPECT_EQ(type, c.type) << c.name;
    }
    // Sixteen cases must give sixteen values, so none was dropped or doubled by the round trip.
    // The unnamed default value is counted too.
    EXPECT_EQ(ValueNames(key).size(), sizeof cases / sizeof cases[0]);
    RegCloseKey(key);
}

// The parser has to forgive what a person types: mixed line endings, a root in lower case,
// comments and stray lines. It skips a line it cannot use and carries on with the next.
TEST(Registry, ReadsAFileWrittenByHand)
{
    kelvo::test::WriteFile(HiveFile("HKEY_LOCAL_MACHINE"),
                           "Windows Registry Editor Version 5.00\n"
                           "\n"
                           "; the COM port map\n"
                           "[hkey_local_machine\\HARDWARE\\DEVICEMAP\\SERIALCOMM]\n"
                           "\"/dev/ttyUSB0\"=\"COM3\"\n"
                           "\"broken\"=dword:xyz\n"
                           "this line means nothing\n"
                           "\"Wrapped\"=hex:01,02,\\\n"
                           "   03,04\n"
                           "\n"
                           "[HKEY_CURRENT_USER\\Elsewhere]\n"
                           "\"Lost\"=\"x\"\n"
                           "[HKEY_LOCAL_MACHINE\\Software\\Kelvo]\r\n"
                           "\"SpoolDir\"=\"C:\\\\Kelvo\"\r\n"
                           "\"FirstRun\"=dword:1\r\n");
    HKEY key = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", &key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "/dev/ttyUSB0"), std::string("COM3", 5));
    // The continuation line is joined to the one before it and its indent is ignored, giving four
    // bytes from two lines.
    EXPECT_EQ(Get(key, "Wrapped"), "\x01\x02\x03\x04");
    // The malformed dword is left out instead of being read as zero, and "Lost" has not strayed
    // into the key whose section came before it.
    EXPECT_EQ(ValueNames(key), (std::vector<std::string>{"/dev/ttyUSB0", "Wrapped"}));
    RegCloseKey(key);
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Kelvo", &key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "SpoolDir"), std::string("C:\\Kelvo", 9));
    // Fewer than eight digits are accepted: dword:1 is still stored as four bytes, 01 00 00 00.
    EXPECT_EQ(Get(key, "FirstRun"), std::string("\x01\0\0\0", 4));
    RegCloseKey(key);
    // A section under another root is ignored together with its values, so it does not turn up in
    // this hive.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Elsewhere", &key), ERROR_FILE_NOT_FOUND);
}

// Each case is a call, its expected code and, where it matters, the size it must report. The cases
// share one set of variables and run in order, so a new case must set whatever it reads.
TEST(Registry, ErrorCodes)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Errors");
    HKEY sub = Create(key, "Sub");
    ASSERT_EQ(SetString(key, "Name", "hello"), ERROR_SUCCESS);
    // Four handles to one key with different fates: full access, read only, write only, and one
    // closed before the cases run, so that only the handle explains a differing result.
    HKEY reader = nullptr, writer = nullptr, closed = nullptr;
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Errors", &reader, KEY_READ), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Errors", &writer, KEY_WRITE), ERROR_SUCCESS);
    ASSERT_EQ(Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Errors", &closed), ERROR_SUCCESS);
    ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
    HKEY bogus = reinterpret_cast<HKEY>(static_cast<uintptr_t>(0x1234));

    BYTE buf[64];
    DWORD size = 0, type = 0;
    char name[64];
    // On input the length has to leave room for the terminator. That is why 3 is too small for
    // "Sub" and 4 is too small for "Name".
    DWORD nameLen = 0;
    HKEY out = nullptr;
    struct Case {
        const char* what;
        std::function<LONG()> call;
        LONG expected;
        // A query with too small a buffer still reports the size needed: 3 bytes offered for
        // "hello" gives ERROR_MORE_DATA and 6.
        DWORD size = 0;  // *lpcbData afterwards, when not 0
    } cases[] = {
        {"size only", [&] { size = 0; return RegQueryValueExA(key, "Name", nullptr, &type, nullptr, &size); }, ERROR_SUCCESS, 6},
        {"buffer too small", [&] { size = 3; return RegQueryValueExA(key, "Name", nullptr, &type, buf, &size); }, ERROR_MORE_DATA, 6},
        {"buffer just right", [&] { size = 6; return RegQueryValueExA(key, "Name", nullptr, &type, buf, &size); }, ERROR_SUCCESS, 6},
        {"data without size", [&] { return RegQueryValueExA(key, "Name", nullptr, &type, buf, nullptr); }, ERROR_INVALID_PARAMETER},
        {"missing value", [&] { size = sizeof buf; return RegQueryValueExA(key, "Nope", nullptr, &type, buf, &size); }, ERROR_FILE_NOT_FOUND},
        {"missing default value", [&] { return RegQueryValueExA(key, nullptr, nullptr, nullptr, nullptr, nullptr); }, ERROR_FILE_NOT_FOUND},
        {"missing key", [&] { return Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Nope", &out); }, ERROR_FILE_NOT_FOUND},
        {"missing parent", [&] { return Open(HKEY_CURRENT_USER, "Software\\Nope\\Errors", &out); }, ERROR_FILE_NOT_FOUND},
        {"no result pointer", [&] { return Open(HKEY_CURRENT_USER, "Software", nullptr); }, ERROR_INVALID_PARAMETER},
        {"delete missing value", [&] { return RegDeleteValueA(key, "Nope"); }, ERROR_FILE_NOT_FOUND},
        {"delete missing key", [&] { return RegDeleteKeyA(key, "Nope"); }, ERROR_FILE_NOT_FOUND},
        {"SHDelete missing key", [&] { return SHDeleteKeyA(key, "Nope"); }, ERROR_FILE_NOT_FOUND},
        {"delete key with subkeys", [&] { return RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kelvo"); }, ERROR_ACCESS_DENIED},
        {"delete a root", [&] { return RegDeleteKeyA(HKEY_LOCAL_MACHINE, ""); }, ERROR_ACCESS_DENIED},
        {"delete without a name", [&] { return RegDeleteKeyA(key, nullptr); }, ERROR_INVALID_PARAMETER},
        {"enumerate keys past the end", [&] { nameLen = sizeof name; return RegEnumKeyExA(key, 1, name, &nameLen, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
        {"enumerate values past the end", [&] { nameLen = sizeof name; return RegEnumValueA(key, 1, name, &nameLen, nullptr, nullptr, nullptr, nullptr); }, ERROR_NO_MORE_ITEMS},
        {"key name buffer too small", [&] { nameLen = 3; return RegEnumKeyExA(key, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr); }, ERROR_MORE_DATA},
        {"value name buffer too small", [&] { nameLen = 4; return RegEnumValueA(key, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr); }, ERROR_MORE_DATA},
        {"value data buffer too small", [&] { nameLen = sizeof name; size = 1; return RegEnumValueA(key, 0, name, &nameLen, nullptr, &type, buf, &size); }, ERROR_MORE_DATA, 6},
        {"set without data", [&] { return RegSetValueExA(key, "X", 0, REG_BINARY, nullptr, 4); }, ERROR_INVALID_PARAMETER},
        {"line break in a value name", [&] { return SetString(key, "a\nb", "x"); }, ERROR_INVALID_PARAMETER},
        {"line break in a key name", [&] { return RegCreateKeyExA(key, "a\nb", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr); }, ERROR_INVALID_PARAMETER},
        {"key name too long", [&] { return RegCreateKeyExA(key, std::string(256, 'k').c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr); }, ERROR_INVALID_PARAMETER},
        {"write through a read handle", [&] { return SetString(reader, "Name", "x"); }, ERROR_ACCESS_DENIED},
        {"delete through a read handle", [&] { return RegDeleteValueA(reader, "Name"); }, ERROR_ACCESS_DENIED},
        {"query through a write handle", [&] { return RegQueryValueExA(writer, "Name", nullptr, nullptr, nullptr, nullptr); }, ERROR_ACCESS_DENIED},
        {"enumerate through a write handle", [&] { nameLen = sizeof name; return RegEnumKeyExA(writer, 0, name, &nameLen, nullptr, nullptr, nullptr, nullptr); }, ERROR_ACCESS_DENIED},
        {"closed handle", [&] { return RegQueryValueExA(closed, "Name", nullptr, nullptr, nullptr, nullptr); }, ERROR_INVALID_HANDLE},
        {"close twice", [&] { return RegCloseKey(closed); }, ERROR_INVALID_HANDLE},
        {"null handle", [&] { return Open(nullptr, "x", &out); }, ERROR_INVALID_HANDLE},
        {"unknown handle", [&] { return SetString(bogus, "Name", "x"); }, ERROR_INVALID_HANDLE},
        {"close a predefined key", [&] { return RegCloseKey(HKEY_LOCAL_MACHINE); }, ERROR_SUCCESS},
    };
    for (const Case& c : cases) {
        // Cleared before each call so that the check below can tell that a failing open or create
        // handed out no handle.
        out = nullptr;
        // A size no case expects, so a result left over from the case before cannot pass for this
        // one.
        size = 1000;
        EXPECT_EQ(c.call(), c.expected) << c.what;
        if (c.expected != ERROR_SUCCESS) {
            EXPECT_EQ(out, nullptr) << c.what;
        }
        if (c.size) {
            EXPECT_EQ(size, c.size) << c.what;
        }
    }
    // The "buffer just right" case filled buf, and the failing calls that were given the buffer
    // later must not have left anything else in it.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), 6), std::string("hello", 6));
    EXPECT_EQ(type, REG_SZ);
    EXPECT_EQ(Get(key, "Name"), std::string("hello", 6));  // nothing above changed it
    // These handles must still be good after all the refused calls. The fifth, closed, is not in
    // the list because it was closed before the cases ran.
    for (HKEY k : {key, sub, reader, writer})
        EXPECT_EQ(RegCloseKey(k), ERROR_SUCCESS);
}

TEST(Registry, AHandleToAKeyDeletedElsewhereReportsKeyDeleted)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Doomed\\Child");
    ASSERT_EQ(SetString(key, "v", "1"), ERROR_SUCCESS);
    // The delete goes through the root and a path, not through the open handle, and takes the
    // whole tree, so the handle on Child now points at nothing.
    ASSERT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kelvo\\Doomed"), ERROR_SUCCESS);

    char name[64];
    // len is set once for both enumerations, since both must fail on the deleted key before any
    // name is returned.
    DWORD len = sizeof name, count = 0;
    HKEY out = nullptr;
    EXPECT_EQ(RegQueryValueExA(key, "v", nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(SetString(key, "v", "2"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteValueA(key, "v"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumValueA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &len, nullptr, nullptr, nullptr, nullptr), ERROR_KEY_DELETED);
    EXPECT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &count, nullptr, nullptr, nullptr,
                               nullptr, nullptr, nullptr, nullptr),
              ERROR_KEY_DELETED);
    // An empty path means the key itself, and reopening a deleted key through its own handle must
    // not revive it.
    EXPECT_EQ(Open(key, "", &out), ERROR_KEY_DELETED);
    EXPECT_EQ(RegCreateKeyExA(key, "New", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &out, nullptr),
              ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteKeyA(key, ""), ERROR_KEY_DELETED);
    EXPECT_EQ(out, nullptr);
    // The handle outlives its key: it reports the deletion on use but still has to be closed, and
    // closing it succeeds.
    EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
    // The deleted value did not come back with its key.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Doomed", &out), ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumeratingWhileDeleting)
{
    const std::vector<std::string> names = {"a", "b", "c", "d", "e"};
    // One way of walking the indexes while deleting, and the names it leaves behind. The same walk
    // is run over the subkeys and then over the values.
    struct Loop {
        const char* what;
        // Visits index i, deleting what it finds; returns the next index (or -1 to stop).
        int first;
        int (*next)(int i, int count);
        std::vector<std::string> left;
    } loops[] = {
        {"index 0, delete, again", 0, [](int, int) { return 0; }, {}},
        {"from the last index down", 4, [](int i, int) { return i - 1; }, {}},
        // Counting up while deleting skips every other key, on Windows too.
        {"counting up", 0, [](int i, int) { return i + 1; }, {"b", "d"}},
    };
    for (const Loop& loop : loops) {
        HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Enum");
        for (const std::string& n : names) {
            RegCloseKey(Create(key, n.c_str()));
            ASSERT_EQ(SetString(key, n.c_str(), n), ERROR_SUCCESS);
        }
        // Each delete moves the later entries down by one. Counting up: index 0 removes a, index 1
        // is then c, index 2 is then e, and index 3 is past the end, so b and d remain. Counting
        // down runs 4, 3, 2, 1, 0 and stops at -1 with nothing left.
        for (int i = loop.first; i >= 0; i = loop.next(i, 0)) {
            char name[64];
            DWORD len = sizeof name;
            LONG rc = RegEnumKeyExA(key, static_cast<DWORD>(i), name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            ASSERT_EQ(rc, ERROR_SUCCESS) << loop.what;
            ASSERT_EQ(RegDeleteKeyA(key, name), ERROR_SUCCESS) << loop.what;
        }
        // Values carry the same names as the subkeys, so the same leftovers are expected here.
        for (int i = loop.first; i >= 0; i = loop.next(i, 0)) {
            char name[64];
            DWORD len = sizeof name;
            LONG rc = RegEnumValueA(key, static_cast<DWORD>(i), name, &len, nullptr, nullptr, nullptr, nullptr);
            if (rc == ERROR_NO_MORE_ITEMS)
                break;
            ASSERT_EQ(rc, ERROR_SUCCESS) << loop.what;
            ASSERT_EQ(RegDeleteValueA(key, name), ERROR_SUCCESS) << loop.what;
        }
        EXPECT_EQ(SubkeyNames(key), loop.left) << loop.what;
        EXPECT_EQ(ValueNames(key), loop.left) << loop.what;
        RegCloseKey(key);
        // The next walk needs a fresh key, as b and d would otherwise still be there. The tree
        // delete is used because RegDeleteKeyA refuses a key that has subkeys.
        ASSERT_EQ(SHDeleteKeyA(HKEY_CURRENT_USER, "Software\\Kelvo\\Enum"), ERROR_SUCCESS);
    }
}

TEST(Registry, QueryInfoKeyAndDisposition)
{
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Kelvo", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    // This holds only if no earlier test has left the key in the hive.
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    RegCloseKey(key);
    // Another spelling must find the key just made, and the disposition is what tells opening from
    // creating.
    ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "software\\kelvo", 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    RegCloseKey(Create(key, "Short"));
    RegCloseKey(Create(key, "A longer name"));
    ASSERT_EQ(SetString(key, "Value", "0123456789"), ERROR_SUCCESS);
    ASSERT_EQ(Set(key, "Longest name", REG_DWORD, std::string(4, '\0')), ERROR_SUCCESS);

    DWORD subkeys = 0, maxSub = 0, values = 0, maxName = 0, maxData = 0;
    FILETIME ft{0, 0};
    ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subkeys, &maxSub, nullptr, &values,
                               &maxName, &maxData, nullptr, &ft),
              ERROR_SUCCESS);
    EXPECT_EQ(subkeys, 2u);
    // Name lengths leave out the terminator: "A longer name" has 13 characters, and below "Longest
    // name" has 12.
    EXPECT_EQ(maxSub, 13u);
    EXPECT_EQ(values, 2u);
    EXPECT_EQ(maxName, 12u);
    // Data sizes do count the terminator: ten digits and a NUL make 11, more than the DWORD's 4.
    EXPECT_EQ(maxData, 11u);
    // A FILETIME counts 100 ns steps from 1601, so any present-day time has a nonzero high half;
    // zero would mean the field was not filled in.
    EXPECT_NE(ft.dwHighDateTime, 0u);
    RegCloseKey(key);
}

TEST(Registry, ClassesRootAndUsersAreViews)
{
    // HKEY_CLASSES_ROOT reads as an empty key before anything is under it.
    EXPECT_TRUE(SubkeyNames(HKEY_CLASSES_ROOT).empty());
    HKEY ext = Create(HKEY_CLASSES_ROOT, ".kml");
    // A null name and the empty name both mean the key's default value: it is set with one here
    // and read with the other below.
    ASSERT_EQ(SetString(ext, nullptr, "kmlfile"), ERROR_SUCCESS);
    HKEY same = nullptr;
    // Keys under HKEY_CLASSES_ROOT live in SOFTWARE\Classes of HKEY_LOCAL_MACHINE, so what is
    // created through one root is opened through the other.
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "SOFTWARE\\Classes\\.kml", &same), ERROR_SUCCESS);
    EXPECT_EQ(Get(same, ""), std::string("kmlfile", 8));
    EXPECT_EQ(SubkeyNames(HKEY_CLASSES_ROOT), std::vector<std::string>{".kml"});
    EXPECT_EQ(RegDeleteKeyA(HKEY_CLASSES_ROOT, ""), ERROR_ACCESS_DENIED);
    RegCloseKey(ext);
    RegCloseKey(same);

    // .DEFAULT is listed before anything was written under HKEY_USERS, and after the reread below
    // it must be listed once, not twice.
    EXPECT_EQ(SubkeyNames(HKEY_USERS), std::vector<std::string>{".DEFAULT"});
    HKEY def = Create(HKEY_USERS, ".DEFAULT\\Software");
    ASSERT_EQ(SetString(def, "x", "y"), ERROR_SUCCESS);
    RegCloseKey(def);
    Rewrite("HKEY_USERS");
    EXPECT_EQ(SubkeyNames(HKEY_USERS), std::vector<std::string>{".DEFAULT"});
    // .DEFAULT is protected like a root, also under another spelling and against the tree delete.
    EXPECT_EQ(SHDeleteKeyA(HKEY_USERS, ".default"), ERROR_ACCESS_DENIED);
    HKEY user = nullptr;
    // What is written under .DEFAULT belongs to HKEY_USERS alone and does not show up in
    // HKEY_CURRENT_USER.
    EXPECT_EQ(Open(HKEY_CURRENT_USER, "Software", &user), ERROR_FILE_NOT_FOUND);
}

// Runs body in a child process; returns its exit status.
int InChild(const std::function<bool()>& body, int startFd = -1)
{
    // The parent returns at once with the child's pid, which the caller passes to Wait for the
    // exit status. The child never gets back to the caller.
    pid_t pid = fork();
    if (pid == 0) {
        // With a startFd the child waits until it has read one byte, so several children can be
        // made first and then released together. Status 3 marks a child that got no byte.
        if (startFd >= 0) {
            char c;
            if (read(startFd, &c, 1) != 1)
                _exit(3);
        }
        // _exit leaves without running the exit handlers or flushing the buffered output copied
        // from the parent, which would otherwise happen once more in the child.
        _exit(body() ? 0 : 1);
    }
    return pid;
}

int Wait(pid_t pid)
{
    int status = 0;
    // A child that was killed or could not be waited for gives -1, which no exit status can equal,
    // so comparing with 0 is enough for callers.
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

TEST(Registry, SeesWhatAnotherProcessWrote)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Shared");
    HKEY gone = Create(key, "Gone");
    ASSERT_EQ(SetString(key, "Before", "1"), ERROR_SUCCESS);
    // This read leaves the parent with its own view of the hive, which the child's writes then
    // make out of date.
    ASSERT_EQ(Get(key, "Before"), std::string("1", 2));

    pid_t child = InChild([] {
        HKEY k = nullptr;
        return Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Shared", &k) == ERROR_SUCCESS &&
               SetString(k, "Before", "2") == ERROR_SUCCESS &&
               SetString(k, "After", "3") == ERROR_SUCCESS &&
               RegDeleteKeyA(k, "Gone") == ERROR_SUCCESS;
    });
    ASSERT_EQ(Wait(child), 0);
    EXPECT_EQ(Get(key, "Before"), std::string("2", 2));
    EXPECT_EQ(Get(key, "After"), std::string("3", 2));
    // The parent's handle was opened before the child deleted the key, and it must report that
    // just as it would for a delete in this process.
    EXPECT_EQ(SetString(gone, "x", "y"), ERROR_KEY_DELETED);
    RegCloseKey(gone);
    RegCloseKey(key);
}

// Within a read batch the hive is read once: another process's change shows only after the
// batch, while this thread's own writes show at once.
TEST(Registry, AReadBatchSeesOneStateOfTheHive)
{
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Batch");
    ASSERT_EQ(SetString(key, "Value", "1"), ERROR_SUCCESS);
    // ASSERT_EQ inside the lambda returns from the lambda only, so it needs a void result, and a
    // failure here does not stop the test.
    auto otherProcessSets = [](const char* text) {
        pid_t child = InChild([text] {
            HKEY k = nullptr;
            return Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Batch", &k) == ERROR_SUCCESS &&
                   SetString(k, "Value", text) == ERROR_SUCCESS;
        });
        ASSERT_EQ(Wait(child), 0);
    };
    {
        platform::registry::ReadBatch batch;
        EXPECT_EQ(Get(key, "Value"), std::string("1", 2));
        otherProcessSets("2");
        EXPECT_EQ(Get(key, "Value"), std::string("1", 2)) << "the state the batch began with";
        {
            platform::registry::ReadBatch nested;
            // Opening a nested batch must not read the hive again either: it shares the state of
            // the outer one.
            EXPECT_EQ(Get(key, "Value"), std::string("1", 2));
        }
        EXPECT_EQ(Get(key, "Value"), std::string("1", 2)) << "a nested batch ends nothing";
        // A write locks and reads the file first: the other process's value is not lost.
        ASSERT_EQ(SetString(key, "Own", "3"), ERROR_SUCCESS);
        EXPECT_EQ(Get(key, "Own"), std::string("3", 2));
        // The write of "Own" brought the held state up to date, so the "2" that was hidden until
        // now appears, although the batch is still open.
        EXPECT_EQ(Get(key, "Value"), std::string("2", 2));
    }
    otherProcessSets("4");
    EXPECT_EQ(Get(key, "Value"), std::string("4", 2)) << "outside a batch every call looks";
    RegCloseKey(key);
}

// Each write replaces the hive as a whole, so a process that wrote from an old copy would wipe out
// the other's values. Full counts at the end show that reading, changing and writing happen as one
// step.
TEST(Registry, TwoProcessesWritingAtOnceLoseNothing)
{
    const int kPerProcess = 150;
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Kelvo\\Race");
    // Both children block on reading this pipe, so their loops start together and overlap as much
    // as possible.
    int start[2];
    ASSERT_EQ(pipe(start), 0);
    pid_t pids[2];
    for (int p = 0; p < 2; ++p) {
        pids[p] = InChild(
            [p] {
                HKEY k = nullptr;
                if (Open(HKEY_CURRENT_USER, "Software\\Kelvo\\Race", &k) != ERROR_SUCCESS)
                    return false;
                for (int i = 0; i < kPerProcess; ++i) {
                    std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
                    // The value tells both writer and round: process 1 in round 5 stores 1005, so
                    // a value that ended up under the wrong name is noticed.
                    DWORD n = static_cast<DWORD>(p * 1000 + i);
                    if (Set(k, name.c_str(), REG_DWORD, std::string(reinterpret_cast<char*>(&n), 4)) != ERROR_SUCCESS)
                        return false;
                    // Each also keeps a key of its own busy.
                    HKEY own = nullptr;
                    // The remainder gives seven keys, K0 to K6. The first seven rounds create them
                    // and later rounds open them again, mixing both kinds of call into the race.
                    std::string path = "Own" + std::to_string(p) + "\\K" + std::to_string(i % 7);
                    if (RegCreateKeyExA(k, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &own, nullptr) != ERROR_SUCCESS)
                        return false;
                    RegCloseKey(own);
                }
                return true;
            },
            start[0]);
        ASSERT_GT(pids[p], 0);
    }
    close(start[0]);
    // One byte for each child, as each reads exactly one.
    ASSERT_EQ(write(start[1], "xx", 2), 2);
    close(start[1]);
    EXPECT_EQ(Wait(pids[0]), 0);
    EXPECT_EQ(Wait(pids[1]), 0);

    // Two times 150 makes 300 values; a single overwritten update would make it fewer.
    EXPECT_EQ(ValueNames(key).size(), 2u * kPerProcess);
    for (int p = 0; p < 2; ++p) {
        for (int i = 0; i < kPerProcess; ++i) {
            std::string name = "P" + std::to_string(p) + "_" + std::to_string(i);
            DWORD n = static_cast<DWORD>(p * 1000 + i);
            EXPECT_EQ(Get(key, name.c_str()), std::string(reinterpret_cast<char*>(&n), 4)) << name;
        }
    }
    EXPECT_EQ(SubkeyNames(key), (std::vector<std::string>{"Own0", "Own1"}));
    RegCloseKey(key);
}

// A writer killed at any moment: every write its calls had acknowledged is in the hive, and the
// hive reads whole. The writer adds keys and keeps changing a value of a key written before, so
// both new and changed keys are in each write.
TEST(Registry, WhatAWriterKilledMidwayWasToldIsWrittenIsThere)
{
    const int kAcknowledged = 300;
    int acks[2];
    ASSERT_EQ(pipe(acks), 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(acks[0]);
        HKEY top = nullptr;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Kelvo\\Crash", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &top, nullptr) != ERROR_SUCCESS)
            _exit(1);
        // The loop has no end of its own: it runs until the parent kills it, or leaves with status
        // 1 when a call fails.
        for (DWORD i = 0;; ++i) {
            HKEY k = nullptr;
            std::string name = "K" + std::to_string(i);
            std::string n(reinterpret_cast<char*>(&i), 4);
            // The order matters: the key, its N, then Last, and only then the acknowledgement. So
            // a number i in the pipe promises that K0 to Ki are complete and that Last is at least
            // i.
            if (RegCreateKeyExA(top, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS ||
                Set(k, "N", REG_DWORD, n) != ERROR_SUCCESS || Set(top, "Last", REG_DWORD, n) != ERROR_SUCCESS)
                _exit(1);
            RegCloseKey(k);
            if (write(acks[1], &i, sizeof i) != sizeof i)
                _exit(1);
        }
    }
    // With the parent's write end closed, a child that dies early ends the read loop below;
    // otherwise the read would wait for ever.
    close(acks[1]);
    DWORD acknowledged = 0;
    // Numbers start at 0, so a received 299 means 300 acknowledged rounds, and the loop stops
    // there.
    for (DWORD got = 0; acknowledged < kAcknowledged && read(acks[0], &got, sizeof got) == sizeof got;)
        acknowledged = got + 1;
    // The child has not been told to stop and may be in the middle of a write at this moment,
    // which is the point of the test.
    kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    close(acks[0]);
    // Tells death by the signal from a child that gave up by itself with status 1.
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer failed before it was killed: " << status;
    ASSERT_EQ(acknowledged, DWORD(kAcknowledged));

    HKEY top = nullptr;
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, "Software\\Kelvo\\Crash", &top), ERROR_SUCCESS);
    std::string last = Get(top, "Last");
    ASSERT_EQ(last.size(), 4u) << last;
    DWORD lastN = 0;
    memcpy(&lastN, last.data(), 4);
    // The checks are lower bounds, because the writer may have gone further than the
    // acknowledgements read: Last is 299 or more.
    EXPECT_GE(lastN, acknowledged - 1);
    EXPECT_GE(SubkeyNames(top).size(), size_t(acknowledged));
    // Only acknowledged keys are checked for their value. One after them may exist without its N
    // if the kill came between the two calls.
    for (DWORD i = 0; i < acknowledged; ++i) {
        std::string name = "K" + std::to_string(i);
        HKEY k = nullptr;
        ASSERT_EQ(Open(top, name.c_str(), &k), ERROR_SUCCESS) << name;
        EXPECT_EQ(Get(k, "N"), std::string(reinterpret_cast<char*>(&i), 4)) << name;
        RegCloseKey(k);
    }
    RegCloseKey(top);
}

}  // namespace

namespace {

// Builds a path of depth levels that are all named k: Chain(3) is k\k\k, and Chain(0) is empty.
std::string Chain(size_t depth)
{
    std::string path;
    for (size_t i = 0; i < depth; ++i)
        path += (i ? "\\k" : "k");
    return path;
}

}  // namespace

TEST(Registry, KeysNestNoDeeperThan512AndDeepFilesAreReadAndWrittenWithoutRecursion)
{
    HKEY key = nullptr;
    // "Deep" is a level too, so this path has 513 and is refused, while the one with Chain(511)
    // below has exactly 512.
    EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, ("Deep\\" + Chain(512)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_INVALID_PARAMETER);
    key = Create(HKEY_LOCAL_MACHINE, ("Deep\\" + Chain(511)).c_str());
    ASSERT_NE(nullptr, key);
    HKEY below = nullptr;
    // The limit counts from the root, not from the handle: one level below a key at depth 512 is
    // too deep, however short the path given.
    EXPECT_EQ(RegCreateKeyExA(key, "one", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &below, nullptr),
              ERROR_INVALID_PARAMETER) << "relative to a deep handle";
    EXPECT_EQ(ERROR_SUCCESS, SetString(key, "at", "512"));
    RegCloseKey(key);

    // A hive file with a key 20,000 deep: the key is left out, the rest is read, and the hive
    // is written back (one change) without it.
    std::string text = kelvo::test::ReadFile(HiveFile("HKEY_LOCAL_MACHINE"));
    text += "[HKEY_LOCAL_MACHINE\\Deeper\\" + Chain(20000) + "]\r\n\"x\"=\"y\"\r\n";
    // Replacing the file makes the next call notice the change and parse the new text, including
    // the section that is too deep.
    ASSERT_TRUE(platform::WriteFileAtomic(HiveFile("HKEY_LOCAL_MACHINE"), text));
    ASSERT_EQ(Open(HKEY_LOCAL_MACHINE, ("Deep\\" + Chain(511)).c_str(), &key, KEY_READ), ERROR_SUCCESS);
    EXPECT_EQ(Get(key, "at"), std::string("512", 4));
    RegCloseKey(key);
    // The too deep section was the only mention of "Deeper", so its upper levels must not be left
    // behind either.
    EXPECT_EQ(Open(HKEY_LOCAL_MACHINE, "Deeper", &key, KEY_READ), ERROR_FILE_NOT_FOUND);
    // The change can be to any other key, as writing puts out the whole hive from the tree, and
    // the section that was skipped on reading is gone from the file.
    key = Create(HKEY_LOCAL_MACHINE, "Shallow");
    EXPECT_EQ(ERROR_SUCCESS, SetString(key, "v", "1"));
    RegCloseKey(key);
    text = kelvo::test::ReadFile(HiveFile("HKEY_LOCAL_MACHINE"));
    EXPECT_EQ(std::string::npos, text.find("Deeper"));
    // The closing bracket pins the depth: the key at exactly 512 levels must still have its own
    // header after the rewrite.
    EXPECT_NE(std::string::npos, text.find("[HKEY_LOCAL_MACHINE\\Deep\\" + Chain(511) + "]"));
}

TEST(Registry, ATreeOfAnyDepthIsFreedAndFormattedWithoutRecursion)
{
    using platform::registry::RegFile;
    using platform::registry::RegNode;
    // Formatting: each key's header carries its whole path, so a few thousand levels do.
    auto tree = std::make_unique<RegNode>();
    // MakePath on a bare node does not apply the limit of 512 that the registry calls keep, which
    // is what allows building such trees here.
    tree->MakePath(std::vector<std::string>(3000, "k")).SetValue("v", REG_SZ, std::string("x", 2));
    std::string text = RegFile::Format(*tree, "HKEY_LOCAL_MACHINE");
    RegNode back;
    RegFile::Parse(text, "HKEY_LOCAL_MACHINE", back);
    EXPECT_EQ(nullptr, back.FindPath(std::vector<std::string>(513, "k"))) << "read no deeper than a hive holds";
    // A section that is too deep is dropped whole, so level 512 can be found only because Format
    // also gave the keys without values headers of their own.
    ASSERT_NE(nullptr, back.FindPath(std::vector<std::string>(512, "k")));
    tree.reset();
    // Freeing a tree far deeper than any stack.
    auto root = std::make_unique<RegNode>();
    // Not formatted on purpose: with a header for each level the paths alone take about depth
    // squared characters, 9 million at 3,000 levels but 90 billion at 300,000.
    root->MakePath(std::vector<std::string>(300000, "k"));
    // A destructor that called itself for each child would need 300,000 nested calls here and run
    // out of stack, so getting past this line is the check.
    root.reset();
}
