// Plain helpers of the local mail servers on a bare socket handle. They throw nothing: 0 means
// success, any other value is the Windows Sockets error number.
#pragma once

#include "kelvo/core/blockingsocketsys.h"

// Longest wait for room to send one piece, and for the peer to finish on a graceful close.
constexpr int kSocketSendTimeoutSeconds = 60;
constexpr int kSocketCloseTimeoutSeconds = 5;

// Sends the data in pieces of at most 128 bytes, yielding the processor around each piece.
// Stops at the first failure (WSAETIMEDOUT when no room came within the send time-out); the
// rest of the data is then not sent.
int SocketSendAll(SOCKET s, const char* data, int length);

// One receive of at most *size bytes. The buffer needs room for *size + 1 bytes: the received
// bytes are followed by a 0 byte and *size becomes their count (0: the peer has closed). On
// failure the buffer holds the empty string and *size is unchanged.
int SocketRecv(SOCKET s, char* buffer, int* size);

// Shuts the sending direction, reads and discards what the peer still sends until it closes,
// fails or the close time-out passes, then closes the handle.
void SocketCloseGraceful(SOCKET s);

// On a worker thread gives up the rest of the time slice; on the main thread does nothing.
void SocketYield();
