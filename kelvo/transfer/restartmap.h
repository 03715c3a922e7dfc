// The restart map "client.x.map": for every entry of the upload batch, the full path of the
// local file it came from, so that a batch the gateway confirms (perhaps only in a later
// session) removes exactly the files it carried. A serializer stream with the empty header and
// version 1: 'l' the number of entries, then 's' key and 's' value for each, in the map's own
// order. Keys are entry names as the batch writes them; names and paths are bytes (Latin-1 in
// the wxString map).
#pragma once

#include "kelvo/core/stringhashmap.h"

#include <string>

class CRestartMap {
public:
    // Empties the map, then reads the file. False when the file is missing or cannot be opened,
    // or does not start as a map (no serializer start, no entry count). A map cut short keeps
    // the pairs read before the cut.
    static bool Load(CStringHashMap& map, const std::string& path);

    // Writes the map through a temporary file in the same folder and a rename, so a crash
    // leaves the old map or the new one. False when it cannot be written.
    static bool Save(const CStringHashMap& map, const std::string& path);
};
