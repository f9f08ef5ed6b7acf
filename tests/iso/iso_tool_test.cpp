// bootdisk-tool iso, its images read by tools nobody here wrote: isoinfo,
// xorriso, and QEMU booting the sample's CD from its emulated floppy.
#include <filesystem>
#include <regex>
#include <sstream>

#include "tests/iso/iso_test_support.h"

using namespace testing_support;
using namespace iso_testing;

namespace {

const std::string kTool = BOOTDISK_TOOL;

// Quotes only the program's path, so a caller must Quote each path in args itself. The line goes
// through the shell.
CommandResult Tool(const std::string& args) { return RunShell(Quote(kTool) + " " + args); }

struct Listed {
    uint64_t size;
    uint32_t extent;
    std::string name;
};

// The files of `isoinfo -l` (or with -J) of the root directory, "." and ".." left out.
std::vector<Listed> IsoinfoFiles(const std::string& image, bool joliet) {
    // Without -J isoinfo lists the primary tree, with it the Joliet tree of the same image.
    CommandResult r = RunShell("isoinfo " + std::string(joliet ? "-J " : "") + "-l -i " + Quote(image));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    std::vector<Listed> files;
    // Captures size, extent and name: "---------- 0 0 0 1000 Jan 1 2000 [ 35 00] README" gives
    // 1000, 35 and "README". The name is matched lazily before the trailing blanks, so padding is
    // dropped while a blank inside, as in "Setup Guide.html", stays.
    static const std::regex line(R"(^\S+\s+\d+\s+\d+\s+\d+\s+(\d+)\s+\S+\s+\d+\s+\d+\s+\[\s*(\d+)\s+\d+\]\s+(.*?)\s*$)");
    std::istringstream in(r.out);
    for (std::string text; std::getline(in, text);) {
        std::smatch m;
        // Headings and blank lines do not have the shape of a file line and are passed over.
        if (!std::regex_match(text, m, line)) continue;
        if (m[3] == "." || m[3] == "..") continue;
        files.push_back({std::stoull(m[1]), static_cast<uint32_t>(std::stoul(m[2])), m[3]});
    }
    return files;
}

std::string Text(const Bytes& b) { return std::string(b.begin(), b.end()); }

class IsoTool : public ::testing::Test {
protected:
    TempDir dir;

    void SetUp() override {
        REQUIRE_PROGRAMS("isoinfo", "xorriso");
    }

    // Builds cd.iso from the files; the builder's trace (-v, on standard error).
    std::string Make(const std::vector<CdFile>& files) {
        // The two paths are the same at each call, so a test that loops must look at one image
        // before it makes the next. install.dat stays behind for further runs of the tool.
        std::string archive = CdArchive(files).WriteTo(dir / "install.dat");
        CommandResult r = Tool("iso -v -a " + Quote(archive) + " -o " + Quote(dir / "cd.iso"));
        EXPECT_EQ(r.exitCode, 0) << r.err;
        // The trace belongs on standard error; standard output must stay empty even with -v.
        EXPECT_EQ(r.out, "");
        return r.err;
    }

    // What isoinfo and xorriso find in an image of `listed` files.
    void ExpectReadable(const std::string& image, const std::vector<CdFile>& files, size_t listed) {
        uint64_t bytes = std::filesystem::file_size(image);
        // The image must be whole sectors, as the sector count below comes from a plain division.
        // An ASSERT here leaves just this helper: the calling test goes on.
        ASSERT_EQ(bytes % 2048, 0u);
        CommandResult d = RunShell("isoinfo -d -i " + Quote(image));
        ASSERT_EQ(d.exitCode, 0) << d.err;
        // The newline is part of the searched text, so that 750 is not found in a wrong 7501.
        EXPECT_NE(d.out.find("Volume size is: " + std::to_string(bytes / 2048) + "\n"), std::string::npos) << d.out;
        EXPECT_NE(d.out.find("El Torito VD version 1 found, boot catalog is in sector 20"), std::string::npos);
        EXPECT_NE(d.out.find("Joliet with UCS level 3 found"), std::string::npos);
        EXPECT_NE(d.out.find("ID 'Tarvo Software'"), std::string::npos);
        EXPECT_NE(d.out.find("Boot media 2 (1.44MB Floppy)"), std::string::npos);
        EXPECT_NE(d.out.find("Load segment 7C0"), std::string::npos);
        // The same sector twice, in hexadecimal and decimal: 0x1B is 27, where the boot image
        // starts.
        EXPECT_NE(d.out.find("Bootoff 1B 27"), std::string::npos);

        CommandResult x = RunShell("xorriso -indev " + Quote(image) + " -report_el_torito plain");
        EXPECT_EQ(x.exitCode, 0) << x.err;
        // The columns are matched with \s+ because xorriso pads them. The last two are the load
        // size of 1 and the start block 27, the same place isoinfo gives.
        EXPECT_TRUE(std::regex_search(x.out, std::regex(R"(El Torito boot img :\s+1\s+BIOS\s+y\s+fd1\.4\s+0x07c0\s+0x06\s+1\s+27)")))
            << x.out;
        // 720 blocks of 2048 bytes are 1474560 bytes, a whole 1.44 MB floppy. From block 27 it
        // ends at 27 + 720 = 747, which is kFixedSectors.
        EXPECT_TRUE(std::regex_search(x.out, std::regex(R"(El Torito img blks :\s+1\s+720)"))) << x.out;

        ExpectDiscReadable(image, DiscFiles(files, listed));
        std::vector<Listed> primary = IsoinfoFiles(image, false), joliet = IsoinfoFiles(image, true);
        // These two must stop the helper, since the loop below indexes both lists up to `listed`.
        ASSERT_EQ(primary.size(), listed);
        ASSERT_EQ(joliet.size(), listed);
        // The models get the full list, including files the image leaves off. That does not
        // disturb the first `listed` names, because a name is made unique against those before it
        // and not those after.
        const std::vector<std::string> identifiers = ModelIdentifiers(files), names = ModelJolietNames(files);
        for (size_t k = 0; k < listed; ++k) {
            SCOPED_TRACE(files[k].name);
            // Compared by position: record k of either tree must be file k of the archive, so the
            // directories keep the archive's order and are not sorted by name.
            EXPECT_EQ(primary[k].name, identifiers[k]);
            EXPECT_EQ(joliet[k].name, names[k]);
            // The two trees must point at one copy of the data.
            EXPECT_EQ(primary[k].extent, joliet[k].extent);
            EXPECT_EQ(primary[k].size, files[k].data.size());
            // The file's end, rounded up to whole sectors, must lie inside the image: 2049 bytes
            // take (2049 + 2047) / 2048 = 2 sectors, an empty file none.
            EXPECT_LE((primary[k].extent + (primary[k].size + 2047) / 2048) * 2048, bytes);
        }
    }
};

TEST_F(IsoTool, OraclesReadTheImageAndItsFiles) {
    // Sizes around the sector border (0, 2048 and 2049 bytes) and names the primary tree cannot
    // hold as they are: two dots, hyphens, a leading dot, a blank, lower case.
    std::vector<CdFile> files = {
        {"readme.txt", Pattern(1000, 1)},      {"report.final.doc", Pattern(5000, 2)},
        {"my-file.t_x", {}},                   {"a-b.c-d", Pattern(2048, 3)},
        {"README", Pattern(2049, 4)},          {".profile", Pattern(7, 5)},
        {"Setup Guide.html", Pattern(300, 6)},
    };
    std::string out = Make(files);
    std::string image = dir / "cd.iso";
    ExpectReadable(image, files, files.size());
    EXPECT_NE(out.find("Writing File Setup Guide.html\nSizes: 1\n"), std::string::npos) << out;
    // Each file's contents come back whole, through either tree.
    for (const CdFile& f : files) {
        // ModelIsoName does not make names unique, so this works while no two names of the list
        // get the same identifier. A list with clashes needs ModelIdentifiers here.
        CommandResult p = RunShell("isoinfo -i " + Quote(image) + " -x " + Quote("/" + ModelIsoName(f.name)));
        EXPECT_EQ(p.out, Text(f.data)) << f.name;
        // The Joliet tree is asked for the archive's own name, so the list must hold no name that
        // the Joliet rules would change.
        CommandResult j = RunShell("isoinfo -J -i " + Quote(image) + " -x " + Quote("/" + f.name));
        EXPECT_EQ(j.out, Text(f.data)) << f.name;
    }
}

// A manifest of the CD files, their contents in files beside it.
std::string CdManifest(const TempDir& dir, const std::vector<CdFile>& files) {
    // File 1, named b.txt, gives the lines "5001 text = b.txt" and "5101 payload < f1.bin". The
    // manifest has no floppy entries, so pack must report on the CD files without them.
    std::string manifest;
    for (size_t k = 0; k < files.size(); ++k) {
        manifest += std::to_string(5000 + k) + " text = " + files[k].name + "\n";
        // A missing file keeps its name entry and gets no contents entry, which is the state that
        // cuts the list.
        if (files[k].missing) continue;
        WriteFileBytes(dir / ("f" + std::to_string(k) + ".bin"), files[k].data);
        manifest += std::to_string(5100 + k) + " payload < f" + std::to_string(k) + ".bin\n";
    }
    std::string path = dir / "cd.manifest";
    WriteFileBytes(path, Bytes(manifest.begin(), manifest.end()));
    return path;
}

TEST_F(IsoTool, FilesLeftOffGiveConsistentImagesAndAreSaid) {
    // `listed` is how many files the image must hold, `line` a text the trace must contain, and
    // `warning` the message without its program prefix, empty when nothing is left off.
    struct Case {
        const char* name;
        std::vector<CdFile> files;
        size_t listed;
        const char* line;
        std::string warning;
    };
    std::vector<CdFile> shortNames, longNames, bigFiles;
    // Names a to 9, then ax to 7x. File 52 is the first left off: 52 - 36 = 16 gives "qx". The
    // Joliet directory still has room then, with 68 + 36 * 36 + 16 * 38 = 1972 bytes, so the
    // primary one sets the limit.
    for (int k = 0; k < 70; ++k) shortNames.push_back({std::string(1, "abcdefghijklmnopqrstuvwxyz0123456789"[k % 36]) + (k < 36 ? "" : "x"), Pattern(100 + k, k)});
    // Ten characters are 20 bytes in UCS-2, so a Joliet record takes 33 + 20 + 1 = 54 bytes. After
    // "." and ".." (68 bytes) 36 records end at 2012, and one more would reach 2066, past the
    // sector. File 36 is file46.txt.
    for (int k = 0; k < 45; ++k) longNames.push_back({"file" + std::to_string(10 + k) + ".txt", Pattern(3000, k)});
    // Each takes 200 sectors, the sizes just below a whole sector being rounded up. The buffer has
    // 3145728 / 2048 = 1536 sectors, of which 747 are fixed and 789 remain: three files need 600,
    // four would need 800.
    for (int k = 0; k < 5; ++k) bigFiles.push_back({"big" + std::to_string(k) + ".bin", Pattern(200 * 2048 - k, k)});
    // One character too many: 33 + 222 + 1 = 256 does not fit the 8-bit record length, while 110
    // characters give 254.
    const std::string tooLong(111, 'y');
    // In the long name and missing contents cases a small file follows the bad one. It would fit,
    // yet it must be left off too, because the list is cut and not thinned out.
    const Case cases[] = {
        // 52 primary records of 38 bytes fill the primary directory to byte 2044.
        {"primary directory", shortNames, 52, "Platz im Root-Verzeichnis",
         "warning: the CD holds 52 of 70 files: 'qx' and those after it do not fit in the root directory"},
        // 36 Joliet records of 54 bytes, to byte 2012.
        {"Joliet directory", longNames, 36, "Platz im Root-Verzeichnis",
         "warning: the CD holds 36 of 45 files: 'file46.txt' and those after it do not fit in the root directory"},
        {"3 MB buffer", bigFiles, 3, "Platz im Image-Puffer",
         "warning: the CD holds 3 of 5 files: 'big3.bin' and those after it do not fit in the image"},
        {"long name", {{"a.txt", Pattern(10, 1)}, {tooLong, Pattern(10, 2)}, {"b.txt", Pattern(10, 3)}}, 1,
         "zu lang fuer einen Joliet-Eintrag",
         "warning: the CD holds 1 of 3 files: '" + tooLong +
             "' and those after it are left off: its name is longer than 110 characters"},
        {"contents missing", {{"a.txt", Pattern(10, 1)}, {"b.txt", {}, true}, {"c.txt", Pattern(10, 3)}}, 1,
         "Kann den Inhalt von b.txt nicht finden",
         "warning: the CD holds 1 of 3 files: 'b.txt' and those after it are left off: its contents (entry "
         "5101) cannot be read"},
        {"every file", {{"a.txt", Pattern(10, 1)}, {"b.txt", Pattern(10, 2)}}, 2, "Index (Joliet)", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = Make(c.files);
        EXPECT_NE(out.find(c.line), std::string::npos) << out;
        ExpectReadable(dir / "cd.iso", c.files, c.listed);
        EXPECT_EQ(CheckConsistent(ReadFileBytes(dir / "cd.iso")), "");
        // The warning follows the trace; without -v it is all standard error says.
        const std::string said = c.warning.empty() ? "" : "bootdisk-tool: " + c.warning + "\n";
        // Compares the tail of the trace. The min keeps the start from wrapping below zero when
        // the trace is shorter than the warning. With an empty warning this compares nothing; the
        // run without -v below shows that none was given.
        EXPECT_EQ(out.substr(out.size() - std::min(out.size(), said.size())), said);
        CommandResult quiet = Tool("iso -a " + Quote(dir / "install.dat") + " -o " + Quote(dir / "quiet.iso"));
        EXPECT_EQ(quiet.exitCode, 0);
        EXPECT_EQ(quiet.err, said);
        // Sizes are compared and not bytes, since an image carries its build time and two runs may
        // fall into different seconds.
        EXPECT_EQ(ReadFileBytes(dir / "quiet.iso").size(), ReadFileBytes(dir / "cd.iso").size());
        CommandResult pack = Tool("pack " + Quote(CdManifest(dir, c.files)) + " -o " + Quote(dir / "packed.dat"));
        EXPECT_EQ(pack.exitCode, 0);
        EXPECT_EQ(pack.out, "");
        // pack must give the same warning word for word, and still succeed.
        EXPECT_EQ(pack.err, said) << "pack";
    }
}

TEST_F(IsoTool, DefaultArchiveIsInstallDatInTheCurrentDirectory) {
    std::vector<CdFile> files = {{"a.txt", Pattern(10, 1)}};
    CdArchive(files).WriteTo(dir / "install.dat");
    // The tool is started after the cd, so kTool has to be an absolute path. Both the missing -a
    // and the relative output name refer to the new folder.
    CommandResult r = RunShell("cd " + Quote(dir.path()) + " && " + Quote(kTool) + " iso -o cd.iso");
    ASSERT_EQ(r.exitCode, 0) << r.err;
    ExpectReadable(dir / "cd.iso", files, 1);
}

TEST_F(IsoTool, ErrorsAreOneLineAndLeaveNoFile) {
    std::string good = CdArchive({{"a.txt", Pattern(10, 1)}}).WriteTo(dir / "install.dat");
    // A readable archive with a CD file but without the floppy entries, so loading succeeds and
    // composing the boot image fails.
    std::string noBoot = ArchiveBuilder().Add(5000, "a.txt").Add(5100, "x").WriteTo(dir / "noboot.dat");
    WriteFileBytes(dir / "junk.dat", Bytes(100, 0x42));
    const std::string out = Quote(dir / "cd.iso");
    // Arguments and a part of the message they must give. The cases that name a usable output
    // share cd.iso, so a file left by one of them is noticed at once.
    const std::pair<std::string, const char*> cases[] = {
        {"iso -a " + Quote(dir / "absent.dat") + " -o " + out, "cannot open"},
        {"iso -a " + Quote(dir / "junk.dat") + " -o " + out, "bad magic"},
        {"iso -a " + Quote(noBoot) + " -o " + out, "boot floppy image cannot be composed"},
        {"iso -a " + Quote(good), "usage"},
        {"iso -a " + Quote(good) + " -o " + out + " extra", "usage"},
        {"iso -a " + Quote(good) + " -o", "-o needs a file name"},
        {"iso -a " + Quote(good) + " -o " + Quote(good), "is the archive itself"},
        {"iso -a " + Quote(good) + " -o " + Quote(dir / "no-such-dir/cd.iso"), "cannot create"},
    };
    // Taken before the loop, because one case names the archive as its own output.
    Bytes before = ReadFileBytes(good);
    for (const auto& [args, why] : cases) {
        CommandResult r = Tool(args);
        EXPECT_NE(r.exitCode, 0) << args;
        EXPECT_NE(r.err.find(why), std::string::npos) << args << ": " << r.err;
        // One newline in all: the usage text, too, has to fit on one line.
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << args << ": " << r.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "cd.iso")) << args;
    }
    EXPECT_EQ(ReadFileBytes(good), before) << "install.dat is only ever read";
    // A failed run must not leave a temporary file beside the output either.
    for (const auto& entry : std::filesystem::directory_iterator(dir.path()))
        EXPECT_EQ(entry.path().filename().string().find(".tmp"), std::string::npos) << entry.path();
}

#ifdef SAMPLE_ARCHIVE
TEST_F(IsoTool, SampleCdBootsFromItsEmulatedFloppy) {
    ASSERT_TRUE(std::filesystem::exists(SAMPLE_ARCHIVE)) << SAMPLE_ARCHIVE << " is not built";
    REQUIRE_PROGRAM("qemu-system-i386");
    std::string image = dir / "cd.iso";
    CommandResult r = Tool("iso -a " + Quote(SAMPLE_ARCHIVE) + " -o " + Quote(image));
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(CheckConsistent(ReadFileBytes(image)), "");
    const std::vector<CdFile> files = CdFilesOf(SAMPLE_ARCHIVE);
    // With an empty list the comparison below would have nothing to compare.
    EXPECT_FALSE(files.empty());
    ExpectDiscReadable(image, DiscFiles(files, files.size()));
    // -boot d makes the CD the boot device, so the floppy code can start only through the El
    // Torito entry.
    CommandResult boot = BootInQemu("-cdrom " + Quote(image) + " -boot d");
    EXPECT_EQ(boot.exitCode, 33) << boot.out << boot.err;
    const std::string& serial = boot.out;
    // Under floppy emulation the BIOS shows the boot image as drive 00, the first floppy.
    EXPECT_NE(serial.find("BOOT OK from drive 00\n"), std::string::npos) << serial;
    // Names come in the padded 8 + 3 form of a FAT directory: "KERNEL" with two blanks, then
    // "MAP".
    EXPECT_NE(serial.find("FILE KERNEL  MAP\n"), std::string::npos) << serial;
    EXPECT_NE(serial.find("FILE README  TXT\n"), std::string::npos) << serial;
    EXPECT_NE(serial.find("BOOT END"), std::string::npos) << serial;
}
#endif

}  // namespace
