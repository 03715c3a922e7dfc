// Helpers of the spool-folder tests: the per-test spool folder and what lies in a folder.
#pragma once

#include "testkit/harness/folderentries.h"

#include <string>
#include <vector>

namespace kelvo::test::spoolfiles {

using kelvo::test::FolderEntries;

// The test's spool folder (KELVO_SPOOL_DIR of the test environment).
std::string Spool();

bool IsFolder(const std::string& path);

// True when something (a file, a folder, a link) is at path.
bool PathExists(const std::string& path);

}  // namespace kelvo::test::spoolfiles
