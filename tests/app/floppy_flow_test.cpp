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
    EXPECT_EQ(LinesOf(lines, "[box] Finished"), std::vector<std::string>{"[box] Finished | Done. Floppy B | ok -> ok"});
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

// A volume in use (another program has it): nothing is written, and once the
// job has given up the status line no longer shows it writing.
TEST_F(FloppyFlow, ARefusedLockIsReportedAsAnAbort) {
    PrepareFloppy("[floppy A]\nimage = a.img\nlock = refuse\n");
    CInstallDlg dlg;
    std::string duringAbortBox;
    Script("click 1003\nanswer ok");
    // The lock's box stays until the status thread has shown the first block.
    afx::AppendScriptAction([&] { afx::PumpUntil([&] { return Control(dlg, IDC_STATUS_LINE).text == "1/4"; }); },
                            true);
    Script("answer ok");
    afx::AppendScriptAction([&] { duringAbortBox = Control(dlg, IDC_STATUS_LINE).text; }, true);
    std::vector<std::string> lines = Run(dlg, "answer ok\nwait idle\nclick 1004");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                  "[box] Error | In use | ok -> ok",
                                                                  "[box] Aborted | Floppy aborted | ok -> ok"}));
    EXPECT_EQ(testing_support::ReadFileBytes(dir / "a.img"), testing_support::Repeat(kUntouched, kImageBytes));
    EXPECT_EQ(duringAbortBox, "Idle A") << Joined(lines);
    std::vector<std::string> status = LinesOf(lines, "[status]");
    ASSERT_GE(status.size(), 2u);
    EXPECT_EQ(status.end()[-2], "[status] Idle A") << Joined(lines);
}

// A write the drive refuses, and one it accepts but that reads back
// differently: the same failure, and never the success box.
// Each way a job can fail on the drive: the one error box, never the success box.
TEST_F(FloppyFlow, AFailedWriteShowsOnlyTheWritersBox) {
    for (const char* fault : {"fail-write-at = 2\n", "corrupt-write-at = 2\n", "fail-read-at = 2\n"}) {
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
    // A flush that fails after the last cylinder.
    PrepareFloppy("[floppy A]\nimage = a.img\nflush = fail\n");
    CInstallDlg dlg;
    std::vector<std::string> lines = Run(dlg, "click 1003\nanswer ok\nwait idle\nclick 1004");
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                  "[box] Error | Block failed | ok -> ok"}));
}

// After a job the focus is back on Create Floppy: Return tries again.
TEST_F(FloppyFlow, ReturnAfterAJobAsksToWriteAgain) {
    for (const char* fault : {"", "fail-write-at = 2\n"}) {
        SCOPED_TRACE(fault);
        PrepareFloppy(std::string("[floppy A]\nimage = a.img\n") + fault);
        CInstallDlg dlg;
        INT_PTR result = -1;
        std::vector<std::string> lines =
            Run(dlg, "click 1003\nanswer ok\nwait idle\nkey enter\nanswer cancel\nclick 1004", &result);
        std::vector<std::string> boxes = LinesOf(lines, "[box]");
        ASSERT_EQ(boxes.size(), 3u) << Joined(lines);
        EXPECT_EQ(boxes[2], "[box] Confirm | Write floppy? | okcancel -> cancel");
        EXPECT_EQ(lines.back(), "[status] Leaving");
        EXPECT_EQ(result, 0);
    }
}

// Every request to end the dialog during a floppy job is one close request:
// an abort from the moment Exit could abort (at once when two blocks are
// written), the job's box, then the end of the program with exit code 0.
struct CloseCase {
    const char* name;
    size_t dataBytes;
    bool (*until)();    // when the input comes
    const char* input;
    int32_t blocks;     // on the medium afterwards
    const char* box;    // the job's last box
};

class CloseDuringAFloppyJob : public FloppyFlow, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseDuringAFloppyJob, AbortsThenEndsTheProgram) {
    const CloseCase& c = GetParam();
    PrepareFloppy(std::string(kDriveA) + kRecorderD, c.dataBytes);
    Bytes image = ComposedImage();
    std::string out = dir / "out.txt";
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            // Block 3 is written only once the job is asked to stop.
            HoldBlock(3, [] { return abortRequested == 1; });
            afx::SetCommandLine(0, nullptr);
            CInstallApp app;
            Script("click 1003\nanswer ok");
            Until(c.until);
            Script(c.input);
            Script("wait idle\nclick 1004");
            app.InitInstance();
            std::fprintf(stderr, "the program went on after the job\n");
            std::exit(1);
        },
        ::testing::ExitedWithCode(0), "^$");
    Bytes b = testing_support::ReadFileBytes(out);
    std::vector<std::string> lines = TranscriptLines(std::string(b.begin(), b.end()));
    EXPECT_EQ(LinesOf(lines, "[box]"),
              (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok", c.box}));
    ExpectMedium(dir / "a.img", c.blocks, image);
}

// Return with no push button focused (the focused Create Floppy was
// disabled) is the dialog's OK, which does nothing during a job, early or
// once Exit could abort: the floppy is written whole, the dialog stays and
// ends by Exit (a close request would end the process after the job).
TEST_F(FloppyFlow, ReturnDuringAFloppyJobDoesNothing) {
    PrepareFloppy(std::string(kDriveA) + kRecorderD, kSevenBlocks);
    Bytes image = ComposedImage();
    std::string out = dir / "out.txt";
    constexpr int kWentOn = 42;
    EXPECT_EXIT(
        {
            std::freopen(out.c_str(), "w", stdout);
            afx::SetCommandLine(0, nullptr);
            CInstallApp app;
            Script("click 1003\nanswer ok");
            Until([] { return jobRunning == 1; });
            Script("key enter");
            Until([] { return writeDone >= 2; });
            Script("key enter\nwait idle\nclick 1004");
            app.InitInstance();
            std::fflush(stdout);
            std::_Exit(kWentOn);
        },
        ::testing::ExitedWithCode(kWentOn), "^$");
    Bytes b = testing_support::ReadFileBytes(out);
    std::vector<std::string> lines = TranscriptLines(std::string(b.begin(), b.end()));
    EXPECT_EQ(LinesOf(lines, "[box]"), (std::vector<std::string>{"[box] Confirm | Write floppy? | okcancel -> ok",
                                                                 "[box] Finished | Done. Floppy A | ok -> ok"}))
        << Joined(lines);
    ExpectMedium(dir / "a.img", 7, image);
}

constexpr size_t kTwoBlocks = 30000;
constexpr const char* kAbortedBox = "[box] Aborted | Floppy aborted | ok -> ok";

INSTANTIATE_TEST_SUITE_P(
    Inputs, CloseDuringAFloppyJob,
    ::testing::Values(
        CloseCase{"close_early", kSevenBlocks, [] { return jobRunning == 1; }, "close", 4, kAbortedBox},
        CloseCase{"close_late", kSevenBlocks, [] { return writeDone == 2; }, "close", 4, kAbortedBox},
        CloseCase{"esc_early", kSevenBlocks, [] { return jobRunning == 1; }, "key esc", 4, kAbortedBox},
        CloseCase{"esc_late", kSevenBlocks, [] { return writeDone == 2; }, "key esc", 4, kAbortedBox},
        // A job of two blocks never lets Exit abort: it ends as it would.
        CloseCase{"close_short_job", kTwoBlocks, [] { return jobRunning == 1; }, "close", 2,
                  "[box] Finished | Done. Floppy A | ok -> ok"}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return std::string(info.param.name); });

}  // namespace
