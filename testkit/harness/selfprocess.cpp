/*
 * Spawns the running executable again with a gtest filter for one test and an environment merged
 * from the parent's and the caller's, then reaps the child. The first Wait stores the status and
 * clears the pid, so later calls and the destructor return without waiting again.
 */
#include "testkit/harness/selfprocess.h"

#include "testkit/harness/testenv.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <vector>

extern char** environ;

namespace kelvo::test {

SelfProcess::SelfProcess(const std::string& test, const std::map<std::string, std::string>& variables)
{
    std::map<std::string, std::string> set = variables;
    // Set after the copy, so it wins over a TMPDIR given by the caller.
    set["TMPDIR"] = TempDir();
    std::vector<std::string> entries;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        if (set.count(entry.substr(0, entry.find('='))) == 0)
            entries.push_back(entry);
    }
    for (const auto& [name, value] : set)
        entries.push_back(name + "=" + value);
    std::vector<char*> envp;
    // These pointers lead into entries, which must not change until the spawn is done.
    for (std::string& entry : entries)
        envp.push_back(&entry[0]);
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=" + test;
    char* argv[] = {&self[0], &filter[0], nullptr};
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&m_pid, self.c_str(), &quiet, nullptr, argv, envp.data()) != 0)
        m_pid = -1;
    posix_spawn_file_actions_destroy(&quiet);
}

SelfProcess::~SelfProcess()
{
    Wait();
}

int SelfProcess::Wait()
{
    if (m_pid > 0) {
        waitpid(m_pid, &m_status, 0);
        m_pid = -1;
    }
    return m_status;
}

}  // namespace kelvo::test
