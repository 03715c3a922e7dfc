/*
 * Wraps IPv4 sockets in calls that either finish, time out or throw, with errors translated from
 * errno to WSA codes. A socket is made by Create or filled by Accept, then bound or connected,
 * used for transfers and released by Close or Cleanup. Sends and receives run through WaitThen,
 * which waits for readiness and then makes a non-blocking call under a single deadline. Most
 * failures set the last WSA error before a CBlockingSocketException is thrown, so the code and the
 * operation's name belong together.
 */
#include "kelvo/core/blockingsocket.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/registry.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <unistd.h>


using kelvo::sock::WaitResult;

namespace {

// The exception is thrown as a pointer, so a handler must catch CBlockingSocketException*; a catch
// by reference would not match.
[[noreturn]] void Throw(const char* operation)
{
    throw new CBlockingSocketException(operation);
}

// Call this straight after the failing system call, since another library call in between may
// overwrite errno.
[[noreturn]] void ThrowErrno(const char* operation)
{
    WSASetLastErrorFromErrno();
    Throw(operation);
}

// Handle 0 means "no socket", so a socket that lands on descriptor 0 is moved elsewhere.
SOCKET AvoidZero(int fd)
{
    if (fd != 0)
        return fd;
    // The duplicate gets the lowest free descriptor from 3 up, which also keeps it off the
    // standard streams. A failed duplication gives -1, which callers must check.
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

// Resolver failures have their own codes and leave errno meaningless, except for EAI_SYSTEM, where
// errno holds the cause and must still be intact here.
int SetErrorFromResolver(int rc)
{
    switch (rc) {
    case EAI_NONAME: WSASetLastError(WSAHOST_NOT_FOUND); break;
#ifdef EAI_NODATA
    case EAI_NODATA: WSASetLastError(WSANO_DATA); break;
#endif
    case EAI_AGAIN: WSASetLastError(WSATRY_AGAIN); break;
    case EAI_MEMORY: WSASetLastError(WSAENOBUFS); break;
    case EAI_SYSTEM: WSASetLastErrorFromErrno(); break;
    default: WSASetLastError(WSANO_RECOVERY); break;
    }
    return WSAGetLastError();
}

// The C library's text for an error number, ended by a line feed as the messages show it.
std::string ErrnoText(int err)
{
    return std::string(std::strerror(err)) + "\n";
}

// Clamped at 0, so a deadline that has passed yields a last check without waiting instead of a
// negative time.
int64_t MsLeft(std::chrono::steady_clock::time_point deadline)
{
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return left.count() < 0 ? 0 : left.count();
}

// The steady clock keeps the deadline unaffected by changes of the system time. Negative seconds
// count as 0.
std::chrono::steady_clock::time_point DeadlineIn(int seconds)
{
    return std::chrono::steady_clock::now() + std::chrono::seconds(seconds < 0 ? 0 : seconds);
}

bool SetNonBlocking(SOCKET s, bool on)
{
    int flags = fcntl(s, F_GETFL, 0);
    if (flags < 0)
        return false;
    flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
    return fcntl(s, F_SETFL, flags) == 0;
}

// The gateway connection time-out of the settings (15 seconds unless set).
int ConfiguredConnectTimeout()
{
    CRegistry settings;
    return settings.Gateway.connection_timeout;
}

}  // namespace

void CBlockingSocket::Create(int nType)
{
    int fd = ::socket(AF_INET, nType | SOCK_CLOEXEC, 0);
    if (fd >= 0)
        fd = AvoidZero(fd);
    if (fd < 0) {
        // The handle is marked invalid before the throw, so a later Cleanup resets it without
        // closing anything.
        m_hSocket = INVALID_SOCKET;
        ThrowErrno("Create");
    }
    m_hSocket = fd;
    // Both options are best effort and their results are ignored; TCP_NODELAY, for one, does not
    // apply to a datagram socket. It sends small writes at once, and the small send buffer makes
    // short sends likely, which Write completes.
    int one = 1;
    int sndbuf = 1024;
    (void)setsockopt(m_hSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    (void)setsockopt(m_hSocket, SOL_SOCKET, SO_SNDBUF, &sndbuf, sizeof sndbuf);
}

void CBlockingSocket::Close()
{
    if (m_hSocket == 0)
        return;
    // On Linux the descriptor is released even when close reports EINTR.
    if (::close(m_hSocket) != 0 && errno != EINTR)
        ThrowErrno("Close");
    m_hSocket = 0;
}

// Unlike Close, this never throws: a close error is ignored and the handle is reset to 0 in either
// case.
void CBlockingSocket::Cleanup()
{
    if (m_hSocket == 0)
        return;
    if (m_hSocket != INVALID_SOCKET)
        ::close(m_hSocket);
    m_hSocket = 0;
}

void CBlockingSocket::Connect(const sockaddr_in& address)
{
    std::string message;
    if (!ConnectWithTimeout(address, ConfiguredConnectTimeout(), message))
        Throw(message.c_str());
}

// Connects in non-blocking mode so that the wait can be bounded. On failure it returns false with
// the text in message, and Connect turns that into an exception.
bool CBlockingSocket::ConnectWithTimeout(const sockaddr_in& address, int seconds, std::string& message)
{
    char text[512];
    if (!SetNonBlocking(m_hSocket, true)) {
        WSASetLastErrorFromErrno();
        message = "ioctlsocket() failed";
        return false;
    }
    if (::connect(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        int err = errno;
        int code = WSASetLastErrorFromErrno();
        // WSAEWOULDBLOCK stands for a connection still being set up; any other code is a final
        // refusal.
        if (code != WSAEWOULDBLOCK) {
            std::snprintf(text, sizeof text, "Connect error %s - Error #%d", ErrnoText(err).c_str(), code);
            message = text;
            return false;
        }
        WaitResult w = kelvo::sock::WaitSocket(m_hSocket, true, seconds);
        if (w != WaitResult::Ready) {
            int e = errno;
            if (w == WaitResult::TimedOut) {
                // A time-out has no socket error of its own, so the number shown is 0 while the
                // text comes from ETIMEDOUT.
                WSASetLastError(0);
                e = ETIMEDOUT;
            }
            std::snprintf(text, sizeof text, "Connect timeout %s - Error #%d", ErrnoText(e).c_str(),
                          WSAGetLastError());
            message = text;
            return false;
        }
    }
    // A socket also becomes writable when its connection attempt fails, so readiness alone proves
    // nothing. SO_ERROR holds the real outcome, with 0 for connected.
    int soError = 0;
    socklen_t len = sizeof soError;
    if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &soError, &len) != 0)
        soError = errno;
    if (soError != 0) {
        int code = WSAErrorFromErrno(soError);
        WSASetLastError(code);
        std::snprintf(text, sizeof text, "Connect error %s - Error #%d", ErrnoText(soError).c_str(), code);
        message = text;
        return false;
    }
    // Blocking mode is restored because Accept relies on it; the transfer calls pass MSG_DONTWAIT
    // themselves.
    if (!SetNonBlocking(m_hSocket, false)) {
        WSASetLastErrorFromErrno();
        message = "ioctlsocket() failed";
        return false;
    }
    return true;
}

// Repeats Send until everything is out: with 1000 bytes and a first send of 600, the next starts
// at offset 600 with 400 left. Each Send gets the full seconds, so the total may take longer. If
// one throws, the count already sent is lost to the caller.
int CBlockingSocket::Write(const char* data, int length, int seconds)
{
    int sent = 0;
    do {
        sent += Send(data + sent, length - sent, seconds);
    } while (sent < length);
    return length;
}

namespace {

// Waits (bounded) until the socket is ready, then runs the call, which must not block. A
// readiness that the call finds gone sends it back to the wait with the time that is left.
template <class Call>
int WaitThen(SOCKET s, bool forWrite, int seconds, const char* timeoutText, const char* failText, Call call)
{
    // The deadline is fixed once, outside the loop. With 30 seconds, a false readiness after 10
    // leaves 20 for the next wait, so retries cannot extend the limit.
    auto deadline = DeadlineIn(seconds);
    for (;;) {
        WaitResult w = kelvo::sock::WaitSocketMs(s, forWrite, MsLeft(deadline));
        if (w == WaitResult::TimedOut) {
            WSASetLastError(0);
            Throw(timeoutText);
        }
        // A failed wait goes on to the call, which then reports the failure.
        ssize_t n = call();
        if (n >= 0)
            return static_cast<int>(n);
        // A retry needs a wait that reported Ready. After a failed wait the same errno is thrown,
        // as looping could spin without ever waiting.
        if ((errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) && w == WaitResult::Ready)
            continue;
        ThrowErrno(failText);
    }
}

// A negative int converted directly to size_t would become a huge length, so it is passed as 0.
size_t Length(int n)
{
    return n < 0 ? 0 : static_cast<size_t>(n);
}

}  // namespace

int CBlockingSocket::Send(const char* data, int length, int seconds)
{
    // Never block past the wait: a short send leaves the rest to the caller's next call.
    return WaitThen(m_hSocket, true, seconds, "Send timeout", "Send",
                    [&] { return ::send(m_hSocket, data, Length(length), MSG_NOSIGNAL | MSG_DONTWAIT); });
}

// May return fewer bytes than size. On a stream socket, 0 for a non-zero size means that the peer
// has closed its side.
int CBlockingSocket::Receive(char* buffer, int size, int seconds)
{
    return WaitThen(m_hSocket, false, seconds, "Receive timeout", "Receive",
                    [&] { return ::recv(m_hSocket, buffer, Length(size), MSG_DONTWAIT); });
}

int CBlockingSocket::SendDatagram(const char* data, int length, const sockaddr_in& to, int seconds)
{
    return WaitThen(m_hSocket, true, seconds, "Send timeout", "SendDatagram", [&] {
        return ::sendto(m_hSocket, data, Length(length), MSG_NOSIGNAL | MSG_DONTWAIT,
                        reinterpret_cast<const sockaddr*>(&to), sizeof to);
    });
}

int CBlockingSocket::ReceiveDatagram(char* buffer, int size, sockaddr_in* from, int seconds)
{
    sockaddr_in sender{};
    int n = WaitThen(m_hSocket, false, seconds, "Receive timeout", "ReceiveDatagram", [&] {
        // Set again for each attempt, because recvfrom overwrites it with the length of the
        // sender's address.
        socklen_t len = sizeof sender;
        return ::recvfrom(m_hSocket, buffer, Length(size), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&sender), &len);
    });
    if (from)
        *from = sender;
    return n;
}

void CBlockingSocket::Bind(const sockaddr_in& address)
{
    if (::bind(m_hSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
        ThrowErrno("Bind");
}

void CBlockingSocket::Listen()
{
    if (::listen(m_hSocket, 5) != 0)
        ThrowErrno("Listen");
}

// Waits without a time limit on a blocking socket. An interrupting signal gives false with
// WSAEINTR and leaves both outputs untouched, so the caller can try again; other failures throw.
bool CBlockingSocket::Accept(CBlockingSocket& connected, sockaddr_in* peer)
{
    sockaddr_in address{};
    socklen_t len = sizeof address;
    int fd = ::accept4(m_hSocket, reinterpret_cast<sockaddr*>(&address), &len, SOCK_CLOEXEC);
    if (fd < 0) {
        if (errno == EINTR) {
            WSASetLastError(WSAEINTR);
            return false;
        }
        ThrowErrno("Accept");
    }
    fd = AvoidZero(fd);
    if (fd < 0)
        ThrowErrno("Accept");
    // The old handle is overwritten, not closed, so connected must not hold an open socket.
    connected.m_hSocket = fd;
    if (peer)
        *peer = address;
    return true;
}

namespace {

// Shared by both name queries, which have the same signature. A null address still makes the call,
// so a failure throws even when the result is not wanted.
void NameOf(SOCKET s, int (*call)(int, sockaddr*, socklen_t*), const char* failText, sockaddr_in* address)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    if (call(s, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        ThrowErrno(failText);
    if (address)
        *address = a;
}

}  // namespace

void CBlockingSocket::GetPeerName(sockaddr_in* address)
{
    NameOf(m_hSocket, ::getpeername, "GetPeerName", address);
}

void CBlockingSocket::GetSockName(sockaddr_in* address)
{
    NameOf(m_hSocket, ::getsockname, "GetSockName", address);
}

sockaddr_in CBlockingSocket::GetHostByName(const char* host, unsigned short port)
{
    addrinfo hints{};
    // Limits the answers to IPv4, which makes the later cast to sockaddr_in valid. Fixing the
    // socket type avoids the same address being listed once per type.
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(host ? host : "", nullptr, &hints, &list);
    if (rc != 0 || !list) {
        SetErrorFromResolver(rc != 0 ? rc : EAI_NONAME);
        Throw("GetHostByName");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Only the first address is used, and it is copied out before the list that owns it is freed.
    address.sin_addr = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
    return address;
}

std::string CBlockingSocket::GetHostByAddr(const sockaddr_in& address)
{
    // Only the IP address is copied; the port plays no part, as no service name is requested.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr = address.sin_addr;
    char host[NI_MAXHOST];
    // NI_NAMEREQD makes an address without a name an error; otherwise the numeric form would come
    // back as if it were a host name.
    int rc = ::getnameinfo(reinterpret_cast<const sockaddr*>(&a), sizeof a, host, sizeof host, nullptr, 0,
                           NI_NAMEREQD);
    if (rc != 0) {
        SetErrorFromResolver(rc);
        Throw("GetHostByAddr");
    }
    return host;
}
