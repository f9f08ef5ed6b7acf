// The headless window model driven the way the program is: a dialog on
// template 101 with a message map and data exchange, input from the script,
// transcript lines on standard output, calls from other threads.
#include <gtest/gtest.h>

#include <atomic>
#include <sstream>
#include <thread>

#include "platform/afx/layer.h"
#include "tests/afx/test_dialog.h"
#include "tests/support/support.h"

namespace afx = platform::afx;

namespace {

// Keeps the lines that begin with '[', so other output of the run cannot disturb a comparison.
// Empty lines are tested first because line[0] is looked at next.
std::vector<std::string> TranscriptLines(const std::string& out) {
    std::vector<std::string> lines;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] == '[') lines.push_back(line);
    return lines;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
}

// Atomic because a worker thread sets it while the script's idle check reads it. It starts as
// true, and a test that clears it has to set it again, since it outlives the test.
std::atomic<bool> idleNow{true};
bool IdleProbe() { return idleNow.load(); }

// Script, idle probe and status line id belong to the layer and not to a dialog, so they are reset
// both before and after each test; otherwise steps left by one test would run in the next one's
// dialog.
class DialogTest : public ::testing::Test {
protected:
    void SetUp() override {
        RegisterBootdiskResources();
        afx::UseBackend(afx::Backend::Headless);
        afx::ClearScript();
        afx::SetIdleProbe(nullptr);
        afx::SetStatusLineId(0);
    }
    void TearDown() override {
        afx::ClearScript();
        afx::SetIdleProbe(nullptr);
        afx::SetStatusLineId(0);
    }

    // Runs the dialog modally on `script`; returns its transcript lines.
    std::vector<std::string> Run(CTestDlg& dlg, const std::string& script, INT_PTR* result = nullptr) {
        // The text is appended, not set, so steps that a test queued earlier with
        // AppendScriptAction stay in front of it and run first.
        std::string error;
        EXPECT_TRUE(afx::AppendScript(script, &error)) << error;
        // The capture spans DoModal alone, so the transcript holds what the dialog printed from
        // its creation to its end.
        testing::internal::CaptureStdout();
        INT_PTR r = dlg.DoModal();
        std::string out = testing::internal::GetCapturedStdout();
        if (result) *result = r;
        return TranscriptLines(out);
    }
};

TEST_F(DialogTest, StartUpTranscript) {
    CTestDlg dlg;
    INT_PTR result = 0;
    std::vector<std::string> lines = Run(dlg, "", &result);
    // The order is part of the check. Button 1006 is listed twice: enabled at first, then disabled
    // after the lists have been filled.
    EXPECT_EQ(Joined(lines),
              "[status] Ready.\n"
              "[button] 1004 enabled \"Exit\"\n"
              "[button] 1003 enabled \"Create Floppy\"\n"
              "[button] 1005 enabled \"Create CD\"\n"
              "[button] 1006 enabled \"Bootable\"\n"
              "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n"
              "[list] 1016 1 \"Drive D:\"\n"
              "[list] 1023 1 \"No disk\"\n"
              "[button] 1006 disabled \"Bootable\"\n"
              "[title] Boot Disk\n");
    // The script ran out at once: Esc ended the dialog.
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"show 1"}));
    // The object outlives its window: after DoModal the dialog and its bound members hold no
    // handle.
    EXPECT_EQ(dlg.GetSafeHwnd(), nullptr);
    EXPECT_EQ(dlg.statusLine.GetSafeHwnd(), nullptr);
}

// One script and its expected effect. The calls leave out the "show 1" that begins each run; the
// test puts it in front. The name becomes the suffix of the test's name.
struct InputCase {
    const char* name;
    int floppyCount;
    bool swallowClose;
    const char* script;
    std::vector<std::string> calls;
    INT_PTR result;
};

class DialogInput : public DialogTest, public ::testing::WithParamInterface<InputCase> {};

TEST_P(DialogInput, ReachesTheMappedHandlers) {
    const InputCase& c = GetParam();
    CTestDlg dlg;
    dlg.floppyCount = c.floppyCount;
    dlg.swallowClose = c.swallowClose;
    // No case expects -5, so a match proves that the run delivered a result.
    INT_PTR result = -5;
    Run(dlg, c.script, &result);
    std::vector<std::string> calls{"show 1"};
    calls.insert(calls.end(), c.calls.begin(), c.calls.end());
    EXPECT_EQ(dlg.calls, calls);
    EXPECT_EQ(result, c.result);
}

// A script that runs out acts like Esc, which is why cases without an ending step expect IDCANCEL.
// Steps behind the one that ends the dialog must leave no trace: in exit_ends_with_zero the later
// click 1003 adds no "floppy". When the close is swallowed the dialog lives on, so click 1004
// still reaches "exit" and gives 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DialogInput,
    ::testing::Values(
        InputCase{"click", 2, false, "click 1003", {"floppy"}, IDCANCEL},
        InputCase{"exit_ends_with_zero", 2, false, "click 1004\nclick 1003", {"exit"}, 0},
        // The hidden ".img" and ".iso" still reach their handler.
        InputCase{"hidden_buttons", 2, false, "click 1019; click 1021", {"hidden 1019", "hidden 1021"}, IDCANCEL},
        InputCase{"close_default_is_cancel", 2, false, "close\nclick 1004", {"close"}, IDCANCEL},
        InputCase{"close_swallowed", 2, true, "close\nclick 1004", {"close", "exit"}, 0},
        InputCase{"esc", 2, false, "key esc\nclick 1003", {}, IDCANCEL},
        // Enter presses the focused push button: the first tab stop.
        InputCase{"enter_on_first_tab_stop", 2, false, "key enter", {"floppy"}, IDCANCEL},
        InputCase{"enter_skips_disabled_tab_stop", 0, false, "key enter", {"cd"}, IDCANCEL},
        // With the focus on a list, Enter is OK.
        InputCase{"enter_on_list_is_ok", 2, false, "select 1015 1\nkey enter\nclick 1003", {}, IDOK},
        InputCase{"click_gives_focus", 2, false, "click 1005\nkey enter", {"cd", "cd"}, IDCANCEL}),
    [](const ::testing::TestParamInfo<InputCase>& info) { return std::string(info.param.name); });

TEST_F(DialogTest, DataExchangeBindsAndCopiesBothWays) {
    CTestDlg dlg;
    // The checks need live controls, so they are queued as a step and run inside DoModal. The
    // lambda refers to dlg, which must therefore exist until Run returns.
    afx::AppendScriptAction([&] {
        EXPECT_EQ(dlg.statusLine.GetSafeHwnd(), ::GetDlgItem(dlg, IDC_STATUS_LINE));
        EXPECT_EQ(dlg.progressBar.GetSafeHwnd(), ::GetDlgItem(dlg, IDC_PROGRESS));
        // The lookup by handle has to give back the member object itself, not a wrapper made for
        // the call.
        EXPECT_EQ(CWnd::FromHandlePermanent(::GetDlgItem(dlg, IDC_CREATE_CD)), &dlg.cdButton);
        dlg.statusText = "Writing.";
        // FALSE copies the members to the controls, TRUE copies the controls to the members.
        EXPECT_TRUE(dlg.UpdateData(FALSE));
        dlg.statusLine.SetWindowText("Written directly.");
        EXPECT_TRUE(dlg.UpdateData(TRUE));
        EXPECT_STREQ(dlg.statusText, "Written directly.");
        // An unchanged member changes nothing and prints nothing.
        EXPECT_TRUE(dlg.UpdateData(FALSE));
        CString text;
        EXPECT_EQ(dlg.GetDlgItemText(IDC_STATUS_GROUP, text), 6);
        EXPECT_STREQ(text, "Status");
    });
    std::vector<std::string> lines = Run(dlg, "");
    std::vector<std::string> status;
    for (const std::string& l : lines)
        if (l.rfind("[status]", 0) == 0) status.push_back(l);
    // Three lines for four steps: the last UpdateData(FALSE) found the control already showing the
    // member's text.
    EXPECT_EQ(status, (std::vector<std::string>{"[status] Ready.", "[status] Writing.", "[status] Written directly."}));

    // Every member let go of its control; a second run binds them again.
    EXPECT_EQ(dlg.diskList.GetSafeHwnd(), nullptr);
    // Queued again because a step is used up when it has run; this one belongs to the second run.
    afx::AppendScriptAction([&] { EXPECT_NE(dlg.diskList.GetSafeHwnd(), nullptr); });
    lines = Run(dlg, "click 1004");
    EXPECT_EQ(lines.front(), "[status] Ready.");
}

// A template of one static text, for exchanges that fail.
const DialogItemResource numberItems[] = {
    {7, "Static", "12", SS_LEFT | WS_CHILD | WS_VISIBLE, 0, 1, 1, 20, 8},
};
// Registered by address; 900 is the number that Create is given to find it.
const DialogResource numberDialog = {900, WS_POPUP, 0, 0, 0, 40, 20, "", "MS Sans Serif", 8, numberItems, 1};

// One DoDataExchange serves both directions. With bindMissing set it also asks for control 8,
// which the template does not have, so that a binding fails after the text exchange has gone
// through.
struct NumberDlg : CDialog {
    int value = 0;
    bool bindMissing = false;
    CStatic missing;
    void DoDataExchange(CDataExchange* pDX) override {
        DDX_Text(pDX, 7, value);
        if (bindMissing) DDX_Control(pDX, 8, missing);
    }
};

TEST_F(DialogTest, DataExchangeFailures) {
    // The template must be registered before Create can find it, and it is withdrawn at the end so
    // that later tests do not see it.
    afx::RegisterDialogResource(&numberDialog);
    NumberDlg dlg;
    dlg.value = 5;
    ASSERT_TRUE(dlg.Create(900));  // OnInitDialog shows the member
    CString text;
    dlg.GetDlgItemText(7, text);
    EXPECT_STREQ(text, "5");
    // Spaces around the number are accepted: " 12 " reads as 12.
    dlg.SetDlgItemText(7, " 12 ");
    EXPECT_TRUE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.value, 12);
    // Text that is no number makes the exchange fail, and the member keeps its earlier 12.
    dlg.SetDlgItemText(7, "twelve");
    EXPECT_FALSE(dlg.UpdateData(TRUE));
    EXPECT_EQ(dlg.value, 12);
    dlg.value = -3;
    EXPECT_TRUE(dlg.UpdateData(FALSE));
    dlg.GetDlgItemText(7, text);
    EXPECT_STREQ(text, "-3");
    // From here on the exchange meets the missing control. UpdateData reports this as FALSE, and
    // the member stays unbound.
    dlg.bindMissing = true;
    EXPECT_FALSE(dlg.UpdateData(FALSE));
    EXPECT_EQ(dlg.missing.GetSafeHwnd(), nullptr);
    // Create made a modeless dialog, so no modal loop ends it; the window goes before its template
    // does.
    dlg.DestroyWindow();
    afx::UnregisterDialogResource(&numberDialog);
}

// A box type, the script that answers it, the value MessageBox must return and the single
// transcript line it must leave.
struct BoxCase {
    const char* name;
    UINT type;
    const char* script;
    int answer;
    const char* line;
};

class MessageBoxScript : public DialogTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxScript, AnswersAndTranscribes) {
    const BoxCase& c = GetParam();
    CTestDlg dlg;
    int answer = 0;
    // The box opens inside the click's handler, so the following script step is taken while click
    // 1003 is still being handled.
    dlg.onFloppy = [&](CTestDlg& d) { answer = d.MessageBox("Write the floppy?", "Confirm", c.type); };
    std::vector<std::string> lines = Run(dlg, c.script);
    EXPECT_EQ(answer, c.answer);
    std::vector<std::string> boxes;
    for (const std::string& l : lines)
        if (l.rfind("[box]", 0) == 0) boxes.push_back(l);
    EXPECT_EQ(boxes, (std::vector<std::string>{c.line}));
}

// An answer is matched to the buttons the box has. With click 1004 next instead of an answer, the
// box takes its first button, OK. A box with OK alone turns "cancel" into IDOK.
INSTANTIATE_TEST_SUITE_P(
    Cases, MessageBoxScript,
    ::testing::Values(
        BoxCase{"ok", MB_OKCANCEL | MB_ICONEXCLAMATION, "click 1003\nanswer ok", IDOK,
                "[box] Confirm | Write the floppy? | okcancel -> ok"},
        BoxCase{"cancel", MB_OKCANCEL | MB_ICONEXCLAMATION, "click 1003\nanswer cancel", IDCANCEL,
                "[box] Confirm | Write the floppy? | okcancel -> cancel"},
        BoxCase{"unanswered_takes_first_button", MB_OKCANCEL, "click 1003\nclick 1004", IDOK,
                "[box] Confirm | Write the floppy? | okcancel -> ok"},
        BoxCase{"cancel_on_ok_box_is_ok", MB_OK | MB_ICONERROR, "click 1003\nanswer cancel", IDOK,
                "[box] Confirm | Write the floppy? | ok -> ok"}),
    [](const ::testing::TestParamInfo<BoxCase>& info) { return std::string(info.param.name); });

// A step that cannot be carried out ends the run: exit code 2 and one line
// naming the step's line and why. An answer fails so only once the program's
// probe says it is idle.
TEST_F(DialogTest, AStepThatCannotBeCarriedOutEndsTheRun) {
    struct Case {
        int floppyCount;
        bool probe;
        const char* script;
        const char* said;
    };
    const Case cases[] = {
        {0, false, "click 1003\nclick 1004", "script line 1: click 1003: the button is disabled"},
        {2, false, "click 1006", "script line 1: click 1006: the button is disabled"},
        {2, false, "\n\nclick 4711", "script line 3: click 4711: the dialog has no such control"},
        {2, false, "select 1015 2", "script line 1: select 1015 2: the list has no such entry"},
        {2, true, "select 1015 1\nanswer ok", "script line 2: answer ok: no box is shown, and none can come"},
    };
    // Each case runs in a child process, so its exit, its probe and its leftover script do not
    // touch this one. The message is matched against standard error. A run that ends normally
    // reaches std::exit(0) and fails the check for code 2.
    for (const Case& c : cases) {
        EXPECT_EXIT(
            {
                if (c.probe) afx::SetIdleProbe(&IdleProbe);
                CTestDlg dlg;
                dlg.floppyCount = c.floppyCount;
                Run(dlg, c.script);
                std::exit(0);
            },
            ::testing::ExitedWithCode(2), c.said)
            << c.script;
    }
}

// `answer` waits for a box another thread shows; the thread gets the answer.
TEST_F(DialogTest, AnswerWaitsForABoxFromAnotherThread) {
    CTestDlg dlg;
    // Declared outside the handler, because the handler returns while the thread is still running;
    // it is joined after the dialog has ended.
    std::thread worker;
    std::atomic<int> answer{0};
    dlg.onFloppy = [&](CTestDlg&) {
        worker = std::thread([&] {
            // The pause gives the script time to arrive at the answer step before there is a box.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            answer = MessageBoxA(nullptr, "Could not write.", "Error", MB_OKCANCEL | MB_ICONERROR);
        });
    };
    std::vector<std::string> lines = Run(dlg, "click 1003\nanswer cancel\nclick 1004");
    worker.join();
    EXPECT_EQ(answer.load(), IDCANCEL);
    EXPECT_EQ(lines.back(), "[box] Error | Could not write. | okcancel -> cancel");
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"show 1", "floppy", "exit"}));
}

// `wait idle` holds the script until the program's probe says idle and no
// call from another thread is waiting.
TEST_F(DialogTest, WaitIdleWaitsForTheJob) {
    CTestDlg dlg;
    std::thread worker;
    std::atomic<bool> finished{false};
    afx::SetIdleProbe(&IdleProbe);
    dlg.onFloppy = [&](CTestDlg& d) {
        // Cleared before the thread starts. If the thread cleared it, `wait idle` could see the
        // old true and let the script go on before the job had begun.
        idleNow = false;
        worker = std::thread([&] {
            d.progressBar.SetRange(0, 5);
            for (int i = 1; i <= 5; ++i) d.progressBar.SetPos(i);
            d.statusLine.SetWindowText("Done.");
            // Set before idleNow, so that whoever sees the program idle also sees the job
            // finished; onExit relies on this order.
            finished = true;
            idleNow = true;
        });
    };
    dlg.onExit = [&](CTestDlg& d) {
        EXPECT_TRUE(finished.load());
        d.EndDialog(0);
    };
    std::vector<std::string> lines = Run(dlg, "click 1003\nwait idle\nclick 1004");
    worker.join();
    // Seven lines: one from setting the range, five positions and the closing status text. The
    // start-up lines before them are left out.
    std::vector<std::string> tail(lines.end() - 7, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[progress] 0/5", "[progress] 1/5", "[progress] 2/5", "[progress] 3/5",
                                              "[progress] 4/5", "[progress] 5/5", "[status] Done."}));
}

TEST_F(DialogTest, WaitMillisecondsRunsOnTheClock) {
    // Has to exist before the start time is read, so that both readings come from the same clock.
    testing_support::VirtualTime time;
    int64_t start = time.clock().NowMilliseconds();
    CTestDlg dlg;
    int64_t waited = 0;
    dlg.onExit = [&](CTestDlg& d) {
        waited = time.clock().NowMilliseconds() - start;
        d.EndDialog(0);
    };
    Run(dlg, "wait 5000\nclick 1004");
    // The full wait must pass, with less than 100 ms on top for the steps around it.
    EXPECT_GE(waited, 5000);
    EXPECT_LT(waited, 5100);
}

TEST(Script, MalformedLinesAreRefusedWithTheirNumber) {
    const char* bad[] = {"clik 1003", "click",       "click x",     "select 1015", "key space",
                         "answer maybe", "wait",     "wait -5",     "close now",   "click 1003 1"};
    for (const char* line : bad) {
        std::string error;
        // Emptied before each case, so that a pending count of 0 speaks for this call alone.
        afx::ClearScript();
        EXPECT_FALSE(afx::SetScript(std::string("click 1004\n\n") + line, &error)) << line;
        EXPECT_EQ(error.rfind("line 3:", 0), 0u) << error;
        EXPECT_EQ(afx::PendingScriptSteps(), 0u);
    }
    std::string error;
    ASSERT_TRUE(afx::SetScript("# comment\nclick 1003; answer OK\n  wait idle  \nwait 100;key ESC;key enter\nclose\n"
                               "select 1016 0\nanswer cancel",
                               &error))
        << error;
    EXPECT_EQ(afx::PendingScriptSteps(), 9u);
    afx::ClearScript();
}

// A call from another thread runs on the dialog thread while the caller
// waits, also while the dialog thread is inside a message box.
TEST_F(DialogTest, CallsFromAnotherThreadRunOnTheDialogThread) {
    CTestDlg dlg;
    const std::thread::id dialogThread = std::this_thread::get_id();
    std::thread worker;
    std::atomic<bool> workerDone{false};
    // Neither probe nor seen needs to be atomic: joining the worker orders its writes before the
    // checks at the end.
    LRESULT probe = 0;
    CString seen;
    dlg.onFloppy = [&](CTestDlg& d) { d.MessageBox("Busy.", "Info", MB_OK); };
    afx::AppendScript("click 1003");
    // Queued between the click and the answer, so it runs while the box is open.
    afx::AppendScriptAction(
        [&] {
            worker = std::thread([&] {
                probe = dlg.SendMessage(WM_TEST_PROBE, 41, 0);
                dlg.statusLine.SetWindowText("From the worker.");
                // The call has been carried out when it returns.
                dlg.statusLine.GetWindowText(seen);
                dlg.progressBar.SetPos(7);
                workerDone = true;
            });
            // This step occupies the dialog thread, on which the worker's calls must run. Joining
            // without pumping first would leave each thread waiting for the other.
            afx::PumpUntil([&] { return workerDone.load(); });
            worker.join();
        },
        /*insideBox=*/true);
    std::vector<std::string> lines = Run(dlg, "answer ok\nclick 1004");
    EXPECT_EQ(probe, 42);
    EXPECT_EQ(dlg.probeThread, dialogThread);
    EXPECT_STREQ(seen, "From the worker.");
    // The box line comes last although the box opened first, because it is printed with its
    // answer.
    std::vector<std::string> tail(lines.end() - 3, lines.end());
    EXPECT_EQ(tail, (std::vector<std::string>{"[status] From the worker.", "[progress] 7/100",
                                              "[box] Info | Busy. | ok -> ok"}));
    EXPECT_EQ(dlg.calls, (std::vector<std::string>{"show 1", "floppy", "probe", "exit"}));
}

TEST_F(DialogTest, CallsOnAnEndedWindowFailAtOnce) {
    CTestDlg dlg;
    HWND status = nullptr;
    // The handle is fetched during the run, since the member no longer has it afterwards.
    afx::AppendScriptAction([&] { status = dlg.statusLine.GetSafeHwnd(); });
    Run(dlg, "click 1004");
    ASSERT_NE(status, nullptr);
    BOOL set = TRUE;
    DWORD error = 0;
    std::thread([&] {
        set = SetWindowTextA(status, "late");
        // The error code is kept per thread, so it must be read in the thread whose call failed.
        error = GetLastError();
    }).join();
    EXPECT_FALSE(set);
    EXPECT_EQ(error, ERROR_INVALID_WINDOW_HANDLE);
    EXPECT_EQ(SendMessageA(status, PBM_SETPOS, 1, 0), 0);
}

// Works on a modeless dialog without a script. A plain CDialog has no data exchange for these
// members, so SetUp binds them by id, which needs the created window and, before that, the
// resources registered by the base class.
class ControlTest : public DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        ASSERT_TRUE(dlg.Create(IDD_BOOTDISK_DIALOG));
        list.SubclassDlgItem(IDC_FLOPPY_LIST, &dlg);
        bar.SubclassDlgItem(IDC_PROGRESS, &dlg);
        picture.SubclassDlgItem(IDC_BANNER, &dlg);
    }
    void TearDown() override {
        dlg.DestroyWindow();
        DialogTest::TearDown();
    }
    CDialog dlg;
    CComboBox list;
    CProgressCtrl bar;
    CStatic picture;
};

TEST_F(ControlTest, ComboBoxEntriesAndSelection) {
    EXPECT_EQ(list.AddString("A:"), 0);
    EXPECT_EQ(list.AddString("C:"), 1);
    EXPECT_EQ(list.InsertString(1, "B:"), 1);
    // The list has three entries here, so 9 is no place to insert at; the call fails and adds
    // nothing.
    EXPECT_EQ(list.InsertString(9, "Z:"), CB_ERR);
    EXPECT_EQ(list.SetCurSel(2), 2);
    // Returns how many entries are left. The selected "C:" moves from index 2 to 1.
    EXPECT_EQ(list.DeleteString(0), 2);
    EXPECT_EQ(list.GetCurSel(), 1);  // the selection moves with its entry
    CString text;
    list.GetLBText(1, text);
    EXPECT_STREQ(text, "C:");
    EXPECT_EQ(list.GetLBTextLen(5), CB_ERR);
    // An index outside the list is an error and also clears the selection.
    EXPECT_EQ(list.SetCurSel(5), CB_ERR);
    EXPECT_EQ(list.GetCurSel(), -1);
    // The text held "C:" from before; a failed read must empty it.
    list.GetLBText(7, text);
    EXPECT_STREQ(text, "");
    list.ResetContent();
    EXPECT_EQ(list.GetCount(), 0);
}

TEST_F(ControlTest, ProgressBarKeepsItsPositionInRangeAndTranscribesChanges) {
    testing::internal::CaptureStdout();
    bar.SetRange(0, 10);
    // SetPos returns the position before the call.
    EXPECT_EQ(bar.SetPos(5), 0);
    // The same position again prints nothing, and 20 is held at the upper bound 10.
    bar.SetPos(5);
    bar.SetPos(20);
    EXPECT_EQ(bar.GetPos(), 10);
    // Both bounds travel in one value, low word first, and the old pair comes back the same way.
    // The position 10 no longer fits 0 to 4 and moves to 4, hence "4/4".
    LRESULT old = bar.SendMessage(PBM_SETRANGE, 0, MAKELPARAM(0, 4));
    EXPECT_EQ(old, MAKELPARAM(0, 10));
    bar.SetRange(0, static_cast<short>(65535 & 0xFFFF));
    int low = -1, high = -1;
    bar.GetRange(low, high);
    std::vector<std::string> lines = TranscriptLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{"[progress] 0/10", "[progress] 5/10", "[progress] 10/10",
                                               "[progress] 4/4", "[progress] 4/65535"}));
    EXPECT_EQ(low, 0);
    EXPECT_EQ(high, 65535);  // 16-bit bounds are unsigned
}

TEST_F(ControlTest, StaticTakesABitmap) {
    HBITMAP banner = MakeTestBanner();
    ASSERT_NE(banner, nullptr);
    EXPECT_EQ(picture.SetBitmap(banner), nullptr);
    EXPECT_EQ(picture.GetBitmap(), banner);
    // SetBitmap hands back the bitmap it replaces and does not delete it, so its pixels can still
    // be read below.
    EXPECT_EQ(picture.SetBitmap(nullptr), banner);
    std::vector<uint32_t> pixels;
    ASSERT_TRUE(platform::BitmapPixels(banner, nullptr, nullptr, &pixels));
    EXPECT_EQ(pixels.front(), 0xFF0000u);  // top row red
    EXPECT_EQ(pixels.back(), 0x0000FFu);   // bottom row blue
}

TEST_F(ControlTest, StatusLineIsChosenByIdOrFromTheTemplate) {
    testing::internal::CaptureStdout();
    dlg.SetDlgItemText(IDC_STATUS_LINE, "one");
    dlg.SetDlgItemText(IDC_STATUS_GROUP, "two");
    // Up to here the id is 0 and the template decides, so "one" was printed and "two" was not.
    // Afterwards the group's text counts instead, and the repeated "four" adds no line.
    afx::SetStatusLineId(IDC_STATUS_GROUP);
    dlg.SetDlgItemText(IDC_STATUS_LINE, "three");
    dlg.SetDlgItemText(IDC_STATUS_GROUP, "four");
    dlg.SetDlgItemText(IDC_STATUS_GROUP, "four");
    std::vector<std::string> lines = TranscriptLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(lines, (std::vector<std::string>{"[status] one", "[status] four"}));
}

}  // namespace
