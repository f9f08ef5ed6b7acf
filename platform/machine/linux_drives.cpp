// The drives of this Linux machine as it is: legacy floppy drives through
// the floppy driver, USB floppy drives and other removable disks through
// sysfs and the block device calls. Linux only.
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <dirent.h>
#include <fstream>

#include "platform/machine/machine.h"

namespace platform::machine {
namespace {

constexpr unsigned kFloppyMajor = 2;  // the legacy floppy driver
constexpr uint64_t kFloppySectors = 2880;
constexpr uint64_t kFloppyBytes = kFloppySectors * 512;

// False when the file is missing or does not start with a number; *value is then left untouched,
// so callers keep their defaults.
bool ReadNumber(const std::string& path, uint64_t* value) {
    std::ifstream in(path);
    unsigned long long v;
    if (!(in >> v)) return false;
    *value = v;
    return true;
}

// Sysfs counts in 512-byte units whatever the block size: a disk of 720 blocks of 2,048 bytes also
// shows 2,880. The block size is therefore checked as well.
bool IsUsbFloppy(const BlockDeviceInfo& d) {
    return d.removable && d.sectors == kFloppySectors && d.logicalBlockSize == 512;
}

// Names of devices that are never removable drives: CD drives (recorders),
// legacy floppies and virtual devices.
bool Skipped(const std::string& name) {
    for (const char* prefix : {"sr", "fd", "loop", "ram", "zram", "dm-", "md", "nbd"}) {
        // A search that may match only at position 0 is a prefix test: "sr0" is skipped, "sda" is
        // not.
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Legacy drive /dev/fdN: its CMOS type, 0 when there is no such drive.
int CmosTypeOf(int fd) {
    floppy_drive_params params{};
    // A refused call gives 0, which MediaTypesOfCmosType turns into an empty list, so the drive
    // counts as absent.
    if (::ioctl(fd, FDGETDRVPRM, &params) != 0) return 0;
    return params.cmos;
}

}  // namespace

// Larger formats come before smaller ones, and types 5 and 6 list the same three. An unknown type
// gives an empty list, which AssignLinuxDrives takes as no drive.
std::vector<int> MediaTypesOfCmosType(int cmos) {
    switch (cmos) {
        case 1: return {F5_360_512, F5_320_512, F5_320_1024, F5_180_512, F5_160_512};
        case 2: return {F5_1Pt2_512, F5_360_512, F5_320_512, F5_320_1024, F5_180_512, F5_160_512};
        case 3: return {F3_720_512};
        case 4: return {F3_1Pt44_512, F3_720_512};
        case 5:
        case 6: return {F3_2Pt88_512, F3_1Pt44_512, F3_720_512};
        default: return {};
    }
}

std::vector<int> ReportedFloppyMedia(const std::string& device) {
    // Without O_NONBLOCK the open could fail on a drive that holds no medium, and such a drive
    // must still be able to tell its type.
    int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {};
    std::vector<int> types;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        // The major number decides what is asked: a legacy drive for its type, whatever it holds,
        // another device for the size of its medium.
        if (major(st.st_rdev) == kFloppyMajor) {
            types = MediaTypesOfCmosType(CmosTypeOf(fd));
        } else {
            uint64_t bytes = 0, removable = 0;
            int sectorSize = 0;
            // The device number leads to the attribute whatever the node is called: 8:16 gives
            // /sys/dev/block/8:16/removable.
            std::string sys = "/sys/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev)) + "/removable";
            // The tests stop at the first that fails, so a fixed disk is never asked for its size.
            // BLKGETSIZE64 answers in bytes, hence 2,880 * 512 = 1,474,560 here and not a sector
            // count.
            if (ReadNumber(sys, &removable) && removable == 1 &&
                ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == kFloppyBytes &&
                ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize == 512) {
                types = {F3_1Pt44_512};
            }
        }
    }
    ::close(fd);
    return types;
}

std::vector<BlockDeviceInfo> ScanBlockDevices(const std::string& sysBlock) {
    std::vector<BlockDeviceInfo> devices;
    DIR* dir = ::opendir(sysBlock.c_str());
    if (dir == nullptr) return devices;
    while (dirent* entry = ::readdir(dir)) {
        std::string name = entry->d_name;
        if (name.empty() || name[0] == '.') continue;
        std::string base = sysBlock + "/" + name;
        BlockDeviceInfo info;
        info.name = name;
        uint64_t value = 0;
        info.removable = ReadNumber(base + "/removable", &value) && value == 1;
        // An attribute that cannot be read leaves the default: no sectors here, 512 bytes for the
        // block size below.
        if (ReadNumber(base + "/size", &value)) info.sectors = value;
        if (ReadNumber(base + "/queue/logical_block_size", &value)) {
            info.logicalBlockSize = static_cast<unsigned>(value);
        }
        devices.push_back(info);
    }
    ::closedir(dir);
    // sda, sdb, ..., sdz, sdaa: shorter names first.
    std::sort(devices.begin(), devices.end(), [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) {
        // Plain string order would put "sdaa" before "sdb". The order matters because
        // AssignLinuxDrives gives out letters in it.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return devices;
}

void AssignLinuxDrives(const LegacyFloppy legacy[2], const std::vector<BlockDeviceInfo>& devices,
                       const std::string& devDir, Machine* machine) {
    // The index fixes the letter: /dev/fd1 becomes B: even when there is no /dev/fd0, and A: then
    // stays free for a USB floppy drive.
    for (int i = 0; i < 2; ++i) {
        if (legacy[i].path.empty() || legacy[i].mediaTypes.empty()) continue;
        FloppyDrive& drive = machine->floppy[i];
        drive = FloppyDrive{};
        drive.present = true;
        drive.isDevice = true;
        drive.path = legacy[i].path;
        drive.mediaTypes = legacy[i].mediaTypes;
    }
    char letter = 'C';
    for (const BlockDeviceInfo& d : devices) {
        if (!d.removable || Skipped(d.name)) continue;
        std::string path = devDir + "/" + d.name;
        if (IsUsbFloppy(d)) {
            // With a legacy drive at A:, the first USB floppy drive takes B:. The next finds no
            // slot and falls through to a letter from C: on, like any other removable disk.
            FloppyDrive* slot = !machine->floppy[0].present   ? &machine->floppy[0]
                                : !machine->floppy[1].present ? &machine->floppy[1]
                                                              : nullptr;
            if (slot) {
                *slot = FloppyDrive{};
                slot->present = true;
                slot->isDevice = true;
                slot->path = path;
                slot->mediaTypes = {F3_1Pt44_512};
                continue;
            }
        }
        // After 24 drives the letter has moved past 'Z' and further disks are left out. The loop
        // goes on, since a later device may still fill a free floppy slot.
        if (letter > 'Z') continue;
        machine->removable.push_back(RemovableDrive{letter++, path});
    }
}

void ProbeLinuxDrives(Machine* machine) {
    LegacyFloppy legacy[2];
    for (int i = 0; i < 2; ++i) {
        std::string path = "/dev/fd" + std::to_string(i);
        struct stat st;
        // Only a block device of the floppy driver is opened; another kind of file under this name
        // is passed over.
        if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != kFloppyMajor)
            continue;
        legacy[i].mediaTypes = ReportedFloppyMedia(path);
        // The path is set only once the drive has told its media types; an empty one marks the
        // drive as absent.
        if (!legacy[i].mediaTypes.empty()) legacy[i].path = path;
    }
    AssignLinuxDrives(legacy, ScanBlockDevices("/sys/block"), "/dev", machine);
}

}  // namespace platform::machine
