/*
 * Reads a folder to its end and sorts the names, because readdir promises no order; hidden files
 * and subfolders are listed too, without descending into them.
 */
#include "testkit/harness/folderentries.h"

#include <dirent.h>

#include <algorithm>

namespace kelvo::test {

std::vector<std::string> FolderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (struct dirent* e = readdir(dir)) {
            std::string name = e->d_name;
            if (name != "." && name != "..")
                names.push_back(name);
        }
        closedir(dir);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace kelvo::test
