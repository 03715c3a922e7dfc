// bzip2 on byte strings for the gateway simulator (block size 900k, work factor 0, as the
// client's files are made).
#pragma once

#include <cstddef>
#include <string>

namespace kelvo::testkit {

// The compressed form of data.
std::string BzipCompress(const std::string& data);

// Decompresses a whole bzip2 stream (several concatenated streams are read one after the
// other). False for damaged or cut data, or output beyond maxOutput bytes. The blocks of a
// large single stream are decompressed on several threads, so that the simulator answers an
// upload about as soon as a gateway on its own machine would.
bool BzipDecompress(const std::string& data, std::string& out, size_t maxOutput = 256u << 20);

}  // namespace kelvo::testkit
