// One line of an Intel HEX file in the 16-bit segment form.
#pragma once

#include <cstdint>

struct HexRecord {
    int type = 0;          // 0 data, 1 end of file, 2 extended segment address; others are data
    uint32_t address = 0;  // segment base x 16 + the line's offset
    int count = 0;         // data bytes, 0-255
    unsigned char data[255] = {};
    int checksum = 0;      // the line's last byte, kept and not compared
};

// Parses one line (as read, with its line end) into record. The address uses the segment base
// as it was before the line; an extended segment address record then sets the base. Returns
// false for a line that is not a record: no ':', fields that are not two, four and two
// hexadecimal digits, a line of 9 characters or fewer, data bytes or a checksum missing or not
// hexadecimal, or a segment record with fewer than two data bytes.
bool HexParseLine(const char* line, unsigned& segmentBase, HexRecord& record);
