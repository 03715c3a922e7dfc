/*
 * Delivers a queued mail into the local mailboxes among its recipients and keeps the mail queued
 * for the recipients that remain. DeliverLocally splits the forward path, maps each name at the
 * local domain to a mailbox, copies the file there and then either deletes the queued file or has
 * its Forward-Path line rewritten. The ini files are opened anew by each helper that needs them,
 * so edits to the user and alias lists count from the next lookup. The state shared between calls
 * is the replaceable clock and the file name counter.
 */
#include "kelvo/engine/mailfile.h"

#include "kelvo/core/inibase.h"
#include "kelvo/core/subaccounts.h"
#include "platform/common/root.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Null selects the system clock. Atomic, so that SetMailClock may run while other threads build
// names or dates.
std::atomic<time_t (*)()> g_clock{nullptr};

// The mail file counter and its lock.
std::mutex g_counterLock;
unsigned g_counter = 0;

std::string ReadIniValue(CIniBase& ini, const char* section, const char* key, const char* def,
                         int size)
{
    // The buffer starts zeroed and its size bounds the value read, so size must be above zero.
    std::vector<char> buffer(static_cast<size_t>(size));
    ini.GetProfileString(section, key, def, buffer.data(), size);
    return buffer.data();
}

// The file name part of a path.
std::string BaseName(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Only text is lowered, so word must be given in lower case.
bool ContainsNoCase(const std::string& text, const char* word)
{
    std::string lower(text);
    // The unsigned char parameter matters: tolower is undefined for negative char values, which
    // bytes above 127 can be.
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// Copies the file at path into folder under its own name, or under a new one when that name
// is taken; through a hidden temporary file, so the copy appears whole.
bool CopyIntoFolder(const std::string& path, const std::string& folder)
{
    // The temporary file lies in the target folder because a rename cannot cross file systems.
    std::string tmp = folder + "/.copy-XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = platform::CopyFileInto(path, fd) && fsync(fd) == 0;
    // close stands first so that it runs even after a failed copy; its own failure also counts,
    // since a write error may show only there.
    ok = close(fd) == 0 && ok;
    if (ok) {
        std::string target = JoinMailPath(folder, BaseName(path));
        for (int attempt = 0; attempt < 100; ++attempt) {
            int err = platform::RenameNoReplace(tmp, target);
            if (err == 0)
                return true;
            // Only a taken name is worth another try. Each retry draws a fresh counter value, so
            // it tests a different name; any other error ends the loop and the temporary file is
            // removed.
            if (err != EEXIST)
                break;
            target = MakeMailFileName(folder, 0);
        }
    }
    unlink(tmp.c_str());
    return false;
}

}  // namespace

// The outbox name comes from the key InboxName, with OutBox as default. The file and outbox names
// are taken relative to MailPath; with an empty MailPath they stay as written.
MailFolders MailFolders::Load(const std::string& mainIni)
{
    CIniBase ini(mainIni);
    MailFolders f;
    f.mailFolder = ReadIniValue(ini, "All", "MailPath", "", 8192);
    f.usersFile = JoinMailPath(f.mailFolder, ReadIniValue(ini, "All", "Users", "", 8192));
    f.aliasFile = JoinMailPath(f.mailFolder, ReadIniValue(ini, "All", "Alias", "", 8192));
    f.outbox = JoinMailPath(f.mailFolder, ReadIniValue(ini, "All", "InboxName", "OutBox", 8192));
    f.domain = ReadIniValue(ini, "All", "Domain0", "", 256);
    return f;
}

std::string JoinMailPath(const std::string& folder, const std::string& name)
{
    if (folder.empty())
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void SetMailClock(time_t (*clock)())
{
    g_clock = clock;
}

time_t MailClockNow()
{
    time_t (*clock)() = g_clock;
    return clock ? clock() : std::time(nullptr);
}

// Within one second the time part repeats, and so does a drawn seed, because the generator is
// seeded with that time. The counter is what keeps names from one process apart: two calls with
// seed 0 in the same second differ only in their last digits. A seed of 0 means "draw one".
std::string MakeMailFileName(const std::string& folder, unsigned seed)
{
    unsigned counter;
    {
        std::lock_guard<std::mutex> hold(g_counterLock);
        counter = ++g_counter;
    }
    time_t now = MailClockNow();
    if (seed == 0) {
        std::minstd_rand random(static_cast<unsigned>(now));
        seed = static_cast<unsigned>(random() % 0x8000);
    }
    char name[64];
    std::snprintf(name, sizeof name, "%08X%03X%06X.Mail", static_cast<unsigned>(now), seed,
                  counter);
    return JoinMailPath(folder, name);
}

std::string FormatMailDate()
{
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    time_t now = MailClockNow();
    struct tm local;
    if (!localtime_r(&now, &local))
        return std::string();
    long offset = local.tm_gmtoff;
    char sign = offset > 0 ? '+' : '-';
    // The sign is printed separately, so the offset is made positive first: 19800 seconds give 330
    // minutes, written as +05:30.
    long minutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d %c%02ld:%02ld",
                  kDays[local.tm_wday % 7], local.tm_mday, kMonths[local.tm_mon % 12],
                  local.tm_year + 1900, local.tm_hour, local.tm_min, local.tm_sec, sign,
                  minutes / 60, minutes % 60);
    return text;
}

std::string MailboxDir(const std::string& mailFolder, const std::string& name)
{
    std::string base = mailFolder;
    // Trailing slashes go so that one mail folder always yields the same base; a lone "/" is kept.
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    return CSubAccounts::GetMailboxDir(base, name);
}

std::vector<std::string> ReadLocalUsers(const std::string& usersFile)
{
    // No value can hold a line break: this default tells a missing entry from every name.
    static const char kMissing[] = "\n";
    CIniBase ini(usersFile);
    std::vector<std::string> users;
    int count = ini.GetProfileInt("User", "Count", 0);
    for (int i = 0; i < count; ++i) {
        std::string key = "User" + std::to_string(i);
        std::string name = ReadIniValue(ini, "User", key.c_str(), kMissing, 8192);
        // A gap in the numbering is skipped and does not end the list: Count 3 without User1
        // yields User0 and User2. An entry that is present but empty is kept as an empty name.
        if (name != kMissing)
            users.push_back(name);
    }
    return users;
}

bool IsLocalUser(const std::string& usersFile, const std::string& name)
{
    for (const std::string& user : ReadLocalUsers(usersFile)) {
        if (user == name)
            return true;
    }
    return false;
}

// An empty result covers both "no name" and "no alias"; ChooseMailbox then goes on to its next
// rule.
std::string GetAlias(const std::string& aliasFile, const std::string& name)
{
    if (name.empty())
        return std::string();
    CIniBase ini(aliasFile);
    return ReadIniValue(ini, "Alias", name.c_str(), "", 256);
}

bool CopyToMailbox(const std::string& mailFolder, const std::string& path, const std::string& name)
{
    std::string folder = MailboxDir(mailFolder, name);
    // Without the check for an empty folder the temporary file would be created in the root
    // directory.
    return !folder.empty() && CopyIntoFolder(path, folder);
}

// Builds the new content beside the queued file and renames it over the old one, so a failure at
// any step before that leaves the queued mail as it was. The temporary name is fixed, so one mail
// must not be rewritten by two callers at once.
bool RewriteForwardPath(const std::vector<MailAddress>& remote, const std::string& queued)
{
    FILE* in = std::fopen(queued.c_str(), "rb");
    if (!in)
        return false;
    std::string tmp = queued + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!out) {
        // When fdopen fails the descriptor still belongs to this function and must be closed here.
        if (fd >= 0)
            close(fd);
        std::fclose(in);
        unlink(tmp.c_str());
        return false;
    }

    std::string line = "Forward-Path: ";
    for (size_t i = 0; i < remote.size(); ++i) {
        if (i > 0)
            line += ",";
        line += "<" + remote[i].first + "@" + remote[i].second + ">";
    }
    line += "\r\n";
    bool ok = std::fwrite(line.data(), 1, line.size(), out) == line.size();

    // The old first line (one envelope line) is read whole; it stays unless it is the
    // Forward-Path line. The rest is streamed with every line end written as CRLF.
    std::string first;
    int c;
    while ((c = getc_unlocked(in)) != EOF && c != '\n')
        first.push_back(static_cast<char>(c));
    if (c == EOF && first.empty()) {
        // An empty file: only the new line.
    } else if (!ContainsNoCase(first, "forward-path")) {
        // The CR of a CRLF ending was read as part of the line; dropping it avoids writing CR CR
        // LF.
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        first += "\r\n";
        ok = ok && std::fwrite(first.data(), 1, first.size(), out) == first.size();
    }

    bool pendingCr = false;  // a CR whose LF may follow
    bool midLine = false;    // bytes of an unfinished line were written
    while (ok && (c = getc_unlocked(in)) != EOF) {
        // A CR is held back until the next byte shows whether it belongs to a line end.
        // "a\nb\rc\r\n" becomes "a\r\nb\rc\r\n": the bare LF gains a CR, the inner CR stays, and
        // the CRLF is not doubled.
        if (pendingCr) {
            pendingCr = false;
            if (c == '\n') {
                ok = putc_unlocked('\r', out) != EOF && putc_unlocked('\n', out) != EOF;
                midLine = false;
                continue;
            }
            ok = putc_unlocked('\r', out) != EOF;  // a CR inside a line stays
        }
        if (c == '\r') {
            pendingCr = true;
            midLine = true;
        } else if (c == '\n') {
            ok = ok && putc_unlocked('\r', out) != EOF && putc_unlocked('\n', out) != EOF;
            midLine = false;
        } else {
            ok = ok && putc_unlocked(c, out) != EOF;
            midLine = true;
        }
    }
    if (ok && pendingCr)
        ok = putc_unlocked('\r', out) != EOF;
    // The last line gets a line end if it had none.
    if (ok && midLine)
        ok = std::fwrite("\r\n", 1, 2, out) == 2;
    // getc reports EOF for a read error too. Without this test a mail cut short by such an error
    // would replace the complete one.
    ok = ok && !std::ferror(in);
    std::fclose(in);
    // fflush must come before fsync, which reaches only data already handed to the system. Testing
    // ok last makes the calls run in every case.
    ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (!ok || rename(tmp.c_str(), queued.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    return true;
}

namespace {

// The mailbox of a local name: the name itself for a user or sub-account, an alias target, or
// the owner of a name written user+tag. Empty when the name is not served here.
std::string ChooseMailbox(const MailFolders& folders, const CSubAccounts& subAccounts,
                          const std::string& name)
{
    // An exact user or sub-account name wins over an alias of the same name. The alias target is
    // returned unchecked; a target without a usable folder shows up later as a failed copy.
    if (subAccounts.Exists(name) || IsLocalUser(folders.usersFile, name))
        return name;
    std::string alias = GetAlias(folders.aliasFile, name);
    if (!alias.empty())
        return alias;
    std::string owner;
    if (CSubAccounts::IsKnownOwner(name, owner))
        return owner;
    return std::string();
}

}  // namespace

// Recipients outside the local domain, names not served here and failed copies all stay in the
// rewritten Forward-Path line, so a later transfer can still handle them.
DeliveryResult DeliverLocally(const MailFolders& folders, const std::string& forwardPath,
                              const std::string& queued)
{
    DeliveryResult result;
    std::vector<MailAddress> remote;
    std::vector<MailAddress> local;  // in Forward-Path order, duplicates kept
    int elements = 0;
    size_t pos = 0;
    for (;;) {
        size_t comma = forwardPath.find(',', pos);
        std::string element = forwardPath.substr(pos, comma == std::string::npos ? std::string::npos
                                                                                  : comma - pos);
        // Every piece between commas counts, even one without an @. Such a piece can never be
        // delivered, so it keeps the queued file from being deleted.
        ++elements;
        element.erase(std::remove_if(element.begin(), element.end(),
                                     [](char c) { return c == '<' || c == '>'; }),
                      element.end());
        size_t at = element.find('@');
        if (at != std::string::npos) {
            MailAddress address(element.substr(0, at), element.substr(at + 1));
            // Local addresses enter this list as well and leave it only after a successful copy.
            if (std::find(remote.begin(), remote.end(), address) == remote.end())
                remote.push_back(address);
            if (address.second == folders.domain)
                local.push_back(address);
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }

    CSubAccounts subAccounts;
    subAccounts.Load();
    std::set<std::string> served;  // mailbox folders that hold this message already
    for (const MailAddress& address : local) {
        std::string mailbox = ChooseMailbox(folders, subAccounts, address.first);
        if (mailbox.empty())
            continue;  // not ours: it stays for the gateway
        std::string folder = MailboxDir(folders.mailFolder, mailbox);
        // Two recipients may lead to one folder, such as a user and an alias for that user. The
        // second counts as delivered without a second copy.
        bool copied = !folder.empty() && (served.count(folder) > 0 || CopyIntoFolder(queued, folder));
        if (!copied) {
            result.failed.push_back(address.first + "@" + address.second + " -> " + mailbox);
            continue;
        }
        served.insert(folder);
        ++result.delivered;
        remote.erase(std::remove(remote.begin(), remote.end(), address), remote.end());
    }

    // Repeated recipients count on both sides: one local address listed twice gives two elements
    // and two deliveries, but one copy, and the queued file goes. With one remote recipient among
    // three, delivered is 2 against 3 and the file stays.
    if (result.delivered == elements && result.failed.empty()) {
        result.queueRemoved = unlink(queued.c_str()) == 0;
        if (result.queueRemoved)
            return result;
    }
    RewriteForwardPath(remote, queued);
    return result;
}
