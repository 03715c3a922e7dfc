/*
 * Works out the Windows, system and INF folders as drive paths and turns drive paths into host
 * paths below the platform root. The system and INF folders are built on WindowsFolder, which asks
 * the registry on each call, so nothing is cached here. HostPath resolves "." and ".." on the text
 * alone and then walks down the host folders, letting MatchPart pick the spelling of each part.
 * The two exported functions make the folders first and hand the drive path, not the host path, to
 * CopyOut.
 */
#include "platform/system/folders.h"

#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/system/version.h"

#include <dirent.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::system {

namespace {

// Splits at either slash and keeps empty parts: "\a\\b" gives "", "a", "", "b". HostPath skips the
// empty ones.
std::vector<std::string> Split(const std::string& path)
{
    std::vector<std::string> parts;
    std::string part;
    for (char c : path) {
        if (c == '\\' || c == '/') {
            parts.push_back(part);
            part.clear();
        } else {
            part += c;
        }
    }
    parts.push_back(part);
    return parts;
}

// The entry of folder whose name equals part without regard to case; part itself when none.
std::string MatchPart(const std::string& folder, const std::string& part)
{
    // A folder that does not exist yet cannot be opened, so the parts of a new path below it keep
    // the caller's spelling.
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return part;
    std::vector<std::string> matches;
    while (struct dirent* entry = readdir(dir)) {
        if (strcasecmp(entry->d_name, part.c_str()) == 0)
            matches.push_back(entry->d_name);
    }
    closedir(dir);
    if (matches.empty())
        return part;
    // An exact match goes before name order: with "Foo" and "foo" both present, "foo" stays "foo"
    // although "Foo" sorts first.
    if (std::find(matches.begin(), matches.end(), part) != matches.end())
        return part;
    return *std::min_element(matches.begin(), matches.end());
}

// The two results count differently: "C:\WINDOWS" has 10 characters, so size 11 copies it and
// returns 10, while size 10 writes nothing and returns 11.
UINT CopyOut(const std::string& text, LPSTR buffer, UINT size)
{
    if (!buffer || size < text.size() + 1)
        return static_cast<UINT>(text.size() + 1);
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return static_cast<UINT>(text.size());
}

const char kProfileKey[] = "SYSTEM\\KelvoPlatform\\System";

}  // namespace

std::string WindowsFolder()
{
    // A machine may keep its Windows folder elsewhere (a path with blanks, say): the drive path
    // in the profile's "WindowsFolder" value.
    std::string folder = "C:\\WINDOWS";
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProfileKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS) {
        char value[MAX_PATH] = "";
        DWORD size = sizeof value - 1, type = 0;
        if (RegQueryValueExA(key, "WindowsFolder", nullptr, &type, reinterpret_cast<BYTE*>(value), &size) ==
                ERROR_SUCCESS &&
            type == REG_SZ && size > 0) {
            // The stored size may count the terminating zero; strnlen stops there and keeps it out
            // of the string.
            std::string stored(value, strnlen(value, size));
            while (!stored.empty() && (stored.back() == '\\' || stored.back() == '/'))
                stored.pop_back();
            // A bare drive is refused: "D:\" has lost its slash above and is "D:" here, so the
            // default folder stays.
            if (IsDrivePath(stored) && stored.size() > 2)
                folder = stored;
        }
        RegCloseKey(key);
    }
    return folder;
}

std::string SystemFolder()
{
    // Windows 9x keeps its system files in "SYSTEM".
    return WindowsFolder() + (CurrentVersionFacts().platformId == VER_PLATFORM_WIN32_WINDOWS ? "\\SYSTEM" : "\\system32");
}

std::string InfFolder()
{
    return WindowsFolder() + "\\inf";
}

bool IsDrivePath(const std::string& path)
{
    return path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
           (path.size() == 2 || path[2] == '\\' || path[2] == '/');
}

std::string HostPath(const std::string& path)
{
    if (!IsDrivePath(path)) {
        std::string host = path;
        std::replace(host.begin(), host.end(), '\\', '/');
        return host;
    }
    std::string drive = "drive_";
    drive += static_cast<char>(std::tolower(static_cast<unsigned char>(path[0])));
    std::string base = Root() + "/" + drive;
    std::vector<std::string> kept;
    std::vector<std::string> parts = Split(path.substr(2));
    for (const std::string& part : parts) {
        if (part.empty() || part == ".")
            continue;
        // A ".." with nothing left to remove is dropped, so "C:\..\..\a" keeps only "a" and stays
        // below the drive's folder.
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string host = base;
    // host grows with each part, so the next part is looked up in the folder already found, in its
    // real spelling.
    for (const std::string& part : kept)
        host += "/" + MatchPart(host, part);
    return host;
}

bool MakeSystemFolders()
{
    return MakeDirs(HostPath(SystemFolder())) && MakeDirs(HostPath(SystemFolder() + "\\drivers")) &&
           MakeDirs(HostPath(InfFolder()));
}

void SetWindirVariable()
{
    setenv("windir", WindowsFolder().c_str(), 0);
}

}  // namespace platform::system

extern "C" {

UINT GetWindowsDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    platform::system::MakeSystemFolders();
    return platform::system::CopyOut(platform::system::WindowsFolder(), lpBuffer, uSize);
}

UINT GetSystemDirectoryA(LPSTR lpBuffer, UINT uSize)
{
    platform::system::MakeSystemFolders();
    return platform::system::CopyOut(platform::system::SystemFolder(), lpBuffer, uSize);
}

}  // extern "C"
