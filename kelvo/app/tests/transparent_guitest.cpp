// Transparent mode: an e-mail client's POP3 login or SMTP delivery starts a transfer with the
// gateway, and the client's next command is answered only once no transfer runs.
#include "appfixture.h"

#include "kelvo/core/init.h"
#include "kelvo/engine/tests/mailserver_fixture.h"
#include "kelvo/engine/transparent.h"

#include <atomic>
#include <thread>

using namespace apptest;
using mailtest::RawClient;

namespace {

// Plays an e-mail client against the running application while a simulated gateway counts
// connections and records uploads. A POP3 login or SMTP delivery is answered right away, and the
// command after it is held back until the transfer ends, so the tests sample the gateway's state
// the moment that later answer arrives. The client code runs inside RunWhilePumping(), which keeps
// window events moving while the client blocks.
const char kWaitingMail[] =
    "From: harbour@shore.example\r\nTo: bob@ship.example\r\nSubject: berth\r\n\r\n"
    "Berth 4 is yours.\r\n";

class TransparentTest : public AppTest {
protected:
    // Writes the three switches to the settings. They also take effect on an application already
    // started, which the test of the switched-off triggers relies on.
    void Mode(bool read, bool write, bool silent)
    {
        Settings([&](CRegistry& r) {
            r.Mail.transread = read;
            r.Mail.transwrite = write;
            r.Mail.transsilent = silent;
        });
    }

    // A POP3 session up to and including the login; the reply to PASS.
    static std::string Login(RawClient& client, const std::string& user = "bob",
                             const std::string& password = "builder")
    {
        // Reads the server's greeting first; otherwise each later reply would be taken for the one
        // before it.
        client.Line();
        client.Command("USER " + user + "\r\n");
        return client.Command("PASS " + password + "\r\n");
    }

    // An SMTP delivery of one message to a shore address; the reply to its end.
    static std::string Deliver(RawClient& client)
    {
        client.Line();
        client.Command("HELO deck\r\n");
        client.Command("MAIL FROM:<bob@ship.example>\r\n");
        client.Command("RCPT TO:<harbour@shore.example>\r\n");
        client.Command("DATA\r\n");
        // The line with a single dot ends the message, and only then does the server reply, so the
        // whole text is sent before one line is read.
        client.Send("From: bob@ship.example\r\nTo: harbour@shore.example\r\nSubject: eta\r\n\r\n"
                    "Arriving at noon.\r\n.\r\n");
        return client.Line();
    }

    // Looks for text inside the uploaded data, so it holds whatever name or headers the upload
    // got.
    bool Uploaded(const std::string& text) const
    {
        for (const auto& upload : sim.Uploads())
            if (upload.data.find(text) != std::string::npos)
                return true;
        return false;
    }
};

}  // namespace

TEST_F(TransparentTest, Pop3LoginsWaitForOneTransfer)
{
    Mode(true, false, false);
    // The mail lies at the gateway only, so a STAT that counts it proves that the transfer
    // finished before the answer.
    sim.AddMail("bob", "berth.mail", kWaitingMail);
    ASSERT_TRUE(Start({"minimized"}));
    std::string port = app->GetPop3Server()->GetPort();
    // A maildrop serves one session at a time: the second client is another user's.
    ASSERT_TRUE(CInit().AddUser("mate", "deckhand"));
    const char* const users[2][2] = {{"bob", "builder"}, {"mate", "deckhand"}};
    // bob receives the one mail, whose size is left open; mate gets none. The space after the 1
    // keeps a count such as 10 from matching.
    const char* const stats[2] = {"+OK 1 ", "+OK 0 0"};

    // Two clients log in together: one transfer, and both are answered only after it.
    std::string stat[2];
    // -1 stands for a client that never got its answer.
    int connectionsAtStat[2] = {-1, -1};
    kelvo::test::RunWhilePumping(
        [&] {
            std::thread clients[2];
            for (int i = 0; i < 2; ++i)
                clients[i] = std::thread([&, i] {
                    RawClient client(port);
                    EXPECT_EQ(0u, Login(client, users[i][0], users[i][1]).find("+OK maildrop"));
                    // Sent without waiting for the reply, which is then read with a longer limit
                    // of 30 seconds because it is held back during the transfer.
                    client.Send("STAT\r\n");
                    stat[i] = client.Line(30000);
                    // Taken right after the answer: 0 would mean it came before the transfer, 2
                    // that each login started its own.
                    connectionsAtStat[i] = sim.ConnectionsAccepted();
                    client.Command("QUIT\r\n");
                });
            for (std::thread& t : clients)
                t.join();
        },
        40000);
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(0u, stat[i].find(stats[i])) << "the mail the transfer brought: " << stat[i];
        EXPECT_EQ(1, connectionsAtStat[i]);
    }
    // Counts again once the gateway has no open connection, so a second transfer started late
    // would show too.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 30000));
    EXPECT_EQ(1, sim.ConnectionsAccepted());
    EXPECT_TRUE(frame->IsShown()) << "a transfer that is not silent shows the window";
    EXPECT_FALSE(frame->IsTransferRunning());
}

TEST_F(TransparentTest, SmtpDeliveryStartsATransferWhenBothAreSet)
{
    Mode(true, true, true);
    ASSERT_TRUE(Start({"minimized"}));
    std::string port = app->GetSmtpServer()->GetPort();
    std::string quit;
    bool uploadedBeforeQuitAnswer = false;
    kelvo::test::RunWhilePumping(
        [&] {
            RawClient client(port);
            // The delivery itself is accepted without a wait; the wait falls on QUIT.
            EXPECT_EQ("250 Ok\r\n", Deliver(client));
            client.Send("QUIT\r\n");
            quit = client.Line(30000);
            // Checked on the client's side straight after the answer. Checked after the pumping
            // ended, an upload that came too late could pass as well.
            uploadedBeforeQuitAnswer = Uploaded("Arriving at noon.");
        },
        40000);
    EXPECT_EQ(0u, quit.find("221")) << quit;
    EXPECT_TRUE(uploadedBeforeQuitAnswer) << "the message went to the gateway first";
    EXPECT_FALSE(frame->IsShown()) << "a silent transfer leaves the window hidden";
}

TEST_F(TransparentTest, TriggersThatAreOffReturnAtOnce)
{
    struct Case {
        const char* what;
        bool read, write;
    } cases[] = {
        {"everything off", false, false},
        {"transwrite without transread: SMTP never triggers", false, true},
    };
    // Started once for both cases, so the connection count runs on and has to stay 0 throughout.
    ASSERT_TRUE(Start({"minimized"}));
    std::string pop3 = app->GetPop3Server()->GetPort();
    std::string smtp = app->GetSmtpServer()->GetPort();
    for (const Case& c : cases) {
        Mode(c.read, c.write, true);
        kelvo::test::RunWhilePumping([&] {
            RawClient mail(pop3);
            Login(mail);
            EXPECT_EQ(0u, mail.Command("STAT\r\n").find("+OK 0")) << c.what;
            RawClient send(smtp);
            EXPECT_EQ("250 Ok\r\n", Deliver(send)) << c.what;
            EXPECT_EQ(0u, send.Command("QUIT\r\n").find("221")) << c.what;
        });
        EXPECT_EQ(0, sim.ConnectionsAccepted()) << c.what;
    }
}

TEST_F(TransparentTest, NoMainWindowMeansNoWait)
{
    Mode(true, true, false);
    // Both triggers are on, so only the missing window can explain that the call returns.
    CTransparent::SetMainWindow(nullptr);
    std::atomic<bool> done{false};
    std::thread trigger([&] {
        CTransparent().OnPop3Login();
        done = true;
    });
    // Nothing pumps events here: a call that waited for a transfer would hang the join.
    trigger.join();
    EXPECT_TRUE(done.load());
    EXPECT_EQ(0, sim.ConnectionsAccepted());
}
