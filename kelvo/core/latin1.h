// Bytes in a wxString: every byte is one character of the same code (Latin-1), both ways, so
// no byte is lost. A character above 0xFF, which no byte gives, becomes '?'.
#ifndef KELVO_CORE_LATIN1_H
#define KELVO_CORE_LATIN1_H

#include <wx/string.h>

#include <string>

inline wxString FromLatin1(const std::string& bytes)
{
    return wxString::From8BitData(bytes.data(), bytes.size());
}

inline std::string ToLatin1(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxString::const_iterator it = text.begin(); it != text.end(); ++it) {
        wxUint32 ch = static_cast<wxUint32>((*it).GetValue());
        out.push_back(ch < 0x100 ? static_cast<char>(ch) : '?');
    }
    return out;
}

#endif
