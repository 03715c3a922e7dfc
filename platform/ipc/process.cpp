/*
 * Finds, opens, starts and ends Linux programs for callers that know them by Windows image names.
 * One table maps the names in both directions, and running processes are found through /proc.
 * ListProcesses gives snapshots that may be out of date at once, so ProcessHandle holds a process
 * descriptor, through which waiting and signals go. Children from Spawn must also be reaped, which
 * ExitCode, Reset or a detached thread does by id. CloseProgram joins the parts: list, match,
 * open, ask, wait, kill.
 */
#include "platform/ipc/process.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform::ipc {

namespace {

// The programs the suite closes, starts or looks for, by the image names its callers use.
struct ProgramName {
    const char* image;
    std::vector<std::string> executables;
};

// The order of the executables counts: FindProgram takes the first one it finds, so firefox goes
// before firefox-esr. An empty list, as for iexplore.exe, marks a known name without a program
// here: it is not found on the path and matches no process.
const std::vector<ProgramName>& ProgramTable()
{
    static const std::vector<ProgramName> table = {
        {"thunderbird.exe", {"thunderbird"}},
        {"firefox.exe", {"firefox", "firefox-esr"}},
        {"scribe.exe", {"scribe"}},
        {"iexplore.exe", {}},
        {"control.exe", {"kelvo-control"}},  // our stand-in (platform/dialup)
    };
    return table;
}

bool SameText(const std::string& a, const std::string& b)
{
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string BaseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool IsExecutableFile(const std::string& path)
{
    struct stat st;
    // A directory can pass the X_OK test too, so the file type is checked as well.
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// Files in /proc report a size of 0, so the content is read up to its end instead of by size. A
// file that cannot be opened gives an empty string.
std::string ReadSmallFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The state letter of /proc/<pid>/stat ('Z' for a zombie); 0 when unreadable. The name field
// is in parentheses and may hold anything, so the state is found after the last ')'.
char ProcessState(const std::string& stat)
{
    // In "12 (a) b) S 1" the last parenthesis follows b, and two characters on stands the S; from
    // the first one the result would be b.
    size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size())
        return 0;
    return stat[close + 2];
}

// The process descriptor calls, made directly (the C library's declarations of them are not
// usable from C++ on every system we build on).
int PidfdOpen(pid_t pid)
{
    return static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
}

int PidfdSignal(int fd, int sig)
{
    return static_cast<int>(syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0));
}

}  // namespace

// Without the variable, or with an empty one, every process is in scope. Otherwise its environment
// must hold an entry equal as a whole, so a scope of test1 does not take in test12. A process
// whose environment cannot be read is outside.
bool InProcessScope(long pid)
{
    const char* scope = std::getenv(ProcessScopeVariable);
    if (!scope || !*scope)
        return true;
    const std::string wanted = std::string(ProcessScopeVariable) + "=" + scope;
    const std::string environment = ReadSmallFile("/proc/" + std::to_string(pid) + "/environ");
    for (size_t at = 0; at < environment.size();) {
        size_t end = environment.find('\0', at);
        if (end == std::string::npos)
            end = environment.size();
        if (environment.compare(at, end - at, wanted) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

namespace {

// A process descriptor becomes readable when its process ends, so 0 means still running and a
// positive number ended. Limits above 1 << 30 ms, about 12 days, are cut to that so that they fit
// poll's int.
int WaitOnFd(int fd, long timeoutMs)
{
    pollfd p{fd, POLLIN, 0};
    for (;;) {
        int n = poll(&p, 1, timeoutMs < 0 ? -1 : static_cast<int>(std::min(timeoutMs, 1L << 30)));
        if (n < 0 && errno == EINTR)
            continue;  // a signal: waiting on is close enough to the limit asked for
        return n;
    }
}

}  // namespace

// A name in the table gives its list, even an empty one. Any other name loses its .exe ending in
// whatever case, so Editor.EXE becomes Editor; the name .exe alone is not shortened.
std::vector<std::string> LinuxExecutableNames(const std::string& imageName)
{
    for (const ProgramName& p : ProgramTable())
        if (SameText(p.image, imageName))
            return p.executables;
    std::string name = imageName;
    if (name.size() > 4 && SameText(name.substr(name.size() - 4), ".exe"))
        name.resize(name.size() - 4);
    if (name.empty())
        return {};
    return {name};
}

std::string FindOnPath(const std::string& name)
{
    if (name.empty())
        return std::string();
    if (name.find('/') != std::string::npos)
        return IsExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/local/bin:/usr/bin:/bin";
    size_t start = 0;
    for (;;) {
        size_t colon = dirs.find(':', start);
        std::string dir = dirs.substr(start, colon == std::string::npos ? std::string::npos
                                                                        : colon - start);
        // An empty element, as between the colons of /usr/bin::/bin, stands for the current
        // folder.
        if (dir.empty())
            dir = ".";
        std::string candidate = dir + "/" + name;
        if (IsExecutableFile(candidate))
            return candidate;
        if (colon == std::string::npos)
            return std::string();
        start = colon + 1;
    }
}

std::string FindProgram(const std::string& imageName)
{
    for (const std::string& name : LinuxExecutableNames(imageName)) {
        std::string path = FindOnPath(name);
        if (!path.empty())
            return path;
    }
    return std::string();
}

// Lists the live processes of the effective user by ascending id, without the calling process. One
// that is gone before its stat file is read is left out; one that ends later stays listed, perhaps
// with empty names.
std::vector<ProcessEntry> ListProcesses()
{
    std::vector<ProcessEntry> list;
    DIR* proc = opendir("/proc");
    if (!proc)
        return list;
    const long self = static_cast<long>(getpid());
    const uid_t user = geteuid();
    while (dirent* d = readdir(proc)) {
        char* end = nullptr;
        long pid = std::strtol(d->d_name, &end, 10);
        if (pid <= 0 || *end != '\0' || pid == self)
            continue;
        std::string dir = std::string("/proc/") + d->d_name;
        struct stat st;
        if (stat(dir.c_str(), &st) != 0 || st.st_uid != user)
            continue;
        char state = ProcessState(ReadSmallFile(dir + "/stat"));
        if (state == 0 || state == 'Z' || state == 'X')
            continue;
        ProcessEntry e;
        e.pid = pid;
        e.comm = ReadSmallFile(dir + "/comm");
        if (!e.comm.empty() && e.comm.back() == '\n')
            e.comm.pop_back();
        char exe[4096];
        ssize_t n = readlink((dir + "/exe").c_str(), exe, sizeof exe - 1);
        if (n > 0)
            e.exe.assign(exe, static_cast<size_t>(n));
        std::string cmdline = ReadSmallFile(dir + "/cmdline");
        e.argv0 = cmdline.substr(0, cmdline.find('\0'));
        list.push_back(std::move(e));
    }
    closedir(proc);
    std::sort(list.begin(), list.end(),
              [](const ProcessEntry& a, const ProcessEntry& b) { return a.pid < b.pid; });
    return list;
}

bool MatchesImageName(const ProcessEntry& process, const std::string& imageName)
{
    // The kernel keeps 15 bytes of a name; a longer name is only taken from the short name
    // when the rest of what we know agrees.
    const size_t kCommLength = 15;
    for (const std::string& name : LinuxExecutableNames(imageName)) {
        if (SameText(BaseName(process.exe), name) || SameText(BaseName(process.argv0), name))
            return true;
        if (name.size() <= kCommLength && SameText(process.comm, name))
            return true;
    }
    return false;
}

std::string ImageNameOf(const ProcessEntry& process)
{
    // The kernel's short name is cut at 15 bytes; the executable's or the first word's file
    // name is taken when it begins with it, else (a script run by its interpreter) the short
    // name itself.
    std::string name = process.comm;
    // With the short name gnome-terminal- and the executable gnome-terminal-server the longer name
    // is taken. For a script backup.py run by python3 no candidate begins with the short name, so
    // the result is backup.py.exe.
    for (const std::string& candidate : {BaseName(process.exe), BaseName(process.argv0)})
        if (!name.empty() && candidate.size() >= name.size() &&
            SameText(candidate.substr(0, name.size()), name)) {
            name = candidate;
            break;
        }
    if (name.empty())
        name = BaseName(process.exe);
    for (const ProgramName& p : ProgramTable())
        for (const std::string& executable : p.executables)
            if (SameText(executable, name))
                return p.image;
    return name + ".exe";
}

// --- ProcessHandle -------------------------------------------------------------------------

ProcessHandle::~ProcessHandle() { Reset(); }

// The source loses the descriptor and the child mark, so its destructor neither closes nor reaps
// what now belongs to this handle.
ProcessHandle::ProcessHandle(ProcessHandle&& other) noexcept
    : m_fd(other.m_fd), m_pid(other.m_pid), m_child(other.m_child), m_reaped(other.m_reaped),
      m_exitCode(other.m_exitCode)
{
    other.m_fd = -1;
    other.m_pid = 0;
    other.m_child = false;
}

ProcessHandle& ProcessHandle::operator=(ProcessHandle&& other) noexcept
{
    if (this != &other) {
        Reset();
        std::swap(m_fd, other.m_fd);
        std::swap(m_pid, other.m_pid);
        std::swap(m_child, other.m_child);
        std::swap(m_reaped, other.m_reaped);
        std::swap(m_exitCode, other.m_exitCode);
    }
    return *this;
}

ProcessHandle ProcessHandle::Open(long pid)
{
    ProcessHandle h;
    if (pid <= 0)
        return h;
    int fd = PidfdOpen(static_cast<pid_t>(pid));
    if (fd < 0)
        return h;
    // The descriptor names the process that had the id when it was opened; it is ours only
    // when that process belongs to the user (checked after opening, so a reused id cannot slip
    // in between).
    struct stat st;
    std::string dir = "/proc/" + std::to_string(pid);
    // WaitOnFd must come last: if the process is still running then, its id was never free in
    // between, so stat looked at this very process. Asked before stat, it could end and its id
    // pass on unnoticed.
    if (stat(dir.c_str(), &st) != 0 || st.st_uid != geteuid() || WaitOnFd(fd, 0) != 0) {
        close(fd);
        return h;
    }
    h.m_fd = fd;
    h.m_pid = pid;
    return h;
}

bool ProcessHandle::IsRunning() const
{
    return m_fd >= 0 && WaitOnFd(m_fd, 0) == 0;
}

// A handle without a descriptor counts as ended, so a caller does not wait on it.
bool ProcessHandle::WaitForExit(long timeoutMs) const
{
    return m_fd < 0 || WaitOnFd(m_fd, timeoutMs) != 0;
}

bool ProcessHandle::RequestClose() const
{
    return m_fd >= 0 && PidfdSignal(m_fd, SIGTERM) == 0;
}

// SIGKILL cannot be caught, but success means only that it was sent; the process may take a moment
// to go.
bool ProcessHandle::Terminate() const
{
    return m_fd >= 0 && PidfdSignal(m_fd, SIGKILL) == 0;
}

// Leaves code untouched and returns false for a child still running and for a handle made by Open.
// The system gives out the status only once, so it is kept for later calls.
bool ProcessHandle::ExitCode(int& code)
{
    if (!m_reaped && m_child) {
        int status = 0;
        pid_t pid = static_cast<pid_t>(m_pid);
        pid_t got;
        while ((got = waitpid(pid, &status, WNOHANG)) < 0 && errno == EINTR) {
        }
        if (got != pid)
            return false;
        // The id may be used again from here on, so Reset must no longer wait for it.
        m_child = false;
        m_reaped = true;
        // An exit with 3 gives 3; an end by SIGKILL gives 128 + 9 = 137, as in shells.
        m_exitCode = WIFEXITED(status) ? WEXITSTATUS(status)
                                       : (WIFSIGNALED(status) ? 128 + WTERMSIG(status) : 1);
    }
    if (m_reaped)
        code = m_exitCode;
    return m_reaped;
}

// Letting go does not end the process. A child that has ended is reaped at once; for one still
// running a detached thread waits, as it would otherwise be left a zombie. The thread has its own
// copy of the id because the handle may be gone by then.
void ProcessHandle::Reset()
{
    if (m_fd < 0)
        return;
    close(m_fd);
    if (m_child) {
        // Our own child keeps its id until it is reaped, so waiting by id is safe here.
        pid_t pid = static_cast<pid_t>(m_pid);
        if (waitpid(pid, nullptr, WNOHANG) == 0)
            std::thread([pid] {
                while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
                }
            }).detach();
    }
    m_fd = -1;
    m_pid = 0;
    m_child = false;
}

// --- Starting programs ---------------------------------------------------------------------

ProcessHandle Spawn(const std::vector<std::string>& argv, const std::string& workingDir)
{
    ProcessHandle h;
    if (argv.empty() || argv[0].empty())
        return h;
    // The pointers borrow the strings of argv, and the null at the end marks the end of the list.
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    if (!workingDir.empty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // The program starts with no signal blocked and the usual dispositions, whatever the
    // starting thread had.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int s : {SIGPIPE, SIGCHLD, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2})
        sigaddset(&defaults, s);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = 0;
    // The error comes back in rc, not in errno. The child gets this process's environment and with
    // it the scope variable that InProcessScope looks for.
    int rc = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0)
        return h;
    // Until it is reaped the child keeps its id, so opening by id cannot reach another process.
    h.m_fd = PidfdOpen(pid);
    h.m_pid = pid;
    h.m_child = true;
    if (h.m_fd < 0) {
        // No descriptor (an old kernel): the process runs, but cannot be watched; reap it.
        std::thread([pid] {
            while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
        h.m_pid = 0;
        h.m_child = false;
    }
    return h;
}

// Splits at blanks and tabs outside quotes. A backslash escapes only a quote or another backslash,
// inside quotes and outside, so a\b stays as it is and "a b"\"c gives the one word a b"c. A quote
// left open runs to the end.
std::vector<std::string> SplitCommandLine(const std::string& commandLine)
{
    std::vector<std::string> words;
    std::string word;
    bool inWord = false;
    bool quoted = false;
    for (size_t i = 0; i < commandLine.size(); ++i) {
        char c = commandLine[i];
        if (c == '\\' && i + 1 < commandLine.size() &&
            (commandLine[i + 1] == '"' || commandLine[i + 1] == '\\')) {
            word += commandLine[++i];
            inWord = true;
        } else if (c == '"') {
            quoted = !quoted;
            // Set even when the quotes hold nothing, so that "" yields an empty argument.
            inWord = true;
        } else if (!quoted && (c == ' ' || c == '\t')) {
            if (inWord)
                words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    if (inWord)
        words.push_back(word);
    return words;
}

// Follows the Windows rules, where backslashes are special only before a quote. The program name
// ends at its closing quote, or at the first blank when it begins without one. It is returned even
// when empty, so an empty line gives one empty word.
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine)
{
    std::vector<std::string> words;
    size_t i = 0, n = commandLine.size();
    // The program: no escapes in it.
    std::string program;
    if (i < n && commandLine[i] == '"') {
        size_t close = commandLine.find('"', i + 1);
        program = commandLine.substr(i + 1, close == std::string::npos ? std::string::npos : close - i - 1);
        i = close == std::string::npos ? n : close + 1;
    } else {
        while (i < n && commandLine[i] != ' ' && commandLine[i] != '\t')
            program += commandLine[i++];
    }
    words.push_back(program);
    for (;;) {
        while (i < n && (commandLine[i] == ' ' || commandLine[i] == '\t'))
            ++i;
        if (i >= n)
            break;
        std::string word;
        bool quoted = false;
        while (i < n) {
            char c = commandLine[i];
            if (c == '\\') {
                size_t count = 0;
                while (i < n && commandLine[i] == '\\') {
                    ++count;
                    ++i;
                }
                if (i < n && commandLine[i] == '"') {
                    // Each pair gives one backslash, and an odd one makes the quote literal: three
                    // and a quote give one backslash and a quote. After two, one backslash is
                    // written and the quote, still unread, switches quoting in the next round.
                    word.append(count / 2, '\\');
                    if (count % 2) {
                        word += '"';
                        ++i;
                    }
                } else {
                    word.append(count, '\\');
                }
            } else if (c == '"') {
                // A doubled quote inside quotes stands for one, and quoting goes on: "a""b" gives
                // a"b.
                if (quoted && i + 1 < n && commandLine[i + 1] == '"') {
                    word += '"';
                    i += 2;
                } else {
                    quoted = !quoted;
                    ++i;
                }
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else {
                word += c;
                ++i;
            }
        }
        words.push_back(word);
    }
    return words;
}

std::string QuoteArgument(const std::string& word)
{
    std::string out = "\"";
    for (char c : word) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

// No shell takes part, so wildcards, variables and pipes reach the program as plain text.
ProcessHandle SpawnCommandLine(const std::string& commandLine, const std::string& workingDir)
{
    return Spawn(SplitCommandLine(commandLine), workingDir);
}

// Deals with at most one process per call, the first match by ascending id. It gets SIGTERM and
// waitMs to end, then SIGKILL; a negative waitMs waits without limit and does not get to SIGKILL.
// After SIGKILL, true says that the signal was sent, not that the process is gone.
bool CloseProgram(const std::string& imageName, long waitMs)
{
    for (const ProcessEntry& e : ListProcesses()) {
        if (!MatchesImageName(e, imageName) || !InProcessScope(e.pid))
            continue;
        ProcessHandle h = ProcessHandle::Open(e.pid);
        if (!h.IsValid())
            return false;  // it ended meanwhile: nothing left to close
        // Once more through the open handle: its id cannot have passed to another process.
        if (!InProcessScope(e.pid))
            continue;
        h.RequestClose();
        if (h.WaitForExit(waitMs))
            return true;
        return h.Terminate();
    }
    return false;
}

}  // namespace platform::ipc
