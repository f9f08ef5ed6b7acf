// The floppy job from Create Floppy to the idle dialog, on described
// machines: the confirmation, the progress the status thread shows, its
// reports, abort, the writer's failures, and what lands on the medium.
#include "app/install_app.h"
#include "cdburn/cd_job.h"
#include "tests/app/app_fixture.h"

using namespace app_testing;
namespace afx = platform::afx;

namespace {

class FloppyFlow : public AppTest {
protected:
    void PrepareFloppy(const std::string& drives, size_t dataBytes = kFourBlocks) {
        Prepare(std::string(kVista) + drives, dataBytes);
        drives_testing::WriteMedium(dir / "a.img", kUntouched);
        drives_testing::WriteMedium(dir / "b.img", kUntouched);
    }
    // Lines of the floppy job: from its confirmation to the idle state.
    static std::vector<std::string> JobLines(const std::vector<std::string>& lines) {
        std::vector<std::string> out;
        bool in = false;
        for (const std::string& l : lines) {
            if (l.rfind("[box] Confirm", 0) == 0) in = true;
            if (in) out.push_back(l);
        }
        return out;
    }
    // Writes of cylinder `block` wait (really) until `release` or ten seconds.
    void HoldBlock(int block, std::function<bool()> release) {
        devices.beforeWrite = [block, release](const drives_testing::DeviceEvent& e) {
            if (e.position / kCylinder == static_cast<uint64_t>(block)) WaitFor(release);
        };
    }
    // Holds each block, and the job's end, until the status line shows the
    // progress before it, so that the transcript has every step of a job of
    // `total` blocks.
    void FollowEveryBlock(CInstallDlg& dlg, int total) {
        Then([this, &dlg] { dialog = dlg.GetSafeHwnd(); });
        auto shown = [this, total](int k) {
            std::string line = std::to_string(k) + "/" + std::to_string(total);
            WaitFor([&] { return Control(dialog.load(), IDC_STATUS_LINE).text == line; });
        };
        devices.beforeWrite = [shown](const drives_testing::DeviceEvent& e) {
            if (int k = static_cast<int>(e.position / kCylinder); k > 0) shown(k);
        };
        devices.failIoctl = [shown, total](const drives_testing::DeviceEvent& e) {
            if (e.code == FSCTL_DISMOUNT_VOLUME) shown(total);
            return false;
        };
    }
    drives_testing::DeviceRecorder devices;
    std::atomic<HWND> dialog{nullptr};
};

TEST_F(FloppyFlow, ASuccessfulJobFromTheButtonToIdle) {
    PrepareFloppy(kDriveA);
    Bytes image = ComposedImage();
    CInstallDlg dlg;
    FollowEveryBlock(dlg, 4);
    std::string during, after;
    Script("click 1003\nanswer ok");
    Then([&] { during = Enables(dlg); });
    Script("wait idle");
    Then([&] { after = Enables(dlg); });
    INT_PTR result = -1;
    std::vector<std::string> lines = Run(dlg, "click 1004", &result);
    EXPECT_EQ(result, 0);

    // The command: Exit becomes Abort, the buttons are disabled (Create
    // CD-ROM and Make Bootable already were), the status line shows text
    // 1014. The status thread: the range of this job's four blocks, a line
    // before each block, Exit enabled again once two blocks are written, N of
    // N with a full bar before the box, then idle.
    EXPECT_EQ(Joined(JobLines(lines)),
              "[box] Confirm | Write floppy? | okcancel -> ok\n"
              "[button] 1004 enabled \"Abort\"\n"
              "[button] 1004 disabled \"Abort\"\n"
              "[button] 1003 disabled \"Create Floppy\"\n"
              "[status] Writing\n"
              "[progress] 0/4\n"
              "[status] 1/4\n"
              "[progress] 1/4\n"
              "[status] 2/4\n"
              "[progress] 2/4\n"
              "[status] 3/4\n"
              "[button] 1004 enabled \"Abort\"\n"
              "[progress] 3/4\n"
              "[status] 4/4\n"
              "[progress] 4/4\n"
              "[box] Finished | Done. Floppy A | ok -> ok\n"
              "[progress] 0/4\n"
              "[status] Idle A\n"
              "[button] 1003 enabled \"Create Floppy\"\n"
              "[button] 1004 enabled \"Exit\"\n"
              "[status] Leaving\n");
    EXPECT_EQ(during, "1003- 1005- 1004- 1006- 1015+ 1016- 1023-");
    // No recorder: Create CD-ROM stays disabled after the job.
    EXPECT_EQ(after, "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-");

    ExpectMedium(dir / "a.img", 4, image);
    EXPECT_EQ(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(drives_testing::AccessModesOf(dir / "a.img").empty()) << "the drive is still open";
}

TEST_F(FloppyFlow, EveryJobShowsItsOwnBlockCount) {
    // The second job's archive holds seven blocks: its range and lines must
    // not show the first job's four.
    PrepareFloppy(kDriveA);
    CInstallDlg dlg;
    Script("click 1003\nanswer ok\nwait idle");
    Then([&] {
        TestArchive(kSevenBlocks).WriteTo(dir / "install.dat");  // in place: the open handle reads it
    });
    Script("click 1003\nanswer ok\nwait idle");
    std::vector<std::string> lines = Run(dlg, "click 1004");
    std::vector<std::string> boxes = LinesOf(lines, "[box] Finished");
    ASSERT_EQ(boxes.size(), 2u) << Joined(lines);
    auto second = std::find(lines.begin(), lines.end(), boxes[0]) + 1;
    second = std::find_if(second, lines.end(), [](const std::string& l) { return l.rfind("[box] Confirm", 0) == 0; });
    std::vector<std::string> job2(second, lines.end());
    std::vector<std::string> progress = LinesOf(job2, "[progress]");
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front(), "[progress] 0/7");
    for (const std::string& p : progress) EXPECT_NE(p.find("/7"), std::string::npos) << p;
    for (const std::string& s : LinesOf(job2, "[status]")) {
        if (s.find('/') != std::string::npos) {
            EXPECT_EQ(s.substr(s.find('/')), "/7") << s;
        }
    }
}

TEST_F(FloppyFlow, TheSecondListEntryWritesDriveB) {
    PrepareFloppy(std::string(kDriveA) + kDriveB);
    Bytes image = ComposedImage();
    CInstallDlg dlg;
    std::vector<std::string> lines = Run(dlg, "select 1015 1\nclick 1003\nanswer ok\nwait idle\nclick 1004");
    EXPECT_EQ(LinesOf(lines, "[box] Finished"), std::vector<std::string>{"[box] Finished | Done. Floppy A | ok -> ok"});
    ExpectMedium(dir / "b.img", 4, image);
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "a.img"), testing_support::Repeat(kUntouched, kImageBytes));
}

// The ending status thread gives the drive up before Create Floppy can be
// pressed again, so a new job's handle is never the one it closes.
TEST_F(FloppyFlow, TheDriveIsGivenUpBeforeCreateFloppyIsEnabledAgain) {
    PrepareFloppy(kDriveA);
    CInstallDlg dlg;
    bool openWhenEnabled = true;
    Script("click 1003\nanswer ok");
    Until([&] { return !Control(dlg, IDC_CREATE_FLOPPY).enabled; });
    Until([&] { return Control(dlg, IDC_CREATE_FLOPPY).enabled; });
    Then([&] { openWhenEnabled = static_cast<HANDLE>(floppyHandle) != INVALID_HANDLE_VALUE; });
    Script("wait idle");
    Run(dlg, "click 1004");
    EXPECT_FALSE(openWhenEnabled);
}

TEST_F(FloppyFlow, CancelStartsNothingAndLeavesNoDriveOpen) {
    PrepareFloppy(kDriveA);
    CInstallDlg dlg;
    std::string before, after;
    bool idle = false;
    Then([&] { before = Enables(dlg); });
    Script("click 1003\nanswer cancel");
    Then([&] {
        after = Enables(dlg);
        idle = JobThreadsIdle();
    });
    std::vector<std::string> lines = Run(dlg, "click 1004");
    EXPECT_EQ(before, after);
    EXPECT_TRUE(idle);
    std::vector<std::string> tail(std::find(lines.begin(), lines.end(), "[box] Confirm | Write floppy? | okcancel -> cancel"),
                                  lines.end());
    EXPECT_EQ(Joined(tail), "[box] Confirm | Write floppy? | okcancel -> cancel\n[status] Leaving\n");
    EXPECT_EQ(static_cast<HANDLE>(floppyHandle), INVALID_HANDLE_VALUE);
    EXPECT_TRUE(drives_testing::AccessModesOf(dir / "a.img").empty());
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "a.img"), testing_support::Repeat(kUntouched, kImageBytes));
}

TEST_F(FloppyFlow, ExitDuringTheJobAbortsAfterTheCurrentBlock) {
    PrepareFloppy(kDriveA, kSevenBlocks);
    Bytes image = ComposedImage();
    HoldBlock(3, [] { return abortRequested == 1; });
    CInstallDlg dlg;
    std::string caption;
    Script("click 1003\nanswer ok");
    // Exit is enabled once two blocks are written.
    Until([&] { return Control(dlg, IDC_EXIT).enabled; });
    Script("click 1004");
    Then([&] { caption = Control(dlg, IDC_EXIT).text; });
    Script("wait idle");
    INT_PTR result = -1;
    std::vector<std::string> lines = Run(dlg, "click 1004", &result);
    EXPECT_EQ(caption, "Exit");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                  "[box] Aborted | Floppy aborted | ok -> ok"}));
    auto box = std::find(lines.begin(), lines.end(), "[box] Aborted | Floppy aborted | ok -> ok");
    EXPECT_EQ(*(box + 2), "[status] Idle A");
    // The program kept running: the second Exit ended it.
    EXPECT_EQ(result, 0);
    EXPECT_EQ(lines.back(), "[status] Leaving");
    // Block 3 was being written when Exit came: it is the last one.
    ExpectMedium(dir / "a.img", 4, image);
}

TEST_F(FloppyFlow, ARefusedLockIsReportedAsAnAbort) {
    PrepareFloppy("[floppy A]\nimage = a.img\nlock = refuse\n");
    CInstallDlg dlg;
    std::vector<std::string> lines = Run(dlg, "click 1003\nanswer ok\nwait idle\nclick 1004");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                  "[box] Error | In use | ok -> ok",
                                                                  "[box] Aborted | Floppy aborted | ok -> ok"}));
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "a.img"), testing_support::Repeat(kUntouched, kImageBytes));
    EXPECT_TRUE(LinesOf(lines, "[status] Idle A").size() >= 2u);
}

// A write the drive refuses, and one it accepts but that reads back
// differently: the same failure, and never the success box.
TEST_F(FloppyFlow, AFailedWriteShowsOnlyTheWritersBox) {
    for (const char* fault : {"fail-write-at = 2\n", "corrupt-write-at = 2\n"}) {
        SCOPED_TRACE(fault);
        PrepareFloppy(std::string("[floppy A]\nimage = a.img\n") + fault);
        Bytes image = ComposedImage();
        CInstallDlg dlg;
        std::string after;
        Script("click 1003\nanswer ok\nwait idle");
        Then([&] { after = Enables(dlg); });
        std::vector<std::string> lines = Run(dlg, "click 1004");
        EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                      "[box] Error | Block failed | ok -> ok"}));
        EXPECT_EQ(after, "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-");
        Bytes medium = testing_support::ReadFileBytes(dir / "a.img");
        ASSERT_EQ(medium.size(), kImageBytes);
        EXPECT_TRUE(std::equal(medium.begin(), medium.begin() + 2 * kCylinder, image.begin()));
        EXPECT_EQ(Bytes(medium.begin() + 3 * kCylinder, medium.end()),
                  testing_support::Repeat(kUntouched, kImageBytes - 3 * kCylinder));
    }
}

TEST_F(FloppyFlow, ACloseDuringTheJobIsHeldWhileTheFirstBlocksAreWritten) {
    // The close comes while writeDone is 0; the job is held at block 3, so
    // the status thread sees writeDone 2 and ends the process with code 0.
    PrepareFloppy(kDriveA, kSevenBlocks);
    Bytes image = ComposedImage();
    std::string out = dir / "out.txt";
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            HoldBlock(3, [] { return false; });
            CInstallDlg dlg;
            Script("click 1003\nanswer ok");
            Until([] { return jobRunning == 1; });
            Script("close\nwait idle\nclick 1004");
            dlg.DoModal();
            std::fprintf(stderr, "the dialog ended\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "^$");
    std::vector<std::string> lines = TranscriptLines(std::string(
        [&] {
            Bytes b = testing_support::ReadFileBytes(out);
            return std::string(b.begin(), b.end());
        }()));
    EXPECT_EQ(LinesOf(lines, "[box]"), std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok"});
    EXPECT_TRUE(LinesOf(lines, "[status] Idle A").size() == 1u) << Joined(lines);
    ExpectMedium(dir / "a.img", 3, image);
}

// The dialog ends while a job runs: the program ends at once, exit code 0,
// before InitInstance destroys the dialog the job's threads still use.
struct EndCase {
    const char* name;
    const char* command;     // the Create button
    bool (*until)();         // when the input comes
    const char* input;
};

class EndDuringAJob : public FloppyFlow, public ::testing::WithParamInterface<EndCase> {};

std::atomic<bool> holdStages{false};
void HoldStageTwo(int32_t stage) {
    if (stage == 2) WaitFor([] { return !holdStages.load(); });
}

TEST_P(EndDuringAJob, EndsTheProgram) {
    const EndCase& c = GetParam();
    PrepareFloppy(std::string(kDriveA) + kRecorderD, kSevenBlocks);
    std::string out = dir / "out.txt";
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            HoldBlock(3, [] { return false; });
            holdStages = true;
            SetCdStageObserver(&HoldStageTwo);
            afx::SetCommandLine(0, nullptr);
            CInstallApp app;
            Script(std::string("click ") + c.command + "\nanswer ok");
            Until(c.until);
            Script(c.input);
            app.InitInstance();
            std::fprintf(stderr, "InitInstance returned while the job ran\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "^$");
    Bytes b = testing_support::ReadFileBytes(out);
    std::vector<std::string> lines = TranscriptLines(std::string(b.begin(), b.end()));
    ASSERT_EQ(LinesOf(lines, "[box]").size(), 1u) << Joined(lines);
    EXPECT_EQ(LinesOf(lines, "[box]")[0].rfind("[box] Confirm", 0), 0u);
    EXPECT_EQ(LinesOf(lines, "[status] Idle A").size(), 1u) << Joined(lines);
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, EndDuringAJob,
    ::testing::Values(
        // writeDone is above 1: the close gets the platform's default, which
        // ends the dialog like Cancel.
        EndCase{"close_after_two_blocks", "1003", [] { return writeDone == 2; }, "close"},
        EndCase{"esc_floppy", "1003", [] { return jobRunning == 1; }, "key esc"},
        EndCase{"esc_cd", "1005", [] { return jobStage == 2; }, "key esc"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

}  // namespace
