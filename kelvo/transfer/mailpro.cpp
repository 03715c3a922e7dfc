#include "kelvo/transfer/mailpro.h"

#include "kelvo/core/bzip.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/servers/mailfile.h"
#include "kelvo/transfer/batchcompressor.h"
#include "kelvo/transfer/fileremover.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/restartmap.h"
#include "kelvo/transfer/uploadbatch.h"
#include "platform/common/root.h"
#include "platform/gui/messagebox.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A high-priority mail reaches the restart folder through this guard, never by emptying it.
const bool g_highPriorityGuard =
    (CInit::SetHighPriorityRestartHandler(&CMailPro::OnHighPriorityMail), true);

bool FileExists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

void Remove(const std::string& path)
{
    unlink(path.c_str());
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsBlankOrControl(unsigned char c)
{
    return c <= 0x20 || c == 0x7F;
}

// A local file's name as a batch entry: a blank, tab, line break or other control character
// would split the header line, so each becomes "_".
std::string EntryName(const std::string& fileName)
{
    std::string name = fileName;
    for (char& c : name)
        if (IsBlankOrControl(static_cast<unsigned char>(c)))
            c = '_';
    return name.empty() ? std::string("_") : name;
}

// An address field of a file's header line: one word, whatever the job holds.
std::string OneWord(const std::string& text)
{
    std::string word;
    for (char c : text)
        if (!IsBlankOrControl(static_cast<unsigned char>(c)))
            word += c;
    return word;
}

// The subject ends the header line: a line break or tab in it becomes a blank.
std::string OneLine(const std::string& text)
{
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n' || c == '\t')
            c = ' ';
    return line;
}

// Entry names are the keys of the restart map: a second file of the same name gets "_2",
// "_3"... before its extension, so that each entry names exactly one local file.
std::string UniqueName(const CStringHashMap& map, const std::string& name)
{
    if (map.find(FromLatin1(name)) == map.end())
        return name;
    size_t dot = name.rfind('.');
    std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    std::string ext = dot == std::string::npos || dot == 0 ? std::string() : name.substr(dot);
    for (int n = 2;; ++n) {
        std::string candidate = stem + "_" + std::to_string(n) + ext;
        if (map.find(FromLatin1(candidate)) == map.end())
            return candidate;
    }
}

// Deletes every file below folder (hidden ones too), leaving the folders, except the entries
// of folder itself for which keep is true.
void DeleteFilesBelow(const std::string& folder,
                      const std::function<bool(const std::string&)>& keep = nullptr)
{
    CMail::ForEachFileBelow(
        folder, [](const std::string& path, const std::string&) { unlink(path.c_str()); }, keep);
}

bool TopLevelHasMatch(const std::string& folder, const std::string& mask)
{
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (!found) {
        struct dirent* e = readdir(dir);
        if (!e)
            break;
        std::string name = e->d_name;
        struct stat st;
        found = name != "." && name != ".." && stat((folder + "/" + name).c_str(), &st) == 0 &&
                S_ISREG(st.st_mode) && CFileTransferAccounts::MatchesMask(name, mask);
    }
    closedir(dir);
    return found;
}

// Writes count bytes of in (from its position) into a new file at path, synced to disk.
bool CopyRange(std::FILE* in, const std::string& path, long count)
{
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    char buf[65536];
    bool ok = true;
    while (ok && count > 0) {
        size_t want = static_cast<size_t>(std::min<long>(count, sizeof buf));
        size_t n = std::fread(buf, 1, want, in);
        ok = n == want && platform::WriteAll(fd, buf, n);
        count -= static_cast<long>(n);
    }
    ok = ok && fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    if (!ok) {
        int err = errno;  // why the write failed, for the caller
        unlink(path.c_str());
        errno = err;
    }
    return ok;
}

// Copies a file over target through a temporary file beside it.
bool CopyFileOver(const std::string& source, const std::string& target)
{
    std::FILE* in = std::fopen(source.c_str(), "rb");
    if (!in)
        return false;
    std::string tmp = target + ".tmp";
    bool ok = CopyRange(in, tmp, CMail::FileLength(source));
    std::fclose(in);
    if (ok && std::rename(tmp.c_str(), target.c_str()) == 0)
        return true;
    unlink(tmp.c_str());
    return false;
}

void SyncFolder(const std::string& folder)
{
    int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        fsync(fd);
        ::close(fd);
    }
}

std::string WithoutLineEnd(std::string line)
{
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    return line;
}

// The restart files that outlive a transfer: the upload triple and its mark, and each user's
// download batch, held messages and their list.
bool IsRestartState(const std::string& name)
{
    return name.compare(0, 8, "client.x") == 0 || name.find(".server.x") != std::string::npos;
}

}  // namespace

CMailPro::CMailPro(wxWindow* owner, bool freshLog) : CMail(owner, freshLog)
{
    (void)g_highPriorityGuard;
}

CMailPro::~CMailPro() = default;

std::string CMailPro::DownloadPath(const std::string& user) const
{
    return Restart(CDownloadBatch::CompressedName(user));
}

std::string CMailPro::HeldFolder(const std::string& user) const
{
    return Restart(user + ".server.x.held");
}

std::string CMailPro::HeldListPath(const std::string& user) const
{
    return Restart(user + ".server.x.list");
}

bool CMailPro::IsSafeMessageName(const std::string& name)
{
    return name.size() <= 200 && CInit::IsSafeMailboxName(name);
}

bool CMailPro::LoadRestartMap(CStringHashMap& map, const std::string& path)
{
    return CRestartMap::Load(map, path);
}

bool CMailPro::SaveRestartMap(const CStringHashMap& map, const std::string& path)
{
    return CRestartMap::Save(map, path);
}

void CMailPro::RemoveUploadFiles()
{
    Remove(Restart(CUploadBatch::BatchName));
    Remove(Restart(CUploadBatch::MapName));
    Remove(Restart(CUploadBatch::CompressedName));
    Remove(Restart(SentMarkName));
}

// ---------------------------------------------------------------------------------------------
// Sending

void CMailPro::Send()
{
    const std::string x = Restart(CUploadBatch::BatchName);
    const std::string b = Restart(CUploadBatch::CompressedName);
    const std::string m = Restart(CUploadBatch::MapName);
    CStringHashMap map;

    // The previous batch was confirmed, but not all of its files were removed.
    if (FileExists(Restart(SentMarkName)) && FileExists(x) && LoadRestartMap(map, m)) {
        ApplyRestartMap(x, map);
        RemoveUploadFiles();
        map.clear();
        ScanOutBox();
    }
    // The gateway holds the whole previous batch without having confirmed it.
    if (m_status.uploadOffset == 0 && m_status.uploadChecksum != 0 && FileExists(b) && FileExists(x) &&
        FileExists(m) && Checksum(b) == m_status.uploadChecksum && LoadRestartMap(map, m)) {
        ApplyRestartMap(x, map);
        map.clear();
        ScanOutBox();
    }

    long offset = m_status.uploadOffset;
    bool resume = offset > 0 && FileLength(b) > offset && !FileExists(Restart(FreshMarkName)) &&
                  AskResume(true);
    if (!resume) {
        RemoveUploadFiles();
        if (!BuildBatch(x, b, m, &map))
            return;
        offset = 0;
    }
    if (m_cancel) {
        RemoveUploadFiles();
        return;
    }
    // A fresh batch's map is the one just saved; a resumed batch's comes from its file.
    if (resume && !LoadRestartMap(map, m)) {
        Log("State files are corrupted. Try purging restart files if error persists.");
        RemoveUploadFiles();
        return;
    }
    long size = FileLength(b) - offset;
    Log("Sending mail size = " + std::to_string(size) + " bytes");
    WriteText(CGatewayProtocol::XsendCommand(CUploadBatch::CompressedName, size, resume));
    SendFile(b, offset);
    std::string first = ReadLine(CGatewayProtocol::XsendFirstReplyRoom);
    ReadLine(CGatewayProtocol::XsendSecondReplyRoom);
    if (CGatewayProtocol::IsUploadAccepted(first)) {
        // Every sent file goes before the batch does: a crash in between leaves the batch,
        // which the gateway's checksum then confirms again.
        ApplyRestartMap(x, map);
        RemoveUploadFiles();
        m_outboxList.clear();
    } else {
        Log("Server msg: " + WithoutLineEnd(first) + "\nTry purging restart files if error persists.");
    }
}

bool CMailPro::BuildBatch(const std::string& batch, const std::string& compressed,
                          const std::string& mapPath, CStringHashMap* built)
{
    Remove(compressed);
    Remove(batch);
    std::FILE* x = std::fopen(batch.c_str(), "wb");
    if (!x) {
        Log("Can't create temp upload file.");
        return false;
    }
    CStringHashMap map;
    // The batch is packed while it is written: each whole entry is handed on at once.
    CBatchCompressor packer(batch, compressed);
    bool packing = packer.Start();
    // Puts the file at path into the batch through append (given the entry name and the header
    // to log) under a name the batch does not hold yet; true when it went in.
    // A file that is gone or is no regular file fails in append, which opens it.
    auto add = [&](const std::string& path,
                   const std::function<bool(const std::string&, std::string*)>& append) {
        std::string name = UniqueName(map, EntryName(BaseName(path)));
        std::string header;
        if (!append(name, &header))
            return false;
        if (packing)
            packer.Grow(ftello(x));
        Log(header);
        map[FromLatin1(name)] = FromLatin1(path);
        return true;
    };
    if (!m_outboxList.empty())
        Log("Sending " + std::to_string(m_outboxList.size()) + " email(s)");
    for (const std::string& path : m_outboxList) {
        if (m_cancel)
            break;
        add(path, [&](const std::string& name, std::string* header) {
            return CUploadBatch::AppendMail(x, path, name, header);
        });
    }

    CFileTransferAccounts accounts;
    CFileTransferJobMap jobs = accounts.GetOutgoingJobList();
    for (const auto& entry : jobs) {
        if (m_cancel)
            break;
        const CFileTransferAccount& job = entry.second;
        if (!TopLevelHasMatch(job.GetFolder(), job.m_mask))
            continue;
        std::vector<std::string> files;
        ForEachFileBelow(job.GetFolder(), [&](const std::string& path, const std::string& name) {
            if (CFileTransferAccounts::MatchesMask(name, job.m_mask))
                files.push_back(path);
        });
        std::sort(files.begin(), files.end());
        Log("Sending " + std::to_string(files.size()) + " file(s) from " + job.GetFolder());
        std::string address = OneWord(CFileTransferAccounts::MakeFileTransferAddress(job.m_name));
        std::string remote = OneWord(job.m_address);
        std::string subject = OneLine(job.m_subject);
        for (const std::string& path : files) {
            if (m_cancel)
                break;
            if (!add(path, [&](const std::string& name, std::string* header) {
                    return CUploadBatch::AppendFile(x, path, name, address, remote, subject, header);
                }))
                continue;
            struct stat st;
            if (job.m_archive && stat(job.GetArchiveFolder().c_str(), &st) == 0 &&
                S_ISDIR(st.st_mode) &&
                !CopyFileOver(path, job.GetArchiveFolder() + "/" + BaseName(path)))
                Log("Could not copy " + path + " into the archive folder " + job.GetArchiveFolder());
        }
    }
    off_t length = ftello(x);
    bool written = std::fclose(x) == 0 && length >= 0;

    if (map.empty()) {
        Log("No files to send");
        return false;
    }
    if (!written) {
        Log("Can't create temp upload file.");
        return false;
    }
    if (!SaveRestartMap(map, mapPath)) {
        Log("Could not create map state file");
        m_cancel = true;
        return false;
    }
    if (!m_cancel) {
        CBZip bzip;
        if (!(packing && packer.Finish(length)) &&
            !bzip.CompressFile(FromLatin1(batch), FromLatin1(compressed))) {
            Log("Could not compress the upload batch: " + ToLatin1(bzip.GetErrorText()));
            return false;
        }
        Remove(Restart(FreshMarkName));
    }
    if (built)
        *built = map;
    return true;
}

void CMailPro::ApplyRestartMap(const std::string& batch, const CStringHashMap& map)
{
    std::vector<CUploadBatch::Entry> entries;
    bool whole = CUploadBatch::ReadEntries(batch, entries);
    const std::string mark = Restart(SentMarkName);
    // A confirmation whose mails were recorded already (one that a crash broke off while its
    // files were removed) records none again.
    const bool recorded = FileExists(mark);
    std::vector<std::string> sent;
    for (const CUploadBatch::Entry& e : entries) {
        CStringHashMap::const_iterator it = map.find(FromLatin1(e.name));
        if (it == map.end())
            continue;
        std::string local = ToLatin1(it->second);
        if (!recorded && !e.isFile && FileExists(local))
            RecordSent(local, e.length);
        sent.push_back(local);
    }
    // From the mark on, the batch counts as confirmed whatever the gateway says next time: a
    // crash while the files go leaves the rest of them to the next transfer's first step.
    if (!recorded && !sent.empty()) {
        std::FILE* f = std::fopen(mark.c_str(), "wb");
        if (f)
            std::fclose(f);
    }
    CFileRemover::RemoveAll(sent);
    for (const CUploadBatch::Entry& e : entries)
        Log("ACK - " + e.name);
    if (!whole)
        Log("Restart file is corrupt");
}

// ---------------------------------------------------------------------------------------------
// Receiving

void CMailPro::ReceiveMail()
{
    m_committed = false;
    m_index.clear();
    const std::string& user = m_currentUser;
    if (FileExists(HeldListPath(user))) {
        Log("Mail for " + user + " from an earlier transfer still waits for delivery; new mail "
            "is fetched once it has been delivered");
        return;
    }
    const std::string s = DownloadPath(user);
    long held = 0;
    bool keep = false;
    if (m_status.pendingDownload != 0) {
        if (!FileExists(s)) {
            WriteText(CGatewayProtocol::XackCommand(
                ReadLong("xack", "sum", CGatewayProtocol::NoDownloadSum)));
        } else if (AskResume(false)) {
            held = FileLength(s);
            keep = true;
        } else {
            WriteText(CGatewayProtocol::XsvrrstCommand());
            ReadLine(CGatewayProtocol::LoginReplyRoom);
        }
    }
    if (!keep) {
        Remove(s);
        held = 0;
    }
    WriteText(CGatewayProtocol::XgetCommand(held));
    std::string line = ReadLine(CGatewayProtocol::LoginReplyRoom);
    ReadLine(CGatewayProtocol::LoginReplyRoom);
    std::string bytesText = CGatewayProtocol::Word(line, 1);
    std::string countText = CGatewayProtocol::Word(line, 2);
    long bytes = 0, count = 0;
    if (!CGatewayProtocol::ParseNumber(bytesText, bytes) || bytes < 0 || bytes > MaxDownloadBytes ||
        !CGatewayProtocol::ParseNumber(countText, count))
        CloseAndThrow("Unreadable reply from the gateway to xget: " + WithoutLineEnd(line));
    if (count == -1)
        Log("Continuing prior download with remaining size = " + bytesText + " bytes");
    else if (count != 0)
        Log("Receiving " + countText + " mail messages total size = " + bytesText + " bytes");
    else
        Log("No mail on server");
    if (held > 0 && count != -1)
        Remove(s);  // the gateway starts the batch over: the bytes held are not part of it
    ReceiveFile(s, bytes);
    if (FileLength(s) <= 0) {
        // An empty batch holds nothing to keep, yet it is a download like any other: it counts
        // as received and is acknowledged.
        WriteLong("xack", "sum", Checksum(s));
        Flush();
        Remove(s);
        m_committed = true;
        return;
    }
    m_decompressedPath = Restart(CDownloadBatch::DecompressedName(user));
    m_committed = StoreBatch(s, m_decompressedPath);
}

bool CMailPro::StoreBatch(const std::string& compressed, const std::string& plain)
{
    const std::string& user = m_currentUser;
    auto damaged = [&](const std::string& why) {
        Log("The mail batch received for " + user + " is damaged (" + why +
            "); it is not acknowledged and will be fetched again");
        Remove(compressed);
        Remove(plain);
        return false;
    };
    Remove(plain);
    CBZip bzip;
    if (!bzip.DecompressFile(FromLatin1(compressed), FromLatin1(plain), MaxBatchBytes))
        return damaged(ToLatin1(bzip.GetErrorText()));
    std::vector<CIndexEntry> entries;
    long dataOffset = 0;
    if (!CDownloadBatch::ReadIndexFromFile(plain, entries, dataOffset))
        return damaged("its index cannot be read");
    long available = FileLength(plain) - dataOffset;
    std::vector<long> lengths;
    for (const CIndexEntry& e : entries) {
        long length = 0;
        if (!CDownloadBatch::EntryLength(e, length) || length > available)
            return damaged("the entry " + e.name + " " + e.count + " runs past its end");
        available -= length;
        lengths.push_back(length);
    }
    m_index = entries;

    // Every message into the held folder; the first that cannot be stored stops the batch,
    // which then stays unacknowledged (its compressed form is kept for the next attempt).
    const std::string folder = HeldFolder(user);
    DeleteFilesBelow(folder);
    platform::MakeDirs(folder, 0700);
    std::FILE* data = std::fopen(plain.c_str(), "rb");
    bool ok = data && fseeko(data, dataOffset, SEEK_SET) == 0;
    std::vector<HeldMessage> held;
    for (size_t i = 0; ok && i < entries.size(); ++i) {
        if (m_cancel) {
            Log("The transfer was cancelled while the mail batch for " + user + " was stored; it "
                "is not acknowledged and will be fetched again");
            ok = false;
            break;
        }
        HeldMessage h;
        char file[32];
        std::snprintf(file, sizeof file, "%06zu", i);
        h.file = file;
        h.name = entries[i].name;
        if (!IsSafeMessageName(h.name)) {
            std::string safe = BaseName(MakeMailFileName(std::string(), 0));
            h.name = safe.substr(0, safe.size() - 5);
            Log("Refused the message name \"" + entries[i].name + "\" from the gateway; the message is "
                "stored as " + h.name);
        }
        Log("Receiving " + h.name + " " + entries[i].count);
        std::string path = folder + "/" + h.file;
        if (!CopyRange(data, path, lengths[i])) {
            Log("Could not create " + path + " (" + std::strerror(errno) +
                ") - the batch is kept and not acknowledged");
            ok = false;
            break;
        }
        held.push_back(h);
    }
    if (data)
        std::fclose(data);
    int32_t sum = Checksum(compressed);
    if (ok) {
        SyncFolder(folder);
        ok = WriteHeldList(HeldListPath(user), sum, held);
        if (!ok)
            Log("Could not record the mail received for " + user +
                "; the batch is kept and not acknowledged");
    }
    if (!ok) {
        DeleteFilesBelow(folder);
        rmdir(folder.c_str());
        Remove(plain);
        return false;
    }
    // The messages are safe: now the download may count as received.
    WriteLong("xack", "sum", sum);
    Flush();
    Remove(compressed);
    Remove(plain);
    return true;
}

bool CMailPro::WriteHeldList(const std::string& path, int32_t sum, const std::vector<HeldMessage>& held)
{
    std::string text = "sum " + std::to_string(sum) + "\n";
    for (const HeldMessage& h : held)
        text += h.file + "\t" + h.name + "\n";
    return platform::WriteFileAtomic(path, text, 0600);
}

bool CMailPro::ReadHeldList(const std::string& path, int32_t& sum, std::vector<HeldMessage>& held)
{
    std::string text;
    if (!platform::ReadFile(path, text) || text.compare(0, 4, "sum ") != 0)
        return false;
    size_t pos = text.find('\n');
    long value = 0;
    if (pos == std::string::npos || !CGatewayProtocol::ParseNumber(text.substr(4, pos - 4), value))
        return false;
    sum = static_cast<int32_t>(value);
    for (++pos; pos < text.size();) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos)
            return false;
        std::string line = text.substr(pos, end - pos);
        pos = end + 1;
        size_t tab = line.find('\t');
        if (tab == std::string::npos)
            return false;
        HeldMessage h{line.substr(0, tab), line.substr(tab + 1)};
        if (!IsSafeMessageName(h.file) || !IsSafeMessageName(h.name))
            return false;
        held.push_back(h);
    }
    return true;
}

void CMailPro::ReceiveFiles()
{
    if (!m_committed)
        return;
    m_committed = false;
    WriteText(CGatewayProtocol::AckCommand());
    DeliverHeldMail();
}

void CMailPro::DeliverHeldMail()
{
    const std::string& user = m_currentUser;
    const std::string list = HeldListPath(user);
    const std::string folder = HeldFolder(user);
    if (!FileExists(list))
        return;
    int32_t sum = 0;
    std::vector<HeldMessage> held;
    if (!ReadHeldList(list, sum, held)) {
        Log("The list of mail held for " + user + " is damaged; the messages stay in " + folder);
        return;
    }
    // A transfer that stopped right after recording the batch: the download counts as received.
    if (ReadLong("xack", "sum", CGatewayProtocol::NoDownloadSum) != sum) {
        WriteLong("xack", "sum", sum);
        Flush();
    }
    Remove(DownloadPath(user));
    Remove(Restart(CDownloadBatch::DecompressedName(user)));

    int left = 0;
    for (const HeldMessage& h : held) {
        std::string path = folder + "/" + h.file;
        if (!FileExists(path))
            continue;  // delivered before
        if (m_cancel) {
            ++left;
            continue;
        }
        if (HandleRobotReply(path) || Deliver(path, user, h.name))
            Remove(path);
        else
            ++left;
    }
    if (left > 0) {
        Log(std::to_string(left) + " message(s) for " + user +
            " could not be delivered yet and stay held for the next transfer");
        return;
    }
    Remove(list);
    DeleteFilesBelow(folder);
    rmdir(folder.c_str());
}

// ---------------------------------------------------------------------------------------------
// The restart folder from outside a transfer

void CMailPro::PurgeRestartFiles()
{
    if (ActiveSessions() > 0) {
        KelvoMessageBox("The restart files cannot be purged while a transfer is running.",
                        "Message", wxOK | wxCENTRE);
        return;
    }
    int answer = KelvoMessageBox(
        "You are about to remove the restart files and all pending mail in the Outbox.\r\n"
        "Purging these files should fix any problems caused by mistakenly trying to send/receive "
        "huge files.\r\n"
        "You might also try purging files on the server using the Filters->Configure menu should "
        "you continue to have problems.\r\n\r\n"
        "Continue purging the restart files?",
        "Confirm", wxYES_NO);
    if (answer != wxYES)
        return;
    CInit init;
    init.ClearOutBox();
    // Mail that the gateway has handed over and that waits for its mailbox is not a restart
    // file: it stays and is delivered by the next transfer.
    DeleteFilesBelow(init.GetTmpDir(), [](const std::string& name) {
        size_t n = name.size();
        return (n > 14 && name.compare(n - 14, 14, ".server.x.held") == 0) ||
               (n > 14 && name.compare(n - 14, 14, ".server.x.list") == 0);
    });
}

void CMailPro::OnHighPriorityMail()
{
    std::string folder = CInit().GetTmpDir();
    if (FileExists(folder + "/" + CUploadBatch::CompressedName) ||
        FileExists(folder + "/" + CUploadBatch::BatchName) || FileExists(folder + "/" + CUploadBatch::MapName)) {
        std::FILE* mark = std::fopen((folder + "/" + FreshMarkName).c_str(), "wb");
        if (mark)
            std::fclose(mark);
    }
    if (ActiveSessions() == 0)
        DeleteFilesBelow(folder, IsRestartState);
}
