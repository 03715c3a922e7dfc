// A program's answer to "--help": every program of the suite gives its usage on standard output
// and ends with status 0 when its first argument is "--help" (or "-h"), before it reads any
// setting, opens a display or starts anything.
#ifndef PLATFORM_COMMON_USAGE_H
#define PLATFORM_COMMON_USAGE_H

#ifdef __cplusplus
namespace platform {

// True when the first argument asks for the usage: "--help", and "-h" unless shortForm is false
// (for a program whose own options give "-h" a meaning).
bool AsksForUsage(int argc, char** argv, bool shortForm = true);

// Writes text on standard output; returns 0 when it was written whole (the exit status of a
// "--help"), 1 otherwise.
int ShowUsage(const char* text);

}  // namespace platform
#endif

#endif
