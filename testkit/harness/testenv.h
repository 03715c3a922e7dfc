// Per-test environment. Before each test a fresh temporary folder is made and
//   HOME                 = <folder>/home
//   KELVO_PLATFORM_ROOT  = <folder>/platform
//   XDG_RUNTIME_DIR      = <folder>/run      (mode 0700)
//   KELVO_SPOOL_DIR      = <folder>/spool
// are set (and the folders created), and KELVO_PROCESS_SCOPE = <folder>, so that closing a
// program by name only reaches the programs this test started. The folder is removed after
// the test unless KELVO_KEEP_TEST_DIRS is set.
#pragma once

#include <functional>
#include <string>

namespace kelvo::test {

// The current test's folder (empty outside a test).
std::string TempDir();

// TempDir() + "/" + name.
std::string TempPath(const std::string& name);

// The source tree's top folder (for fixtures).
std::string SourceDir();

// Registers the listener that prepares the folders; the test mains call it.
void InstallTestEnvironment();

// What a test main returns after RUN_ALL_TESTS() gave rc: kSkippedExitCode when every case
// that ran was skipped and none failed (the tests' SKIP_RETURN_CODE, so that ctest shows the
// test as skipped; the reasons are in its output), else rc. A run in which one case passed or
// failed keeps its own result.
constexpr int kSkippedExitCode = 77;
int RunResult(int rc);

// The factor by which the time limits of tests grow in a slow build (the sanitizers):
// KELVO_TIME_SCALE from the environment (ctest sets it from the build's KELVO_TIME_SCALE), at
// least 1. Limits that only bound a failing test are multiplied by it (Scaled); a check of a
// duration measures against the thing's own clock or a count instead.
double TimeScale();
int Scaled(int ms);

// Writes a whole file (binary); fails the test on error.
void WriteFile(const std::string& path, const std::string& data);

// Reads a whole file (binary); fails the test on error and returns "".
std::string ReadFile(const std::string& path);

// Runs a shell command line, returning its exit status (-1 when it could not run) and, when
// out is given, what it printed on standard output.
int RunCommand(const std::string& command, std::string* out = nullptr);

// Waits until pred() holds, checking every few milliseconds; false on time-out. The time-out
// only bounds a failing test: it is long, so a loaded machine does not fail a test that would
// pass, and it is Scaled (as are those of the waits below).
bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 30000);

// Waiting on the thing itself, never on a file's mere existence or on a guessed time.
// WaitForFile: until the file at path holds a content for which complete() is true (a writer
// that is not done yet is waited for); that content goes to content. False on time-out, with
// the last content read.
bool WaitForFile(const std::string& path, const std::function<bool(const std::string&)>& complete,
                 std::string* content = nullptr, int timeoutMs = 30000);
// Until the file holds exactly expected.
bool WaitForFileContent(const std::string& path, const std::string& expected,
                        int timeoutMs = 30000);
// WaitForExit: until the child process pid has ended; its wait status, or -1 on time-out (the
// process is then left as it is).
int WaitForExit(int pid, int timeoutMs = 30000);

// A TCP socket bound to a free port of 127.0.0.1 (listening when listen is set), so that no
// other test takes the port while the caller holds it; its descriptor (-1 on failure, with the
// test failed) and, in port, the port. The caller closes it.
int HoldLoopbackPort(bool listen, int& port);

}  // namespace kelvo::test
