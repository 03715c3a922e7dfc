// The upload batch "client.x": for every queued mail a header line "name length" and the
// mail file's bytes, then for every outgoing file-transfer file a header line
// "name length email address remote subject" (the name with every blank made "_") and the
// file's bytes. Header lines end with CR LF; nothing follows the last entry. The compressed
// batch ("client.x.bz2") is what travels; the restart map ("client.x.map") names the local
// file of every entry.
//
// A reader takes each header's first word as the entry's name and its second as the byte
// count; an entry whose header has a third word is a file-transfer file, else a mail.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

class CUploadBatch {
public:
    static constexpr const char* BatchName = "client.x";
    static constexpr const char* CompressedName = "client.x.bz2";
    static constexpr const char* MapName = "client.x.map";

    struct Entry {
        std::string name;
        long length = 0;
        bool isFile = false;      // a file-transfer file (its header has a third word)
        std::string header;       // the header line without its line end
        long dataOffset = 0;      // where the entry's bytes start in the batch
    };

    // A file-transfer file's name in the batch: every blank becomes "_".
    static std::string TransferName(const std::string& fileName);
    // Header lines, without their CR LF.
    static std::string MailHeader(const std::string& name, long length);
    static std::string FileHeader(const std::string& fileName, long length,
                                  const std::string& address, const std::string& remote,
                                  const std::string& subject);

    // Appends one entry to an open batch: the header (length = the source file's length when it
    // is opened), CR LF, the bytes. False when the source cannot be opened or read whole, or the
    // batch cannot be written; the batch is then cut back to where it was, so a failed entry
    // leaves no trace. name is the entry's name as the header carries it (for a file,
    // TransferName is applied here).
    static bool AppendMail(std::FILE* batch, const std::string& sourcePath, const std::string& name,
                           std::string* header = nullptr);
    static bool AppendFile(std::FILE* batch, const std::string& sourcePath,
                           const std::string& fileName, const std::string& address,
                           const std::string& remote, const std::string& subject,
                           std::string* header = nullptr);

    // Splits a header line (CR LF already removed or not) into its entry; false when it has no
    // name or no valid byte count.
    static bool ParseHeader(const std::string& line, Entry& entry);

    // Reads every entry of an uncompressed batch. False when the file cannot be read, a header
    // is malformed or longer than maxHeader, or an entry's bytes run past the end; the entries
    // before the fault are kept.
    static bool ReadEntries(const std::string& path, std::vector<Entry>& entries,
                            size_t maxHeader = 4096);
};
