/*
 * Drives CMailBot through real files in a spool folder. Requests are judged by the mail files they
 * leave in the outbox, replies are fed in as received mails, and the held-mail list is checked in
 * the saved state file as well as in memory. The fixture replaces the clock, the message boxes and
 * the log target, so each test can set the time and the answer and then read what was shown and
 * logged. Boxes also record whether the robot's state lock was held, which TearDown() checks for
 * each test.
 */
#include "kelvo/robot/mailbot.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/mime.h"
#include "kelvo/core/registry.h"
#include "kelvo/core/subaccounts.h"
#include "kelvo/robot/trackreport.h"
#include "platform/gui/messagebox.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"
#include "kelvo/robot/tests/robotfixtures.h"

#include <gtest/gtest.h>
#include <wx/init.h>
#include <wx/log.h>

#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

using kelvo::test::FolderEntries;
using kelvo::test::ReadFile;
using kelvo::test::WriteFile;

namespace {

// Keeps wxWidgets initialised from program start to exit, because the tests use its log and date
// classes without an application object.
wxInitializer g_wx;

// 2024-01-15 12:00:00 UTC, a Monday.
const int64_t kNow = 1705320000000LL;
// The digits after the dot are kNow in seconds, 1705320000000 / 1000. A change of kNow has to be
// carried over here, to the Date line of the snapshot test and to SnapshotReply().
const char kBoundary[] = "kelvo-bndry1.1705320000";
// The scrambler key the service expects; written out here so that a change shows.
const char kKey[] = "ujVxytCfpRG5wpLZRDbsAgpp64c+y5hHjymzfd~V7HzDt^4xN69tHQZHosc";

std::string Spool() { return CInit::GetSpoolDir(); }
std::string OutBox() { return Spool() + "/OutBox"; }
std::string TmpDir() { return Spool() + "/tmp"; }

// A program-made mail as it lies on disk.
std::string OnDisk(const std::string& text)
{
    // Each line feed becomes CR LF, and one more CR LF follows the whole text: "sync\n" lies on
    // disk as "sync\r\n\r\n".
    std::string out;
    for (char c : text)
        out += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return out + "\r\n";
}

// The independent form of the hex scrambler.
std::string Hex(const std::string& plain)
{
    // Each byte is XORed with the key byte at its position modulo 59 and written as two hex
    // digits, with a colon between bytes but none at the end. The cast to unsigned char stops a
    // negative value from being sign-extended to eight digits, which would not fit the buffer.
    std::string out;
    for (size_t i = 0; i < plain.size(); ++i) {
        char pair[4];
        std::snprintf(pair, sizeof pair, "%02x", (unsigned char)(plain[i] ^ kKey[i % 59]));
        out += (i ? ":" : "") + std::string(pair);
    }
    return out;
}

// Reverses Hex(). The step of 3 covers two digits and the colon, and the last pair needs no colon
// after it. out.size() is the number of bytes decoded so far, so it serves as the key position.
// Text that does not start with a hex digit makes std::stoi throw.
std::string Unhex(const std::string& hex)
{
    std::string out;
    for (size_t i = 0; i + 1 < hex.size(); i += 3)
        out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16) ^ kKey[out.size() % 59]);
    return out;
}

// Characters outside the alphabet, such as line breaks and '=', are skipped, so a wrapped
// attachment can be passed as it stands. Each character adds 6 bits and a byte leaves as soon as 8
// are there: after "R0" there are 12 bits, the top 8 give 'G', and 4 wait for the next character.
// Fewer than 8 bits left at the end are dropped.
std::string Base64Decode(const std::string& text)
{
    static const std::string alphabet =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    unsigned buffer = 0;
    int bits = 0;
    for (char c : text) {
        size_t v = alphabet.find(c);
        if (v == std::string::npos)
            continue;
        buffer = (buffer << 6) | static_cast<unsigned>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((buffer >> bits) & 0xFF);
        }
    }
    return out;
}

// Collects log messages before wxWidgets adds a time stamp or a level prefix. The level itself is
// not kept, so a leading "ERROR: " in an expected line is part of the message text.
class LogCapture : public wxLog {
public:
    std::vector<std::string> lines;

protected:
    void DoLogRecord(wxLogLevel, const wxString& msg, const wxLogRecordInfo&) override
    {
        lines.push_back(ToLatin1(msg));
    }
};

// Gives each test a configured spool folder with an outbox and a temporary folder, stored account
// settings, and replacements for clock, boxes and log. The replacements refer to members of the
// fixture, so they must be removed before it is destroyed.
class MailBotTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        CRegistryBase::SetRootNames("Brenmoor", "Kelvo");
        // InboxName and TmpDir must name the same folders as OutBox() and TmpDir() above, or the
        // tests would look where the robot does not write.
        WriteFile(Spool() + "/Kelvo.Ini",
                  "[All]\r\nInboxName=OutBox\r\nTmpDir=tmp\r\nUsers=users.ini\r\n"
                  "[POP3]\r\nPasswords=passwd.ini\r\n");
        mkdir(OutBox().c_str(), 0700);
        mkdir(TmpDir().c_str(), 0700);
        {
            // Both passwords end in "secret", so one search for that word in an outgoing mail
            // finds either of them.
            CRegistry reg;
            reg.Gateway.username = "skipper";
            reg.Gateway.password = "gatewaysecret";
            reg.Gateway.realname = "Jo Skipper";
            reg.Sat.domain = "sat.example";
            reg.Tracking.FleetName = "FLEET1";
            reg.Tracking.FleetPassword = "fleetsecret";
            reg.SaveAll();
        }
        // The lambda reads the member at each call, so a test moves the time forward just by
        // assigning to now.
        CMailBot::SetClock([this] { return now; });
        m_oldHook = platform::gui::SetMessageBoxHook(
            [this](const wxString& message, const wxString& caption, long style, wxWindow*) {
                boxes.push_back(ToLatin1(caption) + ": " + ToLatin1(message));
                // The lock state is noted at the moment of the box and judged later in TearDown(),
                // so that a test cannot forget the check.
                lockedAtBox.push_back(CMailBot::IsStateLocked());
                // Yes/no questions get the answer the test has chosen; plain messages are closed
                // with OK.
                return (style & wxYES_NO) ? answer : wxOK;
            });
        m_oldLog = wxLog::SetActiveTarget(&log);
    }

    void TearDown() override
    {
        // The previous target goes back in first, because log is a member and is about to be
        // destroyed with the fixture.
        wxLog::SetActiveTarget(m_oldLog);
        platform::gui::SetMessageBoxHook(m_oldHook);
        CMailBot::SetClock(nullptr);
        CMailBot::SetAccountSettingsApplier(nullptr);
        CTrackReport::SetDocumentOpener(nullptr);
        for (bool locked : lockedAtBox)
            EXPECT_FALSE(locked) << "a box was shown under the robot's state lock";
    }

    // The one mail the outbox holds; it is removed.
    std::string TakeMail()
    {
        // With no mail or several mails the expectation fails and an empty text is returned, so
        // names[0] is not read from an empty list. Removing the file lets the next call in the
        // same test see only its own mail.
        std::vector<std::string> names = FolderEntries(OutBox());
        EXPECT_EQ(names.size(), 1u);
        if (names.size() != 1)
            return std::string();
        std::string path = OutBox() + "/" + names[0];
        std::string text = ReadFile(path);
        std::remove(path.c_str());
        return text;
    }

    // A received mail in the spool folder.
    std::string Received(const std::string& text)
    {
        // The counter gives each mail a name of its own within a test, so an earlier file is not
        // overwritten.
        std::string path = Spool() + "/received" + std::to_string(++m_received) + ".Mail";
        WriteFile(path, text);
        return path;
    }

    // Replaces the whole saved list, since the new bot starts without loading the old one. A
    // failed ASSERT leaves only this helper; the calling test goes on.
    void SetHeldMails(const std::vector<CTovrandMail>& mails)
    {
        CMailBot bot;
        bot.GetHeldMails() = mails;
        ASSERT_TRUE(bot.SaveState());
    }

    // Reads the state file with a fresh CMailBot, so changes that another bot made only in memory
    // do not show. The result of LoadState() is ignored: a missing file simply gives an empty
    // list.
    std::vector<std::string> HeldIds()
    {
        CMailBot bot;
        bot.LoadState();
        std::vector<std::string> ids;
        for (const CTovrandMail& m : bot.GetHeldMails())
            ids.push_back(m.id);
        return ids;
    }

    // Milliseconds since 1970 UTC, the unit in which held mails keep their received time.
    int64_t now = kNow;
    // The reply to yes/no questions only; a test sets it before it triggers the question.
    int answer = wxYES;
    std::vector<std::string> boxes;
    std::vector<bool> lockedAtBox;
    LogCapture log;

private:
    platform::gui::MessageBoxHook m_oldHook;
    wxLog* m_oldLog = nullptr;
    int m_received = 0;
};

// The size is text, as in the robot's notices. The fields not listed here keep the defaults of
// CTovrandMail.
CTovrandMail Held(const std::string& id, const std::string& to, const std::string& size,
                  int64_t received = kNow)
{
    CTovrandMail m;
    m.id = id;
    m.to = to;
    m.size = size;
    m.received = received;
    return m;
}

// --- Requests ---

TEST_F(MailBotTest, RequestFormsAsOutboxFiles)
{
    // The address is "mailbot@" followed by the Sat.domain stored in SetUp(). The sender differs
    // by case: most requests name the mail user passed in, while report, restore and account
    // requests come from the gateway user skipper.
    const std::string toRobot = "To: mailbot@sat.example\n";
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> request;
        std::string text;
        bool highPriority;
    } const cases[] = {
        {"sms on", [](CMailBot& b) { b.SendSms("alice", true, "8816123", "IR"); },
         toRobot + "From: alice@qtkmail.example\nSubject: SMS\n\nsms alice:IR%8816123\n", false},
        {"sms off", [](CMailBot& b) { b.SendSms("alice", false, "8816123", "GB"); },
         toRobot + "From: alice@qtkmail.example\nSubject: SMS\n\nsms off\n", false},
        {"size", [](CMailBot& b) { b.RequestSize("alice", "50"); },
         toRobot + "From: alice@qtkmail.example\nSubject: size 50\n\nsize 50\n", false},
        {"report",
         [](CMailBot& b) {
             // Noon keeps the calendar day the same under a shift of less than twelve hours either
             // way, so the expected dates do not hang on the time zone of the test machine.
             b.RequestReport(wxDateTime(1, wxDateTime::Jan, 2024, 12, 0, 0),
                             wxDateTime(15, wxDateTime::Jan, 2024, 12, 0, 0));
         },
         toRobot +
             "From: skipper@qtkmail.example\nSubject: Report\n\nReport FLEET1 fleetsecret 2024 "
             "01 01 2024 01 15\n",
         true},
        {"purge tovrand", [](CMailBot& b) { b.PurgeTovrand("alice"); },
         toRobot + "From: alice@qtkmail.example\nSubject: purge tovrand\n\npurge tovrand\n",
         true},
        {"purge inbox", [](CMailBot& b) { b.PurgeInbox("alice"); },
         toRobot + "From: alice@qtkmail.example\nSubject: purge inbox\n\npurge inbox\n", true},
        {"move", [](CMailBot& b) { b.RequestMove("alice", "75"); },
         toRobot + "From: alice@qtkmail.example\nSubject: move 75\n\nmove 75\n", true},
        {"sync", [](CMailBot& b) { b.RequestSync("alice"); },
         toRobot + "From: alice@qtkmail.example\nSubject: sync\n\nsync\n", true},
        {"purge size", [](CMailBot& b) { b.RequestPurge("alice", "20"); },
         toRobot + "From: alice@qtkmail.example\nSubject: purge 20\n\npurge 20\n", true},
        {"delete", [](CMailBot& b) { b.RequestDelete("alice", "abc-123-x"); },
         toRobot + "From: alice@qtkmail.example\nSubject: abc-123-x\n\ndelete\n", false},
        {"retrieve", [](CMailBot& b) { b.RequestRetrieve("alice", "abc-123-x"); },
         toRobot + "From: alice@qtkmail.example\nSubject: abc-123-x\n\nretrieve\n", true},
        {"restore", [](CMailBot& b) { b.RequestRestore(); },
         toRobot + "From: skipper@qtkmail.example\nSubject: restore\n\nrestore\n", true},
        {"acct", [](CMailBot& b) { b.SendAcct(); },
         toRobot + "From: skipper@qtkmail.example\nSubject: Acct\n\nAcct " + Hex("skipper 0") +
             "\n",
         false},
    };
    // The account request goes out only when the count differs from the one last sent.
    CRegistryBase().WriteInt("Misc", "numcrew", 3);
    ASSERT_NE(CRegistry().Misc.numcrew, 0) << "the test needs a stored crew count";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The flag is stored in the settings and would otherwise carry over from the case before.
        CRegistry().ClearHighPriority();
        // The planted file shows what happens to the restart folder: it must be gone after a
        // high-priority request and still be there after any other.
        WriteFile(TmpDir() + "/restart.part", "x");
        CMailBot bot;
        c.request(bot);
        EXPECT_EQ(TakeMail(), OnDisk(c.text));
        EXPECT_EQ(CRegistry().Misc.hiprioritymsg, c.highPriority);
        // A high-priority request empties the restart folder.
        EXPECT_EQ(FolderEntries(TmpDir()).empty(), c.highPriority);
    }
    EXPECT_TRUE(boxes.empty());
}

// Goes through three stages: stored 0 and actual 0 gives no mail; two sub-accounts against a
// stored 0 give "skipper 2"; and once the stored count is 2 as well, nothing is sent again.
TEST_F(MailBotTest, AcctOnlyWhenTheSubAccountCountChanged)
{
    CMailBot bot;
    ASSERT_EQ(CRegistry().Misc.numcrew, 0);
    bot.SendAcct();  // no sub-accounts, none sent before
    EXPECT_TRUE(FolderEntries(OutBox()).empty());

    // These two files make skipper a local user with a password. The sub-accounts are added under
    // that user, and GetCount() below confirms that both were taken.
    WriteFile(Spool() + "/users.ini", "[All]\r\nUserCount=1\r\nUser0=skipper\r\n");
    WriteFile(Spool() + "/passwd.ini", "[Passwords]\r\nskipper=pw\r\n");
    CSubAccounts table;
    ASSERT_TRUE(table.Add("skipper", "deck", "pw1"));
    ASSERT_TRUE(table.Add("skipper", "galley", "pw2"));
    ASSERT_TRUE(table.Save());
    ASSERT_EQ(table.GetCount(), 2u) << "the sub-accounts need a local owner";
    bot.SendAcct();
    std::string mail = TakeMail();
    // The search starts at the blank line after the headers, so the Acct in the subject cannot
    // match. The scrambled text then runs from five characters further, past "Acct ", to the end
    // of that line.
    size_t at = mail.find("Acct ", mail.find("\r\n\r\n"));
    ASSERT_NE(at, std::string::npos) << mail;
    EXPECT_EQ(Unhex(mail.substr(at + 5, mail.find('\r', at) - at - 5)), "skipper 2");

    CInit::Configure("");  // the settings count the sub-accounts from now on
    // Stores the current count, which is what the next SendAcct() compares with.
    CRegistry().SaveCrewCount();
    bot.SendAcct();
    EXPECT_TRUE(FolderEntries(OutBox()).empty());
}

TEST_F(MailBotTest, TrackReport)
{
    CPosInfo position;
    position.SetTime(15, 1, 2024, 9, 5, 7);
    position.m_latitude = -12.5;
    position.m_longitude = 45.25;
    position.m_course = 270;
    position.m_speed = 6.5;
    // "12 kts" and the empty text are not plain numbers and must go out as -999. The others are
    // passed on as they are, so the line starts its instrument part with "180 -999 -999 4".
    std::array<std::string, 13> texts = {"180", "12 kts", "", "4", "200", "1.5", "9",
                                         "3", "10", "1013.2", "-1.5", "24.5", "23"};
    CMailBot bot;
    bot.SendTrack(position, texts);
    // The fields are separated by spaces and hold no leading zeros: 09:05:07 is sent as "9 5 7".
    // Course comes before speed. BuildPositionLine() supplies the first 13 fields and the
    // instrument texts the other 13.
    std::string plain =
        "2024 1 15 9 5 7 skipper FLEET1 fleetsecret -12.5 45.25 270 6.5 "
        "180 -999 -999 4 200 1.5 9 3 10 1013.2 -1.5 24.5 23";
    EXPECT_EQ(bot.BuildPositionLine(position),
              "2024 1 15 9 5 7 skipper FLEET1 fleetsecret -12.5 45.25 270 6.5");
    // The subject says Track but the body starts with Kcart, and only what follows that word is
    // scrambled.
    EXPECT_EQ(TakeMail(), OnDisk("To: mailbot@sat.example\nFrom: skipper@qtkmail.example\n"
                                 "Subject: Track\n\nKcart " +
                                 Hex(plain) + "\n"));
}

TEST_F(MailBotTest, Scrambler)
{
    EXPECT_EQ(XorScramble(""), "");
    EXPECT_EQ(CMailBot::ScrambleToHex(""), "");
    EXPECT_EQ(CMailBot::ScrambleToHex("ab"), Hex("ab"));
    EXPECT_EQ(CMailBot::ScrambleToHex("ab").size(), 5u);

    // 300 bytes take in each of the 256 byte values and run through the 59-byte key five times and
    // a little more, so both zero bytes and the restart of the key are covered.
    std::string every;
    for (int i = 0; i < 300; ++i)
        every += static_cast<char>(i & 0xFF);
    std::string scrambled = XorScramble(every);
    EXPECT_EQ(scrambled.size(), every.size());
    // XOR with the same key undoes itself, so one function both scrambles and unscrambles.
    EXPECT_EQ(XorScramble(scrambled), every);
    EXPECT_EQ(ScrambleText(every), scrambled);
    EXPECT_EQ(scrambled[59], static_cast<char>(59 ^ kKey[0]));  // the key starts again
    EXPECT_EQ(CMailBot::ScrambleToHex(every), Hex(every));
    EXPECT_NE(CMailBot::ScrambleToHex(every).back(), ':');
    // Scrambling the key's own first byte gives zero bytes in the middle of the text.
    EXPECT_EQ(XorScramble(std::string(kKey, 3)), std::string(3, '\0'));

    // The key is a setting of the main ini; one of another length is not taken.
    std::string other(59, 'K');
    WriteFile(Spool() + "/Kelvo.Ini", "[All]\r\nInboxName=OutBox\r\n[Mailbot]\r\nScrambleKey=" +
                                          other + "\r\n");
    EXPECT_EQ(XorScramble("K"), std::string(1, '\0'));
    WriteFile(Spool() + "/Kelvo.Ini", "[Mailbot]\r\nScrambleKey=" + other + "K\r\n");
    EXPECT_EQ(XorScramble("ab"), (std::string{char('a' ^ kKey[0]), char('b' ^ kKey[1])}));
}

// The last argument of PostBlog() chooses the address, with "+tovrand" for true. The six bytes of
// the picture file encode to exactly eight base64 characters, so no padding appears. Both posts
// use the same boundary because the clock stands still.
TEST_F(MailBotTest, BlogPost)
{
    WriteFile(Spool() + "/pic.gif", "GIF89a");
    CMailBot bot;
    bot.PostBlog("Hello sea", Spool() + "/pic.gif", true);
    const std::string b = kBoundary;
    EXPECT_EQ(TakeMail(),
              OnDisk("To: mailbot+tovrand@sat.example\nFrom: skipper@qtkmail.example\n"
                     "Subject: Keelwrite\nMIME-Version: 1.0\n"
                     "Content-type: multipart/mixed; boundary=\"" + b + "\"\n"
                     "\n\nThis is a multi-part message in MIME format.\n\n"
                     "--" + b + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n"
                     "Hello sea\n"
                     "--" + b + "\nContent-Type: application/octet-stream; name=\"pic.gif\"\n"
                     "Content-disposition: attachment; filename=\"pic.gif\"\n"
                     "Content-transfer-encoding: base64\n\nR0lGODlh\n\n"
                     "--" + b + "--\n"));

    // A text that ends its own line gets no second line break; no picture, no attachment.
    bot.PostBlog("Line one\n", "", false);
    EXPECT_EQ(TakeMail(),
              OnDisk("To: mailbot@sat.example\nFrom: skipper@qtkmail.example\n"
                     "Subject: Keelwrite\nMIME-Version: 1.0\n"
                     "Content-type: multipart/mixed; boundary=\"" + b + "\"\n"
                     "\n\nThis is a multi-part message in MIME format.\n\n"
                     "--" + b + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n"
                     "Line one\n--" + b + "--\n"));

    // A picture that cannot be read stops the whole post: the user gets a box and no mail without
    // the picture is queued.
    bot.PostBlog("Hello", Spool() + "/missing.gif", false);
    EXPECT_TRUE(FolderEntries(OutBox()).empty());
    EXPECT_EQ(boxes, std::vector<std::string>{"Message: Keelwrite: could not open attachment"});
}

// The settings go out only as the export makes them: without any password.
TEST_F(MailBotTest, SnapshotMails)
{
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> send;
        std::string to, subject;
    } const cases[] = {
        {"server", [](CMailBot& b) { b.UploadSnapshot(); }, "mailbot+tovrand@sat.example",
         "snapshot"},
        {"support", [](CMailBot& b) { b.SendSupportSnapshot(); }, "support+tovrand@sat.example",
         "Kelvo Settings"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        log.lines.clear();
        CMailBot bot;
        c.send(bot);
        std::string mail = TakeMail();
        const std::string b = kBoundary;
        // The mail is checked in three parts: a fixed head, a fixed tail, and the base64 text
        // between them, which is decoded and searched. The date and the boundary both follow from
        // kNow.
        std::string head =
            OnDisk("To: " + c.to + "\nFrom: skipper@qtkmail.example\nSubject: " + c.subject +
                   "\nDate: Mon, 15 Jan 2024 12:00:00 +0000\nMIME-Version: 1.0\n"
                   "Content-type: multipart/mixed; boundary=\"" + b + "\"\n"
                   "\n\nThis is a multi-part message in MIME format.\n\n"
                   "--" + b + "\nContent-Type: text/plain\nContent-Transfer-Encoding: 8bit\n\n"
                   "\n\n" + c.subject + " for \"Jo Skipper\"\n\n"
                   "--" + b + "\nContent-Type: application/octet-stream; name=\"snapshot.ini\"\n"
                   "Content-disposition: attachment; filename=\"snapshot.ini\"\n"
                   "Content-transfer-encoding: base64");
        // OnDisk() has added the CR LF that ends a whole mail, but here the attachment follows, so
        // those two characters are cut off again.
        head.resize(head.size() - 2);
        ASSERT_EQ(mail.compare(0, head.size(), head), 0) << mail;
        std::string tail = "\r\n--" + b + "--\r\n\r\n";
        ASSERT_EQ(mail.compare(mail.size() - tail.size(), tail.size(), tail), 0) << mail;
        std::string settings =
            Base64Decode(mail.substr(head.size(), mail.size() - tail.size() - head.size()));
        EXPECT_NE(settings.find("username=skipper"), std::string::npos) << settings;
        EXPECT_NE(settings.find("FleetName=FLEET1"), std::string::npos) << settings;
        // Values and key names are searched separately, because a key with an empty value would
        // not show up under "secret". The line feed before "password=" ties the match to the start
        // of a line.
        EXPECT_EQ(settings.find("secret"), std::string::npos) << settings;
        for (const char* key : {"\npassword=", "FleetPassword", "set_password"})
            EXPECT_EQ(settings.find(key), std::string::npos) << key;
        // The exported file must be gone once it has been encoded into the mail.
        EXPECT_TRUE(FolderEntries(TmpDir()).empty());
        EXPECT_EQ(log.lines, std::vector<std::string>{"Exported settings to " + TmpDir() +
                                                      "/snapshot.ini"});
    }

    // Without its folder the export fails, and nothing is queued.
    rmdir(TmpDir().c_str());
    log.lines.clear();
    CMailBot().UploadSnapshot();
    EXPECT_TRUE(FolderEntries(OutBox()).empty());
    EXPECT_EQ(boxes, std::vector<std::string>{"Message: Export: could not open attachment"});
    EXPECT_EQ(log.lines, std::vector<std::string>{"ERROR: Export of settings to " + TmpDir() +
                                                  "/snapshot.ini failed"});
}

// --- The held-mail list ---

TEST_F(MailBotTest, StateFileFormat)
{
    // The received time carries 123 milliseconds on purpose. The file stores whole seconds, so it
    // reads back as 1700000000000.
    CTovrandMail m = Held("abc-123-x", "bob", "20480", 1700000000123LL);
    m.idMiddle = "123";
    m.from = "al";
    m.date = "d";
    m.subject = "\xE9";
    SetHeldMails({m});
    // Numbers are stored with the high byte first. Each text is an 's', a four-byte count of
    // characters and two bytes for each character. For ASCII the first of the two is 0, but the
    // Latin-1 byte E9 is stored as FF E9 and must still read back as E9. The texts follow in the
    // order id, middle part, recipient, sender, size, date, subject.
    const unsigned char expected[] = {
        0, 0, 0, 0, 0, 0, 0, 1,                               // empty header, version 1
        'i', 4, 0, 0, 0, 1,                                   // one record
        'l', 0x65, 0x53, 0xF1, 0x00,                          // 1700000000 seconds
        's', 0, 0, 0, 9, 0, 'a', 0, 'b', 0, 'c', 0, '-', 0, '1', 0, '2', 0, '3', 0, '-', 0, 'x',
        's', 0, 0, 0, 3, 0, '1', 0, '2', 0, '3',
        's', 0, 0, 0, 3, 0, 'b', 0, 'o', 0, 'b',
        's', 0, 0, 0, 2, 0, 'a', 0, 'l',
        's', 0, 0, 0, 5, 0, '2', 0, '0', 0, '4', 0, '8', 0, '0',
        's', 0, 0, 0, 1, 0, 'd',
        's', 0, 0, 0, 1, 0xFF, 0xE9,
    };
    EXPECT_EQ(ReadFile(CMailBot::GetStateFilePath()),
              std::string(reinterpret_cast<const char*>(expected), sizeof expected));
    CMailBot bot;
    ASSERT_TRUE(bot.LoadState());
    ASSERT_EQ(bot.GetHeldMails().size(), 1u);
    const CTovrandMail& back = bot.GetHeldMails()[0];
    EXPECT_EQ(back.received, 1700000000000LL);
    EXPECT_EQ(back.id, "abc-123-x");
    EXPECT_EQ(back.idMiddle, "123");
    EXPECT_EQ(back.subject, "\xE9");
}

// Stamps after January 2038 keep their value; a stamp out of range is stored with every bit
// set, which reads back as one second before 1970.
TEST_F(MailBotTest, ReceivedTimesBeyond2038)
{
    // 2214172800 seconds is more than 2147483647, the limit of a signed 32-bit number, and is
    // stored as 83 F9 98 80.
    const int64_t in2040 = 2214172800000LL;
    // 4294967295 seconds has all 32 bits set and so cannot be told from the mark for a bad stamp;
    // 4294967294 is the largest value that survives. Times are passed here in milliseconds.
    SetHeldMails({Held("a", "bob", "1", in2040), Held("b", "bob", "1", -5000),
                  Held("c", "bob", "1", 4294967295000LL), Held("d", "bob", "1", 4294967294000LL)});
    std::string bytes = ReadFile(CMailBot::GetStateFilePath());
    EXPECT_NE(bytes.find(std::string("l\x83\xF9\x98\x80", 5)), std::string::npos);
    CMailBot bot;
    ASSERT_TRUE(bot.LoadState());
    ASSERT_EQ(bot.GetHeldMails().size(), 4u);
    EXPECT_EQ(bot.GetHeldMails()[0].received, in2040);
    EXPECT_EQ(bot.GetHeldMails()[1].received, -1000);
    EXPECT_EQ(bot.GetHeldMails()[2].received, -1000);
    EXPECT_EQ(bot.GetHeldMails()[3].received, 4294967294000LL);

    // In 2040 a mail of that year is not expired.
    now = in2040 + 1000;
    bot.ExpireHeldMails();
    ASSERT_EQ(bot.GetHeldMails().size(), 2u);
    EXPECT_EQ(bot.GetHeldMails()[0].id, "a");
    EXPECT_EQ(bot.GetHeldMails()[1].id, "d");
}

TEST_F(MailBotTest, LoadStateOfMissingOrDamagedFiles)
{
    CMailBot bot;
    // The entry must vanish although there is no file to load: LoadState() clears the list before
    // it reads, so a failed load does not leave old entries behind.
    bot.GetHeldMails().push_back(Held("stale", "bob", "1"));
    EXPECT_FALSE(bot.LoadState());
    EXPECT_TRUE(bot.GetHeldMails().empty());

    SetHeldMails({Held("a", "bob", "1"), Held("b", "bob", "2")});
    std::string whole = ReadFile(CMailBot::GetStateFilePath());
    // Three bytes less cut into the last record only, so "a" is still complete and "b" is not.
    // LoadState() reports the damage, yet keeps what it read before it.
    WriteFile(CMailBot::GetStateFilePath(), whole.substr(0, whole.size() - 3));
    EXPECT_FALSE(bot.LoadState());
    ASSERT_EQ(bot.GetHeldMails().size(), 1u);  // the records before the damage stay
    EXPECT_EQ(bot.GetHeldMails()[0].id, "a");
}

TEST_F(MailBotTest, ExpiryBoundary)
{
    // 720 hours are 30 days. The LL suffix matters: 2592000000 milliseconds do not fit a 32-bit
    // int. A mail of exactly that age stays and one a second older goes.
    const int64_t hours720 = 720LL * 3600 * 1000;
    SetHeldMails({Held("exact", "bob", "1", kNow - hours720),
                  Held("older", "bob", "1", kNow - hours720 - 1000),
                  Held("new", "bob", "1", kNow)});
    CMailBot bot;
    bot.ExpireHeldMails();
    std::vector<std::string> ids;
    for (const CTovrandMail& m : bot.GetHeldMails())
        ids.push_back(m.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"exact", "new"}));
    // The expiry alone does not save.
    EXPECT_EQ(HeldIds(), (std::vector<std::string>{"exact", "older", "new"}));
}

TEST_F(MailBotTest, PurgeAndSyncDropHeldMails)
{
    // Sizes are in bytes and the purge limit in units of 1024: 20 means 20480, so 20481 goes and
    // 20480 stays. The size "x" is not a number and survives the purge by size. "Bob" shows that
    // recipients are compared with regard to case.
    const std::vector<CTovrandMail> list = {
        Held("big", "bob", "20481"), Held("edge", "bob", "20480"), Held("other", "alice", "99999"),
        Held("case", "Bob", "50000"), Held("text", "bob", "x")};
    struct Case {
        const char* name;
        std::function<void(CMailBot&)> request;
        std::vector<std::string> left;
    } const cases[] = {
        {"purge 20 kB", [](CMailBot& b) { b.RequestPurge("bob", "20"); },
         {"edge", "other", "case", "text"}},
        {"purge tovrand", [](CMailBot& b) { b.PurgeTovrand("bob"); }, {"other", "case"}},
        {"sync", [](CMailBot& b) { b.RequestSync("bob"); }, {"other", "case"}},
        {"purge inbox", [](CMailBot& b) { b.PurgeInbox("bob"); },
         {"big", "edge", "other", "case", "text"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetHeldMails(list);
        CMailBot bot;
        c.request(bot);
        // Empties the outbox, as TakeMail() in the next case expects to find exactly one file.
        TakeMail();
        // Reads the file and not the bot, so this also shows that the requests save the shortened
        // list themselves. Purging the inbox leaves the list alone.
        EXPECT_EQ(HeldIds(), c.left);
    }
}

TEST_F(MailBotTest, HeldMailDialogRequests)
{
    SetHeldMails({Held("id-1", "bob", "1"), Held("id-2", "bob", "2"), Held("id-1", "alice", "3")});
    // Stands for the open dialog: it loads the list once and keeps that copy while a second bot
    // adds id-3 to the file.
    CMailBot dialog;
    {
        CMailBot::LockState();
        dialog.LoadState();
        CMailBot::UnlockState();
    }
    // A notice saved while the dialog is open stays.
    {
        CMailBot receiver;
        receiver.LoadState();
        receiver.GetHeldMails().push_back(Held("id-3", "bob", "4"));
        receiver.SaveState();
    }
    // Maps the id to the recipient. Both parts have to match, since the same id can be held for
    // two recipients, as id-1 is here for bob and alice.
    CStringHashMap selected;
    selected["id-1"] = "bob";
    selected["id-2"] = "bob";
    dialog.DeleteMails(selected);
    dialog.RetrieveMails(selected);
    std::vector<std::string> mails = FolderEntries(OutBox());
    ASSERT_EQ(mails.size(), 4u);
    // Counts the mails by their text from the subject on, because neither the file names nor the
    // order of the hash map is part of what is promised.
    std::map<std::string, int> bodies;
    for (const std::string& name : mails) {
        std::string text = ReadFile(OutBox() + "/" + name);
        bodies[text.substr(text.find("Subject: "))]++;
    }
    EXPECT_EQ(bodies, (std::map<std::string, int>{{"Subject: id-1\r\n\r\ndelete\r\n\r\n", 1},
                                                  {"Subject: id-2\r\n\r\ndelete\r\n\r\n", 1},
                                                  {"Subject: id-1\r\n\r\nretrieve\r\n\r\n", 1},
                                                  {"Subject: id-2\r\n\r\nretrieve\r\n\r\n", 1}}));
    // Had DropMails() saved the dialog's own copy, id-3 would be lost from the file. It has to
    // apply the removal to the list as it is saved now.
    dialog.DropMails(selected);
    EXPECT_EQ(HeldIds(), (std::vector<std::string>{"id-1", "id-3"}));  // alice's id-1 stays

    // One entry is left in memory, and that can only be id-3, so DropMails() has also refreshed
    // the dialog's list. DropMail() does not save, which is why the file still holds two.
    dialog.DropMail("alice", "id-1");
    EXPECT_EQ(dialog.GetHeldMails().size(), 1u);
    EXPECT_EQ(HeldIds().size(), 2u);  // in memory only
}

// --- Replies ---

TEST_F(MailBotTest, HeldMailNotices)
{
    struct Case {
        const char* line;
        CTovrandMail expected;
    };
    // The received time is always kNow: it comes from the clock when the notice is read, and the
    // date in the notice stays plain text.
    auto mail = [](const char* id, const char* middle, const char* to, const char* from,
                   const char* size, const char* date, const char* subject) {
        CTovrandMail m;
        m.received = kNow;
        m.id = id;
        m.idMiddle = middle;
        m.to = to;
        m.from = from;
        m.size = size;
        m.date = date;
        m.subject = subject;
        return m;
    };
    // The fields are id, recipient, sender, size, date and subject. The subject takes the rest of
    // the line, so "Re: a;b" keeps its semicolon. The middle part skips the first four characters
    // of the id and ends before the last '-' after them: "tov-mid-dle-rest" gives "mid-dle",
    // "abcdefg" has no such '-' and gives "efg", and "abcd" gives nothing.
    const Case cases[] = {
        {"X-Tovrand: abc-123-x;bob;alice;20480;Mon, 1 Jan;Re: a;b",
         mail("abc-123-x", "123", "bob", "alice", "20480", "Mon, 1 Jan", "Re: a;b")},
        {"X-Tovrand: tov-mid-dle-rest;bob;a;1;d;s", mail("tov-mid-dle-rest", "mid-dle", "bob", "a", "1", "d", "s")},
        {"X-Tovrand: tov-12345;bob;a;1;d;s", mail("tov-12345", "12345", "bob", "a", "1", "d", "s")},
        {"X-Tovrand: abcd;bob;a;1;d;s", mail("abcd", "", "bob", "a", "1", "d", "s")},
        {"X-Tovrand: abcdefg;bob;a;1;d;", mail("abcdefg", "efg", "bob", "a", "1", "d", "")},
        // A missing ';': that field and every later one get the rest of the line.
        {"X-Tovrand: id1;bob", mail("id1", "", "bob", "bob", "bob", "bob", "bob")},
        {"X-Tovrand: lonely", mail("lonely", "ly", "lonely", "lonely", "lonely", "lonely", "lonely")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        CMailBot bot;
        EXPECT_TRUE(bot.HandleReply(Received(std::string(c.line) + "\r\nSubject: x\r\n\r\nbody")));
        ASSERT_EQ(bot.GetHeldMails().size(), 1u);
        const CTovrandMail& got = bot.GetHeldMails()[0];
        const CTovrandMail& e = c.expected;
        EXPECT_EQ(got.received, e.received);
        EXPECT_EQ(got.id, e.id);
        EXPECT_EQ(got.idMiddle, e.idMiddle);
        EXPECT_EQ(got.to, e.to);
        EXPECT_EQ(got.from, e.from);
        EXPECT_EQ(got.size, e.size);
        EXPECT_EQ(got.date, e.date);
        EXPECT_EQ(got.subject, e.subject);
    }
}

// Only the header block counts, and it ends at the first empty line, whether lines end in LF, CR
// LF or a bare CR. A notice makes the mail a robot reply. A position report header ends the
// reading and leaves the mail unconsumed, so notice "two" after it is not taken, though "one"
// before it is.
TEST_F(MailBotTest, WhichMailsAreRobotReplies)
{
    struct Case {
        const char* name;
        std::string mail;
        bool consumed;
        std::vector<std::string> ids;
    } const cases[] = {
        {"ordinary mail", "From: a@b\r\nSubject: hi\r\n\r\nX-Tovrand: x;y;z;1;d;s\r\n", false, {}},
        {"notice after the header block", "Subject: hi\n\nX-Tovrand: x;y;z;1;d;s\n", false, {}},
        {"empty first line", "\r\nX-Tovrand: x;y;z;1;d;s\r\n", false, {}},
        {"two notices in header order",
         "From: mailbot@sat.example\nX-Tovrand: one;bob;a;1;d;s\n\tcontinued\n"
         "X-Tovrand: two;bob;a;2;d;s\n\nbody",
         true, {"one", "two"}},
        {"lines ended by carriage returns only", "X-Tovrand: one;bob;a;1;d;s\rX-Tovrand: two;bob;a;1;d;s\r\rX-Tovrand: three;b;a;1;d;s\r",
         true, {"one", "two"}},
        {"notice, then a position report",
         "X-Tovrand: one;bob;a;1;d;s\nX-Pos: report\nX-Tovrand: two;bob;a;1;d;s\n\n", false,
         {"one"}},
        // Settings requests count only from the robot's own address.
        {"support request from elsewhere",
         "From: mailbot@sat.example.evil\nX-Snapshot: support\nX-Tovrand: one;b;a;1;d;s\n\n",
         true, {"one"}},
        {"server request from elsewhere",
         "From: Mail Robot <robot@evil.example> mailbot@sat.example\nX-Snapshot: server\n\n", false,
         {}},
        {"no From header at all", "X-Snapshot: snapshot\n\n", false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CMailBot bot;
        EXPECT_EQ(bot.HandleReply(Received(c.mail)), c.consumed);
        std::vector<std::string> ids;
        for (const CTovrandMail& m : bot.GetHeldMails())
            ids.push_back(m.id);
        EXPECT_EQ(ids, c.ids);
        // Runs whatever action the reply has left pending. For the settings requests from other
        // addresses there must be none, which the checks for boxes and outbox files after the loop
        // confirm.
        bot.RunReplyAction();
    }
    CMailBot bot;
    EXPECT_FALSE(bot.HandleReply(Spool() + "/no-such.Mail"));
    EXPECT_TRUE(boxes.empty());
    EXPECT_TRUE(FolderEntries(OutBox()).empty());
}

// The whole receive path: expiry, notices, saving, all under the state lock.
TEST_F(MailBotTest, ReceivedNoticesAreSavedAndOldOnesExpire)
{
    // 721 hours is one hour past the limit, so "old" goes while the new notice is added in the
    // same pass.
    SetHeldMails({Held("old", "bob", "1", kNow - 721LL * 3600 * 1000), Held("kept", "bob", "1")});
    EXPECT_TRUE(CMailBot::HandleReceivedMail(Received("X-Tovrand: new;bob;a;1;d;s\r\n\r\n")));
    EXPECT_EQ(HeldIds(), (std::vector<std::string>{"kept", "new"}));
    // An ordinary mail saves the expiry too; a missing state file becomes an empty one.
    now += 720LL * 3600 * 1000 + 1000;
    EXPECT_FALSE(CMailBot::HandleReceivedMail(Received("Subject: hi\r\n\r\nbody\r\n")));
    EXPECT_TRUE(HeldIds().empty());
    std::remove(CMailBot::GetStateFilePath().c_str());
    EXPECT_FALSE(CMailBot::HandleReceivedMail(Received("Subject: hi\r\n\r\n")));
    CMailBot bot;
    // LoadState() returns false for a missing file, so true here proves that the ordinary mail has
    // written one.
    EXPECT_TRUE(bot.LoadState());
}

// Builds a reply that carries the settings as a base64 attachment, using the program's own CMIME
// class for headers and parts. The text is turned to CR LF at the end, without the extra line
// break that OnDisk() adds.
std::string SnapshotReply(const std::string& from, const std::string& settings)
{
    CMIME mime(1705320000);
    std::string text = "From: " + from + "\nTo: skipper@qtkmail.example\nSubject: restore\n"
                       "X-Snapshot: snapshot\n" + mime.AppendHeaders() +
                       "\nThis is a multi-part message in MIME format.\n\n" +
                       mime.AppendTextPart() + "Your settings\n" +
                       mime.AppendAttachmentHeader("snapshot.ini") +
                       CMIME::Base64Encode(reinterpret_cast<const unsigned char*>(settings.data()),
                                           settings.size()) +
                       "\n\n" + mime.AppendEnd();
    std::string crlf;
    for (char c : text)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return crlf;
}

TEST_F(MailBotTest, SettingsSnapshotFromTheRobotIsImportedWhenConfirmed)
{
    std::vector<std::vector<std::string>> applied;
    // Records the arguments in the order previous user, new user, password, real name, so the test
    // can see both how often and with what the account was applied.
    CMailBot::SetAccountSettingsApplier([&](const std::string& previous, const std::string& user,
                                            const std::string& password, const std::string& name) {
        applied.push_back({previous, user, password, name});
    });
    // The snapshot holds no password, as the export makes none. The import must therefore leave
    // the stored one in place and pass it on to the applier.
    const std::string settings =
        "[Gateway]\r\nusername=newuser\r\nrealname=New Name\r\n[Tracking]\r\nFleetName=NEWFLEET\r\n";
    std::string confirm = "Confirm: The mail robot has sent a settings snapshot.\n"
                          "Import it, replacing the current settings?";

    // Declined: nothing changes, the reply is still the robot's and consumed.
    answer = wxNO;
    // The sender is matched without regard to case and with the display name ignored. The
    // confirmation box below is the proof that this address was accepted.
    EXPECT_TRUE(CMailBot::HandleReceivedMail(
        Received(SnapshotReply("Mail Robot <MailBot@Sat.Example>", settings))));
    EXPECT_EQ(boxes, std::vector<std::string>{confirm});
    EXPECT_EQ(ToLatin1(CRegistry().GetGatewayUser()), "skipper");
    EXPECT_TRUE(applied.empty());

    // From another address: an ordinary mail, nobody is asked.
    boxes.clear();
    // The whole address has to match: the first has another domain, the second only begins with
    // the right one, and the third has the right domain but another mailbox.
    for (const char* from : {"mailbot@evil.example", "Robot <mailbot@sat.example.evil>",
                             "skipper@sat.example"}) {
        EXPECT_FALSE(CMailBot::HandleReceivedMail(Received(SnapshotReply(from, settings))));
    }
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(ToLatin1(CRegistry().GetGatewayUser()), "skipper");

    // Confirmed: imported, the account applied, the decoded file gone.
    answer = wxYES;
    log.lines.clear();
    EXPECT_TRUE(CMailBot::HandleReceivedMail(Received(SnapshotReply("mailbot@sat.example", settings))));
    EXPECT_EQ(boxes, std::vector<std::string>{confirm});
    // A new CRegistry reads the settings as stored, so this checks what was saved and not what the
    // importing code held in memory.
    CRegistry after;
    EXPECT_EQ(ToLatin1(after.GetGatewayUser()), "newuser");
    EXPECT_EQ(ToLatin1(after.Tracking.FleetName), "NEWFLEET");
    EXPECT_EQ(ToLatin1(after.GetGatewayPassword()), "gatewaysecret");  // the snapshot has none
    EXPECT_EQ(applied, (std::vector<std::vector<std::string>>{
                           {"skipper", "newuser", "gatewaysecret", "New Name"}}));
    EXPECT_TRUE(FolderEntries(TmpDir()).empty());
    ASSERT_EQ(log.lines.size(), 1u);
    // The name of the decoded file is not fixed here, so only the start of the line is compared;
    // rfind() with position 0 is a prefix test.
    EXPECT_EQ(log.lines[0].rfind("Imported settings from " + TmpDir() + "/", 0), 0u) << log.lines[0];

    // A robot reply without an attachment imports nothing and is consumed.
    boxes.clear();
    // The question comes before the attachment is looked for, hence one box. The count of applied
    // accounts stays at the 1 from the import before.
    EXPECT_TRUE(CMailBot::HandleReceivedMail(
        Received("From: mailbot@sat.example\r\nX-Snapshot: snapshot\r\n\r\nnothing\r\n")));
    EXPECT_EQ(boxes.size(), 1u);
    EXPECT_EQ(applied.size(), 1u);
}

TEST_F(MailBotTest, SettingsRequestsFromTheRobotAreSentWhenConfirmed)
{
    struct Case {
        const char* header;
        const char* to;
    } const cases[] = {
        {"X-Snapshot: support", "To: support+tovrand@sat.example\r\n"},
        {"X-Snapshot: server", "To: mailbot+tovrand@sat.example\r\n"},
    };
    // The same reply is handled twice, first declined and then confirmed. The boxes are not
    // cleared in between, so the count of 2 shows that the user is asked each time and an earlier
    // answer is not remembered.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.header);
        std::string reply = std::string("From: <mailbot@sat.example>\r\n") + c.header + "\r\n\r\n";
        answer = wxNO;
        boxes.clear();
        EXPECT_TRUE(CMailBot::HandleReceivedMail(Received(reply)));
        EXPECT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(FolderEntries(OutBox()).empty());

        answer = wxYES;
        EXPECT_TRUE(CMailBot::HandleReceivedMail(Received(reply)));
        EXPECT_EQ(boxes.size(), 2u);
        std::string mail = TakeMail();
        EXPECT_EQ(mail.rfind(c.to, 0), 0u) << mail;
        EXPECT_EQ(mail.find("secret"), std::string::npos);
    }
}

TEST_F(MailBotTest, PositionReportReply)
{
    std::vector<bool> lockedAtOpen;
    // Accepts only the path of the report itself as the command, so any other way of starting a
    // viewer counts as a failed launch. It also notes the lock state, since opening a viewer may
    // take long.
    CTrackReport::SetDocumentOpener(
        [&](const std::string& command, const std::string&, const std::string&) {
            lockedAtOpen.push_back(CMailBot::IsStateLocked());
            return command == Spool() + "/Report.trk";
        });
    std::string report = ReadFile(robotfixtures::Path("report.trk"));
    std::string uu = robotfixtures::UuEncode(report);

    // Decoded and shown; the mail itself is not consumed.
    EXPECT_FALSE(CMailBot::HandleReceivedMail(
        Received("From: a@b\nX-Tovrand: one;bob;a;1;d;s\nX-Pos: report\n\n" + uu)));
    EXPECT_EQ(ReadFile(Spool() + "/Report.trk"), report);
    EXPECT_EQ(lockedAtOpen, std::vector<bool>{false});
    // The notice in front of the position header is saved although the mail as a whole is not
    // consumed.
    EXPECT_EQ(HeldIds(), std::vector<std::string>{"one"});
    EXPECT_TRUE(log.lines.empty());

    // Without an encoded block there is nothing to open, and the failure is logged; no box appears
    // for it.
    EXPECT_FALSE(CMailBot::HandleReceivedMail(Received("X-Pos: report\n\nno block\n")));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Unable to decode and display tracking report."});

    log.lines.clear();
    {
        CRegistry reg;
        // With this setting the command is no longer the report's own path, so the opener returns
        // false. Decoding still works, which is why the message speaks of launching and not of
        // decoding.
        reg.Tracking.RunTrack = 4;  // the opener refuses anything but the report itself
        reg.SaveTracking();
    }
    EXPECT_FALSE(CMailBot::HandleReceivedMail(Received("X-Pos: report\n\n" + uu)));
    EXPECT_EQ(log.lines, std::vector<std::string>{"Unable to launch tracking report."});
}

}  // namespace
