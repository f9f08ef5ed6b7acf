// The drives of this Linux machine as it is: legacy floppy drives through
// the floppy driver, USB floppy drives and other removable disks through
// sysfs and the block device calls.
#include "platform/machine/linux/linux_drives.h"

#include "platform/machine/linux/device_open.h"

#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <mutex>
#include <set>

namespace platform::machine {
namespace {

constexpr unsigned kFloppyMajor = 2;  // the legacy floppy driver
// Counted in units of 512 bytes, as sysfs counts a disk's size: 80 tracks of 2 sides with 18
// sectors make 2880. The same medium in bytes, as BLKGETSIZE64 tells it, is 2880 * 512 = 1474560.
constexpr uint64_t kFloppySectors = 2880;
constexpr uint64_t kFloppyBytes = kFloppySectors * 512;

// A missing file and one that does not begin with a number both give false and leave `value` as it
// was, so a caller must test the result before it uses the number.
bool ReadNumber(const std::string& path, uint64_t* value) {
    std::ifstream in(path);
    unsigned long long v;
    if (!(in >> v)) return false;
    *value = v;
    return true;
}

// The first word of the file must be hexadecimal to its end: "08" gives 8, while "8z" fails.
// `value` may be written even on failure.
bool ReadHex(const std::string& path, unsigned long* value) {
    std::ifstream in(path);
    std::string text;
    if (!(in >> text)) return false;
    char* end = nullptr;
    *value = std::strtoul(text.c_str(), &end, 16);
    return end != text.c_str() && *end == '\0';
}

// Empty when the path does not resolve. realpath allocates the result itself when given no buffer,
// hence the free.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return "";
    std::string result = real;
    std::free(real);
    return result;
}

// Whether the sysfs device folder of a disk lies below a USB interface of
// the mass storage class with the UFI subclass: a USB floppy drive.
bool OnUfiInterface(const std::string& deviceLink) {
    // Both paths are resolved first: sysfs entries are symlinks, and the climb below must pass
    // through the real parent folders. The root is resolved too, else the prefix test would fail
    // when the root is itself reached through a link.
    std::string root = RealPath(SysfsRoot()), dir = RealPath(deviceLink);
    if (root.empty() || dir.empty()) return false;
    // Climbs from the device towards the sysfs root and stops there, so no folder outside it is
    // read.
    while (dir.size() > root.size() && dir.compare(0, root.size(), root) == 0) {
        unsigned long cls = 0, subclass = 0;
        // The nearest folder that has both files is the USB interface, and it decides alone: a
        // class other than 8 or a subclass other than 4 ends the search with false.
        if (ReadHex(dir + "/bInterfaceClass", &cls) && ReadHex(dir + "/bInterfaceSubClass", &subclass))
            return cls == 8 && subclass == 4;
        dir.resize(dir.rfind('/'));
    }
    return false;
}

// Guards the string in SysfsRootStore, whose callers hold it while they use the reference.
std::mutex sysfsMutex;
std::string& SysfsRootStore() {
    static std::string root = "/sys";
    return root;
}

// The name of a group from /etc/group (the tool links statically, where the
// name service calls are no use).
std::string GroupName(gid_t gid) {
    std::ifstream in("/etc/group");
    for (std::string line; std::getline(in, line);) {
        // A line reads name:password:number:members. In "floppy:x:25:" the colons `a` and `b` are
        // at 6 and 8, and the number starts at 9.
        size_t a = line.find(':'), b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos) continue;
        // strtoul stops at the next colon. An empty number field would read as 0 and pass for
        // group 0, so it is ruled out.
        if (std::strtoul(line.c_str() + b + 1, nullptr, 10) == gid && line[b + 1] != ':') return line.substr(0, a);
    }
    return "";
}

// Names of devices that are never removable drives: CD drives (recorders),
// legacy floppies and virtual devices.
bool Skipped(const std::string& name) {
    // Only the start of the name counts: "sr0" is skipped, "sda" is not. The "fd" drives are left
    // out here because ProbeLinuxDrives looks at them by path.
    for (const char* prefix : {"sr", "fd", "loop", "ram", "zram", "dm-", "md", "nbd"}) {
        if (name.rfind(prefix, 0) == 0) return true;
    }
    return false;
}

// Legacy drive /dev/fdN: its CMOS type, 0 when there is no such drive.
int CmosTypeOf(int fd) {
    floppy_drive_params params{};
    if (::ioctl(fd, FDGETDRVPRM, &params) != 0) return 0;
    return params.cmos;
}

// The size of each removable disk's medium as the device tells it now:
// sysfs keeps the size of the last medium the kernel saw until something
// opens the device. Where the device cannot be opened, or /dev/NAME is not
// the device sysfs describes, sysfs's size stands.
void AskMediumSizes(std::vector<BlockDeviceInfo>* devices, const std::string& sysBlock, const std::string& devDir) {
    for (BlockDeviceInfo& d : *devices) {
        // Fixed disks are left alone, so the probe opens no node for them.
        if (!d.removable || Skipped(d.name)) continue;
        std::ifstream numbers(sysBlock + "/" + d.name + "/dev");
        unsigned devMajor = 0, devMinor = 0;
        char colon = 0;
        // The file holds the device number as "8:16", major before minor.
        if (!(numbers >> devMajor >> colon >> devMinor) || colon != ':') continue;
        // O_NONBLOCK lets a drive without a medium be opened as well.
        int fd = ::open((devDir + "/" + d.name).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat st;
        uint64_t bytes = 0;
        int sectorSize = 0;
        // Both calls must succeed before either field changes, so that the size and the block size
        // come from the same source.
        if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode) && major(st.st_rdev) == devMajor &&
            minor(st.st_rdev) == devMinor && ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 &&
            ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize > 0) {
            // Divided by 512 whatever the sector size of the device, to keep the unit of sysfs:
            // 1474560 bytes become 2880 sectors.
            d.sectors = bytes / 512;
            d.logicalBlockSize = static_cast<unsigned>(sectorSize);
        }
        ::close(fd);
    }
}

}  // namespace

// An empty list stands for no usable drive, which covers the 0 that CmosTypeOf gives on failure.
// Each other list begins with the drive's largest format.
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

// Returns a copy made under the lock, so the caller's string stays valid when the root is set
// anew.
std::string SysfsRoot() {
    std::lock_guard<std::mutex> lock(sysfsMutex);
    return SysfsRootStore();
}

// Set the root before a probe starts: OnUfiInterface asks for it again, and a path built below the
// old root would not lie below the new one.
void SetSysfsRoot(const std::string& root) {
    std::lock_guard<std::mutex> lock(sysfsMutex);
    SysfsRootStore() = root;
}

// Writes at most one line per device for the life of the process, whichever caller meets the error
// first. Errors of absent drives return before the device is recorded, so they do not use up its
// line.
void ReportUnopenableDrive(const std::string& device, int error) {
    // Absent drives are not worth a word.
    if (error == ENOENT || error == ENXIO || error == ENODEV) return;
    static std::mutex mutex;
    static std::set<std::string> reported;
    // Held until the line is written, as drives may be reported from more than one thread.
    std::lock_guard<std::mutex> lock(mutex);
    if (!reported.insert(device).second) return;
    const bool denied = error == EACCES || error == EPERM;
    const ServiceAnswer answer = LastServiceAnswer(device);
    if (denied && answer == ServiceAnswer::NotAuthorized) {
        std::fprintf(stderr, "bootdisk: cannot open %s: not authorized\n", device.c_str());
        return;
    }
    std::string line = "bootdisk: cannot open " + device + ": " + std::strerror(error);
    struct stat st;
    std::string why;
    // stat needs no right to open the node itself, so the owning group can be named even though
    // the open was denied.
    if (denied && ::stat(device.c_str(), &st) == 0) {
        if (std::string group = GroupName(st.st_gid); !group.empty()) why = "the group " + group + " gives access";
    }
    if (denied && answer == ServiceAnswer::NotThere)
        why += (why.empty() ? "" : "; ") + std::string("the system's disk service, udisks2, was not there");
    // With both reasons known the line ends like "(the group disk gives access; the system's disk
    // service, udisks2, was not there)".
    if (!why.empty()) line += " (" + why + ")";
    std::fprintf(stderr, "%s\n", line.c_str());
}

// Answers from the node's device number and sysfs alone, without opening the device. Its rules
// match those of ReportedFloppyMediaOf, so keep the two in step.
std::vector<int> SysfsFloppyMedia(const std::string& device) {
    struct stat st;
    if (::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return {};
    std::string sys = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                      std::to_string(minor(st.st_rdev));
    uint64_t value = 0;
    if (major(st.st_rdev) == kFloppyMajor)
        return ReadNumber(sys + "/device/cmos", &value) ? MediaTypesOfCmosType(static_cast<int>(value))
                                                        : std::vector<int>{};
    // A UFI drive counts as a 1.44 MB drive whatever it holds, even nothing.
    if (OnUfiInterface(sys + "/device")) return {F3_1Pt44_512};
    uint64_t removable = 0, sectors = 0, blockSize = 0;
    // Any other removable disk counts only while sysfs shows a medium of 2880 sectors with
    // 512-byte blocks.
    if (ReadNumber(sys + "/removable", &removable) && removable == 1 && ReadNumber(sys + "/size", &sectors) &&
        sectors == kFloppySectors && ReadNumber(sys + "/queue/logical_block_size", &blockSize) && blockSize == 512)
        return {F3_1Pt44_512};
    return {};
}

std::vector<int> ReportedFloppyMedia(const std::string& device) {
    int fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // A drive the user may not open is known from sysfs; it is opened
        // through the disk service only for a job.
        if (errno == EACCES || errno == EPERM) return SysfsFloppyMedia(device);
        ReportUnopenableDrive(device, errno);
        return {};
    }
    std::vector<int> types = ReportedFloppyMediaOf(fd);
    ::close(fd);
    return types;
}

// Works on a descriptor the caller keeps and closes, so that it also serves one handed over by the
// disk service. Anything but a block device gives an empty list.
std::vector<int> ReportedFloppyMediaOf(int fd) {
    std::vector<int> types;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISBLK(st.st_mode)) {
        if (major(st.st_rdev) == kFloppyMajor) {
            types = MediaTypesOfCmosType(CmosTypeOf(fd));
        } else {
            uint64_t bytes = 0, removable = 0;
            int sectorSize = 0;
            std::string sys = SysfsRoot() + "/dev/block/" + std::to_string(major(st.st_rdev)) + ":" +
                              std::to_string(minor(st.st_rdev));
            if (OnUfiInterface(sys + "/device") ||
                (ReadNumber(sys + "/removable", &removable) && removable == 1 &&
                 ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == kFloppyBytes &&
                 ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize == 512)) {
                types = {F3_1Pt44_512};
            }
        }
    }
    return types;
}

// Judges the medium in the drive now, where ReportedFloppyMediaOf judges the drive. FileMedium
// asks this of the descriptor it is about to write through.
bool HoldsFloppy1Pt44(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return false;
    if (S_ISREG(st.st_mode)) return true;
    if (!S_ISBLK(st.st_mode)) return false;
    if (major(st.st_rdev) == kFloppyMajor) {
        floppy_struct format{};
        if (::ioctl(fd, FDGETPRM, &format) != 0) {
            // The driver learns the medium's format from its first read.
            void* sector = std::aligned_alloc(4096, 4096);
            if (sector == nullptr) return false;
            // The buffer is aligned to 4096 because the descriptor may have been opened with
            // O_DIRECT, which refuses unaligned memory.
            bool read = ::pread(fd, sector, 512, 0) == 512;
            std::free(sector);
            if (!read || ::ioctl(fd, FDGETPRM, &format) != 0) return false;
        }
        // 2880 sectors at 18 per track and 2 heads leave 80 tracks. The size alone would not
        // settle the layout.
        return format.size == kFloppySectors && format.sect == 18 && format.head == 2;
    }
    uint64_t bytes = 0;
    int sectorSize = 0;
    return ::ioctl(fd, BLKGETSIZE64, &bytes) == 0 && bytes == kFloppyBytes &&
           ::ioctl(fd, BLKSSZGET, &sectorSize) == 0 && sectorSize == 512;
}

FileIdentity IdentityOf(int fd) {
    struct stat st;
    if (::fstat(fd, &st) != 0) return FileIdentity{};
    return IdentityOfStat(st);
}

FileIdentity IdentityOfStat(const struct stat& st) {
    FileIdentity id;
    id.known = true;
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    // Only a block node stands for a device; the field is 0 for other files so that they compare
    // equal to themselves.
    id.rdev = S_ISBLK(st.st_mode) ? st.st_rdev : 0;
    return id;
}

// An unknown identity equals nothing, not even another unknown one, so a failed fstat ends in a
// refusal. The device number is compared as well as the inode, since a node must also stand for
// the same device.
bool SameFile(const FileIdentity& a, const FileIdentity& b) {
    return a.known && b.known && a.dev == b.dev && a.ino == b.ino && a.rdev == b.rdev;
}

// Without the UFI interface the answer depends on the medium: the same drive is a floppy drive
// with a 1.44 MB disk in it and a plain removable disk otherwise.
bool IsUsbFloppy(const BlockDeviceInfo& d) {
    return d.ufi || (d.removable && d.sectors == kFloppySectors && d.logicalBlockSize == 512);
}

// A folder that cannot be read gives an empty list. A field whose file cannot be read keeps its
// default, and the device is still listed.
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
        if (ReadNumber(base + "/size", &value)) info.sectors = value;
        if (ReadNumber(base + "/queue/logical_block_size", &value)) {
            info.logicalBlockSize = static_cast<unsigned>(value);
        }
        info.ufi = OnUfiInterface(base + "/device");
        devices.push_back(info);
    }
    ::closedir(dir);
    // sda, sdb, ..., sdz, sdaa: shorter names first.
    std::sort(devices.begin(), devices.end(), [](const BlockDeviceInfo& a, const BlockDeviceInfo& b) {
        // readdir promises no order, while AssignLinuxDrives gives out slots and letters in the
        // order of this list. Plain string order would put sdaa before sdb.
        return a.name.size() != b.name.size() ? a.name.size() < b.name.size() : a.name < b.name;
    });
    return devices;
}

// Legacy drives keep their own slot, USB floppy drives fill the free ones, and other removable
// disks get letters from C. With only fd0 present, a UFI drive sdb takes the second slot and a
// stick sdc becomes C.
void AssignLinuxDrives(const LegacyFloppy legacy[2], const std::vector<BlockDeviceInfo>& devices,
                       const std::string& devDir, Machine* machine) {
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
            FloppyDrive* slot = !machine->floppy[0].present   ? &machine->floppy[0]
                                : !machine->floppy[1].present ? &machine->floppy[1]
                                                              : nullptr;
            if (slot) {
                *slot = FloppyDrive{};
                slot->present = true;
                slot->isDevice = true;
                slot->path = path;
                slot->mediaTypes = {F3_1Pt44_512};
                // A floppy drive that finds both slots taken does not get here and is given a
                // letter like any other disk.
                continue;
            }
        }
        // Goes on rather than stops after Z: a later USB floppy drive may still take a free slot.
        if (letter > 'Z') continue;
        machine->removable.push_back(RemovableDrive{letter++, path});
    }
}

void ProbeLinuxDrives(Machine* machine) {
    LegacyFloppy legacy[2];
    for (int i = 0; i < 2; ++i) {
        std::string path = "/dev/fd" + std::to_string(i);
        struct stat st;
        if (::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != kFloppyMajor)
            continue;
        legacy[i].mediaTypes = ReportedFloppyMedia(path);
        // The path stays empty for a drive without media types, and AssignLinuxDrives passes over
        // such an entry.
        if (!legacy[i].mediaTypes.empty()) legacy[i].path = path;
    }
    std::string sysBlock = SysfsRoot() + "/block";
    std::vector<BlockDeviceInfo> devices = ScanBlockDevices(sysBlock);
    // Must come before the assignment, because IsUsbFloppy decides by the sizes refreshed here.
    AskMediumSizes(&devices, sysBlock, "/dev");
    AssignLinuxDrives(legacy, devices, "/dev", machine);
    for (FloppyDrive& drive : machine->floppy) {
        if (!drive.present) continue;
        // The node itself, not opened: a drive the user may not open is
        // known all the same.
        struct stat st;
        // A node that has gone since the scan is reported, and its drive stays listed without an
        // identity.
        if (::stat(drive.path.c_str(), &st) != 0) {
            ReportUnopenableDrive(drive.path, errno);
            continue;
        }
        drive.identity = IdentityOfStat(st);
    }
}

}  // namespace platform::machine
