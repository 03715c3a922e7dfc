// The command line: split into parameters as the Windows run-time splits it, and handed one
// by one to a CCommandLineInfo, flags (a leading '/' or '-') without their sign.
#pragma once

#include "platform/mfc/string.h"

#include <string>
#include <vector>

// Splits a command line (without the program name) into parameters:
// - blanks and tabs separate parameters outside double quotes;
// - a double quote starts or ends a quoted part; inside one, two double quotes give one;
// - 2n backslashes before a double quote give n backslashes and the quote does its work,
//   2n+1 give n backslashes and a literal double quote; other backslashes are literal.
std::vector<std::string> AfxSplitCommandLine(const char* commandLine);

// Joins parameters into one command line that AfxSplitCommandLine splits back into them.
std::string AfxJoinCommandLine(const std::vector<std::string>& params);

class CCommandLineInfo {
public:
    virtual ~CCommandLineInfo() = default;
    // One parameter: flag is true when it began with '/' or '-' (param is then the rest),
    // last is true for the last parameter of the line.
    virtual void ParseParam(const char* param, BOOL flag, BOOL last);

    CString m_strFileName;  // the first parameter that is not a flag
};
