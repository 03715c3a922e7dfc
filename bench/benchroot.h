// A fresh platform root for a bench (KELVO_PLATFORM_ROOT set to it), with its machine hive
// opened for writing in the registry's export format.
#pragma once

#include <fstream>
#include <string>

namespace bench {

// Makes TMPDIR/kelvo-NAME-XXXXXX/platform, points KELVO_PLATFORM_ROOT at it and opens its
// HKEY_LOCAL_MACHINE hive with the format's header written; the folder made (aborts on
// failure).
std::string MakeBenchRoot(const std::string& name, std::ofstream& hive);

}  // namespace bench
