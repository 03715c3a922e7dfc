// The gateway simulator as a program: its help describes every option of its synopsis, a
// wrong option is refused, and a started simulator serves its accounts and mail until it is
// told to stop.
#include "rawclient.h"

#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

using kelvo::testkit::RawClient;

namespace {

// Runs the program with the arguments; its standard output and error, and its exit status.
int RunProgram(const std::string& arguments, std::string& output)
{
    // Refusals go to standard error and the help to standard output; joining the two lets one
    // string serve for both.
    return kelvo::test::RunCommand(std::string(GATEWAY_SIM_PROGRAM) + " " + arguments + " 2>&1",
                                   &output);
}

// Every "--word" of a text.
std::set<std::string> Options(const std::string& text)
{
    std::set<std::string> options;
    // A word ends at the first character that is neither a small letter nor a hyphen, so
    // "[--close-before-upload-reply]" loses its bracket. Repeated words count once in the set.
    for (size_t at = text.find("--"); at != std::string::npos; at = text.find("--", at + 2)) {
        size_t end = text.find_first_not_of("abcdefghijklmnopqrstuvwxyz-", at + 2);
        options.insert(text.substr(at, end - at));
    }
    return options;
}

}  // namespace

TEST(GatewaySimProgram, HelpDescribesEveryOptionOfItsSynopsis)
{
    std::string help;
    ASSERT_EQ(0, RunProgram("--help", help));
    size_t blank = help.find("\n\n");
    ASSERT_NE(std::string::npos, blank) << help;
    std::set<std::string> synopsis = Options(help.substr(0, blank));
    // The exact set is compared, so an option added to the synopsis has to be added here too.
    // --help is not part of the synopsis.
    EXPECT_EQ((std::set<std::string>{"--listen", "--port", "--account", "--mail", "--netini",
                                     "--refuse-login", "--drop-upload-after", "--drop-download-after",
                                     "--close-before-upload-reply", "--stall",
                                     "--stall-download-after", "--long-lines"}),
              synopsis);
    // The space or line end after the word keeps the description of --stall-download-after from
    // passing as that of --stall.
    for (const std::string& option : synopsis)
        EXPECT_TRUE(help.find("\n  " + option + " ") != std::string::npos ||
                    help.find("\n  " + option + "\n") != std::string::npos)
            << option << " undescribed";
    EXPECT_NE(std::string::npos, help.find("next login")) << "the mail between users";

    std::string refusal;
    EXPECT_EQ(2, RunProgram("--account bob:pw --frobnicate", refusal));
    EXPECT_NE(std::string::npos, refusal.find("unknown option --frobnicate")) << refusal;
    EXPECT_EQ(2, RunProgram("--port 70000 --account bob:pw", refusal));
    // Port 0 is valid, so what is refused here is the missing account.
    EXPECT_EQ(2, RunProgram("--port 0", refusal));
    EXPECT_NE(std::string::npos, refusal.find("give at least one --account")) << refusal;
}

TEST(GatewaySimProgram, ServesItsAccountsAndMailUntilStopped)
{
    std::string mail = kelvo::test::TempPath("m1");
    kelvo::test::WriteFile(mail, "Subject: waiting\r\n\r\nhello\r\n");
    int out[2];
    ASSERT_EQ(0, pipe(out));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        dup2(out[1], 1);
        close(out[0]);
        execl(GATEWAY_SIM_PROGRAM, "gateway-sim", "--account", "bob:pw", "--mail",
              ("bob:M1:" + mail).c_str(), static_cast<char*>(nullptr));
        // Reached only when the program could not be started. _exit leaves without running the
        // exit handlers and flushing the buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this end open, the read below would never see the end of the output if
    // the child died early.
    close(out[1]);
    // The first line names the port.
    std::string first;
    char c;
    // Reads byte by byte to stop right at the line end.
    while (read(out[0], &c, 1) == 1 && c != '\n')
        first += c;
    int port = 0;
    ASSERT_EQ(1, std::sscanf(first.c_str(), "gateway-sim listening on 127.0.0.1:%d", &port)) << first;
    {
        RawClient client(port);
        client.Send("login bob pw 2.34 0 0\r\n");
        EXPECT_EQ("chk 0 0 1 0 0", client.Line());
        client.Line();
        client.Send("BYE\r\n");
        EXPECT_TRUE(client.WaitClosed());
    }
    // Exit status 0 shows that the signal was handled and main returned; death by the signal would
    // make WIFEXITED false.
    kill(child, SIGTERM);
    int status = kelvo::test::WaitForExit(child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    close(out[0]);
}
