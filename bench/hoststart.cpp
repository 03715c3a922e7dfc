/*
 * Spawns the host with its standard output on a pipe and reads that pipe until the ready line
 * arrives; a child that does not get there is terminated and reaped.
 */
#include "bench/hoststart.h"

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace bench {

pid_t StartDriverHost(const std::string& program, const std::vector<std::string>& arguments)
{
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0)
        return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::vector<std::string> args = {program};
    args.insert(args.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back(&a[0]);
    argv.push_back(nullptr);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // While this process held the write end, a host that exits early would give no end of file,
    // and the loop would wait out its timeout.
    close(out[1]);
    std::string text;
    // Searches all the text so far, since one read may end in "rea" and the next begin with "dy".
    while (rc == 0 && text.find("ready\n") == std::string::npos) {
        pollfd p = {out[0], POLLIN, 0};
        char buffer[256];
        ssize_t n = poll(&p, 1, 60000) > 0 ? read(out[0], buffer, sizeof buffer) : 0;
        if (n <= 0) {
            rc = -1;
            break;
        }
        text.append(buffer, size_t(n));
    }
    close(out[0]);
    if (rc != 0 && pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return rc == 0 ? pid : -1;
}

}  // namespace bench
