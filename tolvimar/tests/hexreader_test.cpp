// The Intel HEX reader: line parsing, the block builder's cases, and files made by srec_cat
// across segment and page boundaries compared with srec_cat's own binary image.
#include "testkit/harness/testenv.h"
#include "tolvimar/hexblockreader.h"
#include "tolvimar/hexrecord.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace {

// One record line with a correct checksum.
std::string Line(int type, unsigned offset, const std::vector<int>& data, const char* end = "\n")
{
    char buf[16];
    unsigned sum = static_cast<unsigned>(data.size()) + (offset >> 8) + (offset & 0xFF) +
                   static_cast<unsigned>(type);
    std::snprintf(buf, sizeof buf, ":%02X%04X%02X", static_cast<unsigned>(data.size()), offset,
                  static_cast<unsigned>(type));
    std::string line = buf;
    for (int b : data) {
        std::snprintf(buf, sizeof buf, "%02X", b);
        line += buf;
        sum += static_cast<unsigned>(b);
    }
    std::snprintf(buf, sizeof buf, "%02X", (0x100 - (sum & 0xFF)) & 0xFF);
    return line + buf + end;
}

// A data record of n bytes counting up from first.
std::string Data(unsigned offset, int n, int first = 0x11)
{
    std::vector<int> bytes;
    for (int i = 0; i < n; ++i)
        bytes.push_back((first + i) & 0xFF);
    return Line(0, offset, bytes);
}

// Contiguous data from offset in records of 16 bytes (no segment records).
std::string DataRun(unsigned offset, int n)
{
    std::string text;
    for (int done = 0; done < n; done += 16)
        text += Data(offset + static_cast<unsigned>(done), std::min(16, n - done), done);
    return text;
}

const std::string kEnd = ":00000001FF\n";

struct Block {
    uint32_t address;
    int length;
};

// Reads all blocks of a HEX text; the last entry of results is the call that ended (0 or -1).
std::vector<Block> ReadBlocks(const std::string& text, int* endResult,
                              std::vector<std::vector<unsigned char>>* contents = nullptr)
{
    std::string path = kelvo::test::TempPath("image.hex");
    kelvo::test::WriteFile(path, text);
    FILE* f = std::fopen(path.c_str(), "rb");
    EXPECT_NE(f, nullptr);
    std::vector<Block> blocks;
    if (!f)
        return blocks;
    HexBlockReader reader;
    reader.Reset();
    for (int guard = 0; guard < 10000; ++guard) {
        int n = HexReadBlock(reader, f, 4096);
        if (n <= 0) {
            *endResult = n;
            break;
        }
        blocks.push_back({reader.blockAddress, n});
        unsigned char x = 0;
        for (int i = 0; i < n; ++i)
            x ^= reader.block[i];
        EXPECT_EQ(reader.check, x) << "check byte of the block at " << reader.blockAddress;
        if (contents)
            contents->emplace_back(reader.block, reader.block + n);
    }
    std::fclose(f);
    return blocks;
}

}  // namespace

TEST(HexParseLine, AcceptsRecordsAndRejectsWhatIsNot)
{
    struct Case {
        std::string line;
        bool ok;
        int type, count;
        uint32_t address;
    } cases[] = {
        {Data(0x0000, 16), true, 0, 16, 0x0000},
        {Data(0xFFF0, 3), true, 0, 3, 0xFFF0},
        {kEnd, true, 1, 0, 0},
        {":00000001FF", true, 1, 0, 0},                   // no line end
        {":00000001ff\n", true, 1, 0, 0},                 // lower case
        {":0100000041AA\n", true, 0, 1, 0},               // wrong checksum: not compared
        {Line(4, 0x0000, {0x00, 0x01}), true, 4, 2, 0},   // any other type is data
        {Line(3, 0x0010, {1, 2, 3, 4}), true, 3, 4, 0x10},
        {Data(0x0100, 255), true, 0, 255, 0x100},
        {"", false, 0, 0, 0},
        {"\n", false, 0, 0, 0},                           // blank line
        {" :00000001FF\n", false, 0, 0, 0},
        {"00000001FF\n", false, 0, 0, 0},                 // no ':'
        {":0000000\n", false, 0, 0, 0},                   // header cut short
        {":00000001\n", false, 0, 0, 0},                  // no checksum
        {":00000001F\n", false, 0, 0, 0},                 // one checksum digit
        {":0100000041\n", false, 0, 0, 0},                // data byte, then nothing
        {":01000000FF", false, 0, 0, 0},                  // fewer than 3 characters at the byte
        {":0200000041\n", false, 0, 0, 0},                // count larger than the data
        {":1G00000000\n", false, 0, 0, 0},                // not hexadecimal
        {":-100000000\n", false, 0, 0, 0},                // a sign is no digit
        {": 1000000000\n", false, 0, 0, 0},               // nor a blank
        {":0x000001FF\n", false, 0, 0, 0},
        {":0100000041XY\n", false, 0, 0, 0},              // checksum not hexadecimal
        {Line(2, 0, {0x10}), false, 0, 0, 0},             // segment record without its base
        {Line(2, 0, {}), false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        unsigned base = 0;
        HexRecord r;
        EXPECT_EQ(HexParseLine(c.line.c_str(), base, r), c.ok) << c.line;
        if (!c.ok)
            continue;
        EXPECT_EQ(r.type, c.type) << c.line;
        EXPECT_EQ(r.count, c.count) << c.line;
        EXPECT_EQ(r.address, c.address) << c.line;
    }

    // The segment base: set by type 2, applied to the lines after it (not to its own).
    unsigned base = 0x0123;
    HexRecord r;
    ASSERT_TRUE(HexParseLine(Line(2, 0x0004, {0x10, 0x00}).c_str(), base, r));
    EXPECT_EQ(r.address, 0x0123u * 16 + 4);
    EXPECT_EQ(base, 0x1000u);
    ASSERT_TRUE(HexParseLine(Data(0x0010, 2).c_str(), base, r));
    EXPECT_EQ(r.address, 0x10010u);
    EXPECT_EQ(r.data[0], 0x11);
    EXPECT_EQ(r.data[1], 0x12);
    ASSERT_TRUE(HexParseLine(Line(2, 0, {0xFF, 0xFF, 0x99}).c_str(), base, r));
    EXPECT_EQ(base, 0xFFFFu);  // extra bytes are ignored
    ASSERT_TRUE(HexParseLine(Data(0xFFFF, 1).c_str(), base, r));
    EXPECT_EQ(r.address, 0xFFFFFu + 0xFFFF - 0xF);
}

TEST(HexReadBlock, BuildsBlocksAsDescribed)
{
    struct Case {
        const char* what;
        std::string text;
        std::vector<Block> blocks;
        int end;
    } cases[] = {
        {"two lines of 16 bytes", Data(0x0000, 16) + Data(0x0010, 16) + kEnd, {{0, 128}}, 0},
        {"gap of 240 bytes", Data(0x0000, 16) + Data(0x0100, 16) + kEnd,
         {{0, 128}, {0x100, 128}}, 0},
        {"gap of exactly 128 bytes is bridged", Data(0x0000, 16) + Data(0x0090, 16) + kEnd,
         {{0, 256}}, 0},
        {"gap of 129 bytes is not", Data(0x0000, 16) + Data(0x0091, 16) + kEnd,
         {{0, 128}, {0x80, 128}}, 0},
        {"first record at 0x1234", Data(0x1234, 4) + kEnd, {{0x1200, 128}}, 0},
        {"across a 16 KB page", DataRun(0x3F80, 256) + kEnd, {{0x3F80, 128}, {0x4000, 128}}, 0},
        {"a record across a page", Data(0x3FF8, 16) + kEnd, {{0x3F80, 128}, {0x4000, 128}}, 0},
        {"extended segment 0x1000", Line(2, 0, {0x10, 0x00}) + Data(0x0000, 16) + kEnd,
         {{0x10000, 128}}, 0},
        {"type 4 is data at its offset", Line(4, 0x0000, {0x00, 0x01}) + kEnd, {{0, 128}}, 0},
        {"5000 contiguous bytes", DataRun(0, 5000) + kEnd, {{0, 4096}, {4096, 1024}}, 0},
        {"a full block ends at 4096", DataRun(0x8000, 4096) + Data(0x9000, 1) + kEnd,
         {{0x8000, 4096}, {0x9000, 128}}, 0},
        {"descending records", Data(0x0100, 16) + Data(0x0000, 16) + kEnd,
         {{0x100, 128}, {0, 128}}, 0},
        {"overlapping records", Data(0x0000, 32) + Data(0x0010, 16) + kEnd,
         {{0, 128}, {0, 128}}, 0},
        {"records of count 0 are passed over", Data(0, 16) + Line(0, 0x10, {}) + Data(0x10, 4) + kEnd,
         {{0, 128}}, 0},
        {"only an end record", kEnd, {}, 0},
        {"lines after the end record are not read", Data(0, 4) + kEnd + "\n" + Data(0x4000, 4),
         {{0, 128}}, 0},
        {"CR LF line ends", Line(0, 0, {1, 2}, "\r\n") + ":00000001FF\r\n", {{0, 128}}, 0},
        {"a 255-byte record with CR LF", Line(0, 0, std::vector<int>(255, 7), "\r\n") + kEnd,
         {{0, 256}}, 0},
        {"Ctrl-Z ends the file", Data(0, 4) + kEnd + "\x1a" + "garbage", {{0, 128}}, 0},
        {"Ctrl-Z before the end record", Data(0, 4) + "\x1a" + kEnd, {}, -1},
        {"no end record", Data(0, 16), {}, -1},
        {"no end record after full blocks", DataRun(0, 5000), {{0, 4096}}, -1},
        {"blank line before the end record", Data(0, 16) + "\n" + kEnd, {}, -1},
        {"blank first line", "\n" + Data(0, 16) + kEnd, {}, -1},
        {"garbage line", Data(0, 16) + "garbage\n" + kEnd, {}, -1},
        {"empty file", "", {}, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int end = 99;
        std::vector<Block> blocks = ReadBlocks(c.text, &end);
        ASSERT_EQ(blocks.size(), c.blocks.size());
        for (size_t i = 0; i < blocks.size(); ++i) {
            EXPECT_EQ(blocks[i].address, c.blocks[i].address) << "block " << i;
            EXPECT_EQ(blocks[i].length, c.blocks[i].length) << "block " << i;
        }
        EXPECT_EQ(end, c.end);
    }
}

TEST(HexReadBlock, PadsWithFFAndChecksTheBlock)
{
    int end = 0;
    std::vector<std::vector<unsigned char>> contents;
    std::vector<Block> blocks =
        ReadBlocks(Data(0x0000, 16, 0x01) + Data(0x0010, 16, 0x40) + kEnd, &end, &contents);
    ASSERT_EQ(blocks.size(), 1u);
    const std::vector<unsigned char>& b = contents[0];
    ASSERT_EQ(b.size(), 128u);
    unsigned char x = 0;
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(b[i], 0x01 + i);
        EXPECT_EQ(b[16 + i], 0x40 + i);
    }
    for (int i = 32; i < 128; ++i)
        EXPECT_EQ(b[i], 0xFF) << i;
    for (unsigned char c : b)
        x ^= c;
    // 0x01..0x10 xor to 0x10, 0x40..0x4F to 0x00, 96 bytes of 0xFF to 0.
    EXPECT_EQ(x, 0x10);

    // The leading bytes of a block that starts below its first record are 0xFF as well.
    contents.clear();
    blocks = ReadBlocks(Data(0x1234, 4, 0xA0) + kEnd, &end, &contents);
    ASSERT_EQ(blocks.size(), 1u);
    for (int i = 0; i < 0x34; ++i)
        EXPECT_EQ(contents[0][i], 0xFF);
    EXPECT_EQ(contents[0][0x34], 0xA0);
    EXPECT_EQ(contents[0][0x37], 0xA3);

    // An extended linear address record is not understood: its two bytes are programmed as
    // data at its own offset.
    contents.clear();
    blocks = ReadBlocks(Line(4, 0x0040, {0x12, 0x34}) + kEnd, &end, &contents);
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(contents[0][0x40], 0x12);
    EXPECT_EQ(contents[0][0x41], 0x34);
}

// Files written by srec_cat in the 16-bit segment form: data across the 64 KB segment boundary,
// across 16 KB pages, with small and large gaps. Every block must keep the rules, and the blocks
// together must give srec_cat's own binary image of the file.
TEST(HexReadBlock, SrecCatFilesGiveSrecCatsImage)
{
    struct Fixture {
        const char* what;
        const char* generate;  // srec_cat generator arguments
        int recordSize;
    } fixtures[] = {
        {"segment boundary", "-generate 0xFF90 0x10110 -repeat-string Tolvimar", 32},
        {"pages and gaps",
         "-generate 0x3F70 0x4013 -repeat-data 1 2 3 -generate 0x4090 0x40A0 -constant 0x5A "
         "-generate 0x7FFF 0x8001 -constant 0 -generate 0xBFC1 0xC0F5 -repeat-string pg",
         16},
        {"long run, odd records",
         "-generate 0x1003 0x6A17 -repeat-string firmware -generate 0x1FFF7 0x20009 -constant 0xEE",
         255},
    };
    const unsigned kSize = 0x21000;
    for (const Fixture& f : fixtures) {
        SCOPED_TRACE(f.what);
        std::string hex = kelvo::test::TempPath("fixture.hex");
        std::string bin = kelvo::test::TempPath("fixture.bin");
        std::string cmd = std::string("srec_cat ") + f.generate + " -o '" + hex +
                          "' -intel --address-length=3 -output_block_size=" +
                          std::to_string(f.recordSize) + " && srec_cat '" + hex +
                          "' -intel -fill 0xFF 0 " + std::to_string(kSize) + " -o '" + bin +
                          "' -binary";
        ASSERT_EQ(kelvo::test::RunCommand(cmd), 0) << cmd;
        std::string text = kelvo::test::ReadFile(hex);
        ASSERT_NE(text.find(":02000002"), std::string::npos) << "no segment records";
        std::string expected = kelvo::test::ReadFile(bin);
        ASSERT_EQ(expected.size(), kSize);

        int end = 99;
        std::vector<std::vector<unsigned char>> contents;
        std::vector<Block> blocks = ReadBlocks(text, &end, &contents);
        EXPECT_EQ(end, 0);
        ASSERT_FALSE(blocks.empty());
        std::string image(kSize, '\xFF');
        for (size_t i = 0; i < blocks.size(); ++i) {
            const Block& b = blocks[i];
            EXPECT_EQ(b.address % 128, 0u);
            EXPECT_EQ(b.length % 128, 0);
            EXPECT_LE(b.length, 4096);
            EXPECT_LE((b.address & 0x3FFF) + static_cast<unsigned>(b.length), 0x4000u)
                << "block at " << b.address << " crosses a page";
            ASSERT_LE(b.address + static_cast<unsigned>(b.length), kSize);
            std::copy(contents[i].begin(), contents[i].end(), image.begin() + b.address);
        }
        EXPECT_TRUE(image == expected) << "image differs from srec_cat's";
    }
}
