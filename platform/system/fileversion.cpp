/*
 * Serves the Win32 version calls from a text kept in a named section of an ELF file.
 * ReadVersionSection finds the section, ParseVersionText splits it into names and values, and
 * BuildBlock packs these into a flat block of this code's own layout. The size call and
 * GetFileVersionInfoA each build the block anew from the file. VerQueryValueA then walks the
 * caller's copy and returns pointers into it, so that buffer must outlive the results.
 */
#include "platform/system/fileversion.h"

#include "platform/common/lasterror.h"
#include "platform/system/folders.h"

#include <elf.h>
#include <cerrno>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace platform::system {

const char* const kVersionSectionName = ".kelvo_version";

namespace {

const char kTextMagic[] = "KELVO-VERSION\n";
const char kBlockMagic[4] = {'K', 'V', 'R', 'B'};
const size_t kMaxSection = 64 * 1024;

// True only when all size bytes were read; the end of the file counts as a failure. pread leaves
// the file position alone.
bool ReadAt(int fd, uint64_t offset, void* data, size_t size)
{
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::pread(fd, p, size, static_cast<off_t>(offset));
        if (n <= 0)
            return false;
        p += n;
        offset += static_cast<uint64_t>(n);
        size -= static_cast<size_t>(n);
    }
    return true;
}

// The section's bytes from an ELF file of either class; "" when it has none.
template <class Ehdr, class Shdr>
std::string SectionOf(int fd, uint64_t fileSize)
{
    Ehdr header;
    // The order of the tests matters: e_shoff is known to be within the file before it is
    // subtracted, so the unsigned difference can't wrap. The entry size must equal Shdr for the
    // table to be read as an array.
    if (!ReadAt(fd, 0, &header, sizeof header) || header.e_shentsize != sizeof(Shdr) || header.e_shnum == 0 ||
        header.e_shstrndx >= header.e_shnum || header.e_shoff > fileSize ||
        static_cast<uint64_t>(header.e_shnum) * sizeof(Shdr) > fileSize - header.e_shoff)
        return "";
    std::vector<Shdr> sections(header.e_shnum);
    if (!ReadAt(fd, header.e_shoff, sections.data(), sections.size() * sizeof(Shdr)))
        return "";
    const Shdr& names = sections[header.e_shstrndx];
    if (names.sh_offset > fileSize || names.sh_size > fileSize - names.sh_offset || names.sh_size > (1u << 20))
        return "";
    std::string nameTable(names.sh_size, '\0');
    if (!ReadAt(fd, names.sh_offset, &nameTable[0], nameTable.size()))
        return "";
    for (const Shdr& s : sections) {
        // The offset is checked before it is used. strcmp stops even in a table without a last
        // zero, as std::string adds its own.
        if (s.sh_name >= nameTable.size() || std::strcmp(nameTable.c_str() + s.sh_name, kVersionSectionName) != 0)
            continue;
        // A SHT_NOBITS section has no bytes in the file. The first section with the name decides;
        // if it is unusable, no later one is tried.
        if (s.sh_type == SHT_NOBITS || s.sh_offset > fileSize || s.sh_size > fileSize - s.sh_offset ||
            s.sh_size > kMaxSection)
            return "";
        std::string data(s.sh_size, '\0');
        if (!ReadAt(fd, s.sh_offset, &data[0], data.size()))
            return "";
        return data;
    }
    return "";
}

// An entry is two 16-bit lengths, the key with its zero, and the value, with key and value each
// padded to a multiple of 4 from the block's start. The translation key has length 25: the entry
// begins at 8, its key ends at 37, the value lies at 40 and the next entry at 44. VerQueryValueA
// repeats this rounding, so both must change together.
void Append(std::string& block, const std::string& key, const std::string& value)
{
    uint16_t keyLength = static_cast<uint16_t>(key.size() + 1);
    uint16_t valueLength = static_cast<uint16_t>(value.size());
    block.append(reinterpret_cast<const char*>(&keyLength), 2);
    block.append(reinterpret_cast<const char*>(&valueLength), 2);
    block += key;
    block += '\0';
    while (block.size() % 4)
        block += '\0';
    block += value;
    while (block.size() % 4)
        block += '\0';
}

// The block of a file's resource; "" without one.
std::string BuildBlock(LPCSTR fileName)
{
    if (!fileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return "";
    }
    std::string text = ReadVersionSection(HostPath(fileName));
    std::map<std::string, std::string> values = ParseVersionText(text);
    auto translation = values.find("Translation");
    if (translation == values.end() || translation->second.size() != 8) {
        // ReadVersionSection has set ERROR_SUCCESS if the file opened, so only then is the missing
        // resource the error; a failed open keeps its own code.
        if (GetLastError() == ERROR_SUCCESS)
            SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
        return "";
    }
    unsigned long both = std::strtoul(translation->second.c_str(), nullptr, 16);
    // "040904b0" gives 0x0409 and 0x04b0, language before code page, and the string keys below use
    // the same eight digits.
    WORD pair[2] = {static_cast<WORD>(both >> 16), static_cast<WORD>(both & 0xFFFF)};
    std::string block(kBlockMagic, 4);
    block.append(4, '\0');  // total size, below
    Append(block, "\\VarFileInfo\\Translation", std::string(reinterpret_cast<const char*>(pair), sizeof pair));
    char prefix[40];
    std::snprintf(prefix, sizeof prefix, "\\StringFileInfo\\%04x%04x\\", pair[0], pair[1]);
    for (const auto& [name, value] : values)
        if (name != "Translation")
            Append(block, prefix + name, value + '\0');
    // An empty key has length 1, which ends the walk in VerQueryValueA.
    Append(block, "", "");
    uint32_t size = static_cast<uint32_t>(block.size());
    std::memcpy(&block[4], &size, 4);
    return block;
}

}  // namespace

std::string ReadVersionSection(const std::string& hostPath)
{
    int fd = ::open(hostPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED);
        return "";
    }
    SetLastError(ERROR_SUCCESS);
    std::string data;
    struct stat st;
    unsigned char ident[EI_NIDENT] = {};
    // Headers are read straight into structs without swapping bytes, so only little-endian files
    // are taken.
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ReadAt(fd, 0, ident, sizeof ident) &&
        std::memcmp(ident, ELFMAG, SELFMAG) == 0 && ident[EI_DATA] == ELFDATA2LSB) {
        uint64_t size = static_cast<uint64_t>(st.st_size);
        if (ident[EI_CLASS] == ELFCLASS64)
            data = SectionOf<Elf64_Ehdr, Elf64_Shdr>(fd, size);
        else if (ident[EI_CLASS] == ELFCLASS32)
            data = SectionOf<Elf32_Ehdr, Elf32_Shdr>(fd, size);
    }
    ::close(fd);
    // The section holds the text and its zero.
    size_t end = data.find('\0');
    if (end != std::string::npos)
        data.resize(end);
    return data;
}

std::map<std::string, std::string> ParseVersionText(const std::string& text)
{
    std::map<std::string, std::string> values;
    if (text.compare(0, sizeof kTextMagic - 1, kTextMagic) != 0)
        return values;
    size_t at = sizeof kTextMagic - 1;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(at, end - at);
        size_t equals = line.find('=');
        // Only the first equals sign splits, so "a=b=c" gives a the value "b=c". Lines without a
        // name are skipped, and a repeated name keeps its last value.
        if (equals != std::string::npos && equals > 0)
            values[line.substr(0, equals)] = line.substr(equals + 1);
        at = end + 1;
    }
    return values;
}

}  // namespace platform::system

extern "C" {

DWORD GetFileVersionInfoSizeA(LPCSTR lptstrFilename, LPDWORD lpdwHandle)
{
    if (lpdwHandle)
        *lpdwHandle = 0;
    return static_cast<DWORD>(platform::system::BuildBlock(lptstrFilename).size());
}

BOOL GetFileVersionInfoA(LPCSTR lptstrFilename, DWORD, DWORD dwLen, LPVOID lpData)
{
    std::string block = platform::system::BuildBlock(lptstrFilename);
    if (block.empty())
        return FALSE;
    // The last error is set here because building the block succeeded; for an empty block
    // BuildBlock has already set it.
    if (!lpData || dwLen < block.size()) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(lpData, block.data(), block.size());
    return TRUE;
}

BOOL VerQueryValueA(const void* pBlock, LPCSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen)
{
    if (!pBlock || !lpSubBlock || !lplpBuffer || !puLen)
        return FALSE;
    const char* block = static_cast<const char*>(pBlock);
    if (std::memcmp(block, "KVRB", 4) != 0)
        return FALSE;
    uint32_t total = 0;
    std::memcpy(&total, block + 4, 4);
    size_t at = 8;
    while (at + 4 <= total) {
        uint16_t keyLength = 0, valueLength = 0;
        std::memcpy(&keyLength, block + at, 2);
        std::memcpy(&valueLength, block + at + 2, 2);
        if (keyLength <= 1)
            break;
        const char* key = block + at + 4;
        size_t value = (at + 4 + keyLength + 3) & ~static_cast<size_t>(3);
        // An entry that would reach past the stored total ends the search as not found.
        if (value + valueLength > total)
            break;
        if (strcasecmp(key, lpSubBlock) == 0) {
            *lplpBuffer = const_cast<char*>(block + value);
            // Strings count characters with their zero; the translation its bytes.
            *puLen = valueLength;
            return TRUE;
        }
        at = (value + valueLength + 3) & ~static_cast<size_t>(3);
    }
    return FALSE;
}

}  // extern "C"
