/*
 * Builds the upload batch one entry at a time and reads it back. AppendMail and AppendFile differ
 * just in the header they make; both hand it as a callback to AppendEntry, which learns the
 * source's length, writes header and bytes, and undoes a failed entry. ReadEntries walks the
 * finished file with ParseHeader, jumping from one header to the next by the byte count. That
 * count is what marks where an entry ends, so it must match the bytes written exactly.
 */
#include "kelvo/transfer/uploadbatch.h"

#include "kelvo/transfer/gatewayprotocol.h"

#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

// Copies length bytes of the file from into the batch; false when the file ends early or a
// read or write fails.
bool CopyBytes(int from, std::FILE* to, long length)
{
    char buf[65536];
    while (length > 0) {
        size_t want = length < static_cast<long>(sizeof buf) ? static_cast<size_t>(length) : sizeof buf;
        ssize_t n = ::read(from, buf, want);
        // A signal that interrupts the read before it gets data is no failure; the same piece is
        // asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        // Zero means the file ended before length bytes, so it shrank after it was measured. Bytes
        // added since then are not copied, because length counts down from the measured size.
        if (n <= 0)
            return false;
        if (std::fwrite(buf, 1, static_cast<size_t>(n), to) != static_cast<size_t>(n))
            return false;
        length -= static_cast<long>(n);
    }
    return true;
}

bool AppendEntry(std::FILE* batch, const std::string& sourcePath,
                 const std::function<std::string(long)>& makeHeader, std::string* headerOut)
{
    int src = ::open(sourcePath.c_str(), O_RDONLY | O_CLOEXEC);
    if (src < 0)
        return false;
    struct stat st;
    if (fstat(src, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(src);
        return false;
    }
    // With the stream's buffer empty, start is a position in the file itself, which ftruncate can
    // cut back to.
    if (std::fflush(batch) != 0) {
        ::close(src);
        return false;
    }
    off_t start = ftello(batch);
    long length = static_cast<long>(st.st_size);
    std::string header = makeHeader(length);
    // The last flush belongs to the test: a full disk may show up only when buffered bytes reach
    // the file.
    bool ok = start >= 0 && std::fputs((header + "\r\n").c_str(), batch) >= 0 &&
              CopyBytes(src, batch, length) && std::fflush(batch) == 0;
    ::close(src);
    if (!ok && start >= 0) {
        // Cut the batch back so a half-written entry cannot shift every entry after it.
        std::fflush(batch);
        // ftruncate leaves the file position alone, so the stream must be moved back too, or the
        // next entry would follow a gap of zero bytes.
        if (ftruncate(fileno(batch), start) == 0)
            fseeko(batch, start, SEEK_SET);
    }
    if (ok && headerOut)
        *headerOut = header;
    return ok;
}

}  // namespace

std::string CUploadBatch::TransferName(const std::string& fileName)
{
    std::string name = fileName;
    for (char& c : name)
        if (c == ' ')
            c = '_';
    return name;
}

std::string CUploadBatch::MailHeader(const std::string& name, long length)
{
    // The name goes in as it is and must hold no blank, since the reader takes the second word as
    // the length.
    return name + " " + std::to_string(length);
}

std::string CUploadBatch::FileHeader(const std::string& fileName, long length,
                                     const std::string& address, const std::string& remote,
                                     const std::string& subject)
{
    return TransferName(fileName) + " " + std::to_string(length) + " email " + address + " " +
           remote + " " + subject;
}

bool CUploadBatch::AppendMail(std::FILE* batch, const std::string& sourcePath,
                              const std::string& name, std::string* header)
{
    return AppendEntry(
        batch, sourcePath, [&](long length) { return MailHeader(name, length); }, header);
}

bool CUploadBatch::AppendFile(std::FILE* batch, const std::string& sourcePath,
                              const std::string& fileName, const std::string& address,
                              const std::string& remote, const std::string& subject,
                              std::string* header)
{
    return AppendEntry(
        batch, sourcePath,
        [&](long length) { return FileHeader(fileName, length, address, remote, subject); },
        header);
}

bool CUploadBatch::ParseHeader(const std::string& line, Entry& entry)
{
    std::string text = line;
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.pop_back();
    // Clears what a reused entry held before. After a failure the header and name are still filled
    // in, with length 0.
    entry = Entry();
    entry.header = text;
    entry.name = CGatewayProtocol::Word(text, 0);
    long length = 0;
    if (entry.name.empty() || !CGatewayProtocol::ParseNumber(CGatewayProtocol::Word(text, 1), length) ||
        length < 0)
        return false;
    entry.length = length;
    entry.isFile = !CGatewayProtocol::Word(text, 2).empty();
    return true;
}

bool CUploadBatch::ReadEntries(const std::string& path, std::vector<Entry>& entries,
                               size_t maxHeader)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    struct stat st;
    if (fstat(fileno(f), &st) != 0) {
        std::fclose(f);
        return false;
    }
    bool ok = true;
    for (;;) {
        std::string line;
        int c;
        // The line may grow to maxHeader + 1 bytes, which leaves room for the CR. A longer one
        // stops here without its LF and is refused below.
        while ((c = std::fgetc(f)) != EOF && c != '\n' && line.size() <= maxHeader)
            line += static_cast<char>(c);
        if (line.empty() && c == EOF)
            break;  // the end of the last entry
        Entry e;
        if (c != '\n' || !ParseHeader(line, e)) {
            ok = false;
            break;
        }
        // For "K1.Mail 5" the header takes 11 bytes with CR LF, so the data starts at 11 and the
        // next header at 16.
        e.dataOffset = static_cast<long>(ftello(f));
        if (fseeko(f, e.length, SEEK_CUR) != 0) {
            ok = false;
            break;
        }
        // Seeking past the end succeeds; the entry is whole only when its last byte exists.
        if (e.dataOffset + e.length > st.st_size) {
            ok = false;
            break;
        }
        entries.push_back(e);
    }
    std::fclose(f);
    return ok;
}
