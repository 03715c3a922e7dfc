// Child processes of the tests: another program, or this test program again, started without a
// shell with the test's environment plus a few variables, and waited for while the main thread
// serves its events (the program's side of the IPC service runs there).
#pragma once

#include "testkit/harness/guitest.h"
#include "testkit/harness/testenv.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace childprocess {

// Starts argv[0] with argv; its standard output and error go to the file output. -1 when it
// could not be started.
inline pid_t Spawn(const std::vector<std::string>& argv, const std::string& output,
                   const std::map<std::string, std::string>& extra = {})
{
    std::map<std::string, std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        size_t eq = entry.find('=');
        if (eq != std::string::npos)
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
    }
    for (const auto& [name, value] : extra)
        env[name] = value;
    std::vector<std::string> entries;
    for (const auto& [name, value] : env)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (std::string& arg : args)
        argp.push_back(&arg[0]);
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    int rc = posix_spawn(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

// Waits for the child while serving events; its exit status, or -1 when it had to be killed.
inline int WaitServing(pid_t pid, int timeoutMs = 20000)
{
    int status = -1;
    if (kelvo::test::PumpUntil([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs))
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return -1;
}

// Waits for the child without serving events (this process does not answer meanwhile); false
// when it had to be killed after timeoutMs. status: its wait status.
inline bool WaitQuietly(pid_t pid, int timeoutMs, int& status)
{
    status = kelvo::test::WaitForExit(pid, timeoutMs);
    if (status != -1)
        return true;
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return false;
}

}  // namespace childprocess
