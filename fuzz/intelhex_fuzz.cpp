// The Intel HEX reader of the firmware wizard: a whole file cut into programming blocks, and
// each line on its own.
#include "tolvimar/hexblockreader.h"
#include "tolvimar/hexrecord.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

// Runs the input through both readers: first as an in-memory file cut into blocks by HexReadBlock,
// then line by line through HexParseLine. A block over kMaxBlock or an accepted record with a
// count outside 0 to 255 aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::string text(reinterpret_cast<const char*>(data), size);
    if (FILE* file = fmemopen(text.empty() ? nullptr : &text[0], text.size(), "r")) {
        static HexBlockReader reader;
        // The reader is static and outlives the input, so state from the previous one must be
        // cleared.
        reader.Reset();
        for (int blocks = 0; blocks < 10000; ++blocks) {
            int n = HexReadBlock(reader, file);
            if (n <= 0)
                break;
            if (n > HexBlockReader::kMaxBlock)
                std::abort();
        }
        std::fclose(file);
    }
    // Shared by all lines of one input, so a line can affect how later ones are parsed.
    unsigned segment = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // The newline stays in the line: "ab\ncd" gives "ab\n" (end 2, length 3), then "cd".
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start + 1);
        HexRecord record;
        if (HexParseLine(line.c_str(), segment, record) && (record.count < 0 || record.count > 255))
            std::abort();
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return 0;
}
