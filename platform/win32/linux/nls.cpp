// Code pages: Windows-1252 from its own table, other ANSI code pages through
// iconv.
#include "platform/win32/nls.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/machine/machine.h"
#include "platform/support/code_page.h"

namespace {

// Bytes 0x80 to 0x9F of Windows-1252; the five it leaves undefined (0x81,
// 0x8D, 0x8F, 0x90, 0x9D) keep their Latin-1 code points, as Windows does.
constexpr char32_t kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};
constexpr bool Undefined1252(unsigned char b) { return b == 0x81 || b == 0x8D || b == 0x8F || b == 0x90 || b == 0x9D; }

std::string IconvName(UINT codePage) { return "CP" + std::to_string(codePage); }

// The error of a decoding, ERROR_SUCCESS when done: a code page not known
// here, or a byte it leaves undefined where `strict` refuses those.
DWORD Decode(UINT codePage, const unsigned char* in, size_t size, bool strict, std::u32string* out) {
    // Outside 0x80 to 0x9F a byte is its own code point: 0xE9 gives U+00E9, while 0x80 gives
    // U+20AC from the table.
    if (codePage == 1252) {
        for (size_t i = 0; i < size; ++i) {
            unsigned char b = in[i];
            if (strict && Undefined1252(b)) return ERROR_NO_UNICODE_TRANSLATION;
            out->push_back(b >= 0x80 && b < 0xA0 ? kWindows1252High[b - 0x80] : b);
        }
        return ERROR_SUCCESS;
    }
    // MultiByteToWideChar has already replaced CP_ACP, so a zero here came from GetACP itself.
    if (codePage == 0) return ERROR_INVALID_PARAMETER;
    // Naming the byte order keeps iconv from putting a byte order mark before the text.
    iconv_t cd = iconv_open("UTF-32LE", IconvName(codePage).c_str());
    if (cd == reinterpret_cast<iconv_t>(-1)) return ERROR_INVALID_PARAMETER;
    size_t at = 0;
    DWORD result = ERROR_SUCCESS;
    // A pass yields at most 64 characters, as the buffer holds 256 bytes. A full buffer (E2BIG)
    // just leads to another pass, and cd carries any shift state across.
    while (at < size) {
        char buffer[256];
        char* src = reinterpret_cast<char*>(const_cast<unsigned char*>(in + at));
        size_t left = size - at, room = sizeof buffer;
        char* dst = buffer;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // errno is saved at once, before the push_back calls below can change it.
        int error = r == static_cast<size_t>(-1) ? errno : 0;
        // Characters converted before an error are kept. Bytes are joined from the highest down,
        // whatever the host's byte order: AC 20 00 00 gives 0x20AC.
        for (char* p = buffer; p + 4 <= dst; p += 4) {
            char32_t c = 0;
            for (int k = 3; k >= 0; --k) c = c << 8 | static_cast<unsigned char>(p[k]);
            out->push_back(c);
        }
        // iconv lowers left by what it consumed, so after an error this is the index of the
        // offending byte.
        at = size - left;
        if (error == EILSEQ || error == EINVAL) {
            // A byte the code page does not define, or a sequence cut short.
            if (strict) {
                result = ERROR_NO_UNICODE_TRANSLATION;
                break;
            }
            // Stepping over exactly one byte guarantees progress; a lone lead byte 0x81 at the end
            // becomes U+0081 and the loop ends.
            out->push_back(in[at++]);
        } else if (error != 0 && error != E2BIG) {
            result = ERROR_NO_UNICODE_TRANSLATION;
            break;
        }
    }
    iconv_close(cd);
    return result;
}

}  // namespace

UINT GetACP() { return platform::machine::MachineCodePage(); }

BOOL IsValidCodePage(UINT codePage) { return platform::ConvertibleCodePage(codePage) ? TRUE : FALSE; }

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR in, int size, WCHAR* out, int room) {
    if (!in || size == 0 || size < -1 || room < 0 || (room > 0 && !out) || (flags & ~MB_ERR_INVALID_CHARS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (codePage == CP_ACP) codePage = GetACP();
    // With -1 the terminator is converted and counted, so "abc" gives 4; an explicit size adds
    // none.
    size_t bytes = size == -1 ? std::strlen(in) + 1 : static_cast<size_t>(size);
    std::u32string points;
    if (DWORD e = Decode(codePage, reinterpret_cast<const unsigned char*>(in), bytes,
                         (flags & MB_ERR_INVALID_CHARS) != 0, &points);
        e != ERROR_SUCCESS) {
        SetLastError(e);
        return 0;
    }
    std::u16string wide;
    // Points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits give
    // 0xD83D and lower ten bits 0xDE00.
    for (char32_t c : points) {
        if (c >= 0x10000) {
            c -= 0x10000;
            wide.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
            wide.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
        } else {
            wide.push_back(static_cast<char16_t>(c));
        }
    }
    // The count is in UTF-16 units, so a surrogate pair needs room for two.
    if (room == 0) return static_cast<int>(wide.size());
    // Checked before copying, so a buffer that is too small is left untouched.
    if (wide.size() > static_cast<size_t>(room)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, wide.data(), wide.size() * sizeof(WCHAR));
    return static_cast<int>(wide.size());
}
