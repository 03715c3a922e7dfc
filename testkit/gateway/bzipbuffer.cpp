#include "testkit/gateway/bzipbuffer.h"

#include <bzlib.h>

namespace kelvo::testkit {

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
