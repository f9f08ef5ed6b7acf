/*
 * Checks how a text description of a machine, with its drives, recorders, services and clock, is
 * turned into a Machine, and how a bad description is refused. The usual course is to write
 * machine.conf into a temporary folder, load it with LoadMachineFile and look at the filled fields
 * or at the error text. Relative paths in the file are taken from the file's own folder, and
 * messages about its contents name the file and line. Where the program itself must end, or a load
 * could block, the work runs in a child process.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/machine/described/machine_file.h"
#include "tests/support/support.h"

using namespace testing_support;
using namespace platform::machine;

namespace {

// The stream is a temporary and closes at the end of its statement, so the text is on disk before
// the path is returned. A second call in the same folder replaces the file.
std::string Write(const TempDir& dir, const std::string& text) {
    std::ofstream(dir / "machine.conf") << text;
    return dir / "machine.conf";
}

TEST(MachineFile, ReadsEverySectionWithPathsBesideTheFile) {
    TempDir dir;
    // Must exist before loading, since an image in a missing folder is an error.
    std::filesystem::create_directory(dir / "abs");
    // Besides plain values this holds a comment after a header, a drive letter in lower case, an
    // empty letter and a reader without a disc. ABS in capitals is a placeholder; it must occur
    // once, because only its first occurrence is replaced below.
    std::string text = R"(
[windows]            # what GetVersionExA reports
platform = 1
major = 4
minor = 10
build = 2222
codepage = 1250

[floppy A]
image = drive-a.img
media = F3_2Pt88_512 F3_1Pt44_512 F3_720_512
lock = refuse
fail-write-at = 3
[floppy B]
image = ABS/b.img
write-protected = yes
corrupt-write-at = 79
cylinder-time = 400
open = fail

[removable E]
[removable z]

[recorder 0]
letter = D
target = recorder-0.iso
fail-recordings = 1
corrupt-sector = 750
speed = 300
[recorder 1]
letter =
target = r1.iso
disc = not-blank
[reader 0]
disc = disc.iso
[reader 1]

[services]
vwin32 = missing
cdburn = missing
discmaster = open-fails
discmaster2 = missing

[clock]
scale = 0.01
)";
    // A floppy image named by its absolute path.
    text.replace(text.find("ABS"), 3, dir / "abs");
    std::string path = Write(dir, text);
    Machine m;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(path, &m, &error)) << error;
    EXPECT_TRUE(m.described);
    EXPECT_EQ(m.version.platformId, 1u);
    EXPECT_EQ(m.version.major, 4u);
    EXPECT_EQ(m.version.minor, 10u);
    EXPECT_EQ(m.version.build, 2222u);
    EXPECT_EQ(m.version.codePage, 1250u);
    EXPECT_EQ(m.floppy[0].path, dir / "drive-a.img");
    // The media types keep the order in which the file lists them.
    EXPECT_EQ(m.floppy[0].mediaTypes, (std::vector<int>{F3_2Pt88_512, F3_1Pt44_512, F3_720_512}));
    EXPECT_TRUE(m.floppy[0].switches.lockRefused);
    EXPECT_EQ(m.floppy[0].switches.failWriteAt, 3);
    EXPECT_EQ(m.floppy[1].path, dir / "abs/b.img");
    // Drive B names no media and gets the 1.44 MB type alone.
    EXPECT_EQ(m.floppy[1].mediaTypes, std::vector<int>{F3_1Pt44_512});
    EXPECT_TRUE(m.floppy[1].switches.writeProtected);
    // -1 means that no cylinder was given. The highest one accepted is 79, as for drive B below;
    // 80 is refused among the bad files.
    EXPECT_EQ(m.floppy[0].switches.corruptWriteAt, -1);
    EXPECT_EQ(m.floppy[1].switches.corruptWriteAt, 79);
    EXPECT_EQ(m.floppy[0].switches.cylinderTime, 0u);
    EXPECT_EQ(m.floppy[1].switches.cylinderTime, 400u);
    EXPECT_TRUE(m.floppy[1].switches.openFails);
    ASSERT_EQ(m.removable.size(), 2u);
    // Written as z in the file: drive letters are stored in upper case.
    EXPECT_EQ(m.removable[1].letter, 'Z');
    ASSERT_EQ(m.recorders.size(), 2u);
    EXPECT_EQ(m.recorders[0].letter, 'D');
    EXPECT_EQ(m.recorders[0].target, dir / "recorder-0.iso");
    EXPECT_EQ(m.recorders[0].switches.failRecordings, 1);
    EXPECT_EQ(m.recorders[0].switches.corruptSector, 750);
    EXPECT_EQ(m.recorders[0].switches.disc, RecorderDisc::Blank);
    // An empty letter is allowed and stored as 0, a recorder without a drive letter.
    EXPECT_EQ(m.recorders[1].letter, 0);
    EXPECT_EQ(m.recorders[1].switches.disc, RecorderDisc::NotBlank);
    EXPECT_EQ(m.recorders[1].switches.corruptSector, -1);
    ASSERT_EQ(m.readers.size(), 2u);
    EXPECT_EQ(m.readers[0].disc, dir / "disc.iso");
    EXPECT_EQ(m.readers[1].disc, "");
    EXPECT_EQ(m.recorders[0].switches.speed, 300);
    // 0 stands for no speed given. It cannot be confused with a value from the file, since "speed
    // = 0" is refused.
    EXPECT_EQ(m.recorders[1].switches.speed, 0);
    EXPECT_TRUE(m.services.vwin32Missing);
    EXPECT_TRUE(m.services.cdburnMissing);
    // This service has a state between present and missing: it is there, but opening it fails.
    EXPECT_EQ(m.services.discMaster, ServiceState::OpenFails);
    EXPECT_TRUE(m.services.discMaster2Missing);
    EXPECT_DOUBLE_EQ(m.clockScale, 0.01);
}

TEST(MachineFile, DefaultsAreWindows7WithNothingAttached) {
    TempDir dir;
    Machine m;
    std::string error;
    // A file with nothing but a comment is valid; it leaves the defaults in place.
    ASSERT_TRUE(LoadMachineFile(Write(dir, "# nothing\n"), &m, &error)) << error;
    EXPECT_EQ(m.version.platformId, 2u);
    EXPECT_EQ(m.version.major, 6u);
    EXPECT_EQ(m.version.minor, 1u);
    EXPECT_EQ(m.version.codePage, 1252u);
    EXPECT_FALSE(m.floppy[0].present);
    EXPECT_TRUE(m.recorders.empty());
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits.
// `error` is a part of the expected message; most rows include the line number.
struct BadFile {
    const char* name;
    const char* text;
    const char* error;
};
// GoogleTest finds this by argument-dependent lookup and shows the case's name instead of the raw
// bytes of the struct.
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.name; }

class MachineFileError : public ::testing::TestWithParam<BadFile> {};

TEST_P(MachineFileError, NamesTheLine) {
    TempDir dir;
    Machine m;
    std::string error;
    EXPECT_FALSE(LoadMachineFile(Write(dir, GetParam().text), &m, &error));
    // A part is enough, because the message may begin with the temporary folder's path.
    EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MachineFileError,
    ::testing::Values(
        BadFile{"UnknownKey", "[windows]\nplatform = 2\ncolour = blue\n", "machine.conf:3: unknown key 'colour'"},
        BadFile{"UnknownSection", "[printer]\n", "machine.conf:1: unknown section"},
        BadFile{"KeyOutsideSection", "image = a.img\n", "machine.conf:1: 'image' outside a section"},
        BadFile{"UnknownMedia", "[floppy A]\nimage = a\nmedia = F3_1Pt44_512 Floppy9000\n", ":3: unknown media type 'Floppy9000'"},
        BadFile{"RecorderOutOfOrder", "[recorder 1]\ntarget = x\n", ":1: recorders are numbered"},
        BadFile{"BadLetter", "[removable A]\n", ":1: a removable drive letter"},
        BadFile{"BadNumber", "[floppy A]\nimage = a\nfail-write-at = x\n", ":3: bad value 'x'"},
        BadFile{"ReaderOutOfOrder", "[reader 1]\n", ":1: CD readers are numbered"},
        BadFile{"UnknownDisc", "[recorder 0]\ntarget = x\ndisc = scratched\n", ":3: bad value 'scratched'"},
        BadFile{"CylinderBeyondTheFloppy", "[floppy A]\nimage = a\ncorrupt-write-at = 80\n", ":3: bad value '80'"},
        BadFile{"UnknownCodePage", "[windows]\ncodepage = 4711\n", ":2: code page 4711 is not known here"},
        BadFile{"CodePageZero", "[windows]\ncodepage = 0\n", ":2: code page 0 is not known here"},
        BadFile{"FloppyWithoutImage", "[floppy B]\nmedia = F3_1Pt44_512\n", "machine.conf:1: [floppy B] needs an image"},
        BadFile{"RecorderWithoutTarget", "[recorder 0]\nletter = D\n", "machine.conf:1: [recorder 0] needs a target"},
        BadFile{"RecorderSpeedZero", "[recorder 0]\ntarget = x\nspeed = 0\n", ":3: bad value '0' for speed"},
        BadFile{"ScaleInfinite", "[clock]\nscale = inf\n", ":2: bad value 'inf' for scale"},
        BadFile{"ScaleBeyondAnyWait", "[clock]\nscale = 1e999\n", ":2: bad value '1e999' for scale"},
        BadFile{"NoEquals", "[windows]\nplatform 2\n", ":2: expected 'key = value'"},
        BadFile{"FailWriteBeyondTheFloppy", "[floppy A]\nimage = a\nfail-write-at = 80\n", ":3: bad value '80'"},
        BadFile{"FailReadBeyondTheFloppy", "[floppy A]\nimage = a\nfail-read-at = 80\n", ":3: bad value '80'"},
        BadFile{"FlushNeitherFailNorOk", "[floppy A]\nimage = a\nflush = maybe\n", ":3: bad value 'maybe' for flush"},
        BadFile{"NoMedia", "[floppy A]\nimage = a\nmedia =\n", "machine.conf:3: bad value '' for media"},
        BadFile{"KeyTwice", "[floppy A]\nimage = a\nlock = refuse\n\nlock = allow\n",
                "machine.conf:5: 'lock' is given twice in [floppy A] (first at line 3)"},
        BadFile{"KeyTwiceInTwoHeaders", "[windows]\nmajor = 5\n[clock]\n[windows]\nmajor = 6\n",
                "machine.conf:5: 'major' is given twice in [windows] (first at line 2)"},
        BadFile{"FloppyTwice", "[floppy A]\nimage = a\n[floppy A]\nimage = b\n", "machine.conf:3: drive A: is described twice"},
        BadFile{"RemovableTwice", "[removable E]\n[removable F]\n[removable e]\n",
                "machine.conf:3: drive E: is described twice (first at line 1)"},
        BadFile{"RecorderTwice", "[recorder 0]\ntarget = x\n[recorder 0]\ntarget = y\n",
                "machine.conf:3: [recorder 0] is described twice (first at line 1)"},
        BadFile{"ImageInAMissingFolder", "[floppy A]\nimage = nowhere/a.img\n",
                "machine.conf:2: the folder of '"}),
    [](const auto& info) { return std::string(info.param.name); });

// A FIFO would hang the first open; a folder is no medium either. Both end
// the program as any other bad value does: the file and line, exit code 2.
TEST(MachineFile, AFloppyImageThatIsNeitherAFileNorABlockDeviceNamesItsLine) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    for (const char* image : {"fifo", "folder"}) {
        SCOPED_TRACE(image);
        Machine m;
        std::string error;
        EXPECT_FALSE(LoadMachineFile(Write(dir, std::string("[windows]\nplatform = 1\n[floppy A]\nimage = ") + image +
                                                    "\n"),
                                     &m, &error));
        EXPECT_NE(error.find("machine.conf:4: '" + dir / image + "' is neither a file nor a block device"),
                  std::string::npos)
            << error;
    }
    std::string path = Write(dir, "[floppy B]\nimage = fifo\n");
    // The statement runs in a child process, so neither the variable nor the exit reaches the
    // other tests. TheMachine must end the child itself: if it returned, the test would fail. The
    // message is matched as a pattern against the child's standard error.
    EXPECT_EXIT(
        {
            ::setenv("BOOTDISK_MACHINE", path.c_str(), 1);
            (void)TheMachine();
        },
        ::testing::ExitedWithCode(2), "machine.conf:2: .* is neither a file nor a block device");
}

// A symlink is followed once, when the file is read: the drive keeps the
// real path and what it named then.
TEST(MachineFile, AnImageSymlinkIsResolvedWhenTheFileIsRead) {
    TempDir dir;
    WriteFileBytes(dir / "real.img", Repeat(0, 512));
    // The first argument is what the link points to, the second the link itself.
    std::filesystem::create_symlink(dir / "real.img", dir / "link.img");
    Machine m;
    std::string error;
    ASSERT_TRUE(LoadMachineFile(Write(dir, "[floppy A]\nimage = link.img\n[floppy B]\nimage = new.img\n"), &m,
                                &error))
        << error;
    // Compared with the canonical path, because the temporary folder may itself be reached through
    // a link.
    EXPECT_EQ(m.floppy[0].path, std::filesystem::canonical(dir / "real.img").string());
    // A file that exists at loading has its identity recorded. For new.img, which does not exist
    // yet, there is nothing to record, and that is not an error.
    EXPECT_TRUE(m.floppy[0].identity.known);
    EXPECT_EQ(m.floppy[1].path, dir / "new.img");  // made at its first use
    EXPECT_FALSE(m.floppy[1].identity.known);
}

// What a machine file's paths name is looked at once, without blocking: a
// dangling image link, a recorder target that is no file or disk, and a
// machine file that is a folder or a FIFO are errors.
TEST(MachineFile, PathsThatNameNoFileAreErrors) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "folder");
    // gone.img is never made, so the link points at nothing. Unlike a plain missing image, which
    // may be created later, this is refused.
    std::filesystem::create_symlink(dir / "gone.img", dir / "dangling.img");
    struct Case {
        std::string text, error;
    };
    const Case cases[] = {
        {"[floppy A]\nimage = dangling.img\n",
         "machine.conf:2: '" + dir / "dangling.img" + "' is a link to '" + dir / "gone.img" + "', which does not exist"},
        {"[recorder 0]\nletter = D\ntarget = fifo\n",
         "machine.conf:3: '" + dir / "fifo" + "' is a FIFO; a recorder records into a file or a block device"},
        {"[recorder 0]\ntarget = folder\n",
         "machine.conf:2: '" + dir / "folder" + "' is a folder; a recorder records into a file or a block device"},
        {"[recorder 0]\ntarget = /dev/null\n",
         "machine.conf:2: '/dev/null' is a character device; a recorder records into a file or a block device"},
    };
    for (const Case& c : cases) {
        Machine m;
        std::string error;
        EXPECT_FALSE(LoadMachineFile(Write(dir, c.text), &m, &error)) << c.text;
        // The whole message is compared here. The cases start at "machine.conf", and the folder is
        // put in front at this point.
        EXPECT_EQ(error, dir / c.error) << c.text;
    }
    // In a child with an alarm: a machine file that blocks fails in seconds.
    for (const char* file : {"fifo", "folder"}) {
        // The alarm ends a blocked child by signal, which is not exit code 3, so the test fails
        // instead of hanging. Code 3 means the load was refused, 0 that it was accepted. The child
        // prints the error because EXPECT_EXIT reads its standard error. The second letter tells
        // fifo from folder, and the message has no line number, as it concerns the machine file
        // itself.
        EXPECT_EXIT(
            {
                ::alarm(5);
                Machine m;
                std::string error;
                bool loaded = LoadMachineFile(dir / file, &m, &error);
                std::fprintf(stderr, "%s\n", error.c_str());
                _exit(loaded ? 0 : 3);
            },
            ::testing::ExitedWithCode(3), std::string("/") + file + ": is a " + (file[1] == 'i' ? "FIFO" : "folder"))
            << file;
    }
}

TEST(MachineFile, MissingFileIsAnError) {
    Machine m;
    std::string error;
    EXPECT_FALSE(LoadMachineFile("/nonexistent/machine.conf", &m, &error));
    EXPECT_NE(error.find("cannot open"), std::string::npos);
}

}  // namespace
