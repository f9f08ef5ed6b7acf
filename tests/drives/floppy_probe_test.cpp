// Floppy drive discovery on described machines: the NT probe over the raw
// volumes, the 9x probe over VWIN32, and the removable drives.
#include "tests/drives/drives_fixture.h"

using namespace drives_testing;

namespace {

// The text ends in a newline because each test appends its drive sections directly after it.
constexpr const char* kNt = "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n";
constexpr const char* k95 = "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 950\n";

// The probe leaves its results and its open handle in variables outside this fixture, so every
// machine starts with a reset, and TearDown resets once more for the test that follows.
class ProbeTest : public ::testing::Test {
protected:
    // The windows text and nt have to agree: the text describes the machine, while nt is handed
    // separately to the reset. A test may call this repeatedly to move to another machine.
    void Machine(const char* windows, const std::string& drives, bool nt) {
        UseMachine(dir, std::string(windows) + drives);
        ResetFloppySide(nt);
    }
    void TearDown() override { ResetFloppySide(true); }
    // Filters by operation and keeps only device names, in the order recorded. It covers the whole
    // log since the fixture was built, not just the latest probe.
    std::vector<std::string> Trace(const std::string& op) {
        std::vector<std::string> out;
        for (const DeviceEvent& e : devices.events(op)) out.push_back(e.device);
        return out;
    }
    // The order of the members matters: the archive is written into dir and opened then reads
    // archive, so each must be constructed before the next and destroyed after it.
    TempDir dir;
    BoxRecorder boxes;
    DeviceRecorder devices;
    std::string archive = WriteJobArchive(dir, 60000);
    testing_support::OpenedArchive opened{archive};
};

struct NtCase {
    const char* name;
    std::string drives;
    // The drive number in first counts from 1, so A: is 1, B: is 2 and 0 means none was found. The
    // media index counts from 0 within the matching drive's own list: a 2.88 MB drive that lists
    // its 1.44 MB record second gives 1.
    int32_t count, first, mediaIndex;
};

TEST_F(ProbeTest, NtListModeCountsTheDrivesThatTake144MbFloppies) {
    NtCase cases[] = {
        {"A: and B:", "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", 2, 1, 0},
        {"only B:, A: missing", "[floppy B]\nimage = b.img\n", 1, 2, 0},
        // B:'s list is scanned from its first record, whatever A:'s held.
        {"only B:, A: a 5.25-inch drive",
         "[floppy A]\nimage = a.img\nmedia = F5_1Pt2_512 F5_360_512 F5_320_512\n[floppy B]\nimage = b.img\n", 1, 2, 0},
        {"a 2.88 MB drive lists other media first",
         "[floppy A]\nimage = a.img\nmedia = F3_2Pt88_512 F3_1Pt44_512 F3_720_512\n", 1, 1, 1},
        {"a drive that cannot be opened", "[floppy A]\nimage = a.img\nopen = fail\n[floppy B]\nimage = b.img\n", 1, 2, 0},
        {"no 1.44 MB drive", "[floppy A]\nimage = a.img\nmedia = F3_720_512\n", 0, 0, 0},
        {"no drives", "", 0, 0, 0},
    };
    for (const NtCase& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(kNt, c.drives, true);
        // With true the probe only lists and returns how many drives qualify. The drive index in
        // the second argument matters to the open mode.
        EXPECT_EQ(floppyWriter.ProbeDrives(true, 0), c.count);
        EXPECT_EQ(firstFloppyDrive, c.first);
        EXPECT_EQ(mediaIndex, c.mediaIndex);
        // Listing has to open each drive to query it, but must not keep any of them open
        // afterwards.
        EXPECT_EQ(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
    }
    // Missing drives and failed opens are ordinary results here, so none of the cases may bring up
    // a message box.
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ProbeTest, NtOpenModeKeepsTheChosenDriveOpenAndClosesTheOther) {
    Machine(kNt, "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", true);
    ASSERT_EQ(floppyWriter.ProbeDrives(true, 0), 2);
    // The list call has already logged opens and queries. Remembering the size lets the trace
    // start at the open mode's own events.
    size_t before = devices.events().size();
    EXPECT_EQ(floppyWriter.ProbeDrives(false, 1), 1);
    std::vector<DeviceEvent> all = devices.events();
    std::vector<DeviceEvent> open(all.begin() + before, all.end());
    std::vector<std::string> trace;
    for (const DeviceEvent& e : open) trace.push_back(e.op + " " + e.device);
    // Index 1 chooses B:, yet A: is still opened and queried on the way, then closed. The missing
    // close for B: shows that its handle is the one kept.
    EXPECT_EQ(trace, (std::vector<std::string>{"open \\\\.\\A:", "ioctl \\\\.\\A:", "close \\\\.\\A:",
                                               "open \\\\.\\B:", "ioctl \\\\.\\B:"}));
    EXPECT_EQ(open[1].code, IOCTL_DISK_GET_MEDIA_TYPES);
    ASSERT_NE(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
    EXPECT_EQ(mediaGeometry[mediaIndex].MediaType, F3_1Pt44_512);
    EXPECT_EQ(firstFloppyDrive, 1);  // never moved by the open mode

    // The handle left behind when the job was never started is closed by
    // the next probe.
    before = devices.events().size();
    EXPECT_EQ(floppyWriter.ProbeDrives(false, 0), 1);
    EXPECT_NE(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
    all = devices.events();
    trace.clear();
    for (size_t i = before; i < all.size(); ++i) trace.push_back(all[i].op + " " + all[i].device);
    // The old handle is closed before anything new is opened, and with index 0 the walk ends at A:
    // without touching B: again.
    EXPECT_EQ(trace, (std::vector<std::string>{"close \\\\.\\B:", "open \\\\.\\A:", "ioctl \\\\.\\A:"}));

    // A chosen drive that cannot be opened leaves no handle.
    Machine(kNt, "[floppy A]\nimage = a.img\nopen = fail\n", true);
    // The result is 1 even though the open failed, so in this mode the return value alone does not
    // prove that a drive is ready; the handle does.
    EXPECT_EQ(floppyWriter.ProbeDrives(false, 0), 1);
    EXPECT_EQ(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
}

TEST_F(ProbeTest, NtADriveWhoseMediaTypesCannotBeReadIsNotCounted) {
    Machine(kNt, "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", true);
    // A:'s list is still in mediaGeometry when B:'s query fails.
    devices.failIoctl = [](const DeviceEvent& e) { return e.device == "\\\\.\\B:"; };
    // Were the leftover list scanned, A:'s 1.44 MB record would match again and the count would be
    // 2.
    EXPECT_EQ(floppyWriter.ProbeDrives(true, 0), 1);
    EXPECT_EQ(firstFloppyDrive, 1);
}

// A drive answers the media types query with the records it lists and no
// record after them (Windows), or with less than one record (Wine): only the
// records the byte count covers are taken, the rest of the buffer cleared.
TEST_F(ProbeTest, NtTakesOnlyTheMediaTypeRecordsTheByteCountCovers) {
    struct Case {
        const char* name;
        std::vector<MEDIA_TYPE> listed;  // B:'s records, of which `bytes` are returned
        // A DISK_GEOMETRY takes 24 bytes, so covered is bytes / 24 rounded down. With 40 bytes,
        // one record is whole and 16 bytes of the second arrive. Those already include its media
        // type, 1.44 MB, so a scan that ignored the count would wrongly accept B:.
        DWORD bytes;
        bool fails;
        // A: always qualifies in these cases, so 1 means that B: was rejected and 2 that it was
        // accepted.
        int32_t count;
        DWORD covered;
    } cases[] = {
        {"one 720 KB record", {F3_720_512}, 24, false, 1, 1},
        {"one 1.44 MB record", {F3_1Pt44_512}, 24, false, 2, 1},
        {"8 bytes, less than a record", {F3_720_512}, 8, false, 1, 0},
        {"a count that ends inside the second record", {F3_720_512, F3_1Pt44_512}, 40, false, 1, 1},
        {"the query fails", {}, 0, true, 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A:'s list, queried first, holds a 1.44 MB record behind B:'s.
        Machine(kNt, "[floppy A]\nimage = a.img\nmedia = F3_2Pt88_512 F3_1Pt44_512 F3_720_512\n"
                     "[floppy B]\nimage = b.img\n", true);
        devices.failIoctl = [&](const DeviceEvent& e) { return c.fails && e.device == "\\\\.\\B:"; };
        devices.answerIoctl = [&](const DeviceEvent& e, void* out, DWORD outSize, DWORD* returned) {
            // Returning false leaves the request to the recorder's normal handling, so A: still
            // answers with the list from its machine description.
            if (e.device != "\\\\.\\B:" || e.code != IOCTL_DISK_GET_MEDIA_TYPES) return false;
            std::vector<DISK_GEOMETRY> records;
            for (MEDIA_TYPE t : c.listed) {
                DISK_GEOMETRY g{};
                g.Cylinders.QuadPart = 80;
                g.MediaType = t;
                g.TracksPerCylinder = 2;
                // With 80 cylinders and 2 heads, 18 sectors give 2880 in total and 9 give 1440,
                // matching the two media types used.
                g.SectorsPerTrack = t == F3_1Pt44_512 ? 18 : 9;
                g.BytesPerSector = 512;
                records.push_back(g);
            }
            EXPECT_GE(outSize, c.bytes);
            // The copy may stop in the middle of a record on purpose. The failing case has no
            // records, so there is nothing to copy from.
            if (c.bytes > 0) std::memcpy(out, records.data(), c.bytes);
            *returned = c.bytes;
            return true;
        };
        EXPECT_EQ(floppyWriter.ProbeDrives(true, 0), c.count);
        EXPECT_EQ(firstFloppyDrive, 1);
        // When B: matches, its record at index 0 replaces A:'s index. Otherwise A:'s own index
        // stays, which is 1 because A: lists the 2.88 MB type first.
        EXPECT_EQ(mediaIndex, c.count == 2 ? 0 : 1);
        for (DWORD k = 0; k < 10; ++k) {
            SCOPED_TRACE(k);
            if (k < c.covered) {
                EXPECT_EQ(mediaGeometry[k].MediaType, c.listed[k]);
            } else {
                // Compares the raw bytes of the whole entry, so any remainder shows. A: filled
                // entries 0 to 2 just before; with one record covered, entry 1 would still hold
                // A:'s 1.44 MB type if it were not cleared. A partly returned record must be wiped
                // too.
                EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t*>(&mediaGeometry[k]),
                                reinterpret_cast<const uint8_t*>(&mediaGeometry[k + 1])),
                          Bytes(sizeof(DISK_GEOMETRY), 0));
            }
        }
    }
    // The recorder outlives this body and is still there during TearDown, while the callbacks
    // refer to the local case table, so they are removed first.
    devices.failIoctl = nullptr;
    devices.answerIoctl = nullptr;
}

TEST_F(ProbeTest, TheOpenModePreparesAJobOnlyWhileNoneRuns) {
    Machine(kNt, "[floppy A]\nimage = a.img\n", true);
    // An arbitrary nonzero value, so that a reset to 0 can be told from no change.
    writeTotal = 9;
    floppyWriter.ProbeDrives(true, 0);
    EXPECT_EQ(writeTotal, 9);  // the list mode prepares no job
    floppyWriter.ProbeDrives(false, 0);
    EXPECT_EQ(writeTotal, 0);
    HANDLE prepared = floppyHandle;
    size_t before = devices.events().size();
    writeTotal = 4;
    jobRunning = 1;
    // A running job makes the open mode return 0 at once: the handle, the total and the device log
    // all stay as they were, so the job's drive is not closed under it.
    EXPECT_EQ(floppyWriter.ProbeDrives(false, 0), 0);
    EXPECT_EQ(static_cast<HANDLE>(floppyHandle), prepared);
    EXPECT_EQ(writeTotal, 4);
    EXPECT_EQ(devices.events().size(), before);
    jobRunning = 0;
}

TEST_F(ProbeTest, NineXWalksDrivesOneToThreeAndStopsAtThe144MbDrive) {
    struct Case {
        const char* name;
        std::string drives;
        // Unlike the NT count, the result is only 1 or 0: with both A: and B: present the walk
        // ends at A: and still returns 1.
        int32_t result, first;
        std::vector<DWORD> asked;
    } cases[] = {
        {"A: and B:", "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", 1, 1, {1}},
        {"A: 720 KB, B: 1.44 MB", "[floppy A]\nimage = a.img\nmedia = F3_720_512\n[floppy B]\nimage = b.img\n", 1, 2,
         {1, 2}},
        // Its device parameters fail (carry set): the walk goes on.
        {"A: cannot be opened, B: 1.44 MB", "[floppy A]\nimage = a.img\nopen = fail\n[floppy B]\nimage = b.img\n", 1, 2,
         {1, 2}},
        // A 2.88 MB drive reports device type 9, not 7.
        {"A: 2.88 MB", "[floppy A]\nimage = a.img\nmedia = F3_2Pt88_512 F3_1Pt44_512\n", 0, 0, {1, 2, 3}},
        {"none", "", 0, 0, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine(k95, c.drives, false);
        size_t before = devices.events().size();
        EXPECT_EQ(floppyWriter.ProbeDrives(true, 0), c.result);
        EXPECT_EQ(firstFloppyDrive, c.first);
        // The VWIN32 handle stays open after listing, even when no drive was found, whereas the NT
        // list mode closes its drive handles.
        EXPECT_NE(vwin32Handle, INVALID_HANDLE_VALUE);
        std::vector<DWORD> asked;
        std::vector<DeviceEvent> events = devices.events();
        for (size_t i = before; i < events.size(); ++i) {
            const DeviceEvent& e = events[i];
            // The log also holds opens, which carry no drive number; only the requests show which
            // drives were asked.
            if (e.op != "ioctl") continue;
            EXPECT_EQ(e.code, VWIN32_DIOC_DOS_IOCTL);
            EXPECT_EQ(e.regs.reg_EAX, 0x440Du);
            EXPECT_EQ(e.regs.reg_ECX, 0x0860u);
            EXPECT_EQ(e.regs.reg_Flags, CARRY_FLAG);  // preset, so that a call that does nothing fails
            EXPECT_NE(e.regs.reg_EDX, 0u);
            asked.push_back(e.regs.reg_EBX);
        }
        // Never DOS drive 0, the current drive: the drive found is named by its number.
        EXPECT_EQ(asked, c.asked);
    }
    EXPECT_TRUE(boxes.boxes().empty());
}

TEST_F(ProbeTest, NineXOpenModeStoresTheGeometryOfTheDriveFoundWithTheListModesDevice) {
    Machine(k95, "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", false);
    ASSERT_EQ(floppyWriter.ProbeDrives(true, 0), 1);
    EXPECT_EQ(floppyCylinders, 0);  // only the open mode stores them
    EXPECT_EQ(floppyWriter.ProbeDrives(false, 0), 1);
    EXPECT_EQ(floppyCylinders, 80);
    EXPECT_EQ(floppyBytesPerSector, 512);
    // 80 cylinders x 2 heads x 18 sectors = 2880.
    EXPECT_EQ(floppyTotalSectors, 2880);
    EXPECT_EQ(firstFloppyDrive, 1);
    // The log spans both calls, so a single open proves that the open mode reused the device the
    // list mode had opened.
    EXPECT_EQ(Trace("open"), std::vector<std::string>{"\\\\.\\VWIN32"});
}

TEST_F(ProbeTest, NineXWithoutVwin32ShowsTheErrorOnceAndListsNothing) {
    Machine(k95, "[floppy A]\nimage = a.img\n[services]\nvwin32 = missing\n", false);
    EXPECT_EQ(floppyWriter.ProbeDrives(true, 0), 0);
    // This must be an ASSERT, since the next line reads the first box.
    ASSERT_EQ(boxes.boxes().size(), 1u);
    Box b = boxes.boxes()[0];
    EXPECT_EQ(b.text, "T1024");
    EXPECT_EQ(b.caption, "T1006");
    EXPECT_EQ(b.type, MB_ICONERROR);
    EXPECT_FALSE(b.owned);
    EXPECT_EQ(firstFloppyDrive, 0);
    // Without the device the probe has to stop before the drive walk, so no request is sent at
    // all.
    EXPECT_TRUE(devices.events("ioctl").empty());
}

// The sections are deliberately out of order, yet the result is alphabetical. A: lies before the
// range, and the recorder at D: is not a removable drive, so neither is listed.
TEST_F(ProbeTest, RemovableDrivesCToZInOrder) {
    Machine(kNt,
            "[floppy A]\nimage = a.img\n[removable Z]\n[removable E]\n[removable C]\n"
            "[recorder 0]\nletter = D\ntarget = r.iso\n",
            true);
    // C to Z is 24 letters, one byte each, which leaves no room for a terminator when all are
    // present. The count returned is therefore what bounds the text.
    char letters[24];
    std::memset(letters, 0, sizeof letters);
    ASSERT_EQ(floppyWriter.FindRemovableDrives(letters), 3);
    EXPECT_EQ(std::string(letters, 3), "CEZ");
    Machine(kNt, "[removable E]\n", true);
    ASSERT_EQ(floppyWriter.FindRemovableDrives(letters), 1);
    // Each call fills the array from its start again, so E replaces the C left by the first call.
    EXPECT_EQ(letters[0], 'E');
    Machine(kNt, "[floppy A]\nimage = a.img\n", true);
    EXPECT_EQ(floppyWriter.FindRemovableDrives(letters), 0);
}

}  // namespace
