/*
 * Looks up a Win32 error code in a fixed table and gives its text with CR LF, in the caller's
 * buffer or in a block allocated here. That block comes from calloc and LocalFree hands it to
 * free, so the two must change together.
 */
#include <string>
#include "platform/system/formatmessage.h"

#include <cstdlib>
#include <cstring>

namespace {

// The order does not matter, since the lookup scans the whole table; of two entries with one code
// the later would win. Code 0 has a text too, so it is not treated as missing.
const struct {
    DWORD code;
    const char* text;
} kMessages[] = {
    {0, "The operation completed successfully."},
    {1, "Incorrect function."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {13, "The data is invalid."},
    {31, "A device attached to the system is not functioning."},
    {32, "The process cannot access the file because it is being used by another process."},
    {80, "The file exists."},
    {87, "The parameter is incorrect."},
    {122, "The data area passed to a system call is too small."},
    {183, "Cannot create a file when that file already exists."},
    {234, "More data is available."},
    {259, "No more data is available."},
    {995, "The I/O operation has been aborted because of either a thread exit or an application request."},
    {1009, "The configuration registry database is corrupt."},
    {1010, "The configuration registry key is invalid."},
    {1011, "The configuration registry key could not be opened."},
    {1012, "The configuration registry key could not be read."},
    {1013, "The configuration registry key could not be written."},
    {1018, "Illegal operation attempted on a registry key that has been marked for deletion."},
    {1460, "This operation returned because the timeout period expired."},
};

}  // namespace

extern "C" DWORD FormatMessageA(DWORD flags, const void*, DWORD id, DWORD, LPSTR buffer, DWORD size,
                                va_list*)
{
    // The remaining flags do not affect the lookup.
    if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_FROM_STRING) || !buffer)
        return 0;
    const char* found = nullptr;
    for (const auto& m : kMessages)
        if (m.code == id)
            found = m.text;
    if (!found)
        return 0;
    std::string text = std::string(found) + "\r\n";
    DWORD length = static_cast<DWORD>(text.size());
    if (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) {
        // Here size is a minimum. Code 5 gives 17 characters plus CR LF, 20 bytes with the zero:
        // size 64 allocates 64 bytes, size 0 allocates 20.
        size_t room = length + 1 > size ? length + 1 : size;
        char* block = static_cast<char*>(std::calloc(room, 1));
        if (!block)
            return 0;
        std::memcpy(block, text.c_str(), length + 1);
        *reinterpret_cast<char**>(buffer) = block;
        return length;
    }
    // The text is not cut to fit: code 5 with 19 bytes gives 0 and leaves the buffer as it was.
    if (length + 1 > size)
        return 0;
    std::memcpy(buffer, text.c_str(), length + 1);
    return length;
}

extern "C" HLOCAL LocalFree(HLOCAL block)
{
    // free accepts null, so a null block needs no test.
    std::free(block);
    return nullptr;
}
