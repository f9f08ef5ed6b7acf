// The CD job on described Vista-or-later machines, through its entry: the
// program's own image recorded into the chosen recorder's file, byte for
// byte what bootdisk-tool iso builds, the stages in order, and every way the
// burn fails.
#include <cstdlib>
#include <filesystem>
#include <regex>

#include "iso/iso_image.h"
#include "platform/com/imapi.h"
#include "platform/com/testing.h"
#include "platform/win32/user.h"
#include "tests/cdjob/cd_job_fixture.h"
#include "tests/support/disc_readers.h"

using namespace cdjob_testing;
using platform::com::CreatedObjects;
using platform::com::RecordingsOn;
using testing_support::IsoListedNames;
using testing_support::Pattern;
using testing_support::Quote;
using testing_support::ReadFileBytes;
using testing_support::RunShell;

namespace {

// The complete run of stage numbers. A failing case expects the leading part of this list up to
// where it stopped, such as {0, 1, 2} when the stream cannot be created, and {} when COM is never
// entered.
const std::vector<int32_t> kEveryStage = {0, 1, 2, 3, 4, 5, 6};
// Ends in a newline while still inside [recorder 0], so a case can append another key for that
// recorder, such as fail-recordings, or open a new section.
constexpr char kOneRecorder[] = "[recorder 0]\nletter = D\ntarget = r0.iso\n";
constexpr char kTwoRecorders[] = "[recorder 0]\nletter = D\ntarget = r0.iso\n[recorder 1]\nletter = E\ntarget = r1.iso\n";
constexpr DWORD kApartment = COINIT_APARTMENTTHREADED;

using Imapi2Job = CdJobTest;

// What bootdisk-tool iso builds from the archive.
Bytes ToolImage(const std::string& archive, const TempDir& dir) {
    // The image path is fixed, so a second call with the same dir writes to the same file. A tool
    // that exits with an error is recorded as a failure but does not stop here; the caller asserts
    // that the returned bytes are not empty.
    std::string image = dir / "tool.iso";
    testing_support::CommandResult r = RunShell(Quote(BOOTDISK_TOOL) + " iso -a " + Quote(archive) + " -o " + Quote(image));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return ReadFileBytes(image);
}

// Comparing the sizes first lets the loop index b by a's length. With 2048-byte sectors, a
// difference at byte 33581 is reported as sector 16, since 33581 / 2048 is 16.
std::string FirstDifference(const Bytes& a, const Bytes& b) {
    if (a.size() != b.size()) return "sizes " + std::to_string(a.size()) + " and " + std::to_string(b.size());
    for (size_t i = 0; i < a.size(); ++i) {
        if (a[i] != b[i]) return "byte " + std::to_string(i) + " (sector " + std::to_string(i / kIsoSector) + ")";
    }
    return "none";
}

// The recorded image is the tool's outside the build instant, and it was
// built on the job's clock.
void ExpectToolImage(const std::string& recordedPath, const std::string& archive, const TempDir& dir) {
    Bytes recorded = ReadFileBytes(recordedPath);
    Bytes tool = ToolImage(archive, dir);
    ASSERT_FALSE(tool.empty());
    // Sector 16 has to be complete before the date is read out of it; a shorter recording would
    // put the iterators past the end.
    ASSERT_GE(recorded.size(), 17 * kIsoSector);
    // Sector 16 holds the ISO 9660 primary volume descriptor, whose creation date starts at offset
    // 813. Its first eight characters are the year, month and day as digits.
    EXPECT_EQ(std::string(recorded.begin() + 16 * kIsoSector + 813, recorded.begin() + 16 * kIsoSector + 821), "20231114")
        << "the creation date comes from the virtual clock";
    EXPECT_LE(recorded.size(), iso::kCdImageBufferSize);
    // The two images are built at different instants, so both are cleared before they are
    // compared. This must follow the date check above, which reads the recorded instant.
    ClearBuildInstant(&recorded);
    ClearBuildInstant(&tool);
    EXPECT_TRUE(recorded == tool) << "first difference: " << FirstDifference(recorded, tool);
}

TEST_F(Imapi2Job, RecordsIntoTheChosenRecorderWhatTheToolBuilds) {
    const std::string archive = SampleArchive();
    ASSERT_FALSE(archive.empty()) << "the sample archive is not built";
    Use(kVista, kTwoRecorders, archive);
    // Taken before the run and compared afterwards, so only a recording made by this job on the
    // unchosen recorder fails the test.
    const int otherRecordings = RecordingsOn(0);
    Outcome job = Run(1);
    ASSERT_TRUE(job.ran);
    EXPECT_EQ(job.jobFailed, 0);
    EXPECT_EQ(job.failedSeenAtEnd, 0);
    EXPECT_EQ(job.jobRunning, 0);
    EXPECT_EQ(job.stages, kEveryStage);
    // The message is evaluated only when the expectation fails, that is when there is a box, so
    // front() is not called on an empty list.
    EXPECT_TRUE(job.boxes.empty()) << job.boxes.front().text;
    EXPECT_EQ(job.recordings, 1);
    EXPECT_EQ(job.ejects, 1) << "the tray opens after the recording";
    EXPECT_TRUE(job.comBalanced);
    EXPECT_EQ(RecordingsOn(0), otherRecordings) << "only the chosen recorder records";
    // The unchosen recorder's file may exist, but it must then be empty.
    EXPECT_FALSE(std::filesystem::exists(Target(0)) && std::filesystem::file_size(Target(0)) > 0);
    // The image reaches the service through the stream "iso", written once.
    ASSERT_EQ(job.writes.count(u"iso"), 1u);
    // The list holds the size of each write, so a single element equal to the file size means the
    // whole image went over in one call. The count is asserted first because operator[] would
    // insert a missing key.
    EXPECT_EQ(job.writes[u"iso"], std::vector<ULONG>{static_cast<ULONG>(std::filesystem::file_size(Target(1)))});
    ExpectToolImage(Target(1), archive, dir);
    std::vector<testing_support::DiscFile> files;
    for (testing_support::ArchiveCdFile& f : testing_support::ArchiveCdFiles(archive))
        files.push_back({f.name, "", std::move(f.data)});
    // With an empty list the readability check below would have no files to look for.
    EXPECT_FALSE(files.empty());
    testing_support::ExpectDiscReadable(Target(1), files);
}

TEST_F(Imapi2Job, AFileListLargerThanTheBufferIsCutAsTheToolCutsIt) {
    // 789 sectors of file data fit beside the fixed sectors: two files of
    // 342 sectors do, a third does not.
    std::vector<CdFile> files = {{"a.bin", Pattern(700000, 1)}, {"b.bin", Pattern(700000, 2)}, {"c.bin", Pattern(700000, 3)}};
    // Each file takes 700000 / 2048 = 341.8 sectors, rounded up to 342. Two take 684 and leave 105
    // of the 789, while three would need 1026.
    const std::string archive = WriteCdArchive(dir / "install.dat", files);
    Use(kVista, kOneRecorder, archive);
    Outcome job = Run(0);
    // Leaving a file out is not a failure: the job passes every stage and shows no box.
    EXPECT_EQ(job.jobFailed, 0);
    EXPECT_EQ(job.stages, kEveryStage);
    EXPECT_TRUE(job.boxes.empty());
    EXPECT_TRUE(job.comBalanced);
    ExpectToolImage(Target(0), archive, dir);
    EXPECT_EQ(IsoListedNames(Target(0), true), (std::vector<std::string>{"a.bin", "b.bin"}));
    testing_support::ExpectDiscReadable(Target(0), {{"a.bin", "A.BIN;1", files[0].data}, {"b.bin", "B.BIN;1", files[1].data}});
}

// Runs each case twice, first with message boxes and then with the result only. The job state, the
// counters and the stored result must be the same in both rounds; only the box differs.
TEST_F(Imapi2Job, EveryFailureEndsTheJobWithMessage1038) {
    const std::vector<CdFile> files = {{"readme.txt", Pattern(3000, 1)}};
    struct Case {
        const char* name;
        std::string devices;
        std::vector<CdFile> files;
        ArchiveOptions options;
        int32_t recorder;
        DWORD model;
        bool noTemporaryFiles;  // TMPDIR names a missing folder
        std::vector<int32_t> stages;
        int recordings;         // attempted on recorder 0
        int ejects;             // trays opened on recorder 0 before the box
        long recorderObjects;   // DiscRecorder2 objects created
        const char* step;       // the job's result: the failed step, its status, the service's reason
        HRESULT status;
        const char* reason;     // a regular expression
    } cases[] = {
        {"the recording fails", std::string(kOneRecorder) + "fail-recordings = 2\n", files, {}, 0, kApartment, false,
         kEveryStage, 1, 1, 1, "Failed recording", E_FAIL, "recorder 0: recording [12] fails as the machine says"},
        {"the index lies beyond the recorders", kOneRecorder, files, {}, 3, kApartment, false, kEveryStage, 0, 0, 1,
         "Failed recording", E_IMAPI_RECORDER_REQUIRED, ""},
        {"the disc master is missing", std::string(kOneRecorder) + "[services]\ndiscmaster2 = missing\n", files, {}, 0,
         kApartment, false, {0}, 0, 0, 0, "Failed creating DiscMaster2", REGDB_E_CLASSNOTREG, ""},
        {"the thread is in another apartment", kOneRecorder, files, {}, 0, COINIT_MULTITHREADED, false, {}, 0, 0, 0,
         "Failed entering COM", RPC_E_CHANGED_MODE, ""},
        {"the stream \"iso\" cannot be created", kOneRecorder, files, {}, 0, kApartment, true, {0, 1, 2}, 0, 0, 1,
         "Failed creating stream", STG_E_WRITEFAULT, ""},
        {"the boot floppy cannot be composed", kOneRecorder, files, {false}, 0, kApartment, false, {0, 1, 2, 3}, 0, 0, 1,
         "Failed building image", IsoBuildBootImageFailed, ""},
    };
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied because the pointer from getenv may not survive the setenv below.
    const std::string savedTmpdir = tmpdir ? tmpdir : "";
    int n = 0;
    for (const CdJobReport report : {CdJobReport::Boxes, CdJobReport::ResultOnly})
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (report == CdJobReport::Boxes ? ", with boxes" : ", result only"));
        // The counter runs on through both rounds, so the six cases write install0.dat to
        // install11.dat and no run reuses an archive.
        const std::string archive = WriteCdArchive(dir / ("install" + std::to_string(n++) + ".dat"), c.files, c.options);
        Use(kVista, c.devices, archive);
        const int recordings = RecordingsOn(0);
        const long recorderObjects = CreatedObjects(CLSID_MsftDiscRecorder2);
        // Changed only after the archive and the machine file are written, and put back right
        // after the run, so the missing folder affects the job alone.
        if (c.noTemporaryFiles) setenv("TMPDIR", (dir / "missing").c_str(), 1);
        SetCdJobReport(report);
        Outcome job = Run(c.recorder, c.model);
        // The report mode outlives the run, so it is set back before any check can leave the test
        // early.
        SetCdJobReport(CdJobReport::Boxes);
        if (savedTmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", savedTmpdir.c_str(), 1);

        EXPECT_EQ(job.jobFailed, 1);
        EXPECT_EQ(job.failedSeenAtEnd, 1) << "jobFailed is stored before jobRunning falls";
        EXPECT_EQ(job.jobRunning, 0);
        EXPECT_EQ(job.stages, c.stages);
        EXPECT_TRUE(job.comBalanced);
        // Differences from the values taken before the run, because the earlier cases also
        // recorded and created recorders.
        EXPECT_EQ(RecordingsOn(0) - recordings, c.recordings);
        EXPECT_EQ(CreatedObjects(CLSID_MsftDiscRecorder2) - recorderObjects, c.recorderObjects);
        const CdJobResult result = LastCdJob();
        EXPECT_FALSE(result.recorded);
        // Stage 0 stands both for a job that failed in stage 0 and for one that reached no stage;
        // the stage list above tells {0} from {}.
        EXPECT_EQ(result.stage, c.stages.empty() ? 0 : c.stages.back());
        EXPECT_EQ(result.step, c.step);
        EXPECT_EQ(result.status, c.status) << std::hex << result.status;
        EXPECT_EQ(result.message, 1038);
        // regex_match must cover the whole reason, so extra text fails. The pattern [12] accepts
        // either recording number.
        EXPECT_TRUE(std::regex_match(result.reason, std::regex(c.reason))) << result.reason;
        if (report == CdJobReport::ResultOnly) {
            EXPECT_TRUE(job.boxes.empty());
            continue;
        }
        // Exactly one box is allowed, and the assertion stops the test before front() could be
        // called on an empty list.
        ASSERT_EQ(job.boxTexts(), std::vector<std::string>{"T1038"});
        const Box& box = job.boxes.front();
        EXPECT_EQ(box.caption, "T1006");
        EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
        EXPECT_FALSE(box.owned);
        // The box keeps the job's state from the moment it was shown: still running here, though
        // jobRunning is 0 once the job has ended.
        EXPECT_EQ(box.running, 1) << "the job ends only after the box";
        EXPECT_EQ(box.stage, c.stages.empty() ? 0 : c.stages.back());
        // The case with index 3 is left out, as its machine describes only recorder 0.
        if (c.recorder == 0) {
            EXPECT_EQ(box.ejects, c.ejects) << "the tray opens before the box";
        }
    }
}

}  // namespace
