// CDialupLink: the process-wide state of the dial-up link that every gateway session shares:
// the serial-device lock (the named mutex "DrevikKelvoMervo"), the program's dial-up
// connection, the status of the dial under way, and whether another user holds the link.
// Each piece has its own lock, so a transfer, the web-browsing thread and the main thread may
// use them at the same time.
//
// The hang-up functions below are the link's users' way down:
//   HangUpConnection    hangs one connection up and waits until it is gone
//   HangUpAllDialups    the program's own connection, then every listed one
//   HangUpUnlessLeaveOpen  everything, unless the settings keep the link or a link thread of
//                       the main window holds it
//   IsDialupConnected   the program holds a connection and the system lists one
#pragma once

#include "platform/dialup/dialup.h"

#include <functional>
#include <memory>
#include <string>

class CMutex;

class CDialupLink {
public:
    static constexpr const char* DeviceLockName = "DrevikKelvoMervo";
    static constexpr int Pending = -1;
    static constexpr int DialConnected = 5100;
    static constexpr int DialFailed = 5101;

    // One notification of a dial, as the wait loop reads it.
    struct Notice {
        int state = -1;
        int error = 0;
        std::string text;  // the state's text (the previous one for a state without a text)
        int result = Pending;
    };

    // The text of a state, or nullptr for a state that keeps the previous text; the final
    // result a state gives (Pending for most).
    static const char* StateText(int state);
    static int StateResult(int state);

    // Dial status. Reset starts a dial: last state and final result -1, no notices.
    static void ResetDialStatus();
    // Records a notification (RasDialCallback).
    static void Notify(int state, int error);
    // Takes the next notification, waiting on the status's condition (on the main thread in
    // pieces of 20 ms with the GUI library's yield between them); false when none came within
    // timeoutMs (negative: no limit).
    static bool NextNotice(Notice& notice, long timeoutMs);
    // The last error code a notification carried.
    static int LastError();

    // The device lock: the current one (may be none), made when missing (created tells).
    static std::shared_ptr<CMutex> DeviceLock();
    static std::shared_ptr<CMutex> MakeDeviceLock(bool& created);
    // Releases the device lock when it exists and the calling thread owns it.
    static void ReleaseDeviceLock();
    // Releases and forgets the lock when it is still the one given.
    static void DestroyDeviceLock(const std::shared_ptr<CMutex>& lock);

    // The program's dial-up connection (0: none).
    static HRASCONN Handle();
    static void SetHandle(HRASCONN handle);

    // Whether a link thread of the main window (the web-browsing thread or the external
    // dialer) holds the link; the main window installs the check. Without one: false.
    static void SetLinkHeldCheck(std::function<bool()> check);
    static bool IsLinkHeld();

    // Lets the GUI library process pending events when called on the main thread of a running
    // application; elsewhere nothing.
    static void YieldToGui();
    // Pauses ms milliseconds; on the main thread yielding to the GUI meanwhile.
    static void Pause(long ms);
};

// The notifier given to the dial (it runs on a thread of the dial-up layer).
void RasDialCallback(UINT message, RASCONNSTATE state, DWORD error);
void HangUpConnection(HRASCONN handle);
// Throws a CBlockingSocketException when the connections cannot be listed.
bool HangUpAllDialups();
void HangUpUnlessLeaveOpen();
bool IsDialupConnected();
