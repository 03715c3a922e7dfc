/*
 * Compresses a file with bzip2 on a second thread while that file is still growing. Start opens
 * the files and launches the thread; Grow and Finish raise m_whole, and the thread reads up to
 * that mark from its own position. m_lock guards m_whole and m_done, and m_grown wakes the thread
 * when they change. Only Finish moves the result to the target; the destructor stops the thread
 * and removes a temporary file that is left.
 */
#include "kelvo/transfer/batchcompressor.h"

#include "kelvo/core/bzip.h"
#include "platform/common/root.h"

#include <bzlib.h>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

CBatchCompressor::CBatchCompressor(const std::string& batch, const std::string& compressed)
    : m_batch(batch), m_target(compressed)
{
}

CBatchCompressor::~CBatchCompressor()
{
    // The thread reads and writes through both descriptors, so it must have ended before they are
    // closed.
    Stop();
    if (m_out >= 0)
        ::close(m_out);
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    if (m_in >= 0)
        ::close(m_in);
}

bool CBatchCompressor::Start()
{
    m_in = ::open(m_batch.c_str(), O_RDONLY | O_CLOEXEC);
    if (m_in < 0)
        return false;
    // The temporary file lies in the target's own folder because rename cannot cross file systems.
    // For "/spool/a.bz2" the template is "/spool/.a.bz2.XXXXXX".
    std::string::size_type slash = m_target.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : m_target.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? m_target : m_target.substr(slash + 1);
    m_temp = dir + "." + name + ".XXXXXX";
    m_out = ::mkostemp(&m_temp[0], O_CLOEXEC);
    if (m_out < 0) {
        m_temp.clear();
        return false;
    }
    m_thread = std::thread(&CBatchCompressor::Run, this);
    return true;
}

void CBatchCompressor::Grow(off_t whole)
{
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_whole = std::max(m_whole, whole);
    }
    m_grown.notify_one();
}

bool CBatchCompressor::Finish(off_t whole)
{
    if (!m_thread.joinable())
        return false;
    {
        std::lock_guard<std::mutex> g(m_lock);
        m_whole = std::max(m_whole, whole);
        m_done = true;
    }
    m_grown.notify_one();
    // m_ok is a plain bool that the thread writes; joining first makes it readable here.
    m_thread.join();
    if (!m_ok)
        return false;
    // close can report a late write error, so its result is checked before the target is replaced.
    int rc = ::close(m_out);
    m_out = -1;
    if (rc != 0 || ::rename(m_temp.c_str(), m_target.c_str()) != 0)
        return false;
    m_temp.clear();
    return true;
}

void CBatchCompressor::Stop()
{
    if (!m_thread.joinable())
        return;
    {
        std::lock_guard<std::mutex> g(m_lock);
        // Set under the lock, or the thread could test its condition, miss the change and sleep
        // through the notification.
        m_abandon = true;
    }
    m_grown.notify_one();
    m_thread.join();
}

void CBatchCompressor::Run()
{
    m_ok = Compress();
}

bool CBatchCompressor::Compress()
{
    bz_stream s{};
    if (BZ2_bzCompressInit(&s, CBZip::kBlockSize, 0, 0) != BZ_OK)
        return false;
    struct End {
        bz_stream& s;
        ~End() { BZ2_bzCompressEnd(&s); }
    } end{s};
    std::string in(65536, '\0');
    std::string out(65536, '\0');
    // Runs the compressor over what it holds; false when it or the write fails.
    auto pack = [&](int action) {
        for (;;) {
            s.next_out = &out[0];
            s.avail_out = static_cast<unsigned>(out.size());
            int rc = BZ2_bzCompress(&s, action);
            bool ok = action == BZ_RUN ? rc == BZ_RUN_OK : rc == BZ_FINISH_OK || rc == BZ_STREAM_END;
            if (!ok || !platform::WriteAll(m_out, out.data(), out.size() - s.avail_out))
                return false;
            if (action == BZ_RUN ? s.avail_in == 0 : rc == BZ_STREAM_END)
                return true;
        }
    };
    off_t pos = 0;
    for (;;) {
        off_t whole;
        bool done;
        {
            std::unique_lock<std::mutex> g(m_lock);
            m_grown.wait(g, [&] { return m_abandon || m_done || m_whole > pos; });
            if (m_abandon)
                return false;
            // Both are copied under one lock, so when done is true, whole is the final length.
            whole = m_whole;
            done = m_done;
        }
        while (pos < whole) {
            if (m_abandon)
                return false;  // a cancelled transfer does not wait for the rest
            size_t want = static_cast<size_t>(std::min<off_t>(whole - pos, static_cast<off_t>(in.size())));
            ssize_t n = ::pread(m_in, &in[0], want, pos);
            if (n < 0 && errno == EINTR)
                continue;
            // Zero means the file is shorter than announced, which counts as a failure.
            if (n <= 0)
                return false;
            pos += n;
            s.next_in = &in[0];
            s.avail_in = static_cast<unsigned>(n);
            if (!pack(BZ_RUN))
                return false;
        }
        if (done)
            return pack(BZ_FINISH);
    }
}
