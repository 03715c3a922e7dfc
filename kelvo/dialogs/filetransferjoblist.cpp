/*
 * Keeps the working set of jobs in m_store and turns a job into table text that can be compared by
 * column. Rows and Get hand out copies, so editing one changes nothing until it comes back through
 * Add or Replace. Both refuse a new name that matches another job's apart from case.
 */
#include "kelvo/dialogs/filetransferjoblist.h"

#include <cstring>

namespace {

// Indexed by column number, so the order must match the column constants that ColumnText switches
// on.
const char* const kTitles[CFileTransferJobList::kColumnCount] = {
    "Account", "Direction", "Xfer Immediately", "Folder", "Mask",
    "Remote EMail", "Subject", "Archive", "Archive Path",
};

// Folds only A to Z: "Scan" equals "SCAN", while accented bytes must match exactly.
bool SameApartFromCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z')
            x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z')
            y = static_cast<char>(y - 'A' + 'a');
        if (x != y)
            return false;
    }
    return true;
}

}  // namespace

const char* CFileTransferJobList::ColumnTitle(int column)
{
    return column >= 0 && column < kColumnCount ? kTitles[column] : "";
}

std::string CFileTransferJobList::ColumnText(const CFileTransferAccount& job, int column)
{
    switch (column) {
    case kAccount:
        return job.m_name;
    case kDirection:
        return job.m_direction != 0 ? "To Server" : "To Client";
    case kImmediate:
        return job.m_immediate ? "YES" : "NO";
    case kFolder:
        return job.GetFolder();
    case kMask:
        return job.m_mask;
    case kRemoteAddress:
        return job.m_address;
    case kSubject:
        return job.m_subject;
    case kArchive:
        return job.m_archive ? "YES" : "NO";
    case kArchivePath:
        return job.GetArchiveFolder();
    default:
        return std::string();
    }
}

int CFileTransferJobList::Compare(const CFileTransferAccount& a, const CFileTransferAccount& b,
                                  int column, bool ascending)
{
    const std::string x = ColumnText(a, column);
    const std::string y = ColumnText(b, column);
    // Unsigned bytes, a prefix first: what std::string::compare gives for char_traits<char>.
    int order = x.compare(y);
    // Reduced to -1, 0 or 1 before the sign flip: compare may return any magnitude, and negating
    // the smallest int would overflow. A result of -5 becomes -1 ascending and 1 descending; equal
    // texts give 0 either way.
    order = order < 0 ? -1 : order > 0 ? 1 : 0;
    return ascending ? order : -order;
}

bool CFileTransferJobList::Load()
{
    return m_store.Load();
}

bool CFileTransferJobList::Save()
{
    return m_store.Save();
}

std::vector<CFileTransferAccount> CFileTransferJobList::Rows() const
{
    std::vector<CFileTransferAccount> rows;
    for (const auto& entry : m_store.GetAccounts())
        rows.push_back(entry.second);
    return rows;
}

bool CFileTransferJobList::Has(const std::string& name) const
{
    return m_store.GetAccounts().count(name) != 0;
}

// An unknown name gives a default job, so ask Has to tell it from a real one.
CFileTransferAccount CFileTransferJobList::Get(const std::string& name) const
{
    auto it = m_store.GetAccounts().find(name);
    return it == m_store.GetAccounts().end() ? CFileTransferAccount() : it->second;
}

bool CFileTransferJobList::NameTaken(const std::string& name) const
{
    for (const auto& entry : m_store.GetAccounts())
        if (SameApartFromCase(entry.first, name))
            return true;
    return false;
}

bool CFileTransferJobList::Add(const CFileTransferAccount& job)
{
    if (NameTaken(job.m_name))
        return false;
    return m_store.Add(job);
}

bool CFileTransferJobList::Replace(const std::string& oldName, const CFileTransferAccount& job)
{
    // Copied before the removal so that a refused rename can be undone.
    CFileTransferAccount before = Get(oldName);
    bool had = Has(oldName);
    // Removed first so the job does not block its own rename: "Scan" to "scan" passes, unless
    // another job is "SCAN", and then before goes back in.
    m_store.Remove(oldName);
    // A job that keeps its name keeps it, even beside a case variant that the file held.
    if (had && job.m_name == oldName)
        return m_store.Add(job);
    if (Add(job))
        return true;
    if (had)
        m_store.Add(before);
    return false;
}

void CFileTransferJobList::Delete(const std::string& name)
{
    m_store.Remove(name);
}

void CFileTransferJobList::DeleteAll()
{
    m_store = CFileTransferAccounts();
}
