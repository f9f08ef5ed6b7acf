// A read error (EIO) in the middle of an input the tool reads: a manifest, a
// file it names, a machine file, an archive. Each is "cannot read" and an
// exit that says so; the bytes before the error are never taken as the whole
// file, even where they would make a whole one.
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

struct Case {
    const char* name;
    const char* failing;  // the file whose reads fail
    const char* at;       // a byte number, "entry N" (its second byte), or a text (at its first byte)
    const char* command;  // after bootdisk-tool, run in the folder
    int exitCode;
    const char* said;     // on standard error
    const char* output;   // a file the command must not leave, or null
};

const char kManifest[] =
    "10002 payload < base.img\n10003 payload = map\n10000 text = readme\n5000 text = a.txt\n5100 payload = hello\n";
const char kMachine[] = "[windows]\nplatform = 2\nmajor = 5\nminor = 1\n[floppy A]\nimage = a.img\n";

// The bytes before each point are a whole manifest or machine file by
// themselves: only the error tells them from the file.
const Case kCases[] = {
    {"Manifest", "m.manifest", "5000 text", "pack m.manifest -o out.dat", 1,
     "bootdisk-tool: m.manifest: cannot read (Input/output error)\n", "out.dat"},
    {"FileTheManifestNames", "base.img", "30000", "pack m.manifest -o out.dat", 1,
     "cannot read 'base.img': cannot read (Input/output error)", "out.dat"},
    {"MachineFile", "machine.conf", "[floppy A]", "drives", 2, "machine.conf: cannot read (Input/output error)",
     nullptr},
    {"ArchiveForTheFloppy", "install.dat", "200000", "floppy -a install.dat -o out.img", 1, "cannot read", "out.img"},
    {"ArchiveForTheCd", "install.dat", "entry 5103", "iso -a install.dat -o out.iso", 1, "cannot be read",
     "out.iso"},
    {"ArchiveEntry", "install.dat", "200000", "get install.dat 10002 > out.bin", 1, "cannot read entry 10002",
     nullptr},
};

class ReadError : public ::testing::TestWithParam<Case> {
protected:
    TempDir dir;
};

TEST_P(ReadError, IsCannotReadNeverAShorterFile) {
    const Case& c = GetParam();
    const std::string tool = Quote(BOOTDISK_TOOL);
    ASSERT_EQ(RunShell("cd " + Quote(dir.path()) + " && cp " + Quote(SAMPLE_ARCHIVE) + " install.dat && " + tool +
                       " get install.dat 10002 > base.img").exitCode,
              0);
    WriteFileBytes(dir / "m.manifest", Bytes(std::begin(kManifest), std::end(kManifest) - 1));
    WriteFileBytes(dir / "machine.conf", Bytes(std::begin(kMachine), std::end(kMachine) - 1));
    WriteFileBytes(dir / "a.img", Bytes(1474560, 0));

    // Without the fault the command does its work.
    const std::string env = "BOOTDISK_MACHINE=machine.conf ";
    CommandResult clean = RunShell("cd " + Quote(dir.path()) + " && " + env + tool + " " + c.command);
    ASSERT_EQ(clean.exitCode, 0) << clean.err;
    if (c.output) std::remove((dir / c.output).c_str());

    std::string at = c.at;
    if (at.rfind("entry ", 0) == 0) {
        CommandResult listed = RunShell(tool + " list " + Quote(dir / c.failing) + " | awk '$1 == " + at.substr(6) +
                                        " { print $4 + 1 }'");
        ASSERT_FALSE(listed.out.empty()) << "no " << at;
        at = listed.out.substr(0, listed.out.find('\n'));
    } else if (at.find_first_not_of("0123456789") != std::string::npos) {
        const Bytes bytes = ReadFileBytes(dir / c.failing);
        const std::string text(bytes.begin(), bytes.end());
        ASSERT_NE(text.find(at), std::string::npos);
        at = std::to_string(text.find(at));
    }
    struct stat st;
    ASSERT_EQ(::stat((dir / c.failing).c_str(), &st), 0);
    ASSERT_LT(std::stoll(at), st.st_size) << "the error lies inside the file";
    // An AddressSanitizer build lets the preloaded library come first.
    CommandResult r = RunShell("cd " + Quote(dir.path()) + " && " + env + "ASAN_OPTIONS=verify_asan_link_order=0 " +
                               "LD_PRELOAD=" + Quote(READ_FAULT) + " BOOTDISK_EIO_FILE=" + c.failing +
                               " BOOTDISK_EIO_AT=" + at + " " + tool + " " + c.command);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.err;
    EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
    if (c.output) {
        EXPECT_FALSE(std::filesystem::exists(dir / c.output)) << c.output << " was left";
    }
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadError, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
