#include "kelvo/core/logmon.h"

#include "kelvo/core/init.h"
#include "kelvo/core/kelvoevents.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"

#include <wx/event.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <set>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Most bytes taken from one log in one poll; the rest follows at the next.
constexpr uint64_t kMaxPollBytes = 4u << 20;
// The poll interval where no change notices can be had.
constexpr int kFallbackPollMs = 1000;
// A log's own watch reports its writes (and truncations); its folder's watch reports a log made
// or renamed into place, whose new file then gets a watch of its own. Writes to the other files
// of the folder wake nobody.
constexpr uint32_t kFileMask = IN_MODIFY;
constexpr uint32_t kFolderMask = IN_CREATE | IN_MOVED_TO;

std::string FolderOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path)
{
    size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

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

CLogMon::CLogMon(wxEvtHandler* mainWindow, int batchMs)
    : wxThread(wxTHREAD_JOINABLE), m_mainWindow(mainWindow), m_batchMs(std::max(batchMs, 0))
{
    CRegistry settings;
    m_follow[AppLog] = true;
    m_follow[Pop3Log] = settings.Mail.poplog;
    m_follow[SmtpLog] = settings.Mail.smtplog;
    m_follow[VspLog] = settings.GPSRepeater.LogVsp;
    for (int i = 0; i < LogCount; ++i) {
        m_path[i] = LogPath(static_cast<Log>(i));
        if (!OpenLog(m_fd[i], m_path[i])) {
            m_follow[i] = false;
            continue;
        }
        // Only the end of a long log is sent at start.
        struct stat st {};
        if (m_follow[i] && ::fstat(m_fd[i], &st) == 0)
            m_position[i] = StartOfLastLines(m_fd[i], static_cast<uint64_t>(st.st_size), StartLines);
    }
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    // The folders are watched before the first read, so no change falls between the two.
    WatchFolders();
    if (Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR)
        m_started = true;
}

CLogMon::~CLogMon()
{
    Stop();
    for (int& fd : m_fd)
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    if (m_notify >= 0)
        ::close(m_notify);
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

bool CLogMon::WatchFolders()
{
    m_notify = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    if (m_notify < 0)
        return false;
    std::set<std::string> folders;
    bool watched = true;
    for (int i = 0; i < LogCount; ++i) {
        if (!m_follow[i])
            continue;
        m_watchName[i] = NameOf(m_path[i]);
        m_fileWatch[i] = ::inotify_add_watch(m_notify, m_path[i].c_str(), kFileMask);
        watched = watched && m_fileWatch[i] >= 0;
        folders.insert(FolderOf(m_path[i]));
    }
    for (const std::string& folder : folders)
        watched = watched && ::inotify_add_watch(m_notify, folder.c_str(), kFolderMask) >= 0;
    if (!watched) {
        ::close(m_notify);
        m_notify = -1;
    }
    return watched;
}

bool CLogMon::DrainNotices()
{
    bool relevant = false;
    alignas(struct inotify_event) char buffer[16384];
    for (;;) {
        ssize_t n = ::read(m_notify, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return relevant;
        for (ssize_t at = 0; at < n;) {
            const auto* event = reinterpret_cast<const struct inotify_event*>(buffer + at);
            if (event->mask & IN_Q_OVERFLOW)
                relevant = true;  // notices were lost: look at every log
            for (int i = 0; i < LogCount; ++i) {
                if (!m_follow[i])
                    continue;
                if (event->len == 0 && event->wd == m_fileWatch[i])
                    relevant = true;
                if (event->len > 0 && m_watchName[i] == event->name) {
                    // A new file under the log's name: it is watched from now on.
                    relevant = true;
                    m_fileWatch[i] = ::inotify_add_watch(m_notify, m_path[i].c_str(), kFileMask);
                }
            }
            at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
        }
    }
}

bool CLogMon::WaitForStop(int ms, bool notices)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int wait = -1;
        if (ms >= 0) {
            auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                end - std::chrono::steady_clock::now()).count();
            wait = static_cast<int>(std::max<long long>(0, std::min<long long>(left, INT_MAX)));
        }
        struct pollfd fds[2] = {{m_stopEvent, POLLIN, 0}, {m_notify, POLLIN, 0}};
        int rc = ::poll(fds, notices && m_notify >= 0 ? 2 : 1, wait);
        if (rc < 0 && errno == EINTR)
            continue;
        if (rc < 0)
            return TestDestroy();
        if (fds[0].revents)
            return true;
        if (rc == 0 || fds[1].revents)
            return false;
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
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_stopEvent >= 0) {
        uint64_t one = 1;
        while (::write(m_stopEvent, &one, sizeof one) < 0 && errno == EINTR) {
        }
    }
    // A joinable thread is joined whatever state it reports: one that is just ending still
    // runs its exit, which must be over before this object goes.
    if (m_started && !m_joined) {
        Wait();
        m_joined = true;
    }
}

wxThread::ExitCode CLogMon::Entry()
{
    if (m_stopEvent < 0)
        return 0;
    const bool notices = m_notify >= 0;
    bool changed = true;  // the first pass sends what the logs hold now
    for (;;) {
        if (changed) {
            std::string text;
            if (Poll(text) && m_mainWindow) {
                wxCommandEvent* event = new wxCommandEvent(wxEVT_MENU, kelvo_event::LogText);
                event->SetClientData(new wxString(FromLatin1(text)));
                m_mainWindow->QueueEvent(event);
            }
        }
        // Asleep until a log changes (or, without notices, for a poll interval).
        if (WaitForStop(notices ? -1 : kFallbackPollMs, notices))
            return 0;
        changed = !notices || DrainNotices();
        // What else comes within the batch interval goes along in the same event.
        if (changed && m_batchMs > 0) {
            if (WaitForStop(m_batchMs, false))
                return 0;
            if (notices)
                DrainNotices();
        }
    }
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

uint64_t CLogMon::StartOfLastLines(int fd, uint64_t length, int lines)
{
    if (lines <= 0)
        return length;
    uint64_t end = length;
    // A line end as the file's last byte ends the last line; it starts none.
    char last = 0;
    if (end > 0 && ::pread(fd, &last, 1, static_cast<off_t>(end - 1)) == 1 && last == '\n')
        --end;
    int seen = 0;
    char buffer[65536];
    uint64_t at = end;
    while (at > 0) {
        size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buffer, at));
        ssize_t n = ::pread(fd, buffer, want, static_cast<off_t>(at - want));
        if (n < 0 && errno == EINTR)
            continue;
        if (n != static_cast<ssize_t>(want))
            return 0;  // unreadable here: the whole log, as before
        for (size_t i = want; i > 0; --i) {
            if (buffer[i - 1] == '\n' && ++seen == lines)
                return at - want + i;
        }
        at -= want;
    }
    return 0;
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
