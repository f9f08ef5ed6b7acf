// bootdisk-tool's files: outputs that are no regular file or one of the
// inputs are refused, links are followed, and inputs that would never end
// (FIFOs, devices, folders, files too large for an entry) are refused at once.
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

// Both constants come from macros, so they must be defined when this is compiled; changing the
// tool or the sample archive needs no edit here.
const std::string kTool = BOOTDISK_TOOL;
const std::string kArchive = SAMPLE_ARCHIVE;

// Only the tool's own path is quoted. The arguments reach the shell as they are, so a caller must
// quote each path it puts in them.
CommandResult Tool(const std::string& args) { return RunShellBounded(Quote(kTool) + " " + args); }

// lstat looks at the link itself, so a link gives S_IFLNK whatever it points to. The link tests
// rest on this: with stat, a link replaced by a regular file would look unchanged. A path that
// cannot be looked up gives 0, which equals none of the types compared here.
mode_t TypeOf(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & S_IFMT) : 0;
}

// The commands that take -o, each with what else it needs.
std::string CommandWithOutput(const std::string& command, const TempDir& dir, const std::string& output) {
    // pack reads a manifest where the other commands read an archive, so this branch writes
    // m.manifest into the folder. Call it before taking a snapshot of the folder, or the manifest
    // counts as a new entry. The unnamed stream closes at the end of its statement, so the text is
    // on disk before the command runs.
    if (command == "pack") {
        std::ofstream(dir / "m.manifest") << "1000 text = Velk\n";
        return "pack " + Quote(dir / "m.manifest") + " -o " + Quote(output);
    }
    return command + " -a " + Quote(kArchive) + " -o " + Quote(output);
}

const char* const kOutputCommands[] = {"floppy", "iso", "pack"};

struct OutputCase {
    const char* name;
    // Creates the node in the given folder and returns its path. It runs once per command, each
    // time in a fresh folder.
    std::function<std::string(const TempDir&)> make;  // the -o path
    const char* said;                                 // after "bootdisk-tool: PATH: "
};
// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const OutputCase& c, std::ostream* os) { *os << c.name; }

class ToolOutputRefusal : public ::testing::TestWithParam<OutputCase> {};

// Each entry of a folder, by name, with its kind.
std::map<std::string, mode_t> Entries(const TempDir& dir) {
    // The kind is kept beside the name because a node replaced by a regular file of the same name
    // would leave a list of names unchanged.
    std::map<std::string, mode_t> entries;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        entries[entry.path().filename().string()] = TypeOf(entry.path().string());
    return entries;
}

TEST_P(ToolOutputRefusal, OneLineAndTheNodeStays) {
    for (const char* command : kOutputCommands) {
        TempDir dir;
        const std::string output = GetParam().make(dir);
        const std::string commandLine = CommandWithOutput(command, dir, output);
        // Taken after the node and any manifest exist and before the tool runs, so a difference
        // afterwards is the tool's doing.
        const auto before = Entries(dir);
        CommandResult r = Tool(commandLine);
        EXPECT_EQ(r.exitCode, 1) << command << ": " << r.err;
        EXPECT_EQ(r.err, "bootdisk-tool: " + output + ": " + GetParam().said + "\n") << command;
        // A changed kind means the node was replaced, an additional name means a file was left
        // behind. Subfolders are not entered, so a file left inside "sub" would not show here.
        EXPECT_EQ(Entries(dir), before) << command << ": a node was replaced or a temporary file is left";
    }
}

// Device nodes are made in the test's folder, so only by root; the FIFO and
// the socket stand for "not a regular file" otherwise.
std::vector<OutputCase> OutputCases() {
    std::vector<OutputCase> cases = {
        {"Fifo", [](const TempDir& d) { ::mkfifo((d / "fifo").c_str(), 0644); return d / "fifo"; },
         "is a FIFO, not a regular file"},
        {"Folder", [](const TempDir& d) { ::mkdir((d / "sub").c_str(), 0755); return d / "sub"; },
         "is a folder, not a regular file"},
        {"Socket",
         [](const TempDir& d) {
             // bind creates the socket's node in the file system, and closing the descriptor does
             // not remove it, so the node is still there when the tool runs.
             int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
             sockaddr_un address{};
             address.sun_family = AF_UNIX;
             // sun_path is a short fixed array and snprintf cuts what does not fit, so the
             // temporary folder's path has to be short for the node to carry the returned name.
             std::snprintf(address.sun_path, sizeof address.sun_path, "%s", (d / "sock").c_str());
             ::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address);
             ::close(s);
             return d / "sock";
         },
         "is a socket, not a regular file"}};
    // The list is built when the tests are registered, so the user running the binary decides how
    // many cases exist: three without root, six with it.
    if (!IsRoot()) return cases;
    cases.push_back({"CharacterDevice", [](const TempDir& d) { return MakeNullNode(d, "null"); },
                     "is a character device, not a regular file"});
    cases.push_back({"BlockDevice", [](const TempDir& d) { return MakeDeadBlockNode(d, "disk"); },
                     "is a block device; a floppy is written by bootdisk or bootdisk-tool write, not by -o"});
    // Through a link, which -o follows: the node it names stays.
    cases.push_back({"LinkToABlockDevice",
                     [](const TempDir& d) {
                         // The link's target is relative and resolves in the link's own folder,
                         // beside "disk".
                         MakeDeadBlockNode(d, "disk");
                         ::symlink("disk", (d / "link").c_str());
                         // Since the link's path is returned, the expected message names the path
                         // given to -o and not the device behind it.
                         return d / "link";
                     },
                     "is a block device; a floppy is written by bootdisk or bootdisk-tool write, not by -o"});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, ToolOutputRefusal, ::testing::ValuesIn(OutputCases()),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ToolOutput, ALinkIsFollowedAndStays) {
    for (const char* command : kOutputCommands) {
        TempDir dir;
        ::mkdir((dir / "sub").c_str(), 0755);
        // Three bytes are fewer than any expected output, so a size above 3 later shows that the
        // file was written through the link.
        WriteFileBytes(dir / "sub/old.img", Bytes{1, 2, 3});
        ASSERT_EQ(::symlink("sub/old.img", (dir / "link").c_str()), 0);
        ASSERT_EQ(::symlink("sub/new.img", (dir / "dangling").c_str()), 0);
        // A link to a link, relative to its own folder.
        ASSERT_EQ(::symlink("../link", (dir / "sub/again").c_str()), 0);
        // "link" fills old.img, "dangling" creates new.img, and "sub/again" leads through
        // "../link" to old.img and writes it a second time.
        for (const char* link : {"link", "dangling", "sub/again"}) {
            CommandResult r = Tool(CommandWithOutput(command, dir, dir / link));
            EXPECT_EQ(r.exitCode, 0) << command << " " << link << ": " << r.err;
            EXPECT_EQ(TypeOf(dir / link), static_cast<mode_t>(S_IFLNK)) << command << " " << link;
        }
        EXPECT_EQ(TypeOf(dir / "sub/old.img"), static_cast<mode_t>(S_IFREG)) << command;
        EXPECT_EQ(TypeOf(dir / "sub/new.img"), static_cast<mode_t>(S_IFREG)) << command;
        EXPECT_GT(ReadFileBytes(dir / "sub/old.img").size(), 3u) << command;
        // Both files hold output of the same command, so equal sizes also show that the second
        // write to old.img did not add to the first.
        EXPECT_EQ(ReadFileBytes(dir / "sub/old.img").size(), ReadFileBytes(dir / "sub/new.img").size()) << command;
    }
}

TEST(ToolOutput, PackNeverReplacesWhatItReads) {
    TempDir dir;
    ::mkdir((dir / "lib").c_str(), 0755);
    WriteFileBytes(dir / "data.bin", Pattern(100, 1));
    WriteFileBytes(dir / "lib/other.bin", Pattern(50, 2));
    // data.bin lies beside the manifest, but other.bin exists only in lib and is found through -L,
    // so both ways of finding a payload are covered.
    std::ofstream(dir / "m.manifest") << "1000 text = Velk\n10002 payload < data.bin\n10000 payload < other.bin\n";
    // A hard link has another name but the same inode, so comparing paths would miss it; the
    // expected line names data.bin, the path the manifest led to.
    ASSERT_EQ(::link((dir / "data.bin").c_str(), (dir / "hard.bin").c_str()), 0);
    ASSERT_EQ(::symlink("m.manifest", (dir / "m.link").c_str()), 0);
    // Read after the last write to the manifest, for the comparison once all the cases have run.
    const Bytes manifest = ReadFileBytes(dir / "m.manifest");
    struct Case {
        const char* output;
        std::string said;
    };
    const Case cases[] = {
        {"m.manifest", "is the manifest, which is only read"},
        {"m.link", "is the manifest, which is only read"},
        {"data.bin", "is '" + dir / "data.bin" + "', which the manifest reads, which is only read"},
        {"hard.bin", "is '" + dir / "data.bin" + "', which the manifest reads, which is only read"},
        {"lib/../lib/other.bin", "is '" + dir / "lib/other.bin" + "', which the manifest reads, which is only read"},
    };
    for (const Case& c : cases) {
        // The output path is passed unresolved, so "lib/../lib/other.bin" must be recognised as
        // lib/other.bin, while the line still repeats it as given.
        CommandResult r = Tool("pack " + Quote(dir / "m.manifest") + " -L " + Quote(dir / "lib") + " -o " +
                               Quote(dir / c.output));
        EXPECT_EQ(r.exitCode, 1) << c.output;
        EXPECT_EQ(r.err, "bootdisk-tool: " + dir / c.output + ": " + c.said + "\n");
    }
    EXPECT_EQ(ReadFileBytes(dir / "m.manifest"), manifest);
    EXPECT_EQ(ReadFileBytes(dir / "data.bin"), Pattern(100, 1));
    EXPECT_EQ(ReadFileBytes(dir / "lib/other.bin"), Pattern(50, 2));
    EXPECT_EQ(TypeOf(dir / "m.link"), static_cast<mode_t>(S_IFLNK));
}

// --- inputs -------------------------------------------------------------------

struct InputCase {
    const char* name;
    const char* command;
    // This, the command and the reason may hold the placeholders that Expand fills in.
    const char* named;  // what the line names
    const char* said;
};
void PrintTo(const InputCase& c, std::ostream* os) { *os << c.name; }

class ToolInputRefusal : public ::testing::TestWithParam<InputCase> {};

// {F} the folder's FIFO, {D} the folder, {O} an output in it; quoted for the shell.
std::string Expand(std::string text, const TempDir& dir, bool quoted) {
    auto put = [&](const char* key, const std::string& value) {
        // Each key is three characters long, hence the 3. The search starts again from the front
        // after each replacement, so a value containing its own key would loop forever.
        for (size_t at; (at = text.find(key)) != std::string::npos;) text.replace(at, 3, quoted ? Quote(value) : value);
    };
    put("{F}", dir / "fifo");
    put("{D}", dir.path());
    put("{O}", dir / "out");
    return text;
}

TEST_P(ToolInputRefusal, AtOnceInOneLine) {
    const InputCase& c = GetParam();
    TempDir dir;
    // Nothing opens the FIFO for writing, so a plain blocking open for reading would wait without
    // end.
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
    // The payload stands on the second line, which is why its case expects ":2" where the other
    // manifests give ":1".
    std::ofstream(dir / "fifo.manifest") << "1000 text = Velk\n10002 payload < fifo\n";
    std::ofstream(dir / "zero.manifest") << "10002 payload < /dev/zero\n";
    std::ofstream(dir / "folder.manifest") << "10002 payload < " << dir.path() << "\n";
    { std::ofstream(dir / "big.bin"); }
    // truncate needs an existing file, so the empty one is made first. 1 << 32 is 4,294,967,296,
    // one byte more than the largest size accepted; the 64-bit type keeps the shift from
    // overflowing an int.
    ASSERT_EQ(::truncate((dir / "big.bin").c_str(), (int64_t{1} << 32)), 0);  // sparse
    std::ofstream(dir / "big.manifest") << "10002 payload < big.bin\n";
    CommandResult r = Tool(Expand(c.command, dir, true));
    EXPECT_EQ(r.exitCode, 1) << r.err;
    // The same placeholders are filled in without quotes, because the message shows plain paths.
    // The reason is expanded too: the folder payload's case has {D} in it.
    EXPECT_EQ(r.err, Expand(std::string("bootdisk-tool: ") + c.named + ": " + c.said + "\n", dir, false));
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToolInputRefusal,
    ::testing::Values(
        InputCase{"ListFifo", "list {F}", "{F}", "is a FIFO"},
        InputCase{"GetFifo", "get {F} 1000", "{F}", "is a FIFO"},
        InputCase{"FloppyFifo", "floppy -a {F} -o {O}", "{F}", "is a FIFO"},
        InputCase{"IsoFifo", "iso -a {F} -o {O}", "{F}", "is a FIFO"},
        InputCase{"ListFolder", "list {D}", "{D}", "is a folder"},
        InputCase{"FloppyFolder", "floppy -a {D} -o {O}", "{D}", "is a folder"},
        InputCase{"ListDevice", "list /dev/zero", "/dev/zero", "is a character device"},
        InputCase{"PackFifoManifest", "pack {F} -o {O}", "{F}", "is a FIFO"},
        InputCase{"PackFolderManifest", "pack {D} -o {O}", "{D}", "is a folder"},
        InputCase{"PackFifoPayload", "pack {D}/fifo.manifest -o {O}", "{D}/fifo.manifest:2",
                  "cannot read 'fifo': is a FIFO"},
        InputCase{"PackDevicePayload", "pack {D}/zero.manifest -o {O}", "{D}/zero.manifest:1",
                  "cannot read '/dev/zero': is a character device"},
        InputCase{"PackFolderPayload", "pack {D}/folder.manifest -o {O}", "{D}/folder.manifest:1",
                  "cannot read '{D}': is a folder"},
        InputCase{"PackPayloadOver4GiB", "pack {D}/big.manifest -o {O}", "{D}/big.manifest:1",
                  "cannot read 'big.bin': is 4,294,967,296 bytes, more than the 4,294,967,295 bytes it may hold"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ToolReasons, NeverSuccess) {
    TempDir dir;
    // The archive's path is appended to each command, so "-a" has to come last; get also needs an
    // entry number after the path.
    for (const char* command : {"list", "get", "floppy -o out -a", "iso -o out -a"}) {
        CommandResult r = Tool(std::string(command) + " " + Quote(dir / "absent.dat") +
                               (std::string(command) == "get" ? " 1000" : ""));
        EXPECT_EQ(r.exitCode, 1) << command;
        // The text in brackets is the system's reason for ENOENT. Had the error number been lost
        // before the message was made, another reason would stand there.
        EXPECT_EQ(r.err, "bootdisk-tool: " + dir / "absent.dat" + ": cannot open (No such file or directory)\n")
            << command;
    }
}

}  // namespace
