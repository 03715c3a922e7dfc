// CLogMon: follows the program's log files in the spool folder and sends what they gained to
// the main window once a second, as the event kelvo_event::LogText carrying a heap wxString
// (the receiver frees it). The application log is always followed; the POP3, SMTP and serial
// port logs only when Mail/poplog, Mail/smtplog and GPSRepeater/LogVsp are set, but every one
// is created and opened at start, so a missing log appears empty.
//
// The thread is joinable and belongs to its creator, which ends it with Stop (it answers
// within a few milliseconds) before deleting it. Logs are read as bytes from 64-bit offsets;
// line ends reach the window as single line feeds. A log that was shortened, or replaced by a
// new file, is read again from its beginning.
#pragma once

#include <wx/thread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

class wxEvtHandler;

class CLogMon : public wxThread {
public:
    enum Log { AppLog, Pop3Log, SmtpLog, VspLog, LogCount };

    // Opens the four logs (from the main ini's names) and starts the thread. A log that cannot
    // be opened is reported in a box once and not followed.
    // intervalMs: the time between polls (tests shorten it).
    explicit CLogMon(wxEvtHandler* mainWindow, int intervalMs = 1000);
    ~CLogMon() override;

    // Asks the thread to end and waits until it has.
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

protected:
    ExitCode Entry() override;

private:
    // One poll: what the followed logs gained, in the order application, POP3, SMTP, serial
    // port, concatenated; false when none grew.
    bool Poll(std::string& text);
    // Appends what the log gained since its read position to text; false when it did not grow.
    bool ReadAppended(Log log, std::string& text);

    bool m_follow[LogCount] = {};
    int m_fd[LogCount] = {-1, -1, -1, -1};
    uint64_t m_position[LogCount] = {};
    bool m_afterCR[LogCount] = {};
    std::string m_path[LogCount];
    wxEvtHandler* m_mainWindow;
    int m_intervalMs;

    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
};
