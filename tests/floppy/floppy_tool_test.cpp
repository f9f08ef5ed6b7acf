// bootdisk-tool floppy, its images checked by tools nobody here wrote:
// fsck.fat, mtools, and QEMU booting the sample's image.
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <regex>

#include "tests/floppy/floppy_test_support.h"

using namespace testing_support;
using namespace floppy_testing;

namespace {

const std::string kTool = BOOTDISK_TOOL;

// The tool's path alone is quoted. The arguments go to the shell as they are, so callers quote
// each path themselves.
CommandResult Tool(const std::string& args) { return RunShell(Quote(kTool) + " " + args); }

// One newline at the end is dropped before the search, or the last line would come out empty:
// "a\nb\n" gives "b". Text without a newline is returned whole.
std::string LastLine(const std::string& out) {
    std::string text = out;
    if (!text.empty() && text.back() == '\n') text.pop_back();
    size_t newline = text.rfind('\n');
    return newline == std::string::npos ? text : text.substr(newline + 1);
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Sixty lines that differ from each other, so a sector linked in the wrong order changes what
// mtype prints. They take three sectors, two whole ones and a tail, and the counts in the tests
// below rest on that.
std::string KernelMapText() {
    std::string text;
    for (int i = 0; i < 60; ++i) text += "0010:" + std::to_string(1000 + i * 37) + "  symbol_" + std::to_string(i) + "\n";
    return text;  // about 1.5 kB: a tail sector
}

// 41 bytes, so one sector. The line ends are CR LF and have to come back unchanged, as the output
// is compared byte for byte.
const std::string kReadme = "Velk boot floppy\r\n\r\nInsert and restart.\r\n";

// ASSERT_EQ returns from this function only. The test is marked as failed, but a caller such as
// MkfsFloppy goes on to its next step.
void Run(const std::string& command) {
    CommandResult r = RunShell(command);
    ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
}

// mkfs.fat's floppy with the files given (name, contents), each copied by
// mcopy into the clusters from 2 on, cut to `sectors`.
Bytes MkfsFloppy(const TempDir& dir, const std::vector<std::pair<std::string, Bytes>>& files, size_t sectors) {
    std::string img = dir / "files.img";
    // mkfs.fat -C will not write over an existing file, so the image of an earlier call in the
    // same folder is removed first. The size is in blocks of 1,024 bytes: 1440 of them make
    // 1,474,560 bytes.
    Run("rm -f " + Quote(img) + " && mkfs.fat -C " + Quote(img) + " 1440 >/dev/null");
    for (const auto& [name, contents] : files) {
        // One scratch file serves all the contents in turn. The name on the floppy comes from
        // mcopy's target alone.
        WriteFileBytes(dir / "file.bin", contents);
        Run("mcopy -i " + Quote(img) + " " + Quote(dir / "file.bin") + " ::" + name);
    }
    Bytes base = ReadFileBytes(img);
    // The cut drops data sectors but leaves FATs and directory as they were, so a file longer than
    // the cut keeps links to clusters that are no longer there. The tests of bad chains make use
    // of this.
    base.resize(sectors * 512);
    return base;
}

// GoogleTest builds a new fixture for each test, so the folder and the cached base are never
// shared between tests.
class FloppyTool : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        REQUIRE_PROGRAMS("mkfs.fat", "fsck.fat", "mdir", "mtype", "mattrib", "mcopy");
    }

    // A base image made by mkfs.fat, holding one file of its own at cluster 2:
    // the system sectors and that cluster.
    Bytes MkfsBase() {
        // Made on the first call and kept, with empty meaning not made yet. Callers get a copy
        // they may resize or patch. Its 34 sectors are the 33 of boot sector, FATs and root
        // directory, and cluster 2 at sector 33.
        if (mkfsBase_.empty()) mkfsBase_ = MkfsFloppy(dir, {{"BASE.TXT", Text("in the base\n")}}, 34);
        return mkfsBase_;
    }

    // The checks every good image passes.
    void ExpectGoodImage(const std::string& img, const std::string& kernelMap, const std::string& readme) {
        // With -n fsck.fat only looks and changes nothing, so the later checks read the image as
        // the tool wrote it. It exits with 0 when it finds no errors.
        CommandResult fsck = RunShell("fsck.fat -n " + Quote(img));
        EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;

        // The kernel map is hidden, and mdir lists hidden files only with -a.
        CommandResult listing = RunShell("mdir -a -i " + Quote(img) + " ::");
        EXPECT_EQ(listing.exitCode, 0) << listing.err;
        EXPECT_TRUE(std::regex_search(listing.out, std::regex("KERNEL +MAP +" + std::to_string(kernelMap.size()))))
            << listing.out;
        EXPECT_TRUE(std::regex_search(listing.out, std::regex("README +TXT +" + std::to_string(readme.size()))))
            << listing.out;

        // mtype follows the FAT chain and stops at the size in the directory entry, so equal text
        // proves the links, the size and the data together.
        EXPECT_EQ(RunShell("mtype -i " + Quote(img) + " ::KERNEL.MAP").out, kernelMap);
        EXPECT_EQ(RunShell("mtype -i " + Quote(img) + " ::README.TXT").out, readme);

        std::string kernelAttributes = RunShell("mattrib -i " + Quote(img) + " ::KERNEL.MAP").out;
        // Only the part before "::" holds the flags. The name KERNEL.MAP behind it has an R of its
        // own, which would satisfy the search for the read-only flag.
        std::string flags = kernelAttributes.substr(0, kernelAttributes.find("::"));
        for (char flag : {'R', 'H', 'S'}) EXPECT_NE(flags.find(flag), std::string::npos) << kernelAttributes;
        std::string readmeAttributes = RunShell("mattrib -i " + Quote(img) + " ::README.TXT").out;
        // The readme has no attributes, so nothing but spaces may stand before its name.
        EXPECT_EQ(readmeAttributes.substr(0, readmeAttributes.find("::")).find_first_not_of(' '), std::string::npos)
            << readmeAttributes;
    }

private:
    Bytes mkfsBase_;
};

TEST_F(FloppyTool, HandMadeArchiveGivesACheckedFloppy) {
    std::string kernelMap = KernelMapText();
    // Base in sectors 0 to 33, kernel map in 34 to 36, readme in 37: the data end at sector 38. A
    // cylinder has 36 sectors, so two are needed.
    std::string archive = FloppyArchive(MkfsBase(), Text(kernelMap), Text(kReadme)).WriteTo(dir / "install.dat");
    std::string img = dir / "floppy.img";
    CommandResult r = Tool("floppy -a " + Quote(archive) + " -o " + Quote(img));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The whole output is compared, so this also shows that nothing else is printed for a good
    // archive.
    EXPECT_EQ(r.out, "cylinders: 2 of 80\n") << "data end in sector 38, in block 1";
    ASSERT_EQ(ReadFileBytes(img).size(), kImageBytes);
    ExpectGoodImage(img, kernelMap, kReadme);
    // The base's own file has to survive the two additions to the directory and the FATs.
    EXPECT_EQ(RunShell("mtype -i " + Quote(img) + " ::BASE.TXT").out, "in the base\n");
}

// A base made from a formatted floppy: DOS filled its free sectors with
// 0xF6, so cylinder 1 (sectors 36 to 71) is all fill; the files lie behind it.
TEST_F(FloppyTool, FillCylinderInsideTheBaseIsWrittenThrough) {
    Bytes base = MkfsBase();
    base.resize(73 * 512, 0);  // the kernel map starts on the even cluster 42
    // Sectors 36 to 71 are clusters 5 to 40, which no file of the base uses, so the fill damages
    // nothing there.
    std::fill(base.begin() + 36 * 512, base.begin() + 72 * 512, 0xF6);
    std::string kernelMap = KernelMapText();
    std::string archive = FloppyArchive(base, Text(kernelMap), Text(kReadme)).WriteTo(dir / "install.dat");
    std::string img = dir / "floppy.img";
    CommandResult r = Tool("floppy -a " + Quote(archive) + " -o " + Quote(img));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // The kernel map takes sectors 73 to 75 and the readme 76. Cylinder 1 counts although it holds
    // only fill, because data follow it.
    EXPECT_EQ(LastLine(r.out), "cylinders: 3 of 80") << "data end in block 2, sectors 72 to 107";
    ExpectGoodImage(img, kernelMap, kReadme);
}

// Entries that take all 2,880 sectors leave no room for fill, and make a
// whole floppy.
TEST_F(FloppyTool, EntriesThatFillTheFloppyExactly) {
    // 100 bytes short of 2,845 sectors, so the tail still takes a whole one. With the base's 34
    // and the readme's one that makes 34 + 2845 + 1 = 2880.
    std::string kernelMap(2845 * 512 - 100, 'k');
    std::string archive = FloppyArchive(MkfsBase(), Text(kernelMap), Text(kReadme)).WriteTo(dir / "install.dat");
    std::string img = dir / "floppy.img";
    CommandResult r = Tool("floppy -a " + Quote(archive) + " -o " + Quote(img));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(LastLine(r.out), "cylinders: 80 of 80");
    Bytes image = ReadFileBytes(img);
    ASSERT_EQ(image.size(), kImageBytes);
    // The readme fills 41 bytes of the last sector. The rest of it must not be 0xF6 either, as
    // that sector belongs to a file.
    EXPECT_EQ(std::count(image.end() - 512, image.end(), 0xF6), 0) << "sector 2879 is the readme's";
    ExpectGoodImage(img, kernelMap, kReadme);
}

TEST_F(FloppyTool, EmptyFilesPassFsck) {
    // An empty file must have no first cluster, or fsck.fat would complain. The kernel map is
    // empty first, then the readme, so each place in the order is tried.
    std::string archive = FloppyArchive(MkfsBase(), {}, Text(kReadme)).WriteTo(dir / "install.dat");
    std::string img = dir / "floppy.img";
    ASSERT_EQ(Tool("floppy -a " + Quote(archive) + " -o " + Quote(img)).exitCode, 0);
    ExpectGoodImage(img, "", kReadme);
    archive = FloppyArchive(MkfsBase(), Text("map\n"), {}).WriteTo(dir / "install.dat");
    // The same image path is used again, so this run also has to replace a floppy that is already
    // there.
    ASSERT_EQ(Tool("floppy -a " + Quote(archive) + " -o " + Quote(img)).exitCode, 0);
    ExpectGoodImage(img, "map\n", "");
}

// The files of the base keep their clusters whatever lies beside the added
// ones in a shared FAT pair: fsck.fat finds nothing to mend, and each file
// reads back whole.
TEST_F(FloppyTool, AddedFilesChangeOnlyTheirOwnFatEntries) {
    struct Case {
        const char* name;
        // A function rather than finished bytes, so the base is made inside the loop, where a
        // failure is reported with the name of its case.
        std::function<Bytes()> base;
        std::string file;  // a file of the base, and its bytes
        Bytes data;
    };
    const Case cases[] = {
        // Clusters 3 and 4 are free; the kernel map starts at the odd cluster 5.
        {"free sectors end the base", [&] {
             Bytes base = MkfsBase();
             // Two more sectors make 36, so the files start at sector 36, cluster 5. Its entry
             // shares a byte with that of cluster 4, which must stay free.
             base.resize(base.size() + 1024, 0);
             return base;
         }, "BASE.TXT", Text("in the base\n")},
        // FRAG.TXT runs 2, 4, 3: cluster 4, beside the kernel map's 5, is in its middle.
        {"a fragmented file ends the base", [&] {
             // 1,536 bytes are three clusters, which mcopy lays out as 2, 3, 4 on the empty
             // floppy. The links are then changed to 2, 4, 3 in both FATs, as the two copies have
             // to agree.
             Bytes base = MkfsFloppy(dir, {{"FRAG.TXT", Pattern(1536, 1)}}, 36);
             for (size_t fat : {kFat1, kFat2}) {
                 SetFat(base.data(), fat, 2, 4);
                 SetFat(base.data(), fat, 4, 3);
                 SetFat(base.data(), fat, 3, 0xFFF);
             }
             // Sectors 34 and 35 are clusters 3 and 4. Their contents change places to match the
             // new links, so the file still reads as the same pattern.
             std::swap_ranges(base.begin() + 34 * 512, base.begin() + 35 * 512, base.begin() + 35 * 512);
             return base;
         }, "FRAG.TXT", Pattern(1536, 1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string kernelMap = KernelMapText();
        std::string archive = FloppyArchive(c.base(), Text(kernelMap), Text(kReadme)).WriteTo(dir / "install.dat");
        std::string img = dir / "floppy.img";
        CommandResult r = Tool("floppy -a " + Quote(archive) + " -o " + Quote(img));
        ASSERT_EQ(r.exitCode, 0) << r.err;
        EXPECT_EQ(r.err, "");
        ExpectGoodImage(img, kernelMap, kReadme);
        CommandResult file = RunShell("mtype -i " + Quote(img) + " ::" + c.file);
        // The pattern is binary data, so the output is compared as bytes. Damage to entry 4 would
        // cut the file short or send it to a wrong cluster.
        EXPECT_EQ(Bytes(file.out.begin(), file.out.end()), c.data);
    }
}

// A base whose chains leave its sectors or cross would give a floppy whose
// files share clusters: pack refuses it, floppy warns.
TEST_F(FloppyTool, ABaseWhoseChainsLeaveItOrCrossIsRefusedByPackAndToldByFloppy) {
    // The text in why is shared: pack and floppy must give the same reason, each behind its own
    // prefix.
    struct Case {
        const char* name;
        std::function<Bytes()> base;
        const char* why;
    };
    const Case cases[] = {
        {"cut through a file", [&] { return MkfsFloppy(dir, {{"FRAG.TXT", Pattern(1536, 1)}}, 35); },
         "the chain of FRAG.TXT leaves the base image's 35 sectors at cluster 4"},
        {"two files share a cluster", [&] {
             // A.TXT gets clusters 2 and 3, B.TXT gets cluster 4. Pointing entry 4 at 3 makes
             // B.TXT run on into the second cluster of A.TXT.
             Bytes base = MkfsFloppy(dir, {{"A.TXT", Pattern(1024, 1)}, {"B.TXT", Pattern(512, 2)}}, 36);
             for (size_t fat : {kFat1, kFat2}) SetFat(base.data(), fat, 4, 3);
             return base;
         }, "the chain of B.TXT crosses the chain of A.TXT at cluster 3"},
        {"a chain no entry starts, past the end", [&] {
             Bytes base = MkfsBase();
             // Cluster 40 would be sector 71, far behind the base's 34. No directory entry leads
             // there, so only a look through the FAT itself can find it.
             for (size_t fat : {kFat1, kFat2}) SetFat(base.data(), fat, 40, 0xFFF);
             return base;
         }, "the chain at cluster 40 leaves the base image's 34 sectors at cluster 40"},
        {"a loop no entry starts, past the end", [&] {
             Bytes base = MkfsBase();
             // Entry 40 points to itself, so this chain has no start that nothing points to. It is
             // reported as leaving the base, not as a loop, because its first cluster is already
             // outside.
             for (size_t fat : {kFat1, kFat2}) SetFat(base.data(), fat, 40, 40);
             return base;
         }, "the chain at cluster 40 leaves the base image's 34 sectors at cluster 40"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(dir / "base.img", c.base());
        const std::string manifest = "# a floppy\n10002 payload < base.img\n10003 payload = map\n10000 text = readme\n";
        WriteFileBytes(dir / "floppy.manifest", Text(manifest));
        CommandResult pack = Tool("pack " + Quote(dir / "floppy.manifest") + " -o " + Quote(dir / "packed.dat"));
        EXPECT_NE(pack.exitCode, 0);
        EXPECT_EQ(pack.err, "bootdisk-tool: " + (dir / "floppy.manifest") + ":2: the base floppy image (entry 10002): " +
                                c.why + "\n");
        // A refused pack must not leave an archive behind, not even a partial one.
        EXPECT_FALSE(std::filesystem::exists(dir / "packed.dat"));

        // The base is made a second time here. That works because MkfsFloppy removes its old image
        // first and MkfsBase returns its cached copy.
        std::string archive = FloppyArchive(c.base(), Text("map"), Text("readme")).WriteTo(dir / "install.dat");
        CommandResult floppy = Tool("floppy -a " + Quote(archive) + " -o " + Quote(dir / "floppy.img"));
        // The same fault is only a warning here: the exit code is 0 and the line with the
        // cylinders still comes last.
        EXPECT_EQ(floppy.exitCode, 0);
        EXPECT_EQ(floppy.err, "bootdisk-tool: warning: " + archive + ": the base floppy image (entry 10002): " + c.why + "\n");
        EXPECT_EQ(LastLine(floppy.out).rfind("cylinders: ", 0), 0u);
    }
}

TEST_F(FloppyTool, ReadsInstallDatInTheCurrentFolder) {
    FloppyArchive(MkfsBase(), Text("map\n"), Text(kReadme)).WriteTo(dir / "install.dat");
    // Without -a the tool reads install.dat from the current folder, hence the cd. The tool's path
    // must therefore not depend on the folder the tests run in, and out.img lands beside the
    // archive.
    CommandResult r = RunShell("cd " + Quote(dir.path()) + " && " + Quote(kTool) + " floppy -o out.img");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // 34 sectors of base and one for each file make 36, exactly one cylinder.
    EXPECT_EQ(LastLine(r.out), "cylinders: 1 of 80");
    EXPECT_EQ(ReadFileBytes(dir / "out.img").size(), kImageBytes);
}

struct Refusal {
    const char* name;
    std::function<Bytes()> archive;  // empty: no archive file at all
    const char* why;
};

// FloppyTool is already a GoogleTest fixture, so only the parameter interface is added.
// TestWithParam would bring in a second Test base.
class FloppyToolRefusal : public FloppyTool, public ::testing::WithParamInterface<Refusal> {};

// One line naming what is wrong, a failed exit, and no image: an existing
// file of that name is left as it was, and no temporary file stays behind.
TEST_P(FloppyToolRefusal, SaysWhyAndWritesNothing) {
    const std::string archive = dir / "install.dat";
    // An empty function counts as false, and then install.dat is not written at all.
    if (GetParam().archive) WriteFileBytes(archive, GetParam().archive());
    // Both runs must fail alike, whether the output name is new or taken.
    for (bool existing : {false, true}) {
        std::string img = dir / (existing ? "old.img" : "new.img");
        if (existing) WriteFileBytes(img, Text("previous contents"));
        CommandResult r = Tool("floppy -a " + Quote(archive) + " -o " + Quote(img));
        EXPECT_NE(r.exitCode, 0);
        EXPECT_NE(r.err.find(GetParam().why), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        // The line with the cylinders stands for success, so it must not be printed before the
        // tool has failed.
        EXPECT_EQ(r.out.find("cylinders"), std::string::npos) << r.out;
        if (existing) EXPECT_EQ(ReadFileBytes(img), Text("previous contents"));
        else EXPECT_FALSE(std::filesystem::exists(img));
    }
    // Looked for after both runs, so a temporary file left by either one is found.
    for (const auto& file : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(file.path().string().find(".tmp"), std::string::npos) << file.path();
}

// Returns the archive as bytes, as the test itself writes install.dat. The two patterns differ,
// and the sizes are in bytes.
Bytes Floppy(const Bytes& base, size_t kernelSize, size_t readmeSize) {
    return FloppyArchive(base, Pattern(kernelSize, 1), Pattern(readmeSize, 2)).Build();
}

// The sector counts are sums with each file rounded up: 33 + 2800 + 100 = 2933, and 33 + 2846 + 2
// = 2881, where 513 bytes already need two sectors. That last case is one more than fits. Likewise
// 33 * 512 + 3 gives the 16,899 bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, FloppyToolRefusal,
    ::testing::Values(
        Refusal{"NoArchive", nullptr, "install.dat: cannot open"},
        Refusal{"NotAnArchive", [] { return Text("just some text, not an archive"); }, "bad magic"},
        Refusal{"NoKernelMap", [] { return ArchiveBuilder().Add(kBaseFloppyImage, BaseImage(33).bytes()).Add(kReadmeFile, "r").Build(); },
                "cannot read entry 10003 (kernel map): no such entry"},
        Refusal{"ReadmeBeyondTheFile", [] {
                    return ArchiveBuilder().Add(kBaseFloppyImage, BaseImage(33).bytes()).Add(kKernelMapFile, "k")
                        .AddRaw(kReadmeFile, 14, 1u << 24).Build();
                }, "cannot read entry 10000 (readme): read error"},
        Refusal{"BaseNotWholeSectors", [] { return Floppy(Pattern(33 * 512 + 3, 4), 10, 10); },
                "base floppy image (entry 10002) is 16,899 bytes, not a whole number of 512-byte sectors"},
        Refusal{"BaseTooShort", [] { return Floppy(BaseImage(20).bytes(), 10, 10); },
                "has 20 sectors, fewer than the 33"},
        Refusal{"TooBig", [] { return Floppy(BaseImage(33).bytes(), 2800 * 512, 100 * 512); },
                "need 2,933 sectors; a 1.44 MB floppy has 2,880"},
        Refusal{"OneSectorMoreThanTheFloppy", [] { return Floppy(BaseImage(33).bytes(), 2846 * 512, 513); },
                "need 2,881 sectors; a 1.44 MB floppy has 2,880"},
        Refusal{"RootDirectoryFull", [] {
                    BaseImage base(33);
                    // 223 of the 224 slots are taken. One free slot is not enough, as the kernel
                    // map and the readme need one each.
                    for (int slot = 0; slot < 223; ++slot) base.Entry(slot, "FILLER  TXT");
                    return Floppy(base.bytes(), 10, 10);
                }, "has fewer than 2 free entries of its 224"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(FloppyTool, UsageAndTheArchiveItself) {
    std::string archive = FloppyArchive(BaseImage(33).bytes(), Text("k"), Text("r")).WriteTo(dir / "install.dat");
    Bytes before = ReadFileBytes(archive);
    // In order: no arguments, no output, -o without a name, one argument too many, and the archive
    // named as its own output. The last would destroy the input if it were accepted.
    const std::vector<std::string> commands = {"floppy", "floppy -a " + Quote(archive), "floppy -o",
                                               "floppy -a " + Quote(archive) + " -o x.img extra",
                                               "floppy -a " + Quote(archive) + " -o " + Quote(archive)};
    for (const std::string& args : commands) {
        CommandResult r = Tool(args);
        EXPECT_NE(r.exitCode, 0) << args;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
    }
    EXPECT_EQ(ReadFileBytes(archive), before) << "install.dat is only ever read";
}

#ifdef SAMPLE_ARCHIVE
// Read as bytes, so the line ends of the sample's files stay as they are for the exact comparison
// with mtype's output.
std::string ReadText(const std::string& path) {
    Bytes b = ReadFileBytes(path);
    return std::string(b.begin(), b.end());
}

TEST_F(FloppyTool, SampleImageIsCheckedAndBoots) {
    ASSERT_TRUE(std::filesystem::exists(SAMPLE_ARCHIVE)) << SAMPLE_ARCHIVE << " is not built";
    std::string img = dir / "floppy.img";
    CommandResult r = Tool("floppy -a " + Quote(SAMPLE_ARCHIVE) + " -o " + Quote(img));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    // How many cylinders the sample needs depends on its contents, so only the form of the line is
    // checked.
    EXPECT_TRUE(std::regex_match(LastLine(r.out), std::regex("cylinders: [0-9]+ of 80"))) << r.out;
    ExpectGoodImage(img, ReadText(std::string(SAMPLE_SOURCE_DIR) + "/kernel.map"),
                    ReadText(std::string(SAMPLE_SOURCE_DIR) + "/readme.txt"));

    // Asked for only now, so the checks above are made whether or not QEMU is installed.
    REQUIRE_PROGRAM("qemu-system-i386");
    // The guest ends the run itself by writing to the debug exit port, and timeout stops one that
    // hangs. With -no-reboot a guest that resets ends QEMU instead of booting over and over. The
    // serial port goes to standard output, where the text is collected.
    CommandResult boot = RunShell(
        "timeout 30 qemu-system-i386 -nodefaults -display none -serial stdio -no-reboot "
        "-device isa-debug-exit,iobase=0xf4,iosize=0x04 -drive file=" + Quote(img) + ",if=floppy,format=raw -boot a");
    // isa-debug-exit turns a written value v into the exit status v * 2 + 1, so 33 means the guest
    // wrote 16. A run that timeout had to stop gives 124 instead.
    EXPECT_EQ(boot.exitCode, 33) << boot.out << boot.err;
    // Carriage returns are taken out so that the searches below can use a plain newline as the end
    // of a line.
    std::string serial = std::regex_replace(boot.out, std::regex("\r"), "");
    EXPECT_NE(serial.find("BOOT OK from drive 00\n"), std::string::npos) << serial;
    // The names appear as in the directory entry, 8 and 3 characters padded with spaces and
    // without a dot.
    EXPECT_NE(serial.find("FILE KERNEL  MAP\n"), std::string::npos) << serial;
    EXPECT_NE(serial.find("FILE README  TXT\n"), std::string::npos) << serial;
    EXPECT_NE(serial.find("BOOT END"), std::string::npos) << serial;
}
#endif

}  // namespace
