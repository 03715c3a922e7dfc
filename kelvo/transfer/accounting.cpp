/*
 * Writes the usage and connection rows to the spool folder and cuts the files back when they have
 * grown too long. A row is built as text first and then appended under the lock of its file. Usage
 * rows go through a file kept open between calls, while connection rows open and close theirs each
 * time. A trim replaces a file by renaming a new one over it, so the open file is checked by
 * device and inode before each usage row.
 */
#include "kelvo/transfer/accounting.h"

#include "kelvo/core/init.h"

#include <atomic>
#include <cstdio>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// With a lock for each file, a long trim of one does not hold up rows for the other.
std::mutex g_usageLock;
std::mutex g_connectionLock;
// Atomic because the clock may be set on one thread while another stamps a row.
std::atomic<time_t (*)()> g_clock{nullptr};

// A file kept open between appends (a session writes a row for every mail it sends or
// delivers). Before each row the path must still name the open file: a trim, a removal or
// another spool folder makes the next row open the file again.
struct OpenFile {
    std::string path;
    std::FILE* f = nullptr;
    dev_t dev = 0;
    ino_t ino = 0;

    void Close()
    {
        if (f)
            std::fclose(f);
        // Clearing the pointer makes a second Close harmless and tells AppendKeepingOpen to open
        // again.
        f = nullptr;
    }
    bool StillNames(const std::string& p) const
    {
        struct stat st;
        // The path alone is not enough: after a rename the same name belongs to another inode. A
        // file that is gone fails the stat and counts as changed.
        return p == path && stat(p.c_str(), &st) == 0 && st.st_dev == dev && st.st_ino == ino;
    }
    bool Open(const std::string& p)
    {
        f = std::fopen(p.c_str(), "abe");
        struct stat st;
        // Asks the open descriptor, not the path, so the identity kept is that of the file really
        // being written.
        if (f && fstat(fileno(f), &st) != 0)
            Close();
        if (!f)
            return false;
        path = p;
        dev = st.st_dev;
        ino = st.st_ino;
        return true;
    }
};

OpenFile g_usageFile;  // guarded by g_usageLock

std::string Stamp(time_t when, const char* format)
{
    std::tm local;
    localtime_r(&when, &local);
    char text[64];
    // A result that does not fit the buffer has length 0 and gives an empty string. The longest
    // format used here yields 23 characters.
    size_t n = std::strftime(text, sizeof text, format, &local);
    return std::string(text, n);
}

std::string WithoutQuotes(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    // A quote inside a field would end it early, so Re: "plan" is written as Re: plan. Commas may
    // stay because the fields are quoted.
    for (char c : text)
        if (c != '"')
            out += c;
    return out;
}

void Append(const std::string& path, const std::string& line, std::mutex& lock)
{
    std::lock_guard<std::mutex> hold(lock);
    std::FILE* f = std::fopen(path.c_str(), "ab");
    if (!f)
        return;
    std::fwrite(line.data(), 1, line.size(), f);
    std::fclose(f);
}

// Appends through the open file; the row is in the file when this returns, as with Append.
void AppendKeepingOpen(const std::string& path, const std::string& line, std::mutex& lock,
                       OpenFile& file)
{
    // Held over the check, the reopening and the write, so a trim cannot close the file between
    // them.
    std::lock_guard<std::mutex> hold(lock);
    if (file.f && !file.StillNames(path))
        file.Close();
    if (!file.f && !file.Open(path))
        return;
    // A short write or a failed flush closes the file, so the next row starts with a newly opened
    // one.
    bool ok = std::fwrite(line.data(), 1, line.size(), file.f) == line.size();
    if (std::fflush(file.f) != 0 || !ok)
        file.Close();
}

long FileLength(const std::string& path)
{
    struct stat st;
    // A missing file gives -1, which is below the limit, so there is nothing to trim.
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

// Reads one line without its line end (LF, or CR LF); false at the end of the file.
bool ReadTextLine(std::FILE* f, std::string& line)
{
    line.clear();
    int c;
    bool any = false;
    while ((c = std::getc(f)) != EOF) {
        // Tells an empty line from the end of the file, and lets a last line without a line end
        // still be returned.
        any = true;
        if (c == '\n')
            break;
        line += static_cast<char>(c);
    }
    if (!line.empty() && line.back() == '\r' && c == '\n')
        line.pop_back();
    return any;
}

void Trim(const std::string& path, std::mutex& lock, OpenFile* open = nullptr)
{
    // The lock is released before the length is read, so a row may open the file again in between.
    // That does no harm: after the rename StillNames sees another inode and the row after it
    // reopens.
    if (open) {
        std::lock_guard<std::mutex> hold(lock);
        open->Close();
    }
    if (FileLength(path) <= CAccounting::TrimAbove)
        return;
    std::lock_guard<std::mutex> hold(lock);
    std::FILE* in = std::fopen(path.c_str(), "rb");
    std::string tmp = path + ".tmp";
    std::FILE* out = in ? std::fopen(tmp.c_str(), "wb") : nullptr;
    if (!out) {
        if (in)
            std::fclose(in);
        return;
    }
    std::string line;
    long dropped = 0;
    // Whole lines are dropped and their line ends are not counted. With lines of 100 characters
    // the limit of 5242880 is reached after 52429 lines, so the kept part starts at a row.
    while (dropped < CAccounting::KeepAfter && ReadTextLine(in, line))
        dropped += static_cast<long>(line.size());
    bool ok = true;
    while (ok && ReadTextLine(in, line)) {
        line += "\r\n";
        ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();
    }
    // ReadTextLine returns false for a read error as well as for the end, hence the ferror test.
    // The data is synced before the rename so that the name never points to rows not yet on disk.
    ok = ok && !std::ferror(in) && std::fflush(out) == 0 && fsync(fileno(out)) == 0;
    std::fclose(in);
    // The close stands first so that it runs even after an earlier failure.
    ok = std::fclose(out) == 0 && ok;
    // The trimmed file replaces the old one in one step; a failed trim leaves the old file.
    if (!ok || std::rename(tmp.c_str(), path.c_str()) != 0)
        std::remove(tmp.c_str());
}

}  // namespace

std::string CAccounting::UsagePath()
{
    // The folder is asked for on each call, so a changed spool folder applies from the next row
    // on.
    return CInit::GetSpoolDir() + "/usage.csv";
}

std::string CAccounting::ConnectionPath()
{
    return CInit::GetSpoolDir() + "/connection.csv";
}

void CAccounting::SetClock(time_t (*clock)())
{
    g_clock = clock;
}

time_t CAccounting::Now()
{
    // Copied once, so the test and the call use the same pointer even if SetClock runs between
    // them.
    time_t (*clock)() = g_clock;
    return clock ? clock() : std::time(nullptr);
}

std::string CAccounting::UsageLine(const CUsageRow& row, time_t when)
{
    return Stamp(when, "\"%d-%m-%Y\",\"%H:%M:%S\"") + ",\"" + (row.received ? "Recv" : "Send") +
           "\",\"" + WithoutQuotes(row.first) + "\",\"" + WithoutQuotes(row.second) + "\",\"" +
           std::to_string(row.size) + "\",\"" + WithoutQuotes(row.subject) + "\"\r\n";
}

std::string CAccounting::ConnectionLine(time_t start, time_t end)
{
    // An end before the start, as after a clock change, counts as no time. Hours do not wrap into
    // days: 90061 seconds become 25:01:01.
    long seconds = end > start ? static_cast<long>(end - start) : 0;
    char duration[48];
    std::snprintf(duration, sizeof duration, "\"%02ld:%02ld:%02ld\"", seconds / 3600,
                  seconds / 60 % 60, seconds % 60);
    return Stamp(start, "\"%d-%m-%Y\",\"%H:%M:%S\"") + "," + Stamp(end, "\"%H:%M:%S\"") + "," +
           duration + "\n";
}

void CAccounting::AppendUsage(const CUsageRow& row)
{
    // The time is taken before the lock, so a row that has to wait keeps the time at which it was
    // asked for.
    AppendKeepingOpen(UsagePath(), UsageLine(row, Now()), g_usageLock, g_usageFile);
}

void CAccounting::AppendConnection(time_t start)
{
    Append(ConnectionPath(), ConnectionLine(start, Now()), g_connectionLock);
}

void CAccounting::TrimUsageLog()
{
    Trim(UsagePath(), g_usageLock, &g_usageFile);
}

void CAccounting::TrimConnectionLog()
{
    Trim(ConnectionPath(), g_connectionLock);
}
