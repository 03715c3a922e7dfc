/*
 * Edits ini text as a list of lines, so that a change touches just the lines it has to and the
 * rest go back out as they were. Reads take a parsed document from a process-wide cache, which is
 * checked against the file's stamp and refilled when that differs. Writes bypass the cache: under
 * a lock file they read the current bytes, let a callback edit the document and replace the file
 * if the bytes differ. The lock has to come before the read, since an edit of older bytes could
 * undo another writer's entry.
 */
#include "kelvo/core/inibase.h"

#include "kelvo/core/filestamp.h"
#include "kelvo/core/latin1.h"
#include "platform/common/root.h"

#include <wx/string.h>
#include <wx/confbase.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <unordered_map>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kNewLineEnd[] = "\r\n";

bool IsBlank(char c)
{
    return c == ' ' || c == '\t';
}

std::string TrimLeft(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i]))
        ++i;
    return s.substr(i);
}

std::string Trim(const std::string& s)
{
    std::string t = TrimLeft(s);
    while (!t.empty() && IsBlank(t.back()))
        t.pop_back();
    return t;
}

// The lengths are compared first, so a name that is just the start of another, such as User and
// User1, does not match.
bool SameName(const std::string& a, const std::string& b)
{
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// The file as a list of lines, each with the line end it had.
class IniDocument {
public:
    struct Line {
        std::string text;
        std::string end;  // "\r\n", "\n" or "" (last line without a line end)
    };
    enum Kind { Other, Header, Entry };
    struct Parsed {
        Kind kind = Other;
        std::string name;   // section name of a header, key of an entry
        std::string value;  // value of an entry
    };

    // Splits at line feeds and keeps each line's end apart, so that Bytes() gives back the input.
    // "A=1\r\nB=2" becomes A=1 with a CRLF end and B=2 with none; empty input gives no lines.
    explicit IniDocument(const std::string& bytes)
    {
        size_t pos = 0;
        while (pos < bytes.size()) {
            size_t nl = bytes.find('\n', pos);
            Line line;
            if (nl == std::string::npos) {
                line.text = bytes.substr(pos);
                pos = bytes.size();
            } else {
                line.text = bytes.substr(pos, nl - pos);
                line.end = "\n";
                if (!line.text.empty() && line.text.back() == '\r') {
                    line.text.pop_back();
                    line.end = "\r\n";
                }
                pos = nl + 1;
            }
            m_lines.push_back(line);
        }
    }

    std::string Bytes() const
    {
        std::string out;
        for (const Line& l : m_lines)
            out += l.text + l.end;
        return out;
    }

    // Sorts one line into header, entry or other. "  Key = a b " gives the key "Key" and the value
    // "a b ": blanks around the key go, those after the value stay. Blank lines, comments and
    // lines without an equals sign are Other, which lookups pass over.
    static Parsed Parse(const std::string& text)
    {
        Parsed p;
        // A file saved by an editor may start with a UTF-8 byte order mark; it is kept, not read.
        std::string t = TrimLeft(text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? text.substr(3) : text);
        if (t.empty() || t[0] == ';' || t[0] == '#')
            return p;
        if (t[0] == '[') {
            size_t close = t.find(']');
            p.kind = Header;
            // For [All], close is 4 and the name is the 3 characters after the bracket. Without a
            // closing bracket the rest of the line is the name.
            p.name = t.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            return p;
        }
        // The first equals sign splits the line, so a value may contain more of them but a key
        // cannot; StorableKey refuses such keys.
        size_t eq = t.find('=');
        if (eq == std::string::npos)
            return p;
        p.kind = Entry;
        p.name = Trim(t.substr(0, eq));
        p.value = TrimLeft(t.substr(eq + 1));
        return p;
    }

    // Calls fn(index, parsed) for every entry of the section, in file order.
    template <typename Fn>
    void ForEachEntry(const std::string& section, Fn fn) const
    {
        // Entries before the first header belong to no section. A section that appears twice is
        // treated as one, since a second matching header switches inSection on again.
        bool inSection = false;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            Parsed p = Parse(m_lines[i].text);
            if (p.kind == Header)
                inSection = SameName(p.name, section);
            else if (p.kind == Entry && inSection)
                fn(i, p);
        }
    }

    bool Get(const std::string& section, const std::string& key, std::string& value) const
    {
        bool found = false;
        ForEachEntry(section, [&](size_t, const Parsed& p) {
            if (SameName(p.name, key)) {
                value = p.value;  // a repeated key: the last one counts
                found = true;
            }
        });
        return found;
    }

    // A repeated key is listed once, at its first place and in its first spelling.
    std::vector<std::string> Keys(const std::string& section) const
    {
        std::vector<std::string> keys;
        ForEachEntry(section, [&](size_t, const Parsed& p) {
            for (const std::string& k : keys) {
                if (SameName(k, p.name))
                    return;
            }
            keys.push_back(p.name);
        });
        return keys;
    }

    // Changes the last line that has the key, because that is the one Get returns, and keeps the
    // spelling found there. A missing section is first appended at the end of the file.
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        size_t last = npos, lastOfKey = npos;
        std::string spelling = key;
        ForEachEntry(section, [&](size_t i, const Parsed& p) {
            last = i;
            if (SameName(p.name, key)) {
                lastOfKey = i;
                spelling = p.name;
            }
        });
        if (lastOfKey != npos) {
            m_lines[lastOfKey].text = spelling + "=" + value;
            return;
        }
        // In the lines [A], x=1, [B], y=2 a new key for A has last = 1 and goes in at index 2,
        // before [B]. A section without entries takes it right after its header.
        size_t at = last != npos ? last : HeaderOf(section);
        if (at == npos) {
            Insert(m_lines.size(), "[" + section + "]");
            at = m_lines.size() - 1;
        }
        Insert(at + 1, key + "=" + value);
    }

    // Removes repeated lines of the key too; if just the last went, an earlier one would become
    // the value that Get returns. When no other entry is left, the section's headers go as well,
    // while comment lines under them stay.
    bool Delete(const std::string& section, const std::string& key)
    {
        // Indexes are collected first and the lines dropped afterwards, since erasing during
        // ForEachEntry would shift the indexes still to come.
        std::vector<size_t> doomed;
        size_t left = 0;
        ForEachEntry(section, [&](size_t i, const Parsed& p) {
            if (SameName(p.name, key))
                doomed.push_back(i);
            else
                ++left;
        });
        if (doomed.empty())
            return false;
        if (left == 0) {
            for (size_t i = 0; i < m_lines.size(); ++i) {
                Parsed p = Parse(m_lines[i].text);
                if (p.kind == Header && SameName(p.name, section))
                    doomed.push_back(i);
            }
        }
        std::vector<Line> kept;
        for (size_t i = 0; i < m_lines.size(); ++i) {
            bool drop = false;
            for (size_t d : doomed)
                drop = drop || d == i;
            if (!drop)
                kept.push_back(m_lines[i]);
        }
        m_lines.swap(kept);
        return true;
    }

private:
    static const size_t npos = static_cast<size_t>(-1);

    size_t HeaderOf(const std::string& section) const
    {
        for (size_t i = 0; i < m_lines.size(); ++i) {
            Parsed p = Parse(m_lines[i].text);
            if (p.kind == Header && SameName(p.name, section))
                return i;
        }
        return npos;
    }

    void Insert(size_t at, const std::string& text)
    {
        // Without this the new text would join a last line that has no end: B=2 added after A=1
        // would give A=1B=2.
        if (at > 0 && m_lines[at - 1].end.empty())
            m_lines[at - 1].end = kNewLineEnd;
        Line line;
        line.text = text;
        line.end = kNewLineEnd;
        m_lines.insert(m_lines.begin() + static_cast<long>(at), line);
    }

    std::vector<Line> m_lines;
};

// The parsed files, shared by every reader in the process and read again only when the file
// changed (CFileStamp).
struct CachedFile {
    CFileStamp stamp;
    int64_t readAt;  // wall clock before the file was looked at
    // Shared and const, so a reader can go on using its document after the cache entry is replaced
    // or erased.
    std::shared_ptr<const IniDocument> doc;
};

// Held around each use of Cache(), but not while a file is read or parsed.
std::mutex g_cacheLock;
std::unordered_map<std::string, CachedFile>& Cache()
{
    // Allocated once and not freed, so code that runs while static objects are destroyed can still
    // use the map.
    static auto* cache = new std::unordered_map<std::string, CachedFile>;
    return *cache;
}

void Forget(const std::string& path)
{
    std::lock_guard<std::mutex> hold(g_cacheLock);
    Cache().erase(path);
}

// A missing or unreadable file reads as empty.
std::shared_ptr<const IniDocument> Load(const std::string& path)
{
    const int64_t start = CFileStamp::WallClockNs();
    CFileStamp stamp;
    // The stamp is taken before the bytes are read. A change in between leaves the new bytes under
    // the old stamp, so the next look finds a difference and reads again.
    if (!stamp.Take(path)) {
        Forget(path);
        return std::make_shared<const IniDocument>(std::string());
    }
    {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        auto it = Cache().find(path);
        // An equal stamp is not enough: a write soon after the read could leave the same times, so
        // the stamp must also have been settled when the file was read.
        if (it != Cache().end() && it->second.stamp == stamp && stamp.IsSettledAt(it->second.readAt))
            return it->second.doc;
    }
    std::string bytes;
    if (!platform::ReadFile(path, bytes)) {
        Forget(path);
        return std::make_shared<const IniDocument>(std::string());
    }
    auto doc = std::make_shared<const IniDocument>(bytes);
    std::lock_guard<std::mutex> hold(g_cacheLock);
    Cache()[path] = CachedFile{stamp, start, doc};
    return doc;
}

bool HasAny(const char* text, const char* chars)
{
    return std::strpbrk(text, chars) != nullptr;
}

// A closing bracket would end the name early when Parse reads the header back, and a line break
// would split the header in two.
bool StorableSection(const char* s)
{
    return s && *s && !HasAny(s, "\r\n]") && Trim(s) == s;
}

// A first character of [, ; or # would make Parse take the line for a header or a comment, and
// blanks around the key would be trimmed off, so the entry could not be found again under its
// name.
bool StorableKey(const char* s)
{
    return s && *s && !HasAny(s, "\r\n=") && Trim(s) == s && *s != '[' && *s != ';' && *s != '#';
}

// Holds the exclusive write lock of one ini file: a lock file beside it, so the lock outlives
// the renames that replace the file.
class WriteLock {
public:
    // For spool/Kelvo.Ini the lock file is spool/.Kelvo.Ini.lock. A path without a slash uses the
    // working directory, and a slash at position 0 the root.
    explicit WriteLock(const std::string& path) : m_fd(-1)
    {
        std::string::size_type slash = path.find_last_of('/');
        std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
        std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        std::string lockPath = (slash == 0 ? std::string() : dir) + "/." + name + ".lock";
        // flock belongs to the open file, and each WriteLock opens it anew, so two threads exclude
        // each other just as two processes do. O_CLOEXEC keeps a program started meanwhile from
        // inheriting the lock.
        m_fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~WriteLock()
    {
        if (m_fd >= 0)
            close(m_fd);  // releases the lock
    }
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd;
};

std::string ExpandEnvVars(const std::string& value)
{
    // Values without a dollar sign or backslash skip the conversion to wxString and back.
    if (value.find_first_of("$\\") == std::string::npos)
        return value;
    return ToLatin1(wxExpandEnvVars(FromLatin1(value)));
}

// One locked read-modify-write of the file: change edits the document and says whether
// anything is to be written at all.
bool UpdateFile(const std::string& path, const std::function<bool(IniDocument&)>& change)
{
    struct stat st;
    bool exists = stat(path.c_str(), &st) == 0;
    // A folder or device is refused before WriteLock would create a lock file beside it.
    if (exists && !S_ISREG(st.st_mode))
        return false;

    WriteLock lock(path);
    if (!lock.Held())
        return false;
    // Looked at again under the lock, because another writer may have created or replaced the file
    // during the wait. The mode given to the new file comes from this call.
    exists = stat(path.c_str(), &st) == 0;
    std::string before;
    // Treating an unreadable file as empty, as Load does, would here replace its contents with the
    // new entry alone.
    if (exists && !platform::ReadFile(path, before))
        return false;
    IniDocument doc(before);
    if (!change(doc))
        return false;
    std::string after = doc.Bytes();
    // Setting a value that is already there succeeds without a write.
    if (exists && after == before)
        return true;
    // Readers in this process see the write at once, whatever the file's times say.
    Forget(path);
    bool written = platform::WriteFileAtomic(path, after, exists ? (st.st_mode & 07777) : 0644);
    // A reader may have cached the old contents after the first Forget and before the rename, so
    // the entry is dropped once more.
    Forget(path);
    return written;
}

}  // namespace

CIniBase::CIniBase(const std::string& path) : m_path(path) {}

CIniBase::~CIniBase() = default;

bool CIniBase::WriteProfileString(const char* section, const char* key, const char* value,
                                  const char*)
{
    // A null value passes and leads to the delete below; an empty one is stored as "key=".
    if (!StorableSection(section) || !StorableKey(key) || (value && HasAny(value, "\r\n")))
        return false;
    return UpdateFile(m_path, [&](IniDocument& doc) {
        if (value) {
            doc.Set(section, key, value);
            return true;
        }
        return doc.Delete(section, key);
    });
}

bool CIniBase::WriteProfileEntries(const char* section,
                                   const std::vector<std::pair<std::string, std::string>>& entries)
{
    if (!StorableSection(section))
        return false;
    // Checking the whole list before the file is touched makes the call all or nothing. A
    // std::string can hold a NUL, at which the C-string checks stop, hence the separate tests and
    // the explicit length 3 that keeps the NUL in the set.
    for (const auto& e : entries) {
        if (!StorableKey(e.first.c_str()) || e.first.find('\0') != std::string::npos ||
            e.second.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
            return false;
    }
    return UpdateFile(m_path, [&](IniDocument& doc) {
        for (const auto& e : entries)
            doc.Set(section, e.first, e.second);
        return true;
    });
}

int CIniBase::GetProfileString(const char* section, const char* key, const char* def,
                               char* buffer, int size, const char*)
{
    if (!buffer || size <= 0)
        return 0;
    // Keeps the document alive for the whole call, even if another thread drops it from the cache
    // meanwhile.
    std::shared_ptr<const IniDocument> loaded = Load(m_path);
    const IniDocument& doc = *loaded;
    if (!key) {
        std::memset(buffer, 0, static_cast<size_t>(size));
        int used = 0;
        for (const std::string& name : doc.Keys(section ? section : "")) {
            if (static_cast<long>(name.size()) + used >= size)
                break;
            std::memcpy(buffer + used, name.data(), name.size());
            used += static_cast<int>(name.size()) + 2;
        }
        return used;
    }
    std::string value;
    if (!doc.Get(section ? section : "", key, value))
        value = def ? def : "";
    // The default is expanded just like a stored value.
    value = ExpandEnvVars(value);
    // One byte is kept for the terminator: with size 4 the value abcdef is stored as abc and the
    // result is 4.
    size_t n = value.size() < static_cast<size_t>(size - 1) ? value.size() : static_cast<size_t>(size - 1);
    std::memcpy(buffer, value.data(), n);
    buffer[n] = '\0';
    return static_cast<int>(n) + 1;
}

// Gives at most 8,191 bytes of the value. With a null key, out receives just the first key name,
// as the copy stops at the first zero byte.
int CIniBase::ReadProfileString(const char* section, const char* key, const char* def,
                                std::string& out, const char*)
{
    std::vector<char> buffer(8192);
    int result = GetProfileString(section, key, def, buffer.data(), static_cast<int>(buffer.size()));
    out.assign(buffer.data());
    return result;
}

int CIniBase::GetProfileInt(const char* section, const char* key, int def, const char*)
{
    std::string value;
    // Works on the raw value, so environment variables are not expanded here, unlike in
    // GetProfileString.
    if (!section || !key || !ReadRawValue(section, key, value) || value.empty())
        return def;
    errno = 0;
    char* end = nullptr;
    long number = std::strtol(value.c_str(), &end, 10);
    // The whole value has to be a number: 25x gives the default, and so does 25 followed by a
    // blank, since Parse keeps trailing blanks. 3000000000 exceeds INT_MAX and gives the default
    // too.
    if (errno != 0 || *end != '\0' || end == value.c_str() || number < INT_MIN || number > INT_MAX)
        return def;
    return static_cast<int>(number);
}

std::vector<std::string> CIniBase::ReadIniSectionKeys(const std::string& section,
                                                      const std::string& path)
{
    CIniBase ini(path);
    std::vector<char> buffer(16384);
    int used = ini.GetProfileString(section.c_str(), nullptr, "", buffer.data(),
                                    static_cast<int>(buffer.size()));
    std::vector<std::string> keys;
    // The names A and BC arrive as A, 0, 0, B, C, 0, 0 with used = 7. pos runs 0, 2, 3, 6, 7: the
    // second zero after a name reads as an empty string and is skipped.
    for (int pos = 0; pos < used;) {
        std::string name(buffer.data() + pos);
        if (!name.empty())
            keys.push_back(name);
        pos += static_cast<int>(name.size()) + 1;
    }
    return keys;
}

bool CIniBase::ReadRawValue(const std::string& section, const std::string& key,
                            std::string& value) const
{
    return Load(m_path)->Get(section, key, value);
}
