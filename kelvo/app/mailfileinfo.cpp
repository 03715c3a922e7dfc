/*
 * Fills one listing record from a mail file's parsed header and its size on disk, passing the path
 * and the header values through Latin-1 conversions.
 */
#include "kelvo/app/mailfileinfo.h"

#include "kelvo/core/latin1.h"
#include "kelvo/engine/mailheader.h"

#include <sys/stat.h>

CMailFileInfo::CMailFileInfo() = default;

CMailFileInfo::~CMailFileInfo() = default;

CMailFileInfo CMailFileInfo::Read(const wxString& path)
{
    CMailFileInfo info;
    std::string file = ToLatin1(path);
    CMailHeader header;
    struct stat st {};
    if (!header.Read(file) || ::stat(file.c_str(), &st) != 0)
        return info;
    info.m_size = wxString::Format("%ld", long(st.st_size));
    info.m_date = FromLatin1(header.Field("Date: "));
    info.m_from = FromLatin1(header.Field("From: "));
    info.m_subject = FromLatin1(header.Field("Subject: "));
    info.m_to = FromLatin1(header.Field("To: "));
    // Keeps the caller's string, not the Latin-1 form used to open the file.
    info.m_path = path;
    return info;
}
