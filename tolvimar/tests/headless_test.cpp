// The real tolvimar program run as a process without a display, against simulated loaders:
// results lines on standard output, the status on standard error, exit code 0 only when every
// port was updated and 2 when any failed or was cancelled, SIGINT cancelling between blocks with
// the results still written, and 1, before any port is touched, for a command line that would
// need a question or names no port or no readable HEX file.
#include "testkit/harness/testenv.h"
#include "tolvimar/tests/flashtesting.h"

#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Every test starts simulated loaders on COM ports, runs the program through Program, waits for
// its exit and compares both outputs and the loaders' logs. Program owns the child process and two
// reader threads, which fill the output strings under one mutex. Wait() must come before the
// output checks, since it reaps the child and joins the readers. The loaders live in the test
// process, so their logs can also be polled while the child still runs.
extern char** environ;

using namespace flashtest;

namespace {

// The program running without DISPLAY and WAYLAND_DISPLAY, its two outputs collected whole.
class Program {
public:
    explicit Program(const std::vector<std::string>& args)
    {
        int out[2], err[2];
        // Close-on-exec keeps the pipe's own descriptors out of the child, which gets just the
        // copies that the dup2 actions below make as 1 and 2.
        EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
        EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
        // The list is complete before pointers into it are taken, because a later insertion could
        // move the strings and leave argv dangling.
        std::vector<std::string> argStore{TOLVIMAR_PROGRAM};
        argStore.insert(argStore.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (auto& a : argStore)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        // The "=" is part of the comparison, so a variable whose name merely starts with DISPLAY
        // is passed on.
        for (char** e = environ; *e; ++e)
            if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
                envp.push_back(*e);
        envp.push_back(nullptr);
        EXPECT_EQ(posix_spawn(&pid_, TOLVIMAR_PROGRAM, &actions, nullptr, argv.data(), envp.data()), 0);
        posix_spawn_file_actions_destroy(&actions);
        // The parent gives up its write ends; while it held them the readers would never see the
        // end of the stream, and Wait() would hang in join().
        close(out[1]);
        close(err[1]);
        // One thread for each pipe, so that a child blocked on a full standard error cannot stall
        // while standard output is being read. The descriptor is captured by value because the
        // arrays end with the constructor.
        outReader_ = std::thread([this, fd = out[0]] { Collect(fd, out_); });
        errReader_ = std::thread([this, fd = err[0]] { Collect(fd, err_); });
    }
    ~Program() { Wait(); }

    void Signal(int sig) { kill(pid_, sig); }

    // The exit code (-1 when it did not exit normally); both outputs are whole afterwards.
    int Wait()
    {
        // Only the first call waits and joins; later ones, the destructor's included, return the
        // stored code.
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            // Death by a signal gives -1, so the test that sends SIGINT and expects 2 also shows
            // that the program handled it.
            code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            pid_ = -1;
            outReader_.join();
            errReader_.join();
        }
        return code_;
    }
    std::string Out() { std::lock_guard<std::mutex> l(mutex_); return out_; }
    std::string Err() { std::lock_guard<std::mutex> l(mutex_); return err_; }

private:
    void Collect(int fd, std::string& into)
    {
        char buf[4096];
        ssize_t n;
        while ((n = read(fd, buf, sizeof buf)) > 0) {
            // Locked for the append and not for the blocking read, so Out() and Err() can be
            // called while the program runs.
            std::lock_guard<std::mutex> l(mutex_);
            into.append(buf, static_cast<size_t>(n));
        }
        close(fd);
    }

    pid_t pid_ = -1;
    int code_ = -1;
    std::mutex mutex_;
    std::string out_, err_;
    std::thread outReader_, errReader_;
};

}  // namespace

TEST(HeadlessTest, TwoPortsUpdatedWithResultsOnStandardOutput)
{
    std::string hex = FirmwareHex();
    std::string expected = IntelHexImage(hex);
    std::string imageA = kelvo::test::TempPath("a.bin"), imageB = kelvo::test::TempPath("b.bin");
    FlashLoaderFaults slower;
    // This loader's answers bring COM52 down to 38400 although the command line asks for 115200;
    // the ports settle their rates independently, as the last two checks show.
    slower.rateAnswers = "K";
    SimulatedFlashLoader a("COM51", FlashLoaderFaults(), kFlashSize, imageA);
    SimulatedFlashLoader b("COM52", slower, kFlashSize, imageB);
    Program run({"/P", "51,52", "/R", "115200", "/F", hex});
    EXPECT_EQ(run.Wait(), 0) << run.Err();
    EXPECT_EQ(run.Out(), "COM51 : Update successful\nCOM52 : Update successful\n"
                         "2 of 2 updated successfully\n");
    EXPECT_NE(run.Err().find("Handshaking"), std::string::npos) << run.Err();
    EXPECT_NE(run.Err().find("Programming Complete\n"), std::string::npos) << run.Err();
    // The exit of the program says nothing about the loader's thread, so its end is awaited before
    // the image file is read.
    ASSERT_TRUE(a.WaitEnded(5000));
    ASSERT_TRUE(b.WaitEnded(5000));
    EXPECT_TRUE(kelvo::test::ReadFile(imageA) == expected);
    EXPECT_TRUE(kelvo::test::ReadFile(imageB) == expected);
    EXPECT_EQ(a.GetLog().agreedRate, 115200u);
    EXPECT_EQ(b.GetLog().agreedRate, 38400u);
}

TEST(HeadlessTest, AFailedPortEndsWithTwo)
{
    std::string hex = MakeHex("small.hex", "-generate 0x0100 0x0180 -constant 0x42");
    SimulatedFlashLoader good("COM53");
    // COM54 is in no table; 0 and 300 are outside 1-255.
    Program run({"-p", "53,54,0,300", "-r", "57600", "-f", hex, "-b"});
    EXPECT_EQ(run.Wait(), 2) << run.Err();
    // Results come in the order of the list, and a number outside the range still gets its line
    // and counts in the total: 1 of 4.
    EXPECT_EQ(run.Out(), "COM53 : Update successful\nCOM54 : Unable to open port\n"
                         "COM0 : Unable to open port\nCOM300 : Unable to open port\n"
                         "1 of 4 updated successfully\n");
    EXPECT_EQ(good.GetLog().agreedRate, 57600u);
    EXPECT_TRUE(good.GetLog().bootCode);
}

TEST(HeadlessTest, SignalCancelsBetweenBlocksAndStillReports)
{
    // 0x10000 bytes without gaps make 16 blocks of 4096, and the late replies stretch the run so
    // that the signal arrives in the middle.
    std::string hex = MakeHex("big.hex", "-generate 0 0x10000 -repeat-string interrupted");
    FlashLoaderFaults slow;
    slow.lateBlockReplyMs = 300;
    SimulatedFlashLoader a("COM55", slow, kFlashSize), b("COM56", slow, kFlashSize);
    Program run({"/P", "55,56", "/R", "115200", "/F", hex});
    // Both loaders must hold a block before the signal, or a port could still be in its handshake
    // when it is cancelled.
    ASSERT_TRUE(kelvo::test::WaitFor(
        [&] { return !a.GetLog().blocks.empty() && !b.GetLog().blocks.empty(); }, 30000));
    run.Signal(SIGINT);
    EXPECT_EQ(run.Wait(), 2) << run.Err();
    EXPECT_EQ(run.Out(), "COM55 : Aborted by user\nCOM56 : Aborted by user\n"
                         "0 of 2 updated successfully\n");
    EXPECT_EQ(run.Err().find("Programming Complete"), std::string::npos) << run.Err();
    EXPECT_FALSE(a.GetLog().ended);
    // Fewer than the 16 blocks of the whole file: the transfer stopped early.
    EXPECT_LT(a.GetLog().blocks.size(), 16u);
}

TEST(HeadlessTest, QuestionWithoutADisplayFails)
{
    // Ports and rate are given and the file is not, so this is the one question left.
    Program run({"/P", "3,4", "/R", "115200"});
    EXPECT_EQ(run.Wait(), 1);
    EXPECT_EQ(run.Out(), "");
    EXPECT_EQ(run.Err(), "tolvimar: choosing the HEX file needs a display; give /F file\n");
}

TEST(HeadlessTest, PortsReadAsCOMnAndRefusedValuesTouchNoPort)
{
    std::string hex = MakeHex("small.hex", "-generate 0x0100 0x0180 -constant 0x42");
    // "COM57" and "com58" name ports 57 and 58.
    {
        SimulatedFlashLoader a("COM57"), b("COM58");
        Program run({"/P", "COM57,com58", "/R", "57600", "/F", hex});
        EXPECT_EQ(run.Wait(), 0) << run.Err();
        EXPECT_EQ(run.Out(), "COM57 : Update successful\nCOM58 : Update successful\n"
                             "2 of 2 updated successfully\n");
    }
    // On Linux a folder can be opened for reading and fails only when read, so a check that merely
    // opens the path would accept it.
    const std::string folder = kelvo::test::TempPath("");
    struct Case {
        std::vector<std::string> args;
        std::string error;
    } cases[] = {
        {{"/P", "59,abc", "/R", "57600", "/F", hex},
         "tolvimar: \"abc\" is not a COM port number (give numbers such as 3,4 or COM3).\n"},
        {{"/P", "COM", "/R", "57600", "/F", hex},
         "tolvimar: \"COM\" is not a COM port number (give numbers such as 3,4 or COM3).\n"},
        {{"/P", "59", "/R", "57600", "/F", folder},
         "tolvimar: Unable to open .HEX file: " + folder + "\n"},
        {{"/P", "59", "/R", "57600", "/F", folder + "/missing.hex"},
         "tolvimar: Unable to open .HEX file: " + folder + "/missing.hex\n"},
    };
    // A new loader for each case starts with an empty log. In "59,abc" the first entry is valid,
    // and still COM59 must hear nothing: one bad entry refuses the whole list.
    for (const Case& c : cases) {
        const std::string& error = c.error;
        SimulatedFlashLoader loader("COM59");
        Program run(c.args);
        EXPECT_EQ(run.Wait(), 1) << error;
        EXPECT_EQ(run.Out(), "") << error;
        EXPECT_EQ(run.Err(), error);
        // Refused before the port was opened: the loader heard nothing.
        EXPECT_TRUE(loader.GetLog().commands.empty()) << error;
    }
}
