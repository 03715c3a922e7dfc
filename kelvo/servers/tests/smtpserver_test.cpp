/*
 * Drives the SMTP server over real connections on loopback addresses and checks what a client and
 * the station's owner would see: the replies, the message files in the outbox and mailboxes, and
 * the log text. Most tests first change ini values or server options, then keep the port from
 * StartSmtp(), which Connect() needs to reach the server. Envelope() takes a connection up to the
 * point where message text is expected. The fixed clock and time zone let stored files and log
 * lines be compared to the letter. The server works in threads of its own, so tests wait for its
 * connection count, or for the reply to a further command, before they look at files or logs.
 */
#include "kelvo/servers/smtpserver.h"

#include "mailserver_fixture.h"
#include "testkit/harness/descriptorshortage.h"

#include <wx/init.h>
#include <wx/log.h>

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sys/resource.h>

namespace {

// Keeps wxWidgets initialised from before the first test until the process ends; LogCapture and
// the logging in the server's threads need it.
wxInitializer g_wx;

using kelvo::test::ReadFile;
using kelvo::test::WriteFile;
using mailtest::MailFiles;
using mailtest::RawClient;

// The header line expected in stored messages. It has no line end, so each use adds its own.
// "deck" is the name the tests give in HELO, and the date is the fixed clock's 12:03:07 UTC
// written as 14:03:07 +02:00.
const std::string kReceived =
    std::string("Received: from deck by ship.example (QTK Kelvo Smtp 2.34) ; ") + mailtest::kDate;

// Adds users, an alias and a mailing list to the station but does not start the server, so a test
// can still change settings first.
class SmtpServerTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        // The base comes first: it creates the spool folder and the ini files that the next calls
        // write into.
        MailServerTest::SetUp();
        station.AddCrew();
        station.AddAlias("skipper", "bob");
        station.AddMailingList("crew", "Alice,bob");
    }

    // A connection that has read the greeting.
    std::unique_ptr<RawClient> Connect(const char* source = nullptr)
    {
        // The port must have been set from StartSmtp(). The source address decides how the server
        // treats the client in the relay and connection-limit tests. Reading the greeting here
        // means that the next Line() returns the reply to the first command.
        auto client = std::make_unique<RawClient>(port, source);
        EXPECT_EQ("220 ship.example Kelvo Smtp 2.34 SMTP service ready\r\n", client->Line());
        return client;
    }

    // HELO, MAIL FROM with the sender, RCPT TO with each recipient and DATA, each answered as
    // it should be; then the message is expected.
    static void Envelope(RawClient& client, const std::string& from, const std::vector<std::string>& to,
                         bool helo = true)
    {
        // Pass helo as false for a further message on the same connection: the server is then
        // waiting for MAIL FROM and answers a second HELO with 503.
        if (helo) {
            ASSERT_EQ("250 Ok\r\n", client.Command("HELO deck\r\n"));
        }
        // A failed ASSERT leaves only this function; the calling test runs on, so a broken
        // envelope shows up again in the caller's later checks.
        ASSERT_EQ("250 Ok\r\n", client.Command("MAIL FROM:" + from + "\r\n"));
        for (const std::string& recipient : to)
            ASSERT_EQ("250 Ok\r\n", client.Command("RCPT TO:" + recipient + "\r\n")) << recipient;
        ASSERT_EQ("354 Start mail input, end with <CRLF>.<CRLF>\r\n", client.Command("DATA\r\n"));
    }

    // The only file of the outbox.
    std::string OnlyQueued()
    {
        // No file or several files count as a failure here, but the function still returns: an
        // empty string when there is none, so files[0] is never read from an empty list.
        std::vector<std::string> files = MailFiles(station.Outbox());
        EXPECT_EQ(1u, files.size());
        return files.empty() ? std::string() : ReadFile(station.Outbox() + "/" + files[0]);
    }

    // Empty until a test stores the result of StartSmtp() in it, which has to happen before
    // Connect().
    std::string port;
};

// Each case: commands that lead up (each answered "250 Ok" unless noted) and the command whose
// reply is checked, on a fresh connection.
struct ReplyCase {
    const char* name;
    // The loop demands "250 Ok" for each of these, so DATA, which is answered with 354, can only
    // stand in the command field.
    std::vector<std::string> before;
    std::string command;
    std::string reply;
};

// The server counts its states from 1: 1 waits for HELO, 2 for MAIL FROM, 3 for the first RCPT TO,
// 4 for more recipients or DATA. For example {helo, mail} leaves state 3, where DATA gets 501 for
// the empty list and another MAIL FROM gets 503.
TEST_F(SmtpServerTest, RepliesFollowTheStates)
{
    port = StartSmtp();
    const std::string helo = "HELO deck\r\n";
    const std::string mail = "MAIL FROM:<ann@far.example>\r\n";
    const std::string rcpt = "RCPT TO:<bob@ship.example>\r\n";
    // The cases also fix how addresses are matched. The user name is compared with its case (Bob
    // is refused, bob taken), the domain without (SHIP.Example is taken), and the domain has to
    // match as a whole, so longer names and sub-domains are not local. With Relay at 0 a remote
    // recipient is taken only when the sender is local.
    const ReplyCase cases[] = {
        {"quit first", {}, "QUIT\r\n", "221 ship.example SMTP service closing, thank you.\r\n"},
        {"noop first", {}, "NOOP\r\n", "250 Ok\r\n"},
        {"rset first", {}, "rset\r\n", "250 Ok\r\n"},
        {"helo", {}, helo, "250 Ok\r\n"},
        {"ehlo in small letters", {}, "ehlo deck.ship.example\r\n", "250 Ok\r\n"},
        {"mail before helo", {}, mail, "502 SMTP expecting HELO, try again\r\n"},
        {"rcpt before mail", {helo}, rcpt, "503 SMTP expecting MAIL FROM, try again\r\n"},
        {"helo twice", {helo}, helo, "503 SMTP expecting MAIL FROM, try again\r\n"},
        {"mail", {helo}, mail, "250 Ok\r\n"},
        {"data without recipient", {helo, mail}, "DATA\r\n",
         "501 Receiver list empty, please send RCPT TO\r\n"},
        {"second mail from", {helo, mail}, mail, "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
        {"local user", {helo, mail}, rcpt, "250 Ok\r\n"},
        {"local user in other case", {helo, mail}, "RCPT TO:<Bob@ship.example>\r\n",
         "550 no such user here\r\n"},
        {"local domain in other case", {helo, mail}, "RCPT TO:<bob@SHIP.Example>\r\n", "250 Ok\r\n"},
        {"local domain as a prefix", {helo, mail}, "RCPT TO:<bob@ship.example.evil.example>\r\n",
         "550 no such user here\r\n"},
        {"local domain with letters added", {helo, mail}, "RCPT TO:<bob@ship.examples>\r\n",
         "550 no such user here\r\n"},
        {"local domain as a suffix", {helo, mail}, "RCPT TO:<bob@evilship.example>\r\n",
         "550 no such user here\r\n"},
        {"a sub-domain of the local domain", {helo, mail}, "RCPT TO:<bob@deck.ship.example>\r\n",
         "550 no such user here\r\n"},
        {"a sender at a look-alike domain", {helo, "MAIL FROM:<bob@ship.example.evil.example>\r\n"},
         "RCPT TO:<joe@far.example>\r\n", "550 no such user here\r\n"},
        {"sub-account", {helo, mail}, "RCPT TO:<bob+kid@ship.example>\r\n", "250 Ok\r\n"},
        {"alias", {helo, mail}, "RCPT TO:<skipper@ship.example>\r\n", "250 Ok\r\n"},
        {"mailing list", {helo, mail}, "RCPT TO:<crew@ship.example>\r\n", "250 Ok\r\n"},
        {"unknown local name", {helo, mail}, "RCPT TO:<cook@ship.example>\r\n",
         "550 no such user here\r\n"},
        {"remote from remote", {helo, mail}, "RCPT TO:<joe@far.example>\r\n",
         "550 no such user here\r\n"},
        {"no angle bracket", {helo, mail}, "RCPT TO:bob@ship.example\r\n", "550 no such user here\r\n"},
        {"remote from a local sender", {helo, "MAIL FROM:<bob@ship.example>\r\n"},
         "RCPT TO:<joe@far.example>\r\n", "250 Ok\r\n"},
        {"data", {helo, mail, rcpt}, "DATA\r\n", "354 Start mail input, end with <CRLF>.<CRLF>\r\n"},
        {"noop with recipients", {helo, mail, rcpt}, "NOOP\r\n", "250 Ok\r\n"},
        {"mail after rset", {helo, mail, rcpt, "RSET\r\n"}, mail, "250 Ok\r\n"},
        {"rcpt after rset", {helo, mail, rcpt, "RSET\r\n"}, rcpt,
         "503 SMTP expecting MAIL FROM, try again\r\n"},
        {"unknown in state 4", {helo, mail, rcpt}, "VRFY bob\r\n",
         "503 SMTP expecting RCPT TO or DATA, try again\r\n"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A new connection starts in state 1 again, so no case depends on the one before it.
        auto client = Connect();
        for (const std::string& line : c.before)
            ASSERT_EQ("250 Ok\r\n", client->Command(line)) << line;
        EXPECT_EQ(c.reply, client->Command(c.command));
    }
}

TEST_F(SmtpServerTest, RelayFlagOpensEveryRecipientToAllowedClients)
{
    station.SetMain("SMTP", "Relay", "1");
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    ASSERT_EQ("250 Ok\r\n", client->Command("MAIL FROM:<ann@far.example>\r\n"));
    // The same remote sender and remote recipient get 550 in RepliesFollowTheStates, where Relay
    // is 0.
    EXPECT_EQ("250 Ok\r\n", client->Command("RCPT TO:<joe@far.example>\r\n"));
    EXPECT_EQ("250 Ok\r\n", client->Command("RCPT TO:\r\n"));  // an empty recipient
}

// With Relay on, the client's address is judged as early as HELO, and a refused client also loses
// its connection.
TEST_F(SmtpServerTest, RelayNetworkDecidesWhoMaySayHelo)
{
    station.SetMain("SMTP", "Relay", "1");
    port = StartSmtp();
    struct {
        const char* network;
        const char* source;
        bool allowed;
    } const cases[] = {
        {"", "127.0.0.1", true},  // this machine always
        {"0.0.0.0", "127.0.0.1", true},
        {"", "127.0.0.2", false},
        {"0.0.0.0", "127.0.0.2", false},
        {"127.0.0.2", "127.0.0.2", true},
        {"127.0.0.3", "127.0.0.2", false},
        {"127.0.1.0", "127.0.1.9", true},  // trailing zero groups make a network
        {"127.0.1.0", "127.0.0.2", false},
        {"127.5.0.0", "127.5.6.7", true},
        {"127.5.0.0", "127.6.6.7", false},
        {"127.0.0.0", "127.5.6.7", true},
        {"10.0.0.0", "127.0.0.2", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.source);
        // Written while the server is running: the cases pass only if a new connection goes by the
        // current value without a restart.
        station.SetMain("SMTP", "RelayNetAddr", c.network);
        auto client = Connect(c.source);
        if (c.allowed) {
            EXPECT_EQ("250 Ok\r\n", client->Command("EHLO deck\r\n"));
        } else {
            EXPECT_EQ("550 relay denied\r\n", client->Command("EHLO deck\r\n"));
            EXPECT_TRUE(client->ClosedByPeer());
        }
    }
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("not relaying to 127.0.0.2"));
}

TEST_F(SmtpServerTest, LocalSenderRelaysOnlyForAllowedClients)
{
    // Anyone can claim a local sender: only this machine and the relay network may send on
    // with it.
    port = StartSmtp();
    // Relay stays 0 here, unlike in the test above, so the address matters only when a remote
    // recipient is named.
    struct {
        const char* network;
        const char* source;
        const char* reply;
    } const cases[] = {
        {"", "127.0.0.1", "250 Ok\r\n"},
        {"", "127.0.0.2", "550 no such user here\r\n"},
        {"127.0.0.2", "127.0.0.2", "250 Ok\r\n"},
        {"127.0.0.3", "127.0.0.2", "550 no such user here\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.network) + " " + c.source);
        station.SetMain("SMTP", "RelayNetAddr", c.network);
        auto client = Connect(c.source);
        ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
        ASSERT_EQ("250 Ok\r\n", client->Command("MAIL FROM:<bob@ship.example>\r\n"));
        EXPECT_EQ(c.reply, client->Command("RCPT TO:<joe@far.example>\r\n"));
        // Mail for the station itself is taken from anyone.
        EXPECT_EQ("250 Ok\r\n", client->Command("RCPT TO:<Alice@ship.example>\r\n"));
    }
}

TEST_F(SmtpServerTest, QueuedFileHoldsEnvelopeAndMessage)
{
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    // The blank after the colon is kept as part of the sender, which is why the expected
    // Return-Path line has two spaces.
    ASSERT_EQ("250 Ok\r\n", client->Command("MAIL FROM: <bob@ship.example>\r\n"));
    ASSERT_EQ("250 Ok\r\n", client->Command("RCPT TO:<joe@far.example>\r\n"));
    // Only the address up to the closing bracket goes into Forward-Path; the parameter after it is
    // dropped.
    ASSERT_EQ("250 Ok\r\n", client->Command("RCPT TO:<ann@far.example> NOTIFY=NEVER\r\n"));
    ASSERT_EQ("354 Start mail input, end with <CRLF>.<CRLF>\r\n", client->Command("DATA\r\n"));
    // Each line tests one rule: a leading dot is removed ("..two dots" becomes ".two dots"), also
    // when the client had not doubled it; a bare line feed ends a line and is stored as CR LF;
    // stray carriage returns vanish ("a\rcarriage" becomes "acarriage"); ".." is the text line "."
    // and only a single dot ends the message.
    client->Send("Subject: dots\r\n\r\n"
                 "..two dots\r\n"
                 ".one dot then text\r\n"
                 "bare line feed\n"
                 "a\rcarriage\r\r\n"
                 "..\r\n"
                 ".\r\n");
    EXPECT_EQ("250 Ok\r\n", client->Line());
    EXPECT_EQ("250 Ok\r\n", client->Command("NOOP\r\n"));  // delivery has ended

    // Both recipients are remote, so the file stays in the outbox with the two addresses joined by
    // a comma.
    EXPECT_EQ("Forward-Path: <joe@far.example>,<ann@far.example>\r\n"
              "Return-Path:  <bob@ship.example>\r\n" +
                  kReceived +
                  "\r\n"
                  "Subject: dots\r\n\r\n"
                  ".two dots\r\n"
                  "one dot then text\r\n"
                  "bare line feed\r\n"
                  "acarriage\r\n"
                  ".\r\n",
              OnlyQueued());
    std::vector<std::string> files = MailFiles(station.Outbox());
    ASSERT_EQ(1u, files.size());
    // The name starts with the clock's time in hexadecimal: 1709640187 is 65E709FB. The 22
    // characters are these eight, nine more and the five of ".Mail".
    EXPECT_EQ(std::string(mailtest::kNowHex), files[0].substr(0, 8));
    EXPECT_EQ(22u, files[0].size());
    EXPECT_EQ(1u, mailtest::FolderEntries(station.Outbox()).size());  // no ".In" left
}

TEST_F(SmtpServerTest, LocalRecipientsGetCopiesAndTheGatewayTheRest)
{
    port = StartSmtp();
    auto client = Connect();
    // bob as the sender is what allows the remote recipient joe, since Relay is 0.
    Envelope(*client, "<bob@ship.example>", {"<Alice@ship.example>", "<joe@far.example>"});
    EXPECT_EQ("250 Ok\r\n", client->Command("Subject: both\r\n\r\nhello\r\n.\r\n"));
    // A second message in the same connection, only for the station.
    Envelope(*client, "<joe@far.example>", {"<bob+kid@ship.example>"}, false);
    EXPECT_EQ("250 Ok\r\n", client->Command("Subject: kid\r\n\r\nhi\r\n.\r\n"));
    EXPECT_EQ("221 ship.example SMTP service closing, thank you.\r\n", client->Command("QUIT\r\n"));

    const std::string envelope = "Return-Path: <bob@ship.example>\r\n" + kReceived + "\r\n";
    // Alice's copy keeps the full recipient list, while the outbox file names only joe, who still
    // has to be served. A change that shares one header between the two would break one of these
    // comparisons.
    const std::string first = "Forward-Path: <Alice@ship.example>,<joe@far.example>\r\n" + envelope +
                              "Subject: both\r\n\r\nhello\r\n";
    std::vector<std::string> queued = MailFiles(station.Outbox());
    // One file, though two messages were sent: the second had only a local recipient and leaves
    // nothing in the outbox.
    ASSERT_EQ(1u, queued.size());
    EXPECT_EQ("Forward-Path: <joe@far.example>\r\n" + envelope + "Subject: both\r\n\r\nhello\r\n",
              ReadFile(station.Outbox() + "/" + queued[0]));
    // The copy carries the same file name as the queued message.
    EXPECT_EQ((std::vector<std::string>{queued[0]}), MailFiles(station.Mailbox("Alice")));
    EXPECT_EQ(first, ReadFile(station.Mailbox("Alice") + "/" + queued[0]));

    // A sub-account's mailbox is a folder inside its owner's: bob+kid is stored under bob/kid.
    std::vector<std::string> kid = MailFiles(station.Mailbox("bob/kid"));
    ASSERT_EQ(1u, kid.size());
    EXPECT_EQ("Forward-Path: <bob+kid@ship.example>\r\nReturn-Path: <joe@far.example>\r\n" +
                  kReceived + "\r\nSubject: kid\r\n\r\nhi\r\n",
              ReadFile(station.Mailbox("bob/kid") + "/" + kid[0]));
    // The clock stands still, so both messages have the same time in their names; the remaining
    // characters have to tell them apart.
    EXPECT_NE(queued[0], kid[0]);
}

TEST_F(SmtpServerTest, CommandsAreReadAsLinesWhateverTheSegments)
{
    port = StartSmtp();
    auto client = Connect();
    // One command in pieces.
    client->SendInPieces({"HE", "LO de", "ck\r", "\n"});
    EXPECT_EQ("250 Ok\r\n", client->Line());
    // Several commands, and the message, in one segment.
    client->Send("MAIL FROM:<joe@far.example>\r\nRCPT TO:<bob@ship.example>\r\nDATA\r\n"
                 "Subject: one go\r\n\r\nbody\r\n.\r\nQUIT\r\n");
    // Five replies in the order of the commands: MAIL FROM, RCPT TO, DATA, the end of the message
    // and QUIT. Bytes that arrive in the same segment after DATA must be kept and read as message
    // text, and those after the final dot as commands again.
    EXPECT_EQ("250 Ok\r\n", client->Line());
    EXPECT_EQ("250 Ok\r\n", client->Line());
    EXPECT_EQ("354 Start mail input, end with <CRLF>.<CRLF>\r\n", client->Line());
    EXPECT_EQ("250 Ok\r\n", client->Line());
    EXPECT_EQ("221 ship.example SMTP service closing, thank you.\r\n", client->Line());
    ASSERT_EQ(1u, MailFiles(station.Mailbox("bob")).size());
}

TEST_F(SmtpServerTest, BareLineFeedCannotAddEnvelopeLines)
{
    port = StartSmtp();
    auto client = Connect();
    client->Send("HELO deck\rForward-Path: <x@evil.example>\r\n");
    // The stored Received line further down says "from deck" and no more, so the text after the
    // carriage return did not get into the name.
    EXPECT_EQ("250 Ok\r\n", client->Line());
    // A line feed ends the command: what follows is a command of its own, out of sequence.
    client->Send("MAIL FROM:<joe@far.example>\nForward-Path: <spam@evil.example>\r\n");
    EXPECT_EQ("250 Ok\r\n", client->Line());
    // The one send above gives two replies. MAIL FROM was accepted and led to state 3, where the
    // second line is no valid command.
    EXPECT_EQ("503 SMTP expecting RCPT TO or DATA, try again\r\n", client->Line());
    client->Send("RCPT TO:<bob@ship.example>\rReturn-Path: <x@evil.example>\r\n");
    // The recipient is accepted with its address alone; the text after the carriage return does
    // not reach the file.
    EXPECT_EQ("250 Ok\r\n", client->Line());
    EXPECT_EQ("354 Start mail input, end with <CRLF>.<CRLF>\r\n", client->Command("DATA\r\n"));
    EXPECT_EQ("250 Ok\r\n", client->Command("Subject: x\r\n\r\nbody\r\n.\r\n"));
    EXPECT_EQ("250 Ok\r\n", client->Command("NOOP\r\n"));

    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(1u, files.size());
    // Exactly one Forward-Path and one Return-Path line, each with only the address given in its
    // own command.
    EXPECT_EQ("Forward-Path: <bob@ship.example>\r\nReturn-Path: <joe@far.example>\r\n"
              "Received: from deck by ship.example (QTK Kelvo Smtp 2.34) ; " +
                  std::string(mailtest::kDate) + "\r\nSubject: x\r\n\r\nbody\r\n",
              ReadFile(station.Mailbox("bob") + "/" + files[0]));
}

TEST_F(SmtpServerTest, OverlongCommandIsCutAndTheDialogueGoesOn)
{
    port = StartSmtp();
    auto client = Connect();
    // The 100000 characters must give one reply only. If the cut-off rest were read as another
    // command, its 502 would still be waiting and the HELO below would seem to fail.
    EXPECT_EQ("502 SMTP expecting HELO, try again\r\n", client->Command(std::string(100000, 'x') + "\r\n"));
    EXPECT_EQ("250 Ok\r\n", client->Command("HELO " + std::string(3000, 'h') + "\r\n"));
    EXPECT_EQ("250 Ok\r\n", client->Command("NOOP\r\n"));
}

TEST_F(SmtpServerTest, LongMessageLinesPassWhole)
{
    port = StartSmtp();
    auto client = Connect();
    Envelope(*client, "<joe@far.example>", {"<bob@ship.example>"});
    std::string body;
    // Forty lines of 50000 to 50039 characters, about 2 MB together. Every odd one is sent with an
    // extra leading dot, which the server must remove, so the expected text further down is built
    // without it.
    for (int i = 0; i < 40; ++i)
        body += (i % 2 ? "." : "") + std::string(50000 + i, static_cast<char>('a' + i % 26)) + "\r\n";
    std::string sent;
    // The pieces do not fit the line lengths, so line ends and leading dots fall at different
    // places within them.
    for (size_t i = 0; i < body.size(); i += 7001)
        client->Send(body.substr(i, 7001));
    client->Send(".\r\n");
    EXPECT_EQ("250 Ok\r\n", client->Line(20000));
    EXPECT_EQ("250 Ok\r\n", client->Command("NOOP\r\n"));

    std::string expected;
    for (int i = 0; i < 40; ++i)
        expected += std::string(50000 + i, static_cast<char>('a' + i % 26)) + "\r\n";
    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(1u, files.size());
    std::string stored = ReadFile(station.Mailbox("bob") + "/" + files[0]);
    // Headers come before the text, so the file has to be longer; this also keeps the subtraction
    // below from wrapping around.
    ASSERT_GT(stored.size(), expected.size());
    // Compared as a truth value, so a failure does not print two texts of 2 MB.
    EXPECT_TRUE(stored.compare(stored.size() - expected.size(), expected.size(), expected) == 0);
}

TEST_F(SmtpServerTest, MessageCutShortLeavesNothingQueued)
{
    port = StartSmtp();
    {
        // The block ends in the middle of a line, without the final dot, and the client's
        // destructor closes the connection there.
        auto client = Connect();
        Envelope(*client, "<joe@far.example>", {"<bob@ship.example>"});
        client->Send("Subject: cut\r\n\r\nhalf a messa");
    }
    // The server's thread tidies up after the client has gone; looking before the count is 0 could
    // still find the unfinished file.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CSMTPServer::ActiveConnections() == 0; }));
    // Counts every entry and not just ".Mail" files, so a leftover of any other name fails too.
    EXPECT_TRUE(mailtest::FolderEntries(station.Outbox()).empty());
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());
    EXPECT_NE(std::string::npos,
              station.Log("smtp.log").find("SMTP: Error getting mail from deck on socket ["));
}

// Collects what the program logs through wxLog (the window's log, in the program).
class LogCapture : public wxLog {
public:
    // Takes over as wxLog's target for as long as the object lives. The destructor must put the
    // previous one back, or wxLog would keep a pointer to an object that is gone.
    LogCapture() : m_previous(wxLog::SetActiveTarget(this)) {}
    ~LogCapture() override { wxLog::SetActiveTarget(m_previous); }
    // What was logged so far, the connection threads' lines included.
    std::string Text()
    {
        // wxLog holds back messages from other threads until they are flushed; flushing delivers
        // them in the calling thread. Call this from the test's main thread, so that the text is
        // written and read by one thread only.
        wxLog::FlushActive();
        return m_text;
    }

protected:
    // The level is dropped; each message becomes one line.
    void DoLogTextAtLevel(wxLogLevel, const wxString& msg) override { m_text += msg.ToStdString() + "\n"; }

private:
    wxLog* m_previous;
    std::string m_text;
};

// A full disk under the outbox: the message is read to its end and refused with a temporary
// failure, so the client keeps it; nothing of it stays; the window's log and the server's log
// say the disk is full; the dialogue goes on, and once there is space the same mail is taken.
// A message that fills the file's buffer fails while it is written, a short one when it is
// synced.
TEST_F(SmtpServerTest, FullDiskRefusesTheMailForNowAndTakesItOnceThereIsSpace)
{
    // The small file system comes already filled and has to be mounted before the server puts
    // anything into the outbox. Without root the test is skipped.
    mailtest::FullDisk disk(station.Outbox());
    if (!disk.Mounted())
        GTEST_SKIP() << "the outbox on a full file system: " << disk.Why();
    port = StartSmtp();
    LogCapture log;
    const std::string messages[] = {
        "Subject: short\r\n\r\nnoon position\r\n",
        "Subject: long\r\n\r\n" + std::string(100000, 'x') + "\r\nend\r\n",
    };
    for (const std::string& message : messages) {
        SCOPED_TRACE(message.substr(0, 14));
        auto client = Connect();
        Envelope(*client, "<bob@ship.example>", {"<joe@far.example>"});
        client->Send(message + ".\r\n");
        EXPECT_EQ("452 4.3.1 Insufficient system storage\r\n", client->Line());
        // Only the filler is left, so the file begun for the refused message has been removed.
        EXPECT_EQ((std::vector<std::string>{"filler"}), mailtest::FolderEntries(station.Outbox()));
        EXPECT_NE(std::string::npos, log.Text().find("The disk is full: the local SMTP server could "
                                                     "not store a mail in " + station.Outbox() +
                                                     " (No space left on device)"))
            << log.Text();
        EXPECT_NE(std::string::npos, station.Log("smtp.log").find("SMTP: The disk of " + station.Outbox() +
                                                                  " is full"));

        // The client tries again on the same connection once space has been freed.
        disk.Free();
        // No HELO here: after the refusal the connection waits for MAIL FROM, just as after a
        // stored message.
        Envelope(*client, "<bob@ship.example>", {"<joe@far.example>"}, false);
        client->Send(message + ".\r\n");
        EXPECT_EQ("250 Ok\r\n", client->Line());
        EXPECT_EQ("221 ship.example SMTP service closing, thank you.\r\n", client->Command("QUIT\r\n"));
        std::string queued = OnlyQueued();
        // The message starts behind the Received line; the 4 stands for the two line ends around
        // that header. Comparing the whole rest shows that nothing of the refused attempt was
        // mixed in.
        EXPECT_EQ(message, queued.substr(queued.find("\r\n" + kReceived + "\r\n") + kReceived.size() + 4));
        // Removed so that the next round again finds a single file in OnlyQueued(), and so that
        // the filler can take up all the space.
        for (const std::string& name : MailFiles(station.Outbox()))
            unlink((station.Outbox() + "/" + name).c_str());
        disk.Fill();  // full again for the next message
    }
}

TEST_F(SmtpServerTest, SilentClientIsDroppedAfterTheTimeOut)
{
    // Starts from the current options to keep the listening address that the fixture has set.
    LocalServerOptions options = GetLocalServerOptions();
    options.smtpIdleSeconds = 1;
    SetLocalServerOptions(options);
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(client->ClosedByPeer(5000));
    client->Close();
    // The limit is one second. The four seconds allowed leave room for a slow machine, yet stay
    // below the five that ClosedByPeer() would wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("SMTP: Error waiting for response (10060) on socket ["));
}

TEST_F(SmtpServerTest, ConnectionsBeyondTheLimitAreTurnedAway)
{
    LocalServerOptions options = GetLocalServerOptions();
    options.maxConnections = 2;
    SetLocalServerOptions(options);
    port = StartSmtp();
    auto first = Connect();
    auto second = Connect();
    {
        // Made directly and not through Connect(), which expects the 220 greeting; a client over
        // the limit gets the 421 line instead and is then cut off.
        RawClient third(port);
        EXPECT_EQ("421 ship.example SMTP Server busy please try again later..\r\n", third.Line());
        EXPECT_TRUE(third.ClosedByPeer());
    }
    EXPECT_EQ("221 ship.example SMTP service closing, thank you.\r\n", first->Command("QUIT\r\n"));
    first->Close();
    // A place becomes free when the server's thread has finished, which can be later than the
    // client's receipt of the 221, so the next connection has to wait for the count.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CSMTPServer::ActiveConnections() == 1; }));
    auto again = Connect();
    EXPECT_EQ("250 Ok\r\n", again->Command("NOOP\r\n"));
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("SMTP: Error creating thread, rejecting connection..\n"));
}

TEST_F(SmtpServerTest, ClientsOfOneAddressCannotCrowdOutThisMachine)
{
    LocalServerOptions options = GetLocalServerOptions();
    options.maxConnections = 8;  // two places per remote address, six for them all
    SetLocalServerOptions(options);
    port = StartSmtp();
    const std::string busy = "421 ship.example SMTP Server busy please try again later..\r\n";
    struct {
        const char* source;
        bool served;
    } const arrivals[] = {
        {"127.0.0.2", true}, {"127.0.0.2", true}, {"127.0.0.2", false},
        {"127.0.0.3", true}, {"127.0.0.3", true}, {"127.0.0.4", true}, {"127.0.0.4", true},
        {"127.0.0.5", false},  // the last quarter is this machine's
        {"127.0.0.1", true}, {"127.0.0.1", true},
        {"127.0.0.1", false},  // every place taken
    };
    std::vector<std::unique_ptr<RawClient>> held;
    for (const auto& a : arrivals) {
        SCOPED_TRACE(std::string(a.source) + (a.served ? " served" : " turned away"));
        auto client = std::make_unique<RawClient>(port, a.source);
        if (a.served) {
            EXPECT_EQ("220 ship.example Kelvo Smtp 2.34 SMTP service ready\r\n", client->Line());
            // Served clients are kept open so that their places stay taken; those turned away
            // close at the end of each round.
            held.push_back(std::move(client));
        } else {
            EXPECT_EQ(busy, client->Line());
            EXPECT_TRUE(client->ClosedByPeer());
        }
    }
    EXPECT_NE(std::string::npos,
              station.Log("smtp.log").find("SMTP: Too many connections from 127.0.0.2, rejecting connection..\n"));
    // A place given back serves the next client of that address.
    held.front().reset();
    // The first one held belongs to 127.0.0.2. Once it has gone, that address is down to one
    // connection and the remote clients to five, so both limits have room again.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CSMTPServer::ActiveConnections() == 7; }));
    auto again = Connect("127.0.0.2");
    EXPECT_EQ("250 Ok\r\n", again->Command("NOOP\r\n"));
}

TEST_F(SmtpServerTest, ALineMustComeWholeWithinTheTimeOut)
{
    LocalServerOptions options = GetLocalServerOptions();
    options.smtpIdleSeconds = 1;
    SetLocalServerOptions(options);
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    // One byte at a time, each well within the time-out: the line as a whole is not.
    bool closed = false;
    // Each round waits 200 ms for the server to close and then sends one byte, so about five bytes
    // fit into the limit of one second. If each byte started the time anew, the connection would
    // outlast all 100 rounds.
    for (int i = 0; i < 100 && !(closed = client->ClosedByPeer(200)); ++i)
        client->Send("N");
    EXPECT_TRUE(closed);
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("SMTP: Error waiting for response (10060) on socket ["));
}

TEST_F(SmtpServerTest, NoSpinningWhileDescriptorsRunOut)
{
    port = StartSmtp();
    // Accepted before the shortage, to show later that a connection already open is not harmed by
    // it.
    auto first = Connect();

    // Every descriptor taken, then a client connects: the kernel queues it, the listener
    // cannot accept it.
    kelvo::test::DescriptorShortage shortage(std::atoi(port.c_str()));
    // Measures the processor time the whole process uses during one second in which this thread
    // only sleeps.
    long before = kelvo::test::ProcessCpuMicros();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    long after = kelvo::test::ProcessCpuMicros();
    // Descriptors are given back before the checks, because reading the log file needs one.
    shortage.Give();
    int waiting = shortage.client;
    ASSERT_GE(waiting, 0);

    EXPECT_EQ(EMFILE, shortage.error);
    ASSERT_EQ(0, shortage.connected);
    // A loop that spins uses the whole second; waiting uses next to nothing.
    EXPECT_LT(after - before, 300000L);
    // The log gives socket errors by their Windows Sockets numbers: 10024 there is what EMFILE is
    // here.
    EXPECT_NE(std::string::npos,
              station.Log("smtp.log").find("SMTP: Error accepting connection (10024), waiting for resources..\n"));

    // Once descriptors are free again the waiting client is served; the first was all along.
    EXPECT_EQ("250 Ok\r\n", first->Command("NOOP\r\n"));
    pollfd greeting{waiting, POLLIN, 0};
    ASSERT_EQ(1, poll(&greeting, 1, 10000));
    char reply[128] = "";
    // Reading one byte less than the array holds keeps the final zero, so the reply can be used as
    // a string.
    EXPECT_LT(0, recv(waiting, reply, sizeof reply - 1, 0));
    EXPECT_EQ(0u, std::string(reply).find("220 ship.example"));
    close(waiting);
}

TEST_F(SmtpServerTest, HangUpEndsTheConnection)
{
    port = StartSmtp();
    // The client hangs up in states 1, 2 and 3 in turn, and each state logs the loss in its own
    // words.
    struct {
        const char* name;
        std::vector<std::string> before;
        const char* logged;
    } const cases[] = {
        {"before helo", {}, "SMTP: (State=1) Didn't get HELO on socket ["},
        {"after helo", {"HELO deck\r\n"}, "SMTP: (State=2) on socket ["},
        {"after mail", {"HELO deck\r\n", "MAIL FROM:<joe@far.example>\r\n"},
         "SMTP: Sender command out of sequence on socket ["},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        {
            auto client = Connect();
            for (const std::string& line : c.before)
                ASSERT_EQ("250 Ok\r\n", client->Command(line));
            // A last command without its line end still counts.
            client->Send("NOOP");
        }
        // The line looked for is written by the connection's thread after the client has gone, so
        // the thread must have ended first.
        ASSERT_TRUE(kelvo::test::WaitFor([] { return CSMTPServer::ActiveConnections() == 0; }));
        EXPECT_NE(std::string::npos, station.Log("smtp.log").find(c.logged));
    }
    // No client here sent QUIT: a connection lost in state 2 is logged like one that was ended
    // properly.
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("Got QUIT\n"));
}

TEST_F(SmtpServerTest, LogTellsWhatHappened)
{
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    ASSERT_EQ("250 Ok\r\n", client->Command("MAIL FROM:<joe@far.example>\r\n"));
    ASSERT_EQ("250 Ok\r\n", client->Command("RCPT TO:<skipper@ship.example>\r\n"));
    ASSERT_EQ("550 no such user here\r\n", client->Command("RCPT TO:<x@far.example>\r\n"));
    ASSERT_EQ("354 Start mail input, end with <CRLF>.<CRLF>\r\n", client->Command("DATA\r\n"));
    ASSERT_EQ("250 Ok\r\n", client->Command("x\r\n.\r\n"));
    ASSERT_EQ("221 ship.example SMTP service closing, thank you.\r\n", client->Command("QUIT\r\n"));
    client->Close();
    // Waiting and then destroying the server fixes the order of the last lines: the connection's
    // thread ends first, then come the two lines of the server's own end.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CSMTPServer::ActiveConnections() == 0; }));
    smtp.reset();

    std::string log = station.Log("smtp.log");
    // The log names the message by its path in the outbox. The name can be read from bob's mailbox
    // because a copy keeps the name of the queued file.
    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(1u, files.size());
    std::string plain = mailtest::WithoutSocketNumbers(log);
    std::string stamp = "05/03/2024 14:03:07";
    // The state shown is the one in which the command arrived, so HELO appears under 1, and QUIT
    // under 2 because a stored message leads back there. Lines that quote a command keep its CR
    // LF; the others end in a line feed, the one for QUIT included.
    std::string expected =
        "SMTP Server v2.34  Servicing domain: ship.example\n"
        "SMTP: Listening socket [#] created..\n"
        "SMTP: Port (" + port + ") bound to socket [#] for service..\n"
        "SMTP: Now listening on socket [#] for incoming connections..\n"
        "SMTP: Servicing SMTP on port " + port + "..\n"
        "SMTP: " + stamp + "-Spawning server thread for socket [#]..\n"
        "SMTP: Sending 'service ready' to receiver on socket [#]..\n"
        "SMTP: (State=1) on socket [#] Got HELO deck\r\n"
        "SMTP: (State=2) on socket [#] Got MAIL FROM:<joe@far.example>\r\n"
        "SMTP: skipper is an alias for bob..\n"
        "SMTP: (State=3) on socket [#] Got RCPT TO:<skipper@ship.example>\r\n"
        "SMTP: (State=4) on socket [#] not relaying to <x@far.example>\r\n"
        "SMTP: (State=4) on socket [#] Got DATA\r\n"
        "SMTP: Got mail OK from deck into " + station.Outbox() + "/" + files[0] + " on socket [#]..\n"
        "SMTP: (State=2) on socket [#] Got QUIT\n"
        "SMTP: Closing connection on socket [#]..\n"
        "SMTP: Exiting thread for socket [#]..\n"
        "SMTP: Process cleanup in progess, waiting for threads to terminate..\n"
        "SMTP: Server process terminated.\n";
    EXPECT_EQ(expected, plain);
}

TEST_F(SmtpServerTest, EachStoredMessageRunsTheTransparentTrigger)
{
    // Atomic because the hook is called from a server thread while the test reads the count in its
    // own.
    std::atomic<int> runs{0};
    CSMTPServer::MailStoredHook().Set([&] { ++runs; });
    port = StartSmtp();
    auto client = Connect();
    ASSERT_EQ("250 Ok\r\n", client->Command("HELO deck\r\n"));
    for (int i = 0; i < 2; ++i) {
        Envelope(*client, "<joe@far.example>", {"<bob@ship.example>"}, false);
        ASSERT_EQ("250 Ok\r\n", client->Command("x\r\n.\r\n"));
    }
    // The reply to NOOP comes only after the connection has finished with the second message, so
    // the count is complete when it is read.
    ASSERT_EQ("250 Ok\r\n", client->Command("NOOP\r\n"));
    EXPECT_EQ(2, runs.load());
}

TEST_F(SmtpServerTest, ServerThatCannotStartSaysWhyInItsLog)
{
    // No log: the server does not start at all.
    station.SetMain("SMTP", "SMTPLog", "no/such/folder/smtp.log");
    {
        // StartSmtp() would not do here, as it waits for a port; this server ends without one and
        // GetPort() stays empty.
        CSMTPServer server(station.mainIni);
        EXPECT_TRUE(kelvo::test::WaitFor([&] { return !server.IsRunning(); }));
        EXPECT_EQ("", server.GetPort());
    }
    // A port that another program holds.
    station.SetMain("SMTP", "SMTPLog", "smtp.log");
    // The port in the address is 0, so the system picks a free one, and getsockname() tells which.
    int holder = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address));
    ASSERT_EQ(0, listen(holder, 1));
    socklen_t length = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &length);
    int taken = ntohs(address.sin_port);
    {
        // Saved before the server below is made, so that it tries the occupied port. The fixture
        // sets the port back to 0 for each test.
        CRegistry settings;
        settings.Mail.smtpport = taken;
        settings.SaveMail();
    }
    CSMTPServer server(station.mainIni);
    EXPECT_TRUE(kelvo::test::WaitFor([&] { return !server.IsRunning(); }));
    // The holder must keep the port until the server has given up, or binding could succeed.
    close(holder);
    EXPECT_EQ("", server.GetPort());
    EXPECT_NE(std::string::npos, station.Log("smtp.log").find("SMTP: Error binding to port (" +
                                                              std::to_string(taken) + ").. Error 10048\n"));
}

TEST_F(SmtpServerTest, ClientsAtOnceEachGetTheirMessagesStored)
{
    port = StartSmtp();
    const int clients = 8;
    const int messages = 5;
    std::vector<std::thread> threads;
    std::atomic<int> stored{0};
    for (int c = 0; c < clients; ++c) {
        // The client number is copied because the loop variable changes; the rest is used by
        // reference, which holds because all threads are joined before the test ends.
        threads.emplace_back([&, c] {
            RawClient client(port);
            // This return ends only the one client; its five messages are then missing from the
            // total.
            if (client.Line().compare(0, 4, "220 ") != 0 || client.Command("HELO deck\r\n") != "250 Ok\r\n")
                return;
            for (int m = 0; m < messages; ++m) {
                // These replies are not compared one by one. If a step were refused, the text sent
                // last would be read as commands and not be answered "250 Ok", so the message
                // would not be counted.
                client.Command("MAIL FROM:<Alice@ship.example>\r\n");
                client.Command("RCPT TO:<bob@ship.example>\r\n");
                client.Command("RCPT TO:<ann@far.example>\r\n");
                client.Command("DATA\r\n");
                if (client.Command("Subject: " + std::to_string(c) + "/" + std::to_string(m) +
                                   "\r\n\r\nbody\r\n.\r\n") == "250 Ok\r\n")
                    ++stored;
            }
            client.Command("QUIT\r\n");
        });
    }
    for (std::thread& t : threads)
        t.join();
    // Eight clients with five messages each make 40.
    EXPECT_EQ(clients * messages, stored.load());
    std::vector<std::string> queued = MailFiles(station.Outbox());
    std::vector<std::string> copies = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(static_cast<size_t>(clients * messages), queued.size());
    EXPECT_EQ(queued, copies);  // every copy under the name of its queued file
    // The subjects run from 0/0 to 7/4. A message stored twice, or one overwritten by another
    // thread's, would leave fewer than 40 different ones.
    std::set<std::string> subjects;
    for (const std::string& name : copies) {
        std::string text = ReadFile(station.Mailbox("bob") + "/" + name);
        size_t at = text.find("Subject: ");
        ASSERT_NE(std::string::npos, at);
        subjects.insert(text.substr(at, text.find("\r\n", at) - at));
        // The outbox file must begin with the remote recipient alone; bob has been served by his
        // copy and is no longer listed.
        EXPECT_EQ(0u, ReadFile(station.Outbox() + "/" + name).find("Forward-Path: <ann@far.example>\r\n"));
    }
    EXPECT_EQ(static_cast<size_t>(clients * messages), subjects.size());
}

}  // namespace
