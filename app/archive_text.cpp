/*
 * Checks a printf format against the conversions the caller expects before any argument is read
 * through it. FormatTakes walks both strings side by side, and both FormatArchiveText overloads
 * ask it first. When it refuses, they use the format's text unexpanded, so no conversion is ever
 * applied to an argument of another kind.
 */
#include "app/archive_text.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads up to three digits at *p; false for more.
bool ReadNumber(const char*& p) {
    // No digits at all also passes, since width and precision are optional; p ends on the first
    // non-digit.
    int digits = 0;
    while (IsDigit(*p)) {
        ++p;
        if (++digits > 3) return false;
    }
    return true;
}

void CopyCut(char* buffer, size_t size, const char* text) {
    if (size == 0) return;
    size_t n = std::strlen(text);
    if (n >= size) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
}

}  // namespace

bool FormatTakes(const char* format, const char* conversions) {
    if (!format || !conversions) return false;
    const char* want = conversions;
    for (const char* p = format; *p; ++p) {
        if (*p != '%') continue;
        ++p;
        if (*p == '%') continue;
        bool zero = false, alternate = false;
        // strchr also finds the terminating null, so *p is tested first; otherwise a format ending
        // in "%" would be read past its end.
        for (; *p && std::strchr("-+ #0", *p); ++p) {
            if (*p == '0') zero = true;
            if (*p == '#') alternate = true;
        }
        if (!ReadNumber(p)) return false;
        bool precision = false;
        if (*p == '.') {
            ++p;
            precision = true;
            if (!ReadNumber(p)) return false;
        }
        char c = *p == 'i' ? 'd' : *p;
        // Once the expected letters are used up, *want is null and a surplus conversion fails
        // here: "%d %d" against "d" stops at the second.
        if (c == '\0' || c != *want) return false;
        // '#' is defined for none of these, '0' only for integers, a
        // precision not for characters.
        if (alternate || (zero && c != 'd') || (precision && c == 'c')) return false;
        ++want;
    }
    // Letters left over mean the format uses fewer arguments than the caller passes.
    return *want == '\0';
}

void FormatArchiveText(char* buffer, size_t size, const char* format, const char* conversions, ...) {
    if (size == 0) return;
    if (!FormatTakes(format, conversions)) return CopyCut(buffer, size, format ? format : "");
    va_list args;
    va_start(args, conversions);
    int n = std::vsnprintf(buffer, size, format, args);
    va_end(args);
    // After an error the buffer's contents are not dependable, so it becomes an empty string.
    if (n < 0) buffer[0] = '\0';
}

CString FormatArchiveText(const char* format, const char* conversions, ...) {
    if (!FormatTakes(format, conversions)) return CString(format);
    CString out;
    va_list args;
    va_start(args, conversions);
    out.FormatV(format, args);
    va_end(args);
    return out;
}
