// The sample's base floppy image, checked by tools nobody here wrote:
// fsck.fat and minfo read it as a 1.44 MB FAT12 volume holding only the
// kernel, whose clusters reach past cylinder 20, and QEMU boots
// it from a floppy and from a floppy-emulation CD, where its boot sector
// lists the root directory on COM1.
#include <string>
#include <vector>

#include "tests/support/support.h"

using namespace testing_support;

namespace {

// 80 cylinders of 2 heads and 18 sectors make 2880 sectors of 512 bytes.
constexpr size_t kFloppyBytes = 1474560;
// The root directory follows the boot sector and two FATs of 9 sectors each: 1 + 2 * 9 = 19, byte
// offset 9728.
constexpr size_t kRootDirectory = 19 * 512;
// 409723 bytes, deliberately no multiple of 512: 800 full sectors and 123 bytes more, which the
// rounding below turns into 801 sectors.
constexpr size_t kKernelBytes = 400 * 1024 + 123;
constexpr size_t kKernelSectors = (kKernelBytes + 511) / 512;

struct BootResult {
    // The exit status of the whole shell command: that of QEMU, or 124 when timeout had to end it.
    int exitCode;
    std::vector<std::string> lines;
    std::string err;
};

class SampleBoot : public ::testing::Test {
protected:
    // The base image padded with zeros to a whole floppy.
    std::string PaddedBase(const std::string& name) {
        Bytes image = ReadFileBytes(SAMPLE_BASE_IMAGE);
        // 33 sectors come before the first cluster: the boot sector, 18 of FATs and 14 of root
        // directory (224 entries of 32 bytes). With the kernel that is 834 sectors. This is an
        // EXPECT because an ASSERT cannot be used in a function that returns a value.
        EXPECT_EQ(image.size(), (33 + kKernelSectors) * 512);
        image.resize(kFloppyBytes, 0);
        std::string path = dir / name;
        WriteFileBytes(path, image);
        return path;
    }

    // The ASSERT leaves only Run itself, so a test goes on after a failed command and its later
    // checks report too.
    static void Run(const std::string& command) {
        CommandResult r = RunShell(command);
        ASSERT_EQ(r.exitCode, 0) << command << "\n" << r.out << r.err;
    }

    // A skip raised in here ends this helper and not the test, which is why the tests look at
    // IsSkipped() right after the call.
    static void RequirePrograms(std::initializer_list<const char*> names) {
        for (const char* name : names)
            REQUIRE_PROGRAM(name);
    }

    // Boots QEMU from the given media; the serial output, split into lines.
    static BootResult Boot(const std::string& media) {
        // -nodefaults leaves only the devices named here, and -serial stdio brings COM1 to
        // standard output. A value v that the guest writes to the debug-exit port ends QEMU with
        // status 2 * v + 1, so 33 stands for a written 16 and differs from a normal exit (0) and a
        // timeout (124).
        CommandResult r = RunShell(
            "timeout 20 qemu-system-i386 -nodefaults -display none -serial stdio -no-reboot "
            "-device isa-debug-exit,iobase=0xf4,iosize=0x04 " + media);
        BootResult boot{r.exitCode, {}, r.err};
        std::string line;
        for (char c : r.out) {
            if (c == '\n') {
                boot.lines.push_back(line);
                line.clear();
            } else if (c != '\r') {
                line += c;
            }
        }
        // Output that stops in mid-line, as after a timeout, keeps its last piece so that a
        // failure shows it.
        if (!line.empty()) boot.lines.push_back(line);
        return boot;
    }

    static std::string Floppy(const std::string& image) {
        // Naming the format stops QEMU from guessing it from the contents of the image.
        return "-drive file=" + Quote(image) + ",if=floppy,format=raw -boot a";
    }

    const std::string kernelMap = std::string(SAMPLE_SOURCE_DIR) + "/kernel.map";
    const std::string readme = std::string(SAMPLE_SOURCE_DIR) + "/readme.txt";
    TempDir dir;
};

TEST_F(SampleBoot, PaddedBaseImageIsAFat12FloppyWithTheKernel) {
    RequirePrograms({"fsck.fat", "minfo", "mdir"});
    if (IsSkipped()) return;
    std::string image = PaddedBase("floppy.img");

    CommandResult fsck = RunShell("fsck.fat -n -v " + Quote(image));
    EXPECT_EQ(fsck.exitCode, 0) << fsck.out << fsck.err;
    EXPECT_NE(fsck.out.find("12 bit entries"), std::string::npos) << fsck.out;
    // 2847 clusters of one sector each are the 2880 sectors less the 33 before the data area. The
    // kernel takes 801 of them.
    EXPECT_NE(fsck.out.find(": 1 files, " + std::to_string(kKernelSectors) + "/2847 clusters"), std::string::npos)
        << fsck.out;
    // A cylinder holds 2 * 18 = 36 sectors, so 834 sectors end in cylinder 23.
    EXPECT_GE(33 + kKernelSectors, 20u * 36) << "the kernel alone reaches cylinder 20";

    CommandResult info = RunShell("MTOOLS_SKIP_CHECK=1 minfo -i " + Quote(image) + " ::");
    ASSERT_EQ(info.exitCode, 0) << info.err;
    for (const char* field :
         {"sector size: 512 bytes", "cluster size: 1 sectors", "reserved (boot) sectors: 1", "fats: 2",
          "max available root directory slots: 224", "small size: 2880 sectors",
          "media descriptor byte: 0xf0", "sectors per fat: 9", "sectors per track: 18", "heads: 2",
          "dos4=0x29", "disk label=\"NO NAME    \"", "disk type=\"FAT12   \""})
        EXPECT_NE(info.out.find(field), std::string::npos) << field << "\n" << info.out;

    CommandResult listing = RunShell("MTOOLS_SKIP_CHECK=1 mdir -a -i " + Quote(image) + " ::");
    EXPECT_EQ(listing.exitCode, 0) << listing.err;
    EXPECT_NE(listing.out.find("VELK     SYS    " + std::to_string(kKernelBytes)), std::string::npos) << listing.out;
    EXPECT_NE(listing.out.find("1 file "), std::string::npos) << listing.out;
    // 17 bytes are exactly the expected line, its carriage return and newline included.
    CommandResult kernel = RunShell("MTOOLS_SKIP_CHECK=1 mtype -i " + Quote(image) + " ::VELK.SYS | head -c 17");
    EXPECT_EQ(kernel.out, "VELK KERNEL 1.0\r\n");

    Bytes bytes = ReadFileBytes(image);
    // The two signature bytes that end a PC boot sector.
    EXPECT_EQ(bytes[510], 0x55);
    EXPECT_EQ(bytes[511], 0xAA);
}

TEST_F(SampleBoot, BootsFromFloppyAndNamesEveryFile) {
    RequirePrograms({"qemu-system-i386", "mcopy"});
    if (IsSkipped()) return;
    std::string image = PaddedBase("floppy.img");
    Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + " " + Quote(kernelMap) + " ::KERNEL.MAP");
    Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + " " + Quote(readme) + " ::README.TXT");

    BootResult boot = Boot(Floppy(image));
    EXPECT_EQ(boot.exitCode, 33) << boot.err;
    // The lines follow the order of the root directory, where mcopy put the two files after the
    // kernel. Names appear as stored, padded with spaces to 8 + 3 characters and without a dot. 00
    // is the BIOS number of the first floppy drive.
    EXPECT_EQ(boot.lines, (std::vector<std::string>{"BOOT OK from drive 00", "FILE VELK    SYS", "FILE KERNEL  MAP",
                                                    "FILE README  TXT", "BOOT END"}));
}

TEST_F(SampleBoot, SkipsVolumeLabelLongNameAndDeletedEntries) {
    RequirePrograms({"qemu-system-i386", "mcopy", "mlabel", "mdel"});
    if (IsSkipped()) return;
    std::string image = PaddedBase("floppy.img");
    const std::string mtools = "MTOOLS_SKIP_CHECK=1 ";
    Run(mtools + "mlabel -i " + Quote(image) + " ::VELK");
    Run(mtools + "mcopy -i " + Quote(image) + " " + Quote(kernelMap) + " ::KERNEL.MAP");
    // This name does not fit 8.3, so mcopy writes long-name entries before the short entry
    // SETUPG~1.HTM.
    Run(mtools + "mcopy -i " + Quote(image) + " " + Quote(readme) + " '::Setup Guide.html'");
    Run(mtools + "mcopy -i " + Quote(image) + " " + Quote(readme) + " ::GONE.TXT");
    Run(mtools + "mcopy -i " + Quote(image) + " " + Quote(readme) + " ::README.TXT");
    // Deleted only after README.TXT has been copied, otherwise that copy could take over the freed
    // slot and no deleted entry would be left in the middle.
    Run(mtools + "mdel -i " + Quote(image) + " ::GONE.TXT");

    // The directory holds what the case is about, before its end.
    Bytes bytes = ReadFileBytes(image);
    bool label = false, longName = false, deleted = false;
    // Entries are 32 bytes long, and a first byte of 0 ends the directory. Attribute 0x08 marks a
    // volume label, 0x0F a piece of a long name, and a first byte of 0xE5 a deleted entry.
    for (size_t at = kRootDirectory; bytes[at] != 0; at += 32) {
        uint8_t attributes = bytes[at + 11];
        label |= attributes == 0x08;
        longName |= attributes == 0x0F;
        deleted |= bytes[at] == 0xE5;
    }
    // Without all three kinds present, the boot below would pass without having skipped anything.
    ASSERT_TRUE(label && longName && deleted);

    BootResult boot = Boot(Floppy(image));
    EXPECT_EQ(boot.exitCode, 33) << boot.err;
    EXPECT_EQ(boot.lines, (std::vector<std::string>{"BOOT OK from drive 00", "FILE VELK    SYS", "FILE KERNEL  MAP",
                                                    "FILE SETUPG~1HTM", "FILE README  TXT", "BOOT END"}));
}

TEST_F(SampleBoot, BootsFromFloppyEmulationCdAsDriveZero) {
    RequirePrograms({"qemu-system-i386", "mcopy", "xorriso"});
    if (IsSkipped()) return;
    Run("mkdir " + Quote(dir / "cd"));
    std::string image = PaddedBase("cd/floppy.img");
    Run("MTOOLS_SKIP_CHECK=1 mcopy -i " + Quote(image) + " " + Quote(kernelMap) + " ::KERNEL.MAP");
    std::string iso = dir / "boot.iso";
    // -b names the image relative to the folder that becomes the disc's root. Without
    // -no-emul-boot it is recorded as an emulated floppy, whose type follows from the image size.
    Run("xorriso -as mkisofs -quiet -o " + Quote(iso) + " -b floppy.img -c boot.cat " + Quote(dir / "cd"));
    CommandResult catalog = RunShell("xorriso -indev " + Quote(iso) + " -report_el_torito plain");
    ASSERT_NE(catalog.out.find("fd1.4"), std::string::npos) << catalog.out << catalog.err;

    BootResult boot = Boot("-cdrom " + Quote(iso) + " -boot d");
    EXPECT_EQ(boot.exitCode, 33) << boot.err;
    // Under floppy emulation the BIOS presents the image as drive 00, so the first line is the
    // same as for a real floppy.
    EXPECT_EQ(boot.lines,
              (std::vector<std::string>{"BOOT OK from drive 00", "FILE VELK    SYS", "FILE KERNEL  MAP", "BOOT END"}));
}

}  // namespace
