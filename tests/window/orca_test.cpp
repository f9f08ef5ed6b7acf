// What a blind user hears: Orca itself, on the real window under Xvfb with a
// session and an accessibility bus of its own, speaking to speech-dispatcher
// (dummy output). Each test is a table of steps (X keys) and of the phrases
// Orca must say after each, read from the "SPEECH OUTPUT" lines of its debug
// log. A run in which Orca does not come up, or speaks to no speech server,
// fails.
#include <cmath>

#include "tests/window/session.h"

using namespace window_test;

namespace {

struct Step {
    const char* what;
    std::function<void(Session&)> act;
    std::vector<std::string> said;  // parts of utterances, in this order
    int seconds = 30;
};

std::string Join(const std::vector<std::string>& phrases) {
    std::string out;
    for (const std::string& p : phrases) out += "\n  \"" + p + "\"";
    return out;
}

// Runs the steps; each must be followed by its phrases. Returns, for each
// step, the utterance its phrases started from.
std::vector<size_t> RunSteps(Session& s, const std::vector<Step>& steps) {
    std::vector<size_t> starts;
    for (const Step& step : steps) {
        size_t from = s.Said().size();
        if (starts.empty()) from = 0;  // what Orca said as the program came up
        if (step.act) step.act(s);
        starts.push_back(from);
        size_t next = s.WaitSaid(step.said, from, step.seconds);
        if (next == 0) {
            // Orca's whole log stays in the build tree beside the screenshots.
            std::string kept = std::string(SCREENSHOT_DIR) + "/" + TestName() + "-orca.log";
            std::error_code ignored;
            std::filesystem::copy_file(s.dir() / "orca.log", kept, std::filesystem::copy_options::overwrite_existing,
                                       ignored);
            ADD_FAILURE() << step.what << ": Orca did not say, in this order:" << Join(step.said)
                          << "\nIt said:\n"
                          << s.SaidFrom(from) << "Orca's log: " << kept;
            break;
        }
    }
    return starts;
}

void Key(Session& s, const char* keys) { s.Key(keys); }

// Return on the box, and once it is gone Return again on the dialog.
void ReturnTwice(Session& s) {
    s.Key("Return");
    s.WaitGone("Please Confirm");
    s.Key("Return");
}

// The utterances from `from` on that start with `prefix`.
std::vector<std::string> SaidStarting(const Session& s, size_t from, const std::string& prefix,
                                      std::vector<double>* at = nullptr) {
    std::vector<std::string> said = s.Said(), out;
    std::vector<double> times = s.SaidAt();
    for (size_t k = from; k < said.size(); ++k)
        if (said[k].rfind(prefix, 0) == 0) {
            out.push_back(said[k]);
            if (at && k < times.size()) at->push_back(times[k]);
        }
    return out;
}

class Orca : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PROGRAMS("Xvfb", "openbox", "xdotool", "xwininfo", "dbus-run-session",
                         "/usr/libexec/at-spi-bus-launcher", "orca", "speech-dispatcher",
                         "/usr/lib/speech-dispatcher-modules/sd_dummy", "espeak-ng", "unshare", "fsck.fat");
    }
};

const std::string kIdle = "Ready. Insert a blank disk in drive A: or a CD-R.";

// Both jobs by keys alone: every control on Tab with its name and role, an
// open list with its name, the confirmation's text, the floppy's cylinders
// (first, every tenth, last; at most one a second), each CD stage, the
// success box's text. A second Return after the confirmation is swallowed:
// the floppy is written whole.
TEST_F(Orca, BothJobsAreHeardFromTheConfirmationToTheSuccessBox) {
    // Half a second a cylinder: the last is well over a second after the twentieth.
    Session s(Machine("cylinder-time = 1000\n", "", 0.5), {}, /*accessible=*/true, /*orca=*/true);
    const std::vector<std::string> floppyRun = {
        "notification Writing cylinder 1 of 24...", "notification Writing cylinder 10 of 24...",
        "notification Writing cylinder 20 of 24...", "notification Writing cylinder 24 of 24..."};
    std::vector<std::string> floppyJob = {"Boot Floppy combo box"};
    floppyJob.insert(floppyJob.end(), floppyRun.begin(), floppyRun.end());
    floppyJob.insert(floppyJob.end(),
                     {"alert Finished.", "The Velk boot media were created successfully.", "OK push button"});
    const std::vector<Step> steps = {
        {"the dialog at start", nullptr, {"Velk Boot Media Setup frame", "Create Floppy push button"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Create CD-ROM push button"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Exit push button"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Boot Floppy combo box", "Drive A:"}},
        {"Space opens the list", [](Session& s) { Key(s, "space"); }, {"space", "Boot Floppy combo box"}},
        // The list closes; the focus stays on it (the next Tab goes on from there).
        {"Escape closes it",
         [](Session& s) {
             Key(s, "Escape");
             std::this_thread::sleep_for(std::chrono::seconds(1));
         },
         {"escape"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Boot CD-ROM combo box", "Drive D:"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Create Floppy push button"}},
        {"Return asks", [](Session& s) { Key(s, "Return"); },
         {"alert Please Confirm.",
          "All data on the floppy disk will be erased. Insert a blank 1.44 MB floppy disk and click OK to write the "
          "Velk boot floppy.",
          "OK push button"}},
        {"Return twice writes the floppy", ReturnTwice, floppyJob, 90},
        {"Return answers the box", [](Session& s) { Key(s, "Return"); }, {"Create Floppy push button"}},
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Create CD-ROM push button"}},
        {"Return asks", [](Session& s) { Key(s, "Return"); },
         {"alert Please Confirm.", "Insert a blank CD-R into the recorder.", "OK push button"}},
        // The buttons are disabled: the focus rests on the recorder list.
        {"Return twice records the CD", ReturnTwice,
         {"Boot CD-ROM combo box", "notification Building the CD image with the boot floppy...", "alert Finished.",
          "The Velk boot media were created successfully."},
         90},
        {"Return answers the box", [](Session& s) { Key(s, "Return"); }, {"Create CD-ROM push button"}},
    };
    std::vector<size_t> starts = RunSteps(s, steps);
    ASSERT_EQ(starts.size(), steps.size());

    // The cylinder run: no cylinder but these, none within a second of the one before.
    std::vector<double> at;
    size_t floppy = starts[9], cd = starts[13];
    std::vector<std::string> cylinders = SaidStarting(s, floppy, "notification Writing cylinder", &at);
    EXPECT_EQ(cylinders, floppyRun) << s.SaidFrom(floppy);
    for (size_t k = 1; k < at.size(); ++k) EXPECT_GE(at[k] - at[k - 1], 0.9) << cylinders[k];
    // Each stage the status line showed, once (how many it shows depends on
    // how fast the recording goes), and nothing about cylinders.
    std::vector<std::string> stages = SaidStarting(s, cd, "notification ");
    EXPECT_GE(stages.size(), 1u) << s.SaidFrom(cd);
    for (size_t k = 1; k < stages.size(); ++k) EXPECT_NE(stages[k], stages[k - 1]);
    EXPECT_TRUE(SaidStarting(s, cd, "notification Writing").empty()) << s.SaidFrom(cd);
    // Every text the status bar showed during either job was read out, but
    // the cylinders between the tenths and the floppy job's opening line (its
    // first cylinder follows within a second).
    std::vector<std::string> said = s.Said();
    bool running = false;
    for (const std::string& text : s.StatusBarTexts()) {
        bool cylinder = text.rfind("Writing cylinder ", 0) == 0;
        running = running || cylinder;
        if (text == kIdle || !running) continue;
        bool announced = std::find(said.begin(), said.end(), "notification " + text) != said.end();
        bool due =
            !cylinder || std::find(floppyRun.begin(), floppyRun.end(), "notification " + text) != floppyRun.end();
        EXPECT_EQ(announced, due) << text;
    }

    EXPECT_TRUE(s.Shown(kTitle)) << "a Return ended the program";
    CommandResult fsck = RunShell("fsck.fat -n " + Quote(s.dir() / "drive-a.img"));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    EXPECT_GT(std::filesystem::file_size(s.dir() / "recorder-0.iso"), 1474560u);
}

// The status line through Orca's status-bar command, the window through flat
// review (the banner's title once), and a failing write's box with its reason.
TEST_F(Orca, TheStatusBarTheWindowAndAnErrorBoxAreHeard) {
    Session s(Machine("fail-write-at = 3\n", "", 0.2), {}, /*accessible=*/true, /*orca=*/true);
    const std::vector<Step> steps = {
        {"the dialog at start", nullptr, {"Velk Boot Media Setup frame", "Create Floppy push button"}},
        {"Orca's status bar command", [](Session& s) { s.OrcaKey("KP_Enter KP_Enter"); },
         {"Status " + kIdle + " statusbar"}},
        {"flat review reads the whole window", [](Session& s) { s.X("xdotool key --delay 120 KP_Add KP_Add"); },
         {"Velk Boot Media Setup", "Progress", "Status", kIdle, "Boot Floppy", "Boot CD-ROM", "Exit"}},
        // Out of flat review, back to the focus.
        {"Tab", [](Session& s) { Key(s, "Tab"); }, {"Create CD-ROM push button"}},
        {"Shift+Tab", [](Session& s) { Key(s, "shift+Tab"); }, {"Create Floppy push button"}},
        {"Return asks", [](Session& s) { Key(s, "Return"); },
         {"alert Please Confirm.", "All data on the floppy disk will be erased.", "OK push button"}},
        {"Return writes and fails", [](Session& s) { Key(s, "Return"); },
         {"alert Error.", "A part of the boot floppy could not be written.", "OK push button"}},
        {"Return answers the box", [](Session& s) { Key(s, "Return"); }, {"Create Floppy push button"}},
    };
    std::vector<size_t> starts = RunSteps(s, steps);
    ASSERT_EQ(starts.size(), steps.size());
    // Flat review: the title once, from the banner.
    std::vector<std::string> said = s.Said();
    int titles = 0;
    for (size_t k = starts[2]; k < starts[3]; ++k) titles += said[k] == kTitle;
    EXPECT_EQ(titles, 1) << s.SaidFrom(starts[2]);
    // No box is named by the status line.
    for (size_t k = starts[5]; k < said.size(); ++k) EXPECT_EQ(said[k].find(kIdle + " frame"), std::string::npos);
}

// Esc during the floppy job: the stage, then the aborted box whole; the
// program ends once it is answered.
TEST_F(Orca, AnAbortedFloppyJobIsHeard) {
    Session s(Machine("cylinder-time = 1000\n", "", 0.2), {}, /*accessible=*/true, /*orca=*/true);
    const std::vector<Step> steps = {
        {"the dialog at start", nullptr, {"Create Floppy push button"}},
        {"Return asks", [](Session& s) { Key(s, "Return"); }, {"alert Please Confirm.", "OK push button"}},
        {"Return writes", [](Session& s) { Key(s, "Return"); }, {"notification Writing cylinder 1 of 24..."}},
        {"Escape aborts", [](Session& s) { Key(s, "Escape"); }, {"alert Aborted.", "OK push button"}},
    };
    std::vector<size_t> starts = RunSteps(s, steps);
    ASSERT_EQ(starts.size(), steps.size());
    std::vector<std::string> said = s.Said();
    std::vector<std::string> text;
    for (size_t k = starts[3]; k < said.size(); ++k)
        if (said[k] == "alert Aborted." && k + 1 < said.size()) text.push_back(said[k + 1]);
    ASSERT_EQ(text.size(), 1u) << s.SaidFrom(starts[3]);
    EXPECT_GT(text[0].size(), 20u) << "the box's text was not read: " << text[0];
    s.Key("Return");
    EXPECT_EQ(s.WaitExit(30), 0) << s.Output();
}

}  // namespace
