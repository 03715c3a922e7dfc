/*
 * Records each ExitWindowsEx request as a line in the platform root and, unless it is a logoff, at
 * once performs the deletions and renames that were waiting for a restart, then calls the
 * installed hook. The registry's pending list is worked through first and WinInit.Ini second. Both
 * feed DeleteOrMove, which takes an empty destination as a deletion and a leading '!' as
 * permission to replace. Each source is retired after it is handled, so a later request does not
 * repeat it. A lock file makes processes take turns.
 */
#include "platform/system/restart.h"

#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/system/files.h"
#include "platform/system/folders.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace platform::system {

namespace {

// Atomic, so one thread may install a hook while another is inside ExitWindowsEx; null means there
// is nothing to call.
std::atomic<void (*)()> g_hook{nullptr};

const char* const kRequestsFile = "restart-requests";

bool SameText(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

std::string Trim(const std::string& s)
{
    size_t b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return "";
    size_t e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// O_APPEND puts each line at the current end of the file, whichever process wrote last. If the
// file cannot be opened the request goes unrecorded and the caller carries on.
void Record(const char* what)
{
    std::string path = RootPath(kRequestsFile);
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    std::string line = std::string(what) + "\n";
    WriteAll(fd, line.data(), line.size());
    ::close(fd);
}

// "!C:\a" as destination replaces an existing C:\a; plain "C:\a" does not ask for replacement.
// Results are not reported, so one failing entry does not stop those after it.
void DeleteOrMove(const std::string& from, const std::string& to)
{
    if (to.empty()) {
        // A read-only file would refuse deletion, so its attributes are reset first. When
        // DeleteFileA fails, the path may be a folder, which RemoveDirectoryA removes if it is
        // empty.
        SetFileAttributesA(from.c_str(), FILE_ATTRIBUTE_NORMAL);
        if (!DeleteFileA(from.c_str()))
            RemoveDirectoryA(from.c_str());
        return;
    }
    bool replace = to[0] == '!';
    MoveFileExA(from.c_str(), (replace ? to.substr(1) : to).c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0);
}

void CarryOutWinInit()
{
    std::string ini = HostPath(WindowsFolder() + "\\WinInit.Ini");
    std::string text;
    if (!ReadFile(ini, text))
        return;
    bool inRename = false;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = Trim(text.substr(at, end - at));
        at = end + 1;
        if (!line.empty() && line[0] == '[') {
            inRename = SameText(line, "[Rename]");
            continue;
        }
        size_t eq = line.find('=');
        if (!inRename || eq == std::string::npos)
            continue;
        std::string target = Trim(line.substr(0, eq)), source = Trim(line.substr(eq + 1));
        if (source.empty())
            continue;
        // "NUL=C:\old.dll" passes C:\old.dll with an empty destination, a deletion;
        // "C:\new.dll=C:\tmp.dll" passes C:\tmp.dll with "!C:\new.dll", a replacing move.
        DeleteOrMove(source, SameText(target, "NUL") ? std::string() : "!" + target);
    }
    std::string bak = HostPath(WindowsFolder() + "\\WinInit.Bak");
    std::rename(ini.c_str(), bak.c_str());
}

}  // namespace

std::vector<std::string> RestartRequests()
{
    std::vector<std::string> requests;
    std::string text;
    if (!ReadFile(RootPath(kRequestsFile), text))
        return requests;
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (end > at)
            requests.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    return requests;
}

void CarryOutPendingFileOperations()
{
    // One restart at a time carries the list out.
    std::string lockPath = RootPath("restart.lock");
    int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock >= 0)
        ::flock(lock, LOCK_EX);
    for (const auto& op : PendingFileOperations())
        DeleteOrMove(op.first, op.second);
    HKEY key = nullptr;
    // The value goes only after its operations ran and while the lock is held; otherwise a process
    // waiting for the lock would read the same list again.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, kPendingOperationsValue);
        RegCloseKey(key);
    }
    CarryOutWinInit();
    if (lock >= 0)
        ::close(lock);
}

void SetRestartHook(void (*hook)())
{
    g_hook.store(hook);
}

}  // namespace platform::system

extern "C" BOOL ExitWindowsEx(UINT uFlags, DWORD dwReason)
{
    (void)dwReason;
    // Other flags are masked off, so EWX_FORCE alone counts as a logoff. Reboot wins over
    // poweroff, and poweroff over shutdown.
    UINT action = uFlags & (EWX_SHUTDOWN | EWX_REBOOT | EWX_POWEROFF);
    const char* what = (action & EWX_REBOOT) ? "reboot" : (action & EWX_POWEROFF) ? "poweroff"
                                                       : (action & EWX_SHUTDOWN) ? "shutdown"
                                                                                 : "logoff";
    platform::system::Record(what);
    if (action) {
        platform::system::CarryOutPendingFileOperations();
        if (void (*hook)() = platform::system::g_hook.load())
            hook();
    }
    // The file operations above may have left an error code behind, although the request succeeds.
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
