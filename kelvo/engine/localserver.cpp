/*
 * Runs the listening thread that the local mail servers share and offers small text helpers for
 * their dialogues. RunServer loads the configuration, opens the log, binds and listens, then polls
 * in short turns so that a stop request is noticed between connections. An accepted socket goes to
 * SpawnClient, which takes a place from the slots and has the derived class start a thread, or
 * else answers with a refusal. The options are global and are handed out as copies under a lock.
 */
#include "kelvo/engine/localserver.h"

#include "kelvo/core/blockingsockethelpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

std::mutex g_optionsLock;
LocalServerOptions g_options;

// Accept errors that concern one connection only; the listener goes on after them.
bool IsPassingAcceptError(int err)
{
    switch (err) {
    case EINTR:
    case EAGAIN:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
    // These four are shortages of descriptors or memory, which can pass as other connections end;
    // RunServer pauses before it tries again.
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    default:
        return false;
    }
}

}  // namespace

void SetLocalServerOptions(const LocalServerOptions& options)
{
    std::lock_guard<std::mutex> hold(g_optionsLock);
    g_options = options;
}

LocalServerOptions GetLocalServerOptions()
{
    std::lock_guard<std::mutex> hold(g_optionsLock);
    return g_options;
}

// When the exchange fails it loads the current count into active, so the limit is tested again.
// With a limit of 64 and 63 places taken, one of two rivals gets the last place and the other then
// sees 64 and gets false.
bool CLocalServer::Slots::TryTake()
{
    int limit = GetLocalServerOptions().maxConnections;
    int active = m_active.load();
    do {
        if (active >= limit)
            return false;
    } while (!m_active.compare_exchange_weak(active, active + 1));
    return true;
}

void CLocalServer::Hook::Set(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_hook = std::move(hook);
}

void CLocalServer::Hook::Run()
{
    // The hook is copied under the lock and called outside it, so a slow hook holds up no other
    // thread and a hook may itself call Set.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(m_lock);
        hook = m_hook;
    }
    if (hook)
        hook();
}

CLocalServer::CLocalServer(const std::string& iniFile, const Texts& texts, Slots& slots)
    : wxThread(wxTHREAD_JOINABLE), m_iniFile(iniFile), m_texts(texts), m_slots(slots)
{
}

CLocalServer::~CLocalServer()
{
    Stop();
}

void CLocalServer::Start()
{
    if (Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR) {
        m_started = true;
        m_running = true;  // until Entry has run to its end
    }
}

void CLocalServer::Stop()
{
    // A joinable thread may be waited for only once, so a second Stop, such as the destructor's
    // after the owner's, returns here.
    if (!m_started)
        return;
    m_started = false;
    m_stop = true;
    Wait();  // the listener sees the request within 5 ms
    m_running = false;
}

std::string CLocalServer::GetPort() const
{
    std::lock_guard<std::mutex> hold(m_portLock);
    return m_port;
}

wxThread::ExitCode CLocalServer::Entry()
{
    m_running = true;
    RunServer(m_iniFile);
    m_running = false;
    return 0;
}

void CLocalServer::SpawnClient(SOCKET s, const std::shared_ptr<CServerLog>& log)
{
    log->Printf("%s: %s-Spawning server thread for socket [%d]..\n", m_texts.logPrefix,
                FormatLogTime().c_str(), s);
    if (m_slots.TryTake()) {
        bool started;
        try {
            started = StartConnection(s, log);
        } catch (...) {
            m_slots.Release();  // no thread was made to hold the place
            throw;
        }
        // After false the socket is still open, while the place belongs to the thread object,
        // which gives it back when deleted. Only the refusal is left to do.
        if (started)
            return;
    }
    log->Printf("%s: Error creating thread, rejecting connection..\n", m_texts.logPrefix);
    Refuse(s, "busy please try again later..");
}

// Answers a connection that gets no thread, then ends it at once: the listener does not wait
// for the client to hang up.
void CLocalServer::Refuse(SOCKET s, const char* why)
{
    // With the SMTP texts and the domain ship.example the client reads "421 ship.example SMTP
    // Server busy please try again later..".
    std::string reply = std::string(m_texts.errorCode) + " " + Domain() + " " + m_texts.service +
                        " Server " + why + "\r\n";
    SocketSendAll(s, reply.data(), static_cast<int>(reply.size()));
    ::shutdown(s, SHUT_WR);
    ::close(s);
}

int CLocalServer::RunServer(const std::string& iniFile)
{
    const char* prefix = m_texts.logPrefix;
    LoadConfig(iniFile);
    auto log = std::make_shared<CServerLog>();
    if (!log->Open(LogPath()))
        return -1;
    log->Printf("%s Server v%s  Servicing domain: %s\n", m_texts.service, "2.34", Domain().c_str());

    // Only the low 16 bits count, so 65561 becomes 25. With 0 the system picks a free port, which
    // getsockname reads back after the bind.
    int port = SettingsPort() & 0xFFFF;
    if (m_texts.logSocketsStartup)
        log->Printf("%s: WinSock Startup complete..\n", prefix);

    // Non-blocking, because a client can vanish between poll and accept4; accept4 then fails with
    // EAGAIN instead of holding up the thread and a stop request.
    SOCKET listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0) {
        log->Printf("%s: Error creating listening socket.. Error %d\n", prefix,
                    WSASetLastErrorFromErrno());
        return -2;
    }
    log->Printf("%s: Listening socket [%d] created..\n", prefix, listener);

    // A restarted program binds again while connections of the last run linger.
    int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    std::string listenAddress = GetLocalServerOptions().listenAddress;
    // An address that is not in dotted form, such as "localhost", narrows the listener to this
    // machine instead of opening it on every interface.
    if (!listenAddress.empty() && inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1)
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        log->Printf("%s: Error binding to port (%d).. Error %d\n", prefix, port,
                    WSASetLastErrorFromErrno());
        ::close(listener);
        return -3;
    }
    socklen_t length = sizeof address;
    if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    log->Printf("%s: Port (%d) bound to socket [%d] for service..\n", prefix, port, listener);
    if (::listen(listener, 25) != 0) {
        log->Printf("%s: Error listening on socket.. Error %d\n", prefix,
                    WSASetLastErrorFromErrno());
        ::close(listener);
        return -4;
    }
    log->Printf("%s: Now listening on socket [%d] for incoming connections..\n", prefix, listener);
    log->Printf("%s: Servicing %s on port %d..\n", prefix, m_texts.service, port);
    {
        std::lock_guard<std::mutex> hold(m_portLock);
        m_port = std::to_string(port);
    }

    while (!m_stop && !TestDestroy()) {
        pollfd p{listener, POLLIN, 0};
        int ready = ::poll(&p, 1, 5);
        if (ready <= 0)
            continue;
        SOCKET s = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (s < 0) {
            int err = errno;
            if (IsPassingAcceptError(err)) {
                // The waiting connection keeps the listener readable, so without a pause poll
                // would return at once and the loop would spin.
                if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM)
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                continue;
            }
            log->Printf("%s: Interrupt detected, Closing.. Result (%d)\n", prefix,
                        WSAErrorFromErrno(err));
            break;
        }
        // Replies go out in small pieces: each piece leaves at once instead of waiting for the
        // client's acknowledgement of the one before.
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        try {
            // Running out of memory costs this connection only; the listener goes on.
            SpawnClient(s, log);
        } catch (const std::bad_alloc&) {
            log->Printf("%s: Error out of memory, rejecting connection..\n", prefix);
            Refuse(s, "memory error, please try again later..");
        }
    }

    ::close(listener);
    log->Printf("%s: Process cleanup in progess, waiting for threads to terminate..\n", prefix);
    log->Printf("%s: Server process terminated.\n", prefix);
    return 0;
}

bool SendReply(SOCKET s, const std::string& reply)
{
    return SocketSendAll(s, reply.data(), static_cast<int>(reply.size())) == 0;
}

bool StartsWithNoCase(const std::string& text, const char* word)
{
    size_t n = std::strlen(word);
    return text.size() >= n && strncasecmp(text.c_str(), word, n) == 0;
}

std::string WithoutLineEnd(const std::string& line)
{
    // One LF goes at most, then the CRs before it: "QUIT\r\r\n" gives "QUIT", but "a\n\n" gives
    // "a\n".
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n')
        --end;
    while (end > 0 && line[end - 1] == '\r')
        --end;
    return line.substr(0, end);
}
