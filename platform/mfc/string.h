// CString: an 8-bit string of the programs' code-page 1252 bytes. Any byte, NUL included,
// may be held; the C-string view ends at the first NUL as the programs expect.
//
// A CString is a class object: pass it to Format and the other printf-style calls as
// (LPCTSTR)s or s.GetString(), never as itself (the compiler refuses the latter).
#pragma once

#include "platform/mfc/afxtypes.h"

#include <cstdarg>
#include <string>

class CString {
public:
    CString() = default;
    CString(const char* s) : m_s(s ? s : "") {}
    CString(const char* s, int length) : m_s(s ? std::string(s, length > 0 ? length : 0) : "") {}
    CString(char c, int repeat = 1) : m_s(repeat > 0 ? repeat : 0, c) {}
    CString(const std::string& s) : m_s(s) {}

    int GetLength() const { return static_cast<int>(m_s.size()); }
    bool IsEmpty() const { return m_s.empty(); }
    void Empty() { m_s.clear(); }
    const char* GetString() const { return m_s.c_str(); }
    operator LPCTSTR() const { return m_s.c_str(); }
    const std::string& str() const { return m_s; }

    // Index out of range throws std::out_of_range.
    char GetAt(int i) const;
    void SetAt(int i, char c);
    char operator[](int i) const { return GetAt(i); }

    CString& operator=(const char* s);
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    CString& operator+=(const char* s) { if (s) m_s += s; return *this; }
    CString& operator+=(char c) { m_s += c; return *this; }
    friend CString operator+(const CString& a, const CString& b) { return CString(a.m_s + b.m_s); }
    friend CString operator+(const CString& a, const char* b) { return CString(a.m_s + (b ? b : "")); }
    friend CString operator+(const char* a, const CString& b) { return CString((a ? a : "") + b.m_s); }
    friend CString operator+(const CString& a, char b) { return CString(a.m_s + b); }
    friend bool operator==(const CString& a, const CString& b) { return a.m_s == b.m_s; }
    friend bool operator==(const CString& a, const char* b) { return a.m_s == (b ? b : ""); }
    friend bool operator==(const char* a, const CString& b) { return b == a; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, const char* b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.m_s < b.m_s; }

    int Compare(const char* s) const;
    // Without regard to case of the ASCII letters.
    int CompareNoCase(const char* s) const;

    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    CString Left(int count) const;
    CString Right(int count) const;
    CString SpanIncluding(const char* set) const;
    CString SpanExcluding(const char* set) const;

    // -1 when not found.
    int Find(char c, int start = 0) const;
    int Find(const char* s, int start = 0) const;
    int ReverseFind(char c) const;
    int FindOneOf(const char* set) const;

    CString& MakeUpper();
    CString& MakeLower();
    CString& MakeReverse();
    CString& TrimLeft(const char* set = " \t\r\n");
    CString& TrimRight(const char* set = " \t\r\n");
    CString& Trim(const char* set = " \t\r\n") { TrimRight(set); return TrimLeft(set); }
    int Replace(const char* from, const char* to);
    int Replace(char from, char to);
    int Remove(char c);
    int Insert(int index, const char* s);
    int Delete(int index, int count = 1);

    void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void AppendFormat(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(const char* format, va_list args);

    // Loads string id of the program's string table; false (and empty) when it has none.
    bool LoadString(UINT id);

    // Direct writing: GetBuffer gives room for at least minLength bytes and a NUL;
    // ReleaseBuffer(-1) takes the text up to the first NUL, ReleaseBuffer(n) n bytes.
    char* GetBuffer(int minLength = 0);
    char* GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

private:
    std::string m_s;
};
