// What the layer stands on: this Linux machine as it is (linux/), or a
// machine described by the file that BOOTDISK_MACHINE names (described/).
// The layer reaches a floppy drive's medium through medium.h.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/machine/described/switches.h"
#include "platform/support/media_type.h"
#include "platform/support/types.h"

namespace platform::machine {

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

struct FloppyDrive {
    bool present = false;
    std::string path;              // image file (described) or block device (as it is); symlinks resolved
    FileIdentity identity;         // of path when the machine was probed (unknown for a missing image)
    bool isDevice = false;         // a drive of this machine as it is: its block device
    std::vector<int> mediaTypes;   // as the drive lists them
    DriveSwitches switches;        // a described drive's fault switches
};

struct RemovableDrive {
    char letter = 0;               // 'C' to 'Z'
    std::string path;              // block device (as it is), empty when described
};

struct Recorder {
    char letter = 0;               // 'C' to 'Z', 0 for none
    std::string target;            // described: the file recorded into
    std::string address;           // as it is: libburn's drive address
    RecorderSwitches switches;     // described only
};

// A CD drive that reads only; described only (this machine's are found in sysfs).
struct CdReader {
    std::string disc;              // the disc image in it, empty for none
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
    std::vector<Recorder> recorders;  // described only; a real machine's: MachineRecorderList()
    std::vector<CdReader> readers;    // described only
    Services services;
    double clockScale = 1.0;
};

// The machine of this process: described by BOOTDISK_MACHINE when set, else
// probed once. A machine file that cannot be read ends the process with a
// message on standard error (exit code 2).
const Machine& TheMachine();
// The machine's ANSI code page. This machine's is Windows-1252: it needs no
// probe of the drives. Neither puts the machine's clock scale in force.
UINT MachineCodePage();
// Replaces the machine of this process (tests); the clock scale is applied.
void SetMachine(const Machine& machine);
// This machine as it is, probed again (drives came or went), its recorders
// scanned again at the next call that asks for them. A described machine
// stays as it is. The machine that was stays valid for whoever holds it.
void ReprobeMachine();

// The recorders of the machine of this process: a described machine's as
// listed; this machine's from the recorder scan, which runs at the first call
// (when the recording services are first asked for recorders), not before.
std::vector<Recorder> MachineRecorderList();
// The recorders without a scan: empty while this machine's have not been
// scanned yet.
std::vector<Recorder> RecordersKnownSoFar();

}  // namespace platform::machine
