/*
 * Keeps the file-transfer jobs in a map that Load and Save exchange with one archive file, and
 * turns received mail into files. GetOutgoingJobs, FindFolderForAddress and HasOutgoingFiles call
 * Load first, so changes made by Add or Remove are lost there unless Save came before. GetAccount
 * and GetFlagByFolder work on the map as it stands. DecodeReceivedFiles does not touch the map: it
 * has the uudeview library decode a mail into names shortened by DosFileName and reserved in the
 * target folder.
 */
#include "kelvo/core/filetransferaccounts.h"

#include "kelvo/core/archive.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/common/root.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <wx/mstream.h>

// The library's header declares its functions with their parameters only on request.
#ifndef PROTOTYPES
#define PROTOTYPES 1
#endif
#include <uudeview.h>

namespace {

// Folds ASCII letters only and ignores the locale; bytes from 0x80 up stay as they are.
char Lower(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string LowerCase(std::string s)
{
    for (char& c : s)
        c = Lower(c);
    return s;
}

// Matches the whole name, ignoring ASCII case. For "aab" and "*ab" the star first takes nothing,
// "a" matches, and "b" fails on the second "a"; matching then resumes one character later and
// succeeds. A later star replaces the back-track point of an earlier one.
bool Wild(const char* n, const char* m)
{
    // Iterative matching with one back-track point for the last star.
    const char* star = nullptr;
    const char* resume = nullptr;
    while (*n) {
        if (*m == '*') {
            star = m++;
            resume = n;
        } else if (*m == '?' || (*m && Lower(*m) == Lower(*n))) {
            ++m;
            ++n;
        } else if (star) {
            m = star + 1;
            n = ++resume;
        } else {
            return false;
        }
    }
    // Stars left over match nothing, so "a*" accepts "a".
    while (*m == '*')
        ++m;
    return *m == 0;
}

bool FolderHasMatch(const std::string& folder, const std::string& mask)
{
    DIR* d = opendir(folder.c_str());
    if (!d)
        return false;
    bool found = false;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        struct stat st;
        // stat follows symbolic links, so a link to a regular file counts, while folders and
        // dangling links do not.
        if (stat((folder + "/" + name).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (CFileTransferAccounts::MatchesMask(name, mask)) {
            found = true;
            break;
        }
    }
    closedir(d);
    return found;
}

// The library keeps global state: one decode at a time.
std::mutex g_uuLock;

char* DosNameFilter(void*, char* name)
{
    // The library gets a bare pointer, so the text has to outlive this call. It holds until the
    // next call overwrites it.
    static std::string result;  // guarded by g_uuLock
    result = CFileTransferAccounts::DosFileName(name ? name : "");
    return &result[0];
}

std::string LibraryErrorText(int rc)
{
    // For an I/O error the library keeps the system's errno, which says more than its own general
    // text.
    if (rc == UURET_IOERR) {
        int err = 0;
        UUGetOption(UUOPT_ERRNO, &err, nullptr, 0);
        return std::strerror(err);
    }
    const char* text = UUstrerror(rc);
    return text ? text : "";
}

// Reserves a name in the folder that no file has: the name itself, else the base cut so that
// "~N" still fits eight characters. "" when none could be made.
std::string ReserveFreeName(const std::string& folder, const std::string& name, int& fdOut)
{
    std::string::size_type dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? std::string() : name.substr(dot);
    for (int n = 0; n < 100000; ++n) {
        std::string candidate = name;
        if (n > 0) {
            std::string suffix = "~" + std::to_string(n);
            // "LONGNAME.TXT" becomes "LONGNA~1.TXT" and, at the tenth attempt, "LONGN~10.TXT".
            size_t keep = suffix.size() < 8 ? 8 - suffix.size() : 0;
            candidate = base.substr(0, std::min(keep, base.size())) + suffix + ext;
        }
        // O_EXCL makes the check and the creation one step, so two processes cannot reserve the
        // same name. O_NOFOLLOW refuses a symbolic link in the last path component.
        int fd = ::open((folder + candidate).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
        if (fd >= 0) {
            fdOut = fd;
            return candidate;
        }
        // Only a taken name is worth another attempt. The caller reads errno for its message, so
        // nothing after the failed open may change it.
        if (errno != EEXIST)
            return std::string();
    }
    return std::string();
}

}  // namespace

std::string CFileTransferAccounts::GetFileTransferFilePath()
{
    return CInit::GetSpoolDir() + "/xfile.dat";
}

// Builds "user+name@domain". FindFolderForAddress undoes this for the local part, so the two must
// agree on the plus sign.
std::string CFileTransferAccounts::MakeFileTransferAddress(const std::string& name)
{
    CRegistry settings;
    return ToLatin1(settings.GetGatewayUser()) + "+" + name + "@" + ToLatin1(settings.GetDomain());
}

bool CFileTransferAccounts::Load()
{
    // Cleared before any check, so a failed load leaves no jobs rather than the former ones.
    m_accounts.clear();
    const std::string path = GetFileTransferFilePath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    std::string data;
    if (!platform::ReadFile(path, data))
        return false;
    wxMemoryInputStream in(data.data(), data.size());
    wxArchive ar(in, 0, wxEmptyString);
    wxUint32 magic = 0, version = 0, count = 0;
    if (!ar.ReadUint32(magic) || magic != kMagic)
        return false;
    ar.ReadUint32(version);
    ar.ReadUint32(count);
    for (wxUint32 i = 0; i < count && ar.IsOk(); ++i) {
        std::string key, folder, archiveFolder;
        CFileTransferAccount job;
        // The fields have no tags: order and types must match those in Save exactly.
        bool ok = ar.ReadString(key) && ar.ReadString(job.m_name) && ar.ReadString(folder) &&
                  ar.ReadString(job.m_mask) && ar.ReadString(job.m_address) && ar.ReadString(job.m_subject) &&
                  ar.ReadInt(job.m_direction) && ar.ReadBool(job.m_immediate) && ar.ReadBool(job.m_archive) &&
                  ar.ReadString(archiveFolder);
        // An incomplete record ends the loop; the complete ones before it are kept and the result
        // is still true.
        if (!ok)
            break;
        job.SetFolder(folder);
        job.SetArchiveFolder(archiveFolder);
        m_accounts[key] = job;
    }
    return true;
}

bool CFileTransferAccounts::Save()
{
    wxMemoryOutputStream out;
    {
        // The inner block destroys the archive before the memory stream is copied out.
        wxArchive ar(out, kFileVersion, wxEmptyString);
        ar.WriteUint32(kMagic);
        ar.WriteUint32(kFileVersion);
        ar.WriteUint32(static_cast<wxUint32>(m_accounts.size()));
        for (const auto& entry : m_accounts) {
            const CFileTransferAccount& job = entry.second;
            ar.WriteString(entry.first);
            ar.WriteString(job.m_name);
            ar.WriteString(job.GetFolder());
            ar.WriteString(job.m_mask);
            ar.WriteString(job.m_address);
            ar.WriteString(job.m_subject);
            ar.WriteInt(job.m_direction);
            ar.WriteBool(job.m_immediate);
            ar.WriteBool(job.m_archive);
            ar.WriteString(job.GetArchiveFolder());
        }
        if (!ar.IsOk())
            return false;
    }
    std::string data(out.GetLength(), '\0');
    out.CopyTo(&data[0], data.size());
    // The mode gives access to the owner alone.
    return platform::WriteFileAtomic(GetFileTransferFilePath(), data, 0600);
}

bool CFileTransferAccounts::Add(const CFileTransferAccount& job)
{
    auto it = m_accounts.find(job.m_name);
    // An entry whose job has an empty name counts as free. GetAccount creates such entries when
    // asked for an unknown name.
    if (it != m_accounts.end() && !it->second.m_name.empty())
        return false;
    m_accounts[job.m_name] = job;
    return true;
}

bool CFileTransferAccounts::Remove(const std::string& name)
{
    return m_accounts.erase(name) > 0;
}

CFileTransferAccount CFileTransferAccounts::GetAccount(const std::string& name)
{
    // operator[] inserts a default job for an unknown name, so this lookup can enlarge the map.
    return m_accounts[name];
}

CFileTransferJobMap CFileTransferAccounts::GetOutgoingJobs(std::vector<std::string>& folders,
                                                           std::vector<std::string>& masks)
{
    Load();
    CFileTransferJobMap jobs;
    // Counts outgoing jobs only, so job i belongs to folders[i] and masks[i], provided that the
    // caller passes empty vectors; they are appended to, not cleared.
    int index = 0;
    for (const auto& entry : m_accounts) {
        if (!entry.second.IsOutgoing())
            continue;
        jobs[index++] = entry.second;
        folders.push_back(entry.second.GetFolder());
        masks.push_back(entry.second.m_mask);
    }
    return jobs;
}

CFileTransferJobMap CFileTransferAccounts::GetOutgoingJobList()
{
    std::vector<std::string> folders, masks;
    return GetOutgoingJobs(folders, masks);
}

std::string CFileTransferAccounts::FindFolderForAddress(const std::string& user)
{
    std::string rest = user;
    // "gate+Orders" leaves "Orders", which also finds a job named "orders". Without a plus the
    // whole text is taken as the name.
    std::string::size_type plus = rest.find('+');
    if (plus != std::string::npos)
        rest.erase(0, plus + 1);
    Load();
    const std::string wanted = LowerCase(rest);
    for (const auto& entry : m_accounts)
        if (LowerCase(entry.second.m_name) == wanted)
            return entry.second.GetFolder();
    return std::string();
}

bool CFileTransferAccounts::GetFlagByFolder(const std::string& folder) const
{
    // Folders are compared byte by byte, so the argument must have the form that SetFolder stores,
    // without a trailing slash. When several jobs share a folder, the first in key order decides.
    for (const auto& entry : m_accounts)
        if (entry.second.GetFolder() == folder)
            return entry.second.m_immediate;
    return false;
}

bool CFileTransferAccounts::HasOutgoingFiles()
{
    if (!Load())
        return false;
    for (const auto& entry : m_accounts)
        if (entry.second.IsOutgoing() && FolderHasMatch(entry.second.GetFolder(), entry.second.m_mask))
            return true;
    return false;
}

bool CFileTransferAccounts::MatchesMask(const std::string& name, const std::string& mask)
{
    // Wild would demand a dot for "*.*"; by DOS custom it means every file, so "README" has to
    // match too.
    if (mask.empty() || mask == "*.*")
        return true;
    return Wild(name.c_str(), mask.c_str());
}

// Reduces a sender's file name to the 8.3 form. "C:\docs\My report.final.txt" loses its path, the
// base is cut to "My repor" and cleaned, and the result is "My_repor.txt". The base ends at the
// first dot and the extension starts after the last, so the result has at most one dot and no path
// separator.
std::string CFileTransferAccounts::DosFileName(const std::string& name)
{
    std::string::size_type cut = name.find_last_of("/\\:");
    std::string leaf = cut == std::string::npos ? name : name.substr(cut + 1);
    auto clean = [](std::string s) {
        for (char& c : s)
            if (c == ' ' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
                c = '_';
        return s;
    };
    std::string::size_type first = leaf.find('.');
    // Without a dot, first is npos and the minimum is 8.
    std::string base = clean(leaf.substr(0, std::min<std::string::size_type>(first, 8)));
    // A name such as ".profile" has nothing before its dot and becomes "_.pro".
    if (base.empty())
        base = "_";
    if (first == std::string::npos)
        return base;
    std::string ext;
    // The double extension must be all that follows the first dot: "backup.tar.gz" gives
    // "backup.tgz", but "a.b.tar.gz" gives "a.gz".
    if (LowerCase(leaf.substr(first + 1)) == "tar.gz")
        ext = "tgz";
    else
        ext = clean(leaf.substr(leaf.rfind('.') + 1, 3));
    return ext.empty() ? base : base + "." + ext;
}

bool CFileTransferAccounts::DecodeReceivedFiles(const std::string& mailPath, const std::string& folderPath,
                                                std::string& message, std::vector<std::string>& names)
{
    // Held to the end, since the name filter's static buffer and the library's file list are both
    // shared.
    std::lock_guard<std::mutex> hold(g_uuLock);
    std::string folder = folderPath;
    // ReserveFreeName joins folder and name without adding a separator.
    if (folder.empty() || folder.back() != '/')
        folder += '/';

    // Paired with UUCleanUp at the end; failures below leave the loop by break instead of
    // returning, so that the cleanup runs.
    UUInitialize();
    // Every target is a fresh file that this function has just reserved, so writing onto it
    // replaces nothing of the user's; the mode on a begin line is not applied.
    UUSetOption(UUOPT_OVERWRITE, 1, nullptr);
    UUSetOption(UUOPT_SAVEPATH, 0, &folder[0]);
    UUSetOption(UUOPT_IGNMODE, 1, nullptr);
    UUSetFNameFilter(nullptr, DosNameFilter);

    bool ok = true;
    // UULoadFile takes a non-const char pointer, hence the writable, null-terminated copy.
    std::vector<char> mail(mailPath.begin(), mailPath.end());
    mail.push_back(0);
    int rc = UULoadFile(mail.data(), nullptr, 0);
    if (rc != UURET_OK) {
        message = "Could not load " + mailPath + ": " + LibraryErrorText(rc);
        ok = false;
    } else {
        message = "Successfully decoded: ";
        uulist* item;
        for (int i = 0; ok && (item = UUGetFileListItem(i)) != nullptr; ++i) {
            // Items that the library does not mark as complete are passed over without an error.
            if (!(item->state & UUFILE_OK))
                continue;
            const std::string original = item->filename ? item->filename : "";
            const std::string shortName = UUFNameFilter(const_cast<char*>(original.c_str()));
            int fd = -1;
            // The empty file holds the name until UUDecodeFile writes to it by path, so the
            // descriptor itself is not needed.
            const std::string stored = ReserveFreeName(folder, shortName, fd);
            if (stored.empty()) {
                message = "Error decoding " + (original.empty() ? std::string("oops") : original) + ": " +
                          std::strerror(errno);
                ok = false;
                break;
            }
            ::close(fd);
            std::string target = folder + stored;
            rc = UUDecodeFile(item, &target[0]);
            // The reserved file is removed again on failure. Files decoded earlier stay in the
            // folder and in names, though the message now tells only of the error.
            if (rc != UURET_OK) {
                ::unlink(target.c_str());
                message = "Error decoding " + (original.empty() ? std::string("oops") : original) + ": " +
                          LibraryErrorText(rc);
                ok = false;
                break;
            }
            message += " " + stored + ",";
            names.push_back(stored);
        }
    }
    UUCleanUp();
    return ok;
}
