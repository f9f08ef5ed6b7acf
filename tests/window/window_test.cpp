// The real program in its wx window under Xvfb with openbox, driven only by
// X key and mouse events (xdotool), as a user would: no script, no calls into
// the program. Every wait is for something the X server shows (a window by
// its title, the active window, pixels of a screenshot). The screenshots of
// each state are left in the build tree.
#include <set>

#include "tests/window/session.h"

using namespace window_test;

namespace {

class Window : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool :
             {"Xvfb", "openbox", "xdotool", "xwininfo", "xprop", "import", "convert", "identify", "isoinfo"})
            REQUIRE_PROGRAM(tool);
    }
};

// A box owned by the dialog opens centred on it; the worker's box, which has
// no owner, still carries the program's icon.
TEST_F(Window, AFailedWriteIsReportedInABoxAnsweredByReturn) {
    Session s(Machine("fail-write-at = 3\n", "", 0.2));
    ASSERT_TRUE(s.WaitIdle("idle"));
    s.ClickControl(1003);
    std::string confirm = s.WaitWindow("Please Confirm");
    s.WaitActive(confirm);
    Rect d = s.Where(s.dialog()), b;
    WaitFor(
        [&] {
            b = s.Where(confirm);
            return std::abs(b.x + b.w / 2 - d.x - d.w / 2) <= 2 && std::abs(b.y + b.h / 2 - d.y - d.h / 2) <= 2;
        },
        5);
    EXPECT_NEAR(b.x + b.w / 2, d.x + d.w / 2, 2) << "the box is not centred on the dialog";
    EXPECT_NEAR(b.y + b.h / 2, d.y + d.h / 2, 2) << "the box is not centred on the dialog";
    std::string confirmIcon = s.Icon(confirm);
    s.Answer("Please Confirm", /*byKey=*/true, /*okCancel=*/true);
    std::string box = s.WaitWindow("Error");
    s.Shot("error-box");
    s.WaitActive(box);
    EXPECT_NE(confirmIcon, "");
    EXPECT_TRUE(s.Icon(box) == confirmIcon) << "the worker's box has not the program's icon";
    s.Key("Return");
    ASSERT_TRUE(s.WaitGone("Error")) << "the worker's box takes no key";
    EXPECT_TRUE(s.WaitIdle("idle-again")) << s.Output();
    // The focus is back on Create Floppy: Return asks to write again.
    s.WaitActive(s.dialog());
    s.Key("Return");
    std::string again = s.WaitWindow("Please Confirm");
    s.Shot("retry-box");
    s.ClickBox(again, /*okCancel=*/true, /*cancel=*/true);
    ASSERT_TRUE(s.WaitGone("Please Confirm"));
    EXPECT_TRUE(s.Shown(kTitle)) << "Return ended the program";
    s.ClickControl(1004);
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
}

TEST_F(Window, ARefusedLockIsReportedInABoxAnsweredByAClickThenTheAbortBox) {
    Session s(Machine("lock = refuse\n", "", 0.2));
    // The first tab stop, Create Floppy, has the focus: Return presses it.
    s.Key("Return");
    s.Answer("Please Confirm", /*byKey=*/false, /*okCancel=*/true);
    std::string box = s.WaitWindow("Error");
    s.Shot("error-box");
    s.ClickBox(box, false);
    ASSERT_TRUE(s.WaitGone("Error")) << "the worker's box takes no click";
    s.WaitWindow("Aborted");
    s.Shot("aborted-box");
    s.Answer("Aborted", /*byKey=*/true);
    EXPECT_TRUE(s.WaitIdle("idle-again")) << s.Output();
    s.ClickControl(1004);
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
}

TEST_F(Window, AFailedRecordingIsReportedInABoxAnsweredByAClick) {
    Session s(Machine("", "fail-recordings = 1\n", 0.2));
    s.ClickControl(1005);
    s.Answer("Please Confirm", /*byKey=*/true, /*okCancel=*/true);
    std::string box = s.WaitWindow("Error");
    s.Shot("error-box");
    s.ClickBox(box, false);
    ASSERT_TRUE(s.WaitGone("Error")) << "the worker's box takes no click";
    EXPECT_TRUE(s.WaitIdle("idle-again")) << s.Output();
    EXPECT_FALSE(s.Shown("Finished"));
    s.ClickControl(1004);
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
}

TEST_F(Window, BothJobsEndInASuccessBoxAndExitEndsTheProgram) {
    Session s(Machine("", "", 0.2));
    s.ClickControl(1003);
    s.Answer("Please Confirm", /*byKey=*/true, /*okCancel=*/true);
    ASSERT_TRUE(s.WaitButtons("floppy-job", false));
    s.WaitWindow("Finished");
    s.Shot("floppy-finished");
    s.Answer("Finished", /*byKey=*/true);
    ASSERT_TRUE(s.WaitIdle("idle-after-floppy")) << s.Output();

    s.ClickControl(1005);
    s.Answer("Please Confirm", /*byKey=*/false, /*okCancel=*/true);
    s.WaitWindow("Finished");
    s.Shot("cd-finished");
    s.Answer("Finished", /*byKey=*/false);
    ASSERT_TRUE(s.WaitIdle("idle-after-cd")) << s.Output();
    s.ClickControl(1004);
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();

    CommandResult fsck = RunShell("fsck.fat -n " + Quote(s.dir() / "drive-a.img"));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    EXPECT_GT(std::filesystem::file_size(s.dir() / "recorder-0.iso"), 1474560u);
}

TEST_F(Window, TheFrameIsAFixedDialogWithTitleAndIcon) {
    Session s(Machine("", "", 1));
    std::string props = s.X("xprop -id " + s.dialog()).out;
    EXPECT_NE(props.find("WM_NAME(STRING) = \"Velk Boot Media Setup\""), std::string::npos) << props;
    EXPECT_NE(props.find("_NET_WM_ICON(CARDINAL) = \tIcon (32 x 32)"), std::string::npos) << props;
    // Not resizable: the least and the largest size are the template's.
    EXPECT_NE(props.find("minimum size: 375 by 388"), std::string::npos) << props;
    EXPECT_NE(props.find("maximum size: 375 by 388"), std::string::npos) << props;
    // Motif hints: functions move and close; decorations border, title and menu, no boxes.
    EXPECT_NE(props.find("_MOTIF_WM_HINTS(_MOTIF_WM_HINTS) = 0x3, 0x24, 0x1a,"), std::string::npos) << props;
    size_t actions = props.find("_NET_WM_ALLOWED_ACTIONS");
    ASSERT_NE(actions, std::string::npos) << props;
    std::string allowed = props.substr(actions, props.find('\n', actions) - actions);
    for (const char* action : {"MAXIMIZE", "RESIZE"}) EXPECT_EQ(allowed.find(action), std::string::npos) << allowed;
    s.Shot("frame");
}

// What a screen reader reads: each control named and labelled from the
// dialog itself (a list or the progress bar by its group box, the status line
// by its group, the banner by the dialog's title, once), the status line a
// status bar, the hidden controls absent; the notification that reads the
// status line out is empty until it is shown. No label names anything but
// what it is meant to (wxGTK's mnemonic links are not seen).
TEST_F(Window, AScreenReaderHearsEachControlWithTheLabelOfItsGroup) {
    for (const char* tool : {"dbus-run-session", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
        REQUIRE_PROGRAM(tool);
    Session s(Machine("", "", 1), {}, /*accessible=*/true);
    ASSERT_TRUE(s.WaitIdle("idle"));
    const std::string title = kTitle, status = "Ready. Insert a blank disk in drive A: or a CD-R.";
    const std::vector<std::string> want = {
        "frame|" + title + "||label-for=icon:" + title,
        "  panel|Status||label-for=status bar:" + status,
        "    label|Status||label-for=status bar:" + status,
        "  panel|Progress||label-for=progress bar:Progress",
        "    label|Progress||label-for=progress bar:Progress",
        "  progress bar|Progress||labelled-by=panel:Progress",
        "  push button|Create Floppy|focusable",
        "  push button|Create CD-ROM|focusable",
        "  push button|Exit|focusable",
        "  panel||",
        "  icon|" + title + "||labelled-by=frame:" + title,
        "  panel|Boot Floppy||label-for=combo box:Boot Floppy",
        "    label|Boot Floppy||label-for=combo box:Boot Floppy",
        "  panel|Boot CD-ROM||label-for=combo box:Boot CD-ROM",
        "    label|Boot CD-ROM||label-for=combo box:Boot CD-ROM",
        "  combo box|Boot Floppy||labelled-by=panel:Boot Floppy",
        "  combo box|Boot CD-ROM||labelled-by=panel:Boot CD-ROM",
        "  status bar|" + status + "||labelled-by=panel:Status",
        "  notification||",
    };
    CommandResult tree = s.X("/usr/bin/python3 " + Quote(ACCESSIBLE_TREE) + " " + Quote(title));
    ASSERT_EQ(tree.exitCode, 0) << tree.out << tree.err;
    std::vector<std::string> got;
    std::istringstream in(tree.out);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    EXPECT_EQ(got, want) << tree.out;
}

// A message box as a screen reader reads it over AT-SPI: an alert named by
// its caption, its text as its description and linked by described-by, its
// icon named by its kind; nothing of the main dialog labels it. The same for
// the worker's box, which has no owner.
TEST_F(Window, EachBoxIsAnAlertNamedByItsCaptionAndDescribedByItsText) {
    for (const char* tool : {"dbus-run-session", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
        REQUIRE_PROGRAM(tool);
    Session s(Machine("fail-write-at = 3\n", "", 0.2), {}, /*accessible=*/true);
    auto tree = [&](const std::string& title) {
        CommandResult r = s.X("/usr/bin/python3 " + Quote(ACCESSIBLE_TREE) + " " + Quote(title));
        EXPECT_EQ(r.exitCode, 0) << r.out << r.err;
        std::vector<std::string> lines;
        std::istringstream in(r.out);
        for (std::string l; std::getline(in, l);) lines.push_back(l);
        return lines;
    };
    struct Box {
        const char* caption;
        std::string text;  // as the tree shows it: a line break as \n
        const char* icon;
        std::vector<std::string> buttons;
    };
    const std::vector<Box> boxes = {
        {"Please Confirm",
         "All data on the floppy disk will be erased.\\n\\nInsert a blank 1.44 MB floppy disk and click OK to write "
         "the Velk boot floppy.",
         "Warning",
         {"  push button|OK|focusable", "  push button|Cancel|focusable"}},
        {"Error",
         "A part of the boot floppy could not be written. The floppy disk may be write-protected or damaged.",
         "Error",
         {"  push button|OK|focusable"}},
    };
    s.Key("Return");
    for (const Box& box : boxes) {
        s.WaitActive(s.WaitWindow(box.caption));
        std::vector<std::string> got = tree(box.caption);
        ASSERT_EQ(got.size(), 3 + box.buttons.size()) << ::testing::PrintToString(got);
        const std::string alert = std::string("alert|") + box.caption + "||described-by=label:";
        EXPECT_EQ(got[0].rfind(alert, 0), 0u) << got[0];
        EXPECT_EQ(got[0].substr(got[0].rfind('|') + 1), "description=" + box.text) << got[0];
        EXPECT_EQ(got[1], std::string("  icon|") + box.icon + "|");
        EXPECT_EQ(got[2].rfind("  label|", 0), 0u) << got[2];
        EXPECT_NE(got[2].find(std::string("||description-for=alert:") + box.caption), std::string::npos) << got[2];
        EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.end()), box.buttons);
        for (const std::string& line : got) EXPECT_EQ(line.find("labelled-by"), std::string::npos) << line;
        // The status line labels nothing while the box is shown.
        for (const std::string& line : tree(kTitle))
            if (line.find("status bar|") == 2) {
                EXPECT_EQ(line.substr(line.find("||")), "||labelled-by=panel:Status");
            }
        s.Key("Return");
        ASSERT_TRUE(s.WaitGone(box.caption));
    }
    EXPECT_TRUE(s.WaitIdle("idle-again")) << s.Output();
}

// Tab moves the focus through the template's tab stops and back to the
// first; the focused control is the one whose pixels change with it.
TEST_F(Window, TabWalksTheTemplateOrderAndReturnOnAListEndsTheDialog) {
    Session s(Machine("", "", 1));
    const std::vector<int> order = {1003, 1005, 1004, 1015, 1016, 1003, 1005};
    Picture before = s.Shot("tab-0");
    for (size_t k = 1; k < order.size(); ++k) {
        s.Key("Tab");
        std::string state = "tab-" + std::to_string(k);
        Picture after;
        bool moved = WaitFor(
            [&] {
                after = s.Shot(state);
                return s.Changed(before, after, order[k]) > 0;
            },
            10);
        std::set<int> changed;
        for (const auto& [id, rect] : kControls)
            if (s.Changed(before, after, id) > 0) changed.insert(id);
        EXPECT_TRUE(moved) << "Tab " << k << " did not reach " << order[k];
        std::set<int> want = {order[k - 1], order[k]};
        if (k == 1) changed.insert(order[0]);  // the first focus may not have shown
        EXPECT_EQ(changed, want) << "Tab " << k;
        before = after;
    }
    // Two more stops to the floppy list, where Return is the dialog's OK.
    s.Key("Tab Tab");
    ASSERT_TRUE(WaitFor([&] { return s.Changed(before, s.Shot("on-list"), 1015) > 0; }, 10));
    s.Key("Return");
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
    EXPECT_FALSE(s.Shown("Please Confirm"));
}

constexpr size_t kCylinder = 18432;
constexpr uint8_t kOld = 0xA5;

// The medium before the job: every byte kOld.
void OldMedium(const TempDir& dir) {
    std::ofstream(dir / "drive-a.img", std::ios::binary) << std::string(1474560, static_cast<char>(kOld));
}

// The cylinders of the medium that the job wrote, each checked whole: the
// tool's image of the same archive (the first cylinder's root directory
// carries the time of the job, its boot sector and FATs are alike), or the
// old bytes; the written ones come first.
int WrittenCylinders(const TempDir& dir) {
    CommandResult tool = RunShell(Quote(BOOTDISK_TOOL) + " floppy -a " + Quote(dir / "install.dat") + " -o " +
                                  Quote(dir / "tool.img"));
    EXPECT_EQ(tool.exitCode, 0) << tool.err;
    Bytes want = ReadFileBytes(dir / "tool.img"), medium = ReadFileBytes(dir / "drive-a.img");
    EXPECT_EQ(medium.size(), 1474560u);
    if (want.size() != medium.size()) return -1;
    int written = 0;
    for (size_t k = 0; k < 80; ++k) {
        auto at = medium.begin() + k * kCylinder;
        bool old = std::all_of(at, at + kCylinder, [](uint8_t b) { return b == kOld; });
        size_t compared = k == 0 ? 19 * 512 : kCylinder;
        bool composed = !old && std::equal(at, at + compared, want.begin() + k * kCylinder);
        EXPECT_TRUE(old || composed) << "cylinder " << k << " is neither the composed one nor the old one";
        EXPECT_FALSE(composed && written < static_cast<int>(k)) << "cylinder " << k << " written after a gap";
        if (composed) ++written;
    }
    return written;
}

// Every request to end the dialog during a floppy job is carried out as an
// abort: the job stops after a whole cylinder, the aborted box is shown, and
// once it is answered the program ends with exit code 0.
struct EndKeys {
    const char* name;
    const char* keys;
    bool late;  // once Exit is enabled again (two cylinders written)
};

class EndDuringAFloppyJob : public Window, public ::testing::WithParamInterface<EndKeys> {};

TEST_P(EndDuringAFloppyJob, AbortsItAndThenEndsTheProgram) {
    const EndKeys& c = GetParam();
    Session s(Machine("cylinder-time = 1000\n", "", 0.2), OldMedium);
    s.ClickControl(1003);
    s.Answer("Please Confirm", /*byKey=*/true, /*okCancel=*/true);
    ASSERT_TRUE(s.WaitButtons("floppy-job", false));
    if (c.late) {
        ASSERT_TRUE(WaitFor([&] { return s.Enabled(s.Shot("exit-enabled"), 1004); }, 30));
    }
    s.WaitActive(s.dialog());
    s.Key(c.keys);
    std::string box = s.WaitWindow("Aborted");
    s.Shot("aborted-box");
    EXPECT_TRUE(s.Shown(kTitle));
    s.WaitActive(box);
    s.Key("Return");
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
    int written = WrittenCylinders(s.dir());
    EXPECT_GE(written, 3);
    EXPECT_LT(written, 24) << "the job was not stopped";
}

INSTANTIATE_TEST_SUITE_P(Keys, EndDuringAFloppyJob,
                         ::testing::Values(EndKeys{"Escape", "Escape", false},
                                           EndKeys{"AltF4Early", "alt+F4", false},
                                           EndKeys{"AltF4Late", "alt+F4", true}),
                         [](const ::testing::TestParamInfo<EndKeys>& info) { return std::string(info.param.name); });

// Return with no push button focused during a floppy job does nothing: the
// second Return of a user who confirms with Return twice lands on the drive
// list, and so does one on the other list; the floppy is written whole and
// the dialog stays. At idle Return on a list still ends the dialog.
TEST_F(Window, ReturnOnAListDuringAFloppyJobIsSwallowed) {
    Session s(Machine("cylinder-time = 1000\n", "", 0.2), OldMedium);
    s.Key("Return");
    std::string confirm = s.WaitWindow("Please Confirm");
    s.WaitActive(confirm);
    s.Key("Return");
    ASSERT_TRUE(s.WaitGone("Please Confirm"));
    s.WaitActive(s.dialog());
    s.Key("Return");
    s.Shot("after-return");
    s.Key("Tab Return");
    s.Shot("after-tab-return");
    std::string box = s.WaitWindow("Finished");
    EXPECT_FALSE(s.Shown("Aborted"));
    EXPECT_TRUE(s.Shown(kTitle)) << "Return ended the program during the job";
    s.WaitActive(box);
    s.Key("Return");
    ASSERT_TRUE(s.WaitIdle("idle-again")) << s.Output();
    EXPECT_EQ(WrittenCylinders(s.dir()), 24) << "the job was stopped";
    // Idle, on a list: Return ends the dialog.
    s.WaitActive(s.dialog());
    s.Key("Tab Tab Tab");
    s.Key("Return");
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
}

// Esc, Return on a list and Alt+F4 during a CD job are swallowed: the
// recording completes, the success box comes and the dialog stays; at idle
// Esc ends it.
TEST_F(Window, EscReturnAndACloseDuringACdJobAreSwallowed) {
    Session s(Machine("", "", 1));
    s.ClickControl(1005);
    s.Answer("Please Confirm", /*byKey=*/false, /*okCancel=*/true);
    ASSERT_TRUE(s.WaitButtons("cd-job", false));
    s.WaitActive(s.dialog());
    // The focus rests on the recorder list: Return there is the dialog's OK.
    s.Key("Return");
    s.Key("Escape");
    s.Shot("after-esc");
    // Esc again with the focus on a list, then the close box's key.
    s.Key("Tab Escape");
    s.Shot("after-tab-esc");
    s.Key("alt+F4");
    s.WaitWindow("Finished");
    EXPECT_TRUE(s.Shown(kTitle)) << "the dialog ended during the recording";
    s.Answer("Finished", /*byKey=*/true);
    ASSERT_TRUE(s.WaitIdle("idle-after-cd")) << s.Output();
    s.WaitActive(s.dialog());
    s.Key("Escape");
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();

    // The recorder holds the whole image: the volume the tool builds from
    // the same archive, every sector of it.
    CommandResult tool = RunShell(Quote(BOOTDISK_TOOL) + " iso -a " + Quote(s.dir() / "install.dat") + " -o " +
                                  Quote(s.dir() / "tool.iso"));
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    auto volume = [](const std::string& iso) {
        std::string d = RunShell("isoinfo -d -i " + Quote(iso)).out;
        size_t at = d.find("Volume size is: ");
        return at == std::string::npos ? std::string() : d.substr(at, d.find('\n', at) - at);
    };
    std::string recorded = volume(s.dir() / "recorder-0.iso");
    EXPECT_FALSE(recorded.empty());
    EXPECT_EQ(recorded, volume(s.dir() / "tool.iso"));
    EXPECT_GE(std::filesystem::file_size(s.dir() / "recorder-0.iso"), std::filesystem::file_size(s.dir() / "tool.iso"));
}

}  // namespace
