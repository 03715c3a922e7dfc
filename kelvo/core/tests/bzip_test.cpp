/*
 * Tests bzip2 compression and decompression of whole files, the two wx filter streams for the same
 * format, and the class factory that finds and makes those streams. The file tests and some of the
 * stream tests use the bzip2 program as an independent reference, so it must be on the path: one
 * side writes, the other reads, and the bytes must agree. Other stream tests put small parent
 * streams under the filters to force short reads and refused writes. Input comes from a seeded
 * generator or is spelled out, so a failure repeats with the same bytes.
 */
#include "kelvo/core/bzip.h"
#include "kelvo/core/bzipclassfactory.h"
#include "kelvo/core/bzipinputstream.h"
#include "kelvo/core/bzipoutputstream.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <unistd.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

using kelvo::test::ReadFile;
using kelvo::test::RunCommand;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;

namespace {

// Mail-like text with some binary stretches, reproducible from the seed.
std::string SampleData(size_t size, unsigned seed = 1)
{
    // The standard fixes the output sequence of mt19937, so a given seed yields the same picks on
    // every platform.
    std::mt19937 rng(seed);
    static const char* words[] = {"Received: ", "from ", "vessel ", "gateway ", "position ", "\r\n",
                                  "Subject: ", "weather ", "report ", "the ", "and ", "12.5N "};
    std::string s;
    while (s.size() < size) {
        // About one pick in 16 adds 40 random bytes, which hardly compress; the repeated words
        // around them compress well.
        if (rng() % 16 == 0) {
            for (int i = 0; i < 40; ++i)
                s += static_cast<char>(rng());
        } else {
            s += words[rng() % (sizeof words / sizeof *words)];
        }
    }
    // The last piece may overshoot by up to 39 bytes, so the string is cut to exactly the size
    // asked for.
    s.resize(size);
    return s;
}

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// bzip2 run on files of the test folder; returns its exit status.
int Bzip2(const std::string& args)
{
    // The arguments go into a command line as they are, so callers put quotes around each path
    // themselves.
    return RunCommand("bzip2 " + args + " 2>/dev/null");
}

// A parent stream that hands out at most `chunk` bytes per read.
class TrickleInputStream : public wxInputStream {
public:
    TrickleInputStream(const std::string& data, size_t chunk) : m_data(data), m_chunk(chunk) {}

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        // The smallest of three limits wins: with 10 bytes left, a chunk of 7 and a request for
        // 3000, the reads give 7 and then 3. m_pos never passes the end, so the subtraction cannot
        // wrap.
        size_t n = std::min({size, m_chunk, m_data.size() - m_pos});
        if (n == 0) {
            // A read of 0 bytes must come with an error state, since that is how a wx stream tells
            // its reader that the data has ended.
            m_lasterror = wxSTREAM_EOF;
            return 0;
        }
        memcpy(buffer, m_data.data() + m_pos, n);
        m_pos += n;
        return n;
    }

private:
    std::string m_data;
    size_t m_chunk;
    size_t m_pos = 0;
};

// A parent that takes only `room` bytes in all, then refuses.
class ShortOutputStream : public wxOutputStream {
public:
    explicit ShortOutputStream(size_t room) : m_room(room) {}
    std::string data;

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        // data grows by no more than the room left, so this unsigned subtraction stays at 0 or
        // above.
        size_t n = std::min(size, m_room - data.size());
        data.append(static_cast<const char*>(buffer), n);
        // A partly accepted write reports both the bytes taken and an error, so the filter above
        // has to handle the two together.
        if (n < size)
            m_lasterror = wxSTREAM_WRITE_ERROR;
        return n;
    }

private:
    size_t m_room;
};

std::string StringOf(wxMemoryOutputStream& out)
{
    std::string s(out.GetLength(), '\0');
    out.CopyTo(&s[0], s.size());
    return s;
}

// Reads until a call brings nothing or the stream is no longer OK. The bytes of each call are
// appended before that check, because the last data can arrive in the same call that meets the
// end.
std::string ReadAll(wxInputStream& in, size_t piece = 3000)
{
    std::string out;
    std::string buf(piece, '\0');
    for (;;) {
        in.Read(&buf[0], buf.size());
        size_t n = in.LastRead();
        out.append(buf.data(), n);
        if (n == 0 || !in.IsOk())
            break;
    }
    return out;
}

}  // namespace

// ---- whole files against the bzip2 program ---------------------------------------------------

TEST(BZip, CompressedFilesAreBlockSizeNineStreamsThatBzip2Reads)
{
    // The cases cover no data at all, a single byte, input that spans blocks, and one long run,
    // which the format shortens before it sorts a block.
    struct {
        const char* name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"one-byte", "x"},
        {"mail", SampleData(40000)},
        {"multi-block", SampleData(2500000, 7)},  // more than two 900k blocks
        {"runs", std::string(3000000, 'A')},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string src = TempPath(std::string(c.name) + ".txt");
        std::string dst = src + ".bz2";
        WriteFile(src, c.data);
        WriteFile(dst, "an older file that must be replaced");
        CBZip bz;
        ASSERT_TRUE(bz.CompressFile(src, dst)) << bz.GetErrorText();
        EXPECT_EQ("BZh9", ReadFile(dst).substr(0, 4));
        ASSERT_EQ(0, Bzip2("-t '" + dst + "'"));
        std::string out;
        ASSERT_EQ(0, RunCommand("bzip2 -dc '" + dst + "'", &out));
        EXPECT_TRUE(out == c.data);
    }
}

TEST(BZip, DecompressesWhatBzip2WroteAtEveryBlockSize)
{
    const std::string data = SampleData(1300000, 3);  // several blocks at the small sizes
    std::string src = TempPath("data");
    WriteFile(src, data);
    // The digit sets the block size in units of 100k, so the same 1.3 MB takes about 13 blocks at
    // level 1 and two at level 9.
    for (int level = 1; level <= 9; ++level) {
        SCOPED_TRACE(level);
        std::string packed = TempPath("data" + std::to_string(level) + ".bz2");
        ASSERT_EQ(0, RunCommand("bzip2 -" + std::to_string(level) + " -c '" + src + "' > '" + packed + "'"));
        std::string out = TempPath("out" + std::to_string(level));
        CBZip bz;
        ASSERT_TRUE(bz.DecompressFile(packed, out)) << bz.GetErrorText();
        EXPECT_TRUE(ReadFile(out) == data);
    }
}

TEST(BZip, ConcatenatedStreamsAndTrailingBytesReadAsBzip2ReadsThem)
{
    std::string a = SampleData(5000, 1), b = SampleData(7000, 2);
    WriteFile(TempPath("a"), a);
    WriteFile(TempPath("b"), b);
    // -k keeps the plain files, and bzip2 puts each result beside its source with .bz2 added.
    ASSERT_EQ(0, Bzip2("-k '" + TempPath("a") + "' '" + TempPath("b") + "'"));
    std::string sa = ReadFile(TempPath("a.bz2")), sb = ReadFile(TempPath("b.bz2"));

    struct {
        const char* name;
        std::string packed;
        std::string expected;
    } cases[] = {
        {"two streams", sa + sb, a + b},
        {"trailing bytes", sa + "not a bzip2 stream\n", a},
        {"trailing zeros", sa + std::string(10, '\0'), a},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(TempPath("in.bz2"), c.packed);
        std::string reference;
        // The program's own output is checked against the expected text first, so a wrong
        // expectation fails here and is not blamed on CBZip. Its warning about trailing bytes is
        // dropped.
        ASSERT_EQ(0, RunCommand("bzip2 -dc '" + TempPath("in.bz2") + "' 2>/dev/null", &reference));
        ASSERT_TRUE(reference == c.expected);
        CBZip bz;
        ASSERT_TRUE(bz.DecompressFile(TempPath("in.bz2"), TempPath("out"))) << bz.GetErrorText();
        EXPECT_TRUE(ReadFile(TempPath("out")) == c.expected);
    }
}

TEST(BZip, DamagedOrTruncatedInputFailsAndLeavesNoTarget)
{
    std::string data = SampleData(2000000, 5);
    WriteFile(TempPath("d"), data);
    ASSERT_EQ(0, Bzip2("-9 -k '" + TempPath("d") + "'"));
    const std::string good = ReadFile(TempPath("d.bz2"));
    ASSERT_GT(good.size(), 1000u);

    std::string flipped = good;
    // XOR with a nonzero value is sure to change the byte, which overwriting it with a fixed one
    // would not be.
    flipped[good.size() / 2] ^= 0x55;
    // The second stream has a valid header but no valid block after it. Unlike plain trailing
    // bytes, which are ignored, this must fail, even though the first stream decodes completely.
    std::string badSecondStream = good + "BZh9" + std::string(200, 'q');

    // The cut of 5 bytes takes the closing checksum, which is 4 bytes plus at most 7 padding bits,
    // while the data blocks stay whole. Success may therefore not be reported just because all the
    // data came out.
    struct {
        const char* name;
        std::string packed;
    } cases[] = {
        {"empty file", ""},
        {"header only", good.substr(0, 4)},
        {"cut in the first block", good.substr(0, good.size() / 3)},
        {"cut before the end marker", good.substr(0, good.size() - 5)},
        {"flipped byte", flipped},
        {"not bzip2 at all", "From: someone\nSubject: plain text\n\nhello\n"},
        {"damaged second stream", badSecondStream},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(TempPath("in.bz2"), c.packed);
        EXPECT_NE(0, Bzip2("-t '" + TempPath("in.bz2") + "'"));  // bzip2 rejects it too
        std::string target = TempPath("out");
        // A file already at the target must be gone after a failure too, so that old contents are
        // not mistaken for a result.
        WriteFile(target, "stale");
        CBZip bz;
        EXPECT_FALSE(bz.DecompressFile(TempPath("in.bz2"), target));
        EXPECT_FALSE(bz.GetErrorText().empty());
        EXPECT_FALSE(Exists(target));
    }
}

TEST(BZip, OutputLimitStopsAnExpandingFileWithoutFillingTheDisk)
{
    // About 3,000 bytes that expand to 2 MB.
    const std::string data(2 * 1024 * 1024, 'Z');
    WriteFile(TempPath("z"), data);
    CBZip maker;
    ASSERT_TRUE(maker.CompressFile(TempPath("z"), TempPath("z.bz2")));
    std::string packed = ReadFile(TempPath("z.bz2"));
    ASSERT_LT(packed.size(), 3000u);

    CBZip bz;
    // The third argument caps the output size. Here 2 MB of output meets a limit of 1 MB, and the
    // part written so far must not stay behind.
    EXPECT_FALSE(bz.DecompressFile(TempPath("z.bz2"), TempPath("big"), 1024 * 1024));
    EXPECT_NE(wxString::npos, bz.GetErrorText().find("limit"));
    EXPECT_FALSE(Exists(TempPath("big")));

    // The limit is inclusive: output of exactly that size passes. The same object is used again,
    // so the earlier failure must not carry over.
    ASSERT_TRUE(bz.DecompressFile(TempPath("z.bz2"), TempPath("big"), data.size()));
    EXPECT_TRUE(ReadFile(TempPath("big")) == data);

    // Compression obeys the same rule for the packed size, where one byte less than needed fails
    // and the exact size succeeds.
    EXPECT_FALSE(bz.CompressFile(TempPath("z"), TempPath("small.bz2"), packed.size() - 1));
    EXPECT_FALSE(Exists(TempPath("small.bz2")));
    EXPECT_TRUE(bz.CompressFile(TempPath("z"), TempPath("small.bz2"), packed.size()));
}

TEST(BZip, UnreadableSourceOrUnwritableTargetFailsWithoutTarget)
{
    CBZip bz;
    WriteFile(TempPath("old"), "previous contents");
    // Even when the source cannot be opened, the old target is removed, as after any other failed
    // run in these tests.
    EXPECT_FALSE(bz.DecompressFile(TempPath("missing.bz2"), TempPath("old")));
    EXPECT_FALSE(Exists(TempPath("old")));
    EXPECT_FALSE(bz.CompressFile(TempPath("missing"), TempPath("missing.bz2")));
    EXPECT_FALSE(Exists(TempPath("missing.bz2")));

    WriteFile(TempPath("src"), "data");
    EXPECT_FALSE(bz.CompressFile(TempPath("src"), TempPath("no/such/folder/x.bz2")));
    EXPECT_NE(wxString::npos, bz.GetErrorText().find("Cannot create"));
}

// Source and target are the same path here, so the usual removal of the target after a failure
// would destroy the only copy of the input.
TEST(BZip, FailedDecompressionInPlaceKeepsTheSource)
{
    WriteFile(TempPath("mail"), "not compressed");
    CBZip bz;
    EXPECT_FALSE(bz.DecompressFile(TempPath("mail"), TempPath("mail")));
    EXPECT_EQ("not compressed", ReadFile(TempPath("mail")));
}

// ---- the streams -----------------------------------------------------------------------------

TEST(BZipStreams, InputHandlesEveryParentPieceSize)
{
    const std::string data = SampleData(700000, 9);
    WriteFile(TempPath("p"), data);
    ASSERT_EQ(0, Bzip2("-1 -k '" + TempPath("p") + "'"));  // blocks of 100k
    const std::string packed = ReadFile(TempPath("p.bz2"));
    // The sizes run from single bytes to 65536, with three neighbours around 5000 so that pieces
    // end one byte before, at and after that count.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4999), size_t(5000), size_t(5001), size_t(65536)}) {
        SCOPED_TRACE(chunk);
        TrickleInputStream parent(packed, chunk);
        wxBZipInputStream in(parent);
        // Single-byte pieces are paired with a large buffer, so one Read has to draw on many
        // parent reads.
        std::string out = ReadAll(in, chunk == 1 ? 100000 : 3000);
        EXPECT_TRUE(out == data);
        // A clean end shows as EOF on the wx side and BZ_OK on the bzip2 side; the truncation test
        // expects a different pair.
        EXPECT_EQ(wxSTREAM_EOF, in.GetLastError());
        EXPECT_EQ(BZ_OK, in.GetBZipError());
    }
}

TEST(BZipStreams, InputReportsTruncationAsReadErrorNotEnd)
{
    const std::string data = SampleData(50000);
    wxMemoryOutputStream packed;
    {
        wxBZipOutputStream out(packed);
        out.Write(data.data(), data.size());
        ASSERT_TRUE(out.Close());
    }
    std::string bytes = StringOf(packed);
    // The memory stream reads from the buffer it is given without copying it, so bytes has to
    // outlive it. The end marker and checksum fill the last 10 bytes apart from padding bits, so
    // this cut removes the ending but leaves the data blocks whole.
    wxMemoryInputStream cut(bytes.data(), bytes.size() - 10);
    wxBZipInputStream in(cut);
    std::string got = ReadAll(in);
    EXPECT_EQ(wxSTREAM_READ_ERROR, in.GetLastError());
    EXPECT_EQ(BZ_UNEXPECTED_EOF, in.GetBZipError());
    EXPECT_TRUE(data.compare(0, got.size(), got) == 0);  // what came before the cut is right
}

TEST(BZipStreams, OutputTakesManyWritesAndEndsTheStreamOnClose)
{
    const std::string data = SampleData(1500000, 4);
    std::string path = TempPath("w.bz2");
    {
        // The file is declared first and so destroyed last, which keeps the parent alive as long
        // as the filter that writes to it.
        wxFileOutputStream file(path);
        wxBZipOutputStream out(file, 2);
        // 1,500,000 bytes in steps of 12345 make 121 full writes and a last one of 6255.
        for (size_t off = 0; off < data.size(); off += 12345) {
            size_t n = std::min<size_t>(12345, data.size() - off);
            out.Write(data.data() + off, n);
            ASSERT_EQ(n, out.LastWrite());
        }
        ASSERT_TRUE(out.Close());
        // The count is compared after Close, because ending the stream still sends compressed
        // bytes to the parent.
        EXPECT_EQ(static_cast<wxFileOffset>(file.GetLength()), out.GetCompressedCount());
        // Once closed, the stream takes no more bytes, so nothing can land behind the end marker.
        out.Write("late", 4);
        EXPECT_EQ(0u, out.LastWrite());
    }
    EXPECT_EQ("BZh2", ReadFile(path).substr(0, 4));
    std::string back;
    ASSERT_EQ(0, RunCommand("bzip2 -dc '" + path + "'", &back));
    EXPECT_TRUE(back == data);
}

TEST(BZipStreams, DestructorEndsAnUnclosedStream)
{
    wxMemoryOutputStream packed;
    {
        wxBZipOutputStream out(packed);
        // No Close follows, so leaving this scope must write the end of the stream; otherwise the
        // read below would not finish with EOF.
        out.Write("hello", 5);
    }
    wxMemoryInputStream src(packed);
    wxBZipInputStream in(src);
    EXPECT_EQ("hello", ReadAll(in));
    EXPECT_EQ(wxSTREAM_EOF, in.GetLastError());
}

TEST(BZipStreams, ParentThatRefusesBytesIsReportedNotShown)
{
    ShortOutputStream parent(20);
    wxBZipOutputStream out(parent);
    const std::string data = SampleData(3000000, 6);
    // 3 MB is more than three of the largest blocks, so there is far more packed data than the 20
    // bytes the parent accepts.
    out.Write(data.data(), data.size());
    bool closed = out.Close();
    EXPECT_FALSE(closed);
    EXPECT_EQ(wxSTREAM_WRITE_ERROR, out.GetLastError());
    EXPECT_EQ("Broke", out.GetErrorText());
    // Only the bytes the parent really took are counted, not those offered to it.
    EXPECT_EQ(20, out.GetCompressedCount());
}

// ---- the factory -----------------------------------------------------------------------------

TEST(BZipClassFactory, FoundByNameAndMakesStreams)
{
    const wxFilterClassFactory* f = wxFilterClassFactory::Find(".bz2", wxSTREAM_FILEEXT);
    ASSERT_NE(nullptr, f);
    EXPECT_TRUE(f->IsKindOf(wxCLASSINFO(wxBZipClassFactory)));
    // Equal pointers show that the protocol, MIME type, encoding and file extension all lead to
    // the same factory object.
    EXPECT_EQ(f, wxFilterClassFactory::Find("bzip2", wxSTREAM_PROTOCOL));
    EXPECT_EQ(f, wxFilterClassFactory::Find("application/x-bzip", wxSTREAM_MIMETYPE));
    EXPECT_EQ(f, wxFilterClassFactory::Find("bzip", wxSTREAM_ENCODING));

    struct {
        wxStreamProtocolType type;
        std::vector<wxString> expected;
    } lists[] = {
        {wxSTREAM_PROTOCOL, {"bzip", "bzip2"}},
        {wxSTREAM_MIMETYPE, {"application/x-bzip", "application/x-bzip-compressed-tar"}},
        {wxSTREAM_ENCODING, {"bzip", "bzip2"}},
        {wxSTREAM_FILEEXT, {".bz", ".bz2"}},
    };
    for (auto& l : lists) {
        std::vector<wxString> got;
        // Each list ends with a null pointer, and the order of its entries is compared as well.
        for (const wxChar* const* p = f->GetProtocols(l.type); *p; ++p)
            got.push_back(*p);
        EXPECT_EQ(l.expected, got) << l.type;
    }

    wxMemoryOutputStream packed;
    {
        std::unique_ptr<wxFilterOutputStream> out(f->NewStream(packed));
        out->Write("factory data", 12);
        ASSERT_TRUE(out->Close());
    }
    EXPECT_EQ("BZh4", StringOf(packed).substr(0, 4));
    wxMemoryInputStream src(packed);
    // A parent passed by pointer belongs to the new filter, which deletes it; one passed by
    // reference, as for the output above, stays with the caller.
    std::unique_ptr<wxFilterInputStream> in(f->NewStream(new wxMemoryInputStream(src)));
    EXPECT_EQ("factory data", ReadAll(*in));

    // This object is still alive during the count below, so it also shows that creating a factory
    // by class name adds nothing to the list.
    std::unique_ptr<wxObject> made(wxCreateDynamicObject("wxBZipClassFactory"));
    ASSERT_NE(nullptr, made);
    EXPECT_TRUE(made->IsKindOf(wxCLASSINFO(wxBZipClassFactory)));
    // Only the one static instance sits in the library's list.
    int count = 0;
    for (const wxFilterClassFactory* g = wxFilterClassFactory::GetFirst(); g; g = g->GetNext())
        count += g->IsKindOf(wxCLASSINFO(wxBZipClassFactory)) ? 1 : 0;
    EXPECT_EQ(1, count);
}
