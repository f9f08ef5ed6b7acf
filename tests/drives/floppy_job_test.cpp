// The floppy job on described machines with image-file drives, without the
// dialog: what lands on the medium, the job state it publishes, the device
// traffic, and every way out of the job.
#include <memory>

#include "platform/win32/threads.h"
#include "tests/drives/drives_fixture.h"

using namespace drives_testing;
using testing_support::ReadFileBytes;
using testing_support::Repeat;

namespace {

// The platform and build of these texts choose the writer. Platform 2 is taken as NT; on platform
// 1 a build up to 1111 sets isWindows95, so 950 leads to the 7305h sector write and 2222 to INT
// 26h.
constexpr const char* kNt = "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n";
constexpr const char* k95 = "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 950\n";
constexpr const char* k98 = "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n";
constexpr uint8_t kUntouched = 0x5A;

// Data ending inside cylinder 3, so four blocks; and inside cylinder 6.
constexpr size_t kFourBlocks = 60000;
// The image is written in whole cylinders of 18,432 bytes, rounded up: 60,000 / 18,432 is about
// 3.26, so 4 blocks, and 120,000 / 18,432 is about 6.51, so 7.
constexpr size_t kSevenBlocks = 120000;

// Runs the job as the dialog would and compares three records of it: the bytes on the medium, the
// calls the device recorder saw, and the global job state. That state is process-wide, so each
// case has to go through Prepare or PrepareWith, which reset it, before it runs the job. A failed
// ASSERT inside a helper leaves only that helper; the test body goes on.
class JobTest : public ::testing::Test {
protected:
    // A described machine, the archive, an untouched medium, and the probes
    // the dialog runs: the list mode at start-up, the open mode for the
    // first list entry.
    void Prepare(const char* windows, const std::string& drives, size_t dataBytes, bool withKernelMap = true) {
        opened.reset();  // closes the archive of an earlier case first
        PrepareWith(windows, drives, WriteJobArchive(dir, dataBytes, withKernelMap), withKernelMap);
    }
    void PrepareWith(const char* windows, const std::string& drives, const std::string& archive,
                     bool withKernelMap = true) {
        // Assigning the new archive directly would open it before the old one is closed, because
        // make_unique runs first. The reset keeps at most one archive open through this pointer,
        // also for tests that call PrepareWith themselves.
        opened.reset();
        archivePath = archive;
        opened = std::make_unique<testing_support::OpenedArchive>(archivePath);
        UseMachine(dir, windows + drives);
        const platform::machine::Machine& m = platform::machine::TheMachine();
        bool nt = m.version.platformId == 2;
        // Windows 9x keeps the major and minor version in the high word of the build number, so
        // only the low word is compared: 950 passes the limit of 1111, 2222 does not.
        bool windows95 = !nt && (m.version.build & 0xFFFF) <= 1111;
        // The reset has to come before the probes below: it zeroes firstFloppyDrive and the stored
        // geometry, which the probes fill in and the job then reads. It also closes the floppy
        // handle that the job of an earlier case left open.
        ResetFloppySide(nt, windows95);
        // Both media are refilled for each case, so cylinders written by an earlier case of a loop
        // cannot pass for the work of this one.
        WriteMedium(a, kUntouched);
        WriteMedium(b, kUntouched);
        floppyCount = floppyWriter.ProbeDrives(true, 0);
        ASSERT_GE(floppyCount, 1);
        // firstFloppyDrive counts from 1 (A: is 1, B: is 2) while the argument counts from 0,
        // hence the subtraction.
        floppyWriter.ProbeDrives(false, firstFloppyDrive - 1);
        // Without the kernel map the image cannot be whole and ComposedImage would report a
        // failure. In that case expected keeps what an earlier case left in it, so such tests
        // compare the medium with the fill byte instead.
        if (withKernelMap) expected = ComposedImage();
    }
    // Runs before the fixture's members are destroyed, so the floppy handle is closed while the
    // device recorder is still installed. The allocation fault is global and would otherwise reach
    // into the next test.
    void TearDown() override {
        platform::SetAllocationFault(nullptr);
        ResetFloppySide(true);
    }
    // The job's worker thread, as Create Floppy starts it; _endthread ends
    // it.
    void RunJob() { OnWorkerThread([] { RunFloppyJob(nullptr); }); }

    // The first `blocks` cylinders of the medium are the composed image's,
    // the rest untouched.
    void ExpectMedium(const std::string& path, int32_t blocks) {
        Bytes medium = ReadFileBytes(path);
        // The size is asserted first because the iterator arithmetic below relies on a full-length
        // medium. With 0 blocks the first comparison covers an empty range and the second demands
        // that the whole medium is still fill.
        ASSERT_EQ(medium.size(), kImageBytes);
        size_t end = static_cast<size_t>(blocks) * kCylinder;
        EXPECT_TRUE(std::equal(medium.begin(), medium.begin() + end, expected.begin())) << "cylinders 0 to " << blocks - 1;
        EXPECT_EQ(Bytes(medium.begin() + end, medium.end()), Repeat(kUntouched, kImageBytes - end))
            << "cylinders from " << blocks;
    }
    // Reduces the recorded events to short words that can be compared as one list, in call order.
    // Opens, closes and other control codes are dropped, so probing a drive does not disturb the
    // expectations. A raw call is named by its cylinder: position 92,160 / 18,432 gives "write 5".
    // Calls that failed are listed too, since the recorder adds them either way.
    std::vector<std::string> Trace() {
        std::vector<std::string> out;
        for (const DeviceEvent& e : devices.events()) {
            if (e.op == "write") out.push_back("write " + std::to_string(e.position / kCylinder));
            if (e.op == "read") out.push_back("read " + std::to_string(e.position / kCylinder));
            if (e.op == "ioctl" && e.code == FSCTL_LOCK_VOLUME) out.push_back("lock");
            if (e.op == "ioctl" && e.code == FSCTL_DISMOUNT_VOLUME) out.push_back("dismount");
            if (e.op == "ioctl" && e.code == FSCTL_UNLOCK_VOLUME) out.push_back("unlock");
            // Both 9x sector writes get the same word, so one expected list serves Windows 95 and
            // 98; tests that care which call was used look at the event's code.
            if (e.op == "ioctl" && (e.code == VWIN32_DIOC_DOS_INT26 || e.code == VWIN32_DIOC_DOS_DRIVEINFO))
                out.push_back("sectors " + std::to_string(e.io.dwStartSector));
            if (e.op == "ioctl" && e.code == VWIN32_DIOC_DOS_INT25)
                out.push_back("read sectors " + std::to_string(e.io.dwStartSector));
        }
        return out;
    }
    // Blocks first to first + count - 1, each written and read back: by
    // cylinder on the raw volume, by start sector through VWIN32.
    std::vector<std::string> Writes(int32_t first, int32_t count, const char* what = "write ") {
        std::vector<std::string> out;
        // The comparison goes through std::string because two char pointers would be compared by
        // address. Block 5 becomes "write 5", "read 5" on the raw volume, and "sectors 180", "read
        // sectors 180" through VWIN32, as 5 * 36 is 180.
        bool raw = std::string(what) == "write ";
        for (int32_t k = first; k < first + count; ++k) {
            std::string at = std::to_string(raw ? k : k * 36);
            out.push_back(what + at);
            out.push_back((raw ? "read " : "read sectors ") + at);
        }
        return out;
    }
    // writeTotal is left out on purpose: it outlives the job, while jobRunning and writeDone must
    // be back at 0 however the job ended.
    void ExpectIdle() {
        EXPECT_EQ(jobRunning, 0);
        EXPECT_EQ(writeDone, 0);
    }
    // The only kind of box the job shows: an error, caption 1006, no owner.
    void ExpectErrorBoxes(std::vector<std::string> texts) {
        // The test archive stores each text as "T" and its number, so comparing box texts shows
        // which resource was displayed. The whole list is compared, so an extra box fails as well
        // as a missing one.
        EXPECT_EQ(boxes.texts(), texts);
        for (const Box& box : boxes.boxes()) {
            EXPECT_EQ(box.caption, "T1006");
            EXPECT_EQ(box.type, MB_ICONERROR);
            EXPECT_FALSE(box.owned);
        }
    }

    // The order of these members matters. The image paths are built from dir, so dir comes first;
    // destruction runs backwards, so the recorders and the clock are uninstalled first, then the
    // archive is closed, and the directory goes last.
    TempDir dir;
    std::string a = dir / "a.img", b = dir / "b.img";
    std::string archivePath;
    std::unique_ptr<testing_support::OpenedArchive> opened;
    FrozenClock clock;
    BoxRecorder boxes;
    DeviceRecorder devices;
    Bytes expected;
    int32_t floppyCount = 0;
};

// --- the NT writer --------------------------------------------------------

TEST_F(JobTest, NtWritesExactlyTheCountedCylindersOfTheComposedImage) {
    struct Case {
        size_t dataBytes;
        // 1,470,000 / 18,432 is about 79.75, which rounds up to 80 blocks: the case in which the
        // last block is also the last cylinder of the medium.
        int32_t blocks;
    } cases[] = {{kFourBlocks, 4}, {kSevenBlocks, 7}, {1'470'000, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.blocks);
        Prepare(kNt, "[floppy A]\nimage = a.img\n", c.dataBytes);
        RunJob();
        EXPECT_EQ(writeTotal, c.blocks);
        ExpectMedium(a, c.blocks);
        // The volume must be locked before the first write and may be dismounted and unlocked only
        // after the last read-back. The exact list also rules out repeated or additional block
        // writes.
        std::vector<std::string> want = {"lock"};
        for (const std::string& w : Writes(0, c.blocks)) want.push_back(w);
        want.push_back("dismount");
        want.push_back("unlock");
        EXPECT_EQ(Trace(), want);
        for (const DeviceEvent& e : devices.events("write")) EXPECT_EQ(e.size, kCylinder);
        EXPECT_EQ(jobFailed, 0);
        EXPECT_EQ(abortRequested, 0);
        ExpectIdle();
        EXPECT_TRUE(boxes.boxes().empty());
        // The handle stays open for the status thread to close.
        EXPECT_NE(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
        // The recorder lives as long as the fixture, so without this the next case's Trace would
        // begin with the calls of this one.
        devices.Clear();
    }
}

TEST_F(JobTest, NtPublishesWriteDoneAfterEachBlockAndZeroAfterTheJob) {
    Prepare(kNt, "[floppy A]\nimage = a.img\n", kFourBlocks);
    RunJob();
    std::vector<int32_t> seen;
    for (const DeviceEvent& e : devices.events()) {
        // Each event carries writeDone as it stood when the call began. The value is the index of
        // the last finished block rather than a count, which is why 0 shows up twice: before block
        // 0 is written, and again as block 1 starts with block 0 done.
        if (e.op == "write" || (e.op == "ioctl" && e.code == FSCTL_DISMOUNT_VOLUME)) {
            seen.push_back(e.writeDone);
            EXPECT_EQ(e.jobRunning, 1);
            EXPECT_EQ(e.writeTotal, 4);
        }
    }
    // Before block 0, after blocks 0, 1 and 2 as the next write begins, and
    // after block 3 when the volume is dismounted.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 1, 2, 3}));
    ExpectIdle();
}

TEST_F(JobTest, NtLockRefusedWritesNothingAndEndsAsAborted) {
    for (const char* why : {"lock = refuse\n", "held"}) {
        SCOPED_TRACE(why);
        // The first letter tells the cases apart. Only the "lock" text is a switch for the machine
        // file; "held" adds nothing to it and is acted out by the real handle opened below.
        Prepare(kNt, std::string("[floppy A]\nimage = a.img\n") + (why[0] == 'l' ? why : ""), kFourBlocks);
        HANDLE holder = INVALID_HANDLE_VALUE;
        if (why[0] == 'h') {
            // Another program holds a file open on the floppy.
            holder = CreateFileA(a.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
            ASSERT_NE(holder, INVALID_HANDLE_VALUE);
        }
        jobFailed = 1;  // from an earlier job: the abort is what the status thread reports
        boxes.Clear();
        RunJob();
        if (holder != INVALID_HANDLE_VALUE) CloseHandle(holder);
        ExpectErrorBoxes({"T1028"});
        EXPECT_EQ(abortRequested, 1);
        // The total is 4 although nothing was written, so the blocks are counted before the lock
        // is tried.
        EXPECT_EQ(writeTotal, 4);
        ExpectIdle();
        ExpectMedium(a, 0);
        EXPECT_TRUE(devices.events("write").empty());
    }
}

TEST_F(JobTest, NtWriteFailureAtBlockKStopsThereAndStillReleasesTheVolume) {
    Prepare(kNt, "[floppy A]\nimage = a.img\nfail-write-at = 2\n", kSevenBlocks);
    RunJob();
    ExpectErrorBoxes({"T1026"});
    EXPECT_EQ(jobFailed, 1);
    EXPECT_EQ(abortRequested, 0);
    ExpectIdle();
    ExpectMedium(a, 2);
    // Block 2 is written but has no read after it: a failed write is not read back. The dismount
    // and unlock that follow show that the failure does not skip the release of the volume.
    EXPECT_EQ(Trace(), (std::vector<std::string>{"lock", "write 0", "read 0", "write 1", "read 1", "write 2",
                                                 "dismount", "unlock"}));
    EXPECT_FALSE(devices.events("write").back().ok);

    // A write-protected medium fails at block 0 with the same box. Prepare clears jobFailed, so
    // the 1 checked below comes from this second job.
    Prepare(kNt, "[floppy A]\nimage = a.img\nwrite-protected = yes\n", kFourBlocks);
    boxes.Clear();
    RunJob();
    ExpectErrorBoxes({"T1026"});
    EXPECT_EQ(jobFailed, 1);
    ExpectMedium(a, 0);
}

// A drive that accepts the write of cylinder 2 but keeps other bytes: the
// read-back finds it, and nothing after it is written. The status thread's
// line stays on the block while it is read back (writeDone does not move).
TEST_F(JobTest, ACylinderThatReadsBackDifferentlyFailsTheJobThere) {
    struct Case {
        const char* windows;
        const char* what;  // how the trace names a block write
        bool readFails;    // the read itself fails rather than differs
    } cases[] = {{kNt, "write ", false}, {k98, "sectors ", false}, {k95, "sectors ", false}, {k98, "sectors ", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows) + (c.readFails ? " read fails" : " bytes differ"));
        Prepare(c.windows, std::string("[floppy A]\nimage = a.img\n") + (c.readFails ? "" : "corrupt-write-at = 2\n"),
                kSevenBlocks);
        if (c.readFails)
            devices.failIoctl = [](const DeviceEvent& e) {
                // Start sector 72 is the first sector of block 2. The recorder answers this read
                // with a failure without passing it to the device, so the write has succeeded and
                // just the read-back fails.
                return e.code == VWIN32_DIOC_DOS_INT25 && e.io.dwStartSector == 2 * 36;
            };
        boxes.Clear();
        devices.Clear();
        RunJob();
        devices.failIoctl = nullptr;
        ExpectErrorBoxes({"T1026"});
        EXPECT_EQ(jobFailed, 1);
        EXPECT_EQ(abortRequested, 0);
        ExpectIdle();
        // Three pairs, because the bad block 2 is both written and read before the job gives up.
        // The failing read is in the trace as well.
        std::vector<std::string> want = Writes(0, 3, c.what);
        if (isNtPlatform) {
            want.insert(want.begin(), "lock");
            want.insert(want.end(), {"dismount", "unlock"});
        }
        EXPECT_EQ(Trace(), want);
        Bytes medium = ReadFileBytes(a);
        EXPECT_TRUE(std::equal(medium.begin(), medium.begin() + 2 * kCylinder, expected.begin()));
        if (!c.readFails) {
            // With corrupt-write-at the described drive stores the complement of each byte, so
            // 0xF0 is kept as 0x0F. The cast is needed because ~ promotes its operand to int.
            for (size_t i = 2 * kCylinder; i < 3 * kCylinder; ++i)
                ASSERT_EQ(medium[i], static_cast<uint8_t>(~expected[i])) << "byte " << i;
        }
        EXPECT_EQ(Bytes(medium.begin() + 3 * kCylinder, medium.end()), Repeat(kUntouched, kImageBytes - 3 * kCylinder));
        int32_t writtenWith = -1;
        for (const DeviceEvent& e : devices.events()) {
            bool read = e.op == "read" || (e.op == "ioctl" && e.code == VWIN32_DIOC_DOS_INT25);
            // Lock, dismount and other control calls carry no DISKIO packet, so their sector count
            // stays 0 and they are not taken for writes.
            bool write = e.op == "write" || (e.op == "ioctl" && e.code != VWIN32_DIOC_DOS_INT25 && e.io.wSectors);
            if (write) writtenWith = e.writeDone;
            if (read) {
                EXPECT_EQ(e.writeDone, writtenWith);
            }
        }
    }
}

TEST_F(JobTest, NtAbortDuringBlockFiveCompletesItThenStops) {
    Prepare(kNt, "[floppy A]\nimage = a.img\n", kSevenBlocks);
    // Exit pressed while block 5 is being written.
    devices.beforeWrite = [](const DeviceEvent& e) {
        // The flag is raised before the write reaches the device, so the job can notice it only
        // after block 5 is under way. That block is still written and read back, which leaves 6
        // cylinders on the medium and writeDone at 5 when the volume is dismounted.
        if (e.position == 5 * kCylinder) abortRequested = 1;
    };
    RunJob();
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_EQ(abortRequested, 1);
    EXPECT_EQ(jobFailed, 0);
    ExpectMedium(a, 6);
    std::vector<std::string> want = {"lock"};
    for (const std::string& w : Writes(0, 6)) want.push_back(w);
    want.insert(want.end(), {"dismount", "unlock"});
    EXPECT_EQ(Trace(), want);
    for (const DeviceEvent& e : devices.events("ioctl")) {
        if (e.code == FSCTL_DISMOUNT_VOLUME) {
            EXPECT_EQ(e.writeDone, 5);
        }
    }
    ExpectIdle();
}

// A step observer that holds back a block (the terminal tool's stop signal
// after the job last looked for one): the job ends there as aborted, the
// volume released, the blocks before it written, that one and none after.
TEST_F(JobTest, AnObserverThatHoldsBackABlockEndsTheJobBeforeIt) {
    // Static, so that the observer below can read it without a capture.
    static int32_t heldBack = -1;
    struct Case {
        const char* windows;
        int32_t heldBack;
    } cases[] = {{kNt, 0}, {kNt, 3}, {k98, 0}, {k98, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows == kNt ? "NT" : "9x") + ", block " + std::to_string(c.heldBack));
        Prepare(c.windows, "[floppy A]\nimage = a.img\n", kSevenBlocks);
        heldBack = c.heldBack;
        SetFloppyStepObserver([](int32_t block, FloppyStep step) {
            // Returning false holds a block back. That happens just for the Writing step of the
            // chosen block; any other step or block is let through.
            return !(step == FloppyStep::Writing && block == heldBack);
        });
        // This loop does not clear the recorder, so events of earlier cases stay in it. The 9x
        // branch counts from this index on, and the NT branch compares only the end of the trace.
        const size_t before = devices.events().size();
        RunJob();
        SetFloppyStepObserver(nullptr);
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(abortRequested, 1);
        EXPECT_EQ(jobFailed, 0);
        ExpectMedium(a, c.heldBack);
        if (c.windows == kNt) {
            std::vector<std::string> want = {"lock"};
            for (const std::string& w : Writes(0, c.heldBack)) want.push_back(w);
            want.insert(want.end(), {"dismount", "unlock"});
            std::vector<std::string> trace = Trace();
            EXPECT_EQ(std::vector<std::string>(trace.end() - static_cast<long>(want.size()), trace.end()), want);
        } else {
            size_t writes = 0;
            for (size_t i = before; i < devices.events().size(); ++i)
                if (devices.events()[i].op == "ioctl" && devices.events()[i].code == VWIN32_DIOC_DOS_INT26) ++writes;
            // Blocks 0 to heldBack - 1 were written, so the number of write calls equals heldBack:
            // none for 0, two for 2.
            EXPECT_EQ(writes, static_cast<size_t>(c.heldBack));
        }
        ExpectIdle();
    }
}

TEST_F(JobTest, AFloppyTheComposerCouldNotCompleteIsNeverWritten) {
    struct Case {
        const char* windows;
        bool withKernelMap;
        // The composer is stopped in two ways: the archive lacks the kernel map, or the image
        // buffer is refused. Each is tried on NT and on 9x.
        bool allocationFails;
    } cases[] = {{kNt, false, false}, {kNt, true, true}, {k95, false, false}, {k98, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.windows) + (c.allocationFails ? " image not allocated" : " archive lacks 10003"));
        Prepare(c.windows, "[floppy A]\nimage = a.img\n", kFourBlocks, c.withKernelMap);
        size_t before = devices.events().size();
        boxes.Clear();
        // The fault hits only a request of exactly the image's size, so other allocations, such as
        // the 36,864-byte transfer buffer, still succeed and the failure comes from composing.
        if (c.allocationFails) platform::SetAllocationFault([](SIZE_T size) { return size == 1474560; });
        RunJob();
        platform::SetAllocationFault(nullptr);
        ExpectErrorBoxes({"T1026"});
        EXPECT_EQ(jobFailed, 1);
        EXPECT_GE(writeTotal, 1);
        ExpectIdle();
        EXPECT_EQ(ReadFileBytes(a), Repeat(kUntouched, kImageBytes));
        std::vector<std::string> trace = Trace();
        std::vector<std::string> after;
        for (const std::string& t : trace) {
            // rfind with position 0 tests for a prefix. "read" also matches "read sectors", so
            // this gathers the data calls of both writers and leaves out lock, dismount and
            // unlock.
            if (t.rfind("write", 0) == 0 || t.rfind("read", 0) == 0 || t.rfind("sectors", 0) == 0) after.push_back(t);
        }
        EXPECT_TRUE(after.empty());
        if (isNtPlatform) {
            // The volume is released all the same.
            std::vector<DeviceEvent> events = devices.events();
            std::vector<DWORD> codes;
            // Starting at the index taken after Prepare leaves out the control calls of the
            // probes, so the list must hold the lock, dismount and unlock of this job and nothing
            // else.
            for (size_t i = before; i < events.size(); ++i) {
                if (events[i].op == "ioctl") codes.push_back(events[i].code);
            }
            EXPECT_EQ(codes, (std::vector<DWORD>{FSCTL_LOCK_VOLUME, FSCTL_DISMOUNT_VOLUME, FSCTL_UNLOCK_VOLUME}));
        }
        devices.Clear();
    }
}

TEST_F(JobTest, NtAStoredGeometryThatIsNotThe144MbRecordFailsBeforeTheLock) {
    // The order of the media list matters: the 1.44 MB record comes second, so the probe is
    // expected to settle on index 1, and index 2 then names a valid record of the wrong size. A
    // 720 KB cylinder is 2 * 9 * 512 = 9,216 bytes against the 18,432 the image needs.
    Prepare(kNt, "[floppy A]\nimage = a.img\nmedia = F3_2Pt88_512 F3_1Pt44_512 F3_720_512\n", kFourBlocks);
    ASSERT_EQ(mediaIndex, 1);
    mediaIndex = 2;  // the 720 KB record: half a cylinder per block
    RunJob();
    ExpectErrorBoxes({"T1026"});
    EXPECT_EQ(jobFailed, 1);
    ExpectIdle();
    ExpectMedium(a, 0);
    // Not even "lock" is in the trace, so the geometry is checked before the volume is touched.
    EXPECT_TRUE(Trace().empty());
}

TEST_F(JobTest, RunFloppyJobWhileAJobRunsDoesNothing) {
    Prepare(kNt, "[floppy A]\nimage = a.img\n", kFourBlocks);
    jobRunning = 1;
    // A run that got past the check on jobRunning would publish 4 here, so a total still at 0
    // shows that it left before counting.
    writeTotal = 0;
    RunJob();
    EXPECT_EQ(jobRunning, 1);
    EXPECT_EQ(writeTotal, 0);
    EXPECT_TRUE(Trace().empty());
    ExpectMedium(a, 0);
    jobRunning = 0;
}

TEST_F(JobTest, TheStatusThreadCanOnlyEverSeeThisJobsWriteTotal) {
    Prepare(kNt, "[floppy A]\nimage = a.img\n", kSevenBlocks);
    RunJob();
    ASSERT_EQ(writeTotal, 7);
    // The next job: fewer blocks. Create Floppy runs the open-mode probe
    // before it starts the threads.
    std::string second = WriteJobArchive(dir, kFourBlocks);
    opened.reset();
    opened = std::make_unique<testing_support::OpenedArchive>(second);
    // The open-mode probe clears the earlier job's total. Without it a status thread that starts
    // before the new count is ready would show 7.
    floppyWriter.ProbeDrives(false, 0);
    EXPECT_EQ(writeTotal, 0);
    std::mutex m;
    std::vector<int32_t> seen;
    // The frozen clock calls this hook on each wait, which makes the waits of the archive lookups
    // sampling points for writeTotal while the job is at work.
    clock.onSleep = [&](DWORD) {
        std::lock_guard<std::mutex> lock(m);
        seen.push_back(writeTotal);
    };
    RunJob();
    // The hook refers to locals of this test, so it is removed before they go out of scope.
    clock.onSleep = nullptr;
    // Three lookups count the blocks (writeTotal still 0), three more compose
    // the image to write (writeTotal 4); never the earlier job's 7.
    EXPECT_EQ(seen, (std::vector<int32_t>{0, 0, 0, 4, 4, 4}));
    EXPECT_EQ(writeTotal, 4);  // left for the status thread's final report
}

TEST_F(JobTest, NothingButTheChosenDriveIsOpenedForWriting) {
    Prepare(kNt, "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", kFourBlocks);
    // Both drives probed again, B: chosen; A: is opened by the probe and
    // never held writable.
    std::vector<std::vector<int>> modesOfA;
    // Used here only as a point to look from: it returns false each time, so no call fails. It
    // runs while a control call to the drive is in progress, when the probe's descriptor on A:'s
    // image is open and its access mode can be read from /proc.
    devices.failIoctl = [&](const DeviceEvent& e) {
        if (e.device == "\\\\.\\A:") modesOfA.push_back(AccessModesOf(a));
        return false;
    };
    floppyWriter.ProbeDrives(false, 1);
    int writes = 0;
    std::vector<int> modesAtWrite;
    devices.beforeWrite = [&](const DeviceEvent&) {
        // Looks once, at the first write, which is when a descriptor left open on the other drive
        // would show.
        if (writes++ == 0) modesAtWrite = AccessModesOf(a);
    };
    Bytes archiveBefore = ReadFileBytes(archivePath);
    RunJob();
    ASSERT_FALSE(modesOfA.empty());
    for (const auto& modes : modesOfA) EXPECT_EQ(modes, std::vector<int>{O_RDONLY});
    EXPECT_EQ(writes, 4);
    EXPECT_TRUE(modesAtWrite.empty());  // A: is not even open
    EXPECT_TRUE(AccessModesOf(a).empty());
    EXPECT_EQ(ReadFileBytes(a), Repeat(kUntouched, kImageBytes));
    ExpectMedium(b, 4);
    // The single entry means that one descriptor is open on the archive, and it is read-only.
    EXPECT_EQ(AccessModesOf(archivePath), std::vector<int>{O_RDONLY});
    EXPECT_EQ(ReadFileBytes(archivePath), archiveBefore);
}

TEST_F(JobTest, TransferBufferThatCannotBeAllocatedEndsTheProcessWithExitCodeZero) {
    struct Case {
        const char* windows;
        const char* text;
    } cases[] = {{kNt, "T1030"}, {k95, "T1027"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        Prepare(c.windows, "[floppy A]\nimage = a.img\n", kFourBlocks);
        // EXPECT_EXIT runs the block in a child process, so the exit, the box handler and the
        // allocation fault do not touch this one.
        EXPECT_EXIT(
            {
                platform::SetMessageBoxHandler([](HWND, const char* text, const char* caption, UINT) {
                    // The child's recorded boxes are lost with it, so the box is printed to
                    // stderr, which is what EXPECT_EXIT matches against the expected text.
                    std::fprintf(stderr, "box %s %s\n", caption, text);
                    return IDOK;
                });
                // The transfer buffer and the block read back.
                platform::SetAllocationFault([](SIZE_T size) { return size == 2 * 18432; });
                floppyWriter.WriteImage();
            },
            ::testing::ExitedWithCode(0), std::string("box T1006 ") + c.text);
        // The image file is shared with the child, so the parent can check that nothing reached
        // the medium before the exit.
        ExpectMedium(a, 0);
    }
}

// Every way out of the job is its result, whether the job shows the
// dialog's boxes or reports only through the result; reporting only, it shows
// no box and a transfer buffer that cannot be allocated ends the job, not the
// process, with the volume released.
TEST_F(JobTest, EachWayOutOfTheJobIsItsResult) {
    using Outcome = FloppyJobResult::Outcome;
    using Step = FloppyJobResult::Step;
    struct Case {
        const char* name;
        const char* windows;
        const char* switches;  // of floppy A
        Outcome outcome;
        Step step;
        // block is the block at which the job failed, or -1 when the outcome belongs to no single
        // block. written counts confirmed blocks only: with corrupt-write-at = 4 the bytes of
        // block 4 reached the medium, yet written is 4, for blocks 0 to 3. A mismatch has error 0
        // because no call failed.
        int32_t block, written;
        DWORD error;
        const char* box;  // the dialog's box, "" none
    } cases[] = {
        {"Written", kNt, "", Outcome::Written, Step::None, -1, 7, 0, ""},
        {"LockRefused", kNt, "lock = refuse\n", Outcome::Refused, Step::Lock, -1, 0, ERROR_ACCESS_DENIED, "T1028"},
        {"WriteFails", kNt, "fail-write-at = 2\n", Outcome::Failed, Step::Write, 2, 2, ERROR_WRITE_FAULT, "T1026"},
        {"WriteProtected", kNt, "write-protected = yes\n", Outcome::Failed, Step::Write, 0, 0, ERROR_WRITE_PROTECT,
         "T1026"},
        {"ReadBackFails", kNt, "fail-read-at = 3\n", Outcome::Failed, Step::ReadBack, 3, 3, ERROR_CRC, "T1026"},
        {"ReadsBackOtherwise", kNt, "corrupt-write-at = 4\n", Outcome::Failed, Step::Compare, 4, 4, 0, "T1026"},
        {"FlushFails", kNt, "flush = fail\n", Outcome::Failed, Step::Flush, -1, 7, ERROR_WRITE_FAULT, "T1026"},
        {"NoTransferBuffer", kNt, "", Outcome::Failed, Step::TransferBuffer, -1, 0, ERROR_NOT_ENOUGH_MEMORY, ""},
        {"Stopped", kNt, "", Outcome::Stopped, Step::None, -1, 6, 0, ""},
        {"NineXWritten", k98, "", Outcome::Written, Step::None, -1, 7, 0, ""},
        {"NineXWriteFails", k98, "fail-write-at = 1\n", Outcome::Failed, Step::Write, 1, 1, ERROR_WRITE_FAULT,
         "T1026"},
        {"NineXReadsBackOtherwise", k98, "corrupt-write-at = 5\n", Outcome::Failed, Step::Compare, 5, 5, 0, "T1026"},
        {"NineXNoTransferBuffer", k98, "", Outcome::Failed, Step::TransferBuffer, -1, 0, ERROR_NOT_ENOUGH_MEMORY, ""},
    };
    for (const FloppyJobReport report : {FloppyJobReport::Boxes, FloppyJobReport::ResultOnly}) {
        for (const Case& c : cases) {
            const bool noBuffer = c.step == Step::TransferBuffer;
            if (noBuffer && report == FloppyJobReport::Boxes) continue;  // the process ends: a test of its own
            SCOPED_TRACE(std::string(c.name) + (report == FloppyJobReport::Boxes ? " with boxes" : " result only"));
            Prepare(c.windows, std::string("[floppy A]\nimage = a.img\n") + c.switches, kSevenBlocks);
            boxes.Clear();
            devices.Clear();
            if (c.outcome == Outcome::Stopped)
                devices.beforeWrite = [](const DeviceEvent& e) {
                    // Works for the raw writer alone, whose events carry a byte position; a VWIN32
                    // write is located by its start sector. The Stopped case is therefore an NT
                    // one.
                    if (e.position == 5 * kCylinder) abortRequested = 1;
                };
            if (noBuffer) platform::SetAllocationFault([](SIZE_T size) { return size == 2 * 18432; });
            SetFloppyJobReport(report);
            RunJob();
            // The report mode is global, so it goes back to Boxes right after the job, before a
            // check can end the test.
            SetFloppyJobReport(FloppyJobReport::Boxes);
            platform::SetAllocationFault(nullptr);
            devices.beforeWrite = nullptr;
            const FloppyJobResult r = LastFloppyJob();
            EXPECT_EQ(r.outcome, c.outcome);
            EXPECT_EQ(r.step, c.step);
            EXPECT_EQ(r.block, c.block);
            EXPECT_EQ(r.written, c.written);
            EXPECT_EQ(r.total, 7);
            EXPECT_EQ(r.error, c.error);
            // Only Failed sets jobFailed. A refused lock and a stop leave it at 0, where Prepare
            // put it.
            EXPECT_EQ(jobFailed, c.outcome == Outcome::Failed ? 1 : 0);
            if (report == FloppyJobReport::Boxes && *c.box) {
                ExpectErrorBoxes({c.box});
            } else {
                EXPECT_TRUE(boxes.boxes().empty());
            }
            ExpectIdle();
            // After a failed read-back or comparison the medium holds one cylinder more than
            // written says, so it would be neither the image up to that point nor fill after it. A
            // failed flush comes after all 7 blocks were written.
            if (c.step != Step::Compare && c.step != Step::ReadBack) ExpectMedium(a, c.step == Step::Flush ? 7 : r.written);
            // A refused lock leaves nothing to release, so no unlock is expected there, and the 9x
            // writer does not lock at all.
            if (isNtPlatform && c.step != Step::Lock) {
                EXPECT_EQ(Trace().back(), "unlock") << "the volume is released";
            }
        }
    }
}

// --- the 9x writer --------------------------------------------------------

TEST_F(JobTest, NineXWritesTheSameBytesWithEitherSectorWrite) {
    struct Case {
        const char* name;
        const char* windows;
        std::string drives;
        std::string medium;  // "a" or "b"
        DWORD code;
    } cases[] = {
        {"build 950: 7305h", k95, "[floppy A]\nimage = a.img\n", "a", VWIN32_DIOC_DOS_DRIVEINFO},
        {"build 2222: INT 26h", k98, "[floppy A]\nimage = a.img\n", "a", VWIN32_DIOC_DOS_INT26},
        {"B: the first 1.44 MB drive, 7305h", k95,
         "[floppy A]\nimage = a.img\nmedia = F3_720_512\n[floppy B]\nimage = b.img\n", "b", VWIN32_DIOC_DOS_DRIVEINFO},
        {"B: the first 1.44 MB drive, INT 26h", k98,
         "[floppy A]\nimage = a.img\nmedia = F3_720_512\n[floppy B]\nimage = b.img\n", "b", VWIN32_DIOC_DOS_INT26},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(c.windows, c.drives, kFourBlocks);
        ASSERT_EQ(floppyCylinders, 80);
        int32_t drive = c.medium == "a" ? 1 : 2;
        ASSERT_EQ(firstFloppyDrive, drive);
        // isWindows95 says which: the 7305h function on builds up to 1111.
        ASSERT_EQ(isWindows95, c.code == VWIN32_DIOC_DOS_DRIVEINFO ? 1 : 0);
        // The probes use control calls too; counting from here leaves just the job's own.
        size_t before = devices.events().size();
        RunJob();
        EXPECT_EQ(writeTotal, 4);
        ExpectMedium(c.medium == "a" ? a : b, 4);
        EXPECT_EQ(ReadFileBytes(c.medium == "a" ? b : a), Repeat(kUntouched, kImageBytes));
        std::vector<DeviceEvent> events = devices.events();
        // Gains one entry for each block written, so its size is the index of the block being
        // written, and size minus one is the index of the block being read back.
        std::vector<DWORD> starts;
        for (size_t i = before; i < events.size(); ++i) {
            const DeviceEvent& e = events[i];
            if (e.op != "ioctl") continue;
            const DIOC_REGISTERS& r = e.regs;
            if (e.code == VWIN32_DIOC_DOS_INT25) {
                // The block just written, read back: INT 25h with AL 0 for A:.
                ASSERT_FALSE(starts.empty());
                EXPECT_EQ(e.io.dwStartSector, starts.back());
                EXPECT_EQ(e.io.wSectors, 36);
                EXPECT_EQ(r.reg_EAX & 0xFF, static_cast<DWORD>(drive - 1));
                EXPECT_EQ(r.reg_ECX, 0xFFFFu);
                // The bytes read are compared with the image composed by the test rather than with
                // what was sent, so an error common to the write and the read would still show.
                EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), expected.begin() + (starts.size() - 1) * kCylinder));
                EXPECT_EQ(e.data.size(), kCylinder);
                continue;
            }
            ASSERT_EQ(e.code, c.code);
            if (c.code == VWIN32_DIOC_DOS_DRIVEINFO) {
                EXPECT_EQ(r.reg_EAX, 0x7305u);
                EXPECT_EQ(r.reg_EDX & 0xFF, static_cast<DWORD>(drive));  // DL: 1 = A:
                EXPECT_EQ(r.reg_ECX, 0xFFFFFFFFu);
                EXPECT_EQ(r.reg_ESI, 0x6001u);
            } else {
                EXPECT_EQ(r.reg_EAX & 0xFF, static_cast<DWORD>(drive - 1));  // AL: 0 = A:
                EXPECT_EQ(r.reg_ECX, 0xFFFFu);
            }
            EXPECT_EQ(e.io.wSectors, 36);
            size_t k = starts.size();
            EXPECT_TRUE(std::equal(e.data.begin(), e.data.end(), expected.begin() + k * kCylinder));
            EXPECT_EQ(e.data.size(), kCylinder);
            // Blocks 0 to 3 see 0, 0, 1, 2: writeDone names the last finished block, and before
            // block 0 it is simply 0.
            EXPECT_EQ(e.writeDone, k == 0 ? 0 : static_cast<int32_t>(k - 1));
            EXPECT_EQ(e.jobRunning, 1);
            starts.push_back(e.io.dwStartSector);
        }
        EXPECT_EQ(starts, (std::vector<DWORD>{0, 36, 72, 108}));
        EXPECT_EQ(jobFailed, 0);
        ExpectIdle();
        EXPECT_TRUE(boxes.boxes().empty());
    }
}

TEST_F(JobTest, NineXCarryOnTheFirstBlockFailsTheJobWithNoFurtherCall) {
    Prepare(k98, "[floppy A]\nimage = a.img\nfail-write-at = 0\n", kFourBlocks);
    std::vector<int32_t> writeDoneSeen;
    // One entry is collected for each attempt to write, so the single 0 expected below also shows
    // that the failed block is not tried again.
    devices.beforeWrite = [&](const DeviceEvent&) { writeDoneSeen.push_back(writeDone); };
    RunJob();
    ExpectErrorBoxes({"T1026"});
    EXPECT_EQ(jobFailed, 1);
    EXPECT_EQ(Trace(), std::vector<std::string>{"sectors 0"});
    EXPECT_EQ(writeDoneSeen, std::vector<int32_t>{0});
    ExpectIdle();
    ExpectMedium(a, 0);
}

TEST_F(JobTest, NineXAbortAfterTheCurrentBlock) {
    Prepare(k95, "[floppy A]\nimage = a.img\n", kSevenBlocks);
    devices.beforeWrite = [](const DeviceEvent& e) {
        if (e.io.dwStartSector == 5 * 36) abortRequested = 1;
    };
    RunJob();
    EXPECT_EQ(abortRequested, 1);
    EXPECT_EQ(jobFailed, 0);
    ExpectMedium(a, 6);
    // There is no lock, dismount or unlock through VWIN32, so the trace is exactly the six pairs.
    // The abort is raised as sector 180 is written, which is block 5, and that block is still
    // completed.
    EXPECT_EQ(Trace(), Writes(0, 6, "sectors "));
}

TEST_F(JobTest, NineXAStoredGeometryThatCannotDescribeTheImageFailsTheJob) {
    struct Case {
        const char* name;
        uint16_t cylinders, bytesPerSector, totalSectors;
    } cases[] = {
        {"no cylinders", 0, 512, 2880},
        {"no sector size", 80, 0, 2880},
        {"no sectors", 80, 512, 0},
        {"blocks of two cylinders", 40, 512, 2880},
        {"blocks of half a cylinder", 160, 512, 2880},
        {"blocks of 720 KB cylinders", 80, 512, 1440},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare(k98, "[floppy A]\nimage = a.img\n", kFourBlocks);
        // Set after Prepare, because the probe stores the drive's real geometry and would
        // overwrite these values.
        floppyCylinders = c.cylinders;
        floppyBytesPerSector = c.bytesPerSector;
        floppyTotalSectors = c.totalSectors;
        size_t before = devices.events().size();
        boxes.Clear();
        RunJob();
        ExpectErrorBoxes({"T1026"});
        EXPECT_EQ(jobFailed, 1);
        EXPECT_EQ(writeTotal, 4);
        ExpectIdle();
        ExpectMedium(a, 0);
        // No new event of any kind: the job counts its 4 blocks, then rejects the geometry before
        // it calls the device.
        EXPECT_EQ(devices.events().size(), before);
    }
}

// --- what lands on the medium, checked by tools nobody here wrote ---------

// A base made from a formatted floppy: DOS filled its free sectors with 0xF6,
// so cylinder 1 (sectors 36 to 71) is nothing but fill, and the kernel map
// (sectors 73 to 112) and the readme (113, 114) lie behind it.
TEST_F(JobTest, BothWritersWriteThroughAFillCylinderInsideTheBase) {
    REQUIRE_PROGRAM("mkfs.fat");
    REQUIRE_PROGRAM("fsck.fat");
    REQUIRE_PROGRAM("mtype");
    std::string formatted = dir / "formatted.img";
    auto mkfs = testing_support::RunShell("mkfs.fat -C " + testing_support::Quote(formatted) + " 1440");
    ASSERT_EQ(mkfs.exitCode, 0) << mkfs.err;
    Bytes base = ReadFileBytes(formatted);
    // Cluster 2 is sector 33 and a cluster is one sector, so sector 73 is cluster 42. Cutting the
    // base there leaves sectors 33 to 72 as fill, which covers all of cylinder 1.
    base.resize(73 * 512);  // the kernel map starts on the even cluster 42
    std::fill(base.begin() + 33 * 512, base.end(), 0xF6);
    // 20,000 bytes take 40 sectors and 1,000 bytes take 2, so the data end after sector 114 and
    // 115 / 36 rounds up to 4 blocks. A writer that took the fill in cylinder 1 for the end of the
    // data would stop too early.
    const Bytes kernelMap = testing_support::Pattern(20000, 3), readme = testing_support::Pattern(1000, 4);
    const std::string archive = WriteFloppyArchive(dir, base, &kernelMap, readme);
    for (const char* windows : {kNt, k98, k95}) {
        SCOPED_TRACE(windows);
        PrepareWith(windows, "[floppy A]\nimage = a.img\n", archive);
        RunJob();
        EXPECT_EQ(jobFailed, 0);
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(writeTotal, 4);
        ExpectMedium(a, 4);
        // With -n fsck.fat only checks and changes nothing, so the medium stays as the job wrote
        // it for mtype.
        auto fsck = testing_support::RunShell("fsck.fat -n " + testing_support::Quote(a));
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
        for (auto [name, want] : {std::pair{"KERNEL.MAP", &kernelMap}, std::pair{"README.TXT", &readme}}) {
            auto file = testing_support::RunShell("mtype -i " + testing_support::Quote(a) + " ::" + name);
            EXPECT_EQ(file.exitCode, 0) << file.err;
            // EXPECT_TRUE on the comparison keeps a mismatch from printing both files into the
            // test output.
            EXPECT_TRUE(file.out == std::string(want->begin(), want->end())) << name << " differs";
        }
    }
}

// Entries that take all 2,880 sectors leave no room for fill: a whole floppy
// of 80 cylinders, written by both writers.
TEST_F(JobTest, BothWritersWriteAllEightyCylindersOfAnExactFit) {
    // The base takes 33 sectors, the kernel map 2,846 (10 bytes short of full) and the readme 1,
    // which makes 2,880, or 80 cylinders of 36. The readme's 500 bytes leave 12 zero bytes at the
    // very end of the image.
    const Bytes kernelMap = testing_support::Pattern(2846 * 512 - 10, 3), readme = testing_support::Pattern(500, 4);
    const std::string archive = WriteFloppyArchive(dir, BaseImage(), &kernelMap, readme);
    for (const char* windows : {kNt, k98}) {
        SCOPED_TRACE(windows);
        PrepareWith(windows, "[floppy A]\nimage = a.img\n", archive);
        RunJob();
        EXPECT_EQ(jobFailed, 0);
        EXPECT_TRUE(boxes.boxes().empty());
        EXPECT_EQ(writeTotal, 80);
        ExpectMedium(a, 80);
        EXPECT_EQ(std::count(expected.end() - 12, expected.end(), 0), 12) << "the readme's zero tail, no fill";
    }
}

// --- the sample archive, checked by tools nobody here wrote ---------------

#ifdef SAMPLE_ARCHIVE
TEST(JobOnTheSampleArchive, BothWritersMakeTheSameFloppyThatFsckAndMtoolsAccept) {
    REQUIRE_PROGRAMS("fsck.fat", "mtype");
    TempDir dir;
    FrozenClock clock;
    BoxRecorder boxes;
    testing_support::OpenedArchive opened(SAMPLE_ARCHIVE);
    Bytes archiveBefore = ReadFileBytes(SAMPLE_ARCHIVE);
    std::vector<Bytes> media;
    for (const char* windows : {kNt, k98, k95}) {
        SCOPED_TRACE(windows);
        // The number of media collected so far names the file, so each writer gets an image of its
        // own and the earlier ones are not overwritten.
        std::string image = dir / (std::to_string(media.size()) + ".img");
        UseMachine(dir, std::string(windows) + "[floppy A]\nimage = " + image + "\n");
        const auto& version = platform::machine::TheMachine().version;
        // Must apply the same limit as PrepareWith, or the flags would not match the machine just
        // loaded.
        ResetFloppySide(version.platformId == 2, version.platformId == 1 && (version.build & 0xFFFF) <= 1111);
        ASSERT_EQ(floppyWriter.ProbeDrives(true, 0), 1);
        floppyWriter.ProbeDrives(false, 0);
        OnWorkerThread([] { RunFloppyJob(nullptr); });
        EXPECT_EQ(jobFailed, 0);
        EXPECT_TRUE(boxes.boxes().empty());
        auto fsck = testing_support::RunShell("fsck.fat -n " + testing_support::Quote(image));
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
        auto readme = testing_support::RunShell("mtype -i " + testing_support::Quote(image) + " ::README.TXT");
        EXPECT_EQ(readme.exitCode, 0) << readme.err;
        Bytes want = ReadFileBytes(std::string(SAMPLE_SOURCE_DIR) + "/readme.txt");
        EXPECT_EQ(readme.out, std::string(want.begin(), want.end()));
        media.push_back(ReadFileBytes(image));
        // This test has no fixture to tidy up after it, so the reset closes the floppy handle
        // here, before the next machine is loaded and after the last one.
        ResetFloppySide(true);
    }
    // Byte equality holds only because the clock stands still: with real time the three images
    // would be composed at different moments.
    EXPECT_EQ(media[0], media[1]);
    EXPECT_EQ(media[0], media[2]);
    EXPECT_EQ(ReadFileBytes(SAMPLE_ARCHIVE), archiveBefore);
}
#endif

}  // namespace
