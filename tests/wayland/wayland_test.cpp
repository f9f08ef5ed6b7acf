// The real program with WAYLAND_DISPLAY set and no DISPLAY: on weston's X11
// backend inside Xvfb the window opens on Wayland and makes a floppy with
// keys typed into Xvfb; on weston's headless backend, which offers no seat,
// the program ends with one line instead of crashing in the toolkit.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

std::string Text(const std::string& path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

// A weston compositor in a runtime folder of its own (and, for the X11
// backend, the Xvfb it runs in), and the program's folder.
class Compositor {
public:
    explicit Compositor(bool nested) {
        ::chmod(runtime().c_str(), 0700);
        std::filesystem::copy_file(SAMPLE_ARCHIVE, dir_ / "install.dat");
        std::ofstream(dir_ / "machine.conf") << "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n"
                                                "[floppy A]\nimage = drive-a.img\n";
        std::string backend = "headless-backend.so";
        if (nested) {
            pids_.push_back(SpawnGroup("exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>" +
                                  Quote(dir_ / "display") + " 2>" + Quote(dir_ / "xvfb.log")));
            if (!WaitFor([&] { return Text(dir_ / "display").find('\n') != std::string::npos; }, 20))
                throw std::runtime_error("Xvfb did not start");
            std::string n = Text(dir_ / "display");
            display_ = ":" + n.substr(0, n.find('\n'));
            backend = "x11-backend.so --width=800 --height=600";
        }
        // No key repeat: a key xdotool types is one key press.
        std::ofstream(dir_ / "weston.ini") << "[keyboard]\nrepeat-rate=0\n";
        pids_.push_back(SpawnGroup((display_.empty() ? "" : "DISPLAY=" + display_ + " ") +
                              "XDG_RUNTIME_DIR=" + Quote(runtime()) + " exec weston --config=" +
                              Quote(dir_ / "weston.ini") + " --backend=" + backend +
                              " --socket=wayland-test --idle-time=0 >" + Quote(dir_ / "weston.log") + " 2>&1"));
        if (!WaitFor([&] { return std::filesystem::exists(runtime() + "/wayland-test"); }, 20))
            throw std::runtime_error("weston did not start: " + Text(dir_ / "weston.log"));
    }
    ~Compositor() {
        if (program_ > 0) StopGroup(program_);
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) StopGroup(*it);
    }

    std::string runtime() const { return dir_ / "runtime"; }

    // A session bus of its own for the program and the screen reader's
    // side, where the accessibility bus starts as for a screen reader.
    void StartBus() {
        std::string publish = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >" + Quote(dir_ / "bus") + "; exec sleep 600";
        pids_.push_back(SpawnGroup("exec dbus-run-session -- sh -c " + Quote(publish) + " >" + Quote(dir_ / "bus.log") +
                              " 2>&1"));
        if (!WaitFor([&] { return Text(dir_ / "bus").size() > 1; }, 20))
            throw std::runtime_error("dbus-run-session did not start");
        bus_ = Text(dir_ / "bus");
        bus_.pop_back();
    }
    // The accessibility tree of the window with this title, as a screen
    // reader reads it.
    CommandResult Tree(const std::string& title, int seconds = 30) const {
        return RunShell("DBUS_SESSION_BUS_ADDRESS=" + Quote(bus_) + " timeout " + std::to_string(seconds) +
                        " /usr/bin/python3 " +
                        Quote(ACCESSIBLE_TREE) + " " + Quote(title));
    }
    const TempDir& dir() const { return dir_; }

    // The program on the Wayland display only; `env` goes before it.
    std::string Program(const std::string& env = "") const {
        return "cd " + Quote(dir_.path()) + " && env -u DISPLAY HOME=" + Quote(dir_.path()) +
               " XDG_RUNTIME_DIR=" + Quote(runtime()) + " WAYLAND_DISPLAY=wayland-test BOOTDISK_MACHINE=machine.conf " +
               (bus_.empty() ? "" : "DBUS_SESSION_BUS_ADDRESS=" + Quote(bus_) + " ") +
               env + " timeout 60 " + Quote(BOOTDISK_PROGRAM);
    }
    void Start(const std::string& env) { program_ = SpawnGroup(Program(env) + " >out.txt 2>err.txt"); }
    std::string out() const { return Text(dir_ / "out.txt"); }
    // Whether weston's output shows more than its empty desktop: the
    // program's window came.
    bool ScreenChanged() {
        const std::string shot = dir_ / "screen.rgb";
        RunShell("DISPLAY=" + display_ + " import -window root -depth 8 rgb:" + Quote(shot));
        Bytes now = ReadFileBytes(shot);
        if (empty_.empty()) {
            empty_ = now;
            return false;
        }
        return !now.empty() && now != empty_;
    }
    // Keys typed into Xvfb, where weston's window passes them to the
    // focused Wayland window.
    void Key(const std::string& keys) const {
        RunShell("DISPLAY=" + display_ + " xdotool search --class weston windowfocus --sync key --clearmodifiers " +
                 keys);
    }
    int Wait() {
        int status = 0;
        if (program_ > 0 && ::waitpid(program_, &status, 0) == program_) program_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

private:

    TempDir dir_;
    bool made_ = std::filesystem::create_directory(dir_ / "runtime");
    std::vector<pid_t> pids_;
    pid_t program_ = -1;
    std::string display_, bus_;
    Bytes empty_;
};

TEST(Wayland, TheWindowOpensOnAWaylandOnlyDesktopAndMakesAFloppyWithKeys) {
    REQUIRE_PROGRAMS("weston", "Xvfb", "xdotool", "import", "fsck.fat", "mcopy", "dbus-run-session",
                     "/usr/libexec/at-spi-bus-launcher", "/usr/bin/python3");
    Compositor c(true);
    c.StartBus();
    const std::string image = c.dir() / "drive-a.img";
    // The floppy as outside readers see it: well formed, with the sample's
    // README.
    auto made = [&] {
        return RunShell("fsck.fat -n " + Quote(image) + " && mcopy -n -i " + Quote(image) + " ::README.TXT - | cmp - " +
                        Quote(std::string(SAMPLE_SOURCE_DIR) + "/readme.txt"))
                   .exitCode == 0;
    };
    // The empty desktop, once weston's shell has drawn it.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    c.ScreenChanged();
    // No script: only keys typed into Xvfb reach the window.
    c.Start("");
    ASSERT_TRUE(WaitFor([&] { return c.ScreenChanged(); }, 30)) << "no window on weston";
    std::this_thread::sleep_for(std::chrono::seconds(2));
    // Return presses Create Floppy, the focused button, and then the
    // confirmation's OK; the job writes the floppy; Return answers the
    // Finished box, and Escape ends the program.
    CommandResult dialog = c.Tree("Velk Boot Media Setup");
    EXPECT_EQ(dialog.exitCode, 0) << dialog.out << dialog.err;
    EXPECT_NE(dialog.out.find("\n  push button|Create Floppy|focusable\n"), std::string::npos) << dialog.out;
    // The confirmation, read over AT-SPI: nothing is written before its OK.
    // A key typed before weston gave the new window the keyboard is lost:
    // Return again, while no confirmation is there.
    CommandResult confirm{1, "", ""};
    for (int attempt = 0; attempt < 4 && confirm.exitCode != 0; ++attempt) {
        c.Key("Return");
        confirm = c.Tree("Please Confirm", 10);
    }
    EXPECT_EQ(confirm.exitCode, 0) << confirm.out << confirm.err;
    EXPECT_NE(confirm.out.find("push button|OK|focusable"), std::string::npos) << confirm.out;
    EXPECT_NE(confirm.out.find("push button|Cancel|focusable"), std::string::npos) << confirm.out;
    EXPECT_FALSE(made()) << "written before the confirmation was answered";
    c.Key("Return");
    ASSERT_TRUE(WaitFor(made, 30)) << Text(c.dir() / "err.txt");
    std::this_thread::sleep_for(std::chrono::seconds(2));
    c.Key("Return");
    std::this_thread::sleep_for(std::chrono::seconds(1));
    c.Key("Escape");
    auto escaped = std::chrono::steady_clock::now();
    EXPECT_EQ(c.Wait(), 0) << Text(c.dir() / "err.txt");
    EXPECT_LT(std::chrono::steady_clock::now() - escaped, std::chrono::seconds(10)) << "Escape did not end it";
    EXPECT_EQ(Text(c.dir() / "err.txt"), "");
}

TEST(Wayland, ACompositorWithoutASeatEndsTheProgramWithOneLine) {
    REQUIRE_PROGRAM("weston");
    Compositor c(false);
    CommandResult r = RunShell(c.Program());
    EXPECT_EQ(r.exitCode, 1) << r.out << r.err;
    EXPECT_EQ(r.err, "bootdisk: the display offers no keyboard or pointer\n");
    EXPECT_EQ(r.out, "");
    // BOOTDISK_HEADLESS=1 still runs the headless dialog there.
    CommandResult headless = RunShell(c.Program("BOOTDISK_HEADLESS=1 BOOTDISK_SCRIPT='click 1004'"));
    EXPECT_EQ(headless.exitCode, 0) << headless.err;
    EXPECT_NE(headless.out.find("[list] 1015 1 \"Drive A:\"\n"), std::string::npos) << headless.out;
    EXPECT_NE(headless.out.find("[exit] 0\n"), std::string::npos) << headless.out;
}

}  // namespace
