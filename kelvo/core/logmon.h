// CLogMon: follows the program's log files in the spool folder and sends what they gained to
// the main window, as the event kelvo_event::LogText carrying a heap wxString (the receiver
// frees it). The thread sleeps until a followed log reports a change (inotify) or Stop wakes
// it; what the logs gained within one batch interval (100 ms: at most ten events a second)
// goes in one event. Where change notices cannot be had it polls once a second instead. The application log is always followed; the POP3, SMTP and serial
// port logs only when Mail/poplog, Mail/smtplog and GPSRepeater/LogVsp are set, but every one
// is created and opened at start, so a missing log appears empty.
//
// At start each log is followed from the beginning of its last StartLines lines (found by
// reading back from the end), so a long log costs the start no more than a short one.
//
// The thread is joinable and belongs to its creator, which ends it with Stop (it answers
// within a few milliseconds and is joined, also when it was ending already) before deleting it. Logs are read as bytes from 64-bit offsets;
// line ends reach the window as single line feeds. A log that was shortened, or replaced by a
// new file, is read again from its beginning.
#pragma once

#include <wx/thread.h>

#include <cstdint>
#include <mutex>
#include <string>

class wxEvtHandler;

class CLogMon : public wxThread {
public:
    enum Log { AppLog, Pop3Log, SmtpLog, VspLog, LogCount };

    // Lines of each log sent at start.
    static constexpr int StartLines = 1000;

    // Opens the four logs (from the main ini's names) and starts the thread. A log that cannot
    // be opened is reported in a box once and not followed.
    // batchMs: the time over which changes are gathered into one event.
    explicit CLogMon(wxEvtHandler* mainWindow, int batchMs = 100);
    ~CLogMon() override;

    // Asks the thread to end and waits until it has; also when it is ending by itself. Called
    // again, it does nothing.
    void Stop();
    // Whether a log is followed (its switch is on and it could be opened).
    bool IsFollowed(Log log) const { return m_follow[log]; }

    // Creates an empty file at path when none exists, then opens it for reading; fd receives
    // the descriptor. On failure shows "CLogMon::Error: Unable to open %s for reading".
    static bool OpenLog(int& fd, const std::string& path);

    // The whole text of a log, for the View menu.
    static std::string ReadAppLog();
    static std::string ReadPop3Log();
    static std::string ReadSmtpLog();
    static std::string ReadVspLog();
    // A file's lines in order, each followed by a line feed (also the last one when the file
    // does not end with a line end); "" when the file cannot be opened.
    static std::string ReadTextFile(const std::string& path);
    // The offset at which the last lines lines of the open file of length bytes begin (0 when
    // it has no more); read from the end in blocks.
    static uint64_t StartOfLastLines(int fd, uint64_t length, int lines);

protected:
    ExitCode Entry() override;

private:
    // One poll: what the followed logs gained, in the order application, POP3, SMTP, serial
    // port, concatenated; false when none grew.
    bool Poll(std::string& text);
    // Appends what the log gained since its read position to text; false when it did not grow.
    bool ReadAppended(Log log, std::string& text);
    // Watches the followed logs and their folders; false when change notices cannot be had.
    bool WatchFolders();
    // Reads the pending change notices; true when one concerns a followed log.
    bool DrainNotices();
    // Waits until the stop is asked (true) or ms have passed (-1: no limit) or, with notices,
    // the notice descriptor is readable.
    bool WaitForStop(int ms, bool notices);

    bool m_follow[LogCount] = {};
    int m_fd[LogCount] = {-1, -1, -1, -1};
    uint64_t m_position[LogCount] = {};
    bool m_afterCR[LogCount] = {};
    std::string m_path[LogCount];
    wxEvtHandler* m_mainWindow;
    int m_batchMs;

    int m_notify = -1;     // inotify descriptor; -1 when the thread polls
    int m_stopEvent = -1;  // eventfd that Stop signals
    std::string m_watchName[LogCount];  // the file name part of each followed log
    int m_fileWatch[LogCount] = {-1, -1, -1, -1};  // each followed log's own watch
    std::mutex m_lock;
    bool m_started = false;
    bool m_joined = false;
};
