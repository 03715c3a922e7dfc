// The program Tarnwick under a 64-bit profile, started as a real process: whatever its command
// line, it shows only its refusal and changes nothing. Under a 32-bit profile it runs.
#include "platform/common/root.h"
#include "platform/ipc/process.h"
#include "platform/system/folders.h"
#include "platform/system/version.h"
#include "tarnwick/tests/testregistry.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

const char kRefusal[] =
    "This application is built to run on 32 bit operating systems only.\n\nPlease use the 64 bit version of this "
    "application on this operating system.";

// Runs the program with the words; the message boxes it showed ("caption|message|answer" lines).
std::string RunTarnwick(const std::vector<std::string>& words)
{
    const std::string record = kelvo::test::TempPath("boxes.txt");
    unlink(record.c_str());
    setenv("KELVO_MESSAGEBOX_RECORD", record.c_str(), 1);
    std::vector<std::string> argv = {TARNWICK_PROGRAM};
    argv.insert(argv.end(), words.begin(), words.end());
    platform::ipc::ProcessHandle program = platform::ipc::Spawn(argv);
    unsetenv("KELVO_MESSAGEBOX_RECORD");
    EXPECT_TRUE(program.IsValid());
    EXPECT_TRUE(program.WaitForExit(60000));
    std::string boxes;
    platform::ReadFile(record, boxes);
    return boxes;
}

bool Exists(const std::string& drivePath)
{
    struct stat st;
    return ::stat(platform::system::HostPath(drivePath).c_str(), &st) == 0;
}

}  // namespace

TEST(TarnwickProgram, Under64BitWindowsOnlyTheRefusalWhateverTheCommandLine)
{
    const std::string service = "SYSTEM\\CurrentControlSet\\Services\\TarnSer";
    SetRegDword(service, "Start", 3);
    for (const char* profile : {"xp", "vista", "7"}) {
        ASSERT_TRUE(platform::system::SetVersionProfile(profile));
        ASSERT_TRUE(platform::system::SetVersionIs64Bit(true));
        for (const std::vector<std::string>& words : std::vector<std::vector<std::string>>{
                 {}, {"uninstall"}, {"uninstall", "reboot"}, {"/x"}}) {
            SCOPED_TRACE(std::string(profile) + " with " + std::to_string(words.size()) + " words");
            std::string boxes = RunTarnwick(words);
            // One box, the refusal answered OK, and nothing removed.
            EXPECT_EQ(boxes.substr(boxes.find('|') + 1), std::string(kRefusal) + "|4\n");
            EXPECT_FALSE(Exists("C:\\WINDOWS\\Tarnwick.log"));
        }
    }
    EXPECT_FALSE(Exists("C:\\WINDOWS\\Tarnwick.log"));

    // A 32-bit Windows XP: the program runs; a wrong command line gets the usage text.
    ASSERT_TRUE(platform::system::SetVersionProfile("xp"));
    ASSERT_TRUE(platform::system::SetVersionIs64Bit(false));
    std::string boxes = RunTarnwick({"/x"});
    EXPECT_NE(boxes.find("Invalid command line syntax."), std::string::npos) << boxes;
    EXPECT_EQ(boxes.find(kRefusal), std::string::npos);
}
