// bzip2 compression of whole files, file to file, through the bzip2 filter streams. Both
// directions read and write in pieces, so memory does not grow with the file. A false result
// leaves no file at the target path (unless it is the source itself) and GetErrorText() says
// why: the source could not be read, the target could not be written, libbzip2 failed, the
// compressed data is damaged or ends early, or the output would pass the caller's limit.
#pragma once

#include <cstdint>
#include <wx/string.h>

class CBZip {
public:
    static constexpr uint64_t kNoLimit = UINT64_MAX;
    // libbzip2's block size, in units of 100,000 bytes, of the files this class writes.
    static constexpr int kBlockSize = 9;

    virtual ~CBZip() = default;

    bool CompressFile(const wxString& source, const wxString& target, uint64_t maxOutputBytes = kNoLimit);
    bool DecompressFile(const wxString& source, const wxString& target, uint64_t maxOutputBytes = kNoLimit);

    const wxString& GetErrorText() const { return m_errorText; }

private:
    bool Transform(bool compress, const wxString& source, const wxString& target, uint64_t limit);

    wxString m_errorText;
};
