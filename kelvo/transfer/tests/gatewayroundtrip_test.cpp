// A mail's round trip through the gateway simulator, as a user tries the program without the
// service: a mail client sends through the local SMTP server to addresses of accounts the
// gateway holds, a transfer carries it up and brings the copy for the station's own account
// back, and real mail clients collect it from the local POP3 server, the sub-account logging
// in as user+name.
#include "transfer_fixture.h"

#include "kelvo/transfer/mailregular.h"

#include <wx/init.h>

#include <functional>

using namespace transfertest;

namespace {

wxInitializer g_wx;  // the local servers are the toolkit's threads

class GatewayRoundTrip : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        station.AddSubAccount("bob", "crew", "pw111");
        sim.AddAccount("carol", "sea");  // a user of the service, not of this station
        smtpPort = StartSmtp();
        popPort = StartPop3();
    }

    std::string Must(const std::string& command)
    {
        std::string out;
        EXPECT_EQ(0, mailtest::Run(command, &out)) << command << "\n" << out;
        return out;
    }

    void RoundTrip(const std::function<bool()>& attempt);

    std::string smtpPort, popPort;
};

}  // namespace

// Both protocols: the batch one (the default) and the per-message one.
TEST_F(GatewayRoundTrip, MailToTheStationsOwnAccountComesBackToRealClients)
{
    RoundTrip([this] { return Attempt(); });
}

TEST_F(GatewayRoundTrip, MailComesBackThroughThePerMessageProtocolToo)
{
    RoundTrip([this] { return AttemptWith<CMailRegular>(nullptr, false); });
}

void GatewayRoundTrip::RoundTrip(const std::function<bool()>& attempt)
{
    // The mail domain here is ship.example: mail to it stays on board, so the user writes to
    // another domain; the gateway serves its accounts at any domain.
    const std::string message =
        "From: bob@ship.example\r\nTo: Bob <bob@sim.example>, Crew <bob+crew@sim.example>\r\n"
        "Cc: carol@ship.example, nobody@far.example\r\nSubject: round trip\r\n\r\n"
        "out and back\r\n";
    WriteFile(TempPath("message.eml"), message);
    Must("swaks --silent 2 --server 127.0.0.1 --port " + smtpPort +
         " --helo deck --from bob@ship.example"
         " --to bob@sim.example,bob+crew@sim.example,carol@ship.example,nobody@far.example"
         " --data " + TempPath("message.eml"));
    ASSERT_EQ(1u, mailtest::MailFiles(station.Outbox()).size());

    // Up and back in one transfer: the upload leaves one copy for bob's account and one for
    // carol's, nothing for an address without an account; the login that receives for bob is
    // the account's next, and brings his copy, for him and for his sub-account.
    ASSERT_TRUE(attempt());
    EXPECT_TRUE(mailtest::MailFiles(station.Outbox()).empty());
    ASSERT_EQ(1u, sim.Uploads().size());
    EXPECT_TRUE(sim.Arriving("bob").empty());
    ASSERT_EQ(1u, sim.Delivered("bob").size());
    ASSERT_EQ(1u, sim.Arriving("carol").size());
    EXPECT_EQ(1u, mailtest::MailFiles(station.Mailbox("bob")).size());
    EXPECT_EQ(1u, mailtest::MailFiles(station.Mailbox("bob") + "/crew").size());

    // mpop collects bob's copy.
    Must("mpop --host=127.0.0.1 --port=" + popPort +
         " --auth=user --user=bob --passwordeval='echo builder' --tls=off --keep=off"
         " --received-header=off --timeout=20 --uidls-file=" + TempPath("uidls") +
         " --delivery=mbox," + TempPath("mbox"));
    std::string mbox = ReadFile(TempPath("mbox"));
    EXPECT_NE(std::string::npos, mbox.find("\nSubject: round trip\n")) << mbox;
    EXPECT_NE(std::string::npos, mbox.find("\n\nout and back\n")) << mbox;
    EXPECT_NE(std::string::npos, mbox.find("Return-Path: <bob@ship.example>\n")) << mbox;
    EXPECT_EQ(std::string::npos, mbox.find("Forward-Path")) << "the gateway's envelope stays behind";
    EXPECT_TRUE(mailtest::MailFiles(station.Mailbox("bob")).empty()) << "collected without keep";

    // fetchmail collects the sub-account's copy, logging in as bob+crew.
    Must(mailtest::FetchmailCommand(popPort, "bob+crew", "pw111", TempPath("fetched")));
    std::string fetched = ReadFile(TempPath("fetched"));
    EXPECT_NE(std::string::npos, fetched.find("\nSubject: round trip\n")) << fetched;
    EXPECT_NE(std::string::npos, fetched.find("\n\nout and back\n")) << fetched;

    // carol's copy is hers: it waits for her next session, as the service holds it.
    const std::string forCarol = sim.Arriving("carol")[0].data;
    EXPECT_EQ(0u, forCarol.find("Return-Path: <bob@ship.example>\r\n")) << forCarol;
    EXPECT_NE(std::string::npos, forCarol.find("\r\n\r\nout and back\r\n")) << forCarol;
}
