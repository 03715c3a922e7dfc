// The socket primitives under the blocking sockets: the Windows Sockets error numbers that the
// program's messages show, the per-thread last error, and the bounded wait on one socket.
#pragma once

#include <cstdint>

typedef int SOCKET;
#define INVALID_SOCKET (-1)
#define SOCKET_ERROR (-1)

// Windows Sockets error numbers.
#define WSAEINTR 10004
#define WSAEBADF 10009
#define WSAEACCES 10013
#define WSAEFAULT 10014
#define WSAEINVAL 10022
#define WSAEMFILE 10024
#define WSAEWOULDBLOCK 10035
#define WSAEINPROGRESS 10036
#define WSAEALREADY 10037
#define WSAENOTSOCK 10038
#define WSAEDESTADDRREQ 10039
#define WSAEMSGSIZE 10040
#define WSAEPROTOTYPE 10041
#define WSAENOPROTOOPT 10042
#define WSAEPROTONOSUPPORT 10043
#define WSAESOCKTNOSUPPORT 10044
#define WSAEOPNOTSUPP 10045
#define WSAEPFNOSUPPORT 10046
#define WSAEAFNOSUPPORT 10047
#define WSAEADDRINUSE 10048
#define WSAEADDRNOTAVAIL 10049
#define WSAENETDOWN 10050
#define WSAENETUNREACH 10051
#define WSAENETRESET 10052
#define WSAECONNABORTED 10053
#define WSAECONNRESET 10054
#define WSAENOBUFS 10055
#define WSAEISCONN 10056
#define WSAENOTCONN 10057
#define WSAESHUTDOWN 10058
#define WSAETIMEDOUT 10060
#define WSAECONNREFUSED 10061
#define WSAELOOP 10062
#define WSAENAMETOOLONG 10063
#define WSAEHOSTDOWN 10064
#define WSAEHOSTUNREACH 10065
#define WSAHOST_NOT_FOUND 11001
#define WSATRY_AGAIN 11002
#define WSANO_RECOVERY 11003
#define WSANO_DATA 11004

// The calling thread's last socket error.
int WSAGetLastError();
void WSASetLastError(int code);

// The Windows Sockets number for a C library errno value (unknown values pass through).
int WSAErrorFromErrno(int err);

// Stores the number for errno as the last error and returns it.
int WSASetLastErrorFromErrno();

namespace kelvo::sock {

enum class WaitResult { Ready, TimedOut, Failed };

// Waits until the socket is readable (or, with forWrite, writable), at most the given seconds
// (negative counts as 0). Interrupted waits resume with the time that is left. A failed wait
// stores its error as the last error; a time-out leaves the last error as it was.
WaitResult WaitSocket(SOCKET s, bool forWrite, int seconds);

// The same with a limit in milliseconds.
WaitResult WaitSocketMs(SOCKET s, bool forWrite, int64_t milliseconds);

}  // namespace kelvo::sock
