// A blocking socket with a read-ahead buffer for the gateway's line protocol. The destructor
// does not close the socket.
#pragma once

#include "kelvo/core/blockingsocket.h"

class CBufferedBlockingSocket : public CBlockingSocket {
public:
    enum { kReadBufferSize = 1000 };

    CBufferedBlockingSocket() : m_nReadBuf(0) {}

    // One line up to and including its line feed. Copies at most room - 1 bytes of it and a 0
    // byte; the rest of a longer line is dropped. Returns the count copied. A line whose line
    // feed is not within the buffer's 1,000 bytes, or a peer that closes before the line feed,
    // throws "ReadHeaderLine".
    int ReadHeaderLine(char* destination, int room, int seconds);

    // Up to wanted raw bytes: the buffered ones first, then straight from the socket. Fewer
    // only when the peer closed first.
    int ReadResponse(char* destination, int wanted, int seconds);

    int BufferedCount() const { return m_nReadBuf; }

private:
    void Consume(int count);

    char m_pReadBuf[kReadBufferSize];
    int m_nReadBuf;
};
