/*
 * Builds the command lines of a gateway session and takes its replies apart, without touching a
 * socket or keeping any state. The caller sends a built line as it stands and passes back what it
 * read: the first login reply goes through ServerMessage, and the result is what IsRefusal and
 * ParseStatusLine look at. Word and ParseNumber split other replies in two steps, first the word,
 * then its value. The checksum functions build on each other, from single pieces of data up to a
 * whole file.
 */
#include "kelvo/transfer/gatewayprotocol.h"

#include "kelvo/core/stringformat.h"
#include "platform/common/root.h"

#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace {

bool IsSpace(char c)
{
    // A plain char can be negative for bytes from 0x80 up, and isspace is undefined for such
    // values, hence the cast.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// One "%d" conversion as the C scanner makes it: leading white space, an optional sign,
// decimal digits; values beyond 32 bits are held at the nearest limit.
bool ScanInt(const std::string& s, size_t& pos, int32_t& value)
{
    while (pos < s.size() && IsSpace(s[pos]))
        ++pos;
    // The scan goes on with a copy, so a failure leaves pos before the sign: only the white space
    // is consumed then.
    size_t p = pos;
    bool negative = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-'))
        negative = s[p++] == '-';
    if (p >= s.size() || !std::isdigit(static_cast<unsigned char>(s[p])))
        return false;
    int64_t v = 0;
    while (p < s.size() && std::isdigit(static_cast<unsigned char>(s[p]))) {
        // Once v has passed 2^40 further digits are read but no longer added, so 64 bits cannot
        // overflow. A run of twenty nines stops growing at 9999999999999 and is then held at
        // 2147483647 below.
        if (v <= INT64_C(1) << 40)
            v = v * 10 + (s[p] - '0');
        ++p;
    }
    if (negative)
        v = -v;
    if (v > INT32_MAX)
        v = INT32_MAX;
    if (v < INT32_MIN)
        v = INT32_MIN;
    value = static_cast<int32_t>(v);
    pos = p;
    return true;
}

}  // namespace

std::string CGatewayProtocol::LoginCommand(const std::string& user, const std::string& password,
                                           int code, bool concurrency)
{
    // The words are told apart by single blanks alone, as in "login u p 2.34 99 1", so user and
    // password must have passed IsSendableLoginField first.
    return "login " + user + " " + password + " " + ClientVersion + " " + std::to_string(code) +
           " " + (concurrency ? "1" : "0") + "\r\n";
}

std::string CGatewayProtocol::XiniCommand()
{
    return "xini\r\n";
}

std::string CGatewayProtocol::XsendCommand(const std::string& name, long count, bool resume)
{
    return "xsend " + name + StringFormat(" %ld %d\r\n", count, resume ? 1 : 0);
}

std::string CGatewayProtocol::XackCommand(long sum)
{
    return StringFormat("xack %ld\r\n", sum);
}

std::string CGatewayProtocol::XsvrrstCommand()
{
    return "xsvrrst\r\n";
}

std::string CGatewayProtocol::XgetCommand(long held)
{
    return StringFormat("xget %ld\r\n", held);
}

std::string CGatewayProtocol::AckCommand()
{
    return "ACK\r\n";
}

std::string CGatewayProtocol::WpCommand(int count)
{
    return StringFormat("wp %d\r\n", count);
}

std::string CGatewayProtocol::SendCommand(const std::string& name, long length)
{
    return "send " + name + StringFormat(" %ld\r\n", length);
}

std::string CGatewayProtocol::GetCommand(int perGroup)
{
    return StringFormat("get %d\r\n", perGroup);
}

std::string CGatewayProtocol::RegisterCommand(const std::string& agent, const std::string& text)
{
    std::string oneLine;
    oneLine.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        // The pair is tested before the single characters and its LF skipped; otherwise "a\r\nb"
        // would come out with two blanks instead of one.
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            oneLine += ' ';
            ++i;
        } else if (c == '\r' || c == '\n') {
            oneLine += ' ';
        } else {
            oneLine += c;
        }
    }
    return "register " + agent + oneLine + "\r\n";
}

std::string CGatewayProtocol::ByeCommand()
{
    return "BYE\r\n";
}

bool CGatewayProtocol::IsSendableLoginField(const std::string& field)
{
    return field.find_first_of(" \r\n") == std::string::npos;
}

std::string CGatewayProtocol::ServerMessage(const std::string& line)
{
    return line.empty() ? line : line.substr(0, line.size() - 1);
}

bool CGatewayProtocol::IsRefusal(const std::string& message)
{
    return message.find("ERROR") != std::string::npos;
}

int CGatewayProtocol::ParseStatusLine(const std::string& message, CGatewayStatus& status)
{
    // A message shorter than three characters compares unequal too, so it ends here with the
    // status untouched.
    if (message.compare(0, 3, "chk") != 0)
        return 0;
    // This is the order of the line, not of the struct: mail waiting comes third and the upload
    // checksum fourth, while CGatewayStatus declares them the other way round.
    int32_t* fields[5] = {&status.pendingDownload, &status.uploadOffset, &status.mailWaiting,
                          &status.uploadChecksum, &status.iniChecksum};
    size_t pos = 3;
    int converted = 0;
    for (int32_t* field : fields) {
        int32_t v;
        // The first word that is no number ends the scan: "chk 1 500 x" sets pendingDownload and
        // uploadOffset and returns 2.
        if (!ScanInt(message, pos, v))
            break;
        *field = v;
        ++converted;
    }
    return converted;
}

bool CGatewayProtocol::IsUploadAccepted(const std::string& firstLine)
{
    return firstLine.compare(0, 3, "ACK") == 0;
}

std::string CGatewayProtocol::Word(const std::string& line, int n)
{
    size_t pos = 0;
    for (int i = 0;; ++i) {
        while (pos < line.size() && IsSpace(line[pos]))
            ++pos;
        size_t end = pos;
        while (end < line.size() && !IsSpace(line[end]))
            ++end;
        // An empty word means the end of the line, which also ends the loop for an n that is too
        // large. In "ACK 12 7\r\n" word 2 is "7", as CR and LF count as white space.
        if (i == n || end == pos)
            return line.substr(pos, end - pos);
        pos = end;
    }
}

bool CGatewayProtocol::ParseNumber(const std::string& text, long& value)
{
    size_t digits = text.size() > 0 && text[0] == '-' ? 1 : 0;
    // Rejects "" and a lone "-". Eighteen digits at most, leading zeros included, keep the number
    // within a 64-bit long; on every false return value stays as it was.
    if (digits == text.size() || text.size() - digits > 18)
        return false;
    for (size_t i = digits; i < text.size(); ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i])))
            return false;
    value = std::strtol(text.c_str(), nullptr, 10);
    return true;
}

int CGatewayProtocol::IoTimeout(int connectionType, int xferTimeout)
{
    return connectionType != 0 ? xferTimeout : NetworkIoTimeout;
}

uint32_t CGatewayProtocol::ChecksumAdd(uint32_t sum, const void* data, size_t length)
{
    const unsigned char* p = static_cast<const unsigned char*>(data);
    // The sum can be carried from call to call, so data added in pieces gives the same result as
    // in one go.
    for (size_t i = 0; i < length; ++i)
        sum += p[i];
    return sum;
}

int32_t CGatewayProtocol::ChecksumFold(uint32_t sum)
{
    // The first fold can still leave a carry, which the second adds in: 0x0001FFFF becomes
    // 0x10000, then 1. The result lies between 0 and 65535, so the cast never makes it negative.
    uint32_t t = (sum >> 16) + (sum & 0xFFFF);
    return static_cast<int32_t>((t >> 16) + (t & 0xFFFF));
}

int32_t CGatewayProtocol::ChecksumOfBytes(const std::string& data)
{
    return ChecksumFold(ChecksumAdd(0, data.data(), data.size()));
}

int32_t CGatewayProtocol::Checksum(const std::string& path)
{
    std::string data;
    if (!platform::ReadFile(path, data))
        return 0;
    return ChecksumOfBytes(data);
}
