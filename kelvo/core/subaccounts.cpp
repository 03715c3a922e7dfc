/*
 * Keeps the sub-account passwords in a map and moves them to and from an archive file in which the
 * values are sealed. Changes stay in memory until Save. Load shares one process-wide copy of the
 * table last read, guarded by a mutex and reused while the file's stamp still matches; Save drops
 * that copy. The message functions need only keys: GetMailboxDir turns a checked key into a
 * folder, and a new file is written there. ParseAddressList fills a table from text through Add,
 * so imported rows meet the same checks as single ones.
 */
#include "kelvo/core/subaccounts.h"

#include "kelvo/core/archive.h"
#include "kelvo/core/filestamp.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/maildate.h"
#include "platform/common/root.h"
#include "platform/secrets/secrets.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <vector>

namespace {

// Changes only A to Z, whatever the locale. Bytes from 0x80 up stay as they are, so accented
// capitals and small letters make different keys. The length is unchanged, which GetMailboxDir
// relies on.
std::string LowerAscii(std::string s)
{
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The part of a key before its first "+" (the whole key when it has none).
std::string OwnerPart(const std::string& key)
{
    return key.substr(0, key.find('+'));
}

// True when key is a sub-account of owner; owners are compared without regard to case.
bool BelongsTo(const std::string& key, const std::string& owner)
{
    // The "+" test comes first because OwnerPart returns a plain name whole: "bob" would otherwise
    // count as a sub-account of "bob".
    return key.find('+') != std::string::npos && LowerAscii(OwnerPart(key)) == LowerAscii(owner);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to)
{
    // The search resumes behind the inserted text, so a replacement that contains from is not
    // replaced again. from must not be empty.
    for (size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
        text.replace(pos, from.size(), to);
}

void RemoveAll(std::string& text, const std::string& chars)
{
    std::string out;
    for (char c : text) {
        if (chars.find(c) == std::string::npos)
            out.push_back(c);
    }
    text.swap(out);
}

// The lines of a text file, each followed by a line feed, the last one too when the file does
// not end with a line end.
std::string TextLines(const std::string& bytes)
{
    std::string out;
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // At most one carriage return is taken from the end of a line, so "a\r\nb" becomes
        // "a\nb\n"; an empty file gives an empty string.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        out += line + "\n";
        pos = nl == std::string::npos ? bytes.size() : nl + 1;
    }
    return out;
}

// The process-wide counter of message file names (first value 1).
std::atomic<unsigned> g_messageCounter{0};

}  // namespace

// 100 is a size hint for the hash table, not a limit on entries.
CSubAccounts::CSubAccounts() : m_map(100) {}

CSubAccounts::~CSubAccounts() = default;

std::string CSubAccounts::MakeKey(const std::string& owner, const std::string& name)
{
    return LowerAscii(owner + "+" + name);
}

// A sub-account key whose owner and name can both name a mailbox folder.
bool CSubAccounts::IsSafeKey(const std::string& key)
{
    // The split is at the first "+", so "a+b+c" is checked as "a" and "b+c".
    size_t plus = key.find('+');
    return plus != std::string::npos && CInit::IsSafeMailboxName(key.substr(0, plus)) &&
           CInit::IsSafeMailboxName(key.substr(plus + 1));
}

// The key is compared as given, without lowering its case: "Bob+Crew" does not find an entry
// stored as "bob+crew". MakeKey gives the right spelling.
bool CSubAccounts::Lookup(const std::string& key, std::string& value) const
{
    if (!IsSafeKey(key))
        return false;
    CStringHashMap::const_iterator it = m_map.find(FromLatin1(key));
    if (it == m_map.end() || it->second.empty())
        return false;
    value = ToLatin1(it->second);
    return true;
}

bool CSubAccounts::Exists(const std::string& key) const
{
    std::string value;
    return Lookup(key, value);
}

bool CSubAccounts::Add(const std::string& owner, const std::string& name, const std::string& value)
{
    std::string key = MakeKey(owner, name);
    if (!CInit::IsSafeMailboxName(owner) || !CInit::IsSafeMailboxName(name) || Exists(key))
        return false;
    // The assignment may replace an entry with an empty value, which Exists reports as absent.
    // That lets a sub-account whose password could not be unsealed be added again.
    m_map[FromLatin1(key)] = FromLatin1(value);
    return true;
}

bool CSubAccounts::Remove(const std::string& owner, const std::string& name)
{
    // Counts an entry with an empty value as removed, though Exists would have said false for it.
    return m_map.erase(FromLatin1(MakeKey(owner, name))) > 0;
}

void CSubAccounts::RemoveAllOf(const std::string& owner)
{
    for (CStringHashMap::iterator it = m_map.begin(); it != m_map.end();) {
        // The successor is taken before the erase, which invalidates it.
        CStringHashMap::iterator next = it;
        ++next;
        if (BelongsTo(ToLatin1(it->first), owner))
            m_map.erase(it);
        it = next;
    }
}

void CSubAccounts::GetSubAccountsOf(const std::string& owner, CStringHashMap& out) const
{
    out.clear();
    for (CStringHashMap::const_iterator it = m_map.begin(); it != m_map.end(); ++it) {
        std::string key = ToLatin1(it->first);
        // Entries with an empty value are handed out too. For owner "bob" the key "bob+crew"
        // appears in out as "crew".
        if (BelongsTo(key, owner))
            out[FromLatin1(key.substr(key.find('+') + 1))] = it->second;
    }
}

void CSubAccounts::Purge()
{
    std::set<std::string> owners;
    for (const std::string& user : CInit().GetPasswordUsers())
        owners.insert(LowerAscii(user));
    for (CStringHashMap::iterator it = m_map.begin(); it != m_map.end();) {
        CStringHashMap::iterator next = it;
        ++next;
        std::string key = ToLatin1(it->first);
        std::string owner = OwnerPart(key);
        // When there are no password users at all, this removes the whole table.
        if (key.find('+') == std::string::npos || owner.empty() || !owners.count(LowerAscii(owner)))
            m_map.erase(it);
        it = next;
    }
}

size_t CSubAccounts::GetCount()
{
    // Counting therefore changes the table in memory; the file keeps the dropped entries until
    // Save.
    Purge();
    return m_map.size();
}

std::string CSubAccounts::GetSubAccountsFilePath()
{
    return CInit::GetSpoolDir() + "/xsubacc.dat";
}

namespace {

// The table as last read from its file, shared by every loader in the process and read again
// only when the file changed.
struct LoadedTable {
    // An empty path means that nothing is held, since a real path ends in the file name and cannot
    // match it.
    std::string path;
    CFileStamp stamp;
    // The time just before the read began, in nanoseconds.
    int64_t readAt = 0;
    CStringHashMap map;
    // What Load returned for this table, so a damaged file is still reported as damaged when it is
    // served from here.
    bool whole = false;
};
std::mutex g_loadedLock;
LoadedTable g_loaded;

}  // namespace

bool CSubAccounts::Load()
{
    m_map.clear();
    const std::string path = GetSubAccountsFilePath();
    // Time and stamp are taken before the file is opened. If the file is replaced in between, the
    // kept stamp is the older one, and the next Load sees a difference and reads again.
    const int64_t start = CFileStamp::WallClockNs();
    CFileStamp stamp;
    if (!stamp.Take(path))
        return false;
    {
        std::lock_guard<std::mutex> hold(g_loadedLock);
        // A matching stamp is not enough by itself: it must also count as settled at the time of
        // that read. Otherwise the file is read again.
        if (g_loaded.path == path && g_loaded.stamp == stamp && stamp.IsSettledAt(g_loaded.readAt)) {
            m_map = g_loaded.map;
            return g_loaded.whole;
        }
    }
    wxFileInputStream file(path);
    // Asking for version 0 accepts the version 1 that Save writes.
    wxArchive ar(file, 0, wxEmptyString);
    wxUint32 count = 0;
    ar.ReadUint32(count);
    // The count is only an upper limit. A damaged file with a huge count ends the loop at the end
    // of the stream or at the first failed read.
    for (wxUint32 i = 0; i < count && !ar.Eof(); ++i) {
        std::string key, value;
        if (!ar.ReadString(key) || !ar.ReadString(value))
            break;
        if (!IsSafeKey(key))
            continue;  // a name that would leave its mailbox folder never enters the table
        std::string plain;
        if (!platform::secrets::Unprotect(value, plain))
            plain.clear();  // a value that cannot be unsealed counts as absent
        m_map[FromLatin1(key)] = FromLatin1(plain);
    }
    const bool whole = file.IsOk() && ar.IsOk();
    std::lock_guard<std::mutex> hold(g_loadedLock);
    g_loaded.path = path;
    g_loaded.stamp = stamp;
    g_loaded.readAt = start;
    g_loaded.map = m_map;
    g_loaded.whole = whole;
    return whole;
}

bool CSubAccounts::Save() const
{
    // The whole table is built in memory first, so a value that cannot be sealed or a failed
    // archive leaves the old file untouched.
    wxMemoryOutputStream out;
    {
        // The inner scope ends the archive before its bytes are taken from out.
        wxArchive ar(out, 1, wxEmptyString);
        ar.WriteUint32(static_cast<wxUint32>(m_map.size()));
        for (CStringHashMap::const_iterator it = m_map.begin(); it != m_map.end(); ++it) {
            std::string sealed = platform::secrets::Protect(ToLatin1(it->second));
            if (sealed.empty())
                return false;  // never stored in the clear
            ar.WriteString(ToLatin1(it->first));
            ar.WriteString(sealed);
        }
        if (!ar.IsOk())
            return false;
    }
    std::string bytes(out.GetLength(), '\0');
    if (!bytes.empty())
        out.CopyTo(&bytes[0], bytes.size());
    {
        // This process's loaders see the new table at once, whatever the file's times say.
        std::lock_guard<std::mutex> hold(g_loadedLock);
        g_loaded.path.clear();
    }
    bool written = platform::WriteFileAtomic(GetSubAccountsFilePath(), bytes, 0600);
    // Cleared a second time because the lock is not held during the write: a Load in another
    // thread may have stored the old file's table meanwhile.
    std::lock_guard<std::mutex> hold(g_loadedLock);
    g_loaded.path.clear();
    return written;
}

bool CSubAccounts::IsKnownOwner(const std::string& name, std::string& owner)
{
    // owner is filled in before any test, so the caller finds it set even when the result is
    // false.
    owner = OwnerPart(name);
    if (owner.empty() || !CInit::IsSafeMailboxName(owner))
        return false;
    for (const std::string& user : CInit().GetPasswordUsers()) {
        if (user == owner)
            return true;
    }
    return false;
}

std::string CSubAccounts::GetMailboxDir(const std::string& base, const std::string& userKey)
{
    std::string folder;
    size_t plus = userKey.find('+');
    if (plus == std::string::npos) {
        if (!CInit::IsSafeMailboxName(userKey))
            return std::string();
        folder = base + "/" + userKey;
    } else {
        if (!IsSafeKey(userKey))
            return std::string();
        // Sub-account keys are lower case; so are their folders, whoever spells the address.
        std::string key = LowerAscii(userKey);
        // plus was found in userKey but is still right for key, which has the same length. With
        // base "/spool", "Bob+Crew" gives "/spool/bob/crew", while the plain user "Bob" keeps its
        // capital in "/spool/Bob".
        folder = base + "/" + key.substr(0, plus) + "/" + key.substr(plus + 1);
    }
    return platform::MakeDirs(folder, 0777) ? folder : std::string();
}

std::string CSubAccounts::GetMailboxPath(const std::string& base, const std::string& userKey)
{
    std::string folder = GetMailboxDir(base, userKey);
    // The empty result passes through unchanged; with the separator added, a refused name would
    // become "/", the root of the file system.
    return folder.empty() ? folder : folder + "/";
}

std::string CSubAccounts::MakeMessageFileName(const std::string& folder)
{
    char name[64];
    // Joins eight hex digits of the time, three zeros and a counter of at least six digits:
    // 65000000, 000 and 000001 for the first message at that second. The atomic counter keeps
    // names made within one second by this process apart, also between threads.
    std::snprintf(name, sizeof name, "%08X%03X%06X.Mail", static_cast<unsigned>(std::time(nullptr)),
                  0u, g_messageCounter.fetch_add(1) + 1);
    return folder + "/" + name;
}

bool CSubAccounts::WriteMessageFor(const std::string& from, const std::string& domain,
                                   const std::string& recipient, const std::string& subject,
                                   const std::string& body)
{
    // A bare "crew" sent by "bob" goes to "bob+crew"; a recipient with a "+" is taken whole and
    // may belong to another owner.
    std::string to = recipient.find('+') == std::string::npos ? from + "+" + recipient : recipient;
    std::string folder = GetMailboxDir(CInit::GetSpoolDir(), to);
    if (folder.empty())
        return false;
    std::string text = "Date: " + FormatMailDate(std::time(nullptr)) + "\n" +
                       "From: " + from + "@" + domain + "\n" +
                       "To: " + to + "@" + domain + "\n" +
                       "Subject: " + subject + "\n" +
                       "X-Mailer: Kelvo\n" +
                       "\n" + body;
    // Passing a function lets a fresh name be made at each call, as the counter moves on.
    return CInit::WriteNewFile(folder, CInit::TextFileLines(text),
                               [&] { return MakeMessageFileName(folder); });
}

void CSubAccounts::DeliverFile(const std::string& from, const std::string& domain,
                               const std::string& recipient, const std::string& subject,
                               const std::string& path) const
{
    std::string bytes;
    if (path.empty() || !platform::ReadFile(path, bytes))
        return;
    WriteMessageFor(from, domain, recipient, subject, TextLines(bytes));
}

void CSubAccounts::DeliverToAll(const std::string& owner, const std::string& domain,
                                const std::string& subject, const std::string& body) const
{
    for (CStringHashMap::const_iterator it = m_map.begin(); it != m_map.end(); ++it) {
        std::string key = ToLatin1(it->first);
        // One mailbox that cannot be written does not stop the others. The key already contains
        // its "+", so WriteMessageFor uses it unchanged.
        if (BelongsTo(key, owner))
            WriteMessageFor(owner, domain, key, subject, body);
    }
}

bool ParseAddressList(CSubAccounts& table, const std::string& owner, const std::string& path,
                      size_t* added, std::string* refused)
{
    // Both results are reset before the file is opened, so they are defined even when it cannot be
    // read.
    if (added)
        *added = 0;
    if (refused)
        refused->clear();
    std::string bytes;
    if (!platform::ReadFile(path, bytes))
        return false;
    // Stands for a comma that touches a quote. The row "crew","pw" becomes crew@@@@pw once the
    // quotes are gone; a row without quotes keeps its plain comma and is split by the second
    // branch below.
    const std::string marker = "@@@@";
    size_t pos = 0;
    while (pos < bytes.size()) {
        size_t nl = bytes.find('\n', pos);
        std::string line = bytes.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos);
        // Moved on before the line is examined, because the continue statements below skip the
        // rest of the loop.
        pos = nl == std::string::npos ? bytes.size() : nl + 1;

        // Blanks go first, so that a quote is found next to its comma however the fields are
        // spaced ("crew, \"pw\"" as "crew,\"pw\"").
        RemoveAll(line, " \t\n\r");
        ReplaceAll(line, "\",", marker);
        ReplaceAll(line, ",\"", marker);
        RemoveAll(line, "\"");
        std::string name, password;
        size_t at = line.find(marker);
        if (at != std::string::npos) {
            name = line.substr(0, at);
            password = line.substr(at + marker.size());
        } else if ((at = line.find(',')) != std::string::npos) {
            name = line.substr(0, at);
            password = line.substr(at + 1);
        } else {
            continue;
        }
        // Rows with no name or no password are passed over and do not count as refused.
        if (name.empty() || password.empty())
            continue;
        // Cuts off further fields, whichever way they were separated: crew@@@@pw@@@@note ends at
        // the marker, and crew,pw,note at the comma.
        password = password.substr(0, password.find(marker));
        password = password.substr(0, password.find(','));
        // Add also refuses a name that appeared earlier in the same file. By then *added holds the
        // number of rows accepted before this one.
        if (!table.Add(owner, name, password)) {
            if (refused)
                *refused = name;
            return false;
        }
        if (added)
            ++*added;
    }
    return true;
}
