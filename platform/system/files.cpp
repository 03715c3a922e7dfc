/*
 * Carries out Win32 file calls with POSIX ones: a path goes through HostPath, the host call runs,
 * and a failure's errno becomes a Win32 code for SetLastError. Open files and searches live in two
 * maps keyed by handle numbers, both guarded by g_lock. The dispatcher reaches open, read, write
 * and close through the functions given to RegisterFileKind, while the size and time calls look
 * handles up in the same map. A search collects its names when it starts and then hands them out
 * one by one. Delayed moves touch no file and go to a registry list.
 */
#include "platform/system/files.h"

#include "platform/common/root.h"
#include "platform/registry/registry.h"
#include "platform/system/version.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

namespace platform::system {

const char* const kSessionManagerKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const char* const kPendingOperationsValue = "PendingFileRenameOperations";

namespace {

// Handles are numbers, not pointers. Files use 0x46000000 to 0x467FFFFC and searches 0x46800000 to
// 0x46FFFFFC, in steps of 4, so a number of one kind is not found in the other's map. A new base
// or span must keep the ranges apart.
const uintptr_t kFileHandleBase = 0x46000000u;
const uintptr_t kFindHandleBase = 0x46800000u;
const uintptr_t kHandleSpan = 0x00800000u;

// Owns one descriptor, which stays open as long as a shared_ptr to this object exists. After a
// failed open fd is negative and nothing is closed. It must not be copied, as both copies would
// close the same number.
struct OpenFile {
    int fd = -1;
    ~OpenFile()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

struct Search {
    std::string folder;  // host path
    std::vector<std::string> names;
    size_t next = 0;
};

// Guards both maps and both counters below. It is not recursive, and it is held for a lookup or
// change of a map, not while a file is read or written.
std::mutex g_lock;
std::map<uintptr_t, std::shared_ptr<OpenFile>> g_files;
std::map<uintptr_t, std::shared_ptr<Search>> g_searches;
uintptr_t g_nextFile = 1;
uintptr_t g_nextSearch = 1;

BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

bool IsFolder(const std::string& host)
{
    struct stat st;
    return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string ParentOf(const std::string& host)
{
    size_t slash = host.find_last_of('/');
    return slash == std::string::npos || slash == 0 ? std::string("/") : host.substr(0, slash);
}

// The Win32 code of a failed call on the file at host.
DWORD ErrorOf(int error, const std::string& host)
{
    switch (error) {
    case ENOENT:
        // ENOENT doesn't tell which part is missing, so the parent is examined: if it is a folder,
        // just the last name is absent, otherwise the path to it is.
        return IsFolder(ParentOf(host)) ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EEXIST:
        return ERROR_FILE_EXISTS;
    case ENOTEMPTY:
        return ERROR_DIR_NOT_EMPTY;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case EBUSY:
        return ERROR_ACCESS_DENIED;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Must follow the failed call directly, as it reads errno. The value is passed by copy because
// ErrorOf may run stat, which can change errno.
BOOL FailErrno(const std::string& host)
{
    return Fail(ErrorOf(errno, host));
}

bool IsReadOnly(const struct stat& st)
{
    return (st.st_mode & S_IWUSR) == 0;
}

// "*" and "?" against a name, without regard to case.
bool Matches(const char* pattern, const char* name)
{
    if (*pattern == '\0')
        return *name == '\0';
    // Tries the rest of the pattern at each position from here, the end of the name included, so a
    // star can stand for nothing: "a*.txt" matches "a.txt" as well as "abc.TXT".
    if (*pattern == '*') {
        for (const char* n = name;; ++n) {
            if (Matches(pattern + 1, n))
                return true;
            if (*n == '\0')
                return false;
        }
    }
    if (*name == '\0')
        return false;
    if (*pattern != '?' && std::tolower(static_cast<unsigned char>(*pattern)) !=
                               std::tolower(static_cast<unsigned char>(*name)))
        return false;
    return Matches(pattern + 1, name + 1);
}

// There are 11644473600 seconds between 1601 and 1970, so t = 0 gives 116444736000000000. Earlier
// times work too, as the unsigned sum wraps to the right value.
FILETIME FileTimeOf(time_t t)
{
    // 100-ns intervals since 1601.
    uint64_t v = (static_cast<uint64_t>(t) + 11644473600ull) * 10000000ull;
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
    return ft;
}

// FILE_ATTRIBUTE_NORMAL is valid only by itself, so it is returned just when no other bit is set.
DWORD AttributesOf(const struct stat& st)
{
    DWORD attributes = 0;
    if (S_ISDIR(st.st_mode))
        attributes |= FILE_ATTRIBUTE_DIRECTORY;
    if (IsReadOnly(st))
        attributes |= FILE_ATTRIBUTE_READONLY;
    return attributes ? attributes : FILE_ATTRIBUTE_NORMAL;
}

// Reads attributes, time and size when the entry is handed out, not when the search began. A name
// that stat can't reach, such as a link without its target, gives false and leaves data untouched.
bool Fill(const Search& search, const std::string& name, LPWIN32_FIND_DATAA data)
{
    struct stat st;
    if (::stat((search.folder + "/" + name).c_str(), &st) != 0)
        return false;  // gone since the search began
    std::memset(data, 0, sizeof(*data));
    data->dwFileAttributes = AttributesOf(st);
    data->ftCreationTime = data->ftLastAccessTime = data->ftLastWriteTime = FileTimeOf(st.st_mtime);
    uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size);
    std::strncpy(data->cFileName, name.c_str(), sizeof(data->cFileName) - 1);
    return true;
}

BOOL NextEntry(Search& search, LPWIN32_FIND_DATAA data)
{
    // next moves on before the result of Fill is known, so a vanished name is passed over instead
    // of being tried again.
    while (search.next < search.names.size()) {
        if (Fill(search, search.names[search.next++], data))
            return TRUE;
    }
    return Fail(ERROR_NO_MORE_FILES);
}

// Copies the shared_ptr under the lock, so the caller can use the descriptor without it, and a
// CloseDriveFile on another thread can't close the descriptor in the middle of the call.
std::shared_ptr<OpenFile> FindFile(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_files.find(reinterpret_cast<uintptr_t>(h));
    if (it == g_files.end())
        return nullptr;
    return it->second;
}

// The kind of drive paths in the dispatcher of filehandles.h.
bool ClaimsDrivePath(const char* name)
{
    return IsDrivePath(name);
}

bool OwnsFileHandle(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_files.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

HANDLE OpenDriveFile(LPCSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode, DWORD dwCreationDisposition,
                     DWORD dwFlagsAndAttributes)
{
    (void)dwShareMode;  // this system does not lock files against other openers
    std::string host = HostPath(lpFileName);
    int flags = O_CLOEXEC;
    bool read = dwDesiredAccess & GENERIC_READ, write = dwDesiredAccess & GENERIC_WRITE;
    // Asking for neither access still opens for reading, which gives GetFileSize and GetFileTime a
    // descriptor to work on.
    flags |= read && write ? O_RDWR : write ? O_WRONLY : O_RDONLY;
    switch (dwCreationDisposition) {
    case CREATE_NEW:
        flags |= O_CREAT | O_EXCL;
        break;
    case CREATE_ALWAYS:
        flags |= O_CREAT | O_TRUNC;
        break;
    case OPEN_EXISTING:
        break;
    case OPEN_ALWAYS:
        flags |= O_CREAT;
        break;
    case TRUNCATE_EXISTING:
        if (!write) {
            SetLastError(ERROR_INVALID_PARAMETER);
            return INVALID_HANDLE_VALUE;
        }
        flags |= O_TRUNC;
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & (O_CREAT | O_TRUNC)) && !write && !(flags & O_CREAT)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    // open would accept a folder for reading, so folders are turned away first.
    if (IsFolder(host)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    // Must come before open, which may create the file and so hide whether it was there.
    bool existed = ::access(host.c_str(), F_OK) == 0;
    // Matters only when open creates the file. With 0444 the new file is read-only afterwards, yet
    // this descriptor keeps the access it was opened with.
    mode_t mode = (dwFlagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0644;
    auto file = std::make_shared<OpenFile>();
    file->fd = ::open(host.c_str(), flags, mode);
    if (file->fd < 0) {
        SetLastError(ErrorOf(errno, host));
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    // The remainder keeps the number inside the span of 0x00800000 / 4 = 2097152 steps; the first
    // open gives 0x46000004.
    uintptr_t h = kFileHandleBase + 4 * (g_nextFile++ % (kHandleSpan / 4));
    g_files[h] = file;
    // As on Windows: CREATE_ALWAYS and OPEN_ALWAYS say whether the file was there already.
    SetLastError((dwCreationDisposition == CREATE_ALWAYS || dwCreationDisposition == OPEN_ALWAYS) && existed
                     ? ERROR_ALREADY_EXISTS
                     : ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

// Reads until size bytes have come or the file ends, so a smaller count, even 0, with TRUE means
// the end of the file.
BOOL ReadDriveFile(HANDLE h, LPVOID buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    std::shared_ptr<OpenFile> file = FindFile(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (overlapped || !done || (!buffer && size))
        return Fail(ERROR_INVALID_PARAMETER);
    size_t total = 0;
    while (total < size) {
        ssize_t n = ::read(file->fd, static_cast<char*>(buffer) + total, size - total);
        if (n < 0 && errno == EINTR)
            continue;
        // The handle was found and file keeps it open, so EBADF here means a descriptor not opened
        // for reading.
        if (n < 0)
            return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : ERROR_GEN_FAILURE);
        if (n == 0)
            break;
        total += static_cast<size_t>(n);
    }
    *done = static_cast<DWORD>(total);
    return TRUE;
}

BOOL WriteDriveFile(HANDLE h, const void* buffer, DWORD size, LPDWORD done, LPOVERLAPPED overlapped)
{
    std::shared_ptr<OpenFile> file = FindFile(h);
    if (!file)
        return Fail(ERROR_INVALID_HANDLE);
    if (overlapped || !done || (!buffer && size))
        return Fail(ERROR_INVALID_PARAMETER);
    if (!WriteAll(file->fd, static_cast<const char*>(buffer), size))
        return Fail(errno == EBADF ? ERROR_ACCESS_DENIED : errno == ENOSPC ? 112 /* ERROR_DISK_FULL */
                                                                           : ERROR_GEN_FAILURE);
    *done = size;
    return TRUE;
}

// Once the entry is out of the map the handle is invalid, and closing it again fails. file is
// declared outside the locked block so that a close done by its destructor runs after the lock is
// released.
BOOL CloseDriveFile(HANDLE h)
{
    std::shared_ptr<OpenFile> file;
    {
        std::lock_guard<std::mutex> guard(g_lock);
        auto it = g_files.find(reinterpret_cast<uintptr_t>(h));
        if (it == g_files.end())
            return Fail(ERROR_INVALID_HANDLE);
        file = std::move(it->second);
        g_files.erase(it);
    }
    return TRUE;  // closed when the last call using it returns
}

// The NT form of a path in the delayed list.
std::string NtName(const std::string& path)
{
    return "\\??\\" + path;
}

std::string PlainName(const std::string& ntName)
{
    return ntName.compare(0, 4, "\\??\\") == 0 ? ntName.substr(4) : ntName;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> PendingFileOperations()
{
    std::vector<std::pair<std::string, std::string>> operations;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
        return operations;
    DWORD type = 0, size = 0;
    std::string data;
    if (RegQueryValueExA(key, kPendingOperationsValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        type == REG_MULTI_SZ) {
        data.resize(size);
        if (RegQueryValueExA(key, kPendingOperationsValue, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                             &size) != ERROR_SUCCESS)
            data.clear();
        data.resize(std::min<size_t>(size, data.size()));
    }
    RegCloseKey(key);
    // Pairs of strings, each ended by a NUL (an empty new name is a NUL alone); the list ends
    // with one more NUL.
    std::vector<std::string> strings;
    size_t at = 0;
    while (at < data.size()) {
        size_t end = data.find('\0', at);
        if (end == std::string::npos)
            end = data.size();
        // An empty string is kept and doesn't end the list, because as a new name it marks a
        // deletion.
        strings.push_back(data.substr(at, end - at));
        at = end + 1;
    }
    if (!strings.empty() && strings.back().empty() && strings.size() % 2 == 1)
        strings.pop_back();
    for (size_t i = 0; i + 1 < strings.size(); i += 2) {
        std::string to = strings[i + 1];
        bool replace = !to.empty() && to[0] == '!';
        to = PlainName(replace ? to.substr(1) : to);
        operations.emplace_back(PlainName(strings[i]), replace ? "!" + to : to);
    }
    return operations;
}

// Hands over function pointers and uses none of the maps itself, so the initializer in files.h can
// run it before they are constructed.
void RegisterDriveFiles()
{
    RegisterFileKind({"file", &ClaimsDrivePath, &OpenDriveFile, &OwnsFileHandle, &ReadDriveFile,
                      &WriteDriveFile, &CloseDriveFile});
}

// Searches and their handles.
namespace {

bool OwnsSearchHandle(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_searches.count(reinterpret_cast<uintptr_t>(h)) != 0;
}

std::shared_ptr<Search> FindSearch(HANDLE h)
{
    std::lock_guard<std::mutex> guard(g_lock);
    auto it = g_searches.find(reinterpret_cast<uintptr_t>(h));
    return it == g_searches.end() ? nullptr : it->second;
}

// Adds one operation at the end. The registry holds the list as a single value, so all of it is
// read, put back into NT form and written again. An empty to means a deletion.
bool AppendPending(const std::string& from, const std::string& to)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSessionManagerKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;
    std::string data;
    for (const auto& op : PendingFileOperations()) {
        // Adding '\0' as a char appends a real NUL; the string literal "\0" would append nothing.
        data += NtName(op.first) + '\0';
        if (!op.second.empty())
            data += (op.second[0] == '!' ? "!" + NtName(op.second.substr(1)) : NtName(op.second));
        data += '\0';
    }
    data += NtName(from) + '\0';
    if (!to.empty())
        data += (to[0] == '!' ? "!" + NtName(to.substr(1)) : NtName(to));
    // The first NUL ends the new name, or is all there is of it for a deletion; the second ends
    // the list.
    data += '\0';
    data += '\0';
    LONG rc = RegSetValueExA(key, kPendingOperationsValue, 0, REG_MULTI_SZ,
                             reinterpret_cast<const BYTE*>(data.data()), static_cast<DWORD>(data.size()));
    RegCloseKey(key);
    return rc == ERROR_SUCCESS;
}

// Initialized at start-up for the sake of the call, which gives the dispatcher an owner test and a
// close function for search handles. The kind claims no path, as searches begin in FindFirstFileA.
[[maybe_unused]] const bool kSearchesRegistered =
    (RegisterFileKind({"search", [](const char*) { return false; }, nullptr, &OwnsSearchHandle, nullptr, nullptr,
                       [](HANDLE h) -> BOOL { return FindClose(h); }}),
     true);

}  // namespace

}  // namespace platform::system

using namespace platform::system;

extern "C" {

BOOL DeleteFileA(LPCSTR lpFileName)
{
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string host = HostPath(lpFileName);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return FailErrno(host);
    // unlink needs write permission on the folder, not on the file, so without this test a
    // read-only file could be deleted. A symbolic link is removed whatever its mode.
    if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnly(st)))
        return Fail(ERROR_ACCESS_DENIED);
    if (::unlink(host.c_str()) != 0)
        return FailErrno(host);
    return TRUE;
}

BOOL SetFileAttributesA(LPCSTR lpFileName, DWORD dwFileAttributes)
{
    if (!lpFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string host = HostPath(lpFileName);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0)
        return FailErrno(host);
    // The mask keeps the special bits too. 0664 with READONLY becomes 0444; clearing it later
    // gives 0644, since only the owner's write bit is put back.
    mode_t mode = st.st_mode & 07777;
    if (dwFileAttributes & FILE_ATTRIBUTE_READONLY)
        mode &= ~static_cast<mode_t>(S_IWUSR | S_IWGRP | S_IWOTH);
    else
        mode |= S_IWUSR;
    // Without a change chmod is skipped, so the call succeeds even where the process may not
    // change the mode.
    if (mode != (st.st_mode & 07777) && ::chmod(host.c_str(), mode) != 0)
        return FailErrno(host);
    return TRUE;
}

DWORD GetFileAttributesA(LPCSTR lpFileName)
{
    if (!lpFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_FILE_ATTRIBUTES;
    }
    std::string host = HostPath(lpFileName);
    struct stat st;
    if (::stat(host.c_str(), &st) != 0) {
        SetLastError(ErrorOf(errno, host));
        return INVALID_FILE_ATTRIBUTES;
    }
    return AttributesOf(st);
}

// Reads the whole folder at once, so names added later don't show up and the handle keeps no
// folder open.
HANDLE FindFirstFileA(LPCSTR lpFileName, LPWIN32_FIND_DATAA lpFindFileData)
{
    if (!lpFileName || !lpFindFileData) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::string path = lpFileName;
    size_t cut = path.find_last_of("\\/");
    std::string folder = cut == std::string::npos ? std::string(".") : path.substr(0, cut);
    std::string pattern = cut == std::string::npos ? path : path.substr(cut + 1);
    // The cut removes the slash, but C:\*.txt must search the root, and C: alone would mean the
    // drive's current folder. A pattern directly below a leading slash needs it back too.
    if (folder.empty() || (folder.size() == 2 && folder[1] == ':'))
        folder += "\\";
    auto search = std::make_shared<Search>();
    search->folder = HostPath(folder);
    DIR* dir = ::opendir(search->folder.c_str());
    if (!dir) {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        if (Matches(pattern.c_str(), entry->d_name))
            search->names.push_back(entry->d_name);
    }
    ::closedir(dir);
    std::sort(search->names.begin(), search->names.end());
    // This also fills in the first entry. On failure NextEntry has set ERROR_NO_MORE_FILES, which
    // is replaced because a search without any match has its own code.
    if (!NextEntry(*search, lpFindFileData)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    uintptr_t h = kFindHandleBase + 4 * (g_nextSearch++ % (kHandleSpan / 4));
    g_searches[h] = search;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HANDLE>(h);
}

BOOL FindNextFileA(HANDLE hFindFile, LPWIN32_FIND_DATAA lpFindFileData)
{
    std::shared_ptr<Search> search = FindSearch(hFindFile);
    if (!search)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lpFindFileData)
        return Fail(ERROR_INVALID_PARAMETER);
    return NextEntry(*search, lpFindFileData);
}

BOOL FindClose(HANDLE hFindFile)
{
    std::lock_guard<std::mutex> guard(g_lock);
    if (g_searches.erase(reinterpret_cast<uintptr_t>(hFindFile)) == 0)
        return Fail(ERROR_INVALID_HANDLE);
    return TRUE;
}

BOOL CreateDirectoryA(LPCSTR lpPathName, LPSECURITY_ATTRIBUTES lpSecurityAttributes)
{
    (void)lpSecurityAttributes;
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string host = HostPath(lpPathName);
    // mkdir makes one level, so a missing parent ends in ERROR_PATH_NOT_FOUND. EEXIST is handled
    // here because ErrorOf would turn it into ERROR_FILE_EXISTS.
    if (::mkdir(host.c_str(), 0755) != 0)
        return errno == EEXIST ? Fail(ERROR_ALREADY_EXISTS) : FailErrno(host);
    return TRUE;
}

BOOL RemoveDirectoryA(LPCSTR lpPathName)
{
    if (!lpPathName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string host = HostPath(lpPathName);
    struct stat st;
    if (::lstat(host.c_str(), &st) != 0)
        return FailErrno(host);
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_DIRECTORY);
    if (::rmdir(host.c_str()) != 0)
        return FailErrno(host);
    return TRUE;
}

BOOL MoveFileExA(LPCSTR lpExistingFileName, LPCSTR lpNewFileName, DWORD dwFlags)
{
    if (!lpExistingFileName || (!lpNewFileName && !(dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT)))
        return Fail(ERROR_INVALID_PARAMETER);
    // The names go to the list as the caller gave them, not as host paths, and whether the file
    // exists isn't checked.
    if (dwFlags & MOVEFILE_DELAY_UNTIL_REBOOT) {
        OSVERSIONINFOA version{};
        version.dwOSVersionInfoSize = sizeof(version);
        if (!GetVersionExA(&version) || version.dwPlatformId != VER_PLATFORM_WIN32_NT)
            return Fail(ERROR_CALL_NOT_IMPLEMENTED);
        std::string to = lpNewFileName ? lpNewFileName : "";
        // An empty name must stay empty to mean a deletion, so it gets no mark.
        if (!to.empty() && (dwFlags & MOVEFILE_REPLACE_EXISTING))
            to = "!" + to;
        if (!AppendPending(lpExistingFileName, to))
            return Fail(ERROR_ACCESS_DENIED);
        return TRUE;
    }
    std::string from = HostPath(lpExistingFileName), to = HostPath(lpNewFileName);
    struct stat st;
    // Looks at the source first, so a missing one is reported by its own path. Later errors are
    // judged by the new path, whose folder may be the missing part.
    if (::lstat(from.c_str(), &st) != 0)
        return FailErrno(from);
    if (!(dwFlags & MOVEFILE_REPLACE_EXISTING)) {
        int rc = platform::RenameNoReplace(from, to);
        if (rc == EEXIST)
            return Fail(ERROR_ALREADY_EXISTS);
        if (rc != 0)
            return Fail(ErrorOf(rc, to));
        return TRUE;
    }
    if (::rename(from.c_str(), to.c_str()) != 0)
        return FailErrno(to);
    return TRUE;
}

// Clears the last error on success, because a low half of 0xFFFFFFFF looks like INVALID_FILE_SIZE
// and only the error tells them apart.
DWORD GetFileSize(HANDLE hFile, LPDWORD lpFileSizeHigh)
{
    std::shared_ptr<OpenFile> file = FindFile(hFile);
    struct stat st;
    if (!file || ::fstat(file->fd, &st) != 0) {
        SetLastError(ERROR_INVALID_HANDLE);
        return INVALID_FILE_SIZE;
    }
    uint64_t size = static_cast<uint64_t>(st.st_size);
    if (lpFileSizeHigh)
        *lpFileSizeHigh = static_cast<DWORD>(size >> 32);
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(size);
}

namespace {

const uint64_t kFileTimeUnixEpoch = 116444736000000000ull;  // 1970-01-01 in 100 ns since 1601

FILETIME ToFileTime(uint64_t value)
{
    FILETIME t;
    t.dwLowDateTime = static_cast<DWORD>(value);
    t.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return t;
}

FILETIME FileTimeOf(const struct timespec& ts)
{
    return ToFileTime(kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000ull +
                      static_cast<uint64_t>(ts.tv_nsec) / 100);
}

uint64_t ValueOf(const FILETIME* t)
{
    return (static_cast<uint64_t>(t->dwHighDateTime) << 32) | t->dwLowDateTime;
}

}  // namespace

BOOL GetFileTime(HANDLE hFile, PFILETIME lpCreationTime, PFILETIME lpLastAccessTime,
                 PFILETIME lpLastWriteTime)
{
    std::shared_ptr<OpenFile> file = FindFile(hFile);
    struct stat st;
    if (!file || ::fstat(file->fd, &st) != 0)
        return Fail(ERROR_INVALID_HANDLE);
    if (lpCreationTime)
        *lpCreationTime = FileTimeOf(st.st_ctim);
    if (lpLastAccessTime)
        *lpLastAccessTime = FileTimeOf(st.st_atim);
    if (lpLastWriteTime)
        *lpLastWriteTime = FileTimeOf(st.st_mtim);
    return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, PFILETIME lpLocalFileTime)
{
    if (!lpFileTime || !lpLocalFileTime)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t value = ValueOf(lpFileTime);
    time_t seconds = value >= kFileTimeUnixEpoch
                         ? static_cast<time_t>((value - kFileTimeUnixEpoch) / 10000000ull)
                         : -static_cast<time_t>((kFileTimeUnixEpoch - value) / 10000000ull);
    struct tm local;
    if (!localtime_r(&seconds, &local))
        return Fail(ERROR_INVALID_PARAMETER);
    // tm_gmtoff counts seconds east of UTC, summer time included: UTC+2 gives 7200, or 72000000000
    // steps. Signed arithmetic lets western zones subtract.
    int64_t offset = static_cast<int64_t>(local.tm_gmtoff) * 10000000;
    *lpLocalFileTime = ToFileTime(static_cast<uint64_t>(static_cast<int64_t>(value) + offset));
    return TRUE;
}

BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime)
{
    if (!lpFileTime || !lpFatDate || !lpFatTime)
        return Fail(ERROR_INVALID_PARAMETER);
    uint64_t value = ValueOf(lpFileTime);
    if (value < kFileTimeUnixEpoch)
        return Fail(ERROR_INVALID_PARAMETER);
    time_t seconds = static_cast<time_t>((value - kFileTimeUnixEpoch) / 10000000ull);
    struct tm t;
    // tm_year counts from 1900, and 80 to 207 fill the seven year bits with 0 to 127. For tm_year
    // 100, tm_mon 2 and day 15 the date is 10240 + 96 + 15 = 10351; 13:45:31 gives 26624 + 1440 +
    // 15 = 28079 and loses the odd second.
    if (!gmtime_r(&seconds, &t) || t.tm_year < 80 || t.tm_year > 207)
        return Fail(ERROR_INVALID_PARAMETER);
    *lpFatDate = static_cast<WORD>(((t.tm_year - 80) << 9) | ((t.tm_mon + 1) << 5) | t.tm_mday);
    *lpFatTime = static_cast<WORD>((t.tm_hour << 11) | (t.tm_min << 5) | (t.tm_sec / 2));
    return TRUE;
}

}  // extern "C"
