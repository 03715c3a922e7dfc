#include "tolvimar/hexblockreader.h"

#include <algorithm>
#include <cstring>

namespace {

const int kLineSize = 523;  // at most 522 characters a line, as fgets reads with this buffer
const uint32_t kPage = 0x4000;

// Reads a line as a text-mode read does on the system the files come from: CR LF becomes LF and
// a Ctrl-Z ends the file. Like fgets, a line longer than the buffer comes in pieces. False at
// the end of the file with nothing read.
bool ReadTextLine(FILE* file, char* line, int size)
{
    int n = 0;
    while (n < size - 1) {
        int c = std::getc(file);
        if (c == EOF)
            break;
        if (c == 0x1A) {
            std::ungetc(c, file);
            break;
        }
        if (c == '\r') {
            int d = std::getc(file);
            if (d == '\n')
                c = '\n';
            else if (d != EOF)
                std::ungetc(d, file);
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[n] = 0;
    return n > 0;
}

}  // namespace

void HexBlockReader::Reset()
{
    pending = 0;
    pendingAddress = 0;
    next = nullptr;
    segmentBase = 0;
    blockLength = 0;
    blockAddress = 0;
    check = 0;
}

int HexReadBlock(HexBlockReader& r, FILE* file, int maxLength)
{
    if (maxLength <= 0 || maxLength > HexBlockReader::kMaxBlock)
        maxLength = HexBlockReader::kMaxBlock;
    std::memset(r.block, 0xFF, sizeof r.block);
    r.blockLength = 0;
    uint32_t limit = static_cast<uint32_t>(maxLength);

    while (r.pending != -1 && static_cast<uint32_t>(r.blockLength) < limit) {
        if (r.pending == 0) {
            char line[kLineSize];
            if (!ReadTextLine(file, line, sizeof line) ||
                !HexParseLine(line, r.segmentBase, r.record))
                return -1;
            if (r.record.type == 1) {
                r.pending = -1;
                break;
            }
            if (r.record.type == 2 || r.record.count == 0)
                continue;
            r.pending = r.record.count;
            r.pendingAddress = r.record.address;
            r.next = r.record.data;
        }
        if (r.blockLength == 0) {
            r.blockAddress = r.pendingAddress & ~0x7Fu;
            limit = std::min<uint32_t>(static_cast<uint32_t>(maxLength),
                                       kPage - (r.blockAddress % kPage));
        } else {
            uint32_t end = r.blockAddress + static_cast<uint32_t>(r.blockLength);
            if (r.pendingAddress > r.blockAddress + limit || r.pendingAddress > end + 128 ||
                r.pendingAddress < end)
                break;
        }
        uint32_t offset = r.pendingAddress - r.blockAddress;
        uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(r.pending), limit - offset);
        std::memcpy(r.block + offset, r.next, n);
        r.blockLength = static_cast<int>(offset + n);
        r.pendingAddress += n;
        r.pending -= static_cast<int>(n);
        r.next += n;
    }

    if (r.blockLength % 128 != 0)
        r.blockLength += 128 - r.blockLength % 128;
    r.check = 0;
    for (int i = 0; i < r.blockLength; ++i)
        r.check ^= r.block[i];
    return r.blockLength;
}
