/*
 * Hands out bytes from one buffer, whose unread part lies between m_start and m_end, and goes to
 * the socket only when that part holds neither an LF nor enough bytes to fill the piece. Both
 * public reads fix one deadline at their start and pass it to ReadPieceBefore, which alternates
 * between scanning the buffer and Fill. Bytes left over serve the next call, so one object must do
 * all the reading from its socket.
 */
#include "kelvo/engine/socketlinereader.h"

#include "kelvo/core/blockingsockethelpers.h"

#include <cstring>

namespace {
const size_t kBufferSize = 16 * 1024;
}

CSocketLineReader::CSocketLineReader(SOCKET s, int lineTimeoutMs)
    : m_socket(s), m_timeoutMs(lineTimeoutMs), m_buffer(kBufferSize + 1)
{
}

int CSocketLineReader::Fill(Clock::time_point deadline)
{
    // ReadPieceBefore has used up every buffered byte before it calls here, so the whole buffer
    // becomes free for the receive.
    if (m_start == m_end)
        m_start = m_end = 0;
    if (m_closed)
        return kClosed;
    if (m_start > 0 && m_end == kBufferSize) {
        std::memmove(m_buffer.data(), m_buffer.data() + m_start, m_end - m_start);
        m_end -= m_start;
        m_start = 0;
    }
    using kelvo::sock::WaitResult;
    // Worked out anew for each receive: with 1000 ms allowed and 700 gone, the wait is at most 300
    // ms.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    WaitResult w = left > 0 ? kelvo::sock::WaitSocketMs(m_socket, false, static_cast<int>(left))
                            : WaitResult::TimedOut;
    if (w == WaitResult::TimedOut) {
        WSASetLastError(WSAETIMEDOUT);
        return WSAETIMEDOUT;
    }
    if (w == WaitResult::Failed)
        return WSAGetLastError();
    int size = static_cast<int>(kBufferSize - m_end);
    int rc = SocketRecv(m_socket, m_buffer.data() + m_end, &size);
    if (rc != 0)
        return rc;
    // Zero bytes mean the peer closed; the flag makes later calls return kClosed without touching
    // the socket.
    if (size == 0) {
        m_closed = true;
        return kClosed;
    }
    m_end += static_cast<size_t>(size);
    return kOk;
}

int CSocketLineReader::ReadPiece(std::string& piece, size_t maxLength, bool& endOfLine)
{
    return ReadPieceBefore(piece, maxLength, endOfLine, Clock::now() + std::chrono::milliseconds(m_timeoutMs));
}

int CSocketLineReader::ReadPieceBefore(std::string& piece, size_t maxLength, bool& endOfLine,
                                       Clock::time_point deadline)
{
    piece.clear();
    endOfLine = false;
    for (;;) {
        size_t room = maxLength - piece.size();
        const char* begin = m_buffer.data() + m_start;
        size_t available = m_end - m_start;
        size_t take = available < room ? available : room;
        // The search stops at the room left, so with maxLength 5 "HELLO\n" gives "HELLO" with
        // endOfLine false, and the LF alone is the next piece.
        const void* lf = std::memchr(begin, '\n', take);
        if (lf) {
            take = static_cast<size_t>(static_cast<const char*>(lf) - begin) + 1;
            endOfLine = true;
        }
        piece.append(begin, take);
        m_start += take;
        if (endOfLine || piece.size() >= maxLength)
            return kOk;
        int rc = Fill(deadline);
        if (rc == kClosed && !piece.empty())
            return kOk;  // the last bytes before the peer closed
        if (rc != kOk)
            return rc;
    }
}

int CSocketLineReader::ReadLine(std::string& line, size_t maxLength)
{
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(m_timeoutMs);
    bool endOfLine = false;
    int rc = ReadPieceBefore(line, maxLength, endOfLine, deadline);
    if (rc != kOk || endOfLine)
        return rc;
    // Drop the rest of an overlong line.
    std::string rest;
    // With maxLength 4, "ABCDEF\r\n" leaves "ABCD" in line and discards "EF\r\n", still under the
    // first deadline.
    while (!endOfLine) {
        int more = ReadPieceBefore(rest, kBufferSize, endOfLine, deadline);
        if (more == kClosed)
            break;
        if (more != kOk)
            return more;
    }
    return kOk;
}
