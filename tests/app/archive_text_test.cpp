// Formats from the archive: applied only with the conversions the program
// passes, otherwise shown as they are; list entries cut at 19 characters;
// banners that do not fit their entry are left out.
#include <gtest/gtest.h>

#include <cctype>
#include <cstring>

#include "app/archive_text.h"
#include "app/install_dlg.h"
#include "archive/resources.h"
#include "tests/app/app_fixture.h"

namespace {

struct TakesCase {
    const char* format;
    const char* conversions;
    bool takes;
};

class FormatTakesTest : public ::testing::TestWithParam<TakesCase> {};

TEST_P(FormatTakesTest, MatchesOnlyTheConversionsPassed) {
    const TakesCase& c = GetParam();
    EXPECT_EQ(FormatTakes(c.format, c.conversions), c.takes) << '"' << c.format << "\" for \"" << c.conversions << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FormatTakesTest,
    ::testing::Values(
        TakesCase{"Drive %c:", "c", true}, TakesCase{"%-3c|", "c", true}, TakesCase{"100%% in %c", "c", true},
        TakesCase{"%d/%d", "dd", true}, TakesCase{"%i of %05d", "dd", true}, TakesCase{"%+3.2d %-d", "dd", true},
        TakesCase{"%s\n\n%c", "sc", true}, TakesCase{"%.10s %c", "sc", true}, TakesCase{"plain", "", true},
        // Too few, too many, another order, another conversion.
        TakesCase{"Drive", "c", false}, TakesCase{"%c%c", "c", false}, TakesCase{"%c %s", "sc", false},
        TakesCase{"Drive %s:", "c", false}, TakesCase{"%d", "dd", false}, TakesCase{"%x/%d", "dd", false},
        // Conversions that read other arguments or write memory.
        TakesCase{"%n%c", "c", false}, TakesCase{"%*c", "c", false}, TakesCase{"%.*s %c", "sc", false},
        TakesCase{"%1$c", "c", false}, TakesCase{"%lc", "c", false}, TakesCase{"%ld/%d", "dd", false},
        TakesCase{"%hhd/%d", "dd", false}, TakesCase{"%s %s", "sc", false},
        // Flags and precisions without a defined meaning, huge widths, a
        // format that ends in "%".
        TakesCase{"%#c", "c", false}, TakesCase{"%05c", "c", false}, TakesCase{"%.2c", "c", false},
        TakesCase{"%#d/%d", "dd", false}, TakesCase{"%1000c", "c", false}, TakesCase{"%d/%.1000d", "dd", false},
        TakesCase{"%c %", "c", false}, TakesCase{"%", "", false}),
    // The format spelled in letters ("%" as "pct"), numbered to stay unique.
    [](const ::testing::TestParamInfo<TakesCase>& info) {
        std::string name = std::to_string(info.index) + "_";
        for (const char* p = info.param.format; *p; ++p)
            name += *p == '%' ? std::string("pct") : std::isalnum(static_cast<unsigned char>(*p)) ? std::string(1, *p) : "_";
        return name;
    });

TEST(FormatArchiveText, FormatsOrShowsTheTextAsItIs) {
    char entry[20];
    FormatArchiveText(entry, sizeof entry, "Drive %c:", "c", 'B');
    EXPECT_STREQ(entry, "Drive B:");
    // A format that takes other arguments is shown, not applied.
    FormatArchiveText(entry, sizeof entry, "%s%s%n", "c", 'B');
    EXPECT_STREQ(entry, "%s%s%n");
    EXPECT_STREQ(FormatArchiveText("%s Floppy %c", "sc", "Done.", 'A'), "Done. Floppy A");
    EXPECT_STREQ(FormatArchiveText("%s %d", "sc", "Done.", 'A'), "%s %d");
    EXPECT_STREQ(FormatArchiveText("%3d/%-3d|", "dd", 4, 7), "  4/7  |");
}

TEST(FormatArchiveText, ListEntriesAreCutAtNineteenCharacters) {
    struct Case {
        const char* format;
        const char* entry;
    } cases[] = {
        {"Floppy drive %c: (3.5 inch, 1.44 MB)", "Floppy drive A: (3."},
        {"%50c", "                   "},
        {"A text of more than nineteen characters %d", "A text of more than"},
    };
    for (const Case& c : cases) {
        char entry[21];
        std::memset(entry, 0x77, sizeof entry);
        FormatArchiveText(entry, 20, c.format, "c", 'A');
        EXPECT_STREQ(entry, c.entry) << c.format;
        EXPECT_EQ(entry[20], 0x77) << "written beyond the buffer";
    }
}

// --- the banner --------------------------------------------------------------

using testing_support::Bytes;

class BannerTest : public ::testing::Test {
protected:
    HBITMAP Load(const Bytes& bmp) {
        testing_support::ArchiveBuilder().Add(1000, std::string("Title")).Add(kBannerPicture, bmp).WriteTo(dir / "b.dat");
        testing_support::OpenedArchive opened(dir / "b.dat");
        HBITMAP bitmap = LoadArchiveBitmap(archiveHandle, kBannerPicture);
        EXPECT_EQ(archiveStatus, 0);
        return bitmap;
    }
    static void Put32(Bytes& b, size_t at, uint32_t v) {
        for (size_t i = 0; i < 4; ++i) b.at(at + i) = static_cast<uint8_t>(v >> (8 * i));
    }
    testing_support::TempDir dir;
};

TEST_F(BannerTest, ABmpFileBecomesTheBitmapItDescribes) {
    HBITMAP bitmap = Load(app_testing::BannerBmp());
    ASSERT_NE(bitmap, nullptr);
    int w = 0, h = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(bitmap, &w, &h, &pixels));
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    // Top row red, bottom row blue.
    EXPECT_EQ(pixels[0], 0xFF0000u);
    EXPECT_EQ(pixels[4], 0x0000FFu);
}

TEST_F(BannerTest, ABannerThatDoesNotFitItsEntryIsLeftOut) {
    Bytes good = app_testing::BannerBmp();
    Bytes bitsBeyond = good;
    Put32(bitsBeyond, 10, 60);  // the last rows would lie beyond the entry
    Bytes offsetBeyond = good;
    Put32(offsetBeyond, 10, 0xFFFFFFF0u);
    Bytes shortRows = Bytes(good.begin(), good.end() - 1);
    Bytes tall = good;
    Put32(tall, 22, 2000);  // 2,000 rows of 12 bytes in a 78-byte entry
    Bytes colours = good;
    colours[28] = 8;  // 8 bits: a colour table of 256 entries that is not there
    Bytes noInfo = Bytes(good.begin(), good.begin() + 40);
    const std::pair<const char*, Bytes> cases[] = {{"bits beyond", bitsBeyond}, {"offset beyond", offsetBeyond},
                                                   {"short rows", shortRows},    {"tall", tall},
                                                   {"colour table", colours},   {"no info header", noInfo}};
    for (const auto& [name, bmp] : cases) EXPECT_EQ(Load(bmp), nullptr) << name;
    // A missing picture, too.
    testing_support::ArchiveBuilder().Add(1000, std::string("Title")).WriteTo(dir / "none.dat");
    testing_support::OpenedArchive opened(dir / "none.dat");
    EXPECT_EQ(LoadArchiveBitmap(archiveHandle, kBannerPicture), nullptr);
    EXPECT_EQ(archiveStatus, 0);
}

}  // namespace
