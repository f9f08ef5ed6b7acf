// The CD job on described Windows 2000/XP machines, through its entry: the
// files and the boot floppy staged for the Joliet disc master, the disc it
// records read back by isoinfo and xorriso and booted in QEMU, the waits, the
// retry, and every row of the failure table.
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/com/imapi.h"
#include "platform/com/testing.h"
#include "platform/win32/user.h"
#include "tests/cdjob/cd_job_fixture.h"
#include "tests/support/disc_readers.h"

using namespace cdjob_testing;
using platform::com::CreatedObjects;
using platform::com::RecordingsOn;
using testing_support::CommandResult;
using testing_support::IsoExtractFile;
using testing_support::IsoListedNames;
using testing_support::Pattern;
using testing_support::Quote;
using testing_support::ReadFileBytes;
using testing_support::RunShell;

namespace {

// The order of stages in one attempt. A recording that fails goes through the whole order a second
// time, staging included.
const std::vector<int32_t> kOneRun = {0, 1, 3, 4, 5, 6};
const std::vector<int32_t> kTwoRuns = {0, 1, 3, 4, 5, 6, 0, 1, 3, 4, 5, 6};
constexpr char kOneRecorder[] = "[recorder 0]\nletter = E\ntarget = r0.iso\n";
// 1400 ms in all. Time here is virtual, so the tests can demand exact sums.
constexpr int64_t kRunWaits = 1000 + 200 + 200;  // at the start and before each store
constexpr int64_t kLookup = 500;                 // each LocateArchiveEntry
constexpr int64_t kFloppyLookups = 3;
constexpr int64_t kRetryWait = 10000;
// 368640 writes, as the floppy image is staged in pieces of 4 bytes too.
constexpr size_t kBootWrites = kFloppyBytes / 4;

using Imapi1Job = CdJobTest;

// The disc read by the four readers: the files under their Joliet names,
// under names of libisofs's choosing in the primary tree.
void ExpectReadable(const std::string& disc, const std::vector<CdFile>& files) {
    std::vector<testing_support::DiscFile> shown;
    for (const CdFile& f : files) shown.push_back({f.name, "", f.data});
    testing_support::ExpectDiscReadable(disc, shown);
}

std::string DiscInfo(const std::string& disc) { return RunShell("isoinfo -d -i " + Quote(disc)).out; }

// The write sizes that stage `size` bytes in pieces of 4.
std::vector<ULONG> Pieces(size_t size) {
    // 5 bytes give 4 and 1, 8 bytes give 4 and 4, and 0 bytes give no write at all.
    std::vector<ULONG> out(size / 4, 4);
    if (size % 4) out.push_back(static_cast<ULONG>(size % 4));
    return out;
}

void ExpectRecorded(const Outcome& job) {
    EXPECT_EQ(job.jobFailed, 0);
    EXPECT_EQ(job.failedSeenAtEnd, 0);
    EXPECT_EQ(job.jobRunning, 0);
    // The text of the first box is evaluated only when the check fails, and then there is one to
    // read.
    EXPECT_TRUE(job.boxes.empty()) << job.boxes.front().text;
    EXPECT_TRUE(job.comBalanced);
}

TEST_F(Imapi1Job, RecordsABootableJolietDiscOfTheArchiveFiles) {
    const std::string archive = SampleArchive();
    ASSERT_FALSE(archive.empty()) << "the sample archive is not built";
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    // Two recorders, with the second one chosen, so that a job that simply took the first would be
    // caught.
    Use(kXp, "[recorder 0]\nletter = E\ntarget = r0.iso\n[recorder 1]\nletter = F\ntarget = r1.iso\n", archive);
    const int otherRecordings = RecordingsOn(0);
    Outcome job = Run(1);
    ExpectRecorded(job);
    EXPECT_EQ(job.stages, kOneRun) << "stage 2 is not used on this path";
    EXPECT_EQ(job.recordings, 1);
    EXPECT_EQ(job.ejects, 1);
    EXPECT_EQ(RecordingsOn(0), otherRecordings) << "only the chosen recorder records";
    const std::string disc = Target(1);

    struct SampleFile {
        std::string name, source;
    } sampleFiles[] = {{"readme.txt", "readme.txt"}, {"Setup Guide.html", "setup-guide.html"}, {"notes.txt", "notes.txt"},
                       {"velk.sys", "velk.sys"},     {"LICENSE", "LICENSE"}};
    // With five files this is 1400 + 500 * (5 + 3) = 5400 ms. The lookup that finds no sixth file
    // adds no wait.
    EXPECT_EQ(job.slept, kRunWaits + kLookup * (std::size(sampleFiles) + kFloppyLookups));
    std::vector<std::string> names;
    std::vector<CdFile> read;
    for (const SampleFile& f : sampleFiles) {
        names.push_back(f.name);
        Bytes contents = ReadFileBytes(std::string(BOOTDISK_SOURCE_DIR) + "/sample/cd/" + f.source);
        read.push_back({f.name, contents});
        EXPECT_EQ(IsoExtractFile(disc, "/" + f.name, true), contents) << f.name;
        // Widening the name byte by byte is enough because these names are plain ASCII.
        EXPECT_EQ(job.writes[std::u16string(f.name.begin(), f.name.end())], Pieces(contents.size())) << f.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(IsoListedNames(disc, true), names) << "the Joliet tree lists the archive's CD files";
    ExpectReadable(disc, read);
    EXPECT_EQ(job.writes[u"bootimg"], std::vector<ULONG>(kBootWrites, 4));

    const std::string info = DiscInfo(disc);
    EXPECT_NE(info.find("Joliet with UCS level 3 found"), std::string::npos) << info;
    EXPECT_NE(info.find("ID 'Tarvo'"), std::string::npos) << info;
    EXPECT_NE(info.find("Arch 0 (x86)"), std::string::npos) << info;
    EXPECT_NE(info.find("Boot media 2 (1.44MB Floppy)"), std::string::npos) << info;

    // The emulated floppy is the composed one, outside its build instant.
    Bytes boot = BootImageOf(disc);
    // The tool composes the same floppy from the same archive on its own. It does so at another
    // moment, so the times in both directories are cleared before the comparison.
    CommandResult floppy = RunShell(Quote(BOOTDISK_TOOL) + " floppy -a " + Quote(archive) + " -o " + Quote(dir / "floppy.img"));
    ASSERT_EQ(floppy.exitCode, 0) << floppy.err;
    Bytes composed = ReadFileBytes(dir / "floppy.img");
    ASSERT_EQ(boot.size(), kFloppyBytes);
    ASSERT_EQ(composed.size(), kFloppyBytes);
    ClearFloppyInstant(boot.data());
    ClearFloppyInstant(composed.data());
    // Compares inside EXPECT_TRUE so that a mismatch does not print two images of 1.4 MB.
    EXPECT_TRUE(boot == composed) << "the boot image is the composed floppy";

    REQUIRE_PROGRAM("qemu-system-i386");
    CommandResult run = testing_support::BootInQemu("-cdrom " + Quote(disc) + " -boot d");
    EXPECT_EQ(run.exitCode, 33) << run.out << run.err;
    // Drive 00 is the BIOS number of the first floppy, which shows that the disc started through
    // floppy emulation.
    EXPECT_NE(run.out.find("BOOT OK from drive 00\n"), std::string::npos) << run.out;
    // The name appears as the directory stores it, with KERNEL padded to eight characters and the
    // dot left out.
    EXPECT_NE(run.out.find("FILE KERNEL  MAP\n"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("BOOT END"), std::string::npos) << run.out;
}

TEST_F(Imapi1Job, StagesEveryFileByWritesOfFourBytes) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    // The sizes lie around the 4-byte piece: nothing, less than one, exactly one, and one with 1
    // or 3 bytes left over. The large file has 70001 bytes, 17500 full pieces and a last write of
    // 1.
    const std::vector<CdFile> files = {{"empty.bin", {}},          {"one.bin", Pattern(1, 1)},
                                       {"four.bin", Pattern(4, 2)}, {"five.bin", Pattern(5, 3)},
                                       {"seven.bin", Pattern(7, 4)}, {"large.bin", Pattern(70001, 5)}};
    Use(kXp, kOneRecorder, WriteCdArchive(dir / "install.dat", files));
    Outcome job = Run(0);
    ExpectRecorded(job);
    EXPECT_EQ(job.stages, kOneRun);
    EXPECT_EQ(job.writes[u"five.bin"], (std::vector<ULONG>{4, 1})) << "a 5-byte file: writes of 4 and 1 bytes";
    std::vector<std::string> names;
    for (const CdFile& f : files) {
        names.push_back(f.name);
        // For the empty file the lookup creates an empty list, which equals Pieces(0). A write of
        // zero bytes would appear as an entry and fail the check.
        EXPECT_EQ(job.writes[std::u16string(f.name.begin(), f.name.end())], Pieces(f.data.size())) << f.name;
        EXPECT_EQ(IsoExtractFile(Target(0), "/" + f.name, true), f.data) << f.name;
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(IsoListedNames(Target(0), true), names) << "an empty stream is an empty file";
    ExpectReadable(Target(0), files);
}

// The streams are named as the dialog shows the archive's texts: the bytes in
// the machine's ANSI code page, and the disc's Joliet tree keeps that name.
TEST_F(Imapi1Job, StreamsAreNamedInTheArchivesCodePage) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    struct Case {
        const char* codePage;
        std::string name;
        std::u16string stream;
        std::string joliet;
    };
    // The literals are split after the escapes \x8A and \xE8 because the letters that follow, a
    // and e, are hex digits and would be read as part of the escape.
    const Case cases[] = {
        {"1252", "\x80uro-\x8A" "a.txt", u"\u20ACuro-\u0160a.txt", "\u20ACuro-\u0160a.txt"},
        {"1250", "\xE8" "esk\xE1.txt", u"\u010Desk\u00E1.txt", "\u010Desk\u00E1.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codePage);
        const CdFile file{c.name, Pattern(9, 3)};
        // The XP text ends inside its [windows] section, so the line added here becomes a key of
        // that section.
        Use(std::string(kXp) + "codepage = " + c.codePage + "\n", kOneRecorder,
            WriteCdArchive(dir / "install.dat", {file}));
        Outcome job = Run(0);
        ExpectRecorded(job);
        // Nine bytes are staged as 4, 4 and 1, and the list is found only under the converted
        // name.
        EXPECT_EQ(job.writes[c.stream], Pieces(9));
        testing_support::ExpectDiscReadable(Target(0), {{c.joliet, "", file.data}});
    }
}

TEST_F(Imapi1Job, FilesStayWholeWhileAnotherThreadReadsTheArchive) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    // The big file takes 50001 writes to stage, which gives the reading thread many chances to
    // come in between.
    const std::vector<CdFile> files = {{"big.bin", Pattern(200001, 1)}, {"next.bin", Pattern(30000, 2)}};
    Use(kXp, kOneRecorder, WriteCdArchive(dir / "install.dat", files));
    // As the status thread does, texts from the same handle all along.
    std::atomic<bool> done{false};
    // Both threads use one archive handle. If a text lookup could move the read position between
    // the job's seek and its read, the extracted files would hold the wrong bytes. The texts
    // returned belong to the caller, so each one is freed.
    std::thread reader([&done] {
        while (!done) std::free(GetArchiveText(archiveHandle, 1006));
    });
    Outcome job = Run(0);
    // Stops the reader before any check runs; the thread has to be joined before it goes out of
    // scope.
    done = true;
    reader.join();
    ExpectRecorded(job);
    for (const CdFile& f : files) EXPECT_TRUE(IsoExtractFile(Target(0), "/" + f.name, true) == f.data) << f.name;
    ExpectReadable(Target(0), files);
}

TEST_F(Imapi1Job, AnArchiveWithoutText5000StillRecordsABootableDisc) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    Use(kXp, kOneRecorder, WriteCdArchive(dir / "install.dat", {}));
    Outcome job = Run(0);
    ExpectRecorded(job);
    EXPECT_EQ(job.stages, kOneRun);
    // With no files only the floppy's three lookups remain: 1400 + 1500 = 2900 ms.
    EXPECT_EQ(job.slept, kRunWaits + kLookup * kFloppyLookups);
    EXPECT_EQ(job.recordings, 1);
    EXPECT_TRUE(IsoListedNames(Target(0), true).empty());
    ExpectReadable(Target(0), {});
    EXPECT_NE(DiscInfo(Target(0)).find("Boot media 2 (1.44MB Floppy)"), std::string::npos);
    EXPECT_EQ(BootImageOf(Target(0)).size(), kFloppyBytes);
}

TEST_F(Imapi1Job, ARecordingThatFailsOnceIsRetriedAfterTenSeconds) {
    REQUIRE_PROGRAMS("isoinfo", "xorriso");
    const std::vector<CdFile> files = {{"a.txt", Pattern(10, 1)}};
    // kOneRecorder ends inside the recorder's section, so the added line applies to that recorder.
    Use(kXp, std::string(kOneRecorder) + "fail-recordings = 1\n", WriteCdArchive(dir / "install.dat", files));
    Outcome job = Run(0);
    ExpectRecorded(job);
    EXPECT_EQ(job.stages, kTwoRuns) << "6, then 0 before the retry, then 0 to 6";
    // Each wait where it belongs: 1 s after stage 0, 200 ms and a lookup
    // for the one file after stage 1, 200 ms and the floppy's three lookups
    // after stage 3; 10 s with stage 0 before the second run.
    EXPECT_EQ(job.stageTimes, (std::vector<int64_t>{0, 1000, 1700, 3400, 3400, 3400,  // the first run
                                                    3400,  // stage 0 before the 10 s wait
                                                    14400, 15100, 16800, 16800, 16800}));
    EXPECT_EQ(job.recordings, 2);
    // The tray opens after the failed attempt as well as after the good one.
    EXPECT_EQ(job.ejects, 2);
    // Each run waits 1400 + 500 * 4 = 3400 ms, and with the 10 s pause the sum is 16800. That
    // equals the time of the last stage, so nothing waits after stage 6.
    EXPECT_EQ(job.slept, 2 * (kRunWaits + kLookup * (1 + kFloppyLookups)) + kRetryWait);
    // The second run has to stage into a fresh start: the file is listed once, not twice.
    EXPECT_EQ(IsoListedNames(Target(0), true), std::vector<std::string>{"a.txt"});
    ExpectReadable(Target(0), files);
}

TEST_F(Imapi1Job, ARecordingThatFailsTwiceShowsMessage1038Once) {
    Use(kXp, std::string(kOneRecorder) + "fail-recordings = 2\n",
        WriteCdArchive(dir / "install.dat", {{"a.txt", Pattern(10, 1)}}));
    Outcome job = Run(0);
    EXPECT_EQ(job.jobFailed, 1);
    EXPECT_EQ(job.failedSeenAtEnd, 1);
    EXPECT_EQ(job.stages, kTwoRuns);
    EXPECT_EQ(job.recordings, 2);
    EXPECT_TRUE(job.comBalanced);
    // An ASSERT, because the lines below read the first box and must not run when there is none.
    ASSERT_EQ(job.boxTexts(), std::vector<std::string>{"T1038"});
    // The stage stays at 6 after the final failure; it goes back to 0 only ahead of a retry.
    EXPECT_EQ(job.boxes[0].stage, 6);
    EXPECT_EQ(job.boxes[0].recordings, 2) << "shown after the second attempt";
    // The job counts as running while the message is up, so jobRunning falls only after the user
    // has answered.
    EXPECT_EQ(job.boxes[0].running, 1);
}

TEST_F(Imapi1Job, EveryFailureShowsItsMessageAndFails) {
    // In the rows with two files this one comes first, so the failure happens when one stream has
    // already been staged.
    const CdFile good = {"readme.txt", Pattern(100, 1)};
    struct Case {
        const char* name;
        std::string devices;
        std::vector<CdFile> files;
        ArchiveOptions options;
        // Recorder 2 in the last row lies beyond the only recorder, 0. The job notices this when
        // it records, so that row goes through both attempts and ends with message 1038.
        int32_t recorder;
        int32_t noTemporaryFilesFrom;  // the stage from which TMPDIR names a missing folder; -1 never
        std::string message;
        std::vector<int32_t> stages;
        std::string diagnostic;  // a line on standard output
        // Tells failures before the disc master exists from those after it. A master that does not
        // open was still created, although its message is the same as for a missing one.
        bool discMasterCreated;
    } cases[] = {
        {"no recordable drive", "", {good}, {}, 0, -1, "T1039", {0}, "", false},
        {"the shell object is missing", std::string(kOneRecorder) + "[services]\ncdburn = missing\n", {good}, {}, 0, -1,
         "T1039", {0}, "", false},
        {"the disc master is missing", std::string(kOneRecorder) + "[services]\ndiscmaster = missing\n", {good}, {}, 0,
         -1, "T1041", {0}, "", false},
        {"the disc master does not open", std::string(kOneRecorder) + "[services]\ndiscmaster = open-fails\n", {good},
         {}, 0, -1, "T1041", {0}, "", true},
        {"a name over 31 characters", kOneRecorder, {good, {std::string(40, 'n'), Pattern(10, 2)}}, {}, 0, -1, "T1031",
         {0, 1}, "Error: Failed creating stream (800300fc)\n", true},
        {"a name without contents", kOneRecorder, {good, {"gone.txt", Pattern(10, 2), true}}, {}, 0, -1, "T1031", {0, 1},
         "Error: Failed locating file (00000006)\n", true},
        {"contents past the end of the archive", kOneRecorder, {good, {"cut.txt", Pattern(10, 2), false, true}}, {}, 0,
         -1, "T1031", {0, 1}, "Error: Failed locating file (00000001)\n", true},
        {"a file's stream cannot be created", kOneRecorder, {good}, {}, 0, 0, "T1031", {0, 1},
         "Error: Failed creating stream (", true},
        {"\"bootimg\" cannot be created", kOneRecorder, {good}, {}, 0, 3, "T1031", {0, 1, 3},
         "Error: Failed creating stream (", true},
        {"the boot floppy cannot be composed", kOneRecorder, {good}, {false}, 0, -1, "T1031", {0, 1, 3},
         "Error: Failed composing bootimg (00000004)\n", true},
        {"AddData fails", kOneRecorder, {good, {"a;1", Pattern(10, 2)}}, {}, 0, -1, "T1031", {0, 1, 3, 4},
         "Error: Failed AddData (8004021d)\n", true},
        {"the index lies beyond the recorders", kOneRecorder, {good}, {}, 2, -1, "T1038", kTwoRuns,
         "Error: Failed RecordDisc (80040220)\n", true},
    };
    const char* tmpdir = std::getenv("TMPDIR");
    // Copied into a string because the pointer from getenv may no longer be valid once setenv
    // changes the variable.
    const std::string savedTmpdir = tmpdir ? tmpdir : "";
    const std::string missing = dir / "missing";
    auto restoreTmpdir = [&] {
        // A variable that was not set before is removed again, not left behind as an empty one.
        if (savedTmpdir.empty()) unsetenv("TMPDIR");
        else setenv("TMPDIR", savedTmpdir.c_str(), 1);
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets an archive file of its own, because the fixture still has the previous one
        // open when the new one is written.
        Use(kXp, c.devices, WriteCdArchive(dir / ("install" + std::to_string(n++) + ".dat"), c.files, c.options));
        const long masters = CreatedObjects(CLSID_MSDiscMasterObj);
        const int32_t from = c.noTemporaryFilesFrom;
        // From stage 0 the folder is already gone when the job starts, so the first file's stream
        // fails.
        if (from == 0) setenv("TMPDIR", missing.c_str(), 1);
        // Runs on the job's thread just after the stage is stored. With 3, the files of stage 1
        // are staged normally and only the boot image finds no folder for its stream.
        onStage = [from, &missing](int32_t stage) {
            if (from > 0 && stage == from) setenv("TMPDIR", missing.c_str(), 1);
        };
        // The diagnostic lines are read from standard error.
        testing::internal::CaptureStderr();
        Outcome job = Run(c.recorder);
        const std::string out = testing::internal::GetCapturedStderr();
        // Comes before the checks, because the ASSERT below can leave the test and the changed
        // variable would then reach later tests.
        restoreTmpdir();
        // The hook refers to a local variable of this test, so it is dropped as soon as the run is
        // over.
        onStage = nullptr;

        EXPECT_EQ(job.jobFailed, 1);
        EXPECT_EQ(job.failedSeenAtEnd, 1);
        EXPECT_EQ(job.jobRunning, 0);
        // A failure in staging stops the job at that stage without a retry. Only a failed
        // recording leads to a second run.
        EXPECT_EQ(job.stages, c.stages) << "a failed staging leaves the stage where it happened";
        EXPECT_TRUE(job.comBalanced);
        EXPECT_EQ(CreatedObjects(CLSID_MSDiscMasterObj) > masters, c.discMasterCreated);
        ASSERT_EQ(job.boxTexts(), std::vector<std::string>{c.message});
        EXPECT_EQ(job.boxes[0].caption, "T1006");
        EXPECT_EQ(job.boxes[0].type, MB_OK | MB_ICONERROR);
        // The job was started with a null window, and its message has no owner either.
        EXPECT_FALSE(job.boxes[0].owned);
        EXPECT_EQ(job.boxes[0].running, 1);
        EXPECT_NE(out.find(c.diagnostic), std::string::npos) << out;
        if (c.message == "T1031") {
            EXPECT_EQ(job.recordings, 0) << "nothing staged in part is recorded";
        }
    }
}

// A thread already in the multithreaded apartment gets an error when it asks for the other kind,
// and an entry that failed must not be matched by an exit. One exit too many would show in
// comBalanced, which ExpectRecorded checks.
TEST_F(Imapi1Job, OnAThreadInAnotherApartmentTheBurnGoesOnAndLeavesComAsItWas) {
    Use(kXp, kOneRecorder, WriteCdArchive(dir / "install.dat", {{"a.txt", Pattern(10, 1)}}));
    Outcome job = Run(0, COINIT_MULTITHREADED);
    ExpectRecorded(job);
    EXPECT_EQ(job.stages, kOneRun);
    EXPECT_EQ(job.recordings, 1);
    ExpectReadable(Target(0), {{"a.txt", Pattern(10, 1)}});
}

}  // namespace
