// Benchmarks of the floppy composer, the block count, the CD image builder,
// the raw write of a floppy and the whole floppy job. The archive's waits (500 ms before every
// entry lookup, kept by the program on purpose) are switched off: what is
// measured is the work around them.
#include <benchmark/benchmark.h>
#include <ext/stdio_filebuf.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include "archive/archive.h"
#include "bench/bench_content.h"
#include "fdwrite/floppy_writer.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "iso/iso_image.h"
#include "platform/machine/machine.h"
#include "platform/win32/time.h"

namespace {

// The archives, written once into the work folder and opened read-only.
struct Archives {
    std::string folder;
    HANDLE sample = INVALID_HANDLE_VALUE;
    HANDLE fullFloppy = INVALID_HANDLE_VALUE;
    HANDLE fullCd = INVALID_HANDLE_VALUE;
};
Archives archives;

HANDLE Open(const std::string& path) {
    TakeArchiveStatus();
    HANDLE handle = OpenArchive(path.c_str(), 1);
    if (TakeArchiveStatus() != ArchiveOk) {
        std::cerr << path << ": cannot open the archive\n";
        std::exit(1);
    }
    return handle;
}

HANDLE ArchiveOf(int64_t which) {
    return which == 0 ? archives.sample : which == 1 ? archives.fullFloppy : archives.fullCd;
}
const char* NameOf(int64_t which) {
    return which == 0 ? "sample" : which == 1 ? "full-floppy" : "full-cd";
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<uint8_t, Free>;
Buffer Allocate(size_t size) { return Buffer(static_cast<uint8_t*>(std::aligned_alloc(4096, size))); }

void BM_ComposeFloppyImage(benchmark::State& state) {
    HANDLE archive = ArchiveOf(state.range(0));
    Buffer image = Allocate(kFloppyImageSize);
    for (auto _ : state) {
        int32_t result = ComposeFloppyImage(image.get(), archive);
        if (result != FloppyImageComplete) state.SkipWithError("the composer failed");
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(NameOf(state.range(0)));
    state.SetBytesProcessed(int64_t(state.iterations()) * kFloppyImageSize);
}
BENCHMARK(BM_ComposeFloppyImage)->Arg(0)->Arg(1);

void BM_CountDataBlocks(benchmark::State& state) {
    Buffer image = Allocate(kFloppyImageSize);
    ComposeFloppyImage(image.get(), ArchiveOf(state.range(0)));
    int32_t blocks = 0;
    for (auto _ : state) {
        blocks = CountDataBlocks(image.get());
        benchmark::DoNotOptimize(blocks);
    }
    // The count stops at the first all-fill block: no byte rate.
    state.SetLabel(std::string(NameOf(state.range(0))) + ", " + std::to_string(blocks) + " blocks");
}
BENCHMARK(BM_CountDataBlocks)->Arg(0)->Arg(1);

// The floppy job's count: a composition into a fresh image, then the count.
void BM_CountWriteBlocks(benchmark::State& state) {
    archiveHandle = ArchiveOf(state.range(0));
    int32_t blocks = 0;
    for (auto _ : state) {
        blocks = CountWriteBlocks();
        benchmark::DoNotOptimize(blocks);
    }
    state.SetLabel(std::string(NameOf(state.range(0))) + ", " + std::to_string(blocks) + " blocks");
}
BENCHMARK(BM_CountWriteBlocks)->Arg(0)->Arg(1);

void BM_BuildIsoImage(benchmark::State& state) {
    HANDLE archive = ArchiveOf(state.range(0));
    Buffer image = Allocate(iso::kCdImageBufferSize);
    int32_t length = 0;
    for (auto _ : state) {
        int result = BuildIsoImage(image.get(), iso::kCdImageBufferSize, &length, archive);
        if (result != IsoBuildComplete) state.SkipWithError("the ISO builder failed");
        benchmark::DoNotOptimize(image.get());
    }
    state.SetLabel(std::string(NameOf(state.range(0))) + ", " + std::to_string(length) + " bytes");
    state.SetBytesProcessed(int64_t(state.iterations()) * length);
}
BENCHMARK(BM_BuildIsoImage)->Arg(0)->Arg(2);

// Drive A: of a described machine, backed by an image file in the work
// folder; the layer opens it unbuffered (O_DIRECT) for a raw volume.
constexpr const char* kDriveA = "\\\\.\\A:";

void DescribeMachine() {
    platform::machine::Machine machine;
    machine.described = true;
    machine.floppy[0].present = true;
    machine.floppy[0].path = archives.folder + "/drive-a.img";
    machine.floppy[0].mediaTypes = {F3_1Pt44_512};
    machine.clockScale = 0;
    bench::WriteFileBytes(machine.floppy[0].path, bench::Bytes(kFloppyImageSize, 0));
    platform::machine::SetMachine(machine);
    isNtPlatform = 1;
}

// The raw write of all 80 cylinders of the full floppy to drive A:: open
// the volume, one write per cylinder, close.
void BM_RawWrite80Cylinders(benchmark::State& state) {
    Buffer image = Allocate(kFloppyImageSize);
    if (ComposeFloppyImage(image.get(), archives.fullFloppy) != FloppyImageComplete ||
        CountDataBlocks(image.get()) != kWriteBlocks) {
        state.SkipWithError("the full floppy does not hold 80 cylinders of data");
        return;
    }
    std::string mode;
    for (auto _ : state) {
        std::string error = bench::WriteCylinders(image.get(), kWriteBlocks, kDriveA, &mode);
        if (!error.empty()) state.SkipWithError(error.c_str());
    }
    state.SetLabel(std::string("\\\\.\\A:, an image-file drive, ") + mode);
    state.SetBytesProcessed(int64_t(state.iterations()) * kFloppyImageSize);
}
BENCHMARK(BM_RawWrite80Cylinders)->UseRealTime()->Unit(benchmark::kMillisecond);

// The whole floppy job on drive A: with the full floppy: the open-mode
// probe, then on a worker thread the count, the lock, the second
// composition, 80 cylinders, dismount (a flush) and unlock.
void BM_FloppyJob(benchmark::State& state) {
    archiveHandle = archives.fullFloppy;
    for (auto _ : state) {
        if (floppyWriter.ProbeDrives(false, 0) != 1 || floppyHandle == INVALID_HANDLE_VALUE) {
            state.SkipWithError("drive A: cannot be opened");
            break;
        }
        std::thread worker([] { floppyWriter.WriteImage(); });
        worker.join();
        CloseFloppyHandle();
        if (jobFailed != 0 || abortRequested != 0 || writeTotal != kWriteBlocks) {
            state.SkipWithError("the floppy job did not write 80 cylinders");
            break;
        }
    }
    state.SetLabel("80 cylinders to \\\\.\\A:");
    state.SetBytesProcessed(int64_t(state.iterations()) * kFloppyImageSize);
}
BENCHMARK(BM_FloppyJob)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    archives.folder = BOOTDISK_BENCH_WORK_DIR;
    if (const char* dir = std::getenv("BOOTDISK_BENCH_DIR"); dir && *dir) archives.folder = dir;
    std::string mkdir = "mkdir -p '" + archives.folder + "'";
    if (std::system(mkdir.c_str()) != 0) return 1;
    bench::FloppyFiles files = bench::SampleFloppyFiles();
    if (!files.ok()) {
        std::cerr << "the sample's floppy files are missing; build the sample first\n";
        return 1;
    }
    bench::WriteFileBytes(archives.folder + "/full-floppy.dat", bench::FullFloppyArchive(files));
    bench::WriteFileBytes(archives.folder + "/full-cd.dat", bench::FullCdArchive(files));
    archives.sample = Open(BOOTDISK_SAMPLE_ARCHIVE);
    archives.fullFloppy = Open(archives.folder + "/full-floppy.dat");
    archives.fullCd = Open(archives.folder + "/full-cd.dat");

    DescribeMachine();
    platform::DefaultClock().SetScale(0);
    std::cerr << "note: the archive's 500 ms waits before each entry lookup are switched off "
                 "(clock scale 0); they are by design and not measured here.\n"
                 "note: the composer's and the ISO builder's diagnostic lines go to /dev/null.\n";

    // The report goes to the real standard output, the diagnostics of the
    // code measured to /dev/null.
    std::fflush(stdout);
    int reportFd = ::dup(STDOUT_FILENO);
    int null = ::open("/dev/null", O_WRONLY);
    if (reportFd < 0 || null < 0 || ::dup2(null, STDOUT_FILENO) < 0) return 1;
    ::close(null);
    __gnu_cxx::stdio_filebuf<char> reportBuffer(reportFd, std::ios::out);
    std::ostream report(&reportBuffer);
    benchmark::ConsoleReporter console(::isatty(reportFd) ? benchmark::ConsoleReporter::OO_Defaults
                                                          : benchmark::ConsoleReporter::OO_Tabular);
    console.SetOutputStream(&report);
    console.SetErrorStream(&std::cerr);
    benchmark::RunSpecifiedBenchmarks(&console);
    report.flush();
    benchmark::Shutdown();

    CloseArchive(archives.sample);
    CloseArchive(archives.fullFloppy);
    CloseArchive(archives.fullCd);
    return 0;
}
