#include "kelvo/servers/mailfile.h"

#include "kelvo/core/inibase.h"
#include "kelvo/core/subaccounts.h"
#include "platform/common/root.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <random>
#include <set>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::atomic<time_t (*)()> g_clock{nullptr};
std::atomic<void (*)(DeliveryStep)> g_faultHook{nullptr};

void Step(DeliveryStep step)
{
    if (void (*hook)(DeliveryStep) = g_faultHook.load())
        hook(step);
}

void SyncFolder(const std::string& folder)
{
    int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        close(fd);
    }
}

// Skips the first line of file (through its LF); false when the file has no second line.
bool SkipFirstLine(FILE* file)
{
    int c;
    while ((c = getc_unlocked(file)) != EOF && c != '\n') {
    }
    return c == '\n';
}

// Whether the files at a and b hold the same bytes after their first lines: the same message,
// whatever its Forward-Path line says now.
bool SameAfterFirstLine(const std::string& a, const std::string& b)
{
    FILE* fa = std::fopen(a.c_str(), "rb");
    FILE* fb = fa ? std::fopen(b.c_str(), "rb") : nullptr;
    bool same = fa && fb && SkipFirstLine(fa) == SkipFirstLine(fb);
    std::vector<char> bufferA(64 * 1024);
    std::vector<char> bufferB(bufferA.size());
    while (same) {
        size_t na = std::fread(bufferA.data(), 1, bufferA.size(), fa);
        size_t nb = std::fread(bufferB.data(), 1, bufferB.size(), fb);
        same = na == nb && std::memcmp(bufferA.data(), bufferB.data(), na) == 0;
        if (na == 0)
            break;
    }
    same = same && !std::ferror(fa) && !std::ferror(fb);
    if (fa)
        std::fclose(fa);
    if (fb)
        std::fclose(fb);
    return same;
}

// The mail file counter and its lock.
std::mutex g_counterLock;
unsigned g_counter = 0;

std::string ReadIniValue(CIniBase& ini, const char* section, const char* key, const char* def,
                         int size)
{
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

bool ContainsNoCase(const std::string& text, const char* word)
{
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find(word) != std::string::npos;
}

// The hidden temporary name of a mailbox copy being made ("XXXXXX" is filled in).
const char kCopyPrefix[] = ".copy-";

// Copies the file at path into folder under its own name, or under a new one when that name
// is taken by another message; through a hidden temporary file, so the copy appears whole.
// When the folder holds the message under its name already, nothing is copied.
bool CopyIntoFolder(const std::string& path, const std::string& folder)
{
    std::string first = JoinMailPath(folder, BaseName(path));
    struct stat st;
    if (lstat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameAfterFirstLine(path, first))
        return true;
    std::string tmp = folder + "/" + kCopyPrefix + "XXXXXX";
    int fd = mkostemp(&tmp[0], O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = platform::CopyFileInto(path, fd) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    if (ok) {
        Step(DeliveryStep::CopyWritten);
        std::string target = first;
        for (int attempt = 0; attempt < 100; ++attempt) {
            int err = platform::RenameNoReplace(tmp, target);
            if (err == 0) {
                SyncFolder(folder);
                Step(DeliveryStep::AfterCopy);
                return true;
            }
            if (err != EEXIST)
                break;
            target = MakeMailFileName(folder, 0);
        }
    }
    unlink(tmp.c_str());
    return false;
}

// Gives the queued file at path to folder itself, by a rename, under its own name or a new one
// when that is taken by another message; when the folder holds the message under its name
// already, the queued file is removed. False (nothing changed) when the rename cannot be made,
// for example across file systems.
bool MoveIntoFolder(const std::string& path, const std::string& folder)
{
    std::string first = JoinMailPath(folder, BaseName(path));
    struct stat st;
    if (lstat(first.c_str(), &st) == 0 && S_ISREG(st.st_mode) && SameAfterFirstLine(path, first))
        return unlink(path.c_str()) == 0;
    std::string target = first;
    for (int attempt = 0; attempt < 100; ++attempt) {
        int err = platform::RenameNoReplace(path, target);
        if (err == 0) {
            Step(DeliveryStep::AfterCopy);
            return true;
        }
        if (err != EEXIST)
            return false;
        target = MakeMailFileName(folder, 0);
    }
    return false;
}

}  // namespace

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
    return !folder.empty() && CopyIntoFolder(path, folder);
}

bool RewriteForwardPath(const std::vector<MailAddress>& remote, const std::string& queued)
{
    FILE* in = std::fopen(queued.c_str(), "rb");
    if (!in)
        return false;
    std::string tmp = queued + ".tmp";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    FILE* out = fd < 0 ? nullptr : fdopen(fd, "wb");
    if (!out) {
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
        if (!first.empty() && first.back() == '\r')
            first.pop_back();
        first += "\r\n";
        ok = ok && std::fwrite(first.data(), 1, first.size(), out) == first.size();
    }

    bool pendingCr = false;  // a CR whose LF may follow
    bool midLine = false;    // bytes of an unfinished line were written
    while (ok && (c = getc_unlocked(in)) != EOF) {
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
    if (ok && midLine)
        ok = std::fwrite("\r\n", 1, 2, out) == 2;
    ok = ok && !std::ferror(in);
    std::fclose(in);
    ok = std::fflush(out) == 0 && fsync(fileno(out)) == 0 && ok;
    ok = std::fclose(out) == 0 && ok;
    if (ok)
        Step(DeliveryStep::RewriteWritten);
    if (!ok || rename(tmp.c_str(), queued.c_str()) != 0) {
        unlink(tmp.c_str());
        return false;
    }
    SyncFolderOf(queued);
    return true;
}

bool IsSameDomain(const std::string& domain, const std::string& localDomain)
{
    return domain.size() == localDomain.size() &&
           strncasecmp(domain.c_str(), localDomain.c_str(), domain.size()) == 0;
}

void SyncFolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    SyncFolder(slash == std::string::npos ? std::string() : slash == 0 ? "/" : path.substr(0, slash));
}

void SetDeliveryFaultHook(void (*hook)(DeliveryStep))
{
    g_faultHook = hook;
}

namespace {

// The mailbox of a local name: the name itself for a user or sub-account, an alias target, or
// the owner of a name written user+tag. Empty when the name is not served here.
std::string ChooseMailbox(const MailFolders& folders, const CSubAccounts& subAccounts,
                          const std::string& name)
{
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

// The recipients of a Forward-Path text: every distinct address (remote), the addresses in the
// local domain in their order with duplicates (local); the number of elements.
int SplitForwardPath(const std::string& forwardPath, const std::string& domain,
                     std::vector<MailAddress>& remote, std::vector<MailAddress>& local)
{
    int elements = 0;
    size_t pos = 0;
    for (;;) {
        size_t comma = forwardPath.find(',', pos);
        std::string element = forwardPath.substr(pos, comma == std::string::npos ? std::string::npos
                                                                                  : comma - pos);
        ++elements;
        element.erase(std::remove_if(element.begin(), element.end(),
                                     [](char c) { return c == '<' || c == '>'; }),
                      element.end());
        size_t at = element.find('@');
        if (at != std::string::npos) {
            MailAddress address(element.substr(0, at), element.substr(at + 1));
            if (std::find(remote.begin(), remote.end(), address) == remote.end())
                remote.push_back(address);
            if (IsSameDomain(address.second, domain))
                local.push_back(address);
        }
        if (comma == std::string::npos)
            break;
        pos = comma + 1;
    }
    return elements;
}

}  // namespace

DeliveryResult DeliverLocally(const MailFolders& folders, const std::string& forwardPath,
                              const std::string& queued)
{
    DeliveryResult result;
    std::vector<MailAddress> remote;
    std::vector<MailAddress> local;  // in Forward-Path order, duplicates kept
    int elements = SplitForwardPath(forwardPath, folders.domain, remote, local);

    CSubAccounts subAccounts;
    subAccounts.Load();
    // The mailbox and its folder of each local address ("" where it is not ours).
    std::vector<std::pair<std::string, std::string>> targets;
    for (const MailAddress& address : local) {
        std::string mailbox = ChooseMailbox(folders, subAccounts, address.first);
        targets.emplace_back(mailbox, mailbox.empty() ? std::string()
                                                      : MailboxDir(folders.mailFolder, mailbox));
    }
    // When every recipient is served here, the last mailbox takes the queued file itself: the
    // SMTP server has put its bytes and its name on disk before "250 Ok", and a rename leaves
    // it in one folder or the other through any crash, so it costs no copy and no sync. The
    // next start delivers what is still queued.
    std::string moveTo;
    if (static_cast<int>(local.size()) == elements && !targets.empty() &&
        std::all_of(targets.begin(), targets.end(), [](const auto& t) { return !t.second.empty(); }))
        moveTo = targets.back().second;

    std::set<std::string> served;  // mailbox folders that hold this message already
    auto account = [&](size_t i, bool copied) {
        const MailAddress& address = local[i];
        const std::string& folder = targets[i].second;
        if (!copied) {
            result.failed.push_back(address.first + "@" + address.second + " -> " + targets[i].first);
            return;
        }
        served.insert(folder);
        ++result.delivered;
        remote.erase(std::remove(remote.begin(), remote.end(), address), remote.end());
    };
    std::vector<size_t> deferred;  // the addresses of moveTo
    for (size_t i = 0; i < local.size(); ++i) {
        const std::string& folder = targets[i].second;
        if (targets[i].first.empty())
            continue;  // not ours: it stays for the gateway
        if (!folder.empty() && folder == moveTo) {
            deferred.push_back(i);
            continue;
        }
        bool copied = !folder.empty() && served.count(folder) > 0;
        if (!copied && !folder.empty()) {
            Step(DeliveryStep::BeforeCopy);
            copied = CopyIntoFolder(queued, folder);
        }
        account(i, copied);
    }
    if (!deferred.empty()) {
        if (result.failed.empty()) {
            Step(DeliveryStep::BeforeCopy);
            if (MoveIntoFolder(queued, moveTo)) {
                for (size_t i : deferred)
                    account(i, true);
                result.queueRemoved = true;
                Step(DeliveryStep::QueueUpdated);
                return result;
            }
        }
        Step(DeliveryStep::BeforeCopy);
        bool copied = CopyIntoFolder(queued, moveTo);
        for (size_t i : deferred)
            account(i, copied);
    }

    if (result.delivered == elements && result.failed.empty()) {
        result.queueRemoved = unlink(queued.c_str()) == 0;
        if (result.queueRemoved) {
            SyncFolderOf(queued);
            Step(DeliveryStep::QueueUpdated);
            return result;
        }
    }
    if (RewriteForwardPath(remote, queued))
        Step(DeliveryStep::QueueUpdated);
    return result;
}

namespace {

bool EndsWith(const std::string& text, const char* end)
{
    size_t n = std::strlen(end);
    return text.size() >= n && text.compare(text.size() - n, n, end) == 0;
}

// The entries of a folder (not "." and ".."), each with whether it is a folder (links are
// not followed).
std::vector<std::pair<std::string, bool>> ListFolder(const std::string& folder)
{
    std::vector<std::pair<std::string, bool>> entries;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return entries;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        bool isFolder = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = lstat(JoinMailPath(folder, name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
        }
        entries.emplace_back(name, isFolder);
    }
    closedir(dir);
    std::sort(entries.begin(), entries.end());
    return entries;
}

// Removes the files of folder whose names a crash may have left half made; their count.
int RemoveStale(const std::string& folder, bool outbox)
{
    int removed = 0;
    for (const auto& entry : ListFolder(folder)) {
        const std::string& name = entry.first;
        bool stale = name.compare(0, std::strlen(kCopyPrefix), kCopyPrefix) == 0 ||
                     (outbox && (EndsWith(name, ".Mail.In") || EndsWith(name, ".Mail.tmp")));
        if (!entry.second && stale && unlink(JoinMailPath(folder, name).c_str()) == 0)
            ++removed;
    }
    if (removed > 0)
        SyncFolder(folder);
    return removed;
}

// The Forward-Path text of a queued file's first line; false when the file has no such line.
bool ReadForwardPath(const std::string& path, std::string& forwardPath)
{
    static const char kField[] = "Forward-Path:";
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return false;
    std::string line;
    int c;
    // A Forward-Path holds at most some thousand recipients; a longer first line is no
    // envelope of the SMTP server.
    while ((c = getc_unlocked(file)) != EOF && c != '\n' && line.size() < 4 * 1024 * 1024)
        line.push_back(static_cast<char>(c));
    std::fclose(file);
    if (c != '\n' || strncasecmp(line.c_str(), kField, std::strlen(kField)) != 0)
        return false;
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    forwardPath = line.substr(std::strlen(kField));
    if (!forwardPath.empty() && forwardPath[0] == ' ')
        forwardPath.erase(0, 1);
    return true;
}

}  // namespace

RecoveryResult RecoverLocalDelivery(const MailFolders& folders)
{
    RecoveryResult result;
    // Without a mail folder every path would be relative to wherever the program runs.
    if (folders.mailFolder.empty())
        return result;
    std::string base = folders.mailFolder;
    while (base.size() > 1 && base.back() == '/')
        base.pop_back();
    // Mailboxes lie one level (users) or two levels (sub-accounts) below the mail folder.
    for (const auto& entry : ListFolder(base)) {
        if (!entry.second)
            continue;
        std::string folder = JoinMailPath(base, entry.first);
        result.staleRemoved += RemoveStale(folder, false);
        for (const auto& inner : ListFolder(folder)) {
            if (inner.second)
                result.staleRemoved += RemoveStale(JoinMailPath(folder, inner.first), false);
        }
    }
    std::string outbox = folders.outbox;
    while (outbox.size() > 1 && outbox.back() == '/')
        outbox.pop_back();
    result.staleRemoved += RemoveStale(outbox, true);

    CSubAccounts subAccounts;
    subAccounts.Load();
    for (const auto& entry : ListFolder(outbox)) {
        if (entry.second || !EndsWith(entry.first, ".Mail"))
            continue;
        std::string path = JoinMailPath(outbox, entry.first);
        std::string forwardPath;
        if (!ReadForwardPath(path, forwardPath))
            continue;  // mail the program made itself: no envelope, nothing local
        std::vector<MailAddress> remote;
        std::vector<MailAddress> local;
        SplitForwardPath(forwardPath, folders.domain, remote, local);
        bool ours = std::any_of(local.begin(), local.end(), [&](const MailAddress& address) {
            return !ChooseMailbox(folders, subAccounts, address.first).empty();
        });
        if (!ours)
            continue;
        DeliveryResult delivery = DeliverLocally(folders, forwardPath, path);
        ++result.redelivered;
        result.failed.insert(result.failed.end(), delivery.failed.begin(), delivery.failed.end());
    }
    return result;
}
