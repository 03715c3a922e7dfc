/*
 * Gives POSIX sockets a Windows Sockets style of error reporting and a wait with a deadline.
 * Failures are translated from errno and kept in a per-thread variable, which callers read after a
 * call has failed. The waits are built on poll and store their own error only when they fail, not
 * when they time out.
 */
#include "kelvo/core/blockingsocketsys.h"

#include <cerrno>
#include <chrono>
#include <poll.h>

namespace {
// Each thread has its own copy, so a failure on one thread cannot overwrite the code another is
// about to read.
thread_local int t_lastError = 0;
}

int WSAGetLastError()
{
    return t_lastError;
}

void WSASetLastError(int code)
{
    t_lastError = code;
}

int WSAErrorFromErrno(int err)
{
    switch (err) {
    case 0: return 0;
    case EINTR: return WSAEINTR;
    // A bad descriptor gives the same number that WaitSocketMs stores for POLLNVAL.
    case EBADF: return WSAENOTSOCK;
    case EACCES:
    case EPERM: return WSAEACCES;
    case EFAULT: return WSAEFAULT;
    case EINVAL: return WSAEINVAL;
    case EMFILE:
    case ENFILE: return WSAEMFILE;
#if EAGAIN != EWOULDBLOCK
    // Where both names have the same value, a second label would be a duplicate case and not
    // compile.
    case EAGAIN:
#endif
    case EWOULDBLOCK: return WSAEWOULDBLOCK;
    case EINPROGRESS: return WSAEWOULDBLOCK;  // a non-blocking connect under way
    case EALREADY: return WSAEALREADY;
    case ENOTSOCK: return WSAENOTSOCK;
    case EDESTADDRREQ: return WSAEDESTADDRREQ;
    case EMSGSIZE: return WSAEMSGSIZE;
    case EPROTOTYPE: return WSAEPROTOTYPE;
    case ENOPROTOOPT: return WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return WSAEAFNOSUPPORT;
    case EADDRINUSE: return WSAEADDRINUSE;
    case EADDRNOTAVAIL: return WSAEADDRNOTAVAIL;
    case ENETDOWN: return WSAENETDOWN;
    case ENETUNREACH: return WSAENETUNREACH;
    case ENETRESET: return WSAENETRESET;
    case ECONNABORTED: return WSAECONNABORTED;
    case ECONNRESET:
    case EPIPE: return WSAECONNRESET;  // the peer has gone
    case ENOBUFS:
    case ENOMEM: return WSAENOBUFS;
    case EISCONN: return WSAEISCONN;
    case ENOTCONN: return WSAENOTCONN;
    case ESHUTDOWN: return WSAESHUTDOWN;
    case ETIMEDOUT: return WSAETIMEDOUT;
    case ECONNREFUSED: return WSAECONNREFUSED;
    case ELOOP: return WSAELOOP;
    case ENAMETOOLONG: return WSAENAMETOOLONG;
    case EHOSTDOWN: return WSAEHOSTDOWN;
    case EHOSTUNREACH: return WSAEHOSTUNREACH;
    default: return err;
    }
}

int WSASetLastErrorFromErrno()
{
    t_lastError = WSAErrorFromErrno(errno);
    return t_lastError;
}

namespace kelvo::sock {

WaitResult WaitSocketMs(SOCKET s, bool forWrite, int64_t milliseconds)
{
    using Clock = std::chrono::steady_clock;
    if (milliseconds < 0)
        milliseconds = 0;
    // The steady clock is unaffected by changes to the system time. The end is fixed once, so
    // interrupted polls do not extend the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    for (;;) {
        int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left < 0)
            left = 0;
        pollfd p{};
        p.fd = s;
        p.events = forWrite ? POLLOUT : POLLIN;
        // poll takes an int, so a longer wait is cut to 0x7fffffff milliseconds and the loop polls
        // again for the rest.
        int r = ::poll(&p, 1, static_cast<int>(left > 0x7fffffff ? 0x7fffffff : left));
        if (r > 0) {
            if (p.revents & POLLNVAL) {
                WSASetLastError(WSAENOTSOCK);
                return WaitResult::Failed;
            }
            // Readiness, a hang-up or an error: the following call reports which.
            return WaitResult::Ready;
        }
        if (r == 0) {
            // poll can return 0 before the deadline, after a shortened wait or through rounding to
            // whole milliseconds; only the clock decides.
            if (Clock::now() >= deadline)
                return WaitResult::TimedOut;
            continue;
        }
        if (errno == EINTR)
            continue;
        WSASetLastErrorFromErrno();
        return WaitResult::Failed;
    }
}

WaitResult WaitSocket(SOCKET s, bool forWrite, int seconds)
{
    // Widened before multiplying: 3,000,000 seconds make 3,000,000,000 milliseconds, too many for
    // a 32-bit int.
    return WaitSocketMs(s, forWrite, static_cast<int64_t>(seconds < 0 ? 0 : seconds) * 1000);
}

}  // namespace kelvo::sock
