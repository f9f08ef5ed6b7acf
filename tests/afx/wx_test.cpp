// The real window under Xvfb: the test dialog on template 101 is built by
// the wx backend, its controls must sit where the dialog units put them with
// the template's font, and the screenshots must show the banner, the edge of
// its background, the progress bar and an owned message box.
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <set>
#include <sstream>

#include "tests/support/support.h"

namespace {

using testing_support::Quote;
using testing_support::RunShell;

constexpr int kScreenWidth = 800, kScreenHeight = 600;

int MulDiv(int value, int numerator, int denominator) {
    return (value * numerator + denominator / 2) / denominator;
}

struct Rect {
    int left = 0, top = 0, right = 0, bottom = 0;
};

struct Control {
    std::string windowClass;
    bool visible = false;
    Rect pixels, units;
};

struct Image {
    std::vector<uint8_t> rgb;
    uint32_t At(int x, int y) const {
        size_t i = 3 * (static_cast<size_t>(y) * kScreenWidth + static_cast<size_t>(x));
        return static_cast<uint32_t>(rgb[i]) << 16 | rgb[i + 1] << 8 | rgb[i + 2];
    }
};

int Luminance(uint32_t c) { return static_cast<int>(((c >> 16) & 0xFF) + ((c >> 8) & 0xFF) + (c & 0xFF)) / 3; }

Image Load(const std::string& png) {
    testing_support::TempDir dir;
    auto r = RunShell("convert " + Quote(png) + " -depth 8 rgb:" + Quote(dir / "raw.rgb"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    Image image;
    image.rgb = testing_support::ReadFileBytes(dir / "raw.rgb");
    EXPECT_EQ(image.rgb.size(), 3u * kScreenWidth * kScreenHeight);
    return image;
}

// One run of the probe under its own X server.
struct ProbeRun {
    testing_support::TempDir dir;
    int exitCode = -1;
    std::string output;
    std::map<int, Control> controls;
    Rect dialog;
    std::map<std::string, std::string> facts;

    void Run() {
        // xvfb-run -a is not safe against other runs starting at the same
        // moment: the search for a free server starts at a number of our own.
        int start = 100 + static_cast<int>(::getpid() % 5000);
        auto r = RunShell("timeout 120 xvfb-run -a -n " + std::to_string(start) + " -s '-screen 0 " +
                          std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24 -br' " +
                          Quote(AFX_WX_PROBE) + " " + Quote(dir.path()));
        exitCode = r.exitCode;
        output = r.out + r.err;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            std::istringstream words(line);
            std::string kind;
            words >> kind;
            if (kind == "control") {
                int id;
                Control c;
                int visible;
                std::string enabled, du;
                words >> id >> c.windowClass >> visible >> enabled >> c.pixels.left >> c.pixels.top >> c.pixels.right >>
                    c.pixels.bottom >> du >> c.units.left >> c.units.top >> c.units.right >> c.units.bottom;
                c.visible = visible != 0;
                controls[id] = c;
            } else if (kind == "dialog") {
                words >> dialog.left >> dialog.top >> dialog.right >> dialog.bottom;
            } else {
                std::string rest;
                std::getline(words, rest);
                facts[kind] += rest;
            }
        }
    }
    std::string Shot(const char* name) const { return dir.path() + "/" + name; }
};

void CheckPositions(const ProbeRun& run) {
    const std::map<int, Control>& controls_ = run.controls;
    const Rect& dialog_ = run.dialog;
    std::map<std::string, std::string> facts_ = run.facts;
    // Liberation Sans 8 pt in for the template's font: 6 x 13 base units.
    EXPECT_EQ(facts_["base"], " 6 13");
    EXPECT_EQ(dialog_.right - dialog_.left, MulDiv(250, 6, 4));
    EXPECT_EQ(dialog_.bottom - dialog_.top, MulDiv(239, 13, 8));
    // The window is centred on the screen by the program itself.
    EXPECT_NEAR(dialog_.left, (kScreenWidth - (dialog_.right - dialog_.left)) / 2, 1);
    ASSERT_EQ(controls_.size(), 18u);
    std::set<int> hidden;
    for (const auto& [id, c] : controls_) {
        if (!c.visible) {
            hidden.insert(id);
            continue;
        }
        SCOPED_TRACE("control " + std::to_string(id));
        EXPECT_EQ(c.pixels.left - dialog_.left, MulDiv(c.units.left, 6, 4));
        EXPECT_EQ(c.pixels.top - dialog_.top, MulDiv(c.units.top, 13, 8));
        int width = c.pixels.right - c.pixels.left, height = c.pixels.bottom - c.pixels.top;
        if (id == 1011) {
            // The picture takes the size of its 200 x 60 bitmap.
            EXPECT_EQ(width, 200);
            EXPECT_EQ(height, 60);
            continue;
        }
        EXPECT_EQ(width, MulDiv(c.units.right - c.units.left, 6, 4));
        // A closed drop-down list is one line high; its template height is the open list's.
        EXPECT_EQ(height, c.windowClass == "ComboBox" ? MulDiv(12, 13, 8)
                                                      : MulDiv(c.units.bottom - c.units.top, 13, 8));
    }
    EXPECT_EQ(hidden, (std::set<int>{1006, 1019, 1021, 1022, 1023}));
}

void CheckWindowShot(const ProbeRun& run) {
    const std::map<int, Control>& controls_ = run.controls;
    const Rect& dialog_ = run.dialog;
    Image shot = Load(run.Shot("window.png"));
    ASSERT_FALSE(shot.rgb.empty());
    std::set<uint32_t> colours;
    for (int y = dialog_.top; y < dialog_.bottom; ++y)
        for (int x = dialog_.left; x < dialog_.right; ++x) colours.insert(shot.At(x, y));
    EXPECT_GT(colours.size(), 200u);
    EXPECT_EQ(shot.At(3, 3), 0x000000u);  // the bare root window beside the dialog
    uint32_t face = shot.At(dialog_.left + 3, dialog_.top + 3);
    EXPECT_NE(face, 0x000000u);
    EXPECT_NE(face, 0xFFFFFFu);

    // Banner pixels as the bitmap has them: red = x, green = 4 y, blue 0x40.
    const Control& banner = controls_.at(1011);
    for (auto [x, y] : {std::pair{0, 0}, {10, 5}, {150, 40}, {199, 59}})
        EXPECT_EQ(shot.At(banner.pixels.left + x, banner.pixels.top + y),
                  static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(4 * y) << 8 | 0x40)
            << x << "," << y;
    // The white rectangle behind it, with a darker edge at its top and left.
    const Control& back = controls_.at(-1);
    EXPECT_EQ(shot.At(back.pixels.right - 10, back.pixels.bottom - 10), 0xFFFFFFu);
    EXPECT_EQ(shot.At(banner.pixels.right + 5, banner.pixels.top + 5), 0xFFFFFFu);
    EXPECT_LT(Luminance(shot.At(back.pixels.left, back.pixels.top + 30)), 200);
    EXPECT_LT(Luminance(shot.At(back.pixels.left + 30, back.pixels.top)), 200);
}

void CheckBoxAndWorker(const ProbeRun& run) {
    const std::map<int, Control>& controls_ = run.controls;
    const Rect& dialog_ = run.dialog;
    std::map<std::string, std::string> facts_ = run.facts;
    EXPECT_EQ(facts_["probe"], " thread dialog");
    EXPECT_EQ(facts_["status"], " From the worker.");
    EXPECT_EQ(facts_["result"], " 0");
    EXPECT_EQ(facts_["calls"], " [show 1] [floppy] [probe] [exit]");
    Image before = Load(run.Shot("window.png"));
    Image box = Load(run.Shot("box.png"));
    Image after = Load(run.Shot("after.png"));
    // The box covers part of the dialog.
    int changed = 0;
    for (int y = dialog_.top; y < dialog_.bottom; ++y)
        for (int x = dialog_.left; x < dialog_.right; ++x) changed += before.At(x, y) != box.At(x, y);
    EXPECT_GT(changed, 2000);
    // The worker set the bar to 60 of 100: dark up to there, light after it.
    const Control& bar = controls_.at(1001);
    int middle = (bar.pixels.top + bar.pixels.bottom) / 2;
    int width = bar.pixels.right - bar.pixels.left;
    EXPECT_LT(Luminance(after.At(bar.pixels.left + width / 4, middle)), 100);
    EXPECT_GT(Luminance(after.At(bar.pixels.left + width * 9 / 10, middle)), 200);
    EXPECT_GT(Luminance(before.At(bar.pixels.left + width / 4, middle)), 200);
}

// A hidden control shown later appears where the template puts it.
void CheckRevealed(const ProbeRun& run) {
    const Control& button = run.controls.at(1019);
    Image before = Load(run.Shot("after.png")), after = Load(run.Shot("revealed.png"));
    int darkestBefore = 255, darkestAfter = 255;
    for (int y = button.pixels.top + 2; y < button.pixels.bottom - 2; ++y)
        for (int x = button.pixels.left + 2; x < button.pixels.right - 2; ++x) {
            darkestBefore = std::min(darkestBefore, Luminance(before.At(x, y)));
            darkestAfter = std::min(darkestAfter, Luminance(after.At(x, y)));
        }
    EXPECT_GT(darkestBefore, 150);
    EXPECT_LT(darkestAfter, 100) << "its caption is not shown";
}

TEST(WxWindow, BuiltFromTemplate101) {
    REQUIRE_PROGRAMS("xvfb-run", "import", "convert");
    ProbeRun run;
    run.Run();
    ASSERT_EQ(run.exitCode, 0) << run.output;
    {
        SCOPED_TRACE("positions");
        CheckPositions(run);
    }
    {
        SCOPED_TRACE("window screenshot");
        CheckWindowShot(run);
    }
    {
        SCOPED_TRACE("message box and worker thread");
        CheckBoxAndWorker(run);
    }
    {
        SCOPED_TRACE("a hidden control shown");
        CheckRevealed(run);
    }
}

}  // namespace
