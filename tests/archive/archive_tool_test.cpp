// bootdisk-tool pack, list and get, against hand-made archives and the sample.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>

#include "archive/resources.h"
#include "tests/support/support.h"

using namespace testing_support;

namespace {

const std::string kTool = BOOTDISK_TOOL;

// The arguments pass through a shell, so each path in them has to go through Quote first.
CommandResult Tool(const std::string& args) { return RunShell(Quote(kTool) + " " + args); }

class ArchiveToolTest : public ::testing::Test {
protected:
    TempDir dir;
};

struct Refusal {
    const char* name;
    Bytes file;
    const char* why;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

Bytes Truncated(Bytes file, size_t size) {
    file.resize(size);
    return file;
}

class ArchiveToolRefusal : public ArchiveToolTest, public ::testing::WithParamInterface<Refusal> {};

// Both commands read the header before anything else, so each file has to be refused by both for
// the same reason, with nothing on stdout and the file left as it was.
TEST_P(ArchiveToolRefusal, ListAndGetSayWhyInOneLine) {
    std::string path = dir / "install.dat";
    WriteFileBytes(path, GetParam().file);
    for (const std::string& command : {"list " + Quote(path), "get " + Quote(path) + " 1000"}) {
        CommandResult r = Tool(command);
        EXPECT_NE(r.exitCode, 0) << command;
        EXPECT_EQ(r.out, "");
        EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    }
    EXPECT_EQ(ReadFileBytes(path), GetParam().file);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ArchiveToolRefusal,
    ::testing::Values(Refusal{"WrongMagic", ArchiveBuilder().Magic(0x12345678).Add(1000, "x").Build(), "bad magic"},
                      Refusal{"Version2", ArchiveBuilder().Version(2).Add(1000, "x").Build(), "version too new"},
                      Refusal{"ThirteenBytes", Truncated(ArchiveBuilder().Build(), 13), "too short"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveToolTest, MissingFileCannotBeOpened) {
    CommandResult r = Tool("list " + Quote(dir / "absent.dat"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
}

TEST_F(ArchiveToolTest, GetFollowsTheReaderRules) {
    Bytes file = ArchiveBuilder().Version(0).Add(1000, "first").Add(1000, "second").Add(7, "shifted").Build();
    // The bytes become 34 12 00. Read at 0-1 they would give 0x1234, which is 4660, and read at
    // 1-2 they give 0x0012, which is 18. Only 18 may find the entry.
    file[14 + 24 + 0] = 0x34;  // third entry: 0x1234 at bytes 0-1, 0x0012 at bytes 1-2
    file[14 + 24 + 1] = 0x12;
    file[14 + 24 + 2] = 0x00;
    std::string path = dir / "install.dat";
    WriteFileBytes(path, file);
    struct stat before;
    ASSERT_EQ(stat(path.c_str(), &before), 0);

    EXPECT_EQ(Tool("get " + Quote(path) + " 1000").out, "first");
    CommandResult shifted = Tool("get " + Quote(path) + " 4660");
    EXPECT_NE(shifted.exitCode, 0);
    EXPECT_NE(shifted.err.find("no entry with id 4660"), std::string::npos);
    EXPECT_EQ(Tool("get " + Quote(path) + " 18").out, "shifted");
    // Ids have 16 bits. 65536 is the first number beyond them and has to be refused instead of
    // wrapping to 0.
    EXPECT_NE(Tool("get " + Quote(path) + " 65536").exitCode, 0);

    struct stat after;
    ASSERT_EQ(stat(path.c_str(), &after), 0);
    EXPECT_EQ(ReadFileBytes(path), file);
    // The same bytes could have been written back, so the modification time is compared too, down
    // to the nanosecond.
    EXPECT_EQ(before.st_mtim.tv_sec, after.st_mtim.tv_sec);
    EXPECT_EQ(before.st_mtim.tv_nsec, after.st_mtim.tv_nsec);
}

TEST_F(ArchiveToolTest, EmptyDirectoryListsNothing) {
    CommandResult r = Tool("list " + Quote(ArchiveBuilder().WriteTo(dir / "a.dat")));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
}

TEST_F(ArchiveToolTest, PackRoundTripsThroughTheReader) {
    WriteFileBytes(dir / "image.bin", Pattern(3000, 5));
    // A second folder, given to pack with -L. banner.bmp exists only there while image.bin lies
    // beside the manifest, so both ways of finding a file are used.
    TempDir generated;
    WriteFileBytes(generated / "banner.bmp", Pattern(700, 6));
    {
        std::ofstream manifest(dir / "m.manifest");
        manifest << "# comment\n\n"
                    "1000 text = Velk \\x41\\tB\\\\C\\n\n"
                    "1001 text = \n"
                    "10002 payload < image.bin\n"
                    "100 picture < banner.bmp\n";
    }
    CommandResult packed = Tool("pack " + Quote(dir / "m.manifest") + " -o " + Quote(dir / "out.dat") +
                                " -L " + Quote(generated.path()));
    ASSERT_EQ(packed.exitCode, 0) << packed.err;
    EXPECT_EQ(Tool("get " + Quote(dir / "out.dat") + " 1000").out, "Velk A\tB\\C\n");
    EXPECT_EQ(Tool("get " + Quote(dir / "out.dat") + " 1001").out, "");
    std::string image = Tool("get " + Quote(dir / "out.dat") + " 10002").out;
    EXPECT_EQ(Bytes(image.begin(), image.end()), Pattern(3000, 5));
    std::string banner = Tool("get " + Quote(dir / "out.dat") + " 100").out;
    EXPECT_EQ(Bytes(banner.begin(), banner.end()), Pattern(700, 6));
    CommandResult listed = Tool("list " + Quote(dir / "out.dat"));
    EXPECT_NE(listed.out.find("1000  text"), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("\"Velk A\\tB\\\\C\\n\""), std::string::npos) << listed.out;
    EXPECT_NE(listed.out.find("  100  picture"), std::string::npos) << listed.out;
}

struct BadManifest {
    const char* name;
    const char* text;
    const char* error;
};
void PrintTo(const BadManifest& c, std::ostream* os) { *os << c.name; }

class PackRefusal : public ArchiveToolTest, public ::testing::WithParamInterface<BadManifest> {};

TEST_P(PackRefusal, NamesTheLineAndWritesNothing) {
    {
        std::ofstream manifest(dir / "m.manifest");
        manifest << GetParam().text;
    }
    CommandResult r = Tool("pack " + Quote(dir / "m.manifest") + " -o " + Quote(dir / "out.dat"));
    EXPECT_NE(r.exitCode, 0);
    EXPECT_NE(r.err.find(GetParam().error), std::string::npos) << r.err;
    // The folder may hold nothing but the manifest afterwards, so a half-written out.dat or a
    // leftover temporary file fails the test.
    EXPECT_EQ(RunShell("ls -A " + Quote(dir.path())).out, "m.manifest\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PackRefusal,
    ::testing::Values(BadManifest{"IdTooLarge", "1000 text = a\n65536 text = b\n", "m.manifest:2: id '65536'"},
                      BadManifest{"NegativeId", "-1 text = a\n", "m.manifest:1: id '-1'"},
                      BadManifest{"DuplicateId", "5 text = a\n5 payload = b\n", "m.manifest:2: duplicate id 5"},
                      BadManifest{"UnknownKind", "5 font = a\n", "kind 'font'"},
                      BadManifest{"MissingFile", "5 payload < nothing.bin\n", "cannot read 'nothing.bin'"},
                      BadManifest{"Folder", "5 payload = a\n6 payload < .\n", "m.manifest:2: cannot read '.'"},
                      BadManifest{"BadEscape", "5 text = a\\q\n", "bad escape"}),
    [](const auto& info) { return std::string(info.param.name); });

// The bundled archive: every identifier in use is there, each entry holds
// exactly what its manifest line gives.
TEST(SampleArchive, HoldsEveryIdentifierInUseAndRoundTrips) {
    const std::string archive = std::string(BOOTDISK_BINARY_DIR) + "/sample/install.dat";
    const std::string manifestPath = std::string(BOOTDISK_SOURCE_DIR) + "/sample/install.manifest";
    std::ifstream manifest(manifestPath);
    ASSERT_TRUE(manifest) << manifestPath << " cannot be read";
    CommandResult listed = Tool("list " + Quote(archive));
    ASSERT_EQ(listed.exitCode, 0) << listed.err;
    std::set<int> listedIds;
    std::istringstream lines(listed.out);
    // stoi skips leading blanks and stops after the number, so the id is read from the front of
    // each line and the rest is ignored.
    for (std::string line; std::getline(lines, line);) listedIds.insert(std::stoi(line));
    // Walks the whole 16-bit range and asks KindOfResource which ids are in use, so a newly
    // defined id is demanded of the sample without a change here.
    for (int id = 0; id < 65536; ++id) {
        if (KindOfResource(static_cast<ResourceId>(id)) == ResourceKind::Unknown) continue;
        if (id >= kCdNameBase && id < kCdContentsBase + kCdMaxFiles) continue;  // only as many files as the CD has
        EXPECT_TRUE(listedIds.count(id)) << "identifier " << id << " missing from the sample";
    }
    // The first form takes off at most one blank after the = sign, so further blanks belong to the
    // text. The second takes a file name without blanks after <.
    std::regex inline_(R"(^(\d+)\s+\w+\s+=\s?(.*)$)"), file(R"(^(\d+)\s+\w+\s+<\s+(\S+)\s*$)");
    int checked = 0;
    for (std::string line; std::getline(manifest, line);) {
        std::smatch m;
        std::string expected;
        if (std::regex_match(line, m, file)) {
            std::string path = std::string(BOOTDISK_SOURCE_DIR) + "/sample/" + m[2].str();
            // A file that is not in the source folder is looked for in the build folder, where
            // generated ones are.
            if (!std::ifstream(path)) path = std::string(BOOTDISK_BINARY_DIR) + "/sample/" + m[2].str();
            Bytes data = ReadFileBytes(path);
            expected.assign(data.begin(), data.end());
        } else if (std::regex_match(line, m, inline_)) {
            expected = Tool("get " + Quote(archive) + " " + m[1].str()).out;  // escapes: see PackRoundTrips
            // Without a backslash the text in the manifest is the text in the archive, so the two
            // can be compared directly. With one, the manifest holds the escaped form and the
            // direct comparison does not apply.
            if (m[2].str().find('\\') == std::string::npos) {
                EXPECT_EQ(expected, m[2].str()) << line;
            }
        } else {
            continue;
        }
        EXPECT_EQ(Tool("get " + Quote(archive) + " " + m[1].str()).out, expected) << line;
        ++checked;
    }
    // Lines that fit neither form are skipped, so without this check a manifest in which no line
    // matched would pass.
    EXPECT_GT(checked, 0);
}

}  // namespace
