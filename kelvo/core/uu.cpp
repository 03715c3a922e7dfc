/*
 * Turns uuencoded text back into bytes. DecodeFile skips lines up to "begin ", then reads one line
 * at a time: its first character gives the byte count, and each four characters after it give
 * three bytes. Success needs a line with count 0 followed by "end".
 */
#include "kelvo/core/uu.h"

#include <cstdio>
#include <cstring>

namespace {

// One piece of the source as a text-mode reader sees it: at most 79 characters, a carriage
// return before the line feed dropped.
bool ReadPiece(std::FILE* f, char (&buf)[80])
{
    if (!std::fgets(buf, sizeof buf, f))
        return false;
    size_t n = std::strlen(buf);
    if (n >= 2 && buf[n - 2] == '\r' && buf[n - 1] == '\n') {
        buf[n - 2] = '\n';
        buf[n - 1] = 0;
    }
    return true;
}

inline int Sixbit(char c)
{
    // The mask makes a backtick (96 - 32 = 64) count as 0, just like a space.
    return (static_cast<unsigned char>(c) - 32) & 63;
}

}  // namespace

bool CUU::DecodeFile(const std::string& source, const std::string& target) const
{
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in)
        return false;
    char line[80];
    bool found = false;
    while (ReadPiece(in, line)) {
        if (std::strncmp(line, "begin ", 6) == 0) {
            found = true;
            break;
        }
    }
    if (!found) {
        std::fclose(in);
        return false;
    }
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) {
        std::fclose(in);
        return false;
    }

    bool ok = false;
    for (;;) {
        if (!ReadPiece(in, line))
            break;  // the data ends before a count of 0
        int count = Sixbit(line[0]);
        if (count == 0) {
            ok = ReadPiece(in, line) && std::strcmp(line, "end\n") == 0;
            break;
        }
        // Characters missing at the end of a short line count as 0.
        const size_t length = std::strlen(line);
        auto at = [&](size_t i) { return i < length && line[i] != '\n' ? Sixbit(line[i]) : 0; };
        unsigned char bytes[3 * 26];
        int produced = 0;
        // Example: "#0V%T" has count 3 and the values 16, 54, 5 and 52, which give the bytes 67,
        // 97 and 116, "Cat". A count is at most 63, so 21 groups fit the buffer.
        for (size_t i = 1; produced < count && produced + 3 <= static_cast<int>(sizeof bytes); i += 4) {
            int c0 = at(i), c1 = at(i + 1), c2 = at(i + 2), c3 = at(i + 3);
            unsigned char group[3] = {static_cast<unsigned char>(c0 << 2 | c1 >> 4),
                                      static_cast<unsigned char>(((c1 << 4) & 0xFF) | c2 >> 2),
                                      static_cast<unsigned char>(((c2 << 6) & 0xFF) | c3)};
            for (int k = 0; k < 3 && produced < count; ++k)
                bytes[produced++] = group[k];
        }
        if (std::fwrite(bytes, 1, produced, out) != static_cast<size_t>(produced))
            break;
    }
    std::fclose(in);
    // Buffered bytes may be written only at this point, so a full disk can first show here.
    if (std::fclose(out) != 0)
        ok = false;
    return ok;
}
