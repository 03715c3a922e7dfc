// The gateway line protocol: every command line the client sends, the room it gives each
// reply line, the reading of the replies (login refusal, the status line, the "xsend",
// "xini" and "xget" answers), the I/O time-out rule and the checksum that ties restart state
// to what the gateway holds.
//
// Commands are single ASCII lines ending "\r\n"; numbers are decimal. Reply lines are read up
// to their line feed into a buffer of the given room (room - 1 characters are kept, the rest of
// a longer line is lost); raw bytes travel in pieces of at most RawPiece bytes.
#pragma once

#include "kelvo/transfer/gatewaystatus.h"

#include <cstddef>
#include <cstdint>
#include <string>

class CGatewayProtocol {
public:
    static constexpr const char* ClientVersion = "2.34";

    // Reply rooms.
    static constexpr int LoginReplyRoom = 4096;   // login, "xini", "xsvrrst", "xget", "get" index
    static constexpr int XsendFirstReplyRoom = 511;
    static constexpr int XsendSecondReplyRoom = 255;
    static constexpr int WpReplyRoom = 255;       // each of the two lines after a "wp" group
    static constexpr int RawPiece = 256;          // raw bytes read and written per piece

    static constexpr int WebBrowsingCode = 99;    // connection code of the web-browsing login
    static constexpr long NoDownloadSum = 99999;  // "xack" value when no batch arrived whole
    static constexpr int NetworkIoTimeout = 3600; // seconds, for connection type 0

    // Command lines, each with its "\r\n".
    static std::string LoginCommand(const std::string& user, const std::string& password, int code,
                                    bool concurrency);
    static std::string XiniCommand();
    static std::string XsendCommand(const std::string& name, long count, bool resume);
    static std::string XackCommand(long sum);
    static std::string XsvrrstCommand();
    static std::string XgetCommand(long held);
    static std::string AckCommand();
    static std::string WpCommand(int count);
    static std::string SendCommand(const std::string& name, long length);
    static std::string GetCommand(int perGroup);
    // The sign-up text goes on one line: every CR LF pair becomes one blank, and so does any
    // lone CR or LF left over, which would otherwise end the command early.
    static std::string RegisterCommand(const std::string& agent, const std::string& text);
    static std::string ByeCommand();

    // A user name or password that can travel as one word of the login line: no blank, CR or
    // LF (any of them would split the line's words or start a new command).
    static bool IsSendableLoginField(const std::string& field);

    // The session's last server message: the first login reply line less its last character.
    static std::string ServerMessage(const std::string& line);
    // A login is refused when the message contains "ERROR" (case-sensitive, anywhere).
    static bool IsRefusal(const std::string& message);
    // Scans the message as "chk %d %d %d %d %d"; each number converted replaces its field, the
    // others keep their values. Returns how many numbers were converted.
    static int ParseStatusLine(const std::string& message, CGatewayStatus& status);
    // The "xsend" answer accepts the batch when its first line begins with "ACK".
    static bool IsUploadAccepted(const std::string& firstLine);

    // The n-th (0-based) blank-separated word of a reply line ("" when it has fewer words).
    static std::string Word(const std::string& line, int n);
    // A byte or message count as the gateway writes it: optional "-", decimal digits, nothing
    // else. False for anything else (and for values that do not fit).
    static bool ParseNumber(const std::string& text, long& value);

    // Seconds every read and write of a session may wait.
    static int IoTimeout(int connectionType, int xferTimeout);

    // The checksum: the sum of all bytes (unsigned) in a 32-bit accumulator, folded twice into
    // 16 bits. Checksum of a file is 0 when it cannot be opened or read.
    static uint32_t ChecksumAdd(uint32_t sum, const void* data, size_t length);
    static int32_t ChecksumFold(uint32_t sum);
    static int32_t ChecksumOfBytes(const std::string& data);
    static int32_t Checksum(const std::string& path);
};
