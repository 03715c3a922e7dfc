/*
 * Carries one session with the mail gateway, from connecting and logging in to exchanging lines
 * and saying goodbye. Connect loads the settings before it opens the socket, and the logins and
 * time-outs then work from that loaded copy. Reads and writes go through Guarded, which closes the
 * session before a failure leaves it. Failures travel as pointers to CBlockingSocketException, and
 * whoever catches one for good deletes it. TryConnectAndLogin and TrySendBye turn them into a
 * message text and false.
 */
#include "kelvo/engine/ipglue.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/engine/gatewayprotocol.h"
#include "kelvo/engine/statusnotifier.h"
#include "platform/gui/messagebox.h"
#include "platform/ipc/broadcast.h"

#include <cstring>
#include <ctime>
#include <mutex>

namespace {

// Every session of the process appends to the same log file.
std::mutex g_sessionLogLock;

// Copies the text out, so the caller can delete the exception and keep the message.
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
    // A fresh log empties the file; otherwise lines are added after those already there. When it
    // cannot be opened the session still works, because Log and the destructor check m_log for
    // null.
    m_log = std::fopen(path.c_str(), freshLog ? "wb" : "ab");
    if (!m_log)
        KelvoMessageBox("Failed to create application log.", "Message", wxOK | wxCENTRE);
}

CIPGlue::~CIPGlue()
{
    // An exception that leaves a destructor ends the program, so whatever Close throws stops here.
    try {
        Close();
    } catch (CBlockingSocketException* e) {
        delete e;
    } catch (...) {
    }
    // A device lock that this session's Dial made goes with the session (the dial-up link's
    // part, see Dial).
    Announce(CStatusNotifier::SessionEnded);
    if (m_log)
        std::fclose(m_log);
}

void CIPGlue::Connect()
{
    if (!PrepareLink())
        OpenSocket();
}

// True means the socket is already connected and Connect must not open another. With useifopen
// set, a link that is already up is tried first; a failure there is dropped, since dialing or the
// caller's own attempt follows.
bool CIPGlue::PrepareLink()
{
    m_settings.Load();
    if (m_settings.Connection.useifopen) {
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
    if (m_socket.IsValid())
        m_socket.Close();
    m_socket.Create(SOCK_STREAM);
    int port = m_settings.Gateway.xport;
    // The range is checked before the cast to 16 bits, which would turn 65537 into port 1. The
    // last error is cleared because no socket call has failed here.
    if (port < 1 || port > 65535) {
        WSASetLastError(0);
        throw new CBlockingSocketException(("Invalid gateway port " + std::to_string(port)).c_str());
    }
    m_gatewayAddress = CBlockingSocket::GetHostByName(GatewayHost().c_str(),
                                                      static_cast<unsigned short>(port));
    std::string message;
    if (!m_socket.ConnectWithTimeout(m_gatewayAddress, m_settings.Gateway.connection_timeout, message))
        throw new CBlockingSocketException(message.c_str());
}

void CIPGlue::ReloadAndOpenSocket()
{
    m_settings.Load();
    OpenSocket();
}

bool CIPGlue::Login(const std::string& user, const std::string& password, int code)
{
    // This is tested before anything is sent. The reason lands in m_lastServerMessage, where
    // callers also find a refusal by the gateway.
    if (!CGatewayProtocol::IsSendableLoginField(user) ||
        !CGatewayProtocol::IsSendableLoginField(password)) {
        m_lastServerMessage =
            "ERROR: the user name or password contains a blank or a line break and cannot be "
            "sent to the gateway; correct it in the settings";
        return false;
    }
    WriteText(CGatewayProtocol::LoginCommand(user, password, code, m_settings.Mail.concurrency));
    m_lastServerMessage = CGatewayProtocol::ServerMessage(ReadLine(LoginReplyRoom));
    // The gateway's second line decides nothing, but left unread it would be taken for the reply
    // to the next command.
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

// Runs one socket operation with the session's time limit. CloseAndThrow and RethrowClosed do not
// return, so a value comes back only when io succeeded, and after a failure the session is already
// closed.
template <typename Io>
int CIPGlue::Guarded(Io io)
{
    if (!m_socket.IsValid())
        CloseAndThrow("No connection to the gateway");
    try {
        return io(IoTimeout());
    } catch (CBlockingSocketException* e) {
        RethrowClosed(e);
    }
}

int CIPGlue::ReadLine(char* buffer, int size)
{
    return Guarded([&](int seconds) { return m_socket.ReadHeaderLine(buffer, size, seconds); });
}

std::string CIPGlue::ReadLine(int room)
{
    // The buffer has at least one byte, so that &line[0] can be handed on even for a room of 0.
    std::string line(room > 0 ? static_cast<size_t>(room) : 1, '\0');
    int n = ReadLine(&line[0], room);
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

void CIPGlue::CloseAndThrow(const std::string& text)
{
    try {
        Close();
    } catch (CBlockingSocketException* e) {
        delete e;  // the failure that brought us here is the one to report
    }
    // Cleared after Close, which may have set an error number of its own.
    WSASetLastError(0);
    throw new CBlockingSocketException(text.c_str());
}

void CIPGlue::Close()
{
    // A failure to close is held back until the socket is cleaned up and the dial-up link has been
    // dealt with, and is thrown last.
    CBlockingSocketException* failure = nullptr;
    try {
        m_socket.Close();
    } catch (CBlockingSocketException* e) {
        failure = e;
        m_socket.Cleanup();
    }
    if (IsDialupConnection() && !m_settings.Connection.leaveopen)
        HangUpDialups();
    if (failure)
        throw failure;
}

void CIPGlue::KeepLinkOpen()
{
    m_settings.Connection.leaveopen = true;
}

bool CIPGlue::IsDialupConnection() const
{
    return ToLatin1(m_settings.Connection.connection) != NetworkConnection;
}

void CIPGlue::HangUpDialups()
{
    // Dial-up connections are brought up and hung up by the dial-up link; a session over the
    // network has nothing to hang up.
}

// Does not return: it closes the session and throws, so for a dial-up connection PrepareLink gets
// no further and Connect opens no socket.
bool CIPGlue::Dial()
{
    CloseAndThrow("Dialing \"" + ToLatin1(m_settings.Connection.connection) +
                  "\" is not possible: dial-up links are not available in this build");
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
    std::string line = (sender.empty() ? std::string("CMail") : sender) + "[" +
                       std::to_string(m_socket.GetHandle()) + "] " + stamp + " " + text + "\n";
    std::lock_guard<std::mutex> g(g_sessionLogLock);
    // Another session may have added lines through its own handle, and a file opened with "wb"
    // would write over them without this seek. The flush comes before the lock is released, so the
    // next session finds the true end.
    std::fseek(m_log, 0, SEEK_END);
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

bool CIPGlue::TryConnectAndLogin(std::string& message)
{
    try {
        // The same test as in Login, made early so that an unusable name or password costs no
        // connection.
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
    static const UINT id = RegisterWindowMessageA("KELVO_BCASE_MESSAGE");
    return id;
}

void CIPGlue::Announce(int value)
{
    // This process is told directly, and the broadcast leaves it out so that it does not hear the
    // news twice.
    CStatusNotifier::Send(value);
    DWORD recipients = BSM_APPLICATIONS;
    BroadcastSystemMessageA(BSF_IGNORECURRENTTASK, &recipients, BroadcastMessageId(),
                            static_cast<WPARAM>(value), 0);
}
