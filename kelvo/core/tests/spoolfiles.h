// Helpers of the spool-folder tests: the per-test spool folder and what lies in a folder.
#pragma once

#include <string>
#include <vector>

namespace kelvo::test::spoolfiles {

// The test's spool folder (KELVO_SPOOL_DIR of the test environment).
std::string Spool();

// The names in folder (no "." and ".."), in no particular order; empty when it cannot be read.
std::vector<std::string> FilesIn(const std::string& folder);

bool IsFolder(const std::string& path);

// True when something (a file, a folder, a link) is at path.
bool PathExists(const std::string& path);

}  // namespace kelvo::test::spoolfiles
