// The gateway session against the gateway simulator: logins and refusals, the status line,
// the host lookup, the time-outs, every fault the simulator can inject, the session log, and
// the end-of-session notices (a real UDP listener and the broadcast recorder).
#include "kelvo/transfer/ipglue.h"

#include "kelvo/core/blockingsocketexception.h"
#include "kelvo/core/bzip.h"
#include "kelvo/core/init.h"
#include "kelvo/core/latin1.h"
#include "kelvo/transfer/gatewayprotocol.h"
#include "kelvo/transfer/statusnotifier.h"
#include "kelvo/transfer/tests/gateway_fixture.h"
#include "kelvo/transfer/uploadbatch.h"
#include "platform/gui/messageboxscript.h"
#include "platform/ipc/broadcastrecorder.h"
#include "testkit/gateway/gatewaysimulator.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using gatewaytest::Text;
using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using kelvo::testkit::GatewaySimulator;
using kelvo::testkit::SimFaults;

namespace {

// A UDP socket on a free loopback port that collects datagrams.
class UdpListener {
public:
    // With port 0 the system picks a free port. If binding fails, m_fd stays -1 while m_port still
    // holds a number, so test IsOpen() before using Port().
    explicit UdpListener(int port = 0)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        socklen_t len = sizeof a;
        // getsockname overwrites the address with the one really bound, which is how m_port below
        // learns the number chosen for port 0. It has to follow bind.
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        m_port = ntohs(a.sin_port);
    }
    ~UdpListener()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    bool IsOpen() const { return m_fd >= 0; }
    int Port() const { return m_port; }
    // The next datagram, or "" after timeoutMs.
    std::string Receive(int timeoutMs = 2000)
    {
        // recv alone would block for good when no notice comes; poll limits the wait. An empty
        // datagram gives "" just as a time-out does, and one longer than the 64-byte buffer is
        // cut.
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0)
            return std::string();
        char buf[64];
        ssize_t n = recv(m_fd, buf, sizeof buf, 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }

private:
    int m_fd = -1;
    int m_port = 0;
};

// Saves gateway settings that lead to the simulator, then lets each test build its own CIPGlue.
// Tests that need other settings call Configure again before they build the session.
class Session : public gatewaytest::GatewayTest {
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp returns from that function alone; the macro makes
        // this one return too, so no settings are saved on a half-built fixture.
        ASSERT_NO_FATAL_FAILURE(GatewayTest::SetUp());
        Configure([](CRegistry& reg) { (void)reg; });
    }

    // Default settings point the gateway at the simulator; change tweaks them further.
    template <typename Change>
    void Configure(Change change)
    {
        CRegistry reg;
        SetGateway(reg);
        // Type 1 lets xfer_timeout take effect; type 0 would give 3600 seconds whatever the
        // setting says (see TimeOutsFollowTheConnectionType).
        reg.Connection.type = 1;
        // Runs after the defaults are set and before the saves, so a value set by change wins and
        // is the one stored.
        change(reg);
        reg.SaveGateway();
        reg.SaveConnection();
        reg.SaveMail();
    }

    std::string LogPath() { return CInit().GetAppLogPath(); }
};

}  // namespace

TEST_F(Session, LoginReadsTheStatusLine)
{
    sim.AddMail("bob", "M1", "hello");
    CIPGlue s(nullptr, false);
    s.Connect();
    ASSERT_TRUE(s.LoginMain());
    // The simulator ends its lines with CR LF: only the LF goes.
    EXPECT_EQ("chk 0 0 1 0 0\r", s.GetLastServerMessage());
    CGatewayStatus st;
    EXPECT_EQ(5, CGatewayProtocol::ParseStatusLine(s.GetLastServerMessage(), st));
    EXPECT_EQ(1, st.mailWaiting);
    // The last two fields follow the settings: 1 is Connection.type as Configure saved it, 0 the
    // concurrency flag.
    EXPECT_EQ("login bob pw 2.34 1 0", sim.Commands().back());

    // A second login on the same connection: a local user's identity, then the main one with
    // the web-browsing code.
    sim.AddAccount("ann", "pa");
    EXPECT_TRUE(s.LoginUser("ann", "pa"));
    EXPECT_TRUE(s.LoginMainWithCode(CGatewayProtocol::WebBrowsingCode));
    // The code takes the place of the connection type for this login: 99 where the first login
    // sent 1.
    EXPECT_EQ("login bob pw 2.34 99 0", sim.Commands().back());
    // Three logins, one connection: none of the login methods reconnects.
    EXPECT_EQ(1, sim.ConnectionsAccepted());
}

TEST_F(Session, ConcurrencyFlagAndConnectionCodeTravel)
{
    Configure([](CRegistry& r) {
        // Both values differ from those in LoginReadsTheStatusLine, so the line must end in "7 1"
        // instead of "1 0"; fixed values in the login line would fail here.
        r.Mail.concurrency = true;
        r.Connection.type = 7;
    });
    CIPGlue s(nullptr, false);
    s.Connect();
    ASSERT_TRUE(s.LoginMain());
    EXPECT_EQ("login bob pw 2.34 7 1", sim.Commands().back());
}

TEST_F(Session, RefusedLogins)
{
    struct Case {
        const char* what;
        std::string password;
        SimFaults faults;
        std::string message;
    } cases[3];
    // No fault is needed here: the simulator itself refuses a password that is not the account's.
    // The other two cases send the right password and have the refusal injected.
    cases[0] = {"wrong password", "nope", {}, "ERROR invalid login\r"};
    cases[1].what = "every login refused";
    cases[1].password = "pw";
    // "ERROR" stands in the middle of the line, so a check of the first word alone would miss this
    // refusal.
    cases[1].faults.refuseLogin = "Account ERROR: expired";
    cases[1].message = "Account ERROR: expired\r";
    cases[2].what = "refused for this user only";
    cases[2].password = "pw";
    cases[2].faults.refuseLogin = "ERROR suspended";
    cases[2].faults.refuseUser = "bob";
    cases[2].message = "ERROR suspended\r";
    for (const Case& c : cases) {
        Configure([&](CRegistry& r) { r.Gateway.password = c.password; });
        sim.SetFaults(c.faults);
        CIPGlue s(nullptr, false);
        std::string message;
        // A refusal comes back as false plus the gateway's own line, CR included, not as an
        // exception, and the connection stays open.
        EXPECT_FALSE(s.TryConnectAndLogin(message)) << c.what;
        EXPECT_EQ(c.message, message) << c.what;
        EXPECT_EQ(c.message, s.GetLastServerMessage()) << c.what;
        EXPECT_TRUE(s.IsConnected()) << c.what << ": a refusal is no connection failure";
    }
    sim.SetFaults({});
}

TEST_F(Session, LowerCaseErrorIsNoRefusal)
{
    SimFaults f;
    f.refuseLogin = "error: this is only a greeting";
    f.refuseUser = "nobody";
    sim.SetFaults(f);  // the fault is for another user; bob gets the status line
    CIPGlue s(nullptr, false);
    s.Connect();
    EXPECT_TRUE(s.LoginMain());
    // The fault now hits bob on the connection already open. The injected text replaces the status
    // line, yet LoginMain returns true and keeps the text as the last server message.
    f.refuseUser = "bob";
    sim.SetFaults(f);
    EXPECT_TRUE(s.LoginMain()) << "only the upper-case word refuses";
    EXPECT_EQ("error: this is only a greeting\r", s.GetLastServerMessage());
}

// User and password travel between blanks on one line: "bob smith" would shift the fields after
// it, and "pw\r\nxsvrrst" would end the login line early and send the rest as a command of its
// own.
TEST_F(Session, CredentialsThatWouldBreakTheLoginLineNeverLeave)
{
    struct Case {
        std::string user, password;
    } cases[] = {{"bob smith", "pw"}, {"bob", "pw\r\nxsvrrst"}, {"bob", "p w"}, {"bob\n", "pw"}};
    for (const Case& c : cases) {
        Configure([&](CRegistry& r) {
            r.Gateway.username = FromLatin1(c.user);
            r.Gateway.password = FromLatin1(c.password);
        });
        CIPGlue s(nullptr, false);
        std::string message;
        EXPECT_FALSE(s.TryConnectAndLogin(message));
        EXPECT_NE(std::string::npos, message.find("blank or a line break")) << message;
    }
    EXPECT_EQ(0, sim.ConnectionsAccepted()) << "refused before connecting";

    // A local user's identity is checked the same way on an open connection.
    Configure([](CRegistry&) {});
    CIPGlue s(nullptr, false);
    s.Connect();
    EXPECT_FALSE(s.LoginUser("ann", "a\r\nb"));
    // The gateway sent no such line: LoginUser puts its own "ERROR" text where a server's refusal
    // would be, so callers read both the same way.
    EXPECT_NE(std::string::npos, s.GetLastServerMessage().find("ERROR"));
    // A TCP connect can return before the other side has accepted, so the count is waited for and
    // not read at once.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsAccepted() == 1; }, 30000));
    EXPECT_TRUE(sim.Commands().empty());
}

TEST_F(Session, HostComesFromTheHostTableOrTheBuiltInHost)
{
    // An unknown key yields the built-in host, which serves as the expected value below without
    // being spelled out in the test.
    const std::string builtIn = CInit().GetHost("no-such-key");
    EXPECT_FALSE(builtIn.empty());
    struct Case {
        const char* gateway;
        std::string host;
    } cases[] = {{"sim", "127.0.0.1"}, {"127.0.0.1", builtIn}, {"other", builtIn}};
    for (const Case& c : cases) {
        Configure([&](CRegistry& r) { r.Gateway.gateway = c.gateway; });
        CIPGlue s(nullptr, false);
        EXPECT_EQ(c.host, s.GatewayHost()) << c.gateway;
    }
}

TEST_F(Session, ConnectFailuresReachTheCaller)
{
    // A port bound but never listened on: the connection is refused, and no other test's
    // listener can take the port while this one holds it.
    int closedPort = 0;
    // The holder keeps the port bound until it is closed after the loop; closing it sooner would
    // free the number for another process to listen on.
    int holder = kelvo::test::HoldLoopbackPort(false, closedPort);
    ASSERT_GE(holder, 0);
    struct Case {
        const char* what;
        int port;
        bool useIfOpen;
        const char* text;
    } cases[] = {
        {"refused", closedPort, false, "Connect error"},
        {"refused twice with use-if-open", closedPort, true, "Connect error"},
        {"port out of range", 70000, false, "Invalid gateway port 70000"},
    };
    for (const Case& c : cases) {
        Configure([&](CRegistry& r) {
            r.Gateway.xport = c.port;
            r.Connection.useifopen = c.useIfOpen;
        });
        CIPGlue s(nullptr, false);
        try {
            s.Connect();
            ADD_FAILURE() << c.what << ": connected";
        } catch (CBlockingSocketException* e) {
            // Position 0 means the text must begin with the expected words; whatever follows them
            // is left open.
            EXPECT_EQ(0u, Text(e).find(c.text)) << c.what;
        }
    }
    close(holder);
}

TEST_F(Session, OpenLinkIsUsedBeforeAnyDial)
{
    // A dial-up entry is configured, but the gateway is reachable straight away.
    Configure([](CRegistry& r) {
        r.Connection.useifopen = true;
        r.Connection.connection = "Iridium";
    });
    CIPGlue s(nullptr, false);
    // PrepareLink leaves the session connected when the gateway answers, so the login follows
    // without a call to Connect.
    EXPECT_TRUE(s.PrepareLink());
    EXPECT_TRUE(s.IsConnected());
    EXPECT_TRUE(s.LoginMain());
}

TEST_F(Session, TimeOutsFollowTheConnectionType)
{
    struct Case {
        int type, xfer, expected;
    } cases[] = {{0, 60, 3600}, {0, 2, 3600}, {1, 2, 2}, {5, 45, 45}};
    for (const Case& c : cases) {
        Configure([&](CRegistry& r) {
            r.Connection.type = c.type;
            r.Gateway.xfer_timeout = c.xfer;
        });
        CIPGlue s(nullptr, false);
        EXPECT_EQ(c.expected, s.IoTimeout());
    }
}

TEST_F(Session, StalledGatewayTimesOutAndClosesTheSession)
{
    // One second against a stall of 30: the session has to give up long before the simulator
    // answers.
    Configure([](CRegistry& r) { r.Gateway.xfer_timeout = 1; });
    SimFaults f;
    f.stallCommand = "login";
    f.stallMs = 30000;
    sim.SetFaults(f);
    CIPGlue s(nullptr, false);
    s.Connect();
    auto start = std::chrono::steady_clock::now();
    try {
        s.LoginMain();
        ADD_FAILURE() << "no time-out";
    } catch (CBlockingSocketException* e) {
        EXPECT_EQ("Receive timeout error", Text(e));
    }
    // 15 seconds leaves a slow machine ample room over the 1-second time-out, yet is half the
    // stall, so a login that simply waited for the answer would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_FALSE(s.IsConnected()) << "closed before the caller saw the failure";
    std::string message;
    // On a closed session TrySendBye returns false with a text of its own and throws nothing, so
    // it can be called after any failure.
    EXPECT_FALSE(s.TrySendBye(message));
    EXPECT_EQ("No connection to the gateway error", message);
}

TEST_F(Session, OverlongReplyLinesAreCutToTheirRoom)
{
    SimFaults f;
    f.longLineCommand = "xsend";
    f.longLineLength = 700;  // longer than the 511-byte room of the first "xsend" line
    sim.SetFaults(f);
    CIPGlue s(nullptr, false);
    s.Connect();
    ASSERT_TRUE(s.LoginMain());

    WriteFile(TempPath("A.Mail"), "hello");
    std::FILE* batch = std::fopen(TempPath("client.x").c_str(), "wb");
    ASSERT_TRUE(CUploadBatch::AppendMail(batch, TempPath("A.Mail"), "A.Mail"));
    // Closing writes out what stdio still buffers; compressing the file before that could pack a
    // batch with its end missing.
    std::fclose(batch);
    ASSERT_TRUE(CBZip().CompressFile(FromLatin1(TempPath("client.x")), FromLatin1(TempPath("client.x.bz2"))));
    std::string packed = ReadFile(TempPath("client.x.bz2"));
    // The command announces the compressed size and exactly that many bytes follow; the gateway's
    // two reply lines come after them.
    s.WriteText(CGatewayProtocol::XsendCommand("client.x.bz2", static_cast<long>(packed.size()), false));
    s.Write(packed.data(), static_cast<int>(packed.size()));
    std::string first = s.ReadLine(CGatewayProtocol::XsendFirstReplyRoom);
    // A room of 511 yields at most 510 characters of the 700, and the start that is left is enough
    // to recognise the acceptance.
    EXPECT_EQ(510u, first.size());
    EXPECT_TRUE(CGatewayProtocol::IsUploadAccepted(first));
    // The rest of the long line is gone; the next read is the second line.
    EXPECT_EQ(0u, s.ReadLine(CGatewayProtocol::XsendSecondReplyRoom).find("Batch of "));

    // A line that does not fit the socket's read-ahead buffer cannot be read at all.
    f.longLineCommand = "login";
    // The 700-byte line was cut and the session went on; this one raises an exception and closes
    // the session, as a time-out does.
    f.longLineLength = 1500;
    sim.SetFaults(f);
    try {
        s.LoginMain();
        ADD_FAILURE() << "a 1,500-byte line was read";
    } catch (CBlockingSocketException* e) {
        EXPECT_EQ("ReadHeaderLine error", Text(e));
    }
    EXPECT_FALSE(s.IsConnected());
}

namespace {

// Builds client.x and client.x.bz2 with one mail of the given size; returns the compressed bytes.
std::string MakeBatch(size_t mailSize)
{
    std::string mail;
    for (size_t i = 0; mail.size() < mailSize; ++i)
        mail += std::to_string(i * 7919) + " ";  // poorly compressible enough to need many bytes
    // The loop stops at or just past mailSize, often inside a number; this trims the mail to the
    // exact size.
    mail.resize(mailSize);
    WriteFile(TempPath("A.Mail"), mail);
    std::FILE* batch = std::fopen(TempPath("client.x").c_str(), "wb");
    EXPECT_TRUE(CUploadBatch::AppendMail(batch, TempPath("A.Mail"), "A.Mail"));
    std::fclose(batch);
    EXPECT_TRUE(CBZip().CompressFile(FromLatin1(TempPath("client.x")), FromLatin1(TempPath("client.x.bz2"))));
    return ReadFile(TempPath("client.x.bz2"));
}

// Logs in and parses the reply into a status. It uses EXPECT because ASSERT cannot be used in a
// function that returns a value, so after a failed login the caller still gets a status to
// compare.
CGatewayStatus LoginStatus(CIPGlue& s)
{
    CGatewayStatus st;
    EXPECT_TRUE(s.LoginMain());
    CGatewayProtocol::ParseStatusLine(s.GetLastServerMessage(), st);
    return st;
}

}  // namespace

TEST_F(Session, UploadDroppedMidwayResumesFromTheHeldOffset)
{
    std::string packed = MakeBatch(40000);
    // Makes sure the drop after 1000 bytes falls well inside the file, with more than 1000 bytes
    // still to send.
    ASSERT_GT(packed.size(), 2000u);
    SimFaults f;
    f.dropUploadAfter = 1000;
    sim.SetFaults(f);
    {
        CIPGlue s(nullptr, false);
        s.Connect();
        EXPECT_EQ(0, LoginStatus(s).uploadOffset);
        // The break may surface while writing or only when the reply is read, depending on timing,
        // so all three calls stand inside the try.
        try {
            s.WriteText(CGatewayProtocol::XsendCommand("client.x.bz2", static_cast<long>(packed.size()), false));
            s.Write(packed.data(), static_cast<int>(packed.size()));
            s.ReadLine(CGatewayProtocol::XsendFirstReplyRoom);
            ADD_FAILURE() << "the upload went through";
        } catch (CBlockingSocketException* e) {
            // The exception is thrown as a pointer, so the handler has to free it.
            delete e;
        }
        EXPECT_FALSE(s.IsConnected());
    }
    CIPGlue s(nullptr, false);
    s.Connect();
    CGatewayStatus st = LoginStatus(s);
    ASSERT_EQ(1000, st.uploadOffset);
    long rest = static_cast<long>(packed.size()) - st.uploadOffset;
    // The size announced is that of the remainder, not of the file, and true marks a continuation:
    // a 15,000-byte file would be announced as 14,000. The fault is still set, so the test counts
    // on the simulator dropping just one upload.
    s.WriteText(CGatewayProtocol::XsendCommand("client.x.bz2", rest, true));
    s.Write(packed.data() + st.uploadOffset, static_cast<int>(rest));
    EXPECT_TRUE(CGatewayProtocol::IsUploadAccepted(s.ReadLine(CGatewayProtocol::XsendFirstReplyRoom)));
    s.ReadLine(CGatewayProtocol::XsendSecondReplyRoom);
    ASSERT_EQ(1u, sim.Uploads().size());
    // The simulator's unpacked mail equals the original, so the two parts met exactly at byte
    // 1000; a byte lost or doubled there would spoil the compressed data.
    EXPECT_EQ(ReadFile(TempPath("A.Mail")), sim.Uploads()[0].data);
}

TEST_F(Session, WholeUploadWithLostReplyIsKnownByItsChecksum)
{
    std::string packed = MakeBatch(3000);
    SimFaults f;
    f.closeBeforeUploadReply = true;
    sim.SetFaults(f);
    {
        CIPGlue s(nullptr, false);
        s.Connect();
        LoginStatus(s);
        s.WriteText(CGatewayProtocol::XsendCommand("client.x.bz2", static_cast<long>(packed.size()), false));
        s.Write(packed.data(), static_cast<int>(packed.size()));
        try {
            s.ReadLine(CGatewayProtocol::XsendFirstReplyRoom);
            ADD_FAILURE() << "a reply came";
        } catch (CBlockingSocketException* e) {
            EXPECT_EQ("ReadHeaderLine error", Text(e));
        }
    }
    CIPGlue s(nullptr, false);
    s.Connect();
    CGatewayStatus st = LoginStatus(s);
    // A batch held whole shows as offset 0 with a checksum, where the broken one above showed
    // offset 1000. Judging by the offset alone, a client would send the whole batch again.
    EXPECT_EQ(0, st.uploadOffset);
    EXPECT_NE(0, st.uploadChecksum);
    // The client's checksum of its compressed batch file is the gateway's number.
    EXPECT_EQ(CGatewayProtocol::Checksum(TempPath("client.x.bz2")), st.uploadChecksum);
}

TEST_F(Session, DownloadDroppedMidwayContinuesWhereTheFileEnds)
{
    std::string big;
    for (int i = 0; big.size() < 30000; ++i)
        big += std::to_string(i * 104729) + "\r\n";
    sim.AddMail("bob", "M1", big);
    sim.AddMail("bob", "M2", "short one\r\n");
    SimFaults f;
    f.dropDownloadAfter = 700;
    sim.SetFaults(f);
    std::string S = TempPath("bob.server.x.bz2");
    // Requests the download from byte held on, appends what arrives to S and returns the third
    // word of the reply: the number of mails for a new download, -1 for a continued one.
    auto receive = [&](CIPGlue& s, long held) {
        s.WriteText(CGatewayProtocol::XgetCommand(held));
        std::string reply = s.ReadLine(CGatewayProtocol::LoginReplyRoom);
        // The second reply line has to be read before the raw bytes, or it would end up at the
        // front of the downloaded data.
        s.ReadLine(CGatewayProtocol::LoginReplyRoom);
        long bytes = 0;
        EXPECT_TRUE(CGatewayProtocol::ParseNumber(CGatewayProtocol::Word(reply, 1), bytes));
        std::string data(static_cast<size_t>(bytes), '\0');
        int got = 0;
        while (got < bytes) {
            // Asks for no more than the announced bytes still missing, so the read cannot run into
            // whatever the gateway sends next.
            int n = s.ReadResponse(&data[static_cast<size_t>(got)],
                                   std::min<int>(CGatewayProtocol::RawPiece, static_cast<int>(bytes) - got));
            if (n == 0)
                break;  // the gateway closed
            got += n;
        }
        // Append mode joins the second part to the 700 bytes already on disk. Only the bytes
        // received are written, not the whole buffer, which has the announced size.
        std::FILE* out = std::fopen(S.c_str(), "ab");
        std::fwrite(data.data(), 1, static_cast<size_t>(got), out);
        std::fclose(out);
        return CGatewayProtocol::Word(reply, 2);
    };
    {
        CIPGlue s(nullptr, false);
        s.Connect();
        EXPECT_EQ(2, LoginStatus(s).mailWaiting);
        EXPECT_EQ("2", receive(s, 0));
    }
    struct stat st;
    ASSERT_EQ(0, stat(S.c_str(), &st));
    EXPECT_EQ(700, st.st_size);

    CIPGlue s(nullptr, false);
    s.Connect();
    // The broken download was not acknowledged, so the gateway still holds it and says so in the
    // status line.
    EXPECT_NE(0, LoginStatus(s).pendingDownload);
    EXPECT_EQ("-1", receive(s, 700));
    ASSERT_TRUE(CBZip().DecompressFile(FromLatin1(S), FromLatin1(TempPath("bob.server.x"))));
    // The unpacked file lists each mail as name and size, then a blank line, then the bodies end
    // to end. "short one\r\n" is 9 + 2 = 11 bytes, hence "M2 11".
    EXPECT_EQ("M1 " + std::to_string(big.size()) + "\nM2 11\n\n" + big + "short one\r\n",
              ReadFile(TempPath("bob.server.x")));
    // The checksum is taken over the compressed file as joined from both parts, not over the
    // unpacked one.
    EXPECT_EQ(sim.PendingDownloadChecksum("bob"), CGatewayProtocol::Checksum(S));
    s.WriteText(CGatewayProtocol::AckCommand());
    s.SendBye();
    // The simulator handles the acknowledgement in its own time, so the test waits for both mails
    // to count as delivered.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.Delivered("bob").size() == 2; }, 30000));
}

TEST_F(Session, ByeEndsTheConversation)
{
    CIPGlue s(nullptr, false);
    std::string message;
    ASSERT_TRUE(s.TryConnectAndLogin(message)) << message;
    EXPECT_TRUE(s.TrySendBye(message));
    // Waiting for the connection to end first ensures that BYE has arrived by the time the command
    // list is read.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 30000));
    EXPECT_EQ("BYE", sim.Commands().back());
}

TEST_F(Session, SessionLogLines)
{
    // False as the second constructor argument must keep this line and append to it; true, further
    // down, empties the file.
    WriteFile(LogPath(), "earlier run\n");
    {
        CIPGlue s(nullptr, false);
        ASSERT_TRUE(s.IsLogOpen());
        s.Log("Attempt 1 of 1");
        // The second argument replaces "CMail" as the name in front of the line. The number in
        // brackets is 0 because this session is not connected.
        s.Log("00:Opening port...", "CIPGlue");
    }
    std::string log = ReadFile(LogPath());
    EXPECT_TRUE(std::regex_match(log, std::regex("earlier run\n"
                                                 "CMail\\[0\\] \\d\\d:\\d\\d:\\d\\d Attempt 1 of 1\n"
                                                 "CIPGlue\\[0\\] \\d\\d:\\d\\d:\\d\\d 00:Opening port...\n")))
        << log;

    // The socket number shows once connected; a fresh log starts empty.
    CIPGlue fresh(nullptr, true);
    EXPECT_EQ("", ReadFile(LogPath()));
    CIPGlue other(nullptr, false);
    // Only this session connects, so its line carries a socket number from 1 up while the other's
    // still shows 0. Both write to one file, and their lines must appear in the order of the
    // calls.
    fresh.Connect();
    fresh.Log("one");
    other.Log("two");
    log = ReadFile(LogPath());
    EXPECT_TRUE(std::regex_match(log, std::regex("CMail\\[[1-9]\\d*\\] \\S+ one\nCMail\\[0\\] \\S+ two\n"))) << log;
}

TEST_F(Session, LogThatCannotBeOpenedIsReportedOnce)
{
    mkdir(LogPath().c_str(), 0700);  // a folder where the log file should be
    // The box is scripted before the session is built, because the log is opened during
    // construction.
    MessageBoxScript::Expect("Failed to create application log.", wxOK);
    CIPGlue s(nullptr, false);
    EXPECT_FALSE(s.IsLogOpen());
    s.Log("goes nowhere");
    std::string message;
    EXPECT_TRUE(s.TryConnectAndLogin(message)) << "the session works without its log";
}

TEST_F(Session, EndOfEverySessionIsAnnounced)
{
    UdpListener udp;
    ASSERT_TRUE(udp.IsOpen());
    ASSERT_TRUE(CStatusNotifier::Open(udp.Port()));
    platform::ipc::BroadcastRecorder rec;
    {
        // A session that did not even connect still announces its end when it is destroyed.
        CIPGlue neverConnected(nullptr, false);
    }
    // The notice is the number 2 in four bytes, lowest first. The length has to be given, since a
    // string built from the literal alone would stop at the first zero byte.
    EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), udp.Receive());
    {
        CIPGlue s(nullptr, false);
        std::string message;
        ASSERT_TRUE(s.TryConnectAndLogin(message));
        s.SendBye();
    }
    EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), udp.Receive());
    auto all = rec.Messages();
    // Two sessions, two broadcasts: SendBye adds none of its own, so the announcement belongs to
    // the end of the object, not of the conversation.
    ASSERT_EQ(2u, all.size());
    for (const auto& m : all) {
        EXPECT_EQ(RegisterWindowMessageA("KELVO_BCASE_MESSAGE"), m.msg);
        EXPECT_EQ(2u, m.wParam);
        EXPECT_EQ(0, m.lParam);
        EXPECT_EQ(BSF_IGNORECURRENTTASK, m.flags);
    }

    // Without the notifier (no main window) only the broadcast goes out.
    CStatusNotifier::Close();
    {
        CIPGlue s(nullptr, false);
    }
    // The wait is short because nothing is expected; each run spends the full 200 ms here.
    EXPECT_EQ("", udp.Receive(200));
    EXPECT_EQ(3u, rec.Messages().size());
}

TEST_F(Session, NoticeGoesToPort3021)
{
    UdpListener udp(CStatusNotifier::NoticePort);
    // The number is fixed, so another program may hold it; that says nothing about the notifier,
    // and the test is skipped, not failed.
    if (!udp.IsOpen())
        GTEST_SKIP() << "port 3021 is taken on this machine";
    ASSERT_TRUE(CStatusNotifier::Open());
    // Announce needs no session object. The start of a dial goes out as 1, the end of a session
    // below as 2.
    CIPGlue::Announce(CStatusNotifier::DialStarting);
    EXPECT_EQ(std::string("\x01\x00\x00\x00", 4), udp.Receive());
    {
        CIPGlue s(nullptr, false);
    }
    EXPECT_EQ(std::string("\x02\x00\x00\x00", 4), udp.Receive());
}
