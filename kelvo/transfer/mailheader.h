// The header of a mail file, read without reading the message: the lines from the start of
// the file up to the first empty line (for a queued mail the envelope lines "Forward-Path:",
// "Return-Path:" and "Received:" come first and belong to it). A header longer than MaxBytes
// is cut there. Lines end at LF, CR LF or CR.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

class CMailHeader {
public:
    static constexpr size_t MaxBytes = 256 * 1024;

    // Reads the header of the file; false when the file cannot be opened (the header is then
    // empty).
    bool Read(const std::string& path);

    const std::vector<std::string>& Lines() const { return m_lines; }

    // The value of the first line that begins with name (ASCII letter case ignored; name
    // includes its colon and blank, as in "Subject: ", and the blank after the colon may be a
    // tab, several, or missing in the line), leading blanks removed, with its
    // continuation lines appended without separator and their leading blanks removed. "" when
    // the header has no such line.
    std::string Field(const std::string& name) const;

    // The "Content-Type:" line with its continuation lines joined by LF ("" when there is
    // none), and the value of its boundary parameter ("" when it has none).
    std::string ContentType(std::string& boundary) const;

    // Whether line begins with name, ASCII letter case ignored.
    static bool StartsWithNoCase(const std::string& line, const std::string& name);
    static bool IsContinuation(const std::string& line);

private:
    std::vector<std::string> m_lines;
};
