// BlockHasData and the count of cylinder blocks a floppy job writes.
#include "floppy/floppy_blocks.h"
#include "tests/floppy/floppy_test_support.h"

using namespace testing_support;
using namespace floppy_testing;

namespace {

// Checks how a floppy image is judged in cylinder blocks of 18432 bytes, which is 36 sectors of
// 512. BlockHasData tells whether a block holds anything but the fill byte 0xF6, and
// CountDataBlocks how many blocks from the start must be written to include the last one with
// data. Both get buffers made by hand. CountWriteBlocks takes no buffer: it composes the image
// from the open archive, so those tests steer the count through the sizes of the files in it.
constexpr size_t kBlock = 18432;

struct WordsCase {
    const char* name;
    size_t size;
    std::vector<std::pair<size_t, uint8_t>> bytes;  // changes to an all-0xF6 block
    // The length in bytes handed to BlockHasData, which may be less than the buffer's size.
    DWORD length;
    bool hasData;
};

class BlockHasDataTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(BlockHasDataTest, LooksAtWholeWords) {
    const WordsCase& c = GetParam();
    // Rounded up to whole words, so the buffer is aligned for DWORD access and a size that is no
    // multiple of 4 still fits.
    std::vector<DWORD> words((c.size + 3) / 4, 0xF6F6F6F6);
    auto* bytes = reinterpret_cast<uint8_t*>(words.data());
    for (auto [at, value] : c.bytes) bytes[at] = value;
    EXPECT_EQ(BlockHasData(words.data(), c.length), c.hasData);
}

// PartialWordIgnored: 6 bytes hold one whole word, bytes 0 to 3, so the change at byte 5 is not
// seen. A zero byte is data like any other, as only 0xF6 is fill.
INSTANTIATE_TEST_SUITE_P(
    Cases, BlockHasDataTest,
    ::testing::Values(WordsCase{"AllFill", kBlock, {}, kBlock, false},
                      WordsCase{"FirstByte", kBlock, {{0, 0xF7}}, kBlock, true},
                      WordsCase{"LastByte", kBlock, {{kBlock - 1, 0x00}}, kBlock, true},
                      WordsCase{"ZeroBlock", 8, {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}}, 8, true},
                      WordsCase{"BeyondTheLength", 16, {{12, 0}}, 12, false},
                      WordsCase{"PartialWordIgnored", 8, {{5, 0}}, 6, false},
                      WordsCase{"NoLength", 4, {{0, 0}}, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

struct CountCase {
    const char* name;
    std::vector<std::pair<size_t, size_t>> data;  // byte ranges [from, to) that are not fill
    int32_t blocks;
};

class CountDataBlocksTest : public ::testing::TestWithParam<CountCase> {};

// Data up to 3 * 18432 + 100 ends inside block 3 and gives 4, as does data ending exactly with
// block 3; one byte more gives 5. Fill blocks before the last data are counted, and an image of
// nothing but fill still gives 1.
TEST_P(CountDataBlocksTest, EndsWithTheLastBlockOfData) {
    Bytes image(kImageBytes, 0xF6);
    for (auto [from, to] : GetParam().data) std::fill(image.begin() + from, image.begin() + to, 0x00);
    EXPECT_EQ(CountDataBlocks(image.data()), GetParam().blocks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CountDataBlocksTest,
    ::testing::Values(CountCase{"AllFillStillWritesBlock0", {}, 1},
                      CountCase{"DataEndInsideBlock3", {{0, 3 * kBlock + 100}}, 4},
                      CountCase{"DataEndsWithBlock3", {{0, 4 * kBlock}}, 4},
                      CountCase{"OneByteIntoBlock4", {{0, 4 * kBlock + 1}}, 5},
                      CountCase{"AllData", {{0, kImageBytes}}, 80},
                      CountCase{"OnlyTheLastByteOfBlock79", {{0, 79 * kBlock}, {kImageBytes - 1, kImageBytes}}, 80},
                      CountCase{"FillBlockInsideTheData", {{0, 5 * kBlock}, {6 * kBlock, kImageBytes}}, 80},
                      CountCase{"Block1FillDataLater", {{0, 10}, {2 * kBlock, 3 * kBlock}}, 3},
                      CountCase{"FillBlocksBetweenDataAndFill", {{0, 10}, {40 * kBlock + 5, 40 * kBlock + 6}}, 41},
                      CountCase{"OnlyBlock79BesidesBlock0", {{0, 10}, {79 * kBlock, 79 * kBlock + 4}}, 80}),
    [](const auto& info) { return std::string(info.param.name); });

// CountWriteBlocks composes with archiveHandle.
class CountWriteBlocksTest : public ::testing::Test {
protected:
    TempDir dir;
    VirtualTime clock;
    // The archive must stay open while the count is taken; it is closed only after the return
    // value has been computed.
    int32_t Count(const Bytes& base, size_t kernelSize, size_t readmeSize) {
        OpenedArchive archive(
            FloppyArchive(base, Pattern(kernelSize, 1), Pattern(readmeSize, 2)).WriteTo(dir / "install.dat"));
        return CountWriteBlocks();
    }
};

TEST_F(CountWriteBlocksTest, DataEndingInsideBlock3) {
    // Sectors 33 to 109 and 110: block 3 holds sectors 108 to 143.
    EXPECT_EQ(Count(BaseImage(33).bytes(), 77 * 512, 100), 4);
}

// The kernel map starts at sector 33. With 2845 sectors the readme lies in sector 2878, and with
// 2846 in sector 2879, the last one.
TEST_F(CountWriteBlocksTest, DataFillingTheFloppy) {
    EXPECT_EQ(Count(BaseImage(33).bytes(), 2845 * 512, 512), 80) << "sector 2879 is fill, block 79 holds data";
    EXPECT_EQ(Count(BaseImage(33).bytes(), 2846 * 512, 512), 80) << "exactly full, no fill (result 3)";
}

TEST_F(CountWriteBlocksTest, FillCylinderInsideTheBase) {
    // Block 1 (sectors 36 to 71) of the base is all 0xF6, as DOS leaves free
    // sectors: the files behind it, in sectors 90 to 109 of block 2 and 3,
    // are counted all the same.
    BaseImage base(90);
    // Replaces the base's own bytes in that block. Each file of 5000 bytes then takes 10 sectors,
    // and the last one, 109, lies in block 109 / 36 = 3, hence 4.
    for (size_t sector = 36; sector < 72; ++sector) base.Fill(sector, 0xF6);
    EXPECT_EQ(Count(base.bytes(), 5000, 5000), 4);
}

// A base of 32 sectors is refused, and the second archive lacks the floppy's files. Without an
// image to judge, the count is all 80 blocks, so nothing is left unwritten.
TEST_F(CountWriteBlocksTest, FailedCompositionCountsEveryBlock) {
    EXPECT_EQ(Count(BaseImage(32).bytes(), 600, 600), 80);
    OpenedArchive missing(ArchiveBuilder().Add(1000, "x").WriteTo(dir / "other.dat"));
    EXPECT_EQ(CountWriteBlocks(), 80);
}

}  // namespace
