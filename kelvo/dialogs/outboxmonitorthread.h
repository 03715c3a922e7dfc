// COutBoxMonitorThread: watches, once a second, the folders of the outgoing file-transfer jobs
// and the mail outbox. While one of them holds files it makes the notification-area icon blink
// (kelvo_event::FilesWaiting after every such poll, kelvo_event::NothingWaiting once when they
// are gone), and when files wait in the folder of a job marked for immediate transfer it starts
// a silent transfer through transparent mode in the twelfth poll that counts.
//
// A poll counts when the first folder with files, in list order, is an immediate job's folder;
// the count survives polls that do not count and starts again after each transfer it starts.
// The jobs are read afresh from "xfile.dat" at every poll, so a saved job list takes effect at
// the next one.
//
// The thread is joinable: whoever made it stops it with wxThread::Delete, which wakes it at once
// from its wait between polls and waits for the body to return, and then deletes it, so it
// never posts to an owner that is gone. Between polls it sleeps: one wake-up per poll. A stop
// during a transfer it waits for ends once transparent mode lets go of the main window.
#pragma once

#include <wx/string.h>
#include <wx/thread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

class wxEvtHandler;

class COutBoxMonitorThread : public wxThread {
public:
    // The time between polls.
    static constexpr int kDefaultPollMs = 1000;
    // A counted poll starts a transfer when it finds the count above this (the twelfth).
    static constexpr int kCountBeforeTransfer = 10;

    // Starts watching at once: the job folders and folder (with the mask "*.*"); events go to
    // owner, which must outlive the thread.
    COutBoxMonitorThread(wxEvtHandler* owner, const wxString& folder);
    ~COutBoxMonitorThread() override;

    // The time between polls for monitors started afterwards; 0 or below puts 1,000 ms back.
    static void SetPollPeriod(int ms);
    static int GetPollPeriod();

    // The number of polls done so far.
    uint64_t GetPollCount() const { return m_polls.load(); }

    // The index of the first folder that holds a file (hidden ones too, subfolders not)
    // matching its mask, -1 when none does. A folder that cannot be listed holds nothing.
    static int FirstFolderWithFiles(const std::vector<std::string>& folders,
                                    const std::vector<std::string>& masks);

protected:
    ExitCode Entry() override;
    // Called by Delete on the deleting thread: ends the wait between polls.
    void OnDelete() override;

private:
    // Waits for the next poll; false when a stop was asked for meanwhile.
    bool Pause();
    void Post(int id);

    wxEvtHandler* m_owner;
    std::string m_folder;
    int m_pollMs;
    std::atomic<uint64_t> m_polls{0};
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};
