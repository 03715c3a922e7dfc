// Fixtures of the mail-robot and position-report tests.
#pragma once

#include "testkit/harness/testenv.h"

#include <string>

namespace robotfixtures {

// A file of this folder.
inline std::string Path(const std::string& name)
{
    return kelvo::test::SourceDir() + "/kelvo/robot/tests/" + name;
}

// data as one uuencoded block ("begin" line, lines of 45 bytes, "`" and "end").
inline std::string UuEncode(const std::string& data, const std::string& name = "Report.trk")
{
    auto c = [](unsigned v) { return static_cast<char>(v ? (v & 63) + 32 : '`'); };
    std::string out = "begin 644 " + name + "\n";
    for (size_t at = 0; at < data.size(); at += 45) {
        std::string chunk = data.substr(at, 45);
        out += c(static_cast<unsigned>(chunk.size()));
        for (size_t i = 0; i < chunk.size(); i += 3) {
            unsigned char b[3] = {0, 0, 0};
            for (size_t k = 0; k < 3 && i + k < chunk.size(); ++k)
                b[k] = static_cast<unsigned char>(chunk[i + k]);
            out += c(b[0] >> 2);
            out += c(((b[0] << 4) | (b[1] >> 4)) & 63);
            out += c(((b[1] << 2) | (b[2] >> 6)) & 63);
            out += c(b[2] & 63);
        }
        out += "\n";
    }
    return out + "`\nend\n";
}

}  // namespace robotfixtures
