/*
 * Splits a command line in one pass over its characters, and joins parameters by adding just the
 * quotes and backslashes that the split takes away again. ParseParam keeps the first parameter
 * that is not a flag as the file name.
 */
#include "platform/mfc/commandlineinfo.h"

std::vector<std::string> AfxSplitCommandLine(const char* line)
{
    std::vector<std::string> out;
    if (!line)
        return out;
    const char* p = line;
    for (;;) {
        while (*p == ' ' || *p == '\t')
            ++p;
        if (!*p)
            break;
        std::string param;
        bool quoted = false;
        // A blank ends the parameter only outside quotes; an unclosed quote runs to the end of the
        // line.
        while (*p && (quoted || (*p != ' ' && *p != '\t'))) {
            if (*p == '\\') {
                // The whole run is counted first, because its meaning depends on whether a double
                // quote follows.
                size_t n = 0;
                while (*p == '\\') {
                    ++n;
                    ++p;
                }
                if (*p == '"') {
                    param.append(n / 2, '\\');
                    // Three backslashes and a quote give one backslash and a literal quote. After
                    // an even run the quote is left for the next turn, which opens or closes the
                    // quoted part.
                    if (n % 2) {
                        param += '"';
                        ++p;
                    }
                } else {
                    param.append(n, '\\');
                }
            } else if (*p == '"') {
                if (quoted && p[1] == '"') {
                    param += '"';
                    p += 2;
                } else {
                    quoted = !quoted;
                    ++p;
                }
            } else {
                param += *p++;
            }
        }
        // A bare pair of quotes arrives here as an empty parameter and is kept.
        out.push_back(param);
    }
    return out;
}

std::string AfxJoinCommandLine(const std::vector<std::string>& params)
{
    std::string line;
    for (const std::string& param : params) {
        if (!line.empty())
            line += ' ';
        if (!param.empty() && param.find_first_of(" \t\"") == std::string::npos) {
            line += param;
            continue;
        }
        line += '"';
        // Backslashes are held back until the next character shows whether they must be doubled:
        // two before a quote become five, two before a letter stay two.
        size_t backslashes = 0;
        for (char c : param) {
            if (c == '\\') {
                ++backslashes;
                continue;
            }
            if (c == '"')
                line.append(backslashes * 2 + 1, '\\');
            else
                line.append(backslashes, '\\');
            backslashes = 0;
            line += c;
        }
        // Those at the end stand before the closing quote, so they are doubled to keep it from
        // becoming literal.
        line.append(backslashes * 2, '\\');
        line += '"';
    }
    return line;
}

void CCommandLineInfo::ParseParam(const char* param, BOOL flag, BOOL)
{
    if (!flag && m_strFileName.IsEmpty())
        m_strFileName = param;
}
