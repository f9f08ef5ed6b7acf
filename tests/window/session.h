// The real program in its wx window under Xvfb with openbox, driven only by
// X key and mouse events (xdotool), as a user would: the session (server,
// window manager, the accessibility bus, Orca) and what a test reads of it.
#pragma once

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
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/support.h"

namespace window_test {

using namespace testing_support;

inline constexpr const char* kTitle = "Velk Boot Media Setup";

// Template 101 in pixels of the dialog's client area: 6 x 13 base units.
struct Rect {
    int x = 0, y = 0, w = 0, h = 0;
};
inline int Round(int value, int numerator, int denominator) { return (value * numerator + denominator / 2) / denominator; }
inline Rect Units(int x, int y, int w, int h) { return {Round(x, 6, 4), Round(y, 13, 8), Round(w, 6, 4), Round(h, 13, 8)}; }
inline const std::map<int, Rect> kControls = {
    {1003, Units(168, 162, 67, 15)},  // Create Floppy
    {1005, Units(168, 194, 67, 15)},  // Create CD-ROM
    {1004, Units(92, 217, 65, 15)},   // Exit
    {1015, Units(15, 163, 142, 12)},  // floppy list, closed
    {1016, Units(15, 195, 142, 12)},  // CD list, closed
    {-1, Units(7, 7, 236, 73)},       // the banner's white frame
    {1001, Units(15, 100, 220, 10)},  // progress bar
    {1002, Units(15, 134, 220, 10)},  // status line
};

inline std::string TestName() {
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

inline int Luminance(uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

// A server, its window manager and the program in a folder of its own.
class Session {
public:
    // `prepare` puts files into the program's folder before it starts; with
    // `accessible` the program runs on a session bus of its own, where the
    // accessibility bus is started as for a screen reader. With `orca` (which
    // is accessible) Orca runs on that bus before the program starts, and
    // speaks to a speech-dispatcher of its own with the dummy output; what it
    // says is read from its debug log.
    explicit Session(const std::string& machine, const std::function<void(const TempDir&)>& prepare = {},
                     bool accessible = false, bool orca = false) {
        // A session that does not come up leaves nothing running.
        try {
            Start(machine, prepare, accessible || orca, orca);
        } catch (...) {
            StopAll();
            throw;
        }
    }

    ~Session() { StopAll(); }

private:
    void Start(const std::string& machine, const std::function<void(const TempDir&)>& prepare, bool accessible,
               bool orca) {
        std::filesystem::create_directories(SCREENSHOT_DIR);
        std::filesystem::copy_file(SAMPLE_ARCHIVE, dir_ / "install.dat");
        std::ofstream(dir_ / "machine.conf") << machine;
        if (prepare) prepare(dir_);
        // The window manager reads its settings from here, not the user's.
        std::filesystem::create_directories(dir_ / "config");
        pids_.push_back(SpawnGroup("exec Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>" + Quote(dir_ / "display") +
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
        pids_.push_back(SpawnGroup(Env() + "exec openbox --startup 'touch " + (dir_ / "wm-ready") + "' >" +
                              Quote(dir_ / "openbox.log") + " 2>&1"));
        if (!WaitFor([&] { return std::filesystem::exists(dir_ / "wm-ready"); }, 20))
            throw std::runtime_error("openbox did not start");
        if (accessible) {
            std::string publish = "echo \"$DBUS_SESSION_BUS_ADDRESS\" >" + Quote(dir_ / "bus") + "; exec sleep 600";
            pids_.push_back(SpawnGroup(Env() + "exec dbus-run-session -- sh -c " + Quote(publish) + " >" +
                                  Quote(dir_ / "bus.log") + " 2>&1"));
            if (!WaitFor([&] { return ReadFileBytes(dir_ / "bus").size() > 1; }, 20))
                throw std::runtime_error("dbus-run-session did not start");
            Bytes b = ReadFileBytes(dir_ / "bus");
            bus_.assign(b.begin(), b.end() - 1);
        }
        if (orca) StartOrca();
        program_ = SpawnGroup("cd " + Quote(dir_.path()) + " && " + Env() + "BOOTDISK_MACHINE=machine.conf exec " +
                         Quote(BOOTDISK_PROGRAM) + " >out.txt 2>err.txt");
        dialog_ = WaitWindow(kTitle);
        WaitActive(dialog_);
        origin_ = Where(dialog_);
    }

    void StopAll() {
        if (program_ > 0) StopGroup(program_);
        program_ = -1;
        for (auto it = pids_.rbegin(); it != pids_.rend(); ++it) StopGroup(*it);
        pids_.clear();
    }

public:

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

    // What Orca has said, one utterance a line, in order.
    std::vector<std::string> Said() const {
        Bytes b = ReadFileBytes(dir_ / "orca.log");
        std::istringstream in(std::string(b.begin(), b.end()));
        std::vector<std::string> said;
        const std::string mark = "SPEECH OUTPUT: '";
        std::string open;  // an utterance whose text runs on to the next lines
        bool running = false;
        auto closeAt = [](const std::string& l) {
            // The text ends at the quote before the voice: '{...}, [{...}] or None.
            for (const char* end : {"'{", "' {", "'[", "'None"})
                if (size_t at = l.rfind(end); at != std::string::npos) return at;
            return std::string::npos;
        };
        for (std::string line; std::getline(in, line);) {
            if (!running) {
                size_t at = line.find(mark);
                if (at == std::string::npos) continue;
                open = line.substr(at + mark.size());
            } else {
                // A line break of the text; the log indents the next line.
                size_t text = line.find_first_not_of(' ');
                if (text != std::string::npos) open += " " + line.substr(text);
            }
            size_t end = closeAt(open);
            running = end == std::string::npos;
            if (running) continue;
            said.push_back(open.substr(0, end));
        }
        return said;
    }
    // The texts the status bar took, in order, as Orca heard of them (the
    // name changes in its event log).
    std::vector<std::string> StatusBarTexts() const {
        Bytes b = ReadFileBytes(dir_ / "orca.log");
        std::istringstream in(std::string(b.begin(), b.end()));
        std::vector<std::string> texts;
        const std::string mark = "EVENT MANAGER: object:property-change:accessible-name for [status bar | ";
        for (std::string line; std::getline(in, line);) {
            size_t at = line.find(mark);
            if (at == std::string::npos) continue;
            size_t end = line.find("] in [application", at);
            if (end == std::string::npos) continue;
            std::string text = line.substr(at + mark.size(), end - at - mark.size());
            if (texts.empty() || texts.back() != text) texts.push_back(text);
        }
        return texts;
    }
    // The time of day, in seconds, at which Orca said each utterance of Said().
    std::vector<double> SaidAt() const {
        Bytes b = ReadFileBytes(dir_ / "orca.log");
        std::istringstream in(std::string(b.begin(), b.end()));
        std::vector<double> at;
        for (std::string line; std::getline(in, line);) {
            if (line.find("SPEECH OUTPUT: '") == std::string::npos || line.size() < 15) continue;
            at.push_back(std::stod(line.substr(0, 2)) * 3600 + std::stod(line.substr(3, 2)) * 60 +
                         std::stod(line.substr(6, 9)));
        }
        return at;
    }
    // Until Orca has said each phrase (a part of an utterance), in this order,
    // in what it said from utterance `from` on; the utterance after the last
    // phrase's, or 0 when the time ran out.
    size_t WaitSaid(const std::vector<std::string>& phrases, size_t from, int seconds = 30) const {
        size_t next = 0;
        WaitFor(
            [&] {
                std::vector<std::string> said = Said();
                size_t k = from, matched = 0;
                for (; k < said.size() && matched < phrases.size(); ++k)
                    if (said[k].find(phrases[matched]) != std::string::npos) ++matched;
                if (matched < phrases.size()) return false;
                next = k;
                return true;
            },
            seconds);
        return next;
    }
    // What Orca said from utterance `from` on, for a failure's message.
    std::string SaidFrom(size_t from) const {
        std::vector<std::string> said = Said();
        std::string out;
        for (size_t k = from; k < said.size(); ++k) out += "  \"" + said[k] + "\"\n";
        return out;
    }
    // A command of Orca's: its modifier (Insert) held while `keys` are pressed.
    void OrcaKey(const std::string& keys) const {
        X("xdotool keydown Insert");
        X("xdotool key --delay 120 " + keys);
        X("xdotool keyup Insert");
    }

    std::string Output() const {
        Bytes out = ReadFileBytes(dir_ / "out.txt"), err = ReadFileBytes(dir_ / "err.txt");
        return std::string(out.begin(), out.end()) + std::string(err.begin(), err.end());
    }

private:
    void StartOrca() {
        std::string speechd = dir_ / "speechd", socket = dir_ / "speechd/socket";
        std::filesystem::create_directories(speechd + "/log");
        std::filesystem::create_directories(dir_ / "orca");
        // Orca's preferences: its defaults, and a debug log that reaches the
        // file line by line (it is read while Orca runs).
        std::ofstream(dir_ / "orca/orca-customizations.py")
            << "import orca.debug\n"
            << "if orca.debug.debugFile:\n    orca.debug.debugFile.reconfigure(line_buffering=True)\n";
        // No sound card is needed: the dummy module plays into ALSA's null device.
        std::ofstream(speechd + "/speechd.conf") << "LogDir \"" << speechd << "/log\"\n"
                                                 << "AddModule \"dummy\" \"sd_dummy\" \"\"\n"
                                                 << "DefaultModule dummy\n"
                                                 << "AudioOutputMethod \"alsa\"\nAudioALSADevice \"null\"\n";
        pids_.push_back(SpawnGroup(Env() + "exec speech-dispatcher -s -t 0 -C " + Quote(speechd) + " -S " + Quote(socket) +
                              " -P " + Quote(speechd + "/pid") + " -m /usr/lib/speech-dispatcher-modules >" +
                              Quote(dir_ / "speechd.out") + " 2>&1"));
        if (!WaitFor([&] { return std::filesystem::exists(socket); }, 20))
            throw std::runtime_error("speech-dispatcher did not start:\n" +
                                     Tail(speechd + "/log/speech-dispatcher.log"));
        // Orca will not start while another Orca of this user runs anywhere on
        // the machine: as root it runs in a process namespace of its own,
        // where it sees only itself.
        std::string alone = ::geteuid() == 0 ? "unshare --pid --fork --kill-child --mount-proc " : "";
        pids_.push_back(SpawnGroup(Env() + "SPEECHD_ADDRESS=unix_socket:" + Quote(socket) + " exec " + alone + "orca -u " +
                              Quote(dir_ / "orca") + " --debug-file " + Quote(dir_ / "orca.log") + " >" +
                              Quote(dir_ / "orca.out") + " 2>&1"));
        // Up once it has greeted, through speech-dispatcher.
        bool up = WaitFor(
            [&] {
                Bytes b = ReadFileBytes(dir_ / "orca.log");
                std::string log(b.begin(), b.end());
                return log.find("SPEECH DISPATCHER: Speaking") != std::string::npos &&
                       log.find("SPEECH OUTPUT: 'Screen reader on.'") != std::string::npos;
            },
            60);
        if (!up) throw std::runtime_error("Orca did not start, or not with speech:\n" + Tail(dir_ / "orca.out") +
                                          Tail(dir_ / "orca.log"));
    }
    static std::string Tail(const std::string& path) {
        Bytes b = ReadFileBytes(path);
        std::string text(b.begin(), b.end());
        return text.substr(text.size() > 3000 ? text.size() - 3000 : 0);
    }

    std::string Env() const {
        std::string env = "DISPLAY=" + display_ + " HOME=" + Quote(dir_.path()) +
                          " XDG_CONFIG_HOME=" + Quote(dir_ / "config") + " ";
        if (!bus_.empty()) env += "DBUS_SESSION_BUS_ADDRESS=" + Quote(bus_) + " ";
        return env;
    }

    TempDir dir_;
    std::vector<pid_t> pids_;
    pid_t program_ = -1;
    std::string display_, dialog_, bus_;
    Rect origin_;
};

inline std::string Machine(const std::string& floppy, const std::string& recorder, double scale) {
    std::ostringstream m;
    m << "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n"
      << "[floppy A]\nimage = drive-a.img\n" << floppy << "[recorder 0]\nletter = D\ntarget = recorder-0.iso\n"
      << recorder << "[clock]\nscale = " << scale << "\n";
    return m.str();
}

}  // namespace window_test
