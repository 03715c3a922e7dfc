/*
 * Checks mail building, header reading and uudecoding through temporary files. The building tests
 * glue the pieces of CMIME together in the order a message needs (headers, text part, attachments,
 * end line) and let Python's email package read the result back, so encoder and checker share no
 * code. The CMailTools tests write small mail files and compare the values read from them,
 * including the exact treatment of capitals, continuation lines and missing files. The CUU tests
 * decode what Python's binascii wrote, then damaged input, where both the result flag and the
 * bytes left in the target count.
 */
#include "kelvo/core/mailtools.h"
#include "kelvo/core/mime.h"
#include "kelvo/core/uu.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <unistd.h>

using kelvo::test::ReadFile;
using kelvo::test::RunCommand;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// The seed fixes the sequence, because the standard defines the output of mt19937 exactly: a
// failing case fails again with the same bytes.
std::string RandomBytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::string s(n, '\0');
    // The cast keeps the low eight bits of each 32-bit number, so zero bytes and bytes above 0x7f
    // turn up in the data too.
    for (char& c : s)
        c = static_cast<char>(rng());
    return s;
}

// Passes the length along with the pointer, so zero bytes inside the data are encoded like others.
std::string Encode(const std::string& s)
{
    return CMIME::Base64Encode(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

// Python's email package reads the message back; prints one line per leaf part:
// "<content type> <filename or -> <hex of the decoded payload>".
const char* kEmailReader = R"PY(
import sys, email, email.policy
msg = email.message_from_binary_file(open(sys.argv[1], 'rb'), policy=email.policy.default)
assert msg.is_multipart(), 'not multipart'
print('subject', msg['Subject'])
print('boundary', msg.get_boundary())
for part in msg.iter_parts():
    print(part.get_content_type(), part.get_filename() or '-', part.get_content_disposition() or '-',
          part.get_payload(decode=True).hex())
if msg.defects:
    print('defects', msg.defects)
)PY";

// Gives two lower-case digits per byte, the form Python's hex() prints, so that both outputs can
// be compared as text.
std::string Hex(const std::string& s)
{
    static const char digits[] = "0123456789abcdef";
    std::string h;
    // The loop variable must be unsigned: with a signed char, byte 0xff would be -1 and index
    // before the start of digits. As 255 it gives 15 and 15, "ff".
    for (unsigned char c : s) {
        h += digits[c >> 4];
        h += digits[c & 15];
    }
    return h;
}

}  // namespace

// ---- building messages -----------------------------------------------------------------------

TEST(MIME, MessageDecodesBackWithPythonEmail)
{
    // The sizes cover the ends of base64: 57 bytes fill one line of 76 characters exactly, two
    // bytes need one "=", one byte needs two, and an empty file has no text at all.
    struct Attachment {
        const char* name;
        std::string data;
    } files[] = {
        {"photo.jpg", RandomBytes(10000, 1)},
        {"exact57.bin", RandomBytes(57, 2)},
        {"two.bin", "\xff\x01"},
        {"empty.txt", ""},
        {"one.bin", "\x80"},
    };
    // The number ends up in the boundary, so a fixed one makes the boundary predictable here and
    // in the expected output below.
    CMIME mime(1700000000);
    EXPECT_EQ("kelvo-bndry1.1700000000", mime.GetBoundary());
    std::string msg = "Subject: Blog entry\n";
    msg += mime.AppendHeaders();
    // The headers already end with a line feed, so the first one here makes the empty line that
    // closes the header block. The sentence after it stands before the first boundary line, where
    // MIME readers skip it.
    msg += "\n\nThis is a multi-part message in MIME format.\n\n";
    msg += mime.AppendTextPart();
    const std::string text = "Position 12N 45W, all well.\n";
    msg += text;
    // AppendFileBase64 ends its text with line feeds, even for an empty file, so the next boundary
    // line starts at the beginning of a line as MIME requires.
    for (const Attachment& a : files) {
        WriteFile(TempPath(a.name), a.data);
        msg += mime.AppendAttachmentHeader(a.name);
        msg += mime.AppendFileBase64(TempPath(a.name));
    }
    msg += mime.AppendEnd();
    WriteFile(TempPath("msg.eml"), msg);
    WriteFile(TempPath("reader.py"), kEmailReader);

    std::string out;
    // Python's error output is sent into out as well, so a failed assertion in the reader script
    // shows up in the test message.
    ASSERT_EQ(0, RunCommand("python3 " + TempPath("reader.py") + " " + TempPath("msg.eml") + " 2>&1", &out)) << out;
    std::string expected = "subject Blog entry\nboundary kelvo-bndry1.1700000000\n";
    // The text part keeps the line feed that separates it from the next boundary line only
    // as far as MIME allows: the line break before a boundary belongs to the boundary.
    expected += "text/plain - - " + Hex(text.substr(0, text.size() - 1)) + "\n";
    for (const Attachment& a : files)
        expected += "application/octet-stream " + std::string(a.name) + " attachment " + Hex(a.data) + "\n";
    // The reader prints an extra line when the parser noted defects, so this comparison also fails
    // for a message that Python could read but found faulty.
    EXPECT_EQ(expected, out);
}

TEST(MIME, PiecesAndBase64Layout)
{
    CMIME mime(42);
    EXPECT_EQ("MIME-Version: 1.0\nContent-type: multipart/mixed; boundary=\"kelvo-bndry1.42\"\n", mime.AppendHeaders());
    EXPECT_EQ("--kelvo-bndry1.42\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n", mime.AppendTextPart());
    EXPECT_EQ("--kelvo-bndry1.42\nContent-Type: application/octet-stream; name=\"a b.txt\"\n"
              "Content-disposition: attachment; filename=\"a b.txt\"\nContent-transfer-encoding: base64\n\n",
              mime.AppendAttachmentHeader("a b.txt"));
    EXPECT_EQ("--kelvo-bndry1.42--\n", mime.AppendEnd());
    // 2^33 does not fit into 32 bits, and the boundary then carries -1 instead of the number.
    EXPECT_EQ("kelvo-bndry1.-1", CMIME(int64_t(1) << 33).GetBoundary());

    // One, two and three input bytes give two, one and no padding signs. The last case reaches the
    // end of the alphabet: ff fe fd splits into 63, 63, 59, 61, which is "//79".
    struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"", ""},
        {"M", "TQ=="},
        {"Ma", "TWE="},
        {"Man", "TWFu"},
        {"\xff\xfe\xfd", "//79"},
    };
    for (auto& c : cases)
        EXPECT_EQ(c.out, Encode(c.in)) << c.in;

    // A line feed after every 76 characters, also when the text ends with a full line.
    for (size_t n : {56u, 57u, 58u, 114u, 1000u}) {
        std::string e = Encode(RandomBytes(n, static_cast<unsigned>(n)));
        size_t start = 0, lines = 0;
        for (size_t nl; (nl = e.find('\n', start)) != std::string::npos; start = nl + 1, ++lines)
            EXPECT_EQ(76u, nl - start) << n;
        // Each started group of three bytes gives four characters. For n = 58 that is 60 / 3 * 4 =
        // 80: one full line and 4 characters after its line feed. For n = 57 it is 76: one line
        // and nothing after it.
        const size_t chars = (n + 2) / 3 * 4;
        EXPECT_EQ(chars / 76, lines) << n;
        EXPECT_EQ(chars % 76, e.size() - start) << n;
    }

    WriteFile(TempPath("57"), RandomBytes(57, 3));
    std::string b = mime.AppendFileBase64(TempPath("57"));
    // 76 characters, the line feed that Base64Encode puts after a full line, and the two that
    // AppendFileBase64 adds. An empty file gives just those two.
    EXPECT_EQ(76u + 1 + 2, b.size());
    EXPECT_EQ("\n\n\n", b.substr(76));
    WriteFile(TempPath("empty"), "");
    EXPECT_EQ("\n\n", mime.AppendFileBase64(TempPath("empty")));

    // A missing file is reported by throwing an int. Starting from 0 makes the check below fail
    // when nothing is thrown.
    int thrown = 0;
    try {
        mime.AppendFileBase64(TempPath("missing"));
    } catch (int code) {
        thrown = code;
    }
    EXPECT_EQ(-1, thrown);
}

// ---- reading headers -------------------------------------------------------------------------

struct FieldCase {
    // Becomes part of the test's name, so it must be unique in the table and made of letters and
    // digits.
    const char* name;
    std::string file;
    // The name with its colon and blank, as GetHeaderField expects it.
    std::string field;
    std::string expected;
};

class HeaderFieldTable : public ::testing::TestWithParam<FieldCase> {};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FieldCase. Without it a failure would print the raw bytes of the struct.
void PrintTo(const FieldCase& c, std::ostream* os)
{
    *os << c.name;
}

TEST_P(HeaderFieldTable, ReadsValue)
{
    const FieldCase& c = GetParam();
    WriteFile(TempPath("mail"), c.file);
    EXPECT_EQ(c.expected, CMailTools().GetHeaderField(c.field, TempPath("mail")));
}

// The name matches as given, in all capitals or in all small letters, but not in mixed ones. It is
// looked for anywhere in a line, the body included, and cut out: "  Re: Subject: in the body"
// gives "Re: in the body". Continuation lines lose their leading blanks and are joined without a
// separator, so "Hello" and "world" become "Helloworld".
INSTANTIATE_TEST_SUITE_P(
    Fields, HeaderFieldTable,
    ::testing::Values(
        FieldCase{"CapitalsWithContinuation", "SUBJECT: Hello\n\tworld\nTo: x\n", "Subject: ", "Helloworld"},
        FieldCase{"MixedCapitalsNotFound", "SuBjEcT: Hello\n\nbody\n", "Subject: ", ""},
        FieldCase{"LowerCaseFound", "subject: quiet\n", "Subject: ", "quiet"},
        FieldCase{"BodyLineWhenHeaderMissing", "From: a@b\n\n  Re: Subject: in the body\n", "Subject: ", "Re: in the body"},
        FieldCase{"FirstLineWins", "Subject: first\n\nSubject: second\n", "Subject: ", "first"},
        FieldCase{"ContinuationEndsAtEmptyLine", "Subject: a\n b\n\n c\n", "Subject: ", "ab"},
        FieldCase{"ContinuationEndsAtOtherLine", "Subject: a\n\t b\nX-Other: c\n d\n", "Subject: ", "ab"},
        FieldCase{"CrLfLines", "To: one@x,\r\n two@y\r\nFrom: f\r\n", "To: ", "one@x,two@y"},
        FieldCase{"CrOnlyLines", "Date: Mon\r 1 Jan\rFrom: f\r", "Date: ", "Mon1 Jan"},
        FieldCase{"TrailingBlanksKept", "Subject: hi  \n", "Subject: ", "hi  "},
        FieldCase{"EveryCopyOfNameRemoved", "Subject: Subject: twice\n", "Subject: ", "twice"},
        FieldCase{"CcField", "To: a\nCC: c@d\n", "Cc: ", "c@d"},
        FieldCase{"LastLineWithoutLineEnd", "From: end@x", "From: ", "end@x"},
        FieldCase{"EmptyFile", "", "To: ", ""}),
    [](const ::testing::TestParamInfo<FieldCase>& i) { return std::string(i.param.name); });

TEST(MailTools, ShortcutsAndMissingFile)
{
    WriteFile(TempPath("m"), "Date: Tue, 2 Jan 2024 10:00:00 -0000\nFrom: a@b\nTo: c@d\nSubject: s\n\nbody\n");
    CMailTools t;
    EXPECT_EQ("Tue, 2 Jan 2024 10:00:00 -0000", t.GetDate(TempPath("m")));
    EXPECT_EQ("a@b", t.GetFrom(TempPath("m")));
    EXPECT_EQ("c@d", t.GetTo(TempPath("m")));
    EXPECT_EQ("s", t.GetSubject(TempPath("m")));
    // Unlike AppendFileBase64, the readers answer a missing file with an empty string and leave
    // the boundary argument alone.
    EXPECT_EQ("", t.GetSubject(TempPath("missing")));
    std::string b = "kept";
    EXPECT_EQ("", t.GetBoundary(TempPath("missing"), b));
    EXPECT_EQ("kept", b);
}

// GetBoundary returns the header with its continuation lines and sets the boundary from a
// continuation line only. Text and boundary can come from different headers: in "last header wins"
// the second header supplies the text, while the boundary of the first stays.
TEST(MailTools, BoundaryOfContentTypeHeader)
{
    struct {
        const char* name;
        std::string file;
        std::string text;
        std::string boundary;  // "kept" when it stays as it was
    } cases[] = {
        {"continuation", "Content-Type: multipart/mixed;\n\tboundary=\"abc\"\n\nbody\n",
         "Content-Type: multipart/mixed;\n\tboundary=\"abc\"", "abc"},
        {"on the header line itself", "Content-Type: multipart/mixed; boundary=\"abc\"\n\n",
         "Content-Type: multipart/mixed; boundary=\"abc\"", "kept"},
        {"no quotes loses the last character", "Content-Type: multipart/mixed;\n Boundary=xyz\n",
         "Content-Type: multipart/mixed;\n Boundary=xyz", " Boundary=xy"},
        {"last header wins", "Content-Type: multipart/mixed;\n boundary=\"one\"\n\n--one\nContent-Type: text/plain\n\n",
         "Content-Type: text/plain", "one"},
        {"later boundary replaces", "Content-Type: a;\n boundary=\"one\"\nX: y\nContent-Type: b;\n boundary=\"two\"\n",
         "Content-Type: b;\n boundary=\"two\"", "two"},
        {"line ending a header is not examined", "Content-Type: a\nContent-Type: b\n boundary=\"z\"\n",
         "Content-Type: a", "kept"},
        {"other spelling not found", "Content-type: multipart/mixed;\n boundary=\"q\"\n", "", "kept"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(TempPath("m"), c.file);
        // Set afresh for each case, so that "kept" proves the call did not touch it.
        std::string boundary = "kept";
        EXPECT_EQ(c.text, CMailTools().GetBoundary(TempPath("m"), boundary));
        EXPECT_EQ(c.boundary, boundary);
    }
}

// ---- uudecoding ------------------------------------------------------------------------------

TEST(UU, DecodesWhatPythonEncoded)
{
    // Python's binascii writes the reference encoding: blanks or grave accents for zero.
    const char* encoder = R"PY(
import sys, binascii
data = open(sys.argv[1], 'rb').read()
out = open(sys.argv[2], 'wb')
out.write(b'Subject: report\n\nsome text first\nbegin 644 report.trk\n')
for i in range(0, len(data), 45):
    out.write(binascii.b2a_uu(data[i:i+45], backtick=sys.argv[3] == '1'))
out.write((b'`' if sys.argv[3] == '1' else b' ') + b'\nend\n')
)PY";
    WriteFile(TempPath("enc.py"), encoder);
    // A full uuencoded line holds 45 bytes, so 44, 45 and 46 stand around that limit; 1000 bytes
    // give 22 full lines and one of 10. The smallest sizes try groups that are not full.
    for (size_t n : {0u, 1u, 2u, 3u, 44u, 45u, 46u, 1000u}) {
        for (int backtick : {0, 1}) {
            SCOPED_TRACE(std::to_string(n) + (backtick ? " backtick" : " blank"));
            std::string data = RandomBytes(n, static_cast<unsigned>(n + 7));
            WriteFile(TempPath("data"), data);
            ASSERT_EQ(0, RunCommand("python3 " + TempPath("enc.py") + " " + TempPath("data") + " " + TempPath("uu") +
                                    " " + std::to_string(backtick)));
            EXPECT_TRUE(CUU().DecodeFile(TempPath("uu"), TempPath("out")));
            // Compared as a plain condition, so a failure does not print the binary data.
            EXPECT_TRUE(ReadFile(TempPath("out")) == data);
        }
    }
}

TEST(UU, FailuresKeepWhatWasDecoded)
{
    // "hello world" in one data line.
    const std::string line = "+:&5L;&\\@=V]R;&0`\n";
    // The first character of a data line is its byte count plus 32: "+" is 43, so 11 bytes, the
    // length of "hello world". A line with only a grave accent counts zero bytes and ends the
    // data.
    struct {
        const char* name;
        std::string file;
        bool ok;
        std::string decoded;  // target contents afterwards ("-" none made)
    } cases[] = {
        {"complete", "begin 600 x\n" + line + "`\nend\n", true, "hello world"},
        {"crlf lines", "begin 600 x\r\n+:&5L;&\\@=V]R;&0`\r\n`\r\nend\r\n", true, "hello world"},
        {"end line missing", "begin 600 x\n" + line + "`\n", false, "hello world"},
        {"wrong end line", "begin 600 x\n" + line + "`\nend of it\n", false, "hello world"},
        {"data cut short", "begin 600 x\n" + line, false, "hello world"},
        {"no begin line", "just text\nbeginning\n", false, "-"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The target of the case before must go first, or the case that expects no file would find
        // that one.
        unlink(TempPath("out").c_str());
        WriteFile(TempPath("in"), c.file);
        EXPECT_EQ(c.ok, CUU().DecodeFile(TempPath("in"), TempPath("out")));
        // Without a begin line no target is made. "beginning" shows that a line merely starting
        // with those letters is not enough.
        if (c.decoded == "-")
            EXPECT_NE(0, access(TempPath("out").c_str(), F_OK));
        else
            EXPECT_EQ(c.decoded, ReadFile(TempPath("out")));
    }
    EXPECT_FALSE(CUU().DecodeFile(TempPath("missing"), TempPath("out")));
}
