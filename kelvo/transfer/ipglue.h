// CIPGlue: one conversation of the program with the service's gateway over TCP. It owns the
// socket, a snapshot of the settings taken when the session starts, the session log, and the
// rule by which the link comes up: an open link, a dial-up, or straight over the network. Every
// party that talks to the gateway (the transfer sessions, the sign-up exchange, the link
// holder of other programs, the web-browsing launchers) is one.
//
// Calling order: construct; Connect (or ReloadAndOpenSocket); one or more logins; commands and
// data through Write, ReadLine and ReadResponse; SendBye; optionally KeepLinkOpen; destroy.
// A session belongs to one thread at a time.
//
// Failures of the connection are CBlockingSocketException pointers (the catcher deletes them).
// Any read or write failure closes the session (with the hang-up rule) before it is thrown.
// The end of every session is announced to companion programs: notice 2 as a UDP datagram and
// as the broadcast "KELVO_BCASE_MESSAGE".
#pragma once

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/bufferedblockingsocket.h"
#include "kelvo/core/registry.h"
#include "platform/common/wintypes.h"

#include <netinet/in.h>

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLinkWatch;
class CMutex;
class wxWindow;

class CIPGlue {
public:
    // The connection name that means "no dialling, no hanging up".
    static constexpr const char* NetworkConnection = "Network Connection";
    // The room of a login reply line.
    static constexpr int LoginReplyRoom = 4096;

    // Loads the settings snapshot and opens the session log (the application log): created
    // empty with freshLog, else opened for appending. A log that cannot be opened is reported
    // once ("Failed to create application log.") and the session goes on without one.
    CIPGlue(wxWindow* owner, bool freshLog);
    // Close (hang-up rule), end-of-session notices, log closed.
    virtual ~CIPGlue();

    CIPGlue(const CIPGlue&) = delete;
    CIPGlue& operator=(const CIPGlue&) = delete;

    // Brings the link up and connects: PrepareLink, then OpenSocket unless that connected.
    void Connect();
    // Reloads the snapshot; with Connection/useifopen tries a direct connection first (true when
    // it worked; its failure is swallowed); dials when the connection is a dial-up entry.
    bool PrepareLink();
    // Connects the socket to the gateway ([HOSTS] entry of the gateway setting in "Net.Ini", or
    // the built-in gateway host), port Gateway/xport, within Gateway/connection_timeout. Never
    // dials. When it fails while the program's dial-up link is up, the log says which route
    // the connection took (CGatewayRoute).
    void OpenSocket();
    // The host OpenSocket connects to: the "Net.Ini" [HOSTS] value named by Gateway/gateway,
    // or the built-in gateway host when there is no such entry.
    std::string GatewayHost();
    // Reloads the snapshot, then OpenSocket (the concurrent receiving session: never dials).
    void ReloadAndOpenSocket();

    // Sends the login line and reads its two reply lines; true when accepted (the first line
    // holds no "ERROR"). That line less its last character is kept as the last server message.
    // A user name or password that cannot travel in the line (a blank, CR or LF) is refused
    // before anything is sent, with a message saying why.
    bool Login(const std::string& user, const std::string& password, int code);
    // Login with the gateway account and Connection/type.
    bool LoginMain();
    // Login with the gateway account and the given code (the web-browsing sessions pass 99).
    bool LoginMainWithCode(int code);
    // Login with a local user's identity and Connection/type.
    bool LoginUser(const std::string& user, const std::string& password);
    // Sends "BYE"; reads nothing.
    void SendBye();

    // One reply line with its line end, at most size - 1 bytes and a terminating NUL; returns
    // the count.
    int ReadLine(char* buffer, int size);
    // The same as a string (room as for the buffer form).
    std::string ReadLine(int room);
    // Up to size raw bytes (fewer only when the gateway closed first).
    int ReadResponse(char* buffer, int size);
    int Write(const char* data, int length);
    int WriteText(const std::string& text);

    // Close, then throw a new CBlockingSocketException carrying text.
    [[noreturn]] void CloseAndThrow(const std::string& text);
    // Closes the socket; when the connection is a dial-up entry and the link is not to be
    // left open, hangs the dial-ups up.
    void Close();
    // The link stays up at Close and at the end of the session, also when the snapshot is
    // reloaded afterwards (Connect reloads it).
    void KeepLinkOpen();
    // From another thread: ends the session's connection so that a read, write or connect it
    // is blocked in returns with a failure at once, and a connection not yet opened (or a dial
    // under way) is not gone on with. The connection is shut down, not closed: the session's
    // own thread closes it. With a reason, that failure is the reason's text (the first reason
    // given holds).
    void Interrupt(const std::string& reason = std::string());
    // The dial-up link under the session was lost (the link watch): what runs over it ends at
    // once with text, and the link program's last lines go to the log beside it. A later
    // Connect may dial again.
    void LinkLost(const std::string& text, const std::vector<std::string>& lines);

    // Appends "sender[socket] HH:MM:SS text" to the session log (sender "CMail" when empty).
    void Log(const std::string& text, const std::string& sender = std::string());

    // Connect, then LoginMain; never throws. On failure message holds why: the refusal, the
    // connection failure's text, or "Unknown error.".
    bool TryConnectAndLogin(std::string& message);
    // SendBye; never throws.
    bool TrySendBye(std::string& message);

    // Brings the dial-up link up: the credentials of the connection type (CDialCredentials),
    // the serial-device lock (made by the first dial of the process; this session then owns
    // its end), notice 1, the wait for the lock (Connection/comtimeout seconds, 0 without
    // limit; "COM Device is busy. Try again later." when it is not had), "Dialing <entry>",
    // DialEntry. True when connected, else throws through CloseAndThrow.
    bool Dial();
    // Dials Connection/connection with these credentials (an empty phone number: the entry's
    // own) and waits for the result, logging each state reached before the last as
    // "NN:text". True when connected; the connection becomes the program's dial-up handle.
    // A refused dial throws the system's text; a failed one is hung up, the device lock is
    // released, and "Dialup Error <code> : <text>" is thrown.
    bool DialEntry(const std::string& user, const std::string& password, const std::string& phone);

    // False, with message saying why, when the gateway account's user name or password cannot
    // be sent in a login line: a session that will log in with it checks before it connects,
    // so no link is brought up (and no dial paid for) only to be refused.
    bool CheckMainIdentity(std::string& message) const;

    const std::string& GetLastServerMessage() const { return m_lastServerMessage; }
    const sockaddr_in& GetGatewayAddress() const { return m_gatewayAddress; }
    bool IsLogOpen() const { return m_log != nullptr; }
    bool IsConnected() const { return m_socket.IsValid(); }
    // Seconds every read and write waits: Gateway/xfer_timeout, or 3,600 for connection type 0.
    int IoTimeout() const;

    // Sends a link notice on both channels, in order: the UDP datagram, then the broadcast
    // message with the value as wParam (1: a dial-up is starting, 2: a session has ended).
    static void Announce(int value);
    // The number of the registered message "KELVO_BCASE_MESSAGE".
    static UINT BroadcastMessageId();

protected:
    bool IsDialupConnection() const;
    void HangUpDialups();
    // Runs one read or write with the session's time-out; a failure closes the session first.
    // Once the session is interrupted, the read or write fails with the reason, whatever the
    // socket returned (a shut-down socket reads as closed by the gateway).
    template <typename Io>
    int Guarded(Io io);
    // Closes the session, then throws e on.
    [[noreturn]] void RethrowClosed(CBlockingSocketException* e);
    // Why the session was interrupted ("" when it was not, or without a reason).
    std::string InterruptReason();
    bool IsInterrupted();
    // Logs the link program's lines kept for the session's end, then CloseAndThrow(reason).
    [[noreturn]] void ThrowInterrupted(const std::string& reason);
    // Writes the link program's lines to the log, each as "pppd: <line>".
    void LogLinkLines(const std::vector<std::string>& lines);
    // Watches the program's dial-up connection while the socket is open over it.
    void WatchLink();

    std::string m_lastServerMessage;
    sockaddr_in m_gatewayAddress;
    CBufferedBlockingSocket m_socket;
    CRegistry m_settings;
    wxWindow* m_owner;
    std::FILE* m_log;
    bool m_createdDeviceLock;
    // The device lock this session made (its end destroys it).
    std::shared_ptr<CMutex> m_deviceLock;
    // Set by KeepLinkOpen for the rest of the session.
    bool m_keepLink = false;
    // Guards the socket's opening and closing against Interrupt from another thread.
    std::mutex m_socketLock;
    bool m_interrupted = false;
    std::string m_interruptReason;
    // The interruption was a lost link only: the next PrepareLink may bring the link up again.
    bool m_interruptedByLinkLoss = false;
    std::vector<std::string> m_lostLinkLines;
    // Only the session's own thread starts and stops it.
    std::unique_ptr<CLinkWatch> m_linkWatch;
};
