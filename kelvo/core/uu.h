// Decodes the first uuencoded block of a file.
#pragma once

#include <string>

class CUU {
public:
    virtual ~CUU() = default;

    // Writes the bytes of the first "begin" block of source to target (created or replaced;
    // the name and mode on the begin line are not used). False when the source cannot be
    // read, has no begin line, the target cannot be created, the data ends before its
    // closing empty line, or the "end" line does not follow; the bytes decoded until then
    // stay in the target.
    bool DecodeFile(const std::string& source, const std::string& target) const;
};
