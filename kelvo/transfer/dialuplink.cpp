/*
 * Keeps the shared state of the dial-up link and takes connections down. During a dial,
 * RasDialCallback passes each notification to Notify, which queues it under the status lock, and
 * NextNotice hands the queue out in order to the waiting thread. ResetDialStatus has to come
 * before a new dial, or notices of the last one would still be read. The hang-up functions work on
 * the stored handle and the system's list, and release the device lock after each connection.
 * Waits on the main thread let GUI events through, so other code can run in the middle of them.
 */
#include "kelvo/transfer/dialuplink.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/blockingsocketsys.h"
#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "kelvo/transfer/mutex.h"
#include "platform/gui/mainthreadcall.h"
#include "platform/gui/messagebox.h"

#include <wx/app.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

struct DialStatus {
    std::mutex lock;
    std::condition_variable changed;
    int lastState = -1;
    int error = 0;
    std::string text;
    int result = CDialupLink::Pending;
    std::deque<CDialupLink::Notice> notices;
};

DialStatus& Status()
{
    // Allocated once and not destroyed, so a dial-up thread that still runs while the program
    // exits finds a live lock. State below does the same.
    static DialStatus* status = new DialStatus;
    return *status;
}

struct Shared {
    std::mutex lock;
    std::shared_ptr<CMutex> deviceLock;
    HRASCONN handle = nullptr;
    std::function<bool()> linkHeld;
};

Shared& State()
{
    static Shared* shared = new Shared;
    return *shared;
}

// The main thread of a running GUI application: only there are there events to let through.
bool OnGuiThread()
{
    wxAppConsole* app = wxAppConsole::GetInstance();
    return app != nullptr && app->IsGUI() && platform::gui::IsMainThread();
}

// A state without a row here keeps the previous text and gives Pending.
const struct {
    int state;
    const char* text;
    int result;
} kStates[] = {
    {RASCS_OpenPort, "Opening port...", CDialupLink::Pending},
    {RASCS_PortOpened, "Port opened...", CDialupLink::Pending},
    {RASCS_ConnectDevice, "Connecting to device...", CDialupLink::Pending},
    {RASCS_DeviceConnected, "Connected to device...", CDialupLink::Pending},
    {RASCS_AllDevicesConnected, "All devices connected...", CDialupLink::Pending},
    {RASCS_Authenticate, "Authenticating...", CDialupLink::Pending},
    {RASCS_AuthNotify, "Auth notify...", CDialupLink::Pending},
    {RASCS_AuthRetry, "Auth retry...", CDialupLink::Pending},
    {RASCS_AuthLinkSpeed, "Determine link speed...", CDialupLink::Pending},
    {RASCS_AuthAck, "Auth ACK...", CDialupLink::Pending},
    {RASCS_ReAuthenticate, "Re-Authenticate...", CDialupLink::Pending},
    {RASCS_Authenticated, "Authenticated...", CDialupLink::Pending},
    {RASCS_WaitForModemReset, "Modem reset...", CDialupLink::Pending},
    {RASCS_RetryAuthentication, "Retrying auth...", CDialupLink::Pending},
    {RASCS_PasswordExpired, "Password expired.", CDialupLink::Pending},
    {RASCS_Connected, "Connected.", CDialupLink::DialConnected},
    {RASCS_Disconnected, "Disconnected.", CDialupLink::DialFailed},
};

std::string ErrorString(DWORD code)
{
    char text[256];
    // An empty string tells the caller to word the error itself.
    if (RasGetErrorStringA(code, text, sizeof text) != 0)
        return std::string();
    return text;
}

}  // namespace

const char* CDialupLink::StateText(int state)
{
    for (const auto& s : kStates)
        if (s.state == state)
            return s.text;
    return nullptr;
}

int CDialupLink::StateResult(int state)
{
    for (const auto& s : kStates)
        if (s.state == state)
            return s.result;
    return Pending;
}

void CDialupLink::ResetDialStatus()
{
    DialStatus& s = Status();
    std::lock_guard<std::mutex> hold(s.lock);
    s.lastState = -1;
    s.error = 0;
    s.result = Pending;
    s.notices.clear();
}

void CDialupLink::Notify(int state, int error)
{
    DialStatus& s = Status();
    std::lock_guard<std::mutex> hold(s.lock);
    s.lastState = state;
    s.error = error;
    if (const char* text = StateText(state))
        s.text = text;
    int result = StateResult(state);
    // A pending state leaves an earlier result standing. An error overrides whatever the state
    // gave: RASCS_Connected with error 0 gives 5100, with a nonzero error 5101.
    if (result != Pending)
        s.result = result;
    if (error != 0)
        s.result = DialFailed;
    Notice n;
    n.state = state;
    n.error = error;
    // The notice carries copies of the text and result as they are now, so later notifications do
    // not alter one still in the queue.
    n.text = s.text;
    n.result = s.result;
    s.notices.push_back(n);
    s.changed.notify_all();
}

bool CDialupLink::NextNotice(Notice& notice, long timeoutMs)
{
    DialStatus& s = Status();
    const bool gui = OnGuiThread();
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(s.lock);
            auto ready = [&s] { return !s.notices.empty(); };
            // On the GUI thread a timeout of 50 ms becomes waits of about 20, 20 and 10 ms.
            // Elsewhere one wait covers the whole time, and a negative timeout stays negative,
            // which selects the unlimited wait below. A timeout of 0 looks at the queue once.
            long piece = gui ? 20 : timeoutMs;
            if (timeoutMs >= 0) {
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now())
                                .count();
                piece = std::max<long>(0, gui ? std::min<long>(piece, left) : left);
            }
            if (piece < 0)
                s.changed.wait(hold, ready);
            else
                s.changed.wait_for(hold, std::chrono::milliseconds(piece), ready);
            if (!s.notices.empty()) {
                notice = s.notices.front();
                s.notices.pop_front();
                return true;
            }
        }
        if (timeoutMs >= 0 && Clock::now() >= deadline)
            return false;
        // The status lock is released by now: event handlers may run here, and one that used the
        // dial status would otherwise deadlock.
        YieldToGui();
    }
}

int CDialupLink::LastError()
{
    DialStatus& s = Status();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.error;
}

std::shared_ptr<CMutex> CDialupLink::DeviceLock()
{
    std::lock_guard<std::mutex> hold(State().lock);
    // The caller gets a shared pointer, so the mutex object outlives a DestroyDeviceLock on
    // another thread for as long as it is in use.
    return State().deviceLock;
}

std::shared_ptr<CMutex> CDialupLink::MakeDeviceLock(bool& created)
{
    std::lock_guard<std::mutex> hold(State().lock);
    // Test and creation share one lock, so two threads cannot each make a lock; created is true
    // only for the caller that made it.
    created = !State().deviceLock;
    if (created)
        State().deviceLock = std::make_shared<CMutex>(false, DeviceLockName);
    return State().deviceLock;
}

void CDialupLink::ReleaseDeviceLock()
{
    if (std::shared_ptr<CMutex> lock = DeviceLock())
        lock->Release();
}

void CDialupLink::DestroyDeviceLock(const std::shared_ptr<CMutex>& lock)
{
    if (!lock)
        return;
    {
        std::lock_guard<std::mutex> hold(State().lock);
        // Another thread may have made a new lock meanwhile; comparing the pointers keeps that one
        // in place. The lock given is released in either case.
        if (State().deviceLock == lock)
            State().deviceLock.reset();
    }
    lock->Release();
}

HRASCONN CDialupLink::Handle()
{
    std::lock_guard<std::mutex> hold(State().lock);
    return State().handle;
}

void CDialupLink::SetHandle(HRASCONN handle)
{
    std::lock_guard<std::mutex> hold(State().lock);
    State().handle = handle;
}

void CDialupLink::SetLinkHeldCheck(std::function<bool()> check)
{
    std::lock_guard<std::mutex> hold(State().lock);
    State().linkHeld = std::move(check);
}

bool CDialupLink::IsLinkHeld()
{
    std::function<bool()> check;
    {
        std::lock_guard<std::mutex> hold(State().lock);
        // The check is copied and then called without the lock, because it may itself use this
        // class and the mutex is not recursive.
        check = State().linkHeld;
    }
    return check && check();
}

void CDialupLink::YieldToGui()
{
    // With true, wxWidgets returns quietly when a yield is already under way instead of treating
    // the nested call as an error.
    if (OnGuiThread())
        wxAppConsole::GetInstance()->Yield(true);
}

void CDialupLink::Pause(long ms)
{
    if (!OnGuiThread()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    while (Clock::now() < end) {
        YieldToGui();
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
        // The yield may have run past the end, so the rest is clamped to 0. Sleeping at most 20 ms
        // at a time keeps the window responsive.
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min<long>(std::max<long>(left, 0), 20)));
    }
}

void RasDialCallback(UINT, RASCONNSTATE state, DWORD error)
{
    // This runs on a thread of the dial-up layer, so it only records the notification and leaves
    // all GUI work to the reader.
    CDialupLink::Notify(static_cast<int>(state), static_cast<int>(error));
}

void HangUpConnection(HRASCONN handle)
{
    // RasHangUp returns before the connection is down, and the handle turns invalid only once it
    // is. Each round asks 11 times with 100 ms pauses between, about 1 second, then hangs up
    // again; ten rounds take about 10 seconds.
    if (RasHangUpA(handle) == 0) {
        bool gone = false;
        int cycles = 0;
        for (; cycles < 10 && !gone; ++cycles) {
            for (int query = 0; query < 11 && !gone; ++query) {
                if (query > 0)
                    CDialupLink::Pause(100);
                CDialupLink::YieldToGui();
                RASCONNSTATUSA status{};
                status.dwSize = sizeof status;
                gone = RasGetConnectStatusA(handle, &status) == ERROR_INVALID_HANDLE;
            }
            if (!gone && RasHangUpA(handle) != 0)
                break;
        }
        if (!gone && cycles == 10)
            KelvoMessageBox("Unable to hang up the dialup connection.", "Message", wxOK | wxCENTRE);
    }
    // The device lock is released even when the hang-up failed.
    CDialupLink::ReleaseDeviceLock();
}

bool HangUpAllDialups()
{
    if (HRASCONN own = CDialupLink::Handle()) {
        HangUpConnection(own);
        // Cleared before the listing, so the program holds no handle any more even if that throws.
        CDialupLink::SetHandle(nullptr);
    }
    std::vector<RASCONNA> list(20);
    // RAS reads the structure size from the first entry and refuses the call without it.
    list[0].dwSize = sizeof(RASCONNA);
    DWORD size = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
    DWORD rc = RasEnumConnectionsA(list.data(), &size, &count);
    if (rc != 0) {
        std::string text = ErrorString(rc);
        if (text.empty()) {
            char buf[96];
            std::snprintf(buf, sizeof buf, "Undefined RAS Enum Connections error (%ld).",
                          static_cast<long>(rc));
            text = buf;
        }
        WSASetLastError(0);
        // Thrown as a pointer: whoever catches it has to delete it.
        throw new CBlockingSocketException(text.c_str());
    }
    for (DWORD i = 0; i < count && i < list.size(); ++i)
        HangUpConnection(list[i].hrasconn);
    return true;
}

void HangUpUnlessLeaveOpen()
{
    // The link of a link thread (web browsing, the external dialer) is that thread's to end.
    if (CDialupLink::IsLinkHeld())
        return;
    CRegistry settings;
    // Without a connection of its own the program hangs up nothing, so links opened by others stay
    // up.
    if (ToLatin1(settings.Connection.connection) != "Network Connection" &&
        !settings.Connection.leaveopen && CDialupLink::Handle()) {
        try {
            HangUpAllDialups();
        } catch (CBlockingSocketException* e) {
            delete e;
        }
    }
    // The handle is forgotten even when the link is left open, after which IsDialupConnected gives
    // false.
    CDialupLink::SetHandle(nullptr);
}

bool IsDialupConnected()
{
    if (!CDialupLink::Handle())
        return false;
    std::vector<RASCONNA> list(20);
    list[0].dwSize = sizeof(RASCONNA);
    DWORD size = static_cast<DWORD>(list.size() * sizeof(RASCONNA)), count = 0;
    // A listing that fails counts as not connected.
    return RasEnumConnectionsA(list.data(), &size, &count) == 0 && count >= 1;
}
