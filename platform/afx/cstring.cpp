/*
 * Implements CString on top of one std::string, s_. Positions and counts from callers are mostly
 * clamped into the text rather than rejected, and null text mostly counts as empty. Several
 * methods copy their argument or build the result aside, because the argument may point into the
 * string being changed. GetBuffer and GetBufferSetLength expose the storage for direct writing,
 * and ReleaseBuffer must follow to set the length again. Format and AppendFormat both go through
 * FormatV, which bounds the size of the result.
 */
#include "platform/afx/afxstr.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// A position clamped into [0, length].
size_t Clamp(int index, size_t length) {
    // Negatives go first: cast to size_t, -1 would become a huge number and clamp to the end
    // instead of the start.
    if (index < 0) return 0;
    return std::min(static_cast<size_t>(index), length);
}

// isspace is undefined for negative values, which a plain char above 127 may be, hence the cast.
bool IsSpace(char ch) { return std::isspace(static_cast<unsigned char>(ch)) != 0; }

// True when a width or precision written in the format exceeds the bound:
// the C library would count through all of it before the result is cut.
bool HugeField(const char* format) {
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        while (*p && std::strchr("-+ #0'", *p)) ++p;
        // Round 0 reads the width, round 1 the precision: in "%8.3f" it reads 8, steps over the
        // dot, then reads 3. Without a dot there is no second round.
        for (int part = 0; part < 2; ++part) {
            long long value = 0;
            while (*p >= '0' && *p <= '9') {
                value = value * 10 + (*p - '0');
                // Tested after each digit, so value cannot overflow however long the number is.
                if (value > CString::kMaxFormatLength) return true;
                ++p;
            }
            if (part == 0 && *p == '*') ++p;
            if (part == 0 && *p == '.') ++p;
            else if (part == 0) break;
        }
        if (!*p) break;
    }
    return false;
}

}  // namespace

CString::CString(LPCSTR text, int length) {
    // The length is an upper limit; a zero byte ends the text sooner, so "ab" with length 10 gives
    // "ab".
    if (text && length > 0) s_.assign(text, strnlen(text, static_cast<size_t>(length)));
}

CString::CString(char ch, int repeat) {
    if (repeat > 0) s_.assign(static_cast<size_t>(repeat), ch);
}

CString& CString::operator=(LPCSTR text) {
    // The text may point into this string.
    std::string copy(text ? text : "");
    s_.swap(copy);
    return *this;
}

char CString::GetAt(int index) const {
    // The position just past the last character also yields zero.
    if (index < 0 || static_cast<size_t>(index) >= s_.size()) return '\0';
    return s_[static_cast<size_t>(index)];
}

CString& CString::operator+=(const CString& other) {
    s_ += other.s_;
    return *this;
}

CString& CString::operator+=(LPCSTR text) {
    // The temporary keeps the text intact should it lie in s_, whose storage the append may move.
    if (text) s_ += std::string(text);
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString r(a);
    r += b;
    return r;
}

CString operator+(const CString& a, LPCSTR b) {
    CString r(a);
    r += b;
    return r;
}

int CString::Compare(LPCSTR text) const { return std::strcmp(s_.c_str(), text ? text : ""); }

int CString::CompareNoCase(LPCSTR text) const { return strcasecmp(s_.c_str(), text ? text : ""); }

CString CString::Left(int count) const { return CString(s_.substr(0, Clamp(count, s_.size())).c_str()); }

CString CString::Right(int count) const {
    size_t n = Clamp(count, s_.size());
    return CString(s_.substr(s_.size() - n).c_str());
}

CString CString::Mid(int first) const { return CString(s_.substr(Clamp(first, s_.size())).c_str()); }

CString CString::Mid(int first, int count) const {
    size_t start = Clamp(first, s_.size());
    // start never exceeds the size, so the subtraction cannot wrap. Mid(2, 10) of "abcd" gives
    // "cd".
    return CString(s_.substr(start, Clamp(count, s_.size() - start)).c_str());
}

int CString::Find(char ch, int start) const {
    // A negative start searches from the beginning here, while the substring overload returns -1
    // for it.
    if (start < 0) start = 0;
    size_t at = s_.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(LPCSTR sub, int start) const {
    if (!sub || start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
    size_t at = s_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    size_t at = s_.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString& CString::MakeUpper() {
    for (char& c : s_) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return *this;
}

CString& CString::Trim() { return TrimRight().TrimLeft(); }

CString& CString::TrimLeft() {
    s_.erase(s_.begin(), std::find_if_not(s_.begin(), s_.end(), IsSpace));
    return *this;
}

CString& CString::TrimRight() {
    // base() of the reverse iterator is the position just after the last non-space character. For
    // text of spaces alone that is the beginning, and everything goes.
    s_.erase(std::find_if_not(s_.rbegin(), s_.rend(), IsSpace).base(), s_.end());
    return *this;
}

int CString::Replace(LPCSTR oldText, LPCSTR newText) {
    if (!oldText || !*oldText) return 0;
    std::string from(oldText), to(newText ? newText : "");
    int count = 0;
    // The search resumes behind the inserted text, so replacing "a" by "aa" ends: "aa" becomes
    // "aaaa" with a count of 2.
    for (size_t at = s_.find(from); at != std::string::npos; at = s_.find(from, at + to.size())) {
        s_.replace(at, from.size(), to);
        ++count;
    }
    return count;
}

int CString::Insert(int index, LPCSTR text) {
    if (text) s_.insert(Clamp(index, s_.size()), text);
    return GetLength();
}

int CString::Delete(int index, int count) {
    size_t start = Clamp(index, s_.size());
    s_.erase(start, Clamp(count, s_.size() - start));
    return GetLength();
}

LPSTR CString::GetBuffer(int minLength) {
    size_t keep = s_.size();
    // Existing text is kept and the rest padded with zeros. The string stays at this size until
    // ReleaseBuffer.
    if (minLength > 0 && static_cast<size_t>(minLength) > keep) s_.resize(static_cast<size_t>(minLength), '\0');
    return s_.data();
}

LPSTR CString::GetBufferSetLength(int length) {
    s_.resize(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    return s_.data();
}

void CString::ReleaseBuffer(int newLength) {
    // The buffer is s_.size() characters plus the string's own zero.
    size_t end = newLength < 0 ? strnlen(s_.c_str(), s_.size()) : Clamp(newLength, s_.size());
    s_.resize(end);
}

void CString::FormatV(LPCSTR format, va_list args) {
    // The format may point into this string: build the result aside.
    std::string out;
    // A null format or an oversized field leaves the string empty, not unchanged.
    if (format && !HugeField(format)) {
        va_list probe;
        // The measuring call uses up its argument list, and args is still needed for the real one.
        va_copy(probe, args);
        int needed = std::vsnprintf(nullptr, 0, format, probe);
        va_end(probe);
        // needed < 0: a format the C library refused; the result stays empty.
        if (needed > 0) {
            size_t length = static_cast<size_t>(std::min(needed, kMaxFormatLength));
            // One extra byte holds the terminating zero and is cut off afterwards: "%d" with 42
            // needs 2, gets 3 and ends at 2.
            out.assign(length + 1, '\0');
            std::vsnprintf(out.data(), out.size(), format, args);
            out.resize(length);
        }
    }
    s_.swap(out);
}

void CString::Format(LPCSTR format, ...) {
    va_list args;
    va_start(args, format);
    FormatV(format, args);
    va_end(args);
}

void CString::AppendFormat(LPCSTR format, ...) {
    CString tail;
    va_list args;
    va_start(args, format);
    tail.FormatV(format, args);
    va_end(args);
    // Appended only after formatting, so arguments may point into this string.
    s_ += tail.s_;
}
