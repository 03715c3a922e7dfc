/*
 * Turns a registry tree into .reg text and reads such text back into a tree. Writing walks the
 * nodes, builds sections of text from their values and leaves that text cached in the nodes.
 * Reading goes line by line, and the last section header decides which key, if any, receives the
 * values after it. Both directions must agree on quoting, hex lists and line continuation, so a
 * change to one side needs its match on the other.
 */
#include "platform/registry/regfile.h"

#include <cstdio>
#include <cstring>

namespace platform::registry {

const char* const RegFile::kHeader = "Windows Registry Editor Version 5.00";

namespace {

const DWORD kRegSz = 1;
const DWORD kRegBinary = 3;
const DWORD kRegDword = 4;
// Counts the characters before the trailing backslash, so a wrapped line can be 79 long.
const size_t kWrapColumn = 78;

// Escapes just the backslash and the quote, the two characters ReadQuoted() unescapes: C:\a
// becomes "C:\\a".
std::string Quote(const std::string& s)
{
    std::string out = "\"";
    for (char c : s) {
        if (c == '\\' || c == '"')
            out += '\\';
        out += c;
    }
    out += '"';
    return out;
}

// A REG_SZ that can be written as a quoted string: one NUL at its end and no line break.
bool IsPlainString(const RegValue& v)
{
    // Empty data fails here too. The quoted form always reads back with a NUL added, so data
    // without one has to go out as hex to stay the same.
    if (v.type != kRegSz || v.data.empty() || v.data.back() != '\0')
        return false;
    for (size_t i = 0; i + 1 < v.data.size(); ++i) {
        char c = v.data[i];
        if (c == '\0' || c == '\r' || c == '\n')
            return false;
    }
    return true;
}

void AppendValue(std::string& out, const RegValue& v)
{
    // The unnamed value is written as a bare @, which Parse() maps back to an empty name.
    std::string line = v.name.empty() ? std::string("@") : Quote(v.name);
    line += '=';
    if (IsPlainString(v)) {
        out += line + Quote(v.data.substr(0, v.data.size() - 1)) + "\r\n";
        return;
    }
    char buf[32];
    // A DWORD value whose data is not four bytes long falls through to the hex(4) form, which
    // keeps its real length.
    if (v.type == kRegDword && v.data.size() == 4) {
        const unsigned char* d = reinterpret_cast<const unsigned char*>(v.data.data());
        // The data is little-endian whatever the host is: bytes 0a 00 00 00 give dword:0000000a.
        // The top byte is widened before its shift because a byte of 0x80 or more shifted by 24
        // does not fit a signed int.
        unsigned long n = d[0] | (d[1] << 8) | (d[2] << 16) | (static_cast<unsigned long>(d[3]) << 24);
        std::snprintf(buf, sizeof buf, "dword:%08lx", n);
        out += line + buf + "\r\n";
        return;
    }
    if (v.type == kRegBinary)
        line += "hex:";
    else {
        std::snprintf(buf, sizeof buf, "hex(%lx):", static_cast<unsigned long>(v.type));
        line += buf;
    }
    for (size_t i = 0; i < v.data.size(); ++i) {
        // Without the cast a negative char would be sign-extended, and the byte ff would print as
        // ffffffff.
        std::snprintf(buf, sizeof buf, "%02x", static_cast<unsigned char>(v.data[i]));
        std::string piece = buf;
        if (i + 1 < v.data.size())
            piece += ',';
        // Wraps before the piece that would pass the limit. With "Blob"=hex: (11 characters) 22
        // pieces of three reach column 77, and the 23rd starts the next line. The comma stays in
        // front of the backslash, so the joined lines form one unbroken list.
        if (line.size() + piece.size() > kWrapColumn) {
            out += line + "\\\r\n";
            line = "  ";
        }
        line += piece;
    }
    out += line + "\r\n";
}

// The keys in the order of the file: a key, its values, then its subkeys by name. Walked with
// a stack of its own, so a deep tree does not deepen the call stack.
void AppendKeys(std::string& out, const RegNode& root, const std::string& rootName)
{
    struct Step {
        const RegNode* node;
        std::string path;
    };
    std::vector<Step> todo;
    todo.push_back(Step{&root, rootName});
    while (!todo.empty()) {
        // The step is moved out before the pop because the pushes below may reallocate the vector.
        Step step = std::move(todo.back());
        todo.pop_back();
        const RegNode& node = *step.node;
        // The root gets a section just when it has values of its own. Other keys get one even when
        // empty, since the header is all that records that they exist.
        if (&node != &root || !node.Values().empty()) {
            // A key whose values did not change since the last time has its text already: a
            // write costs what it changes, not the whole hive.
            if (!node.SectionText()) {
                std::string text = "\r\n[" + step.path + "]\r\n";
                for (const RegValue& v : node.Values())
                    AppendValue(text, v);
                node.KeepSectionText(std::move(text));
            }
            out += *node.SectionText();
        }
        const auto& subs = node.Subkeys();
        // Pushed in reverse so that the first subkey is popped first, and its whole subtree is
        // written before its next sibling.
        for (auto it = subs.rbegin(); it != subs.rend(); ++it)
            todo.push_back(Step{it->get(), step.path + "\\" + (*it)->Name()});
    }
}

std::string TrimRight(const std::string& s)
{
    size_t end = s.size();
    while (end > 0 && (s[end - 1] == ' ' || s[end - 1] == '\t' || s[end - 1] == '\r'))
        --end;
    return s.substr(0, end);
}

std::string TrimLeft(const std::string& s)
{
    size_t start = 0;
    while (start < s.size() && (s[start] == ' ' || s[start] == '\t'))
        ++start;
    return s.substr(start);
}

bool StartsWith(const std::string& s, size_t pos, const char* prefix)
{
    return s.compare(pos, std::strlen(prefix), prefix) == 0;
}

int HexDigit(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// A quoted string starting at s[pos] == '"'; pos ends after the closing quote.
bool ReadQuoted(const std::string& s, size_t& pos, std::string& out)
{
    out.clear();
    ++pos;
    while (pos < s.size()) {
        char c = s[pos++];
        if (c == '"')
            return true;
        if (c == '\\' && pos < s.size() && (s[pos] == '\\' || s[pos] == '"'))
            c = s[pos++];
        out += c;
    }
    return false;
}

// "xx,xx,..." (spaces and line continuations already joined).
bool ReadHexList(const std::string& s, size_t pos, std::string& out)
{
    out.clear();
    bool expectByte = true;
    for (; pos < s.size(); ++pos) {
        char c = s[pos];
        if (c == ' ' || c == '\t')
            continue;
        if (c == ',') {
            if (expectByte)
                return false;
            expectByte = true;
            continue;
        }
        // A byte needs a separator before it and exactly two digits, so the second digit must
        // still lie within the string.
        if (!expectByte || pos + 1 >= s.size())
            return false;
        int hi = HexDigit(c), lo = HexDigit(s[pos + 1]);
        if (hi < 0 || lo < 0)
            return false;
        out += static_cast<char>(hi << 4 | lo);
        ++pos;
        expectByte = false;
    }
    return out.empty() || !expectByte;
}

// The data part of a value line: "text", dword:n, hex:.., hex(N):..
bool ReadData(const std::string& s, size_t pos, DWORD& type, std::string& data)
{
    if (pos < s.size() && s[pos] == '"') {
        // Anything but blanks after the closing quote makes the whole value unreadable.
        if (!ReadQuoted(s, pos, data) || !TrimLeft(s.substr(pos)).empty())
            return false;
        data += '\0';
        type = kRegSz;
        return true;
    }
    if (StartsWith(s, pos, "dword:")) {
        std::string digits = s.substr(pos + 6);
        // Up to eight digits fit 32 bits; fewer are accepted, so dword:a equals dword:0000000a.
        if (digits.empty() || digits.size() > 8)
            return false;
        unsigned long n = 0;
        for (char c : digits) {
            int d = HexDigit(c);
            if (d < 0)
                return false;
            n = n << 4 | static_cast<unsigned long>(d);
        }
        data.clear();
        // Stores the low byte first, the order AppendValue() reads: 0000000a becomes 0a 00 00 00.
        for (int i = 0; i < 4; ++i)
            data += static_cast<char>((n >> (8 * i)) & 0xff);
        type = kRegDword;
        return true;
    }
    if (StartsWith(s, pos, "hex:")) {
        type = kRegBinary;
        return ReadHexList(s, pos + 4, data);
    }
    if (StartsWith(s, pos, "hex(")) {
        size_t close = s.find("):", pos);
        // Allows one to eight hex digits between the brackets, so the type fits a DWORD. In
        // hex(2): the closing bracket is at pos + 5; the furthest one accepted is at pos + 12.
        if (close == std::string::npos || close == pos + 4 || close > pos + 12)
            return false;
        unsigned long t = 0;
        for (size_t i = pos + 4; i < close; ++i) {
            int d = HexDigit(s[i]);
            if (d < 0)
                return false;
            t = t << 4 | static_cast<unsigned long>(d);
        }
        type = static_cast<DWORD>(t);
        return ReadHexList(s, close + 2, data);
    }
    return false;
}

// Splits the path of a section header; false when it lies under another root.
bool SplitHeader(const std::string& path, const std::string& rootName,
                 std::vector<std::string>& parts)
{
    parts.clear();
    size_t start = 0;
    bool first = true;
    for (;;) {
        size_t bs = path.find('\\', start);
        std::string part = path.substr(start, bs == std::string::npos ? std::string::npos : bs - start);
        // The first component must name this root and is not put in parts, so a header with the
        // root alone gives an empty path. Empty components from doubled backslashes are dropped.
        if (first) {
            if (!RegNode::SameName(part, rootName))
                return false;
            first = false;
        } else if (!part.empty()) {
            parts.push_back(part);
        }
        if (bs == std::string::npos)
            return true;
        start = bs + 1;
    }
}

}  // namespace

void RegFile::Parse(const std::string& text, const std::string& rootName, RegNode& root)
{
    root.Clear();
    RegNode* current = nullptr;
    size_t pos = 0;
    std::vector<std::string> parts;
    while (pos < text.size()) {
        size_t nl = text.find('\n', pos);
        // Trimming on the right also removes the CR, so CRLF and plain LF files read alike.
        std::string line = TrimLeft(TrimRight(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos)));
        pos = nl == std::string::npos ? text.size() : nl + 1;
        if (line.empty() || line[0] == ';')
            continue;
        if (line[0] == '[') {
            // Searches from the right because a key name may itself contain a closing bracket.
            size_t close = line.rfind(']');
            // Reset before the header is checked, so that values under a refused header do not
            // land in the previous key. Headers starting with [- are refused as well.
            current = nullptr;
            if (close == std::string::npos || close < 2 || line[1] == '-')
                continue;
            // A key deeper than a hive holds is skipped with its values.
            if (SplitHeader(line.substr(1, close - 1), rootName, parts) && parts.size() <= RegNode::kMaxDepth)
                current = &root.MakePath(parts);
            continue;
        }
        if (line[0] != '"' && line[0] != '@')
            continue;
        // A hex list may go on over the following lines, each ending in a backslash.
        while (!line.empty() && line.back() == '\\' && pos < text.size()) {
            size_t next = text.find('\n', pos);
            std::string more = TrimLeft(TrimRight(text.substr(pos, next == std::string::npos ? std::string::npos : next - pos)));
            pos = next == std::string::npos ? text.size() : next + 1;
            line.pop_back();
            line += more;
        }
        if (!current)
            continue;
        std::string name;
        size_t at = 0;
        if (line[0] == '@') {
            at = 1;
        } else if (!ReadQuoted(line, at, name)) {
            continue;
        }
        if (at >= line.size() || line[at] != '=')
            continue;
        DWORD type = 0;
        std::string data;
        // The value is set only once its data has been read completely, so a malformed line leaves
        // the key as it was.
        if (ReadData(line, at + 1, type, data))
            current->SetValue(name, type, data);
    }
}

std::string RegFile::Format(const RegNode& root, const std::string& rootName)
{
    std::string out = std::string(kHeader) + "\r\n";
    // Sections begin with their own blank line, so none is added after the header.
    AppendKeys(out, root, rootName);
    out += "\r\n";
    return out;
}

}  // namespace platform::registry
