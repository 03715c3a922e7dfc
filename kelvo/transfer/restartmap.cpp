/*
 * Reads and writes the map in one layout, a count followed by key and value strings, so Load and
 * Save have to change together.
 */
#include "kelvo/transfer/restartmap.h"

#include "kelvo/core/archive.h"
#include "platform/common/root.h"

#include <wx/mstream.h>
#include <wx/wfstream.h>

#include <sys/stat.h>

bool CRestartMap::Load(CStringHashMap& map, const std::string& path)
{
    map.clear();
    // Besides a missing file this turns away a folder, which opening for reading alone might let
    // through.
    struct stat st;
    if (stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    wxFileInputStream in(wxString::From8BitData(path.c_str()));
    if (!in.IsOk())
        return false;
    wxArchive ar(in, 0, wxEmptyString);
    wxUint32 count = 0;
    if (!ar.IsOk() || !ar.ReadUint32(count))
        return false;
    for (wxUint32 i = 0; i < count; ++i) {
        wxString key, value;
        if (!ar.ReadString(key) || !ar.ReadString(value))
            break;
        // A key whose value was cut off never gets here, so no half pair enters the map.
        map[key] = value;
    }
    return true;
}

bool CRestartMap::Save(const CStringHashMap& map, const std::string& path)
{
    wxMemoryOutputStream out;
    {
        wxArchive ar(out, 1, wxEmptyString);
        bool ok = ar.WriteUint32(static_cast<wxUint32>(map.size()));
        for (CStringHashMap::const_iterator it = map.begin(); ok && it != map.end(); ++it)
            ok = ar.WriteString(it->first) && ar.WriteString(it->second);
        if (!ok)
            return false;
    }
    // Never empty, since the header and count come before the pairs, even for an empty map.
    std::string bytes(out.GetLength(), '\0');
    out.CopyTo(&bytes[0], bytes.size());
    return platform::WriteFileAtomic(path, bytes, 0644);
}
