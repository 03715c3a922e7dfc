/*
 * Starts a program from a Windows command line and fills in the caller's process information.
 * CreateProcessA picks the program, resolves it to a host file, checks that file and then spawns
 * it through platform::ipc. A failure sets the last error and returns before lpProcessInformation
 * is written to.
 */
#include "platform/system/process.h"

#include "platform/ipc/process.h"
#include "platform/ipc/processapi.h"
#include "platform/system/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

extern "C" BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, LPSECURITY_ATTRIBUTES,
                               LPSECURITY_ATTRIBUTES, BOOL, DWORD, LPVOID, LPCSTR lpCurrentDirectory,
                               LPSTARTUPINFOA, LPPROCESS_INFORMATION lpProcessInformation)
{
    if (!lpProcessInformation || (!lpApplicationName && !lpCommandLine)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> words = platform::ipc::SplitCommandLine(lpCommandLine ? lpCommandLine : "");
    std::string program = lpApplicationName ? lpApplicationName : words.empty() ? "" : words.front();
    // The program's own word is taken out because the resolved path takes its place as the first
    // argument below.
    if (!lpApplicationName && !words.empty())
        words.erase(words.begin());
    if (program.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::string path = platform::system::IsDrivePath(program) ? platform::system::HostPath(program)
                                                               : platform::ipc::FindOnPath(program);
    struct stat st {};
    // Tested before Spawn, so that a missing file, a folder and a file without execute permission
    // all end in the same error.
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || ::access(path.c_str(), X_OK) != 0) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> argv = {path};
    argv.insert(argv.end(), words.begin(), words.end());
    std::string folder = lpCurrentDirectory ? platform::system::HostPath(lpCurrentDirectory) : std::string();
    platform::ipc::ProcessHandle process = platform::ipc::Spawn(argv, folder);
    if (!process.IsValid()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The process id has to be read before process is moved into its handle below. It serves as
    // the thread id too.
    lpProcessInformation->dwProcessId = static_cast<DWORD>(process.Pid());
    lpProcessInformation->dwThreadId = static_cast<DWORD>(process.Pid());
    lpProcessInformation->hProcess = platform::ipc::HandleOfStartedProcess(std::move(process));
    lpProcessInformation->hThread = platform::ipc::HandleOfStartedThread();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
