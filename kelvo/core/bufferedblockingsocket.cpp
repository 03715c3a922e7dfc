/*
 * Reads a stream that mixes text lines with raw data. ReadHeaderLine may receive bytes beyond the
 * line it returns; they stay at the front of the buffer, and the next ReadHeaderLine or
 * ReadResponse takes them before asking the socket for more.
 */
#include "kelvo/core/bufferedblockingsocket.h"

#include "kelvo/core/blockingsocketexception.h"

#include <cstring>

void CBufferedBlockingSocket::Consume(int count)
{
    // The ranges may overlap, which memcpy does not allow.
    std::memmove(m_pReadBuf, m_pReadBuf + count, m_nReadBuf - count);
    m_nReadBuf -= count;
}

int CBufferedBlockingSocket::ReadHeaderLine(char* destination, int room, int seconds)
{
    const char* lf = static_cast<const char*>(std::memchr(m_pReadBuf, '\n', m_nReadBuf));
    while (!lf) {
        int got = Receive(m_pReadBuf + m_nReadBuf, kReadBufferSize - m_nReadBuf, seconds);
        if (got <= 0) {
            // The peer closed, or the buffer is full without a line feed: no error number.
            WSASetLastError(0);
            throw new CBlockingSocketException("ReadHeaderLine");
        }
        // Only the new bytes are searched, as the earlier ones held no line feed.
        lf = static_cast<const char*>(std::memchr(m_pReadBuf + m_nReadBuf, '\n', got));
        m_nReadBuf += got;
    }
    int lineLength = static_cast<int>(lf - m_pReadBuf) + 1;
    int copied = 0;
    if (room > 0) {
        // One byte is kept for the terminator: a 12-byte line with room 10 yields 9 characters.
        copied = lineLength < room - 1 ? lineLength : room - 1;
        std::memcpy(destination, m_pReadBuf, copied);
        destination[copied] = 0;
    }
    // The whole line goes, even if it was copied only in part, so the next read starts after its
    // line feed.
    Consume(lineLength);
    return copied;
}

int CBufferedBlockingSocket::ReadResponse(char* destination, int wanted, int seconds)
{
    int delivered = 0;
    if (m_nReadBuf > 0 && wanted > 0) {
        delivered = m_nReadBuf < wanted ? m_nReadBuf : wanted;
        std::memcpy(destination, m_pReadBuf, delivered);
        Consume(delivered);
    }
    while (delivered < wanted) {
        int ask = wanted - delivered < kReadBufferSize ? wanted - delivered : kReadBufferSize;
        int got = Receive(destination + delivered, ask, seconds);
        if (got == 0)
            break;
        delivered += got;
    }
    return delivered;
}
