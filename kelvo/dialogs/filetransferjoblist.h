// CFileTransferJobList: what the file-transfer job list does to its jobs, without a window: the
// working copy of the job store, the rows it shows, their sort, and the add, edit and delete
// rules. Nothing reaches "xfile.dat" before Save.
//
// Job names become part of a mail address ("<user>+<name>@<domain>"), in which letter case
// does not count: a new or renamed job whose name equals another job's apart from letter case
// is refused as a duplicate, so one job's incoming files never land in the other's folder.
// Jobs already in the file stay as they are.
#pragma once

#include "kelvo/core/filetransferaccounts.h"

#include <string>
#include <vector>

class CFileTransferJobList {
public:
    enum Column {
        kAccount,
        kDirection,
        kImmediate,
        kFolder,
        kMask,
        kRemoteAddress,
        kSubject,
        kArchive,
        kArchivePath,
        kColumnCount
    };

    // The column titles, in column order.
    static const char* ColumnTitle(int column);
    // The text a job shows in a column ("To Server"/"To Client", "YES"/"NO", full paths).
    static std::string ColumnText(const CFileTransferAccount& job, int column);
    // The sort order of two rows: the column's texts compared byte by byte, a prefix first;
    // negative when a sorts before b.
    static int Compare(const CFileTransferAccount& a, const CFileTransferAccount& b, int column,
                       bool ascending);

    // Replaces the working copy by the file's jobs (none when it is missing or unreadable).
    bool Load();
    // Writes the working copy to "xfile.dat"; false when it could not be written.
    bool Save();

    // The jobs in the store's order, one per row.
    std::vector<CFileTransferAccount> Rows() const;
    bool Has(const std::string& name) const;
    CFileTransferAccount Get(const std::string& name) const;

    // False, and nothing changes, when another job has the name (letter case aside).
    bool Add(const CFileTransferAccount& job);
    // Replaces the job stored under oldName by job; false, and the job stays as it was, when
    // the new name is another job's (letter case aside).
    bool Replace(const std::string& oldName, const CFileTransferAccount& job);
    void Delete(const std::string& name);
    void DeleteAll();

    CFileTransferAccounts& Store() { return m_store; }

private:
    bool NameTaken(const std::string& name) const;

    CFileTransferAccounts m_store;
};
