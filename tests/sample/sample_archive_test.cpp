// The bundled install.dat as the program reads it: each text carries exactly
// the printf conversions its caller passes, the drive list entry fits its
// buffer, and the entries have the shapes the floppy and CD code rely on.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "archive/resources.h"
#include "tests/support/support.h"

using namespace testing_support;

namespace {

// The conversions of a printf format, one letter each: "sc" for "%s, %c".
// "%%" gives '%', and a '*' width or precision gives '*' (it takes an argument).
std::string Conversions(const std::string& format) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') continue;
        ++i;
        while (i < format.size() && std::strchr("-+ #0'", format[i])) ++i;
        auto number = [&] {
            if (i < format.size() && format[i] == '*') {
                out += '*';
                ++i;
            }
            while (i < format.size() && format[i] >= '0' && format[i] <= '9') ++i;
        };
        number();
        if (i < format.size() && format[i] == '.') {
            ++i;
            number();
        }
        while (i < format.size() && std::strchr("hljztL", format[i])) ++i;
        out += i < format.size() ? format[i] : '?';
    }
    return out;
}

TEST(FormatConversions, AreReadAsPrintfReadsThem) {
    EXPECT_EQ(Conversions("Drive %c:"), "c");
    EXPECT_EQ(Conversions("%s\n\n%-3c"), "sc");
    EXPECT_EQ(Conversions("%5.2d of %ld"), "dd");
    EXPECT_EQ(Conversions("100%% sure"), "%");
    EXPECT_EQ(Conversions("%*d"), "*d");
    EXPECT_EQ(Conversions("ends in %"), "?");
    EXPECT_EQ(Conversions("plain"), "");
}

// The texts that are formats, with the arguments their callers pass.
const std::map<ResourceId, std::string> kFormats = {
    {1010, "c"},   // idle status line: first floppy drive letter
    {1016, "d"     // floppy progress: block number, block count
           "d"},
    {1023, "sc"},  // floppy success: text 1040, floppy drive letter
    {1032, "sc"},  // CD success: text 1040, floppy drive letter
    {1037, "c"},   // drive list entry: drive letter
};

class SampleArchive : public ::testing::Test {
protected:
    std::string Text(ResourceId id) {
        char* text = GetArchiveText(archiveHandle, id);
        std::string s = text ? text : "";
        std::free(text);
        return s;
    }
    std::optional<Bytes> Entry(ResourceId id) {
        uint16_t count = 0;
        ArchiveEntry* directory = ReadArchiveDirectory(archiveHandle, &count);
        uint32_t size = 0;
        uint8_t* data = ReadArchiveEntry(archiveHandle, id, directory, &size);
        std::optional<Bytes> result;
        if (TakeArchiveStatus() == ArchiveOk) result = Bytes(data, data + size);
        std::free(data);
        std::free(directory);
        return result;
    }

    OpenedArchive archive{SAMPLE_ARCHIVE};
};

TEST_F(SampleArchive, EveryTextCarriesExactlyTheConversionsItsCallerPasses) {
    int texts = 0;
    for (int id = 0; id < 65536; ++id) {
        if (KindOfResource(static_cast<ResourceId>(id)) != ResourceKind::Text) continue;
        std::string text = Text(static_cast<ResourceId>(id));
        if (id < kCdNameBase) {
            EXPECT_FALSE(text.empty()) << "text " << id << " is missing";
            EXPECT_EQ(text.find('\0'), std::string::npos);
            EXPECT_TRUE(text.empty() || text.back() != '\n') << "text " << id;
            ++texts;
        }
        auto format = kFormats.find(static_cast<ResourceId>(id));
        EXPECT_EQ(Conversions(text), format == kFormats.end() ? "" : format->second)
            << "text " << id << ": \"" << text << "\"";
    }
    EXPECT_GT(texts, 40);
}

TEST_F(SampleArchive, DriveListEntryFitsItsTwentyByteBuffer) {
    std::string format = Text(1037);
    ASSERT_EQ(Conversions(format), "c") << format;
    // '@' is the letter shown when no floppy drive was found.
    for (char letter = '@'; letter <= 'Z'; ++letter) {
        char entry[64];
        int length = std::snprintf(entry, sizeof entry, format.c_str(), letter);
        EXPECT_GE(length, 1);
        EXPECT_LE(length, 19) << entry;
        EXPECT_NE(std::strchr(entry, letter), nullptr) << entry;
    }
}

TEST_F(SampleArchive, FloppyFilesFillTheirLastSectorOnlyPartly) {
    auto base = Entry(kBaseFloppyImage), kernelMap = Entry(kKernelMapFile), readme = Entry(kReadmeFile);
    ASSERT_TRUE(base && kernelMap && readme);
    EXPECT_EQ(base->size() % 512, 0u);
    EXPECT_GT(base->size(), 33u * 512 + 300 * 1024) << "the system area and a kernel of some hundreds of KB";
    EXPECT_NE(kernelMap->size() % 512, 0u);
    EXPECT_NE(readme->size() % 512, 0u);
    EXPECT_GT(kernelMap->size(), 2 * 512u);
    EXPECT_GT(readme->size(), 512u);
    size_t sectors = base->size() / 512 + (kernelMap->size() + 511) / 512 + (readme->size() + 511) / 512;
    EXPECT_LT(sectors, 2880u);
    EXPECT_GE(sectors, 20u * 36) << "the floppy job writes at least 20 cylinders";
}

TEST_F(SampleArchive, CdFilesRangeFromEmptyToSeveralSectors) {
    std::set<std::string> names;
    std::set<size_t> sizes;
    int k = 0;
    for (; k < kCdMaxFiles; ++k) {
        std::string name = Text(static_cast<ResourceId>(kCdNameBase + k));
        if (name.empty()) break;
        // The older recording path stages each file as a compound-file stream
        // named as the file: at most 31 characters.
        EXPECT_LE(name.size(), 31u) << name;
        EXPECT_TRUE(names.insert(name).second) << "two files named " << name;
        auto contents = Entry(static_cast<ResourceId>(kCdContentsBase + k));
        ASSERT_TRUE(contents) << "no contents for " << name;
        sizes.insert(contents->size());
    }
    EXPECT_GE(k, 3);
    EXPECT_FALSE(Entry(static_cast<ResourceId>(kCdContentsBase + k))) << "contents without a name";
    EXPECT_TRUE(sizes.count(0)) << "an empty file";
    EXPECT_TRUE(sizes.count(2048)) << "a file of exactly one sector";
    EXPECT_GT(*sizes.rbegin(), 2 * 2048u) << "a file of several sectors";
}

uint32_t Le(const Bytes& b, size_t at, int width) {
    uint32_t v = 0;
    for (int i = width - 1; i >= 0; --i) v = v << 8 | b.at(at + i);
    return v;
}

TEST_F(SampleArchive, BannerIsAnUncompressedBottomUpBmpThatFillsTheBannerArea) {
    auto bmp = Entry(kBannerPicture);
    ASSERT_TRUE(bmp);
    ASSERT_GE(bmp->size(), 54u);
    const uint32_t width = 330, height = 92, stride = (width * 3 + 3) / 4 * 4;
    EXPECT_EQ((*bmp)[0], 'B');
    EXPECT_EQ((*bmp)[1], 'M');
    EXPECT_EQ(Le(*bmp, 2, 4), bmp->size());        // bfSize
    EXPECT_EQ(Le(*bmp, 10, 4), 54u);               // bfOffBits: no colour table
    EXPECT_EQ(Le(*bmp, 14, 4), 40u);               // BITMAPINFOHEADER
    EXPECT_EQ(Le(*bmp, 18, 4), width);
    EXPECT_EQ(Le(*bmp, 22, 4), height);            // positive: bottom-up
    EXPECT_EQ(Le(*bmp, 26, 2), 1u);                // planes
    EXPECT_EQ(Le(*bmp, 28, 2), 24u);               // bits per pixel
    EXPECT_EQ(Le(*bmp, 30, 4), 0u);                // BI_RGB
    EXPECT_EQ(bmp->size(), 54 + stride * height);
    std::set<uint32_t> colours;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; x += 7) colours.insert(Le(*bmp, 54 + y * stride + 3 * x, 3));
    EXPECT_GT(colours.size(), 50u) << "a picture, not a flat fill";
}

}  // namespace
