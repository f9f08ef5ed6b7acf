// What the layer stands on: this Linux machine as it is, or a machine
// described by the file that BOOTDISK_MACHINE names.
#pragma once

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "platform/support/media_type.h"
#include "platform/support/types.h"

namespace platform::machine {

// The name of a media type, or null; and back (false when unknown).
const char* MediaTypeName(int type);
bool ParseMediaType(const std::string& name, int* type);

struct WindowsVersion {
    DWORD platformId = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
    UINT codePage = 1252;  // the ANSI code page (GetACP)
};

// Which file or device a path named when it was probed.
struct FileIdentity {
    bool known = false;
    uint64_t dev = 0, ino = 0;
    uint64_t rdev = 0;             // a block device's device number
};
// The identity of an open descriptor; unknown when fstat fails.
FileIdentity IdentityOf(int fd);
// True when both are known and name the same file or device.
bool SameFile(const FileIdentity& a, const FileIdentity& b);

struct FloppyDrive {
    bool present = false;
    std::string path;              // image file (described) or block device (as it is); symlinks resolved
    FileIdentity identity;         // of path when the machine was probed (unknown for a missing image)
    bool isDevice = false;         // a real block device
    std::vector<int> mediaTypes;   // as the drive lists them
    bool lockRefused = false;
    int failWriteAt = -1;          // block whose write fails, -1 none
    int corruptWriteAt = -1;       // block whose write succeeds with other bytes, -1 none
    uint32_t cylinderTime = 0;     // ms each cylinder a transfer touches takes (on the machine's clock)
    bool writeProtected = false;
    bool openFails = false;
};

struct RemovableDrive {
    char letter = 0;               // 'C' to 'Z'
    std::string path;              // block device (as it is), empty when described
};

struct Recorder {
    char letter = 0;               // 'C' to 'Z', 0 for none
    std::string target;            // described: the file recorded into
    std::string address;           // as it is: libburn's drive address
    int failRecordings = 0;        // the first N recordings fail
};

enum class ServiceState { Present, Missing, OpenFails };

struct Services {
    bool vwin32Missing = false;
    bool cdburnMissing = false;
    ServiceState discMaster = ServiceState::Present;
    bool discMaster2Missing = false;
};

struct Machine {
    bool described = false;
    std::string file;              // the machine file, when described
    WindowsVersion version;
    FloppyDrive floppy[2];         // A: and B:
    std::vector<RemovableDrive> removable;
    std::vector<Recorder> recorders;  // described only; a real machine's: ScannedRecorders()
    Services services;
    double clockScale = 1.0;
};

// Reads a machine file; paths in it become relative to its folder. On
// failure `error` says what and where ("FILE:LINE: ...").
bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error);
// The same for the text of a machine file named `path`, read from `in`.
bool ParseMachine(const std::string& path, std::istream& in, Machine* machine, std::string* error);

// The machine of this process: described by BOOTDISK_MACHINE when set, else
// probed once. A machine file that cannot be read ends the process with a
// message on standard error (exit code 2).
const Machine& TheMachine();
// Replaces the machine of this process (tests); the clock scale is applied.
void SetMachine(const Machine& machine);

// The recorders of the machine of this process: a described machine's as
// listed; this machine's from the recorder scan, which runs at the first call
// (when the recording services are first asked for recorders), not before.
std::vector<Recorder> MachineRecorderList();
// The recorders without a scan: empty while this machine's have not been
// scanned yet.
std::vector<Recorder> RecordersKnownSoFar();

// The sysfs root the probes read ("/sys"); tests point it at a fixture tree.
std::string SysfsRoot();
void SetSysfsRoot(const std::string& root);

// A device that could not be opened: when the drive is there (not an absent
// drive's ENOENT, ENXIO or ENODEV), one line on standard error naming the
// device, the reason and, when permissions stand in the way, the group that
// owns it. Once per device and process.
void ReportUnopenableDrive(const std::string& device, int error);

// Fills the drives of this Linux machine as it is. A removable disk's size
// is asked of the device (opened read-only without blocking); sysfs tells
// the rest, and the size only of a device that cannot be opened.
void ProbeLinuxDrives(Machine* machine);

// The media types a floppy drive of this machine lists now, asked of the
// device itself (a drive's medium can change while the program runs):
// a legacy drive's by its CMOS type, a USB UFI floppy drive's {F3_1Pt44_512}
// with or without a medium, another removable disk's {F3_1Pt44_512} while it
// holds a 1.44 MB medium. Empty when the device is no floppy drive.
std::vector<int> ReportedFloppyMedia(const std::string& device);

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
