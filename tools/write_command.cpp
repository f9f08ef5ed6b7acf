// write and verify: the boot floppy onto a floppy drive by the program's own
// floppy job (the open-mode probe, the lock, each cylinder written and read
// back, the flush), and a read-only comparison of a floppy with it.
#include <algorithm>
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

// What the job is doing, as its step observer tells.
struct JobWatch {
    std::atomic<int32_t> block{-1};
    std::atomic<int> step{-1};
    std::atomic<int32_t> completed{-1};  // the last block written and read back
    std::atomic<int32_t> heldBack{-1};   // the block a stop signal kept from being written
    Clock::time_point start = Clock::now();
    // When the first block was begun and the last one completed (the mutex
    // keeps the latter with `completed`).
    Clock::time_point firstBegun, lastDone;
    bool perLine = false;
    char letter = 'A';
    int32_t total = 0;

    std::mutex mutex;
    int32_t printedUpTo = -1;

    void PrintDone(int32_t upTo) {
        std::lock_guard<std::mutex> lock(mutex);
        for (int32_t k = printedUpTo + 1; perLine && k <= upTo; ++k)
            std::fprintf(stderr, "%c: cylinder %d (%d of %d) written and read back\n", letter, k, k + 1, total);
        if (upTo > printedUpTo) printedUpTo = upTo;
    }
};
JobWatch* watch = nullptr;

// On the job's thread. A stop signal that came after the job looked for one
// keeps the next block from being begun: the job stops between cylinders,
// before the first one too.
bool OnStep(int32_t block, FloppyStep step) {
    if (step == FloppyStep::Writing) {
        if (StopSignal() != 0) {
            watch->heldBack = block;
            return false;
        }
        std::lock_guard<std::mutex> lock(watch->mutex);
        (block == 0 ? watch->firstBegun : watch->lastDone) = Clock::now();
        watch->completed = block - 1;
    }
    // The flush follows the last block read back, or one that failed.
    if (step == FloppyStep::Flushing && watch->block == block &&
        watch->step == static_cast<int>(FloppyStep::ReadingBack))
        watch->completed = block;
    if (step != FloppyStep::Flushing) watch->block = block;
    watch->step = static_cast<int>(step);
    return true;
}

// Why a failed job failed, from its result.
std::string FailureText(const FloppyJobResult& r) {
    using Step = FloppyJobResult::Step;
    const std::string cylinder = "cylinder " + std::to_string(r.block);
    switch (r.step) {
        case Step::Write: return cylinder + " cannot be written: " + ErrorText(r.error);
        case Step::ReadBack: return cylinder + " cannot be read back: " + ErrorText(r.error);
        case Step::Compare: return cylinder + " reads back differently from what was written";
        case Step::Flush: return "the cylinders written cannot be flushed to the medium: " + ErrorText(r.error);
        case Step::TransferBuffer: return "the transfer buffer cannot be allocated: " + ErrorText(r.error);
        case Step::Composition: return "the floppy image cannot be composed";
        case Step::Geometry: return "the drive's geometry does not describe a 1.44 MB floppy";
        default: return "the job failed: " + ErrorText(r.error);
    }
}

// The redrawn progress line: cylinder, bar, step and time left.
// The time left: the cylinders left at the pace of those done so far, less
// the time since the last one was done (so it counts down, and gets no
// longer within a cylinder); empty before the first is done.
std::string TimeLeft(JobWatch& w, int32_t* done) {
    std::lock_guard<std::mutex> lock(w.mutex);
    *done = w.completed + 1;
    if (*done <= 0) return "";
    const double perCylinder = std::chrono::duration<double>(w.lastDone - w.firstBegun).count() / *done;
    const double since = std::chrono::duration<double>(Clock::now() - w.lastDone).count();
    return Duration(std::max(0.0, perCylinder * (w.total - *done) - since)) + " left";
}

void DrawProgress(JobWatch& w) {
    const int32_t block = w.block;
    const int step = w.step;
    if (block < 0) return;
    int32_t done = 0;
    const std::string left = TimeLeft(w, &done);
    constexpr int kBar = 24;
    const int filled = w.total ? (done * kBar) / w.total : 0;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.resize(kBar, '-');
    const char* doing = step == static_cast<int>(FloppyStep::ReadingBack) ? "reading back"
                        : step == static_cast<int>(FloppyStep::Flushing)  ? "flushing"
                                                                          : "writing";
    // The cylinder counted as every line counts it: from 0, and its place.
    std::fprintf(stderr, "\r%c: cylinder %d (%d of %d) [%s] %-12s %s\033[K", w.letter, block, block + 1, w.total,
                 bar.c_str(), doing, left.c_str());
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

// Whether the floppy's medium is a 1.44 MB one (or, `format`ting, one at
// all); else the one line.
std::string MediumRefusal(const FloppyFacts& f, bool format) {
    if (f.medium == "none") return "holds no medium";
    if (f.medium == "another size") return "is an image file of another size (" + f.otherSize + "), not a 1.44 MB one";
    if (!format && !f.holds1Pt44 && !f.medium.empty())
        return "holds a " + f.medium + " medium, not a 1.44 MB one" +
               (f.legacy ? " (--format formats it as 1.44 MB)" : "");
    return "";
}

// Whether the floppy, as it is now, may be written; else the one line.
std::string Refusal(const FloppyFacts& f, bool format) {
    if (f.mountedOn.size())
        return "is in use: mounted on " + f.mountedOn + "; unmount it first (umount " + f.mountedOn + ")";
    // A drive the user may not write is opened through the system's disk
    // service; the layer's line says why, when that fails too.
    if (std::string medium = MediumRefusal(f, format); !medium.empty()) return medium;
    if (f.writeProtected) return "the floppy is write-protected";
    if (format) return FormatRefusal(f);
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
    bool named = false;  // the archive given with -a
    bool yes = false, format = false;
};

// The composed floppy and the drive a command works on; false after the line
// that says why not.
bool ComposeAndChoose(const Options& o, bool writing, ImageBuffer& composed, int32_t* blocks, char* letter) {
    const char* use = writing ? "write uses its raw floppy volumes" : "verify reads its raw floppy volumes";
    if (!isNtPlatform) {
        Error(std::string("the machine is no Windows NT machine: ") + use);
        return false;
    }
    if (!Compose(composed, blocks, o.archive)) return false;
    const std::vector<char> letters = ListedFloppies();
    // A drive of the machine file that the probe does not list: why not.
    for (const UnlistedDrive& d : UnlistedDescribedDrives(letters)) {
        const bool isLetter = o.drive.size() == 1 || (o.drive.size() == 2 && o.drive[1] == ':');
        const bool named = isLetter ? (o.drive[0] & ~0x20) == d.letter : o.drive == d.device;
        if ((o.drive.empty() && letters.empty()) || named)
            return Error(std::string(1, d.letter) + ": (" + d.device + ") is " + d.what +
                         ", no floppy drive: the probe does not list it") == 0;
    }
    if (std::string unlisted = UnlistedFloppyText(o.drive); !o.drive.empty() && !unlisted.empty())
        return Error(o.drive + " is " + unlisted) == 0;
    const int chosen = ChooseFloppy(o.drive, letters);
    if (chosen < 0) return false;
    *letter = letters[static_cast<size_t>(chosen)];
    // The archive is only ever read, also where a machine file names it as
    // a drive's image.
    if (FloppyLetterOfPath(o.archive) == *letter)
        return Error(FloppyName(*letter) + ": is the archive this command reads (" + o.archive + ")" +
                     (writing ? "; it is never written" : "")) == 0;
    return true;
}

int RunWrite(const Options& o, std::string* summary) {
    // From here on a stop signal stops the command between two steps, and
    // the job between two cylinders.
    CatchStopSignals();
    ImageBuffer composed(kFloppyImageSize);
    int32_t blocks = 0;
    char letter = 0;
    if (!ComposeAndChoose(o, true, composed, &blocks, &letter)) return 1;
    const std::string name = FloppyName(letter);
    const FloppyFacts facts = DescribeFloppy(letter);
    if (std::string refused = Refusal(facts, o.format); !refused.empty()) return Error(name + ": " + refused);
    if (StopSignal() != 0) return StoppedBeforeStart(name, "nothing was written");
    // What is overwritten: the whole floppy when formatted, else its first
    // cylinders, which hold the boot sector, the FATs and the root directory.
    const std::string question =
        o.format ? "Format " + name + " as 1.44 MB and write the Velk boot floppy to it? Everything on the floppy is lost."
                 : "Write the Velk boot floppy to " + name + "? Its first " + std::to_string(blocks) +
                       " of 80 cylinders are overwritten, the boot sector, FATs and root directory among them: the "
                       "files on the floppy are lost.";
    if (!Confirm(question, o.yes)) return StopSignal() != 0 ? StoppedBeforeStart(name, "nothing was written") : 1;
    // The medium may have been changed or taken out while the question waited.
    if (!o.yes) {
        if (std::string refused = Refusal(DescribeFloppy(letter), o.format); !refused.empty())
            return Error(FloppyName(letter) + ": " + refused);
    }
    // The time the result gives: the format's too.
    const Clock::time_point begun = Clock::now();
    if (StopSignal() != 0) return StoppedBeforeStart(name, "nothing was written");
    if (o.format) {
        unsigned formatted = 0;
        std::string failed = FormatFloppy(facts.device, std::string(1, letter), ErrorIsTerminal(),
                                          [] { return StopSignal() != 0; }, &formatted);
        if (!failed.empty()) return Error(name + ": " + failed);
        if (formatted == 0 && StopSignal() != 0) return StoppedBeforeStart(name, "nothing was written");
        if (formatted < 80)
            return StoppedBeforeStart(name, "formatting ended after cylinder " + std::to_string(formatted - 1) +
                                                " (" + std::to_string(formatted) +
                                                " of 80): the floppy must be formatted again; nothing of the "
                                                "boot floppy was written");
    }
    const std::string nothing = o.format ? "the floppy is formatted; nothing of the boot floppy was written"
                                         : "nothing was written";

    JobWatch w;
    w.letter = letter;
    w.total = blocks;
    w.perLine = !ErrorIsTerminal();
    watch = &w;
    SetFloppyStepObserver(OnStep);
    // The job's result says what happened; its boxes are the dialog's.
    SetFloppyJobReport(FloppyJobReport::ResultOnly);
    floppyWriter.ProbeDrives(false, letter - 'A');
    if (floppyHandle == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (DescribeFloppy(letter).medium == "none") return Error(FloppyName(letter) + ": holds no medium");
        return Error(name + ": cannot be opened (" + ErrorText(error) + ")");
    }
    std::atomic<bool> ended{false};
    BlockStopSignals(true);
    std::thread job([&ended] {
        floppyWriter.WriteImageNt();
        ended = true;
    });
    BlockStopSignals(false);
    // The job clears abortRequested as it starts: a signal that came before
    // is given to it again until it ends. The lines are this thread's.
    while (!ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        if (StopSignal() != 0) abortRequested = 1;
        if (w.perLine) w.PrintDone(w.completed);
        else DrawProgress(w);
    }
    job.join();
    SetFloppyStepObserver(nullptr);
    SetFloppyJobReport(FloppyJobReport::Boxes);
    CloseFloppyHandle();
    if (!w.perLine) std::fprintf(stderr, "\r\033[K");
    const double seconds = std::chrono::duration<double>(Clock::now() - begun).count();
    w.PrintDone(w.completed);

    const FloppyJobResult r = LastFloppyJob();
    using Outcome = FloppyJobResult::Outcome;
    if (r.outcome == Outcome::Refused)
        return Error(name + ": the floppy is in use (its volume cannot be locked)" +
                     (facts.mountedOn.empty() ? "" : "; unmount " + facts.mountedOn + " first"));
    if (r.outcome == Outcome::Failed) {
        // After a failed flush no cylinder is known to be on the medium.
        const int32_t good = r.step == FloppyJobResult::Step::Flush ? 0 : r.written;
        return Error(name + ": " + FailureText(r) +
                     (good > 0 ? "; cylinders 0 to " + std::to_string(good - 1) + " are written" : "") +
                     "; the floppy is incomplete");
    }
    // A stop as the last cylinder was written leaves the floppy whole: written.
    const int32_t last = r.written - 1;
    if (r.outcome == Outcome::Stopped) {
        if (last < 0) return StoppedBeforeStart(name, nothing);
        const int sig = StopSignal() != 0 ? StopSignal() : SIGINT;
        Error(name + ": stopped by " + SignalName(sig) + " after cylinder " + std::to_string(last) +
              ": cylinders 0 to " + std::to_string(last) + " of the " + std::to_string(blocks) +
              " are written; the floppy is incomplete");
        return 128 + sig;
    }
    *summary = name + " now holds the Velk boot floppy: " + (o.format ? "formatted, and " : "") +
               std::to_string(blocks) + " cylinders written and read back" + (o.format ? ", in " : " in ") +
               Duration(seconds);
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
    if (!ComposeAndChoose(o, false, composed, &blocks, &letter)) return 1;
    const std::string name = FloppyName(letter);
    if (std::string refused = MediumRefusal(DescribeFloppy(letter), false); !refused.empty())
        return Error(name + ": " + refused);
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
        if (k == 0 && std::all_of(read, read + kWriteBlockSize, [&](uint8_t b) { return b == read[0]; })) {
            char what[96];
            std::snprintf(what, sizeof what, "the floppy is blank: cylinder 0 holds nothing but bytes 0x%02X", read[0]);
            differs = what;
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

int WithArchive(const Given& given, bool writing) {
    Options o;
    o.archive = given.Value("-a", o.archive);
    o.named = given.Has("-a");
    o.yes = given.Has("--yes");
    o.format = given.Has("--format");
    // A drive the user may not open is opened through the disk service,
    // which may ask for a password.
    UsePasswordPrompt(!given.Has("--no-ask-password"));
    if (!given.operands().empty()) o.drive = given.operands()[0];
    if (std::string bad = UseSourceDateEpoch(); !bad.empty()) return Error(bad);
    if (!OpenProgramArchive(o.archive, o.named)) return 1;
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

int Write(const Given& given) { return WithArchive(given, true); }
int Verify(const Given& given) { return WithArchive(given, false); }

const char kDriveOperand[] = "DRIVE  a letter (A:) or a floppy's device (else the only one)";

// Without a password prompt, a drive the disk service would ask for is refused.
const Option kNoAskPassword{"--no-ask-password", nullptr, "asks no password for a drive the user may not open"};

Registration writeCommand({"write", "[-a install.dat] [DRIVE] [--yes] [--format]", "writes the boot floppy to a drive",
                           {kArchiveOption,
                            {"--yes", nullptr, "writes without asking"},
                            {"--format", nullptr, "first formats the medium of a legacy drive as 1.44 MB"},
                            kNoAskPassword},
                           {kDriveOperand}, 0, 1, Write});
Registration verifyCommand({"verify", "[-a install.dat] [DRIVE]", "checks the floppy in a drive",
                            {kArchiveOption, kNoAskPassword}, {kDriveOperand}, 0, 1, Verify});

}  // namespace
}  // namespace tool
