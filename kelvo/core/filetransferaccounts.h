// The file-transfer jobs, keyed by name, and their file "xfile.dat" in the spool folder. Made
// on the stack where needed, loaded from the file, used and dropped; the queries that reload
// always see the file as it is on disk.
#pragma once

#include "kelvo/core/filetransferaccount.h"

#include <map>
#include <string>
#include <vector>

// Outgoing jobs by running index 0, 1, 2 ...
typedef std::map<int, CFileTransferAccount> CFileTransferJobMap;

class CFileTransferAccounts {
public:
    static const unsigned kMagic = 0x43211234;
    static const unsigned kFileVersion = 1;

    CFileTransferAccounts() = default;
    virtual ~CFileTransferAccounts() = default;

    // Replaces the store by the file's jobs. False when the file is missing or unreadable or
    // its magic number is wrong (the store is then empty); a file that ends early keeps the
    // jobs read until then and gives true.
    bool Load();
    // Writes the whole store (to a temporary file that is renamed over the old one).
    bool Save();

    // Stores the job under its name, unless a job with a non-empty name is stored there.
    bool Add(const CFileTransferAccount& job);
    bool Remove(const std::string& name);
    // A copy of the job; a name that is not stored gets an empty job stored under it.
    CFileTransferAccount GetAccount(const std::string& name);
    size_t GetCount() const { return m_accounts.size(); }
    void Assign(const CFileTransferAccounts& other) { m_accounts = other.m_accounts; }
    const std::map<std::string, CFileTransferAccount>& GetAccounts() const { return m_accounts; }

    // Reloads, then the jobs of direction 1 with their folders and masks in the same order.
    CFileTransferJobMap GetOutgoingJobs(std::vector<std::string>& folders, std::vector<std::string>& masks);
    CFileTransferJobMap GetOutgoingJobList();
    // Reloads, then the folder of the job whose name equals (letter case aside) the text after
    // its first plus sign; "" when none.
    std::string FindFolderForAddress(const std::string& user);
    // The transfer-immediately flag of the first job with exactly this folder (no reload).
    bool GetFlagByFolder(const std::string& folder) const;
    // Reloads, then whether an outgoing job's folder holds a file (hidden ones too) that
    // matches its mask.
    bool HasOutgoingFiles();

    // "<gateway user>+<name>@<mail domain>".
    static std::string MakeFileTransferAddress(const std::string& name);
    static std::string GetFileTransferFilePath();

    // Decodes every attachment of the mail file into the folder. Names are reduced to 8.3
    // form and never leave the folder; a name that is taken gets a free variant, so no file
    // is overwritten. names receives the names as stored. False, with message saying why, when
    // the mail cannot be read or an attachment cannot be decoded (files decoded before stay).
    static bool DecodeReceivedFiles(const std::string& mailPath, const std::string& folder, std::string& message,
                                    std::vector<std::string>& names);

    // The 8.3 form of an attachment's name: no folder part; the base before the first dot,
    // at most 8 characters; the extension after the last dot, at most 3 ("tar.gz" gives tgz);
    // blanks and control characters become underscores; an empty base is "_".
    static std::string DosFileName(const std::string& name);
    // A file-name mask with * and ?, letter case ignored; "*.*" and "" match every name.
    static bool MatchesMask(const std::string& name, const std::string& mask);

private:
    std::map<std::string, CFileTransferAccount> m_accounts;
};
