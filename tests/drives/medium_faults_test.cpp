// The floppy job on media that fail the way real ones do, below the layer:
// a file system that refuses direct transfers, and a flush that reports a
// media error. This program stands in for the C library's pread, pwrite and
// fsync to make them fail on demand.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>

#include "tests/drives/drives_fixture.h"

namespace {

std::atomic<bool> refuseDirect{false};  // transfers on O_DIRECT descriptors fail with EINVAL
std::atomic<int> refusals{0};
std::atomic<int> fsyncError{0};  // fsync fails with this errno, 0 for none

bool Direct(int fd) {
    int flags = ::fcntl(fd, F_GETFL);
    return flags >= 0 && (flags & O_DIRECT) != 0;
}

bool Refused(int fd) {
    if (!refuseDirect || !Direct(fd)) return false;
    ++refusals;
    errno = EINVAL;
    return true;
}

}  // namespace

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
    if (Refused(fd)) return -1;
    return ::syscall(SYS_pwrite64, fd, data, size, offset);
}

extern "C" ssize_t pread(int fd, void* data, size_t size, off_t offset) {
    if (Refused(fd)) return -1;
    return ::syscall(SYS_pread64, fd, data, size, offset);
}

extern "C" int fsync(int fd) {
    if (int error = fsyncError.load()) {
        errno = error;
        return -1;
    }
    return static_cast<int>(::syscall(SYS_fsync, fd));
}

using namespace drives_testing;
using testing_support::ReadFileBytes;

namespace {

class MediumFaults : public ::testing::Test {
protected:
    // An NT machine with drive A:, probed as the dialog does, and the image
    // the job will write.
    void SetUp() override {
        opened = std::make_unique<testing_support::OpenedArchive>(WriteJobArchive(dir, 60000));
        UseMachine(dir, "[windows]\nplatform = 2\n[floppy A]\nimage = a.img\n");
        ResetFloppySide(true);
        WriteMedium(a, 0x5A);
        ASSERT_EQ(floppyWriter.ProbeDrives(true, 0), 1);
        floppyWriter.ProbeDrives(false, 0);
        expected = ComposedImage();
    }
    void TearDown() override {
        refuseDirect = false;
        fsyncError = 0;
        ResetFloppySide(true);
    }
    void RunJob() { OnWorkerThread([] { RunFloppyJob(nullptr); }); }
    bool MediumHoldsTheFourBlocks() {
        Bytes medium = ReadFileBytes(a);
        return medium.size() == kImageBytes && std::equal(medium.begin(), medium.begin() + 4 * kCylinder, expected.begin());
    }

    TempDir dir;
    std::string a = dir / "a.img";
    std::unique_ptr<testing_support::OpenedArchive> opened;
    FrozenClock clock;
    BoxRecorder boxes;
    Bytes expected;
};

// The writes go on synchronously: O_DSYNC given when the medium is opened
// again, as fcntl cannot set it.
TEST_F(MediumFaults, DirectTransfersRefusedGoOnWithSynchronousWrites) {
    refuseDirect = true;
    RunJob();
    refuseDirect = false;
    EXPECT_GT(refusals.load(), 0) << "the medium was never opened with O_DIRECT";
    EXPECT_EQ(jobFailed, 0);
    EXPECT_TRUE(boxes.boxes().empty());
    EXPECT_TRUE(MediumHoldsTheFourBlocks());
    // The job leaves the volume open for the status thread to close.
    std::vector<int> flags = OpenFlagsOf(a);
    ASSERT_EQ(flags.size(), 1u);
    EXPECT_EQ(flags[0] & O_ACCMODE, O_RDWR);
    EXPECT_NE(flags[0] & O_DSYNC, 0) << std::oct << flags[0];
    EXPECT_EQ(flags[0] & O_DIRECT, 0) << std::oct << flags[0];
}

// A media error that shows only when the volume is flushed at the dismount
// is a block that could not be written.
TEST_F(MediumFaults, AFlushThatFailsAtTheDismountFailsTheJob) {
    fsyncError = EIO;
    RunJob();
    fsyncError = 0;
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{"T1026"});
    EXPECT_EQ(jobFailed, 1);
    EXPECT_EQ(abortRequested, 0);
    EXPECT_EQ(jobRunning, 0);
    EXPECT_EQ(writeDone, 0);
    EXPECT_TRUE(MediumHoldsTheFourBlocks());
}

}  // namespace
