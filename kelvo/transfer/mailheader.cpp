/*
 * Reads the top of a mail file into a list of lines and answers lookups from that list, so the
 * file is opened once however many fields are asked for. Read has to run first; before it, or
 * after a failed open, lookups give an empty string. Lines are stored as they came and folded ones
 * are joined at lookup: Field glues the pieces together, while ContentType keeps the breaks in its
 * result and searches a blank-joined copy for the boundary.
 */
#include "kelvo/transfer/mailheader.h"

#include <cctype>
#include <cstdio>

namespace {

std::string StripLeading(const std::string& s)
{
    size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return s.substr(i);
}

char LowerAscii(char c)
{
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool CMailHeader::StartsWithNoCase(const std::string& line, const std::string& name)
{
    if (line.size() < name.size())
        return false;
    for (size_t i = 0; i < name.size(); ++i)
        if (LowerAscii(line[i]) != LowerAscii(name[i]))
            return false;
    return true;
}

bool CMailHeader::IsContinuation(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

bool CMailHeader::Read(const std::string& path)
{
    m_lines.clear();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string line;
    size_t total = 0;
    int c = 0;
    while (total < MaxBytes && (c = std::getc(f)) != EOF) {
        ++total;
        if (c != '\n' && c != '\r') {
            line += static_cast<char>(c);
            continue;
        }
        if (c == '\r') {
            // The LF of a CR LF pair is swallowed here; left in the stream it would read as an
            // empty line and end the header after its first line. Another byte goes back.
            int next = std::getc(f);
            if (next != '\n' && next != EOF)
                std::ungetc(next, f);
        }
        if (line.empty())
            break;  // the empty line that ends the header
        m_lines.push_back(line);
        line.clear();
    }
    // Keeps a last line that the end of the file or the MaxBytes limit cut off before its line
    // end.
    if (!line.empty())
        m_lines.push_back(line);
    std::fclose(f);
    return true;
}

std::string CMailHeader::Field(const std::string& name) const
{
    // Mail writes the white space after the colon as it likes ("From:x", "From:\tx"): the
    // name's own blank is left out of the match, and any leading white space of the value goes.
    std::string match = name;
    // Turns "Subject: " into "Subject:"; the size check keeps size() - 2 from wrapping below zero.
    while (match.size() > 1 && match.back() == ' ' && match[match.size() - 2] == ':')
        match.pop_back();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (!StartsWithNoCase(m_lines[i], match))
            continue;
        std::string value = StripLeading(m_lines[i].substr(match.size()));
        for (size_t j = i + 1; j < m_lines.size() && IsContinuation(m_lines[j]); ++j)
            value += StripLeading(m_lines[j]);
        return value;
    }
    return std::string();
}

std::string CMailHeader::ContentType(std::string& boundary) const
{
    boundary.clear();
    for (size_t i = 0; i < m_lines.size(); ++i) {
        if (!StartsWithNoCase(m_lines[i], "Content-Type:"))
            continue;
        std::string text = m_lines[i];
        std::string joined = m_lines[i];
        for (size_t j = i + 1; j < m_lines.size() && IsContinuation(m_lines[j]); ++j) {
            text += "\n" + m_lines[j];
            joined += " " + m_lines[j];
        }
        // Lower-casing maps byte for byte, so a position found in lower also fits joined, from
        // which the boundary is cut with its letter case intact.
        std::string lower;
        for (char ch : joined)
            lower += LowerAscii(ch);
        size_t at = lower.find("boundary=");
        if (at != std::string::npos) {
            size_t p = at + 9;
            if (p < joined.size() && joined[p] == '"') {
                size_t end = joined.find('"', p + 1);
                // Without a closing quote the value runs to the end of the joined text.
                boundary = joined.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
            } else {
                size_t end = p;
                while (end < joined.size() && joined[end] != ';' &&
                       !std::isspace(static_cast<unsigned char>(joined[end])))
                    ++end;
                boundary = joined.substr(p, end - p);
            }
        }
        return text;
    }
    return std::string();
}
