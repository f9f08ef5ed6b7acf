/*
 * Checks CString on its own, without a window: formatting up to a length bound, null and
 * out-of-range arguments, searching, editing in place and writing through the raw buffer. Each
 * test builds its own strings and shares no state, so the order of the tests does not matter.
 * Out-of-range requests are expected to give empty text, -1 or a shortened part instead of
 * failing.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/afx/afxwin.h"

namespace {

TEST(CStringFormat, ResultOfAnyLengthIsWholeAndExact) {
    CString s;
    s.Format("%s-%05d-%c", "drive", 42, 'A');
    EXPECT_STREQ(s, "drive-00042-A");
    // Longer than any fixed buffer a caller might guess.
    std::string big(10000, 'x');
    s.Format("[%s]", big.c_str());
    EXPECT_EQ(s.GetLength(), 10002);
    EXPECT_EQ(std::string(s), "[" + big + "]");
    s.Format("%5000d", 7);
    EXPECT_EQ(s.GetLength(), 5000);
    EXPECT_EQ(s.Right(1), "7");
}

TEST(CStringFormat, OutputIsCutAtTheBound) {
    CString s;
    // The star takes the width from the arguments, so the bound must also hold for a width that
    // the format text does not show.
    s.Format("%*d", CString::kMaxFormatLength + 100, 1);
    EXPECT_EQ(s.GetLength(), CString::kMaxFormatLength);
    // Widths and precisions beyond the bound are refused before the C library
    // counts through them; so is a format it rejects.
    const char* refused[] = {"%2147483647d", "%.9999999s", "ab%-+08000000d", "%5.2000000f", "ab%"};
    for (const char* format : refused) {
        s = "old";
        std::string f = format;
        s.Format(f.c_str(), 1);
        EXPECT_TRUE(s.IsEmpty()) << format;
    }
    // A large argument is not a width: "%%" gives %, "%d" gives 1048576, and the last "%%" gives
    // %.
    s.Format("%%%d%%", 1048576);
    EXPECT_STREQ(s, "%1048576%");
}

TEST(CStringFormat, FormatMayUseItsOwnText) {
    CString s("Drive %c:");
    // The format is the text being replaced, so it has to be read to its end before s changes.
    s.Format(s, 'B');
    EXPECT_STREQ(s, "Drive B:");
    s.AppendFormat(" %d of %d", 3, 10);
    EXPECT_STREQ(s, "Drive B: 3 of 10");
}

TEST(CString, NullTextIsEmpty) {
    CString a(static_cast<LPCSTR>(nullptr));
    EXPECT_TRUE(a.IsEmpty());
    a = static_cast<LPCSTR>(nullptr);
    EXPECT_STREQ(a, "");
    EXPECT_TRUE(a == "");
    CString b("abc", 10);  // stops at the zero
    EXPECT_STREQ(b, "abc");
}

TEST(CString, PartsStayInsideTheString) {
    CString s("Create &Floppy");
    EXPECT_STREQ(s.Left(6), "Create");
    EXPECT_STREQ(s.Left(100), "Create &Floppy");
    EXPECT_STREQ(s.Left(-1), "");
    EXPECT_STREQ(s.Right(6), "Floppy");
    EXPECT_STREQ(s.Mid(7, 1), "&");
    EXPECT_STREQ(s.Mid(20), "");
    EXPECT_STREQ(s.Mid(7, 100), "&Floppy");
    EXPECT_EQ(s.Find('&'), 7);
    EXPECT_EQ(s.Find("Floppy"), 8);
    EXPECT_EQ(s.Find("Floppy", 9), -1);
    EXPECT_EQ(s.Find('x', -5), -1);
    EXPECT_EQ(s.GetAt(100), '\0');
    EXPECT_EQ(s.ReverseFind('e'), 5);
}

TEST(CString, EditingAndComparison) {
    CString s("  nocd \t");
    s.Trim();
    EXPECT_STREQ(s, "nocd");
    EXPECT_EQ(s.CompareNoCase("NOCD"), 0);
    EXPECT_NE(s.Compare("NOCD"), 0);
    EXPECT_TRUE(s == "nocd");
    EXPECT_TRUE(s != "nocdx");
    s.MakeUpper();
    EXPECT_STREQ(s, "NOCD");
    EXPECT_EQ(s.Replace("O", "0"), 1);
    EXPECT_STREQ(s + "!" + CString('x', 3), "N0CD!xxx");
    s.Insert(1, "--");
    // "N0CD" became "N--0CD" through the insertion; dropping one character at 0 leaves "--0CD".
    s.Delete(0, 1);
    EXPECT_STREQ(s, "--0CD");
}

TEST(CString, BufferRoundTrip) {
    CString s("ab");
    char* p = s.GetBuffer(10);
    // 11 is the ten characters asked of GetBuffer plus the terminating zero.
    std::snprintf(p, 11, "%s", "0123456789");
    s.ReleaseBuffer();
    EXPECT_STREQ(s, "0123456789");
    p = s.GetBuffer(0);
    p[3] = '\0';
    // Without an argument the length is found by looking for the zero, here the one just written
    // at index 3.
    s.ReleaseBuffer();
    EXPECT_EQ(s.GetLength(), 3);
    s.GetBufferSetLength(2);
    s.ReleaseBuffer(1);
    EXPECT_STREQ(s, "0");
}

}  // namespace
