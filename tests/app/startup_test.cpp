// Start-up on described machines: the platform flags, the command line's
// nocd, the texts, banner and lists the dialog opens with, and the enable
// states the drive counts give.
#include <atomic>

#include "app/install_app.h"
#include "platform/machine/linux/recorder_scanner.h"
#include "platform/win32/drives.h"
#include "tests/app/app_fixture.h"

using namespace app_testing;
namespace afx = platform::afx;

namespace {

// --- platform flags ----------------------------------------------------------

struct FlagsCase {
    const char* name;
    const char* windows;
    uint8_t nt, nt5, vista, windows95;
};

class PlatformFlags : public AppTest, public ::testing::WithParamInterface<FlagsCase> {};

// The flags are globals that the CInstallDlg constructor fills from the reported version, so the
// machine has to be set before the dialog exists. The dialog is never run; constructing it is
// enough.
TEST_P(PlatformFlags, FollowTheVersionReported) {
    const FlagsCase& c = GetParam();
    drives_testing::UseMachine(dir, c.windows);
    // Left over from another platform.
    isNtPlatform = !c.nt;
    // These three start at 1, so a case that expects 0 passes only if the constructor clears the
    // flag. isNtPlatform above starts at the opposite of its expected value and has to be written
    // in every case.
    isNt5OrLater = isVistaOrLater = isWindows95 = 1;
    CInstallDlg dlg;
    EXPECT_EQ(isNtPlatform, c.nt);
    EXPECT_EQ(isNt5OrLater, c.nt5);
    EXPECT_EQ(isVistaOrLater, c.vista);
    EXPECT_EQ(isWindows95, c.windows95);
    EXPECT_EQ(dlg.cdCount, 0);
    EXPECT_EQ(dlg.floppyCount, 0);
    EXPECT_STREQ(dlg.statusText, "");
}

// Builds 1111 and 1112 sit on the two sides of the limit: at version 4.0 the first still sets
// isWindows95 and the second does not. 67109814 is 1024 * 65536 + 950, so its low word is 950 and
// the flag is set, although the whole number is far above 1111. Platform 0 with build 0 sets the
// flag too. The NT flags add up: nt4 has one, xp two, vista and ten all three.
INSTANTIATE_TEST_SUITE_P(
    Versions, PlatformFlags,
    ::testing::Values(
        FlagsCase{"win95_950", "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 950\n", 0, 0, 0, 1},
        FlagsCase{"win95_1111", "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 1111\n", 0, 0, 0, 1},
        FlagsCase{"win95_1112", "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 1112\n", 0, 0, 0, 0},
        // Only the low 16 bits of the build count.
        FlagsCase{"win95_high_word", "[windows]\nplatform = 1\nmajor = 4\nminor = 0\nbuild = 67109814\n", 0, 0, 0, 1},
        FlagsCase{"win98", k98, 0, 0, 0, 0},
        FlagsCase{"win32s", "[windows]\nplatform = 0\nmajor = 3\nminor = 10\nbuild = 0\n", 0, 0, 0, 1},
        FlagsCase{"nt4", kNt4, 1, 0, 0, 0}, FlagsCase{"xp", kXp, 1, 1, 0, 0}, FlagsCase{"vista", kVista, 1, 1, 1, 0},
        FlagsCase{"ten", "[windows]\nplatform = 2\nmajor = 10\nminor = 0\nbuild = 19045\n", 1, 1, 1, 0}),
    [](const ::testing::TestParamInfo<FlagsCase>& info) { return std::string(info.param.name); });

// EXPECT_EXIT runs the block in a child process and matches the child's stderr with the pattern.
// Platform 3 has to make the constructor leave with code 0; if it returned, the line printed after
// it would reach stderr and ^$, which allows no output, would not match.
TEST_F(AppTest, AnUnknownPlatformEndsTheProcessSilently) {
    drives_testing::UseMachine(dir, "[windows]\nplatform = 3\nmajor = 6\nminor = 0\nbuild = 1\n");
    EXPECT_EXIT(
        {
            afx::EnableTranscript(false);
            CInstallDlg dlg;
            std::fprintf(stderr, "constructed\n");
        },
        ::testing::ExitedWithCode(0), "^$");
}

// --- the dialog at start -----------------------------------------------------

struct StartCase {
    const char* name;
    const char* machine;
    bool cdAllowed;
    const char* status;
    // The list strings hold the entry count and then the quoted entries, as they follow the
    // control id in a [list] line. A list without a usable drive still has one entry, a text that
    // says so, and its count is therefore 1 and not 0.
    const char* floppyList;
    const char* cdList;
    const char* diskList;
    const char* enables;  // as Enables() gives them, when the dialog is shown
};

class StartUp : public AppTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, TextsListsAndEnableStatesFollowTheDrivesFound) {
    const StartCase& c = GetParam();
    Prepare(c.machine);
    CInstallDlg dlg;
    if (!c.cdAllowed) dlg.AllowCd(false);
    // 0 means that no recorder has been counted yet, while -1 marks the CD side as switched off,
    // so the two have to stay distinct.
    EXPECT_EQ(dlg.cdCount, c.cdAllowed ? 0 : -1);
    std::string enables;
    // The step has to be queued before Run, which plays it while the dialog is shown; the result
    // is compared after Run has returned.
    Then([&] { enables = Enables(dlg); });
    std::vector<std::string> lines = Run(dlg, "");
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ(LinesOf(lines, "[status]"), std::vector<std::string>{std::string("[status] ") + c.status});
    EXPECT_EQ(LinesOf(lines, "[list]"),
              (std::vector<std::string>{std::string("[list] 1015 ") + c.floppyList,
                                        std::string("[list] 1016 ") + c.cdList,
                                        std::string("[list] 1023 ") + c.diskList}));
    EXPECT_EQ(enables, c.enables);
}

// The enable string follows the drives: 1003 and 1015 need a floppy drive, 1005 and 1016 a usable
// recorder, 1006 and 1023 a removable disk, and 1004 is enabled in every case. only_recorder thus
// has just 1005, 1004 and 1016 enabled. The status names B when B is the only 1.44 MB drive and
// otherwise A, even without a floppy, unless no drive is found at all. Recorders are listed by
// number and not by letter, so F comes before D. Below NT 5 the version text wins over nocd.
INSTANTIATE_TEST_SUITE_P(
    Machines, StartUp,
    ::testing::Values(
        StartCase{"two_floppies_recorder_removable",
                  "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[floppy A]\nimage = a.img\n"
                  "[floppy B]\nimage = b.img\n[recorder 0]\nletter = D\ntarget = cd.iso\n[removable E]\n",
                  true, "Idle A", "2 \"Drive A:\" \"Drive B:\"", "1 \"Drive D:\"", "1 \"Drive E:\"",
                  "1003+ 1005+ 1004+ 1006+ 1015+ 1016+ 1023+"},
        StartCase{"only_b", "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[floppy B]\nimage = b.img\n",
                  true, "Idle B", "1 \"Drive B:\"", "1 \"No recorder\"", "1 \"No disk\"",
                  "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-"},
        // A 5.25-inch drive at A: is no 1.44 MB drive.
        StartCase{"a_is_525",
                  "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[floppy A]\nimage = a.img\n"
                  "media = F5_1Pt2_512\n[floppy B]\nimage = b.img\n",
                  true, "Idle B", "1 \"Drive B:\"", "1 \"No recorder\"", "1 \"No disk\"",
                  "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-"},
        StartCase{"only_recorder", "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[recorder 0]\nletter = D\n"
                                   "target = cd.iso\n",
                  true, "Idle A", "1 \"No floppy\"", "1 \"Drive D:\"", "1 \"No disk\"",
                  "1003- 1005+ 1004+ 1006- 1015- 1016+ 1023-"},
        StartCase{"two_recorders", "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[floppy A]\nimage = a.img\n"
                                   "[recorder 0]\nletter = F\ntarget = cd0.iso\n[recorder 1]\nletter = D\ntarget = cd1.iso\n",
                  true, "Idle A", "1 \"Drive A:\"", "2 \"Drive F:\" \"Drive D:\"", "1 \"No disk\"",
                  "1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-"},
        StartCase{"nocd_xp", "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n[floppy A]\nimage = a.img\n"
                             "[recorder 0]\nletter = D\ntarget = cd.iso\n",
                  false, "Idle A", "1 \"Drive A:\"", "1 \"No recorder\"", "1 \"No disk\"",
                  "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-"},
        StartCase{"xp_recorder", "[windows]\nplatform = 2\nmajor = 5\nminor = 1\nbuild = 2600\n[floppy A]\nimage = a.img\n"
                                 "[recorder 0]\nletter = D\ntarget = cd.iso\n",
                  true, "Idle A", "1 \"Drive A:\"", "1 \"Drive D:\"", "1 \"No disk\"",
                  "1003+ 1005+ 1004+ 1006- 1015+ 1016+ 1023-"},
        StartCase{"nt4_recorder", "[windows]\nplatform = 2\nmajor = 4\nminor = 0\nbuild = 1381\n[floppy A]\nimage = a.img\n"
                                  "[recorder 0]\nletter = D\ntarget = cd.iso\n",
                  true, "Idle A", "1 \"Drive A:\"", "1 \"Needs NT 5\"", "1 \"No disk\"",
                  "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-"},
        StartCase{"win98_nocd", "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n[floppy A]\nimage = a.img\n"
                                "[recorder 0]\nletter = D\ntarget = cd.iso\n",
                  false, "Idle A", "1 \"Drive A:\"", "1 \"Needs NT 5\"", "1 \"No disk\"",
                  "1003+ 1005- 1004+ 1006- 1015+ 1016- 1023-"},
        StartCase{"removable_alone", "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n[removable E]\n"
                                     "[removable G]\n",
                  true, "Idle A", "1 \"No floppy\"", "1 \"No recorder\"", "2 \"Drive E:\" \"Drive G:\"",
                  "1003- 1005- 1004+ 1006+ 1015- 1016- 1023+"},
        StartCase{"nothing", "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n", true, "Nothing found",
                  "1 \"No floppy\"", "1 \"No recorder\"", "1 \"No disk\"", "1003- 1005- 1004+ 1006- 1015- 1016- 1023-"}),
    [](const ::testing::TestParamInfo<StartCase>& info) { return std::string(info.param.name); });

TEST_F(AppTest, EveryControlTakesItsTextFromTheArchive) {
    Prepare(std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    std::vector<afx::WindowState> controls;
    afx::WindowState window;
    Then([&] {
        afx::Inspect(dlg.GetSafeHwnd(), &window);
        for (HWND item : afx::DialogItems(dlg.GetSafeHwnd())) {
            afx::WindowState s;
            afx::Inspect(item, &s);
            controls.push_back(s);
        }
    });
    std::vector<std::string> lines = Run(dlg, "");
    EXPECT_EQ(window.text, "Title");
    std::map<int, std::string> texts;
    HBITMAP banner = nullptr;
    // A combo box counts with its selected entry, and ? stands for no selection, so a list without
    // one fails the comparison below. Id -1 is what Windows resources give to labels nobody
    // addresses, so it names no single control.
    for (const afx::WindowState& s : controls) {
        if (s.id == IDC_BANNER) banner = s.image;
        else if (s.windowClass == "ComboBox") texts[s.id] = s.selection >= 0 ? s.entries.at(s.selection) : "?";
        else if (s.id != -1) texts[s.id] = s.text;
    }
    // The map is compared as a whole, so a control too many or too few fails as well as a wrong
    // text. 1002 and the lists show texts chosen by the drives found, here A and D and no
    // removable one.
    EXPECT_EQ(texts, (std::map<int, std::string>{{1001, "Progress2"},
                                                 {1002, "Idle A"},
                                                 {1003, "Create Floppy"},
                                                 {1004, "Exit"},
                                                 {1005, "Create CD"},
                                                 {1006, "Bootable"},
                                                 {1012, "Progress"},
                                                 {1013, "Status"},
                                                 {1015, "Drive A:"},
                                                 {1016, "Drive D:"},
                                                 {1017, "CD-ROM"},
                                                 {1018, "Floppy"},
                                                 {1019, ".img"},
                                                 {1021, ".iso"},
                                                 {1022, "Hard Disks"},
                                                 {1023, "No disk"}}));
    int w = 0, h = 0;
    ASSERT_TRUE(platform::BitmapPixels(banner, &w, &h, nullptr)) << "no banner";
    EXPECT_EQ(w, 4);
    EXPECT_EQ(h, 2);
    EXPECT_EQ(LinesOf(lines, "[title]"), std::vector<std::string>{"[title] Title"});
}

TEST_F(AppTest, MissingTextsLeaveEmptyControlsAndAMissingBannerNoPicture) {
    testing_support::ArchiveBuilder b;
    // Only texts are packed, so there is no banner, and three texts are left out: the window
    // title, the CD button and the drive entry of the lists lose their source. The drive itself is
    // still listed, with an empty entry.
    for (const auto& [id, text] : Texts())
        if (id != 1000 && id != 1036 && id != 1037) b.Add(id, text);
    b.WriteTo(dir / "install.dat");
    drives_testing::UseMachine(dir, std::string(kVista) + kDriveA + kRecorderD);
    CInstallDlg dlg;
    afx::WindowState window, cd, banner;
    Then([&] {
        afx::Inspect(dlg.GetSafeHwnd(), &window);
        cd = Control(dlg, IDC_CREATE_CD);
        banner = Control(dlg, IDC_BANNER);
    });
    std::vector<std::string> lines = Run(dlg, "");
    EXPECT_EQ(window.text, "");
    EXPECT_EQ(cd.text, "");
    EXPECT_EQ(banner.image, nullptr);
    EXPECT_EQ(LinesOf(lines, "[list] 1015"), std::vector<std::string>{"[list] 1015 1 \"\""});
}

TEST_F(AppTest, FormatsThatTakeOtherArgumentsAreShownAsTheyAre) {
    // The extra pairs replace texts of the archive. The status text asks for two strings and a
    // write through %n, which the dialog has no arguments for, so it has to appear character for
    // character. The entry is cut to 19 characters, which ends it at the blank after "much",
    // before its %c.
    Prepare(std::string(kVista) + kDriveA, kFourBlocks,
            {{1010, "Idle %s%s%n"}, {1037, "A drive entry much longer than nineteen: %c"}});
    CInstallDlg dlg;
    std::vector<std::string> lines = Run(dlg, "");
    EXPECT_EQ(LinesOf(lines, "[status]"), std::vector<std::string>{"[status] Idle %s%s%n"});
    EXPECT_EQ(LinesOf(lines, "[list] 1015"), std::vector<std::string>{"[list] 1015 1 \"A drive entry much \""});
}

TEST_F(AppTest, TheHiddenButtonsDoNothing) {
    // The removable drive matters: with one present the drive counts enable 1006, so the click on
    // it is not lost merely because the button is disabled.
    Prepare(std::string(kVista) + kDriveA + kRecorderD + "[removable E]\n");
    CInstallDlg dlg;
    std::string before, after;
    Then([&] { before = Enables(dlg); });
    // The clicks are queued between the two Then steps, so before and after hold the enable states
    // on either side of them.
    Script("click 1006\nclick 1019\nclick 1021");
    Then([&] { after = Enables(dlg); });
    std::vector<std::string> lines = Run(dlg, "");
    EXPECT_EQ(before, after);
    EXPECT_FALSE(Control(dlg, IDC_MAKE_BOOTABLE).visible);
    // Nothing but the start-up lines.
    EXPECT_TRUE(LinesOf(lines, "[box]").empty());
    EXPECT_EQ(LinesOf(lines, "[status]").size(), 1u);
}

// --- nocd from the command line ----------------------------------------------

struct CommandLineCase {
    const char* name;
    std::vector<const char*> args;
    bool cdOff;
};

class CommandLine : public AppTest, public ::testing::WithParamInterface<CommandLineCase> {};

// Goes through CInstallApp instead of calling AllowCd directly. The machine has a recorder at D:,
// so "No recorder" in list 1016 can only mean that the command line switched the CD side off.
TEST_P(CommandLine, OnlyTheExactFirstPlainWordSwitchesCdOff) {
    const CommandLineCase& c = GetParam();
    Prepare(std::string(kXp) + kDriveA + kRecorderD);
    std::vector<const char*> argv{"bootdisk"};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    afx::SetCommandLine(static_cast<int>(argv.size()), argv.data());
    CInstallApp app;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(app.InitInstance());
    std::vector<std::string> lines = TranscriptLines(testing::internal::GetCapturedStdout());
    EXPECT_EQ(LinesOf(lines, "[list] 1016"),
              std::vector<std::string>{c.cdOff ? "[list] 1016 1 \"No recorder\"" : "[list] 1016 1 \"Drive D:\""});
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    // The command line is state of the process, so it is cleared before argv goes out of scope and
    // before another test starts.
    afx::SetCommandLine(0, nullptr);
}

// Words that begin with / or - are passed over, so in after_switches the fourth argument is the
// first plain word and counts. In second_plain_word the search ends at "other". Case and length
// have to match exactly: NOCD, noc and nocdx leave the CD side on.
INSTANTIATE_TEST_SUITE_P(
    Words, CommandLine,
    ::testing::Values(CommandLineCase{"none", {}, false}, CommandLineCase{"nocd", {"nocd"}, true},
                      CommandLineCase{"capitals", {"NOCD"}, false}, CommandLineCase{"switch", {"/nocd"}, false},
                      CommandLineCase{"dash_switch", {"-nocd"}, false}, CommandLineCase{"longer", {"nocdx"}, false},
                      CommandLineCase{"prefix", {"noc"}, false},
                      CommandLineCase{"after_switches", {"/x", "-y", "/nocd", "nocd"}, true},
                      CommandLineCase{"second_plain_word", {"other", "nocd"}, false}),
    [](const ::testing::TestParamInfo<CommandLineCase>& info) { return std::string(info.param.name); });


// --- recorders of the machine as it is ----------------------------------------

std::atomic<int> recorderScans{0};
// Finds no recorder and only counts the call, so no real drive is touched.
std::vector<platform::machine::Recorder> CountingScan(const platform::machine::Machine&) {
    ++recorderScans;
    return {};
}

struct ScanCase {
    const char* name;
    DWORD platform, major;
    bool cdAllowed;
    int scans;
};

// The drive scan runs when the recording services are first asked for
// recorders: not for the floppy and removable probes, not with nocd, not on
// Windows 9x.
TEST_F(AppTest, TheRecorderScanRunsOnlyWhenTheRecordersAreAskedFor) {
    const ScanCase cases[] = {
        {"Windows 7", 2, 6, true, 1},
        {"nocd", 2, 6, false, 0},
        {"Windows 98", 1, 4, true, 0},
    };
    platform::machine::RecorderScanner previous = platform::machine::CurrentRecorderScanner();
    for (const ScanCase& c : cases) {
        SCOPED_TRACE(c.name);
        Prepare("[floppy A]\nimage = a.img\n");
        // Prepare sets the machine, so the changed copy has to be installed after it. The count is
        // cleared last, once the counting scanner is in place, so that nothing done during set-up
        // is included.
        platform::machine::Machine m = platform::machine::TheMachine();
        m.described = false;  // as this machine is, with the described drive
        m.version.platformId = c.platform;
        m.version.major = c.major;
        platform::machine::SetMachine(m);
        platform::machine::SetRecorderScanner(CountingScan);
        recorderScans = 0;
        {
            CInstallDlg dlg;
            if (!c.cdAllowed) dlg.AllowCd(false);
            (void)platform::machine::TheMachine();
            (void)GetDriveTypeA("D:\\");
            EXPECT_EQ(recorderScans, 0) << "before the dialog asks";
            std::vector<std::string> lines = Run(dlg, "");
            EXPECT_EQ(LinesOf(lines, "[list] 1016").size(), 1u);
        }
        // Windows 7 has to give exactly 1, so a second scan in the same run fails as well as none.
        // The other cases still write list 1016, but without a scan.
        EXPECT_EQ(recorderScans, c.scans);
    }
    platform::machine::SetRecorderScanner(previous);
}

}  // namespace
