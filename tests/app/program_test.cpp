// The real program, build/bin/bootdisk, run headless in a folder with
// install.dat on a described machine: its ends of the process, and a floppy
// and a CD made from a script, checked by fsck.fat, mtools, isoinfo and QEMU.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/support/disc_readers.h"
#include "tests/support/support.h"

using namespace testing_support;

namespace {

class Program : public ::testing::Test {
protected:
    // Runs the program in dir with the machine file and the script given.
    CommandResult Run(const std::string& machine, const std::string& script, const std::string& args = "") {
        std::ofstream(dir / "machine.conf") << machine;
        std::string env = "env -u DISPLAY BOOTDISK_MACHINE=" + Quote(dir / "machine.conf");
        if (!script.empty()) env += " BOOTDISK_SCRIPT=" + Quote(script);
        return RunShell("cd " + Quote(dir.path()) + " && " + env + " timeout 120 " + Quote(BOOTDISK_PROGRAM) + " " + args);
    }
    void CopySampleArchive() {
        std::filesystem::copy_file(SAMPLE_ARCHIVE, dir / "install.dat");
    }
    TempDir dir;
};

constexpr const char* kMachine =
    "[windows]\nplatform = 2\nmajor = 6\nminor = 1\nbuild = 7601\n"
    "[floppy A]\nimage = drive-a.img\n"
    "[recorder 0]\nletter = D\ntarget = recorder-0.iso\n"
    "[clock]\nscale = 0.01\n";

TEST_F(Program, AnArchiveThatCannotBeReadGivesTheErrorBoxAndExitCodeZero) {
    const char* kBox = "[box] Error | Could not load Image and Resource file. | ok -> ok\n[exit] 0\n";
    // Standard error names the path tried and why, in one line.
    const std::string tried = (std::filesystem::canonical(dir.path()) / "install.dat").string();
    // Missing, foreign, too new, too short.
    CommandResult missing = Run(kMachine, "");
    EXPECT_EQ(missing.exitCode, 0) << missing.err;
    EXPECT_EQ(missing.out, kBox);
    EXPECT_EQ(missing.err, "bootdisk: " + tried + ": cannot open (No such file or directory)\n");
    const std::tuple<const char*, Bytes, const char*> files[] = {
        {"foreign", ArchiveBuilder().Magic(0x12345678).Build(), "bad magic"},
        {"version 2", ArchiveBuilder().Version(2).Build(), "version too new"},
        {"short", Bytes{0xBA, 0xBE, 0xAF, 0xFE, 0}, "too short"},
        // A header whose directory the file does not hold.
        {"header alone", Bytes{0xBA, 0xBE, 0xAF, 0xFE, 3, 0, 1, 0, 0, 0, 14, 0, 0, 0},
         "cannot read its directory: 3 entries of 12 bytes at byte 14, the file has 14 bytes"},
        {"directory past the end", Bytes{0xBA, 0xBE, 0xAF, 0xFE, 1, 0, 1, 0, 0, 0, 0, 1, 0, 0, 'x', 'y'},
         "cannot read its directory: 1 entry of 12 bytes at byte 256, the file has 16 bytes"},
    };
    for (const auto& [name, bytes, why] : files) {
        WriteFileBytes(dir / "install.dat", bytes);
        CommandResult r = Run(kMachine, "click 1003");
        EXPECT_EQ(r.exitCode, 0) << name << r.err;
        EXPECT_EQ(r.out, kBox) << name;
        EXPECT_EQ(r.err.rfind("bootdisk: " + tried + ": ", 0), 0u) << name << ": " << r.err;
        EXPECT_NE(r.err.find(why), std::string::npos) << name << ": " << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << name << ": " << r.err;
    }
}

// An install.dat that is no regular file is refused at once (in a child with
// an alarm: a FIFO must not block the start), saying what it is.
TEST_F(Program, AnArchiveThatIsNoRegularFileIsRefusedAtOnce) {
    const std::string tried = (std::filesystem::canonical(dir.path()) / "install.dat").string();
    std::ofstream(dir / "machine.conf") << kMachine;
    const std::string run = "cd " + Quote(dir.path()) + " && env -u DISPLAY BOOTDISK_MACHINE=machine.conf " +
                            Quote(BOOTDISK_PROGRAM);
    for (const char* kind : {"FIFO", "folder"}) {
        std::filesystem::remove_all(dir / "install.dat");
        if (kind[0] == 'F') ASSERT_EQ(::mkfifo((dir / "install.dat").c_str(), 0644), 0);
        else std::filesystem::create_directory(dir / "install.dat");
        CommandResult r = RunShellBounded(run, 10);
        EXPECT_EQ(r.exitCode, 0) << kind << ": " << r.err;
        EXPECT_EQ(r.out, "[box] Error | Could not load Image and Resource file. | ok -> ok\n[exit] 0\n") << kind;
        EXPECT_EQ(r.err, "bootdisk: " + tried + ": is a " + kind + "\n");
    }
}

// A script step that cannot be carried out ends the run with exit code 2 and
// one line naming its line and why; so does a script file that is no file.
TEST_F(Program, AScriptStepThatCannotBeCarriedOutEndsTheRun) {
    CopySampleArchive();
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    std::filesystem::create_directory(dir / "folder");
    std::ofstream(dir / "machine.conf") << kMachine;
    struct Case {
        std::string script, err;
    };
    const Case cases[] = {
        {"answer ok", "script line 1: answer ok: no box is shown, and none can come: the dialog is idle and no job runs"},
        {"click 1003\nanswer ok\nwait idle\n\nanswer cancel",
         "script line 5: answer cancel: no box is shown, and none can come: the dialog is idle and no job runs"},
        // The buttons are disabled while the job runs.
        {"click 1003\nanswer ok\nclick 1005", "script line 3: click 1005: the button is disabled"},
        {"click 4711", "script line 1: click 4711: the dialog has no such control"},
        {"select 1015 5", "script line 1: select 1015 5: the list has no such entry"},
        {dir / "folder", "BOOTDISK_SCRIPT " + dir / "folder" + ": is a folder"},
        {dir / "fifo", "BOOTDISK_SCRIPT " + dir / "fifo" + ": is a FIFO"},
    };
    for (const Case& c : cases) {
        CommandResult r = RunShellBounded("cd " + Quote(dir.path()) + " && env -u DISPLAY BOOTDISK_MACHINE=machine.conf " +
                                              "BOOTDISK_SCRIPT=" + Quote(c.script) + " " + Quote(BOOTDISK_PROGRAM),
                                          20);
        EXPECT_EQ(r.exitCode, 2) << c.script << "\n" << r.out << r.err;
        EXPECT_EQ(r.err, c.err + "\n") << c.script;
    }
}

TEST_F(Program, HelpAndVersionAnswerWithoutStarting) {
    // No install.dat and no script: a program that started would show its box.
    CommandResult help = Run(kMachine, "", "--help");
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.out.rfind("Usage: bootdisk [nocd]\n", 0), 0u) << help.out;
    for (const char* word : {"install.dat", "nocd", "BOOTDISK_MACHINE", "BOOTDISK_HEADLESS", "BOOTDISK_SCRIPT"})
        EXPECT_NE(help.out.find(word), std::string::npos) << word;
    EXPECT_EQ(help.out.find("[box]"), std::string::npos);
    CommandResult version = Run(kMachine, "", "--version");
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "bootdisk " BOOTDISK_VERSION "\n");
    // Any other command line is the program's own: it starts and finds no archive.
    for (const char* args : {"--help nocd", "nocd --help", "--helps", "-version", "/help"}) {
        CommandResult r = Run(kMachine, "", args);
        EXPECT_EQ(r.out, "[box] Error | Could not load Image and Resource file. | ok -> ok\n[exit] 0\n") << args;
    }
}

TEST_F(Program, AnUnknownPlatformEndsItWithoutAWord) {
    CopySampleArchive();
    CommandResult r = Run("[windows]\nplatform = 7\nmajor = 6\nminor = 1\nbuild = 7601\n", "click 1003");
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "[exit] 0\n");
    EXPECT_EQ(r.err, "");
}

// Standard output holds the transcript and nothing else (no trace lines of
// the composer or the ISO builder, no diagnostics).
void ExpectOnlyTranscript(const std::string& out) {
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) EXPECT_EQ(line.rfind('[', 0), 0u) << "not a transcript line: " << line;
}

TEST_F(Program, MakesABootFloppyAndABootCdFromAScript) {
    REQUIRE_PROGRAMS("fsck.fat", "mdir", "mtype", "isoinfo", "qemu-system-i386");
    CopySampleArchive();
    CommandResult r = Run(kMachine, "click 1003\nanswer ok\nwait idle\nclick 1005\nanswer ok\nwait idle\nclick 1004");
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    const std::string& out = r.out;
    for (const char* line : {
             "[title] Velk Boot Media Setup\n",
             "[list] 1015 1 \"Drive A:\"\n",
             "[list] 1016 1 \"Drive D:\"\n",
             "[box] Please Confirm | All data on the floppy disk will be erased.",
             "[status] Writing the boot floppy. Do not remove the disk.\n",
             "[box] Finished | The Velk boot media were created successfully.\\n\\nRemove the floppy disk from drive A:",
             "[box] Please Confirm | Insert a blank CD-R into the recorder.",
             "[status] Recording the CD. This can take several minutes...\n",
             "[box] Finished | The Velk boot media were created successfully.\\n\\nStart the computer from the new CD",
             "[status] Closing Velk Boot Media Setup...\n[exit] 0\n",
         })
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n--\n" << out;
    ExpectOnlyTranscript(out);
    // The progress line ends with N of N, N being the blocks the tool counts.
    CommandResult tool = RunShell(Quote(BOOTDISK_TOOL) + " floppy -a " + Quote(dir / "install.dat") + " -o " +
                                  Quote(dir / "tool.img"));
    ASSERT_EQ(tool.exitCode, 0) << tool.err;
    size_t at = tool.out.rfind("cylinders: ");
    ASSERT_NE(at, std::string::npos) << tool.out;
    std::string n = tool.out.substr(at + 11, tool.out.find(' ', at + 11) - at - 11);
    // Before the floppy's success box: the last status line and bar.
    std::string floppyPart = out.substr(0, out.find("[box] Finished"));
    size_t lastStatus = floppyPart.rfind("[status] "), lastProgress = floppyPart.rfind("[progress] ");
    ASSERT_NE(lastStatus, std::string::npos);
    ASSERT_NE(lastProgress, std::string::npos);
    EXPECT_EQ(floppyPart.substr(lastStatus, floppyPart.find('\n', lastStatus) - lastStatus),
              "[status] Writing cylinder " + n + " of " + n + "...");
    EXPECT_EQ(floppyPart.substr(lastProgress, floppyPart.find('\n', lastProgress) - lastProgress),
              "[progress] " + n + "/" + n);
    EXPECT_EQ(out.find("[box] Error"), std::string::npos) << out;

    std::string floppy = dir / "drive-a.img";
    CommandResult fsck = RunShell("fsck.fat -n " + Quote(floppy));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    CommandResult mdir = RunShell("mdir -a -i " + Quote(floppy) + " ::");
    EXPECT_NE(mdir.out.find("KERNEL   MAP"), std::string::npos) << mdir.out;
    EXPECT_NE(mdir.out.find("README   TXT"), std::string::npos) << mdir.out;
    CommandResult readme = RunShell("mtype -i " + Quote(floppy) + " ::README.TXT");
    Bytes want = ReadFileBytes(std::string(SAMPLE_SOURCE_DIR) + "/readme.txt");
    EXPECT_EQ(readme.out, std::string(want.begin(), want.end()));

    std::string cd = dir / "recorder-0.iso";
    CommandResult pvd = RunShell("isoinfo -d -i " + Quote(cd));
    EXPECT_EQ(pvd.exitCode, 0) << pvd.err;
    EXPECT_NE(pvd.out.find("El Torito"), std::string::npos) << pvd.out;
    EXPECT_NE(pvd.out.find("Joliet"), std::string::npos) << pvd.out;
    CommandResult files = RunShell("isoinfo -J -f -i " + Quote(cd));
    EXPECT_NE(files.out.find("/Setup Guide.html"), std::string::npos) << files.out;
    {
        testing_support::VirtualTime time;  // the archive lookups wait on the clock
        std::vector<testing_support::DiscFile> cdFiles;
        for (testing_support::ArchiveCdFile& f : testing_support::ArchiveCdFiles(dir / "install.dat"))
            cdFiles.push_back({f.name, "", std::move(f.data)});
        EXPECT_FALSE(cdFiles.empty());
        testing_support::ExpectDiscReadable(cd, cdFiles);
    }

    CommandResult bootA = BootInQemu("-drive file=" + Quote(floppy) + ",if=floppy,format=raw -boot a");
    EXPECT_EQ(bootA.exitCode, 33) << bootA.out << bootA.err;
    EXPECT_NE(bootA.out.find("BOOT OK from drive 00\n"), std::string::npos) << bootA.out;
    EXPECT_NE(bootA.out.find("FILE KERNEL  MAP\n"), std::string::npos) << bootA.out;
    EXPECT_NE(bootA.out.find("BOOT END\n"), std::string::npos) << bootA.out;
    CommandResult bootCd = BootInQemu("-cdrom " + Quote(cd) + " -boot d");
    EXPECT_EQ(bootCd.exitCode, 33) << bootCd.out << bootCd.err;
    EXPECT_NE(bootCd.out.find("BOOT OK from drive 00\n"), std::string::npos) << bootCd.out;
    EXPECT_NE(bootCd.out.find("FILE README  TXT\n"), std::string::npos) << bootCd.out;
}

// The screen's pixels as 0xRRGGBB, read from a picture file by ImageMagick.
struct Picture {
    int width = 0, height = 0;
    std::vector<uint32_t> pixels;
    uint32_t At(int x, int y) const { return pixels[static_cast<size_t>(y) * width + x]; }
};

Picture ReadPicture(const std::string& path, const TempDir& dir) {
    Picture p;
    CommandResult size = RunShell("identify -format '%w %h' " + Quote(path));
    std::istringstream(size.out) >> p.width >> p.height;
    RunShell("convert " + Quote(path) + " -depth 8 rgb:" + Quote(dir / "raw.rgb"));
    Bytes rgb = ReadFileBytes(dir / "raw.rgb");
    for (size_t i = 0; i + 2 < rgb.size(); i += 3)
        p.pixels.push_back(uint32_t{rgb[i]} << 16 | uint32_t{rgb[i + 1]} << 8 | rgb[i + 2]);
    EXPECT_EQ(p.pixels.size(), static_cast<size_t>(p.width) * p.height) << path;
    return p;
}

TEST_F(Program, TheRealWindowUnderXvfbShowsTheBannerAndMakesAFloppy) {
    REQUIRE_PROGRAMS("xvfb-run", "import", "convert", "identify", "fsck.fat");
    CopySampleArchive();
    std::ofstream(dir / "machine.conf") << kMachine;
    std::string shot = std::string(SCREENSHOT_DIR) + "/bootdisk-window.png";
    std::filesystem::remove(shot);
    // The script holds the window idle for four seconds; the screenshot is
    // taken in the second of them.
    std::ofstream(dir / "run.sh") << "cd " << Quote(dir.path()) << "\n"
                                  << "BOOTDISK_MACHINE=machine.conf BOOTDISK_SCRIPT='wait 4000\nclick 1003\nanswer ok\n"
                                     "wait idle\nclick 1004' "
                                  << Quote(BOOTDISK_PROGRAM) << " > out.txt 2> err.txt &\n"
                                  << "sleep 2\nimport -window root " << Quote(shot) << "\nwait $!\n";
    int server = 100 + static_cast<int>(::getpid() % 5000);
    CommandResult r = RunShell("timeout 120 xvfb-run -a -n " + std::to_string(server) +
                               " -s '-screen 0 800x600x24' bash " + Quote(dir / "run.sh"));
    ASSERT_EQ(r.exitCode, 0) << r.out << r.err;
    Bytes outBytes = ReadFileBytes(dir / "out.txt");
    std::string out(outBytes.begin(), outBytes.end());
    EXPECT_NE(out.find("[title] Velk Boot Media Setup\n"), std::string::npos) << out;
    EXPECT_NE(out.find("[box] Finished | The Velk boot media were created successfully."), std::string::npos) << out;
    EXPECT_NE(out.find("[exit] 0\n"), std::string::npos) << out;
    ExpectOnlyTranscript(out);
    CommandResult fsck = RunShell("fsck.fat -n " + Quote(dir / "drive-a.img"));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;

    // The banner of the archive, where template 101 puts the picture: the
    // dialog of 250 x 239 units (6 x 13 pixel base units) in the middle of
    // the screen, the picture 15 units from its left and top.
    CommandResult banner = RunShell(Quote(BOOTDISK_TOOL) + " get " + Quote(dir / "install.dat") + " 100 > " +
                                    Quote(dir / "banner.bmp"));
    ASSERT_EQ(banner.exitCode, 0) << banner.err;
    Picture bmp = ReadPicture(dir / "banner.bmp", dir);
    Picture screen = ReadPicture(shot, dir);
    ASSERT_EQ(screen.width, 800);
    ASSERT_GT(bmp.width, 40);
    int left = (800 - 375) / 2 + 23, top = (600 - 388) / 2 + 24;
    bool found = false;
    for (int dy = -2; dy <= 2 && !found; ++dy) {
        for (int dx = -2; dx <= 2 && !found; ++dx) {
            bool all = true;
            for (int y = 0; y < bmp.height && all; y += 7)
                for (int x = 0; x < bmp.width && all; x += 11)
                    all = screen.At(left + dx + x, top + dy + y) == bmp.At(x, y);
            found = all;
        }
    }
    EXPECT_TRUE(found) << "the banner is not at " << left << "," << top << " in " << shot;
}

// Without a script the dialog ends at once (its Esc); standard error says why
// and how to give it input, which a scripted run does not hear.
TEST_F(Program, HeadlessWithoutAScriptSaysHowToGiveOne) {
    CopySampleArchive();
    CommandResult r = Run(kMachine, "");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[title] Velk Boot Media Setup\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.err,
              "bootdisk: no BOOTDISK_SCRIPT was given, so the dialog ends at once; give its input there, a file or "
              "the commands themselves (BOOTDISK_SCRIPT=\"click 1003; answer ok; wait idle\"), see bootdisk --help\n");
    CommandResult scripted = Run(kMachine, "click 1004");
    EXPECT_EQ(scripted.exitCode, 0) << scripted.err;
    EXPECT_EQ(scripted.err, "");
}

TEST_F(Program, NocdOnTheCommandLine) {
    CopySampleArchive();
    CommandResult r = Run(kMachine, "", "/x nocd");
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_NE(r.out.find("[list] 1016 1 \"No CD recorder found\"\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("[button] 1005 disabled"), std::string::npos) << r.out;
}

}  // namespace
