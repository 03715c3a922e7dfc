// One dial-up connection of this process: what was dialled, the state its link has reached,
// and the hang-up request. The link's thread reports states; the service and the Remote Access
// calls read them.
#pragma once

#include "platform/dialup/dialup.h"
#include "platform/dialup/phonebook.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace platform::dialup {

// What the caller asked to dial with. The phone number is the entry's own when none was given.
struct DialRequest {
    std::string user;
    std::string password;
    std::string phoneNumber;
};

class Connection {
public:
    Connection(HRASCONN handle, const PhonebookEntry& entry, const DialRequest& request,
               RASDIALFUNC notifier);

    HRASCONN Handle() const { return m_handle; }
    const PhonebookEntry& Entry() const { return m_entry; }
    const DialRequest& Request() const { return m_request; }

    // The link reached a state. While the dial runs, the notifier sees it (unless a hang-up was
    // asked for); RASCS_Connected, RASCS_Disconnected or a non-zero error end the dial.
    void Report(RASCONNSTATE state, DWORD error = 0);
    // Waits up to ms milliseconds (negative: no limit) for a hang-up request; true when one came.
    bool WaitForHangUp(long ms);
    bool HangUpRequested() const;

    void RequestHangUp();
    void Status(RASCONNSTATE& state, DWORD& error) const;
    // Waits until the dial has ended; its error code (0: connected).
    DWORD WaitForDialEnd();
    // The link has ended (its thread is done).
    void MarkEnded();
    bool Ended() const;

    // A line the link program wrote; the last kLogLines of them are kept, for the user to see
    // why a link failed or ended.
    static constexpr size_t kLogLines = 10;
    void AddLogLine(const std::string& line);
    std::vector<std::string> LogLines() const;

private:
    const HRASCONN m_handle;
    const PhonebookEntry m_entry;
    const DialRequest m_request;
    const RASDIALFUNC m_notifier;

    mutable std::mutex m_lock;
    std::condition_variable m_changed;
    RASCONNSTATE m_state = RASCS_OpenPort;
    DWORD m_error = 0;
    bool m_dialling = true;
    DWORD m_dialError = 0;
    bool m_hangUp = false;
    bool m_ended = false;
    std::deque<std::string> m_logLines;
};

}  // namespace platform::dialup
