#include "kelvo/core/logmon.h"

#include "kelvo/core/init.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"

#include <wx/event.h>

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Most bytes taken from one log in one poll; the rest follows at the next.
constexpr uint64_t kMaxPollBytes = 4u << 20;

// Line ends as single line feeds: CR LF and a lone CR become LF. afterCR carries a CR that
// ended the previous piece, so a CR LF split between two reads gives one line feed.
void AppendLines(std::string& out, const char* data, size_t n, bool& afterCR)
{
    for (size_t i = 0; i < n; ++i) {
        char c = data[i];
        if (c == '\n' && afterCR) {
            afterCR = false;
            continue;
        }
        afterCR = c == '\r';
        out.push_back(afterCR ? '\n' : c);
    }
}

std::string LogPath(CLogMon::Log log)
{
    CInit ini;
    switch (log) {
    case CLogMon::AppLog:
        return ini.GetAppLogPath();
    case CLogMon::Pop3Log:
        return ini.GetPop3LogPath();
    case CLogMon::SmtpLog:
        return ini.GetSmtpLogPath();
    default:
        return ini.GetVspLogPath();
    }
}

}  // namespace

CLogMon::CLogMon(wxEvtHandler* mainWindow, int intervalMs)
    : wxThread(wxTHREAD_JOINABLE), m_mainWindow(mainWindow), m_intervalMs(intervalMs)
{
    CRegistry settings;
    m_follow[AppLog] = true;
    m_follow[Pop3Log] = settings.Mail.poplog;
    m_follow[SmtpLog] = settings.Mail.smtplog;
    m_follow[VspLog] = settings.GPSRepeater.LogVsp;
    for (int i = 0; i < LogCount; ++i) {
        m_path[i] = LogPath(static_cast<Log>(i));
        if (!OpenLog(m_fd[i], m_path[i]))
            m_follow[i] = false;
    }
    if (Create() == wxTHREAD_NO_ERROR)
        Run();
}

CLogMon::~CLogMon()
{
    Stop();
    for (int& fd : m_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
}

bool CLogMon::OpenLog(int& fd, const std::string& path)
{
    fd = -1;
    int made = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (made >= 0)
        ::close(made);
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        KelvoMessageBox(wxString::Format("CLogMon::Error: Unable to open %s for reading",
                                         FromLatin1(path)),
                        "Log Error", wxOK | wxICON_ERROR);
        return false;
    }
    return true;
}

void CLogMon::Stop()
{
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    if (IsRunning() || IsPaused())
        Wait();
}

wxThread::ExitCode CLogMon::Entry()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_stop) {
        hold.unlock();
        std::string text;
        if (Poll(text) && m_mainWindow) {
            wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, kelvo_event::LogText);
            event->SetClientData(new wxString(FromLatin1(text)));
            m_mainWindow->QueueEvent(event);
        }
        hold.lock();
        m_wake.wait_for(hold, std::chrono::milliseconds(m_intervalMs), [this] { return m_stop; });
    }
    return 0;
}

bool CLogMon::Poll(std::string& text)
{
    text.clear();
    bool grew = false;
    for (int i = 0; i < LogCount; ++i)
        if (m_follow[i] && ReadAppended(static_cast<Log>(i), text))
            grew = true;
    return grew;
}

bool CLogMon::ReadAppended(Log log, std::string& text)
{
    int& fd = m_fd[log];
    uint64_t& position = m_position[log];
    // A log that was replaced by a new file (renamed over it) is followed from the new file's
    // beginning; one that was removed stays on the old file until it appears again.
    struct stat opened {}, named {};
    if (::fstat(fd, &opened) != 0)
        return false;
    if (::stat(m_path[log].c_str(), &named) == 0 &&
        (named.st_ino != opened.st_ino || named.st_dev != opened.st_dev)) {
        int fresh = ::open(m_path[log].c_str(), O_RDONLY | O_CLOEXEC);
        if (fresh >= 0) {
            ::close(fd);
            fd = fresh;
            position = 0;
            m_afterCR[log] = false;
            if (::fstat(fd, &opened) != 0)
                return false;
        }
    }
    uint64_t length = static_cast<uint64_t>(opened.st_size);
    if (length == position)
        return false;
    if (length < position) {
        position = 0;
        m_afterCR[log] = false;
    }
    uint64_t end = length - position > kMaxPollBytes ? position + kMaxPollBytes : length;
    std::string piece;
    char buffer[65536];
    while (position < end) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, end - position));
        ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(position));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;  // a read error ends this log's reading for this poll
        AppendLines(piece, buffer, static_cast<size_t>(n), m_afterCR[log]);
        position += static_cast<uint64_t>(n);
    }
    if (piece.empty())
        return false;
    text += piece;
    return true;
}

std::string CLogMon::ReadTextFile(const std::string& path)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::string();
    std::string text;
    bool afterCR = false;
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        AppendLines(text, buffer, static_cast<size_t>(n), afterCR);
    }
    ::close(fd);
    if (!text.empty() && text.back() != '\n')
        text.push_back('\n');
    return text;
}

std::string CLogMon::ReadAppLog()
{
    return ReadTextFile(LogPath(AppLog));
}

std::string CLogMon::ReadPop3Log()
{
    return ReadTextFile(LogPath(Pop3Log));
}

std::string CLogMon::ReadSmtpLog()
{
    return ReadTextFile(LogPath(SmtpLog));
}

std::string CLogMon::ReadVspLog()
{
    return ReadTextFile(LogPath(VspLog));
}
