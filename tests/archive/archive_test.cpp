/*
 * Exercises the archive reader on small files written to a temporary folder: opening, reading the
 * directory, lookup by id, texts, raw blocks and closing. Results come back on two paths, the
 * return value and a shared pending status that TakeArchiveStatus reads and clears. A failure left
 * pending makes later calls refuse their work, so it matters where a test takes the status. The
 * last test uses threads and a blocking clock to show when a sequence keeps other readers out.
 */
#include <dirent.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <future>
#include <thread>

#include "archive/archive.h"
#include "platform/win32/files.h"
#include "tests/support/support.h"

using namespace testing_support;

namespace {

// Counts the entries of /proc/self/fd, so it works on Linux only. The number includes "." and ".."
// and the descriptor opendir itself holds; these are the same on each call, so only the difference
// between two calls means anything.
int OpenDescriptors() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// The reader hands over a block that the caller has to free. It is taken as a C string, so the
// copy ends at the first zero byte.
std::string Text(HANDLE archive, ResourceId id) {
    char* text = GetArchiveText(archive, id);
    std::string out = text;
    std::free(text);
    return out;
}

class ArchiveTest : public ::testing::Test {
protected:
    TempDir dir;
    // Replaces the clock, so the half second a lookup waits is counted but not really spent.
    VirtualTime time;
};

struct OpenFailure {
    const char* name;
    Bytes file;
    int32_t status;
};
void PrintTo(const OpenFailure& c, std::ostream* os) { *os << c.name; }

class ArchiveOpenFailure : public ArchiveTest, public ::testing::WithParamInterface<OpenFailure> {};

TEST_P(ArchiveOpenFailure, RefusesAndClosesTheFileWithoutChangingIt) {
    const OpenFailure& c = GetParam();
    std::string path = dir / "install.dat";
    WriteFileBytes(path, c.file);
    int before = OpenDescriptors();
    HANDLE handle = OpenArchive(path.c_str(), 1);
    EXPECT_EQ(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TakeArchiveStatus(), c.status);
    EXPECT_EQ(OpenDescriptors(), before);
    EXPECT_EQ(ReadFileBytes(path), c.file);
}

Bytes WithHeaderByte(size_t at, uint8_t value) {
    Bytes file = ArchiveBuilder().Add(1000, "x").Build();
    file[at] = value;
    return file;
}

Bytes FirstBytes(size_t count) {
    Bytes file = ArchiveBuilder().Build();
    file.resize(count);
    return file;
}

// Thirteen bytes are one short of the 14-byte header. That gives ArchiveIoError and not
// ArchiveBadMagic although the magic is intact, because the header has to be read in full first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveOpenFailure,
    ::testing::Values(
        OpenFailure{"WrongMagic", WithHeaderByte(0, 0xBB), ArchiveBadMagic},
        OpenFailure{"Version2", ArchiveBuilder().Version(2).Build(), ArchiveBadVersion},
        OpenFailure{"Version65535", ArchiveBuilder().Version(0xFFFF).Build(), ArchiveBadVersion},
        OpenFailure{"ThirteenBytes", FirstBytes(13), ArchiveIoError},
        OpenFailure{"Empty", Bytes{}, ArchiveIoError}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveTest, MissingFileCannotBeOpenedReadOnly) {
    EXPECT_EQ(OpenArchive((dir / "absent.dat").c_str(), 1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOpenFailed);
}

TEST_F(ArchiveTest, VersionZeroIsReadLikeOne) {
    std::string path = ArchiveBuilder().Version(0).Add(1000, "Title").WriteTo(dir / "a.dat");
    OpenedArchive archive(path);
    EXPECT_EQ(Text(archive.handle(), 1000), "Title");
}

TEST_F(ArchiveTest, OpenForWritingCreatesAnEmptyArchive) {
    std::string path = dir / "new.dat";
    HANDLE handle = OpenArchive(path.c_str(), 0);
    ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    CloseArchive(handle);
    // The 14 bytes are the magic, the entry count 0 at bytes 4-5, the version 1 at bytes 6-7, two
    // zero bytes and the value 14 (0x0E), which is the length of the header itself.
    EXPECT_EQ(ReadFileBytes(path), (Bytes{0xBA, 0xBE, 0xAF, 0xFE, 0, 0, 1, 0, 0, 0, 0x0E, 0, 0, 0}));
}

TEST_F(ArchiveTest, EmptyDirectoryGivesNoArrayAndEveryLookupFails) {
    OpenedArchive archive(ArchiveBuilder().WriteTo(dir / "a.dat"));
    uint16_t count = 99;
    // A null array is no failure by itself: count is set to 0 and the status stays ArchiveOk.
    // Callers have to look at the status to tell the two apart.
    EXPECT_EQ(ReadArchiveDirectory(archive.handle(), &count), nullptr);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    uint32_t size = 7;
    LocateArchiveEntry(archive.handle(), 1000, &size);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNotFound);
    EXPECT_EQ(Text(archive.handle(), 1000), "");
}

TEST_F(ArchiveTest, FirstOfTwoEqualIdsWins) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, "first").Add(1000, "second").WriteTo(dir / "a.dat"));
    EXPECT_EQ(Text(archive.handle(), 1000), "first");
}

TEST_F(ArchiveTest, IdIsComparedAtBytesOneAndTwoOnly) {
    // 1000 is E8 03. Entry 0 stores it at bytes 0-1, so bytes 1-2 read 3;
    // entry 1 holds 2000 at bytes 1-2 and 1000's bytes around them.
    Bytes file = ArchiveBuilder().Add(1, "shifted").Add(2000, "other").Build();
    file[14 + 0] = 0xE8;
    file[14 + 1] = 0x03;
    file[14 + 2] = 0x00;
    // Entries are 12 bytes long, so entry 1 starts at 14 + 12 = 26. Its bytes now read E8 D0 07
    // 03, and bytes 1-2 still give 0x07D0, which is 2000.
    file[26 + 0] = 0xE8;
    file[26 + 3] = 0x03;
    // The comma expression writes the file first and then yields its path, so the archive is
    // opened on the changed bytes.
    OpenedArchive archive((WriteFileBytes(dir / "a.dat", file), dir / "a.dat"));
    EXPECT_EQ(Text(archive.handle(), 1000), "");
    EXPECT_EQ(Text(archive.handle(), 3), "shifted");  // bytes 1-2 hold 03 00
    EXPECT_EQ(Text(archive.handle(), 2000), "other");
}

TEST_F(ArchiveTest, TextsAreReturnedUnchangedAndEmptyTextIsNoFailure) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, std::string(" a\r\n\x01 ")).Add(1001, "").Add(1002, std::string("ab\0cd", 5)).WriteTo(dir / "a.dat"));
    EXPECT_EQ(Text(archive.handle(), 1000), " a\r\n\x01 ");
    EXPECT_EQ(Text(archive.handle(), 1001), "");
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    EXPECT_EQ(Text(archive.handle(), 1002), "ab");
}

TEST_F(ArchiveTest, ReadEntryGivesTheBytesAndAnEmptyBlockForSizeZero) {
    Bytes payload = Pattern(5000, 1);
    OpenedArchive archive(ArchiveBuilder().Add(10002, payload).Add(10003, Bytes{}).WriteTo(dir / "a.dat"));
    uint16_t count = 0;
    ArchiveEntry* directory = ReadArchiveDirectory(archive.handle(), &count);
    ASSERT_EQ(count, 2);
    uint32_t size = 0;
    uint8_t* block = ReadArchiveEntry(archive.handle(), 10002, directory, &size);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(Bytes(block, block + size), payload);
    std::free(block);
    // An entry of size 0 still gives a block that has to be freed, so a null result is left to
    // mean failure.
    block = ReadArchiveEntry(archive.handle(), 10003, directory, &size);
    EXPECT_NE(block, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    std::free(block);
    std::free(directory);
}

TEST_F(ArchiveTest, LookupWithoutDirectoryOrRecordFails) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, "x").WriteTo(dir / "a.dat"));
    ArchiveEntry entry;
    // Three missing arguments give three different statuses: no directory, no record to fill, no
    // valid handle. Each status is taken before the next call, which would otherwise meet the
    // earlier failure and do nothing.
    FindArchiveEntry(archive.handle(), 1000, nullptr, &entry);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNotFound);
    uint16_t count;
    ArchiveEntry* directory = ReadArchiveDirectory(archive.handle(), &count);
    FindArchiveEntry(archive.handle(), 1000, directory, nullptr);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNoOutput);
    std::free(directory);
    ReadArchiveHeader(INVALID_HANDLE_VALUE, nullptr);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOpenFailed);
}

TEST_F(ArchiveTest, FailureIsStickyUntilTaken) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, "x").WriteTo(dir / "a.dat"));
    uint32_t size;
    LocateArchiveEntry(archive.handle(), 4242, &size);
    uint16_t count = 77;
    EXPECT_EQ(ReadArchiveDirectory(archive.handle(), &count), nullptr);
    EXPECT_EQ(count, 77);  // nothing done
    // The path is good and the file is there; the open is refused only because the failed lookup
    // is still pending.
    EXPECT_EQ(OpenArchive((dir / "a.dat").c_str(), 1), INVALID_HANDLE_VALUE);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNotFound);  // the first failure, not overwritten
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
}

TEST_F(ArchiveTest, FailedLocateGivesZeroAndTheNextTextHeals) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, "Title").Add(5100, "data").WriteTo(dir / "a.dat"));
    uint32_t size = 1234;
    EXPECT_EQ(LocateArchiveEntry(archive.handle(), 5101, &size), 0u);
    EXPECT_EQ(size, 0u);
    // This call finds the failure pending, gives an empty text and clears it, so the same call on
    // the next line succeeds without TakeArchiveStatus.
    EXPECT_EQ(Text(archive.handle(), 1000), "");
    EXPECT_EQ(Text(archive.handle(), 1000), "Title");
}

TEST_F(ArchiveTest, LocateWaitsHalfASecondAndLeavesThePositionAfterTheHeader) {
    Bytes file = ArchiveBuilder().Add(1000, "abc").Add(5100, "contents").Build();
    OpenedArchive archive((WriteFileBytes(dir / "a.dat", file), dir / "a.dat"));
    int64_t slept = time.clock().Slept();
    uint32_t size = 0;
    uint32_t offset = LocateArchiveEntry(archive.handle(), 5100, &size);
    EXPECT_EQ(time.clock().Slept() - slept, 500);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    EXPECT_EQ(size, 8u);
    EXPECT_EQ(std::string(file.begin() + offset, file.begin() + offset + size), "contents");
    // The lookup returns an absolute offset but does not seek to it. The position is 14, just
    // after the header, so a caller has to seek before reading the contents.
    EXPECT_EQ(SetFilePointer(archive.handle(), 0, nullptr, FILE_CURRENT), 14u);
}

TEST_F(ArchiveTest, CloseWhileAFailureIsPendingKeepsTheHandleOpen) {
    std::string path = ArchiveBuilder().Add(1000, "x").WriteTo(dir / "a.dat");
    HANDLE handle = OpenArchive(path.c_str(), 1);
    uint32_t size;
    LocateArchiveEntry(handle, 1, &size);
    // With the failure pending this close does nothing, and the handle still belongs to the
    // caller, who has to close it again after taking the status.
    CloseArchive(handle);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveNotFound);
    EXPECT_EQ(Text(handle, 1000), "x");  // still open
    CloseArchive(handle);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveOk);
    EXPECT_EQ(CloseHandle(handle), FALSE);  // closed now
}

struct BadExtent {
    const char* name;
    uint32_t offset, size;
};
void PrintTo(const BadExtent& c, std::ostream* os) { *os << c.name; }

class ArchiveBadExtent : public ArchiveTest, public ::testing::WithParamInterface<BadExtent> {};

// Entries that point past the end fail as a short read does, before any
// allocation of their claimed size; offsets of 2 GiB and more cannot be sought.
TEST_P(ArchiveBadExtent, FailsWithIoError) {
    const BadExtent& c = GetParam();
    OpenedArchive archive(ArchiveBuilder().Add(1000, "x").AddRaw(5100, c.offset, c.size).WriteTo(dir / "a.dat"));
    uint16_t count;
    ArchiveEntry* directory = ReadArchiveDirectory(archive.handle(), &count);
    uint32_t size = 99;
    EXPECT_EQ(ReadArchiveEntry(archive.handle(), 5100, directory, &size), nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveIoError);
    std::free(directory);
    size = 99;
    EXPECT_EQ(LocateArchiveEntry(archive.handle(), 5100, &size), 0u);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveIoError);
}

// The cases fail for different reasons: a good offset with a size near 4 GiB, a size that runs
// past the end, an offset past the end that fails even with size 0, and 0x80000000, the first
// offset that does not fit a signed 32-bit seek.
INSTANTIATE_TEST_SUITE_P(Cases, ArchiveBadExtent,
                         ::testing::Values(BadExtent{"HugeSize", 14, 0xFFFFFFF0u},
                                           BadExtent{"OnePastTheEnd", 14, 40},
                                           BadExtent{"OffsetPastTheEnd", 100000, 0},
                                           BadExtent{"OffsetTwoGiB", 0x80000000u, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveTest, DirectoryBeyondTheEndIsAnIoError) {
    Bytes file = ArchiveBuilder().Add(1000, "x").Build();
    // 200 entries of 12 bytes would need 2400 bytes after the header, and the file holds one entry
    // and a one-byte text.
    file[4] = 200;  // entryCount larger than the file holds
    OpenedArchive archive((WriteFileBytes(dir / "a.dat", file), dir / "a.dat"));
    uint16_t count;
    EXPECT_EQ(ReadArchiveDirectory(archive.handle(), &count), nullptr);
    EXPECT_EQ(TakeArchiveStatus(), ArchiveIoError);
}

// A clock whose waits block until released, to look inside a wait.
class GatedClock : public platform::Clock {
public:
    void Sleep(DWORD) override {
        waiting.store(true);
        while (!release.load()) std::this_thread::yield();
    }
    int64_t NowMilliseconds() override { return 0; }
    std::atomic<bool> waiting{false}, release{false};
};

TEST_F(ArchiveTest, LockKeepsOthersOutOfASequenceButNotOutOfTheLocateWait) {
    OpenedArchive archive(ArchiveBuilder().Add(1000, "Title").Add(5100, "data").WriteTo(dir / "a.dat"));
    GatedClock gate;
    platform::SetClock(&gate);
    std::promise<void> located;
    // The worker enters a sequence, stops in the gated Sleep inside the lookup and keeps the
    // sequence until the gate opens. The gate is opened only after the main thread has read its
    // text, so if the lookup kept the lock while waiting, that read would never return.
    std::thread worker([&] {
        ArchiveSequence sequence;
        uint32_t size;
        LocateArchiveEntry(archive.handle(), 5100, &size);
        located.set_value();
        while (!gate.release.load()) std::this_thread::yield();
    });
    while (!gate.waiting.load()) std::this_thread::yield();
    // The worker holds the sequence but waits inside the lookup: texts go on.
    EXPECT_EQ(Text(archive.handle(), 1000), "Title");
    gate.release.store(true);
    located.get_future().wait();
    worker.join();
    // The gate is a local object, so the fixture's clock goes back as soon as the worker has
    // ended.
    platform::SetClock(&time.clock());

    std::atomic<bool> fetched{false};
    std::thread reader;
    {
        ArchiveSequence sequence;
        reader = std::thread([&] {
            Text(archive.handle(), 1000);
            fetched.store(true);
        });
        // The yields give the reader time to get past the lock if it wrongly could. A reader that
        // starts late cannot make the check fail, since fetched is then still false.
        for (int i = 0; i < 1000; ++i) std::this_thread::yield();
        EXPECT_FALSE(fetched.load());
    }
    // The join has to come after the block that holds the sequence; inside it, both threads would
    // wait for each other.
    reader.join();
    EXPECT_TRUE(fetched.load());
}

}  // namespace
