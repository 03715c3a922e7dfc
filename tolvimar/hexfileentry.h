// An entry of the application's HEX file list: the path of a file to program.
#pragma once

#include <string>

class CHexFileEntry {
public:
    explicit CHexFileEntry(const std::string& path) : m_path(path) {}
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};
