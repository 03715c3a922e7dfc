// What both transfer protocols share: the checksum, the recipients a received message has at
// this station and where it is delivered, the users a receive logs in as, "Net.Ini" from the
// gateway, a refused login and a cancel.
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/mime.h"
#include "transfer_fixture.h"

#include <wx/init.h>

namespace {

wxInitializer g_wx;

using namespace transfertest;
using mailtest::MailFiles;

class Session : public TransferTest {};

TEST_F(Session, Checksum)
{
    struct {
        std::string bytes;
        int32_t sum;
    } cases[] = {
        {"", 0},
        {"abc", 294},
        {std::string(257, '\xFF'), 65535},
        {std::string(258, '\xFF'), 255},
        {std::string(70000, '\xFF'), 24480},
    };
    for (const auto& c : cases) {
        WriteFile(TempPath("sum"), c.bytes);
        EXPECT_EQ(c.sum, CMail::Checksum(TempPath("sum"))) << c.bytes.size();
    }
    EXPECT_EQ(0, CMail::Checksum(TempPath("missing")));
    EXPECT_EQ(-1, CMail::FileLength(TempPath("missing")));
}

TEST_F(Session, RecipientsOfAReceivedMessage)
{
    using Found = std::vector<std::string>;
    std::string others;
    for (int i = 0; i < 200; ++i)
        others += " crew" + std::to_string(i) + "@far.example";
    struct {
        const char* what;
        std::string header;
        Found found;
    } cases[] = {
        {"a sub-account in brackets, another user on the continuation line",
         "To: Someone <other@far.example>, Kid <BOB+Ship@Ship.Example>\r\n alice@ship.example\r\n",
         {"bob+ship"}},
        {"named twice, taken once", "To: bob@ship.example\r\ncc: Bob <bob@ship.example>\r\n",
         {"bob"}},
        {"a longer name is another user", "To: bobby@ship.example, x <bob+files@ship.example>\r\n",
         {"bob+files"}},
        {"no address of bob", "To: alice@ship.example\r\n", {}},
        {"only the header counts", "Subject: x\r\n\r\nTo: bob@ship.example\r\n", {}},
        {"the 201st address is not examined", "To:" + others + " bob@ship.example\r\n", {}},
        {"the 200th address is", "To:" + others.substr(others.find(" crew1@")) + " bob@ship.example\r\n",
         {"bob"}},
        // Lists as mail clients write them: every address counts, none takes its separator.
        {"\", \" list", "To: bob@x, bob+crew@x\r\n", {"bob", "bob+crew"}},
        {"\",\" list", "To: bob@x,bob+crew@x,alice@x,bob+files@x\r\n", {"bob", "bob+crew", "bob+files"}},
        {"\";\" list", "To: bob+crew@x; bob@x;bob+files@x\r\n", {"bob+crew", "bob", "bob+files"}},
        {"tab after the comma", "To: alice@x,\tbob@x\r\n", {"bob"}},
        {"folded after the comma", "To: alice@x,\r\n bob+crew@x,\r\n\tbob@x\r\n", {"bob+crew", "bob"}},
        {"To: then Cc:", "To: bob@x\r\nCc: bob+crew@x\r\n", {"bob", "bob+crew"}},
        {"brackets then a plain address", "To: Bob <bob@x>,bob+crew@x\r\n", {"bob", "bob+crew"}},
        {"a plain address then brackets", "To: bob+crew@x,Bob <bob@x>\r\n", {"bob+crew", "bob"}},
        {"brackets without a blank", "To: <bob+crew@x>,<bob@x>;<alice@x>\r\n", {"bob+crew", "bob"}},
        {"a closed bracket before a plain address", "To: Deck <deck>, bob@x\r\n", {"bob"}},
        {"an unclosed bracket ends the scan", "To: Bob <bob@x, bob+crew@x\r\n", {}},
        {"\"@\" in a display name", "To: \"Bob @ sea\" <bob+crew@x>\r\n", {"bob+crew"}},
        {"no blank after the colon is no To: line", "To:bob@x\r\n", {}},
    };
    CMailPro session(nullptr, false);
    for (const auto& c : cases) {
        WriteFile(TempPath("m"), "From: joe@far.example\r\n" + c.header + "\r\nbody\r\n");
        Found found;
        for (const auto& r : session.FindRecipients(TempPath("m"), "bob"))
            found.push_back(r.first);
        EXPECT_EQ(c.found, found) << c.what;
    }
    // The domain comes without the separator that follows it.
    WriteFile(TempPath("m"), "To: bob@Ship.Example, bob+crew@x;\r\n\r\n");
    using Pairs = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ((Pairs{{"bob", "ship.example"}, {"bob+crew", "x"}}), session.FindRecipients(TempPath("m"), "bob"));
}

TEST_F(Session, DeliveryByRecipient)
{
    station.AddSubAccount("bob", "ship", "pw");
    std::string folder = TempPath("incoming");
    platform::MakeDirs(folder);
    CFileTransferAccount job;
    job.m_name = "files";
    job.SetFolder(folder);
    job.m_mask = "*.*";
    CFileTransferAccounts jobs;
    ASSERT_TRUE(jobs.Add(job));
    ASSERT_TRUE(jobs.Save());

    CMailPro session(nullptr, false);
    struct {
        const char* to;
        const char* mailbox;
    } cases[] = {
        {"bob+ship@ship.example", "bob/ship"},  // a sub-account: its own folder
        {"bob+deck@ship.example", "bob"},       // no sub-account: the owner's folder
        {"alice@ship.example", "bob"},          // nobody of bob's: bob himself
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "N" + std::to_string(++n);
        WriteFile(TempPath(name), Message("joe@far.example", c.to, name));
        EXPECT_TRUE(session.Deliver(TempPath(name), "bob", name));
        EXPECT_EQ(ReadFile(TempPath(name)), ReadFile(station.Mailbox(c.mailbox) + "/" + name + ".Mail")) << c.to;
    }
    // Delivering the same message again (a transfer stopped before it noted the delivery)
    // leaves one copy; another message of the same name gets a name of its own.
    EXPECT_TRUE(session.Deliver(TempPath("N3"), "bob", "N3"));
    WriteFile(TempPath("other"), Message("joe@far.example", "bob@ship.example", "other"));
    EXPECT_TRUE(session.Deliver(TempPath("other"), "bob", "N3"));
    EXPECT_EQ(3u, MailFiles(station.Mailbox("bob")).size());

    // A file-transfer address: the attachment goes into the job's folder, no mailbox.
    WriteFile(TempPath("report.txt"), "noon position 12N 45W\n");
    CMIME mime;
    std::string text = "From: office@far.example\r\nTo: bob+files@ship.example\r\nSubject: files\r\n" +
                       mime.AppendHeaders() + mime.AppendTextPart() + "see attached\r\n" +
                       mime.AppendAttachmentHeader("report.txt") +
                       mime.AppendFileBase64(TempPath("report.txt")) + mime.AppendEnd();
    WriteFile(TempPath("F"), text);
    EXPECT_TRUE(session.Deliver(TempPath("F"), "bob", "F"));
    EXPECT_EQ("noon position 12N 45W\n", ReadFile(folder + "/report.txt"));
    EXPECT_EQ(3u, MailFiles(station.Mailbox("bob")).size());

    // Two addresses of one list, as mail clients write them: a copy for each.
    WriteFile(TempPath("L"), Message("joe@far.example", "bob@ship.example, bob+ship@ship.example", "L"));
    EXPECT_TRUE(session.Deliver(TempPath("L"), "bob", "L"));
    EXPECT_EQ(ReadFile(TempPath("L")), ReadFile(station.Mailbox("bob") + "/L.Mail"));
    EXPECT_EQ(ReadFile(TempPath("L")), ReadFile(station.Mailbox("bob/ship") + "/L.Mail"));
}

TEST_F(Session, ReceiveSkipsOnlyPostmasterAndUpdatesNetIni)
{
    // Every other test has a user "Postmaster", which is skipped (it has no gateway account);
    // the same name in lower case is a user like any other.
    std::string passwords = ReadFile(station.spool + "/passwd.ini");
    size_t at = passwords.find("Postmaster=");
    ASSERT_NE(std::string::npos, at);
    passwords[at] = 'p';
    WriteFile(station.spool + "/passwd.ini", passwords);
    sim.AddAccount("postmaster", "post");
    const std::string netIni = "[HOSTS]\r\nsim=127.0.0.1\r\n; from the gateway\r\n";
    sim.SetNetIni(netIni);
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(1u, Commands("login postmaster").size());
    EXPECT_EQ(0u, Commands("login Postmaster").size());
    EXPECT_EQ(netIni, ReadFile(CInit::GetNetIniPath()));
    EXPECT_EQ(1u, Commands("xini").size()) << "later logins report the same checksum";
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(1u, Commands("xini").size());
}

TEST_F(Session, RefusedLoginIsExplained)
{
    Queue("A.Mail", "joe@far.example", "Subject: a\r\n\r\na\r\n");
    SimFaults f;
    f.refuseLogin = "ERROR account expired";
    sim.SetFaults(f);
    std::string error;
    EXPECT_FALSE(Attempt(&error));
    EXPECT_EQ("login refused (-1)", error);
    EXPECT_NE(std::string::npos, Log().find("ERROR account expired\r\n"));
    EXPECT_NE(std::string::npos, Log().find("An \"invalid login\" error usually occurs"));
    EXPECT_TRUE(Commands("xsend").empty());
    EXPECT_EQ(1u, MailFiles(station.Outbox()).size());
}

TEST_F(Session, CancelEndsTheTransfer)
{
    Queue("A.Mail", "joe@far.example", "Subject: a\r\n\r\na\r\n");
    CMailPro session(nullptr, false);
    session.Connect();
    session.Stop();
    session.SendOutgoing();  // stops before it logs in
    EXPECT_TRUE(Commands("login").empty());
    try {
        session.SendFile(station.Outbox() + "/A.Mail", 0);
        ADD_FAILURE() << "no cancel failure";
    } catch (CBlockingSocketException* e) {
        char text[4096];
        e->GetErrorMessage(text, sizeof text);
        delete e;
        EXPECT_NE(std::string::npos, std::string(text).find(CMail::CancelText));
    }
    EXPECT_FALSE(session.IsConnected());
}

}  // namespace
