/*
 * Runs CInit against a spool folder that the fixture fills with a main ini, an outbox and a
 * temporary folder before each test. A test then adjusts the files, makes a CInit, calls it and
 * checks both the results and what is left in the folder. Tests that need other settings rewrite
 * Kelvo.Ini before making their object, and fresh objects are used to show that a change reached
 * the disk. Mail tests look at the outbox listing, because the file names are generated, and catch
 * message boxes through a hook.
 */
#include "kelvo/core/init.h"

#include "kelvo/core/latin1.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messagebox.h"
#include "platform/secrets/secrets.h"
#include "testkit/harness/testenv.h"
#include "spoolfiles.h"

#include <gtest/gtest.h>
#include <wx/arrstr.h>
#include <wx/ctrlsub.h>
#include <wx/init.h>

#include <csignal>
#include <regex>
#include <set>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

using kelvo::test::ReadFile;
using kelvo::test::TempPath;
using kelvo::test::WriteFile;
using namespace kelvo::test::spoolfiles;

namespace {

// Starts wxWidgets when constructed and shuts it down when destroyed; as a global it covers the
// run of all tests here.
wxInitializer g_wx;

// Every message box of a test, answered OK.
class Boxes {
public:
    // The hook captures this, so the object must stay where it is while the hook is installed. The
    // previous hook is kept for the destructor.
    Boxes()
    {
        m_old = platform::gui::SetMessageBoxHook(
            [this](const wxString& message, const wxString& caption, long, wxWindow*) {
                // Stored as "caption: text", the form in which the failure test compares them.
                shown.push_back(ToLatin1(caption) + ": " + ToLatin1(message));
                return wxOK;
            });
    }
    // Runs before the list is destroyed, so no later message box can reach a dead object. Nested
    // objects restore the hooks in reverse order.
    ~Boxes() { platform::gui::SetMessageBoxHook(m_old); }
    std::vector<std::string> shown;

private:
    platform::gui::MessageBoxHook m_old;
};

class InitTest : public ::testing::Test {
protected:
    // Names the users and passwords files but creates neither, so tests can tell from their
    // presence whether a call wrote them. The tmp folder is the one used when the ini has no
    // TmpDir.
    void SetUp() override
    {
        WriteFile(Spool() + "/Kelvo.Ini",
                  "[All]\r\nUsers=users.ini\r\nInboxName=OutBox\r\n[POP3]\r\nPasswords=passwd.ini\r\n");
        mkdir((Spool() + "/OutBox").c_str(), 0700);
        mkdir((Spool() + "/tmp").c_str(), 0700);
    }
};

TEST_F(InitTest, FoldersAndFilesFollowTheMainIni)
{
    WriteFile(Spool() + "/Kelvo.Ini",
              "[All]\r\nTmpDir=restart\r\nAppLog=app.txt\r\n[SMTP]\r\nSMTPLog=s.log\r\n");
    // Made after the fixture's ini was replaced. Settings left out fall back to built-in names
    // such as OutBox and pop3.log, and names given are joined to the spool folder; restart need
    // not exist for its path to be returned.
    CInit ini;
    EXPECT_EQ(ini.GetMailPath(), Spool());
    EXPECT_EQ(ini.GetOutBox(), Spool() + "/OutBox");
    EXPECT_EQ(ini.GetTmpDir(), Spool() + "/restart");
    EXPECT_EQ(ini.GetAppLogPath(), Spool() + "/app.txt");
    EXPECT_EQ(ini.GetPop3LogPath(), Spool() + "/pop3.log");
    EXPECT_EQ(ini.GetSmtpLogPath(), Spool() + "/s.log");
    EXPECT_EQ(ini.GetVspLogPath(), Spool() + "/vsp.log");
    EXPECT_EQ(ini.GetDomain(), ToLatin1(DefaultAgentInfo().Domain));
    // An unknown host name gives "kelvo." and the default domain, while an unknown ISP entry gives
    // the "..." placeholder.
    EXPECT_EQ(ini.GetHost("nowhere"), "kelvo." + ToLatin1(DefaultAgentInfo().Domain));
    EXPECT_EQ(ini.GetIspName(3), "...");

    // Without [POP3] Passwords the passwords "file" is the spool folder: reads give defaults
    // and writes fail.
    EXPECT_TRUE(ini.GetPasswordUsers().empty());
    EXPECT_EQ(ini.GetPassword("bob"), "...");
    EXPECT_FALSE(ini.SetPassword("bob", "pw"));
}

TEST_F(InitTest, MainIniWrites)
{
    CInit ini;
    EXPECT_TRUE(ini.SetDomain("sea.example"));
    // Takes no argument: the value written is the spool folder itself.
    EXPECT_TRUE(ini.SetMailPath());
    EXPECT_TRUE(ini.SetPop3Port(1110));
    EXPECT_TRUE(ini.SetSmtpPort(2525));
    EXPECT_TRUE(ini.SetRelayNetAddr("10.0.0.1"));
    EXPECT_TRUE(ini.SetRelay(true));
    // New keys go to the end of their own section, so Domain0 and MailPath come before [POP3]
    // although that section was already there. [SMTP] is created by the first setting that needs
    // it.
    EXPECT_EQ(ReadFile(Spool() + "/Kelvo.Ini"),
              "[All]\r\nUsers=users.ini\r\nInboxName=OutBox\r\nDomain0=sea.example\r\nMailPath=" +
                  Spool() + "\r\n[POP3]\r\nPasswords=passwd.ini\r\nPort=1110\r\n[SMTP]\r\nPort=2525\r\n"
                  "RelayNetAddr=10.0.0.1\r\nRelay=1\r\n");
    EXPECT_TRUE(ini.SetRelay(false));
    // The default 7 shows that switching the relay off stores a 0 and does not delete the key.
    EXPECT_EQ(CInit().GetProfileInt("SMTP", "Relay", 7), 0);
    EXPECT_EQ(CInit().GetDomain(), "sea.example");
}

TEST_F(InitTest, UsersAndPasswords)
{
    CInit ini;
    // Adding a user changes two files: the name and the raised Count go to users.ini, the password
    // to passwd.ini.
    EXPECT_TRUE(ini.AddUser("Postmaster", "pm"));
    EXPECT_TRUE(ini.AddUser("bob", "b$ob pw"));
    EXPECT_TRUE(ini.AddUser("Alice", "a"));
    EXPECT_EQ(ReadFile(Spool() + "/users.ini"),
              "[User]\r\nCount=3\r\nUser0=Postmaster\r\nUser1=bob\r\nUser2=Alice\r\n");
    EXPECT_EQ(ini.GetPasswordUsers(), (std::vector<std::string>{"Postmaster", "bob", "Alice"}));

    // Passwords are sealed at rest and read back as they were typed.
    std::string file = ReadFile(Spool() + "/passwd.ini");
    EXPECT_EQ(file.find("b$ob pw"), std::string::npos);
    EXPECT_NE(file.find("bob=kelvo-secret:"), std::string::npos);
    EXPECT_EQ(ini.GetPassword("bob"), "b$ob pw");
    std::string pw;
    // User names match without regard to case here too.
    EXPECT_TRUE(ini.LookupPassword("BOB", pw));
    EXPECT_EQ(pw, "b$ob pw");

    // A user without an entry shows "...", but no login check ever gets that as a password.
    EXPECT_EQ(ini.GetPassword("carol"), "...");
    // A failed lookup must leave the caller's string alone, which this marker makes visible.
    pw = "unchanged";
    EXPECT_FALSE(ini.LookupPassword("carol", pw));
    EXPECT_EQ(pw, "unchanged");

    // Fewer names: Count drops, the higher entries stay.
    EXPECT_TRUE(ini.SetUsers({"x"}));
    EXPECT_EQ(ReadFile(Spool() + "/users.ini"),
              "[User]\r\nCount=1\r\nUser0=x\r\nUser1=bob\r\nUser2=Alice\r\n");
    // Replaced, the file names the new users only.
    EXPECT_TRUE(ini.SetUsers({"x", "y", "z"}));
    // After three names were stored, only User0 and Count may remain. An empty list still writes
    // the section, with Count=0.
    EXPECT_TRUE(ini.ReplaceUsers({"y"}));
    EXPECT_EQ(ReadFile(Spool() + "/users.ini"), "[User]\r\nCount=1\r\nUser0=y\r\n");
    EXPECT_TRUE(ini.ReplaceUsers({}));
    EXPECT_EQ(ReadFile(Spool() + "/users.ini"), "[User]\r\nCount=0\r\n");
    EXPECT_TRUE(ini.SetUserCount(0));
    // Writing an entry leaves Count alone, so a caller that adds entries one by one has to set the
    // count itself. The default -1 below would show a missing Count.
    EXPECT_TRUE(ini.SetUserEntry(5, "five"));
    EXPECT_EQ(CIniBase(Spool() + "/users.ini").GetProfileInt("User", "Count", -1), 0);

    EXPECT_TRUE(ini.DeletePassword("bob"));
    // The first call removed the entry, so the second has nothing to delete and reports false.
    EXPECT_FALSE(ini.DeletePassword("bob"));
    EXPECT_EQ(ini.GetPassword("bob"), "...");

    wxArrayString choice;
    // A list control without a window: it implements the pure virtual methods of wxItemContainer
    // and keeps just the strings, so no GUI is needed.
    struct Sink : wxItemContainer {
        wxArrayString* items;
        unsigned GetCount() const override { return items->GetCount(); }
        wxString GetString(unsigned n) const override { return (*items)[n]; }
        void SetString(unsigned, const wxString&) override {}
        int FindString(const wxString&, bool) const override { return wxNOT_FOUND; }
        void SetSelection(int) override {}
        int GetSelection() const override { return wxNOT_FOUND; }
        // Ignores the position and appends. It returns the index of the last item added, as
        // wxWidgets expects from this method.
        int DoInsertItems(const wxArrayStringsAdapter& add, unsigned, void**, wxClientDataType) override
        {
            for (unsigned i = 0; i < add.GetCount(); ++i)
                items->Add(add[i]);
            return static_cast<int>(items->GetCount()) - 1;
        }
        void DoSetItemClientData(unsigned, void*) override {}
        void* DoGetItemClientData(unsigned) const override { return nullptr; }
        void DoClear() override { items->Clear(); }
        void DoDeleteOneItem(unsigned) override {}
    } sink;
    // The pointer has no value until now, so it must be set before the container is used.
    sink.items = &choice;
    // By now users.ini has Count=0 and passwd.ini still holds Postmaster and Alice. The single
    // name Alice shows that the choice is filled from the password entries and leaves Postmaster
    // out.
    ini.FillUserChoice(&sink);
    ASSERT_EQ(choice.GetCount(), 1u);
    EXPECT_EQ(choice[0], "Alice");
}

TEST_F(InitTest, StoredPasswordForms)
{
    // A value stored before protection reads as it is; a damaged sealed value never logs in.
    WriteFile(Spool() + "/passwd.ini",
              "[Passwords]\r\nold=plain$text\r\nempty=\r\nbad=kelvo-secret:v1:AAAA\r\n");
    CInit ini;
    std::string pw;
    EXPECT_EQ(ini.GetPassword("old"), "plain$text");
    EXPECT_TRUE(ini.LookupPassword("old", pw));
    EXPECT_EQ(pw, "plain$text");
    // A damaged sealed value reads as an empty text, not as the "..." of a missing entry. The
    // lookup refuses it, and refuses an entry with an empty password as well.
    EXPECT_EQ(ini.GetPassword("bad"), "");
    EXPECT_FALSE(ini.LookupPassword("bad", pw));
    EXPECT_FALSE(ini.LookupPassword("empty", pw));

    // A longer password is accepted, but reading it gives the first 254 characters.
    std::string longPw(300, 'p');
    EXPECT_TRUE(ini.SetPassword("long", longPw));
    EXPECT_EQ(ini.GetPassword("long"), longPw.substr(0, 254));
}

TEST_F(InitTest, UnsafeUserNamesAreRefused)
{
    CInit ini;
    // Covers the empty name, path separators of both kinds, a leading dot, two dots in a row, a
    // control character, and the equals sign that would split the key in the ini file.
    for (const char* name : {"", "../x", "a/b", "a\\b", ".hidden", "..", "a..b", "tab\tname", "a=b"}) {
        SCOPED_TRACE(name);
        EXPECT_FALSE(ini.AddUser(name, "pw"));
    }
    // The fixture does not create this file, so its absence shows that the names were refused
    // before any password was stored.
    EXPECT_FALSE(PathExists(Spool() + "/passwd.ini"));
    EXPECT_TRUE(CInit::IsSafeMailboxName("john.doe"));
    EXPECT_TRUE(CInit::IsSafeMailboxName("Bob+x"));
}

TEST_F(InitTest, NetIni)
{
    WriteFile(Spool() + "/Net.Ini", "[HOSTS]\r\nMain=gw1.example\r\nBackup=gw2.example\r\n"
                                    "[ISP]\r\nName1=Sat One\r\nNum1=+881 1234\r\n");
    CInit ini;
    // Lists the names in file order; GetHost turns one of them into its address, without regard to
    // case.
    EXPECT_EQ(ini.GetHosts(), (std::vector<std::string>{"Main", "Backup"}));
    EXPECT_EQ(ini.GetHost("backup"), "gw2.example");
    EXPECT_EQ(ini.GetIspName(1), "Sat One");
    EXPECT_EQ(ini.GetIspNumber(1), "+881 1234");
    EXPECT_EQ(ini.GetIspNumber(2), "...");
}

TEST_F(InitTest, BrandingReachesTheSettingsSnapshot)
{
    WriteFile(Spool() + "/Kelvo.Ini", "[Agent]\r\nAgent=ACME\r\nAppName=Mailer\r\nSupUrl=http://s\r\n"
                                      "[All]\r\nDomain0=acme.example\r\n");
    // A static call, needed because the functions below take no object that could tell them the
    // folder. It is called again at the end so that this test's folder does not carry over.
    CInit::Configure(Spool());
    AgentInfo a = ReadMainIniAgentInfo();
    EXPECT_EQ(a.Agent, "ACME");
    EXPECT_EQ(a.AppName, "Mailer");
    EXPECT_EQ(a.SupUrl, "http://s");
    EXPECT_EQ(a.Domain, "");
    EXPECT_EQ(ReadMainIniDomain(), "acme.example");
    CInit::Configure("");
}

TEST_F(InitTest, CreateMailFileWritesCompleteTextFiles)
{
    Boxes boxes;
    CInit ini;
    ASSERT_TRUE(ini.CreateMailFile("To: a@b\nSubject: s\n\nline 1\nline 2", false));
    std::vector<std::string> names = FolderEntries(Spool() + "/OutBox");
    // Must stop the test when it fails, since names[0] is used below.
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(std::regex_match(names[0], std::regex("[0-9A-F]{8}[0-9A-F]{3,4}[0-9A-F]{4,}SM\\.Mail")))
        << names[0];
    // Each line feed becomes CRLF, and the last line, given without a line end, gets one.
    EXPECT_EQ(ReadFile(Spool() + "/OutBox/" + names[0]),
              "To: a@b\r\nSubject: s\r\n\r\nline 1\r\nline 2\r\n");
    EXPECT_TRUE(boxes.shown.empty());

    // Two calls in the same second get different names.
    ASSERT_TRUE(ini.CreateMailFile("x", false));
    ASSERT_TRUE(ini.CreateMailFile("y", false));
    EXPECT_EQ(FolderEntries(Spool() + "/OutBox").size(), 3u);
}

TEST_F(InitTest, TwoThreadsCreateTwoThousandDistinctMails)
{
    // Each thread has its own object, so distinct names cannot come from a counter kept inside one
    // CInit.
    auto writer = [](char tag) {
        CInit ini;
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(ini.CreateMailFile(std::string(1, tag) + std::to_string(i), false));
    };
    std::thread a(writer, 'a');
    std::thread b(writer, 'b');
    a.join();
    b.join();
    std::vector<std::string> names = FolderEntries(Spool() + "/OutBox");
    EXPECT_EQ(names.size(), 2000u);
    // The bodies a0 to a999 and b0 to b999 all differ, so 2000 distinct contents mean that no mail
    // was overwritten or mixed with another.
    std::set<std::string> bodies;
    for (const std::string& n : names) {
        ASSERT_EQ(n.substr(n.size() - 7), "SM.Mail") << n;
        bodies.insert(ReadFile(Spool() + "/OutBox/" + n));
    }
    EXPECT_EQ(bodies.size(), 2000u);
}

TEST_F(InitTest, CreateMailFileFailuresAreReportedAndLeaveNothing)
{
    Boxes boxes;
    // A write that fails half-way (the file size limit) leaves no partial mail.
    {
        struct rlimit old;
        getrlimit(RLIMIT_FSIZE, &old);
        struct rlimit small = old;
        // Lowers only the soft limit, which the process may raise again up to the unchanged hard
        // limit. The 4096 byte mail cannot fit in 64 bytes.
        small.rlim_cur = 64;
        // SIGXFSZ would end the process by default; when it is ignored, the write returns an error
        // that CreateMailFile can handle. It has to be ignored before the limit takes effect.
        auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        setrlimit(RLIMIT_FSIZE, &small);
        bool ok = CInit().CreateMailFile(std::string(4096, 'x'), false);
        // The limit is lifted before the signal gets its old handler back, and before the checks,
        // so that the test's own output is not cut.
        setrlimit(RLIMIT_FSIZE, &old);
        std::signal(SIGXFSZ, oldHandler);
        EXPECT_FALSE(ok);
        EXPECT_TRUE(FolderEntries(Spool() + "/OutBox").empty());
    }
    // No outbox folder.
    WriteFile(Spool() + "/Kelvo.Ini", "[All]\r\nInboxName=gone\r\n");
    EXPECT_FALSE(CInit().CreateMailFile("x", false));
    // One box for each of the two failures, with the same text.
    EXPECT_EQ(boxes.shown, (std::vector<std::string>{"Message: Could not create mail file.",
                                                     "Message: Could not create mail file."}));
}

TEST_F(InitTest, HighPriorityMailClearsTheRestartFolderAndMarksTheSettings)
{
    WriteFile(Spool() + "/tmp/restart.map", "x");
    WriteFile(Spool() + "/tmp/.hidden", "x");
    mkdir((Spool() + "/tmp/sub").c_str(), 0700);
    WriteFile(Spool() + "/tmp/sub/part.bz2", "x");
    // The mark must be off at the start, or finding it set later would prove nothing.
    EXPECT_FALSE(CRegistry().Misc.hiprioritymsg);

    ASSERT_TRUE(CInit().CreateMailFile("urgent", true));
    // Files go at every level tried here, hidden ones included, but the folder sub stays and is
    // only emptied.
    EXPECT_EQ(FolderEntries(Spool() + "/tmp"), std::vector<std::string>{"sub"});
    EXPECT_TRUE(FolderEntries(Spool() + "/tmp/sub").empty());
    // A new CRegistry object sees the mark, so it was stored and not just set in memory of another
    // object.
    EXPECT_TRUE(CRegistry().Misc.hiprioritymsg);
    EXPECT_EQ(FolderEntries(Spool() + "/OutBox").size(), 1u);
}

TEST_F(InitTest, ClearOutBoxRemovesFilesNotFoldersNorWhatLinksPointTo)
{
    WriteFile(Spool() + "/OutBox/a.Mail", "x");
    WriteFile(Spool() + "/OutBox/.hidden", "x");
    mkdir((Spool() + "/OutBox/sub").c_str(), 0700);
    WriteFile(Spool() + "/OutBox/sub/b.Mail", "x");
    mkdir(TempPath("elsewhere").c_str(), 0700);
    WriteFile(TempPath("elsewhere/keep"), "x");
    // The link points to a folder outside the outbox. Clearing must remove the link itself and not
    // go through it, or the file keep would be lost.
    ASSERT_EQ(symlink(TempPath("elsewhere").c_str(), (Spool() + "/OutBox/link").c_str()), 0);

    CInit().ClearOutBox();
    EXPECT_EQ(FolderEntries(Spool() + "/OutBox"), std::vector<std::string>{"sub"});
    EXPECT_TRUE(FolderEntries(Spool() + "/OutBox/sub").empty());
    EXPECT_TRUE(PathExists(TempPath("elsewhere/keep")));
}

}  // namespace
