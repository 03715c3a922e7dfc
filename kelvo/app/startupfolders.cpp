/*
 * Works out the start-up folders from the environment, the command line, the file system and the
 * machine-wide registry key. FindSpoolDirectory starts from a program folder its caller supplies,
 * such as the result of FindProgramDirectory. No state is held in memory between calls, but
 * TakeFirstRunFlag alters the registry, so it is not a plain query.
 */
#include "kelvo/app/startupfolders.h"

#include "platform/registry/registry.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

const char* const kMachineKey = "Software\\Kelvo";

namespace {

std::string FolderOf(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    // For "/kelvo" the slash is at 0, and the substr below would return an empty string instead of
    // the root.
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool IsFile(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

bool IsFolder(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string WithoutTrailingSlash(std::string path)
{
    // The size test keeps the root: "/opt/kelvo//" becomes "/opt/kelvo", while "/" stays.
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

}  // namespace

std::string FindProgramDirectory(const std::string& argv0, const std::string& currentFolder,
                                 const char* variable)
{
    const char* value = variable ? std::getenv(variable) : nullptr;
    if (value && *value)
        return WithoutTrailingSlash(value);
    if (argv0.empty())
        return std::string();
    if (argv0[0] == '/')
        return FolderOf(argv0);
    std::string here = currentFolder;
    if (here.empty() || here.back() != '/')
        here += '/';
    if (IsFile(here + argv0))
        return WithoutTrailingSlash(FolderOf(here + argv0));
    // A relative name containing a slash is not looked up along PATH.
    if (argv0.find('/') == std::string::npos) {
        const char* path = std::getenv("PATH");
        std::string list = path ? path : "";
        size_t start = 0;
        // With "/bin:/usr/bin" (length 13) start runs 0, 5, 14, and 14 ends the loop. Empty
        // entries are skipped, not taken as the current folder.
        while (start <= list.size()) {
            size_t end = list.find(':', start);
            if (end == std::string::npos)
                end = list.size();
            std::string folder = list.substr(start, end - start);
            if (!folder.empty() && IsFile(folder + "/" + argv0))
                return WithoutTrailingSlash(folder);
            start = end + 1;
        }
    }
    return std::string();
}

std::string FindSpoolDirectory(const std::string& programFolder)
{
    std::string spool = programFolder + "/spool";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return spool;
    char value[4096];
    DWORD size = sizeof value;
    DWORD type = 0;
    if (RegQueryValueExA(key, "SpoolDir", nullptr, &type, reinterpret_cast<LPBYTE>(value),
                         &size) == ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
        std::string folder(value, size);
        // The stored size may or may not count a terminating null; cutting at the first null
        // handles both.
        folder = folder.substr(0, folder.find('\0'));
        if (!folder.empty() && IsFolder(folder))
            spool = WithoutTrailingSlash(folder) + "/spool";
    }
    RegCloseKey(key);
    return spool;
}

bool TakeFirstRunFlag()
{
    HKEY key = nullptr;
    // Deleting the value needs KEY_SET_VALUE, so a user without that right gets false even when
    // the flag is set.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMachineKey, 0, KEY_READ | KEY_SET_VALUE, &key) !=
        ERROR_SUCCESS)
        return false;
    DWORD value = 0;
    DWORD size = sizeof value;
    DWORD type = 0;
    bool firstRun = RegQueryValueExA(key, "FirstRun", nullptr, &type,
                                     reinterpret_cast<LPBYTE>(&value), &size) == ERROR_SUCCESS &&
                    type == REG_DWORD && value != 0;
    if (firstRun)
        RegDeleteValueA(key, "FirstRun");
    RegCloseKey(key);
    return firstRun;
}
