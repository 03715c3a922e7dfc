// A filter stream that compresses what is written to it with bzip2 and passes the compressed
// bytes to its parent. Writes may come in any number of pieces; Close() (or the destructor)
// ends the bzip2 stream. A failure of libbzip2 or of the parent sets wxSTREAM_WRITE_ERROR;
// GetErrorText() then says why. The stream never asks the user anything.
#pragma once

#include <bzlib.h>
#include <wx/stream.h>
#include <wx/string.h>

class wxBZipOutputStream : public wxFilterOutputStream {
public:
    enum { kOutputBufferSize = 5000 };

    // Block size in units of 100,000 bytes (1 to 9); work factor 0 (libbzip2's default).
    explicit wxBZipOutputStream(wxOutputStream& parent, int blockSize = 9);
    // On a parent that the stream owns and deletes.
    explicit wxBZipOutputStream(wxOutputStream* parent, int blockSize = 9);
    // Ends the bzip2 stream when Close() has not, unless an error has occurred.
    ~wxBZipOutputStream() override;

    // Ends the bzip2 stream and passes the rest to the parent; false on any failure, also on
    // one of an earlier write.
    bool Close() override;

    int GetBZipError() const { return m_bzError; }
    const wxString& GetErrorText() const { return m_errorText; }
    // Compressed bytes passed to the parent so far.
    wxFileOffset GetCompressedCount() const { return m_compressedCount; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override;

private:
    void Init(int blockSize);
    void Fail(int bzError, const wxString& text);
    bool Flush(size_t count);
    // Runs the compressor with the action until it has nothing more to give for it.
    bool Run(int action);

    bz_stream* m_stream;
    bool m_active;
    bool m_closed;
    char m_output[kOutputBufferSize];
    int m_bzError;
    wxString m_errorText;
    wxFileOffset m_compressedCount;
};
