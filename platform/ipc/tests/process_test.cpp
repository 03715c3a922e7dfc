// Processes: the image-name table, command lines, starting programs, handles that outlive
// their process, and closing a program politely or by force. The programs are small shell
// scripts with short unique names, so no other process on the machine can be taken for them.
#include "platform/ipc/process.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

using namespace platform::ipc;
using kelvo::test::TempPath;
using kelvo::test::WaitFor;
using kelvo::test::WriteFile;

namespace {

// A unique short program name (the kernel keeps 15 bytes of a name).
std::string UniqueName(const char* tag)
{
    // The count keeps names apart within one run and the process id keeps runs apart. With tag
    // "p", process id 123456 and the second call the name is "kvp23456x2", 10 bytes, so it fits
    // the kernel's 15 uncut. The "x" stops id and count from running together: without it, id 12
    // with count 3 and id 1 with count 23 would both read 123.
    static int counter = 0;
    return std::string("kv") + tag + std::to_string(getpid() % 100000) + "x" +
           std::to_string(++counter);
}

// Writes an executable script into the test's bin folder and returns its path.
std::string Script(const std::string& name, const std::string& body)
{
    std::string dir = TempPath("bin");
    mkdir(dir.c_str(), 0700);
    std::string path = dir + "/" + name;
    // The kernel runs such a file through /bin/sh, so the executable of the process is the shell,
    // and only the short name, taken from the script's file name, tells the scripts apart.
    WriteFile(path, "#!/bin/sh\n" + body);
    chmod(path.c_str(), 0700);
    return path;
}

// A program that ends when asked to close, and one that will not.
const char* kPolite = "trap 'exit 0' TERM\nwhile :; do sleep 0.05; done\n";
// An empty trap action makes the shell ignore SIGTERM, and the sleep it starts inherits that, so
// only a forced end stops the loop. In the polite script the exit runs once the current 0.05 s
// sleep is over.
const char* kStubborn = "trap '' TERM\nwhile :; do sleep 0.05; done\n";

// Takes a fresh process list on each call, so it can be polled through WaitFor. The tests wait for
// it before CloseProgram, which finds a program by the same image name.
bool Listed(const std::string& image)
{
    for (const ProcessEntry& e : ListProcesses())
        if (MatchesImageName(e, image))
            return true;
    return false;
}

}  // namespace

TEST(ProcessNames, ImageNamesMapToLinuxExecutables)
{
    // The vectors are compared in order, so "firefox" must come before "firefox-esr". An empty
    // result means that no Linux program stands for the image name, and a bare ".exe" is kept
    // whole because cutting the ending would leave no name.
    const struct {
        const char* image;
        std::vector<std::string> names;
    } cases[] = {
        {"thunderbird.exe", {"thunderbird"}},
        {"THUNDERBIRD.EXE", {"thunderbird"}},
        {"firefox.exe", {"firefox", "firefox-esr"}},
        {"scribe.exe", {"scribe"}},
        {"iexplore.exe", {}},
        {"notepad.exe", {"notepad"}},
        {"tool.EXE", {"tool"}},
        {"plain", {"plain"}},
        {".exe", {".exe"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(LinuxExecutableNames(c.image), c.names) << c.image;
}

TEST(ProcessNames, MatchingLooksAtExecutableCommandAndShortName)
{
    ProcessEntry real{1, "thunderbird", "/usr/lib/thunderbird/thunderbird", "/usr/lib/thunderbird/thunderbird"};
    // The executable and the command both name a shell here, so only the short name can give the
    // match.
    ProcessEntry script{2, "thunderbird", "/usr/bin/dash", "/bin/sh"};
    ProcessEntry esr{3, "firefox-esr", "/usr/lib/firefox-esr/firefox-esr", "firefox-esr"};
    // The reverse case: the process has changed its short name, and the executable's path still
    // identifies it.
    ProcessEntry content{4, "Web Content", "/usr/lib/firefox-esr/firefox-esr", "/usr/lib/firefox-esr/firefox-esr"};
    ProcessEntry other{5, "thunderbirds", "/usr/bin/thunderbirds", "thunderbirds"};
    // The short name is exactly 15 bytes long, the most the kernel keeps, so it may be the start
    // of any longer name.
    ProcessEntry longName{6, "averyveryverylo", "/usr/bin/dash", "/bin/sh"};

    EXPECT_TRUE(MatchesImageName(real, "thunderbird.exe"));
    EXPECT_TRUE(MatchesImageName(script, "Thunderbird.exe"));
    EXPECT_TRUE(MatchesImageName(esr, "firefox.exe"));
    EXPECT_TRUE(MatchesImageName(content, "firefox.exe"));
    EXPECT_FALSE(MatchesImageName(other, "thunderbird.exe"));
    EXPECT_FALSE(MatchesImageName(real, "firefox.exe"));
    EXPECT_FALSE(MatchesImageName(real, "iexplore.exe"));
    // A cut short name alone says too little about a long name.
    EXPECT_FALSE(MatchesImageName(longName, "averyveryverylongname.exe"));
}

TEST(CommandLine, SplitsAndQuotesRoundTrip)
{
    // Quotes group text without ending a word, so a"b c"d is the single word "ab cd". A backslash
    // escapes a quote or another backslash and is otherwise kept, which leaves C:\Program\x.exe
    // unchanged. An empty pair of quotes is an empty word, while blanks alone give none.
    const struct {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"   ", {}},
        {"prog", {"prog"}},
        {"  prog  a\tb ", {"prog", "a", "b"}},
        {"\"/opt/my prog/bin\" \"-Profile\" \"/home/u/profile.Tarpo\"",
         {"/opt/my prog/bin", "-Profile", "/home/u/profile.Tarpo"}},
        {"\"\"", {""}},
        {"a\"b c\"d", {"ab cd"}},
        {"say \\\"hi\\\"", {"say", "\"hi\""}},
        {"C:\\Program\\x.exe", {"C:\\Program\\x.exe"}},
        {"\"back\\\\slash\"", {"back\\slash"}},
        {"\"unterminated quote", {"unterminated quote"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;

    // Each word breaks naive quoting in its own way. The one ending in a backslash, for example,
    // needs that backslash doubled, or it would escape the closing quote and swallow the next
    // word.
    std::vector<std::string> odd = {"a b", "", "q\"uote", "back\\", "\\\"", "-o\"/x y/z.ini"};
    std::string line;
    for (const std::string& w : odd)
        line += QuoteArgument(w) + " ";
    EXPECT_EQ(SplitCommandLine(line), odd);
    EXPECT_EQ(QuoteArgument("/usr/bin/firefox"), "\"/usr/bin/firefox\"");
}

TEST(Programs, FoundThroughPath)
{
    std::string name = UniqueName("p");
    std::string path = Script(name, "exit 0\n");
    WriteFile(TempPath("bin/notexec"), "x");
    std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The missing folder comes first, so a hit shows that the search goes on past it.
    setenv("PATH", (TempPath("nothing") + ":" + TempPath("bin") + ":" + oldPath).c_str(), 1);

    EXPECT_EQ(FindOnPath(name), path);
    EXPECT_EQ(FindProgram(name + ".exe"), path);
    EXPECT_EQ(FindOnPath("notexec"), "");
    // A name with a slash is taken as a path and not looked up in the PATH folders.
    EXPECT_EQ(FindOnPath(path), path);
    EXPECT_EQ(FindOnPath(TempPath("bin/missing")), "");
    EXPECT_EQ(FindOnPath(""), "");
    EXPECT_EQ(FindProgram("iexplore.exe"), "");
    // The environment belongs to the whole test process, so later tests would otherwise search the
    // changed PATH.
    setenv("PATH", oldPath.c_str(), 1);
}

TEST(Programs, StartedWithArgumentsAndFolderWithoutAShell)
{
    std::string out = TempPath("out.txt");
    // The first argument is both the output file and one of the words printed, so the output holds
    // the folder, then the file's own path, then the other arguments in brackets.
    std::string prog = Script(UniqueName("a"), "pwd > \"$1\"\nfor a in \"$@\"; do echo \"[$a]\" >> \"$1\"; done\n");
    std::string dir = TempPath("work dir");
    mkdir(dir.c_str(), 0700);

    ProcessHandle h = Spawn({prog, out, "two words", "$HOME;`id`"}, dir);
    ASSERT_TRUE(h.IsValid());
    EXPECT_GT(h.Pid(), 0);
    ASSERT_TRUE(h.WaitForExit(30000));
    EXPECT_FALSE(h.IsRunning());
    // The last argument arrives letter for letter; a shell in between would have expanded $HOME
    // and run id.
    EXPECT_EQ(kelvo::test::ReadFile(out),
              dir + "\n[" + out + "]\n[two words]\n[$HOME;`id`]\n");

    EXPECT_FALSE(Spawn({TempPath("bin/no-such-program")}).IsValid());
    EXPECT_FALSE(Spawn({}).IsValid());
    EXPECT_FALSE(SpawnCommandLine("   ").IsValid());
}

TEST(Programs, HandleOfAnEndedProcessStaysEnded)
{
    ProcessHandle h = Spawn({Script(UniqueName("e"), kPolite)});
    ASSERT_TRUE(h.IsValid());
    EXPECT_TRUE(h.IsRunning());
    EXPECT_FALSE(h.WaitForExit(50));
    EXPECT_TRUE(h.RequestClose());
    ASSERT_TRUE(h.WaitForExit(30000));
    EXPECT_FALSE(h.IsRunning());

    // Moving keeps the one process; a reset handle is empty.
    ProcessHandle moved = std::move(h);
    EXPECT_FALSE(h.IsValid());
    EXPECT_TRUE(moved.IsValid());
    EXPECT_FALSE(moved.IsRunning());
    moved.Reset();
    EXPECT_FALSE(moved.IsValid());
    EXPECT_FALSE(moved.Terminate());

    EXPECT_FALSE(ProcessHandle::Open(0).IsValid());
    // 1 << 30 lies above the highest process id Linux gives out, so no process can have it.
    EXPECT_FALSE(ProcessHandle::Open(1 << 30).IsValid());
}

TEST(CloseProgram, PoliteProgramEndsWhenAsked)
{
    std::string name = UniqueName("c");
    ProcessHandle h = Spawn({Script(name, kPolite)});
    ASSERT_TRUE(h.IsValid());
    ASSERT_TRUE(WaitFor([&] { return Listed(name + ".exe"); }));

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseProgram(name + ".exe", 30000));
    // Well under the 30 s allowed, so the program ended because it was asked and not by force
    // after the wait ran out.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(15));
    EXPECT_TRUE(h.WaitForExit(30000));
    EXPECT_FALSE(CloseProgram(name + ".exe", 100));
}

TEST(CloseProgram, StubbornProgramIsTerminatedAfterTheWait)
{
    std::string name = UniqueName("s");
    ProcessHandle h = Spawn({Script(name, kStubborn)});
    ASSERT_TRUE(WaitFor([&] { return Listed(name + ".exe"); }));

    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(CloseProgram(name + ".exe", 300));
    // The lower bound shows that the program was given its whole 300 ms before it was terminated.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
    EXPECT_TRUE(h.WaitForExit(30000));
}

TEST(CloseProgram, OnlyTheFirstOfTwoCopiesIsClosed)
{
    std::string name = UniqueName("t");
    std::string prog = Script(name, kPolite);
    ProcessHandle first = Spawn({prog});
    ASSERT_TRUE(WaitFor([&] { return Listed(name + ".exe"); }));
    ProcessHandle second = Spawn({prog});
    ASSERT_TRUE(first.IsValid() && second.IsValid());
    // The test tells the copies apart by id: the one expected to close is the one with the lower
    // id.
    ASSERT_LT(first.Pid(), second.Pid());  // ids rise (no wrap-around in a short test)

    EXPECT_TRUE(CloseProgram(name + ".exe", 5000));
    EXPECT_TRUE(first.WaitForExit(30000));
    EXPECT_TRUE(second.IsRunning());
    // The script loops for ever, so the test has to end the surviving copy itself.
    EXPECT_TRUE(second.Terminate());
    EXPECT_TRUE(second.WaitForExit(30000));
}

TEST(CloseProgram, NothingRunningIsNotFound)
{
    EXPECT_FALSE(CloseProgram(UniqueName("n") + ".exe", 100));
    // This image name maps to no Linux program, so there is nothing to look for.
    EXPECT_FALSE(CloseProgram("iexplore.exe", 100));
}

TEST(CloseProgram, OnlyProgramsStartedWithinTheScopeAreTouched)
{
    // Tests run with the scope set: a program of the same name started outside it (as the
    // user's own would be) is not closed, even when it is the first of its name.
    const std::string scope = std::getenv(ProcessScopeVariable);
    std::string name = UniqueName("f");
    std::string prog = Script(name, kPolite);
    // A child takes its scope from the environment it is started with, so the variable is changed
    // only around this one Spawn.
    setenv(ProcessScopeVariable, "another-run", 1);
    ProcessHandle outsider = Spawn({prog});
    setenv(ProcessScopeVariable, scope.c_str(), 1);
    // Only the outsider is running at this point, so the process list shows programs of other
    // scopes too; it is CloseProgram that passes over them.
    ASSERT_TRUE(WaitFor([&] { return Listed(name + ".exe"); }));
    ProcessHandle insider = Spawn({prog});
    ASSERT_TRUE(outsider.IsValid() && insider.IsValid());

    EXPECT_TRUE(CloseProgram(name + ".exe", 5000));
    EXPECT_TRUE(insider.WaitForExit(30000));
    EXPECT_TRUE(outsider.IsRunning());
    // With the insider gone only the outsider bears the name, and that counts as nothing found.
    EXPECT_FALSE(CloseProgram(name + ".exe", 100));
    EXPECT_TRUE(outsider.IsRunning());

    // Without the scope (the program as the user runs it), any program of the name is closed.
    unsetenv(ProcessScopeVariable);
    EXPECT_TRUE(CloseProgram(name + ".exe", 5000));
    setenv(ProcessScopeVariable, scope.c_str(), 1);
    EXPECT_TRUE(outsider.WaitForExit(30000));
}

TEST(Programs, AStartedProgramTellsItsExitCodeOnceEnded)
{
    int code = -1;
    ProcessHandle three = Spawn({"/bin/sh", "-c", "exit 3"});
    ASSERT_TRUE(three.IsValid());
    ASSERT_TRUE(three.WaitForExit(-1));
    ASSERT_TRUE(three.ExitCode(code));
    EXPECT_EQ(3, code);
    // Reset so that the value left from the first call cannot satisfy the second check.
    code = -1;
    EXPECT_TRUE(three.ExitCode(code));  // asked again: the same
    EXPECT_EQ(3, code);

    // The exec replaces the shell with sleep, so Terminate hits the sleeping process itself and
    // leaves no child behind.
    ProcessHandle sleeper = Spawn({"/bin/sh", "-c", "exec sleep 60"});
    ASSERT_TRUE(sleeper.IsValid());
    EXPECT_FALSE(sleeper.ExitCode(code));  // still running
    ASSERT_TRUE(sleeper.Terminate());
    ASSERT_TRUE(sleeper.WaitForExit(-1));
    ASSERT_TRUE(sleeper.ExitCode(code));
    // An end by signal is told the way shells do it, as 128 plus the signal number: SIGKILL is 9,
    // which gives 137.
    EXPECT_EQ(128 + 9, code);
}

TEST(WindowsCommandLine, WordsFollowTheRulesOfTheStartUpCode)
{
    // Backslashes count only before a quote: each pair gives one, and an odd one left over makes
    // the quote literal. So a\\\"b becomes a\"b, while in a\\"b c" the pair gives one backslash
    // and the quote opens a group, giving a\b c. A doubled quote inside quotes is one quote.
    // Unlike SplitCommandLine, an empty line gives one empty word, the program's name.
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"prog a b", {"prog", "a", "b"}},
        {"\"C:\\Program Files\\x.exe\" /P 3,4", {"C:\\Program Files\\x.exe", "/P", "3,4"}},
        {"C:\\dir\\x.exe\\ \"a\\\"b\"", {"C:\\dir\\x.exe\\", "a\"b"}},
        {"p a\\\\\\\"b", {"p", "a\\\"b"}},
        {"p a\\\\\"b c\"", {"p", "a\\b c"}},
        {"p c:\\dir\\ \t x", {"p", "c:\\dir\\", "x"}},
        {"p \"\" \"a\"\"b\"", {"p", "", "a\"b"}},
        {"\"unterminated prog", {"unterminated prog"}},
        {"", {""}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(platform::ipc::SplitWindowsCommandLine(c.line), c.words) << c.line;
}
