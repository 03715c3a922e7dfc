// CServerLog: the log file of a local mail server. Opened empty when the server starts; every
// line goes to the file with one unbuffered write, so the lines of the connection threads never
// mix and a reader (the log monitor) sees each line as soon as it is written.
#pragma once

#include <string>

class CServerLog {
public:
    CServerLog() = default;
    ~CServerLog();
    CServerLog(const CServerLog&) = delete;
    CServerLog& operator=(const CServerLog&) = delete;

    // Creates or empties the file; false when it cannot be opened.
    bool Open(const std::string& path);
    void Close();

    // printf-style text, written as it is (the formats carry their own line ends).
    void Printf(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void Write(const std::string& text);

private:
    int m_fd = -1;
};

// The local time as "%d/%m/%Y %H:%M:%S", the stamp of the servers' thread-spawn lines.
std::string FormatLogTime();
