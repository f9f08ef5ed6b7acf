// bootdisk-tool drives, write and verify on described machines: the listing,
// every refusal (the medium left as it was), the question on a
// pseudo-terminal and --yes, the progress lines, a stop by signal in the
// middle of a job on a drive that takes its time, and verify on a good and
// a damaged medium. The written floppy is read back by fsck.fat.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

const std::string kTool = BOOTDISK_TOOL;
const std::string kArchive = SAMPLE_ARCHIVE;
constexpr size_t kFloppyBytes = 1'474'560;
constexpr size_t kCylinder = 18'432;
const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A described machine in a folder of its own, its floppy images filled with
// a pattern.
struct Machine {
    TempDir dir;
    std::string file;
    explicit Machine(const std::string& text) : file(dir / "machine.conf") {
        WriteFileBytes(file, Bytes(text.begin(), text.end()));
    }
    std::string Image(const std::string& name, uint32_t seed) {
        WriteFileBytes(dir / name, Pattern(kFloppyBytes, seed));
        return dir / name;
    }
    CommandResult Tool(const std::string& args, const std::string& env = "") const {
        return RunShell(env + " " + kEpoch + " BOOTDISK_MACHINE=" + Quote(file) + " " + Quote(kTool) + " " + args +
                        " -a " + Quote(kArchive) + " </dev/null");
    }
};

// The tool's own floppy of the sample archive, and its data cylinders.
struct Composed {
    Bytes image;
    size_t cylinders = 0;
};
const Composed& ToolFloppy() {
    static Composed c = [] {
        TempDir dir;
        CommandResult r = RunShell(kEpoch + " " + Quote(kTool) + " floppy -a " + Quote(kArchive) + " -o " +
                                   Quote(dir / "f.img"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        Composed out;
        out.image = ReadFileBytes(dir / "f.img");
        std::smatch m;
        if (std::regex_search(r.out, m, std::regex("cylinders: (\\d+) of 80"))) out.cylinders = std::stoul(m[1]);
        return out;
    }();
    return c;
}

Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// The medium holds the composed floppy through cylinder `upTo` (exclusive)
// and the pattern after it.
void ExpectWrittenThrough(const std::string& image, uint32_t seed, size_t upTo) {
    Bytes medium = ReadFileBytes(image), before = Pattern(kFloppyBytes, seed);
    ASSERT_EQ(medium.size(), kFloppyBytes);
    EXPECT_TRUE(Slice(medium, 0, upTo * kCylinder) == Slice(ToolFloppy().image, 0, upTo * kCylinder))
        << "the composed cylinders 0 to " << upTo;
    EXPECT_TRUE(Slice(medium, upTo * kCylinder, kFloppyBytes) == Slice(before, upTo * kCylinder, kFloppyBytes))
        << "the cylinders from " << upTo << " on keep what they held";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// --- drives -------------------------------------------------------------------

TEST(ToolDrives, ListsFloppiesRemovablesAndRecordersInTheProgramsOrder) {
    Machine m("[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\nmedia = F3_2Pt88_512 F3_1Pt44_512\n"
              "write-protected = yes\n[floppy B]\n");
    // A drive described twice is the machine file's error, exit code 2.
    CommandResult twice = m.Tool("drives");
    EXPECT_EQ(twice.exitCode, 2) << twice.err;

    Machine full("[floppy A]\nimage = a.img\nmedia = F3_720_512\n[floppy B]\nimage = b.img\n"
                 "media = F3_2Pt88_512 F3_1Pt44_512\nwrite-protected = yes\n[removable E]\n"
                 "[recorder 0]\nletter = D\ntarget = cd.iso\n");
    CommandResult r = full.Tool("drives");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    const size_t width = (full.dir / "cd.iso").size();
    auto row = [&](const std::string& letter, const std::string& device, const std::string& what) {
        return letter + "  " + device + std::string(width - device.size(), ' ') + "  " + what;
    };
    EXPECT_EQ(Lines(r.out),
              (std::vector<std::string>{
                  row("B:", full.dir / "b.img", "floppy drive (image file), 1.44 MB medium, write-protected"),
                  row("E:", "", "removable drive"),
                  row("D:", full.dir / "cd.iso",
                      "CD recorder, BOOTDISK FILE RECORDER, writes CD-R media, records into the file"),
              }))
        << r.out;

    // A CD drive that only reads, listed after the recorder, leaves the recorder said.
    Machine both("[recorder 0]\nletter = D\ntarget = cd.iso\n[reader 0]\ndisc = disc.iso\n");
    WriteFileBytes(both.dir / "disc.iso", Bytes(2048 * 1024, 0));
    CommandResult cd = both.Tool("drives");
    ASSERT_EQ(cd.exitCode, 0) << cd.err;
    std::vector<std::string> lines = Lines(cd.out);
    ASSERT_GE(lines.size(), 2u) << cd.out;
    EXPECT_TRUE(Contains(lines[lines.size() - 2], "CD recorder, BOOTDISK FILE RECORDER, writes CD-R media")) << cd.out;
    EXPECT_TRUE(Contains(lines.back(), both.dir / "disc.iso")) << cd.out;
    EXPECT_TRUE(Contains(lines.back(), "CD drive, BOOTDISK FILE READER, does not write CD-R media, a disc of 2.1 MB"))
        << cd.out;
    EXPECT_FALSE(Contains(cd.out, "no CD recorder found")) << cd.out;

    // A platform the program does not run on: neither is it taken for one it runs on here.
    for (const char* command : {"drives", "burn --yes", "write --yes"}) {
        Machine unknown("[windows]\nplatform = 7\n[floppy A]\nimage = a.img\n[recorder 0]\ntarget = cd.iso\n");
        CommandResult r = unknown.Tool(command);
        EXPECT_EQ(r.exitCode, 2) << command << r.err;
        EXPECT_TRUE(Contains(r.err, "the machine is neither Windows 9x nor Windows NT (platform 7)\n")) << r.err;
        EXPECT_EQ(r.out, "") << command;
    }

    Machine empty("[windows]\nplatform = 2\n");
    CommandResult none = empty.Tool("drives");
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_TRUE(Contains(none.out, "no floppy drive found\n")) << none.out;
    EXPECT_TRUE(Contains(none.out, "no CD recorder found\n")) << none.out;
}

// An image file is a 1.44 MB medium only at exactly 1,474,560 bytes: one of
// another size is said to be so, and neither written nor verified.
TEST(ToolImageSize, AnImageOfAnotherSizeIsListedSoAndRefused) {
    for (size_t size : {size_t{102'400}, kFloppyBytes - 512, kFloppyBytes + 512, size_t{104'857'600}}) {
        Machine m("[floppy A]\nimage = a.img\n");
        const std::string a = m.dir / "a.img";
        WriteFileBytes(a, Pattern(size, 4));
        const std::string bytes = std::regex_replace(std::to_string(size), std::regex("(\\d)(?=(\\d{3})+$)"), "$1,");
        CommandResult drives = m.Tool("drives");
        EXPECT_EQ(drives.exitCode, 0) << drives.err;
        EXPECT_TRUE(Contains(drives.out, "A:  " + a + "  floppy drive (image file), another size: " + bytes +
                                             " bytes, not 1.44 MB\n"))
            << drives.out;
        for (const char* command : {"write --yes", "verify"}) {
            CommandResult r = m.Tool(command);
            EXPECT_EQ(r.exitCode, 1) << command << r.err;
            EXPECT_EQ(r.err, "bootdisk-tool: A: (" + a + ", image file): is an image file of another size (" + bytes +
                                 " bytes), not a 1.44 MB one\n")
                << command;
            EXPECT_EQ(r.out, "");
        }
        EXPECT_TRUE(ReadFileBytes(a) == Pattern(size, 4)) << size << " bytes: the image changed";
    }
}

// --- write: refusals ----------------------------------------------------------

struct Refusal {
    const char* name;
    const char* machine;  // floppy A (image a.img, pattern 1) comes first unless it says otherwise
    const char* args;     // after "write"; PATH stands for a file of the folder that is no drive,
                          // NODE for a node there that is no block device
    int exitCode;
    const char* error;    // a regular expression the error line matches
};

class ToolWriteRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ToolWriteRefuses, WithOneLineAndTheMediumAsItWas) {
    const Refusal& c = GetParam();
    Machine m(c.machine);
    std::string a = m.Image("a.img", 1), b = m.Image("b.img", 2);
    WriteFileBytes(m.dir / "other.img", Pattern(kFloppyBytes, 3));
    std::string args = std::regex_replace(std::string(c.args), std::regex("PATH"), Quote(m.dir / "other.img"));
    if (args.find("NODE") != std::string::npos) {
        // The null device's numbers where root may make a node; a FIFO otherwise.
        std::string node = IsRoot() ? MakeNullNode(m.dir, "node") : m.dir / "node";
        if (!IsRoot()) {
            ASSERT_EQ(::mkfifo(node.c_str(), 0644), 0);
        }
        args = std::regex_replace(args, std::regex("NODE"), Quote(node));
    }
    CommandResult r = m.Tool("write " + args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("bootdisk-tool: " + std::string(c.error)))) << lines[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFileBytes(a) == Pattern(kFloppyBytes, 1)) << "a.img changed";
    EXPECT_TRUE(ReadFileBytes(b) == Pattern(kFloppyBytes, 2)) << "b.img changed";
    EXPECT_TRUE(ReadFileBytes(m.dir / "other.img") == Pattern(kFloppyBytes, 3)) << "other.img changed";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWriteRefuses,
    ::testing::Values(
        Refusal{"NoFloppyDrive", "[removable E]\n", "--yes", 1,
                "no floppy drive found \\(bootdisk-tool drives lists the drives\\)"},
        Refusal{"No144MbMediaType", "[floppy A]\nimage = a.img\nmedia = F3_720_512\n", "--yes", 1,
                "no floppy drive found .*"},
        Refusal{"TwoDrivesNoneNamed", "[floppy A]\nimage = a.img\n[floppy B]\nimage = b.img\n", "--yes", 1,
                "there are 2 floppy drives, name one: A: \\(.*/a.img, 1.44 MB image file\\), "
                "B: \\(.*/b.img, 1.44 MB image file\\)"},
        Refusal{"LetterOfNoFloppy", "[floppy A]\nimage = a.img\n[removable E]\n", "E: --yes", 1,
                "E: is no floppy drive of this machine \\(A: \\(.*\\)\\)"},
        Refusal{"FileThatIsNoDrive", "[floppy A]\nimage = a.img\n", "PATH --yes", 1,
                ".*/other.img is a file, not a floppy drive \\(A: \\(.*\\)\\)"},
        Refusal{"NotABlockDevice", "[floppy A]\nimage = a.img\n", "NODE --yes", 1,
                ".*/node is no block device, not a floppy drive .*"},
        Refusal{"MissingPath", "[floppy A]\nimage = a.img\n", "/dev/no-such-drive --yes", 1,
                "/dev/no-such-drive is not there \\(No such file or directory\\), not a floppy drive .*"},
        Refusal{"WriteProtected", "[floppy A]\nimage = a.img\nwrite-protected = yes\n", "A: --yes", 1,
                "A: \\(.*/a.img, 1.44 MB image file\\): the floppy is write-protected"},
        Refusal{"InUse", "[floppy A]\nimage = a.img\nlock = refuse\n", "--yes", 1,
                "A: \\(.*\\): the floppy is in use \\(its volume cannot be locked\\)"},
        Refusal{"NoTerminalNoYes", "[floppy A]\nimage = a.img\n", "A:", 1,
                "not asked without a terminal: --yes writes without asking"},
        Refusal{"FormatOnAnImageFile", "[floppy A]\nimage = a.img\n", "--format --yes", 1,
                "A: \\(.*\\): formatting is not available on this drive \\(only on a legacy one\\)"},
        Refusal{"Windows9x", "[windows]\nplatform = 1\nmajor = 4\nminor = 10\nbuild = 2222\n", "--yes", 1,
                "the machine is no Windows NT machine: write uses its raw floppy volumes"},
        Refusal{"UnknownOption", "[floppy A]\nimage = a.img\n", "--force", 2,
                "unknown option --force \\(bootdisk-tool write --help shows its options\\)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines that name what is really the matter: the archive named as a
// drive's image or a recorder's target, a target in a folder that is not
// there, no install.dat in the current folder.
TEST(ToolLines, SayWhatIsReallyTheMatter) {
    TempDir dir;
    const std::string archive = dir / "install.dat";
    WriteFileBytes(archive, ReadFileBytes(kArchive));
    const Bytes before = ReadFileBytes(archive);
    struct Case {
        std::string machine, command, error;
    } cases[] = {
        {"[floppy A]\nimage = install.dat\n", "write --yes -a " + Quote(archive),
         "A: (" + archive + ", image file): is the archive this command reads (" + archive + "); it is never written"},
        {"[recorder 0]\nletter = D\ntarget = install.dat\n", "burn --yes -a " + Quote(archive),
         "D: (" + archive + ", BOOTDISK FILE RECORDER): records into the archive this command reads (" + archive +
             "); it is never recorded into"},
        {"[recorder 0]\nletter = D\ntarget = nowhere/d.iso\n", "burn --yes -a " + Quote(archive),
         "D: (" + dir / "nowhere/d.iso" + ", BOOTDISK FILE RECORDER): records into " + dir / "nowhere/d.iso" +
             ", whose folder " + dir / "nowhere" + " does not exist"},
    };
    for (const Case& c : cases) {
        WriteFileBytes(dir / "machine.conf", Bytes(c.machine.begin(), c.machine.end()));
        CommandResult r = RunShell("BOOTDISK_MACHINE=" + Quote(dir / "machine.conf") + " " + Quote(kTool) + " " +
                                   c.command + " </dev/null");
        EXPECT_EQ(r.exitCode, 1) << c.command;
        EXPECT_EQ(r.err, "bootdisk-tool: " + c.error + "\n") << c.command;
        EXPECT_TRUE(ReadFileBytes(archive) == before) << "the archive changed";
        EXPECT_FALSE(std::filesystem::exists(dir / "nowhere"));
    }
    // Without -a and no install.dat here: how to name one.
    TempDir empty;
    WriteFileBytes(empty / "machine.conf", Bytes{});
    for (const char* command : {"floppy -o f.img", "iso -o cd.iso", "write --yes", "verify", "burn --yes"}) {
        CommandResult r = RunShell("cd " + Quote(empty.path()) + " && BOOTDISK_MACHINE=machine.conf " + Quote(kTool) +
                                   " " + command + " </dev/null");
        EXPECT_EQ(r.exitCode, 1) << command;
        EXPECT_EQ(r.err, "bootdisk-tool: install.dat: there is none in the current folder; -a names the archive to read\n")
            << command;
        CommandResult named = RunShell("cd " + Quote(empty.path()) + " && BOOTDISK_MACHINE=machine.conf " +
                                       Quote(kTool) + " " + command + " -a install.dat </dev/null");
        EXPECT_EQ(named.err, "bootdisk-tool: install.dat: cannot open (No such file or directory)\n") << command;
    }
}

// --- write: failures during the job --------------------------------------------

struct JobFailure {
    const char* name;
    const char* fault;
    size_t written;     // cylinders the medium holds afterwards, of the composed floppy
    const char* error;
    const char* env = "";  // for the tool's environment
};

class ToolWriteFails : public ::testing::TestWithParam<JobFailure> {};

TEST_P(ToolWriteFails, NamingTheCylinderAndTheReason) {
    const JobFailure& c = GetParam();
    Machine m("[floppy A]\nimage = a.img\n" + std::string(c.fault) + "\n");
    std::string a = m.Image("a.img", 1);
    CommandResult r = m.Tool("write --yes", c.env);
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("bootdisk-tool: A: \\(.*\\): " + std::string(c.error))))
        << lines.back();
    EXPECT_FALSE(Contains(r.err, "now holds")) << "never a success";
    EXPECT_EQ(r.out, "");
    Bytes medium = ReadFileBytes(a);
    EXPECT_TRUE(Slice(medium, 0, c.written * kCylinder) == Slice(ToolFloppy().image, 0, c.written * kCylinder));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolWriteFails,
    ::testing::Values(
        JobFailure{"WriteFault", "fail-write-at = 2", 2,
                   "cylinder 2 cannot be written: write fault; cylinders 0 to 1 are written; the floppy is "
                   "incomplete"},
        JobFailure{"FirstCylinder", "fail-write-at = 0", 0,
                   "cylinder 0 cannot be written: write fault; the floppy is incomplete"},
        JobFailure{"ReadsBackDifferently", "corrupt-write-at = 3", 3,
                   "cylinder 3 reads back differently from what was written; cylinders 0 to 2 are written; the "
                   "floppy is incomplete"},
        JobFailure{"ReadBackFails", "fail-read-at = 1", 1,
                   "cylinder 1 cannot be read back: .*; cylinders 0 to 0 are written; the floppy is incomplete"},
        JobFailure{"FlushFails", "flush = fail", 0,
                   "the cylinders written cannot be flushed to the medium: write fault; the floppy is incomplete"},
        // The transfer buffer: one cylinder and the cylinder read back.
        JobFailure{"NoTransferBuffer", "", 0,
                   "the transfer buffer cannot be allocated: not enough memory; the floppy is incomplete",
                   "LD_PRELOAD=" FAULT_PRELOAD " BOOTDISK_FAIL_MMAP=36864 ASAN_OPTIONS=$ASAN_OPTIONS:verify_asan_link_order=0"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write and verify ----------------------------------------------------------

TEST(ToolWrite, WritesTheToolsFloppyByLetterOrPathWithALinePerCylinderThenVerifies) {
    REQUIRE_PROGRAM("fsck.fat");
    const size_t n = ToolFloppy().cylinders;
    ASSERT_GT(n, 1u);
    for (const char* drive : {"a:", "IMAGE"}) {
        Machine m("[floppy A]\nimage = a.img\n");
        std::string a = m.Image("a.img", 1);
        CommandResult r = m.Tool(std::string("write ") + (drive == std::string("IMAGE") ? Quote(a) : drive) + " --yes");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), n) << r.err;
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ(lines[k], "A: cylinder " + std::to_string(k) + " (" + std::to_string(k + 1) + " of " +
                                    std::to_string(n) + ") written and read back");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("A: \\(" + a + ", 1.44 MB image file\\) now holds the Velk "
                                                       "boot floppy: " + std::to_string(n) +
                                                       " cylinders written and read back in [0-9.]+ s\n")))
            << r.out;
        ExpectWrittenThrough(a, 1, n);
        CommandResult fsck = RunShell("fsck.fat -n " + Quote(a));
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;

        // Written at another time: only the two files' time stamps differ.
        CommandResult good = m.Tool("verify", "SOURCE_DATE_EPOCH=1800000000");
        EXPECT_EQ(good.exitCode, 0) << good.err;
        EXPECT_EQ(good.out, "A: (" + a + ", 1.44 MB image file) matches the Velk boot floppy through its " +
                                std::to_string(n) + " data cylinders\n");
        EXPECT_EQ(good.err, "");
    }
}

TEST(ToolVerify, NamesTheFirstCylinderThatDiffers) {
    Machine m("[floppy A]\nimage = a.img\n");
    std::string a = m.Image("a.img", 1);
    ASSERT_EQ(m.Tool("write --yes").exitCode, 0);
    Bytes medium = ReadFileBytes(a);
    // Beyond the data cylinders nothing counts; inside them every byte.
    medium[ToolFloppy().cylinders * kCylinder + 5] ^= 0xFF;
    WriteFileBytes(a, medium);
    EXPECT_EQ(m.Tool("verify").exitCode, 0);
    const size_t at = 3 * kCylinder + 100;
    medium[at] ^= 0x01;
    medium[5 * kCylinder] ^= 0x01;
    WriteFileBytes(a, medium);
    CommandResult bad = m.Tool("verify A:");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "bootdisk-tool: A: (" + a + ", 1.44 MB image file): cylinder 3 differs from the composed "
                       "floppy (first at byte " + std::to_string(at) + ")\n");
    // A blank medium, zeroed or freshly formatted: said to be blank.
    for (uint8_t fill : {0x00, 0xF6}) {
        WriteFileBytes(a, Bytes(kFloppyBytes, fill));
        CommandResult blank = m.Tool("verify");
        EXPECT_EQ(blank.exitCode, 1);
        char hex[8];
        std::snprintf(hex, sizeof hex, "0x%02X", fill);
        EXPECT_EQ(blank.err, "bootdisk-tool: A: (" + a + ", 1.44 MB image file): the floppy is blank: cylinder 0 holds "
                             "nothing but bytes " + hex + "\n");
    }
}

// --- burn ----------------------------------------------------------------------

TEST(ToolBurn, RecordsTheToolsCdOnADescribedRecorderAndReadsItBack) {
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\n[recorder 1]\nletter = E\ntarget = e.iso\n");
    TempDir out;
    ASSERT_EQ(RunShell(kEpoch + " " + Quote(kTool) + " iso -a " + Quote(kArchive) + " -o " + Quote(out / "cd.iso"))
                  .exitCode,
              0);
    const Bytes cd = ReadFileBytes(out / "cd.iso");
    ASSERT_FALSE(cd.empty());

    CommandResult two = m.Tool("burn --yes");
    EXPECT_EQ(two.exitCode, 1);
    EXPECT_TRUE(std::regex_match(two.err, std::regex("bootdisk-tool: there are 2 CD recorders, name one: "
                                                     "D: \\(.*/d.iso, BOOTDISK FILE RECORDER\\), "
                                                     "E: \\(.*/e.iso, BOOTDISK FILE RECORDER\\)\n")))
        << two.err;
    for (const std::string& recorder : {std::string("e:"), Quote(m.dir / "e.iso")}) {
        CommandResult r = m.Tool("burn " + recorder + " --yes");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        const std::string sectors = std::to_string(cd.size() / 2048);
        EXPECT_TRUE(Contains(r.err, "E: recording, sector " + sectors + " of " + sectors + " (100%)\n")) << r.err;
        EXPECT_TRUE(std::regex_match(r.out, std::regex("E: \\(" + m.dir / "e.iso" + ", BOOTDISK FILE RECORDER\\) "
                                                       "now holds the Velk boot CD: " + sectors +
                                                       " sectors recorded in [0-9.]+ s and read back\n")))
            << r.out;
        EXPECT_TRUE(ReadFileBytes(m.dir / "e.iso") == cd);
    }
    EXPECT_FALSE(std::filesystem::exists(m.dir / "d.iso"));
}

TEST(ToolBurn, RefusalsAndAFailedRecordingNameTheReason) {
    struct Case {
        const char* machine;
        const char* args;
        const char* error;
    } cases[] = {
        {"[recorder 0]\nletter = D\ntarget = d.iso\nfail-recordings = 1\n", "--yes",
         "D: \\(.*\\): the CD was not recorded: the recorder did not write well \\(status 80004005\\) "
         "\\(recorder 0: recording 1 fails as the machine says\\)"},
        {"[floppy A]\nimage = a.img\n", "--yes", "no CD recorder found \\(bootdisk-tool drives lists the drives\\)"},
        {"[recorder 0]\nletter = D\ntarget = d.iso\ndisc = not-blank\n", "--yes",
         "D: \\(.*\\): the CD was not recorded: the disc is not blank"},
        {"[recorder 0]\nletter = D\ntarget = d.iso\ndisc = too-small\n", "--yes",
         "D: \\(.*\\): the CD was not recorded: the image does not fit on the disc"},
        {"[recorder 0]\nletter = D\ntarget = d.iso\n", "C: --yes", "C: is no CD recorder of this machine .*"},
        {"[recorder 0]\nletter = D\ntarget = d.iso\n", "", "not asked without a terminal: --yes writes without asking"},
        {"[windows]\nmajor = 4\nminor = 0\nbuild = 1381\n[recorder 0]\nletter = D\ntarget = d.iso\n", "--yes",
         "the machine records CDs on Windows NT 5 or later only"},
    };
    for (const Case& c : cases) {
        Machine m(c.machine);
        CommandResult r = m.Tool(std::string("burn ") + c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args << r.err;
        EXPECT_TRUE(std::regex_match(r.err, std::regex("bootdisk-tool: " + std::string(c.error) + "\n"))) << r.err;
        EXPECT_EQ(r.out, "");
        EXPECT_LE(ReadFileBytes(m.dir / "d.iso").size(), 0u) << "nothing recorded";
    }
}

// The recorder wrote one sector with other bytes and said all went well: the
// comparison after the recording finds it.
TEST(ToolBurn, ADiscThatReadsBackDifferentlyIsAFailure) {
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\ncorrupt-sector = 750\n");
    CommandResult r = m.Tool("burn --yes");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    EXPECT_TRUE(Contains(r.err, "the CD reads back differently from the image (first at byte " +
                                    std::to_string(750 * 2048) + ", sector 750)\n"))
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_GT(ReadFileBytes(m.dir / "d.iso").size(), 750u * 2048) << "the recording happened";
}

// --- the terminal and signals --------------------------------------------------

// The exit status of a child that has closed its output, waiting for its
// end a few seconds at most (a sanitizer's checks at exit take a moment);
// -1 after killing one that does not end.
int ExitStatus(pid_t pid) {
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (waitpid(pid, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            return -1;
        }
        usleep(10'000);
    }
    return status;
}

// Where a run's standard streams are: all on a pseudo-terminal; standard
// input none and the other two one pipe (as "2>&1 | ..."); or standard
// input on a pseudo-terminal and the other two a pipe.
enum class Streams { Terminal, Pipe, TerminalInput };

// One step of a run: once the output shows `seen` (after the step before's),
// `type` is typed on the terminal, `signal` sent, or the terminal or pipe
// closed (`close`: nothing more is read).
struct Step {
    std::string seen;
    std::string type;
    int signal = 0;
    bool close = false;
    std::function<void()> first = nullptr;  // done before the rest of the step
};

// What the run showed and how it ended: `exitCode` for an exit, -1 when a
// signal ended it (`endedBy`).
struct ToolRun {
    std::string screen;
    int exitCode = -1;
    int endedBy = 0;
    size_t stepsDone = 0;
};

ToolRun RunSteps(const Machine& m, const std::vector<std::string>& args, Streams streams, const std::vector<Step>& steps) {
    ToolRun run;
    int master = -1, pipeFds[2] = {-1, -1};
    if (streams != Streams::Terminal && pipe(pipeFds) != 0) ADD_FAILURE() << "no pipe";
    pid_t pid = streams == Streams::Pipe ? fork() : forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        if (streams != Streams::Terminal) {
            dup2(pipeFds[1], 1);
            dup2(pipeFds[1], 2);
            close(pipeFds[0]);
            close(pipeFds[1]);
        }
        if (streams == Streams::Pipe) {
            int null = open("/dev/null", O_RDONLY);
            dup2(null, 0);
        }
        setenv("BOOTDISK_MACHINE", m.file.c_str(), 1);
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        std::vector<char*> argv{const_cast<char*>(kTool.c_str())};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(const_cast<char*>("-a"));
        argv.push_back(const_cast<char*>(kArchive.c_str()));
        argv.push_back(nullptr);
        execv(kTool.c_str(), argv.data());
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    int output = streams == Streams::Terminal ? master : pipeFds[0];
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    size_t from = 0;
    char buffer[4096];
    auto act = [&] {
        while (run.stepsDone < steps.size()) {
            const Step& step = steps[run.stepsDone];
            size_t at = run.screen.find(step.seen, from);
            if (at == std::string::npos) return;
            from = at + step.seen.size();
            if (step.first) step.first();
            if (!step.type.empty()) {
                EXPECT_EQ(write(master, step.type.data(), step.type.size()), static_cast<ssize_t>(step.type.size()));
            }
            if (step.signal) kill(pid, step.signal);
            ++run.stepsDone;
            if (step.close) {
                close(output);
                if (master >= 0 && master != output) close(master);
                output = master = -1;
                return;
            }
        }
    };
    act();
    while (output >= 0 && std::chrono::steady_clock::now() < deadline) {
        pollfd p{output, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t got = read(output, buffer, sizeof buffer);
            if (got <= 0) break;  // the tool has ended
            run.screen.append(buffer, static_cast<size_t>(got));
        }
        act();
    }
    if (output >= 0) close(output);
    if (master >= 0 && master != output) close(master);
    const int status = ExitStatus(pid);
    if (status == -1) ADD_FAILURE() << "the tool did not end:\n" << run.screen;
    if (WIFEXITED(status)) run.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status)) run.endedBy = WTERMSIG(status);
    return run;
}

// write on a terminal, `answer` typed at the question.
ToolRun OnTerminal(const Machine& m, const std::string& args, const std::string& answer) {
    std::vector<std::string> all{"write"};
    if (!args.empty()) all.push_back(args);
    return RunSteps(m, all, Streams::Terminal, {{"[y/N] ", answer}});
}

TEST(ToolWriteOnATerminal, AsksFirstAndRedrawsOneProgressLine) {
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 20\n");
    std::string a = m.Image("a.img", 1);
    // What is overwritten: the data cylinders, not everything.
    const std::string question = "Write the Velk boot floppy to A: (" + a + ", 1.44 MB image file)? Its first " +
                                 std::to_string(ToolFloppy().cylinders) +
                                 " of 80 cylinders are overwritten, the boot sector, FATs and root directory among "
                                 "them: the files on the floppy are lost. [y/N] ";

    ToolRun no = OnTerminal(m, "", "n\n");
    EXPECT_EQ(no.exitCode, 1) << no.screen;
    EXPECT_TRUE(Contains(no.screen, question)) << no.screen;
    EXPECT_TRUE(Contains(no.screen, "not written: the answer was not yes")) << no.screen;
    EXPECT_TRUE(ReadFileBytes(a) == Pattern(kFloppyBytes, 1));

    ToolRun yes = OnTerminal(m, "", "y\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.screen;
    EXPECT_TRUE(Contains(yes.screen, question)) << yes.screen;
    const std::string n = std::to_string(ToolFloppy().cylinders);
    // One line, redrawn in place: cylinder, bar, step and the time left at
    // the drive's pace. The line shows the step the job is in when it is
    // drawn, so which cylinder is seen writing depends on the pace.
    EXPECT_TRUE(std::regex_search(yes.screen, std::regex("\rA: cylinder [0-9]+ \\([0-9]+ of " + n +
                                                         "\\) \\[#*-+\\] writing +")))
        << yes.screen;
    EXPECT_TRUE(std::regex_search(yes.screen, std::regex("\rA: cylinder [0-9]+ \\([0-9]+ of " + n +
                                                         "\\) \\[#+-*\\] reading back +[0-9.]+ s left\x1b\\[K")))
        << yes.screen;
    EXPECT_FALSE(Contains(yes.screen, "written and read back\r\n")) << "no line per cylinder on a terminal";
    EXPECT_TRUE(Contains(yes.screen, "now holds the Velk boot floppy")) << yes.screen;
    ExpectWrittenThrough(a, 1, ToolFloppy().cylinders);
}

// The medium is looked at again after the answer: one changed while the
// question waited is refused as it is now, and left as it is.
TEST(ToolWriteOnATerminal, AMediumChangedDuringTheQuestionIsLookedAtAgain) {
    Machine m("[floppy A]\nimage = a.img\n");
    const std::string a = m.Image("a.img", 1);
    // The question is there; then the image is swapped for one of 100 KB.
    ToolRun run = RunSteps(m, {"write"}, Streams::Terminal,
                           {{"[y/N] ", "", 0, false, [&] { WriteFileBytes(a, Pattern(102'400, 2)); }}, {"", "y\n"}});
    const std::string& screen = run.screen;
    ASSERT_EQ(run.stepsDone, 2u) << screen;
    EXPECT_EQ(run.exitCode, 1) << screen;
    EXPECT_TRUE(Contains(screen, "bootdisk-tool: A: (" + a + ", image file): is an image file of another size (102,400 "
                                 "bytes), not a 1.44 MB one\r\n"))
        << screen;
    EXPECT_TRUE(ReadFileBytes(a) == Pattern(102'400, 2)) << "the new medium changed";
}

// The progress line counts cylinders as every other line does (from 0, and
// its place of N); the time left is the pace of the cylinders done so far,
// so within a cylinder it only counts down.
TEST(ToolWriteOnATerminal, TheProgressLineCountsOneWayAndItsTimeLeftCountsDown) {
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 60\n");
    m.Image("a.img", 1);
    ToolRun run = OnTerminal(m, "", "y\n");
    ASSERT_EQ(run.exitCode, 0) << run.screen;
    const int n = static_cast<int>(ToolFloppy().cylinders);
    const std::regex drawn("\rA: cylinder ([0-9]+) \\(([0-9]+) of ([0-9]+)\\) \\[[#-]+\\] (writing|reading back|flushing) +"
                           "(([0-9]+\\.[0-9]) s left)?\x1b\\[K");
    int lines = 0, lastBlock = -1;
    double lastLeft = -1;
    for (std::sregex_iterator it(run.screen.begin(), run.screen.end(), drawn), end; it != end; ++it, ++lines) {
        const int block = std::stoi((*it)[1]);
        EXPECT_EQ(std::stoi((*it)[2]), block + 1) << (*it)[0];
        EXPECT_EQ(std::stoi((*it)[3]), n) << (*it)[0];
        EXPECT_LT(block, n) << (*it)[0];
        EXPECT_GE(block, lastBlock) << "the cylinders go one way";
        if ((*it)[6].matched) {
            const double left = std::stod((*it)[6]);
            if (block == lastBlock && lastLeft >= 0) {
                EXPECT_LE(left, lastLeft) << "longer within cylinder " << block;
            }
            lastLeft = left;
        }
        if (block != lastBlock) lastLeft = (*it)[6].matched ? std::stod((*it)[6]) : -1;
        lastBlock = block;
    }
    EXPECT_GT(lines, n) << run.screen;
    // The result counts as the lines do.
    EXPECT_TRUE(Contains(run.screen, "now holds the Velk boot floppy: " + std::to_string(n) + " cylinders")) << run.screen;
}

// "y" and "yes" in any case and with spaces around are yes; nothing else is.
TEST(ToolWriteOnATerminal, YesInAnyCaseAndWithSpacesIsYes) {
    struct Case {
        const char* answer;
        bool yes;
    } cases[] = {{"YES\n", true}, {"y \n", true}, {"  Yes\t\n", true}, {"yEs\n", true}, {"Y\n", true},
                 {"yes please\n", false}, {"ye\n", false}, {"\n", false}, {"n\n", false}, {"oui\n", false}};
    for (const Case& c : cases) {
        Machine m("[floppy A]\nimage = a.img\n");
        const std::string a = m.Image("a.img", 1);
        ToolRun run = OnTerminal(m, "", c.answer);
        EXPECT_EQ(run.exitCode, c.yes ? 0 : 1) << c.answer << run.screen;
        EXPECT_EQ(Contains(run.screen, "now holds the Velk boot floppy"), c.yes) << c.answer << run.screen;
        EXPECT_EQ(Contains(run.screen, "not written: the answer was not yes"), !c.yes) << c.answer << run.screen;
        ExpectWrittenThrough(a, 1, c.yes ? ToolFloppy().cylinders : 0);
    }
}

struct StopCase {
    const char* name;
    int signal;
    int exitCode;
    const char* word;
};

class ToolWriteStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ToolWriteStops, AfterTheCylinderBeingWritten) {
    const StopCase& c = GetParam();
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 60\n");
    std::string a = m.Image("a.img", 1);
    ToolRun run = RunSteps(m, {"write", "--yes"}, Streams::Pipe, {{"cylinder 2 (3 of", "", c.signal}});
    const std::string& err = run.screen;
    ASSERT_EQ(run.stepsDone, 1u) << err;
    ASSERT_EQ(run.endedBy, 0) << "ended by the signal itself";
    EXPECT_EQ(run.exitCode, c.exitCode) << err;
    std::smatch match;
    ASSERT_TRUE(std::regex_search(err, match, std::regex(std::string("bootdisk-tool: A: \\(.*\\): stopped by ") +
                                                         c.word + " after cylinder ([0-9]+): cylinders 0 to \\1 of the " +
                                                         std::to_string(ToolFloppy().cylinders) +
                                                         " are written; the floppy is incomplete\n$")))
        << err;
    const size_t last = std::stoul(match[1]);
    EXPECT_GE(last, 2u);
    EXPECT_LT(last + 1, ToolFloppy().cylinders);
    // Whole cylinders: the last one named, and none after it.
    ExpectWrittenThrough(a, 1, last + 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolWriteStops,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, 130, "SIGINT"},
                                           StopCase{"Terminate", SIGTERM, 143, "SIGTERM"},
                                           StopCase{"HangUp", SIGHUP, 129, "SIGHUP"},
                                           StopCase{"BrokenPipe", SIGPIPE, 141, "SIGPIPE"}),
                         [](const auto& info) { return std::string(info.param.name); });


// --- each stop signal at three moments -------------------------------------------

struct SignalCase {
    const char* name;
    int signal;
    const char* word;
};
const SignalCase kSignals[] = {{"Interrupt", SIGINT, "SIGINT"},
                               {"Terminate", SIGTERM, "SIGTERM"},
                               {"HangUp", SIGHUP, "SIGHUP"},
                               {"BrokenPipe", SIGPIPE, "SIGPIPE"}};

std::string SignalCaseName(const ::testing::TestParamInfo<SignalCase>& info) { return info.param.name; }

class ToolWriteSignal : public ::testing::TestWithParam<SignalCase> {};

// Right after "y", before the first cylinder: nothing is written, and the
// line says so.
TEST_P(ToolWriteSignal, BetweenTheAnswerAndTheFirstCylinderWritesNothing) {
    const SignalCase& c = GetParam();
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 60\n");
    const std::string a = m.Image("a.img", 1);
    ToolRun run = RunSteps(m, {"write"}, Streams::Terminal, {{"[y/N] ", "y\n", c.signal}});
    EXPECT_EQ(run.endedBy, 0) << run.screen;
    EXPECT_EQ(run.exitCode, 128 + c.signal) << run.screen;
    EXPECT_TRUE(Contains(run.screen, "bootdisk-tool: A: (" + a + ", 1.44 MB image file): stopped by " + c.word +
                                         ": nothing was written\r\n"))
        << run.screen;
    EXPECT_FALSE(Contains(run.screen, "now holds")) << run.screen;
    ExpectWrittenThrough(a, 1, 0);
}

// As the last cylinder is written: it completes, and so does the floppy.
TEST_P(ToolWriteSignal, DuringTheLastCylinderCompletesTheFloppy) {
    const SignalCase& c = GetParam();
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 100\n");
    const std::string a = m.Image("a.img", 1);
    const size_t n = ToolFloppy().cylinders;
    const std::string beforeLast =
        "cylinder " + std::to_string(n - 2) + " (" + std::to_string(n - 1) + " of " + std::to_string(n) + ")";
    ToolRun run = RunSteps(m, {"write", "--yes"}, Streams::Pipe, {{beforeLast, "", c.signal}});
    EXPECT_EQ(run.stepsDone, 1u) << run.screen;
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    EXPECT_TRUE(Contains(run.screen, "now holds the Velk boot floppy: " + std::to_string(n) + " cylinders")) << run.screen;
    EXPECT_FALSE(Contains(run.screen, "stopped")) << run.screen;
    ExpectWrittenThrough(a, 1, n);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolWriteSignal, ::testing::ValuesIn(kSignals), SignalCaseName);

// The medium holds the composed floppy through some whole cylinder and the
// pattern after it: how many cylinders it holds, or -1 when it is no such
// medium.
int WholeCylinders(const std::string& image, uint32_t seed) {
    const Bytes medium = ReadFileBytes(image), before = Pattern(kFloppyBytes, seed);
    if (medium.size() != kFloppyBytes) return -1;
    size_t k = 0;
    while (k < ToolFloppy().cylinders && Slice(medium, k * kCylinder, (k + 1) * kCylinder) ==
                                             Slice(ToolFloppy().image, k * kCylinder, (k + 1) * kCylinder))
        ++k;
    return Slice(medium, k * kCylinder, kFloppyBytes) == Slice(before, k * kCylinder, kFloppyBytes) ? static_cast<int>(k)
                                                                                                      : -1;
}

// The pipe read by "2>&1 | head -1" closed, and the terminal closed: a stop
// by SIGPIPE or SIGHUP after whole cylinders, not an end mid-cylinder.
TEST(ToolWriteSignal, AClosedPipeOrTerminalStopsAfterWholeCylinders) {
    struct Case {
        Streams streams;
        std::vector<Step> steps;
        int exitCode;
    } cases[] = {
        {Streams::Pipe, {{"cylinder 0 (1 of", "", 0, true}}, 141},
        {Streams::Terminal, {{"[y/N] ", "y\n"}, {"reading back", "", 0, true}}, 129},
    };
    for (const Case& c : cases) {
        Machine m("[floppy A]\nimage = a.img\ncylinder-time = 60\n");
        const std::string a = m.Image("a.img", 1);
        std::vector<std::string> args{"write"};
        if (c.streams == Streams::Pipe) args.push_back("--yes");
        ToolRun run = RunSteps(m, args, c.streams, c.steps);
        EXPECT_EQ(run.stepsDone, c.steps.size()) << run.screen;
        EXPECT_EQ(run.endedBy, 0) << run.screen;
        EXPECT_EQ(run.exitCode, c.exitCode) << run.screen;
        const int written = WholeCylinders(a, 1);
        EXPECT_GE(written, 0) << "a cylinder written in part";
        EXPECT_LT(written, static_cast<int>(ToolFloppy().cylinders)) << "not stopped";
    }
}

// A terminal on standard input but standard error elsewhere: nobody would
// see the question, so it is not asked, and the command ends at once.
TEST(ToolWriteSignal, ATerminalOnStandardInputAloneIsNotAsked) {
    Machine m("[floppy A]\nimage = a.img\n");
    const std::string a = m.Image("a.img", 1);
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = RunSteps(m, {"write"}, Streams::TerminalInput, {});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "waited for an answer";
    EXPECT_EQ(run.exitCode, 1) << run.screen;
    EXPECT_EQ(run.screen, "bootdisk-tool: not asked without a terminal: --yes writes without asking\n");
    ExpectWrittenThrough(a, 1, 0);
}

// --- burn and the stop signals ------------------------------------------------------

// The sample's CD image as bootdisk-tool iso makes it.
const Bytes& ToolCd() {
    static Bytes cd = [] {
        TempDir out;
        EXPECT_EQ(RunShell(kEpoch + " " + Quote(kTool) + " iso -a " + Quote(kArchive) + " -o " + Quote(out / "cd.iso"))
                      .exitCode,
                  0);
        return ReadFileBytes(out / "cd.iso");
    }();
    return cd;
}

class ToolBurnSignal : public ::testing::TestWithParam<SignalCase> {};

// While the recording runs a stop signal is answered with one line, and the
// recording goes on to its end.
TEST_P(ToolBurnSignal, WhileRecordingIsHeldAndAnswered) {
    const SignalCase& c = GetParam();
    // 1.5 MB at 600 KB/s: two and a half seconds.
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\nspeed = 600\n");
    ToolRun run = RunSteps(m, {"burn", "--yes"}, Streams::Pipe, {{"(20%)", "", c.signal}, {"(40%)", "", c.signal}});
    EXPECT_EQ(run.stepsDone, 2u) << run.screen;
    EXPECT_EQ(run.endedBy, 0) << run.screen;
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    const std::regex answer("\nD: the recording cannot be stopped; it ends in about ([0-9]+) s\n");
    std::vector<long> left;
    for (std::sregex_iterator it(run.screen.begin(), run.screen.end(), answer), end; it != end; ++it)
        left.push_back(std::stol((*it)[1]));
    ASSERT_EQ(left.size(), 2u) << "one line for each signal\n" << run.screen;
    EXPECT_GE(left[0], left[1]);
    EXPECT_LE(left[0], 3);
    EXPECT_TRUE(Contains(run.screen, "now holds the Velk boot CD")) << run.screen;
    EXPECT_TRUE(ReadFileBytes(m.dir / "d.iso") == ToolCd()) << "the whole CD recorded";
}

// On a terminal the recording starts after 3 s in which a stop signal stops
// the command with nothing recorded.
TEST_P(ToolBurnSignal, InTheLastChanceRecordsNothing) {
    const SignalCase& c = GetParam();
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\n");
    ToolRun run = RunSteps(m, {"burn"}, Streams::Terminal,
                           {{"[y/N] ", "y\n"}, {"D: the recording starts in 2 s", "", c.signal}});
    EXPECT_EQ(run.stepsDone, 2u) << run.screen;
    EXPECT_EQ(run.endedBy, 0) << run.screen;
    EXPECT_EQ(run.exitCode, 128 + c.signal) << run.screen;
    EXPECT_TRUE(Contains(run.screen, "D: the recording starts in 3 s; Ctrl-C now stops it with nothing recorded"))
        << run.screen;
    EXPECT_TRUE(std::regex_search(run.screen, std::regex("bootdisk-tool: D: \\(.*\\): stopped by " + std::string(c.word) +
                                                         ": nothing was recorded\r\n")))
        << run.screen;
    EXPECT_LE(ReadFileBytes(m.dir / "d.iso").size(), 0u) << "nothing recorded";
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolBurnSignal, ::testing::ValuesIn(kSignals), SignalCaseName);

TEST(ToolBurnSignal, OnATerminalCountsDownThenRecords) {
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\n");
    const auto start = std::chrono::steady_clock::now();
    ToolRun run = RunSteps(m, {"burn"}, Streams::Terminal, {{"[y/N] ", "y\n"}});
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << "the last chance was shorter";
    EXPECT_EQ(run.exitCode, 0) << run.screen;
    for (const char* second : {"3", "2", "1"})
        EXPECT_TRUE(Contains(run.screen, std::string("\rD: the recording starts in ") + second + " s;")) << run.screen;
    EXPECT_TRUE(Contains(run.screen, "now holds the Velk boot CD")) << run.screen;
    EXPECT_TRUE(ReadFileBytes(m.dir / "d.iso") == ToolCd());
    // The question says what is lost, and that the recording cannot be
    // interrupted.
    const std::string target = m.dir / "d.iso", sectors = std::to_string(ToolCd().size() / 2048);
    const std::string asked = "Record the Velk boot CD (" + sectors + " sectors) on D: (" + target +
                              ", BOOTDISK FILE RECORDER)? What is on the target is lost: it records into " + target;
    EXPECT_TRUE(Contains(run.screen, asked + ", which is made. The recording cannot be interrupted once it starts. [y/N] "))
        << run.screen;
    // Ctrl-C at the question: nothing recorded either.
    ToolRun stopped = RunSteps(m, {"burn"}, Streams::Terminal, {{"[y/N] ", "", SIGINT}});
    EXPECT_EQ(stopped.exitCode, 130) << stopped.screen;
    EXPECT_TRUE(Contains(stopped.screen, "stopped by SIGINT: nothing was recorded")) << stopped.screen;
    const std::string bytes = std::regex_replace(std::to_string(ToolCd().size()), std::regex("(\\d)(?=(\\d{3})+$)"), "$1,");
    EXPECT_TRUE(Contains(stopped.screen, asked + ", whose " + bytes + " bytes are replaced. The recording cannot be "
                                                 "interrupted once it starts. [y/N] "))
        << stopped.screen;
    EXPECT_TRUE(ReadFileBytes(m.dir / "d.iso") == ToolCd()) << "kept";
}

// "burn --yes 2>&1 | head -1": the recording goes on to its end; only the
// result line is lost.
TEST(ToolBurnSignal, AClosedPipeDoesNotCutTheRecording) {
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\nspeed = 1000\n");
    ToolRun run = RunSteps(m, {"burn", "--yes"}, Streams::Pipe, {{"(10%)", "", 0, true}});
    EXPECT_EQ(run.endedBy, 0);
    EXPECT_EQ(run.exitCode, 1) << "the result line cannot be written";
    EXPECT_TRUE(ReadFileBytes(m.dir / "d.iso") == ToolCd()) << "the whole CD recorded";
}

}  // namespace
