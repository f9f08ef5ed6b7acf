// Bitmaps from DIBs, checked against ImageMagick's reading of the same files.
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/afx/wingdi.h"
#include "tests/support/support.h"

namespace {

using testing_support::Bytes;

struct BmpCase {
    const char* name;
    const char* options;  // ImageMagick options before the output file
    const char* format;
    int bitCount;
    int tolerance;  // per colour channel
};

class DibFromImageMagick : public ::testing::TestWithParam<BmpCase> {};

TEST_P(DibFromImageMagick, PixelsMatch) {
    REQUIRE_PROGRAM("convert");
    const BmpCase& c = GetParam();
    testing_support::TempDir dir;
    std::string bmp = dir / "image.bmp";
    std::string rgb = dir / "image.rgb";
    auto made = testing_support::RunShell("convert -size 33x17 -seed 3 plasma: " + std::string(c.options) + " " +
                                          c.format + ":" + testing_support::Quote(bmp) + " && convert " +
                                          testing_support::Quote(bmp) + " -depth 8 rgb:" + testing_support::Quote(rgb));
    ASSERT_EQ(made.exitCode, 0) << made.err;
    Bytes file = testing_support::ReadFileBytes(bmp);
    Bytes expected = testing_support::ReadFileBytes(rgb);
    ASSERT_GT(file.size(), 54u);
    BITMAPFILEHEADER fileHeader;
    std::memcpy(&fileHeader, file.data(), sizeof fileHeader);
    // The info header at byte 14 is handed on in place, as the program does.
    auto* info = reinterpret_cast<const BITMAPINFO*>(file.data() + sizeof fileHeader);
    BITMAPINFOHEADER header;
    std::memcpy(&header, file.data() + sizeof fileHeader, sizeof header);
    ASSERT_EQ(header.biBitCount, c.bitCount);
    // The file's own layout agrees with the sizes the layer computes.
    EXPECT_EQ(platform::DibInfoSize(header), fileHeader.bfOffBits - sizeof fileHeader);
    EXPECT_EQ(platform::DibBitsSize(header), file.size() - fileHeader.bfOffBits);

    HDC screen = GetDC(nullptr);
    HBITMAP bitmap = CreateDIBitmap(screen, reinterpret_cast<const BITMAPINFOHEADER*>(info), CBM_INIT, file.data() + fileHeader.bfOffBits, info,
                                    DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    ASSERT_NE(bitmap, nullptr);
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(bitmap, &width, &height, &pixels));
    ASSERT_EQ(width, 33);
    ASSERT_EQ(height, 17);
    ASSERT_EQ(expected.size(), pixels.size() * 3);
    int wrong = 0;
    for (size_t i = 0; i < pixels.size(); ++i) {
        int channels[3] = {static_cast<int>(pixels[i] >> 16 & 0xFF), static_cast<int>(pixels[i] >> 8 & 0xFF),
                           static_cast<int>(pixels[i] & 0xFF)};
        for (int k = 0; k < 3; ++k)
            if (std::abs(channels[k] - expected[3 * i + k]) > c.tolerance) ++wrong;
    }
    EXPECT_EQ(wrong, 0);
    BITMAP described{};
    EXPECT_EQ(GetObjectA(bitmap, sizeof described, &described), static_cast<int>(sizeof described));
    EXPECT_EQ(described.bmWidth, 33);
    EXPECT_TRUE(DeleteObject(bitmap));
    EXPECT_FALSE(platform::BitmapPixels(bitmap, nullptr, nullptr, nullptr));
}

INSTANTIATE_TEST_SUITE_P(Formats, DibFromImageMagick,
                         ::testing::Values(BmpCase{"rgb24", "-type truecolor", "BMP3", 24, 0},
                                           BmpCase{"palette8", "-type palette -colors 200 -compress none", "BMP3", 8, 0},
                                           BmpCase{"runlength8", "-type palette -colors 200 -compress rle", "BMP3", 8, 0},
                                           BmpCase{"palette4", "-type palette -colors 12", "BMP3", 4, 0},
                                           BmpCase{"bilevel1", "-type bilevel", "BMP3", 1, 0},
                                           BmpCase{"rgb565", "-define bmp:subtype=RGB565", "BMP", 16, 1},
                                           BmpCase{"rgb555", "-define bmp:subtype=RGB555", "BMP", 16, 1},
                                           BmpCase{"argb32", "-alpha on", "BMP", 32, 0}),
                         [](const ::testing::TestParamInfo<BmpCase>& info) { return std::string(info.param.name); });

BITMAPINFOHEADER Header(LONG width, LONG height, WORD bits, DWORD compression = BI_RGB) {
    BITMAPINFOHEADER h{};
    h.biSize = sizeof h;
    h.biWidth = width;
    h.biHeight = height;
    h.biPlanes = 1;
    h.biBitCount = bits;
    h.biCompression = compression;
    return h;
}

TEST(CreateDIBitmap, NegativeHeightIsTopDown) {
    BITMAPINFO info{};
    info.bmiHeader = Header(1, -2, 24);
    const uint8_t bits[8] = {0, 0, 0xFF, 0, /* second row */ 0xFF, 0, 0, 0};
    HBITMAP b = CreateDIBitmap(GetDC(nullptr), &info.bmiHeader, CBM_INIT, bits, &info, DIB_RGB_COLORS);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(b, nullptr, nullptr, &pixels));
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0xFF0000, 0x0000FF}));
}

TEST(CreateDIBitmap, WithoutInitTheBitmapIsBlack) {
    BITMAPINFOHEADER h = Header(3, 2, 24);
    HBITMAP b = CreateDIBitmap(GetDC(nullptr), &h, 0, nullptr, nullptr, DIB_RGB_COLORS);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(b, nullptr, nullptr, &pixels));
    EXPECT_EQ(pixels, std::vector<uint32_t>(6, 0));
}

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// A header of the largest size taken, in a process that cannot hold its
// pixels: the call fails as Windows fails it, and the program goes on. (The
// sanitizers' allocators report such a request themselves.)
[[noreturn]] void MakeHugeBitmapWithLittleMemory() {
    const rlim_t bytes = rlim_t{256} << 20;
    rlimit limit{bytes, bytes};
    setrlimit(RLIMIT_AS, &limit);
    BITMAPINFOHEADER h = Header(16384, 16384, 24);
    HBITMAP b = CreateDIBitmap(GetDC(nullptr), &h, 0, nullptr, nullptr, DIB_RGB_COLORS);
    std::exit(b == nullptr && GetLastError() == ERROR_NOT_ENOUGH_MEMORY ? 0 : 1);
}

TEST(CreateDIBitmapDeathTest, PixelsBeyondMemoryFailTheCall) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(MakeHugeBitmapWithLittleMemory(), ::testing::ExitedWithCode(0), "");
}
#endif

// Headers that would make the reader run past any buffer or allocate without
// bound are refused before a pixel is read.
TEST(CreateDIBitmap, RefusesHeadersItCannotRead) {
    struct Bad {
        const char* name;
        BITMAPINFOHEADER header;
    };
    BITMAPINFOHEADER shortHeader = Header(2, 2, 24);
    shortHeader.biSize = 12;
    BITMAPINFOHEADER manyColours = Header(2, 2, 8);
    manyColours.biClrUsed = 257;
    BITMAPINFOHEADER masksPastHeader = Header(2, 1, 16, BI_BITFIELDS);
    masksPastHeader.biSize = 46;  // longer than 40, too short for the masks at 40
    BITMAPINFOHEADER twoPlanes = Header(2, 2, 24);
    twoPlanes.biPlanes = 2;
    const Bad cases[] = {
        {"zero width", Header(0, 2, 24)},
        {"negative width", Header(-2, 2, 24)},
        {"zero height", Header(2, 0, 24)},
        {"too wide", Header(16385, 1, 24)},
        {"too high", Header(1, -16385, 24)},
        {"odd depth", Header(2, 2, 7)},
        {"run-length without size", Header(2, 2, 8, BI_RLE8)},
        {"run-length of 24 bits", Header(2, 2, 24, BI_RLE8)},
        {"bit fields at 24 bits", Header(2, 2, 24, BI_BITFIELDS)},
        {"short header", shortHeader},
        {"colour table too long", manyColours},
        {"two planes", twoPlanes},
        {"bit fields past a longer header", masksPastHeader},
    };
    const uint8_t bits[64] = {};
    for (const Bad& c : cases) {
        BITMAPINFO info{};
        info.bmiHeader = c.header;
        EXPECT_EQ(CreateDIBitmap(GetDC(nullptr), &c.header, CBM_INIT, bits, &info, DIB_RGB_COLORS), nullptr) << c.name;
        EXPECT_EQ(platform::DibBitsSize(c.header), 0u) << c.name;
    }
    EXPECT_EQ(CreateDIBitmap(GetDC(nullptr), nullptr, 0, nullptr, nullptr, DIB_RGB_COLORS), nullptr);
}

// Run-length data that ends early, skips past the edge or claims more
// pixels than the row has stays inside the bitmap and the data.
TEST(CreateDIBitmap, RunLengthDataStaysInside) {
    BITMAPINFO info[2] = {};  // room for a colour table of 2
    info[0].bmiHeader = Header(3, 2, 8, BI_RLE8);
    info[0].bmiHeader.biClrUsed = 2;
    RGBQUAD* colours = info[0].bmiColors;
    colours[0] = RGBQUAD{0, 0, 0, 0};
    colours[1] = RGBQUAD{0xFF, 0xFF, 0xFF, 0};
    // 5 white pixels in a row of 3, a delta far past its end, the end of
    // the line, then 7 pixels stored as they are of which only 2 bytes are there.
    const uint8_t data[] = {5, 1, 0, 2, 200, 0, 0, 0, 0, 7, 1, 1};
    info[0].bmiHeader.biSizeImage = sizeof data;
    HBITMAP b = CreateDIBitmap(GetDC(nullptr), &info[0].bmiHeader, CBM_INIT, data, &info[0], DIB_RGB_COLORS);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(b, nullptr, nullptr, &pixels));
    // The bottom row (last in top-down order) is white; the rest stays black.
    EXPECT_EQ(pixels, (std::vector<uint32_t>{0, 0, 0, 0xFFFFFF, 0xFFFFFF, 0xFFFFFF}));
    EXPECT_EQ(platform::DibBitsSize(info[0].bmiHeader), sizeof data);
}

// Each colour mask is one run of bits: any other is refused, since its
// field would scale past 8 bits into the other colours.
TEST(CreateDIBitmap, BitFieldMasksAreOneRunOfBits) {
    struct Case {
        uint32_t red;
        bool made;
    };
    for (Case c : {Case{0xF800, true}, Case{0xF880, false}, Case{0x003A, false}, Case{0, true}}) {
        uint8_t info[sizeof(BITMAPINFOHEADER) + 12] = {};
        BITMAPINFOHEADER h = Header(2, 1, 16, BI_BITFIELDS);
        const uint32_t masks[3] = {c.red, 0x07E0, 0x001F};
        std::memcpy(info, &h, sizeof h);
        std::memcpy(info + sizeof h, masks, sizeof masks);
        const uint8_t bits[4] = {0x00, 0xF8, 0xFF, 0xFF};
        HBITMAP b = CreateDIBitmap(GetDC(nullptr), &h, CBM_INIT, bits, reinterpret_cast<BITMAPINFO*>(info),
                                   DIB_RGB_COLORS);
        EXPECT_EQ(b != nullptr, c.made) << std::hex << c.red;
        std::vector<uint32_t> pixels;
        if (b && platform::BitmapPixels(b, nullptr, nullptr, &pixels)) {
            EXPECT_EQ(pixels, (std::vector<uint32_t>{c.red ? 0xFF0000u : 0, c.red ? 0xFFFFFFu : 0x00FFFF}));
        }
        DeleteObject(b);
    }
}

TEST(CreateDIBitmap, RowsArePaddedToFourBytes) {
    EXPECT_EQ(platform::DibBitsSize(Header(3, 2, 24)), 24u);  // 9 bytes per row, padded to 12
    EXPECT_EQ(platform::DibBitsSize(Header(33, 1, 1)), 8u);
    EXPECT_EQ(platform::DibBitsSize(Header(5, -3, 4)), 12u);
    EXPECT_EQ(platform::DibInfoSize(Header(5, 3, 4)), 40u + 16 * 4);
    BITMAPINFOHEADER fewColours = Header(5, 3, 8);
    fewColours.biClrUsed = 3;
    EXPECT_EQ(platform::DibInfoSize(fewColours), 40u + 3 * 4);
    EXPECT_EQ(platform::DibInfoSize(Header(5, 3, 16, BI_BITFIELDS)), 40u + 12);
}

}  // namespace
