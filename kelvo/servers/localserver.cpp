/*
 * Runs a TCP listener on a thread of its own and passes each accepted connection on to
 * StartConnection. Start launches the thread, Entry calls RunServer, and RunServer binds the port
 * and then alternates between WaitForWork and accept until a stop is asked for or an error ends
 * it. SpawnClient takes a place in Slots before a connection starts, and Refuse answers those that
 * get none. Stop wakes the listener through an event descriptor and joins it. The options are
 * global to the process and read afresh where they are needed.
 */
#include "kelvo/servers/localserver.h"

#include "kelvo/core/blockingsockethelpers.h"
#include "platform/common/acceptbackoff.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <new>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Guards g_options, which listeners read while another thread may set it; readers get a copy.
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
    // Linux reports this when a firewall rule forbids the connection.
    case EPERM:
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return true;
    // Anything else, such as a bad listener descriptor, would fail again on every try, so it ends
    // the server.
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

// Takes a place for peer, an address in host byte order. All checks come before the first count
// changes, so a refusal leaves the counts as they were. With a limit of 20, remote peers get at
// most 15 places together and 5 for each address; this machine may use all 20.
CLocalServer::Slots::Refusal CLocalServer::Slots::TryTake(uint32_t peer)
{
    // Read at each call, so a changed limit applies from the next connection on, and read before
    // m_lock is taken so that the two locks are not nested.
    int limit = GetLocalServerOptions().maxConnections;
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_active >= limit)
        return Full;
    if (peer != INADDR_LOOPBACK) {
        // A quarter stays free for this machine; one address holds at most a quarter.
        int reserve = limit / 4;
        // At least 1: with a limit of 3 the quarter is 0, which would shut out every remote
        // address.
        int perAddress = std::max(1, limit / 4);
        if (m_remote >= limit - reserve)
            return Full;
        auto it = m_perAddress.find(peer);
        if (it != m_perAddress.end() && it->second >= perAddress)
            return AddressFull;
        ++m_remote;
        ++m_perAddress[peer];
    }
    ++m_active;
    return None;
}

// Undoes one successful TryTake and needs the same peer, or the remote and per-address counts
// drift apart.
void CLocalServer::Slots::Release(uint32_t peer)
{
    std::lock_guard<std::mutex> hold(m_lock);
    --m_active;
    if (peer == INADDR_LOOPBACK)
        return;
    --m_remote;
    auto it = m_perAddress.find(peer);
    if (it != m_perAddress.end() && --it->second <= 0)
        m_perAddress.erase(it);
}

int CLocalServer::Slots::Active() const
{
    std::lock_guard<std::mutex> hold(m_lock);
    return m_active;
}

void CLocalServer::Hook::Set(std::function<void()> hook)
{
    std::lock_guard<std::mutex> hold(m_lock);
    m_hook = std::move(hook);
}

// Runs a copy outside the lock, so the hook may call Set itself and a slow hook does not block
// others.
void CLocalServer::Hook::Run()
{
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
    // A failure leaves -1 here, and WaitForWork then checks m_stop at intervals.
    m_stopEvent = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

CLocalServer::~CLocalServer()
{
    // The listener polls m_stopEvent, so it must be joined before the descriptor is closed.
    Stop();
    if (m_stopEvent >= 0)
        ::close(m_stopEvent);
}

void CLocalServer::Start()
{
    if (Create() == wxTHREAD_NO_ERROR && Run() == wxTHREAD_NO_ERROR) {
        // Set only when the thread really runs; otherwise Stop would wait for a thread that does
        // not exist.
        m_started = true;
        m_running = true;  // until Entry has run to its end
    }
}

void CLocalServer::Stop()
{
    if (!m_started)
        return;
    // Cleared first, so a second Stop, such as the destructor's, returns early and the thread is
    // joined once.
    m_started = false;
    // Set before the event is written, so the woken listener finds the flag.
    m_stop = true;
    uint64_t one = 1;
    if (m_stopEvent >= 0 && ::write(m_stopEvent, &one, sizeof one) < 0) {
        // The counter cannot overflow from one write; nothing else can fail here.
    }
    Wait();  // the listener wakes on the stop event at once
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
    // The result is dropped: a failed bind shows in the log and in m_running, not in the exit
    // code.
    RunServer(m_iniFile);
    m_running = false;
    return 0;
}

// Owns s until StartConnection returns true; from then on the socket belongs to the connection. On
// the other paths that do not throw, Refuse closes it.
void CLocalServer::SpawnClient(SOCKET s, uint32_t peer, const std::shared_ptr<CServerLog>& log)
{
    log->Printf("%s: %s-Spawning server thread for socket [%d]..\n", m_texts.logPrefix,
                FormatLogTime().c_str(), s);
    Slots::Refusal refusal = m_slots.TryTake(peer);
    if (refusal == Slots::None) {
        bool started;
        try {
            started = StartConnection(s, peer, log);
        } catch (...) {
            m_slots.Release(peer);  // no thread was made to hold the place
            // RunServer catches a bad_alloc from here and refuses the socket itself.
            throw;
        }
        if (started)
            return;
    }
    // A full server and a failed start share the general log line; only the per-address limit
    // names the peer. The client gets the same reply in all three cases.
    if (refusal == Slots::AddressFull) {
        // peer is in host order, while inet_ntop expects network order.
        in_addr address{htonl(peer)};
        char text[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &address, text, sizeof text);
        log->Printf("%s: Too many connections from %s, rejecting connection..\n",
                    m_texts.logPrefix, text);
    } else
        log->Printf("%s: Error creating thread, rejecting connection..\n", m_texts.logPrefix);
    Refuse(s, "busy please try again later..");
}

// Answers a connection that gets no thread, then ends it at once: the listener does not wait
// for the client to hang up.
void CLocalServer::Refuse(SOCKET s, const char* why)
{
    std::string reply = std::string(m_texts.errorCode) + " " + Domain() + " " + m_texts.service +
                        " Server " + why + "\r\n";
    SocketSendAll(s, reply.data(), static_cast<int>(reply.size()));
    ::shutdown(s, SHUT_WR);
    ::close(s);
}

// Returns 0 after the accept loop ends, or a negative number for the step that failed: -1 log, -2
// socket, -3 bind, -4 listen.
int CLocalServer::RunServer(const std::string& iniFile)
{
    const char* prefix = m_texts.logPrefix;
    LoadConfig(iniFile);
    // Shared, so a connection that keeps a copy can still log after this function has returned.
    auto log = std::make_shared<CServerLog>();
    if (!log->Open(LogPath()))
        return -1;
    log->Printf("%s Server v%s  Servicing domain: %s\n", m_texts.service, "2.34", Domain().c_str());

    // Keeps the low 16 bits: 65561 becomes 25.
    int port = SettingsPort() & 0xFFFF;
    if (m_texts.logSocketsStartup)
        log->Printf("%s: WinSock Startup complete..\n", prefix);

    // Non-blocking, because a client may vanish between poll and accept; accept then returns
    // EAGAIN instead of hanging where no stop could reach it.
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
    // An empty setting listens on all interfaces, but one that does not parse falls back to this
    // machine only.
    if (!listenAddress.empty() && inet_pton(AF_INET, listenAddress.c_str(), &address.sin_addr) != 1)
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        log->Printf("%s: Error binding to port (%d).. Error %d\n", prefix, port,
                    WSASetLastErrorFromErrno());
        ::close(listener);
        return -3;
    }
    socklen_t length = sizeof address;
    // With port 0 the system picks one, and this reads back which. If the call fails, the
    // configured number stands.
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
        // Published after listen has succeeded, so whoever reads this number from GetPort can
        // connect to it.
        std::lock_guard<std::mutex> hold(m_portLock);
        m_port = std::to_string(port);
    }

    // Accept errors that stand for a shortage (descriptors, memory) are waited out with a
    // growing pause, up to a second: the connections waiting meanwhile stay queued, the ones
    // being served go on, and the listener does not spin.
    platform::AcceptBackoff backoff;
    while (WaitForWork(listener, backoff.PauseMs())) {
        sockaddr_in peerAddress{};
        socklen_t peerLength = sizeof peerAddress;
        SOCKET s = ::accept4(listener, reinterpret_cast<sockaddr*>(&peerAddress), &peerLength,
                             SOCK_CLOEXEC);
        if (s < 0) {
            // Saved at once, since later calls may overwrite errno.
            int err = errno;
            if (backoff.Shortage(err)) {
                // One log line for each shortage, not one for each retry.
                if (backoff.First())
                    log->Printf("%s: Error accepting connection (%d), waiting for resources..\n",
                                prefix, WSAErrorFromErrno(err));
                continue;
            }
            if (IsPassingAcceptError(err))
                continue;
            log->Printf("%s: Interrupt detected, Closing.. Result (%d)\n", prefix,
                        WSAErrorFromErrno(err));
            break;
        }
        // A successful accept ends the shortage, so the next one starts again with a short pause.
        backoff.Reset();
        // Host order, as Slots compares it with INADDR_LOOPBACK; 0 stands for a peer that is not
        // IPv4 and counts as remote.
        uint32_t peer = peerAddress.sin_family == AF_INET ? ntohl(peerAddress.sin_addr.s_addr) : 0;
        // Replies go out in small pieces: each piece leaves at once instead of waiting for the
        // client's acknowledgement of the one before.
        ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        try {
            SpawnClient(s, peer, log);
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

// True means "try accept now", which after a pause may find no connection; false ends the server.
// During a pause the listener is left out of the poll, since its queued connections would end the
// wait at once.
bool CLocalServer::WaitForWork(SOCKET listener, int backoffMs)
{
    // Without a stop event (none could be made) a stop request is looked for every 50 ms.
    const int stopCheckMs = m_stopEvent < 0 ? 50 : -1;
    for (;;) {
        if (m_stop)
            return false;
        // A descriptor of -1 is left out of the wait.
        pollfd p[2] = {{m_stopEvent, POLLIN, 0}, {backoffMs > 0 ? -1 : listener, POLLIN, 0}};
        // A pause sets the timeout itself; otherwise the wait is endless, or 50 ms without a stop
        // event.
        int ready = ::poll(p, 2, backoffMs > 0 ? backoffMs : stopCheckMs);
        if (m_stop || (p[0].revents & POLLIN))
            return false;
        if (ready < 0 && errno != EINTR)
            return false;
        // Error flags on the listener count as work too: accept then returns the actual error for
        // RunServer to judge.
        if (backoffMs > 0 || (ready > 0 && p[1].revents != 0))
            return true;
    }
}

bool SendReply(SOCKET s, const std::string& reply)
{
    return SocketSendAll(s, reply.data(), static_cast<int>(reply.size())) == 0;
}

// Compares a prefix, not a whole word: "mailbox" starts with "MAIL" as well.
bool StartsWithNoCase(const std::string& text, const char* word)
{
    size_t n = std::strlen(word);
    return text.size() >= n && strncasecmp(text.c_str(), word, n) == 0;
}

// Removes one LF and then every CR before it: "QUIT\r\r\n" gives "QUIT", while "a\n\n" keeps its
// first LF.
std::string WithoutLineEnd(const std::string& line)
{
    size_t end = line.size();
    if (end > 0 && line[end - 1] == '\n')
        --end;
    while (end > 0 && line[end - 1] == '\r')
        --end;
    return line.substr(0, end);
}
