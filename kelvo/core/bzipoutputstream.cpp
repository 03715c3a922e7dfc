/*
 * Compresses written data piece by piece into m_output and hands each filled part to the parent.
 * OnSysWrite feeds the input to Run, which calls the compressor and passes its output on through
 * Flush; Close uses the same path to finish the stream. The first failure is kept in m_lasterror
 * and blocks later writes.
 */
#include "kelvo/core/bzipoutputstream.h"

#include <cstring>

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream& parent, int blockSize) : wxFilterOutputStream(parent)
{
    Init(blockSize);
}

wxBZipOutputStream::wxBZipOutputStream(wxOutputStream* parent, int blockSize) : wxFilterOutputStream(parent)
{
    Init(blockSize);
}

void wxBZipOutputStream::Init(int blockSize)
{
    m_stream = new bz_stream;
    std::memset(m_stream, 0, sizeof *m_stream);
    m_active = false;
    m_closed = false;
    m_bzError = BZ_OK;
    m_compressedCount = 0;
    int rc = BZ2_bzCompressInit(m_stream, blockSize, 0, 0);
    if (rc != BZ_OK)
        Fail(rc, "Could not initialize bzip compression engine!");
    else
        m_active = true;
}

wxBZipOutputStream::~wxBZipOutputStream()
{
    // The parent must still be alive here, since closing writes the last compressed block to it.
    if (!m_closed && m_lasterror == wxSTREAM_NO_ERROR)
        Close();
    if (m_active)
        BZ2_bzCompressEnd(m_stream);
    delete m_stream;
}

void wxBZipOutputStream::Fail(int bzError, const wxString& text)
{
    if (m_lasterror == wxSTREAM_WRITE_ERROR)
        return;
    m_bzError = bzError;
    m_errorText = text;
    m_lasterror = wxSTREAM_WRITE_ERROR;
}

bool wxBZipOutputStream::Flush(size_t count)
{
    if (count == 0)
        return true;
    m_parent_o_stream->Write(m_output, count);
    size_t written = m_parent_o_stream->LastWrite();
    // Bytes of a partial write count as well: 3000 written of 5000 add 3000 before the failure is
    // recorded.
    m_compressedCount += static_cast<wxFileOffset>(written);
    if (written != count || !m_parent_o_stream->IsOk()) {
        Fail(BZ_IO_ERROR, "Broke");
        return false;
    }
    return true;
}

bool wxBZipOutputStream::Run(int action)
{
    // Each round offers the whole output buffer again. A remainder of 12000 bytes leaves as 5000,
    // 5000 and 2000. BZ_RUN is done when the input is used up, BZ_FINISH only at BZ_STREAM_END.
    for (;;) {
        m_stream->next_out = m_output;
        m_stream->avail_out = sizeof m_output;
        int rc = BZ2_bzCompress(m_stream, action);
        bool ok = (action == BZ_RUN && rc == BZ_RUN_OK) ||
                  (action == BZ_FINISH && (rc == BZ_FINISH_OK || rc == BZ_STREAM_END));
        if (!ok) {
            Fail(rc, action == BZ_RUN ? wxString::Format("BrokeC %i", rc) : wxString("ErrorFK"));
            return false;
        }
        if (!Flush(sizeof m_output - m_stream->avail_out))
            return false;
        if (action == BZ_RUN ? m_stream->avail_in == 0 : rc == BZ_STREAM_END)
            return true;
    }
}

size_t wxBZipOutputStream::OnSysWrite(const void* buffer, size_t size)
{
    // An empty write must not reach the compressor: BZ_RUN without input makes no progress and
    // returns BZ_PARAM_ERROR, which would put the stream into its error state.
    if (!m_active || m_closed || m_lasterror != wxSTREAM_NO_ERROR || size == 0)
        return 0;
    const char* in = static_cast<const char*>(buffer);
    size_t taken = 0;
    while (taken < size) {
        size_t piece = size - taken;
        if (piece > 0x40000000)
            piece = 0x40000000;
        m_stream->next_in = const_cast<char*>(in + taken);
        m_stream->avail_in = static_cast<unsigned>(piece);
        bool ok = Run(BZ_RUN);
        taken += piece - m_stream->avail_in;
        if (!ok)
            break;
    }
    return taken;
}

bool wxBZipOutputStream::Close()
{
    if (m_closed)
        return m_lasterror == wxSTREAM_NO_ERROR;
    // Set before the work, so that neither a second call nor the destructor tries to finish the
    // stream again.
    m_closed = true;
    if (!m_active || m_lasterror != wxSTREAM_NO_ERROR)
        return false;
    m_stream->next_in = nullptr;
    m_stream->avail_in = 0;
    if (!Run(BZ_FINISH))
        return false;
    // Sync returns no result, so the parent's state is checked after it.
    m_parent_o_stream->Sync();
    bool parentOk = wxFilterOutputStream::Close() && m_parent_o_stream->IsOk();
    if (!parentOk)
        Fail(BZ_IO_ERROR, "Error writing to underlying stream during the Close() phase");
    return parentOk;
}
