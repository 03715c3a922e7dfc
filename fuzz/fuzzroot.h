// A platform root of the fuzz run's own (a fresh temporary folder), set before a target touches
// the platform layer; removed when the run ends.
#pragma once

#include <string>

namespace fuzzing {

// Makes the folder once and points KELVO_PLATFORM_ROOT at it; its path.
const std::string& FuzzRoot();
// Writes data to path (a whole file, replaced); false when it cannot be written.
bool PutFile(const std::string& path, const void* data, size_t size);

}  // namespace fuzzing
