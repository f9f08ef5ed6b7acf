// Fixtures of the CD job tests: described machines, archives with CD files,
// the job run through its entry on a worker thread of its own, and what it
// showed on the way: every stage value stored, every message box with the
// state at the time it was shown, every write into a staged stream, and
// whether the thread left COM as it found it.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "job/job_state.h"
#include "cdburn/cd_job.h"
#include "platform/com/com.h"
#include "tests/support/support.h"

namespace cdjob_testing {

using testing_support::Bytes;
using testing_support::TempDir;

constexpr size_t kFloppyBytes = 1474560;
constexpr size_t kIsoSector = 2048;

constexpr char kVista[] = "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n";
constexpr char kXp[] = "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n";

// Texts the job shows, each "T" and its identifier.
constexpr ResourceId kJobTexts[] = {1006, 1031, 1038, 1039, 1041};

struct CdFile {
    std::string name;
    Bytes data;
    bool missing = false;  // the archive has no contents entry 5100 + k
    bool pastEnd = false;  // the contents entry points past the end of the archive
};

struct ArchiveOptions {
    bool baseImage = true;  // entry 10002
};

// The base floppy image of the sample archive when it is built (its boot
// sector lists the floppy's files in QEMU), else the 33 system sectors the
// composer needs.
Bytes BaseImage();
// An archive with the job's texts, the three floppy entries and the CD files.
std::string WriteCdArchive(const std::string& path, const std::vector<CdFile>& files,
                           const ArchiveOptions& options = {});
// The sample install.dat, or empty when it has not been built.
std::string SampleArchive();

struct Box {
    std::string text, caption;
    UINT type = 0;
    bool owned = false;
    int32_t stage = -1;   // jobStage while it was shown
    int ejects = 0;       // trays opened on the chosen recorder until then
    int recordings = 0;   // recordings attempted on it until then
    uint8_t running = 0;  // jobRunning while it was shown
};

struct Outcome {
    bool ran = false;
    uint8_t jobFailed = 2;
    uint8_t jobRunning = 1;
    uint8_t failedSeenAtEnd = 2;  // jobFailed as a status thread reads it after jobRunning fell
    std::vector<int32_t> stages;  // the values stored, repeats of one value folded
    std::vector<int64_t> stageTimes;  // virtual milliseconds since the start, at each of them
    std::vector<Box> boxes;
    std::map<std::u16string, std::vector<ULONG>> writes;  // write sizes by stream name
    bool comBalanced = false;
    int64_t slept = 0;            // virtual milliseconds waited
    int recordings = 0;           // attempted on the chosen recorder
    int ejects = 0;
    std::vector<std::string> boxTexts() const {
        std::vector<std::string> out;
        for (const Box& b : boxes) out.push_back(b.text);
        return out;
    }
};

class CdJobTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Makes the machine (the Windows section and the rest) and opens the
    // archive as archiveHandle; the platform flags follow the version.
    void Use(const std::string& windows, const std::string& devices, const std::string& archivePath);
    // Runs RunCdJob as Create CD-ROM starts it (jobRunning 1, jobStage 0,
    // selectedRecorder), on a thread that entered COM with `model` before
    // and checks afterwards that the job left it as deep as it found it.
    Outcome Run(int32_t recorder = 0, DWORD model = 0x2 /* COINIT_APARTMENTTHREADED */);

    std::string Target(int recorder) const { return dir / ("r" + std::to_string(recorder) + ".iso"); }

    // Called on the job's thread right after each stage value is stored.
    std::function<void(int32_t)> onStage;

    TempDir dir;
    std::unique_ptr<testing_support::VirtualTime> time;
    std::unique_ptr<testing_support::OpenedArchive> opened;
    long live = 0;
};

// Every build instant in a CD image (the volume dates of both descriptors,
// the recording dates of the root records and of every record of both root
// directories, the times and dates of the boot floppy's directory entries)
// set to zero bytes.
void ClearBuildInstant(Bytes* image);
// The same for a floppy image's directory entries.
void ClearFloppyInstant(uint8_t* floppy);

// The boot image of a disc's El Torito entry, as xorriso reports its place.
Bytes BootImageOf(const std::string& disc);

}  // namespace cdjob_testing
