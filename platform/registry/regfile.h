// The text form of a hive: the .reg export format.
//
//   Windows Registry Editor Version 5.00
//
//   [HKEY_CURRENT_USER\Software\Vendor\App]
//   @="default value"
//   "Name"="text with \\ and \" escaped"
//   "Count"=dword:0000000a
//   "Blob"=hex:01,02,ff
//   "Path"=hex(2):25,54,45,4d,50,25,00
//
// Strings are written as they are stored, byte for byte. A REG_SZ is written quoted when it is
// one NUL-terminated line; any other data is written as hex(N) of its bytes, so every value
// reads back exactly as it was set. Long hex lists are wrapped with a trailing backslash.
#ifndef PLATFORM_REGISTRY_REGFILE_H
#define PLATFORM_REGISTRY_REGFILE_H

#include "platform/registry/regnode.h"

#include <string>

namespace platform::registry {

class RegFile {
public:
    static const char* const kHeader;

    // Reads the keys under rootName ("HKEY_LOCAL_MACHINE", ...) into root, which is cleared
    // first. Sections of other roots, comments and lines that cannot be read are skipped.
    static void Parse(const std::string& text, const std::string& rootName, RegNode& root);

    // The whole hive as text, CRLF line ends. The text of each key's section is kept in the key
    // (RegNode::SectionText) and made again only when its values changed, so a tree is always
    // formatted under the same rootName.
    static std::string Format(const RegNode& root, const std::string& rootName);
};

}  // namespace platform::registry

#endif
