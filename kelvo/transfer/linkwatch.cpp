/*
 * Constructing a watch starts a thread that polls the RAS status; the first failed or disconnected
 * answer leads to one callback and the thread's end, while the static helpers build the texts and
 * log lines without needing a watch object.
 */
#include "kelvo/transfer/linkwatch.h"

#include <chrono>
#include <cstdio>

// m_thread is the last member declared, so the lock, the condition and the stop flag exist before
// Run uses them.
CLinkWatch::CLinkWatch(HRASCONN handle, LostFunction lost)
    : m_handle(handle), m_lost(std::move(lost)), m_thread([this] { Run(); })
{
}

CLinkWatch::~CLinkWatch()
{
    {
        // Set under the lock, the flag cannot change between Run's test of it and its sleep, which
        // would lose the wake-up.
        std::lock_guard<std::mutex> hold(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
}

std::string CLinkWatch::ErrorText(DWORD code)
{
    char text[256];
    if (RasGetErrorStringA(code, text, sizeof text) == 0)
        return text;
    if (code == 0)
        return "Call canceled.";
    std::snprintf(text, sizeof text, "Unknown connection error (%ld).", static_cast<long>(code));
    return text;
}

std::string CLinkWatch::DialErrorText(DWORD code)
{
    return "Dialup Error " + std::to_string(code) + " : " + ErrorText(code);
}

std::string CLinkWatch::LostText(DWORD code)
{
    // Code 0 is replaced here because ErrorText could otherwise word a hang-up as "Call canceled."
    return "The dial-up link was lost: " + DialErrorText(code != 0 ? code : ERROR_USER_DISCONNECTION);
}

std::vector<std::string> CLinkWatch::LinkLog(HRASCONN handle)
{
    std::vector<std::string> lines;
    DWORD cb = 0;
    if (RasGetLinkLogA(handle, nullptr, &cb) != ERROR_BUFFER_TOO_SMALL || cb == 0)
        return lines;
    std::string log(cb, '\0');
    if (RasGetLinkLogA(handle, &log[0], &cb) != 0)
        return lines;
    log.resize(log.find('\0'));
    size_t start = 0, end;
    while ((end = log.find('\n', start)) != std::string::npos) {
        lines.push_back(log.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

void CLinkWatch::Run()
{
    std::unique_lock<std::mutex> hold(m_lock);
    while (!m_wake.wait_for(hold, std::chrono::milliseconds(PollMs), [this] { return m_stop; })) {
        RASCONNSTATUSA status{};
        status.dwSize = sizeof status;
        DWORD rc = RasGetConnectStatusA(m_handle, &status);
        if (rc == 0 && status.rasconnstate != RASCS_Disconnected && status.dwError == 0)
            continue;
        DWORD code = rc == 0 ? status.dwError : 0;
        std::vector<std::string> lines = rc == 0 ? LinkLog(m_handle) : std::vector<std::string>();
        // Unlocked for the callback, so a destructor on another thread can set the stop flag
        // meanwhile; its join still waits until the callback returns.
        hold.unlock();
        m_lost(LostText(code), lines);
        return;
    }
}
