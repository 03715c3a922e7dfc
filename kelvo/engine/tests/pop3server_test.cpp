/*
 * Drives the POP3 server through raw client connections and compares its replies, the mailbox
 * files and its log with exact expected text. The fixture fills the mailboxes first; each test
 * then starts a server, keeps its port, and talks to it through Connect or Login. Options and the
 * login hook are set before the server starts. Sessions share the mailboxes on disk and the
 * server's count of active connections. As a maildrop admits one session at a time, a test that
 * logs in again after a dropped connection waits for that count to reach zero.
 */
#include "kelvo/engine/pop3server.h"

#include "mailserver_fixture.h"

#include <wx/init.h>

#include <atomic>

namespace {

// The constructor of this global starts wxWidgets before main runs any test, and its destructor
// shuts the library down after the last one.
wxInitializer g_wx;

using kelvo::test::ReadFile;
using kelvo::test::WriteFile;
using mailtest::MailFiles;
using mailtest::RawClient;

// UIDL answers with these names less the ".Mail" ending. They differ first at the eighth
// character, B against C, so kFirst sorts ahead and is message 1, and kSecond is message 2.
const char kFirst[] = "65E709FB00100000A.Mail";
const char kSecond[] = "65E709FC00100000B.Mail";
const std::string kFirstText = "Subject: one\r\n\r\nfirst\r\n";  // 23 bytes
// 44 bytes: 14 + 6 + 2 for the headers and the empty line, then 6 + 8 + 8 for the body. With
// kFirstText the maildrop holds 67. The three body lines let TOP stop at different places, and the
// one that starts with a dot shows the doubling.
const std::string kSecondText = "Subject: two\r\nX: y\r\n\r\n.dot\r\nline 2\r\nline 3\r\n";

// Gives the tests three kinds of maildrop: bob's with two messages, the sub-account's with one,
// and Alice's, which is empty until a test puts mail there.
class Pop3ServerTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        MailServerTest::SetUp();
        // The tests log in as Alice, bob and bob+kid without adding them here, so these accounts
        // have to come from this call.
        station.AddCrew();
        station.AddUser("carol", "");  // a user without a password
        // Files arrive in any order on disk; the maildrop lists them by name.
        station.PutMail("bob", kSecond, kSecondText);
        station.PutMail("bob", kFirst, kFirstText);
        // The mailbox of bob+kid is a folder inside bob's own. Its one message has 14 + 2 + 11 =
        // 27 bytes, the size that STAT reports for the sub-account.
        station.PutMail("bob/kid", "65E709FB000000001.Mail", "Subject: kid\r\n\r\nhello kid\r\n");
        platform::MakeDirs(station.Mailbox("Alice"));
    }

    // Reads the greeting before it hands the client over, so the next line a caller reads is the
    // reply to its own first command. The check is an EXPECT because a gtest ASSERT cannot be used
    // in a function that returns a value.
    std::unique_ptr<RawClient> Connect()
    {
        auto client = std::make_unique<RawClient>(port);
        EXPECT_EQ("+OK ship.example Kelvo Pop3 2.34 POP3 service ready\r\n", client->Line());
        return client;
    }

    // The replies show the name as the server stores it, not as the client typed it. Pass the
    // stored spelling, Alice rather than ALICE, or both expectations here fail even though the
    // server accepts the user.
    std::unique_ptr<RawClient> Login(const std::string& user, const std::string& password)
    {
        auto client = Connect();
        EXPECT_EQ("+OK Username " + user + " accepted, send PASS.\r\n", client->Command("USER " + user + "\r\n"));
        EXPECT_EQ("+OK maildrop " + user + " accepted.\r\n", client->Command("PASS " + password + "\r\n"));
        return client;
    }

    // Ends a client's connection and waits until the server has let its maildrop go.
    static void HangUp(std::unique_ptr<RawClient>& client)
    {
        client.reset();
        ASSERT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    }

    // Filled from StartPop3 at the start of a test; Connect has nothing to connect to before that.
    std::string port;
};

// One row of a reply table. The steps in before bring a fresh connection into the wanted state and
// must answer as given; only then is command sent and its answer compared with reply.
struct ReplyCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> before;  // command, reply
    std::string command;
    std::string reply;  // a multi-line reply up to its final dot
};

TEST_F(Pop3ServerTest, AuthorizationReplies)
{
    port = StartPop3();
    const std::pair<std::string, std::string> userBob = {"USER bob\r\n", "+OK Username bob accepted, send PASS.\r\n"};
    const std::pair<std::string, std::string> wrongPass = {"PASS wrong\r\n", "-ERR PASS not valid for USER.\r\n"};
    // A failed PASS also forgets the user name: after "PASS wrong" even the right password gets
    // "Must send USER first", while a new USER is accepted. After an accepted USER, however, a
    // second USER is refused.
    const ReplyCase cases[] = {
        {"noop", {}, "NOOP\r\n", "+OK\r\n"},
        {"capa", {}, "CAPA\r\n", "-ERR Command invalid in this state.\r\n"},
        {"stat before login", {}, "STAT\r\n", "-ERR Command invalid in this state.\r\n"},
        {"pass first", {}, "PASS builder\r\n", "-ERR Must send USER first.\r\n"},
        {"unknown user", {}, "USER nemo\r\n", "-ERR No such user here.\r\n"},
        {"user in other case", {}, "USER ALICE\r\n", "+OK Username Alice accepted, send PASS.\r\n"},
        {"user twice", {userBob}, "USER Alice\r\n", "-ERR Command invalid in this state.\r\n"},
        {"wrong password", {userBob}, "PASS wrong\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"password in other case", {userBob}, "PASS Builder\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"pass after a wrong one", {userBob, wrongPass}, "PASS builder\r\n", "-ERR Must send USER first.\r\n"},
        {"user again after a wrong pass", {userBob, wrongPass}, "USER bob\r\n",
         "+OK Username bob accepted, send PASS.\r\n"},
        {"right password", {userBob}, "PASS builder\r\n", "+OK maildrop bob accepted.\r\n"},
        {"user without password", {{"USER carol\r\n", "+OK Username carol accepted, send PASS.\r\n"}},
         "PASS ...\r\n", "-ERR PASS not valid for USER.\r\n"},
        {"user without password, empty pass",
         {{"USER carol\r\n", "+OK Username carol accepted, send PASS.\r\n"}}, "PASS \r\n",
         "-ERR PASS not valid for USER.\r\n"},
        {"placeholder user", {}, "USER ...\r\n", "-ERR No such user here.\r\n"},
        {"sub-account", {}, "USER bob+kid\r\n", "+OK Username bob+kid accepted, send PASS.\r\n"},
        {"sub-account password", {{"USER bob+kid\r\n", "+OK Username bob+kid accepted, send PASS.\r\n"}},
         "PASS small\r\n", "+OK maildrop bob+kid accepted.\r\n"},
        {"owner's password is not the sub-account's",
         {{"USER bob+kid\r\n", "+OK Username bob+kid accepted, send PASS.\r\n"}}, "PASS builder\r\n",
         "-ERR PASS not valid for USER.\r\n"},
        {"overlong user", {}, "USER " + std::string(200, 'b') + "\r\n", "-ERR No such user here.\r\n"},
        {"quit", {}, "QUIT\r\n", "+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n"},
    };
    // No wait for the previous connection is needed here, because only one row logs in to bob's
    // maildrop and only one to the sub-account's. A second successful login to either could find
    // the maildrop still locked.
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Connect();
        for (const auto& step : c.before)
            ASSERT_EQ(step.second, client->Command(step.first)) << step.first;
        EXPECT_EQ(c.reply, client->Command(c.command));
    }
    // A password never reaches the log.
    EXPECT_EQ(std::string::npos, station.Log("pop3.log").find("builder"));
    // PASS is logged without its argument and ends in a bare line feed, whereas other commands are
    // logged as received, with their CR LF.
    EXPECT_NE(std::string::npos, station.Log("pop3.log").find("Got PASS\n"));
}

TEST_F(Pop3ServerTest, TransactionReplies)
{
    port = StartPop3();
    const std::string sizes = std::to_string(kFirstText.size() + kSecondText.size());
    const std::string second = std::to_string(kSecondText.size());
    const std::pair<std::string, std::string> dele1 = {"DELE 1\r\n", "+OK message 1 deleted.\r\n"};
    // Numbers stay fixed for the whole session: after DELE 1 the remaining message is still listed
    // as 2. A missing number counts as 0, which means the whole list for LIST but a message that
    // does not exist for DELE. No row sends QUIT, so the marks of one row never remove the files
    // that the next one needs.
    const ReplyCase cases[] = {
        {"stat", {}, "STAT\r\n", "+OK 2 " + sizes + "\r\n"},
        {"list", {}, "LIST\r\n", "+OK scan listing follows.\r\n1 23\r\n2 " + second + "\r\n.\r\n"},
        {"list 0", {}, "LIST 0\r\n", "+OK scan listing follows.\r\n1 23\r\n2 " + second + "\r\n.\r\n"},
        {"list one", {}, "LIST 2\r\n", "+OK 2 " + second + "\r\n"},
        {"list beyond", {}, "LIST 3\r\n", "-ERR message 3 does not exist.\r\n"},
        {"list negative", {}, "LIST -1\r\n", "-ERR message -1 does not exist.\r\n"},
        {"uidl", {}, "UIDL\r\n", "+OK scan listing follows.\r\n1 65E709FB00100000A\r\n2 65E709FC00100000B\r\n.\r\n"},
        {"uidl one", {}, "uidl 2\r\n", "+OK 2 65E709FC00100000B\r\n"},
        {"uidl beyond", {}, "UIDL 5\r\n", "-ERR message 5 does not exist.\r\n"},
        {"dele", {}, "DELE 1\r\n", "+OK message 1 deleted.\r\n"},
        {"dele twice", {dele1}, "DELE 1\r\n", "-ERR message 1 already deleted.\r\n"},
        {"dele beyond", {}, "DELE 3\r\n", "-ERR message 3 does not exist.\r\n"},
        {"dele 0", {}, "DELE\r\n", "-ERR message 0 does not exist.\r\n"},
        {"stat after dele", {dele1}, "STAT\r\n", "+OK 1 " + second + "\r\n"},
        {"list after dele", {dele1}, "LIST\r\n", "+OK scan listing follows.\r\n2 " + second + "\r\n.\r\n"},
        {"list of a deleted one", {dele1}, "LIST 1\r\n", "-ERR message 1 is deleted.\r\n"},
        {"uidl of a deleted one", {dele1}, "UIDL 1\r\n", "-ERR message 1 is deleted.\r\n"},
        {"retr of a deleted one", {dele1}, "RETR 1\r\n", "-ERR message 1 deleted.\r\n"},
        {"top of a deleted one", {dele1}, "TOP 1 0\r\n", "-ERR message 1 deleted.\r\n"},
        {"rset", {dele1}, "RSET\r\n", "+OK maildrop has 2 messages.\r\n"},
        {"stat after rset", {dele1, {"RSET\r\n", "+OK maildrop has 2 messages.\r\n"}}, "STAT\r\n",
         "+OK 2 " + sizes + "\r\n"},
        {"retr beyond", {}, "RETR 3\r\n", "-ERR message 3 does not exist.\r\n"},
        {"retr 0", {}, "RETR 0\r\n", "-ERR message 0 does not exist.\r\n"},
        {"top beyond", {}, "TOP 3 1\r\n", "-ERR message 3 does not exist.\r\n"},
        {"noop", {}, "NOOP\r\n", "+OK\r\n"},
        {"user again", {}, "USER bob\r\n", "-ERR Invalid Command.\r\n"},
        {"unknown", {}, "CAPA\r\n", "-ERR Invalid Command.\r\n"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Login("bob", "builder");
        for (const auto& step : c.before)
            ASSERT_EQ(step.second, client->Command(step.first)) << step.first;
        client->Send(c.command);
        std::string reply = client->Line();
        // Only a listing goes on after its first line. Waiting for a final dot after a one-line
        // reply would wait for data that the server does not send.
        if (reply == "+OK scan listing follows.\r\n")
            reply += client->UntilDot();
        // Every row logs in to the same maildrop, so the server must have released it before the
        // next round; otherwise PASS would answer that it is locked.
        EXPECT_EQ(c.reply, reply);    HangUp(client);
    }
}

TEST_F(Pop3ServerTest, EmptyMaildropReplies)
{
    port = StartPop3();
    // On an empty maildrop UIDL 1 gives the same empty listing as UIDL, while LIST 1 reports that
    // the message does not exist.
    const ReplyCase cases[] = {
        {"stat", {}, "STAT\r\n", "+OK 0 0\r\n"},
        {"list", {}, "LIST\r\n", "+OK empty scan list.\r\n.\r\n"},
        {"list one", {}, "LIST 1\r\n", "-ERR message 1 does not exist.\r\n"},
        {"uidl", {}, "UIDL\r\n", "+OK empty scan list.\r\n.\r\n"},
        {"uidl one", {}, "UIDL 1\r\n", "+OK empty scan list.\r\n.\r\n"},
        {"retr", {}, "RETR 1\r\n", "-ERR message 1 does not exist.\r\n"},
        {"top", {}, "TOP 1 1\r\n", "-ERR message 1 does not exist.\r\n"},
        {"dele", {}, "DELE 1\r\n", "-ERR message 1 does not exist.\r\n"},
        {"rset", {}, "RSET\r\n", "+OK maildrop has 0 messages.\r\n"},
        {"quit", {}, "QUIT\r\n", "+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n"},
    };
    for (const ReplyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto client = Login("Alice", "wonder");
        client->Send(c.command);
        std::string reply = client->Line();
        if (reply == "+OK empty scan list.\r\n")
            reply += client->UntilDot();
        EXPECT_EQ(c.reply, reply);    HangUp(client);
    }
}

TEST_F(Pop3ServerTest, MessagesGoOutWithDotsDoubledAndAnEmptyLastLine)
{
    port = StartPop3();
    // Straight after login, without STAT or LIST first.
    auto client = Login("bob", "builder");
    EXPECT_EQ("+OK mail data follows.\r\n", client->Command("RETR 2\r\n"));
    // RETR adds an empty line of its own between the last line of the mail and the closing dot.
    // The TOP replies below do not have it.
    EXPECT_EQ("Subject: two\r\nX: y\r\n\r\n..dot\r\nline 2\r\nline 3\r\n\r\n.\r\n", client->UntilDot());

    // The number after the message counts body lines only; the headers and the empty line after
    // them are sent in any case. With 1, message 2 stops after "..dot"; 99 is more than its three
    // body lines and simply ends with the mail.
    struct {
        const char* command;
        const char* data;
    } const tops[] = {
        {"TOP 2 0\r\n", "Subject: two\r\nX: y\r\n\r\n.\r\n"},
        {"TOP 2 1\r\n", "Subject: two\r\nX: y\r\n\r\n..dot\r\n.\r\n"},
        {"TOP 2 2\r\n", "Subject: two\r\nX: y\r\n\r\n..dot\r\nline 2\r\n.\r\n"},
        {"TOP 2 99\r\n", "Subject: two\r\nX: y\r\n\r\n..dot\r\nline 2\r\nline 3\r\n.\r\n"},
        {"top 1 0\r\n", "Subject: one\r\n\r\n.\r\n"},
    };
    for (const auto& t : tops) {
        SCOPED_TRACE(t.command);
        EXPECT_EQ("+OK mail data follows.\r\n", client->Command(t.command));
        EXPECT_EQ(t.data, client->UntilDot());
    }
    // The file stays as it was.
    EXPECT_EQ(kSecondText, ReadFile(station.Mailbox("bob") + "/" + kSecond));
}

TEST_F(Pop3ServerTest, MailFileLinesAreSentAsLines)
{
    struct {
        const char* name;
        std::string file;
        std::string retr;
        // Five lines are enough for the whole body in every row, so top differs from retr only in
        // lacking the extra empty line before the final dot.
        std::string top;  // TOP n 5
    } const cases[] = {
        {"bare line feeds", "A: 1\n\nb\n", "A: 1\r\n\r\nb\r\n\r\n.\r\n", "A: 1\r\n\r\nb\r\n.\r\n"},
        {"no final line end", "A: 1\r\n\r\nlast", "A: 1\r\n\r\nlast\r\n\r\n.\r\n", "A: 1\r\n\r\nlast\r\n.\r\n"},
        {"a line of a dot", "A: 1\r\n\r\n.\r\n..\r\n", "A: 1\r\n\r\n..\r\n...\r\n\r\n.\r\n",
         "A: 1\r\n\r\n..\r\n...\r\n.\r\n"},
        {"header line of a dot", "A: 1\r\n.\r\n\r\nb\r\n", "A: 1\r\n..\r\n\r\nb\r\n\r\n.\r\n",
         "A: 1\r\n..\r\n\r\nb\r\n.\r\n"},
        {"no body", "A: 1\r\n", "A: 1\r\n\r\n.\r\n", "A: 1\r\n.\r\n"},
        {"long line", "A: 1\r\n\r\n" + std::string(5000, 'x') + "\r\n",
         "A: 1\r\n\r\n" + std::string(4093, 'x') + "\r\n" + std::string(907, 'x') + "\r\n\r\n.\r\n",
         "A: 1\r\n\r\n" + std::string(4093, 'x') + "\r\n" + std::string(907, 'x') + "\r\n.\r\n"},
        {"line of the longest length", "A: 1\r\n\r\n" + std::string(4093, 'x') + "\r\nz\r\n",
         "A: 1\r\n\r\n" + std::string(4093, 'x') + "\r\nz\r\n\r\n.\r\n",
         "A: 1\r\n\r\n" + std::string(4093, 'x') + "\r\nz\r\n.\r\n"},
    };
    port = StartPop3();
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The counter starts at 10 so that it has two digits in all the names, 10 to 16 here.
        // Sorting by name then keeps the order of the table, and row i becomes message i + 1.
        station.PutMail("Alice", "65E709FB0010000" + std::to_string(10 + n++) + ".Mail", c.file);
    }
    auto client = Login("Alice", "wonder");
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        SCOPED_TRACE(cases[i].name);
        std::string number = std::to_string(i + 1);
        EXPECT_EQ("+OK mail data follows.\r\n", client->Command("RETR " + number + "\r\n"));
        EXPECT_EQ(cases[i].retr, client->UntilDot());
        EXPECT_EQ("+OK mail data follows.\r\n", client->Command("TOP " + number + " 5\r\n"));
        EXPECT_EQ(cases[i].top, client->UntilDot());
    }
}

TEST_F(Pop3ServerTest, QuitDeletesWhatWasMarked)
{
    port = StartPop3();
    {
        auto client = Login("bob", "builder");
        EXPECT_EQ("+OK message 2 deleted.\r\n", client->Command("DELE 2\r\n"));
        // Dropped without QUIT: nothing is deleted.
    }
    // The dropped session holds the maildrop until the server notices that the connection has
    // gone. Without this wait the next login could be refused as locked.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    EXPECT_EQ(2u, MailFiles(station.Mailbox("bob")).size());

    auto client = Login("bob", "builder");
    // The answer is "deleted" and not "already deleted", so the mark of the dropped session did
    // not survive it.
    EXPECT_EQ("+OK message 2 deleted.\r\n", client->Command("DELE 2\r\n"));
    EXPECT_EQ("+OK ship.example POP3 service closing (1 msgs left), thank you.\r\n", client->Command("QUIT\r\n"));
    EXPECT_EQ((std::vector<std::string>{kFirst}), MailFiles(station.Mailbox("bob")));
    std::string log = station.Log("pop3.log");
    // Searching for both lines as one string also checks that nothing is logged between them.
    EXPECT_NE(std::string::npos, log.find("POP: Entering UPDATE state..\nPOP: deleting " +
                                          station.Mailbox("bob") + "/" + kSecond + "..\n"));
    EXPECT_NE(std::string::npos, log.find("Got QUIT\r\nPOP: Entering UPDATE"));
    EXPECT_NE(std::string::npos, log.find("POP: Leaving UPDATE state..\nPOP: (State=3) on socket ["));
}

TEST_F(Pop3ServerTest, OneSessionAtATimeHoldsAMaildrop)
{
    port = StartPop3();
    auto first = Login("bob", "builder");
    EXPECT_EQ("+OK message 1 deleted.\r\n", first->Command("DELE 1\r\n"));

    // The same maildrop under any spelling of the name is refused while the first holds it;
    // the refused session stays in authorization and may try again.
    auto second = Connect();
    // A refused PASS takes the session back to where USER is expected, so each round has to send
    // USER again. STAT shows that the refusal did not let the client in.
    for (const char* user : {"bob", "BOB"}) {
        ASSERT_EQ("+OK Username bob accepted, send PASS.\r\n", second->Command(std::string("USER ") + user + "\r\n"));
        EXPECT_EQ("-ERR maildrop already locked\r\n", second->Command("PASS builder\r\n"));
        EXPECT_EQ("-ERR Command invalid in this state.\r\n", second->Command("STAT\r\n"));
    }
    // Another maildrop, even the owner's sub-account, is free.
    auto kid = Login("bob+kid", "small");
    EXPECT_EQ("+OK 1 27\r\n", kid->Command("STAT\r\n"));

    // Nothing waits between this reply and the login by the second client, so the server has to
    // release the maildrop before it says goodbye.
    EXPECT_EQ("+OK ship.example POP3 service closing (1 msgs left), thank you.\r\n", first->Command("QUIT\r\n"));
    ASSERT_EQ("+OK Username bob accepted, send PASS.\r\n", second->Command("USER bob\r\n"));
    EXPECT_EQ("+OK maildrop bob accepted.\r\n", second->Command("PASS builder\r\n"));
    EXPECT_EQ("+OK 1 " + std::to_string(kSecondText.size()) + "\r\n", second->Command("STAT\r\n"));
    EXPECT_NE(std::string::npos,
              station.Log("pop3.log").find("POP: maildrop of bob already locked, sent ERR to PASS on socket ["));

    // A session that ends without QUIT lets the maildrop go too.
    first.reset();
    kid.reset();
    HangUp(second);
    auto third = Login("bob", "builder");
    EXPECT_EQ("+OK 1 " + std::to_string(kSecondText.size()) + "\r\n", third->Command("STAT\r\n"));
}

TEST_F(Pop3ServerTest, QuitCountsWhatTheMaildropStillHolds)
{
    port = StartPop3();
    auto client = Login("bob", "builder");
    // STAT makes the session read its file list while both files are there. The list is not read
    // at login but when a command first needs it, so without this step the numbers would come from
    // the changed folder.
    ASSERT_EQ("+OK 2 " + std::to_string(kFirstText.size() + kSecondText.size()) + "\r\n",
              client->Command("STAT\r\n"));
    EXPECT_EQ("+OK message 1 deleted.\r\n", client->Command("DELE 1\r\n"));
    // Message 1 cannot be removed (a folder with content now has its name); message 2, not
    // marked, has gone meanwhile.
    std::string first = station.Mailbox("bob") + "/" + kFirst;
    ASSERT_EQ(0, std::remove(first.c_str()));
    ASSERT_TRUE(platform::MakeDirs(first));
    WriteFile(first + "/inside", "x");
    ASSERT_EQ(0, std::remove((station.Mailbox("bob") + "/" + kSecond).c_str()));

    EXPECT_EQ("+OK ship.example POP3 service closing (1 msgs left), thank you.\r\n", client->Command("QUIT\r\n"));
    EXPECT_NE(std::string::npos, station.Log("pop3.log").find("POP: Error deleting: " + first + "..\n"));
}

TEST_F(Pop3ServerTest, SubAccountReadsItsOwnMailbox)
{
    port = StartPop3();
    auto client = Login("bob+kid", "small");
    EXPECT_EQ("+OK 1 27\r\n", client->Command("STAT\r\n"));
    EXPECT_EQ("+OK mail data follows.\r\n", client->Command("RETR 1\r\n"));
    EXPECT_EQ("Subject: kid\r\n\r\nhello kid\r\n\r\n.\r\n", client->UntilDot());
    EXPECT_EQ("+OK message 1 deleted.\r\n", client->Command("DELE 1\r\n"));
    EXPECT_EQ("+OK ship.example POP3 service closing (0 msgs left), thank you.\r\n", client->Command("QUIT\r\n"));
    EXPECT_TRUE(MailFiles(station.Mailbox("bob/kid")).empty());
    // The sub-account's folder lies inside this mailbox, yet emptying it leaves the owner's two
    // messages alone.
    EXPECT_EQ(2u, MailFiles(station.Mailbox("bob")).size());
}

TEST_F(Pop3ServerTest, MessageThatVanishedIsAnError)
{
    port = StartPop3();
    auto client = Login("bob", "builder");
    // Fixes the numbering before the file goes. RETR 1 then finds a known message without its file
    // and gives the same error as for a number out of range, and NOOP shows that the session goes
    // on.
    ASSERT_EQ("+OK 2 " + std::to_string(kFirstText.size() + kSecondText.size()) + "\r\n", client->Command("STAT\r\n"));
    std::remove((station.Mailbox("bob") + "/" + kFirst).c_str());
    EXPECT_EQ("-ERR message 1 does not exist.\r\n", client->Command("RETR 1\r\n"));
    EXPECT_EQ("-ERR message 1 does not exist.\r\n", client->Command("TOP 1 0\r\n"));
    EXPECT_EQ("+OK\r\n", client->Command("NOOP\r\n"));
}

TEST_F(Pop3ServerTest, CommandsAreReadAsLinesWhateverTheSegments)
{
    port = StartPop3();
    auto client = Connect();
    // The breaks fall inside a word and between CR and LF, and the last piece holds several
    // commands at once. The replies must still come one per command and in order.
    client->SendInPieces({"US", "ER bob\r", "\nPASS builder\r\nSTAT\r\nRETR 1\r\nQUIT\r\n"});
    EXPECT_EQ("+OK Username bob accepted, send PASS.\r\n", client->Line());
    EXPECT_EQ("+OK maildrop bob accepted.\r\n", client->Line());
    EXPECT_EQ("+OK 2 " + std::to_string(kFirstText.size() + kSecondText.size()) + "\r\n", client->Line());
    EXPECT_EQ("+OK mail data follows.\r\n", client->Line());
    EXPECT_EQ(kFirstText + "\r\n.\r\n", client->UntilDot());
    EXPECT_EQ("+OK ship.example POP3 service closing (2 msgs left), thank you.\r\n", client->Line());
    // An overlong line is one command.
    auto other = Connect();
    EXPECT_EQ("-ERR Command invalid in this state.\r\n", other->Command(std::string(50000, 'z') + "\r\n"));
    // Had the long line been cut into several commands, a further error reply would be read here
    // in place of the answer to NOOP.
    EXPECT_EQ("+OK\r\n", other->Command("NOOP\r\n"));
}

TEST_F(Pop3ServerTest, SilentClientIsDroppedAndLimitHolds)
{
    LocalServerOptions options = GetLocalServerOptions();
    options.pop3IdleSeconds = 1;
    // With room for one, the first client alone fills the server, and the second gets the busy
    // line in place of the greeting and is then disconnected.
    options.maxConnections = 1;
    SetLocalServerOptions(options);
    port = StartPop3();
    auto client = Connect();
    {
        RawClient second(port);
        EXPECT_EQ("-ERR ship.example POP3 Server busy please try again later..\r\n", second.Line());
        EXPECT_TRUE(second.ClosedByPeer());
    }
    EXPECT_TRUE(client->ClosedByPeer(5000));
    client->Close();
    EXPECT_NE(std::string::npos, station.Log("pop3.log").find("POP: Error waiting for response (10060) on socket ["));
    // The dropped client must have left the count, or the new connection would be turned away as
    // busy.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    auto again = Connect();
    EXPECT_EQ("+OK\r\n", again->Command("NOOP\r\n"));
}

TEST_F(Pop3ServerTest, LoginRunsTheTransparentTriggerBeforeTheNextCommand)
{
    // Atomic because the hook runs on the server's side while the test reads the count from its
    // own thread.
    std::atomic<int> runs{0};
    CPop3Server::LoginHook().Set([&] {
        // The delay makes the order visible: a server that went on to STAT without waiting for the
        // hook would find the maildrop still empty and answer "+OK 0 0".
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        // Mail that the transfer brings in is in the maildrop the client then sees.
        station.PutMail("Alice", "65E709FD000000001.Mail", "Subject: new\r\n\r\nfresh\r\n");
        ++runs;
    });
    port = StartPop3();
    auto client = Connect();
    EXPECT_EQ("-ERR PASS not valid for USER.\r\n",
              (client->Command("USER Alice\r\n"), client->Command("PASS nope\r\n")));
    EXPECT_EQ(0, runs.load());
    client->Command("USER Alice\r\n");
    // Both commands go out together, so STAT is already on its way while the hook runs. The new
    // mail has 14 + 2 + 7 = 23 bytes, hence "+OK 1 23".
    client->Send("PASS wonder\r\nSTAT\r\n");
    EXPECT_EQ("+OK maildrop Alice accepted.\r\n", client->Line());
    EXPECT_EQ("+OK 1 23\r\n", client->Line());
    EXPECT_EQ(1, runs.load());
}

TEST_F(Pop3ServerTest, LogTellsWhatHappened)
{
    port = StartPop3();
    {
        auto client = Login("bob", "builder");
        client->Command("LIST 1\r\n");
        client->Command("QUIT\r\n");
    }
    // Lets the session write its last lines before the server is stopped, so that the closing
    // lines of the two cannot mix.
    ASSERT_TRUE(kelvo::test::WaitFor([] { return CPop3Server::ActiveConnections() == 0; }));
    // Destroying the server writes the last two lines of the expected log, so the log is read only
    // after this.
    pop3.reset();
    std::string log = station.Log("pop3.log");
    std::string plain = mailtest::WithoutSocketNumbers(log);
    // The state number follows the session: 1 until PASS is accepted, 2 while commands work on the
    // maildrop, 3 once the update is over. QUIT therefore appears twice, first as received in
    // state 2 and then in state 3 with a bare line feed. The file list is collected at LIST, not
    // at login.
    std::string expected =
        "POP3 Server v2.34  Servicing domain: ship.example\n"
        "POP: WinSock Startup complete..\n"
        "POP: Listening socket [#] created..\n"
        "POP: Port (" + port + ") bound to socket [#] for service..\n"
        "POP: Now listening on socket [#] for incoming connections..\n"
        "POP: Servicing POP3 on port " + port + "..\n"
        "POP: 05/03/2024 14:03:07-Spawning server thread for socket [#]..\n"
        "POP: Sending 'service ready' to receiver on socket [#]..\n"
        "POP: (State=1) on socket [#] Got USER bob\r\n"
        "POP: sent OK to USER bob on socket [#]..\n"
        "POP: (State=1) on socket [#] Got PASS\n"
        "POP: sent OK to PASS on socket [#]..\n"
        "POP: (State=2) on socket [#] Got LIST 1\r\n"
        "POP: Collecting file list from " + station.Mailbox("bob") + "/*.Mail..\n"
        "POP: LIST result on socket [#]=+OK 1 23\r\n"
        "POP: (State=2) on socket [#] Got QUIT\r\n"
        "POP: Entering UPDATE state..\n"
        "POP: Nothing to delete.. :-)\n"
        "POP: Leaving UPDATE state..\n"
        "POP: (State=3) on socket [#] Got QUIT\n"
        "POP: Closing connection on socket [#]..\n"
        "POP: Exiting thread for socket [#]..\n"
        "POP: Process cleanup in progess, waiting for threads to terminate..\n"
        "POP: Server process terminated.\n";
    EXPECT_EQ(expected, plain);
}

}  // namespace
