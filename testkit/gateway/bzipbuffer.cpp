#include "testkit/gateway/bzipbuffer.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace kelvo::testkit {
namespace {

// A bzip2 stream is "BZh" and the block size digit, then its blocks, each opened by a 48-bit
// magic number and the 32-bit CRC of its data, then a 48-bit end mark, the 32-bit CRC combined
// from the blocks' CRCs, and zero bits up to a whole byte. Blocks are not byte-aligned.
constexpr uint64_t kBlockMagic = 0x314159265359ULL;
constexpr uint64_t kEndMagic = 0x177245385090ULL;
constexpr uint64_t kMagicMask = (1ULL << 48) - 1;
// Below this, one thread decompresses the stream as fast as several would.
constexpr size_t kParallelFrom = 256u * 1024;

// count (at most 32) bits of data from bit pos, the first the most significant.
uint32_t BitsAt(const std::string& data, size_t pos, int count)
{
    uint32_t v = 0;
    for (int i = 0; i < count; ++i, ++pos)
        v = (v << 1) | ((static_cast<unsigned char>(data[pos >> 3]) >> (7 - (pos & 7))) & 1u);
    return v;
}

class BitWriter {
public:
    void Put(uint32_t value, int count)
    {
        m_acc = (m_acc << count) | (value & ((1ULL << count) - 1));
        m_count += count;
        while (m_count >= 8) {
            m_count -= 8;
            m_out.push_back(static_cast<char>((m_acc >> m_count) & 0xFF));
        }
    }
    // The bits [from, to) of data.
    void Copy(const std::string& data, size_t from, size_t to)
    {
        const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
        const unsigned shift = from & 7;
        for (; from + 8 <= to; from += 8) {
            size_t i = from >> 3;
            unsigned byte = shift == 0 ? d[i] : ((d[i] << shift) | (d[i + 1] >> (8 - shift))) & 0xFF;
            Put(byte, 8);
        }
        if (from < to)
            Put(BitsAt(data, from, static_cast<int>(to - from)), static_cast<int>(to - from));
    }
    std::string Finish()
    {
        if (m_count > 0)
            Put(0, 8 - m_count);
        return std::move(m_out);
    }

private:
    uint64_t m_acc = 0;
    int m_count = 0;
    std::string m_out;
};

// Decompresses one whole stream; false unless it ends exactly where the data does.
bool DecompressOne(const std::string& data, std::string& out, size_t maxOutput)
{
    bz_stream s{};
    if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
        return false;
    char buf[65536];
    s.next_in = const_cast<char*>(data.data());
    s.avail_in = static_cast<unsigned>(data.size());
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = BZ2_bzDecompress(&s);
        out.append(buf, sizeof buf - s.avail_out);
        if (out.size() > maxOutput)
            r = BZ_MEM_ERROR;
        if (r == BZ_OK && s.avail_in == 0 && s.avail_out != 0)
            r = BZ_UNEXPECTED_EOF;
    } while (r == BZ_OK);
    BZ2_bzDecompressEnd(&s);
    return r == BZ_STREAM_END && s.avail_in == 0;
}

// A large single stream, its blocks decompressed side by side: each block becomes a stream of
// its own (header, block, end mark, its CRC as the combined one), and the blocks' CRCs must
// combine to the stream's. False when the data is not laid out so (several streams, damage, a
// block magic number that is really compressed data): the caller then reads it in order.
bool DecompressBlocksInParallel(const std::string& data, std::string& out, size_t maxOutput)
{
    if (data.size() < kParallelFrom || data.compare(0, 3, "BZh") != 0 || data[3] < '1' ||
        data[3] > '9')
        return false;
    const size_t bits = data.size() * 8;
    // A magic number starting at bit s of a byte fills the next byte with its bits 8-s to
    // 15-s: only where that byte fits is the number looked for.
    uint8_t fits[256] = {};
    for (int s = 0; s < 8; ++s) {
        fits[(kBlockMagic >> (32 + s)) & 0xFF] |= static_cast<uint8_t>(1u << s);
        fits[(kEndMagic >> (32 + s)) & 0xFF] |= static_cast<uint8_t>(1u << s);
    }
    const unsigned char* d = reinterpret_cast<const unsigned char*>(data.data());
    std::vector<size_t> blocks;
    size_t end = 0;
    for (size_t i = 4; i + 7 < data.size(); ++i) {
        unsigned shifts = fits[d[i + 1]];
        if (shifts == 0)
            continue;
        uint64_t word = 0;
        for (int k = 0; k < 7; ++k)
            word = (word << 8) | d[i + k];
        for (int s = 0; s < 8; ++s) {
            if (!(shifts & (1u << s)))
                continue;
            uint64_t w = (word >> (8 - s)) & kMagicMask;
            if (w == kBlockMagic)
                blocks.push_back(i * 8 + static_cast<size_t>(s));
            else if (w == kEndMagic)
                end = i * 8 + static_cast<size_t>(s);
        }
    }
    if (blocks.size() < 2 || blocks.front() != 32 || end <= blocks.back() || end + 80 > bits ||
        bits - (end + 80) >= 8)
        return false;
    blocks.push_back(end);

    const size_t count = blocks.size() - 1;
    std::vector<std::string> parts(count);
    std::vector<char> good(count, 0);
    std::atomic<size_t> next{0};
    auto work = [&]() {
        for (size_t k; (k = next++) < count;) {
            BitWriter w;
            w.Put('B', 8);
            w.Put('Z', 8);
            w.Put('h', 8);
            w.Put(static_cast<unsigned char>(data[3]), 8);
            w.Copy(data, blocks[k], blocks[k + 1]);
            w.Put(static_cast<uint32_t>(kEndMagic >> 24), 24);
            w.Put(static_cast<uint32_t>(kEndMagic & 0xFFFFFF), 24);
            w.Put(BitsAt(data, blocks[k] + 48, 32), 32);
            good[k] = DecompressOne(w.Finish(), parts[k], maxOutput);
        }
    };
    unsigned threads = std::min<unsigned>(std::max(1u, std::thread::hardware_concurrency()), 16);
    threads = static_cast<unsigned>(std::min<size_t>(threads, count));
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < threads; ++t)
        pool.emplace_back(work);
    work();
    for (std::thread& t : pool)
        t.join();

    uint32_t combined = 0;
    size_t total = 0;
    for (size_t k = 0; k < count; ++k) {
        if (!good[k])
            return false;
        combined = ((combined << 1) | (combined >> 31)) ^ BitsAt(data, blocks[k] + 48, 32);
        total += parts[k].size();
    }
    if (combined != BitsAt(data, end + 48, 32) || total > maxOutput)
        return false;
    out.clear();
    out.reserve(total);
    for (const std::string& p : parts)
        out += p;
    return true;
}

}  // namespace

std::string BzipCompress(const std::string& data)
{
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, 9, 0, 0) != BZ_OK)
        return std::string();
    std::string out;
    char buf[65536];
    s.next_in = const_cast<char*>(data.data());
    s.avail_in = static_cast<unsigned>(data.size());
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        r = BZ2_bzCompress(&s, BZ_FINISH);
        out.append(buf, sizeof buf - s.avail_out);
    } while (r == BZ_FINISH_OK);
    BZ2_bzCompressEnd(&s);
    return r == BZ_STREAM_END ? out : std::string();
}

bool BzipDecompress(const std::string& data, std::string& out, size_t maxOutput)
{
    if (DecompressBlocksInParallel(data, out, maxOutput))
        return true;
    out.clear();
    size_t pos = 0;
    char buf[65536];
    do {
        bz_stream s{};
        if (BZ2_bzDecompressInit(&s, 0, 0) != BZ_OK)
            return false;
        s.next_in = const_cast<char*>(data.data() + pos);
        s.avail_in = static_cast<unsigned>(data.size() - pos);
        int r;
        do {
            s.next_out = buf;
            s.avail_out = sizeof buf;
            r = BZ2_bzDecompress(&s);
            out.append(buf, sizeof buf - s.avail_out);
            if (out.size() > maxOutput)
                r = BZ_MEM_ERROR;
            // Input used up without the stream's end: the data was cut.
            if (r == BZ_OK && s.avail_in == 0 && s.avail_out != 0)
                r = BZ_UNEXPECTED_EOF;
        } while (r == BZ_OK);
        pos = data.size() - s.avail_in;
        BZ2_bzDecompressEnd(&s);
        if (r != BZ_STREAM_END)
            return false;
    } while (pos < data.size());
    return !data.empty();
}

}  // namespace kelvo::testkit
