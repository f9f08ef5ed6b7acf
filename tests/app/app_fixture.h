// Fixtures of the program's tests: an archive of short texts with a floppy
// and CD files, described machines, the main dialog run on the headless
// backend with a script, and its transcript.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/install_dlg.h"
#include "job/job_state.h"
#include "app/status_threads.h"
#include "archive/resources.h"
#include "platform/afx/layer.h"
#include "res/dialog_template.h"
#include "tests/drives/drives_fixture.h"

namespace app_testing {

using drives_testing::kCylinder;
using drives_testing::kImageBytes;
using testing_support::Bytes;
using testing_support::TempDir;

// The texts of the test archive: short, so that transcripts read well.
inline const std::vector<std::pair<ResourceId, std::string>>& Texts() {
    static const std::vector<std::pair<ResourceId, std::string>> texts = {
        {1000, "Title"}, {1001, "Progress"}, {1002, "Status"}, {1004, "Exit"}, {1005, "Abort"},
        {1006, "Error"}, {1007, "Confirm"}, {1008, "Aborted"}, {1009, "Finished"}, {1010, "Idle %c"},
        {1011, "Looking"}, {1013, "Nothing found"}, {1014, "Writing"}, {1015, "Leaving"},
        {1016, "%d/%d"}, {1020, "No drive"}, {1021, "Write floppy?"}, {1022, "Floppy aborted"},
        {1023, "%s Floppy %c"}, {1024, "No VWIN32"}, {1026, "Block failed"}, {1027, "No memory 9x"},
        {1028, "In use"}, {1030, "Write CD?"}, {1031, "Staging failed"}, {1032, "%s CD %c"},
        {1033, "Floppy"}, {1034, "CD-ROM"}, {1035, "Create Floppy"}, {1036, "Create CD"},
        {1037, "Drive %c:"}, {1038, "Burn failed"}, {1039, "No recorder"}, {1040, "Done."},
        {1041, "No service"}, {1042, "S0"}, {1043, "S1"}, {1044, "S2"}, {1045, "S3"}, {1046, "S4"},
        {1047, "S5"}, {1048, "S6"}, {1049, "No floppy"}, {1050, "Needs NT 5"}, {1051, "No disk"},
        {1052, "Bootable"},
    };
    return texts;
}

// A BMP file of 4 x 2 pixels, 24 bits: bottom row blue, top row red.
inline Bytes BannerBmp() {
    Bytes bmp(14 + 40 + 24, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) bmp[at + i] = static_cast<uint8_t>(v >> (8 * i));
    };
    bmp[0] = 'B';
    bmp[1] = 'M';
    put32(2, static_cast<uint32_t>(bmp.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, 4);
    put32(22, 2);
    bmp[26] = 1;
    bmp[28] = 24;
    for (int x = 0; x < 4; ++x) {
        bmp[54 + 3 * x] = 0xFF;
        bmp[54 + 12 + 3 * x + 2] = 0xFF;
    }
    return bmp;
}

// The test archive: the texts, the banner, a floppy whose data end
// `dataBytes` into the image (drives_testing's base image), two CD files.
// `texts` replaces single texts.
inline testing_support::ArchiveBuilder TestArchive(size_t dataBytes,
                                                   const std::vector<std::pair<ResourceId, std::string>>& texts = {}) {
    testing_support::ArchiveBuilder b;
    for (const auto& [id, text] : texts) b.Add(id, text);
    for (const auto& [id, text] : Texts()) b.Add(id, text);  // the first entry of an id wins
    b.Add(kBannerPicture, BannerBmp());
    b.Add(kBaseFloppyImage, drives_testing::BaseImage());
    b.Add(kKernelMapFile, testing_support::Pattern(dataBytes - 33 * 512 - 1000, 3));
    b.Add(kReadmeFile, testing_support::Pattern(1000, 4));
    b.Add(kCdNameBase, std::string("README.TXT"));
    b.Add(kCdContentsBase, testing_support::Pattern(3000, 5));
    b.Add(kCdNameBase + 1, std::string("Notes for setup.txt"));
    b.Add(kCdContentsBase + 1, testing_support::Pattern(5000, 6));
    return b;
}

// Data ending inside cylinder 3 (four blocks) and cylinder 6 (seven).
constexpr size_t kFourBlocks = 60000;
constexpr size_t kSevenBlocks = 120000;

// Time that stands still, so that the job's two compositions are alike to
// the byte, while every wait takes a small real fraction of its length, so
// that the threads meet in the order the real waits give.
class ShortWaits : public platform::Clock {
public:
    ShortWaits() { platform::SetClock(this); }
    ~ShortWaits() override { platform::SetClock(nullptr); }
    void Sleep(DWORD milliseconds) override {
        std::this_thread::sleep_for(std::chrono::microseconds(milliseconds * 20));
    }
    int64_t NowMilliseconds() override { return 1'700'000'000'000; }
};

// Waits (really) until `done` or about ten seconds have passed.
inline bool WaitFor(const std::function<bool()>& done) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return done();
}

inline std::vector<std::string> TranscriptLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '[') lines.push_back(line);
    return lines;
}

inline std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// The lines that begin with `prefix`.
inline std::vector<std::string> LinesOf(const std::vector<std::string>& lines, const std::string& prefix) {
    std::vector<std::string> out;
    for (const std::string& l : lines)
        if (l.rfind(prefix, 0) == 0) out.push_back(l);
    return out;
}

// A control of the running dialog.
inline platform::afx::WindowState Control(HWND dialog, int id) {
    platform::afx::WindowState state;
    platform::afx::InspectDlgItem(dialog, id, &state);
    return state;
}

// Enable states of the four push buttons and three lists, e.g.
// "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-".
inline std::string Enables(HWND dialog) {
    std::string out;
    for (int id : {1003, 1005, 1004, 1006, 1015, 1016, 1023}) {
        if (!out.empty()) out += ' ';
        out += std::to_string(id) + (Control(dialog, id).enabled ? "+" : "-");
    }
    return out;
}

constexpr const char* kVista = "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n";
constexpr const char* kXp = "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n";
constexpr const char* kNt4 = "[windows]\nplatform = 2\nmajor = 4\nminor = 0\nbuild = 1381\n";
constexpr const char* k98 = "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n";
constexpr const char* kDriveA = "[floppy A]\nimage = a.img\n";
constexpr const char* kDriveB = "[floppy B]\nimage = b.img\n";
constexpr const char* kRecorderD = "[recorder 0]\nletter = D\ntarget = cd.iso\n";

// Runs the main dialog in a folder of its own that holds install.dat, on a
// described machine, with the headless backend.
class AppTest : public ::testing::Test {
protected:
    void SetUp() override {
        namespace afx = platform::afx;
        RegisterBootdiskResources();  // as the program does at start-up
        afx::UseBackend(afx::Backend::Headless);
        afx::ClearScript();
        afx::SetStatusLineId(0);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(dir.path());
        ResetProgramState();
    }
    void TearDown() override {
        platform::afx::ClearScript();
        platform::afx::SetIdleProbe(nullptr);
        WaitFor([] { return JobThreadsIdle(); });
        if (archiveHandle != INVALID_HANDLE_VALUE) {
            TakeArchiveStatus();
            CloseArchive(archiveHandle);
            archiveHandle = INVALID_HANDLE_VALUE;
        }
        ResetProgramState();
        std::filesystem::current_path(previous);
    }
    static void ResetProgramState() {
        drives_testing::ResetFloppySide(true);
        jobStage = 0;
        selectedRecorder = 0;
        targetsAvailable = 1;
        floppyDrivesFound = recordersFound = removableDrivesFound = 0;
    }

    // The archive in the dialog's folder, and the machine.
    void Prepare(const std::string& machine, size_t dataBytes = kFourBlocks,
                 const std::vector<std::pair<ResourceId, std::string>>& texts = {}) {
        TestArchive(dataBytes, texts).WriteTo(dir / "install.dat");
        drives_testing::UseMachine(dir, machine);
    }

    // Runs the dialog on `script`; the transcript lines it printed.
    std::vector<std::string> Run(CInstallDlg& dlg, const std::string& script, INT_PTR* result = nullptr) {
        std::string error;
        EXPECT_TRUE(platform::afx::AppendScript(script, &error)) << error;
        testing::internal::CaptureStdout();
        INT_PTR r = dlg.DoModal();
        std::string out = testing::internal::GetCapturedStdout();
        if (result) *result = r;
        return TranscriptLines(out);
    }
    // A script step that runs on the dialog thread.
    void Then(std::function<void()> action) { platform::afx::AppendScriptAction(std::move(action)); }
    // A script step that lets the dialog work until `done`.
    void Until(std::function<bool()> done) {
        platform::afx::AppendScriptAction([done = std::move(done)] { platform::afx::PumpUntil(done); });
    }
    void Script(const std::string& text) {
        std::string error;
        EXPECT_TRUE(platform::afx::AppendScript(text, &error)) << error;
    }

    // The image the floppy job composes, composed here on the same frozen time.
    Bytes ComposedImage() {
        testing_support::OpenedArchive opened(dir / "install.dat");
        return drives_testing::ComposedImage();
    }
    // The first `blocks` cylinders of the medium are the composed image's,
    // the rest untouched.
    void ExpectMedium(const std::string& path, int32_t blocks, const Bytes& image) {
        Bytes medium = testing_support::ReadFileBytes(path);
        ASSERT_EQ(medium.size(), kImageBytes);
        size_t end = static_cast<size_t>(blocks) * kCylinder;
        EXPECT_TRUE(std::equal(medium.begin(), medium.begin() + end, image.begin())) << "cylinders 0 to " << blocks - 1;
        EXPECT_EQ(Bytes(medium.begin() + end, medium.end()), testing_support::Repeat(kUntouched, kImageBytes - end))
            << "cylinders from " << blocks;
    }

    static constexpr uint8_t kUntouched = 0x5A;
    TempDir dir;
    std::filesystem::path previous;
    ShortWaits clock;
};

}  // namespace app_testing
