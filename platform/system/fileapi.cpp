#include "platform/system/fileapi.h"

#include "platform/common/root.h"
#include "platform/system/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

struct Search {
    std::string folder;
    std::vector<std::string> names;
    size_t next = 0;
};

void Fill(const std::string& folder, const std::string& name, LPWIN32_FIND_DATAA data)
{
    std::memset(data, 0, sizeof *data);
    std::strncpy(data->cFileName, name.c_str(), sizeof data->cFileName - 1);
    struct stat st;
    if (stat((folder + "/" + name).c_str(), &st) == 0) {
        data->dwFileAttributes = S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                                                     : FILE_ATTRIBUTE_NORMAL;
        data->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(st.st_size) >> 32);
        data->nFileSizeLow = static_cast<DWORD>(st.st_size);
    }
}

}  // namespace

extern "C" {

BOOL CopyFileA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, BOOL bFailIfExists)
{
    if (!lpExistingFileName || !lpNewFileName)
        return FALSE;
    const std::string from = platform::system::HostPath(lpExistingFileName);
    const std::string to = platform::system::HostPath(lpNewFileName);
    struct stat st;
    if (stat(from.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return FALSE;
    struct stat old;
    if (stat(to.c_str(), &old) == 0 && (bFailIfExists || S_ISDIR(old.st_mode)))
        return FALSE;
    const size_t slash = to.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : to.substr(0, slash);
    std::string temp = folder + "/.copy-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return FALSE;
    bool ok = platform::CopyFileInto(from, fd);
    ok = fchmod(fd, st.st_mode & 0777) == 0 && ok;
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && bFailIfExists)
        ok = platform::RenameNoReplace(temp, to) == 0;
    else if (ok)
        ok = rename(temp.c_str(), to.c_str()) == 0;
    if (!ok)
        unlink(temp.c_str());
    return ok ? TRUE : FALSE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, void*)
{
    if (!lpPathName)
        return FALSE;
    return mkdir(platform::system::HostPath(lpPathName).c_str(), 0755) == 0 ? TRUE : FALSE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    struct stat st;
    if (!lpFileName || stat(platform::system::HostPath(lpFileName).c_str(), &st) != 0)
        return INVALID_FILE_ATTRIBUTES;
    return S_ISDIR(st.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_NORMAL;
}

HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (!lpFileName || !lpFindFileData)
        return INVALID_HANDLE_VALUE;
    std::string path = lpFileName;
    const size_t cut = path.find_last_of("\\/");
    std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    std::string folder = cut == std::string::npos ? "." : path.substr(0, cut + 1);
    folder = platform::system::HostPath(folder);
    if (folder.size() > 1 && folder.back() == '/')
        folder.pop_back();
    auto search = std::make_unique<Search>();
    search->folder = folder;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name == "." || name == "..")
                continue;
            if (fnmatch(pattern.c_str(), name.c_str(), FNM_CASEFOLD | FNM_PERIOD) == 0)
                search->names.push_back(name);
        }
        closedir(dir);
    }
    if (search->names.empty())
        return INVALID_HANDLE_VALUE;
    std::sort(search->names.begin(), search->names.end());
    Fill(search->folder, search->names[0], lpFindFileData);
    search->next = 1;
    return reinterpret_cast<HANDLE>(search.release());
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (!hFindFile || hFindFile == INVALID_HANDLE_VALUE || !lpFindFileData)
        return FALSE;
    Search* search = reinterpret_cast<Search*>(hFindFile);
    if (search->next >= search->names.size())
        return FALSE;
    Fill(search->folder, search->names[search->next++], lpFindFileData);
    return TRUE;
}

BOOL FindClose(HANDLE hFindFile)
{
    if (!hFindFile || hFindFile == INVALID_HANDLE_VALUE)
        return FALSE;
    delete reinterpret_cast<Search*>(hFindFile);
    return TRUE;
}

}  // extern "C"
