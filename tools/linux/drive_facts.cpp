// What the device commands tell about drives on Linux: the machine's floppy
// drives, removable disks and recorders, sysfs and the block device calls.
#include <fcntl.h>
#include <linux/fd.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <algorithm>
#include <fstream>
#include <set>

#include "platform/com/recording.h"
#include "platform/machine/described/faults.h"
#include "platform/machine/linux/linux_drives.h"
#include "platform/win32/base.h"
#include "tools/command.h"
#include "tools/drive_facts.h"
#include "tools/job_hooks.h"

namespace tool {
namespace {

namespace machine = platform::machine;

// Device majors are fixed by Linux: 2 is the legacy floppy driver, 11 the SCSI CD drives (sr0,
// sr1). A USB floppy drive shows up as a SCSI disk, so its major is not 2.
constexpr unsigned kFloppyMajor = 2;
constexpr unsigned kCdMajor = 11;
// 80 cylinders of 2 sides with 18 sectors of 512 bytes: 80 * 2 * 18 * 512 = 1,474,560.
constexpr uint64_t kFloppyBytes = 1'474'560;
// How often and how long a format waits for another opener of the drive.
constexpr int kBusyRetries = 50;
// In microseconds: 50 retries of 0.1 s let one side of a cylinder wait about 5 seconds before the
// format gives up.
constexpr useconds_t kBusyWait = 100'000;

// Gives one spelling for a path, so that links to the same device compare equal as strings. A path
// that does not resolve comes back absolute if possible, but with its links and dots left in.
std::string RealPath(const std::string& path) {
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) {
        // Not there yet (an image made at its first use): absolute all the same.
        char cwd[4096];
        // With /srv as the working folder, "a.img" becomes "/srv/a.img". An empty path, an
        // absolute one, or a failing getcwd gives the path back unchanged.
        return !path.empty() && path[0] != '/' && ::getcwd(cwd, sizeof cwd) ? std::string(cwd) + "/" + path : path;
    }
    std::string result = real;
    // realpath allocated the buffer because it was given none, so it is freed here, after the
    // copy.
    std::free(real);
    return result;
}

// A file that cannot be opened gives an empty string, so callers can compare with "1" without
// checking first. Sysfs pads vendor and model names with spaces, which are cut from the end.
std::string ReadLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\n')) line.pop_back();
    return line;
}

// Known floppy capacities are matched by their exact bytes, because their usual names mix 1000 and
// 1024: 1,474,560 would otherwise read "1.5 MB".
std::string SizeText(uint64_t bytes) {
    switch (bytes) {
        case 368'640: return "360 KB";
        case 737'280: return "720 KB";
        case 1'228'800: return "1.2 MB";
        case 1'474'560: return "1.44 MB";
        case 2'949'120: return "2.88 MB";
        default: break;
    }
    // Other sizes count in powers of ten, with one decimal below ten units: 4,009,754,624 gives
    // "4.0 GB" and 650,000,000 gives "650 MB". Below a million bytes it is whole units of 1024,
    // rounded down.
    char text[32];
    if (bytes >= 10'000'000'000ull) std::snprintf(text, sizeof text, "%.0f GB", bytes / 1e9);
    else if (bytes >= 1'000'000'000ull) std::snprintf(text, sizeof text, "%.1f GB", bytes / 1e9);
    else if (bytes >= 10'000'000ull) std::snprintf(text, sizeof text, "%.0f MB", bytes / 1e6);
    else if (bytes >= 1'000'000ull) std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
    else std::snprintf(text, sizeof text, "%llu KB", static_cast<unsigned long long>(bytes / 1024));
    return text;
}

// The sysfs folder of a block device number.
std::string SysfsOf(dev_t rdev) {
    return machine::SysfsRoot() + "/dev/block/" + std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
}

// Where the block device `rdev` is mounted, from the mount table.
std::string MountPointOf(dev_t rdev) {
    std::ifstream in("/proc/self/mountinfo");
    const std::string number = std::to_string(major(rdev)) + ":" + std::to_string(minor(rdev));
    // The first line with this device number wins, so a device mounted in several places is
    // reported with one of them.
    for (std::string line; std::getline(in, line);) {
        // ID PARENT MAJOR:MINOR ROOT MOUNTPOINT ...
        char id[16], parent[16], devno[32], root[4096], point[4096];
        // The widths leave room for the closing zero in each buffer. A line with fewer than five
        // fields is passed over.
        if (std::sscanf(line.c_str(), "%15s %15s %31s %4095s %4095s", id, parent, devno, root, point) != 5) continue;
        if (number != devno) continue;
        std::string out;
        for (const char* p = point; *p; ++p) {
            // Spaces and the like are written as \ and three octal digits.
            if (p[0] == '\\' && p[1] >= '0' && p[1] <= '3' && p[2] && p[3]) {
                // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a space. A first digit of at most 3 keeps
                // the value within one byte; the three digits are skipped here and the backslash
                // by the loop.
                out += static_cast<char>((p[1] - '0') * 64 + (p[2] - '0') * 8 + (p[3] - '0'));
                p += 3;
            } else {
                out += *p;
            }
        }
        return out;
    }
    return "";
}

}  // namespace

// Fills in what can be learnt and returns early where it can learn no more, so fields not reached
// keep their defaults. Image files are judged by size alone; block devices are asked through
// sysfs, the mount table and an open descriptor.
FloppyFacts DescribeFloppy(char letter) {
    FloppyFacts f;
    const int index = letter - 'A';
    // Just A: and B: are floppy letters; another letter would index outside the two drives.
    if (index < 0 || index > 1) return f;
    const machine::FloppyDrive& drive = machine::TheMachine().floppy[index];
    if (!drive.present) return f;
    f.device = RealPath(drive.path);
    struct stat st;
    const bool exists = ::stat(drive.path.c_str(), &st) == 0;
    if (!exists || !S_ISBLK(st.st_mode)) {
        // An image file: a 1.44 MB medium when it has exactly its bytes, or
        // when it is missing (it is made at the first use).
        f.kind = "image file";
        // The order matters: st is filled in only when stat succeeded, so its size is read only
        // for a file that exists.
        f.holds1Pt44 = !exists || static_cast<uint64_t>(st.st_size) == kFloppyBytes;
        f.medium = f.holds1Pt44 ? "1.44 MB" : "another size";
        if (!f.holds1Pt44) f.otherSize = Thousands(static_cast<int64_t>(st.st_size)) + " bytes";
        f.writeProtected = machine::FloppyWriteProtected(index);
        return f;
    }
    f.legacy = major(st.st_rdev) == kFloppyMajor;
    // A block device that is neither (a machine file's loop device): what it is.
    f.kind = f.legacy ? "legacy" : ReadLine(SysfsOf(st.st_rdev) + "/removable") == "1" ? "USB" : "block device";
    // Found before the open, so the mount point is known even when the device cannot be opened.
    f.mountedOn = MountPointOf(st.st_rdev);
    int fd = ::open(drive.path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        // These two errors say that the drive is there but empty. Other failures, such as missing
        // permission, say nothing about the medium, so it keeps its default.
        if (errno == ENXIO || errno == ENOMEDIUM) f.medium = "none";
        return f;
    }
    f.holds1Pt44 = machine::HoldsFloppy1Pt44(fd);
    uint64_t bytes = 0;
    if (f.holds1Pt44) f.medium = "1.44 MB";
    else if (::ioctl(fd, BLKGETSIZE64, &bytes) == 0) f.medium = bytes ? SizeText(bytes) : "none";
    int readOnly = 0;
    if (::ioctl(fd, BLKROGET, &readOnly) == 0 && readOnly) f.writeProtected = true;
    if (f.legacy) {
        // The floppy driver learns whether the disk may be written when it
        // looks at the drive, as the open above made it do.
        floppy_drive_struct state{};
        // The writable flag tells something only while a disk is in, so an empty drive is not
        // called write-protected because the flag is missing.
        if (::ioctl(fd, FDPOLLDRVSTAT, &state) == 0 && (state.flags & FD_DISK_WRITABLE) == 0 &&
            f.medium != "none")
            f.writeProtected = true;
    }
    ::close(fd);
    return f;
}

// Empty when no removable drive has this letter; RemovableSize relies on that.
std::string RemovableDevice(char letter) {
    for (const machine::RemovableDrive& d : machine::TheMachine().removable)
        if (d.letter == letter) return d.path;
    return "";
}

// An empty string means that there is no such block device, while "no medium" means that the
// device is there but holds nothing.
std::string RemovableSize(char letter) {
    std::string device = RemovableDevice(letter);
    struct stat st;
    if (device.empty() || ::stat(device.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) return "";
    uint64_t sectors = 0;
    std::ifstream in(SysfsOf(st.st_rdev) + "/size");
    if (!(in >> sectors) || sectors == 0) return "no medium";
    // Sysfs counts in units of 512 bytes whatever the device's own sector size: 7,831,552 units
    // are 4,009,754,624 bytes, "4.0 GB".
    return SizeText(sectors * 512);
}

// Recorders come first, in the order of MachineRecorders, which RecorderIndexOfPath also counts
// in, so a position among them means the same drive in both. The drives that only read follow:
// those of the machine file if there is one, otherwise the sr devices that sysfs lists.
std::vector<RecorderFacts> DescribeCdDrives(const std::vector<char>& recorderLetters) {
    std::vector<RecorderFacts> drives;
    std::set<std::string> known;
    std::vector<platform::com::RecorderInfo> recorders = platform::com::MachineRecorders();
    for (size_t i = 0; i < recorders.size(); ++i) {
        const platform::com::RecorderInfo& r = recorders[i];
        RecorderFacts f;
        // A recorder with a target writes into that file, so the file stands for the device;
        // otherwise its address does.
        f.device = r.target.empty() ? r.address : r.target;
        f.model = r.vendor + " " + r.product;
        // Letters are matched by position. A recorder beyond the end of the list keeps the letter
        // it reports itself.
        f.letter = i < recorderLetters.size() ? recorderLetters[i] : r.letter;
        if (!r.target.empty()) f.disc = "records into the file";
        // Stored resolved, so a recorder named by a link such as /dev/cdrom is still recognised as
        // /dev/sr0 in the scan below and not listed twice.
        known.insert(RealPath(f.device));
        drives.push_back(f);
    }
    if (machine::TheMachine().described) {
        for (const machine::CdReader& r : machine::TheMachine().readers) {
            RecorderFacts f;
            f.device = r.disc;
            f.model = "BOOTDISK FILE READER";
            f.writesCdr = false;
            struct stat st;
            f.disc = !r.disc.empty() && ::stat(r.disc.c_str(), &st) == 0 ? "a disc of " + SizeText(st.st_size) : "no disc";
            drives.push_back(f);
        }
        // A described machine has just the drives its file names, so the real ones are not
        // scanned.
        return drives;
    }
    for (const machine::BlockDeviceInfo& d : machine::ScanBlockDevices(machine::SysfsRoot() + "/block")) {
        // rfind with position 0 tests only the start of the name, so "sr0" passes and "sda" does
        // not.
        if (d.name.rfind("sr", 0) != 0 || known.count("/dev/" + d.name)) continue;
        RecorderFacts f;
        f.device = "/dev/" + d.name;
        const std::string sys = machine::SysfsRoot() + "/block/" + d.name + "/device/";
        f.model = ReadLine(sys + "vendor") + " " + ReadLine(sys + "model");
        f.writesCdr = false;
        f.disc = d.sectors > 0 ? "a disc of " + SizeText(d.sectors * 512) : "no disc";
        drives.push_back(f);
    }
    return drives;
}

// Returns 'A' or 'B', or 0 when the path is neither drive or does not exist, so callers can use
// the result as a condition.
char FloppyLetterOfPath(const std::string& path) {
    struct stat want;
    if (::stat(path.c_str(), &want) != 0) return 0;
    for (int i = 0; i < 2; ++i) {
        const machine::FloppyDrive& drive = machine::TheMachine().floppy[i];
        struct stat have;
        if (!drive.present || ::stat(drive.path.c_str(), &have) != 0) continue;
        // Block devices are compared by device number, since two nodes can stand for one drive.
        // Other files are compared by file system and inode, so a link to an image counts as the
        // image.
        bool same = S_ISBLK(want.st_mode) ? S_ISBLK(have.st_mode) && want.st_rdev == have.st_rdev
                                          : want.st_dev == have.st_dev && want.st_ino == have.st_ino;
        if (same) return static_cast<char>('A' + i);
    }
    return 0;
}

// The index counts in the order of MachineRecorders. Both sides are resolved first, so a link
// finds its recorder; -1 means that none matches.
int RecorderIndexOfPath(const std::string& path) {
    const std::string real = RealPath(path);
    std::vector<platform::com::RecorderInfo> recorders = platform::com::MachineRecorders();
    for (size_t i = 0; i < recorders.size(); ++i) {
        const platform::com::RecorderInfo& r = recorders[i];
        if (real == RealPath(r.target.empty() ? r.address : r.target)) return static_cast<int>(i);
    }
    return -1;
}

// Goes from the general to the particular: missing, folder, file, not a block device, CD drive,
// and only then a disk or partition, whose size and kind come from sysfs.
std::string WhatPathIs(const std::string& path) {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::string("not there (") + std::strerror(errno) + ")";
    if (S_ISDIR(st.st_mode)) return "a folder";
    if (S_ISREG(st.st_mode)) return "a file";
    if (!S_ISBLK(st.st_mode)) return "no block device";
    if (major(st.st_rdev) == kCdMajor) return "a CD drive";
    const std::string sys = SysfsOf(st.st_rdev);
    uint64_t sectors = 0;
    // If the file cannot be read, sectors stays 0 and the disk is described as empty.
    std::ifstream(sys + "/size") >> sectors;
    std::string removable = ReadLine(sys + "/removable");
    const bool partition = ::access((sys + "/partition").c_str(), F_OK) == 0;
    // Only the whole disk has a "removable" file. The sysfs entry is a link into the device tree,
    // where a partition's folder lies inside its disk's, so ".." leads to the disk.
    if (partition) removable = ReadLine(sys + "/../removable");
    const std::string size = sectors ? SizeText(sectors * 512) + " " : "empty ";
    const std::string disk = removable == "1" ? "removable disk" : "fixed disk";
    return partition ? "a " + size + "partition of a " + disk : "a " + size + disk;
}

// An empty string means that the drive may be formatted, which FormatFloppy can do only through
// the legacy floppy driver.
std::string FormatRefusal(const FloppyFacts& f) {
    if (f.legacy) return "";
    return std::string("formatting is not available on ") + (f.kind == "USB" ? "a USB floppy drive" : "this drive") +
           " (only on a legacy one)";
}

// Finds floppy drives that the machine file maps to real block devices but that are missing from
// `listed`. Image files and paths that do not exist are left out, and so is everything on a
// machine without a description.
std::vector<UnlistedDrive> UnlistedDescribedDrives(const std::vector<char>& listed) {
    std::vector<UnlistedDrive> drives;
    const machine::Machine& m = machine::TheMachine();
    if (!m.described) return drives;
    for (int i = 0; i < 2; ++i) {
        const char letter = static_cast<char>('A' + i);
        if (!m.floppy[i].present || std::find(listed.begin(), listed.end(), letter) != listed.end()) continue;
        struct stat st;
        if (::stat(m.floppy[i].path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode)) continue;
        drives.push_back({letter, m.floppy[i].path, WhatPathIs(m.floppy[i].path)});
    }
    return drives;
}

// Explains why a USB floppy drive has no letter, which applies only when both A: and B: are in
// use. An empty string means that there is nothing to explain.
std::string UnlistedFloppyText(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISBLK(st.st_mode) || FloppyLetterOfPath(path)) return "";
    const machine::Machine& m = machine::TheMachine();
    if (!m.floppy[0].present || !m.floppy[1].present) return "";
    // The kernel's name is the last part of the resolved path: a link that leads to /dev/sdb gives
    // "sdb", which is what the scan below lists.
    const std::string name = RealPath(path).substr(RealPath(path).rfind('/') + 1);
    for (const machine::BlockDeviceInfo& d : machine::ScanBlockDevices(machine::SysfsRoot() + "/block")) {
        if (d.name != name || !machine::IsUsbFloppy(d)) continue;
        struct stat a, b;
        // Both drives must be block devices with the floppy major to be called legacy; the &&
        // chain reads a and b only after their stat succeeded.
        const bool legacy = ::stat(m.floppy[0].path.c_str(), &a) == 0 && S_ISBLK(a.st_mode) &&
                            major(a.st_rdev) == kFloppyMajor && ::stat(m.floppy[1].path.c_str(), &b) == 0 &&
                            S_ISBLK(b.st_mode) && major(b.st_rdev) == kFloppyMajor;
        return std::string("a USB floppy drive without a drive letter (A: and B: are ") +
               (legacy ? "legacy drives)" : "taken)");
    }
    return "";
}

// Returns an empty string on success and also when `stop` ended it early; the caller tells them
// apart by `formatted`, which is 80 only for a whole disk. It counts cylinders finished on both
// sides.
std::string FormatFloppy(const std::string& device, const std::string& name, bool redraw, bool (*stop)(),
                         unsigned* formatted) {
    *formatted = 0;
    // Exclusive: not while the medium is mounted or held.
    int fd = ::open(device.c_str(), O_RDWR | O_EXCL | O_NDELAY | O_CLOEXEC);
    if (fd < 0)
        return errno == EBUSY ? "is busy: another program holds it, so it cannot be formatted"
                              : std::string("cannot be opened for formatting: ") + std::strerror(errno);
    struct stat st;
    // Asked of the open descriptor, so the check concerns the very device that the requests below
    // go to.
    if (::fstat(fd, &st) != 0 || !S_ISBLK(st.st_mode) || major(st.st_rdev) != kFloppyMajor) {
        ::close(fd);
        return "is no legacy floppy drive";
    }
    floppy_struct geometry{};
    // In sectors, and it must agree with the next three values: 18 * 2 * 80 = 2880.
    geometry.size = 2880;
    geometry.sect = 18;
    geometry.head = 2;
    geometry.track = 80;
    geometry.gap = 0x1B;
    geometry.rate = 0x00;
    geometry.spec1 = 0xCF;
    geometry.fmt_gap = 0x6C;
    // No signal cuts a request to the driver: they are held, and let in
    // only between two cylinders, where a stop ends the format.
    BlockStopSignals(true);
    // From here on errors are kept in `failed` instead of returned, so each path reaches the end
    // of the format, the close and the release of the signals.
    std::string failed;
    if (::ioctl(fd, FDSETPRM, &geometry) != 0) failed = std::string("cannot set the 1.44 MB format: ") + std::strerror(errno);
    else if (::ioctl(fd, FDFMTBEG, nullptr) != 0) failed = std::string("cannot begin formatting: ") + std::strerror(errno);
    for (unsigned track = 0; failed.empty() && track < geometry.track; ++track) {
        // Letting the signals in for a moment delivers a waiting one before the call returns, so
        // its handler has run when `stop` is asked. They are held again before the next request to
        // the driver.
        BlockStopSignals(false);
        BlockStopSignals(true);
        if (stop && stop()) break;
        if (redraw) std::fprintf(stderr, "\r%s: formatting cylinder %u (%u of 80)\033[K", name.c_str(), track, track + 1);
        for (unsigned head = 0; failed.empty() && head < geometry.head; ++head) {
            format_descr track_descr{0, head, track};
            // The driver refuses a track while another program has the drive
            // open (to look at it, as udev does): it is tried again a while.
            int result = ::ioctl(fd, FDFMTTRK, &track_descr);
            // Only EBUSY is worth waiting for; another error ends the loop at once. Each side of a
            // cylinder gets its own full number of retries.
            for (int retry = 0; result != 0 && errno == EBUSY && retry < kBusyRetries; ++retry) {
                ::usleep(kBusyWait);
                result = ::ioctl(fd, FDFMTTRK, &track_descr);
            }
            if (result != 0)
                failed = "cylinder " + std::to_string(track) + " cannot be formatted: " + std::strerror(errno);
        }
        // Leaves before the count is raised, so a cylinder with one bad side is not counted as
        // formatted.
        if (!failed.empty()) break;
        *formatted = track + 1;
        if (!redraw) std::fprintf(stderr, "%s: cylinder %u (%u of 80) formatted\n", name.c_str(), track, track + 1);
    }
    // Sent after a failure or a stop too, so the driver leaves its format mode. Its own error is
    // reported only when there is no earlier one, which says more.
    if (::ioctl(fd, FDFMTEND, nullptr) != 0 && failed.empty())
        failed = std::string("cannot end formatting: ") + std::strerror(errno);
    if (redraw) std::fprintf(stderr, "\r\033[K");
    // The next open reads the new format.
    ::ioctl(fd, FDFLUSH, nullptr);
    ::close(fd);
    BlockStopSignals(false);
    return failed;
}

// A code without a text of its own is shown as its number: 1117 gives "error 1117".
std::string ErrorText(uint32_t error) {
    switch (error) {
        case ERROR_WRITE_PROTECT: return "the floppy is write-protected";
        case ERROR_NOT_READY: return "the drive holds no 1.44 MB medium";
        case ERROR_ACCESS_DENIED: return "access denied";
        case ERROR_WRITE_FAULT: return "write fault";
        case ERROR_READ_FAULT: return "read fault";
        case ERROR_CRC: return "data error (CRC)";
        case ERROR_SECTOR_NOT_FOUND: return "sector not found";
        case ERROR_GEN_FAILURE: return "input/output error";
        case ERROR_SHARING_VIOLATION: return "the drive is in use";
        case ERROR_FILE_NOT_FOUND: return "no such drive";
        case ERROR_NOT_ENOUGH_MEMORY: return "not enough memory";
        default: return "error " + std::to_string(error);
    }
}

}  // namespace tool
