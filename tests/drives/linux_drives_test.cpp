// The drives of this Linux machine as it is: sysfs read, letters given, and
// nothing but a floppy drive taken for one.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <cstring>
#include <functional>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/machine/linux/linux_drives.h"
#include "tests/support/support.h"

using testing_support::TempDir;
namespace machine = platform::machine;

namespace {

// Builds small sysfs trees in temporary folders and checks which drives the platform code makes of
// them. Device writes the attribute files of one block device, and UsbDisk adds the USB folders
// above it that carry the interface class. The trees are read back by ScanBlockDevices, by
// ProbeLinuxDrives for a whole machine, or by SysfsFloppyMedia for one device number, while
// AssignLinuxDrives gets its devices from a table. The sysfs root is shared by the whole process,
// so a test that redirects it must do so before the probe and put it back afterwards.
void Device(const TempDir& sys, const std::string& name, int removable, uint64_t sectors, unsigned block = 512) {
    // Making the queue folder makes the device's own folder too; it has to come first, since an
    // ofstream does not create folders.
    std::filesystem::create_directories(sys / (name + "/queue"));
    // Each temporary stream closes at the end of its statement, so the attribute is complete on
    // disk before a scan reads it.
    std::ofstream(sys / (name + "/removable")) << removable << "\n";
    std::ofstream(sys / (name + "/size")) << sectors << "\n";
    std::ofstream(sys / (name + "/queue/logical_block_size")) << block << "\n";
}

// Shorter names come first and equal lengths go by the alphabet: sdb, vda, sdaa. A plain string
// comparison would put sdaa before sdb.
TEST(LinuxDrives, SysfsIsReadInNameOrder) {
    TempDir sys;
    Device(sys, "sdaa", 1, 2880);
    Device(sys, "sdb", 1, 2880, 4096);
    Device(sys, "vda", 0, 1 << 20);
    std::vector<machine::BlockDeviceInfo> d = machine::ScanBlockDevices(sys.path());
    // An ASSERT, because the lines below index three elements.
    ASSERT_EQ(d.size(), 3u);
    EXPECT_EQ(d[0].name, "sdb");
    EXPECT_EQ(d[0].logicalBlockSize, 4096u);
    EXPECT_EQ(d[1].name, "vda");
    EXPECT_FALSE(d[1].removable);
    EXPECT_EQ(d[2].name, "sdaa");
    EXPECT_TRUE(d[2].removable);
    EXPECT_EQ(d[2].sectors, 2880u);
    // A folder that does not exist gives an empty list, not an exception.
    EXPECT_TRUE(machine::ScanBlockDevices(sys / "missing").empty());
}

struct Case {
    const char* name;
    // A false flag leaves the legacy entry as constructed, which stands for no drive.
    bool fd0, fd1;
    std::vector<machine::BlockDeviceInfo> devices;
    std::string a, b;                 // paths at A: and B:, "" for none
    std::vector<std::string> removable;  // "E=/dev/sdc"
};

std::vector<machine::BlockDeviceInfo> Disks(std::initializer_list<machine::BlockDeviceInfo> d) { return d; }

// Row "legacy A:, USB at B:" shows the order: fd0 takes A:, the first USB floppy sdb takes B:, and
// sdd, with no floppy letter left, becomes the removable disk C:.
TEST(LinuxDrives, LegacyDrivesFirstThenUsbFloppiesThenRemovableDisksFromC) {
    const machine::BlockDeviceInfo usbFloppy{"sdb", true, 2880, 512};
    const machine::BlockDeviceInfo usbFloppy2{"sdd", true, 2880, 512};
    const machine::BlockDeviceInfo stick{"sdc", true, 15'000'000, 512};
    // Expected under no letter at all, neither as a floppy drive nor among the removable disks.
    const machine::BlockDeviceInfo fixed{"sda", false, 2880, 512};  // 1.44 MB but not removable
    // The sector count of a floppy but not its size: 2880 * 4096 is 11796480 bytes, so it gets C:
    // as a removable disk.
    const machine::BlockDeviceInfo bigSectors{"sde", true, 2880, 4096};
    // Differs from usbFloppy in its name alone, and still gets no letter; the disk after it in the
    // row follows on at D: without a gap.
    const machine::BlockDeviceInfo cd{"sr0", true, 2880, 512};
    Case cases[] = {
        {"nothing", false, false, {}, "", "", {}},
        {"legacy A: and B:", true, true, Disks({usbFloppy}), "/dev/fd0", "/dev/fd1", {"C=/dev/sdb"}},
        {"USB floppy at A:", false, false, Disks({fixed, usbFloppy, stick}), "/dev/sdb", "", {"C=/dev/sdc"}},
        {"legacy A:, USB at B:", true, false, Disks({usbFloppy, usbFloppy2}), "/dev/fd0", "/dev/sdb",
         {"C=/dev/sdd"}},
        {"two USB floppies", false, false, Disks({usbFloppy, usbFloppy2}), "/dev/sdb", "/dev/sdd", {}},
        {"not floppies", false, false, Disks({bigSectors, cd, stick}), "", "", {"C=/dev/sde", "D=/dev/sdc"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Made anew for each row, so a legacy drive of one row cannot reach the next.
        machine::LegacyFloppy legacy[2];
        if (c.fd0) legacy[0] = {"/dev/fd0", machine::MediaTypesOfCmosType(4)};
        if (c.fd1) legacy[1] = {"/dev/fd1", machine::MediaTypesOfCmosType(6)};
        machine::Machine m;
        // The folder given here goes before each device name: sdb is expected as /dev/sdb.
        machine::AssignLinuxDrives(legacy, c.devices, "/dev", &m);
        EXPECT_FALSE(m.described);
        // The path counts only when the drive is present; an absent one reads as "", the table's
        // sign for none.
        EXPECT_EQ(m.floppy[0].present ? m.floppy[0].path : "", c.a);
        EXPECT_EQ(m.floppy[1].present ? m.floppy[1].path : "", c.b);
        for (int i = 0; i < 2; ++i) {
            // Says that a present drive must be a device; an absent one passes either way.
            EXPECT_TRUE(!m.floppy[i].present || m.floppy[i].isDevice);
        }
        std::vector<std::string> removable;
        // The letter becomes a string first, as a char added to a literal would be pointer
        // arithmetic.
        for (const auto& r : m.removable) removable.push_back(std::string(1, r.letter) + "=" + r.path);
        EXPECT_EQ(removable, c.removable);
    }
}

// A disk below a USB interface in a sysfs tree: class 8 (mass storage),
// the given subclass (4 UFI, 6 SCSI transparent).
void UsbDisk(const TempDir& sys, const std::string& name, int subclass, uint64_t sectors, int port) {
    // The port number keeps the folders of several disks apart: port 2 gives usb1/1-2, its
    // interface 1-2:1.0 and below that host2/target2:0:0/2:0:0:0.
    std::string usb = "devices/pci0000:00/0000:00:04.0/usb1/1-" + std::to_string(port);
    std::string interface = usb + "/1-" + std::to_string(port) + ":1.0";
    std::string scsi = interface + "/host" + std::to_string(port) + "/target" + std::to_string(port) + ":0:0/" +
                       std::to_string(port) + ":0:0:0";
    // Creates each folder on the way down, including the two that receive the class files below.
    std::filesystem::create_directories(sys / scsi);
    // Class 00 on a USB device means that its interfaces state their own classes, so the device
    // folder alone does not tell what this is.
    std::ofstream(sys / (usb + "/bDeviceClass")) << "00\n";
    std::ofstream(sys / (interface + "/bInterfaceClass")) << "08\n";
    // The leading zero gives the two digits sysfs shows, which holds for subclasses 0 to 9.
    std::ofstream(sys / (interface + "/bInterfaceSubClass")) << "0" << subclass << "\n";
    Device(sys, "block/" + name, 1, sectors);
    // A relative link is resolved from the folder it lies in: two steps up from block/sdb is the
    // root of the tree. Device must have made that folder before.
    std::filesystem::create_directory_symlink("../../" + scsi, sys / ("block/" + name + "/device"));
}

TEST(LinuxDrives, AUsbUfiDriveIsAFloppyDriveWithOrWithoutAMedium) {
    TempDir sys;
    UsbDisk(sys, "sdb", 4, 0, 1);        // UFI, no medium
    UsbDisk(sys, "sdc", 6, 0, 2);        // a card reader without a card
    UsbDisk(sys, "sdd", 6, 2880, 3);     // SCSI transparent, holding a 1.44 MB medium
    // Needed before ProbeLinuxDrives, which is given no folder to read.
    machine::SetSysfsRoot(sys.path());
    std::vector<machine::BlockDeviceInfo> d = machine::ScanBlockDevices(sys / "block");
    ASSERT_EQ(d.size(), 3u);
    EXPECT_TRUE(d[0].ufi);
    EXPECT_FALSE(d[1].ufi);
    EXPECT_FALSE(d[2].ufi);
    // The whole probe reads the same tree: no legacy drive here.
    machine::Machine m;
    machine::ProbeLinuxDrives(&m);
    // Put back before the machine is checked, so that a failing ASSERT below does not leave the
    // root on a folder that is gone.
    machine::SetSysfsRoot("/sys");
    // The UFI drive gets A: although its size is 0; sdd gets B: for its 2880 sectors. The empty
    // card reader matches neither rule and stays a removable disk.
    EXPECT_EQ(m.floppy[0].present ? m.floppy[0].path : "", "/dev/sdb");
    EXPECT_EQ(m.floppy[1].present ? m.floppy[1].path : "", "/dev/sdd");
    ASSERT_EQ(m.removable.size(), 1u);
    EXPECT_EQ(m.removable[0].path, "/dev/sdc");
}

TEST(LinuxDrives, MediaTypesOfLegacyDrives) {
    using V = std::vector<int>;
    // The largest format comes first. The parentheses keep the comma inside the braces from
    // splitting the macro's arguments.
    EXPECT_EQ(machine::MediaTypesOfCmosType(4), (V{F3_1Pt44_512, F3_720_512}));
    EXPECT_EQ(machine::MediaTypesOfCmosType(6),
              (V{F3_2Pt88_512, F3_1Pt44_512, F3_720_512}));
    EXPECT_EQ(machine::MediaTypesOfCmosType(3), V{F3_720_512});
    // Only the first entry is fixed here; what may follow it is left open.
    EXPECT_EQ(machine::MediaTypesOfCmosType(2).front(), F5_1Pt2_512);
    EXPECT_TRUE(machine::MediaTypesOfCmosType(0).empty());
}

TEST(LinuxDrives, OnlyABlockDeviceCanReportFloppyMedia) {
    TempDir dir;
    // A file of exactly 1.44 MB is no drive.
    testing_support::WriteFileBytes(dir / "floppy.img", testing_support::Repeat(0, 1474560));
    // 1474560 bytes are 2880 * 512, so the size alone would fit a floppy.
    EXPECT_TRUE(machine::ReportedFloppyMedia(dir / "floppy.img").empty());
    // A character device, so being a device node is not enough either.
    EXPECT_TRUE(machine::ReportedFloppyMedia("/dev/null").empty());
    EXPECT_TRUE(machine::ReportedFloppyMedia(dir / "missing").empty());
    EXPECT_TRUE(machine::ReportedFloppyMedia(dir.path()).empty());
}

TEST(LinuxDrives, AnIdentityIsTheFileAndForADeviceItsNumber) {
    // The other identities each change one field of sda. The last numbers are device numbers:
    // 0x0800 is major 8 minor 0, and 0x0810 is major 8 minor 16.
    const machine::FileIdentity sda{true, 5, 77, 0x0800}, sdb{true, 5, 77, 0x0810};
    struct Case {
        machine::FileIdentity a, b;
        bool same;
    } const cases[] = {
        {sda, sda, true},
        {sda, sdb, false},  // one node path, another device behind it
        {sda, {true, 6, 77, 0x0800}, false},
        {sda, {true, 5, 78, 0x0800}, false},
        {sda, {false, 5, 77, 0x0800}, false},
    };
    for (const Case& c : cases) EXPECT_EQ(machine::SameFile(c.a, c.b), c.same) << c.b.dev << " " << c.b.ino << " " << c.b.rdev;
}

// A path is reported the first time only, even if a later attempt fails with another error, and a
// missing node (ENOENT) is not reported at all. The paths lie in a fresh folder, so no earlier
// test has used them up.
TEST(LinuxDrives, ADriveThatCannotBeOpenedIsNamedOnce) {
    TempDir dir;
    const std::string one = dir / "fd0", two = dir / "fd1";
    testing::internal::CaptureStderr();
    machine::ReportUnopenableDrive(one, EACCES);
    machine::ReportUnopenableDrive(one, EACCES);
    machine::ReportUnopenableDrive(two, EBUSY);
    machine::ReportUnopenableDrive(one, EBUSY);
    machine::ReportUnopenableDrive(dir / "absent", ENOENT);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "bootdisk: cannot open " + one + ": Permission denied\n"
              "bootdisk: cannot open " + two + ": Device or resource busy\n");
}

}  // namespace

namespace {

// A drive the user may not open is known from sysfs alone: a node of the
// test's folder with the device number, and the sysfs folder that number
// names.
struct SysfsOnly {
    // Becomes part of the test's name, so it may hold only letters, digits and underscores.
    const char* name;
    unsigned major, minor;
    std::function<void(const std::string& sysDevice)> make;  // fills /sys/dev/block/M:m
    // The expected media types; empty means no floppy drive.
    std::vector<int> types;
};

// Creates the folders above the attribute first, so one call is enough for a nested path such as
// device/cmos.
void Attribute(const std::string& path, const std::string& value) {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path) << value << "\n";
}

class SysfsFloppyMedia : public ::testing::TestWithParam<SysfsOnly> {};

TEST_P(SysfsFloppyMedia, AreAnsweredWithoutOpeningTheDevice) {
    REQUIRE_THAT(::geteuid() == 0, "root (the test makes a block device node)");
    const SysfsOnly& c = GetParam();
    TempDir dir;
    const std::string sys = dir / "sys", node = dir / "node";
    const std::string device = sys + "/dev/block/" + std::to_string(c.major) + ":" + std::to_string(c.minor);
    // Made even when the row adds nothing to it: in LegacyDriveWithoutTheAttribute the folder
    // exists and only the attribute is missing.
    std::filesystem::create_directories(device);
    c.make(device);
    // Mode 0: no one but root may open it, and the probe does not try.
    ASSERT_EQ(::mknod(node.c_str(), S_IFBLK, makedev(c.major, c.minor)), 0) << std::strerror(errno);
    // The root in use is kept and put back before the check, whatever the outcome.
    const std::string before = machine::SysfsRoot();
    machine::SetSysfsRoot(sys);
    // The file name "node" tells nothing, so the answer has to come from the device number: 8 and
    // 16 lead to dev/block/8:16 below the root.
    std::vector<int> types = machine::SysfsFloppyMedia(node);
    machine::SetSysfsRoot(before);
    EXPECT_EQ(types, c.types);
}

// A drive known by its medium or as UFI is expected with the 1.44 MB format alone; one known by
// its CMOS type also lists the smaller formats.
const std::vector<int> k144 = {F3_1Pt44_512}, kLegacy144 = {F3_1Pt44_512, F3_720_512},
                       kLegacy288 = {F3_2Pt88_512, F3_1Pt44_512, F3_720_512};

INSTANTIATE_TEST_SUITE_P(
    Drives, SysfsFloppyMedia,
    ::testing::Values(
        SysfsOnly{"LegacyDriveOfCmosType4", 2, 0, [](const std::string& d) { Attribute(d + "/device/cmos", "4"); },
                  kLegacy144},
        SysfsOnly{"LegacyDriveOfCmosType6", 2, 1, [](const std::string& d) { Attribute(d + "/device/cmos", "6"); },
                  kLegacy288},
        SysfsOnly{"LegacyDriveWithoutADrive", 2, 0, [](const std::string& d) { Attribute(d + "/device/cmos", "0"); },
                  {}},
        SysfsOnly{"LegacyDriveWithoutTheAttribute", 2, 0, [](const std::string&) {}, {}},
        SysfsOnly{"UfiDriveWithoutAMedium", 8, 16,
                  [](const std::string& d) {
                      Attribute(d + "/removable", "1");
                      Attribute(d + "/size", "0");
                      // The class files lie in the device folder itself here, whereas UsbDisk puts
                      // them three folders above the link's target; both places have to be found.
                      Attribute(d + "/device/bInterfaceClass", "08");
                      Attribute(d + "/device/bInterfaceSubClass", "04");
                  },
                  k144},
        SysfsOnly{"RemovableDiskOf2880Sectors", 8, 32,
                  [](const std::string& d) {
                      Attribute(d + "/removable", "1");
                      Attribute(d + "/size", "2880");
                      Attribute(d + "/queue/logical_block_size", "512");
                  },
                  k144},
        SysfsOnly{"RemovableDiskOf2880LargeSectors", 8, 32,
                  [](const std::string& d) {
                      Attribute(d + "/removable", "1");
                      Attribute(d + "/size", "2880");
                      // 2880 * 2048 is 5898240 bytes: the count matches a floppy, the size does
                      // not.
                      Attribute(d + "/queue/logical_block_size", "2048");
                  },
                  {}},
        SysfsOnly{"FixedDiskOf2880Sectors", 8, 48,
                  [](const std::string& d) {
                      // The size of a floppy again, but a disk that is not removable is never
                      // taken for one.
                      Attribute(d + "/removable", "0");
                      Attribute(d + "/size", "2880");
                      Attribute(d + "/queue/logical_block_size", "512");
                  },
                  {}}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
