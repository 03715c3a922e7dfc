// Reads header fields out of a stored mail file. A file that cannot be opened, or a field
// that is not there, gives the empty string.
#pragma once

#include <string>
#include <vector>

class CMailTools {
public:
    virtual ~CMailTools() = default;

    // The value of the first line that holds the name (written as given, all in lower case or
    // all in upper case; the whole file is searched), with its continuation lines appended
    // without separator, leading white space and every copy of the name removed. name
    // includes its colon and blank, as in "Subject: ".
    std::string GetHeaderField(const std::string& name, const std::string& path) const;

    std::string GetSubject(const std::string& path) const { return GetHeaderField("Subject: ", path); }
    std::string GetTo(const std::string& path) const { return GetHeaderField("To: ", path); }
    std::string GetDate(const std::string& path) const { return GetHeaderField("Date: ", path); }
    std::string GetFrom(const std::string& path) const { return GetHeaderField("From: ", path); }

    // The text of the file's last "Content-Type:" header with its continuation lines joined
    // by line feeds. The boundary is taken from a continuation line that mentions it (between
    // its first double quote and its last character); boundary is left alone when none does.
    std::string GetBoundary(const std::string& path, std::string& boundary) const;

    // The file's lines; a line ends at a line feed, a carriage return and line feed, or a
    // carriage return. False when the file cannot be opened.
    static bool ReadLines(const std::string& path, std::vector<std::string>& lines);
};
