/*
 * Checks the text and number rules of the gateway protocol by calling static functions of
 * CGatewayProtocol with literal input, without a socket or a simulator. Most tests walk a table
 * whose rows hold the input and the exact result. A login reply takes two steps: ServerMessage
 * trims the raw line, then IsRefusal and ParseStatusLine each judge the trimmed text. Only the
 * checksum tests touch the disk, and no test depends on another.
 */
#include "kelvo/transfer/gatewayprotocol.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

using kelvo::test::TempPath;
using kelvo::test::WriteFile;

// The unsigned bytes are summed in 32 bits, then the upper 16 bits are added to the lower 16,
// twice. For 70000 bytes of FF the sum is 17,850,000 = 272 x 65536 + 24208, which folds to 24480.
// In the last row a wider sum would fold to 65790 and then to 255, so 254 proves the wrap.
TEST(GatewayChecksum, FoldsTheByteSumTwice)
{
    struct Case {
        const char* what;
        std::string bytes;
        int32_t expected;
    } cases[] = {
        {"empty", "", 0},
        {"abc", "abc", 294},
        {"257 x FF", std::string(257, '\xFF'), 65535},
        {"258 x FF: 65790 folds to 1 + 254", std::string(258, '\xFF'), 255},
        {"70000 x FF", std::string(70000, '\xFF'), 24480},
        {"bytes above 127 count unsigned", std::string("\x80\x01", 2), 129},
        // 2^32 / 255 bytes of FF wrap the 32-bit sum; 16,843,010 x 255 = 2^32 + 254.
        {"the accumulator wraps at 32 bits", std::string(16843010, '\xFF'), 254},
    };
    for (const Case& c : cases) {
        // The same bytes go through memory and through a file and must agree. The path is reused,
        // so each row overwrites the file of the one before.
        EXPECT_EQ(c.expected, CGatewayProtocol::ChecksumOfBytes(c.bytes)) << c.what;
        std::string path = TempPath("sum.bin");
        WriteFile(path, c.bytes);
        EXPECT_EQ(c.expected, CGatewayProtocol::Checksum(path)) << c.what << " (file)";
    }
}

// An empty file also sums to zero, so a caller can't tell a failed read from an empty file by the
// result.
TEST(GatewayChecksum, UnreadableFileGivesZero)
{
    EXPECT_EQ(0, CGatewayProtocol::Checksum(TempPath("missing")));
    // A folder is a case of its own: opening one for reading can succeed on POSIX systems, and
    // only the read then fails.
    mkdir(TempPath("folder").c_str(), 0700);
    EXPECT_EQ(0, CGatewayProtocol::Checksum(TempPath("folder")));
}

// Refusal and parsing are independent: "chk 0 0 0 0 0 ERROR" is refused and still converts five
// numbers, so a count of 5 alone doesn't mean that the login was accepted. ERROR counts anywhere
// in the line, but only in capitals, while "chk" has to stand at the very start.
TEST(GatewayLoginReply, RefusalAndStatusLine)
{
    struct Case {
        const char* line;  // first reply line as read, line end included
        bool refused;
        // Counts the numbers read before the first mismatch: "chk 5 x 7 8 9" stops at x and gives
        // 1, though more numbers follow. A number too large for 32 bits is held at INT32_MAX and
        // still counted.
        int converted;
        CGatewayStatus expected;  // starting from {11, 12, 13, 14, 15}
    } cases[] = {
        {"chk 0 0 3 0 0\r\n", false, 5, {0, 0, 0, 3, 0}},
        // Positions 3 and 4 are mail waiting and upload checksum: the 4th number is the checksum.
        {"chk 1 40000 7 1234 99\n", false, 5, {1, 40000, 1234, 7, 99}},
        {"chk 5 6\n", false, 2, {5, 6, 14, 13, 15}},
        {"chk 5 x 7 8 9\n", false, 1, {5, 12, 14, 13, 15}},
        {"chk-1 -2 -3 -4 -5\n", false, 5, {-1, -2, -4, -3, -5}},
        {"chk 99999999999 0 0 0 0\n", false, 5, {INT32_MAX, 0, 0, 0, 0}},
        {"Welcome aboard\n", false, 0, {11, 12, 14, 13, 15}},
        {" chk 1 2 3 4 5\n", false, 0, {11, 12, 14, 13, 15}},
        {"CHK 1 2 3 4 5\n", false, 0, {11, 12, 14, 13, 15}},
        {"ERROR: invalid login\r\n", true, 0, {11, 12, 14, 13, 15}},
        {"login failed - ERROR 17\n", true, 0, {11, 12, 14, 13, 15}},
        {"chk 0 0 0 0 0 ERROR\n", true, 5, {0, 0, 0, 0, 0}},
        {"error: lower case is no refusal\n", false, 0, {11, 12, 14, 13, 15}},
        {"Error\n", false, 0, {11, 12, 14, 13, 15}},
    };
    for (const Case& c : cases) {
        std::string message = CGatewayProtocol::ServerMessage(c.line);
        EXPECT_EQ(c.refused, CGatewayProtocol::IsRefusal(message)) << c.line;
        // The seeds differ from each other, so an untouched field can be recognised. "chk 5 6"
        // sets the first two and leaves 14, 13 and 15; callers therefore have to fill the status
        // beforehand.
        CGatewayStatus s{11, 12, 14, 13, 15};
        EXPECT_EQ(c.converted, CGatewayProtocol::ParseStatusLine(message, s)) << c.line;
        EXPECT_EQ(c.expected.pendingDownload, s.pendingDownload) << c.line;
        EXPECT_EQ(c.expected.uploadOffset, s.uploadOffset) << c.line;
        EXPECT_EQ(c.expected.uploadChecksum, s.uploadChecksum) << c.line;
        EXPECT_EQ(c.expected.mailWaiting, s.mailWaiting) << c.line;
        EXPECT_EQ(c.expected.iniChecksum, s.iniChecksum) << c.line;
    }
}

TEST(GatewayLoginReply, MessageLosesOnlyTheLastCharacter)
{
    // A CR LF line keeps its CR: only the line feed goes.
    EXPECT_EQ("chk 0 0 3 0 0\r", CGatewayProtocol::ServerMessage("chk 0 0 3 0 0\r\n"));
    // A line cut to its room has no line feed; its last kept character goes instead.
    EXPECT_EQ("abcd", CGatewayProtocol::ServerMessage("abcde"));
    // Nothing to take away, so the empty line must not underflow the length.
    EXPECT_EQ("", CGatewayProtocol::ServerMessage(""));
}

// Each command ends in exactly one CR LF, and flags travel as 1 or 0. In the register text a CR LF
// pair becomes one space and a lone CR or LF one space each, so "c", two pairs and "d" come out
// with two spaces between them.
TEST(GatewayCommands, LinesAsTheyGoOnTheWire)
{
    struct Case {
        std::string got;
        const char* expected;
    } cases[] = {
        {CGatewayProtocol::LoginCommand("bob", "s3cret", 3, true), "login bob s3cret 2.34 3 1\r\n"},
        {CGatewayProtocol::LoginCommand("bob", "pw", 99, false), "login bob pw 2.34 99 0\r\n"},
        {CGatewayProtocol::XiniCommand(), "xini\r\n"},
        {CGatewayProtocol::XsendCommand("client.x.bz2", 60000, true), "xsend client.x.bz2 60000 1\r\n"},
        {CGatewayProtocol::XsendCommand("client.x.bz2", 812, false), "xsend client.x.bz2 812 0\r\n"},
        {CGatewayProtocol::XackCommand(99999), "xack 99999\r\n"},
        {CGatewayProtocol::XsvrrstCommand(), "xsvrrst\r\n"},
        {CGatewayProtocol::XgetCommand(5000), "xget 5000\r\n"},
        {CGatewayProtocol::XgetCommand(0), "xget 0\r\n"},
        {CGatewayProtocol::AckCommand(), "ACK\r\n"},
        {CGatewayProtocol::WpCommand(3), "wp 3\r\n"},
        {CGatewayProtocol::SendCommand("A.Mail.bz2", 77), "send A.Mail.bz2 77\r\n"},
        {CGatewayProtocol::GetCommand(1), "get 1\r\n"},
        {CGatewayProtocol::ByeCommand(), "BYE\r\n"},
        {CGatewayProtocol::RegisterCommand("QTK", "@@@@Jane@@@@Doe"), "register QTK@@@@Jane@@@@Doe\r\n"},
        {CGatewayProtocol::RegisterCommand("QTK", "@@@@first\r\nsecond"),
         "register QTK@@@@first second\r\n"},
        // A bare line feed or carriage return must not end the command either.
        {CGatewayProtocol::RegisterCommand("QTK", "@@@@a\nb\rc\r\n\r\nd"),
         "register QTK@@@@a b c  d\r\n"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, c.got);
}

// The login line separates its fields by spaces and ends at the line break, so a field containing
// either would shift the following fields or start a second command. An empty field passes this
// check.
TEST(GatewayCommands, LoginFieldsThatCannotTravel)
{
    struct Case {
        std::string field;
        bool sendable;
    } cases[] = {
        {"bob", true},       {"p@ss-w0rd!", true}, {"", true},
        {"two words", false}, {"pw\r\nBYE", false}, {"pw\n", false}, {"pw\r", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.sendable, CGatewayProtocol::IsSendableLoginField(c.field)) << c.field;
}

TEST(GatewayReplies, XsendAcceptanceAndWords)
{
    // Only the first three characters count, in capitals and without a leading space; what follows
    // them is ignored.
    EXPECT_TRUE(CGatewayProtocol::IsUploadAccepted("ACK\r\n"));
    EXPECT_TRUE(CGatewayProtocol::IsUploadAccepted("ACKNOWLEDGED 812 bytes\n"));
    EXPECT_FALSE(CGatewayProtocol::IsUploadAccepted("ack\n"));
    EXPECT_FALSE(CGatewayProtocol::IsUploadAccepted(" ACK\n"));
    EXPECT_FALSE(CGatewayProtocol::IsUploadAccepted("AC"));

    // The "xget" reply: first word unused, byte count, message count.
    const std::string xget = "server.x.bz2 1500 -1\r\n";
    // Words are numbered from 0, and the line end isn't part of the last one. Asking past the end
    // gives an empty string, which ParseNumber in turn rejects, so a short reply shows up as a
    // failed number.
    EXPECT_EQ("1500", CGatewayProtocol::Word(xget, 1));
    EXPECT_EQ("-1", CGatewayProtocol::Word(xget, 2));
    EXPECT_EQ("", CGatewayProtocol::Word(xget, 3));
    EXPECT_EQ("0", CGatewayProtocol::Word("x 0 0\n", 2));
    EXPECT_EQ("", CGatewayProtocol::Word("\r\n", 0));

    struct Case {
        const char* text;
        bool ok;
        long value;
    } numbers[] = {{"1500", true, 1500}, {"-1", true, -1}, {"0", true, 0}, {"", false, 0},
                   {"-", false, 0},      {"12a", false, 0}, {"+5", false, 0},
                   {"9999999999999999999", false, 0}};
    // The whole text must be a number: a minus sign is allowed, a plus sign or trailing letters
    // aren't, and a value too big for a long is refused rather than cut to the limit.
    for (const Case& c : numbers) {
        long v = 0;
        EXPECT_EQ(c.ok, CGatewayProtocol::ParseNumber(c.text, v)) << c.text;
        // The value is compared only after a success; what v holds after a failure is left open.
        if (c.ok) {
            EXPECT_EQ(c.value, v) << c.text;
        }
    }
}

// With 0 as the first argument the configured seconds are ignored, be they 60 or 5, and 3600 is
// used. The other values tried, 2 and 9, pass the configured time-out through unchanged.
TEST(GatewayTimeouts, NetworkConnectionWaitsAnHour)
{
    EXPECT_EQ(3600, CGatewayProtocol::IoTimeout(0, 60));
    EXPECT_EQ(3600, CGatewayProtocol::IoTimeout(0, 5));
    EXPECT_EQ(60, CGatewayProtocol::IoTimeout(2, 60));
    EXPECT_EQ(5, CGatewayProtocol::IoTimeout(9, 5));
}
