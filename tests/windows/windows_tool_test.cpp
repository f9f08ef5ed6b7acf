// bootdisk-tool.exe of the Windows build, run under Wine, against the Linux
// tool: the same archive gives the same images and listings byte for byte,
// and a failure is one line and no output file on both.
#include <filesystem>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

const std::string kLinuxTool = BOOTDISK_TOOL;
const std::string kWindowsTool = std::string(WINDOWS_BIN_DIR) + "/bootdisk-tool.exe";
const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

// A Unix path as Wine's Z: drive shows it.
std::string WinePath(const std::string& path) { return "Z:" + path; }

// Runs a command line in `dir`, the Linux tool or the Windows one under Wine.
CommandResult Linux(const std::string& dir, const std::string& args) {
    return RunShell("cd " + Quote(dir) + " && " + kEpoch + " " + Quote(kLinuxTool) + " " + args);
}
// Wine reads the Unix command line and file names in the locale's character
// set: UTF-8, as the Linux tool takes them.
CommandResult Windows(const std::string& dir, const std::string& args) {
    return RunShell("cd " + Quote(dir) + " && env -u DISPLAY LC_ALL=C.UTF-8 " + kEpoch + " WINEPREFIX=" +
                    Quote(WINE_PREFIX) + " WINEDEBUG=-all WINEDLLOVERRIDES=mscoree,mshtml= wine " + Quote(kWindowsTool) +
                    " " + args);
}

// Standard output without the carriage returns of the Windows run time's text mode.
std::string Lines(std::string text) {
    std::erase(text, '\r');
    return text;
}

class WindowsTool : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PROGRAM("wine");
        ASSERT_TRUE(std::filesystem::exists(kWindowsTool))
            << kWindowsTool << " is missing: build it with ninja -C build-windows";
    }
    TempDir linuxDir, windowsDir;
};

struct ToolRun {
    const char* name;
    const char* args;    // the output file is named out
    bool listing;        // the output is standard output, not a file
};

void PrintTo(const ToolRun& run, std::ostream* out) { *out << run.name; }

class SameOutput : public WindowsTool, public ::testing::WithParamInterface<ToolRun> {};

TEST_P(SameOutput, AsTheLinuxTool) {
    const ToolRun& run = GetParam();
    for (const TempDir* dir : {&linuxDir, &windowsDir})
        std::filesystem::copy_file(SAMPLE_ARCHIVE, *dir / "install.dat");
    CommandResult l = Linux(linuxDir.path(), run.args);
    CommandResult w = Windows(windowsDir.path(), run.args);
    ASSERT_EQ(l.exitCode, 0) << l.err;
    ASSERT_EQ(w.exitCode, 0) << w.err;
    if (run.listing) {
        EXPECT_EQ(w.out, l.out);  // binary output (get) has no line translation
        return;
    }
    EXPECT_EQ(Lines(w.out), l.out);
    Bytes lb = ReadFileBytes(linuxDir / "out"), wb = ReadFileBytes(windowsDir / "out");
    ASSERT_FALSE(lb.empty());
    EXPECT_TRUE(wb == lb) << "sizes " << wb.size() << " and " << lb.size();
}

INSTANTIATE_TEST_SUITE_P(Commands, SameOutput,
                         ::testing::Values(ToolRun{"Floppy", "floppy -o out", false},
                                           ToolRun{"FloppyFromNamedArchive", "floppy -a install.dat -o out", false},
                                           ToolRun{"Iso", "iso -a install.dat -o out", false},
                                           ToolRun{"GetPicture", "get install.dat 100", true},
                                           ToolRun{"GetText", "get install.dat 5100", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// The sample archive packed on Windows from its manifest is the build's.
TEST_F(WindowsTool, PacksTheSampleArchive) {
    const std::string manifest = std::string(SAMPLE_SOURCE_DIR) + "/install.manifest";
    CommandResult w = Windows(windowsDir.path(), "pack " + Quote(WinePath(manifest)) + " -o install.dat -L " +
                                                     Quote(WinePath(SAMPLE_BUILD_DIR)));
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_TRUE(ReadFileBytes(windowsDir / "install.dat") == ReadFileBytes(SAMPLE_ARCHIVE));
    CommandResult wl = Windows(windowsDir.path(), "list install.dat");
    CommandResult ll = Linux(linuxDir.path(), "list " + Quote(SAMPLE_ARCHIVE));
    ASSERT_EQ(wl.exitCode, 0) << wl.err;
    EXPECT_EQ(Lines(wl.out), ll.out);
}

// One fixed order of the commands on both platforms, whatever the link order.
TEST_F(WindowsTool, HelpListsTheCommandsAsTheLinuxTool) {
    CommandResult w = Windows(windowsDir.path(), "help");
    CommandResult l = Linux(linuxDir.path(), "help");
    ASSERT_EQ(w.exitCode, 0) << w.err;
    EXPECT_EQ(Lines(w.out), l.out);
}

// The reasons are the system's, never "Success"; a folder says it is one.
TEST_F(WindowsTool, ReasonsAreTrue) {
    CommandResult missing = Windows(windowsDir.path(), "list install.dat");
    EXPECT_EQ(missing.exitCode, 1);
    std::string err = Lines(missing.err);
    EXPECT_EQ(err.rfind("bootdisk-tool: install.dat: cannot open (", 0), 0u) << err;
    EXPECT_EQ(err.find("Success"), std::string::npos) << err;
    EXPECT_EQ(err.find("error 0"), std::string::npos) << err;
    std::filesystem::create_directory(windowsDir / "install.dat");
    for (const char* command : {"list install.dat", "floppy -o out"}) {
        CommandResult folder = Windows(windowsDir.path(), command);
        EXPECT_EQ(folder.exitCode, 1) << command;
        EXPECT_EQ(Lines(folder.err), "bootdisk-tool: install.dat: is a folder\n") << command;
    }
}

// Wine answers no media types for a drive letter: no floppy drive, and without
// the disc recording services no recorder; write says there is none.
TEST_F(WindowsTool, DrivesFindsNoFloppyDriveAndWriteRefuses) {
    std::filesystem::copy_file(SAMPLE_ARCHIVE, windowsDir / "install.dat");
    CommandResult drives = Windows(windowsDir.path(), "drives");
    ASSERT_EQ(drives.exitCode, 0) << drives.err;
    EXPECT_TRUE(Lines(drives.out).find("-   no floppy drive found\n") != std::string::npos) << drives.out;
    EXPECT_TRUE(Lines(drives.out).find("no CD recorder found\n") != std::string::npos) << drives.out;
    CommandResult write = Windows(windowsDir.path(), "write --yes");
    EXPECT_EQ(write.exitCode, 1);
    EXPECT_EQ(Lines(write.err), "bootdisk-tool: no floppy drive found (bootdisk-tool drives lists the drives)\n");
    EXPECT_EQ(write.out, "");
}

// Names beyond the ANSI code page, for the archive, the manifest and the
// files it names, and -o: the Windows tool (UTF-8 as its code page, so its
// command line and file names are Unicode) makes the Linux tool's bytes and
// says the Linux tool's errors about the same names; a Windows-1252 text of
// the archive is listed right with that code page.
TEST_F(WindowsTool, UnicodeFileNames) {
    const std::string folder = "Загрузка 日本";
    for (const TempDir* dir : {&linuxDir, &windowsDir}) {
        std::filesystem::create_directory(*dir / folder);
        std::filesystem::copy_file(SAMPLE_ARCHIVE, *dir / (folder + "/установка.dat"));
        WriteFileBytes(*dir / (folder + "/ünïcode.txt"), Bytes{'h', 'i', '\n'});
        WriteFileBytes(*dir / (folder + "/κατάλογος.manifest"),
                       [] { std::string m = "1000 text = Gr\\xFC\\xDFe\n5000 text = hi.txt\n5100 payload < ünïcode.txt\n";
                            return Bytes(m.begin(), m.end()); }());
    }
    const struct {
        const char* args;       // with / between folder and file
        const char* output;     // the file it makes
    } runs[] = {
        {"floppy -a 'Загрузка 日本/установка.dat' -o 'Загрузка 日本/флоппи.img'", "Загрузка 日本/флоппи.img"},
        {"iso -a 'Загрузка 日本/установка.dat' -o 'Загрузка 日本/диск.iso'", "Загрузка 日本/диск.iso"},
        {"pack 'Загрузка 日本/κατάλογος.manifest' -o 'Загрузка 日本/新しい.dat'", "Загрузка 日本/新しい.dat"},
    };
    auto windowsForm = [](std::string text) {
        std::replace(text.begin(), text.end(), '/', '\\');
        return text;
    };
    for (const auto& run : runs) {
        CommandResult l = Linux(linuxDir.path(), run.args);
        CommandResult w = Windows(windowsDir.path(), windowsForm(run.args));
        ASSERT_EQ(l.exitCode, 0) << run.args << ": " << l.err;
        ASSERT_EQ(w.exitCode, 0) << run.args << ": " << w.err;
        EXPECT_EQ(Lines(w.out), l.out) << run.args;
        Bytes lb = ReadFileBytes(linuxDir / run.output), wb = ReadFileBytes(windowsDir / run.output);
        ASSERT_FALSE(lb.empty()) << run.args;
        EXPECT_TRUE(wb == lb) << run.args << ": sizes " << wb.size() << " and " << lb.size();
    }
    CommandResult wl = Windows(windowsDir.path(), "list 'Загрузка 日本\\新しい.dat'");
    CommandResult ll = Linux(linuxDir.path(), "list 'Загрузка 日本/新しい.dat'");
    ASSERT_EQ(wl.exitCode, 0) << wl.err;
    EXPECT_EQ(Lines(wl.out), ll.out);
    EXPECT_NE(ll.out.find("\"Grüße\""), std::string::npos) << ll.out;

    // The same refusals, the name as given; a missing file's reason is each system's own.
    const struct {
        const char* args;
        const char* line;  // what follows "bootdisk-tool: "
    } refusals[] = {
        {"floppy -a 'Загрузка 日本/установка.dat' -o 'Загрузка 日本'", "Загрузка 日本: is a folder, not a regular file"},
        {"floppy -a 'Загрузка 日本/установка.dat' -o 'Загрузка 日本/установка.dat'",
         "Загрузка 日本/установка.dat: is the archive itself, which is only read"},
        {"list 'Загрузка 日本'", "Загрузка 日本: is a folder"},
        {"list 'Загрузка 日本/нет.dat'", "Загрузка 日本/нет.dat: cannot open ("},
    };
    for (const auto& refusal : refusals) {
        CommandResult l = Linux(linuxDir.path(), refusal.args);
        CommandResult w = Windows(windowsDir.path(), windowsForm(refusal.args));
        const std::string line = std::string("bootdisk-tool: ") + refusal.line;
        EXPECT_EQ(l.exitCode, 1) << refusal.args;
        EXPECT_EQ(w.exitCode, 1) << refusal.args;
        EXPECT_EQ(l.err.rfind(line, 0), 0u) << l.err;
        EXPECT_EQ(Lines(w.err).rfind(windowsForm(line), 0), 0u) << w.err;
        EXPECT_EQ(std::count(w.err.begin(), w.err.end(), '\n'), 1) << w.err;
    }
}

struct BadArchive {
    const char* name;
    const char* bytes;  // null: no install.dat at all
};

void PrintTo(const BadArchive& archive, std::ostream* out) { *out << archive.name; }

class Refuses : public WindowsTool, public ::testing::WithParamInterface<BadArchive> {};

TEST_P(Refuses, WithOneLineAndNoOutput) {
    if (GetParam().bytes) {
        std::string bytes = GetParam().bytes;
        WriteFileBytes(windowsDir / "install.dat", Bytes(bytes.begin(), bytes.end()));
    }
    for (const char* command : {"floppy -o out", "iso -o out"}) {
        CommandResult w = Windows(windowsDir.path(), command);
        EXPECT_NE(w.exitCode, 0) << command;
        std::string err = Lines(w.err);
        EXPECT_EQ(err.rfind("bootdisk-tool: install.dat: ", 0), 0u) << err;
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_FALSE(std::filesystem::exists(windowsDir / "out")) << command;
    }
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(windowsDir.path()), {}),
              GetParam().bytes ? 1 : 0)
        << "no temporary file is left";
}

INSTANTIATE_TEST_SUITE_P(Archives, Refuses,
                         ::testing::Values(BadArchive{"Missing", nullptr}, BadArchive{"TooShort", "BDA"},
                                           BadArchive{"NotAnArchive", "this is no archive at all"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
