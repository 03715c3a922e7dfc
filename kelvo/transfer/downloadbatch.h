// The download batch a user's "xget" fetches ("<user>.server.x.bz2", decompressed into
// "<user>.server.x"): an index of text lines "name count", ended by the first line whose first
// word is empty, then the messages' bytes in index order, each exactly its count long. Index
// lines end with LF; a CR before it is accepted. The reply to "get" starts with an index of the
// same form. Reading an index is the same for both.
#pragma once

#include <functional>
#include <string>
#include <vector>

// One index line: a message name and its byte count as the gateway wrote it.
struct CIndexEntry {
    std::string name;
    std::string count;
};

class CDownloadBatch {
public:
    static constexpr const char* BatchSuffix = "server.x";
    // Longest index line kept (as the socket's line room): the rest of a longer line is lost.
    static constexpr size_t MaxIndexLine = 4095;

    // "<user>.server.x.bz2" and "<user>.server.x".
    static std::string CompressedName(const std::string& user);
    static std::string DecompressedName(const std::string& user);

    // Scans an index line as "%s %s". False when its first word is empty: the index ends there.
    static bool ParseIndexLine(const std::string& line, CIndexEntry& entry);

    // Reads index lines from nextLine (false: no more lines) up to the ending line or the end of
    // the lines, appending each entry. Returns the number of entries read.
    static size_t ReadIndex(const std::function<bool(std::string&)>& nextLine,
                            std::vector<CIndexEntry>& entries);

    // Reads the index at the start of a decompressed batch; dataOffset becomes the position of
    // the first message byte (the end of the file when the index has no ending line). False
    // when the file cannot be opened.
    static bool ReadIndexFromFile(const std::string& path, std::vector<CIndexEntry>& entries,
                                  long& dataOffset);

    // The byte count of an entry: decimal digits only, not negative. False for anything else.
    static bool EntryLength(const CIndexEntry& entry, long& length);
};
