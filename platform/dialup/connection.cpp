/*
 * Holds the shared state of one dial between the thread that runs the link and the threads that
 * watch or end it. Report and MarkEnded move the state forward, RequestHangUp only raises a flag,
 * and the waiting methods sleep on m_changed until their condition holds. m_lock guards all that
 * changes; the handle, entry, request and notifier are const and read without it. A dial ends
 * once, and its result then stays in m_dialError.
 */
#include "platform/dialup/connection.h"

#include <chrono>

namespace platform::dialup {

Connection::Connection(HRASCONN handle, const PhonebookEntry& entry, const DialRequest& request,
                       RASDIALFUNC notifier)
    : m_handle(handle), m_entry(entry), m_request(request), m_notifier(notifier)
{
}

void Connection::Report(RASCONNSTATE state, DWORD error)
{
    bool notify = false;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        m_state = state;
        m_error = error;
        // After the dial has ended, states are still recorded for Status, but the notifier hears
        // no more.
        if (m_dialling) {
            notify = m_notifier && !m_hangUp;
            if (error != 0 || state == RASCS_Connected || state == RASCS_Disconnected) {
                m_dialling = false;
                // Only RASCS_Connected without an error yields 0. RASCS_Disconnected without an
                // error becomes ERROR_DISCONNECTION, so a dial that failed never looks connected.
                m_dialError = state == RASCS_Connected && error == 0
                                  ? 0
                                  : (error != 0 ? error : static_cast<DWORD>(ERROR_DISCONNECTION));
                m_changed.notify_all();
            }
        }
    }
    // Outside the lock: the notifier may call back into the layer.
    if (notify)
        m_notifier(WM_RASDIALEVENT, state, error);
}

bool Connection::WaitForHangUp(long ms)
{
    std::unique_lock<std::mutex> hold(m_lock);
    if (ms < 0)
        m_changed.wait(hold, [this] { return m_hangUp; });
    else
        m_changed.wait_for(hold, std::chrono::milliseconds(ms), [this] { return m_hangUp; });
    // Read under the lock after either wait, so a timeout gives false unless the request has come
    // by then.
    return m_hangUp;
}

bool Connection::HangUpRequested() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_hangUp;
}

void Connection::RequestHangUp()
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_hangUp = true;
    // This does not end the dial: WaitForDialEnd sleeps on until Report or MarkEnded clears
    // m_dialling.
    m_changed.notify_all();
}

void Connection::Status(RASCONNSTATE& state, DWORD& error) const
{
    std::lock_guard<std::mutex> hold(m_lock);
    state = m_state;
    error = m_error;
}

DWORD Connection::WaitForDialEnd()
{
    std::unique_lock<std::mutex> hold(m_lock);
    m_changed.wait(hold, [this] { return !m_dialling; });
    return m_dialError;
}

void Connection::MarkEnded()
{
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_dialling) {
        // A link that ends without saying how ends the dial as a disconnection.
        m_dialling = false;
        // A recorded error wins over the hang-up, and the hang-up over the plain disconnection.
        m_dialError = m_error != 0 ? m_error
                      : m_hangUp   ? static_cast<DWORD>(ERROR_USER_DISCONNECTION)
                                   : static_cast<DWORD>(ERROR_DISCONNECTION);
        // After a hang-up request, Status keeps showing the last state reported.
        if (!m_hangUp)
            m_state = RASCS_Disconnected;
    }
    m_ended = true;
    m_changed.notify_all();
}

bool Connection::Ended() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_ended;
}

void Connection::AddLogLine(const std::string& line)
{
    // A line is for a person to read: a runaway one is cut.
    constexpr size_t kRoom = 300;
    std::lock_guard<std::mutex> hold(m_lock);
    m_logLines.push_back(line.size() > kRoom ? line.substr(0, kRoom) : line);
    // One line is added per call, so dropping one is enough to hold the limit; the oldest goes
    // first.
    if (m_logLines.size() > kLogLines)
        m_logLines.pop_front();
}

std::vector<std::string> Connection::LogLines() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return std::vector<std::string>(m_logLines.begin(), m_logLines.end());
}

}  // namespace platform::dialup
