// The per-message protocol end to end against the gateway simulator: mails in groups of
// Mail/writepipe, messages in groups of Mail/readpipe, connections broken inside a group in
// both directions (every mail and message arrives exactly once in the end), mails that cannot
// be compressed or share a name, and message names that would leave the restart folder.
#include "kelvo/transfer/mailregular.h"

#include "transfer_fixture.h"

#include <wx/init.h>

#include <map>
#include <sys/stat.h>

namespace {

wxInitializer g_wx;

using namespace transfertest;
using mailtest::MailFiles;

class RegularTransfer : public TransferTest {
protected:
    void SetUp() override
    {
        TransferTest::SetUp();
        Settings([](CRegistry& r) { r.Mail.blockrestart = false; });
    }

    // One attempt of the per-message protocol as the transfer thread makes it.
    bool Attempt(std::string* error = nullptr) { return AttemptWith<CMailRegular>(error, false); }

    // Queues count mails "M<i>.Mail" of distinct bodies; returns name -> the file's bytes.
    std::map<std::string, std::string> QueueMails(int count, size_t size = 2000)
    {
        std::map<std::string, std::string> queued;
        for (int i = 0; i < count; ++i) {
            std::string name = "M" + std::to_string(i) + ".Mail";
            std::string path = Queue(name, "joe@far.example",
                                     Message("bob@ship.example", "joe@far.example",
                                             "mail " + std::to_string(i), size, 10 + i));
            queued[name + ".bz2"] = ReadFile(path);
        }
        return queued;
    }

    // How often each name reached the gateway, and its bytes (each copy must be intact).
    std::map<std::string, int> UploadCounts(std::map<std::string, std::string>* bytes = nullptr)
    {
        std::map<std::string, int> counts;
        for (const SimUpload& u : sim.Uploads()) {
            EXPECT_EQ("send", u.via);
            EXPECT_TRUE(u.intact) << u.name;
            ++counts[u.name];
            if (bytes)
                (*bytes)[u.name] = u.data;
        }
        return counts;
    }

    // Adds count messages for bob, each for bob's own mailbox; returns their contents.
    std::multiset<std::string> MailForBob(int count, size_t size = 3000)
    {
        std::multiset<std::string> all;
        for (int i = 0; i < count; ++i) {
            std::string m = Message("joe@far.example", "bob@ship.example", "news " + std::to_string(i),
                                    size, 100 + i);
            sim.AddMail("bob", "N" + std::to_string(i), m);
            all.insert(m);
        }
        return all;
    }

    std::vector<std::string> LogLines(const std::string& text) const
    {
        std::vector<std::string> found;
        std::string log;
        platform::ReadFile(station.spool + "/kelvo.log", log);  // none before the first session
        for (size_t p = log.find(text); p != std::string::npos; p = log.find(text, p + 1))
            found.push_back(log.substr(p, log.find('\n', p) - p));
        return found;
    }
};

TEST_F(RegularTransfer, MailsGoInGroupsOfTheWritePipe)
{
    const struct {
        int writepipe;
        std::vector<std::string> groups;
    } cases[] = {
        {1, {"wp 1", "wp 1", "wp 1"}},
        {0, {"wp 3"}},
        {5, {"wp 3"}},
        {2, {"wp 2", "wp 1"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("writepipe " + std::to_string(c.writepipe));
        Settings([&](CRegistry& r) {
            r.Mail.blockrestart = false;
            r.Mail.writepipe = c.writepipe;
        });
        size_t wpBefore = Commands("wp").size();
        size_t acksBefore = LogLines("ACK - ").size();
        size_t uploadsBefore = sim.Uploads().size();
        std::map<std::string, std::string> queued = QueueMails(3);
        ASSERT_TRUE(Attempt());

        std::vector<std::string> wp = Commands("wp");
        EXPECT_EQ(c.groups, std::vector<std::string>(wp.begin() + static_cast<long>(wpBefore), wp.end()));
        EXPECT_EQ(acksBefore + 3, LogLines("ACK - ").size());
        EXPECT_TRUE(MailFiles(station.Outbox()).empty());
        std::vector<SimUpload> uploads = sim.Uploads();
        ASSERT_EQ(uploadsBefore + 3, uploads.size());
        for (size_t i = uploadsBefore; i < uploads.size(); ++i) {
            EXPECT_EQ(queued[uploads[i].name], uploads[i].data) << uploads[i].name;
            EXPECT_EQ("send " + uploads[i].name + " ", uploads[i].header.substr(0, uploads[i].name.size() + 6));
        }
    }
    // The send lines are logged, and the copies do not outlive their mails.
    EXPECT_FALSE(LogLines("send M0.Mail.bz2 ").empty());
    EXPECT_TRUE(mailtest::FolderEntries(station.spool + "/tmp").empty());
}

TEST_F(RegularTransfer, MessagesComeInGroupsOfTheReadPipeEachConfirmed)
{
    Settings([](CRegistry& r) {
        r.Mail.blockrestart = false;
        r.Mail.readpipe = 2;
    });
    std::multiset<std::string> sent = MailForBob(5);
    ASSERT_TRUE(Attempt());
    EXPECT_EQ((std::vector<std::string>{"get 2"}), Commands("get"));
    EXPECT_EQ(3u, Commands("ACK").size()) << "groups of 2, 2 and 1";
    EXPECT_EQ(sent, MailboxContents("bob"));
    EXPECT_EQ(5u, sim.Delivered("bob").size());
    EXPECT_EQ((std::vector<std::string>{"N0.Mail", "N1.Mail", "N2.Mail", "N3.Mail", "N4.Mail"}),
              MailFiles(station.Mailbox("bob")));
    EXPECT_EQ(5u, LogLines("Uncompressing N").size());
    EXPECT_TRUE(mailtest::FolderEntries(station.spool + "/tmp").empty());
}

TEST_F(RegularTransfer, AMailLeavesTheOutboxOnlyOnceItsWholeGroupWasTaken)
{
    Settings([](CRegistry& r) {
        r.Mail.blockrestart = false;
        r.Mail.writepipe = 2;
    });
    std::map<std::string, std::string> queued = QueueMails(5, 3000);

    // Broken inside the second group: once the first group is in, the next upload breaks
    // after 100 bytes. The first group is gone from the outbox, the second stays whole.
    sim.SetObserver([&](const std::string& event) {
        const std::string last = "upload M1.Mail.bz2";
        if (event.size() >= last.size() && event.compare(event.size() - last.size(), last.size(), last) == 0) {
            SimFaults f;
            f.dropUploadAfter = 100;
            sim.SetFaults(f);
        }
    });
    std::string error;
    EXPECT_FALSE(Attempt(&error));
    sim.SetObserver(nullptr);
    EXPECT_EQ((std::vector<std::string>{"M2.Mail", "M3.Mail", "M4.Mail"}), MailFiles(station.Outbox()));

    // The gateway took a group but its answer was lost: the group stays queued.
    SimFaults lost;
    lost.closeBeforeUploadReply = true;
    sim.SetFaults(lost);
    EXPECT_FALSE(Attempt(&error));
    EXPECT_EQ((std::vector<std::string>{"M2.Mail", "M3.Mail", "M4.Mail"}), MailFiles(station.Outbox()));

    ASSERT_TRUE(Attempt(&error)) << error;
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    std::map<std::string, std::string> bytes;
    std::map<std::string, int> counts = UploadCounts(&bytes);
    for (const auto& q : queued) {
        EXPECT_EQ(q.second, bytes[q.first]) << q.first;
        EXPECT_GE(counts[q.first], 1) << q.first;
    }
    // Mails of groups that were answered went exactly once.
    EXPECT_EQ(1, counts["M0.Mail.bz2"]);
    EXPECT_EQ(1, counts["M1.Mail.bz2"]);
    EXPECT_EQ(1, counts["M4.Mail.bz2"]);
}

TEST_F(RegularTransfer, EveryMessageIsDeliveredExactlyOnceWhateverByteTheConnectionBreaksAt)
{
    Settings([](CRegistry& r) {
        r.Mail.blockrestart = false;
        r.Mail.readpipe = 2;
    });
    std::multiset<std::string> sent = MailForBob(5, 4000);
    // Break points inside the first, second and third group and on a message boundary.
    for (long at : {10L, 3000L, 7000L, 12000L}) {
        SCOPED_TRACE("broken after " + std::to_string(at) + " bytes");
        SimFaults f;
        f.dropDownloadAfter = at;
        sim.SetFaults(f);
        std::string error;
        Attempt(&error);
    }
    sim.SetFaults({});
    std::string error;
    for (int i = 0; i < 5 && !sim.Waiting("bob").empty(); ++i)
        Attempt(&error);
    EXPECT_TRUE(sim.Waiting("bob").empty());
    EXPECT_EQ(sent, MailboxContents("bob"));
    EXPECT_EQ(5u, MailFiles(station.Mailbox("bob")).size());
    EXPECT_EQ(5u, sim.Delivered("bob").size());
    EXPECT_TRUE(mailtest::FolderEntries(station.spool + "/tmp").empty());
}

TEST_F(RegularTransfer, AMailWithoutItsCompressedCopyStaysQueued)
{
    QueueMails(3);
    // A folder where the copy of M1 would go: it cannot be written.
    platform::MakeDirs(station.spool + "/tmp");
    ASSERT_EQ(0, mkdir((station.spool + "/tmp/M1.Mail.bz2").c_str(), 0700));
    ASSERT_TRUE(Attempt());
    EXPECT_EQ((std::vector<std::string>{"M1.Mail"}), MailFiles(station.Outbox()));
    std::map<std::string, int> counts = UploadCounts();
    EXPECT_EQ(0u, counts.count("M1.Mail.bz2"));
    EXPECT_EQ(2u, counts.size());
    for (const std::string& c : Commands("send"))
        EXPECT_EQ(std::string::npos, c.find(" -1")) << c;
    EXPECT_EQ(1u, LogLines("No compressed copy of ").size());

    ASSERT_EQ(0, rmdir((station.spool + "/tmp/M1.Mail.bz2").c_str()));
    ASSERT_TRUE(Attempt());
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    EXPECT_EQ(1, UploadCounts()["M1.Mail.bz2"]);
}

TEST_F(RegularTransfer, TwoQueuedMailsOfOneNameGoInTurn)
{
    platform::MakeDirs(station.Outbox() + "/a");
    platform::MakeDirs(station.Outbox() + "/b");
    std::string a = Queue("a/Same.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "first"));
    std::string b = Queue("b/Same.Mail", "joe@far.example", Message("bob@ship.example", "joe@far.example", "second"));
    std::string bytesA = ReadFile(a), bytesB = ReadFile(b);
    ASSERT_TRUE(Attempt());
    ASSERT_TRUE(Attempt());
    std::vector<SimUpload> uploads = sim.Uploads();
    ASSERT_EQ(2u, uploads.size());
    EXPECT_EQ((std::multiset<std::string>{bytesA, bytesB}),
              (std::multiset<std::string>{uploads[0].data, uploads[1].data}));
    EXPECT_TRUE(MailFiles(station.Outbox() + "/a").empty());
    EXPECT_TRUE(MailFiles(station.Outbox() + "/b").empty());
}

TEST_F(RegularTransfer, AMessageNameThatWouldLeaveTheRestartFolderIsReplaced)
{
    std::string m = Message("joe@far.example", "bob@ship.example", "odd name");
    sim.AddMail("bob", "../../escape", m);
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(std::multiset<std::string>{m}, MailboxContents("bob"));
    struct stat st;
    EXPECT_NE(0, stat((station.spool + "/escape").c_str(), &st));
    EXPECT_NE(0, stat((station.spool + "/../escape").c_str(), &st));
    EXPECT_EQ(1u, LogLines("Refused the message name \"../../escape\"").size());
}

}  // namespace
