/*
 * Carries mail between the local folders and the gateway. SendOutgoing scans and filters the
 * outbox, logs in with the main account and hands over to Send; ReceiveIncoming logs in once for
 * each local user it does not skip, refreshes Net.Ini and fetches waiting mail and files. A login
 * leaves its reply as the last server message, and ParseStatusLine must turn that into m_status
 * before the later steps read it. Deliver places a received message in mailboxes or transfer
 * folders. Stop raises m_cancel, which the loops test between steps, and interrupts a blocked read
 * or write.
 */
#include "kelvo/transfer/mail.h"

#include "kelvo/core/bzip.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/robot/mailbot.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/transfer/accounting.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/mailheader.h"
#include "kelvo/transfer/outfilter.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"

#include <wx/event.h>
#include <wx/window.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Counts the CMail objects alive in the process; atomic, so sessions on different threads can
// change it without a lock.
std::atomic<int> g_sessions{0};

// Changes ASCII letters only and never the length, which Deliver relies on when it cuts a lowered
// name at the user's length.
std::string Lower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// unique_ptr does not call its deleter for a null pointer, so a failed fopen can be held in a File
// and tested.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

class Fd {
public:
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { Close(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int Get() const { return m_fd; }
    // Reports the result of close(), which can be the first sign of a delayed write error. The
    // member is cleared beforehand, so a second call or the destructor closes nothing and a repeat
    // returns true.
    bool Close()
    {
        int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A write into a download file that failed with err: the folder and the reason, a full disk
// first of all, since the user must free space there before the download can go on.
std::string DownloadWriteFailure(const std::string& path, int err)
{
    // "/in/a/x.bz2" gives the folder "/in/a" and the file "x.bz2"; a path without a slash gives
    // the folder ".".
    size_t slash = path.rfind('/');
    std::string folder = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
    std::string file = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string why = file + ": " + std::strerror(err);
    if (err == ENOSPC || err == EDQUOT)
        return "The disk is full: the download could not be written to the folder " + folder +
               " (" + why + "); free some space there, the download goes on with the next transfer";
    return "Could not write the download to the folder " + folder + " (" + why + ")";
}

// Whether two files hold the same bytes.
bool SameContent(const std::string& a, const std::string& b)
{
    // Different lengths settle the matter without reading. Two missing files both measure -1 and
    // get past this test, but fail at the open below.
    if (CMail::FileLength(a) != CMail::FileLength(b))
        return false;
    File fa(std::fopen(a.c_str(), "rb")), fb(std::fopen(b.c_str(), "rb"));
    if (!fa || !fb)
        return false;
    char ba[65536], bb[65536];
    for (;;) {
        size_t na = std::fread(ba, 1, sizeof ba, fa.get());
        size_t nb = std::fread(bb, 1, sizeof bb, fb.get());
        if (na != nb || std::memcmp(ba, bb, na) != 0)
            return false;
        // Two empty reads mean both files ended together, or that reading failed; an error counts
        // as different, so an unreadable file is never taken for a duplicate.
        if (na == 0)
            return !std::ferror(fa.get()) && !std::ferror(fb.get());
    }
}

enum class CopyResult { kFailed, kCopied, kWasThere };

// Copies a received message into a mailbox folder as fileName (never replacing a file: a
// taken name gets a new one). A file of that name with the same bytes is the same message
// delivered before a crash, and is not copied again.
CopyResult CopyIntoMailbox(const std::string& source, const std::string& folder,
                           std::string fileName, std::string& target)
{
    if (!CInit::IsSafeMailboxName(fileName))
        fileName = MakeMailFileName(std::string(), 0);
    // The temporary file lies in the mailbox folder itself, so the rename stays within one file
    // system and a message does not appear under its final name half written.
    std::string tmp = folder + "/.recv-XXXXXX";
    Fd out(mkostemp(&tmp[0], O_CLOEXEC));
    if (out.Get() < 0)
        return CopyResult::kFailed;
    // The bytes are forced to disk before the rename gives them their final name; otherwise a
    // crash could leave that name on an incomplete message.
    bool ok = platform::CopyFileInto(source, out.Get()) && fsync(out.Get()) == 0;
    // Close stands on the left so that it runs even when the copy failed.
    ok = out.Close() && ok;
    if (ok) {
        target = JoinMailPath(folder, fileName);
        // Only a taken name leads to another try, with a new name and at most 100 times; any other
        // error ends the loop. The temporary file is removed on each way out except a successful
        // rename, which has used it up.
        for (int attempt = 0; attempt < 100; ++attempt) {
            int err = platform::RenameNoReplace(tmp, target);
            if (err == 0)
                return CopyResult::kCopied;
            if (err != EEXIST)
                break;
            if (SameContent(target, tmp)) {
                unlink(tmp.c_str());
                return CopyResult::kWasThere;
            }
            target = MakeMailFileName(folder, 0);
        }
    }
    unlink(tmp.c_str());
    return CopyResult::kFailed;
}

}  // namespace

CMail::CMail(wxWindow* owner, bool freshLog)
    : CIPGlue(owner, freshLog), m_sessionStart(static_cast<int64_t>(std::time(nullptr)) * 1000)
{
    // The start time above is held in milliseconds, though it is only exact to the second;
    // RecordConnection divides it back.
    ++g_sessions;
    CInit init;
    m_tmpDir = init.GetTmpDir();
    m_outBox = init.GetOutBox();
    platform::MakeDirs(m_tmpDir, 0777);
    platform::MakeDirs(m_outBox, 0777);
    m_subAccounts.Load();
}

// The count drops after the logs are trimmed but before the base class destructor closes the
// connection, so ActiveSessions can leave out a session that is still hanging up.
CMail::~CMail()
{
    CAccounting::TrimUsageLog();
    CAccounting::TrimConnectionLog();
    --g_sessions;
}

int CMail::ActiveSessions()
{
    return g_sessions;
}

namespace {

void WalkFiles(const std::string& folder,
               const std::function<void(const std::string&, const std::string&)>& onFile,
               const std::function<bool(const std::string&)>& skip, int depth)
{
    // Bounds the recursion: folders nested more than 32 levels below the start are passed over
    // silently, as are folders that cannot be opened.
    if (depth > 32)
        return;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return;
    while (struct dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        // The skip function is asked about entries of the starting folder only; deeper names are
        // not offered to it.
        if (name == "." || name == ".." || (depth == 0 && skip && skip(name)))
            continue;
        std::string path = folder + "/" + name;
        // The entry's type from the folder itself where the file system gives it.
        unsigned char type = e->d_type;
        if (type == DT_UNKNOWN) {
            struct stat st;
            if (lstat(path.c_str(), &st) != 0)
                continue;
            // lstat does not follow links, and whatever is neither a folder nor a regular file is
            // marked DT_LNK, which neither branch below handles. Links are therefore not followed
            // and cannot lead the walk in a circle.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_LNK;
        }
        if (type == DT_DIR)
            WalkFiles(path, onFile, skip, depth + 1);
        else if (type == DT_REG)
            onFile(path, name);
    }
    closedir(dir);
}

}  // namespace

void CMail::ForEachFileBelow(const std::string& folder,
                             const std::function<void(const std::string&, const std::string&)>& onFile,
                             const std::function<bool(const std::string&)>& skip)
{
    WalkFiles(folder, onFile, skip, 0);
}

void CMail::Stop()
{
    // Raised before Interrupt, so a session thread woken by its failed read or write already finds
    // the flag set.
    m_cancel = true;
    // A read or write the session is blocked in ends now, and says the transfer was stopped.
    Interrupt(CancelText);
}

void CMail::ThrowCancel()
{
    CloseAndThrow(CancelText);
}

// Never returns: it logs the gateway's refusal, then the advice, and throws LoginRefused, so
// callers need no exit of their own after it.
void CMail::LoginRefusedBy()
{
    Log(GetLastServerMessage());
    ExplainLoginFailure();
    throw LoginRefused;
}

void CMail::SendOutgoing()
{
    PostSendProgress(0);
    int n = ScanOutBox();
    // The scan comes before the login, so with nothing to send no login is made. The transfer
    // accounts are asked only when the outbox yields nothing, and their waiting files alone are
    // enough to go on.
    if (n == 0 && !CFileTransferAccounts().HasOutgoingFiles()) {
        Log("No files to send");
        return;
    }
    if (m_cancel)
        return;
    Log("Login main identity");
    if (!LoginMain())
        LoginRefusedBy();
    ParseStatusLine();
    Log("Sending Mail");
    if (!m_cancel)
        Send();
    if (!m_cancel)
        Log("Done Sending Mail");
}

void CMail::ReceiveIncoming()
{
    PostReceiveProgress(0);
    CInit init;
    for (const std::string& user : init.GetPasswordUsers()) {
        if (m_cancel)
            break;
        if (user == "Postmaster")
            continue;
        if (!CInit::IsSafeMailboxName(user)) {
            Log("Skipping the user \"" + user + "\": the name cannot name a mailbox");
            continue;
        }
        m_currentUser = user;
        Log("Receiving mail for " + user);
        // Placed before the password lookup, so it also runs for a user who is then skipped for
        // lack of a password.
        DeliverHeldMail();
        std::string password;
        if (!init.LookupPassword(user, password)) {
            Log("No password is stored for " + user + "; the user is skipped");
            continue;
        }
        // A refused login throws and so ends the whole loop, unlike an unusable name or a missing
        // password, which skip just that user.
        if (!LoginUser(user, password))
            LoginRefusedBy();
        ParseStatusLine();
        // Done before the mail count is looked at, so a changed ini file also arrives for a user
        // with no mail. Once it is stored, a matching checksum spares the following users the
        // download.
        UpdateNetIni();
        if (m_status.mailWaiting != 0) {
            if (m_cancel)
                break;
            ReceiveMail();
            if (m_cancel)
                break;
            ReceiveFiles();
            if (m_cancel)
                break;
            Log("Done receiving mail for " + user);
        } else {
            Log("No mail on server");
        }
    }
}

void CMail::DeliverHeldMail()
{
}

int CMail::ScanOutBox()
{
    std::vector<std::string> files;
    ForEachFileBelow(m_outBox, [&](const std::string& path, const std::string& name) {
        // The match is case-sensitive and needs something before the suffix: a file named just
        // ".Mail" is not picked up.
        if (name.size() > 5 && name.compare(name.size() - 5, 5, ".Mail") == 0)
            files.push_back(path);
    });
    // readdir returns entries in no fixed order; sorting by full path makes the sending order
    // repeatable.
    std::sort(files.begin(), files.end());
    m_outboxList.clear();
    m_sentHeaders.clear();
    COutFilter filter;
    for (const std::string& path : files) {
        CMailHeader header;
        if (filter.FilterMail(path, header)) {
            m_outboxList.push_back(path);
            // The three fields are kept by path so that RecordSent can log the mail without
            // opening its file again.
            m_sentHeaders[path] = {header.Field("From: "), header.Field("To: "),
                                   header.Field("Subject: ")};
        } else if (!filter.GetProblem().empty()) {
            Log("The outgoing filter rejected " + path + ", but " + filter.GetProblem() +
                "; the mail stays in the outbox and is not sent");
        }
    }
    return static_cast<int>(m_outboxList.size());
}

void CMail::SendFile(const std::string& path, long offset)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f || fseeko(f.get(), offset, SEEK_SET) != 0)
        CloseAndThrow("Cannot read " + path);
    PostSendProgress(0);
    // Progress counts only what is still to go: for a 1000-byte file resumed at 600, total is 400,
    // and 200 bytes sent show as 50 percent.
    long total = FileLength(path) - offset;
    long sent = 0;
    char buf[65536];
    size_t n;
    // Whole buffers to the socket: the bytes on the wire are the same as in small pieces, at a
    // fraction of the system calls.
    while (!m_cancel && (n = std::fread(buf, 1, sizeof buf, f.get())) > 0) {
        CIPGlue::Write(buf, static_cast<int>(n));
        sent += static_cast<long>(n);
        PostSendProgress(total > 0 ? static_cast<int>(sent * 100LL / total) : 100);
    }
    f.reset();
    // A stop that arrives during the last buffer still throws, so a normal return means the file
    // was read to its end without a stop.
    if (m_cancel)
        ThrowCancel();
}

// count is the number of bytes still to come, not the full length. They are appended to whatever
// the file already holds, so a caller starting afresh must remove an old file first.
void CMail::ReceiveFile(const std::string& path, long count)
{
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644));
    if (fd.Get() < 0)
        CloseAndThrow(DownloadWriteFailure(path, errno));
    PostReceiveProgress(0);
    long remaining = count;
    long received = 0;
    char buf[CGatewayProtocol::RawPiece];
    while (remaining > 0 && !m_cancel) {
        int want = static_cast<int>(std::min<long>(remaining, sizeof buf));
        int got = ReadResponse(buf, want);
        if (got > 0) {
            // Remembers the end of the file before this piece, the length to cut back to if the
            // write fails halfway.
            off_t before = lseek(fd.Get(), 0, SEEK_END);
            if (!platform::WriteAll(fd.Get(), buf, static_cast<size_t>(got))) {
                // Saved at once, because the calls that follow can overwrite errno before the
                // message is built.
                int err = errno;
                // Keep the file to the bytes that came whole: its length is what a resume asks
                // the gateway for.
                if (before >= 0 && ftruncate(fd.Get(), before) != 0)
                    Log("Could not cut " + path + " back after a failed write");
                fd.Close();
                CloseAndThrow(DownloadWriteFailure(path, err));
            }
            remaining -= got;
            received += got;
            // The loop runs only while bytes remain, so count is above zero here. With count 2000
            // and 500 received this posts 25.
            PostReceiveProgress(static_cast<int>(received * 100LL / count));
        }
        // ReadResponse comes back short only when the gateway has closed. The partial piece is
        // already in the file by now, so a resume can build on it.
        if (got < want) {
            fd.Close();
            CloseAndThrow("The gateway closed the connection with " + std::to_string(remaining) +
                          " bytes of the download still to come");
        }
    }
    if (!fd.Close())
        CloseAndThrow(DownloadWriteFailure(path, errno));
    if (m_cancel)
        ThrowCancel();
}

// Returns 0 for a file that cannot be read. UpdateNetIni compares it with a nonzero gateway
// checksum, so a missing Net.Ini never looks current and is fetched.
int32_t CMail::Checksum(const std::string& path)
{
    File f(std::fopen(path.c_str(), "rb"));
    if (!f)
        return 0;
    uint32_t sum = 0;
    char buf[8192];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f.get())) > 0)
        sum = CGatewayProtocol::ChecksumAdd(sum, buf, n);
    if (std::ferror(f.get()))
        return 0;
    return CGatewayProtocol::ChecksumFold(sum);
}

// Gives -1 when stat fails, which callers can tell from an empty file's 0.
long CMail::FileLength(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? static_cast<long>(st.st_size) : -1;
}

void CMail::ParseStatusLine()
{
    CGatewayProtocol::ParseStatusLine(GetLastServerMessage(), m_status);
}

bool CMail::UpdateNetIni()
{
    std::string netIni = CInit::GetNetIniPath();
    // A gateway checksum of 0 asks for no update, whatever the local file holds.
    if (m_status.iniChecksum == 0 || m_status.iniChecksum == Checksum(netIni))
        return false;
    Log("Updating ini file");
    WriteText(CGatewayProtocol::XiniCommand());
    std::string line = ReadLine(CGatewayProtocol::LoginReplyRoom);
    long count = 0;
    // The announced size is checked before anything is stored: it must be a number from 0 to
    // MaxNetIniBytes. Any other reply closes the session, since the position in the stream would
    // be unknown.
    if (!CGatewayProtocol::ParseNumber(CGatewayProtocol::Word(line, 0), count) || count < 0 ||
        count > MaxNetIniBytes)
        CloseAndThrow("Unreadable reply from the gateway to xini: " + line);
    // The second reply line is read and dropped; left in the stream, it would be taken for the
    // first bytes of the file.
    ReadLine(CGatewayProtocol::LoginReplyRoom);
    std::string plain = Restart("Net.Ini");
    std::string packed = plain + ".bz2";
    // Leftovers of an earlier attempt must go, because ReceiveFile appends and would join old and
    // new data.
    std::remove(plain.c_str());
    std::remove(packed.c_str());
    ReceiveFile(packed, count);
    CBZip bzip;
    std::string data;
    // The size limit is passed again for the unpacked data, since a small packed file can grow far
    // beyond its own length.
    if (bzip.DecompressFile(FromLatin1(packed), FromLatin1(plain), MaxNetIniBytes) &&
        platform::ReadFile(plain, data)) {
        if (!platform::WriteFileAtomic(netIni, data, 0644))
            Log("Could not replace " + netIni);
    } else {
        Log("The ini file from the gateway is damaged and was not used: " +
            ToLatin1(bzip.GetErrorText()));
    }
    std::remove(plain.c_str());
    std::remove(packed.c_str());
    // True means a download took place, even if the data was damaged or the old file could not be
    // replaced.
    return true;
}

bool CMail::HandleRobotReply(const std::string& path)
{
    return CMailBot::HandleReceivedMail(path);
}

// Collects the user's own addresses, with or without a "+" part, as lower-case pairs of local part
// and domain in header order. For the user "Me", "me+work@x, you@x" gives one pair, "me+work" and
// "x".
std::vector<std::pair<std::string, std::string>> CMail::FindRecipients(const std::string& path,
                                                                        const std::string& user)
{
    CMailHeader header;
    header.Read(path);
    const std::vector<std::string>& lines = header.Lines();
    // The To: and Cc: lines with their continuation lines; the end of a header line parts the
    // addresses on either side of it.
    std::string text;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (!CMailHeader::StartsWithNoCase(lines[i], "To: ") &&
            !CMailHeader::StartsWithNoCase(lines[i], "Cc: "))
            continue;
        text += lines[i] + " ";
        for (size_t j = i + 1; j < lines.size() && CMailHeader::IsContinuation(lines[j]); ++j)
            text += lines[j] + " ";
    }
    // What parts two addresses of a list: "a@x, b@x", "a@x,b@x", "a@x; b@x", a folded line.
    auto separates = [](char c) { return c == ' ' || c == '\t' || c == ',' || c == ';'; };
    std::vector<std::pair<std::string, std::string>> found;
    const std::string owner = Lower(user);
    // Each round cuts the examined address off the front of text, so the search moves on; at most
    // 200 addresses are looked at.
    for (int examined = 0; examined < 200; ++examined) {
        size_t at = text.find('@');
        if (at == std::string::npos)
            break;
        size_t start, end, cut;
        // An address in angle brackets: the "<" before it that no ">" has closed yet.
        size_t lt = text.rfind('<', at);
        // With no ">" after the "<", find gives npos, which is not below at, so the bracket counts
        // as open. In "<a@x> b@x" the second address finds its "<" closed and is read as a bare
        // one.
        if (lt != std::string::npos && text.find('>', lt) < at)
            lt = std::string::npos;
        if (lt != std::string::npos) {
            // An open bracket that is never closed ends the search, keeping the addresses found so
            // far.
            size_t gt = text.find('>', at);
            if (gt == std::string::npos)
                break;
            start = lt + 1;
            end = gt;
            cut = gt + 1;
        } else {
            // A bare address reaches from separator to separator. In "To: me@x, you@x" the "@" is
            // at 6, start moves back to 4 and end forward to 8, giving "me" and "x".
            start = at;
            while (start > 0 && !separates(text[start - 1]))
                --start;
            end = at + 1;
            while (end < text.size() && !separates(text[end]))
                ++end;
            cut = end;
        }
        std::string local = Lower(text.substr(start, at - start));
        std::string domain = Lower(text.substr(at + 1, end - at - 1));
        text.erase(0, cut);
        // The character after the name must be "+" or the end, so for the user "me" the address
        // "me+work" matches and "meg" does not.
        bool mine = local.compare(0, owner.size(), owner) == 0 &&
                    (local.size() == owner.size() || local[owner.size()] == '+');
        if (!mine)
            continue;
        bool seen = false;
        // Duplicates are judged by the local part alone; the same name at a second domain is
        // dropped and the first domain stays.
        for (const auto& r : found)
            seen = seen || r.first == local;
        if (!seen)
            found.emplace_back(local, domain);
    }
    return found;
}

bool CMail::Deliver(const std::string& path, const std::string& user, const std::string& name)
{
    std::vector<std::pair<std::string, std::string>> recipients = FindRecipients(path, user);
    // A message that names the user in neither To nor Cc, such as a blind copy, goes to the user's
    // plain mailbox.
    if (recipients.empty())
        return DeliverTo(path, user, name);
    bool ok = true;
    for (const auto& r : recipients) {
        // The user's own part keeps the user's spelling, which names its mailbox folder.
        std::string recipient = user + r.first.substr(user.size());
        // DeliverTo stands on the left, so the remaining recipients are served after one has
        // failed. One failure makes the whole result false; in a repeat under the same name,
        // CopyIntoMailbox recognises an identical file already there.
        ok = DeliverTo(path, recipient, name) && ok;
    }
    return ok;
}

bool CMail::DeliverTo(const std::string& path, const std::string& recipient, const std::string& name)
{
    if (recipient.find('+') != std::string::npos) {
        // A "+" address tied to a transfer folder has its attachments unpacked there instead of
        // being copied to a mailbox; without such a folder it goes on as ordinary mail.
        std::string folder = CFileTransferAccounts().FindFolderForAddress(recipient);
        if (!folder.empty()) {
            std::string message;
            std::vector<std::string> names;
            if (!CFileTransferAccounts::DecodeReceivedFiles(path, folder, message, names)) {
                Log("ERROR: Failed to extract attachment for " + path);
                Log(message);
            }
            return true;
        }
    }
    std::string box = GetMailbox(recipient);
    std::string target;
    CopyResult result = box.empty() ? CopyResult::kFailed
                                    : CopyIntoMailbox(path, box, name + ".Mail", target);
    if (result == CopyResult::kFailed) {
        Log("Could not deliver " + name + " to the mailbox of " + recipient +
            "; the message is kept for the next transfer");
        return false;
    }
    Log("Delivering " + target);
    // A message found already in place gets no second usage row.
    if (result == CopyResult::kCopied)
        RecordReceived(recipient, target);
    return true;
}

std::string CMail::GetMailbox(const std::string& recipient)
{
    std::string spool = CInit::GetSpoolDir();
    // "Me+work" goes to the mailbox of "me+work" if that sub-account exists, otherwise to that of
    // "Me". A name without "+" is used whole, since substr then takes everything.
    if (m_subAccounts.Exists(Lower(recipient)))
        return CSubAccounts::GetMailboxDir(spool, Lower(recipient));
    return CSubAccounts::GetMailboxDir(spool, recipient.substr(0, recipient.find('+')));
}

bool CMail::AskResume(bool sending)
{
    // With autorestart set the transfer resumes without a question, so no dialog holds up the
    // session.
    if (CRegistry().Mail.autorestart)
        return true;
    std::string text = std::string("A previous ") + (sending ? "send" : "receive") +
                       " transfer has been detected. Click \"Yes\" to resume and \"No\" to start "
                       "fresh.";
    return KelvoMessageBox(FromLatin1(text), "Confirm", wxYES_NO) == wxYES;
}

void CMail::ExplainLoginFailure()
{
    Log("An \"invalid login\" error usually occurs when either you have entered improper login "
        "information in the settings or your account has expired.  Please verify your account "
        "info by going to the Options->Settings menu and confirming your username and "
        "password.  Contact your provider should you continue to have problems.");
}

void CMail::RecordReceived(const std::string& recipient, const std::string& mailboxFile)
{
    CMailHeader header;
    header.Read(mailboxFile);
    CUsageRow row;
    row.received = true;
    row.first = recipient;
    row.second = header.Field("From: ");
    row.size = static_cast<int32_t>(FileLength(mailboxFile));
    row.subject = header.Field("Subject: ");
    CAccounting::AppendUsage(row);
}

void CMail::RecordSent(const std::string& outboxFile, long size)
{
    CUsageRow row;
    row.received = false;
    // Headers saved by the last ScanOutBox are preferred; the file is read only for mail that scan
    // did not list.
    auto scanned = m_sentHeaders.find(outboxFile);
    if (scanned != m_sentHeaders.end()) {
        row.first = scanned->second.from;
        row.second = scanned->second.to;
        row.subject = scanned->second.subject;
    } else {
        CMailHeader header;
        header.Read(outboxFile);
        row.first = header.Field("From: ");
        row.second = header.Field("To: ");
        row.subject = header.Field("Subject: ");
    }
    // A size of -1 means the caller has none, and the file is measured now, so it must still
    // exist.
    row.size = static_cast<int32_t>(size == -1 ? FileLength(outboxFile) : size);
    CAccounting::AppendUsage(row);
}

void CMail::RecordConnection()
{
    CAccounting::AppendConnection(static_cast<time_t>(m_sessionStart / 1000));
}

// last belongs to one direction, so sending and receiving are compared separately. Without an
// owner window nothing is posted and last stays as it was.
void CMail::PostProgress(int id, int percent, int& last)
{
    // One event per change: a large file would otherwise flood the window's queue.
    if (percent == last || !m_owner)
        return;
    last = percent;
    wxCommandEvent event(wxEVT_MENU, id);
    event.SetExtraLong(percent);
    // wxPostEvent queues a copy and returns at once, so the local event may go out of scope and
    // the call may come from a thread other than the window's.
    wxPostEvent(m_owner, event);
}

void CMail::PostSendProgress(int percent)
{
    PostProgress(SendProgressEvent, percent, m_lastSendProgress);
}

void CMail::PostReceiveProgress(int percent)
{
    PostProgress(ReceiveProgressEvent, percent, m_lastReceiveProgress);
}
