// Cabinets (folders here) and the copy of OEM INF files into the INF folder.
#include "platform/setupapi/setupapi.h"

#include "platform/common/root.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Unpacks a cabinet and installs OEM INF files, with ordinary host files behind both calls.
// SetupIterateCabinetA walks a folder and asks the caller's callback what to do with each regular
// file in it, while SetupCopyOEMInfA looks for a numbered name in the INF folder and puts the copy
// there. Windows paths go through HostPath before a file is touched, and the callback and the
// caller get Windows-style names back. Errors leave through Fail, after ErrnoError where the cause
// was an errno value.
BOOL Fail(DWORD error)
{
    SetLastError(error);
    return FALSE;
}

// Codes without a case of their own fall to ERROR_GEN_FAILURE, so a full disk (ENOSPC) is reported
// that way.
DWORD ErrnoError(int error)
{
    switch (error) {
    case ENOENT:
        return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
        return ERROR_ACCESS_DENIED;
    default:
        return ERROR_GEN_FAILURE;
    }
}

// Sorted, because readdir gives no fixed order and callbacks should come in the same order on each
// run. Subfolders are left out, links to regular files count, and a folder that cannot be opened
// gives an empty list.
std::vector<std::string> FilesIn(const std::string& folder)
{
    std::vector<std::string> names;
    DIR* dir = opendir(folder.c_str());
    if (!dir)
        return names;
    while (struct dirent* entry = readdir(dir)) {
        struct stat st {};
        if (::stat((folder + "/" + entry->d_name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            names.push_back(entry->d_name);
    }
    closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

// The folder part of a drive or host path as the caller wrote it, without the last separator.
std::string Folder(const std::string& path)
{
    // Folder and Name cut at the same place: "D:\drv\a.cab" gives "D:\drv" and "a.cab". Without a
    // separator the folder is empty and the name is the whole path.
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? "" : path.substr(0, cut);
}

std::string Name(const std::string& path)
{
    size_t cut = path.find_last_of("\\/");
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

}  // namespace

extern "C" {

// The callback gets one SPFILENOTIFY_CABINETINFO, then SPFILENOTIFY_FILEINCABINET for each file,
// followed by SPFILENOTIFY_FILEEXTRACTED if it answered FILEOP_DOIT. An early end leaves the files
// already copied in place.
BOOL SetupIterateCabinetA(LPCSTR CabinetFile, DWORD, PSP_FILE_CALLBACK_A MsgHandler, PVOID Context)
{
    if (!CabinetFile || !MsgHandler)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string cabinet = CabinetFile;
    std::string host = platform::system::HostPath(cabinet);
    struct stat st {};
    if (::stat(host.c_str(), &st) != 0)
        return Fail(ErrnoError(errno));
    if (!S_ISDIR(st.st_mode))
        return Fail(ERROR_INVALID_DATA);

    // These strings must outlive the callback, since info is built from their c_str() pointers.
    std::string folder = Folder(cabinet);
    std::string name = Name(cabinet);
    CABINET_INFO_A info{folder.c_str(), name.c_str(), "", 0, 0};
    UINT answer = MsgHandler(Context, SPFILENOTIFY_CABINETINFO, reinterpret_cast<uintptr_t>(&info), 0);
    if (answer != NO_ERROR)
        return Fail(answer);

    // The list is taken once, before the first file callback, so files added to the folder during
    // the walk are not visited.
    for (const std::string& file : FilesIn(host)) {
        std::string source = cabinet + "\\" + file;
        struct stat fileStat {};
        ::stat((host + "/" + file).c_str(), &fileStat);
        // Zeroed, so that a Win32Error still at 0 after the callback means it gave no reason of
        // its own.
        FILE_IN_CABINET_INFO_A in{};
        in.NameInCabinet = file.c_str();
        in.FileSize = static_cast<DWORD>(fileStat.st_size);
        UINT op = MsgHandler(Context, SPFILENOTIFY_FILEINCABINET, reinterpret_cast<uintptr_t>(&in),
                             reinterpret_cast<uintptr_t>(CabinetFile));
        if (op == FILEOP_SKIP)
            continue;
        if (op != FILEOP_DOIT)
            return Fail(in.Win32Error ? in.Win32Error : ERROR_OPERATION_ABORTED);
        // The callback fills this fixed array. Without a terminator inside it, the string reads
        // below would run past its end.
        if (!std::memchr(in.FullTargetName, '\0', sizeof in.FullTargetName))
            return Fail(ERROR_INVALID_PARAMETER);
        std::string data;
        // A failed copy does not end the walk here. Its code goes to the callback, whose answer
        // decides whether the next file is tried.
        UINT error = NO_ERROR;
        if (!platform::ReadFile(host + "/" + file, data))
            error = ErrnoError(errno);
        else if (!platform::WriteFileAtomic(platform::system::HostPath(in.FullTargetName), data, 0644))
            error = ErrnoError(errno);
        FILEPATHS_A paths{in.FullTargetName, source.c_str(), error, 0};
        answer = MsgHandler(Context, SPFILENOTIFY_FILEEXTRACTED, reinterpret_cast<uintptr_t>(&paths), 0);
        if (answer != NO_ERROR)
            return Fail(answer);
    }
    return TRUE;
}

// Takes the first oemN.inf that is free or already holds the same bytes. If oem0.inf differs and
// oem1.inf matches, the result is oem1.inf and the INF is not written again.
BOOL SetupCopyOEMInfA(LPCSTR SourceInfFileName, LPCSTR, DWORD, DWORD CopyStyle, LPSTR DestinationInfFileName,
                      DWORD DestinationInfFileNameSize, LPDWORD RequiredSize, LPSTR* DestinationInfFileNameComponent)
{
    if (!SourceInfFileName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::string source = platform::system::HostPath(SourceInfFileName);
    struct stat st {};
    if (::stat(source.c_str(), &st) != 0)
        return Fail(ErrnoError(errno));
    if (!S_ISREG(st.st_mode))
        return Fail(ERROR_FILE_NOT_FOUND);
    std::string content;
    if (!platform::ReadFile(source, content))
        return Fail(ErrnoError(errno));
    if (!platform::system::MakeSystemFolders())
        return Fail(ERROR_ACCESS_DENIED);
    std::string infFolder = platform::system::HostPath(platform::system::InfFolder());

    std::string chosen;
    for (int n = 0; n < 100000 && chosen.empty(); n++) {
        std::string name = "oem" + std::to_string(n) + ".inf";
        std::string path = infFolder + "/" + name;
        std::string existing;
        if (platform::ReadFile(path, existing)) {
            if (existing == content) {
                if (CopyStyle & SP_COPY_NOOVERWRITE)
                    return Fail(ERROR_FILE_EXISTS);
                chosen = name;
            }
            // Serves both outcomes: after a match the loop condition ends the search, after a
            // different file the next number is tried.
            continue;
        }
        // The content is written in full under a temporary name first, so oemN.inf never appears
        // half filled. The process id keeps two processes from sharing that name.
        std::string temp = path + ".new" + std::to_string(::getpid());
        if (!platform::WriteFileAtomic(temp, content, 0644))
            return Fail(ErrnoError(errno));
        int result = platform::RenameNoReplace(temp, path);
        if (result != 0) {
            ::unlink(temp.c_str());
            // The name was taken after the read above failed, so the search goes on with the next
            // number.
            if (result == EEXIST)
                continue;
            return Fail(ErrnoError(result));
        }
        chosen = name;
    }
    if (chosen.empty())
        return Fail(ERROR_FILE_EXISTS);
    // The compiled twin that setup keeps beside each copied INF: here the source it came from.
    std::string twin = chosen.substr(0, chosen.size() - 4) + ".pnf";
    // The result is ignored: the INF is already in place, and a missing twin does not fail the
    // call.
    platform::WriteFileAtomic(infFolder + "/" + twin, std::string(SourceInfFileName) + "\r\n", 0644);

    std::string result = platform::system::InfFolder() + "\\" + chosen;
    // Set before the size test, so a caller with too small a buffer learns the size, terminator
    // included. The INF is installed by then; a repeat without SP_COPY_NOOVERWRITE finds the same
    // content and the same name.
    if (RequiredSize)
        *RequiredSize = static_cast<DWORD>(result.size() + 1);
    if (DestinationInfFileName) {
        if (DestinationInfFileNameSize < result.size() + 1)
            return Fail(ERROR_INSUFFICIENT_BUFFER);
        std::memcpy(DestinationInfFileName, result.c_str(), result.size() + 1);
        // Points into the caller's own buffer: with a 20-character path and an 8-character name,
        // at offset 12.
        if (DestinationInfFileNameComponent)
            *DestinationInfFileNameComponent = DestinationInfFileName + result.size() - chosen.size();
    }
    return TRUE;
}

}  // extern "C"
