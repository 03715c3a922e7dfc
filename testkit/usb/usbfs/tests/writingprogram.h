// A program of the driver's users, run in a child process by the tests: it opens the port
// written ("\\.\COM1"), sets it to 300 baud and writes 4,096 bytes; with a port to read
// ("" for none), it also opens that one and reads from it. Its
// write (and read) block on threads of their own; once they are started it writes a byte to
// ready and ends when a byte comes on go (exit 0), or at once when its write or read ended first
// (exit 3). Never returns.
#pragma once

#include <string>

namespace usbfstest {

[[noreturn]] void RunWritingProgram(const std::string& written, const std::string& read, int ready, int go);

}  // namespace usbfstest
