// burn: the boot CD (bootdisk-tool iso's image) onto a recorder by the burn
// of the program's CD job, then read back and compared where the recorder
// can read.
#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "archive/archive.h"
#include "cdburn/cd_job.h"
#include "cdburn/recorder_list.h"
#include "platform/support/trace.h"
#include "iso/iso_image.h"
#include "job/job_state.h"
#include "platform/win32/time.h"
#include "platform/win32/user.h"
#include "tools/device_common.h"
#include "tools/drive_facts.h"
#include "tools/job_hooks.h"
#ifndef _WIN32
#include <unistd.h>
#else
#include <io.h>
#endif

namespace tool {
namespace {

using Steady = std::chrono::steady_clock;

struct BurnWatch {
    std::mutex mutex;
    bool redraw = false;
    char letter = 0;
    int lastTenth = -1;
    Steady::time_point start = Steady::now();
    std::FILE* out = stderr;  // the terminal's standard error while the burn's is kept
    uint64_t sector = 0, sectors = 0;  // the recording's last report
    std::string drawn;                 // the progress line on the terminal now
};
BurnWatch* watch = nullptr;

// The recording's time left from its reports so far; negative before the
// first.
double SecondsLeft(const BurnWatch& w) {
    if (w.sector == 0 || w.sectors == 0) return -1;
    const double elapsed = std::chrono::duration<double>(Steady::now() - w.start).count();
    return elapsed / static_cast<double>(w.sector) * static_cast<double>(w.sectors - w.sector);
}

// A stop signal while the recording runs: it goes on, and says so.
void AnswerSignal(int) {
    std::lock_guard<std::mutex> lock(watch->mutex);
    const double left = SecondsLeft(*watch);
    const std::string end = left < 0 ? "it ends once the recorder has written the disc"
                                     : "it ends in about " + std::to_string(static_cast<long>(left + 0.999)) + " s";
    std::fprintf(watch->out, "%s%c: the recording cannot be stopped; %s\n%s", watch->redraw ? "\r\033[K" : "",
                 watch->letter, end.c_str(), watch->drawn.c_str());
    std::fflush(watch->out);
}

void OnProgress(uint64_t sector, uint64_t sectors) {
    std::lock_guard<std::mutex> lock(watch->mutex);
    const int percent = static_cast<int>(sector * 100 / sectors);
    watch->sector = sector;
    watch->sectors = sectors;
    const double seconds = SecondsLeft(*watch);
    std::string left = seconds >= 0 ? Duration(seconds) + " left" : "";
    if (watch->redraw) {
        char line[160];
        std::snprintf(line, sizeof line, "\r%c: recording sector %llu of %llu (%d%%) %s\033[K", watch->letter,
                      static_cast<unsigned long long>(sector), static_cast<unsigned long long>(sectors), percent,
                      left.c_str());
        watch->drawn = line;
        std::fputs(line, watch->out);
    } else if (percent / 10 != watch->lastTenth) {
        watch->lastTenth = percent / 10;
        std::fprintf(watch->out, "%c: recording, sector %llu of %llu (%d%%)\n", watch->letter,
                     static_cast<unsigned long long>(sector), static_cast<unsigned long long>(sectors), percent);
    }
    std::fflush(watch->out);
}

// The burn's diagnostic lines (standard error), kept aside meanwhile, so
// that the tool's own line says what happened; progress goes to the standard
// error that was there before.
class Diagnostics {
public:
    Diagnostics() {
        std::fflush(stderr);
        file_ = std::tmpfile();
        saved_ = file_ ? ::dup(2) : -1;
        if (saved_ >= 0) {
            progress_ = ::fdopen(::dup(saved_), "w");
            ::dup2(::fileno(file_), 2);
        }
    }
    ~Diagnostics() {
        Restore();
        if (file_) std::fclose(file_);
    }
    Diagnostics(const Diagnostics&) = delete;
    Diagnostics& operator=(const Diagnostics&) = delete;
    // Where progress is shown meanwhile.
    std::FILE* Progress() const { return progress_ ? progress_ : stderr; }

private:
    void Restore() {
        if (progress_) std::fclose(progress_);
        progress_ = nullptr;
        if (saved_ < 0) return;
        std::fflush(stderr);
        ::dup2(saved_, 2);
        ::close(saved_);
        saved_ = -1;
    }
    std::FILE* file_ = nullptr;
    std::FILE* progress_ = nullptr;
    int saved_ = -1;
};

// Why the burn failed, from its result: the failed step's status in words,
// and what the recording service said of it.
std::string Reason(const CdJobResult& result) {
    const auto status = static_cast<unsigned>(result.status);
    const std::string& detail = result.reason;
    std::string why;
    switch (status) {
        case 0xC0AA0202: why = "no disc in the recorder"; break;
        case 0xC0AA0207: why = "the recorder cannot be used (busy, or cannot be opened)"; break;
        case 0xC0AA0405: why = "the disc is not blank"; break;
        case 0xC0AA0404: why = "the image does not fit on the disc"; break;
        default: {
            char text[64];
            std::snprintf(text, sizeof text, "the recorder did not write well (status %08x)", status);
            why = text;
        }
    }
    return detail.empty() ? why : why + " (" + detail + ")";
}

// Why a recorder that records into a file cannot, when the file's folder is
// not there; else empty.
std::string MissingFolder(const RecorderFacts& f) {
    if (f.disc != "records into the file") return "";
    const std::filesystem::path folder = std::filesystem::path(f.device).parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::is_directory(folder, error)) return "";
    return "records into " + f.device + ", whose folder " + folder.string() + " does not exist";
}

// What recording on the recorder loses, as the question says it.
std::string WhatIsLost(const RecorderFacts& f) {
    if (f.disc != "records into the file") return "What is on the disc in it is lost.";
    std::error_code error;
    const auto bytes = std::filesystem::file_size(f.device, error);
    if (error) return "What is on the target is lost: it records into " + f.device + ", which is made.";
    return "What is on the target is lost: it records into " + f.device + ", whose " +
           Thousands(static_cast<int64_t>(bytes)) + " bytes are replaced.";
}

// The track as the recorder reads it back, compared with the image.
std::string ReadBack(const std::string& device, const std::vector<uint8_t>& image) {
    std::ifstream in(device, std::ios::binary);
    if (!in) return "not read back: " + device + " cannot be read (the disc was ejected)";
    std::vector<uint8_t> got(image.size());
    in.read(reinterpret_cast<char*>(got.data()), static_cast<std::streamsize>(got.size()));
    if (static_cast<size_t>(in.gcount()) != image.size()) return "reads back shorter than the image";
    for (size_t i = 0; i < image.size(); ++i)
        if (got[i] != image[i])
            return "reads back differently from the image (first at byte " + std::to_string(i) + ", sector " +
                   std::to_string(i / 2048) + ")";
    return "";
}

// On a terminal, the last chance to quit: a countdown of 3 s in which a stop
// signal (Ctrl-C) ends the command with nothing recorded; false then.
bool LastChance(char letter) {
    const auto end = Steady::now() + std::chrono::seconds(3);
    int shown = -1;
    while (StopSignal() == 0) {
        const double left = std::chrono::duration<double>(end - Steady::now()).count();
        if (left <= 0) break;
        const int seconds = static_cast<int>(left + 0.999);
        if (seconds != shown) {
            shown = seconds;
            std::fprintf(stderr, "\r%c: the recording starts in %d s; Ctrl-C now stops it with nothing recorded\033[K",
                         letter, seconds);
            std::fflush(stderr);
        }
        std::this_thread::sleep_for(std::chrono::duration<double>(std::min(0.05, left)));
    }
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    return StopSignal() == 0;
}

int Burn(const Given& given) {
    const Args& args = given.operands();
    const std::string archivePath = given.Value("-a", "install.dat");
    const bool yes = given.Has("--yes");
    if (std::string bad = UseSourceDateEpoch(); !bad.empty()) return Error(bad);
    // A stop signal before the recording starts stops the command; once it
    // runs, they are held.
    CatchStopSignals();
    if (!OpenProgramArchive(archivePath, given.Has("-a"))) return 1;
    SetPlatformFlags();
    struct Closer {
        ~Closer() { CloseProgramArchive(); }
    } closer;
    if (!isNt5OrLater) return Error("the machine records CDs on Windows NT 5 or later only");
    // One instant for the recorded image and the one it is compared with.
    StopClockAt(platform::CurrentClock().NowMilliseconds());

    std::vector<uint8_t> image(iso::kCdImageBufferSize);
    int32_t length = 0;
    {
        TraceCapture trace(false);
        int built = BuildIsoImage(image.data(), iso::kCdImageBufferSize, &length, archiveHandle);
        trace.Release(built == IsoBuildComplete);
        TakeArchiveStatus();
        if (built != IsoBuildComplete)
            return Error(archivePath + ": the CD image cannot be built (bootdisk-tool iso says why)");
    }
    image.resize(static_cast<size_t>(length));

    RecorderList recorders;
    const int count = recorders.FindRecorders();
    std::vector<char> letters;
    std::vector<std::string> names;
    std::vector<RecorderFacts> facts;
    for (int i = 0; i < count; ++i) letters.push_back(recorders.RecorderLetter(i));
    facts = DescribeCdDrives(letters);
    for (int i = 0; i < count; ++i) {
        std::string letter = letters[static_cast<size_t>(i)] ? std::string(1, letters[static_cast<size_t>(i)]) + ":"
                                                             : "recorder " + std::to_string(i);
        const RecorderFacts& f = facts[static_cast<size_t>(i)];
        names.push_back(letter + (f.device.empty() ? "" : " (" + f.device + (f.model.size() > 1 ? ", " + f.model : "") + ")"));
    }
    const int chosen = ChooseDrive(args.empty() ? "" : args[0], letters, names, "CD recorder",
                                   [&](const std::string& path) { return RecorderIndexOfPath(path); });
    if (chosen < 0) return 1;
    const std::string name = names[static_cast<size_t>(chosen)];
    // The archive is only ever read, also where a machine file names it as
    // what a recorder records into.
    if (RecorderIndexOfPath(archivePath) == chosen)
        return Error(name + ": records into the archive this command reads (" + archivePath +
                     "); it is never recorded into");
    if (std::string missing = MissingFolder(facts[static_cast<size_t>(chosen)]); !missing.empty())
        return Error(name + ": " + missing);
    if (!Confirm("Record the Velk boot CD (" + std::to_string(length / 2048) + " sectors) on " + name + "? " +
                     WhatIsLost(facts[static_cast<size_t>(chosen)]) +
                     " The recording cannot be interrupted once it starts.",
                 yes))
        return StopSignal() != 0 ? StoppedBeforeStart(name, "nothing was recorded") : 1;

    BurnWatch w;
    w.redraw = ErrorIsTerminal();
    w.letter = letters[static_cast<size_t>(chosen)] ? letters[static_cast<size_t>(chosen)] : '-';
    if (w.redraw && !LastChance(w.letter)) return StoppedBeforeStart(name, "nothing was recorded");
    if (StopSignal() != 0) return StoppedBeforeStart(name, "nothing was recorded");
    watch = &w;
    w.start = Steady::now();
    // The burn's result says what happened; its boxes are the dialog's.
    SetCdJobReport(CdJobReport::ResultOnly);
    TakeRecordingProgress(OnProgress);
    // The burn cannot be stopped once it runs: a stop signal meanwhile gets
    // its line, and the recording goes on.
    bool recorded = false;
    {
        Diagnostics capture;
        {
            std::lock_guard<std::mutex> lock(w.mutex);
            w.out = capture.Progress();
        }
        jobStage = 0;
        ShowTrace(false);  // the builder's lines of the image the burn builds again
        HoldStopSignalsWhile([&] { recorded = BurnWithImapi2(chosen, jobStage, archiveHandle); }, AnswerSignal);
        ShowTrace(true);
        std::lock_guard<std::mutex> lock(w.mutex);
        w.out = stderr;
    }
    SetCdJobReport(CdJobReport::Boxes);
    if (w.redraw) std::fprintf(stderr, "\r\033[K");
    TakeRecordingProgress(nullptr);
    const double seconds = std::chrono::duration<double>(Steady::now() - w.start).count();
    if (!recorded) return Error(name + ": the CD was not recorded: " + Reason(LastCdJob()));
    const std::string device = facts[static_cast<size_t>(chosen)].device;
    std::string check = device.empty() ? "not read back: the recorder has no device to read" : ReadBack(device, image);
    if (!check.empty() && check.rfind("not read back", 0) != 0) return Error(name + ": the CD " + check);
    std::printf("%s now holds the Velk boot CD: %d sectors recorded in %s%s\n", name.c_str(), length / 2048,
                Duration(seconds).c_str(), check.empty() ? " and read back" : ("; " + check).c_str());
    return std::fflush(stdout) == 0 ? 0 : Error("cannot write to standard output");
}

Registration burnCommand({"burn", "[-a install.dat] [RECORDER] [--yes]", "records the boot CD on a recorder",
                          {kArchiveOption, {"--yes", nullptr, "records without asking"}},
                          {"RECORDER  a letter (D:) or a recorder's device (else the only one)"}, 0, 1, Burn});

}  // namespace
}  // namespace tool
