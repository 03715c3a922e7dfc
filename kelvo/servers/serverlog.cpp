/*
 * Keeps the log behind a bare file descriptor, with -1 for closed. Open drops any earlier file
 * first, Printf formats its arguments and passes the text on, and Write discards text silently
 * while no file is open.
 */
#include "kelvo/servers/serverlog.h"

#include "kelvo/core/stringformat.h"
#include "kelvo/servers/mailfile.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#include <vector>

CServerLog::~CServerLog()
{
    Close();
}

bool CServerLog::Open(const std::string& path)
{
    Close();
    m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0600);
    return m_fd >= 0;
}

void CServerLog::Close()
{
    if (m_fd >= 0)
        close(m_fd);
    m_fd = -1;
}

void CServerLog::Printf(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    std::string text = StringFormatV(format, args);
    va_end(args);
    Write(text);
}

void CServerLog::Write(const std::string& text)
{
    if (m_fd < 0 || text.empty())
        return;
    const char* p = text.data();
    size_t left = text.size();
    while (left > 0) {
        ssize_t n = write(m_fd, p, left);
        if (n < 0 && errno == EINTR)
            continue;
        // An interrupted write is repeated, but any other failure gives up the rest of the text
        // without telling the caller.
        if (n <= 0)
            return;
        p += n;
        left -= static_cast<size_t>(n);
    }
}

std::string FormatLogTime()
{
    time_t now = MailClockNow();
    struct tm local;
    // Stays empty when the time cannot be converted.
    char text[32] = "";
    if (localtime_r(&now, &local))
        std::strftime(text, sizeof text, "%d/%m/%Y %H:%M:%S", &local);
    return text;
}
