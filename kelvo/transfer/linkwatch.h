// CLinkWatch: keeps an eye on the dial-up connection a gateway session talks over. When the
// link drops under the session (the provider hangs up, the modem loses its carrier, someone
// else hangs it up) it tells the session at once, so that the session ends with the reason
// instead of waiting out its read or write time-out.
//
// The watch runs on a thread of its own and looks at the connection's status every PollMs;
// stopping it (the destructor) wakes it at once. It tells its owner once: the text of the loss
// ("The dial-up link was lost: Dialup Error <code> : <text>") and the link program's last
// lines, read before the connection is hung up and forgotten.
#pragma once

#include "platform/dialup/dialup.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CLinkWatch {
public:
    static constexpr long PollMs = 100;

    using LostFunction = std::function<void(const std::string& text, const std::vector<std::string>& lines)>;

    CLinkWatch(HRASCONN handle, LostFunction lost);
    // Stops the watch and waits for its thread; lost is not called after that.
    ~CLinkWatch();

    CLinkWatch(const CLinkWatch&) = delete;
    CLinkWatch& operator=(const CLinkWatch&) = delete;

    // The text of a lost link whose connection ended with code (0: it was hung up).
    static std::string LostText(DWORD code);
    // The text of a dial-up error code: the system's, or "Unknown connection error (<code>).",
    // or "Call canceled." for 0.
    static std::string ErrorText(DWORD code);
    // "Dialup Error <code> : <ErrorText>".
    static std::string DialErrorText(DWORD code);
    // The link program's last lines for the connection (none once it is forgotten).
    static std::vector<std::string> LinkLog(HRASCONN handle);

private:
    void Run();

    const HRASCONN m_handle;
    const LostFunction m_lost;
    std::mutex m_lock;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};
