// The drives of this Linux machine as it is: legacy floppy drives, USB
// floppy drives and other removable disks, found through sysfs and asked of
// their block devices.
#pragma once

#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/machine/machine.h"

namespace platform::machine {

// The identity of an open descriptor; unknown when fstat fails.
FileIdentity IdentityOf(int fd);
// The identity of what stat(2) described.
FileIdentity IdentityOfStat(const struct stat& st);
// True when both are known and name the same file or device.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

// The sysfs root the probes read ("/sys"); tests point it at a fixture tree.
std::string SysfsRoot();
void SetSysfsRoot(const std::string& root);

// A device that could not be opened: when the drive is there (not an absent
// drive's ENOENT, ENXIO or ENODEV), one line on standard error naming the
// device and the reason. When permissions stand in the way: "not authorized"
// when the disk service was refused, else the group that owns the device
// and, when so, that the disk service was not there. Once per device and
// process.
void ReportUnopenableDrive(const std::string& device, int error);

// Fills the drives of this Linux machine as it is. A removable disk's size
// is asked of the device (opened read-only without blocking); sysfs tells
// the rest, and the size only of a device that cannot be opened. Nothing is
// opened for writing, and a drive the user may not open is listed.
void ProbeLinuxDrives(Machine* machine);

// The media types a floppy drive of this machine lists now, asked of the
// device itself (a drive's medium can change while the program runs):
// a legacy drive's by its CMOS type, a USB UFI floppy drive's {F3_1Pt44_512}
// with or without a medium, another removable disk's {F3_1Pt44_512} while it
// holds a 1.44 MB medium. Empty when the device is no floppy drive. A device
// the user may not open is answered from sysfs (SysfsFloppyMedia).
std::vector<int> ReportedFloppyMedia(const std::string& device);
// The same, of the device open on `fd`.
std::vector<int> ReportedFloppyMediaOf(int fd);
// The same from sysfs alone, without opening the device: a legacy drive's
// CMOS type from its driver's `cmos` attribute, a UFI drive, another
// removable disk by the size the kernel last saw.
std::vector<int> SysfsFloppyMedia(const std::string& device);

// Whether the medium in the floppy drive open on `fd` is a 1.44 MB one now:
// a legacy drive's current format (FDGETPRM) is 2,880 sectors, 18 per track,
// 2 heads; another device holds 2,880 sectors of 512 bytes. An image file
// always is.
bool HoldsFloppy1Pt44(int fd);

// The media types of a legacy floppy drive of a CMOS drive type (1 to 6).
std::vector<int> MediaTypesOfCmosType(int cmos);

// A whole block device as sysfs describes it.
struct BlockDeviceInfo {
    std::string name;              // "sdb"
    bool removable = false;
    uint64_t sectors = 0;          // 512-byte units
    unsigned logicalBlockSize = 512;
    bool ufi = false;              // on a USB floppy interface (class 8, subclass 4)
};
// The block devices under a sysfs block folder ("/sys/block"), in name order.
std::vector<BlockDeviceInfo> ScanBlockDevices(const std::string& sysBlock);
// Whether it is a USB floppy drive: on a floppy interface, or removable and
// holding a 1.44 MB medium of 512-byte sectors.
bool IsUsbFloppy(const BlockDeviceInfo& d);
// A legacy floppy drive (/dev/fd0, /dev/fd1); path empty when absent.
struct LegacyFloppy {
    std::string path;
    std::vector<int> mediaTypes;
};
// Gives the drives their letters: the legacy drives at A: and B:, USB floppy
// drives (UFI ones with or without a medium, other removable disks while they
// hold 2,880 sectors of 512 bytes) in the places left in name order, every
// other removable disk C: to Z:. Paths are devDir/NAME.
void AssignLinuxDrives(const LegacyFloppy legacy[2], const std::vector<BlockDeviceInfo>& devices,
                       const std::string& devDir, Machine* machine);

}  // namespace platform::machine
