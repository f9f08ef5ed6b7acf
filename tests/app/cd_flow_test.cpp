// The CD job from Create CD-ROM to the idle dialog, on described machines
// with a stdio: recorder: the stage texts and bar positions, the reports,
// a failed recording, and the commands that must not start a second job.
#include <cstring>
#include <filesystem>

#include "cdburn/cd_job.h"
#include "tests/app/app_fixture.h"
#include "tests/support/disc_readers.h"

using namespace app_testing;
namespace afx = platform::afx;

namespace {

std::atomic<HWND> stageDialog{nullptr};

// The bar position a stage moves to, -1 where it leaves the bar.
int StageBar(int32_t stage) {
    switch (stage) {
    case 1: return 1;
    case 4: return 3;
    case 5: return 5;
    case 6: return 10;
    default: return -1;
    }
}

// Holds the burn after each stage until the status line and the bar show
// it, so that the transcript has every stage, each whole before what follows.
void WaitUntilShown(int32_t stage) {
    HWND dialog = stageDialog.load();
    std::string text = "S" + std::to_string(stage);
    WaitFor([&] {
        return Control(dialog, IDC_STATUS_LINE).text == text &&
               (StageBar(stage) < 0 || Control(dialog, IDC_PROGRESS).pos == StageBar(stage));
    });
}

class CdFlow : public AppTest {
protected:
    void TearDown() override {
        SetCdStageObserver(nullptr);
        AppTest::TearDown();
    }
    void FollowEveryStage(CInstallDlg& dlg) {
        Then([&dlg] { stageDialog = dlg.GetSafeHwnd(); });
        SetCdStageObserver(&WaitUntilShown);
    }
    // The first sector of the primary volume descriptor of what the recorder holds.
    std::string VolumeDescriptor(const std::string& name) {
        Bytes iso = testing_support::ReadFileBytes(dir / name);
        if (iso.size() < 16 * 2048 + 6) return "";
        return std::string(iso.begin() + 16 * 2048 + 1, iso.begin() + 16 * 2048 + 6);
    }
    // The archive's two CD files as the four readers find them on the disc;
    // the primary names are known only on the program's own image.
    void ExpectReadable(const std::string& name, bool ownImage) {
        testing_support::ExpectDiscReadable(
            dir / name, {{"README.TXT", ownImage ? "README.TXT;1" : "", testing_support::Pattern(3000, 5)},
                         {"Notes for setup.txt", ownImage ? "NOTESFOR.TXT;1" : "", testing_support::Pattern(5000, 6)}});
    }
};

TEST_F(CdFlow, ASuccessfulJobShowsEveryStageThenIdle) {
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    FollowEveryStage(dlg);
    std::string during, after;
    Script("click 1005\nanswer ok");
    Until([&] { return !Control(dlg, IDC_EXIT).enabled; });
    Then([&] { during = Enables(dlg); });
    Script("close");  // swallowed during a CD job
    Script("wait idle");
    Then([&] { after = Enables(dlg); });
    INT_PTR result = -1;
    std::vector<std::string> lines = Run(dlg, "click 1004", &result);
    EXPECT_EQ(result, 0);

    auto start = std::find(lines.begin(), lines.end(), "[box] Confirm | Write CD? | okcancel -> ok");
    ASSERT_NE(start, lines.end()) << Joined(lines);
    std::vector<std::string> job(start + 1, lines.end());
    // The handler shows stage 0 at once; the status thread's own S0 changes nothing.
    EXPECT_EQ(Joined(job),
              "[status] S0\n"
              "[button] 1005 disabled \"Create CD\"\n"
              "[button] 1003 disabled \"Create Floppy\"\n"
              "[button] 1004 disabled \"Exit\"\n"
              "[progress] 0/10\n"
              "[status] S1\n"
              "[progress] 1/10\n"
              "[status] S2\n"
              "[status] S3\n"
              "[status] S4\n"
              "[progress] 3/10\n"
              "[status] S5\n"
              "[progress] 5/10\n"
              "[status] S6\n"
              "[progress] 10/10\n"
              "[box] Finished | Done. CD A | ok -> ok\n"
              "[progress] 0/10\n"
              "[status] Idle A\n"
              "[button] 1003 enabled \"Create Floppy\"\n"
              "[button] 1004 enabled \"Exit\"\n"
              "[button] 1005 enabled \"Create CD\"\n"
              "[status] Leaving\n");
    EXPECT_EQ(during, "1003- 1005- 1004- 1006- 1015+ 1016+ 1023-");
    EXPECT_EQ(after, "1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-");
    EXPECT_EQ(VolumeDescriptor("cd.iso"), "CD001");
    ExpectReadable("cd.iso", true);
}

// After a floppy job statusText still holds its "Writing": the CD job's line
// says its own first stage from Create CD-ROM on.
TEST_F(CdFlow, ACdJobAfterAFloppyJobShowsItsOwnTextFromTheStart) {
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    FollowEveryStage(dlg);
    Script("click 1003\nanswer ok\nwait idle");
    Script("click 1005\nanswer ok\nwait idle");
    std::vector<std::string> lines = Run(dlg, "click 1004");
    auto start = std::find(lines.begin(), lines.end(), "[box] Confirm | Write CD? | okcancel -> ok");
    ASSERT_NE(start, lines.end()) << Joined(lines);
    std::vector<std::string> statuses;
    for (auto line = start; line != lines.end(); ++line)
        if (line->rfind("[status] ", 0) == 0) statuses.push_back(*line);
    ASSERT_GE(statuses.size(), 2u) << Joined(lines);
    EXPECT_EQ(statuses[0], "[status] S0") << Joined(lines);
    EXPECT_EQ(statuses[1], "[status] S1") << Joined(lines);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), "[status] Writing"), 0) << Joined(lines);
}

TEST_F(CdFlow, FilesLeftOffTheImageAreSaidOnStandardError) {
    const std::string tooLong(111, 'n');
    Prepare(std::string(kVista) + kDriveA + kRecorderD, kFourBlocks, {{kCdNameBase + 1, tooLong}});
    CInstallDlg dlg;
    testing::internal::CaptureStderr();
    std::vector<std::string> lines = Run(dlg, "click 1005\nanswer ok\nwait idle\nclick 1004");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "bootdisk: warning: the CD holds 1 of 2 files: '" + tooLong +
                       "' and those after it are left off: its name is longer than 110 characters\n");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                  "[box] Finished | Done. CD A | ok -> ok"}));
    testing_support::ExpectDiscReadable(dir / "cd.iso", {{"README.TXT", "README.TXT;1", testing_support::Pattern(3000, 5)}});
}

TEST_F(CdFlow, AWorkerThatCannotStartLeavesTheDialogIdleWithoutABox) {
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    std::string after;
    // As Create CD-ROM starts the job, but the worker thread cannot be started.
    Then([&] {
        jobRunning = 1;
        jobStage = 0;
        StartJobThreads(&CdStatusThread,
                        new JobControls{&dlg, &dlg.progressBar, &dlg.floppyButton, &dlg.exitButton, &dlg.cdButton,
                                        &dlg.bootableButton, &dlg.statusLine},
                        nullptr);
    });
    Script("wait idle");
    Then([&] { after = Enables(dlg); });
    std::vector<std::string> lines = Run(dlg, "click 1004");
    EXPECT_TRUE(LinesOf(lines, "[box]").empty()) << Joined(lines);
    EXPECT_EQ(after, "1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-");
    EXPECT_EQ(jobRunning, 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "cd.iso") && std::filesystem::file_size(dir / "cd.iso") > 0);
}

TEST_F(CdFlow, BeforeVistaTheOlderServiceRecordsTheDisc) {
    Prepare(std::string(kXp) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    std::vector<std::string> lines = Run(dlg, "click 1005\nanswer ok\nwait idle\nclick 1004");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                  "[box] Finished | Done. CD A | ok -> ok"}));
    EXPECT_EQ(VolumeDescriptor("cd.iso"), "CD001");
    EXPECT_EQ(lines.back(), "[status] Leaving");
    ExpectReadable("cd.iso", false);
}

TEST_F(CdFlow, AFailedRecordingShowsOnlyTheBurnsBox) {
    Prepare(std::string(kVista) + "[recorder 0]\nletter = D\ntarget = cd.iso\nfail-recordings = 1\n");
    CInstallDlg dlg;
    FollowEveryStage(dlg);
    std::string after;
    Script("click 1005\nanswer ok\nwait idle");
    Then([&] { after = Enables(dlg); });
    std::vector<std::string> lines = Run(dlg, "click 1004");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                  "[box] Error | Burn failed | ok -> ok"}));
    auto box = std::find(lines.begin(), lines.end(), "[box] Error | Burn failed | ok -> ok");
    ASSERT_NE(box, lines.end());
    EXPECT_EQ(*(box - 2), "[status] S6");
    EXPECT_EQ(*(box - 1), "[progress] 10/10");
    // Idle after the box: with no floppy drive the line names A:, and Create
    // Floppy stays disabled.
    EXPECT_EQ(*(box + 1), "[progress] 0/10");
    EXPECT_EQ(*(box + 2), "[status] Idle A");
    EXPECT_EQ(after, "1003- 1005+ 1004+ 1006- 1015- 1016+ 1023-");
}

// A recorder whose target is the archive the program reads (by name or
// through a link) records nothing: the archive keeps its bytes, and the box
// after the job still has its texts.
TEST_F(CdFlow, ARecorderTargetThatIsTheArchiveIsRefused) {
    for (const char* target : {"install.dat", "link.dat"}) {
        SCOPED_TRACE(target);
        Prepare(std::string(kVista) + "[recorder 0]\nletter = D\ntarget = " + target + "\n");
        std::filesystem::remove(dir / "link.dat");
        std::filesystem::create_symlink("install.dat", dir / "link.dat");
        const Bytes archive = testing_support::ReadFileBytes(dir / "install.dat");
        CInstallDlg dlg;
        Script("click 1005\nanswer ok\nwait idle");
        std::vector<std::string> lines = Run(dlg, "click 1004");
        EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                      "[box] Error | Burn failed | ok -> ok"}));
        EXPECT_EQ(testing_support::ReadFileBytes(dir / "install.dat"), archive);
        TearDown();
        SetUp();
    }
}

TEST_F(CdFlow, CancelStartsNothing) {
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    std::string before, after;
    Then([&] { before = Enables(dlg); });
    Script("click 1005\nanswer cancel");
    Then([&] { after = Enables(dlg); });
    std::vector<std::string> lines = Run(dlg, "click 1004");
    EXPECT_EQ(before, after);
    EXPECT_TRUE(LinesOf(lines, "[progress]").empty());
    EXPECT_FALSE(std::filesystem::exists(dir / "cd.iso") && std::filesystem::file_size(dir / "cd.iso") > 0);
}

TEST_F(CdFlow, CommandsBeforeTheStatusThreadDisablesTheButtonsStartNoSecondJob) {
    // While the dialog thread holds the archive, the status thread cannot
    // fetch its texts, so the buttons are still enabled for the next clicks.
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    std::string enabledBetween;
    Then([] { TheArchiveLock().lock(); });
    Script("click 1005\nanswer ok");
    Then([&] { enabledBetween = Enables(dlg); });
    Script("click 1005\nclick 1003");
    Then([] { TheArchiveLock().unlock(); });
    Script("wait idle");
    std::vector<std::string> lines = Run(dlg, "click 1004");
    EXPECT_EQ(enabledBetween.substr(0, 11), "1003+ 1005+");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                  "[box] Finished | Done. CD A | ok -> ok"}));
    EXPECT_EQ(drives_testing::AccessModesOf(dir / "a.img").size(), 0u) << "the floppy command probed the drive";
}

std::atomic<bool> holdStageTwo{false};
void HoldAtStageTwo(int32_t stage) {
    if (stage == 2) WaitFor([] { return !holdStageTwo.load(); });
}

// A request to end the dialog during a CD job is swallowed: the recording
// completes, the success box comes, the dialog stays; afterwards the focus
// is on Create CD-ROM, so Return asks to record again. With no floppy drive
// the texts name A:.
TEST_F(CdFlow, ARequestToEndDuringTheJobIsSwallowed) {
    for (const char* input : {"key esc", "close", "key enter"}) {
        SCOPED_TRACE(input);
        Prepare(std::string(kVista) + kRecorderD);
        CInstallDlg dlg;
        holdStageTwo = true;
        SetCdStageObserver(&HoldAtStageTwo);
        Script("click 1005\nanswer ok");
        Until([] { return jobStage == 2; });
        Script(input);
        Then([] { holdStageTwo = false; });
        INT_PTR result = -1;
        std::vector<std::string> lines =
            Run(dlg, "wait idle\nkey enter\nanswer cancel\nclick 1004", &result);
        SetCdStageObserver(nullptr);
        EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write CD? | okcancel -> ok",
                                                                      "[box] Finished | Done. CD A | ok -> ok",
                                                                      "[box] Confirm | Write CD? | okcancel -> cancel"}));
        EXPECT_EQ(LinesOf(lines, "[status] Idle A").size(), 2u) << Joined(lines);
        EXPECT_EQ(lines.back(), "[status] Leaving");
        EXPECT_EQ(result, 0);
        ExpectReadable("cd.iso", true);
    }
}

}  // namespace
