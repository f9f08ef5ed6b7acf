// The ANSI code page: Windows-1252 by its own table, other code pages through
// iconv, bytes a code page leaves undefined as their Latin-1 code points.
#include <string>

#include "platform/win32/nls.h"
#include "tests/support/support.h"

namespace {

// Asks for the length first, then converts into a buffer of just that size. The byte count is
// passed instead of -1, so no terminator is counted. A refused conversion gives an empty string.
std::u16string Wide(UINT codePage, const std::string& bytes, DWORD flags = 0) {
    int n = MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    std::u16string out(static_cast<size_t>(n), u'\0');
    if (n > 0) {
        EXPECT_EQ(MultiByteToWideChar(codePage, flags, bytes.data(), static_cast<int>(bytes.size()), out.data(), n), n);
    }
    return out;
}

// `bytes` ends at its first zero byte, so a case cannot contain one.
struct Case {
    UINT codePage;
    const char* bytes;
    const char16_t* text;
};

TEST(CodePage, DecodesAsWindowsDoes) {
    const Case cases[] = {
        {1252, "Bereit f\xFCr Laufwerk A: \x96 \x80", u"Bereit für Laufwerk A: – €"},
        {1252, "\x91quoted\x92 \x93twice\x94 \x85 \x99", u"‘quoted’ “twice” … ™"},
        // The five bytes 1252 leaves undefined.
        {1252, "\x81\x8D\x8F\x90\x9D", u"\u0081\u008D\u008F\u0090\u009D"},
        {1252, "\x9F\xA0\xFF", u"\u0178\u00A0\u00FF"},
        {1250, "\x8A\xE8\xF8", u"Ščř"},
        {1251, "\xCF\xF0\xE8", u"При"},
        // Shift JIS: two bytes, one character; a byte 1250 leaves undefined.
        {932, "\x93\xFA\x96\x7B", u"日本"},
        {1250, "a\x98z", u"a\u0098z"},
    };
    for (const Case& c : cases) EXPECT_EQ(Wide(c.codePage, c.bytes), std::u16string(c.text)) << c.codePage << " " << c.bytes;
}

TEST(CodePage, ATextLongerThanOneConversionStepIsDecodedWhole) {
    // The one byte outside ASCII stands last, at position 300, so a text cut short or joined
    // wrongly between steps shows in the length or the last character.
    const std::string bytes = std::string(299, 'a') + "\xE8";
    const std::u16string text = Wide(1250, bytes);
    EXPECT_EQ(text, std::u16string(299, u'a') + u"\u010D");
}

TEST(CodePage, KnowsWhatIconvKnowsAndRefusesTheRest) {
    EXPECT_TRUE(IsValidCodePage(1252));
    EXPECT_TRUE(IsValidCodePage(1250));
    EXPECT_TRUE(IsValidCodePage(437));
    // Windows takes 0 as CP_ACP, the default code page; here it is not a valid number.
    EXPECT_FALSE(IsValidCodePage(0));
    EXPECT_FALSE(IsValidCodePage(4711));
    const char text[] = "x";
    // Cleared first, so that the error checked below must come from this call.
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(4711, 0, text, -1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(CodePage, CountsTheTerminatorAndRefusesAShortBuffer) {
    const char text[] = "\x80uro";
    // Four characters and the terminator, which counts because the length is -1.
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, nullptr, 0), 5);
    WCHAR out[5] = {};
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, out, 5), 5);
    EXPECT_EQ(std::u16string(out), u"€uro");
    // Two places for five characters: the call must fail and leave the first one as it was.
    WCHAR small[2] = {u'a', u'b'};
    SetLastError(0);
    EXPECT_EQ(MultiByteToWideChar(1252, 0, text, -1, small, 2), 0);
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small[0], u'a');
    SetLastError(0);
    // Without the flag this byte becomes U+0081; with it the conversion is refused.
    EXPECT_EQ(MultiByteToWideChar(1252, MB_ERR_INVALID_CHARS, "\x81", 1, nullptr, 0), 0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
}

}  // namespace
