// CStringHashMap: the program's string-to-string hash map (the GUI library's string hash map).
#ifndef KELVO_CORE_STRINGHASHMAP_H
#define KELVO_CORE_STRINGHASHMAP_H

#include <wx/hashmap.h>
#include <wx/string.h>

WX_DECLARE_STRING_HASH_MAP(wxString, CStringHashMap);

#endif
