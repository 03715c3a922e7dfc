/*
 * Normalizes folder paths and compares jobs over all their fields.
 */
#include "kelvo/core/filetransferaccount.h"

std::string CFileTransferAccount::FolderPath(const std::string& path)
{
    std::string p = path;
    // "/in//" becomes "/in" and "///" becomes "/"; an empty path stays empty.
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    return p;
}

bool CFileTransferAccount::operator==(const CFileTransferAccount& o) const
{
    return m_name == o.m_name && m_folder == o.m_folder && m_mask == o.m_mask && m_address == o.m_address &&
           m_subject == o.m_subject && m_direction == o.m_direction && m_immediate == o.m_immediate &&
           m_archive == o.m_archive && m_archiveFolder == o.m_archiveFolder;
}
