/*
 * Names a user's batch files and reads the index that precedes the message bytes, from any source
 * of lines or straight from a file.
 */
#include "kelvo/transfer/downloadbatch.h"

#include "kelvo/transfer/gatewayprotocol.h"

#include <cstdio>

std::string CDownloadBatch::CompressedName(const std::string& user)
{
    return DecompressedName(user) + ".bz2";
}

std::string CDownloadBatch::DecompressedName(const std::string& user)
{
    return user + "." + BatchSuffix;
}

bool CDownloadBatch::ParseIndexLine(const std::string& line, CIndexEntry& entry)
{
    entry.name = CGatewayProtocol::Word(line, 0);
    entry.count = entry.name.empty() ? std::string() : CGatewayProtocol::Word(line, 1);
    return !entry.name.empty();
}

size_t CDownloadBatch::ReadIndex(const std::function<bool(std::string&)>& nextLine,
                                 std::vector<CIndexEntry>& entries)
{
    size_t read = 0;
    std::string line;
    CIndexEntry entry;
    // The ending line is taken from the source but not stored, so reading goes on right behind it.
    while (nextLine(line) && ParseIndexLine(line, entry)) {
        entries.push_back(entry);
        ++read;
    }
    return read;
}

bool CDownloadBatch::ReadIndexFromFile(const std::string& path, std::vector<CIndexEntry>& entries,
                                       long& dataOffset)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    ReadIndex(
        [f](std::string& line) {
            line.clear();
            int c;
            while ((c = std::fgetc(f)) != EOF) {
                // Bytes beyond the limit are dropped but still read up to the LF, which keeps the
                // file position right.
                if (line.size() < MaxIndexLine)
                    line += static_cast<char>(c);
                if (c == '\n')
                    break;
            }
            // A last line without an LF still counts.
            return !(line.empty() && c == EOF);
        },
        entries);
    // For "a 12", "b 5" and an empty line, each ended by LF, this is 5 + 4 + 1 = 10.
    dataOffset = static_cast<long>(ftello(f));
    std::fclose(f);
    return true;
}

bool CDownloadBatch::EntryLength(const CIndexEntry& entry, long& length)
{
    return CGatewayProtocol::ParseNumber(entry.count, length) && length >= 0;
}
