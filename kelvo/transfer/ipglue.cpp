/*
 * Runs one client session with the gateway: it brings up the dial-up link if one is needed, opens
 * the socket, logs in, and passes every read and write through Guarded. Connect loads the settings
 * and dials before it opens the socket; Login needs that open socket. Interrupt and LinkLost may
 * come from other threads: under m_socketLock they set a flag and shut the socket down, and the
 * session's own thread then closes and throws the reason. Failures travel as pointers to
 * CBlockingSocketException, which whoever catches them last must delete. Close ends the link
 * watch, the socket and, unless it is to stay open, the link.
 */
#include "kelvo/transfer/ipglue.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/transfer/dialcredentials.h"
#include "kelvo/transfer/dialuplink.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/gatewayroute.h"
#include "kelvo/transfer/linkwatch.h"
#include "kelvo/transfer/mutex.h"
#include "kelvo/transfer/statusnotifier.h"
#include "platform/gui/messagebox.h"
#include "platform/ipc/broadcast.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Every session of the process appends to the same log file.
std::mutex g_sessionLogLock;

// Only reads the text; the exception still belongs to the caller.
std::string ErrorText(CBlockingSocketException* e)
{
    char text[4096];
    e->GetErrorMessage(text, sizeof text);
    return text;
}

}  // namespace

CIPGlue::CIPGlue(wxWindow* owner, bool freshLog)
    : m_gatewayAddress(), m_owner(owner), m_log(nullptr), m_createdDeviceLock(false)
{
    m_gatewayAddress.sin_family = AF_INET;
    std::string path = CInit().GetAppLogPath();
    // Appending: every line lands at the end whoever else writes the log, with no seek first.
    m_log = std::fopen(path.c_str(), "ab");
    // Append mode never empties a file, so a fresh log is cut to length 0 here. If that fails the
    // session runs without a log, just as when the file cannot be opened.
    if (m_log && freshLog && ftruncate(fileno(m_log), 0) != 0) {
        std::fclose(m_log);
        m_log = nullptr;
    }
    if (!m_log)
        KelvoMessageBox("Failed to create application log.", "Message", wxOK | wxCENTRE);
}

CIPGlue::~CIPGlue()
{
    // No exception may leave a destructor, so a failed Close is dropped here and the rest of the
    // cleanup still runs.
    try {
        Close();
    } catch (CBlockingSocketException* e) {
        delete e;
    } catch (...) {
    }
    // Only the session that created the device lock destroys it, and it does so before the end of
    // the session is announced.
    if (m_createdDeviceLock) {
        CDialupLink::DestroyDeviceLock(m_deviceLock);
        m_deviceLock.reset();
        m_createdDeviceLock = false;
    }
    Announce(CStatusNotifier::SessionEnded);
    if (m_log)
        std::fclose(m_log);
}

void CIPGlue::Connect()
{
    // True means that the socket is already connected; a second OpenSocket would close it and
    // start over.
    if (!PrepareLink())
        OpenSocket();
}

// Returns true when the gateway was reached without dialing. False leaves OpenSocket to the
// caller, with the link dialed first if the connection is a dial-up one; a failed dial throws.
bool CIPGlue::PrepareLink()
{
    {
        // A link lost under the session ended what ran over it; bringing the link up again is
        // a fresh start (a Stop is not undone).
        std::lock_guard<std::mutex> hold(m_socketLock);
        if (m_interruptedByLinkLoss) {
            m_interrupted = m_interruptedByLinkLoss = false;
            m_interruptReason.clear();
            m_lostLinkLines.clear();
        }
    }
    m_settings.Load();
    if (m_settings.Connection.useifopen) {
        // Tries the gateway over whatever connection exists already. A failure here is no error
        // yet: it is dropped, and the normal way with its dial follows.
        try {
            OpenSocket();
            return true;
        } catch (CBlockingSocketException* e) {
            delete e;
        }
    }
    if (IsDialupConnection())
        Dial();
    return false;
}

std::string CIPGlue::GatewayHost()
{
    return CInit().GetHost(ToLatin1(m_settings.Gateway.gateway));
}

void CIPGlue::OpenSocket()
{
    {
        // The flag is tested and the new socket created under one hold of the lock. An Interrupt
        // therefore either is seen here or finds the new socket to shut down; it cannot slip in
        // between.
        std::lock_guard<std::mutex> hold(m_socketLock);
        if (m_socket.IsValid())
            m_socket.Close();
        if (m_interrupted) {
            WSASetLastError(0);
            throw new CBlockingSocketException(
                m_interruptReason.empty() ? "The connection was interrupted" : m_interruptReason.c_str());
        }
        m_socket.Create(SOCK_STREAM);
    }
    // A watch left from an earlier connection ends before the new attempt. This happens outside
    // the lock, which the watch's callback LinkLost takes as well.
    m_linkWatch.reset();
    int port = m_settings.Gateway.xport;
    // Tested before the cast to 16 bits, which would turn 70000 into port 4464 without a word.
    if (port < 1 || port > 65535) {
        WSASetLastError(0);
        throw new CBlockingSocketException(("Invalid gateway port " + std::to_string(port)).c_str());
    }
    m_gatewayAddress = CBlockingSocket::GetHostByName(GatewayHost().c_str(),
                                                      static_cast<unsigned short>(port));
    std::string message;
    if (!m_socket.ConnectWithTimeout(m_gatewayAddress, m_settings.Gateway.connection_timeout, message)) {
        // With a dial-up link up, the way the connection went tells whether it used the link.
        HRASCONN link = CDialupLink::Handle();
        if (IsDialupConnection() && link && !IsInterrupted()) {
            std::string interface, address;
            CGatewayRoute::LinkFromLog(CLinkWatch::LinkLog(link), interface, address);
            Log(CGatewayRoute::Describe(m_gatewayAddress, interface, address));
        }
        throw new CBlockingSocketException(message.c_str());
    }
    WatchLink();
}

void CIPGlue::WatchLink()
{
    HRASCONN link = CDialupLink::Handle();
    if (!IsDialupConnection() || !link)
        return;
    // The callback uses this object, so the watch must not outlive the session; Close, which the
    // destructor runs too, ends it.
    m_linkWatch.reset(new CLinkWatch(link, [this](const std::string& text,
                                                  const std::vector<std::string>& lines) {
        LinkLost(text, lines);
    }));
}

// Unlike Connect, this neither dials nor clears an earlier loss of the link: after one, OpenSocket
// throws its reason again.
void CIPGlue::ReloadAndOpenSocket()
{
    m_settings.Load();
    OpenSocket();
}

bool CIPGlue::Login(const std::string& user, const std::string& password, int code)
{
    if (!CGatewayProtocol::IsSendableLoginField(user) ||
        !CGatewayProtocol::IsSendableLoginField(password)) {
        // Nothing has been sent at this point. The text has the form of a refusal, "ERROR"
        // included, so callers can show m_lastServerMessage the same way in both cases.
        m_lastServerMessage =
            "ERROR: the user name or password contains a blank or a line break and cannot be "
            "sent to the gateway; correct it in the settings";
        return false;
    }
    WriteText(CGatewayProtocol::LoginCommand(user, password, code, m_settings.Mail.concurrency));
    m_lastServerMessage = CGatewayProtocol::ServerMessage(ReadLine(LoginReplyRoom));
    // The gateway answers a login with two lines. The second is not used, but left unread it would
    // be taken for the reply to the next command.
    ReadLine(LoginReplyRoom);
    return !CGatewayProtocol::IsRefusal(m_lastServerMessage);
}

bool CIPGlue::LoginMain()
{
    return LoginMainWithCode(m_settings.Connection.type);
}

bool CIPGlue::LoginMainWithCode(int code)
{
    return Login(ToLatin1(m_settings.Gateway.username), ToLatin1(m_settings.Gateway.password), code);
}

bool CIPGlue::LoginUser(const std::string& user, const std::string& password)
{
    return Login(user, password, m_settings.Connection.type);
}

void CIPGlue::SendBye()
{
    WriteText(CGatewayProtocol::ByeCommand());
}

int CIPGlue::IoTimeout() const
{
    return CGatewayProtocol::IoTimeout(m_settings.Connection.type, m_settings.Gateway.xfer_timeout);
}

// Throws the same object on, so its next catcher owns it. A failure of Close is deleted, as it
// would hide the first cause.
void CIPGlue::RethrowClosed(CBlockingSocketException* e)
{
    // The failure goes on as it came (its text and number), once the session is closed.
    try {
        Close();
    } catch (CBlockingSocketException* closeFailure) {
        delete closeFailure;
    }
    throw e;
}

// The way for every read and write of the session: io gets the time-out in seconds and returns its
// byte count. The socket failures and interruptions thrown from here have closed the session
// first, so the caller cannot simply try again on the same socket.
template <typename Io>
int CIPGlue::Guarded(Io io)
{
    // Close is run even without a socket, since a dial-up link may still be up.
    if (!m_socket.IsValid())
        CloseAndThrow("No connection to the gateway");
    // A session ended from outside (Stop, a lost link) says why, not what its socket did then:
    // the shut-down socket fails, or reads as closed by the gateway.
    int n;
    try {
        n = io(IoTimeout());
    } catch (CBlockingSocketException* e) {
        if (!IsInterrupted())
            RethrowClosed(e);
        delete e;
        ThrowInterrupted(InterruptReason());
    }
    if (IsInterrupted())
        ThrowInterrupted(InterruptReason());
    return n;
}

int CIPGlue::ReadLine(char* buffer, int size)
{
    return Guarded([&](int seconds) { return m_socket.ReadHeaderLine(buffer, size, seconds); });
}

std::string CIPGlue::ReadLine(int room)
{
    // A room of 0 or less still gets a buffer of one byte, while the read is given the size as it
    // came.
    std::string line(room > 0 ? static_cast<size_t>(room) : 1, '\0');
    int n = ReadLine(&line[0], room);
    // Cuts off the unused zeros behind the n characters read; 0 or less gives an empty line.
    line.resize(n > 0 ? static_cast<size_t>(n) : 0);
    return line;
}

int CIPGlue::ReadResponse(char* buffer, int size)
{
    return Guarded([&](int seconds) { return m_socket.ReadResponse(buffer, size, seconds); });
}

int CIPGlue::Write(const char* data, int length)
{
    return Guarded([&](int seconds) { return m_socket.Write(data, length, seconds); });
}

int CIPGlue::WriteText(const std::string& text)
{
    return Write(text.data(), static_cast<int>(text.size()));
}

// For failures that do not come from a socket call. It never returns, which is why callers such as
// DialEntry can end with it and have no return value after it.
void CIPGlue::CloseAndThrow(const std::string& text)
{
    try {
        Close();
    } catch (CBlockingSocketException* e) {
        delete e;  // the failure that brought us here is the one to report
    }
    WSASetLastError(0);
    throw new CBlockingSocketException(text.c_str());
}

void CIPGlue::Close()
{
    // Our own hang-up below is no lost link.
    m_linkWatch.reset();
    // A failure of the socket is held back until the link has been dealt with; thrown at once, it
    // would leave the dial-up link up.
    CBlockingSocketException* failure = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        try {
            m_socket.Close();
        } catch (CBlockingSocketException* e) {
            failure = e;
            m_socket.Cleanup();
        }
    }
    if (IsDialupConnection() && !m_settings.Connection.leaveopen && !m_keepLink) {
        try {
            HangUpDialups();
        } catch (CBlockingSocketException* e) {
            delete failure;  // the link that may still be up is the failure that matters
            failure = e;
        }
    }
    if (failure)
        throw failure;
}

void CIPGlue::KeepLinkOpen()
{
    m_settings.Connection.leaveopen = true;
    m_keepLink = true;  // a reload of the snapshot does not undo it
}

// Meant to be called while the session's thread may be blocked in a read or write. The flag is set
// before the shutdown wakes that thread, so Guarded finds it and reports the reason.
void CIPGlue::Interrupt(const std::string& reason)
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    // The first reason given is kept. If the link was lost before a Stop, its text stays, but the
    // cleared m_interruptedByLinkLoss keeps PrepareLink from lifting the Stop.
    if (!m_interrupted || m_interruptReason.empty())
        m_interruptReason = reason;
    m_interrupted = true;
    m_interruptedByLinkLoss = false;
    // Shut down, not closed: the blocked call ends, yet the descriptor stays taken, so its number
    // cannot go to another file while the session's thread still uses it.
    if (m_socket.IsValid() && m_socket.GetHandle() >= 0)
        ::shutdown(m_socket.GetHandle(), SHUT_RDWR);
}

void CIPGlue::LinkLost(const std::string& text, const std::vector<std::string>& lines)
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    if (m_interrupted)
        return;  // ended for another reason first (Stop hangs the link up after it)
    m_interrupted = m_interruptedByLinkLoss = true;
    m_interruptReason = text;
    // Kept for ThrowInterrupted, which writes them to the log on the session's thread.
    m_lostLinkLines = lines;
    if (m_socket.IsValid() && m_socket.GetHandle() >= 0)
        ::shutdown(m_socket.GetHandle(), SHUT_RDWR);
}

std::string CIPGlue::InterruptReason()
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    return m_interruptReason;
}

bool CIPGlue::IsInterrupted()
{
    std::lock_guard<std::mutex> hold(m_socketLock);
    return m_interrupted;
}

void CIPGlue::ThrowInterrupted(const std::string& reason)
{
    std::vector<std::string> lines;
    {
        std::lock_guard<std::mutex> hold(m_socketLock);
        // The swap empties the member, so the lines of one loss are logged once. They are written
        // after the lock is released, so that file output does not hold up an Interrupt.
        lines.swap(m_lostLinkLines);
    }
    LogLinkLines(lines);
    CloseAndThrow(reason.empty() ? std::string("The connection was interrupted") : reason);
}

void CIPGlue::LogLinkLines(const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        Log("pppd: " + line);
}

// Every connection name other than NetworkConnection counts as a dial-up entry.
bool CIPGlue::IsDialupConnection() const
{
    return ToLatin1(m_settings.Connection.connection) != NetworkConnection;
}

void CIPGlue::HangUpDialups()
{
    HangUpAllDialups();
}

bool CIPGlue::Dial()
{
    CDialCredentials credentials = CDialCredentials::ForSettings(m_settings);

    m_createdDeviceLock = false;
    bool created = false;
    std::shared_ptr<CMutex> lock = CDialupLink::MakeDeviceLock(created);
    // The lock may exist already, made by someone else; then this session uses it for the dial but
    // does not destroy it at its end.
    if (created) {
        m_createdDeviceLock = true;
        m_deviceLock = lock;
    }

    // Before the wait, so that a companion program holding the serial device can let it go.
    Announce(CStatusNotifier::DialStarting);

    long seconds = m_settings.Connection.comtimeout;
    // Seconds to milliseconds: 30 gives 30000. Values of 0 or less give 0, as -1 converted to the
    // unsigned type would make a wait of weeks.
    DWORD limit = seconds <= 0 ? 0 : static_cast<DWORD>(seconds) * 1000u;
    if (!lock->Wait(limit))
        CloseAndThrow("COM Device is busy. Try again later.");

    // A Stop may have come during the wait. The lock is held by now and has to be released before
    // the throw, or other programs could not get at the device.
    if (IsInterrupted()) {
        CDialupLink::ReleaseDeviceLock();
        ThrowInterrupted(InterruptReason());
    }
    Log("Dialing " + ToLatin1(m_settings.Connection.connection));
    return DialEntry(credentials.user, credentials.password, credentials.phoneNumber);
}

namespace {

// Cuts src to fit and always ends it with a zero: room 4 and "abcdef" give "abc". room must be at
// least 1, since room - 1 would wrap around at 0.
void CopyField(char* dst, size_t room, const std::string& src)
{
    size_t n = std::min(src.size(), room - 1);
    std::memcpy(dst, src.data(), n);
    dst[n] = '\0';
}

}  // namespace

bool CIPGlue::DialEntry(const std::string& user, const std::string& password,
                        const std::string& phone)
{
    RASDIALPARAMSA params;
    std::memset(&params, 0, sizeof params);
    // RAS tells the version of the structure by this size and refuses the call without it.
    params.dwSize = sizeof params;
    CopyField(params.szEntryName, sizeof params.szEntryName, ToLatin1(m_settings.Connection.connection));
    CopyField(params.szPhoneNumber, sizeof params.szPhoneNumber, phone);
    CopyField(params.szUserName, sizeof params.szUserName, user);
    CopyField(params.szPassword, sizeof params.szPassword, password);

    // Must come before RasDialA: notices of an earlier dial could end this one, and a later reset
    // could lose its first notices.
    CDialupLink::ResetDialStatus();
    HRASCONN handle = nullptr;
    // With a callback given, the call returns while the dial is still running, so 0 means only
    // that it has begun. The outcome comes through the notices below.
    DWORD rc = RasDialA(nullptr, nullptr, &params, 0, reinterpret_cast<void*>(&RasDialCallback),
                        &handle);
    // Done before rc is looked at, so that the copy of the password is wiped on success and
    // failure alike.
    std::memset(params.szPassword, 0, sizeof params.szPassword);
    if (rc != 0) {
        // RasDialA can fail and still hand out a handle, which then has to be hung up.
        if (handle)
            HangUpConnection(handle);
        // The lock was taken for this dial; a refused dial must not keep the device from the
        // companion programs.
        CDialupLink::ReleaseDeviceLock();
        CloseAndThrow(CLinkWatch::ErrorText(rc));
    }

    // The notifications arrive on the dial-up layer's thread; every state before the one that
    // ends the dial is logged. A connection that someone else hung up meanwhile sends no more:
    // then the dial ends as canceled.
    int seen = -1;
    int result = CDialupLink::Pending;
    while (result == CDialupLink::Pending) {
        if (IsInterrupted()) {
            // Stop while the number is dialled: the dial ends here, not at the modem's answer.
            HangUpConnection(handle);
            CDialupLink::ReleaseDeviceLock();
            ThrowInterrupted(InterruptReason());
        }
        CDialupLink::Notice notice;
        // The wait is limited to PollMs, so the loop gets back to IsInterrupted even if no notice
        // ever comes.
        if (!CDialupLink::NextNotice(notice, CLinkWatch::PollMs)) {
            RASCONNSTATUSA status{};
            status.dwSize = sizeof status;
            if (RasGetConnectStatusA(handle, &status) == ERROR_INVALID_HANDLE)
                result = CDialupLink::DialFailed;
            continue;
        }
        result = notice.result;
        // A state reported several times in a row is logged once: 3, 3, 5 gives a "03:" and a
        // "05:" line.
        if (result == CDialupLink::Pending && notice.state != seen) {
            char line[64];
            std::snprintf(line, sizeof line, "%02d:", notice.state);
            Log(line + notice.text);
        }
        seen = notice.state;
    }

    if (result == CDialupLink::DialConnected) {
        // The final notice alone is not enough: the status must also say connected without an
        // error. Other states are asked for again every 10 ms; a disconnect, an error or a failed
        // query leads to the failure path below.
        for (;;) {
            CDialupLink::YieldToGui();
            RASCONNSTATUSA status{};
            status.dwSize = sizeof status;
            if (RasGetConnectStatusA(handle, &status) != 0)
                break;
            if (status.rasconnstate == RASCS_Connected && status.dwError == 0) {
                // From now on OpenSocket and WatchLink find the link through CDialupLink::Handle.
                CDialupLink::SetHandle(handle);
                return true;
            }
            if (status.rasconnstate == RASCS_Connected || status.rasconnstate == RASCS_Disconnected ||
                status.dwError != 0)
                break;
            CDialupLink::Pause(10);
        }
    }

    // Read before the hang-up, which could replace it with an error of its own.
    int code = CDialupLink::LastError();
    // pppd's own words on why, while the connection is still known.
    std::vector<std::string> lines = CLinkWatch::LinkLog(handle);
    HangUpConnection(handle);
    CDialupLink::ReleaseDeviceLock();
    // A Stop during the dial also ends up here; its reason goes before the dial error it caused.
    // Link and device have been given up by then in either case.
    if (IsInterrupted())
        ThrowInterrupted(InterruptReason());
    LogLinkLines(lines);
    CloseAndThrow(CLinkWatch::DialErrorText(static_cast<DWORD>(code)));
}

void CIPGlue::Log(const std::string& text, const std::string& sender)
{
    if (!m_log)
        return;
    char stamp[16];
    std::time_t now = std::time(nullptr);
    std::tm local;
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local);
    // Gives a line such as "CMail[7] 14:05:09 Dialing Office", where the number is the socket
    // handle. It is put together first and written with one call under the lock, so lines of
    // parallel sessions do not mix.
    std::string line = (sender.empty() ? std::string("CMail") : sender) + "[" +
                       std::to_string(m_socket.GetHandle()) + "] " + stamp + " " + text + "\n";
    std::lock_guard<std::mutex> g(g_sessionLogLock);
    std::fwrite(line.data(), 1, line.size(), m_log);
    std::fflush(m_log);
}

bool CIPGlue::CheckMainIdentity(std::string& message) const
{
    if (CGatewayProtocol::IsSendableLoginField(ToLatin1(m_settings.Gateway.username)) &&
        CGatewayProtocol::IsSendableLoginField(ToLatin1(m_settings.Gateway.password)))
        return true;
    message = "The gateway user name or password contains a blank or a line break, which cannot "
              "be sent in a login. Correct it in the settings.";
    return false;
}

// Turns every exception into message, for callers that do not catch any. On success message is
// left alone; after a refused login the socket stays open until Close.
bool CIPGlue::TryConnectAndLogin(std::string& message)
{
    try {
        // Login makes the same test, but only after Connect; made here, it saves dialing for a
        // login that cannot be sent.
        if (!CheckMainIdentity(message))
            return false;
        Connect();
        if (LoginMain())
            return true;
        message = m_lastServerMessage;
    } catch (CBlockingSocketException* e) {
        message = ErrorText(e);
        delete e;
    } catch (...) {
        message = "Unknown error.";
    }
    return false;
}

bool CIPGlue::TrySendBye(std::string& message)
{
    try {
        SendBye();
        return true;
    } catch (CBlockingSocketException* e) {
        message = ErrorText(e);
        delete e;
    } catch (...) {
        message = "Unknown error.";
    }
    return false;
}

UINT CIPGlue::BroadcastMessageId()
{
    // Windows gives every program that registers this string the same number, which is how other
    // programs recognize the broadcast. It is asked for once per process.
    static const UINT id = RegisterWindowMessageA("KELVO_BCASE_MESSAGE");
    return id;
}

void CIPGlue::Announce(int value)
{
    CStatusNotifier::Send(value);
    DWORD recipients = BSM_APPLICATIONS;
    // Reaches the windows of other programs, with the value in wParam; the flag leaves out the
    // sending task.
    BroadcastSystemMessageA(BSF_IGNORECURRENTTASK, &recipients, BroadcastMessageId(),
                            static_cast<WPARAM>(value), 0);
}
