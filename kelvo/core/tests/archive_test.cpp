/*
 * Pins down the byte format of wxArchive and its behaviour on bad input. Values are written to
 * memory and compared as hex text, then read back; other tests feed hand-made, shortened or random
 * bytes to a reader and check results, error codes and log messages. Written makes a stream,
 * Stream holds one for reading, and Hex and Unhex translate between bytes and text. CaptureLog has
 * to exist before the archive it watches, because opening an archive can already report an error.
 */
#include "kelvo/core/archive.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace {

wxInitializer g_wx;  // the log needs to know the main thread

// Collects what the archive reports through the GUI library's log.
class CaptureLog : public wxLog {
public:
    // Installs itself as the log target and keeps the previous one, which the destructor puts
    // back. Objects of this class must therefore end in the reverse order of their creation, as
    // local variables do.
    CaptureLog() : m_old(wxLog::SetActiveTarget(this)) {}
    ~CaptureLog() override { wxLog::SetActiveTarget(m_old); }
    std::vector<std::string> messages;
    // Runs parallel to messages: the same index gives the level of the same report.
    std::vector<wxLogLevel> levels;

protected:
    // Overriding this function receives the message before wxLog adds a time stamp or a level
    // prefix, so the tests can compare the plain text.
    void DoLogRecord(wxLogLevel level, const wxString& msg, const wxLogRecordInfo&) override
    {
        levels.push_back(level);
        messages.push_back(msg.ToStdString());
    }

private:
    wxLog* m_old;
};

std::string Hex(const std::string& bytes)
{
    std::string out;
    // Exactly enough for two digits, a space and the terminating NUL.
    char buf[4];
    // The unsigned type matters: a plain char holding 0xE9 can be negative and would print as
    // FFFFFFE9.
    for (unsigned char c : bytes) {
        snprintf(buf, sizeof buf, "%02X ", c);
        out += buf;
    }
    if (!out.empty())
        out.pop_back();
    return out;
}

// Digits must come in pairs; spaces between the pairs are optional, so pieces can be joined with
// or without one.
std::string Unhex(const std::string& text)
{
    std::string out;
    for (size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

const std::string kStart = "00 00 00 00 00 00 00 01";  // empty header, version 1

// Runs write on a new archive in memory and returns all its bytes, the start included. A failed
// write is reported as a test failure here, so the callers only compare bytes.
std::string Written(const std::function<void(wxArchive&)>& write, wxUint32 version = 1,
                    const wxString& header = wxEmptyString)
{
    wxMemoryOutputStream out;
    {
        // The archive ends with this scope, before the bytes are copied out.
        wxArchive ar(out, version, header);
        write(ar);
        EXPECT_TRUE(ar.IsOk()) << ar.GetLastErrorText();
    }
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return bytes;
}

struct Stream {
    // The bytes are copied into data first and in then reads from that copy, so a temporary string
    // may be passed. This depends on data being declared before in, as members are initialised in
    // that order.
    explicit Stream(const std::string& bytes) : data(bytes), in(data.data(), data.size()) {}
    std::string data;
    wxMemoryInputStream in;
};

// ---------------------------------------------------------------------------------------------

TEST(Archive, NewArchiveWritesOnlyTheStart)
{
    EXPECT_EQ(Hex(Written([](wxArchive&) {})), kStart);
    // The start holds the number of header characters, two bytes for each of them, and the version
    // in four bytes. For "ab" that is 2, 0061, 0062 and then version 2.
    EXPECT_EQ(Hex(Written([](wxArchive&) {}, 2, "ab")), "00 00 00 02 00 61 00 62 00 00 00 02");

    // On a real file too.
    std::string path = kelvo::test::TempPath("empty.dat");
    {
        // The archive is declared after the file and so ends before it; both are gone when the
        // file is read below.
        wxFileOutputStream file(path);
        wxArchive ar(file, 1);
    }
    EXPECT_EQ(Hex(kelvo::test::ReadFile(path)), kStart);
}

// Every value type: the exact bytes after the start, and the value read back.
TEST(Archive, ValuesAreStoredByteForByteAndReadBack)
{
    // One value in three forms: how it is written, its expected bytes without the start, and how
    // it is read back. The variables in check begin with a different value where possible, so a
    // read that assigns nothing is noticed.
    struct Case {
        const char* name;
        std::function<void(wxArchive&)> write;
        std::string bytes;
        std::function<void(wxArchive&)> check;
    };
    // Doubles take ten bytes, a sign and exponent in two and the mantissa in eight. For 44100 the
    // exponent is 400E, which is 15 above the 3FFF of 1.0, and the mantissa begins with AC44,
    // which is 44100. The smallest double, 2 to the power -1074, has 3BCD, which is 1074 below
    // 3FFF.
    const double inf = std::numeric_limits<double>::infinity();
    // A value begins with a tag byte, 6C for uint32, and numbers follow with the high byte first.
    // An int also carries its size, 04. Strings have a count and two bytes per character: 7F is
    // stored as 00 7F, but E9 as FF E9, since bytes from 80 up get FF in front. A null C string is
    // stored as an empty one, and NaN is stored as infinity and comes back as that.
    std::vector<Case> cases = {
        {"uint32", [](wxArchive& a) { a << wxUint32(0x43211234); }, "6C 43 21 12 34",
         [](wxArchive& a) { wxUint32 v = 0; EXPECT_TRUE(a.ReadUint32(v)); EXPECT_EQ(v, 0x43211234u); }},
        {"bool true", [](wxArchive& a) { a << true; }, "62 01",
         [](wxArchive& a) { bool v = false; EXPECT_TRUE(a.ReadBool(v)); EXPECT_TRUE(v); }},
        {"bool false", [](wxArchive& a) { a << false; }, "62 00",
         [](wxArchive& a) { bool v = true; EXPECT_TRUE(a.ReadBool(v)); EXPECT_FALSE(v); }},
        {"int 1", [](wxArchive& a) { a << 1; }, "69 04 00 00 00 01",
         [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, 1); }},
        {"int -2", [](wxArchive& a) { a << -2; }, "69 04 FF FF FF FE",
         [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, -2); }},
        {"string abc", [](wxArchive& a) { a << "abc"; }, "73 00 00 00 03 00 61 00 62 00 63",
         [](wxArchive& a) { std::string v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, "abc"); }},
        {"string with 0xE9", [](wxArchive& a) { a << std::string("\xE9\x7F\x80"); },
         "73 00 00 00 03 FF E9 00 7F FF 80",
         [](wxArchive& a) { std::string v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, "\xE9\x7F\x80"); }},
        {"wxString Latin-1", [](wxArchive& a) { a << wxString(wxUniChar(0xE9)); }, "73 00 00 00 01 FF E9",
         [](wxArchive& a) { wxString v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, wxString(wxUniChar(0xE9))); }},
        {"null C string", [](wxArchive& a) { a << static_cast<const char*>(nullptr); }, "73 00 00 00 00",
         [](wxArchive& a) { std::string v = "x"; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, ""); }},
        {"uint8", [](wxArchive& a) { a << wxUint8(0xAB); }, "63 AB",
         [](wxArchive& a) { wxUint8 v = 0; EXPECT_TRUE(a.ReadUint8(v)); EXPECT_EQ(v, 0xAB); }},
        {"uint16", [](wxArchive& a) { a << wxUint16(0x1234); }, "77 12 34",
         [](wxArchive& a) { wxUint16 v = 0; EXPECT_TRUE(a.ReadUint16(v)); EXPECT_EQ(v, 0x1234); }},
        {"uint64", [](wxArchive& a) { a << wxUint64(0x0102030405060708ULL); }, "71 01 02 03 04 05 06 07 08",
         [](wxArchive& a) { wxUint64 v = 0; EXPECT_TRUE(a.ReadUint64(v)); EXPECT_EQ(v, 0x0102030405060708ULL); }},
        {"double 1", [](wxArchive& a) { a << 1.0; }, "64 3F FF 80 00 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, 1.0); }},
        {"double 44100", [](wxArchive& a) { a << 44100.0; }, "64 40 0E AC 44 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, 44100.0); }},
        {"double -0.1", [](wxArchive& a) { a << -0.1; }, "64 BF FB CC CC CC CC CC CC D0 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, -0.1); }},
        {"double zero", [](wxArchive& a) { a << 0.0; }, "64 00 00 00 00 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 5; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, 0.0); }},
        {"double smallest", [](wxArchive& a) { a << std::numeric_limits<double>::denorm_min(); },
         "64 3B CD 80 00 00 00 00 00 00 00",
         [](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, std::numeric_limits<double>::denorm_min()); }},
        {"double infinity", [inf](wxArchive& a) { a << inf; }, "64 7F FF 00 00 00 00 00 00 00 00",
         [inf](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, inf); }},
        {"double -infinity", [inf](wxArchive& a) { a << -inf; }, "64 FF FF 00 00 00 00 00 00 00 00",
         [inf](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, -inf); }},
        {"double NaN", [](wxArchive& a) { a << std::fabs(std::nan("")); }, "64 7F FF 00 00 00 00 00 00 00 00",
         [inf](wxArchive& a) { double v = 0; EXPECT_TRUE(a.ReadDouble(v)); EXPECT_EQ(v, inf); }},
        {"string array",
         [](wxArchive& a) { wxArrayString s; s.Add("a"); s.Add(""); a << s; },
         "61 00 00 00 02 00 00 00 01 00 61 00 00 00 00",
         [](wxArchive& a) {
             wxArrayString v;
             EXPECT_TRUE(a.ReadArrayString(v));
             // Stops this check before the indexing below, which would go past the end of a
             // shorter array.
             ASSERT_EQ(v.GetCount(), 2u);
             EXPECT_EQ(v[0], "a");
             EXPECT_EQ(v[1], "");
         }},
        {"record", [](wxArchive& a) { a.WriteRecord("\x01\x00\xFF", 3); }, "72 00 00 00 03 01 00 FF",
         [](wxArchive& a) {
             wxMemoryBuffer b;
             EXPECT_TRUE(a.ReadRecord(b));
             // The length is given explicitly because the data contains a zero byte, at which a C
             // string would end.
             EXPECT_EQ(std::string(static_cast<char*>(b.GetData()), b.GetDataLen()), std::string("\x01\x00\xFF", 3));
         }},
        {"object", [](wxArchive& a) { a.EnterObject(); a.LeaveObject(); }, "3C 3E",
         [](wxArchive& a) { EXPECT_TRUE(a.EnterObject()); EXPECT_TRUE(a.LeaveObject()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string bytes = Written(c.write);
        // Comparing the bytes as well as the value read back catches a change made to writer and
        // reader alike, which a round trip alone would miss.
        EXPECT_EQ(Hex(bytes), kStart + " " + c.bytes);

        // Declared ahead of the reader, so a report from its constructor would be caught too.
        CaptureLog log;
        Stream s(bytes);
        wxArchive ar(s.in);
        EXPECT_EQ(ar.GetVersion(), 1u);
        c.check(ar);
        EXPECT_TRUE(ar.IsOk()) << ar.GetLastErrorText();
        EXPECT_TRUE(log.messages.empty());
    }
}

// What a reader accepts beyond what the writer makes.
TEST(Archive, ReaderAcceptsOtherForms)
{
    struct Case {
        const char* payload;
        std::function<void(wxArchive&)> check;
    };
    // Any byte other than 0 is true. Short ints are widened with zeros, not with the sign: FF
    // gives 255 and FF FE gives 65534. Of an eight-byte int only the low four bytes are kept, here
    // 55667788. The high byte of a character other than FF is dropped, so 01 41 reads as "A".
    std::vector<Case> cases = {
        {"62 05", [](wxArchive& a) { bool v = false; EXPECT_TRUE(a.ReadBool(v)); EXPECT_TRUE(v); }},
        {"69 01 FF", [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, 255); }},
        {"69 02 FF FE", [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, 65534); }},
        {"69 08 11 22 33 44 55 66 77 88", [](wxArchive& a) { int v = 0; EXPECT_TRUE(a.ReadInt(v)); EXPECT_EQ(v, 0x55667788); }},
        {"73 00 00 00 02 01 41 00 42", [](wxArchive& a) { std::string v; EXPECT_TRUE(a.ReadString(v)); EXPECT_EQ(v, "AB"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.payload);
        // The two texts meet without a space, as "01" and "62", which Unhex reads correctly as
        // separate pairs.
        Stream s(Unhex(kStart + c.payload));
        wxArchive ar(s.in);
        c.check(ar);
        EXPECT_TRUE(ar.IsOk());
    }
}

// The first error is reported once; every later operation fails quietly.
TEST(Archive, FirstErrorIsReportedOnceWithItsMessage)
{
    struct Case {
        const char* name;
        std::string bytes;     // the stream (after the start unless noted)
        // False for the cases that damage the start itself. There the constructor has already
        // failed, so act has nothing to do.
        bool withStart;
        std::function<void(wxArchive&)> act;
        // In these cases -1 means that the stream ended too early, and -2 that its content or the
        // call was wrong.
        int code;
        const char* message;
    };
    // The variables are preset to 7, 9, 3 or "keep", so that a failed read which still assigned
    // something shows up. The counts of FFFFFFFF stand before a handful of bytes; for the record,
    // the buffer must also stay below 1 MiB, which proves that no memory is reserved from the
    // claimed length alone.
    std::vector<Case> cases = {
        {"uint32 where a string is", "73 00 00 00 01 00 41", true,
         [](wxArchive& a) { wxUint32 v = 7; EXPECT_FALSE(a.ReadUint32(v)); EXPECT_EQ(v, 7u); },
         -2, "Expected chunk item of type '32bits uint' but got type 'string'"},
        {"unknown tag byte", "01", true,
         [](wxArchive& a) { bool v; EXPECT_FALSE(a.ReadBool(v)); }, -2,
         "Expected chunk item of type 'bool' but got type '0x01'"},
        {"int tag named by its letter", "69 04 00 00 00 01", true,
         [](wxArchive& a) { std::string v; EXPECT_FALSE(a.ReadString(v)); }, -2,
         "Expected chunk item of type 'string' but got type 'i'"},
        {"int of size 3", "69 03 00 00 01", true,
         [](wxArchive& a) { int v = 9; EXPECT_FALSE(a.ReadInt(v)); EXPECT_EQ(v, 9); }, -2,
         "Cannot read back 'int' value because it's of unknown size (need 1, 2, 4 or 8)"},
        {"truncated string", "73 00 00 00 05 00 61 00 62", true,
         [](wxArchive& a) { std::string v = "keep"; EXPECT_FALSE(a.ReadString(v)); EXPECT_EQ(v, "keep"); },
         -1, "End of stream error while reading!"},
        {"string one unit short", "73 00 00 00 02 00 61 00", true,
         [](wxArchive& a) { std::string v; EXPECT_FALSE(a.ReadString(v)); }, -1,
         "End of stream error while reading!"},
        {"hostile string count", "73 FF FF FF FF 00 61", true,
         [](wxArchive& a) { std::string v; EXPECT_FALSE(a.ReadString(v)); }, -1,
         "End of stream error while reading!"},
        {"hostile array count", "61 FF FF FF FF 00 00 00 00", true,
         [](wxArchive& a) { wxArrayString v; v.Add("x"); EXPECT_FALSE(a.ReadArrayString(v)); EXPECT_EQ(v.GetCount(), 1u); },
         -1, "End of stream error while reading!"},
        {"hostile record length", "72 FF FF FF FF 01 02", true,
         [](wxArchive& a) { wxMemoryBuffer b; EXPECT_FALSE(a.ReadRecord(b)); EXPECT_LT(b.GetBufSize(), 1u << 20); },
         -1, "End of stream error while reading!"},
        {"truncated uint32", "6C 00 01", true,
         [](wxArchive& a) { wxUint32 v = 3; EXPECT_FALSE(a.ReadUint32(v)); EXPECT_EQ(v, 3u); }, -1,
         "End of stream error while reading!"},
        {"skip of an unknown tag", "7A", true, [](wxArchive& a) { EXPECT_FALSE(a.EnterObject()); }, -2,
         "Unknown 'z' header in stream"},
        {"enter meets an end marker", "6C 00 00 00 01 3E", true, [](wxArchive& a) { EXPECT_FALSE(a.EnterObject()); },
         -2, "Sync Error: Illegal LeaveObject() header encountered, expected EnterObject()"},
        {"leave at level 0", "3E", true, [](wxArchive& a) { EXPECT_FALSE(a.LeaveObject()); }, -2,
         "Sync Error: Level dropped below 0, too much LeaveObject() calls ?"},
        {"write in read mode", "", true, [](wxArchive& a) { EXPECT_FALSE(a.WriteBool(true)); }, -2,
         "Cannot write while in read mode!"},
        {"empty stream", "", false, [](wxArchive&) {}, -2,
         "No valid header found in stream but expected header ''"},
        {"header without version", "00 00 00 00 00 00", false, [](wxArchive&) {}, -2,
         "No version information found in stream"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Has to be in place before the archive is opened, because the last cases report their
        // error from the constructor.
        CaptureLog log;
        Stream s(Unhex((c.withStart ? kStart + " " : std::string()) + c.bytes));
        wxArchive ar(s.in);
        c.act(ar);
        EXPECT_FALSE(ar.IsOk());
        EXPECT_EQ(ar.GetErrorCode(), c.code);
        EXPECT_EQ(ar.GetLastErrorText(), c.message);
        // Further reads fail without a new message.
        bool b;
        std::string str;
        EXPECT_FALSE(ar.ReadBool(b));
        EXPECT_FALSE(ar.ReadString(str));
        EXPECT_FALSE(ar.EnterObject());
        // Stops the test here if the count differs, since the next lines use index 0. One message
        // after four or more failures shows that only the first was reported.
        ASSERT_EQ(log.messages.size(), 1u);
        EXPECT_EQ(log.levels[0], wxLOG_Error);
        // rfind with position 0 tests for a prefix: the logged line may go on after the text that
        // GetLastErrorText returns.
        EXPECT_EQ(log.messages[0].rfind(c.message, 0), 0u) << log.messages[0];
        EXPECT_EQ(ar.GetLastErrorText(), c.message);
    }
}

TEST(Archive, OpeningChecksHeaderAndVersion)
{
    struct Case {
        std::string stream;
        wxUint32 version;
        const char* header;
        const char* message;  // "" when the open succeeds
    };
    // The version asked for is the newest one the reader knows: 1 fails on a stream of version 2,
    // while 0 accepts the stream's version 1. An empty header asks for no comparison, so the
    // stream with "X" opens both with "X" and with "", but "X" is refused when the stream has "Y"
    // or no header.
    std::vector<Case> cases = {
        {kStart, 0, "", ""},
        {kStart, 1, "", ""},
        {"00 00 00 00 00 00 00 02", 1, "", "Invalid version in stream, got v1 but expected v2 or higher"},
        {kStart, 0, "X", "Wrong header in start of stream, expected header 'X and got ''"},
        {"00 00 00 01 00 59 00 00 00 01", 0, "X", "Wrong header in start of stream, expected header 'X and got 'Y'"},
        {"00 00 00 01 00 58 00 00 00 01", 0, "X", ""},
        {"00 00 00 01 00 58 00 00 00 01", 0, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        CaptureLog log;
        Stream s(Unhex(c.stream));
        wxArchive ar(s.in, c.version, c.header);
        EXPECT_EQ(ar.GetLastErrorText(), c.message);
        EXPECT_EQ(ar.IsOk(), std::string(c.message).empty());
        // An open that succeeds leaves the code at 0; the failures here share the code -2.
        EXPECT_EQ(ar.GetErrorCode(), std::string(c.message).empty() ? 0 : -2);
    }
}

TEST(Archive, BadStreamsAndWrongMode)
{
    CaptureLog log;
    {
        // Opening a missing file makes the GUI library log a system error of its own, which is
        // silenced here. The archive's state is checked directly instead.
        wxLogNull quiet;
        wxFileInputStream missing(kelvo::test::TempPath("missing.dat"));
        wxArchive ar(missing);
        EXPECT_EQ(ar.GetLastErrorText(), "Bad input stream");
        EXPECT_EQ(ar.GetErrorCode(), -2);
    }
    wxMemoryOutputStream out;
    wxArchive ar(out, 1);
    // Left without a value, because the read is expected to fail and v is not looked at
    // afterwards.
    int v;
    EXPECT_FALSE(ar.ReadInt(v));
    EXPECT_EQ(ar.GetLastErrorText(), "Cannot read while in write mode!");
    EXPECT_FALSE(ar.WriteInt(1));  // quietly, after the first error
    // Just the start: four bytes of header length and four of version. An int would have added six
    // more, so the refused write left nothing behind.
    EXPECT_EQ(out.GetLength(), 8);
}

TEST(Archive, RecordBufferGrowsToLengthPlus1024)
{
    std::string data(5000, '\x5A');
    std::string bytes = Written([&](wxArchive& a) { a.WriteRecord(data.data(), data.size()); });
    Stream s(bytes);
    wxArchive ar(s.in);
    // Starts far smaller than the record, so the read has to enlarge it.
    wxMemoryBuffer b(16);
    ASSERT_TRUE(ar.ReadRecord(b));
    // At least 6024 bytes. The comparison is not exact because the buffer may round its size up.
    EXPECT_GE(b.GetBufSize(), 5000u + 1024u);
    // The data length must be the 5000 bytes of the record and not the larger size of the buffer.
    EXPECT_EQ(std::string(static_cast<char*>(b.GetData()), b.GetDataLen()), data);
}

TEST(Archive, ReadingPastTheLastValue)
{
    // A real file is used here because the test depends on when a stream notices its end.
    std::string path = kelvo::test::TempPath("one.dat");
    {
        wxFileOutputStream file(path);
        wxArchive ar(file, 1);
        ar << wxUint32(5);
    }
    CaptureLog log;
    wxFileInputStream file(path);
    wxArchive ar(file);
    wxUint32 v = 0;
    EXPECT_TRUE(ar.ReadUint32(v));
    // All bytes have been consumed, but the stream learns of its end only when a read goes past
    // it.
    EXPECT_FALSE(ar.Eof());
    std::string s = "same";
    EXPECT_FALSE(ar.ReadString(s));
    EXPECT_EQ(s, "same");
    // The missing tag byte is seen as 0, so this counts as a wrong type with code -2 and not as an
    // end of stream with -1.
    EXPECT_EQ(ar.GetLastErrorText(), "Expected chunk item of type 'string' but got type '0x00'");
    EXPECT_TRUE(ar.Eof());
    EXPECT_FALSE(ar.ReadUint32(v));
    // The ReadUint32 above failed because of the earlier error and added no report.
    EXPECT_EQ(log.messages.size(), 1u);
    EXPECT_EQ(ar.GetErrorCode(), -2);
}

TEST(Archive, ObjectMarkers)
{
    // A typed read that meets '>' fails without an error; LeaveObject consumes the marker.
    {
        CaptureLog log;
        // An object that holds the value 1, followed by the value 2 outside it.
        Stream s(Unhex(kStart + " 3C 6C 00 00 00 01 3E 6C 00 00 00 02"));
        wxArchive ar(s.in);
        wxUint32 v = 0;
        EXPECT_TRUE(ar.EnterObject());
        EXPECT_TRUE(ar.ReadUint32(v));
        EXPECT_EQ(v, 1u);
        EXPECT_FALSE(ar.ReadUint32(v));
        // Meeting the end marker is a normal way to find that an object has no more values, so the
        // archive stays usable.
        EXPECT_TRUE(ar.IsOk());
        EXPECT_FALSE(ar.ReadUint32(v));  // the marker still waits
        EXPECT_TRUE(ar.LeaveObject());
        EXPECT_TRUE(ar.ReadUint32(v));
        EXPECT_EQ(v, 2u);
        EXPECT_TRUE(log.messages.empty());
    }
    // A reader that knows less than the writer skips every kind of value, nested objects too.
    {
        std::string bytes = Written([](wxArchive& a) {
            a.EnterObject();
            // Together with the array, the record and the inner object below, this puts values of
            // many different tags in the way, and LeaveObject must know the length of each to skip
            // it.
            a << wxUint32(1) << "skipped" << 2.5 << 3 << true << wxUint8(4) << wxUint16(5)
              << wxUint64(6);
            wxArrayString arr;
            arr.Add("x");
            a << arr;
            a.WriteRecord("abc", 3);
            a.EnterObject();
            a << "inner";
            a.LeaveObject();
            a.LeaveObject();
            a << wxUint32(7);
        });
        Stream s(bytes);
        wxArchive ar(s.in);
        wxUint32 v = 0;
        EXPECT_TRUE(ar.EnterObject());
        EXPECT_TRUE(ar.ReadUint32(v));
        // Called after the first value only. It has to count the inner object's markers: stopping
        // at the first end marker would leave the outer one pending, and the next read would fail.
        EXPECT_TRUE(ar.LeaveObject());
        EXPECT_TRUE(ar.ReadUint32(v));
        // The 7 written behind the object proves that the reader stands exactly after the outer
        // marker.
        EXPECT_EQ(v, 7u);
        EXPECT_TRUE(ar.IsOk()) << ar.GetLastErrorText();
    }
    // EnterObject skips values ahead of the marker; a typed read that met '<' leaves it pending.
    {
        Stream s(Unhex(kStart + " 62 01 3C 62 00 3E"));
        wxArchive ar(s.in);
        EXPECT_TRUE(ar.EnterObject());
        // Preset to true, the same as the skipped value, so only the false inside the object can
        // make the check below pass.
        bool b = true;
        EXPECT_TRUE(ar.ReadBool(b));
        EXPECT_FALSE(b);
        EXPECT_TRUE(ar.LeaveObject());

        Stream s2(Unhex(kStart + " 3C 62 01 3E"));
        wxArchive ar2(s2.in);
        // The start marker is left in the stream without an error, so the EnterObject that follows
        // still finds it.
        EXPECT_FALSE(ar2.ReadBool(b));
        EXPECT_TRUE(ar2.EnterObject());
        EXPECT_TRUE(ar2.ReadBool(b));
        EXPECT_TRUE(b);
        EXPECT_TRUE(ar2.LeaveObject());
    }
}

// Every truncation of a real stream fails cleanly: the values before the cut read back right,
// the cut value fails with a recorded error, and nothing is assigned from it.
TEST(Archive, TruncatedStreamsFailCleanly)
{
    // Seven values in 89 bytes: 8 for the start, 5 for the number, 27, 17, 19 and 5 for the
    // strings, 6 for the int and 2 for the bool.
    std::string full = Written([](wxArchive& a) {
        a << wxUint32(2) << "owner+first" << "secret" << std::string("owner+\xE9") << "" << 42 << true;
    });
    // Runs from the empty stream to one byte short of the full one. Lengths below 8 cut the start
    // itself, so there the constructor records the error.
    for (size_t len = 0; len < full.size(); ++len) {
        SCOPED_TRACE(len);
        CaptureLog log;
        Stream s(full.substr(0, len));
        wxArchive ar(s.in);
        wxUint32 count = 0;
        std::string k1, v1, k2, v2;
        int n = 0;
        bool b = false;
        // Counts the reads that succeed. The first error makes the later reads fail, so the
        // successes are the first ones in order: with 40 bytes the number and the first key are
        // complete, and good is 2.
        int good = 0;
        if (ar.ReadUint32(count)) {
            ++good;
            EXPECT_EQ(count, 2u);
        }
        if (ar.ReadString(k1)) ++good;
        if (ar.ReadString(v1)) ++good;
        if (ar.ReadString(k2)) ++good;
        if (ar.ReadString(v2)) ++good;
        if (ar.ReadInt(n)) ++good;
        if (ar.ReadBool(b)) ++good;
        // At least the last value is cut at any of these lengths, so all seven cannot succeed.
        EXPECT_LT(good, 7);
        EXPECT_FALSE(ar.IsOk());
        // Several reads fail after the cut, but only the first failure may be reported.
        EXPECT_EQ(log.messages.size(), 1u);
        if (good >= 2) {
            EXPECT_EQ(k1, "owner+first");
        }
        if (good >= 3) {
            EXPECT_EQ(v1, "secret");
        }
        if (good >= 4) {
            EXPECT_EQ(k2, "owner+\xE9");
        }
        // The int is the sixth value; unless it was read completely it must still hold its preset
        // 0.
        if (good < 6) {
            EXPECT_EQ(n, 0);
        }
    }
}

// Random bytes after a valid start never crash the reader or make it allocate from a count.
TEST(Archive, HostileBytesNeverCrash)
{
    // A fixed seed gives the same bytes and the same calls on each run, so a failing round can be
    // repeated.
    std::mt19937 rng(12345);
    wxLogNull quiet;
    // The tags that the archive knows, and one byte that is no tag. About a third of the random
    // bytes come from this list; with purely random bytes few reads would get past the tag check.
    const unsigned char tags[] = {'b', 'c', 'w', 'l', 'q', 'i', 'd', 's', 'a', 'r', '<', '>', 0xFF};
    for (int round = 0; round < 3000; ++round) {
        std::string bytes = Unhex(kStart);
        // From 0 to 39 bytes, so many values are also cut short.
        int n = rng() % 40;
        for (int i = 0; i < n; ++i)
            bytes.push_back(static_cast<char>(rng() % 3 == 0 ? tags[rng() % sizeof tags] : rng() & 0xFF));
        Stream s(bytes);
        wxArchive ar(s.in);
        // The loop ends at the first error, as later calls would only fail without reading.
        for (int step = 0; step < 12 && ar.IsOk(); ++step) {
            // Whatever the bytes claim, nothing read can be larger than the bytes themselves.
            switch (rng() % 8) {
            // ASSERT ends the whole test at the first oversized result. A string takes two bytes
            // per character and an array at least four per string, so an honest result is well
            // below this limit.
            case 0: { std::string v; ar.ReadString(v); ASSERT_LE(v.size(), bytes.size()); break; }
            case 1: { wxArrayString v; ar.ReadArrayString(v); ASSERT_LE(v.size(), bytes.size()); break; }
            case 2: { wxMemoryBuffer v; ar.ReadRecord(v); ASSERT_LE(v.GetDataLen(), bytes.size()); break; }
            // The number read is ignored: random bytes may form a valid int, and only the reader's
            // survival is of interest here.
            case 3: { int v; ar.ReadInt(v); break; }
            case 4: { double v; ar.ReadDouble(v); break; }
            case 5: ar.EnterObject(); break;
            case 6: ar.LeaveObject(); break;
            default: { wxUint32 v; ar.ReadUint32(v); break; }
            }
        }
        // The first error sticks: a failed archive stays failed.
        if (!ar.IsOk()) {
            std::string v;
            ar.ReadString(v);
            ASSERT_FALSE(ar.IsOk());
        }
    }
}

}  // namespace
