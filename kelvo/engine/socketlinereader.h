// CSocketLineReader: the command and data lines that a client of a local mail server sends,
// read from the socket through one buffer, so a line that comes in several segments, or several
// lines in one segment, are read as the lines the client sent. A line ends with its LF. A line
// (a piece of one, for ReadPiece) must come whole within the time-out, counted from the start of
// the read: a client that trickles its bytes gains no time by them. After it the read fails
// with WSAETIMEDOUT.
#pragma once

#include "kelvo/core/blockingsocketsys.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

class CSocketLineReader {
public:
    // Results of the reads besides a Windows Sockets error number.
    static constexpr int kOk = 0;
    static constexpr int kClosed = -1;  // the peer has closed and every byte was read

    CSocketLineReader(SOCKET s, int lineTimeoutMs);

    // One line with its LF (the last line before the peer closed may lack it). A line longer
    // than maxLength gives its first maxLength bytes; the rest of it is read and dropped.
    int ReadLine(std::string& line, size_t maxLength);

    // The next piece of the current line: at most maxLength bytes, or up to and including the
    // LF that ends the line (then endOfLine is true). Lines of any length pass through pieces
    // of bounded size.
    int ReadPiece(std::string& piece, size_t maxLength, bool& endOfLine);

private:
    using Clock = std::chrono::steady_clock;
    int ReadPieceBefore(std::string& piece, size_t maxLength, bool& endOfLine, Clock::time_point deadline);
    int Fill(Clock::time_point deadline);

    SOCKET m_socket;
    int m_timeoutMs;
    std::vector<char> m_buffer;
    size_t m_start = 0;
    size_t m_end = 0;
    bool m_closed = false;
};
