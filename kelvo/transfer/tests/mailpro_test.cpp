// The batch protocol end to end against the gateway simulator: mail from a real SMTP client
// goes out in one batch, mail for two users comes back into their mailboxes and a real POP3
// client reads it; every restart state of both directions; the connection dropped at twenty
// byte positions of an upload and of a download; names from the gateway that would leave their
// folder; received mail that cannot be stored or delivered; the high-priority mail and the
// purge of the restart folder.
#include "kelvo/core/bzip.h"
#include "kelvo/core/filetransferaccounts.h"
#include "kelvo/core/latin1.h"
#include "kelvo/transfer/uploadbatch.h"
#include "transfer_fixture.h"

#include <wx/init.h>

#include <dirent.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Constructed during static initialization, so wxWidgets is set up before the test runner starts,
// and it is shut down when the static objects are destroyed at exit.
wxInitializer g_wx;

using namespace transfertest;
using mailtest::MailFiles;

// True for folders as well as files. Any failure of stat counts as absent, not just a missing
// path.
bool Exists(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

// The outbox's files: name -> bytes.
std::map<std::string, std::string> OutboxFiles(const std::string& outbox)
{
    std::map<std::string, std::string> files;
    // Keyed by name, so the result does not depend on the order of the listing and can be compared
    // directly with what Uploaded() returns for the gateway.
    for (const std::string& name : MailFiles(outbox))
        files[name] = ReadFile(outbox + "/" + name);
    return files;
}

// Adds nothing to the fixture. The tests here use the Attempt() of TransferTest as it is, which
// runs the batch protocol in both directions.
class BatchTransfer : public TransferTest {};

TEST_F(BatchTransfer, SmtpClientMailGoesOutInOneBatch)
{
    std::string port = StartSmtp();
    // Sends three mails of growing size: 200, 400 and 600 lines of 19 bytes, so 3800, 7600 and
    // 11400 bytes of text. The first one also names the local user Alice, which covers a mail with
    // one local and one remote recipient.
    WriteFile(TempPath("send.py"),
              "import smtplib, sys\n"
              "s = smtplib.SMTP('127.0.0.1', int(sys.argv[1]), local_hostname='deck', timeout=20)\n"
              "for i in range(3):\n"
              "    body = 'From: bob@ship.example\\r\\nTo: joe@far.example\\r\\nSubject: report %d\\r\\n'"
              " % i + '\\r\\n' + ('line %d of the day\\r\\n' % i) * (200 * (i + 1))\n"
              "    rcpt = ['joe@far.example'] + (['Alice@ship.example'] if i == 0 else [])\n"
              "    s.sendmail('bob@ship.example', rcpt, body)\n"
              "s.quit()\n");
    std::string out;
    ASSERT_EQ(0, mailtest::Run(mailtest::Python() + " " + TempPath("send.py") + " " + port, &out)) << out;
    // The snapshot has to be taken before the transfer, because confirmed mails leave the outbox
    // and their bytes could no longer be compared.
    std::map<std::string, std::string> queued = OutboxFiles(station.Outbox());
    ASSERT_EQ(3u, queued.size());
    EXPECT_EQ(1u, MailFiles(station.Mailbox("Alice")).size()) << "the local copy is made at once";

    ASSERT_TRUE(Attempt());
    EXPECT_EQ(1u, Commands("xsend").size());
    // Compares names and bytes together, so a mail that was cut, altered or sent under another
    // name fails here.
    EXPECT_EQ(queued, Uploaded(sim));
    for (const SimUpload& u : sim.Uploads()) {
        EXPECT_EQ("xsend", u.via);
        EXPECT_EQ("bob", u.user);
        EXPECT_FALSE(u.isFile);
    }
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    // The batch, its packed form and its map serve to resume an upload. Once the gateway has
    // confirmed the batch, none of the three may remain.
    EXPECT_FALSE(Exists(Tmp("client.x")) || Exists(Tmp("client.x.bz2")) || Exists(Tmp("client.x.map")));
    std::string usage = ReadFile(station.spool + "/usage.csv");
    size_t rows = 0;
    // The first search finds the first row sent to joe, the later ones any further "Send" row.
    // Starting at p + 1 steps past the row just counted, so the total is 3 only if no other sent
    // mail follows in the file.
    for (size_t p = usage.find("\"Send\",\"bob@ship.example\",\"joe@far.example\",\"");
         p != std::string::npos; p = usage.find("\"Send\"", p + 1))
        ++rows;
    EXPECT_EQ(3u, rows) << usage;
    // Each row holds its mail's own size and subject.
    for (const auto& q : queued) {
        size_t at = q.second.find("Subject: ");
        ASSERT_NE(std::string::npos, at);
        // "Subject: " is 9 characters long, so the text starts at at + 9 and ends before the
        // carriage return. For the first mail this gives "report 0".
        std::string subject = q.second.substr(at + 9, q.second.find('\r', at) - at - 9);
        EXPECT_NE(std::string::npos,
                  usage.find("\"bob@ship.example\",\"joe@far.example\",\"" +
                             std::to_string(q.second.size()) + "\",\"" + subject + "\"\r\n"))
            << subject << "\n" << usage;
    }
    EXPECT_NE(std::string::npos, Log().find("Sending 3 email(s)"));
    // A second transfer has nothing to send and does not log in for it.
    size_t logins = Commands("login bob").size();
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(logins + 1, Commands("login bob").size()) << "only bob's receive logs in";
    EXPECT_NE(std::string::npos, Log().find("No files to send"));
}

// The batch is packed while it is written: the packed file is byte for byte bzip2 of the
// finished batch, over several compression blocks and with a mail that went before it was put
// in; a cancelled build leaves no packed file, finished or not.
TEST_F(BatchTransfer, BatchPackedWhileWrittenIsTheWholeBatchCompressed)
{
    // 700 mails of about 2000 bytes give a batch of some 1.4 million bytes, more than the 900000
    // that a bzip2 block can hold at most.
    for (int i = 0; i < 700; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "%08X.Mail", i);
        Queue(name, "joe@far.example",
              Message("bob@ship.example", "joe@far.example", "part " + std::to_string(i), 2000, i));
    }
    // Lists the unfinished packed files, recognised by the 14 characters of ".client.x.bz2." at
    // the start of the name. A restart folder that cannot be opened gives an empty list.
    auto leftovers = [&] {
        std::vector<std::string> found;
        DIR* dir = opendir(Tmp("").c_str());
        while (struct dirent* e = dir ? readdir(dir) : nullptr)
            if (std::string(e->d_name).compare(0, 14, ".client.x.bz2.") == 0)
                found.push_back(e->d_name);
        if (dir)
            closedir(dir);
        return found;
    };
    {
        CMailPro session(nullptr, false);
        ASSERT_EQ(700, session.ScanOutBox());
        // Removed after the scan, so the session still lists 700 mails while one of them is gone
        // from the disk. The build has to pass over it and succeed with 699 entries.
        ASSERT_EQ(0, unlink(session.GetOutboxList()[350].c_str()));
        ASSERT_TRUE(session.BuildBatch(Tmp("client.x"), Tmp("client.x.bz2"), Tmp("client.x.map")));
        std::vector<CUploadBatch::Entry> entries;
        ASSERT_TRUE(CUploadBatch::ReadEntries(Tmp("client.x"), entries));
        EXPECT_EQ(699u, entries.size());
        CBZip bzip;
        // The reference is made from the finished batch in one go. Equal bytes show that packing
        // piece by piece put the block boundaries and the closing checksum in the same places.
        ASSERT_TRUE(bzip.CompressFile(FromLatin1(Tmp("client.x")), FromLatin1(Tmp("whole.bz2"))));
        std::string packed = ReadFile(Tmp("client.x.bz2")), whole = ReadFile(Tmp("whole.bz2"));
        EXPECT_GT(whole.size(), 900000u) << "more than one block";
        // Compared inside EXPECT_TRUE so that a failure prints the two sizes and not nearly a
        // megabyte of binary data twice.
        EXPECT_TRUE(packed == whole) << packed.size() << " bytes against " << whole.size();
        EXPECT_TRUE(leftovers().empty());
    }
    {
        CMailPro session(nullptr, false);
        session.ScanOutBox();
        // Stopped before the build starts, so the build meets the cancellation from its first
        // step. Its result is not looked at: what counts is that neither a finished nor a partial
        // packed file is in the folder afterwards.
        session.Stop();
        session.BuildBatch(Tmp("client.x"), Tmp("client.x.bz2"), Tmp("client.x.map"));
        EXPECT_FALSE(Exists(Tmp("client.x.bz2")));
        EXPECT_TRUE(leftovers().empty());
    }
}

TEST_F(BatchTransfer, MailForTwoUsersReachesTheirMailboxesAndPop3)
{
    // The sub-account has its own mailbox, bob/kid, and its own POP3 login, bob+kid, but its mail
    // arrives at the gateway under bob.
    station.AddSubAccount("bob", "kid", "small");
    const std::string toBob = Message("joe@far.example", "bob@ship.example", "for bob", 3000, 1);
    // The address is written "Bob+Kid" while the account is "bob" with "kid", so delivery has to
    // ignore case and read the address out of the angle brackets.
    const std::string toKid = Message("joe@far.example", "Bob <Bob+Kid@ship.example>", "for the kid", 500, 2);
    const std::string toAlice = Message("ann@far.example", "alice@ship.example", "for alice", 800, 3);
    sim.AddMail("bob", "M100", toBob);
    sim.AddMail("bob", "M101", toKid);
    sim.AddMail("Alice", "M200", toAlice);
    ASSERT_TRUE(Attempt());

    EXPECT_EQ(std::multiset<std::string>{toBob}, MailboxContents("bob"));
    EXPECT_EQ(std::multiset<std::string>{toKid}, MailboxContents("bob/kid"));
    EXPECT_EQ(std::multiset<std::string>{toAlice}, MailboxContents("Alice"));
    EXPECT_EQ((std::vector<std::string>{"M100.Mail"}), MailFiles(station.Mailbox("bob")));
    // Both messages count for bob, the kid's included, because the gateway knows the main account
    // and the split happens on this side.
    EXPECT_EQ(2u, sim.Delivered("bob").size());
    EXPECT_EQ(1u, sim.Delivered("Alice").size());
    EXPECT_TRUE(sim.Waiting("bob").empty() && sim.Waiting("Alice").empty());
    // Three messages but two confirmations: the batch protocol confirms a whole batch, one for bob
    // and one for Alice.
    EXPECT_EQ(2u, Commands("ACK").size());
    EXPECT_TRUE(mailtest::FolderEntries(station.spool + "/tmp").empty());
    std::string usage = ReadFile(station.spool + "/usage.csv");
    EXPECT_NE(std::string::npos, usage.find("\"Recv\",\"bob+kid\",\"joe@far.example\""));
    EXPECT_NE(std::string::npos, usage.find("\"Recv\",\"Alice\",\"ann@far.example\""));

    std::string port = StartPop3();
    WriteFile(TempPath("read.py"),
              "import poplib, sys\n"
              "p = poplib.POP3('127.0.0.1', int(sys.argv[1]), timeout=20)\n"
              "p.user(sys.argv[2]); p.pass_(sys.argv[3])\n"
              "count, size = p.stat()\n"
              "for i in range(count):\n"
              "    sys.stdout.buffer.write(b'\\r\\n'.join(p.retr(i + 1)[1]) + b'\\r\\n')\n"
              "p.quit()\n");
    // The message as the client reads it (the server's line before the final dot dropped).
    auto read = [&](const std::string& login) {
        std::string out;
        EXPECT_EQ(0, mailtest::Run(mailtest::Python() + " " + TempPath("read.py") + " " + port +
                                       " " + login, &out)) << out;
        // Takes off trailing empty lines until a single line end is left. The comparison therefore
        // works for messages that end in exactly one line end, and would fail for one that itself
        // closes with an empty line.
        while (out.size() >= 4 && out.compare(out.size() - 4, 4, "\r\n\r\n") == 0)
            out.erase(out.size() - 2);
        return out;
    };
    // The string holds the user name and the password, which the shell splits into the second and
    // third argument of the script.
    EXPECT_EQ(toAlice, read("Alice wonder"));
    EXPECT_EQ(toKid, read("bob+kid small"));
}

// The upload table: the state the gateway reports at the next login decides.
TEST_F(BatchTransfer, UploadResumesAtTheHeldOffset)
{
    // Noise hardly compresses, so the packed batch stays well above the 40000 bytes at which the
    // connection is dropped. Text that packs well could be through before the drop.
    std::string mail = Queue("A.Mail", "joe@far.example", Noise(100000, 7));
    std::string bytes = ReadFile(mail);
    SimFaults f;
    // The fault is used up when it strikes: the second attempt below goes through without the
    // faults being reset.
    f.dropUploadAfter = 40000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    EXPECT_EQ(40000, sim.HeldUploadBytes("bob"));
    // Read between the two attempts, because the packed file is removed once the upload is
    // confirmed.
    long total = CMail::FileLength(Tmp("client.x.bz2"));
    ASSERT_GT(total, 40000);

    ASSERT_TRUE(Attempt());
    std::vector<std::string> xsends = Commands("xsend");
    ASSERT_EQ(2u, xsends.size());
    EXPECT_EQ("xsend client.x.bz2 " + std::to_string(total) + " 0", xsends[0]);
    // The second command gives the bytes still to come, not the whole size, and ends in 1 for a
    // resumed upload. With a packed size of 100500 it would read "60500 1".
    EXPECT_EQ("xsend client.x.bz2 " + std::to_string(total - 40000) + " 1", xsends[1]);
    EXPECT_EQ((std::map<std::string, std::string>{{"A.Mail", bytes}}), Uploaded(sim));
    EXPECT_FALSE(Exists(mail));
}

// With automatic restart off the user is asked, and "No" discards the interrupted batch. No mail
// is lost by that, because A.Mail is still in the outbox and is packed again together with B.Mail.
TEST_F(BatchTransfer, DeclinedUploadResumeSendsANewBatch)
{
    Settings([](CRegistry& r) { r.Mail.autorestart = false; });
    Queue("A.Mail", "joe@far.example", Noise(60000, 8));
    SimFaults f;
    f.dropUploadAfter = 20000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    // Meanwhile another mail is written: the new batch takes it too.
    std::string late = ReadFile(Queue("B.Mail", "ann@far.example", "Subject: late\r\n\r\nhi\r\n"));
    MessageBoxScript::Expect("A previous send transfer has been detected. Click \"Yes\" to resume "
                             "and \"No\" to start fresh.",
                             wxNO);
    ASSERT_TRUE(Attempt());
    std::vector<std::string> xsends = Commands("xsend");
    ASSERT_EQ(2u, xsends.size());
    // The last field 0 marks an upload that starts from the beginning, so the bytes the gateway
    // already held are not built upon.
    EXPECT_EQ(" 0", xsends[1].substr(xsends[1].size() - 2));
    std::map<std::string, std::string> got = Uploaded(sim);
    EXPECT_EQ(2u, got.size());
    EXPECT_EQ(late, got["B.Mail"]);
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
}

// The gateway has the whole batch but its answer is lost. The client cannot tell this from a
// failed upload until the next login, where the checksum reported by the gateway matches that of
// the kept packed file.
TEST_F(BatchTransfer, WholeUploadWithoutItsConfirmationIsNotSentAgain)
{
    std::map<std::string, std::string> queued;
    for (int i = 0; i < 3; ++i) {
        std::string name = "C" + std::to_string(i) + ".Mail";
        queued[name] = ReadFile(Queue(name, "joe@far.example", Noise(5000, 20 + i)));
    }
    SimFaults f;
    f.closeBeforeUploadReply = true;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    // Removing the mails before the answer would lose them if the gateway had not received the
    // batch after all.
    EXPECT_EQ(3u, MailFiles(station.Outbox()).size()) << "nothing leaves without a confirmation";
    EXPECT_EQ(CMail::Checksum(Tmp("client.x.bz2")), sim.UploadChecksum("bob"));

    ASSERT_TRUE(Attempt());
    // Still one "xsend" after two attempts: the second one confirms the mails from the matching
    // checksum and clears the outbox without sending any bytes.
    EXPECT_EQ(1u, Commands("xsend").size());
    EXPECT_EQ(queued, Uploaded(sim));
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    for (const auto& q : queued)
        EXPECT_NE(std::string::npos, Log().find("ACK - " + q.first + "\n"));
    EXPECT_NE(std::string::npos, Log().find("No files to send"));
}

// The download table.
TEST_F(BatchTransfer, DownloadResumesWhereItStopped)
{
    // The added noise keeps the packed batch longer than 5000 bytes. With a shorter one the
    // connection would not be dropped and the first attempt would succeed.
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 9000, 31) + Noise(3000, 1);
    sim.AddMail("bob", "D1", a);
    SimFaults f;
    f.dropDownloadAfter = 5000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    // The length of the partial file is the resume position, which is why the next command is
    // "xget 5000". Losing or adding a byte here would shift the rest of the batch.
    EXPECT_EQ(5000, CMail::FileLength(Tmp("bob.server.x.bz2")));
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());

    ASSERT_TRUE(Attempt());
    std::vector<std::string> xgets = Commands("xget");
    ASSERT_EQ(2u, xgets.size());
    EXPECT_EQ("xget 0", xgets[0]);
    EXPECT_EQ("xget 5000", xgets[1]);
    EXPECT_NE(std::string::npos, Log().find("Continuing prior download with remaining size = "));
    EXPECT_EQ(std::multiset<std::string>{a}, MailboxContents("bob"));
    EXPECT_EQ(1u, sim.Delivered("bob").size());
}

// The restart folder on a full disk: the download ends saying so and where, and goes on once
// there is space.
TEST_F(BatchTransfer, DownloadOntoAFullDiskSaysSoAndGoesOnOnceThereIsSpace)
{
    // Covers the restart folder before the first transfer writes to it. Where such a file system
    // cannot be mounted the test is skipped, not failed.
    mailtest::FullDisk disk(station.spool + "/tmp");
    if (!disk.Mounted())
        GTEST_SKIP() << "the restart folder on a full file system: " << disk.Why();
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 9000, 33) + Noise(20000, 2);
    sim.AddMail("bob", "D1", a);
    std::string error;
    EXPECT_FALSE(Attempt(&error));
    EXPECT_NE(std::string::npos, error.find("The disk is full: the download could not be written to the folder " +
                                            station.spool + "/tmp (bob.server.x.bz2: No space left on device)"))
        << error;
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());

    disk.Free();
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(std::multiset<std::string>{a}, MailboxContents("bob"));
    EXPECT_EQ(1u, sim.Delivered("bob").size());
}

// Two ways to lose a partial download: the user declines to resume it, or its file has vanished.
// In both the gateway still holds the batch and has to send it from the start.
TEST_F(BatchTransfer, DeclinedOrMissingDownloadStartsOver)
{
    Settings([](CRegistry& r) { r.Mail.autorestart = false; });
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 20000, 32);
    sim.AddMail("bob", "D1", a);
    SimFaults f;
    f.dropDownloadAfter = 3000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    MessageBoxScript::Expect("A previous receive transfer has been detected. Click \"Yes\" to "
                             "resume and \"No\" to start fresh.",
                             wxNO);
    // The download that starts over is dropped as well, so that a partial file exists again for
    // the second half of the test.
    f.dropDownloadAfter = 4000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    std::vector<std::string> cmds = sim.Commands();
    auto reset = std::find(cmds.begin(), cmds.end(), "xsvrrst");
    ASSERT_NE(cmds.end(), reset);
    // The order matters: the gateway must forget its position before it is asked for the batch
    // from byte 0.
    EXPECT_EQ("xget 0", *(reset + 1));

    // The partial batch is gone: "xack" with the last whole batch's checksum (none yet).
    ASSERT_EQ(0, unlink(Tmp("bob.server.x.bz2").c_str()));
    ASSERT_TRUE(Attempt());
    // 99999 is the value read from the registry when no checksum has been stored. It tells the
    // gateway that the pending batch has not arrived here.
    EXPECT_EQ((std::vector<std::string>{"xack 99999"}), Commands("xack"));
    EXPECT_EQ(std::multiset<std::string>{a}, MailboxContents("bob"));
    EXPECT_EQ(1u, sim.Delivered("bob").size());
    // The batch that arrived whole is what the next "xack" names.
    EXPECT_EQ(sim.PendingDownloadChecksum("bob") == 0, true);
    EXPECT_NE(99999, CRegistryBase().ReadLong("xack", "sum", 99999));
}

// A gateway that announces mail and then brings an empty batch: the download is acknowledged
// all the same, and the empty batch is the one the next "xack" names.
TEST_F(BatchTransfer, AnEmptyBatchIsAcknowledged)
{
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 3000, 51);
    sim.AddMail("bob", "E1", a);
    ASSERT_TRUE(Attempt());
    // Kept to show below that the empty batch replaces the stored checksum and does not leave the
    // one of the previous batch in place.
    long whole = CRegistryBase().ReadLong("xack", "sum", 99999);

    SimFaults f;
    f.announceMail = true;
    sim.SetFaults(f);
    ASSERT_TRUE(Attempt());
    // Every download, the empty ones of bob and Alice included, is followed by its "ACK".
    std::vector<std::string> cmds = sim.Commands();
    // One download comes from the first attempt, for bob, and two from the second, for bob and
    // Alice. Alice had no mail the first time and so caused none.
    ASSERT_EQ(3, std::count(cmds.begin(), cmds.end(), "xget 0")) << ::testing::PrintToString(cmds);
    for (size_t i = 0; i < cmds.size(); ++i) {
        if (cmds[i] == "xget 0") {
            EXPECT_EQ("ACK", i + 1 < cmds.size() ? cmds[i + 1] : "") << ::testing::PrintToString(cmds);
        }
    }
    EXPECT_NE(whole, CRegistryBase().ReadLong("xack", "sum", 99999));
    // The checksum of /dev/null is that of zero bytes, which is the content of an empty batch.
    EXPECT_EQ(CMail::Checksum("/dev/null"), CRegistryBase().ReadLong("xack", "sum", 99999));
    EXPECT_EQ(std::multiset<std::string>{a}, MailboxContents("bob"));
    EXPECT_TRUE(mailtest::FolderEntries(station.spool + "/tmp").empty());
}

TEST_F(BatchTransfer, DroppedAtTwentyUploadPositionsEveryMailArrivesOnce)
{
    // Besides 0 and 1 the positions lie on and beside 256, 1024, 4096 and 8192, where errors at
    // the edge of a buffer would show. Two mails of 16000 bytes of noise make a batch longer than
    // the last position, 29999.
    const long positions[] = {0,    1,    255,  256,   257,   1023,  1024,  1500,  2048,  4095,
                              4096, 6000, 8191, 8192,  10000, 15000, 20000, 25000, 28000, 29999};
    std::map<std::string, std::string> queued;
    int n = 0;
    for (long at : positions) {
        SCOPED_TRACE(at);
        for (int k = 0; k < 2; ++k) {
            std::string name = "U" + std::to_string(n++) + ".Mail";
            queued[name] = ReadFile(Queue(name, "joe@far.example", Noise(16000, 100 + n)));
        }
        SimFaults f;
        f.dropUploadAfter = at;
        sim.SetFaults(f);
        EXPECT_FALSE(Attempt());
        ASSERT_TRUE(Attempt());
        EXPECT_TRUE(MailFiles(station.Outbox()).empty());
        // The map grows over the rounds, two mails at a time, so each round also checks that
        // nothing uploaded earlier was changed.
        EXPECT_EQ(queued, Uploaded(sim));
    }
}

TEST_F(BatchTransfer, DroppedAtTwentyDownloadPositionsEveryMessageArrivesOnce)
{
    const long positions[] = {0,    1,    255,  256,   257,   1023,  1024,  1500,  2048,  4095,
                              4096, 6000, 8191, 8192,  10000, 15000, 20000, 25000, 28000, 29999};
    // A multiset keeps duplicates, so a message delivered twice makes the comparison fail just as
    // a missing one does.
    std::multiset<std::string> sent;
    int n = 0;
    for (long at : positions) {
        SCOPED_TRACE(at);
        for (int k = 0; k < 2; ++k) {
            std::string m = Message("joe@far.example", "bob@ship.example", "n" + std::to_string(n), 200, n) +
                            Noise(16000, 500 + n);
            sim.AddMail("bob", "R" + std::to_string(n++), m);
            sent.insert(m);
        }
        SimFaults f;
        f.dropDownloadAfter = at;
        sim.SetFaults(f);
        EXPECT_FALSE(Attempt());
        ASSERT_TRUE(Attempt());
        EXPECT_EQ(sent, MailboxContents("bob"));
        EXPECT_EQ(sent.size(), sim.Delivered("bob").size());
        EXPECT_TRUE(sim.Waiting("bob").empty());
    }
}

// A refused name must not cost the message: all seven arrive, those with unusable names under
// another one. The running number gives even the two called "dup" different contents.
TEST_F(BatchTransfer, MessageNamesStayInTheirFolders)
{
    const char* names[] = {"../escape", "/etc/passwd", ".hidden", "a/b", "dup", "dup", "fine"};
    std::multiset<std::string> sent;
    int n = 0;
    for (const char* name : names) {
        std::string m = Message("joe@far.example", "bob@ship.example", name, 50, ++n);
        sim.AddMail("bob", name, m);
        sent.insert(m);
    }
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(sent, MailboxContents("bob"));
    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    EXPECT_EQ(1, std::count(files.begin(), files.end(), "fine.Mail"));
    // The first "dup" keeps its name and the second has to get a different one. Overwriting would
    // leave six messages where seven were sent.
    EXPECT_EQ(1, std::count(files.begin(), files.end(), "dup.Mail"));
    // These are the places the names would lead to if they were simply appended to the restart
    // folder: "../escape" one level up, in the spool folder, and "a/b" in a new folder "a".
    EXPECT_FALSE(Exists(station.spool + "/escape.Mail") || Exists(station.spool + "/escape"));
    EXPECT_FALSE(Exists(station.spool + "/tmp/a"));
    EXPECT_NE(std::string::npos, Log().find("Refused the message name \"../escape\""));
    EXPECT_NE(std::string::npos, Log().find("Refused the message name \"a/b\""));
}

TEST_F(BatchTransfer, MessageThatCannotBeStoredIsNotAcknowledged)
{
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 4000, 41);
    const std::string b = Message("joe@far.example", "bob@ship.example", "b", 4000, 42);
    sim.AddMail("bob", "S1", a);
    sim.AddMail("bob", "S2", b);
    // The folder of held messages cannot be made.
    platform::MakeDirs(station.spool + "/tmp");
    // A plain file where the folder is needed makes creating it fail, whatever rights the test
    // runs with.
    WriteFile(Tmp("bob.server.x.held"), "in the way");
    // The attempt itself counts as successful. The failure shows in the log and in the missing
    // "ACK", which leaves the batch pending at the gateway.
    ASSERT_TRUE(Attempt());
    EXPECT_NE(std::string::npos, Log().find("the batch is kept and not acknowledged"));
    EXPECT_TRUE(Commands("ACK").empty());
    EXPECT_TRUE(sim.Delivered("bob").empty());
    EXPECT_TRUE(sim.HasPendingDownload("bob"));
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());
    long held = CMail::FileLength(Tmp("bob.server.x.bz2"));
    EXPECT_GT(held, 0) << "the batch is kept for the next attempt";

    ASSERT_EQ(0, unlink(Tmp("bob.server.x.held").c_str()));
    ASSERT_TRUE(Attempt());
    // The kept file is already complete, so the request starts at its full length and no byte is
    // fetched again. The messages are then stored from the file and confirmed.
    EXPECT_EQ("xget " + std::to_string(held), Commands("xget").back());
    EXPECT_EQ((std::multiset<std::string>{a, b}), MailboxContents("bob"));
    EXPECT_EQ(2u, sim.Delivered("bob").size());
}

// The counterpart of the test above: here the message reaches the held folder and is confirmed,
// and the step that fails is the one into the mailbox. From then on the held copy is the one that
// counts, since the gateway will not send the message again.
TEST_F(BatchTransfer, ConfirmedMailThatCannotBeDeliveredWaitsInTheRestartFolder)
{
    const std::string a = Message("joe@far.example", "bob@ship.example", "a", 4000, 51);
    const std::string c = Message("joe@far.example", "alice@ship.example", "c", 300, 52);
    sim.AddMail("bob", "H1", a);
    sim.AddMail("Alice", "H2", c);
    // bob's mailbox cannot be made.
    WriteFile(station.Mailbox("bob"), "in the way");
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(1u, sim.Delivered("bob").size()) << "the message was safe on disk: it is confirmed";
    EXPECT_TRUE(Exists(Tmp("bob.server.x.list")));
    EXPECT_NE(std::string::npos, Log().find("stay held for the next transfer"));
    // The trouble with one mailbox does not stop the delivery for the next user.
    EXPECT_EQ(std::multiset<std::string>{c}, MailboxContents("Alice"));

    // The next transfer delivers it first, with no mail waiting at the gateway.
    ASSERT_EQ(0, unlink(station.Mailbox("bob").c_str()));
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(std::multiset<std::string>{a}, MailboxContents("bob"));
    EXPECT_FALSE(Exists(Tmp("bob.server.x.list")) || Exists(Tmp("bob.server.x.held")));
    ASSERT_TRUE(Attempt());
    // A third transfer must not deliver the held message again, so the count stays at 1.
    EXPECT_EQ(1u, MailFiles(station.Mailbox("bob")).size());
}

// A batch header is one line of fields, so characters that separate fields or lines must not get
// into it from a file name, address or subject. Left in, the line break in this subject would put
// "xsend evil 5 0" on a line of its own.
TEST_F(BatchTransfer, TransferFileNamesAndSubjectsCannotBreakTheBatch)
{
    std::string folder = TempPath("outgoing");
    platform::MakeDirs(folder);
    WriteFile(folder + "/day\tone log.txt", "tab and blank");
    WriteFile(folder + "/ok.txt", "fine");
    CFileTransferAccount job;
    job.m_name = "logs";
    job.SetFolder(folder);
    job.m_mask = "*.txt";
    job.m_address = "office@far.example\r\n";
    job.m_subject = "Daily\r\nxsend evil 5 0\tlogs";
    job.m_direction = CFileTransferAccount::kToServer;
    CFileTransferAccounts jobs;
    ASSERT_TRUE(jobs.Add(job));
    ASSERT_TRUE(jobs.Save());
    std::string mail = ReadFile(Queue("Z.Mail", "joe@far.example", "Subject: z\r\n\r\nzz\r\n"));

    ASSERT_TRUE(Attempt());
    std::vector<SimUpload> ups = sim.Uploads();
    ASSERT_EQ(3u, ups.size());
    EXPECT_EQ("Z.Mail", ups[0].name);
    EXPECT_EQ(mail, ups[0].data);
    std::string address = CFileTransferAccounts::MakeFileTransferAddress("logs");
    // Tab and blank in the name become "_", the line end after the address is dropped, and in the
    // subject the line break turns into two blanks and the tab into one. 13 is the length of "tab
    // and blank".
    EXPECT_EQ("day_one_log.txt 13 email " + address + " office@far.example Daily  xsend evil 5 0 logs",
              ups[1].header);
    EXPECT_EQ("tab and blank", ups[1].data);
    EXPECT_EQ("ok.txt", ups[2].name);
    EXPECT_EQ("fine", ups[2].data);
    EXPECT_TRUE(ups[1].isFile && ups[2].isFile);
    EXPECT_TRUE(mailtest::FolderEntries(folder).empty()) << "sent files leave their folder";
}

// Names have to be unique within a batch, so the second mail travels as "A_2.Mail". After the
// confirmation both files must still be found and removed under their own paths.
TEST_F(BatchTransfer, SameNameInTwoOutboxFoldersGoesOutOnceEach)
{
    std::string one = ReadFile(Queue("A.Mail", "joe@far.example", "Subject: one\r\n\r\n1\r\n"));
    platform::MakeDirs(station.Outbox() + "/sub");
    WriteFile(station.Outbox() + "/sub/A.Mail", "Forward-Path: <ann@far.example>\r\n\r\n2\r\n");
    ASSERT_TRUE(Attempt());
    std::map<std::string, std::string> got = Uploaded(sim);
    ASSERT_EQ(2u, got.size());
    EXPECT_EQ(one, got["A.Mail"]);
    EXPECT_EQ("Forward-Path: <ann@far.example>\r\n\r\n2\r\n", got["A_2.Mail"]);
    EXPECT_FALSE(Exists(station.Outbox() + "/A.Mail") || Exists(station.Outbox() + "/sub/A.Mail"));
}

TEST_F(BatchTransfer, HighPriorityMailStartsTheNextUploadAfreshWithoutLosingAnything)
{
    Queue("A.Mail", "joe@far.example", Noise(50000, 61));
    SimFaults f;
    f.dropUploadAfter = 10000;
    sim.SetFaults(f);
    EXPECT_FALSE(Attempt());
    WriteFile(Tmp("leftover.bz2"), "junk");
    {
        // While a transfer runs nothing in the restart folder is touched.
        CMailPro running(nullptr, false);
        ASSERT_TRUE(CInit().CreateMailFile("To: robot@far.example\nSubject: urgent\n\nnow", true));
        EXPECT_TRUE(Exists(Tmp("leftover.bz2")));
    }
    EXPECT_TRUE(Exists(Tmp("client.x.bz2")) && Exists(Tmp("client.x.map")) && Exists(Tmp("client.x")));
    // The mark tells the next upload to start afresh. The interrupted batch stays on disk, and the
    // decision is left to that upload.
    EXPECT_TRUE(Exists(Tmp(CMailPro::FreshMarkName)));
    CInit().CreateMailFile("To: robot@far.example\nSubject: second\n\nnow", true);
    EXPECT_FALSE(Exists(Tmp("leftover.bz2"))) << "with no transfer running, the rest goes";
    EXPECT_TRUE(Exists(Tmp("client.x.bz2")));

    ASSERT_TRUE(Attempt());
    std::vector<std::string> xsends = Commands("xsend");
    ASSERT_EQ(2u, xsends.size());
    EXPECT_EQ(" 0", xsends[1].substr(xsends[1].size() - 2)) << "not resumed";
    // The interrupted A.Mail and the two urgent mails, all in the new batch.
    EXPECT_EQ(3u, Uploaded(sim).size());
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    EXPECT_FALSE(Exists(Tmp(CMailPro::FreshMarkName)));
}

// The held message has already been confirmed, so the copy in the restart folder is the last one.
// The purge may take the upload files and the outbox, but not this.
TEST_F(BatchTransfer, PurgeKeepsMailThatWaitsForItsMailbox)
{
    sim.AddMail("bob", "P1", Message("joe@far.example", "bob@ship.example", "p", 100, 71));
    WriteFile(station.Mailbox("bob"), "in the way");
    ASSERT_TRUE(Attempt());
    ASSERT_TRUE(Exists(Tmp("bob.server.x.list")));
    Queue("A.Mail", "joe@far.example", "Subject: a\r\n\r\na\r\n");
    WriteFile(Tmp("client.x.bz2"), "old");

    {
        CMailPro running(nullptr, false);
        // During a transfer the purge shows this message and leaves the files alone, since the
        // session may be using them.
        MessageBoxScript::Expect("The restart files cannot be purged while a transfer is running.", wxOK);
        CMailPro::PurgeRestartFiles();
        EXPECT_TRUE(Exists(Tmp("client.x.bz2")));
    }
    MessageBoxScript::Expect(
        "You are about to remove the restart files and all pending mail in the Outbox.\r\n"
        "Purging these files should fix any problems caused by mistakenly trying to send/receive "
        "huge files.\r\nYou might also try purging files on the server using the Filters->Configure "
        "menu should you continue to have problems.\r\n\r\nContinue purging the restart files?",
        wxYES);
    CMailPro::PurgeRestartFiles();
    EXPECT_TRUE(MailFiles(station.Outbox()).empty());
    EXPECT_FALSE(Exists(Tmp("client.x.bz2")));
    EXPECT_TRUE(Exists(Tmp("bob.server.x.list")));

    ASSERT_EQ(0, unlink(station.Mailbox("bob").c_str()));
    // Delivery after the purge shows that the held message itself was kept, and not just the list
    // that names it.
    ASSERT_TRUE(Attempt());
    EXPECT_EQ(1u, MailFiles(station.Mailbox("bob")).size());
}

}  // namespace
