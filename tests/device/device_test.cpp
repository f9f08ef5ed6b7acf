// The program on the machine as it is, inside a Linux guest on Debian's
// kernel: the legacy floppy driver, USB mass storage, virtio disks and an IDE
// CD-ROM over QEMU's emulated hardware. Each suite is one boot; its cases run
// in order inside the guest and the tests read their results and the media
// files afterwards.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/device/guest.h"
#include "tests/support/support.h"

using namespace testing_support;
using device_tests::Guest;
using device_tests::LinesStartingWith;

namespace {

constexpr size_t kFloppyBytes = 1'474'560;
constexpr size_t kCylinderBytes = 18'432;
const std::string kSource = BOOTDISK_SAMPLE_SOURCE_DIR;
const std::string kErrorBox =
    "[box] Error | A part of the boot floppy could not be written. The floppy disk may be write-protected or "
    "damaged. | ok -> ok";

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

Bytes Slice(const Bytes& bytes, size_t from, size_t to) {
    return Bytes(bytes.begin() + static_cast<long>(from), bytes.begin() + static_cast<long>(to));
}

// The creation and change times of the root directory's entries, which
// depend on when the image was composed, set to zero.
Bytes WithoutRootTimes(Bytes image) {
    constexpr size_t kRootStart = 19 * 512, kRootEnd = 33 * 512;
    for (size_t entry = kRootStart; entry + 32 <= kRootEnd && entry + 32 <= image.size(); entry += 32) {
        for (size_t i = 13; i < 20; ++i) image[entry + i] = 0;
        for (size_t i = 22; i < 26; ++i) image[entry + i] = 0;
    }
    return image;
}

// Every boot needs QEMU, the kernel and busybox; a missing one fails the test.
void RequireGuest() {
    REQUIRE_PROGRAM("qemu-system-x86_64");
    REQUIRE_PROGRAM("busybox");
    REQUIRE_PROGRAM("modprobe");
    REQUIRE_THAT(RunShell("ls /boot/vmlinuz-*-amd64").exitCode == 0, "linux-image-amd64 (/boot/vmlinuz-*-amd64)");
}

// What the tool makes of the sample archive.
struct ToolMedia {
    std::string floppy, iso;
    int cylinders = 0;
};
ToolMedia MakeToolMedia(const std::string& dir) {
    ToolMedia m{dir + "/tool.img", dir + "/tool.iso"};
    CommandResult f = RunShell(Quote(BOOTDISK_TOOL) + " floppy -a " + Quote(BOOTDISK_SAMPLE_ARCHIVE) + " -o " +
                               Quote(m.floppy));
    EXPECT_EQ(f.exitCode, 0) << f.err;
    size_t at = f.out.rfind("cylinders: ");
    if (at != std::string::npos) m.cylinders = std::atoi(f.out.c_str() + at + 11);
    CommandResult i = RunShell(Quote(BOOTDISK_TOOL) + " iso -a " + Quote(BOOTDISK_SAMPLE_ARCHIVE) + " -o " +
                               Quote(m.iso));
    EXPECT_EQ(i.exitCode, 0) << i.err;
    return m;
}

// A CD of names that Joliet forbids, that differ only in case, or whose
// bytes are Windows-1252's own, built by the tool with the sample's floppy:
// name (as the manifest spells it), contents.
const std::pair<const char*, const char*> kOddNames[] = {
    {"a/b.txt", "one"}, {"same.txt", "two"}, {"SAME.TXT", "three"}, {"what?.txt", "four"}, {"-", "five"},
    {"\\x80uro-\\x8Aa.txt", "six"},
};
std::string MakeOddNamesIso(const std::string& dir) {
    const std::string tool = Quote(BOOTDISK_TOOL), sample = Quote(BOOTDISK_SAMPLE_ARCHIVE);
    std::string manifest = "10002 payload < base.img\n10003 payload = map\n10000 text = readme\n";
    for (size_t k = 0; k < std::size(kOddNames); ++k)
        manifest += std::to_string(5000 + k) + " text = " + kOddNames[k].first + "\n" + std::to_string(5100 + k) +
                    " payload = " + kOddNames[k].second + "\n";
    WriteFileBytes(dir + "/names.manifest", Bytes(manifest.begin(), manifest.end()));
    CommandResult r = RunShell(tool + " get " + sample + " 10002 > " + Quote(dir + "/base.img") + " && " + tool +
                               " pack " + Quote(dir + "/names.manifest") + " -o " + Quote(dir + "/names.dat") +
                               " && " + tool + " iso -a " + Quote(dir + "/names.dat") + " -o " +
                               Quote(dir + "/names.iso"));
    EXPECT_EQ(r.exitCode, 0) << r.err;
    return dir + "/names.iso";
}

// The files of the sample CD: Joliet name, source file.
const std::pair<const char*, const char*> kCdFiles[] = {
    {"readme.txt", "cd/readme.txt"}, {"Setup Guide.html", "cd/setup-guide.html"},
    {"notes.txt", "cd/notes.txt"},   {"velk.sys", "cd/velk.sys"},
    {"LICENSE", "cd/LICENSE"},
};

// Mounts DEVICE with msdos and compares the floppy's two files with the
// sample's sources.
std::string MsdosReadBack(const std::string& device) {
    return "mount -t msdos -o ro " + device + " /tmp/mnt || exit 1\n"
           "ls /tmp/mnt\n"
           "cmp /tmp/mnt/kernel.map " + Quote(kSource + "/kernel.map") + " && echo 'same KERNEL.MAP'\n"
           "cmp /tmp/mnt/readme.txt " + Quote(kSource + "/readme.txt") + " && echo 'same README.TXT'\n"
           "umount /tmp/mnt";
}

// ---------------------------------------------------------------------------
// The cases of a suite share one boot, started by Suite::Start at its first
// case; `before` keeps each medium's bytes from before the boot.
template <class Suite>
class GuestSuite : public ::testing::Test {
public:
    struct Boot {
        std::unique_ptr<Guest> guest;
        bool came_back = false;
        ToolMedia tool;
        std::map<std::string, Bytes> before;  // medium name: bytes before the boot
    };

protected:
    void SetUp() override {
        RequireGuest();
        if (!boot().guest) Suite::Start(boot());
        ASSERT_TRUE(boot().came_back) << boot().guest->console();
    }
    static Boot& boot() {
        static Boot b;
        return b;
    }
    // Places a medium in the guest's folder and keeps its bytes; its path.
    static std::string Medium(Boot& b, const std::string& name, const Bytes& bytes) {
        b.before[name] = bytes;
        return b.guest->Medium(name, bytes);
    }
    // drive-a.img in legacy A:, usb-floppy.img and stick.img on USB,
    // disk.img as a fixed virtio disk, all from the guest's folder.
    static void AttachFloppiesStickAndDisk(Guest& g) {
        const std::string w = g.work();
        g.Attach("-drive file=" + w + "/drive-a.img,if=floppy,index=0,format=raw");
        g.Attach("-device qemu-xhci");
        g.Attach("-drive if=none,id=usbfloppy,file=" + w + "/usb-floppy.img,format=raw");
        g.Attach("-device usb-storage,drive=usbfloppy,removable=on");
        g.Attach("-drive if=none,id=stick,file=" + w + "/stick.img,format=raw");
        g.Attach("-device usb-storage,drive=stick,removable=on");
        g.Attach("-drive if=virtio,file=" + w + "/disk.img,format=raw");
    }
    static const device_tests::CaseResult& Result(const std::string& name) { return boot().guest->Result(name); }
    static Bytes After(const std::string& name) { return ReadFileBytes(boot().guest->work() + "/" + name); }
    // The medium holds the tool's composed cylinders, and after them what it held.
    static void ExpectComposedCylinders(const std::string& name) {
        size_t written = static_cast<size_t>(boot().tool.cylinders) * kCylinderBytes;
        ASSERT_GT(written, 0u);
        Bytes medium = After(name);
        ASSERT_EQ(medium.size(), kFloppyBytes);
        EXPECT_TRUE(Slice(WithoutRootTimes(medium), 0, written) ==
                    Slice(WithoutRootTimes(ReadFileBytes(boot().tool.floppy)), 0, written))
            << "the composed cylinders";
        EXPECT_TRUE(Slice(medium, written, kFloppyBytes) == Slice(boot().before[name], written, kFloppyBytes))
            << "the cylinders after the data keep what they held";
    }
};

// One boot: a blank 1.44 MB medium in legacy A:, a USB floppy with a medium,
// a 2 MB USB stick, a fixed virtio disk, the tool's floppy as a read-only
// virtio disk and the tool's CD in a read-only IDE CD-ROM.
class RealDrives : public GuestSuite<RealDrives> {
protected:
    void SetUp() override {
        REQUIRE_PROGRAM("isoinfo");
        GuestSuite::SetUp();
    }

public:
    static void Start(Boot& b) {
        b.guest = std::make_unique<Guest>(DEVICE_WORK_DIR "/real-drives");
        Guest& g = *b.guest;
        b.tool = MakeToolMedia(g.work());
        const std::pair<const char*, Bytes> media[] = {
            {"drive-a.img", Pattern(kFloppyBytes, 1)},
            {"usb-floppy.img", Pattern(kFloppyBytes, 2)},
            {"stick.img", Pattern(2 << 20, 3)},
            {"disk.img", Pattern(8 << 20, 4)},
        };
        for (const auto& [name, bytes] : media) Medium(b, name, bytes);
        b.before["tool.img"] = ReadFileBytes(b.tool.floppy);
        b.before["tool.iso"] = ReadFileBytes(b.tool.iso);
        std::string w = g.work();
        AttachFloppiesStickAndDisk(g);
        g.Attach("-drive if=virtio,file=" + b.tool.floppy + ",format=raw,readonly=on");
        g.Attach("-drive media=cdrom,if=ide,file=" + b.tool.iso + ",readonly=on");
        g.Attach("-drive media=cdrom,if=ide,file=" + MakeOddNamesIso(w) + ",readonly=on");
        for (const char* d : {"/dev/fd0", "/dev/sda", "/dev/sdb", "/dev/vda", "/dev/vdb", "/dev/sr0", "/dev/sr1"})
            g.WaitFor(d);

        // The primary tree's files as isoinfo extracts them.
        std::filesystem::create_directories(w + "/primary");
        for (const std::string& name : IsoListedNames(b.tool.iso, false))
            WriteFileBytes(w + "/primary/" + name, IsoExtractFile(b.tool.iso, "/" + name, false));

        std::string floppyJob = g.Text("floppy-a.script", "click 1003\nanswer ok\nwait idle\nclick 1004\n");
        std::string exitOnly = g.Text("exit.script", "click 1004\n");
        g.Case("floppy-a", "bootdisk root " + floppyJob);
        g.Case("msdos-a", MsdosReadBack("/dev/fd0"));
        g.Case("msdos-tool", MsdosReadBack("/dev/vdb"));
        g.Case("iso-primary",
               "mount -t iso9660 -o ro,nojoliet,norock,map=off /dev/sr0 /tmp/mnt || exit 1\n"
               "for f in /tmp/mnt/*; do n=${f##*/}; n=${n%;1}; echo \"name $n\";"
               " cmp \"$f\" " + Quote(w + "/primary") + "/\"$n\" && echo \"same $n\"; done\n"
               "umount /tmp/mnt");
        std::string joliet = "mount -t iso9660 -o ro,norock /dev/sr0 /tmp/mnt || exit 1\n"
                             "for f in /tmp/mnt/*; do echo \"name ${f##*/}\"; done\n";
        for (const auto& [name, source] : kCdFiles)
            joliet += "cmp " + Quote(std::string("/tmp/mnt/") + name) + " " + Quote(kSource + "/" + source) +
                      " && echo " + Quote(std::string("same ") + name) + "\n";
        g.Case("iso-joliet", joliet + "umount /tmp/mnt");
        g.Case("iso-odd-names",
               "mount -t iso9660 -o ro,norock /dev/sr1 /tmp/mnt || exit 1\n"
               "for f in /tmp/mnt/*; do echo \"joliet ${f##*/} $(cat \"$f\")\"; done\n"
               "umount /tmp/mnt\n"
               "mount -t iso9660 -o ro,nojoliet,norock,map=off /dev/sr1 /tmp/mnt || exit 1\n"
               "for f in /tmp/mnt/*; do echo \"primary ${f##*/} $(cat \"$f\")\"; done\n"
               "umount /tmp/mnt");
        g.Case("no-access", "bootdisk nobody " + exitOnly);
        b.came_back = g.Run();
    }
};

TEST_F(RealDrives, ListsLegacyAndUsbFloppiesTheStickAndNoRecorder) {
    const std::string& out = Result("floppy-a").out;
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_TRUE(Contains(out, "[list] 1023 1 \"Drive C:\"\n")) << out;
    // The IDE CD-ROM reads CDs only: no recorder.
    EXPECT_TRUE(Contains(out, "[list] 1016 1 \"No CD recorder found\"\n")) << out;
}

TEST_F(RealDrives, CreateFloppyWritesTheComposedCylindersOntoAAndNothingElse) {
    const std::string& out = Result("floppy-a").out;
    EXPECT_TRUE(Contains(out, "[box] Finished | ")) << out;
    EXPECT_FALSE(Contains(out, "[box] Error")) << out;
    EXPECT_TRUE(Contains(out, "exit: 0\n")) << out;
    ExpectComposedCylinders("drive-a.img");
    for (const char* name : {"usb-floppy.img", "stick.img", "disk.img", "tool.img", "tool.iso"})
        EXPECT_TRUE(After(name) == boot().before[name]) << name << " changed";
}

TEST_F(RealDrives, TheKernelsMsdosDriverReadsBothFilesFromA) {
    const device_tests::CaseResult& r = Result("msdos-a");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "same KERNEL.MAP\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "same README.TXT\n")) << r.out;
}

TEST_F(RealDrives, TheKernelReadsTheToolsFloppyAndBothTreesOfItsCd) {
    const device_tests::CaseResult& floppy = Result("msdos-tool");
    EXPECT_TRUE(Contains(floppy.out, "same KERNEL.MAP\n")) << floppy.out;
    EXPECT_TRUE(Contains(floppy.out, "same README.TXT\n")) << floppy.out;

    const device_tests::CaseResult& primary = Result("iso-primary");
    EXPECT_EQ(primary.status, 0) << primary.out;
    std::vector<std::string> names = IsoListedNames(boot().tool.iso, false);
    ASSERT_FALSE(names.empty());
    std::vector<std::string> listed;
    for (const std::string& l : LinesStartingWith(primary.out, "name ")) listed.push_back(l.substr(5));
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(listed, names) << primary.out;
    for (const std::string& n : names) EXPECT_TRUE(Contains(primary.out, "same " + n + "\n")) << n << primary.out;

    const device_tests::CaseResult& joliet = Result("iso-joliet");
    EXPECT_EQ(joliet.status, 0) << joliet.out;
    for (const auto& [name, source] : kCdFiles) {
        EXPECT_TRUE(Contains(joliet.out, std::string("name ") + name + "\n")) << name << joliet.out;
        EXPECT_TRUE(Contains(joliet.out, std::string("same ") + name + "\n")) << name << joliet.out;
    }
}

// Each name as the kernel's Joliet and primary trees show it, each file readable.
TEST_F(RealDrives, TheKernelReadsEveryFileOfACdOfOddNames) {
    const device_tests::CaseResult& r = Result("iso-odd-names");
    EXPECT_EQ(r.status, 0) << r.out;
    for (const char* line : {"joliet a_b.txt one\n", "joliet same.txt two\n", "joliet SAME1.TXT three\n",
                             "joliet what_.txt four\n", "joliet - five\n", "joliet \u20ACuro-\u0160a.txt six\n",
                             "primary AB.TXT;1 one\n", "primary SAME.TXT;1 two\n", "primary SAME1.TXT;1 three\n",
                             "primary WHAT.TXT;1 four\n", "primary _.;1 five\n", "primary UROA.TXT;1 six\n"})
        EXPECT_TRUE(Contains(r.out, line)) << line << r.out;
}

TEST_F(RealDrives, DrivesTheUserCannotOpenAreListedAllTheSame) {
    const std::string& out = Result("no-access").out;
    // Known from sysfs without opening them: the legacy drive by its CMOS
    // type, the USB floppy by its UFI interface.
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_FALSE(Contains(out, "No floppy drive found")) << out;
    std::vector<std::string> errors = LinesStartingWith(out, "stderr: ");
    auto named = [&](const std::string& device, const std::string& group) {
        for (const std::string& e : errors)
            if (Contains(e, device + ":") && Contains(e, "Permission denied") && Contains(e, "group " + group))
                return true;
        return false;
    };
    // The recorder scan still opens the CD drive.
    EXPECT_TRUE(named("/dev/sr0", "cdrom")) << out;
    EXPECT_FALSE(named("/dev/fd0", "floppy")) << "listing opens no floppy drive\n" << out;
}

// ---------------------------------------------------------------------------
// One boot for bootdisk-tool's device commands on the kernel's drivers: a
// legacy A: and a USB floppy B:, both 1.44 MB media full of other data, a
// 2 MB USB stick, a fixed virtio disk and an IDE CD-ROM with the tool's CD.
// The tool runs with a fixed SOURCE_DATE_EPOCH, so that the guest compares
// the media with the tool's floppy byte for byte.
const std::string kEpoch = "SOURCE_DATE_EPOCH=1700000000";

class ToolDevices : public GuestSuite<ToolDevices> {
public:
    static void Start(Boot& b) {
        b.guest = std::make_unique<Guest>(DEVICE_WORK_DIR "/tool-devices");
        Guest& g = *b.guest;
        std::string w = g.work();
        b.tool = MakeToolMedia(w);
        CommandResult fixed = RunShell(kEpoch + " " + Quote(BOOTDISK_TOOL) + " floppy -a " +
                                       Quote(BOOTDISK_SAMPLE_ARCHIVE) + " -o " + Quote(w + "/epoch.img"));
        EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
        const std::pair<const char*, Bytes> media[] = {
            {"drive-a.img", Pattern(kFloppyBytes, 11)},
            {"usb-floppy.img", Pattern(kFloppyBytes, 12)},
            {"stick.img", Pattern(2 << 20, 13)},
            {"disk.img", Pattern(8 << 20, 14)},
        };
        for (const auto& [name, bytes] : media) {
            Medium(b, name, bytes);
            WriteFileBytes(w + "/" + name + ".orig", bytes);
        }
        AttachFloppiesStickAndDisk(g);
        g.Attach("-drive media=cdrom,if=ide,file=" + b.tool.iso + ",readonly=on");
        for (const char* d : {"/dev/fd0", "/dev/sda", "/dev/sdb", "/dev/vda", "/dev/sr0"}) g.WaitFor(d);

        const std::string data = std::to_string(static_cast<size_t>(b.tool.cylinders) * kCylinderBytes);
        const std::string tool = kEpoch + " " + Quote(BOOTDISK_TOOL);
        const std::string a = " -a " + Quote(BOOTDISK_SAMPLE_ARCHIVE);
        // The USB floppy and the stick by their sizes, whichever the bus found first.
        const std::string find =
            "for d in /dev/sda /dev/sdb; do s=$(cat /sys/block/${d#/dev/}/size);"
            " [ \"$s\" = 2880 ] && usb=$d; [ \"$s\" = 4096 ] && stick=$d; done\n"
            "echo \"usb $usb stick $stick\"\n";
        // DEVICE holds the tool's floppy through its data cylinders and ORIG after them.
        auto written = [&](const std::string& device, const std::string& orig) {
            return "cmp -n " + data + " " + device + " " + Quote(w + "/epoch.img") + " && echo 'same data'\n" +
                   "cmp " + device + " " + Quote(w + "/" + orig) + " " + data + " " + data +
                   " && echo 'rest unchanged'\n" + tool + " verify " + device + a + "; echo \"verify $?\"\n";
        };
        g.Case("drives", find + tool + " drives" + a);
        g.Case("refusals", find + tool + " write \"$stick\" --yes" + a + "; echo \"stick $?\"\n" + tool +
                               " write /dev/vda --yes" + a + "; echo \"vda $?\"\n" + tool + " write B: --format --yes" +
                               a + "; echo \"format usb $?\"");
        g.Case("write-fd0", tool + " write /dev/fd0 --yes" + a + "; echo \"write $?\"\n" +
                                written("/dev/fd0", "drive-a.img.orig"));
        g.Case("write-usb", find + tool + " write \"$usb\" --yes" + a + "; echo \"write $?\"\n" +
                                written("\"$usb\"", "usb-floppy.img.orig"));
        // Full of other data again, then formatted and written.
        g.Case("format-fd0",
               "dd if=" + Quote(w + "/drive-a.img.orig") + " of=/dev/fd0 bs=18432 oflag=direct conv=fsync 2>/dev/null\n" +
                   "cmp /dev/fd0 " + Quote(w + "/drive-a.img.orig") + " && echo 'other data'\n" + tool +
                   " write A: --format --yes" + a + "; echo \"write $?\"\n" +
                   "fsck=$(command -v fsck.fat || echo /usr/sbin/fsck.fat); $fsck -n /dev/fd0; echo \"fsck $?\"\n" +
                   MsdosReadBack("/dev/fd0") + "\n" + tool + " verify" + a + " A:; echo \"verify $?\"");
        g.Case("mounted", "mount -t msdos -o ro /dev/fd0 /tmp/mnt || exit 1\n" + tool + " write A: --yes" + a +
                              "; echo \"write $?\"\numount /tmp/mnt");
        // A user outside the groups: the program's line for each drive.
        g.Case("no-access", "cp " + Quote(BOOTDISK_TOOL) + " /tmp/tool && chmod 755 /tmp/tool && cd /tmp &&"
                            " runuser -u nobody -- env -i PATH=/usr/bin:/bin /tmp/tool drives; echo \"drives $?\"");
        // A drive the kernel's swap holds exclusively is busy for a format.
        // Then other data again, and a format stopped by SIGINT as cylinder
        // 20 is formatted, while another run of the tool opens the drive to
        // look at it. The medium is copied out, then given the tool's floppy
        // again.
        g.Case("format-stopped",
               "mkswap /dev/fd0 >/dev/null && swapon /dev/fd0 || echo 'no swap'\n" + tool + " write A: --format --yes" +
                   a + "; echo \"busy $?\"\nswapoff /dev/fd0\n" +
                   "dd if=" + Quote(w + "/drive-a.img.orig") + " of=/dev/fd0 bs=18432 oflag=direct conv=fsync 2>/dev/null\n" +
                   tool + " write A: --format --yes" + a + " 2>/tmp/format.err & pid=$!\n" +
                   "until grep -q '(20 of 80) formatted' /tmp/format.err; do :; done\n" +
                   tool + " drives" + a + " >/dev/null; echo \"drives $?\"\n" +
                   "kill -INT $pid; wait $pid; echo \"format $?\"\ncat /tmp/format.err\n" +
                   "k=0; while [ $k -lt 80 ]; do echo \"cylinder $k" +
                   " $(dd if=/dev/fd0 bs=18432 skip=$k count=1 iflag=direct 2>/dev/null | md5sum | cut -c1-32)" +
                   " $(dd if=" + Quote(w + "/drive-a.img.orig") + " bs=18432 skip=$k count=1 2>/dev/null | md5sum |" +
                   " cut -c1-32)\"; k=$((k + 1)); done\n" +
                   "dd if=" + Quote(w + "/epoch.img") + " of=/dev/fd0 bs=18432 oflag=direct conv=fsync 2>/dev/null");
        b.came_back = g.Run();
    }
};

// Stopped by a signal, the format ends after the cylinder being formatted:
// no request is cut, each cylinder is formatted whole or as it was, and the
// line says that the floppy must be formatted again. Another program that
// opens the drive meanwhile only delays it. The guest gives each cylinder's
// checksum afterwards, and the other data's.
TEST_F(ToolDevices, ASignalDuringFormatStopsAfterTheCylinderAndABusyDriveIsRefused) {
    const device_tests::CaseResult& r = Result("format-stopped");
    EXPECT_FALSE(Contains(r.out, "no swap")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("bootdisk-tool: A: \\(/dev/fd0, [^)]*legacy drive\\): is busy: another "
                                                    "program holds it, so it cannot be formatted\nbusy 1\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "\ndrives 0\n")) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nformat 130\n(.|\n)*bootdisk-tool: A: \\(/dev/fd0, [^)]*\\): "
                                                       "stopped by SIGINT: formatting ended after cylinder ([0-9]+) "
                                                       "\\(([0-9]+) of 80\\): the floppy must be formatted again; "
                                                       "nothing of the boot floppy was written\n")))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "Interrupted system call")) << r.out;
    const size_t last = std::stoul(m[2]);
    EXPECT_GE(last, 19u);
    EXPECT_LT(last, 79u);
    EXPECT_TRUE(Contains(r.out, "A: cylinder " + std::to_string(last) + " (" + std::to_string(last + 1) +
                                    " of 80) formatted\n"))
        << r.out;
    // Cylinder by cylinder, nothing of the boot floppy was written. (QEMU's
    // controller keeps a track's bytes as it formats it, so the formatted
    // cylinders hold the other data too.)
    size_t seen = 0;
    const std::regex line("\ncylinder ([0-9]+) ([0-9a-f]{32}) ([0-9a-f]{32})(?=\n)");
    for (std::sregex_iterator it(r.out.begin(), r.out.end(), line), end; it != end; ++it, ++seen) {
        const size_t k = std::stoul((*it)[1]);
        ASSERT_EQ(k, seen);
        EXPECT_EQ((*it)[2], (*it)[3]) << "cylinder " << k << " changed";
    }
    EXPECT_EQ(seen, 80u) << r.out;
}

TEST_F(ToolDevices, DrivesListsTheLegacyAndUsbFloppiesTheStickAndTheCdRom) {
    const device_tests::CaseResult& r = Result("drives");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nA:  /dev/fd0 +legacy floppy drive, 1.44 MB medium\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nB:  /dev/sd[ab] +USB floppy drive, 1.44 MB medium\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nC:  /dev/sd[ab] +removable drive, 2.1 MB\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\n-   /dev/sr0 +CD drive, QEMU +QEMU DVD-ROM, does not write "
                                                    "CD-R media, a disc of 1.[0-9] MB\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "no CD recorder found\n")) << r.out;
}

TEST_F(ToolDevices, TheStickAndTheVirtioDiskAreRefusedByPathAndFormatOnUsb) {
    const device_tests::CaseResult& r = Result("refusals");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("bootdisk-tool: /dev/sd[ab] is a 2.1 MB removable disk, not a "
                                                    "floppy drive \\(A: .*, B: .*\\)\nstick 1\n")))
        << r.out;
    EXPECT_TRUE(std::regex_search(
        r.out, std::regex("bootdisk-tool: /dev/vda is a 8.4 MB fixed disk, not a floppy drive .*\nvda 1\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "): formatting is not available on a USB floppy drive (only on a legacy one)\n"
                                "format usb 1\n"))
        << r.out;
    for (const char* name : {"stick.img", "disk.img"}) EXPECT_TRUE(After(name) == boot().before[name]) << name;
}

TEST_F(ToolDevices, WriteGivesTheLegacyAndTheUsbFloppyTheToolsCylindersAndVerifies) {
    for (const char* c : {"write-fd0", "write-usb"}) {
        const device_tests::CaseResult& r = Result(c);
        EXPECT_TRUE(Contains(r.out, " now holds the Velk boot floppy: ")) << c << r.out;
        // The guest's console is a terminal: one progress line, redrawn
        // (the console's carriage returns are gone here).
        EXPECT_TRUE(std::regex_search(r.out, std::regex("[AB]: cylinder [0-9]+ \\([0-9]+ of [0-9]+\\) \\[#*-*\\] (writing|reading back|flushing) ")))
            << c << r.out;
        for (const char* line : {"write 0\n", "same data\n", "rest unchanged\n", "verify 0\n"})
            EXPECT_TRUE(Contains(r.out, line)) << c << ": " << line << r.out;
        EXPECT_TRUE(Contains(r.out, " matches the Velk boot floppy through its ")) << c << r.out;
    }
    // The USB floppy afterwards, read here: the tool's cylinders, the rest as it was.
    size_t data = static_cast<size_t>(boot().tool.cylinders) * kCylinderBytes;
    Bytes usb = After("usb-floppy.img");
    EXPECT_TRUE(Slice(usb, 0, data) == Slice(ReadFileBytes(boot().guest->work() + "/epoch.img"), 0, data));
    EXPECT_TRUE(Slice(usb, data, kFloppyBytes) == Slice(boot().before["usb-floppy.img"], data, kFloppyBytes));
}

TEST_F(ToolDevices, FormatThenWriteOnALegacyMediumFullOfOtherDataReadsBackInFsckAndTheKernel) {
    const device_tests::CaseResult& r = Result("format-fd0");
    for (const char* line : {"other data\n", "write 0\n", "fsck 0\n", "same KERNEL.MAP\n", "same README.TXT\n",
                             "verify 0\n", "A: formatting cylinder 79 (80 of 80)\x1b[K"})
        EXPECT_TRUE(Contains(r.out, line)) << line << r.out;
    // The time the result gives is the format's and the write's.
    EXPECT_TRUE(std::regex_search(r.out, std::regex("A: \\(/dev/fd0, 1.44 MB legacy drive\\) now holds the Velk boot "
                                                    "floppy: formatted, and [0-9]+ cylinders written and read back, in ")))
        << r.out;
    size_t data = static_cast<size_t>(boot().tool.cylinders) * kCylinderBytes;
    EXPECT_TRUE(Slice(After("drive-a.img"), 0, data) ==
                Slice(ReadFileBytes(boot().guest->work() + "/epoch.img"), 0, data));
}

TEST_F(ToolDevices, DrivesTheUserCannotOpenAreListedAndTheCdDriveGetsTheProgramsLine) {
    const device_tests::CaseResult& r = Result("no-access");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("(^|\n)A:  /dev/fd0 +legacy floppy drive\n"))) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\nB:  /dev/sd[ab] +USB floppy drive\n"))) << r.out;
    EXPECT_FALSE(Contains(r.out, "no floppy drive found")) << r.out;
    EXPECT_TRUE(Contains(r.out, "drives 0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "bootdisk: cannot open /dev/sr0: Permission denied (the group cdrom gives access)\n"))
        << r.out;
    EXPECT_FALSE(Contains(r.out, "cannot open /dev/fd0")) << "listing opens no floppy drive\n" << r.out;
}

TEST_F(ToolDevices, AMountedFloppyIsRefusedNamingWhereItIsMounted) {
    const device_tests::CaseResult& r = Result("mounted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "): is in use: mounted on /tmp/mnt; unmount it first (umount /tmp/mnt)\nwrite 1\n"))
        << r.out;
}

// ---------------------------------------------------------------------------
// One boot: a 720 KB medium in legacy A: (a 1.44 MB drive) and a
// write-protected 1.44 MB medium in legacy B:; a USB floppy besides.
class OddMedia : public GuestSuite<OddMedia> {
public:
    static void Start(Boot& b) {
        b.guest = std::make_unique<Guest>(DEVICE_WORK_DIR "/odd-media");
        Guest& g = *b.guest;
        std::string a = Medium(b, "drive-a-720k.img", Pattern(737'280, 5));
        std::string bp = Medium(b, "drive-b.img", Pattern(kFloppyBytes, 6));
        g.Attach("-drive file=" + a + ",if=floppy,index=0,format=raw");
        g.Attach("-drive file=" + bp + ",if=floppy,index=1,format=raw,readonly=on");
        g.WaitFor("/dev/fd0");
        g.WaitFor("/dev/fd1");
        g.Case("write-protected-b",
               "bootdisk root " + g.Text("b.script", "select 1015 1\nclick 1003\nanswer ok\nwait idle\nclick 1004\n"));
        g.Case("720k-a", "bootdisk root " + g.Text("a.script", "click 1003\nanswer ok\nwait idle\nclick 1004\n"));
        const std::string tool = Quote(BOOTDISK_TOOL), archive = " -a " + Quote(BOOTDISK_SAMPLE_ARCHIVE);
        g.Case("tool", tool + " drives" + archive + "\n" + tool + " write A: --yes" + archive +
                           "; echo \"720k $?\"\n" + tool + " write B: --yes" + archive + "; echo \"protected $?\"");
        // A USB floppy with both letters taken by the legacy drives, and a
        // machine file whose drive is a loop device (not removable).
        std::string usb = Medium(b, "usb-floppy.img", Pattern(kFloppyBytes, 7));
        g.Attach("-device qemu-xhci -drive if=none,id=usbfloppy,file=" + usb +
                 ",format=raw -device usb-storage,drive=usbfloppy,removable=on");
        g.WaitFor("/dev/sda");
        g.Case("unlettered", tool + " write /dev/sda --yes" + archive + "; echo \"usb $?\"\n" +
                                 "dd if=/dev/zero of=/tmp/loop.img bs=18432 count=80 2>/dev/null && "
                                 "losetup /dev/loop0 /tmp/loop.img || echo 'no loop'\n"
                                 "printf '[floppy A]\\nimage = /dev/loop0\\n' >/tmp/loop.conf\n"
                                 "BOOTDISK_MACHINE=/tmp/loop.conf " + tool + " drives" + archive + "\n"
                                 "BOOTDISK_MACHINE=/tmp/loop.conf " + tool + " verify" + archive + "; echo \"loop $?\"\n"
                                 "losetup -d /dev/loop0");
        b.came_back = g.Run();
    }
};

TEST_F(OddMedia, AWriteProtectedMediumInBFailsTheJobAndStaysAsItWas) {
    const std::string& out = Result("write-protected-b").out;
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_TRUE(Contains(out, kErrorBox)) << out;
    EXPECT_FALSE(Contains(out, "[box] Finished")) << out;
    EXPECT_TRUE(After("drive-b.img") == boot().before["drive-b.img"]);
}

TEST_F(OddMedia, TheToolNamesBothMediaAndRefusesThem) {
    const std::string& out = Result("tool").out;
    EXPECT_TRUE(std::regex_search(out, std::regex("A:  /dev/fd0 +legacy floppy drive, 720 KB medium\n"))) << out;
    EXPECT_TRUE(std::regex_search(out, std::regex("B:  /dev/fd1 +legacy floppy drive, 1.44 MB medium, "
                                                  "write-protected\n")))
        << out;
    EXPECT_TRUE(Contains(out, "bootdisk-tool: A: (/dev/fd0, legacy drive): holds a 720 KB medium, not a 1.44 MB one "
                              "(--format formats it as 1.44 MB)\n720k 1\n"))
        << out;
    EXPECT_TRUE(Contains(out, "bootdisk-tool: B: (/dev/fd1, 1.44 MB legacy drive): the floppy is write-protected\n"
                              "protected 1\n"))
        << out;
    EXPECT_TRUE(After("drive-a-720k.img") == boot().before["drive-a-720k.img"]);
    EXPECT_TRUE(After("drive-b.img") == boot().before["drive-b.img"]);
}

// A drive is named for what it is: a USB floppy that has no letter, a
// machine file's loop device that is not removable.
TEST_F(OddMedia, TheToolNamesAUsbFloppyWithoutALetterAndALoopDevice) {
    const std::string& out = Result("unlettered").out;
    EXPECT_TRUE(Contains(out, "bootdisk-tool: /dev/sda is a USB floppy drive without a drive letter (A: and B: are "
                              "legacy drives)\nusb 1\n"))
        << out;
    EXPECT_FALSE(Contains(out, "no loop")) << out;
    EXPECT_TRUE(Contains(out, "\nA:  /dev/loop0  not listed: a 1.44 MB fixed disk, no floppy drive\n")) << out;
    EXPECT_TRUE(Contains(out, "bootdisk-tool: A: (/dev/loop0) is a 1.44 MB fixed disk, no floppy drive: the probe does "
                              "not list it\nloop 1\n"))
        << out;
    EXPECT_TRUE(After("usb-floppy.img") == boot().before["usb-floppy.img"]);
}

TEST_F(OddMedia, A720KMediumInA144MbDriveIsRefusedAndStaysAsItWas) {
    const std::string& out = Result("720k-a").out;
    EXPECT_TRUE(Contains(out, kErrorBox)) << out;
    EXPECT_FALSE(Contains(out, "[box] Finished")) << out;
    EXPECT_TRUE(After("drive-a-720k.img") == boot().before["drive-a-720k.img"]);
}

// ---------------------------------------------------------------------------
// One boot without legacy drives: a USB floppy drive with a 1.44 MB medium
// (A:) and a USB drive holding a 720 KB medium, which is no floppy drive;
// then media changed through QEMU's monitor.
class UsbFloppy : public GuestSuite<UsbFloppy> {
public:
    // The cases in which both drives' media change while the program waits
    // to press Create Floppy: the media put in then, and how many monitor
    // commands the case gives.
    struct ChangedWhileWaiting {
        const char* name;
        const char* media;
        size_t monitorCommands;
    };
    static constexpr ChangedWhileWaiting kChangedWhileWaiting[] = {
        {"720k-while-waiting", "wait-720k-a.img wait-720k-b.img", 2},
        {"ejected-while-waiting", "eject-a.img eject-b.img", 4},
    };

    static void Start(Boot& b) {
        b.guest = std::make_unique<Guest>(DEVICE_WORK_DIR "/usb-floppy");
        Guest& g = *b.guest;
        g.Monitor();
        b.tool = MakeToolMedia(g.work());
        std::string a = Medium(b, "usb-a.img", Pattern(kFloppyBytes, 7));
        std::string small = Medium(b, "usb-720k.img", Pattern(737'280, 8));
        const std::string w = g.work();
        Medium(b, "swapped.img", Pattern(kFloppyBytes, 9));
        Medium(b, "wait-720k-a.img", Pattern(737'280, 10));
        Medium(b, "wait-720k-b.img", Pattern(737'280, 11));
        Medium(b, "eject-a.img", Pattern(kFloppyBytes, 12));
        Medium(b, "eject-b.img", Pattern(kFloppyBytes, 13));
        g.Attach("-device qemu-xhci");
        g.Attach("-drive if=none,id=a,file=" + a + ",format=raw -device usb-storage,drive=a,removable=on");
        g.Attach("-drive if=none,id=small,file=" + small + ",format=raw -device usb-storage,drive=small,removable=on");
        g.WaitFor("/dev/sda");
        g.WaitFor("/dev/sdb");
        std::string job = g.Text("a.script", "click 1003\nanswer ok\nwait idle\nclick 1004\n");
        g.Case("usb-a", "bootdisk root " + job);
        // The medium just written, mounted: the job finds it in use and
        // leaves it as it is.
        g.Case("mounted",
               "for d in /dev/sda /dev/sdb; do [ \"$(cat /sys/block/${d#/dev/}/size)\" = 2880 ] && a=$d; done\n"
               "mount -t msdos -o ro \"$a\" /tmp/mnt || exit 1\n"
               "before=$(md5sum <\"$a\")\n"
               "bootdisk root " + job + "\n"
               "umount /tmp/mnt\n"
               "[ \"$(md5sum <\"$a\")\" = \"$before\" ] && echo 'medium unchanged'");
        // The 720 KB drive gets a 1.44 MB medium, and nothing opens it
        // before the program looks at the machine.
        g.Case("swapped-before-start-up", "monitor change small " + w + "/swapped.img raw\n"
                                          "bootdisk root " + g.Text("exit.script", "click 1004\n"));
        // The program lists both drives, then waits; meanwhile their media
        // change, and the job meets the new ones.
        std::string waiting = g.Text("waiting.script", "wait 8000\nclick 1003\nanswer ok\nwait idle\nclick 1004\n");
        auto whileWaiting = [&](const std::string& change) {
            return "for d in /dev/sda /dev/sdb; do : <$d; done\n"  // the kernel learns of the media they hold
                   "rm -f /tmp/bootdisk.out\n"
                   "bootdisk root " + waiting + " >/tmp/waiting.out &\n"
                   "i=0; until grep -q '^\\[list\\] 1015' /tmp/bootdisk.out 2>/dev/null || [ $i -ge 600 ]; do"
                   " sleep 0.1; i=$((i+1)); done\n" +
                   change +
                   "grep -q '^\\[box\\]' /tmp/bootdisk.out && echo 'too late: the job began before the change'\n"
                   "wait\n"
                   "cat /tmp/waiting.out";
        };
        g.Case(kChangedWhileWaiting[0].name, whileWaiting("monitor change a " + w + "/wait-720k-a.img raw\n"
                                                          "monitor change small " + w + "/wait-720k-b.img raw\n"));
        g.Case(kChangedWhileWaiting[1].name,
               "monitor change a " + w + "/eject-a.img raw\n"
               "monitor change small " + w + "/eject-b.img raw\n" +
                   whileWaiting("monitor eject -f a\nmonitor eject -f small\n"));
        // A second USB floppy plugged in while the dialog is idle: listed as
        // B:, chosen and written; pulled out at idle, it leaves the list.
        // `until_line PATTERN WHAT [N]` waits for the Nth transcript line
        // that matches and says how long it took in tenths of a second.
        Medium(b, "plugged.img", Pattern(kFloppyBytes, 14));
        const std::string until =
            "until_line() { i=0; until [ \"$(grep -c \"$1\" /tmp/bootdisk.out 2>/dev/null)\" -ge \"${3:-1}\" ] ||"
            " [ $i -ge 300 ]; do sleep 0.1; i=$((i+1)); done; echo \"$2 after $i tenths\"; }\n";
        // A: gets its medium back (the case before ejected it).
        g.Case("plugged-in", until + "monitor change a " + w + "/usb-a.img raw\n"
                             "for d in /dev/sda /dev/sdb; do cat $d >/dev/null 2>&1; done\nrm -f /tmp/bootdisk.out\n"
                             "bootdisk root " +
                                 g.Text("plugged.script", "wait 6000\nselect 1015 1\nclick 1003\nanswer ok\nwait idle\n"
                                                          "wait 6000\nclick 1004\n") +
                                 " >/tmp/plugged.out &\n"
                                 "until_line '^\\[list\\] 1015' started\n"
                                 "monitor drive_add 0 if=none,id=plugged,file=" + w + "/plugged.img,format=raw\n"
                                 "monitor device_add usb-storage,drive=plugged,id=plugged,removable=on\n"
                                 "until_line '^\\[list\\] 1015 2 ' listed\n"
                                 "until_line '^\\[box\\] Finished' written\n"
                                 "monitor device_del plugged\n"
                                 "until_line '^\\[list\\] 1015 1 \"Drive A:\"$' unlisted 2\n"
                                 "wait\ncat /tmp/plugged.out");
        b.came_back = g.Run();
    }
};

// Every monitor command of a case was carried out.
void ExpectMonitorDid(const std::string& out, size_t commands) {
    std::vector<std::string> replies = LinesStartingWith(out, "monitor: ");
    EXPECT_EQ(replies.size(), commands) << out;
    for (const std::string& r : replies) EXPECT_TRUE(r.size() > 6 && r.substr(r.size() - 6) == " -> ok") << r;
}

// How long the case's `until_line` waited for WHAT, in tenths of a second;
// -1 when it did not say.
int Tenths(const std::string& out, const std::string& what) {
    std::smatch m;
    if (!std::regex_search(out, m, std::regex(what + " after ([0-9]+) tenths"))) return -1;
    return std::stoi(m[1]);
}

TEST_F(UsbFloppy, AFloppyDrivePluggedInAtIdleIsListedWithinTwoSecondsWrittenAndUnlistedWhenPulledOut) {
    const std::string& out = Result("plugged-in").out;
    std::vector<std::string> replies = LinesStartingWith(out, "monitor: ");
    ASSERT_EQ(replies.size(), 4u) << out;
    for (const std::string& r : replies)
        EXPECT_TRUE(Contains(r, " -> ok") || (Contains(r, "drive_add") && Contains(r, "\"OK"))) << r;
    EXPECT_TRUE(Contains(out, "[list] 1015 1 \"Drive A:\"\n")) << out;
    int listed = Tenths(out, "listed");
    EXPECT_GE(listed, 0) << out;
    EXPECT_LE(listed, 20) << "within 2 s\n" << out;
    // Plugged in: both lists of the machine as a start-up finds it.
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_TRUE(Contains(out, "[box] Finished | ")) << out;
    EXPECT_FALSE(Contains(out, "[box] Error")) << out;
    ExpectComposedCylinders("plugged.img");
    EXPECT_TRUE(After("usb-a.img") != boot().before["usb-a.img"]) << "A: as the first case left it";
    int unlisted = Tenths(out, "unlisted");
    EXPECT_GE(unlisted, 0) << out;
    EXPECT_LE(unlisted, 20) << "within 2 s\n" << out;
    // The last list: A: alone again.
    size_t last = out.rfind("[list] 1015 ");
    ASSERT_NE(last, std::string::npos);
    EXPECT_EQ(out.substr(last, out.find('\n', last) - last), "[list] 1015 1 \"Drive A:\"") << out;
    EXPECT_TRUE(Contains(out, "exit: 0\n")) << out;
}

TEST_F(UsbFloppy, TheUsbFloppyIsAAndGetsTheComposedCylinders) {
    const std::string& out = Result("usb-a").out;
    EXPECT_TRUE(Contains(out, "[list] 1015 1 \"Drive A:\"\n")) << out;
    EXPECT_TRUE(Contains(out, "[list] 1023 1 \"Drive C:\"\n")) << out;  // the 720 KB one
    EXPECT_TRUE(Contains(out, "[box] Finished | ")) << out;
    ExpectComposedCylinders("usb-a.img");
    EXPECT_TRUE(After("usb-720k.img") == boot().before["usb-720k.img"]);
}

TEST_F(UsbFloppy, AMountedMediumIsInUseAndStaysAsItWas) {
    const device_tests::CaseResult& r = Result("mounted");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "[box] Error | The floppy disk is in use.")) << r.out;
    EXPECT_FALSE(Contains(r.out, "[box] Finished")) << r.out;
    EXPECT_TRUE(Contains(r.out, "medium unchanged\n")) << r.out;
}

// The kernel learns a medium's size when the device is opened: the program
// asks the device, not what sysfs last heard.
TEST_F(UsbFloppy, AMediumSwappedBeforeStartUpIsTakenAtItsNewSize) {
    const std::string& out = Result("swapped-before-start-up").out;
    ExpectMonitorDid(out, 1);
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_TRUE(After("swapped.img") == boot().before["swapped.img"]);
}

// A drive opens whatever its medium; the job finds the medium it cannot
// write and says so, and the drive is not called in use.
TEST_F(UsbFloppy, AMediumChangedOrEjectedWhileTheProgramWaitsFailsTheJobAndStaysAsItWas) {
    for (const auto& [name, media, monitorCommands] : kChangedWhileWaiting) {
        SCOPED_TRACE(name);
        const std::string& out = Result(name).out;
        ExpectMonitorDid(out, monitorCommands);
        EXPECT_FALSE(Contains(out, "too late")) << out;
        EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
        EXPECT_TRUE(Contains(out, kErrorBox)) << out;
        EXPECT_FALSE(Contains(out, "[box] Error | The floppy disk is in use.")) << out;
        EXPECT_FALSE(Contains(out, "[box] Aborted")) << out;
        EXPECT_FALSE(Contains(out, "[box] Finished")) << out;
        EXPECT_TRUE(Contains(out, "exit: 0\n")) << out;
        std::istringstream names(media);
        for (std::string medium; names >> medium;)
            EXPECT_TRUE(After(medium) == boot().before[medium]) << medium << " changed";
    }
}

// ---------------------------------------------------------------------------
// One boot with the system's disk service stack (udevd, the system bus,
// polkitd, udisksd) and the user desk, in no group: a blank 1.44 MB medium
// in legacy A: and one in a USB floppy B:, full of other data. polkit's
// rule stands in for the password prompt: no, then yes.
class DiskService : public GuestSuite<DiskService> {
protected:
    void SetUp() override {
        REQUIRE_PROGRAMS("/usr/libexec/udisks2/udisksd", "/usr/lib/polkit-1/polkitd", "dbus-daemon",
                         "/lib/systemd/systemd-udevd", "udevadm", "runuser");
        GuestSuite::SetUp();
    }

public:
    static void Start(Boot& b) {
        b.guest = std::make_unique<Guest>(DEVICE_WORK_DIR "/disk-service");
        Guest& g = *b.guest;
        const std::string w = g.work();
        b.tool = MakeToolMedia(w);
        CommandResult fixed = RunShell(kEpoch + " " + Quote(BOOTDISK_TOOL) + " floppy -a " +
                                       Quote(BOOTDISK_SAMPLE_ARCHIVE) + " -o " + Quote(w + "/epoch.img"));
        EXPECT_EQ(fixed.exitCode, 0) << fixed.err;
        for (const auto& [name, bytes] : {std::pair<const char*, Bytes>{"drive-a.img", Pattern(kFloppyBytes, 21)},
                                          {"usb-floppy.img", Pattern(kFloppyBytes, 22)}}) {
            Medium(b, name, bytes);
            WriteFileBytes(w + "/" + name + ".orig", bytes);
        }
        g.Attach("-drive file=" + w + "/drive-a.img,if=floppy,index=0,format=raw");
        g.Attach("-device qemu-xhci");
        g.Attach("-drive if=none,id=usbfloppy,file=" + w + "/usb-floppy.img,format=raw");
        g.Attach("-device usb-storage,drive=usbfloppy,removable=on");
        for (const char* d : {"/dev/fd0", "/dev/sda"}) g.WaitFor(d);
        g.DiskServiceStack();

        // desk may not reach the build: it runs copies.
        const std::string tool = "as_desk " + kEpoch + " /tmp/as-tool/bootdisk-tool";
        const std::string a = " -a /tmp/as-tool/install.dat";
        const std::string unchanged = "cmp /dev/fd0 " + Quote(w + "/drive-a.img.orig") + " && echo 'A unchanged'\n" +
                                      "cmp /dev/sda " + Quote(w + "/usb-floppy.img.orig") + " && echo 'B unchanged'\n";
        const std::string job = g.Text("floppy-a.script", "click 1003\nanswer ok\nwait idle\nclick 1004\n");
        g.Case("copies", "mkdir -m 755 /tmp/as-tool && cp " + Quote(BOOTDISK_TOOL) + " " +
                             Quote(BOOTDISK_SAMPLE_ARCHIVE) + " /tmp/as-tool/ && chmod a+rX /tmp/as-tool/*\n"
                             "ls -l /dev/fd0 /dev/sda\nid desk");
        g.Case("refused", "polkit_rule no\n" + tool + " write B: --yes" + a + "; echo \"write $?\"\n" + tool +
                              " verify B:" + a + "; echo \"verify $?\"\nbootdisk desk " + job + "\n" + unchanged);
        g.Case("no-service", "udisks_stop\n" + tool + " write B: --yes" + a + "; echo \"write $?\"\n" + unchanged +
                                 "umount /usr/share/dbus-1/system-services\nudisks_start");
        g.Case("drives", "polkit_rule yes\n" + tool + " drives" + a + "; echo \"drives $?\"");
        const std::string data = std::to_string(static_cast<size_t>(b.tool.cylinders) * kCylinderBytes);
        const std::string written = "cmp -n " + data + " /dev/sda " + Quote(w + "/epoch.img") + " && echo 'B written'\n";
        g.Case("write-usb", tool + " write B: --yes" + a + "; echo \"write $?\"\n" + tool + " verify B:" + a +
                                "; echo \"verify $?\"\n" + written);
        g.Case("dialog-a", "bootdisk desk " + job);
        // desk's own password, asked on the terminal (a pseudo-terminal of
        // script(1)) by polkit's text agent: B full of other data first.
        const std::string restore = "dd if=" + Quote(w + "/usb-floppy.img.orig") +
                                    " of=/dev/sda bs=18432 oflag=direct conv=fsync 2>/dev/null\n"
                                    "cmp /dev/sda " + Quote(w + "/usb-floppy.img.orig") + " && echo 'B restored'\n";
        const std::string onTerminal = "as_desk script -qec \"" + kEpoch + " /tmp/as-tool/bootdisk-tool write B: --yes" + a;
        g.Case("no-ask-password", "polkit_rule self\n" + restore + tool + " write B: --yes --no-ask-password" + a +
                                      "; echo \"write $?\"\n" + onTerminal +
                                      " --no-ask-password\" /dev/null </dev/null; echo \"terminal $?\"\n" +
                                      "cmp /dev/sda " + Quote(w + "/usb-floppy.img.orig") + " && echo 'B unchanged'\n");
        g.Case("terminal-password", "(sleep 4; printf 'secret\\n') | " + onTerminal + "\" /dev/null; echo \"write $?\"\n" +
                                        written);
        b.came_back = g.Run();
    }
};

TEST_F(DiskService, TheUserIsInNoGroupOfTheDrives) {
    const device_tests::CaseResult& r = Result("copies");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(Contains(r.out, "groups=1500(desk)\n")) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("brw-rw---- 1 root \\w+ +2, +0 .*/dev/fd0\n"))) << r.out;
}

TEST_F(DiskService, ARefusedPasswordWritesNothingAndSaysNotAuthorized) {
    const device_tests::CaseResult& r = Result("refused");
    EXPECT_TRUE(Contains(r.out, "bootdisk: cannot open /dev/sda: not authorized\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "write 1\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "verify 1\n")) << r.out;
    // The dialog: the box of a drive it cannot write, and the line.
    EXPECT_TRUE(Contains(r.out, kErrorBox)) << r.out;
    EXPECT_TRUE(Contains(r.out, "stderr: bootdisk: cannot open /dev/fd0: not authorized\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "A unchanged\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "B unchanged\n")) << r.out;
}

TEST_F(DiskService, WithoutUdisksTheLineNamesTheGroupAndTheMissingService) {
    const device_tests::CaseResult& r = Result("no-service");
    EXPECT_TRUE(std::regex_search(r.out, std::regex("bootdisk: cannot open /dev/sda: Permission denied \\(the group "
                                                    "\\w+ gives access; the system's disk service, udisks2, was not "
                                                    "there\\)\n")))
        << r.out;
    EXPECT_TRUE(Contains(r.out, "write 1\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "B unchanged\n")) << r.out;
}

TEST_F(DiskService, AllowedTheToolListsWritesAndVerifiesAsTheUser) {
    const device_tests::CaseResult& d = Result("drives");
    EXPECT_TRUE(std::regex_search(d.out, std::regex("(^|\n)A:  /dev/fd0 +legacy floppy drive\n"))) << d.out;
    EXPECT_TRUE(std::regex_search(d.out, std::regex("\nB:  /dev/sda +USB floppy drive\n"))) << d.out;
    EXPECT_TRUE(Contains(d.out, "drives 0\n")) << d.out;
    const device_tests::CaseResult& r = Result("write-usb");
    EXPECT_TRUE(Contains(r.out, "write 0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "verify 0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "B written\n")) << r.out;
    // On the host: the medium as the last write (on the terminal) left it.
    size_t data = static_cast<size_t>(boot().tool.cylinders) * kCylinderBytes;
    Bytes medium = After("usb-floppy.img");
    ASSERT_EQ(medium.size(), kFloppyBytes);
    EXPECT_TRUE(Slice(medium, 0, data) == Slice(ReadFileBytes(boot().guest->work() + "/epoch.img"), 0, data))
        << "the tool's floppy";
    EXPECT_TRUE(Slice(medium, data, kFloppyBytes) == Slice(boot().before["usb-floppy.img"], data, kFloppyBytes));
}

TEST_F(DiskService, OnATerminalWithoutAnAgentThePasswordIsAskedThereOnce) {
    const device_tests::CaseResult& r = Result("terminal-password");
    EXPECT_TRUE(Contains(r.out, "write 0\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "B written\n")) << r.out;
    size_t asked = 0;
    for (size_t at = r.out.find("AUTHENTICATING FOR org.freedesktop.udisks2.open-device"); at != std::string::npos;
         at = r.out.find("AUTHENTICATING FOR org.freedesktop.udisks2.open-device", at + 1))
        ++asked;
    EXPECT_EQ(asked, 1u) << r.out;
}

TEST_F(DiskService, NoAskPasswordAsksNobodyAndWritesNothing) {
    const device_tests::CaseResult& r = Result("no-ask-password");
    EXPECT_TRUE(Contains(r.out, "B restored\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "write 1\n")) << r.out;
    EXPECT_TRUE(Contains(r.out, "terminal 1\n")) << r.out;
    EXPECT_FALSE(Contains(r.out, "AUTHENTICATING")) << r.out;
    EXPECT_TRUE(Contains(r.out, "bootdisk: cannot open /dev/sda: not authorized")) << r.out;
    EXPECT_TRUE(Contains(r.out, "B unchanged\n")) << r.out;
}

TEST_F(DiskService, AllowedCreateFloppyWritesAAsTheUser) {
    const std::string& out = Result("dialog-a").out;
    EXPECT_TRUE(Contains(out, "[list] 1015 2 \"Drive A:\" \"Drive B:\"\n")) << out;
    EXPECT_TRUE(Contains(out, "[box] Finished | ")) << out;
    EXPECT_FALSE(Contains(out, "[box] Error")) << out;
    EXPECT_TRUE(Contains(out, "exit: 0\n")) << out;
    ExpectComposedCylinders("drive-a.img");
}

}  // namespace
