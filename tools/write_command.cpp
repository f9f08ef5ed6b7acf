// write and verify: the boot floppy onto a floppy drive by the program's own
// floppy job (the open-mode probe, the lock, each cylinder written and read
// back, the flush), and a read-only comparison of a floppy with it.
#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "archive/texts.h"
#include "fdwrite/floppy_writer.h"
#include "floppy/floppy_blocks.h"
#include "floppy/floppy_image.h"
#include "platform/win32/files.h"
#include "platform/win32/memory.h"
#include "platform/win32/user.h"
#include "tools/device_common.h"
#include "tools/drive_facts.h"
#include "tools/job_hooks.h"
#include "tools/password_agent.h"

namespace tool {
namespace {

using Clock = std::chrono::steady_clock;

// What the job is doing, as its step observer and its error boxes tell.
struct JobWatch {
    std::atomic<int32_t> block{-1};
    std::atomic<int> step{-1};
    std::atomic<int32_t> completed{-1};  // the last block written and read back
    Clock::time_point start = Clock::now();
    bool perLine = false;
    char letter = 'A';
    int32_t total = 0;

    std::mutex mutex;
    bool boxed = false;
    std::string boxText;
    DWORD boxError = 0;
    int32_t boxBlock = -1;
    int boxStep = -1;
    int32_t printedUpTo = -1;

    void PrintDone(int32_t upTo) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t k = printedUpTo + 1; perLine && k <= upTo; ++k)
            std::fprintf(stderr, "%c: cylinder %d (%d of %d) written and read back\n", letter, k, k + 1, total);
        if (upTo > printedUpTo) printedUpTo = upTo;
    }
};
JobWatch* watch = nullptr;

void OnStep(int32_t block, FloppyStep step) {
    if (step == FloppyStep::Flushing) watch->completed = block;
    if (step == FloppyStep::Writing && block > 0) {
        watch->completed = block - 1;
        watch->PrintDone(block - 1);
    }
    watch->block = block;
    watch->step = static_cast<int>(step);
}

// The job's error boxes become the tool's line: what the box says, and what
// the failed call left as the reason.
int OnBox(HWND, const char* text, const char*, UINT) {
    const DWORD error = GetLastError();
    std::lock_guard<std::mutex> lock(watch->mutex);
    if (!watch->boxed) {
        watch->boxed = true;
        watch->boxText = text ? text : "";
        watch->boxError = error;
        watch->boxBlock = watch->block;
        watch->boxStep = watch->step;
    }
    return IDOK;
}

std::string ArchiveTextOf(ResourceId id) {
    std::string result = ArchiveText(id).get();
    TakeArchiveStatus();
    return result;
}

// The redrawn progress line: cylinder, bar, step and time left.
void DrawProgress(const JobWatch& w) {
    const int32_t block = w.block, completed = w.completed;
    const int step = w.step;
    if (block < 0) return;
    const double elapsed = std::chrono::duration<double>(Clock::now() - w.start).count();
    const int32_t done = completed + 1;
    constexpr int kBar = 24;
    const int filled = w.total ? (done * kBar) / w.total : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBar, '-');
    const char* doing = step == static_cast<int>(FloppyStep::ReadingBack) ? "reading back"
                        : step == static_cast<int>(FloppyStep::Flushing)  ? "flushing"
                                                                          : "writing";
    std::string left = done > 0 ? Duration(elapsed / done * (w.total - done)) + " left" : "";
    std::fprintf(stderr, "\r%c: cylinder %d of %d [%s] %-12s %s\033[K", w.letter, block + 1, w.total, bar.c_str(),
                 doing, left.c_str());
    std::fflush(stderr);
}

// The composed floppy, as the job composes it, and its data cylinders.
bool Compose(ImageBuffer& buffer, int32_t* blocks, const std::string& archivePath) {
    if (buffer.data() == nullptr) return Error("cannot allocate the floppy image") == 0;
    if (!FloppyImageWhole(ComposeFloppyImage(buffer.data(), archiveHandle))) {
        TakeArchiveStatus();
        Error(archivePath + ": the floppy image cannot be composed (bootdisk-tool floppy says why)");
        return false;
    }
    *blocks = CountDataBlocks(buffer.data());
    return true;
}

// Whether the floppy, as it is now, may be written; else the one line.
std::string Refusal(const FloppyFacts& f, bool format) {
    if (f.mountedOn.size())
        return "is in use: mounted on " + f.mountedOn + "; unmount it first (umount " + f.mountedOn + ")";
    // A drive the user may not write is opened through the system's disk
    // service; the layer's line says why, when that fails too.
    if (f.medium == "none") return "holds no medium";
    if (!format && !f.holds1Pt44 && !f.medium.empty())
        return "holds a " + f.medium + " medium, not a 1.44 MB one" +
               (f.legacy ? " (--format formats it as 1.44 MB)" : "");
    if (f.writeProtected) return "the floppy is write-protected";
    if (format && !f.legacy)
        return std::string("formatting is not available on ") +
               (f.kind == "USB" ? "a USB floppy drive" : "this drive") + " (only on a legacy one)";
    return "";
}

std::vector<std::string> Names(const std::vector<char>& letters) {
    std::vector<std::string> names;
    for (char l : letters) names.push_back(FloppyName(l));
    return names;
}

int ChooseFloppy(const std::string& given, const std::vector<char>& letters) {
    return ChooseDrive(given, letters, Names(letters), "floppy drive", [&](const std::string& path) {
        char letter = FloppyLetterOfPath(path);
        for (size_t i = 0; i < letters.size(); ++i)
            if (letters[i] == letter) return static_cast<int>(i);
        return -1;
    });
}

struct Options {
    std::string archive = "install.dat", drive;
    bool yes = false, format = false;
};

// The arguments each command takes, as its usage says them.
constexpr char kWriteArgs[] = "[-a install.dat] [DRIVE] [--yes] [--format] [--no-ask-password]";
constexpr char kVerifyArgs[] = "[-a install.dat] [DRIVE] [--no-ask-password]";

bool Parse(const Args& given, Options* o, bool writing) {
    Args args = given;
    if (!TakeOption(args, "-a", &o->archive) || o->archive.empty()) return Error("-a needs a file name") == 0;
    // A drive the user may not open is opened through the disk service,
    // which may ask for a password.
    UsePasswordPrompt(!TakeFlag(args, "--no-ask-password"));
    if (writing) {
        o->yes = TakeFlag(args, "--yes");
        o->format = TakeFlag(args, "--format");
    }
    if (args.size() > 1 || (args.size() == 1 && args[0].rfind("-", 0) == 0))
        return Error(writing ? std::string("usage: bootdisk-tool write ") + kWriteArgs
                             : std::string("usage: bootdisk-tool verify ") + kVerifyArgs) == 0;
    if (args.size() == 1) o->drive = args[0];
    return true;
}

// The composed floppy and the drive a command works on; false after the line
// that says why not.
bool ComposeAndChoose(const Options& o, const char* use, ImageBuffer& composed, int32_t* blocks, char* letter) {
    if (!isNtPlatform) {
        Error(std::string("the machine is no Windows NT machine: ") + use);
        return false;
    }
    if (!Compose(composed, blocks, o.archive)) return false;
    const std::vector<char> letters = ListedFloppies();
    const int chosen = ChooseFloppy(o.drive, letters);
    if (chosen < 0) return false;
    *letter = letters[static_cast<size_t>(chosen)];
    return true;
}

int RunWrite(const Options& o, std::string* summary) {
    ImageBuffer composed(kFloppyImageSize);
    int32_t blocks = 0;
    char letter = 0;
    if (!ComposeAndChoose(o, "write uses its raw floppy volumes", composed, &blocks, &letter)) return 1;
    const std::string name = FloppyName(letter);
    const FloppyFacts facts = DescribeFloppy(letter);
    if (std::string refused = Refusal(facts, o.format); !refused.empty()) return Error(name + ": " + refused);
    if (!Confirm("Write the Velk boot floppy to " + name + "? Everything on the floppy is lost.", o.yes)) return 1;
    CatchStopSignals();
    if (o.format) {
        std::string failed = FormatFloppy(facts.device, std::string(1, letter), ErrorIsTerminal(), [] { return StopSignal() != 0; });
        if (!failed.empty()) {
            Error(name + ": " + failed);
            return StopSignal() ? 128 + StopSignal() : 1;
        }
    }

    JobWatch w;
    w.letter = letter;
    w.total = blocks;
    w.perLine = !ErrorIsTerminal();
    watch = &w;
    const std::string inUse = ArchiveTextOf(kVolumeInUse);
    SetFloppyStepObserver(OnStep);
    TakeMessageBoxes(OnBox);
    floppyWriter.ProbeDrives(false, letter - 'A');
    if (floppyHandle == INVALID_HANDLE_VALUE) {
        return Error(name + ": cannot be opened (" + ErrorText(GetLastError()) + ")");
    }
    std::atomic<bool> ended{false};
    BlockStopSignals(true);
    std::thread job([&ended] {
        floppyWriter.WriteImageNt();
        ended = true;
    });
    BlockStopSignals(false);
    // The job clears abortRequested as it starts: a signal that came before
    // is given to it again until it ends.
    while (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (StopSignal() != 0) abortRequested = 1;
        if (!w.perLine) DrawProgress(w);
    }
    job.join();
    SetFloppyStepObserver(nullptr);
    TakeMessageBoxes(nullptr);
    CloseFloppyHandle();
    if (!w.perLine) std::fprintf(stderr, "\r\033[K");
    const double seconds = std::chrono::duration<double>(Clock::now() - w.start).count();

    if (w.boxed && w.boxText == inUse)
        return Error(name + ": the floppy is in use (its volume cannot be locked)" +
                     (facts.mountedOn.empty() ? "" : "; unmount " + facts.mountedOn + " first"));
    if (jobFailed != 0) {
        const int32_t k = w.boxBlock;
        std::string why;
        if (w.boxStep == static_cast<int>(FloppyStep::Writing))
            why = "cylinder " + std::to_string(k) + " cannot be written: " + ErrorText(w.boxError);
        else if (w.boxStep == static_cast<int>(FloppyStep::ReadingBack))
            why = w.boxError == 0 ? "cylinder " + std::to_string(k) + " reads back differently from what was written"
                                  : "cylinder " + std::to_string(k) + " cannot be read back: " + ErrorText(w.boxError);
        else if (w.boxStep == static_cast<int>(FloppyStep::Flushing))
            why = "the cylinders written cannot be flushed to the medium: " + ErrorText(w.boxError);
        else
            why = "the job failed before its first cylinder: " + ErrorText(w.boxError);
        const int32_t good = w.boxStep == static_cast<int>(FloppyStep::Flushing) ? 0 : k;
        return Error(name + ": " + why +
                     (good > 0 ? "; cylinders 0 to " + std::to_string(good - 1) + " are written" : "") +
                     "; the floppy is incomplete");
    }
    const int32_t last = w.block;
    // A stop that came too late for the job to see it: the floppy is whole.
    if ((StopSignal() != 0 || abortRequested != 0) && last + 1 < blocks) {
        w.PrintDone(last);
        const int sig = StopSignal();
        Error(name + ": stopped by " + (sig == SIGTERM ? "SIGTERM" : "SIGINT") + " after cylinder " +
              std::to_string(last) + ": cylinders 0 to " + std::to_string(last) + " of the " + std::to_string(blocks) +
              " are written; the floppy is incomplete");
        return 128 + (sig ? sig : SIGINT);
    }
    w.PrintDone(last);
    *summary = name + " now holds the Velk boot floppy: " + std::to_string(blocks) +
               " cylinders written and read back in " + Duration(seconds);
    return 0;
}

// Zeroes the time stamps of the two files the composer adds, so that floppies
// made at other times compare equal.
void ClearFileTimes(uint8_t* block0) {
    constexpr size_t kRootStart = 19 * 512, kRootEnd = 33 * 512;
    for (size_t at = kRootStart; at + 32 <= kRootEnd; at += 32) {
        uint8_t* entry = block0 + at;
        if (std::memcmp(entry, "KERNEL  MAP", 11) != 0 && std::memcmp(entry, "README  TXT", 11) != 0) continue;
        std::memset(entry + 13, 0, 7);   // creation time and date, last access date
        std::memset(entry + 22, 0, 4);   // write time and date
    }
}

int RunVerify(const Options& o, std::string* summary) {
    ImageBuffer composed(kFloppyImageSize);
    int32_t blocks = 0;
    char letter = 0;
    if (!ComposeAndChoose(o, "verify reads its raw floppy volumes", composed, &blocks, &letter)) return 1;
    const std::string name = FloppyName(letter);
    char device[8];
    std::snprintf(device, sizeof device, "\\\\.\\%c:", letter);
    HANDLE volume = CreateFileA(device, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_FLAG_NO_BUFFERING | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (volume == INVALID_HANDLE_VALUE) return Error(name + ": cannot be opened (" + ErrorText(GetLastError()) + ")");
    auto* read = static_cast<uint8_t*>(VirtualAlloc(nullptr, kWriteBlockSize, MEM_COMMIT, PAGE_READWRITE));
    std::string differs;
    ClearFileTimes(composed.data());
    for (int32_t k = 0; read && k < blocks && differs.empty(); ++k) {
        DWORD got = 0;
        if (!ReadFile(volume, read, kWriteBlockSize, &got, nullptr) || got != static_cast<DWORD>(kWriteBlockSize)) {
            DWORD error = GetLastError();
            differs = "cylinder " + std::to_string(k) + " cannot be read: " +
                      (got != kWriteBlockSize && error == 0 ? "the medium ends" : ErrorText(error));
            break;
        }
        if (k == 0) ClearFileTimes(read);
        const uint8_t* want = composed.data() + static_cast<size_t>(k) * kWriteBlockSize;
        for (int32_t i = 0; i < kWriteBlockSize; ++i) {
            if (read[i] != want[i]) {
                differs = "cylinder " + std::to_string(k) + " differs from the composed floppy (first at byte " +
                          std::to_string(static_cast<int64_t>(k) * kWriteBlockSize + i) + ")";
                break;
            }
        }
    }
    if (read) VirtualFree(read, 0, MEM_RELEASE);
    CloseHandle(volume);
    if (read == nullptr) return Error("cannot allocate the transfer buffer");
    if (!differs.empty()) return Error(name + ": " + differs);
    *summary = name + " matches the Velk boot floppy through its " + std::to_string(blocks) + " data cylinders";
    return 0;
}

int WithArchive(const Args& given, bool writing) {
    Options o;
    if (!Parse(given, &o, writing)) return 1;
    if (std::string bad = UseSourceDateEpoch(); !bad.empty()) return Error(bad);
    if (!OpenProgramArchive(o.archive)) return 1;
    SetPlatformFlags();
    std::string summary;
    int result;
    {
        // The composer's diagnostic lines are not the tool's output.
        TraceCapture trace(false);
        result = writing ? RunWrite(o, &summary) : RunVerify(o, &summary);
        trace.Release(result == 0);
    }
    CloseProgramArchive();
    if (result != 0) return result;
    std::printf("%s\n", summary.c_str());
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write to standard output");
}

int Write(const Args& args) { return WithArchive(args, true); }
int Verify(const Args& args) { return WithArchive(args, false); }

Registration writeCommand("write", kWriteArgs, "writes the boot floppy to a drive", Write);
Registration verifyCommand("verify", kVerifyArgs, "checks the floppy in a drive", Verify);

}  // namespace
}  // namespace tool
