/*
 * Polls a list of folders on a worker thread and reports to the owner through queued menu events.
 * The constructor starts Entry, which loops over waiting, collecting folders and masks, scanning
 * them and posting. The wait and a stop request meet in m_stop, guarded by m_lock and signalled
 * through m_wake; the transfer count and blink state are locals of Entry and need no lock.
 */
#include "kelvo/dialogs/outboxmonitorthread.h"

#include "kelvo/clients/transparent.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"

#include <wx/event.h>

#include <chrono>
#include <dirent.h>
#include <sys/stat.h>

namespace {

// Each monitor copies this in its constructor, so a later change does not reach one that is
// already running.
std::atomic<int> g_pollMs{COutBoxMonitorThread::kDefaultPollMs};

bool IsRegularFile(const std::string& folder, const dirent* entry)
{
    if (entry->d_type == DT_REG)
        return true;
    // Some file systems report DT_UNKNOWN, and a link says nothing about its target, so both go on
    // to stat, which follows links. A dangling link fails there and does not count as a file.
    if (entry->d_type != DT_UNKNOWN && entry->d_type != DT_LNK)
        return false;
    struct stat st;
    return stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool FolderHoldsMatch(const std::string& folder, const std::string& mask)
{
    if (folder.empty())
        return false;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return false;
    bool found = false;
    while (const dirent* entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0)))
            continue;
        // The name first: it costs nothing, the file's type may cost a look at the disk.
        if (CFileTransferAccounts::MatchesMask(name, mask) && IsRegularFile(folder, entry)) {
            found = true;
            break;
        }
    }
    closedir(dir);
    return found;
}

}  // namespace

COutBoxMonitorThread::COutBoxMonitorThread(wxEvtHandler* owner, const wxString& folder)
    : wxThread(wxTHREAD_JOINABLE),
      m_owner(owner),
      m_folder(ToLatin1(folder)),
      m_pollMs(GetPollPeriod())
{
    // Entry may begin before the constructor returns, so all members must be set by now. If Create
    // fails the thread never runs and the poll count stays 0.
    if (Create() == wxTHREAD_NO_ERROR)
        Run();
}

COutBoxMonitorThread::~COutBoxMonitorThread() = default;

void COutBoxMonitorThread::SetPollPeriod(int ms)
{
    g_pollMs = ms > 0 ? ms : kDefaultPollMs;
}

int COutBoxMonitorThread::GetPollPeriod()
{
    return g_pollMs.load();
}

int COutBoxMonitorThread::FirstFolderWithFiles(const std::vector<std::string>& folders,
                                               const std::vector<std::string>& masks)
{
    for (size_t i = 0; i < folders.size(); ++i)
        if (FolderHoldsMatch(folders[i], i < masks.size() ? masks[i] : std::string()))
            return static_cast<int>(i);
    return -1;
}

bool COutBoxMonitorThread::Pause()
{
    std::unique_lock<std::mutex> hold(m_lock);
    // The predicate covers spurious wake-ups and a stop that was set before the wait began, which
    // then returns at once.
    m_wake.wait_for(hold, std::chrono::milliseconds(m_pollMs), [this] { return m_stop; });
    return !m_stop && !TestDestroy();
}

void COutBoxMonitorThread::OnDelete()
{
    {
        // Setting the flag under the lock keeps it from falling between the waiter's check and its
        // sleep, where the notification would be lost and the stop would wait out the period.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
}

void COutBoxMonitorThread::Post(int id)
{
    // QueueEvent takes ownership of the event and may be called from a worker thread; the owner
    // handles it later in its own event loop.
    if (m_owner)
        m_owner->QueueEvent(new wxCommandEvent(wxEVT_MENU, id));
}

wxThread::ExitCode COutBoxMonitorThread::Entry()
{
    CFileTransferAccounts jobs;
    int counter = 0;
    bool blinking = false;
    while (!TestDestroy()) {
        if (!Pause())
            break;
        std::vector<std::string> folders, masks;
        jobs.GetOutgoingJobs(folders, masks);
        // Added last, so a job folder with files is found before the outbox.
        folders.push_back(m_folder);
        masks.push_back("*.*");
        int found = FirstFolderWithFiles(folders, masks);
        if (found >= 0) {
            if (jobs.GetFlagByFolder(folders[found])) {
                // The old count is tested: the first eleven counted polls see 0 to 10 and pass,
                // the twelfth sees 11, resets the count and transfers. No polling happens until
                // RunTransfer returns.
                int counted = counter++;
                if (counted > kCountBeforeTransfer) {
                    counter = 0;
                    CTransparent().RunTransfer(true);
                }
            }
            Post(kelvo_event::FilesWaiting);
            blinking = true;
        } else if (blinking) {
            blinking = false;
            Post(kelvo_event::NothingWaiting);
        }
        ++m_polls;
    }
    return 0;
}
