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
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

const std::string kTool = BOOTDISK_TOOL;
const std::string kArchive = SAMPLE_ARCHIVE;
constexpr size_t kFloppyBytes = 1'474'560;
// 2 heads of 18 sectors of 512 bytes; 80 cylinders make kFloppyBytes. Dividing a byte offset by
// this gives its cylinder: byte 55,396 lies in cylinder 3.
constexpr size_t kCylinder = 18'432;
// A fixed time for the file stamps, so separate runs of the tool compose the same bytes and their
// results can be compared whole.
const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A described machine in a folder of its own, its floppy images filled with
// a pattern.
struct Machine {
    // Declared before file, whose initialiser needs the path. Image names in the description are
    // relative, and the tests place the images here.
    TempDir dir;
    std::string file;
    explicit Machine(const std::string& text) : file(dir / "machine.conf") {
        WriteFileBytes(file, Bytes(text.begin(), text.end()));
    }
    // The seed must be given again to whatever later checks the medium, since Pattern rebuilds the
    // old contents from it and no copy is kept.
    std::string Image(const std::string& name, uint32_t seed) {
        WriteFileBytes(dir / name, Pattern(kFloppyBytes, seed));
        return dir / name;
    }
    // The arguments go into the shell line as they are, so callers quote paths in them. Standard
    // input is /dev/null, which leaves the tool no terminal to ask on: a write or burn without
    // --yes is refused.
    CommandResult Tool(const std::string& args, const std::string& env = "") const {
        return RunShell(env + " " + kEpoch + " BOOTDISK_MACHINE=" + Quote(file) + " " + Quote(kTool) + " " + args +
                        " -a " + Quote(kArchive) + " </dev/null");
    }
};

// The tool's own floppy of the sample archive, and its data cylinders.
struct Composed {
    Bytes image;
    // Stays 0 when the tool's output has no cylinder line; the write test asserts more than 1
    // before relying on it.
    size_t cylinders = 0;
};
const Composed& ToolFloppy() {
    // Composed on the first call and shared by the tests of this process. The expectation inside
    // therefore reports a failed run in the first test that asks.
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

// Half open: from is included, to is not, and equal ends give an empty result. Both must lie
// within b, as the iterators are not checked.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
    return Bytes(b.begin() + static_cast<long>(from), b.begin() + static_cast<long>(to));
}

// The medium holds the composed floppy through cylinder `upTo` (exclusive)
// and the pattern after it.
void ExpectWrittenThrough(const std::string& image, uint32_t seed, size_t upTo) {
    Bytes medium = ReadFileBytes(image), before = Pattern(kFloppyBytes, seed);
    // The size is settled first because the slices below reach to the end of the floppy: with upTo
    // = 3 they part at byte 55,296. The assertion leaves this helper only; the calling test goes
    // on.
    ASSERT_EQ(medium.size(), kFloppyBytes);
    EXPECT_TRUE(Slice(medium, 0, upTo * kCylinder) == Slice(ToolFloppy().image, 0, upTo * kCylinder))
        << "the composed cylinders 0 to " << upTo;
    EXPECT_TRUE(Slice(medium, upTo * kCylinder, kFloppyBytes) == Slice(before, upTo * kCylinder, kFloppyBytes))
        << "the cylinders from " << upTo << " on keep what they held";
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline takes off the newline and a final one opens no further line, so "a\nb\n" gives two
    // entries and empty text none.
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

    // A takes no 1.44 MB medium and is missing from the expected listing, while B qualifies by its
    // second media type. The order is floppies, removable drives, recorders, not the order of
    // letters: B, E, D.
    Machine full("[floppy A]\nimage = a.img\nmedia = F3_720_512\n[floppy B]\nimage = b.img\n"
                 "media = F3_2Pt88_512 F3_1Pt44_512\nwrite-protected = yes\n[removable E]\n"
                 "[recorder 0]\nletter = D\ntarget = cd.iso\n");
    CommandResult r = full.Tool("drives");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The device column is as wide as its longest entry. cd.iso is one character longer than b.img
    // in the same folder, so B gets one blank of padding and E, with no device, a full column of
    // blanks.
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

    // Finding no drive is a valid answer here, with exit code 0 and a line each for floppies and
    // recorders; write turns the same state into a failure.
    Machine empty("[windows]\nplatform = 2\n");
    CommandResult none = empty.Tool("drives");
    EXPECT_EQ(none.exitCode, 0) << none.err;
    EXPECT_TRUE(Contains(none.out, "no floppy drive found\n")) << none.out;
    EXPECT_TRUE(Contains(none.out, "no CD recorder found\n")) << none.out;
}

// --- write: refusals ----------------------------------------------------------

struct Refusal {
    const char* name;
    const char* machine;  // floppy A (image a.img, pattern 1) comes first unless it says otherwise
    const char* args;     // after "write"; PATH stands for a file of the folder that is no drive
    int exitCode;
    const char* error;    // a regular expression the error line matches
};

class ToolWriteRefuses : public ::testing::TestWithParam<Refusal> {};

TEST_P(ToolWriteRefuses, WithOneLineAndTheMediumAsItWas) {
    const Refusal& c = GetParam();
    Machine m(c.machine);
    // Both images are made even where the machine describes one drive or none, and the three files
    // have different seeds: a write to the wrong file, or a copy of one over another, shows up
    // below.
    std::string a = m.Image("a.img", 1), b = m.Image("b.img", 2);
    WriteFileBytes(m.dir / "other.img", Pattern(kFloppyBytes, 3));
    std::string args = std::regex_replace(std::string(c.args), std::regex("PATH"), Quote(m.dir / "other.img"));
    CommandResult r = m.Tool("write " + args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    // Asserted because the next check reads lines[0]. That check matches the whole line, so an
    // expression has to describe the end of the message too or finish with .*
    ASSERT_EQ(lines.size(), 1u) << r.err;
    EXPECT_TRUE(std::regex_match(lines[0], std::regex("bootdisk-tool: " + std::string(c.error)))) << lines[0];
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(ReadFileBytes(a) == Pattern(kFloppyBytes, 1)) << "a.img changed";
    EXPECT_TRUE(ReadFileBytes(b) == Pattern(kFloppyBytes, 2)) << "b.img changed";
    EXPECT_TRUE(ReadFileBytes(m.dir / "other.img") == Pattern(kFloppyBytes, 3)) << "other.img changed";
}

// With a single floppy drive the name may be left out, as InUse does; with two that is an error
// listing both. Windows9x describes no floppy, yet expects the message about the platform: that
// check comes before the search for drives.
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
        Refusal{"CharacterDevice", "[floppy A]\nimage = a.img\n", "/dev/null --yes", 1,
                "/dev/null is no block device, not a floppy drive .*"},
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
        Refusal{"UnknownOption", "[floppy A]\nimage = a.img\n", "--force", 1,
                "usage: bootdisk-tool write \\[-a install.dat\\] \\[DRIVE\\] \\[--yes\\] \\[--format\\] \\[--no-ask-password\\]"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write: failures during the job --------------------------------------------

struct JobFailure {
    const char* name;
    const char* fault;
    // As a count it is also the number of the first cylinder not compared: 3 stands for cylinders
    // 0 to 2.
    size_t written;     // cylinders the medium holds afterwards, of the composed floppy
    const char* error;
};

class ToolWriteFails : public ::testing::TestWithParam<JobFailure> {};

TEST_P(ToolWriteFails, NamingTheCylinderAndTheReason) {
    const JobFailure& c = GetParam();
    Machine m("[floppy A]\nimage = a.img\n" + std::string(c.fault) + "\n");
    std::string a = m.Image("a.img", 1);
    CommandResult r = m.Tool("write --yes");
    EXPECT_EQ(r.exitCode, 1) << r.err;
    std::vector<std::string> lines = Lines(r.err);
    // Progress lines of the cylinders already done may come before the error, so only the last
    // line is judged.
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(std::regex_match(lines.back(), std::regex("bootdisk-tool: A: \\(.*\\): " + std::string(c.error))))
        << lines.back();
    EXPECT_EQ(r.out, "");
    Bytes medium = ReadFileBytes(a);
    // What the failing cylinder holds is left open, as a read-back error means it was written, but
    // differently. With written = 0 both slices are empty and the check passes.
    EXPECT_TRUE(Slice(medium, 0, c.written * kCylinder) == Slice(ToolFloppy().image, 0, c.written * kCylinder));
}

// The fault number is the cylinder that fails, so a fault at 2 reports cylinders 0 to 1 as
// written. At 0 nothing was, and the message leaves that clause out. A corrupted write is noticed
// by reading back, with its own wording.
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
                   "floppy is incomplete"}),
    [](const auto& info) { return std::string(info.param.name); });

// --- write and verify ----------------------------------------------------------

TEST(ToolWrite, WritesTheToolsFloppyByLetterOrPathWithALinePerCylinderThenVerifies) {
    REQUIRE_PROGRAM("fsck.fat");
    const size_t n = ToolFloppy().cylinders;
    ASSERT_GT(n, 1u);
    // The letter is given in lower case while the messages show A:. IMAGE stands for the path,
    // which exists only once the machine is made.
    for (const char* drive : {"a:", "IMAGE"}) {
        Machine m("[floppy A]\nimage = a.img\n");
        std::string a = m.Image("a.img", 1);
        CommandResult r = m.Tool(std::string("write ") + (drive == std::string("IMAGE") ? Quote(a) : drive) + " --yes");
        ASSERT_EQ(r.exitCode, 0) << r.err;
        std::vector<std::string> lines = Lines(r.err);
        // Standard error is no terminal here, so progress comes as one finished line per cylinder:
        // with n = 30, k = 0 gives "cylinder 0 (1 of 30)".
        ASSERT_EQ(lines.size(), n) << r.err;
        for (size_t k = 0; k < n; ++k)
            EXPECT_EQ(lines[k], "A: cylinder " + std::to_string(k) + " (" + std::to_string(k + 1) + " of " +
                                    std::to_string(n) + ") written and read back");
        EXPECT_TRUE(std::regex_match(r.out, std::regex("A: \\(" + a + ", 1.44 MB image file\\) now holds the Velk "
                                                       "boot floppy: " + std::to_string(n) +
                                                       " cylinders written and read back in [0-9.]+ s\n")))
            << r.out;
        ExpectWrittenThrough(a, 1, n);
        // -n checks without changing the image. It has to pass although the cylinders past the
        // data still hold the pattern.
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
    // Cylinder 3 covers bytes 55,296 to 73,727, so this is byte 55,396, and the message must give
    // that offset from the start of the disk, not from the cylinder.
    const size_t at = 3 * kCylinder + 100;
    medium[at] ^= 0x01;
    // A second difference further on, which the message must not mention: the comparison reports
    // the first.
    medium[5 * kCylinder] ^= 0x01;
    WriteFileBytes(a, medium);
    CommandResult bad = m.Tool("verify A:");
    EXPECT_EQ(bad.exitCode, 1);
    EXPECT_EQ(bad.out, "");
    EXPECT_EQ(bad.err, "bootdisk-tool: A: (" + a + ", 1.44 MB image file): cylinder 3 differs from the composed "
                       "floppy (first at byte " + std::to_string(at) + ")\n");
    // A blank medium: cylinder 0.
    WriteFileBytes(a, Bytes(kFloppyBytes, 0));
    EXPECT_TRUE(Contains(m.Tool("verify").err, "cylinder 0 differs"));
}

// --- burn ----------------------------------------------------------------------

TEST(ToolBurn, RecordsTheToolsCdOnADescribedRecorderAndReadsItBack) {
    Machine m("[recorder 0]\nletter = D\ntarget = d.iso\n[recorder 1]\nletter = E\ntarget = e.iso\n");
    TempDir out;
    // The reference image comes from the iso command with the same archive and time, so a
    // recording can be compared byte for byte.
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
    // The recorder is named by letter, then by the file it records into. The second round finds
    // e.iso already there and has to succeed all the same.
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
        {"[recorder 0]\nletter = D\ntarget = d.iso\n", "C: --yes", "C: is no CD recorder of this machine .*"},
        {"[recorder 0]\nletter = D\ntarget = d.iso\n", "", "not asked without a terminal: --yes writes without asking"},
        {"[windows]\nmajor = 4\nminor = 0\nbuild = 1381\n[recorder 0]\nletter = D\ntarget = d.iso\n", "--yes",
         "the machine records CDs on Windows NT 5 or later only"},
    };
    for (const Case& c : cases) {
        Machine m(c.machine);
        CommandResult r = m.Tool(std::string("burn ") + c.args);
        EXPECT_EQ(r.exitCode, 1) << c.args << r.err;
        // A dot matches no newline in these expressions, so a second error line would make the
        // match fail even after .*
        EXPECT_TRUE(std::regex_match(r.err, std::regex("bootdisk-tool: " + std::string(c.error) + "\n"))) << r.err;
        EXPECT_EQ(r.out, "");
        // A file that was not made reads as empty, so this holds both for no file and for an empty
        // one.
        EXPECT_LE(ReadFileBytes(m.dir / "d.iso").size(), 0u) << "nothing recorded";
    }
}

// --- the terminal and signals --------------------------------------------------

// The exit status of a child that has closed its output, waiting for its
// end a few seconds at most (a sanitizer's checks at exit take a moment);
// -1 after killing one that does not end.
int ExitStatus(pid_t pid) {
    // The raw wait status is returned, to be taken apart with WIFEXITED and WEXITSTATUS; an exit
    // code of 130 appears as 33280.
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

// The tool on a pseudo-terminal (standard input, output and error), with
// `answer` typed once the question is there; what the terminal showed and
// the exit code.
struct TerminalRun {
    std::string screen;
    int exitCode = -1;
};
TerminalRun OnTerminal(const Machine& m, const std::string& args, const std::string& answer) {
    TerminalRun run;
    int master = -1;
    // The child gets the new terminal as all three standard streams and as its controlling
    // terminal; the parent holds the other end in master, where it types the answer and reads the
    // screen.
    pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
        setenv("BOOTDISK_MACHINE", m.file.c_str(), 1);
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        // No shell splits args, so it can carry one argument. An empty one puts a null pointer in
        // its place, which ends the list early.
        execl(kTool.c_str(), kTool.c_str(), "write", "-a", kArchive.c_str(), args.empty() ? nullptr : args.c_str(),
              static_cast<char*>(nullptr));
        _exit(127);
    }
    EXPECT_GT(pid, 0);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    bool answered = answer.empty();
    char buffer[4096];
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            ssize_t got = read(master, buffer, sizeof buffer);
            // On Linux reading the master fails once the tool's side of the terminal is closed, so
            // an error here is the normal end as much as 0 is.
            if (got <= 0) break;  // the tool has ended
            run.screen.append(buffer, static_cast<size_t>(got));
        }
        // Searched in all the output so far because the question may arrive in pieces over several
        // reads. The flag keeps the answer from being typed again while the question stays in
        // screen.
        if (!answered && Contains(run.screen, "[y/N] ")) {
            EXPECT_EQ(write(master, answer.data(), answer.size()), static_cast<ssize_t>(answer.size()));
            answered = true;
        }
    }
    close(master);
    const int status = ExitStatus(pid);
    if (status == -1) ADD_FAILURE() << "the tool did not end:\n" << run.screen;
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

TEST(ToolWriteOnATerminal, AsksFirstAndRedrawsOneProgressLine) {
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 20\n");
    std::string a = m.Image("a.img", 1);
    const std::string question = "Write the Velk boot floppy to A: (" + a +
                                 ", 1.44 MB image file)? Everything on the floppy is lost. [y/N] ";

    TerminalRun no = OnTerminal(m, "", "n\n");
    EXPECT_EQ(no.exitCode, 1) << no.screen;
    EXPECT_TRUE(Contains(no.screen, question)) << no.screen;
    EXPECT_TRUE(Contains(no.screen, "not written: the answer was not yes")) << no.screen;
    EXPECT_TRUE(ReadFileBytes(a) == Pattern(kFloppyBytes, 1));

    TerminalRun yes = OnTerminal(m, "", "y\n");
    EXPECT_EQ(yes.exitCode, 0) << yes.screen;
    EXPECT_TRUE(Contains(yes.screen, question)) << yes.screen;
    const std::string n = std::to_string(ToolFloppy().cylinders);
    // One line, redrawn in place: cylinder, bar, step and the time left at
    // the drive's pace. The line shows the step the job is in when it is
    // drawn, so which cylinder is seen writing depends on the pace.
    EXPECT_TRUE(std::regex_search(yes.screen, std::regex("\rA: cylinder [0-9]+ of " + n + " \\[#*-+\\] writing +")))
        << yes.screen;
    // \x1b[K erases from the cursor to the end of the line, so a shorter text leaves nothing of a
    // longer one. The bar must show at least one # in this step, and the time left is expected
    // here too.
    EXPECT_TRUE(std::regex_search(yes.screen, std::regex("\rA: cylinder [0-9]+ of " + n +
                                                         " \\[#+-*\\] reading back +[0-9.]+ s left\x1b\\[K")))
        << yes.screen;
    EXPECT_FALSE(Contains(yes.screen, "written and read back\r\n")) << "no line per cylinder on a terminal";
    EXPECT_TRUE(Contains(yes.screen, "now holds the Velk boot floppy")) << yes.screen;
    ExpectWrittenThrough(a, 1, ToolFloppy().cylinders);
}

struct StopCase {
    const char* name;
    int signal;
    // 128 plus the signal's number, 2 for SIGINT and 15 for SIGTERM, but returned by the tool
    // itself as an ordinary exit.
    int exitCode;
    const char* word;
};

class ToolWriteStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(ToolWriteStops, AfterTheCylinderBeingWritten) {
    const StopCase& c = GetParam();
    // The pace leaves time for the signal to arrive while cylinders are still to be written; a
    // fast drive could finish first.
    Machine m("[floppy A]\nimage = a.img\ncylinder-time = 60\n");
    std::string a = m.Image("a.img", 1);
    int errPipe[2];
    ASSERT_EQ(pipe(errPipe), 0);
    pid_t pid = fork();
    if (pid == 0) {
        // Standard error alone goes into the pipe; as that is no terminal, progress comes in lines
        // the parent can look for.
        dup2(errPipe[1], 2);
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        setenv("BOOTDISK_MACHINE", m.file.c_str(), 1);
        setenv("SOURCE_DATE_EPOCH", "1700000000", 1);
        execl(kTool.c_str(), kTool.c_str(), "write", "-a", kArchive.c_str(), "--yes", static_cast<char*>(nullptr));
        _exit(127);
    }
    // While the parent holds a write end itself, read would not report the end of the output.
    close(errPipe[1]);
    std::string err;
    char buffer[4096];
    bool sent = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        pollfd p{errPipe[0], POLLIN, 0};
        if (poll(&p, 1, 100) <= 0) continue;
        ssize_t got = read(errPipe[0], buffer, sizeof buffer);
        if (got <= 0) break;
        err.append(buffer, static_cast<size_t>(got));
        // This text belongs to the third cylinder's finished line, so cylinders 0 to 2 are on the
        // medium when the signal goes out.
        if (!sent && Contains(err, "cylinder 2 (3 of")) {
            kill(pid, c.signal);
            sent = true;
        }
    }
    close(errPipe[0]);
    const int status = ExitStatus(pid);
    if (status == -1) FAIL() << "the tool did not end:\n" << err;
    ASSERT_TRUE(sent) << err;
    ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself";
    EXPECT_EQ(WEXITSTATUS(status), c.exitCode) << err;
    std::smatch match;
    // \1 repeats the captured number: the cylinder it stopped after must be the last of the range.
    // The $ makes this the final line of the output.
    ASSERT_TRUE(std::regex_search(err, match, std::regex(std::string("bootdisk-tool: A: \\(.*\\): stopped by ") +
                                                         c.word + " after cylinder ([0-9]+): cylinders 0 to \\1 of the " +
                                                         std::to_string(ToolFloppy().cylinders) +
                                                         " are written; the floppy is incomplete\n$")))
        << err;
    const size_t last = std::stoul(match[1]);
    EXPECT_GE(last, 2u);
    // The job must have stopped short of its end: with 30 cylinders, last may be 28 at most.
    // Otherwise the signal came too late and the test would prove nothing about stopping.
    EXPECT_LT(last + 1, ToolFloppy().cylinders);
    // Whole cylinders: the last one named, and none after it.
    ExpectWrittenThrough(a, 1, last + 1);
}

INSTANTIATE_TEST_SUITE_P(Signals, ToolWriteStops,
                         ::testing::Values(StopCase{"Interrupt", SIGINT, 130, "SIGINT"},
                                           StopCase{"Terminate", SIGTERM, 143, "SIGTERM"}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
