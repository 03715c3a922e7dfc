/*
 * Decompresses on demand while the caller reads. OnSysRead lets FillInput bring parent bytes into
 * m_input, and the decompressor consumes them from there and writes straight into the caller's
 * buffer. At the end of one bzip2 stream m_active drops, and the loop looks for the signature of
 * another before it calls StartStream again. m_finished stops all further decoding; Fail sets it
 * together with the error.
 */
#include "kelvo/core/bzipinputstream.h"

#include <cstring>

wxBZipInputStream::wxBZipInputStream(wxInputStream& parent, bool smallMemory)
    : wxFilterInputStream(parent), m_smallMemory(smallMemory)
{
    Init();
}

wxBZipInputStream::wxBZipInputStream(wxInputStream* parent, bool smallMemory)
    : wxFilterInputStream(parent), m_smallMemory(smallMemory)
{
    Init();
}

void wxBZipInputStream::Init()
{
    m_stream = new bz_stream;
    std::memset(m_stream, 0, sizeof *m_stream);
    m_active = false;
    m_finished = false;
    m_parentAtEnd = false;
    m_inputLength = 0;
    m_inputUsed = 0;
    m_bzError = BZ_OK;
    if (!StartStream())
        Fail(m_bzError, "Could not initialize bzip decompression engine!");
}

wxBZipInputStream::~wxBZipInputStream()
{
    if (m_active)
        BZ2_bzDecompressEnd(m_stream);
    delete m_stream;
}

bool wxBZipInputStream::StartStream()
{
    // libbzip2 takes its allocator from this structure; null function pointers make it use malloc
    // and free. Each further stream needs the reset too.
    std::memset(m_stream, 0, sizeof *m_stream);
    int rc = BZ2_bzDecompressInit(m_stream, 0, m_smallMemory ? 1 : 0);
    if (rc != BZ_OK) {
        m_bzError = rc;
        return false;
    }
    m_active = true;
    return true;
}

void wxBZipInputStream::Fail(int bzError, const wxString& text)
{
    // The first read error keeps its code and text; later ones change nothing.
    if (m_finished && m_lasterror == wxSTREAM_READ_ERROR)
        return;
    m_bzError = bzError;
    m_errorText = text;
    m_finished = true;
    m_lasterror = wxSTREAM_READ_ERROR;
}

void wxBZipInputStream::FillInput(size_t want)
{
    // The unconsumed tail moves to the front to make room behind it. With 4998 of 5000 bytes used,
    // the last two may be "BZ", and the other two bytes of the signature can then be read in after
    // them.
    if (m_inputUsed > 0) {
        std::memmove(m_input, m_input + m_inputUsed, m_inputLength - m_inputUsed);
        m_inputLength -= m_inputUsed;
        m_inputUsed = 0;
    }
    // A parent may deliver less than asked, so reading goes on until the wanted count is there.
    // The end is noted only on a read that yields nothing.
    while (!m_parentAtEnd && m_inputLength < want && m_inputLength < sizeof m_input) {
        m_parent_i_stream->Read(m_input + m_inputLength, sizeof m_input - m_inputLength);
        size_t got = m_parent_i_stream->LastRead();
        m_inputLength += got;
        if (got == 0 || !m_parent_i_stream->IsOk()) {
            if (m_parent_i_stream->GetLastError() == wxSTREAM_READ_ERROR) {
                Fail(BZ_IO_ERROR, "Error reading the compressed data");
                return;
            }
            if (got == 0)
                m_parentAtEnd = true;
        }
    }
}

size_t wxBZipInputStream::OnSysRead(void* buffer, size_t size)
{
    if (m_finished) {
        if (m_lasterror == wxSTREAM_NO_ERROR)
            m_lasterror = wxSTREAM_EOF;
        return 0;
    }
    if (size == 0)
        return 0;

    char* out = static_cast<char*>(buffer);
    size_t produced = 0;
    while (produced < size && !m_finished) {
        if (!m_active) {
            // After the end of a stream: another one follows only when its signature does.
            FillInput(4);
            if (m_finished)
                break;
            size_t avail = m_inputLength - m_inputUsed;
            const char* p = m_input + m_inputUsed;
            if (avail < 4 || std::memcmp(p, "BZh", 3) != 0 || p[3] < '1' || p[3] > '9') {
                m_finished = true;  // the end, or trailing bytes that are no bzip2 stream
                break;
            }
            if (!StartStream()) {
                Fail(m_bzError, "Could not initialize bzip decompression engine!");
                break;
            }
        }
        // At the parent's end the buffer stays empty, and the decompressor is still called, since
        // it may hold output that did not fit before.
        if (m_inputUsed == m_inputLength) {
            FillInput(1);
            if (m_finished)
                break;
        }
        m_stream->next_in = m_input + m_inputUsed;
        m_stream->avail_in = static_cast<unsigned>(m_inputLength - m_inputUsed);
        // avail_out is an unsigned int, so a larger request is served in rounds of at most 1 GiB.
        size_t room = size - produced;
        if (room > 0x40000000)
            room = 0x40000000;
        m_stream->next_out = out + produced;
        m_stream->avail_out = static_cast<unsigned>(room);
        int rc = BZ2_bzDecompress(m_stream);
        // avail_in now holds what was left over. With 5000 valid bytes, 1000 used before and 500
        // left, 3500 were consumed and m_inputUsed becomes 4500.
        size_t consumed = m_inputLength - m_inputUsed - m_stream->avail_in;
        size_t made = room - m_stream->avail_out;
        m_inputUsed = m_inputLength - m_stream->avail_in;
        produced += made;
        if (rc == BZ_OK && consumed == 0 && made == 0 && m_parentAtEnd) {
            // Nothing left to read and the decompressor still waits for the end of its stream.
            Fail(BZ_UNEXPECTED_EOF, "The compressed data ends before the end of its stream");
        } else if (rc == BZ_STREAM_END) {
            BZ2_bzDecompressEnd(m_stream);
            m_active = false;
        } else if (rc != BZ_OK) {
            Fail(rc, wxString::Format("The compressed data is damaged (bzip2 error %d)", rc));
        }
    }
    // Data read before the end is returned first; the end is reported by the call that yields
    // nothing.
    if (produced == 0 && m_finished && m_lasterror == wxSTREAM_NO_ERROR)
        m_lasterror = wxSTREAM_EOF;
    return produced;
}
