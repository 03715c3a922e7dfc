// What the fuzz targets share: a platform root of the run's own (a fresh temporary folder), set
// before a target touches the platform layer and removed when the run ends; files; and a client
// conversation with a server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzing {

// Makes the folder once and points KELVO_PLATFORM_ROOT at it; its path.
const std::string& FuzzRoot();
// Writes data to path (a whole file, replaced); false when it cannot be written.
bool PutFile(const std::string& path, const void* data, size_t size);
// Sends data on the connection fd (made non-blocking here) while taking what the server
// answers, ends the sending side, and reads until the server ends the connection; a server
// that neither takes the bytes nor ends within 20 s is a fault (abort). Closes fd.
void Converse(int fd, const uint8_t* data, size_t size);

}  // namespace fuzzing
