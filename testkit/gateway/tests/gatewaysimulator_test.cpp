/*
 * Drives a simulator inside the test process over real loopback connections and checks both the
 * bytes it answers and the state it reports. Most tests use the Sim fixture, which starts a
 * simulator with the accounts bob and ann; they log in through a RawClient, send raw command lines
 * and read every reply in order, since an unread line would be taken for the next answer. Faults
 * are set before the exchange they are to hit. Where a command has no answer, the tests wait for
 * the state to change. The large bzip2 streams and the listening address are tested without the
 * fixture.
 */
#include "testkit/gateway/bzipbuffer.h"
#include "testkit/gateway/gatewaysimulator.h"

#include "rawclient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <sstream>

using namespace kelvo::testkit;

namespace {

// GoogleTest makes a new object for each test, so accounts, mail, held bytes and faults do not
// carry over. Start without arguments takes a free port, so test programs running side by side do
// not collide.
class Sim : public ::testing::Test {
protected:
    void SetUp() override
    {
        sim.AddAccount("bob", "pw");
        sim.AddAccount("ann", "pa");
        ASSERT_TRUE(sim.Start());
    }

    // Logs in on c and returns the status line.
    std::string Login(RawClient& c, const std::string& user = "bob", const std::string& pw = "pw")
    {
        c.Send("login " + user + " " + pw + " 2.34 0 0\r\n");
        std::string status = c.Line();
        // The second line is read and dropped so that the caller's next Line() gets the answer to
        // its own command. That also allows a second login on the same connection.
        c.Line();
        return status;
    }

    GatewaySimulator sim;
};

// The other faults keep their defaults, which are off, so the case table can hold a refusal as one
// expression.
SimFaults Refusal(const std::string& text, const std::string& user)
{
    SimFaults f;
    f.refuseLogin = text;
    f.refuseUser = user;
    return f;
}

// The plain text is a row of entries, each a header line "NAME SIZE" with CR LF and then exactly
// SIZE bytes. The next header follows at once, as in "A.Mail 3\r\nabcB.Mail 1\r\nz".
std::string Batch(const std::string& plain)
{
    return BzipCompress(plain);
}

}  // namespace

TEST_F(Sim, LoginAnswersStatusOrRefusal)
{
    // These two make the third number of bob's status 2. ann has none and gets 0, yet the same
    // last number, since "Net.Ini" belongs to the gateway and not to an account.
    sim.AddMail("bob", "M1", "hello");
    sim.AddMail("bob", "M2", "there");
    sim.SetNetIni("[HOSTS]\r\nmain=gw.example.invalid\r\n");
    struct Case {
        const char* user;
        const char* pw;
        SimFaults faults;
        std::string first;
    } cases[] = {
        {"bob", "pw", {}, "chk 0 0 2 0 " + std::to_string(GatewaySimulator::Checksum(
                                               "[HOSTS]\r\nmain=gw.example.invalid\r\n"))},
        {"bob", "nope", {}, "ERROR invalid login"},
        {"eve", "pw", {}, "ERROR invalid login"},
        {"bob", "pw", Refusal("ERROR account suspended", ""),
         "ERROR account suspended"},
        {"ann", "pa", Refusal("ERROR account suspended", "bob"),
         "chk 0 0 0 0 " + std::to_string(GatewaySimulator::Checksum(
                              "[HOSTS]\r\nmain=gw.example.invalid\r\n"))},
    };
    for (const Case& c : cases) {
        // Set for every case, the empty ones included, because a refusal stays until it is
        // replaced. The last case shows that a refusal meant for bob lets ann in.
        sim.SetFaults(c.faults);
        RawClient client(sim.Port());
        EXPECT_EQ(c.first, Login(client, c.user, c.pw)) << c.user << " " << c.pw;
    }
    RawClient client(sim.Port());
    // Too few words is a refusal of its own, told apart from a wrong name or password.
    client.Send("login bob\r\n");
    EXPECT_EQ("ERROR malformed login", client.Line());
}

TEST_F(Sim, CommandsNeedALoginAndUnknownOnesAreRefused)
{
    RawClient c(sim.Port());
    // An unknown command is refused without closing, so the next one is still answered. A known
    // command before the login is refused and ends the connection.
    c.Send("frobnicate\r\n");
    EXPECT_EQ("ERROR unknown command", c.Line());
    c.Send("xget 0\r\n");
    EXPECT_EQ("ERROR not logged in", c.Line());
    EXPECT_TRUE(c.WaitClosed());
    // Refused lines are recorded as well, without their CR LF.
    EXPECT_EQ((std::vector<std::string>{"frobnicate", "xget 0"}), sim.Commands());
}

TEST_F(Sim, BatchUploadWholeThenResumedAfterADrop)
{
    // A mail of 3 bytes and, right behind its "abc", the header of a file of 2 bytes. The third
    // word, "email", is what makes the second entry a file.
    std::string batch = Batch("A.Mail 3\r\nabcF_1.txt 2 email bob+j@x.invalid r@y.invalid Sub ject\r\nhi");
    {
        RawClient c(sim.Port());
        Login(c);
        c.Send("xsend client.x.bz2 " + std::to_string(batch.size()) + " 0\r\n" + batch);
        EXPECT_EQ("ACK 2 entries", c.Line());
        c.Line();
    }
    // The ACK has been read by now and is sent only once the batch is taken, so no waiting is
    // needed.
    auto up = sim.Uploads();
    ASSERT_EQ(2u, up.size());
    EXPECT_EQ("A.Mail", up[0].name);
    EXPECT_EQ("abc", up[0].data);
    EXPECT_FALSE(up[0].isFile);
    EXPECT_EQ("F_1.txt", up[1].name);
    EXPECT_TRUE(up[1].isFile);
    EXPECT_EQ("F_1.txt 2 email bob+j@x.invalid r@y.invalid Sub ject", up[1].header);
    // The checksum covers the compressed bytes as they were sent, not the text inside.
    EXPECT_EQ(GatewaySimulator::Checksum(batch), sim.UploadChecksum("bob"));

    // The next upload breaks after 10 bytes: the gateway holds them and says so.
    std::string second = Batch("B.Mail 4\r\nwxyz");
    SimFaults f;
    f.dropUploadAfter = 10;
    sim.SetFaults(f);
    {
        RawClient c(sim.Port());
        Login(c);
        c.Send("xsend client.x.bz2 " + std::to_string(second.size()) + " 0\r\n" + second);
        // Waiting for the close makes sure that the simulator has finished with the broken upload
        // before its held bytes are counted.
        EXPECT_TRUE(c.WaitClosed());
    }
    EXPECT_EQ(10, sim.HeldUploadBytes("bob"));
    EXPECT_EQ(-1, sim.Faults().dropUploadAfter);  // one-shot
    RawClient c(sim.Port());
    // The second number is the 10 bytes held. The fourth is still the checksum of the first batch,
    // because the second never arrived whole.
    EXPECT_EQ("chk 0 10 0 " + std::to_string(GatewaySimulator::Checksum(batch)) + " 0", Login(c));
    // The count is that of the bytes still to come, not of the whole batch, and the 1 has them
    // appended to the 10 held. A batch of 60 bytes would announce 50 here.
    c.Send("xsend client.x.bz2 " + std::to_string(second.size() - 10) + " 1\r\n" + second.substr(10));
    EXPECT_EQ("ACK 1 entries", c.Line());
    EXPECT_EQ("wxyz", sim.Uploads().back().data);
    EXPECT_EQ(0, sim.HeldUploadBytes("bob"));
}

TEST_F(Sim, WholeUploadWithoutReplyAndDamagedUpload)
{
    std::string batch = Batch("A.Mail 1\r\nz");
    SimFaults f;
    // The batch is taken but the client hears nothing, so only the checksum in the next login's
    // status can tell it that the upload arrived.
    f.closeBeforeUploadReply = true;
    sim.SetFaults(f);
    {
        RawClient c(sim.Port());
        Login(c);
        c.Send("xsend client.x.bz2 " + std::to_string(batch.size()) + " 0\r\n" + batch);
        EXPECT_TRUE(c.WaitClosed());
    }
    RawClient c(sim.Port());
    // Held nothing, and the checksum of the batch it got whole.
    EXPECT_EQ("chk 0 0 0 " + std::to_string(GatewaySimulator::Checksum(batch)) + " 0", Login(c));
    EXPECT_EQ(1u, sim.Uploads().size());

    std::string junk = "not bzip2 at all";
    // A damaged batch does not end the connection: the next upload goes over the same one. Its
    // second line has to be read first.
    c.Send("xsend client.x.bz2 " + std::to_string(junk.size()) + " 0\r\n" + junk);
    EXPECT_EQ("ERROR upload batch damaged", c.Line());
    c.Line();
    std::string cut = Batch("A.Mail 9\r\nz");  // the header promises more than there is
    // This one decompresses, but its entry claims 9 bytes and has 1, so it fails when read as a
    // batch.
    c.Send("xsend client.x.bz2 " + std::to_string(cut.size()) + " 0\r\n" + cut);
    EXPECT_EQ("ERROR upload batch damaged", c.Line());
    // Neither damaged batch added an entry; the one counted is from the first upload.
    EXPECT_EQ(1u, sim.Uploads().size());
}

TEST_F(Sim, DownloadBatchBrokenResumedAndConfirmed)
{
    sim.AddMail("bob", "M1", std::string(3000, 'a'));
    sim.AddMail("bob", "M2", "short");
    SimFaults f;
    // A bzip2 stream with data in it is longer than 20 bytes, so the break falls inside the batch
    // although 3000 equal letters compress to very little.
    f.dropDownloadAfter = 20;
    sim.SetFaults(f);
    std::string partial;
    {
        RawClient c(sim.Port());
        EXPECT_EQ("chk 0 0 2 0 0", Login(c));
        c.Send("xget 0\r\n");
        std::string reply = c.Line();
        EXPECT_EQ(0u, reply.find("server.x.bz2 "));
        EXPECT_EQ(" 2", reply.substr(reply.size() - 2));
        c.Line();
        // Asks for more than can come, to collect everything sent before the close: exactly the 20
        // bytes.
        partial = c.ReadBytes(1000, 1000);
        EXPECT_EQ(20u, partial.size());
    }
    EXPECT_TRUE(sim.HasPendingDownload("bob"));
    RawClient c(sim.Port());
    // The 1 announces the unconfirmed batch. Its two messages still count as waiting, because a
    // broken download confirms nothing.
    EXPECT_EQ("chk 1 0 2 0 0", Login(c));
    // The number is the offset to go on from, which is the count of bytes already received.
    c.Send("xget 20\r\n");
    std::string reply = c.Line();
    c.Line();
    // The reply is "server.x.bz2 B C": the text after the first space starts with B, and stol
    // stops at the space behind it. The -1 in place of a message count marks the rest of an
    // earlier batch.
    long rest = std::stol(reply.substr(reply.find(' ') + 1));
    EXPECT_EQ(" -1", reply.substr(reply.rfind(' ')));
    // The two pieces decompress only if the simulator kept the very batch it had begun to send.
    std::string whole = partial + c.ReadBytes(static_cast<size_t>(rest));
    std::string plain;
    ASSERT_TRUE(BzipDecompress(whole, plain));
    // A download batch has its whole index first, one "NAME SIZE" line per message ending in LF
    // alone, then an empty line and the bodies without separators. An upload batch puts each
    // header before its own entry.
    EXPECT_EQ("M1 3000\nM2 5\n\n" + std::string(3000, 'a') + "short", plain);
    EXPECT_EQ(GatewaySimulator::Checksum(whole), sim.PendingDownloadChecksum("bob"));

    c.Send("ACK\r\n");
    // ACK has no answer here, so the test waits for its effect before looking at the rest of the
    // state.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.Delivered("bob").size() == 2; }, 30000));
    EXPECT_FALSE(sim.HasPendingDownload("bob"));
    EXPECT_EQ("chk 0 0 0 0 0", Login(c));
    c.Send("xget 0\r\n");
    EXPECT_EQ("server.x.bz2 0 0", c.Line());
}

TEST_F(Sim, XackAndXsvrrstSettleAWaitingBatch)
{
    sim.AddMail("bob", "M1", "one");
    RawClient c(sim.Port());
    Login(c);
    c.Send("xget 0\r\n");
    std::string reply = c.Line();
    c.Line();
    std::string bytes = c.ReadBytes(std::stoul(reply.substr(reply.find(' ') + 1)));
    // Taken over the compressed bytes as received, which is what xack is compared with.
    int32_t sum = GatewaySimulator::Checksum(bytes);

    // A wrong checksum leaves the batch waiting; xsvrrst puts its messages back in the queue.
    c.Send("xack 99999\r\n");
    // xack is never answered, so the next line read belongs to xsvrrst. As commands are handled in
    // order, both are done once it arrives.
    c.Send("xsvrrst\r\n");
    EXPECT_EQ("RESET download batch discarded", c.Line());
    EXPECT_FALSE(sim.HasPendingDownload("bob"));
    EXPECT_EQ(1u, sim.Waiting("bob").size());

    c.Send("xget 0\r\n");
    reply = c.Line();
    c.Line();
    bytes = c.ReadBytes(std::stoul(reply.substr(reply.find(' ') + 1)));
    EXPECT_EQ(sum, GatewaySimulator::Checksum(bytes));  // the same batch again
    // The sum of the first download confirms the second, since the same message was packed into
    // the same bytes again.
    c.Send("xack " + std::to_string(sum) + "\r\n");
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.Delivered("bob").size() == 1; }, 30000));
    EXPECT_TRUE(sim.Waiting("bob").empty());
}

TEST_F(Sim, PerMessageGetInConfirmedGroups)
{
    for (const char* n : {"M1", "M2", "M3"})
        sim.AddMail("bob", n, std::string("body of ") + n);
    RawClient c(sim.Port());
    Login(c);
    // Three messages in groups of two: M1 and M2, a wait for ACK, then M3 alone.
    c.Send("get 2\r\n");
    std::vector<std::pair<std::string, size_t>> index;
    // Each index line is "NAME SIZE", with the size of the compressed message, and an empty line
    // ends the index. The sizes are needed because the messages follow one another without
    // separators.
    for (std::string l = c.Line(); !l.empty(); l = c.Line())
        index.emplace_back(l.substr(0, l.find(' ')), std::stoul(l.substr(l.find(' ') + 1)));
    ASSERT_EQ(3u, index.size());
    std::string got;
    for (size_t i = 0; i < 2; ++i)
        ASSERT_TRUE(BzipDecompress(c.ReadBytes(index[i].second), got));
    EXPECT_EQ("body of M2", got);
    // The third comes only after the group's ACK.
    EXPECT_EQ("", c.ReadBytes(1, 200));
    c.Send("ACK\r\n");
    ASSERT_TRUE(BzipDecompress(c.ReadBytes(index[2].second), got));
    EXPECT_EQ("body of M3", got);
    // No waiting is needed: M3 could only arrive after the ACK for the first two had been handled.
    // The last ACK brings no data, so its effect is waited for.
    EXPECT_EQ(2u, sim.Delivered("bob").size());
    c.Send("ACK\r\n");
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.Waiting("bob").empty(); }, 30000));

    // A group whose connection breaks before its ACK stays waiting.
    sim.AddMail("bob", "M4", "four");
    sim.AddMail("bob", "M5", "five");
    {
        RawClient d(sim.Port());
        Login(d);
        // With 0 the messages form a single group, so both arrive without an ACK in between.
        d.Send("get 0\r\n");
        EXPECT_EQ("M4 " + std::to_string(BzipCompress("four").size()), d.Line());
        EXPECT_EQ("M5 " + std::to_string(BzipCompress("five").size()), d.Line());
        EXPECT_EQ("", d.Line());
        EXPECT_EQ(BzipCompress("four") + BzipCompress("five"),
                  d.ReadBytes(BzipCompress("four").size() + BzipCompress("five").size()));
    }
    // d has gone without sending its ACK. Once its connection is no longer counted, its session
    // can no longer change the queue, and M4 and M5 must still be there.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 1; }, 30000));  // c is left
    EXPECT_EQ(2u, sim.Waiting("bob").size());
    EXPECT_EQ(3u, sim.Delivered("bob").size());
}

TEST_F(Sim, PerMessageSendGroups)
{
    std::string a = BzipCompress("mail A"), b = BzipCompress("mail B");
    RawClient c(sim.Port());
    Login(c);
    // "wp 2" opens a group of two, and each "send" line gives the compressed size of the bytes
    // right behind it.
    c.Send("wp 2\r\nsend A.Mail.bz2 " + std::to_string(a.size()) + "\r\n" + a);
    EXPECT_EQ("", c.Line(200));  // nothing until the group is complete
    c.Send("send B.Mail.bz2 " + std::to_string(b.size()) + "\r\n" + b);
    EXPECT_EQ("OK group received", c.Line());
    EXPECT_EQ("OK", c.Line());
    auto up = sim.Uploads();
    ASSERT_EQ(2u, up.size());
    EXPECT_EQ("send", up[0].via);
    // The name is kept as sent, with its ".bz2", while the data is already decompressed.
    EXPECT_EQ("A.Mail.bz2", up[0].name);
    EXPECT_EQ("mail A", up[0].data);
    EXPECT_TRUE(up[1].intact);

    SimFaults f;
    f.closeBeforeUploadReply = true;
    sim.SetFaults(f);
    // "xyz" is no bzip2 data, yet the upload is recorded, marked as not intact. The group of one
    // is complete with it, which is when the closing fault fires.
    c.Send("wp 1\r\nsend C.Mail.bz2 3\r\nxyz");
    EXPECT_TRUE(c.WaitClosed());
    EXPECT_FALSE(sim.Uploads().back().intact);
}

TEST_F(Sim, UploadedMailWaitsForTheAccountsItIsAddressedToFromTheirNextLogin)
{
    // Queued by a station's SMTP server: its envelope names the recipients.
    const std::string queued =
        "Forward-Path: <ANN+crew@elsewhere.example>,<joe@far.example>,<ann@sim.example>\r\n"
        "Return-Path: <bob@ship.example>\r\nReceived: from deck\r\n"
        "From: bob@ship.example\r\nTo: someone@else.example\r\nSubject: up\r\n\r\nhello\r\n";
    // Made by the program: no envelope, its To and Cc lines (one folded) count.
    const std::string made = "From: bob@ship.example\r\nTo: \"Ann, deck\" <ann@x.example>,\r\n"
                             "\tnobody@x.example\r\nCc:bob@x.example\r\nSubject: made\r\n\r\nhi\r\n";
    // The file's header names ann as a recipient too, so a third message for her would show that
    // files were wrongly delivered as mail.
    const std::string file = "attached";
    std::string batch = Batch("Q.Mail " + std::to_string(queued.size()) + "\r\n" + queued +
                              "P.Mail " + std::to_string(made.size()) + "\r\n" + made +
                              "F.txt " + std::to_string(file.size()) +
                              " email ann+files@x.invalid r@y.invalid S\r\n" + file);
    std::vector<std::string> events;
    // The observer is called from the simulator's threads while the test reads the list, so both
    // sides take this lock.
    std::mutex eventsLock;
    sim.SetObserver([&](const std::string& e) {
        std::lock_guard<std::mutex> g(eventsLock);
        events.push_back(e);
    });
    RawClient c(sim.Port());
    Login(c);
    c.Send("xsend client.x.bz2 " + std::to_string(batch.size()) + " 0\r\n" + batch);
    EXPECT_EQ("ACK 3 entries", c.Line());
    c.Line();

    // One copy per account, without the envelope's recipients line; nothing for joe, who has
    // no account, nor for the file-transfer file.
    const std::string delivered = queued.substr(queued.find("Return-Path"));
    // ann is named twice in the first mail, as ANN+crew and as ann, and still gets it once. Its
    // "To:" line counts for nothing because it has a "Forward-Path:". The second mail reaches her
    // through "To:".
    auto arriving = sim.Arriving("ann");
    ASSERT_EQ(2u, arriving.size());
    EXPECT_EQ(delivered, arriving[0].data);
    EXPECT_EQ(made, arriving[1].data);
    // The simulator names the delivered mails itself, and the names must differ because they tell
    // the messages apart in a download.
    EXPECT_NE(arriving[0].name, arriving[1].name);
    // bob gets a copy of his own mail: he stands in its "Cc:" line, which has no space after the
    // colon.
    ASSERT_EQ(1u, sim.Arriving("bob").size());
    EXPECT_EQ(made, sim.Arriving("bob")[0].data);
    {
        std::lock_guard<std::mutex> g(eventsLock);
        std::string all;
        for (const std::string& e : events)
            all += e + "\n";
        EXPECT_NE(std::string::npos, all.find("no account for joe, not delivered")) << all;
        EXPECT_NE(std::string::npos, all.find("delivered to ann as " + arriving[0].name)) << all;
    }

    // Not in the session that brought it: it waits for the next login.
    EXPECT_TRUE(sim.Waiting("bob").empty());
    // bob's copy has arrived, but his open session still gets an empty batch.
    c.Send("xget 0\r\n");
    EXPECT_EQ("server.x.bz2 0 0", c.Line());
    c.Line();
    RawClient annSession(sim.Port());
    // The login moves arriving mail to the waiting queue, which is why the status already counts 2
    // and Arriving is empty afterwards.
    EXPECT_EQ("chk 0 0 2 0 0", Login(annSession, "ann", "pa"));
    EXPECT_TRUE(sim.Arriving("ann").empty());
    annSession.Send("xget 0\r\n");
    std::string first = annSession.Line();
    std::istringstream words(first);
    std::string name;
    size_t size = 0;
    int count = 0;
    words >> name >> size >> count;
    EXPECT_EQ(2, count) << first;
    annSession.Line();
    std::string plain;
    ASSERT_TRUE(BzipDecompress(annSession.ReadBytes(size), plain));
    // The sizes in the index are those of the mails as delivered, so the first is shorter than
    // what was uploaded by its "Forward-Path:" line.
    EXPECT_EQ(arriving[0].name + " " + std::to_string(delivered.size()) + "\n" + arriving[1].name +
                  " " + std::to_string(made.size()) + "\n\n" + delivered + made,
              plain);
    // The observer refers to events and eventsLock, which go out of scope before the fixture's
    // simulator does. Taking it away keeps later events from reaching them.
    sim.SetObserver(nullptr);
}

TEST_F(Sim, NetIniRegisterStallLongLinesAndBye)
{
    sim.SetNetIni("[HOSTS]\r\n");
    RawClient c(sim.Port());
    Login(c);
    c.Send("xini\r\n");
    // The first line is the count of compressed bytes, needed to know where the data ends.
    size_t n = std::stoul(c.Line());
    c.Line();
    std::string ini;
    ASSERT_TRUE(BzipDecompress(c.ReadBytes(n), ini));
    EXPECT_EQ("[HOSTS]\r\n", ini);

    c.Send("register QTK@@@@Jane Doe@@@@x\r\n");
    // The answer is a single byte without a line end, so it is read as bytes; Line() would wait
    // for an end that does not come.
    EXPECT_EQ("1", c.ReadBytes(1));
    EXPECT_EQ(std::vector<std::string>{"QTK@@@@Jane Doe@@@@x"}, sim.Registrations());

    SimFaults f;
    f.stallCommand = "login";
    f.stallMs = 400;
    // Both faults are on the same command, so one login shows the delay and the padding together.
    f.longLineCommand = "login";
    f.longLineLength = 1200;
    sim.SetFaults(f);
    c.Send("login bob pw 2.34 0 0\r\n");
    // 150 of the 400 milliseconds pass without a byte; the next read then gets the whole line.
    EXPECT_EQ("", c.Line(150));  // still stalling
    std::string status = c.Line();
    // The 1200 characters do not include the line end. The comparison below stops before the last
    // number, the checksum of "Net.Ini", and the second line is not padded.
    EXPECT_EQ(1200u, status.size());
    EXPECT_EQ(0u, status.find("chk 0 0 0 0 "));
    EXPECT_EQ("Welcome bob", c.Line());

    c.Send("BYE\r\n");
    EXPECT_TRUE(c.WaitClosed());
    // The client can see the close before the simulator has taken the connection off its count, so
    // the count is waited for.
    EXPECT_TRUE(sim.WaitUntil([&] { return sim.ConnectionsOpen() == 0; }, 30000));
    EXPECT_EQ("BYE", sim.Commands().back());
}

// Streams of several blocks, which are decompressed block by block on several threads: the
// result is the stream's whole data, and any damage still fails as it does read in order.
TEST(SimBzip, LargeStreamsWholeOrRefused)
{
    // The same seed gives the same text on every run. About one step in eight adds 40 scattered
    // characters in place of a word, which keeps the text from compressing too well to fill
    // several blocks.
    auto text = [](size_t size, uint32_t seed) {
        std::string s;
        static const char* words[] = {"position ", "weather ", "report ", "\r\n", "12.5N "};
        while (s.size() < size) {
            seed = seed * 1103515245u + 12345u;
            // The higher bits are used because the low bits of such a generator repeat after a few
            // steps.
            if ((seed >> 16) % 8 == 0) {
                for (int k = 0; k < 40; ++k, seed = seed * 1103515245u + 12345u)
                    s += static_cast<char>(seed >> 20);
            } else {
                s += words[(seed >> 16) % 5];
            }
        }
        // The last piece may run past the size asked for; the limit case below relies on the exact
        // length.
        s.resize(size);
        return s;
    };
    const std::string a = text(2500000, 1), b = text(1800000, 2);
    const std::string za = BzipCompress(a), zb = BzipCompress(b);
    ASSERT_GT(za.size(), 600000u);  // several blocks of 900k
    std::string flipped = za;
    // One bit changes inside the compressed data, well away from the stream's header and its end.
    flipped[flipped.size() / 2] ^= 0x10;
    std::string flippedCrc = za;
    // The stream ends with a 32-bit CRC and up to 7 bits of padding. The last byte may be partly
    // padding, but the one before it belongs wholly to the CRC.
    flippedCrc[flippedCrc.size() - 2] ^= 0x01;  // inside the combined CRC
    struct Case {
        const char* what;
        std::string data;
        // The largest decompressed size allowed. 256u << 20 is 268435456 bytes, far above the
        // 4300000 of the two streams together, while the limit case allows 2499999 for a text of
        // 2500000.
        size_t max;
        bool ok;
        std::string plain;
    } cases[] = {
        {"one stream", za, 256u << 20, true, a},
        {"two streams", za + zb, 256u << 20, true, a + b},
        {"cut by a byte", za.substr(0, za.size() - 1), 256u << 20, false, ""},
        {"cut in the middle", za.substr(0, za.size() / 2), 256u << 20, false, ""},
        {"a bit changed", flipped, 256u << 20, false, ""},
        {"the combined CRC changed", flippedCrc, 256u << 20, false, ""},
        {"over the limit", za, a.size() - 1, false, ""},
        {"trailing garbage", za + "xyz", 256u << 20, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        ASSERT_EQ(c.ok, BzipDecompress(c.data, out, c.max));
        if (c.ok) {
            // Compared inside EXPECT_TRUE so that a failure does not print megabytes of text.
            EXPECT_TRUE(out == c.plain);
        }
    }
}

namespace {

// Whether a connection to address:port is taken.
bool Reaches(const char* address, int port)
{
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, address, &a.sin_addr);
    // The system completes the connection for a listening socket by itself, so this tells whether
    // something listens there, not whether the simulator answers.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

TEST(SimListen, TheSimulatorListensOnTheAddressGiven)
{
    // 127.0.0.2 is another loopback address: a listener there is not on 127.0.0.1.
    GatewaySimulator narrow;
    ASSERT_TRUE(narrow.Start(0, "127.0.0.2"));
    EXPECT_TRUE(Reaches("127.0.0.2", narrow.Port()));
    // The same port number on another address is a separate endpoint, so the listener must not be
    // reached here.
    EXPECT_FALSE(Reaches("127.0.0.1", narrow.Port()));

    GatewaySimulator every;
    ASSERT_TRUE(every.Start(0, "0.0.0.0"));
    EXPECT_TRUE(Reaches("127.0.0.1", every.Port()));
    EXPECT_TRUE(Reaches("127.0.0.2", every.Port()));

    GatewaySimulator wrong;
    // A host name is not looked up, and 300 does not fit into one part of an IPv4 address. Both
    // are refused, and Start may be tried again on the same object.
    EXPECT_FALSE(wrong.Start(0, "gateway.example"));
    EXPECT_FALSE(wrong.Start(0, "300.1.1.1"));
}

}  // namespace
