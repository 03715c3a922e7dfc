// Processes: the list of the user's running processes, handles on processes that stay valid
// when a process id is reused, the polite close and the termination of a program, and starting
// programs without a shell.
//
// Programs are named as the suite's callers name them, by their Windows image names
// ("thunderbird.exe"); one table here gives the Linux executables each stands for. Only
// processes of the calling user are listed, closed or terminated.
//
// A handle is a process file descriptor: signals sent through it reach the process it was
// opened on or nothing, and waiting on it ends when that process ends. A started program's
// handle also reaps it, so no program the suite starts is left as a zombie.
#pragma once

#include <string>
#include <vector>

namespace platform::ipc {

// The Linux executable names that a Windows image name stands for: the table's entry, or, for
// a name the table does not know, the name without its ".exe". An image that has no Linux
// program (Internet Explorer) gives none.
std::vector<std::string> LinuxExecutableNames(const std::string& imageName);

// The full path of an executable file found through PATH (a name with a "/" is taken as it
// is); "" when there is none.
std::string FindOnPath(const std::string& name);
// The first of the image's Linux executables found through PATH; "" when none is.
std::string FindProgram(const std::string& imageName);

// One running process of the user.
struct ProcessEntry {
    long pid = 0;
    std::string comm;   // the kernel's short name (at most 15 bytes)
    std::string exe;    // the executable's path ("" when it cannot be read)
    std::string argv0;  // the first word of its command line
};

// The calling user's running processes (not the caller itself, not zombies), by ascending id.
std::vector<ProcessEntry> ListProcesses();
// True when the process runs one of the image's Linux executables, compared without regard to
// case: the executable's file name, its first command-line word's file name, or the kernel's
// short name (which, for a script, is the script's name).
bool MatchesImageName(const ProcessEntry& process, const std::string& imageName);

// A handle on one process. Movable, not copyable; an empty handle is not valid.
class ProcessHandle {
public:
    ProcessHandle() = default;
    ~ProcessHandle();
    ProcessHandle(ProcessHandle&& other) noexcept;
    ProcessHandle& operator=(ProcessHandle&& other) noexcept;
    ProcessHandle(const ProcessHandle&) = delete;
    ProcessHandle& operator=(const ProcessHandle&) = delete;

    // A handle on a running process of the calling user; empty when there is none.
    static ProcessHandle Open(long pid);

    bool IsValid() const { return m_fd >= 0; }
    long Pid() const { return m_pid; }
    // True while the process has not ended.
    bool IsRunning() const;
    // Waits up to timeoutMs (negative: without limit); true when the process has ended.
    bool WaitForExit(long timeoutMs) const;
    // Asks the program to close (SIGTERM); false when the signal could not be sent.
    bool RequestClose() const;
    // Ends the process at once (SIGKILL); false when the signal could not be sent.
    bool Terminate() const;
    // A program started by Spawn that has ended: its exit code (128 + the signal for one ended
    // by a signal), the program reaped; false while it runs or for a process started elsewhere.
    bool ExitCode(int& code);
    // Closes the handle. A started program that still runs is reaped when it ends.
    void Reset();

private:
    friend ProcessHandle Spawn(const std::vector<std::string>&, const std::string&);
    int m_fd = -1;
    long m_pid = 0;
    bool m_child = false;  // started by this process: to be reaped
    bool m_reaped = false;  // m_exitCode holds the started program's exit code
    int m_exitCode = 0;
};

// Starts argv[0] (searched through PATH when it has no "/") with the arguments, without a
// shell, in workingDir when one is given. An empty handle when it could not be started.
ProcessHandle Spawn(const std::vector<std::string>& argv, const std::string& workingDir = {});

// The words of a command line: blanks separate words, double quotes group blanks into one, and
// a backslash makes the double quote or backslash after it a plain character (any other
// backslash is kept).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);
// One word in double quotes, with its double quotes and backslashes escaped, so that
// SplitCommandLine gives it back.
std::string QuoteArgument(const std::string& word);
// The words of a Windows command line, as a started program's start-up code gives them: the
// first word (the program) ends at the first blank or tab unless it begins with a double quote,
// when it runs to the next double quote; in the other words blanks and tabs separate words
// outside double quotes, 2n backslashes before a double quote give n backslashes and the quote
// opens or closes a quoted part, 2n + 1 give n backslashes and a plain double quote, a doubled
// double quote inside a quoted part gives one, and backslashes before any other character are
// kept as they are.
std::vector<std::string> SplitWindowsCommandLine(const std::string& commandLine);
// Spawn of the words of a command line.
ProcessHandle SpawnCommandLine(const std::string& commandLine, const std::string& workingDir = {});

// The environment variable that fences CloseProgram in (the tests set it): while it is set,
// only processes whose environment holds the same value are taken for the programs to close,
// so that a test closes its own stand-ins and never a program the user is running.
constexpr const char* ProcessScopeVariable = "KELVO_PROCESS_SCOPE";

// Whether the process lies within the fence of ProcessScopeVariable: always while it is not
// set here, else when the process's environment holds the same setting.
bool InProcessScope(long pid);

// The Windows image name of a listed process: the table's name for its executable, else the
// executable's name (for a script, the script's) with ".exe".
std::string ImageNameOf(const ProcessEntry& process);

// Closes the first running process of the image (lowest id): asks it to close, waits up to
// waitMs for it to end, and else terminates it. False when no such process runs; else true
// when it ended or the termination could be sent. Within the fence of ProcessScopeVariable
// when that is set.
bool CloseProgram(const std::string& imageName, long waitMs = 5000);

}  // namespace platform::ipc
