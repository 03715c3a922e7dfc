/*
 * Checks how queued mail files are named, dated, rewritten, delivered to local mailboxes and
 * recovered after a crash. Most tests put a file into the outbox of a temporary station, call
 * DeliverLocally or RecoverLocalDelivery and compare the outbox and mailboxes byte for byte with
 * what is expected. DeliverLocally is told the recipients by its caller, while recovery has only
 * the files to go by. The crash test runs delivery in a child process that a fault hook kills at a
 * chosen step, then recovers in the parent from what is left on disk.
 */
#include "kelvo/servers/mailfile.h"

#include "mailserver_fixture.h"

#include <wx/init.h>

#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

wxInitializer g_wx;

using kelvo::test::ReadFile;
using kelvo::test::WriteFile;
using mailtest::MailFiles;

// Gives each test a station with the crew's accounts and the alias skipper, which leads to
// captain, a name that is no user. The folders are loaded last, once the station is complete.
class MailFileTest : public mailtest::MailServerTest {
protected:
    void SetUp() override
    {
        MailServerTest::SetUp();
        station.AddCrew();
        station.AddAlias("skipper", "captain");
        folders = MailFolders::Load(station.mainIni);
    }

    // A queued file in the outbox with the given Forward-Path; its path.
    std::string Queue(const std::string& forwardPath, const std::string& name = "65E709FB00500000A.Mail")
    {
        // The outbox need not exist yet: the crash test deletes it before each of its cases. The
        // fixed default name lets a test look for the copy in a mailbox by that name.
        platform::MakeDirs(station.Outbox());
        std::string path = station.Outbox() + "/" + name;
        WriteFile(path, QueuedText(forwardPath));
        return path;
    }
    static std::string QueuedText(const std::string& forwardPath)
    {
        // The three envelope lines come first, then the message. Only the Forward-Path differs
        // between files, so a test can work out the expected text by replacing the first line.
        return "Forward-Path: " + forwardPath +
               "\r\nReturn-Path: <mate@ship.example>\r\nReceived: from deck by ship.example "
               "(QTK Kelvo Smtp 2.34) ; Tue, 05 Mar 2024 14:03:07 +02:00\r\nSubject: hi\r\n\r\n"
               "body\r\n";
    }

    // Holds the paths of the users and alias files, not their contents, so a test may rewrite such
    // a file after SetUp and see the change.
    MailFolders folders;
};

TEST_F(MailFileTest, FileNamesCarryTimeSeedAndCounter)
{
    // 65E709FB is the fixed time of the test in hex: 1709640187 seconds since 1970, or 5 March
    // 2024 12:03:07 UTC. The second folder ends in a slash, which must not be doubled in the name.
    std::string a = MakeMailFileName("/spool/OutBox", 7);
    std::string b = MakeMailFileName("/spool/OutBox/", 0x1234);
    // The folder with its slash takes 14 characters, then come 8 digits of time, 3 of seed, 6 of
    // counter and the 5 of ".Mail". The counter therefore starts at 14 + 8 + 3 = 25, and at 26 in
    // b, whose seed 1234 has four digits.
    ASSERT_EQ(a.size(), std::string("/spool/OutBox/").size() + 8 + 3 + 6 + 5);
    EXPECT_EQ("/spool/OutBox/65E709FB007", a.substr(0, 25));
    EXPECT_EQ(".Mail", a.substr(a.size() - 5));
    EXPECT_EQ("/spool/OutBox/65E709FB1234", b.substr(0, 26));  // a wide seed widens the name
    // The counter counts on: the six digits before ".Mail" grow by one per name.
    unsigned first = std::stoul(a.substr(25, 6), nullptr, 16);
    unsigned second = std::stoul(b.substr(26, 6), nullptr, 16);
    // The counter is shared by all names of the process: neither another folder nor another seed
    // starts it afresh.
    EXPECT_EQ(first + 1, second);

    // A drawn seed has at least three digits and every name of the run differs.
    std::set<std::string> names;
    // Seed 0 asks for a drawn one. A set drops duplicates, so it reaches 200 entries only if no
    // two names are equal.
    for (int i = 0; i < 200; ++i)
        names.insert(MakeMailFileName("out", 0));
    EXPECT_EQ(200u, names.size());
    EXPECT_EQ(0u, names.begin()->find("out/65E709FB"));
}

TEST_F(MailFileTest, DateLineShowsTheOffsetOfLocalTime)
{
    // The sign in a POSIX TZ value is the reverse of the usual one: "EET-2" is two hours ahead of
    // UTC. All rows show the same moment, 12:03:07 UTC; with "IST-5:30" it becomes 17:33:07, and
    // with "NZST-13" it passes midnight, so the weekday and the day change too.
    struct {
        const char* tz;
        const char* date;
    } const cases[] = {
        {"EET-2", "Tue, 05 Mar 2024 14:03:07 +02:00"},
        {"UTC0", "Tue, 05 Mar 2024 12:03:07 -00:00"},  // equal to UTC counts as behind
        {"EST5", "Tue, 05 Mar 2024 07:03:07 -05:00"},
        {"IST-5:30", "Tue, 05 Mar 2024 17:33:07 +05:30"},
        {"NZST-13", "Wed, 06 Mar 2024 01:03:07 +13:00"},
    };
    for (const auto& c : cases) {
        setenv("TZ", c.tz, 1);
        // Makes the C library take over the new TZ; localtime_r, for one, need not look at the
        // variable again by itself.
        tzset();
        EXPECT_EQ(c.date, FormatMailDate()) << c.tz;
    }
}

TEST_F(MailFileTest, DeliveryServesLocalNamesAndLeavesTheRestQueued)
{
    struct Case {
        const char* forwardPath;
        const char* queuedFirstLine;  // null: the queued file is gone
        std::vector<std::string> mailboxes;
    };
    // A domain counts as local only when it matches as a whole, so neither ship.example.far nor
    // deck.ship.example does. An unknown name in the local domain stays queued. Duplicates are
    // served once, whether local or remote. "<nobody>" has no domain and is dropped from the line,
    // yet the file stays, with an empty Forward-Path.
    const Case cases[] = {
        {"<bob@ship.example>,<ann@far.example>", "Forward-Path: <ann@far.example>", {"bob"}},
        {"<bob@ship.example>,<Alice@ship.example>", nullptr, {"Alice", "bob"}},
        {"<bob+note@ship.example>", nullptr, {"bob"}},      // user+tag of no sub-account
        {"<bob+kid@ship.example>", nullptr, {"bob/kid"}},   // the sub-account's own folder
        {"<skipper@ship.example>", nullptr, {"captain"}},   // alias to a name that is no user
        {"<bob@SHIP.EXAMPLE>", nullptr, {"bob"}},                 // a domain in any case
        {"<bob@ship.example.far>", "Forward-Path: <bob@ship.example.far>", {}},
        {"<bob@deck.ship.example>", "Forward-Path: <bob@deck.ship.example>", {}},
        {"<stranger@ship.example>", "Forward-Path: <stranger@ship.example>", {}},
        {"<bob@ship.example>,<nobody>", "Forward-Path: ", {"bob"}},
        {"<ann@far.example>,<ann@far.example>", "Forward-Path: <ann@far.example>", {}},
        {"<bob@ship.example>,<bob@ship.example>", nullptr, {"bob"}},
        {"<bob@ship.example>,<skipper@ship.example>,<ann@far.example>,<bob+kid@ship.example>",
         "Forward-Path: <ann@far.example>", {"bob", "bob/kid", "captain"}},
    };
    const std::vector<std::string> all = {"Alice", "bob", "bob/kid", "captain"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.forwardPath);
        // All cases share these folders and the same file name, so a copy left from the case
        // before would be counted again or force the new one to take another name.
        for (const std::string& box : all)
            for (const std::string& name : MailFiles(station.Mailbox(box)))
                std::remove((station.Mailbox(box) + "/" + name).c_str());
        std::string queued = Queue(c.forwardPath);
        std::string original = ReadFile(queued);

        DeliveryResult result = DeliverLocally(folders, c.forwardPath, queued);

        EXPECT_TRUE(result.failed.empty());
        if (c.queuedFirstLine) {
            // Swaps only the first line, up to its CRLF. The rest of the queued file has to come
            // through delivery unchanged, byte for byte.
            std::string expected = original;
            expected.replace(0, expected.find("\r\n"), c.queuedFirstLine);
            EXPECT_EQ(expected, ReadFile(queued));
        } else {
            EXPECT_TRUE(result.queueRemoved);
            EXPECT_NE(0, access(queued.c_str(), F_OK));
        }
        for (const std::string& box : all) {
            bool wanted = std::find(c.mailboxes.begin(), c.mailboxes.end(), box) != c.mailboxes.end();
            std::vector<std::string> files = MailFiles(station.Mailbox(box));
            if (!wanted) {
                EXPECT_TRUE(files.empty()) << box;
                continue;
            }
            ASSERT_EQ(1u, files.size()) << box;
            // The copy keeps the queued file's name and, as the next check shows, the full
            // original Forward-Path, even when the queued file is cut down to the remote
            // recipients.
            EXPECT_EQ("65E709FB00500000A.Mail", files[0]);
            EXPECT_EQ(original, ReadFile(station.Mailbox(box) + "/" + files[0])) << box;
        }
        std::remove(queued.c_str());
    }
}

TEST_F(MailFileTest, MailboxThatCannotBeWrittenKeepsTheRecipientQueued)
{
    // A plain file where bob's mailbox folder should be: no copy can be made there.
    WriteFile(station.Mailbox("bob"), "not a folder");
    std::string queued = Queue("<bob@ship.example>,<Alice@ship.example>");
    std::string original = ReadFile(queued);

    // Bob comes first in the list, so this also shows that a failed mailbox does not stop delivery
    // to those after it.
    DeliveryResult result = DeliverLocally(folders, "<bob@ship.example>,<Alice@ship.example>", queued);

    ASSERT_EQ(1u, result.failed.size());
    EXPECT_NE(std::string::npos, result.failed[0].find("bob@ship.example"));
    EXPECT_FALSE(result.queueRemoved);
    // Only bob is left in the line. Alice has her copy; if she were still named, a later attempt
    // could deliver to her again.
    std::string expected = original;
    expected.replace(0, expected.find("\r\n"), "Forward-Path: <bob@ship.example>");
    EXPECT_EQ(expected, ReadFile(queued));
    ASSERT_EQ(1u, MailFiles(station.Mailbox("Alice")).size());
}

TEST_F(MailFileTest, MailboxFileOfTheSameNameIsNeverReplaced)
{
    station.PutMail("bob", "65E709FB00500000A.Mail", "an older message\r\n");
    std::string queued = Queue("<bob@ship.example>");
    std::string original = ReadFile(queued);

    DeliveryResult result = DeliverLocally(folders, "<bob@ship.example>", queued);

    EXPECT_TRUE(result.failed.empty());
    EXPECT_EQ("an older message\r\n", ReadFile(station.Mailbox("bob") + "/65E709FB00500000A.Mail"));
    std::vector<std::string> files = MailFiles(station.Mailbox("bob"));
    ASSERT_EQ(2u, files.size());
    // The new copy's name is not known beforehand, so it is taken to be whichever of the two files
    // is not the older one.
    std::string copy = files[0] == "65E709FB00500000A.Mail" ? files[1] : files[0];
    EXPECT_EQ(original, ReadFile(station.Mailbox("bob") + "/" + copy));
    // Nothing half-made is left behind.
    EXPECT_EQ(2u, mailtest::FolderEntries(station.Mailbox("bob")).size());
}

// The crash of the test's child process: at the nth time delivery reaches a step, the process
// is killed as kill -9 would kill it.
DeliveryStep g_killStep;
// Counts down only at the chosen step: with BeforeCopy and 2, the first copy is made and the
// process dies just before the second. Both variables are set in the child after the fork, so the
// parent's stay as they are.
int g_killCountdown = 0;

void KillAtStep(DeliveryStep step)
{
    if (step == g_killStep && --g_killCountdown == 0)
        raise(SIGKILL);
}

// Every file below folder, its path relative to it.
void AllFiles(const std::string& folder, const std::string& prefix, std::vector<std::string>& files)
{
    for (const std::string& name : mailtest::FolderEntries(folder)) {
        struct stat st;
        std::string path = folder + "/" + name;
        // lstat does not follow links, so a link to a folder is listed as a file and cannot lead
        // the walk out of the tree or round in a circle.
        if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            AllFiles(path, prefix + name + "/", files);
        else
            files.push_back(prefix + name);
    }
}

// The bytes of a mail file after its first (Forward-Path) line.
std::string AfterFirstLine(const std::string& text)
{
    // Splits at LF, so it works for CRLF files too. Text without any line end gives an empty
    // string.
    size_t end = text.find('\n');
    return end == std::string::npos ? std::string() : text.substr(end + 1);
}

TEST_F(MailFileTest, DeliveryKilledAtAnyStepIsFinishedOnceAtTheNextStart)
{
    const std::string mixed = "<bob@ship.example>,<Alice@ship.example>,<ann@far.example>";
    const std::string onlyLocal = "<bob@ship.example>,<skipper@ship.example>";
    // One mailbox: the queued file itself is renamed into it.
    const std::string oneMailbox = "<bob@ship.example>";
    // forwardPath is a reference to one of the three strings above, not a copy: the end of the
    // test tells the mixed cases apart by comparing addresses. nth says at which visit to step the
    // child is killed; without a kill, step and nth are not used.
    struct Case {
        const char* name;
        const std::string& forwardPath;
        bool killed;
        DeliveryStep step;
        int nth;
    };
    // The three lists end delivery in different ways: mixed makes two copies and rewrites the
    // queued file for ann, onlyLocal makes two copies and removes it, oneMailbox moves it. A kill
    // between two copies is the delicate case: at the second BeforeCopy of mixed one mailbox has
    // its mail and the other does not, and recovery must serve the second without giving the first
    // a duplicate.
    const Case cases[] = {
        {"no crash", mixed, false, DeliveryStep::BeforeCopy, 0},
        {"before the first copy", mixed, true, DeliveryStep::BeforeCopy, 1},
        {"first copy written, not named", mixed, true, DeliveryStep::CopyWritten, 1},
        {"after the first copy", mixed, true, DeliveryStep::AfterCopy, 1},
        {"before the second copy", mixed, true, DeliveryStep::BeforeCopy, 2},
        {"after the second copy", mixed, true, DeliveryStep::AfterCopy, 2},
        {"rewrite written, not named", mixed, true, DeliveryStep::RewriteWritten, 1},
        {"after the rewrite", mixed, true, DeliveryStep::QueueUpdated, 1},
        {"local only: before the first copy", onlyLocal, true, DeliveryStep::BeforeCopy, 1},
        {"local only: after the first copy", onlyLocal, true, DeliveryStep::AfterCopy, 1},
        {"local only: after the last copy", onlyLocal, true, DeliveryStep::AfterCopy, 2},
        {"local only: after the removal", onlyLocal, true, DeliveryStep::QueueUpdated, 1},
        {"one mailbox: no crash", oneMailbox, false, DeliveryStep::BeforeCopy, 0},
        {"one mailbox: before the move", oneMailbox, true, DeliveryStep::BeforeCopy, 1},
        {"one mailbox: after the move", oneMailbox, true, DeliveryStep::AfterCopy, 1},
        {"one mailbox: after the removal", oneMailbox, true, DeliveryStep::QueueUpdated, 1},
    };
    const std::vector<std::string> boxes = {"Alice", "bob", "captain"};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the folders whole, not just their mails, so that temporary files of an earlier
        // case cannot be mistaken for those of this one.
        for (const std::string& folder : {station.Outbox(), station.Mailbox("Alice"),
                                          station.Mailbox("bob"), station.Mailbox("captain")})
            kelvo::test::RunCommand("rm -rf '" + folder + "'");
        // As the SMTP server leaves it when it has said "250 Ok", and a message whose DATA a
        // crash cut short.
        std::string queued = Queue(c.forwardPath);
        // Read before the child starts, since delivery may rewrite, move or remove the queued
        // file.
        std::string message = AfterFirstLine(ReadFile(queued));
        // The client was never told "250 Ok" for this one. It names bob, so if recovery delivered
        // it instead of removing it, he would have one mail too many.
        WriteFile(station.Outbox() + "/65E709FB00600000B.Mail.In", "Forward-Path: <bob@ship.example>\r\nhalf");

        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The hook is set only in the child, so the recovery in the parent runs without it.
        if (child == 0) {
            g_killStep = c.step;
            g_killCountdown = c.nth;
            SetDeliveryFaultHook(c.killed ? &KillAtStep : nullptr);
            DeliverLocally(folders, c.forwardPath, queued);
            // _exit skips exit handlers and static destructors, and does not flush output buffers
            // inherited from the parent, which would print the test's output twice.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(child, waitpid(child, &status, 0));
        // A child that was to be killed but ended normally fails the test, so a case whose step is
        // no longer reached cannot pass unnoticed.
        if (c.killed)
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "the step was never reached";
        else
            ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

        // The next start, twice: the second finds nothing left to do.
        RecoverLocalDelivery(folders);
        RecoveryResult again = RecoverLocalDelivery(folders);
        EXPECT_EQ(0, again.redelivered);
        EXPECT_EQ(0, again.staleRemoved);

        std::vector<std::string> files;
        AllFiles(station.spool, "", files);
        // The three patterns are the unfinished files of each stage: a copy on its way into a
        // mailbox, a rewrite of the queued file and a message still being received.
        for (const std::string& file : files) {
            EXPECT_EQ(std::string::npos, file.find(".copy-")) << file;
            EXPECT_EQ(std::string::npos, file.find(".Mail.tmp")) << file;
            EXPECT_EQ(std::string::npos, file.find(".Mail.In")) << file;
        }
        // Each local recipient has the mail once; the gateway gets only the remote one.
        for (const std::string& box : boxes) {
            // The captain's mailbox is reached through the alias, so the list is searched for
            // "skipper"; the other boxes are named like their users.
            bool wanted = c.forwardPath.find(box == "captain" ? "skipper" : box) != std::string::npos;
            std::vector<std::string> mails = MailFiles(station.Mailbox(box));
            ASSERT_EQ(wanted ? 1u : 0u, mails.size()) << box;
            if (wanted) {
                // The Forward-Path line is left out of the comparison; everything after it must
                // equal what was queued.
                EXPECT_EQ(message, AfterFirstLine(ReadFile(station.Mailbox(box) + "/" + mails[0]))) << box;
            }
        }
        std::vector<std::string> queuedNow = MailFiles(station.Outbox());
        // Compares addresses, not text. Only the mixed list has a remote recipient, so only there
        // must the queued file remain, under its old name and with ann alone.
        if (&c.forwardPath == &mixed) {
            ASSERT_EQ(1u, queuedNow.size());
            EXPECT_EQ("Forward-Path: <ann@far.example>\r\n" + message, ReadFile(queued));
        } else {
            EXPECT_TRUE(queuedNow.empty());
        }
    }
}

TEST_F(MailFileTest, StartLeavesMailWithoutLocalRecipientsAlone)
{
    // Mail the program made itself (no envelope), mail only for the gateway, a local name that
    // is a mailing list: none is touched; a stale copy in a sub-account's folder goes.
    station.AddMailingList("crew", "Alice,bob");
    // The first file names bob only in its To header, which is no envelope and must not lead to
    // delivery. In the second, ann stays listed twice: DeliverLocally would reduce her to one
    // entry, but recovery does not touch a file without local recipients.
    std::map<std::string, std::string> outbox = {
        {"65E709FB00000001SM.Mail", "To: bob@ship.example\r\nSubject: robot\r\n\r\nx\r\n"},
        {"65E709FB00500000A.Mail", QueuedText("<ann@far.example>,<ann@far.example>")},
        {"65E709FB00500000B.Mail", QueuedText("<crew@ship.example>,<bob@ship.example.far>")},
    };
    platform::MakeDirs(station.Outbox());
    for (const auto& file : outbox)
        WriteFile(station.Outbox() + "/" + file.first, file.second);
    platform::MakeDirs(station.Mailbox("bob/kid"));
    // The stale copy lies beside a real mail, one folder level below bob's mailbox, so recovery
    // has to look into sub-accounts and remove just the one file.
    WriteFile(station.Mailbox("bob/kid") + "/.copy-Ab12Cd", "half a cop");
    WriteFile(station.Mailbox("bob/kid") + "/65E709FB000000001.Mail", "Subject: kid\r\n\r\nhi\r\n");

    RecoveryResult result = RecoverLocalDelivery(folders);

    EXPECT_EQ(0, result.redelivered);
    EXPECT_EQ(1, result.staleRemoved);
    for (const auto& file : outbox)
        EXPECT_EQ(file.second, ReadFile(station.Outbox() + "/" + file.first)) << file.first;
    EXPECT_EQ((std::vector<std::string>{"65E709FB000000001.Mail"}),
              mailtest::FolderEntries(station.Mailbox("bob/kid")));
    EXPECT_TRUE(MailFiles(station.Mailbox("bob")).empty());
}

TEST_F(MailFileTest, RewriteEndsEveryLineWithCrLf)
{
    // The header name is matched in any case, and a file that does not begin with it gets the line
    // put on top. Only the CR directly before an LF belongs to the line end: "a\rb\r\r\n" keeps
    // its inner CR and the first of the two at the end. A last line without a line end is given
    // one.
    struct {
        const char* name;
        std::string before;
        std::string after;
    } const cases[] = {
        {"crlf", "Forward-Path: <a@b>\r\nX: 1\r\n\r\nbody\r\n",
         "Forward-Path: <r@far>\r\nX: 1\r\n\r\nbody\r\n"},
        {"bare lf", "Forward-Path: <a@b>\nX: 1\n\nbody\n", "Forward-Path: <r@far>\r\nX: 1\r\n\r\nbody\r\n"},
        {"no final line end", "FORWARD-PATH: <a@b>\r\nlast", "Forward-Path: <r@far>\r\nlast\r\n"},
        {"cr inside a line", "Forward-Path: <a@b>\r\na\rb\r\r\n", "Forward-Path: <r@far>\r\na\rb\r\r\n"},
        {"first line kept", "Return-Path: <x@y>\nbody\n",
         "Forward-Path: <r@far>\r\nReturn-Path: <x@y>\r\nbody\r\n"},
    };
    std::string path = kelvo::test::TempPath("q.Mail");
    for (const auto& c : cases) {
        WriteFile(path, c.before);
        // The address is passed as local part and domain, and is written as "<r@far>".
        ASSERT_TRUE(RewriteForwardPath({{"r", "far"}}, path)) << c.name;
        EXPECT_EQ(c.after, ReadFile(path)) << c.name;
    }
    // A missing file is reported by false, and the failed rewrite leaves behind neither an empty
    // target nor its temporary file.
    EXPECT_FALSE(RewriteForwardPath({{"r", "far"}}, kelvo::test::TempPath("missing.Mail")));
    EXPECT_NE(0, access(kelvo::test::TempPath("missing.Mail").c_str(), F_OK));
    EXPECT_NE(0, access(kelvo::test::TempPath("missing.Mail.tmp").c_str(), F_OK));
}

TEST_F(MailFileTest, OutboxWithAndWithoutClosingSeparatorIsOneFolder)
{
    std::string plain = MailFolders::Load(station.mainIni).outbox;
    // The outbox folder takes its name from the key All/InboxName of the main ini.
    station.SetMain("All", "InboxName", "OutBox/");
    std::string slashed = MailFolders::Load(station.mainIni).outbox;
    std::string a = MakeMailFileName(plain, 1);
    std::string b = MakeMailFileName(slashed, 1);
    // The file names differ by their counters, so only the part before the last slash is compared.
    // A doubled slash would leave one at the end of b's part and fail here.
    EXPECT_EQ(a.substr(0, a.find_last_of('/')), b.substr(0, b.find_last_of('/')));
    EXPECT_EQ(station.spool + "/OutBox", a.substr(0, a.find_last_of('/')));
}

TEST_F(MailFileTest, MissingUserEntriesNameNobody)
{
    // Count says three, but User1 is missing: no name (and no placeholder) stands in for it.
    WriteFile(station.spool + "/users.ini", "[User]\r\nCount=3\r\nUser0=Alice\r\nUser2=bob\r\n");
    // The gap at User1 is skipped and does not end the list: all three numbers from 0 to Count - 1
    // are tried, so bob at User2 is still found.
    EXPECT_EQ((std::vector<std::string>{"Alice", "bob"}), ReadLocalUsers(folders.usersFile));
    EXPECT_FALSE(IsLocalUser(folders.usersFile, "..."));
    EXPECT_FALSE(IsLocalUser(folders.usersFile, "alice"));  // exact case
    EXPECT_EQ("captain", GetAlias(folders.aliasFile, "skipper"));
    // A name without an alias gives an empty string, not the name itself.
    EXPECT_EQ("", GetAlias(folders.aliasFile, "bosun"));
}

}  // namespace
