// What lies in a folder, for tests that check which files a program left behind.
#pragma once

#include <string>
#include <vector>

namespace kelvo::test {

// The names in folder but "." and "..", sorted; empty when it cannot be read.
std::vector<std::string> FolderEntries(const std::string& folder);

}  // namespace kelvo::test
