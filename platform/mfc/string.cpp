/*
 * Implements the string operations over a single std::string, counting lengths and positions in
 * bytes as int. Searches turn npos into -1, and the editing calls change the string in place.
 * Direct writing goes in pairs: GetBuffer lengthens the string, so GetLength is meaningful again
 * only after ReleaseBuffer has cut it back.
 */
#include "platform/mfc/string.h"

#include "platform/mfc/resources.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace {

// Maps a to z alone, whatever the locale, so a code-page 1252 letter such as 0xE9 passes
// unchanged.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

char CString::GetAt(int i) const
{
    if (i < 0 || i >= GetLength())
        throw std::out_of_range("CString index " + std::to_string(i) + " outside \"" + m_s + "\"");
    return m_s[i];
}

void CString::SetAt(int i, char c)
{
    // Called only for its range check, which throws before anything is written.
    GetAt(i);
    m_s[i] = c;
}

CString& CString::operator=(const char* s)
{
    m_s = s ? s : "";
    return *this;
}

int CString::Compare(const char* s) const
{
    int r = std::strcmp(m_s.c_str(), s ? s : "");
    return r < 0 ? -1 : r > 0 ? 1 : 0;
}

int CString::CompareNoCase(const char* s) const
{
    const char* a = m_s.c_str();
    const char* b = s ? s : "";
    for (;; ++a, ++b) {
        // Compared as unsigned, so bytes from 0x80 up sort after the ASCII letters even where char
        // is signed.
        unsigned char ca = static_cast<unsigned char>(Lower(*a));
        unsigned char cb = static_cast<unsigned char>(Lower(*b));
        if (ca != cb)
            return ca < cb ? -1 : 1;
        if (!ca)
            return 0;
    }
}

CString CString::Mid(int first) const
{
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const
{
    if (first < 0)
        first = 0;
    if (count < 0)
        count = 0;
    // substr throws when first lies beyond the end, hence the early return. A count that is too
    // large needs no check, as substr cuts it: "abc".Mid(1, 9) is "bc".
    if (first >= GetLength())
        return CString();
    return CString(m_s.substr(first, count));
}

CString CString::Left(int count) const
{
    return Mid(0, count);
}

CString CString::Right(int count) const
{
    if (count <= 0)
        return CString();
    // Beyond the length, size() - count would wrap round to a huge offset.
    if (count >= GetLength())
        return *this;
    return CString(m_s.substr(m_s.size() - count));
}

CString CString::SpanIncluding(const char* set) const
{
    return Left(static_cast<int>(std::strspn(m_s.c_str(), set)));
}

CString CString::SpanExcluding(const char* set) const
{
    return Left(static_cast<int>(std::strcspn(m_s.c_str(), set)));
}

int CString::Find(char c, int start) const
{
    if (start < 0 || start >= GetLength())
        return -1;
    size_t p = m_s.find(c, start);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* s, int start) const
{
    // Unlike the search for a character, start may equal the length, where an empty string is
    // still found: Find("", 3) in "abc" gives 3.
    if (start < 0 || start > GetLength())
        return -1;
    size_t p = m_s.find(s ? s : "", start);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::ReverseFind(char c) const
{
    size_t p = m_s.rfind(c);
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::FindOneOf(const char* set) const
{
    size_t p = m_s.find_first_of(set ? set : "");
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString& CString::MakeUpper()
{
    std::transform(m_s.begin(), m_s.end(), m_s.begin(), Upper);
    return *this;
}

CString& CString::MakeLower()
{
    std::transform(m_s.begin(), m_s.end(), m_s.begin(), Lower);
    return *this;
}

CString& CString::MakeReverse()
{
    std::reverse(m_s.begin(), m_s.end());
    return *this;
}

CString& CString::TrimLeft(const char* set)
{
    // When every byte is in set the search gives npos, and erase then removes the whole string.
    m_s.erase(0, m_s.find_first_not_of(set));
    return *this;
}

CString& CString::TrimRight(const char* set)
{
    size_t p = m_s.find_last_not_of(set);
    m_s.erase(p == std::string::npos ? 0 : p + 1);
    return *this;
}

int CString::Replace(const char* from, const char* to)
{
    std::string f = from ? from : "";
    std::string t = to ? to : "";
    // An empty string matches at every position, so the loop below would not end.
    if (f.empty())
        return 0;
    int n = 0;
    // The search resumes behind the inserted text, so replacing "a" by "aa" ends and counts each
    // original match once.
    for (size_t p = m_s.find(f); p != std::string::npos; p = m_s.find(f, p + t.size())) {
        m_s.replace(p, f.size(), t);
        ++n;
    }
    return n;
}

int CString::Replace(char from, char to)
{
    int n = 0;
    for (char& c : m_s)
        if (c == from) {
            c = to;
            ++n;
        }
    return n;
}

int CString::Remove(char c)
{
    size_t before = m_s.size();
    m_s.erase(std::remove(m_s.begin(), m_s.end(), c), m_s.end());
    return static_cast<int>(before - m_s.size());
}

int CString::Insert(int index, const char* s)
{
    index = std::clamp(index, 0, GetLength());
    m_s.insert(index, s ? s : "");
    return GetLength();
}

int CString::Delete(int index, int count)
{
    if (index >= 0 && index < GetLength() && count > 0)
        m_s.erase(index, count);
    return GetLength();
}

void CString::FormatV(const char* format, va_list args)
{
    va_list copy;
    // The measuring pass uses up its argument list, so it works on a copy and leaves args for the
    // writing pass.
    va_copy(copy, args);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
        m_s.clear();
        return;
    }
    // One byte more for the NUL that vsnprintf writes; the resize below drops it again.
    std::string out(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(&out[0], out.size(), format, args);
    out.resize(n);
    // m_s is replaced only after formatting, so an argument may point into this string's own text.
    m_s.swap(out);
}

void CString::Format(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(const char* format, ...)
{
    // Formatted apart and appended last, so arguments pointing into m_s stay valid.
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    m_s += tail.m_s;
}

bool CString::LoadString(UINT id)
{
    const char* text = AfxFindString(id);
    m_s = text ? text : "";
    return text != nullptr;
}

char* CString::GetBuffer(int minLength)
{
    size_t want = std::max<size_t>(m_s.size(), minLength > 0 ? minLength : 0);
    // The added byte keeps room for a NUL after want bytes: GetBuffer(64) on "old" makes m_s 65
    // bytes long until it is released.
    m_s.resize(want + 1, '\0');
    return &m_s[0];
}

char* CString::GetBufferSetLength(int length)
{
    m_s.resize(length > 0 ? length : 0);
    return GetBuffer(length);
}

void CString::ReleaseBuffer(int newLength)
{
    // A negative length means up to the first NUL; any other is capped, so releasing never
    // lengthens the string.
    if (newLength < 0)
        m_s.resize(std::strlen(m_s.c_str()));
    else
        m_s.resize(std::min<size_t>(newLength, m_s.size()));
}
