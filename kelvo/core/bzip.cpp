/*
 * Compresses or decompresses one file into another through wxWidgets streams over plain file
 * descriptors. Data flows in 64 KiB pieces from the source descriptor through the bzip2 filter to
 * a temporary file, which replaces the target only after everything has been written. The
 * descriptor streams keep the errno of a failure and whether the size limit was hit, and Transform
 * builds its error text from these.
 */
#include "kelvo/core/bzip.h"

#include "kelvo/core/bzipinputstream.h"
#include "kelvo/core/bzipoutputstream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kPieceSize = 64 * 1024;

// A file descriptor as a stream of the GUI library, without its logging.
class FdInputStream : public wxInputStream {
public:
    explicit FdInputStream(int fd) : m_fd(fd) {}
    int SavedErrno() const { return m_errno; }

protected:
    size_t OnSysRead(void* buffer, size_t size) override
    {
        for (;;) {
            ssize_t n = ::read(m_fd, buffer, size);
            // A short read is passed on as it is; the caller goes by LastRead.
            if (n > 0)
                return static_cast<size_t>(n);
            if (n == 0) {
                m_lasterror = wxSTREAM_EOF;
                return 0;
            }
            if (errno == EINTR)
                continue;
            // Kept because later calls may change errno before the message is built.
            m_errno = errno;
            m_lasterror = wxSTREAM_READ_ERROR;
            return 0;
        }
    }

private:
    int m_fd;
    int m_errno = 0;
};

// Writes to a file descriptor and refuses any byte past a limit.
class LimitedFdOutputStream : public wxOutputStream {
public:
    LimitedFdOutputStream(int fd, uint64_t limit) : m_fd(fd), m_limit(limit) {}
    bool OverLimit() const { return m_overLimit; }
    int SavedErrno() const { return m_errno; }

protected:
    size_t OnSysWrite(const void* buffer, size_t size) override
    {
        // m_count never passes m_limit, so the subtraction cannot wrap, whereas adding size to the
        // count could. With a limit of 100 and 90 bytes written, a block of 11 is refused whole
        // and one of 10 still fits.
        if (size > m_limit - m_count) {
            m_overLimit = true;
            m_lasterror = wxSTREAM_WRITE_ERROR;
            return 0;
        }
        const char* p = static_cast<const char*>(buffer);
        size_t done = 0;
        while (done < size) {
            // write may take only part of the block, so the loop goes on with the rest.
            ssize_t n = ::write(m_fd, p + done, size - done);
            if (n < 0) {
                if (errno == EINTR)
                    continue;
                m_errno = errno;
                m_lasterror = wxSTREAM_WRITE_ERROR;
                break;
            }
            done += static_cast<size_t>(n);
        }
        m_count += done;
        return done;
    }

private:
    int m_fd;
    uint64_t m_limit;
    uint64_t m_count = 0;
    bool m_overLimit = false;
    int m_errno = 0;
};

// Compares device and inode, so different spellings, symbolic links and hard links of one file
// match. False when either path cannot be examined, as with a target that does not exist yet.
bool SameFile(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev &&
           sa.st_ino == sb.st_ino;
}

// A temporary file beside the target, renamed over it once complete.
struct TempTarget {
    std::string target;
    std::string path;
    int fd = -1;

    bool Open(const std::string& t)
    {
        target = t;
        std::string::size_type slash = t.rfind('/');
        std::string dir = slash == std::string::npos ? std::string() : t.substr(0, slash + 1);
        std::string name = slash == std::string::npos ? t : t.substr(slash + 1);
        // For "out/a.bz2" this is "out/.a.bz2.XXXXXX". Staying in the target's directory keeps
        // both on one file system, which rename needs.
        path = dir + "." + name + ".XXXXXX";
        // mkostemp replaces the X characters in path itself with the name it chose.
        fd = ::mkostemp(&path[0], O_CLOEXEC);
        if (fd < 0)
            path.clear();
        return fd >= 0;
    }
    bool Commit()
    {
        int rc = ::close(fd);
        // Cleared even when close failed, so Discard does not close the descriptor number a second
        // time.
        fd = -1;
        if (rc != 0)
            return false;
        // rename replaces an existing target in one step, so other processes see either the old
        // file or the complete new one.
        return ::rename(path.c_str(), target.c_str()) == 0;
    }
    void Discard()
    {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
        if (!path.empty())
            ::unlink(path.c_str());
        path.clear();
    }
    // Removes the temporary file on every early return. After a successful Commit the name no
    // longer exists, so the unlink finds nothing.
    ~TempTarget() { Discard(); }
};

wxString ErrnoText(const char* what, const std::string& path, int err)
{
    return wxString::Format("%s %s: %s", what, wxString(path.c_str(), wxConvFile), std::strerror(err));
}

}  // namespace

bool CBZip::CompressFile(const wxString& source, const wxString& target, uint64_t maxOutputBytes)
{
    return Transform(true, source, target, maxOutputBytes);
}

bool CBZip::DecompressFile(const wxString& source, const wxString& target, uint64_t maxOutputBytes)
{
    return Transform(false, source, target, maxOutputBytes);
}

bool CBZip::Transform(bool compress, const wxString& sourceName, const wxString& targetName, uint64_t limit)
{
    m_errorText.clear();
    const std::string source(sourceName.fn_str());
    const std::string target(targetName.fn_str());
    // Determined before anything is changed, since a failure must not delete the source when both
    // names lead to it.
    const bool inPlace = SameFile(source, target);
    // Also removes a target left from before the call, so that a failed run cannot be mistaken for
    // a successful one.
    auto fail = [&](const wxString& text) {
        m_errorText = text;
        if (!inPlace)
            ::unlink(target.c_str());
        return false;
    };

    int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return fail(ErrnoText("Cannot open", source, errno));
    // Closes the source on every way out of the function.
    struct InGuard {
        int fd;
        ~InGuard() { ::close(fd); }
    } inGuard{in};

    TempTarget temp;
    if (!temp.Open(target))
        return fail(ErrnoText("Cannot create", target, errno));

    FdInputStream input(in);
    LimitedFdOutputStream output(temp.fd, limit);
    std::vector<char> piece(kPieceSize);
    auto outputFailure = [&]() -> wxString {
        // A refused block sets no errno, so the limit is checked first.
        if (output.OverLimit())
            return wxString::Format("%s would exceed the limit of %llu bytes", wxString(target.c_str(), wxConvFile),
                                    static_cast<unsigned long long>(limit));
        return ErrnoText("Cannot write", target, output.SavedErrno());
    };

    if (compress) {
        wxBZipOutputStream bz(output, kBlockSize);
        if (!bz.IsOk())
            return fail(bz.GetErrorText());
        for (;;) {
            input.Read(piece.data(), piece.size());
            size_t got = input.LastRead();
            if (got > 0) {
                bz.Write(piece.data(), got);
                // If the file stream is still fine, the fault lies in the compressor; otherwise
                // the file stream knows the cause.
                if (!bz.IsOk() || bz.LastWrite() != got)
                    return fail(output.IsOk() ? bz.GetErrorText() : outputFailure());
            }
            // Checked after the piece is written and before the end test, because a failed read
            // also delivers 0 bytes and would pass for the end of the file.
            if (input.GetLastError() == wxSTREAM_READ_ERROR)
                return fail(ErrnoText("Cannot read", source, input.SavedErrno()));
            if (got == 0 || input.Eof())
                break;
        }
        // Close writes out what the compressor still holds, so it has to succeed before the
        // temporary file is committed.
        if (!bz.Close())
            return fail(output.IsOk() ? bz.GetErrorText() : outputFailure());
    } else {
        wxBZipInputStream bz(input);
        if (bz.GetLastError() == wxSTREAM_READ_ERROR)
            return fail(bz.GetErrorText());
        for (;;) {
            bz.Read(piece.data(), piece.size());
            size_t got = bz.LastRead();
            if (got > 0) {
                output.Write(piece.data(), got);
                if (output.LastWrite() != got || !output.IsOk())
                    return fail(outputFailure());
            }
            if (bz.GetLastError() == wxSTREAM_READ_ERROR) {
                // A failed read of the source also surfaces as an error of the filter, so the
                // source is asked first; otherwise the filter's own text is used.
                if (input.GetLastError() == wxSTREAM_READ_ERROR)
                    return fail(ErrnoText("Cannot read", source, input.SavedErrno()));
                return fail(wxString(source.c_str(), wxConvFile) + ": " + bz.GetErrorText());
            }
            if (got == 0)
                break;
        }
    }
    if (!temp.Commit())
        return fail(ErrnoText("Cannot write", target, errno));
    return true;
}
