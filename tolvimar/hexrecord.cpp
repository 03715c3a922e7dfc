/*
 * Turns one text line into a HexRecord by reading the fixed-width header, then the data bytes,
 * then the checksum digits, and giving up at the first field that is not hexadecimal. The caller
 * keeps segmentBase and passes it from line to line.
 */
#include "tolvimar/hexrecord.h"

#include <cstring>

namespace {

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Exactly `digits` hexadecimal digits at p; -1 otherwise.
long HexField(const char* p, int digits)
{
    long value = 0;
    for (int i = 0; i < digits; ++i) {
        int d = HexDigit(p[i]);
        // The terminating zero is no digit either, so a short line ends the loop before anything
        // past it is read.
        if (d < 0)
            return -1;
        value = value * 16 + d;
    }
    return value;
}

}  // namespace

bool HexParseLine(const char* line, unsigned& segmentBase, HexRecord& record)
{
    if (line[0] != ':')
        return false;
    long count = HexField(line + 1, 2);
    long offset = count < 0 ? -1 : HexField(line + 3, 4);
    long type = offset < 0 ? -1 : HexField(line + 7, 2);
    if (type < 0)
        return false;
    record.count = static_cast<int>(count);
    record.type = static_cast<int>(type);
    record.address = segmentBase * 16u + static_cast<uint32_t>(offset);

    size_t length = std::strlen(line);
    if (length <= 9)
        return false;
    for (int i = 0; i < record.count; ++i) {
        size_t at = 9 + 2 * static_cast<size_t>(i);
        // Byte 0 sits at 9 and 10 and needs a length of 12: one more character must follow.
        if (length < at + 3)
            return false;
        long byte = HexField(line + at, 2);
        if (byte < 0)
            return false;
        record.data[i] = static_cast<unsigned char>(byte);
    }
    size_t at = 9 + 2 * static_cast<size_t>(record.count);
    long checksum = length >= at + 2 ? HexField(line + at, 2) : -1;
    if (checksum < 0)
        return false;
    record.checksum = static_cast<int>(checksum);

    if (record.type == 2) {
        if (record.count < 2)
            return false;
        // High byte first: 0x12, 0x34 gives 0x1234, so a later offset 0 means address 0x12340.
        segmentBase = record.data[0] * 256u + record.data[1];
    }
    return true;
}
