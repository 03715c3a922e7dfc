// A filter stream that decompresses bzip2 data read from its parent. Concatenated bzip2
// streams are read one after another; bytes after the last stream that do not start another
// one are ignored. Damaged data, data that ends before its stream does, and failures of the
// parent end the data with wxSTREAM_READ_ERROR; GetErrorText() then says why.
#pragma once

#include <bzlib.h>
#include <wx/stream.h>
#include <wx/string.h>

class wxBZipInputStream : public wxFilterInputStream {
public:
    enum { kInputBufferSize = 5000 };

    // On a parent that the stream does not own.
    explicit wxBZipInputStream(wxInputStream& parent, bool smallMemory = false);
    // On a parent that the stream owns and deletes.
    explicit wxBZipInputStream(wxInputStream* parent, bool smallMemory = false);
    ~wxBZipInputStream() override;

    // The libbzip2 result that ended the data (BZ_OK when none did) and a text for the log.
    int GetBZipError() const { return m_bzError; }
    const wxString& GetErrorText() const { return m_errorText; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override;

private:
    void Init();
    bool StartStream();
    void Fail(int bzError, const wxString& text);
    // Tops the input buffer up to at least `want` unconsumed bytes where the parent has them.
    void FillInput(size_t want);

    bz_stream* m_stream;
    bool m_smallMemory;
    bool m_active;         // a bzip2 stream is being decoded
    bool m_finished;       // the data has ended (normally or by an error)
    bool m_parentAtEnd;
    char m_input[kInputBufferSize];
    size_t m_inputLength;  // valid bytes in m_input
    size_t m_inputUsed;    // of those, consumed by the decompressor
    int m_bzError;
    wxString m_errorText;
};
