// CMailFileInfo: what the mailbox viewer lists of one mail file: its size, the four header
// values it shows, and the file's path. CMailFileInfoArray owns the records of one listing.
#pragma once

#include <wx/string.h>

#include <memory>
#include <vector>

class CMailFileInfo {
public:
    CMailFileInfo();
    virtual ~CMailFileInfo();

    // Reads the file's size and header; all six texts stay empty when it cannot be opened.
    // The header is read once, up to its end, whatever the size of the message.
    static CMailFileInfo Read(const wxString& path);

    wxString m_size;  // bytes, "%ld"
    wxString m_from;
    wxString m_to;
    wxString m_date;
    wxString m_subject;
    wxString m_path;
};

typedef std::vector<std::unique_ptr<CMailFileInfo>> CMailFileInfoArray;
