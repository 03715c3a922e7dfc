/*
 * Copies a regular file by way of a temporary file, which takes the destination's name only after
 * its contents, mode and flush to disk have succeeded.
 */
#include "platform/system/fileapi.h"

#include "platform/common/root.h"
#include "platform/system/folders.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>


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
    // Made in the destination's folder because rename cannot cross file systems.
    std::string temp = folder + "/.copy-XXXXXX";
    int fd = mkstemp(&temp[0]);
    if (fd < 0)
        return FALSE;
    bool ok = platform::CopyFileInto(from, fd);
    // The call stands before "&& ok" here and below, so the descriptor is closed even after an
    // earlier failure.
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

}  // extern "C"
