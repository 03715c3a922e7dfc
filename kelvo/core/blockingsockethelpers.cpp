/*
 * Sends, receives and closes on a bare socket handle with bounded waits for sending and closing,
 * and reports failures as Windows Sockets numbers. Sending and closing use non-blocking calls and
 * leave the waiting to the poll-based waits, while SocketRecv blocks in recv itself.
 */
#include "kelvo/core/blockingsockethelpers.h"

#include <cerrno>
#include <chrono>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wx/thread.h>

using kelvo::sock::WaitResult;

void SocketYield()
{
    if (!wxThread::IsMain())
        sched_yield();
}

int SocketSendAll(SOCKET s, const char* data, int length)
{
    int sent = 0;
    while (sent < length) {
        // 300 bytes go out as pieces of 128, 128 and 44.
        int piece = length - sent < 128 ? length - sent : 128;
        SocketYield();
        // A piece goes out with one send unless the socket buffer is short of room; then the
        // rest of the piece waits (bounded) for room.
        int done = 0;
        while (done < piece) {
            // MSG_DONTWAIT keeps a full buffer from blocking here, so the wait below sets the
            // limit. MSG_NOSIGNAL makes a vanished peer an EPIPE error instead of a SIGPIPE
            // signal.
            ssize_t n = ::send(s, data + sent + done, piece - done, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n >= 0) {
                done += static_cast<int>(n);
                continue;
            }
            if (errno == EINTR)
                continue;
            if (errno != EAGAIN && errno != EWOULDBLOCK)
                return WSASetLastErrorFromErrno();
            WaitResult w = kelvo::sock::WaitSocket(s, true, kSocketSendTimeoutSeconds);
            if (w == WaitResult::TimedOut) {
                // A timed-out wait leaves the last error as it was, so it is set here.
                WSASetLastError(WSAETIMEDOUT);
                return WSAETIMEDOUT;
            }
            if (w == WaitResult::Failed)
                return WSAGetLastError();
        }
        sent += piece;
        SocketYield();
    }
    return 0;
}

int SocketRecv(SOCKET s, char* buffer, int* size)
{
    buffer[0] = 0;
    SocketYield();
    ssize_t n;
    do {
        n = ::recv(s, buffer, *size < 0 ? 0 : *size, 0);
    } while (n < 0 && errno == EINTR);
    if (n < 0)
        return WSASetLastErrorFromErrno();
    *size = static_cast<int>(n);
    buffer[n] = 0;
    return 0;
}

void SocketCloseGraceful(SOCKET s)
{
    using Clock = std::chrono::steady_clock;
    ::shutdown(s, SHUT_WR);
    // One deadline covers the whole drain, so a peer that keeps sending cannot prolong it.
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(kSocketCloseTimeoutSeconds);
    char scratch[256];
    for (;;) {
        int64_t left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0 || kelvo::sock::WaitSocketMs(s, false, left) != WaitResult::Ready)
            break;
        ssize_t n = ::recv(s, scratch, sizeof scratch, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK))
            break;
    }
    ::close(s);
}
