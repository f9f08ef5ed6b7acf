// The real program in its wx window under Xvfb with openbox, driven only by
// X key and mouse events (xdotool), as a user would: no script, no calls into
// the program. Every wait is for something the X server shows (a window by
// its title, the active window, pixels of a screenshot). The screenshots of
// each state are left in the build tree.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

constexpr const char* kTitle = "Velk Boot Media Setup";

// Template 101 in pixels of the dialog's client area: 6 x 13 base units.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
int Round(int value, int numerator, int denominator) { return (value * numerator + denominator / 2) / denominator; }
Rect Units(int x, int y, int w, int h) { return {Round(x, 6, 4), Round(y, 13, 8), Round(w, 6, 4), Round(h, 13, 8)}; }
const std::map<int, Rect> kControls = {
    {1003, Units(168, 162, 67, 15)},  // Create Floppy
    {1005, Units(168, 194, 67, 15)},  // Create CD-ROM
    {1004, Units(92, 217, 65, 15)},   // Exit
    {1015, Units(15, 163, 142, 12)},  // floppy list, closed
    {1016, Units(15, 195, 142, 12)},  // CD list, closed
    {-1, Units(7, 7, 236, 73)},       // the banner's white frame
    {1001, Units(15, 100, 220, 10)},  // progress bar
    {1002, Units(15, 134, 220, 10)},  // status line
};

bool WaitFor(const std::function<bool()>& done, int seconds) {
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::string TestName() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = info ? info->name() : "test";
    std::replace(name.begin(), name.end(), '/', '-');  // a parameterised test's name
    return name;
}

// The screen as 0xRRGGBB pixels.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

int Luminance(uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

// A server, its window manager and the program in a folder of its own.
class Session {
public:
    // `prepare` puts files into the program's folder before it starts; with
    // `accessible` the program runs on a session bus of its own, where the
    // accessibility bus is started as for a screen reader.
    explicit Session(const std::string& machine, const std::function<void(const TempDir&)>& prepare = {},
                     bool accessible = false) {
        std::filesystem::create_directories(SCREENSHOT_DIR);
        std::filesystem::copy_file(SAMPLE_ARCHIVE, dir_ / "install.dat");
        std::ofstream(dir_ / "machine.conf") << machine;
        if (prepare) prepare(dir_);
        // The window manager reads its settings from here, not the user's.
        std::filesystem::create_directories(dir_ / "config");
        pids_.push_back(Spawn("exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>" + Quote(dir_ / "display") +
                              " 2>" + Quote(dir_ / "xvfb.log")));
        std::string number;
        bool up = WaitFor(
            [&] {
                Bytes b = ReadFileBytes(dir_ / "display");
                number.assign(b.begin(), b.end());
                return number.find('\n') != std::string::npos;
            },
            20);
        if (!up) throw std::runtime_error("Xvfb did not start");
        display_ = ":" + number.substr(0, number.find('\n'));
        pids_.push_back(Spawn(Env() + "exec openbox --startup 'touch " + (dir_ / "wm-ready") + "' >" +
                              Quote(dir_ / "openbox.log") + " 2>&1"));
        if (!WaitFor([&] { return std::filesystem::exists(dir_ / "wm-ready"); }, 20))
            throw std::runtime_error("openbox did not start");
        if (accessible) {
            std::string publish = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >" + Quote(dir_ / "bus") + "; exec sleep 600";
            pids_.push_back(Spawn(Env() + "exec dbus-run-session -- sh -c " + Quote(publish) + " >" +
                                  Quote(dir_ / "bus.log") + " 2>&1"));
            if (!WaitFor([&] { return ReadFileBytes(dir_ / "bus").size() > 1; }, 20))
                throw std::runtime_error("dbus-run-session did not start");
            Bytes b = ReadFileBytes(dir_ / "bus");
            bus_.assign(b.begin(), b.end() - 1);
        }
        program_ = Spawn("cd " + Quote(dir_.path()) + " && " + Env() + "BOOTDISK_MACHINE=machine.conf exec " +
                         Quote(BOOTDISK_PROGRAM) + " >out.txt 2>err.txt");
        dialog_ = WaitWindow(kTitle);
        WaitActive(dialog_);
        origin_ = Where(dialog_);
    }

    ~Session() {
        if (program_ > 0) Stop(program_);
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) Stop(*it);
    }

    const TempDir& dir() const { return dir_; }
    const std::string& dialog() const { return dialog_; }

    CommandResult X(const std::string& command) const { return RunShell(Env() + "timeout 30 " + command); }

    // The first visible window with exactly this title, once there is one.
    // A search can end early without an answer when another window goes
    // while it looks (X's BadWindow): it is asked again until the time is up.
    std::string WaitWindow(const std::string& title) const {
        std::string id;
        WaitFor(
            [&] {
                CommandResult r = X("xdotool search --onlyvisible --name " + Quote("^" + title + "$"));
                id = r.out.substr(0, r.out.find('\n'));
                return !id.empty();
            },
            60);
        if (id.empty()) throw std::runtime_error("no window \"" + title + "\" appeared");
        return id;
    }
    bool Shown(const std::string& title) const {
        return !X("xdotool search --onlyvisible --name " + Quote("^" + title + "$")).out.empty();
    }
    bool WaitGone(const std::string& title) const { return WaitFor([&] { return !Shown(title); }, 30); }
    // Until the window manager has given the window the focus.
    void WaitActive(const std::string& id) const {
        if (!WaitFor([&] { return X("xdotool getactivewindow").out == id + "\n"; }, 20))
            throw std::runtime_error("window " + id + " never became active");
    }

    // The window's client area on the screen.
    Rect Where(const std::string& id) const {
        std::istringstream in(X("xwininfo -id " + id).out);
        Rect r;
        for (std::string line; std::getline(in, line);) {
            auto value = [&](const char* key, int* out) {
                if (line.find(key) != std::string::npos) *out = std::stoi(line.substr(line.find(':') + 1));
            };
            value("Absolute upper-left X", &r.x);
            value("Absolute upper-left Y", &r.y);
            value("Width", &r.w);
            value("Height", &r.h);
        }
        return r;
    }

    // The pixels of the window's 32 x 32 icon as xprop shows them, or "".
    std::string Icon(const std::string& id) const {
        std::string props = X("xprop -id " + id + " _NET_WM_ICON").out;
        size_t at = props.find("Icon (32 x 32)");
        return at == std::string::npos ? "" : props.substr(at);
    }

    void Key(const std::string& keys) const { X("xdotool key --clearmodifiers " + keys); }
    // A click; the pointer is then moved off the window so that nothing shows hovering.
    void Click(int x, int y) const {
        X("xdotool mousemove --sync " + std::to_string(x) + " " + std::to_string(y) +
          " click 1 mousemove --sync 1 1");
    }
    void ClickControl(int id) const {
        Rect c = kControls.at(id);
        Click(origin_.x + c.x + c.w / 2, origin_.y + c.y + c.h / 2);
    }
    // A box's OK (or Cancel) button: 75 x 23, centred at its bottom, 10 pixels up.
    // The box is measured once the window manager has placed and focused it:
    // before that it may still move, and the click would miss.
    void ClickBox(const std::string& id, bool okCancel, bool cancel = false) const {
        WaitActive(id);
        Rect b = Where(id);
        int x = b.x + b.w / 2 + (okCancel ? (cancel ? 41 : -41) : 0);
        Click(x, b.y + b.h - 10 - 11);
    }
    // Answers the box with the title: Return once it has the focus, or a click.
    void Answer(const std::string& title, bool byKey, bool okCancel = false) const {
        std::string box = WaitWindow(title);
        if (byKey) {
            WaitActive(box);
            Key("Return");
        } else {
            ClickBox(box, okCancel);
        }
        if (!WaitGone(title)) throw std::runtime_error("the box \"" + title + "\" stayed");
    }

    Picture Shot(const std::string& state) const {
        std::string path = std::string(SCREENSHOT_DIR) + "/" + TestName() + "-" + state + ".png";
        X("import -window root " + Quote(path));
        Picture p;
        std::istringstream(X("identify -format '%w %h' " + Quote(path)).out) >> p.width >> p.height;
        X("convert " + Quote(path) + " -depth 8 rgb:" + Quote(dir_ / "shot.rgb"));
        Bytes rgb = ReadFileBytes(dir_ / "shot.rgb");
        for (size_t i = 0; i + 2 < rgb.size(); i += 3)
            p.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
        if (p.pixels.size() != static_cast<size_t>(p.width) * p.height) p.pixels.assign(800 * 600, 0);
        return p;
    }

    // An enabled button's caption is dark; a disabled one's is grey.
    bool Enabled(const Picture& p, int id) const {
        Rect c = kControls.at(id);
        int darkest = 255;
        for (int y = origin_.y + c.y + 3; y < origin_.y + c.y + c.h - 3; ++y)
            for (int x = origin_.x + c.x + 3; x < origin_.x + c.x + c.w - 3; ++x)
                darkest = std::min(darkest, Luminance(p.At(x, y)));
        return darkest < 100;
    }
    // Pixels of the control that differ between two shots.
    int Changed(const Picture& a, const Picture& b, int id) const {
        Rect c = kControls.at(id);
        int n = 0;
        for (int y = origin_.y + c.y; y < origin_.y + c.y + c.h; ++y)
            for (int x = origin_.x + c.x; x < origin_.x + c.x + c.w; ++x) n += a.At(x, y) != b.At(x, y);
        return n;
    }

    // Until the shot shows the Create buttons and Exit as `enabled` says.
    bool WaitButtons(const std::string& state, bool enabled) const {
        return WaitFor(
            [&] {
                Picture p = Shot(state);
                return Enabled(p, 1003) == enabled && Enabled(p, 1005) == enabled;
            },
            30);
    }
    bool WaitIdle(const std::string& state) const {
        return WaitButtons(state, true) && Enabled(Shot(state), 1004);
    }

    // The program's exit status once it has ended, or -1.
    int WaitExit(int seconds) {
        int status = -1;
        bool ended = WaitFor([&] { return ::waitpid(program_, &status, WNOHANG) == program_; }, seconds);
        if (!ended) return -1;
        program_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

    std::string Output() const {
        Bytes out = ReadFileBytes(dir_ / "out.txt"), err = ReadFileBytes(dir_ / "err.txt");
        return std::string(out.begin(), out.end()) + std::string(err.begin(), err.end());
    }

private:
    std::string Env() const {
        std::string env = "DISPLAY=" + display_ + " HOME=" + Quote(dir_.path()) +
                          " XDG_CONFIG_HOME=" + Quote(dir_ / "config") + " ";
        if (!bus_.empty()) env += "DBUS_SESSION_BUS_ADDRESS=" + Quote(bus_) + " ";
        return env;
    }
    static pid_t Spawn(const std::string& command) {
        pid_t pid = ::fork();
        if (pid == 0) {
            ::setpgid(0, 0);
            ::execl("/bin/sh", "sh", "-c", command.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        return pid;
    }
    static void Stop(pid_t pid) {
        ::kill(-pid, SIGTERM);
        ::kill(pid, SIGTERM);
        int status = 0;
        if (!WaitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, 5)) {
            ::kill(-pid, SIGKILL);
            ::waitpid(pid, &status, 0);
        }
    }

    TempDir dir_;
    std::vector<pid_t> pids_;
    pid_t program_ = -1;
    std::string display_, dialog_, bus_;
    Rect origin_;
};

std::string Machine(const std::string& floppy, const std::string& recorder, double scale) {
    std::ostringstream m;
    m << "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n"
      << "[floppy A]\nimage = drive-a.img\n" << floppy << "[recorder 0]\nletter = D\ntarget = recorder-0.iso\n"
      << recorder << "[clock]\nscale = " << scale << "\n";
    return m.str();
}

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
// by its group, the banner by the dialog's title), the hidden controls absent.
TEST_F(Window, AScreenReaderHearsEachControlWithTheLabelOfItsGroup) {
    for (const char* tool : {"dbus-run-session", "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3"})
        REQUIRE_PROGRAM(tool);
    Session s(Machine("", "", 1), {}, /*accessible=*/true);
    ASSERT_TRUE(s.WaitIdle("idle"));
    const std::string title = kTitle, status = "Ready. Insert a blank disk in drive A: or a CD-R.";
    const std::vector<std::string> want = {
        "frame|" + title + "||label-for=panel:" + title,
        "  panel|Status||label-for=label:" + status,
        "    label|Status||label-for=label:" + status,
        "  panel|Progress||label-for=progress bar:Progress",
        "    label|Progress||label-for=progress bar:Progress",
        "  progress bar|Progress||labelled-by=panel:Progress",
        "  push button|Create Floppy|focusable",
        "  push button|Create CD-ROM|focusable",
        "  push button|Exit|focusable",
        "  panel|" + title + "||label-for=icon:" + title + "|labelled-by=frame:" + title,
        "  icon|" + title + "||labelled-by=panel:" + title,
        "  panel|Boot Floppy||label-for=combo box:Boot Floppy",
        "    label|Boot Floppy||label-for=combo box:Boot Floppy",
        "  panel|Boot CD-ROM||label-for=combo box:Boot CD-ROM",
        "    label|Boot CD-ROM||label-for=combo box:Boot CD-ROM",
        "  combo box|Boot Floppy||labelled-by=panel:Boot Floppy",
        "  combo box|Boot CD-ROM||labelled-by=panel:Boot CD-ROM",
        "  label|" + status + "||labelled-by=panel:Status",
    };
    CommandResult tree = s.X("/usr/bin/python3 " + Quote(ACCESSIBLE_TREE) + " " + Quote(title));
    ASSERT_EQ(tree.exitCode, 0) << tree.out << tree.err;
    std::vector<std::string> got;
    std::istringstream in(tree.out);
    for (std::string l; std::getline(in, l);) got.push_back(l);
    EXPECT_EQ(got, want) << tree.out;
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
                                           // Tab reaches a list: the buttons are disabled.
                                           EndKeys{"ReturnOnAList", "Tab Return", false},
                                           EndKeys{"AltF4Early", "alt+F4", false},
                                           EndKeys{"AltF4Late", "alt+F4", true}),
                         [](const ::testing::TestParamInfo<EndKeys>& info) { return std::string(info.param.name); });

// Esc and Alt+F4 during a CD job are swallowed: the recording completes,
// the success box comes and the dialog stays; at idle Esc ends it.
TEST_F(Window, EscAndACloseDuringACdJobAreSwallowed) {
    Session s(Machine("", "", 1));
    s.ClickControl(1005);
    s.Answer("Please Confirm", /*byKey=*/false, /*okCancel=*/true);
    ASSERT_TRUE(s.WaitButtons("cd-job", false));
    s.WaitActive(s.dialog());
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
