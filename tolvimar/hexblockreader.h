// Cuts the image of an Intel HEX file into programming blocks: at most 4096 bytes, starting at a
// multiple of 128, a length that is a multiple of 128, never crossing a 16 KB page, short gaps
// (up to 128 bytes) between records filled with 0xFF, and a one-byte check value (XOR).
#pragma once

#include "tolvimar/hexrecord.h"

#include <cstdint>
#include <cstdio>

struct HexBlockReader {
    static const int kMaxBlock = 4096;

    int pending = 0;               // bytes of the record not yet placed; -1 after the end record
    uint32_t pendingAddress = 0;
    const unsigned char* next = nullptr;  // next pending byte of the record
    HexRecord record;
    unsigned segmentBase = 0;
    unsigned char block[kMaxBlock];
    int blockLength = 0;
    uint32_t blockAddress = 0;     // 24 bits used
    unsigned char check = 0;       // XOR of the block's bytes

    // Back to the start of a file: nothing pending, segment base 0.
    void Reset();
};

// Reads the next block from the file (opened at its start, read as text). Returns the block's
// length, 0 when the image is finished, or -1 for a file that cannot be read to its end record
// (a line that is not a record, or the file's end before the end record).
int HexReadBlock(HexBlockReader& reader, FILE* file, int maxLength = HexBlockReader::kMaxBlock);
