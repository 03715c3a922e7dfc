/*
 * Reads and writes "key=value" entries under "[section]" headings in the win.ini of the Windows
 * folder. Both exported functions load the whole file with ReadLines and sort its lines out with
 * SectionOf and EntryOf. A write holds ProfileLock from before the read until WriteLines has
 * replaced the file, so that one writer does not undo another's change. Readers take no lock: the
 * file is replaced by a rename, so they open either the old file or the new one.
 */
#include "platform/system/profile.h"

#include "platform/common/root.h"
#include "platform/system/folders.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::system {

namespace {

// The line end is kept apart so that WriteLines can put untouched lines back as they were, even in
// a file with mixed line ends.
struct Line {
    std::string text;  // without its line end
    std::string end;   // "\r\n", "\n" or "" (last line)
};

std::string Trim(const std::string& s)
{
    size_t a = s.find_first_not_of(" \t");
    if (a == std::string::npos)
        return "";
    size_t b = s.find_last_not_of(" \t");
    return s.substr(a, b - a + 1);
}

// Blanks around the name and text after the bracket are ignored: " [ fonts ] x" gives "fonts".
// name changes only when the result is true.
bool SectionOf(const std::string& line, std::string& name)
{
    std::string t = Trim(line);
    if (t.size() < 2 || t[0] != '[')
        return false;
    size_t close = t.find(']');
    if (close == std::string::npos)
        return false;
    name = Trim(t.substr(1, close - 1));
    return true;
}

// The first '=' splits the line, so "a=b=c" gives "a" and "b=c". One pair of matching quotes is
// removed after trimming, which lets a quoted value keep its outer blanks.
bool EntryOf(const std::string& line, std::string& key, std::string& value)
{
    size_t eq = line.find('=');
    std::string t = Trim(line);
    if (eq == std::string::npos || t.empty() || t[0] == ';')
        return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    if (value.size() >= 2 && (value[0] == '"' || value[0] == '\'') && value.back() == value[0])
        value = value.substr(1, value.size() - 2);
    return !key.empty();
}

std::vector<Line> ReadLines(const std::string& path)
{
    std::vector<Line> lines;
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened counts as empty: a reader then gets the default, and the first
    // write creates the file.
    if (!in)
        return lines;
    std::stringstream buffer;
    buffer << in.rdbuf();
    std::string all = buffer.str();
    size_t at = 0;
    while (at < all.size()) {
        size_t nl = all.find('\n', at);
        Line line;
        if (nl == std::string::npos) {
            line.text = all.substr(at);
            at = all.size();
        } else {
            line.text = all.substr(at, nl - at);
            line.end = "\n";
            at = nl + 1;
        }
        // The split above was at "\n" only, so the "\r" moves to the line end here: "a=1\r\nb=2"
        // gives "a=1" with "\r\n" and "b=2" with "".
        if (!line.text.empty() && line.text.back() == '\r') {
            line.text.pop_back();
            line.end = "\r" + line.end;
        }
        lines.push_back(line);
    }
    return lines;
}

bool Same(const std::string& a, const std::string& b)
{
    return strcasecmp(a.c_str(), b.c_str()) == 0;
}

// Holds the profile's lock file for one read-change-write.
class ProfileLock {
public:
    ProfileLock()
    {
        // The lock has a file of its own because WriteLines replaces win.ini, and a lock on that
        // would stay with the replaced file. O_CLOEXEC keeps a program started meanwhile from
        // holding the lock on.
        m_fd = ::open(RootPath("win.ini.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0 && errno == EINTR) {
            }
        }
    }
    ~ProfileLock()
    {
        // Closing the descriptor also releases the lock.
        if (m_fd >= 0)
            ::close(m_fd);
    }
    // A copy would close the same descriptor a second time.
    ProfileLock(const ProfileLock&) = delete;
    ProfileLock& operator=(const ProfileLock&) = delete;
    bool Held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

bool WriteLines(const std::string& path, const std::vector<Line>& lines)
{
    std::string all;
    for (const Line& line : lines)
        all += line.text + line.end;
    // The temporary file lies beside the target because rename cannot cross file systems; the
    // process id keeps the names of different processes apart.
    std::string temp = path + ".tmp" + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < all.size()) {
        // One write may take only part of the data, so the loop goes on from done.
        ssize_t n = ::write(fd, all.data() + done, all.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the name does not come to stand for a file whose
    // contents have not reached the disk.
    bool ok = done == all.size() && ::fsync(fd) == 0;
    // close stands first so that it runs even when ok is already false.
    ok = ::close(fd) == 0 && ok;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    return true;
}

// Each name ends in a zero and one more zero ends the list: "a" and "bc" take 6 bytes and return
// 5. The copy stops at the first name that does not fit whole, so with size 5 only "a" is written
// and 2 returned.
DWORD CopyList(const std::vector<std::string>& names, LPSTR out, DWORD size)
{
    if (!out || size == 0)
        return 0;
    if (size < 2) {
        out[0] = '\0';
        return 0;
    }
    DWORD at = 0;
    for (const std::string& name : names) {
        if (at + name.size() + 1 > size - 1)
            break;
        std::memcpy(out + at, name.c_str(), name.size() + 1);
        at += static_cast<DWORD>(name.size() + 1);
    }
    out[at] = '\0';
    // An empty list still needs two zeros, as no name has supplied the first.
    if (at == 0 && size >= 2)
        out[1] = '\0';
    return at;
}

}  // namespace

std::string ProfilePath()
{
    return HostPath(WindowsFolder() + "\\win.ini");
}

}  // namespace platform::system

using namespace platform::system;

extern "C" DWORD GetProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpDefault, LPSTR lpReturnedString,
                                   DWORD nSize)
{
    std::vector<Line> lines = ReadLines(ProfilePath());
    std::vector<std::string> names;
    std::string current, key, value, found;
    bool inSection = false, have = false;
    for (const Line& line : lines) {
        if (SectionOf(line.text, current)) {
            // Set afresh at each heading, so the entries of a section that occurs twice are read
            // from both places; the first matching key wins.
            inSection = lpAppName && Same(current, lpAppName);
            if (!lpAppName) {
                // Section names are listed once, in the spelling met first. Key names are not
                // checked for repeats.
                bool seen = false;
                for (const std::string& n : names)
                    seen = seen || Same(n, current);
                if (!seen)
                    names.push_back(current);
            }
            continue;
        }
        if (!inSection || !EntryOf(line.text, key, value))
            continue;
        if (!lpKeyName) {
            names.push_back(key);
        } else if (!have && Same(key, lpKeyName)) {
            found = value;
            have = true;
        }
    }
    if (!lpAppName || !lpKeyName)
        return CopyList(names, lpReturnedString, nSize);
    // The default is trimmed like a stored value, but its quotes stay.
    if (!have)
        found = Trim(lpDefault ? lpDefault : "");
    if (!lpReturnedString || nSize == 0)
        return 0;
    // A long value is cut: "12345" with nSize 4 gives "123" and returns 3.
    size_t n = std::min<size_t>(found.size(), nSize - 1);
    std::memcpy(lpReturnedString, found.data(), n);
    lpReturnedString[n] = '\0';
    return static_cast<DWORD>(n);
}

extern "C" BOOL WriteProfileStringA(LPCSTR lpAppName, LPCSTR lpKeyName, LPCSTR lpString)
{
    if (!lpAppName)
        return FALSE;
    std::string section = Trim(lpAppName);
    std::string keyName = lpKeyName ? Trim(lpKeyName) : "";
    std::string text = lpString ? lpString : "";
    // Refuses what would read back as something else: a "]" ends the heading early, a "=" in the
    // key moves the split, a line break starts a new line, and a leading "[" or ";" makes the
    // entry a heading or a comment.
    if (section.empty() || section.find_first_of("]\r\n") != std::string::npos ||
        (lpKeyName && (keyName.empty() || keyName.find_first_of("=\r\n") != std::string::npos ||
                       keyName[0] == '[' || keyName[0] == ';')) ||
        text.find_first_of("\r\n") != std::string::npos)
        return FALSE;
    // The folder must exist before the lock's holder can create the temporary file in it.
    if (!platform::system::MakeSystemFolders())
        return FALSE;
    ProfileLock lock;
    if (!lock.Held())
        return FALSE;
    std::string path = ProfilePath();
    std::vector<Line> lines = ReadLines(path);
    // The section's heading and the line after its last entry.
    long heading = -1;
    size_t sectionEnd = lines.size();
    long entry = -1;
    std::string current, key, value;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (SectionOf(lines[i].text, current)) {
            // Any further heading ends the section, even one of the same name.
            if (heading >= 0) {
                sectionEnd = i;
                break;
            }
            if (Same(current, section))
                heading = static_cast<long>(i);
            continue;
        }
        // Without a key name keyName is "", which EntryOf never yields, so entry stays -1.
        if (heading >= 0 && EntryOf(lines[i].text, key, value) && entry < 0 && Same(key, keyName))
            entry = static_cast<long>(i);
    }
    if (!lpKeyName) {
        // Nothing to remove counts as success, and the file is not rewritten.
        if (heading < 0)
            return TRUE;
        // Everything up to the next heading goes, comments and blank lines included.
        lines.erase(lines.begin() + heading, lines.begin() + static_cast<long>(sectionEnd));
    } else if (!lpString) {
        if (entry < 0)
            return TRUE;
        lines.erase(lines.begin() + entry);
    } else if (entry >= 0) {
        // The loop above went on to later lines and overwrote key, so the entry is parsed again.
        // Its key keeps the spelling in the file, not the caller's.
        EntryOf(lines[static_cast<size_t>(entry)].text, key, value);
        lines[static_cast<size_t>(entry)].text = key + "=" + text;
    } else {
        // Without a line end on the last line, the new text would be joined to it.
        if (!lines.empty() && lines.back().end.empty())
            lines.back().end = "\r\n";
        if (heading < 0) {
            lines.push_back({"[" + section + "]", "\r\n"});
            sectionEnd = lines.size();
        } else {
            // After the section's last non-blank line.
            while (sectionEnd > static_cast<size_t>(heading) + 1 && Trim(lines[sectionEnd - 1].text).empty())
                --sectionEnd;
        }
        // With the heading at 0, entries at 1 and 2, a blank line at 3 and the next heading at 4,
        // sectionEnd drops from 4 to 3: the entry goes in before the blank line, which still parts
        // the sections.
        lines.insert(lines.begin() + static_cast<long>(sectionEnd), {keyName + "=" + text, "\r\n"});
    }
    return WriteLines(path, lines) ? TRUE : FALSE;
}
