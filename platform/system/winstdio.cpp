/*
 * Opens C streams with Windows text translation by putting stdio on custom callbacks through
 * fopencookie. WinFopen checks the mode and maps the path; binary modes go straight to fopen,
 * while text modes get a reader that holds the whole translated file in memory or a writer that
 * translates each buffer stdio hands it. The stream owns its cookie, which the close callback
 * frees.
 */
#include "platform/system/winstdio.h"

#include "platform/common/root.h"
#include "platform/system/folders.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

struct TextReader {
    std::string data;
    size_t pos = 0;
};

ssize_t ReadText(void* cookie, char* buffer, size_t size)
{
    auto* reader = static_cast<TextReader*>(cookie);
    // pos stays within the data, since SeekText clamps it, so the subtraction cannot wrap; at the
    // end n is 0, which stdio takes as end of file.
    size_t n = std::min(size, reader->data.size() - reader->pos);
    std::memcpy(buffer, reader->data.data() + reader->pos, n);
    reader->pos += n;
    return static_cast<ssize_t>(n);
}

int SeekText(void* cookie, off64_t* offset, int whence)
{
    auto* reader = static_cast<TextReader*>(cookie);
    off64_t base = whence == SEEK_SET ? 0
                   : whence == SEEK_CUR ? static_cast<off64_t>(reader->pos)
                                        : static_cast<off64_t>(reader->data.size());
    off64_t target = base + *offset;
    if (target < 0) {
        errno = EINVAL;
        return -1;
    }
    // A target past the end stops at the end, and stdio learns the resulting position through
    // *offset.
    reader->pos = std::min(static_cast<size_t>(target), reader->data.size());
    *offset = static_cast<off64_t>(reader->pos);
    return 0;
}

int CloseText(void* cookie)
{
    delete static_cast<TextReader*>(cookie);
    return 0;
}

struct TextWriter {
    int fd = -1;
};

ssize_t WriteText(void* cookie, const char* buffer, size_t size)
{
    auto* writer = static_cast<TextWriter*>(cookie);
    std::string out;
    out.reserve(size + size / 8);
    for (size_t i = 0; i < size; i++) {
        if (buffer[i] == '\n')
            out += '\r';
        out += buffer[i];
    }
    if (!platform::WriteAll(writer->fd, out.data(), out.size()))
        return -1;
    // Returns the count of bytes taken from stdio, not the count written: "a\nb" puts 4 bytes in
    // the file but returns 3.
    return static_cast<ssize_t>(size);
}

int CloseWriter(void* cookie)
{
    auto* writer = static_cast<TextWriter*>(cookie);
    int result = ::close(writer->fd);
    delete writer;
    return result;
}

FILE* OpenTextReader(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    std::string raw;
    bool read = platform::ReadAll(fd, raw);
    // Saved because close may overwrite errno before the caller sees the read error.
    int saved = errno;
    ::close(fd);
    if (!read) {
        errno = saved;
        return nullptr;
    }
    auto* reader = new TextReader;
    reader->data.reserve(raw.size());
    for (size_t i = 0; i < raw.size(); i++) {
        // Only the CR directly before an LF is dropped: CR CR LF becomes CR LF.
        if (raw[i] == '\r' && i + 1 < raw.size() && raw[i + 1] == '\n')
            continue;
        reader->data += raw[i];
    }
    cookie_io_functions_t io{ReadText, nullptr, SeekText, CloseText};
    FILE* file = fopencookie(reader, "r", io);
    if (!file)
        delete reader;
    return file;
}

FILE* OpenTextWriter(const std::string& path, bool append)
{
    int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0)
        return nullptr;
    auto* writer = new TextWriter;
    writer->fd = fd;
    cookie_io_functions_t io{nullptr, WriteText, nullptr, CloseWriter};
    FILE* file = fopencookie(writer, append ? "a" : "w", io);
    if (!file) {
        ::close(fd);
        delete writer;
    }
    return file;
}

}  // namespace

extern "C" FILE* WinFopen(const char* path, const char* mode)
{
    // strchr also finds the terminating NUL, so an empty mode needs its own test.
    if (!path || !mode || !*mode || !std::strchr("rwa", mode[0])) {
        errno = EINVAL;
        return nullptr;
    }
    std::string host = platform::system::HostPath(path);
    // Tested before "+", so "r+b" is accepted while "r+" is refused below.
    if (std::strchr(mode, 'b'))
        return std::fopen(host.c_str(), mode);
    if (std::strchr(mode, '+')) {
        errno = EINVAL;
        return nullptr;
    }
    if (mode[0] == 'r')
        return OpenTextReader(host);
    return OpenTextWriter(host, mode[0] == 'a');
}
