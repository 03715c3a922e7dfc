/*
 * Tells where the spool folder is and what a path holds; IsFolder follows links, PathExists does
 * not, so a dangling link exists.
 */
#include "spoolfiles.h"

#include "testkit/harness/testenv.h"

#include <sys/stat.h>

namespace kelvo::test::spoolfiles {

std::string Spool()
{
    return TempPath("spool");
}

bool IsFolder(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool PathExists(const std::string& path)
{
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace kelvo::test::spoolfiles
