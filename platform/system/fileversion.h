/* File version resources.
 *
 * Our programs and libraries carry their version resource in an ELF section ".kelvo_version",
 * written at build time (cmake/VersionResource.cmake): the text "KELVO-VERSION\n" followed by
 * "Name=Value\n" lines, among them "Translation=LLLLCCCC" (language and code page in
 * hexadecimal) and the strings of that translation ("FileVersion", "FileDescription", ...).
 * Any other file (a text file, a program without the section) has no version resource:
 * GetFileVersionInfoSizeA answers 0 with ERROR_RESOURCE_DATA_NOT_FOUND.
 *
 * The block GetFileVersionInfoA fills answers VerQueryValueA for "\VarFileInfo\Translation"
 * (the language and code page as two WORDs) and "\StringFileInfo\llllcccc\Name" (a string;
 * its length in characters with the zero). Names compare without regard to case. */
#ifndef PLATFORM_SYSTEM_FILEVERSION_H
#define PLATFORM_SYSTEM_FILEVERSION_H

#include "platform/common/wintypes.h"

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The size of the block, 0 when the file cannot be read or has no resource; *lpdwHandle is
 * set to 0. */
DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle);
/* Fills the block (at most dwLen bytes; FALSE when it does not fit). */
BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
/* Points into the block at the value of the sub-block; FALSE when it has none. */
BOOL VerQueryValueA(const void* pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);

#ifdef __cplusplus
}

#include <map>
#include <string>

namespace platform::system {

// The section's name, and the version resource text of a file ("" without one).
extern const char* const kVersionSectionName;
std::string ReadVersionSection(const std::string& hostPath);
// The "Name=Value" lines of a section text; empty when the text is not one.
std::map<std::string, std::string> ParseVersionText(const std::string& text);

}  // namespace platform::system
#endif

#endif
