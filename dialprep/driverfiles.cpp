/*
 * Derives both destinations from WINDIR, then walks the current folder once per file pattern and
 * hands each plain file name to a lambda that copies it. Pattern and names carry no path, so the
 * current folder must stay the same throughout.
 */
#include "dialprep/driverfiles.h"

#include "platform/system/fileapi.h"

#include <cstdlib>
#include <functional>

namespace {

void ForEachFile(const char* pattern, const std::function<void(const std::string&)>& action)
{
    WIN32_FIND_DATAA data;
    HANDLE find = FindFirstFileA(pattern, &data);
    if (find == INVALID_HANDLE_VALUE)
        return;
    do {
        if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
            action(data.cFileName);
    } while (FindNextFileA(find, &data));
    FindClose(find);
}

}  // namespace

std::string DriverFolder(const std::string& windowsFolder)
{
    const std::string inf = windowsFolder + "\\inf\\";
    // The appended "\inf\" supplies the backslash after a bare drive: "D:" becomes "D:\inf\", the
    // match is at 1, and the first two characters give "D:\wireless.drv".
    const size_t drive = inf.find(":\\");
    if (drive == std::string::npos)
        return "\\wireless.drv";
    return inf.substr(0, drive + 1) + "\\wireless.drv";
}

void CopyDriverFiles()
{
    const char* windir = std::getenv("WINDIR");
    const std::string windows = windir ? windir : "";
    const std::string destination = DriverFolder(windows);
    const std::string infFolder = windows + "\\inf\\";
    // Must precede the copies, which need the folder. If it already exists the call just fails, so
    // its result is ignored.
    CreateDirectoryA(destination.c_str(), nullptr);
    ForEachFile("*.INF", [&](const std::string& name) {
        CopyFileA(name.c_str(), (destination + "\\" + name).c_str(), FALSE);
        CopyFileA(name.c_str(), (infFolder + name).c_str(), FALSE);
    });
    ForEachFile("*.SYS", [&](const std::string& name) {
        CopyFileA(name.c_str(), (destination + "\\" + name).c_str(), FALSE);
    });
}
