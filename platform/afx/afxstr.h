// CString: the class library's ANSI string. Pass it to printf-style
// functions as (LPCSTR)s or s.GetString().
#pragma once

#include <cstdarg>
#include <string>

#include "platform/win32/base.h"

class CString {
public:
    // Longest result of Format; longer output is cut there.
    static constexpr int kMaxFormatLength = 1 << 20;

    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    CString(LPCSTR text) : s_(text ? text : "") {}  // NOLINT: implicit like the library's
    CString(LPCSTR text, int length);
    explicit CString(char ch, int repeat = 1);
    ~CString() = default;

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCSTR text);

    operator LPCSTR() const { return s_.c_str(); }  // NOLINT: implicit like the library's
    LPCSTR GetString() const { return s_.c_str(); }
    int GetLength() const { return static_cast<int>(s_.size()); }
    bool IsEmpty() const { return s_.empty(); }
    void Empty() { s_.clear(); }
    char GetAt(int index) const;
    char operator[](int index) const { return GetAt(index); }

    CString& operator+=(const CString& other);
    CString& operator+=(LPCSTR text);
    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);

    int Compare(LPCSTR text) const;
    int CompareNoCase(LPCSTR text) const;
    friend bool operator==(const CString& a, const CString& b) { return a.s_ == b.s_; }
    friend bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
    friend bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
    friend bool operator!=(const CString& a, const CString& b) { return !(a == b); }
    friend bool operator!=(const CString& a, LPCSTR b) { return !(a == b); }
    friend bool operator!=(LPCSTR a, const CString& b) { return !(a == b); }
    friend bool operator<(const CString& a, const CString& b) { return a.s_ < b.s_; }

    CString Left(int count) const;
    CString Right(int count) const;
    CString Mid(int first) const;
    CString Mid(int first, int count) const;
    int Find(char ch, int start = 0) const;
    int Find(LPCSTR sub, int start = 0) const;
    int ReverseFind(char ch) const;
    CString& MakeUpper();
    CString& Trim();
    CString& TrimLeft();
    CString& TrimRight();
    int Replace(LPCSTR oldText, LPCSTR newText);
    int Insert(int index, LPCSTR text);
    int Delete(int index, int count = 1);

    // A writable buffer of at least `minLength` characters plus the zero;
    // ReleaseBuffer ends the string at the zero (or at `newLength`).
    LPSTR GetBuffer(int minLength);
    LPSTR GetBuffer() { return GetBuffer(0); }
    LPSTR GetBufferSetLength(int length);
    void ReleaseBuffer(int newLength = -1);

    // printf-style; the result is never longer than kMaxFormatLength. A
    // format the C library rejects, or one that writes a width or precision
    // above kMaxFormatLength, leaves the string empty.
    void Format(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));
    void FormatV(LPCSTR format, va_list args);
    void AppendFormat(LPCSTR format, ...) __attribute__((format(printf, 2, 3)));

private:
    std::string s_;
};
