// ComposeFloppyImage on hand-made archives: the whole image byte for byte,
// the results for archives it must refuse, and its use of the archive lock.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <thread>

#include "floppy/floppy_blocks.h"
#include "tests/floppy/floppy_test_support.h"

using namespace testing_support;
using namespace floppy_testing;

namespace {

// 2024-02-29 13:45:50 UTC: every composition's three lookups (1.5 s of
// virtual time) stay inside one two-second step of the time word.
constexpr int64_t kInstant = 1709214350000;
// A FAT time word: hours from bit 11, minutes from bit 5, and the seconds halved, so 50 seconds
// become 25.
constexpr uint16_t kTimeWord = 13 * 2048 + 45 * 32 + 25;
// A FAT date word: years since 1980 from bit 9, the month from bit 5, then the day. 2024 gives 44.
constexpr uint16_t kDateWord = 44 * 512 + 2 * 32 + 29;

// Byte offsets, inside a directory entry, of its time and date words.
constexpr size_t kStampOffsets[] = {14, 15, 16, 17, 18, 19, 22, 23, 24, 25};

// Returns an empty string for equal images, so that a failed check prints where they part instead
// of more than a million bytes. The sizes go first because the loop indexes both by the length of
// one.
std::string FirstDifference(const Bytes& got, const Bytes& want) {
    if (got.size() != want.size()) return "sizes " + std::to_string(got.size()) + " and " + std::to_string(want.size());
    size_t count = 0, first = 0;
    for (size_t i = 0; i < got.size(); ++i) {
        // The counter is raised only on a difference, and its old value is 0 only for the first
        // one, so the position is kept once.
        if (got[i] != want[i] && count++ == 0) first = i;
    }
    if (count == 0) return "";
    char text[160];
    std::snprintf(text, sizeof text, "%zu bytes differ, the first at %zu (sector %zu + %zu): 0x%02X, expected 0x%02X",
                  count, first, first / 512, first % 512, got[first], want[first]);
    return text;
}

struct Layout {
    const char* name;
    Bytes base;
    size_t kernelSize, readmeSize;
    // Indexes of the 32-byte entries in the root directory, from 0.
    int kernelSlot, readmeSlot;
    // The first cluster of each file, 0 for an empty file, which has no chain.
    uint16_t kernelCluster, readmeCluster;
    std::vector<std::pair<int, uint16_t>> fat;  // entries that differ from the base's
    int32_t result;
};

// Links each cluster to the next and ends with 0xFFF: ChainOf(2, 3) gives 2 to 3, 3 to 4 and 4 to
// 0xFFF. A count of 0 gives no entries.
std::vector<std::pair<int, uint16_t>> ChainOf(int first, int count) {
    std::vector<std::pair<int, uint16_t>> e;
    for (int c = first; c < first + count; ++c) e.push_back({c, static_cast<uint16_t>(c + 1 < first + count ? c + 1 : 0xFFF)});
    return e;
}

// Appends the further lists in the order given; the first is taken by value, so the caller's list
// does not change.
template <typename... More>
std::vector<std::pair<int, uint16_t>> Joined(std::vector<std::pair<int, uint16_t>> a, More... more) {
    (a.insert(a.end(), more.begin(), more.end()), ...);
    return a;
}

// The image as prescribed: the base, the kernel map and the readme from
// sector boundaries with zero tails, 0xF6 behind them; the listed FAT
// entries; the two directory entries with the clock's words.
Bytes ExpectedImage(const Layout& c, const Bytes& kernel, const Bytes& readme) {
    // Starts as all fill, so whatever no file covers keeps 0xF6.
    Bytes image(kImageBytes, 0xF6);
    auto place = [&](size_t at, const Bytes& data) {
        // Rounds up to whole sectors: 1636 bytes take 2048, while 0 bytes take none, so an empty
        // file does not move what follows.
        size_t padded = (data.size() + 511) / 512 * 512;
        // Zeros go in before the data and remain as the tail of the last sector.
        std::fill(image.begin() + at, image.begin() + at + padded, 0);
        std::copy(data.begin(), data.end(), image.begin() + at);
        return at + padded;
    };
    // Each file starts where the one before it ended, so the order of these calls sets the layout.
    size_t next = place(0, c.base);
    next = place(next, kernel);
    place(next, readme);
    // Has to come after the base is placed, which would otherwise cover these entries. Both copies
    // of the FAT get the same values.
    for (auto [n, value] : c.fat) {
        SetFat(image.data(), kFat1, n, value);
        SetFat(image.data(), kFat2, n, value);
    }
    auto entry = [&](int slot, const char* name, uint8_t attributes, uint16_t cluster, size_t size) {
        uint8_t* e = RootSlot(image.data(), slot);
        // Clears all 32 bytes, so nothing of a deleted entry that is used again may survive in the
        // composed image.
        std::fill(e, e + 32, 0);
        // FAT names are 8 + 3 characters padded with blanks, without a dot; the string's end mark
        // is not copied.
        std::memcpy(e, name, 11);
        e[11] = attributes;
        // The creation time is at 14 and the time of the last write at 22.
        for (size_t at : {14, 22}) PutLe16(e + at, kTimeWord);
        // The dates of creation, last access and last write.
        for (size_t at : {16, 18, 24}) PutLe16(e + at, kDateWord);
        PutLe16(e + 26, cluster);
        PutLe32(e + 28, static_cast<uint32_t>(size));
    };
    // Attribute 7 is read-only, hidden and system together; the readme has none.
    entry(c.kernelSlot, "KERNEL  MAP", 7, c.kernelCluster, kernel.size());
    entry(c.readmeSlot, "README  TXT", 0, c.readmeCluster, readme.size());
    return image;
}

Layout Case(const char* name, const BaseImage& base, size_t kernelSize, size_t readmeSize, int kernelSlot,
            int readmeSlot, uint16_t kernelCluster, uint16_t readmeCluster,
            std::vector<std::pair<int, uint16_t>> fat, int32_t result = 0) {
    return {name, base.bytes(), kernelSize, readmeSize, kernelSlot, readmeSlot, kernelCluster, readmeCluster,
            std::move(fat), result};
}

// Sector 33 is cluster 2, so a cluster is its sector less 31. In the first row the kernel map's
// 1636 bytes take clusters 2 to 5 and the readme starts at 6. Files end on odd and on even
// clusters because two FAT12 entries share three bytes and are packed differently. The entries
// listed as 0 check that the neighbour in a shared byte stays free.
std::vector<Layout> Layouts() {
    return {
        Case("Base33KernelEndsOddReadmeOnEven", BaseImage(33), 3 * 512 + 100, 200, 0, 1, 2, 6,
             {{2, 3}, {3, 4}, {4, 5}, {5, 0xFFF}, {6, 0xFFF}, {7, 0}}),
        Case("KernelEndsEvenReadmeOnOdd", BaseImage(33), 3 * 512, 512, 0, 1, 2, 5,
             {{2, 3}, {3, 4}, {4, 0xFFF}, {5, 0xFFF}}),
        // The base's own file fills clusters 2 to 8: the kernel map starts on odd 9.
        Case("Base40WithAFileKernelExactMultiple",
             BaseImage(40).Entry(0, "BASE    BIN", 2, 7 * 512).Chain(2, 7).Fill(33, 0x11).Fill(39, 0x22), 1024, 600,
             1, 2, 9, 11, {{8, 0xFFF}, {9, 10}, {10, 0xFFF}, {11, 12}, {12, 0xFFF}, {13, 0}}),
        Case("DeletedEntriesAreReused",
             BaseImage(34).Entry(0, "BASE    BIN", 2, 512).Chain(2, 1).Deleted(1).Entry(2, "OTHER   TXT").Deleted(3), 1025,
             1, 1, 3, 3, 6, {{2, 0xFFF}, {3, 4}, {4, 5}, {5, 0xFFF}, {6, 0xFFF}, {7, 0}}),
        Case("EmptyKernelMap", BaseImage(33), 0, 700, 0, 1, 0, 2, {{2, 3}, {3, 0xFFF}}),
        Case("EmptyReadme", BaseImage(33), 512, 0, 0, 1, 2, 0, {{2, 0xFFF}, {3, 0}}),
        Case("BothEmpty", BaseImage(33), 0, 0, 0, 1, 0, 0, {}),
        Case("OneSectorOfFillLeft", BaseImage(33), 2845 * 512, 1, 0, 1, 2, 2847,
             Joined(ChainOf(2, 2845), ChainOf(2847, 1))),
        Case("ExactlyTheWholeFloppy", BaseImage(33), 2845 * 512 + 1, 512, 0, 1, 2, 2848,
             Joined(ChainOf(2, 2846), ChainOf(2848, 1), std::vector<std::pair<int, uint16_t>>{{2849, 0}}), 3),
    };
}

class ComposeLayout : public ::testing::TestWithParam<Layout> {
protected:
    TempDir dir;
};

TEST_P(ComposeLayout, MatchesThePrescribedImage) {
    // Must be in place before composing, as the expected directory entries carry the words of this
    // instant.
    VirtualTime clock(kInstant);
    const Layout& c = GetParam();
    Bytes kernel = Pattern(c.kernelSize, 1), readme = Pattern(c.readmeSize, 2);
    Composed got = ComposeFrom(FloppyArchive(c.base, kernel, readme).WriteTo(dir / "install.dat"));
    // Checked before the image, since a different result makes a comparison byte for byte
    // pointless.
    ASSERT_EQ(got.result, c.result);
    Bytes want = ExpectedImage(c, kernel, readme);
    EXPECT_EQ(FirstDifference(got.image, want), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeLayout, ::testing::ValuesIn(Layouts()),
                         [](const auto& info) { return std::string(info.param.name); });

class ComposeTest : public ::testing::Test {
protected:
    TempDir dir;
    // Writes to the same file name each time, so a second call in one test replaces the first
    // archive.
    std::string Archive(const Bytes& base, size_t kernelSize, size_t readmeSize) {
        return FloppyArchive(base, Pattern(kernelSize, 1), Pattern(readmeSize, 2)).WriteTo(dir / "install.dat");
    }
};

// Composes the same archive twice over different starting bytes, 0x00 and 0xF6. A byte the
// composer left alone would differ between the two images.
TEST_F(ComposeTest, WritesEveryByteOfTheBuffer) {
    VirtualTime clock(kInstant);
    std::string path = Archive(BaseImage(33).bytes(), 5000, 300);
    Composed zeros = ComposeFrom(path, 0x00);
    // The lookups of the first composition have moved the virtual clock on; without this the time
    // words could differ as well.
    clock.clock().Set(kInstant);
    Composed junk = ComposeFrom(path, 0xF6);
    ASSERT_EQ(zeros.result, 0);
    ASSERT_EQ(junk.result, 0);
    EXPECT_EQ(FirstDifference(zeros.image, junk.image), "");
}

TEST_F(ComposeTest, TwoCompositionsDifferOnlyInTimeAndDateWords) {
    VirtualTime clock(kInstant);
    std::string path = Archive(BaseImage(33).bytes(), 3000, 700);
    Composed first = ComposeFrom(path);
    // Far enough to change both words: the date becomes 4 April 2025 and the time 16:52:51.
    clock.clock().Set(kInstant + ((400LL * 24 + 3) * 60 + 7) * 60 * 1000 + 1000);  // 400 days, 3 h 7 min 1 s on
    Composed second = ComposeFrom(path);
    ASSERT_EQ(first.result, 0);
    ASSERT_EQ(second.result, 0);
    // The base has an empty root directory, so the two files take slots 0 and 1, and only the
    // stamp bytes of those entries may differ.
    std::vector<size_t> allowed;
    for (int slot : {0, 1})
        for (size_t at : kStampOffsets) allowed.push_back(kRoot + 32 * slot + at);
    size_t differing = 0;
    for (size_t i = 0; i < kImageBytes; ++i) {
        if (first.image[i] == second.image[i]) continue;
        ++differing;
        EXPECT_NE(std::find(allowed.begin(), allowed.end(), i), allowed.end()) << "byte " << i;
    }
    EXPECT_GT(differing, 0u) << "the clock moved, so the words must differ";
}

TEST_F(ComposeTest, NullImageDoesNothing) {
    VirtualTime clock;
    // The archive is a good one, which leaves the null image as the only reason to refuse.
    OpenedArchive archive(Archive(BaseImage(33).bytes(), 10, 10));
    EXPECT_EQ(ComposeFloppyImage(nullptr, archive.handle()), FloppyImageNull);
    // Lookups sleep on the virtual clock, so a total of 0 shows that the image is checked before
    // the archive is touched.
    EXPECT_EQ(clock.clock().Slept(), 0) << "not even a lookup";
}

TEST_F(ComposeTest, PrintsDoneOncePerComposition) {
    VirtualTime clock;
    std::string path = Archive(BaseImage(33).bytes(), 10, 10);
    ::testing::internal::CaptureStdout();
    // Only the composition runs between the start and the end of the capture.
    ComposeFrom(path);
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "done\n");
}

// The archive stays usable by another thread: its text reads move the shared
// file position between, never inside, the composer's locate-seek-read runs.
TEST_F(ComposeTest, SharesTheArchiveWithAnotherThread) {
    VirtualTime clock(kInstant);
    std::string path = Archive(BaseImage(33).bytes(), 300 * 512 + 17, 40 * 512 + 3);
    // Made before the second thread exists, as the image to expect when nobody interferes.
    Composed reference = ComposeFrom(path);
    ASSERT_EQ(reference.result, 0);
    // One handle for both threads, and so one file position.
    OpenedArchive archive(path);
    std::atomic<bool> stop{false};
    std::atomic<int> texts{0}, wrongTexts{0};
    std::thread reader([&] {
        while (!stop.load()) {
            // The text belongs to the caller, who frees it below.
            char* text = GetArchiveText(archive.handle(), 1000);
            // Wrong texts are only counted here and checked after the join.
            if (std::string(text) != "Title") ++wrongTexts;
            std::free(text);
            ++texts;
        }
    });
    for (int round = 0; round < 4; ++round) {
        // Back to the instant of the reference, or the time words would part from it as the rounds
        // go on.
        clock.clock().Set(kInstant);
        Bytes image(kImageBytes, 0);
        int32_t result = ComposeFloppyImage(image.data(), archive.handle());
        // An EXPECT and not an ASSERT: leaving the test early would destroy a thread that has not
        // been joined, which ends the program.
        EXPECT_EQ(result, 0);
        EXPECT_EQ(FirstDifference(image, reference.image), "") << "round " << round;
    }
    // Must be set before the join, as the reader's loop has no other end.
    stop = true;
    reader.join();
    EXPECT_EQ(wrongTexts.load(), 0);
    // Shows that the reader did get texts while the test ran; with none, the rounds above would
    // prove nothing about sharing.
    EXPECT_GT(texts.load(), 0);
}

// Hostile archives: a clear result, nothing written outside the image, and
// nothing outside the regions the composer means to write.
struct Hostile {
    const char* name;
    // A function rather than the bytes, so that an archive is built only when its test asks for
    // it.
    std::function<Bytes()> archive;
    int32_t result;
};

// Changes a copy and returns it. The field need not be aligned, hence memcpy; its four bytes must
// lie inside the archive, as this is not checked.
Bytes WithHeaderField(Bytes archive, size_t at, uint32_t value) {
    std::memcpy(archive.data() + at, &value, sizeof value);
    return archive;
}

Bytes Standard(size_t baseSectors, size_t kernelSize, size_t readmeSize) {
    return FloppyArchive(BaseImage(baseSectors).bytes(), Pattern(kernelSize, 1), Pattern(readmeSize, 2)).Build();
}

// Takes the first entries of the root directory, which has room for 224. The composer needs two
// free ones, so 223 is refused like 224.
Bytes FullRoot(int used) {
    BaseImage base(33);
    for (int slot = 0; slot < used; ++slot) base.Entry(slot, "FILLER  TXT");
    return FloppyArchive(base.bytes(), Pattern(600, 1), Pattern(600, 2)).Build();
}

// Adds the three files the composer looks up, except the one named.
Bytes Without(ResourceId missing) {
    ArchiveBuilder builder;
    if (missing != kBaseFloppyImage) builder.Add(kBaseFloppyImage, BaseImage(33).bytes());
    if (missing != kKernelMapFile) builder.Add(kKernelMapFile, Pattern(600, 1));
    if (missing != kReadmeFile) builder.Add(kReadmeFile, Pattern(600, 2));
    return builder.Build();
}

// The usual three files in their usual order, but the named one gets its directory offset and size
// exactly as given, whether or not the archive has such bytes.
Bytes RawEntry(ResourceId id, uint32_t offset, uint32_t size) {
    ArchiveBuilder builder;
    for (ResourceId each : {kBaseFloppyImage, kKernelMapFile, kReadmeFile}) {
        if (each == id) builder.AddRaw(id, offset, size);
        else builder.Add(each, each == kBaseFloppyImage ? BaseImage(33).bytes() : Pattern(600, each));
    }
    return builder.Build();
}

// The rows also fix which refusal wins. A base past 2880 sectors gives 7 even when it is not whole
// sectors, and one odd byte gives 2, not 5 for too short. With a base of 33 sectors, a kernel map
// of 2848 makes 2881, one too many. Result 3 is no refusal: the floppy is exactly full.
std::vector<Hostile> HostileArchives() {
    return {
        {"BaseNotWholeSectors", [] { return FloppyArchive(Pattern(33 * 512 + 1, 5), {}, {}).Build(); }, 2},
        {"BaseOfOneByte", [] { return FloppyArchive(Bytes{0xEB}, {}, {}).Build(); }, 2},
        {"EmptyBase", [] { return Standard(0, 600, 600); }, 5},
        {"BaseOfOneSector", [] { return Standard(1, 600, 600); }, 5},
        {"BaseOf32Sectors", [] { return Standard(32, 600, 600); }, 5},
        {"BaseOf2881Sectors", [] { return Standard(2881, 0, 0); }, 7},
        {"BaseBeyondTheFloppyNotWholeSectors", [] { return FloppyArchive(Pattern(2881 * 512 + 7, 5), {}, {}).Build(); }, 7},
        {"BaseOfAllSectorsAndAKernelMap", [] { return Standard(2880, 1, 0); }, 7},
        {"BaseOfAllSectorsAndEmptyFiles", [] { return Standard(2880, 0, 0); }, 3},
        {"KernelMapPastTheEnd", [] { return Standard(33, 2848 * 512, 1); }, 7},
        {"ReadmePastTheEnd", [] { return Standard(33, 2000 * 512, 847 * 512 + 1); }, 7},
        {"RootDirectoryFull", [] { return FullRoot(224); }, 6},
        {"RootDirectoryWithOneFreeEntry", [] { return FullRoot(223); }, 6},
        {"NoBaseImage", [] { return Without(kBaseFloppyImage); }, 4},
        {"NoKernelMap", [] { return Without(kKernelMapFile); }, 4},
        {"NoReadme", [] { return Without(kReadmeFile); }, 4},
        {"NoEntries", [] { return ArchiveBuilder().Build(); }, 4},
        {"KernelMapOffsetBeyondTheFile", [] { return RawEntry(kKernelMapFile, 0x7FFFFF00, 600); }, 4},
        {"KernelMapSizeBeyondTheFile", [] { return RawEntry(kKernelMapFile, 14, 0xFFFFFFFF); }, 4},
        {"BaseOffsetAbove2GiB", [] { return RawEntry(kBaseFloppyImage, 0x80000000, 33 * 512); }, 4},
        {"ReadmeSizeBeyondTheFile", [] { return RawEntry(kReadmeFile, 14, 1u << 20); }, 4},
        {"DirectoryBeyondTheFile", [] { return WithHeaderField(Standard(33, 600, 600), 10, 0xFFFFFFF0); }, 4},
        {"MoreEntriesThanTheFileHolds", [] {
             // Sets both bytes of the entry count to 0xFF, so the header claims 65535 entries in
             // an archive that holds three.
             Bytes a = Standard(33, 600, 600);
             a[4] = 0xFF;
             a[5] = 0xFF;
             return a;
         }, 4},
    };
}

class ComposeHostile : public ::testing::TestWithParam<Hostile> {
protected:
    TempDir dir;
};

TEST_P(ComposeHostile, GivesItsResultAndStaysInside) {
    VirtualTime clock;
    std::string path = dir / "install.dat";
    WriteFileBytes(path, GetParam().archive());
    constexpr size_t kGuard = 64 * 1024;
    // The image is followed by 64 KiB of a known byte, which the composer has no reason to touch.
    Bytes buffer(kImageBytes + kGuard, 0x5A);
    int32_t result;
    {
        // The inner block closes the archive before the results are checked.
        OpenedArchive archive(path);
        result = ComposeFloppyImage(buffer.data(), archive.handle());
    }
    // An EXPECT, so that the bytes behind the image are checked even when the result is wrong.
    EXPECT_EQ(result, GetParam().result);
    EXPECT_EQ(std::count(buffer.begin() + kImageBytes, buffer.end(), 0x5A), static_cast<long>(kGuard))
        << "written behind the image";
}

INSTANTIATE_TEST_SUITE_P(Cases, ComposeHostile, ::testing::ValuesIn(HostileArchives()),
                         [](const auto& info) { return std::string(info.param.name); });

// The image of an exactly sized buffer, for the sanitizer builds.
TEST_P(ComposeHostile, ExactBufferIsEnough) {
    VirtualTime clock;
    std::string path = dir / "install.dat";
    WriteFileBytes(path, GetParam().archive());
    OpenedArchive archive(path);
    // A heap block of just the image's size, where a sanitizer reports the first byte beyond it;
    // in a plain build only the result is checked.
    auto image = std::make_unique<uint8_t[]>(kImageBytes);
    EXPECT_EQ(ComposeFloppyImage(image.get(), archive.handle()), GetParam().result);
}

// The base is copied before its length is refused, so its 32 sectors must be found as they were,
// with no chain written for the files.
TEST_F(ComposeTest, TooShortBaseLeavesTheFatsAlone) {
    VirtualTime clock;
    Bytes base = BaseImage(32).bytes();
    Composed got = ComposeFrom(Archive(base, 600, 600));
    ASSERT_EQ(got.result, FloppyBaseTooShort);
    EXPECT_TRUE(std::equal(base.begin(), base.end(), got.image.begin())) << "the base as copied, no FAT entry over it";
}

TEST_F(ComposeTest, FullRootDirectoryLinksNothing) {
    VirtualTime clock;
    BaseImage base(33);
    // 224 entries of 32 bytes are 14 sectors, which end where sector 33 begins. An entry written
    // past the last slot would therefore land on the first bytes of the kernel map, which the last
    // check compares.
    for (int slot = 0; slot < 224; ++slot) base.Entry(slot, "FILLER  TXT");
    Bytes kernel = Pattern(600, 1);
    Composed got = ComposeFrom(FloppyArchive(base.bytes(), kernel, Pattern(600, 2)).WriteTo(dir / "install.dat"));
    ASSERT_EQ(got.result, FloppyRootDirectoryFull);
    // The refusal comes before any FAT entry is written, so no chain is left without a directory
    // entry.
    EXPECT_TRUE(std::equal(base.bytes().begin(), base.bytes().end(), got.image.begin()))
        << "FATs and root directory as the base has them";
    EXPECT_TRUE(std::equal(kernel.begin(), kernel.end(), got.image.begin() + 33 * 512))
        << "no directory entry behind the root directory";
}

// Only the base is in the archive, so a later lookup fails. The composer returns its own result
// and leaves the cause to be collected with TakeArchiveStatus.
TEST_F(ComposeTest, FailedLookupLeavesTheStatusForTheCaller) {
    VirtualTime clock;
    OpenedArchive archive(ArchiveBuilder().Add(kBaseFloppyImage, BaseImage(33).bytes()).WriteTo(dir / "install.dat"));
    Bytes image(kImageBytes);
    EXPECT_EQ(ComposeFloppyImage(image.data(), archive.handle()), FloppyArchiveUnreadable);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNotFound);
}

TEST_F(ComposeTest, PendingArchiveFailureOrNoArchive) {
    VirtualTime clock;
    OpenedArchive archive(Archive(BaseImage(33).bytes(), 600, 600));
    Bytes image(kImageBytes);
    // A failure still pending from earlier work refuses the composition although this archive is
    // good, and the old status is kept, not replaced.
    archiveStatus = ArchiveIoError;
    EXPECT_EQ(ComposeFloppyImage(image.data(), archive.handle()), FloppyArchiveUnreadable);
    // Taking the status also clears it; otherwise the next call would still meet the old failure
    // instead of its own.
    EXPECT_EQ(TakeArchiveStatus(), ArchiveIoError);
    EXPECT_EQ(ComposeFloppyImage(image.data(), INVALID_HANDLE_VALUE), FloppyArchiveUnreadable);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOpenFailed);
    // The same archive composes normally once the status has been taken, so the refusals above
    // leave no trace.
    EXPECT_EQ(ComposeFloppyImage(image.data(), archive.handle()), FloppyImageComplete);
}

}  // namespace
