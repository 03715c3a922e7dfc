/*
 * Holds a list of text fragments and tells whether a given text contains one of them, ignoring
 * case. The constructor loads the list from the spool folder, and SaveList writes the count and
 * then the entries in the order LoadList reads them.
 */
#include "kelvo/transfer/addresslist.h"

#include "kelvo/core/archive.h"
#include "kelvo/core/init.h"
#include "platform/common/root.h"

#include <wx/log.h>
#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <cctype>
#include <sys/stat.h>

namespace {

std::string Lower(std::string text)
{
    // The cast is needed because tolower is undefined for negative character values.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

}  // namespace

CAddressList::CAddressList()
{
    LoadList();
}

std::string CAddressList::GetListPath()
{
    return CInit::GetSpoolDir() + "/tarpofilt.dat";
}

bool CAddressList::LoadList()
{
    std::string path = GetListPath();
    struct stat st;
    if (stat(path.c_str(), &st) != 0)
        return false;
    wxLogNull quiet;  // a damaged list is not worth a message on every mail
    wxFileInputStream in(wxString::From8BitData(path.c_str()));
    if (!in.IsOk())
        return false;
    // Reached only once the file is open, so a missing or unreadable file leaves the present
    // entries alone.
    m_entries.clear();
    wxArchive ar(in, 0, wxEmptyString);
    int count = 0;
    if (!ar.ReadInt(count))
        return false;
    // If the data ends before the count is reached, the entries read so far are kept.
    for (int i = 0; i < count; ++i) {
        std::string entry;
        if (ar.Eof() || !ar.ReadString(entry))
            break;
        m_entries.push_back(entry);
    }
    return ar.IsOk();
}

bool CAddressList::SaveList() const
{
    // The list is built in memory first, so a failed write leaves the stored file untouched.
    wxMemoryOutputStream out;
    {
        wxArchive ar(out, 1, wxEmptyString);
        bool ok = ar.WriteInt(static_cast<int>(m_entries.size()));
        for (const std::string& entry : m_entries)
            ok = ok && ar.WriteString(entry);
        if (!ok)
            return false;
    }
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return platform::WriteFileAtomic(GetListPath(), bytes, 0644);
}

bool CAddressList::IsAddressListed(const std::string& text) const
{
    std::string lowered = Lower(text);
    for (const std::string& entry : m_entries)
        if (lowered.find(Lower(entry)) != std::string::npos)
            return true;
    return false;
}
