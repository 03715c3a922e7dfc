// bzip2 on byte strings for the gateway simulator (block size 900k, work factor 0, as the
// client's files are made).
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::testkit {

// The compressed form of data.
std::string BzipCompress(const std::string& data);

// Decompresses a whole bzip2 stream (several concatenated streams are read one after the
// other). False for damaged or cut data, or output beyond maxOutput bytes.
bool BzipDecompress(const std::string& data, std::string& out, size_t maxOutput = 256u << 20);

}  // namespace kelvo::testkit
