// The suite's window programs started where no window can be shown: with a display that cannot
// be opened (and, for those that cannot run without one, with none) each says so in one line on
// standard error and ends with a failure, instead of ending quietly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct Outcome {
    int code = -1;  // -1: did not exit normally
    std::string err;
};

// Runs program with no arguments, DISPLAY set to display (unset when empty) and no Wayland
// display, standard input empty; its standard error whole and its exit code.
Outcome RunProgram(const std::string& program, const std::string& display)
{
    int err[2];
    EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "DISPLAY=", 8) != 0 && std::strncmp(*e, "WAYLAND_DISPLAY=", 16) != 0)
            env.push_back(*e);
    if (!display.empty())
        env.push_back("DISPLAY=" + display);
    std::vector<char*> envp;
    for (std::string& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string arg0 = program;
    char* argv[] = {arg0.data(), nullptr};
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    close(err[1]);
    Outcome outcome;
    char buf[4096];
    ssize_t n;
    while ((n = read(err[0], buf, sizeof buf)) > 0)
        outcome.err.append(buf, static_cast<size_t>(n));
    close(err[0]);
    int status = 0;
    if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status))
        outcome.code = WEXITSTATUS(status);
    return outcome;
}

TEST(NoDisplayTest, EachProgramSaysSoInOneLineAndFails)
{
    const char* bin = std::getenv("KELVO_BINARY_DIR");
    ASSERT_NE(bin, nullptr);
    struct Case {
        const char* path;      // below the build folder
        bool needsDisplay;     // false: runs without one (its own one-line usage then)
    } cases[] = {
        {"dialprep/dialprep", true},
        {"tolvimar/tolvimar", false},
        {"tarnwick/tarnwick64", true},
        {"tarnwick/legacy/Tarnwick", true},
        {"kelvo/app/kelvo", true},
    };
    // A display number no server answers.
    const std::string unopenable = ":7391";
    for (const Case& c : cases) {
        const std::string program = std::string(bin) + "/" + c.path;
        struct stat st;
        if (stat(program.c_str(), &st) != 0) {
            ADD_FAILURE() << program << " is not built";
            continue;
        }
        std::vector<std::string> displays = {unopenable};
        if (c.needsDisplay)
            displays.push_back("");
        for (const std::string& display : displays) {
            Outcome o = RunProgram(program, display);
            EXPECT_NE(o.code, 0) << c.path << " DISPLAY=" << display;
            EXPECT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1)
                << c.path << " DISPLAY=" << display << ": " << o.err;
            std::string lower = o.err;
            std::transform(lower.begin(), lower.end(), lower.begin(),
                           [](unsigned char ch) { return static_cast<char>(std::tolower(ch)); });
            EXPECT_NE(lower.find("display"), std::string::npos)
                << c.path << " DISPLAY=" << display << ": " << o.err;
        }
    }
}

}  // namespace
