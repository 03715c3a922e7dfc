/*
 * Converts between code-page bytes and Unicode with one table for both directions. Only bytes 0x80
 * to 0x9F need it; the rest have the same number on both sides. Each byte gives one character, and
 * each character of the wxString gives one byte.
 */
#include "platform/mfc/codepage.h"

namespace {

// Code-page 1252 bytes 0x80-0x9F; 0 where the code page has no character (those bytes keep
// their own value, as the system's conversion maps them).
const wchar_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

}  // namespace

wxString AfxFromCp1252(const std::string& bytes)
{
    std::wstring out;
    out.reserve(bytes.size());
    // The loop variable is unsigned so that bytes from 0x80 up compare as 128 to 255 and index the
    // table correctly: 0x80 reads entry 0, 0x20AC.
    for (unsigned char c : bytes)
        out += (c >= 0x80 && c < 0xA0) ? kHigh[c - 0x80] : static_cast<wchar_t>(c);
    return wxString(out);
}

wxString AfxFromCp1252(const char* bytes)
{
    // A null pointer gives an empty text.
    return AfxFromCp1252(std::string(bytes ? bytes : ""));
}

std::string AfxToCp1252(const wxString& text)
{
    std::string out;
    out.reserve(text.length());
    for (wxUniChar ch : text) {
        wxUint32 u = ch.GetValue();
        char c = '?';
        if (u < 0x80 || (u >= 0xA0 && u < 0x100)) {
            c = static_cast<char>(u);
        } else {
            // Searches the table backwards: 0x201A is entry 2 and becomes byte 0x82. No match
            // leaves the '?'.
            for (int i = 0; i < 32; ++i)
                if (static_cast<wxUint32>(kHigh[i]) == u) {
                    c = static_cast<char>(0x80 + i);
                    break;
                }
        }
        out += c;
    }
    return out;
}
