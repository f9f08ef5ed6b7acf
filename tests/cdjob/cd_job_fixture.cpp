/*
 * Runs the CD job the way the dialog would and records what it does. Three plain hook functions
 * write stages, message boxes and stream writes into one shared record under a mutex; SetUp
 * installs them and TearDown takes them out. A test calls Use to describe the machine and open the
 * archive, then Run, which empties the record, starts the job beside a status thread and copies
 * the record into an Outcome. The remaining functions build archives for the job and blank the
 * times in disc and floppy images, so that two builds can be compared byte by byte.
 */
#include "tests/cdjob/cd_job_fixture.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <thread>

#include "archive/resources.h"
#include "platform/com/testing.h"
#include "platform/machine/described/machine_file.h"
#include "platform/win32/user.h"

namespace cdjob_testing {

using testing_support::ReadFileBytes;
using testing_support::RunShell;
using testing_support::Quote;

namespace {

// What the hooks saw; they are plain functions, so it lives here.
struct Observed {
    // The hooks write on the job's thread while Run resets and copies the record on the test's
    // thread, so both sides take this lock.
    std::mutex mutex;
    int32_t recorder = 0;
    std::vector<int32_t> stages;
    std::vector<int64_t> stageTimes;
    // Borrowed from the fixture's virtual time. Run sets it before the job starts, and
    // ObserveStage uses it without a check.
    platform::Clock* clock = nullptr;
    int64_t start = 0;
    std::vector<Box> boxes;
    std::map<std::u16string, std::vector<ULONG>> writes;
    // Points at the fixture's onStage during a run and is null again afterwards.
    std::function<void(int32_t)>* onStage = nullptr;
};

Observed& Seen() {
    static Observed seen;
    return seen;
}

void ObserveStage(int32_t stage) {
    std::function<void(int32_t)>* hook;
    {
        std::lock_guard<std::mutex> lock(Seen().mutex);
        std::vector<int32_t>& stages = Seen().stages;
        // Folds repeats: stores of 0, 0, 1 leave 0, 1 with the time of the first 0. Value and time
        // are added together, so the two vectors stay equally long.
        if (stages.empty() || stages.back() != stage) {
            stages.push_back(stage);
            Seen().stageTimes.push_back(Seen().clock->NowMilliseconds() - Seen().start);
        }
        hook = Seen().onStage;
    }
    // Called after the lock is released, because a hook that led back into one of the observers
    // would otherwise block on a mutex its own thread holds. It also runs for repeats that were
    // folded above.
    if (hook && *hook) (*hook)(stage);
}

int ObserveBox(HWND owner, const char* text, const char* caption, UINT type) {
    std::lock_guard<std::mutex> lock(Seen().mutex);
    Box box;
    box.text = text ? text : "";
    box.caption = caption ? caption : "";
    box.type = type;
    box.owned = owner != nullptr;
    box.stage = jobStage;
    // These are totals since before the run; Run subtracts its starting values from them later.
    box.ejects = platform::com::EjectsOn(Seen().recorder);
    box.recordings = platform::com::RecordingsOn(Seen().recorder);
    box.running = jobRunning;
    Seen().boxes.push_back(box);
    // Answers OK at once, so the job never waits for a user.
    return IDOK;
}

void ObserveWrite(const char16_t* name, ULONG bytes) {
    std::lock_guard<std::mutex> lock(Seen().mutex);
    Seen().writes[name].push_back(bytes);
}

void ClearRange(Bytes* image, size_t at, size_t count) {
    // A range that does not fit completely is left alone, not cut short, so a truncated image is
    // never written past its end.
    if (at + count <= image->size()) std::fill_n(image->begin() + static_cast<long>(at), count, 0);
}

testing_support::CommandResult Tool(const std::string& command) {
    testing_support::CommandResult r = RunShell(command);
    EXPECT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
    return r;
}

}  // namespace

Bytes BaseImage() {
#ifdef SAMPLE_BASE_IMAGE
    if (std::filesystem::exists(SAMPLE_BASE_IMAGE)) return ReadFileBytes(SAMPLE_BASE_IMAGE);
#endif
    // 33 sectors are 16896 bytes: the boot sector, two FATs of nine sectors each and a root
    // directory of 14.
    Bytes base(33 * 512, 0);
    base[510] = 0x55;
    base[511] = 0xAA;
    // The FATs start at sectors 1 and 10, which are bytes 512 and 5120. Both copies get the same
    // first three bytes.
    for (size_t fat : {size_t{512}, size_t{5120}}) {
        base[fat] = 0xF0;
        base[fat + 1] = 0xFF;
        base[fat + 2] = 0xFF;
    }
    return base;
}

std::string WriteCdArchive(const std::string& path, const std::vector<CdFile>& files, const ArchiveOptions& options) {
    testing_support::ArchiveBuilder b;
    for (ResourceId id : kJobTexts) b.Add(id, "T" + std::to_string(id));
    // Leaving this entry out is how a test makes composing the boot floppy fail.
    if (options.baseImage) b.Add(kBaseFloppyImage, BaseImage());
    b.Add(kKernelMapFile, testing_support::Pattern(3000, 7));
    b.Add(kReadmeFile, testing_support::Pattern(700, 8));
    for (size_t k = 0; k < files.size(); ++k) {
        const CdFile& f = files[k];
        b.Add(static_cast<ResourceId>(kCdNameBase + k), f.name);
        // The entry keeps its true size but gets an offset far beyond the archive, so it is found
        // and then cannot be read. This takes precedence over missing.
        if (f.pastEnd) b.AddRaw(static_cast<ResourceId>(kCdContentsBase + k), 0x7FFF0000, static_cast<uint32_t>(f.data.size()));
        else if (!f.missing) b.Add(static_cast<ResourceId>(kCdContentsBase + k), f.data);
    }
    return b.WriteTo(path);
}

std::string SampleArchive() {
#ifdef SAMPLE_ARCHIVE
    if (std::filesystem::exists(SAMPLE_ARCHIVE)) return SAMPLE_ARCHIVE;
#endif
    return {};
}

void CdJobTest::SetUp() {
    time = std::make_unique<testing_support::VirtualTime>();
    live = platform::com::LiveComObjects();
    SetCdStageObserver(&ObserveStage);
    platform::SetMessageBoxHandler(&ObserveBox);
    platform::com::SetStreamWriteObserver(&ObserveWrite);
}

void CdJobTest::TearDown() {
    // The hooks go first, since ObserveStage reads the clock that is destroyed a few lines below.
    SetCdStageObserver(nullptr);
    platform::SetMessageBoxHandler(nullptr);
    platform::com::SetStreamWriteObserver(nullptr);
    opened.reset();
    time.reset();
    // The job's state is global and outlives the fixture, so it is put back for the next test.
    jobRunning = 0;
    jobFailed = 0;
    jobStage = 0;
    selectedRecorder = 0;
    EXPECT_EQ(platform::com::LiveComObjects(), live) << "a COM object outlived the job";
}

void CdJobTest::Use(const std::string& windows, const std::string& devices, const std::string& archivePath) {
    std::string path = dir / "machine.conf";
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before it is loaded.
    std::ofstream(path) << windows << devices;
    platform::machine::Machine m;
    std::string error;
    ASSERT_TRUE(platform::machine::LoadMachineFile(path, &m, &error)) << error;
    platform::machine::SetMachine(m);
    // Closes the old archive before the new one opens. With the assignment alone, the old object's
    // destructor would run after the new object's constructor.
    opened.reset();
    opened = std::make_unique<testing_support::OpenedArchive>(archivePath);
    ASSERT_NE(opened->handle(), INVALID_HANDLE_VALUE);
    // The XP text (platform 2, major 5) sets the first two flags and clears the Vista one; major 6
    // sets all three.
    isNtPlatform = m.version.platformId == 2;
    isNt5OrLater = isNtPlatform && m.version.major >= 5;
    isVistaOrLater = isNtPlatform && m.version.major >= 6;
    isWindows95 = 0;
}

Outcome CdJobTest::Run(int32_t recorder, DWORD model) {
    {
        std::lock_guard<std::mutex> lock(Seen().mutex);
        Seen().recorder = recorder;
        Seen().stages.clear();
        Seen().stageTimes.clear();
        Seen().clock = &time->clock();
        Seen().start = time->clock().NowMilliseconds();
        Seen().boxes.clear();
        Seen().writes.clear();
        Seen().onStage = &onStage;
    }
    // The counters are not reset between runs, so the results are differences from these values.
    const int recordingsBefore = platform::com::RecordingsOn(recorder);
    const int ejectsBefore = platform::com::EjectsOn(recorder);
    const int64_t sleptBefore = time->clock().Slept();

    Outcome out;
    // As Create CD-ROM leaves them before it starts the threads.
    selectedRecorder = recorder;
    jobStage = 0;
    // 2 is neither success (0) nor failure (1), so a result still at 2 shows that the job stored
    // none.
    jobFailed = 2;
    jobRunning = 1;
    // Reads jobFailed as the status thread does: once jobRunning is 0.
    std::thread status([&out] {
        while (jobRunning == 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        // If the job cleared jobRunning before storing its result, this could still read 2.
        out.failedSeenAtEnd = jobFailed;
    });
    std::thread worker([&out, model] {
        const HRESULT before = CoInitializeEx(nullptr, model);
        RunCdJob(nullptr);
        // As deep in COM as before: one more entry nests, and once both are
        // left a new entry is the first again.
        const HRESULT probe = CoInitializeEx(nullptr, model);
        if (SUCCEEDED(probe)) CoUninitialize();
        if (SUCCEEDED(before)) CoUninitialize();
        const HRESULT after = CoInitializeEx(nullptr, model);
        if (SUCCEEDED(after)) CoUninitialize();
        // A job that left COM once too often would turn probe into S_OK, and one that stayed in
        // would turn after into S_FALSE.
        out.comBalanced = before == S_OK && probe == S_FALSE && after == S_OK;
    });
    worker.join();
    status.join();

    out.ran = true;
    out.jobFailed = jobFailed;
    out.jobRunning = jobRunning;
    out.slept = time->clock().Slept() - sleptBefore;
    out.recordings = platform::com::RecordingsOn(recorder) - recordingsBefore;
    out.ejects = platform::com::EjectsOn(recorder) - ejectsBefore;
    std::lock_guard<std::mutex> lock(Seen().mutex);
    Seen().onStage = nullptr;
    out.stages = Seen().stages;
    out.stageTimes = Seen().stageTimes;
    out.boxes = Seen().boxes;
    for (Box& b : out.boxes) {
        // Turns the totals into counts since the start of this run.
        b.ejects -= ejectsBefore;
        b.recordings -= recordingsBefore;
    }
    out.writes = Seen().writes;
    return out;
}

void ClearFloppyInstant(uint8_t* floppy) {
    // The root directory starts at sector 19 and has 224 entries of 32 bytes. A first byte of 0
    // ends it and E5 marks a deleted entry. Names, start clusters and sizes are kept, so real
    // differences still show.
    for (int i = 0; i < 224; ++i) {
        uint8_t* entry = floppy + 19 * 512 + i * 32;
        if (entry[0] == 0x00) break;
        if (entry[0] == 0xE5) continue;
        std::fill(entry + 13, entry + 20, 0);  // creation tenths, time and date; last access date
        std::fill(entry + 22, entry + 26, 0);  // write time and date
    }
}

void ClearBuildInstant(Bytes* image) {
    for (size_t sector : {16, 18}) {
        const size_t base = sector * kIsoSector;
        ClearRange(image, base + 156 + 18, 7);  // the root record's recording date
        // Four dates of 17 bytes each, 68 bytes in a row.
        ClearRange(image, base + 813, 4 * 17);  // creation, modification, expiration, effective
    }
    for (size_t sector : {21, 24}) {
        const size_t base = sector * kIsoSector;
        for (size_t at = 0; at < kIsoSector && base + at < image->size();) {
            const uint8_t length = (*image)[base + at];
            // The first byte of a record is its length. Zero means no more records in this sector,
            // and without the break the loop would not advance.
            if (length == 0) break;
            ClearRange(image, base + at + 18, 7);
            at += length;
        }
    }
    // The boot floppy is expected at sector 27, byte 55296, and is touched only if the image holds
    // all of it.
    if (image->size() >= 27 * kIsoSector + kFloppyBytes) ClearFloppyInstant(image->data() + 27 * kIsoSector);
}



Bytes BootImageOf(const std::string& disc) {
    std::string report = Tool("xorriso -indev " + Quote(disc) + " -report_el_torito plain 2>&1").out;
    std::smatch entry;
    if (!std::regex_search(report, entry,
                           std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1\.4\s+\S+\s+\S+\s+\S+\s+(\d+))"))) {
        ADD_FAILURE() << "no 1.44 MB floppy boot entry\n" << report;
        return {};
    }
    Bytes bytes = ReadFileBytes(disc);
    // The report gives the place in sectors of 2048 bytes.
    const size_t at = std::stoul(entry[1]) * kIsoSector;
    // A disc that ends inside the boot image yields no bytes, which the callers' size checks
    // catch.
    if (bytes.size() < at + kFloppyBytes) return {};
    return Bytes(bytes.begin() + static_cast<long>(at), bytes.begin() + static_cast<long>(at + kFloppyBytes));
}

}  // namespace cdjob_testing
