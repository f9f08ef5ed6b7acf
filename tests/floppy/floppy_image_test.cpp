// RoundUpToSector, the FAT time and date words, and AddFileToImage on its own:
// the FAT12 pairs it writes, the directory entry it fills, what it refuses.
// FindBadBaseChain on hand-made bases.
#include <algorithm>
#include <string>

#include "tests/floppy/floppy_test_support.h"

using namespace testing_support;
using namespace floppy_testing;

namespace {

// The arguments are UTC calendar fields. The day of the week stays 0, and the milliseconds default
// to 0 because one case alone needs them.
int64_t Ms(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms = 0) {
    SYSTEMTIME t{};
    t.wYear = year;
    t.wMonth = month;
    t.wDay = day;
    t.wHour = hour;
    t.wMinute = minute;
    t.wSecond = second;
    t.wMilliseconds = ms;
    return platform::MillisecondsFromSystemTime(t);
}

struct Rounding {
    int32_t n, expected;
};

class RoundUpToSectorTest : public ::testing::TestWithParam<Rounding> {};

// The expected values are those of (n + 511) / 512 * 512 in int32_t. C++ division cuts toward
// zero, so -512 gives -1 / 512 = 0, and -1024 gives -513 / 512 = -1, thus -512. 0x7FFFFE00 is the
// largest input whose sum with 511 still fits.
TEST_P(RoundUpToSectorTest, RoundsUpWithTruncatingDivision) {
    EXPECT_EQ(RoundUpToSector(GetParam().n), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Cases, RoundUpToSectorTest,
                         ::testing::Values(Rounding{0, 0}, Rounding{1, 512}, Rounding{511, 512},
                                           Rounding{512, 512}, Rounding{513, 1024},
                                           Rounding{1474560, 1474560}, Rounding{-1, 0},
                                           Rounding{-512, 0}, Rounding{-1024, -512},
                                           Rounding{0x7FFFFE00, 0x7FFFFE00}),
                         [](const ::testing::TestParamInfo<Rounding>& info) {
                             // GoogleTest allows only letters, digits and underscores in these
                             // names, so a minus sign has to be spelled out. The value is widened
                             // to int64_t before it is negated, as the lowest int32_t has no
                             // positive counterpart.
                             int32_t n = info.param.n;
                             return n < 0 ? "minus" + std::to_string(-int64_t{n}) : std::to_string(n);
                         });

// An instant and the two words it must give. 13:45:59 gives 13 * 2048 + 45 * 32 + 29 = 28093, and
// 2024-02-29 gives 44 * 512 + 2 * 32 + 29 = 22621. A year before 1980 wraps too: 1970 is -10,
// which is 118 mod 128, so its first day is 118 * 512 + 33 = 60449.
struct Instant {
    const char* name;
    int64_t ms;
    uint16_t time, date;
};

class TimeAndDateWords : public ::testing::TestWithParam<Instant> {};

// The words a file added at a known instant of the virtual clock carries.
TEST_P(TimeAndDateWords, ComeFromTheUtcClock) {
    // The clock has to be set before the file is added, since the words are taken from it during
    // that call.
    VirtualTime clock(GetParam().ms);
    Bytes image(kImageBytes, 0);
    // Sector 33 is the first of the data area, cluster 2. In an all-zero image slot 0 is free, so
    // the entry is found there.
    ASSERT_TRUE(AddFileToImage(image.data(), 33 * 512, 1, 0, "KERNEL  MAP", true));
    const uint8_t* e = RootSlot(image.data(), 0);
    EXPECT_EQ(Le16(e + 14), GetParam().time) << "creation time";
    EXPECT_EQ(Le16(e + 22), GetParam().time) << "write time";
    EXPECT_EQ(Le16(e + 16), GetParam().date) << "creation date";
    EXPECT_EQ(Le16(e + 18), GetParam().date) << "last access date";
    EXPECT_EQ(Le16(e + 24), GetParam().date) << "write date";
    // FAT seconds come in steps of two, and byte 13 could hold the rest. It stays 0 even for
    // 59.999 s, so that instant reads back as 58 s.
    EXPECT_EQ(e[13], 0) << "creation tenths";
}

// time = hour * 2048 + minute * 32 + second / 2; date = (year - 1980) mod 128
// * 512 + month * 32 + day.
INSTANTIATE_TEST_SUITE_P(
    Cases, TimeAndDateWords,
    ::testing::Values(Instant{"LeapDayAfternoon", Ms(2024, 2, 29, 13, 45, 59, 999), 28093, 22621},
                      Instant{"FatEpoch", Ms(1980, 1, 1, 0, 0, 0), 0, 33},
                      Instant{"LastFatSecond", Ms(2107, 12, 31, 23, 59, 58), 49021, 65439},
                      Instant{"YearWrapsAt128", Ms(2108, 1, 1, 0, 0, 1), 0, 33},
                      Instant{"BeforeFatEpoch", Ms(1970, 1, 1, 12, 0, 0), 24576, 60449}),
    [](const auto& info) { return std::string(info.param.name); });

// The file's first cluster, its length in clusters, and each FAT entry it must own afterwards as a
// pair of entry number and value. 0xFFF ends the chain.
struct ChainCase {
    const char* name;
    int first, clusters;
    std::vector<std::pair<int, uint16_t>> entries;  // every entry changed
};

class AddFileChain : public ::testing::TestWithParam<ChainCase> {};

// A FAT full of junk: only the file's own entries change, in both copies;
// the other entry of a pair it shares keeps its value.
TEST_P(AddFileChain, ChangesOnlyItsOwnEntriesInBothCopies) {
    VirtualTime clock;
    const ChainCase& c = GetParam();
    Bytes before = Pattern(kImageBytes, 7);
    // The root directory has 224 entries of 32 bytes. It is cleared because junk there would make
    // slots look used, and the file has to land in slot 0.
    std::fill(before.begin() + kRoot, before.begin() + kRoot + 224 * 32, 0);
    Bytes image = before;
    // Data starts at sector 33 with cluster 2, so cluster n lies at sector 31 + n: cluster 4 is at
    // sector 35.
    int32_t offset = (31 + c.first) * 512;
    ASSERT_TRUE(AddFileToImage(image.data(), offset, c.clusters, 0, "README  TXT", false));

    // The expected image is built with SetFat, apart from the code under test, on top of the same
    // junk. A neighbour's half of a shared byte that got lost would show as a difference.
    Bytes expected = before;
    for (auto [n, value] : c.entries) {
        SetFat(expected.data(), kFat1, n, value);
        SetFat(expected.data(), kFat2, n, value);
    }
    // These checks name the entry that is wrong. The comparison of whole images below tells only
    // that something differs, but it covers the data sectors as well.
    for (auto [n, value] : c.entries) {
        EXPECT_EQ(GetFat(image.data(), kFat1, n), value) << "FAT 1 entry " << n;
        EXPECT_EQ(GetFat(image.data(), kFat2, n), value) << "FAT 2 entry " << n;
    }
    // Outside the directory entry, nothing but these entries changed.
    std::copy(image.begin() + kRoot, image.begin() + kRoot + 32, expected.begin() + kRoot);
    EXPECT_TRUE(image == expected);
    EXPECT_EQ(Le16(RootSlot(image.data(), 0) + 26), c.first);
}

// Entries 2k and 2k + 1 share three bytes, so the parity of both ends matters. A chain from 5
// begins in the upper half of the pair 4 and 5, and one ending at 6 leaves entry 7 alone. Cluster
// 2848 is sector 2879, the last of the floppy.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFileChain,
    ::testing::Values(ChainCase{"EvenStartOddCount", 4, 3, {{4, 5}, {5, 6}, {6, 0xFFF}}},
                      ChainCase{"OddStartOddCount", 5, 3, {{5, 6}, {6, 7}, {7, 0xFFF}}},
                      ChainCase{"OddStartOneCluster", 5, 1, {{5, 0xFFF}}},
                      ChainCase{"EvenStartOneCluster", 6, 1, {{6, 0xFFF}}},
                      ChainCase{"FirstDataCluster", 2, 2, {{2, 3}, {3, 0xFFF}}},
                      ChainCase{"LastDataCluster", 2848, 1, {{2848, 0xFFF}}},
                      ChainCase{"WholeDataArea", 2, 2847, [] {
                                    std::vector<std::pair<int, uint16_t>> e;
                                    // Each cluster points to the next up to 2847, which points to
                                    // 2848. The end mark is added after the loop.
                                    for (int n = 2; n < 2848; ++n) e.push_back({n, static_cast<uint16_t>(n + 1)});
                                    e.push_back({2848, 0xFFF});
                                    return e;
                                }()}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(AddFileToImage, FillsTheFirstFreeEntry) {
    VirtualTime clock(Ms(2024, 2, 29, 13, 45, 59));
    Bytes image(kImageBytes, 0);
    std::memcpy(RootSlot(image.data(), 0), "VELK       ", 11);
    RootSlot(image.data(), 0)[11] = 0x08;  // volume label: in use
    RootSlot(image.data(), 1)[0] = 'A';
    RootSlot(image.data(), 2)[0] = 0xE5;   // deleted: free
    RootSlot(image.data(), 3)[0] = 'B';    // in use behind a deleted entry
    // Old bytes behind the deleted mark. Whatever the new entry failed to clear would show up as
    // 0x77 in the comparison.
    std::fill(RootSlot(image.data(), 2) + 1, RootSlot(image.data(), 2) + 32, 0x77);

    // Two whole sectors and a tail of 100 bytes take three clusters: sectors 40 to 42, clusters 9
    // to 11. The next file can therefore start at sector 43, cluster 12.
    ASSERT_TRUE(AddFileToImage(image.data(), 40 * 512, 2, 100, "KERNEL  MAP", true));
    ASSERT_TRUE(AddFileToImage(image.data(), 43 * 512, 0, 1, "README  TXT", false));

    // Attribute 7 is read-only, hidden and system, which the last argument true asks for. With
    // false the attribute byte is 0, as the readme shows.
    uint8_t kernel[32] = {'K', 'E', 'R', 'N', 'E', 'L', ' ', ' ', 'M', 'A', 'P', 7};
    PutLe16(kernel + 14, 28093);
    PutLe16(kernel + 16, 22621);
    PutLe16(kernel + 18, 22621);
    PutLe16(kernel + 22, 28093);
    PutLe16(kernel + 24, 22621);
    PutLe16(kernel + 26, 9);  // sector 40
    PutLe32(kernel + 28, 2 * 512 + 100);
    EXPECT_EQ(0, std::memcmp(RootSlot(image.data(), 2), kernel, 32)) << "deleted entry reused, every other byte 0";

    // Slot 2 is taken by now and slot 3 was in use from the start, so the second file goes to slot
    // 4.
    const uint8_t* readme = RootSlot(image.data(), 4);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(readme), 11), "README  TXT");
    EXPECT_EQ(readme[11], 0);
    EXPECT_EQ(Le16(readme + 26), 12);
    EXPECT_EQ(Le32(readme + 28), 1u);
    EXPECT_EQ(RootSlot(image.data(), 3)[0], 'B');
}

TEST(AddFileToImage, EmptyFileGetsNoFatEntryAndClusterZero) {
    VirtualTime clock;
    Bytes before = Pattern(kImageBytes, 3);
    std::fill(before.begin() + kRoot, before.begin() + kRoot + 224 * 32, 0);
    Bytes image = before;
    // Sector 35 would be cluster 4, but a file without bytes owns no cluster, so its entry must
    // hold 0 and the FAT junk must stay.
    ASSERT_TRUE(AddFileToImage(image.data(), 35 * 512, 0, 0, "README  TXT", false));
    const uint8_t* e = RootSlot(image.data(), 0);
    EXPECT_EQ(Le16(e + 26), 0);
    EXPECT_EQ(Le16(e + 20), 0);
    EXPECT_EQ(Le32(e + 28), 0u);
    // The new entry is copied into the expected image, so that the comparison is about everything
    // else.
    std::copy(image.begin() + kRoot, image.begin() + kRoot + 32, before.begin() + kRoot);
    EXPECT_TRUE(image == before) << "only the directory entry is written";
}

// The arguments of one call that must fail, and how many root slots are in use. The slots from
// usedRootEntries on are free.
struct Refusal {
    const char* name;
    int32_t dataOffset, wholeSectors, tailBytes;
    int usedRootEntries;
};

class AddFileRefusal : public ::testing::TestWithParam<Refusal> {};

// A file it cannot link leaves the whole image as it was.
TEST_P(AddFileRefusal, WritesNothing) {
    VirtualTime clock;
    const Refusal& r = GetParam();
    Bytes before = Pattern(kImageBytes, 11);
    for (int slot = 0; slot < 224; ++slot) {
        uint8_t* p = RootSlot(before.data(), slot);
        // A pattern byte may happen to be 0 or 0xE5, which would make a slot free. Such a byte is
        // replaced first, then the slots meant to be free get their 0.
        if (p[0] == 0 || p[0] == 0xE5) p[0] = 'X';
        if (slot >= r.usedRootEntries) p[0] = 0;
    }
    Bytes image = before;
    EXPECT_FALSE(AddFileToImage(image.data(), r.dataOffset, r.wholeSectors, r.tailBytes, "KERNEL  MAP", true));
    EXPECT_TRUE(image == before);
}

// Even an empty file needs a root slot. Sector 2879 is the last one, so a whole sector and one
// more byte do not fit there. A tail may be 0 to 511 bytes, as 512 would be another whole sector.
INSTANTIATE_TEST_SUITE_P(
    Cases, AddFileRefusal,
    ::testing::Values(Refusal{"RootDirectoryFull", 33 * 512, 1, 0, 224},
                      Refusal{"RootDirectoryFullEmptyFile", 33 * 512, 0, 0, 224},
                      Refusal{"BeforeTheDataArea", 32 * 512, 1, 0, 0},
                      Refusal{"InsideTheRootDirectory", 19 * 512, 1, 0, 0},
                      Refusal{"NotOnASector", 33 * 512 + 1, 1, 0, 0},
                      Refusal{"PastTheEnd", 2879 * 512, 1, 1, 0},
                      Refusal{"StartsAtTheEnd", 2880 * 512, 0, 1, 0},
                      Refusal{"NegativeSectors", 33 * 512, -1, 0, 0},
                      Refusal{"TailOfAWholeSector", 33 * 512, 0, 512, 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Slots 0 to 222 are in use, which leaves 223 alone. A search going one slot too far would write
// at sector 33, the start of the data area.
TEST(AddFileToImage, LastRootEntryIsUsed) {
    VirtualTime clock;
    Bytes image(kImageBytes, 0);
    for (int slot = 0; slot < 223; ++slot) RootSlot(image.data(), slot)[0] = 'X';
    ASSERT_TRUE(AddFileToImage(image.data(), 2879 * 512, 1, 0, "KERNEL  MAP", true));
    EXPECT_EQ(RootSlot(image.data(), 223)[0], 'K');
    EXPECT_EQ(image[kRoot + 224 * 32], 0) << "nothing behind the root directory";
}

struct BaseChain {
    const char* name;
    // Held by value: the builder calls return a reference to a temporary, which is gone once the
    // case has been made.
    BaseImage base;
    const char* bad;  // empty: nothing is wrong
};

class FindBadBaseChainTest : public ::testing::TestWithParam<BaseChain> {};

TEST_P(FindBadBaseChainTest, NamesTheFirstBadChain) {
    const Bytes& base = GetParam().base.bytes();
    EXPECT_EQ(FindBadBaseChain(base.data(), base.size()), GetParam().bad);
}

// 39 sectors: clusters 2 to 7 are the base's own.
BaseImage Velk(int clusters) { return BaseImage(39).Entry(0, "VELK    SYS", 2, clusters * 512).Chain(2, clusters); }

// In 39 sectors the last cluster is 7, at sector 38, so a seventh cluster in VELK.SYS is number 8
// and lies outside. The FATs still have entries for clusters past the cut, which is why entry 40
// can be set and checked here.
INSTANTIATE_TEST_SUITE_P(
    Cases, FindBadBaseChainTest,
    ::testing::Values(
        BaseChain{"FileInsideTheBase", Velk(6), ""},
        BaseChain{"BadClusterMarkPastTheEnd", Velk(6).Fat(40, 0xFF7), ""},
        // A bad-cluster mark ends a chain as far as the check goes (fsck.fat tells it); it is no cluster to follow.
        BaseChain{"ChainEndsInABadClusterMark", Velk(6).Fat(7, 0xFF7), ""},
        BaseChain{"DeletedEntryIsNotAChain", Velk(4).Entry(1, "OLD     TXT", 3, 512).Deleted(1), ""},
        BaseChain{"NotWholeSectors", BaseImage(0), ""},
        BaseChain{"FileLeavesTheBase", Velk(7), "the chain of VELK.SYS leaves the base image's 39 sectors at cluster 8"},
        BaseChain{"FileLoops", Velk(6).Fat(7, 4), "the chain of VELK.SYS runs in a loop at cluster 4"},
        BaseChain{"TwoFilesShareACluster", Velk(6).Entry(1, "BOOT    BIN", 5, 1024),
                  "the chain of BOOT.BIN crosses the chain of VELK.SYS at cluster 5"},
        BaseChain{"ChainNoEntryStartsRunsIntoAFile", Velk(4).Fat(7, 3),
                  "the chain at cluster 7 crosses the chain of VELK.SYS at cluster 3"},
        // Loops no entry starts and no other cluster points into.
        BaseChain{"LoopNoEntryStartsPastTheEnd", Velk(6).Fat(40, 40),
                  "the chain at cluster 40 leaves the base image's 39 sectors at cluster 40"},
        BaseChain{"LoopNoEntryStartsInsideTheBase", Velk(4).Fat(6, 7).Fat(7, 6),
                  "the chain at cluster 6 runs in a loop at cluster 6"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
