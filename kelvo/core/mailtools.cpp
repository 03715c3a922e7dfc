/*
 * Looks up header fields and the MIME boundary in a mail file. Each lookup loads the whole file
 * anew as lines without their line ends, then scans them from the top, taking along the folded
 * lines (those that start with a blank or tab) of a header it finds. A file that cannot be opened
 * gives an empty result.
 */
#include "kelvo/core/mailtools.h"

#include <cstdio>

namespace {

std::string ToLower(std::string s)
{
    for (char& c : s)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string ToUpper(std::string s)
{
    for (char& c : s)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return s;
}

void ReplaceAll(std::string& s, const std::string& from, const std::string& to)
{
    // An empty from would match at every position and the loop would never end.
    if (from.empty() || from == to)
        return;
    // Stepping by to.size() passes over the inserted text, so it is not searched again.
    for (std::string::size_type pos = 0; (pos = s.find(from, pos)) != std::string::npos; pos += to.size())
        s.replace(pos, from.size(), to);
}

std::string StripLeading(const std::string& s)
{
    std::string::size_type i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t'))
        ++i;
    return s.substr(i);
}

bool IsContinuation(const std::string& line)
{
    return !line.empty() && (line[0] == ' ' || line[0] == '\t');
}

}  // namespace

bool CMailTools::ReadLines(const std::string& path, std::vector<std::string>& lines)
{
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return false;
    std::string line;
    bool pending = false;
    int c;
    while ((c = std::getc(f)) != EOF) {
        if (c == '\n' || c == '\r') {
            lines.push_back(line);
            line.clear();
            pending = false;
            if (c == '\r') {
                // CR LF counts as one line end: the byte after a CR is put back unless it is LF,
                // so "a\r\rb" gives "a", "" and "b".
                int next = std::getc(f);
                if (next != '\n' && next != EOF)
                    std::ungetc(next, f);
            }
        } else {
            line += static_cast<char>(c);
            pending = true;
        }
    }
    if (pending)
        lines.push_back(line);
    std::fclose(f);
    return true;
}

std::string CMailTools::GetHeaderField(const std::string& name, const std::string& path) const
{
    std::vector<std::string> lines;
    if (name.empty() || !ReadLines(path, lines))
        return std::string();
    const std::string lower = ToLower(name), upper = ToUpper(name);
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string line = lines[i];
        // Only the all-lower and all-upper spellings are brought to the caller's own, so
        // "SUBJECT:" is found for "Subject:".
        ReplaceAll(line, lower, name);
        ReplaceAll(line, upper, name);
        if (line.find(name) == std::string::npos)
            continue;
        std::string value = StripLeading(line);
        for (size_t j = i + 1; j < lines.size() && IsContinuation(lines[j]); ++j)
            value += StripLeading(lines[j]);
        // The blanks were stripped before the name goes, so "Subject: Hi" yields " Hi" for the
        // name "Subject:".
        ReplaceAll(value, name, "");
        return value;
    }
    return std::string();
}

std::string CMailTools::GetBoundary(const std::string& path, std::string& boundary) const
{
    std::vector<std::string> lines;
    if (!ReadLines(path, lines))
        return std::string();
    std::string header;
    bool inHeader = false;
    for (const std::string& line : lines) {
        if (inHeader) {
            if (IsContinuation(line)) {
                header += line + "\n";
                if (ToLower(line).find("boundary") != std::string::npos) {
                    std::string b = line;
                    // In a folded line boundary="abc" the cut through the first quote leaves abc"
                    // and pop_back then drops the closing quote.
                    std::string::size_type quote = b.find('"');
                    if (quote != std::string::npos)
                        b.erase(0, quote + 1);
                    if (!b.empty())
                        b.pop_back();
                    boundary = b;
                }
                continue;
            }
            inHeader = false;
            continue;  // the line that ends a header is not itself looked at
        }
        if (line.find("Content-Type:") != std::string::npos) {
            // A later header collected here replaces the earlier text, so the last one is
            // returned.
            header = line + "\n";
            inHeader = true;
        }
    }
    if (!header.empty())
        header.pop_back();
    return header;
}
