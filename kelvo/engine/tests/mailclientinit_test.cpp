// Mail-client set-up: Thunderbird's prefs.js rewritten on fixture profiles (read back by an
// independent parser), the i.Scribe ini against a golden file, the places a Mozilla program and
// its profile are found, the named mutex around the identity values, closing running clients
// and starting the mail program. Programs are stand-in scripts on PATH.
#include "link_fixture.h"

#include "kelvo/engine/launchmail.h"
#include "kelvo/engine/mailclientinit.h"
#include "kelvo/engine/mailbot.h"
#include "kelvo/engine/mutex.h"
#include "kelvo/engine/mozillabase.h"
#include "kelvo/engine/thunderbird.h"

#include "kelvo/core/init.h"
#include "kelvo/core/registry.h"
#include "platform/gui/messageboxscript.h"
#include "platform/ipc/process.h"
#include "platform/registry/registry.h"
#include "testkit/harness/folderentries.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <wx/init.h>

#include <sys/stat.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <thread>

using kelvo::test::FolderEntries;
using kelvo::test::ReadFile;
using kelvo::test::SourceDir;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WaitForFileContent;
using kelvo::test::WriteFile;
using linktest::MakeDir;

namespace {

wxInitializer g_wx;

// The fixture files are read from the source tree and written into temporary folders by the tests,
// so a test that rewrites prefs.js or scribe.ini works on a copy.
std::string Fixture(const std::string& name)
{
    return ReadFile(SourceDir() + "/kelvo/engine/tests/mailclient/" + name);
}

// The search resumes behind the inserted text, so a replacement that itself contains the searched
// text is not replaced again. The searched text must not be empty, because an empty text is found
// at every position and the loop would not end.
std::string Replace(std::string text, const std::string& from, const std::string& to)
{
    for (size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
        text.replace(at, from.size(), to);
    return text;
}

// Gives only the nine read, write and execute bits. A file that cannot be examined gives 0, so a
// missing file fails a comparison with 0600 instead of passing unnoticed.
unsigned Mode(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// The preferences of a prefs.js as Python's JSON reader takes them (every escape the file may
// hold is a JSON escape): name -> value, strings as their UTF-8 text, others as written.
// A line it cannot read comes back under the name "!bad".
std::map<std::string, std::string> ParsePrefs(const std::string& path)
{
    // The reader is written out afresh as a script for each call. It shares no code with the
    // classes that write the file, so an escaping mistake there cannot cancel itself out here.
    std::string script = TempPath("prefs.py");
    // Index 10 is the first character after "user_pref(". For user_pref("a", 1); the name ends at
    // 13, the value is read from 15 to 16, and the rest must be exactly ");". Python also ends a
    // line at a bare carriage return, so an unescaped line break inside a value cuts the line and
    // yields "!bad".
    WriteFile(script,
              "import json, sys\n"
              "d = json.JSONDecoder()\n"
              "for line in open(sys.argv[1], encoding='utf-8'):\n"
              "    line = line.rstrip('\\n')\n"
              "    if not line.startswith('user_pref('):\n"
              "        continue\n"
              "    try:\n"
              "        name, i = d.raw_decode(line, 10)\n"
              "        assert line[i:i + 2] == ', '\n"
              "        value, j = d.raw_decode(line, i + 2)\n"
              "        assert line[j:] == ');'\n"
              "        text = value if isinstance(value, str) else json.dumps(value)\n"
              "        sys.stdout.buffer.write((name + '\\t' + text + '\\0').encode('utf-8'))\n"
              "    except Exception:\n"
              "        sys.stdout.buffer.write(('!bad\\t' + line + '\\0').encode('utf-8'))\n");
    // Records end in a NUL and not in a newline, because a value may itself contain line breaks
    // once its escapes are resolved.
    std::string out;
    EXPECT_EQ(0, kelvo::test::RunCommand("python3 '" + script + "' '" + path + "'", &out));
    std::map<std::string, std::string> prefs;
    size_t start = 0;
    // Each round takes the text up to the next NUL and continues one byte behind it. Empty output
    // gives an empty map.
    for (size_t end; (end = out.find('\0', start)) != std::string::npos; start = end + 1) {
        std::string entry = out.substr(start, end - start);
        // The first tab divides name from value. Later tabs belong to the value, as in the "b\tc"
        // case of the table test.
        size_t tab = entry.find('\t');
        // If the file holds the same preference twice, the later line wins here, so a doubled line
        // does not show up in the map.
        prefs[entry.substr(0, tab)] = entry.substr(tab + 1);
    }
    return prefs;
}

// Gives each test its own spool, program folder and PATH. The members program and oldPath are
// filled in SetUp, so a test may build paths from program, but only in its body.
class MailClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The handler turns what the message box script reports into a test failure. A test that
        // expects a box announces it with Expect before the call that opens it.
        MessageBoxScript::Install([](const std::string& f) { ADD_FAILURE() << f; });
        CInit::Configure(TempPath("spool"));
        MakeDir(TempPath("spool"));
        program = TempPath("program");
        MakeDir(program);
        CMozillaBase::SetProgramFolder(program);
        CRegistry r;
        r.Sat.domain = "sea.example";
        r.SaveMailRelay();
        // The old value is copied into a string because the pointer from getenv may no longer hold
        // it after setenv. A PATH that is not set is treated as empty, since a string must not be
        // built from a null pointer.
        oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
        setenv("PATH", (TempPath("bin") + ":" + oldPath).c_str(), 1);
    }

    void TearDown() override
    {
        setenv("PATH", oldPath.c_str(), 1);
        // The wait is a static setting, and the mutex test shortens it to 200 ms. Without this
        // line the short wait would carry over into the tests that run later in the same process.
        CMailClientInit::SetScribeMutexWait(CMailClientInit::ScribeMutexWaitMs);
        MessageBoxScript::CheckDone();
    }

    // A stand-in program on PATH.
    std::string StandIn(const std::string& name, const std::string& body)
    {
        return linktest::StandInProgram(name, body);
    }

    // A Thunderbird profile in the home folder, holding the fixture's prefs.js.
    std::string HomeProfile(const std::string& fixture)
    {
        // The folder is one of three places where a profile is looked for, and the last in order.
        // Tests using this helper must therefore not create profile.Tarpo in the spool or program
        // folder as well.
        std::string dir = TempPath("home/.thunderbird/profile.Tarpo");
        MakeDir(dir);
        WriteFile(dir + "/prefs.js", Fixture(fixture));
        // The mode is set explicitly because the one a new file gets depends on the umask. The
        // rewriting test later checks that exactly 0600 is still there.
        chmod((dir + "/prefs.js").c_str(), 0600);
        return dir;
    }

    // Stores a text value. A null name means the default value of the key, which is how the
    // default mail client test names the client and its command.
    void SetKey(HKEY root, const std::string& key, const char* name, const std::string& value)
    {
        linktest::WriteReg(root, key, name, REG_SZ, linktest::Sz(value));
    }

    std::string program;
    std::string oldPath;
};

// Contains each kind of character that matters to the writers: double quotes, an apostrophe, a
// backslash and one byte above 0x7F. That byte, FC, must arrive in prefs.js as the two UTF-8 bytes
// C3 BC.
const std::string kFullName = "Ann \"Skip\" O'Neil\\Jr M\xFCller";  // Latin-1, as the settings give it

}  // namespace

// Sets account, identity and ports in one go and then compares the whole set of preferences, so a
// preference that was added or lost fails the test just as a wrong value does.
TEST_F(MailClientTest, ThunderbirdPrefsRewrittenWithEscapedValues)
{
    std::string dir = HomeProfile("prefs.js");
    {
        // The inner block ends the client object before the file is examined, so the checks see
        // what remains on disk without it.
        CMailClientInit clients;
        EXPECT_EQ(dir, clients.GetThunderbird().GetProfileDir());
        clients.SetAccount("ann", "secret");
        // The empty first argument is the launcher path. The display name holds a backslash and
        // quotes, and it must reach both the server name and the SMTP description unharmed.
        clients.SetIdentityAndLauncher("", "ann", kFullName, "Kelvo \\ \"Sea\"");
        clients.SetPorts(1110, 2525);
    }
    std::string prefs = dir + "/prefs.js";
    auto values = ParsePrefs(prefs);
    // The message part is evaluated only when the check fails. Otherwise the [] would add an empty
    // "!bad" entry to the map and spoil the full comparison below.
    EXPECT_EQ(0u, values.count("!bad")) << values["!bad"];
    const std::map<std::string, std::string> expected = {
        {"mail.account.account1.identities", "id1"},
        {"mail.account.account1.server", "server2"},
        {"mail.identity.id1.fullName", "Ann \"Skip\" O'Neil\\Jr M\xC3\xBCller"},
        {"mail.identity.id1.htmlSigText", "Sent from C:\\Ships\\Log, via \"Kelvo\""},
        {"mail.identity.id1.reply_to", "ann@sea.example"},
        {"mail.identity.id1.useremail", "ann@sea.example"},
        {"mail.server.server2.hostname", "127.0.0.1"},
        {"mail.server.server2.name", "Kelvo \\ \"Sea\""},
        {"mail.server.server2.port", "1110"},
        {"mail.server.server2.type", "pop3"},
        {"mail.server.server2.userName", "ann"},
        {"mail.smtpserver.smtp1.description", "Kelvo \\ \"Sea\""},
        {"mail.smtpserver.smtp1.hostname", "127.0.0.1"},
        {"mail.smtpserver.smtp1.port", "2525"},
    };
    EXPECT_EQ(expected, values);

    // Everything else of the file is kept byte for byte, no password went in, the owner's
    // access rights stay, and no temporary file is left beside it.
    std::string text = ReadFile(prefs);
    // The head is everything before the first preference, such as comment lines. It is compared as
    // raw text because ParsePrefs skips lines that do not start with user_pref(.
    std::string head = Fixture("prefs.js");
    head = head.substr(0, head.find("user_pref("));
    EXPECT_EQ(head, text.substr(0, head.size()));
    EXPECT_EQ(std::string::npos, text.find("secret"));
    EXPECT_EQ(0600u, Mode(prefs));
    EXPECT_EQ(std::vector<std::string>{"prefs.js"}, FolderEntries(dir));
    EXPECT_NE(std::string::npos,
              text.find("user_pref(\"mail.identity.id1.fullName\", \"Ann \\\"Skip\\\" O'Neil\\\\Jr "
                        "M\xC3\xBCller\");\n"));
}

// Runs the setters one after the other on the same file, so each row starts from what the previous
// ones wrote. A row that leaves a broken line behind would therefore also show in the rows after
// it.
TEST_F(MailClientTest, PrefsTableOfValues)
{
    std::string dir = HomeProfile("prefs.js");
    CThunderbird tb;
    const struct {
        const char* what;
        std::function<bool()> set;
        const char* pref;
        const char* value;  // as the parser reads it
    } cases[] = {
        {"empty text is an empty string", [&] { return tb.SetStringPref("mail.server.server2.name", ""); },
         "mail.server.server2.name", ""},
        {"line breaks and tabs stay inside the value",
         [&] { return tb.SetStringPref("mail.server.server2.name", "a\r\nb\tc\x01"); },
         "mail.server.server2.name", "a\r\nb\tc\x01"},
        {"a closing quote and parenthesis stay inside the value",
         [&] { return tb.SetStringPref("mail.server.server2.name", "x\");user_pref(\"evil\", 1"); },
         "mail.server.server2.name", "x\");user_pref(\"evil\", 1"},
        {"negative number", [&] { return tb.SetIntPref("mail.smtpserver.smtp1.port", -1); },
         "mail.smtpserver.smtp1.port", "-1"},
        {"boolean", [&] { return tb.SetBoolPref("mail.server.server2.type", true); },
         "mail.server.server2.type", "true"},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.set()) << c.what;
        auto values = ParsePrefs(dir + "/prefs.js");
        // For the row with the closing quote, an unescaped value would end at x, and more than
        // ");" would follow on the line. The parser would then report the line as "!bad".
        EXPECT_EQ(0u, values.count("!bad")) << c.what << ": " << values["!bad"];
        EXPECT_EQ(0u, values.count("evil")) << c.what;
        EXPECT_EQ(c.value, values[c.pref]) << c.what;
    }
    EXPECT_EQ("\"\"", CMozillaBase::QuotePrefString(""));
}

// Setting a preference changes lines that exist and adds none. When no line holds the name the
// setter returns false, and the file must stay identical byte for byte.
TEST_F(MailClientTest, MissingPreferencesStayMissing)
{
    std::string dir = HomeProfile("prefs-sparse.js");
    std::string before = ReadFile(dir + "/prefs.js");
    CThunderbird tb;
    EXPECT_FALSE(tb.SetStringPref("mail.identity.id1.fullName", "Ann"));
    EXPECT_FALSE(tb.SetIntPref("mail.smtpserver.smtp1.port", 2525));
    EXPECT_EQ(before, ReadFile(dir + "/prefs.js"));

    // A line holding the name inside a longer one is taken for it too.
    EXPECT_TRUE(tb.SetStringPref("mail.server.server2.userName", "ann"));
    // The userNameHint line keeps its own name and receives only the new value. The host name and
    // port lines do not contain the searched name, so they stay as they were.
    EXPECT_EQ("# Mozilla User Preferences\n"
              "user_pref(\"mail.server.server2.hostname\", \"127.0.0.1\");\n"
              "user_pref(\"mail.server.server2.port\", 110);\n"
              "user_pref(\"mail.server.server2.userName\", \"ann\");\n"
              "user_pref(\"mail.server.server2.userNameHint\", \"ann\");\n",
              ReadFile(dir + "/prefs.js"));
}

// The same object is asked before and after the folder is made, which shows that the profile is
// looked up at the call and not once at construction. A profile without prefs.js is no reason to
// create one.
TEST_F(MailClientTest, NoProfileOrNoPrefsFileChangesNothing)
{
    CThunderbird tb;
    EXPECT_EQ("", tb.GetProfileDir());
    EXPECT_FALSE(tb.SetIntPref("mail.server.server2.port", 1));

    std::string dir = TempPath("home/.thunderbird/profile.Tarpo");
    MakeDir(dir);
    EXPECT_FALSE(tb.SetIntPref("mail.server.server2.port", 1));
    EXPECT_EQ(std::vector<std::string>{}, FolderEntries(dir));
}

// The folders are created from the last choice to the first, and each new one must take over at
// once. The order is thus the program folder, then the spool, then the home folder.
TEST_F(MailClientTest, ProfileFolderPlacesInOrder)
{
    CThunderbird tb;
    std::string home = TempPath("home/.thunderbird/profile.Tarpo");
    std::string spool = TempPath("spool/profile.Tarpo");
    std::string own = program + "/profile.Tarpo";
    MakeDir(home);
    EXPECT_EQ(home, tb.GetProfileDir());
    MakeDir(spool);
    EXPECT_EQ(spool, tb.GetProfileDir());
    MakeDir(own);
    EXPECT_EQ(own, tb.GetProfileDir());
}

TEST_F(MailClientTest, ProgramFoundThroughRegistryThenPath)
{
    std::string onPath = StandIn("thunderbird", "exit 0\n");
    std::string registered = StandIn("tb-registered", "exit 0\n");
    {
        // Each step constructs a new object, so a program found under the earlier registry state
        // cannot be carried into the next check.
        CThunderbird tb;
        EXPECT_EQ(onPath, tb.GetProgramFile());
        EXPECT_TRUE(tb.IsInstalled());
    }
    const std::string key = "Software\\Mozilla\\Mozilla Thunderbird";
    // The value of CurrentVersion is also the name of a subkey: the program is then read from
    // PathToExe under "115.0 (en-GB)\Main", which is added only in the next step.
    SetKey(HKEY_LOCAL_MACHINE, key, "CurrentVersion", "115.0 (en-GB)");
    {
        // The product key without the version's Main key names no program, and PATH is not
        // asked then.
        CThunderbird tb;
        EXPECT_EQ("", tb.GetProgramFile());
        EXPECT_FALSE(tb.IsInstalled());
    }
    SetKey(HKEY_LOCAL_MACHINE, key + "\\115.0 (en-GB)\\Main", "PathToExe", registered);
    {
        CThunderbird tb;
        EXPECT_EQ(registered, tb.GetProgramFile());
        // No profile folder exists in this test, so the command carries an empty quoted argument
        // after -Profile instead of leaving it out.
        EXPECT_EQ("\"" + registered + "\" \"-Profile\" \"\"", tb.GetLaunchCommand());
    }

    // A program's own key decides, also when it names no file.
    SetKey(HKEY_LOCAL_MACHINE, "Software\\KelvoTestOwn", "Other", "x");
    // At this point the Thunderbird key already leads to a runnable program. The empty result
    // shows that an existing key of the program's own ends the search, even though it has no Path
    // value.
    CMozillaBase ownWithoutPath("HKEY_LOCAL_MACHINE\\Software\\KelvoTestOwn\\", "HKEY_LOCAL_MACHINE\\" + key + "\\",
                                "profile.Tarpo", "-Profile", "thunderbird.exe", ".thunderbird");
    EXPECT_EQ("", ownWithoutPath.GetProgramFile());
    SetKey(HKEY_LOCAL_MACHINE, "Software\\KelvoTestOwn", "Path", onPath);
    CMozillaBase ownWithPath("HKEY_LOCAL_MACHINE\\Software\\KelvoTestOwn\\", "HKEY_LOCAL_MACHINE\\" + key + "\\",
                             "profile.Tarpo", "-Profile", "thunderbird.exe", ".thunderbird");
    EXPECT_EQ(onPath, ownWithPath.GetProgramFile());
}

TEST_F(MailClientTest, ScribeIniMatchesGoldenFile)
{
    std::string spool = TempPath("spool");
    WriteFile(spool + "/scribe.ini", Fixture("scribe.ini"));
    // Starts with a mode that lets others read the file, so the 0600 expected at the end must come
    // from the rewriting and not from the fixture.
    chmod((spool + "/scribe.ini").c_str(), 0644);
    {
        CMailClientInit clients;
        clients.SetAccount("ann", "12345");
        // The launcher path holds an apostrophe, a space and double quotes, so the golden file
        // also fixes how such a path is written into the ini.
        clients.SetIdentityAndLauncher(program + "/it's \"kelvo\"", "ann", kFullName, "Kelvo");
        clients.SetPorts(1110, 2525);
    }
    std::string golden = Fixture("scribe.golden.ini");
    // The temporary folders differ from run to run, so the golden file has placeholders for them.
    // They are filled in before the texts are compared byte for byte.
    golden = Replace(golden, "@PROGRAM@", program);
    golden = Replace(golden, "@SPOOL@", spool);
    EXPECT_EQ(golden, ReadFile(spool + "/scribe.ini"));
    // It holds the mail password: only the user may read it.
    EXPECT_EQ(0600u, Mode(spool + "/scribe.ini"));
}

TEST_F(MailClientTest, NewScribeIniIsPrivateFromTheStart)
{
    std::string ini = TempPath("spool/scribe.ini");
    CMailClientInit clients;
    EXPECT_EQ(ini, clients.GetIniFile());
    // The first number is the POP3 port and the second the SMTP port, so 110 must appear under
    // Pop3Server. The object is still alive when the file is read, so SetPorts itself must have
    // written it.
    clients.SetPorts(110, 25);
    EXPECT_EQ(0600u, Mode(ini));
    EXPECT_EQ("[Properties]\r\nSmtpServer=\"127.0.0.1:25\"\r\nPop3Server=\"127.0.0.1:110\"\r\n",
              ReadFile(ini));
}

TEST_F(MailClientTest, PasswordEncoding)
{
    std::string five = CMailClientInit::EncodePassword("abcde");
    // Five characters give 15: four for "B(5,", ten hexadecimal digits and the closing bracket.
    // The 5 is the length of the password, as the 0 for an empty one shows below.
    ASSERT_EQ(15u, five.size());
    EXPECT_EQ("B(5,", five.substr(0, 4));
    EXPECT_EQ(")", five.substr(14));
    EXPECT_EQ(std::string::npos, five.find_first_not_of("B(5,0123456789ABCDEF)"));
    // The hexadecimal figures are the scrambled bytes: scrambling them again gives the password.
    std::string bytes;
    // Positions 4 to 13 hold the digits. Two at a time, with i being 4, 6, 8, 10 and 12, they give
    // back five bytes.
    for (size_t i = 4; i < 14; i += 2)
        bytes += static_cast<char>(std::stoi(five.substr(i, 2), nullptr, 16));
    EXPECT_EQ("abcde", XorScramble(bytes));
    EXPECT_EQ("B(0,)", CMailClientInit::EncodePassword(""));
}

// Without a folders file in the spool, the ini names the one in the program folder, though the
// test never creates it there.
TEST_F(MailClientTest, FoldersFileInSpoolWins)
{
    std::string ini = TempPath("spool/scribe.ini");
    {
        CMailClientInit clients;
        clients.SetIdentity("ann", "Ann", "Kelvo");
    }
    EXPECT_NE(std::string::npos,
              ReadFile(ini).find("Win32-Folders=\"" + program + "/iScribe/folders.mail2\"\r\n"));
    // An empty file is enough, since its presence alone decides. The second run must then replace
    // the path that the first one wrote into the same ini.
    WriteFile(TempPath("spool/folders.mail2"), "");
    {
        CMailClientInit clients;
        clients.SetIdentity("ann", "Ann", "Kelvo");
    }
    EXPECT_NE(std::string::npos,
              ReadFile(ini).find("Win32-Folders=\"" + TempPath("spool") + "/folders.mail2\"\r\n"));
}

TEST_F(MailClientTest, IdentityWaitsForTheScribeMutex)
{
    std::string dir = HomeProfile("prefs.js");
    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // A second thread takes the named mutex and keeps it until done is set, because the lock
    // object lives as long as the lambda. The flags held and done are guarded by m.
    std::thread holder([&] {
        CMutex lock(false, CMailClientInit::ScribeMutexName);
        bool got = lock.Wait(5000);
        std::unique_lock<std::mutex> g(m);
        held = got;
        cv.notify_all();
        cv.wait(g, [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> g(m);
        // The test goes on only once the other thread really has the mutex. The predicate also
        // covers the case that the notification came before this wait began.
        cv.wait(g, [&] { return held; });
    }
    // Shortens the wait, so the attempt to write the identity gives up after 200 ms while the
    // other thread still holds the mutex.
    CMailClientInit::SetScribeMutexWait(200);
    {
        CMailClientInit clients;
        clients.SetAccount("ann", "pw");
        clients.SetIdentityAndLauncher("/opt/kelvo/kelvo", "ann", "Ann", "Kelvo");
    }
    std::string ini = ReadFile(TempPath("spool/scribe.ini"));
    // The account name is written without the mutex. The launcher entry and the user name are
    // guarded by it, and after the timeout both must be absent.
    EXPECT_NE(std::string::npos, ini.find("Pop3Name=\"ann\"\r\n"));
    EXPECT_EQ(std::string::npos, ini.find("tool0"));
    EXPECT_EQ(std::string::npos, ini.find("UserName"));
    // Thunderbird's identity does not wait for the i.Scribe lock.
    EXPECT_EQ("Ann", ParsePrefs(dir + "/prefs.js")["mail.identity.id1.fullName"]);
    {
        std::lock_guard<std::mutex> g(m);
        done = true;
    }
    cv.notify_all();
    // Joining makes sure the other thread has left its lambda, and with it the lock, before the
    // identity is written again. This time it must appear.
    holder.join();

    {
        CMailClientInit clients;
        clients.SetIdentity("ann", "Ann", "Kelvo");
    }
    EXPECT_NE(std::string::npos, ReadFile(TempPath("spool/scribe.ini")).find("UserName=\"Ann\"\r\n"));
}

TEST_F(MailClientTest, RunningClientsAreClosed)
{
    // Stand-ins named as the clients' Linux programs; one of them ignores the polite close.
    std::string tb = StandIn("thunderbird", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    // The trap ends the script on TERM. A shell runs a trap only after the current command has
    // finished, so the short sleep keeps the reaction quick.
    std::string scribe = StandIn("scribe", "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n");
    platform::ipc::ProcessHandle a = platform::ipc::Spawn({tb});
    platform::ipc::ProcessHandle b = platform::ipc::Spawn({scribe});
    ASSERT_TRUE(a.IsValid() && b.IsValid());
    // A process just started may not yet be listed under its script's name, and closing at that
    // moment would miss it. The count must be exactly two, so another running process matching
    // either name would also hold the test up here.
    ASSERT_TRUE(WaitFor([] {
        int found = 0;
        for (const auto& e : platform::ipc::ListProcesses())
            found += platform::ipc::MatchesImageName(e, "thunderbird.exe") ||
                     platform::ipc::MatchesImageName(e, "scribe.exe");
        return found == 2;
    }));
    CMailClientInit().CloseMailClients();
    EXPECT_TRUE(a.WaitForExit(30000));
    EXPECT_TRUE(b.WaitForExit(30000));
}

TEST_F(MailClientTest, ThunderbirdStartsOnItsProfile)
{
    std::string dir = HomeProfile("prefs.js");
    std::string out = TempPath("args.txt");
    // The script writes to a second file and renames it at the end, so the waiting test never
    // reads a half-written list. One bracketed line per argument shows where each argument begins
    // and ends.
    StandIn("thunderbird", "for a in \"$@\"; do echo \"[$a]\"; done > '" + out + ".tmp'\nmv '" +
                               out + ".tmp' '" + out + "'\n");
    CMailClientInit().LaunchClient(CMailClientInit::Thunderbird);
    EXPECT_TRUE(WaitForFileContent(out, "[-Profile]\n[" + dir + "]\n"));
}

TEST_F(MailClientTest, MissingThunderbirdIsReported)
{
    // Replaces the whole PATH rather than putting a folder in front, so a Thunderbird installed on
    // the machine is not found either. TearDown restores it.
    setenv("PATH", TempPath("empty").c_str(), 1);
    MessageBoxScript::Expect("Tunderbird is not installed. Please install Thunderbird and try again. "
                             "Thunderbird can be downloaded from https://www.thunderbird.net.",
                             wxOK);
    CMailClientInit().LaunchClient(CMailClientInit::Thunderbird);
    std::string message;
    EXPECT_FALSE(CThunderbird().Launch(message));
}

TEST_F(MailClientTest, IScribeStartsOnTheSpoolIni)
{
    std::string out = TempPath("args.txt");
    MakeDir(program + "/iScribe");
    std::string prog = program + "/iScribe/scribe";
    // This script lies in the program folder and not on PATH. It prints its working folder first,
    // because the program must be started from its own folder, with -o and the ini path joined as
    // one argument.
    WriteFile(prog, "#!/bin/sh\n{ pwd; for a in \"$@\"; do echo \"[$a]\"; done; } > '" + out +
                        ".tmp'\nmv '" + out + ".tmp' '" + out + "'\n");
    chmod(prog.c_str(), 0700);
    // Constructing the temporary object is the whole call: the constructor starts the program, and
    // nothing is kept.
    CLaunchMail(CLaunchMail::IScribe, "");
    EXPECT_TRUE(WaitForFileContent(out, program + "/iScribe\n[-o" + TempPath("spool/scribe.ini") + "]\n"));
}

TEST(LaunchMailText, VariablesAndProgramPart)
{
    setenv("KVMAILTEST", "/opt/mail", 1);
    unsetenv("KVMAILUNSET");
    // A percent sign without a partner takes the rest of the text as the variable's name. In the
    // first row that name is 1", which is not set, so only the quote before it remains. The
    // program part is the text between leading quotes, or else the text up to the first space.
    const struct {
        const char* command;
        const char* expanded;
        const char* program;
    } cases[] = {
        {"\"/opt/Mozilla Thunderbird/thunderbird\" -mail \"%1\"",
         "\"/opt/Mozilla Thunderbird/thunderbird\" -mail \"", "/opt/Mozilla Thunderbird/thunderbird"},
        {"%KVMAILTEST%/bin/client -compose", "/opt/mail/bin/client -compose", "/opt/mail/bin/client"},
        {"%KVMAILUNSET%/client", "/client", "/client"},
        {"/usr/bin/client %KVMAILTEST", "/usr/bin/client /opt/mail", "/usr/bin/client"},
        {"\"/opt/quoted client\"", "\"/opt/quoted client\"", "/opt/quoted client"},
        {"/usr/bin/plain", "/usr/bin/plain", "/usr/bin/plain"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.expanded, CLaunchMail::ExpandVariable(c.command)) << c.command;
        EXPECT_EQ(c.program, CLaunchMail::ProgramPart(CLaunchMail::ExpandVariable(c.command)))
            << c.command;
    }
}

TEST_F(MailClientTest, DefaultMailClientFromTheRegistry)
{
    MessageBoxScript::Expect("No default mail client defined.", wxOK);
    CLaunchMail(CLaunchMail::DefaultClient, "");

    std::string out = TempPath("ran.txt");
    // The name contains a space, so the program starts only if the quotes in the registered
    // command are respected. The script records how many arguments it was given.
    std::string client = StandIn("my client", "echo \"$#\" > '" + out + ".tmp'\nmv '" + out +
                                                  ".tmp' '" + out + "'\n");
    // The default value of the Mail key names the client, and the command is read from the subkey
    // of that name. Both are needed, and at the first call above neither existed.
    SetKey(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail", nullptr, "Stand In");
    SetKey(HKEY_LOCAL_MACHINE, "Software\\Clients\\Mail\\Stand In\\shell\\open\\command", nullptr,
           "\"" + client + "\" -mail \"%1\"");
    CLaunchMail(CLaunchMail::DefaultClient, "");
    EXPECT_TRUE(WaitForFileContent(out, "0\n"));  // started without the arguments
}

TEST_F(MailClientTest, LaunchBySettings)
{
    // Every start of the mail program writes its arguments as one line.
    std::string out = TempPath("ran.txt");
    std::string app = StandIn("mailapp", "echo \"$@\" >> '" + out + "'\n");
    // Only the first row may start the program: transread must be off and runapptype must be 2.
    // Each other row breaks one of these conditions.
    const struct {
        bool transread;
        int runapptype;
        bool starts;
    } cases[] = {
        {false, 2, true},
        {true, 2, false},
        {false, 0, false},
        {false, 5, false},
    };
    std::string expected;
    int n = 0;
    for (const auto& c : cases) {
        // Each case has its own mark, such as "case1", so an unwanted line in the output tells
        // which settings produced it.
        std::string mark = "case" + std::to_string(++n);
        CRegistry r;
        r.Mail.transread = c.transread;
        r.Mail.runapptype = c.runapptype;
        r.Mail.mailapp = "\"" + app + "\" " + mark + " \"two words\"";
        r.SaveMail();
        // With -1 the stored settings decide, and the command line given here must not be used.
        // The settings are therefore saved before this call.
        CLaunchMail(-1, "ignored");
        if (c.starts) {
            expected += mark + " two words\n";
            // The whole file is compared and not only its last line, so a start that should not
            // have happened also shows in a later comparison.
            EXPECT_TRUE(WaitForFileContent(out, expected)) << mark;
        }
    }
    // By kind: the command line given. Its line comes after the ones started by the settings,
    // so a case above that wrongly started the program has shown by now (or shows as an extra
    // line).
    CLaunchMail(CLaunchMail::CommandLine, "\"" + app + "\" given");
    expected += "given\n";
    EXPECT_TRUE(WaitForFileContent(out, expected));
}
