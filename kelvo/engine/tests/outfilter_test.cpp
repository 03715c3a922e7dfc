// The outgoing filter: the size limit and its held-mail bypass, the list of allowed addresses
// and its file, and the rejection notice, which must reach a mailbox before the mail leaves the
// outbox.
#include "kelvo/engine/outfilter.h"

#include "kelvo/core/latin1.h"
#include "kelvo/engine/addresslist.h"
#include "mailserver_fixture.h"

#include <wx/init.h>

namespace {

// Checks which queued mails the outgoing filter lets through and what it does with the rest. The
// fixture sets up a station with two users and a limit of 1 Kb, and its helpers change the
// settings, queue a mail of a chosen size and read the one notice in a mailbox. A test stores its
// settings and address list first, then creates a filter and hands it the path of a mail. The
// result shows in three places: the return value, the mail staying in or leaving the outbox, and
// the notice in a mailbox.
wxInitializer g_wx;

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using mailtest::MailFiles;

// The notices use this text as their MIME boundary, alone for a plain mail and appended to the
// mail's own boundary for a MIME mail.
constexpr char kBoundary[] = "=_Kelvo-Zazezizu-Gateway";

// Builds on the mail server fixture, whose SetUp must run first because the users and the outbox
// are created in its station.
class OutFilterTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        MailServerTest::SetUp();
        station.AddUser("bob", "builder");
        station.AddUser("Alice", "wonder");
        platform::MakeDirs(station.Outbox());
        Settings([](CRegistry& r) {
            r.Gateway.username = "bob";
            r.MailFilter.outcutoffsize = "1";
        });
    }

    // Applies a change to the stored settings and saves the three groups used here. Fields the
    // change does not touch keep their stored value, which the last test relies on when it sets
    // only the user name and still expects the limit of 1.
    template <typename Change>
    void Settings(Change change)
    {
        CRegistry r;
        change(r);
        r.SaveGateway();
        r.SaveMailFilter();
        r.SaveMisc();
    }

    // A queued mail of exactly size bytes (envelope lines included).
    std::string Queue(const std::string& name, const std::string& forwardPath, size_t size,
                      const std::string& from = "bob@ship.example",
                      const std::string& extraHeaders = std::string())
    {
        std::string text = "Forward-Path: " + forwardPath + "\r\nReturn-Path: <" + from +
                           ">\r\nReceived: from deck\r\nDate: " + mailtest::kDate +
                           "\r\nFrom: " + from + "\r\nTo: joe@far.example\r\nSubject: Engine parts\r\n" +
                           extraHeaders + "\r\nBody line\r\n";
        // Fills up with one line of p, where the 2 stands for its line end. With a bare text of
        // 220 bytes, a size of 1023 adds 801 letters and the line end. A size of 0 leaves the bare
        // text; a larger size must exceed it by at least two bytes.
        if (text.size() < size)
            text += std::string(size - text.size() - 2, 'p') + "\r\n";
        std::string path = station.Outbox() + "/" + name;
        WriteFile(path, text);
        return path;
    }

    // A wrong number of files is reported but does not stop the test. An empty mailbox gives an
    // empty text, so the index is never used on an empty list.
    std::string OnlyNotice(const std::string& mailbox)
    {
        std::vector<std::string> files = MailFiles(station.Mailbox(mailbox));
        EXPECT_EQ(1u, files.size()) << mailbox;
        return files.empty() ? std::string() : ReadFile(station.Mailbox(mailbox) + "/" + files[0]);
    }
};

bool Exists(const std::string& path)
{
    return access(path.c_str(), F_OK) == 0;
}

// Goes from the missing file through saving and loading to a damaged file, with the exact bytes
// compared on the way so that the stored format cannot change unnoticed.
TEST_F(OutFilterTest, AddressListFileAndMatching)
{
    CAddressList list;
    EXPECT_TRUE(list.Entries().empty());
    EXPECT_FALSE(list.IsAddressListed("anyone@anywhere"));
    ASSERT_TRUE(list.SaveList());
    // The length is given explicitly because the text contains NUL bytes, and a string built from
    // the bare literal would end at the first one.
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\1i\4\0\0\0\0", 14), ReadFile(CAddressList::GetListPath()));
    list.Entries() = {"abc"};
    ASSERT_TRUE(list.SaveList());
    // The entry adds 11 bytes to the 14 of the empty list, and its three letters take two bytes
    // each.
    EXPECT_EQ(std::string("\0\0\0\0\0\0\0\1i\4\0\0\0\1s\0\0\0\3\0a\0b\0c", 25),
              ReadFile(CAddressList::GetListPath()));

    // Entries are parts of addresses and not whole ones: "ops+" is found inside "<ops+1@y>" in the
    // second of two recipients. Capitals in the entry do not matter either.
    list.Entries() = {"@Far.Example", "ops+"};
    ASSERT_TRUE(list.SaveList());
    CAddressList loaded;
    ASSERT_EQ(2u, loaded.Entries().size());
    struct {
        const char* text;
        bool listed;
    } cases[] = {
        {"<joe@FAR.example>", true},           // letter case ignored
        {"<x@near.example>,<ops+1@y>", true},  // any entry, anywhere
        {"<x@near.example>", false},
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.listed, loaded.IsAddressListed(c.text)) << c.text;
    loaded.Entries().push_back("");
    EXPECT_TRUE(loaded.IsAddressListed("anything"));  // an empty entry occurs everywhere

    // Compared with the 25 bytes written for "abc" above, this file breaks off inside its first
    // entry. No whole entry comes before the damage, so the list must be empty.
    WriteFile(CAddressList::GetListPath(), std::string("\0\0\0\0\0\0\0\1i\4\0\0\0\2s\0\0\0\3\0x", 20));
    CAddressList damaged;  // the entries before the damage stay, nothing is shown
    EXPECT_TRUE(damaged.Entries().empty());
}

// A mail passes only when it is smaller than the limit times 1024 bytes: with "1", 1023 bytes pass
// and 1024 do not. The setting that is no number counts as 0, so even 300 bytes are too many.
TEST_F(OutFilterTest, SizeLimit)
{
    struct Case {
        const char* what;
        const char* cutoff;
        size_t size;
        const char* forwardPath;
        bool allowTovrand;
        bool passes;
        const char* reasonEnd;
    } cases[] = {
        {"one byte under the limit", "1", 1023, "<joe@far.example>", true, true, ""},
        {"exactly the limit", "1", 1024, "<joe@far.example>", true, false,
         "e.g. joe+tovrand@far.example."},
        {"held-mail address bypasses", "1", 5000, "<joe+tovrand@far.example>", true, true, ""},
        {"bypass switched off", "1", 5000, "<joe+tovrand@far.example>", false, false,
         "Contact your system administrator for further instruction.\r\n"},
        {"a setting that is no number is 0", "big", 300, "<joe@far.example>", true, false, "."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Settings([&](CRegistry& r) {
            r.MailFilter.outcutoffsize = c.cutoff;
            r.Misc.allowplustovrandonsend = c.allowTovrand;
        });
        std::string name = "M" + std::to_string(++n) + ".Mail";
        std::string path = Queue(name, c.forwardPath, c.size);
        // Checks the helper itself, since the rows at 1023 and 1024 bytes mean nothing if the size
        // is off by one.
        ASSERT_EQ(c.size, ReadFile(path).size());
        COutFilter filter;
        EXPECT_EQ(c.passes, filter.FilterMail(path));
        // A rejection is a normal outcome and sets no problem text. The last test shows the other
        // kind of false, where the problem is set and the mail stays.
        EXPECT_EQ("", filter.GetProblem());
        EXPECT_EQ(c.passes, Exists(path));
        if (c.passes)
            continue;
        std::string notice = OnlyNotice("bob");
        // The setting is quoted as it was typed, so the last row reads "big Kb". The size is
        // rounded down to whole Kb: 5000 bytes become 4, and 300 become 0.
        std::string reason = "Your current filter cutoff size is set to " + std::string(c.cutoff) +
                             " Kb and your e-mail is " + std::to_string(c.size / 1024) + " Kb\r\n";
        EXPECT_NE(std::string::npos, notice.find(reason)) << notice;
        size_t see = notice.find("\r\n\r\nSee attachment for original e-mail content.");
        ASSERT_NE(std::string::npos, see);
        std::string end = c.reasonEnd;
        // Compares the text directly before the attachment line, which is where the advice ends.
        // With the bypass allowed the notice suggests the +tovrand address, otherwise it points to
        // the administrator.
        EXPECT_EQ(end, notice.substr(see - end.size(), end.size()));
        // The original, envelope included, rides in the notice.
        EXPECT_NE(std::string::npos, notice.find("Forward-Path: " + std::string(c.forwardPath) + "\r\n"));
        // Removes the notice, because OnlyNotice expects exactly one file when the next rejected
        // case reads the same mailbox.
        unlink((station.Mailbox("bob") + "/" + MailFiles(station.Mailbox("bob"))[0]).c_str());
    }
}

TEST_F(OutFilterTest, AllowedAddresses)
{
    // A limit of 250 Kb is far above these short mails, so only the address list can be the cause
    // of a rejection here.
    Settings([](CRegistry& r) {
        r.MailFilter.outcutoffsize = "250";
        r.Misc.usewhitelistonsend = true;
    });
    std::string queued = Queue("A.Mail", "<x@near.example>", 0);
    EXPECT_FALSE(COutFilter().FilterMail(queued)) << "an empty list rejects every mail";
    EXPECT_FALSE(Exists(queued));
    EXPECT_NE(std::string::npos,
              OnlyNotice("bob").find("violates e-mail addressing rules configured in the program "
                                     "settings.\r\n\r\n\r\n\r\nSee attachment"));

    CAddressList list;
    list.Entries() = {"far.example"};
    // The list must be saved before the next filter is created, as the filter is given no list and
    // can know it only from the file.
    ASSERT_TRUE(list.SaveList());
    std::string mixed = Queue("B.Mail", "<x@near.example>,<joe@far.example>", 0);
    EXPECT_TRUE(COutFilter().FilterMail(mixed)) << "one listed recipient is enough";

    // A mail made by the program has no Forward-Path: its To and Cc lines are judged.
    std::string program = station.Outbox() + "/C.Mail";
    // Both versions of this mail have a listed address in a To line of the body. The first passes
    // through its Cc line, with letter case ignored; the second has no listed address in its
    // header and is rejected.
    WriteFile(program, "From: bob@ship.example\r\nTo: a@near.example\r\nCc: joe@Far.Example\r\n"
                       "Subject: s\r\n\r\nTo: fake@far.example\r\n");
    EXPECT_TRUE(COutFilter().FilterMail(program));
    WriteFile(program, "From: bob@ship.example\r\nTo: a@near.example\r\nSubject: s\r\n\r\n"
                       "To: fake@far.example\r\n");
    EXPECT_FALSE(COutFilter().FilterMail(program)) << "the body is not the header";
}

TEST_F(OutFilterTest, NoticeForms)
{
    // A plain mail: no MIME header lines, but the boundary lines in the body.
    std::string plain = Queue("P.Mail", "<joe@far.example>", 2000);
    // Read before filtering, because the rejected mail leaves the outbox and its text is needed
    // for the comparison with the attachment.
    std::string original = ReadFile(plain);
    EXPECT_FALSE(COutFilter().FilterMail(plain));
    std::string notice = OnlyNotice("bob");
    std::string name = MailFiles(station.Mailbox("bob"))[0];
    // Cuts the five characters of ".Mail" off the file name. What remains must be the left part of
    // the Message-ID, so the notice's name and its header belong together.
    std::string id = name.substr(0, name.size() - 5);
    // The notice is dated like the rejected mail, and both its From and To are the mail's sender.
    std::string head = std::string("Date: ") + mailtest::kDate +
                       "\r\nFrom: bob@ship.example\r\nTo: bob@ship.example\r\n"
                       "Subject: Rejected - Engine parts\r\nMessage-ID: <" + id + "@" +
                       ToLatin1(CRegistry().GetDomain()) + ">\r\n\r\n\r\n--" + kBoundary +
                       "\r\nContent-Description: Notification\r\nContent-Type: text/plain\r\n\r\n\r\n\r\n"
                       "The following message has been rejected";
    EXPECT_EQ(head, notice.substr(0, head.size()));
    // The end holds a short copy of the header with date, recipient and subject, then the complete
    // original between two boundary lines. The last boundary carries the closing "--".
    std::string tail = std::string("------ Original Message Header ------\r\n\r\n\r\nDate: ") +
                       mailtest::kDate + "\r\nTo: joe@far.example\r\nSubject: Engine parts\r\n\r\n--" +
                       kBoundary + "\r\nContent-Description: Undelivered Message\r\n"
                       "Content-Type: message/rfc822\r\n\r\n" + original + "\r\n--" + kBoundary +
                       "--\r\n\r\n";
    // Stops here if the notice is shorter than the expected end, since the unsigned subtraction on
    // the next line would otherwise wrap around.
    ASSERT_GE(notice.size(), tail.size());
    EXPECT_EQ(tail, notice.substr(notice.size() - tail.size()));
    EXPECT_EQ(std::string::npos, notice.find("MIME-Version"));
    EXPECT_TRUE(MailFiles(station.spool + "/tmp").empty());

    // A MIME mail: a delivery-status report whose boundary extends the mail's own; the sender
    // is outside the station, so the notice goes to the gateway user.
    std::string mime = Queue("Q.Mail", "<joe@far.example>", 2000, "Joe Far <joe@far.example>",
                             "MIME-Version: 1.0\r\nContent-Type: multipart/mixed;\r\n\tboundary=\"xyz\"\r\n");
    EXPECT_FALSE(COutFilter().FilterMail(mime));
    std::vector<std::string> bobs = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(2u, bobs.size());
    // The first notice is still in the mailbox. The new one is recognised by having another name,
    // so the order in which the files are listed does not matter.
    std::string second = ReadFile(station.Mailbox("bob") + "/" + (bobs[0] == name ? bobs[1] : bobs[0]));
    EXPECT_NE(std::string::npos,
              second.find("MIME-Version: 1.0\r\nContent-Type: multipart/report; "
                          "report-type=delivery-status;\r\n\tboundary=\"xyz" + std::string(kBoundary) +
                          "\"\r\n\r\nThis is a MIME-encapsulated message.\r\n\r\n\r\n--xyz" + kBoundary));

    // An alias of the sender's name receives its notice.
    station.SetMain("All", "Alias", "alias.ini");
    // The alias table is named in the station's main settings first. The mail comes from
    // "captain", who has no mailbox, and the notice must go to Alice instead.
    station.AddAlias("captain", "Alice");
    std::string aliased = Queue("R.Mail", "<joe@far.example>", 2000, "Captain <captain@ship.example>");
    EXPECT_FALSE(COutFilter().FilterMail(aliased));
    EXPECT_EQ(1u, MailFiles(station.Mailbox("Alice")).size());
}

// A mail may leave the outbox only after its notice has been delivered. Both halves make that
// impossible in different ways and expect the mail to remain, with a problem text to tell this
// from an ordinary rejection.
TEST_F(OutFilterTest, MailStaysWhenItsNoticeCannotBeMade)
{
    // No mailbox can take the notice: a foreign sender and no gateway user.
    Settings([](CRegistry& r) {
        r.Gateway.username = "";
        r.MailFilter.outcutoffsize = "1";
    });
    std::string foreign = Queue("F.Mail", "<joe@far.example>", 3000, "joe@far.example");
    COutFilter filter;
    EXPECT_FALSE(filter.FilterMail(foreign));
    EXPECT_NE("", filter.GetProblem());
    EXPECT_TRUE(Exists(foreign));
    EXPECT_TRUE(MailFiles(station.spool + "/tmp").empty());

    // The notice cannot even be created: the restart folder's name is taken by a file.
    Settings([](CRegistry& r) { r.Gateway.username = "bob"; });
    WriteFile(station.spool + "/blocked", "");
    // The setting now names a plain file, so no notice can be created inside it. The limit of 1 Kb
    // is still stored and makes the 3000-byte mail a rejected one.
    station.SetMain("All", "TmpDir", "blocked");
    std::string mine = Queue("G.Mail", "<joe@far.example>", 3000);
    COutFilter nextScan;
    EXPECT_FALSE(nextScan.FilterMail(mine));
    EXPECT_NE("", nextScan.GetProblem());
    EXPECT_TRUE(Exists(mine));
    // Nothing may have reached the gateway user, neither a part of this notice nor one for the
    // foreign mail above.
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());
}

}  // namespace
