/*
 * Resolves a program name to a host file and starts it with the words of the command line as its
 * arguments. CreateProcessA asks FindExecutable for the file, puts it in place of the first word,
 * checks the current folder and only then calls Spawn. A failure sets the last error and leaves
 * lpProcessInformation as it was.
 */
#include "platform/system/processstart.h"

#include "platform/ipc/process.h"
#include "platform/system/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace platform::system {

namespace {

// stat follows symbolic links, so a link to a regular file counts and a folder does not. Execute
// permission is not tested here.
bool IsFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The last dot counts only after the last slash: "C:\a.b\setup" has no extension,
// "C:\a.b\setup.exe" has one.
bool HasExtension(const std::string& name)
{
    size_t slash = name.find_last_of("\\/");
    size_t dot = name.rfind('.');
    return dot != std::string::npos && (slash == std::string::npos || dot > slash);
}

// The host file of a drive path, with ".exe" added as Windows adds it; "" when there is none.
std::string FindDriveFile(const std::string& path)
{
    std::string host = HostPath(path);
    if (IsFile(host))
        return host;
    if (!HasExtension(path)) {
        host = HostPath(path + ".exe");
        if (IsFile(host))
            return host;
    }
    return "";
}

std::string FindExecutable(const std::string& program)
{
    if (program.empty())
        return "";
    if (IsDrivePath(program))
        return FindDriveFile(program);
    // A path with a folder but no drive is taken as a host path: no ".exe" is tried and no other
    // folder is searched.
    if (program.find_first_of("\\/") != std::string::npos) {
        std::string host = HostPath(program);
        return IsFile(host) ? host : "";
    }
    // The order decides when both folders hold the program: the one in the system folder is
    // started.
    for (const std::string& folder : {SystemFolder(), WindowsFolder()}) {
        std::string found = FindDriveFile(folder + "\\" + program);
        if (!found.empty())
            return found;
    }
    // The lookup goes by image name, so "notepad" is asked for as "notepad.exe".
    return platform::ipc::FindProgram(HasExtension(program) ? program : program + ".exe");
}

}  // namespace

BOOL CreateProcessA(LPCSTR lpApplicationName, LPSTR lpCommandLine, void* /*lpProcessAttributes*/,
                    void* /*lpThreadAttributes*/, BOOL /*bInheritHandles*/, DWORD /*dwCreationFlags*/,
                    LPVOID /*lpEnvironment*/, LPCSTR lpCurrentDirectory, LPSTARTUPINFOA /*lpStartupInfo*/,
                    LPPROCESS_INFORMATION lpProcessInformation)
{
    if (!lpProcessInformation || ((!lpCommandLine || !*lpCommandLine) && (!lpApplicationName || !*lpApplicationName))) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::vector<std::string> words = platform::ipc::SplitWindowsCommandLine(lpCommandLine ? lpCommandLine : "");
    std::string program = lpApplicationName && *lpApplicationName ? lpApplicationName : words[0];
    std::string executable = FindExecutable(program);
    if (executable.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::vector<std::string> argv = words;
    // An application name may come without a command line; argv then needs one entry for the
    // assignment below to replace.
    if (argv.empty() || argv[0].empty())
        argv.assign(1, program);
    argv[0] = executable;
    std::string folder;
    if (lpCurrentDirectory && *lpCurrentDirectory) {
        folder = HostPath(lpCurrentDirectory);
        struct stat st;
        // Checked before Spawn so that a bad folder gets its own error and not the one for a
        // failed start.
        if (::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
            SetLastError(ERROR_DIRECTORY);
            return FALSE;
        }
    }
    platform::ipc::ProcessHandle process = platform::ipc::Spawn(argv, folder);
    if (!process.IsValid()) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // The ids are read first because process is moved into the handle below.
    lpProcessInformation->dwProcessId = static_cast<DWORD>(process.Pid());
    lpProcessInformation->dwThreadId = static_cast<DWORD>(process.Pid());
    lpProcessInformation->hProcess = platform::ipc::AdoptProcessHandle(std::move(process), 0x1FFFFF);
    lpProcessInformation->hThread = platform::ipc::NewThreadHandle();
    return TRUE;
}

}  // namespace platform::system
