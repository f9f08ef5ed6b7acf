// What the layer stands on: this Linux machine as it is, or a machine
// described by the file that BOOTDISK_MACHINE names.
#pragma once

#include <string>
#include <vector>

#include "platform/win32/base.h"

namespace platform::machine {

// Disk media types by their Windows values.
enum MediaType : int {
    Unknown = 0,
    F5_1Pt2_512 = 1,
    F3_1Pt44_512 = 2,
    F3_2Pt88_512 = 3,
    F3_20Pt8_512 = 4,
    F3_720_512 = 5,
    F5_360_512 = 6,
    F5_320_512 = 7,
    F5_320_1024 = 8,
    F5_180_512 = 9,
    F5_160_512 = 10,
    RemovableMedia = 11,
    FixedMedia = 12,
    F3_120M_512 = 13,
    F3_640_512 = 14,
    F5_640_512 = 15,
    F5_720_512 = 16,
    F3_1Pt2_512 = 17,
    F3_1Pt23_1024 = 18,
    F5_1Pt23_1024 = 19,
    F3_128Mb_512 = 20,
    F3_230Mb_512 = 21,
    F8_256_128 = 22,
    F3_200Mb_512 = 23,
    F3_240M_512 = 24,
    F3_32M_512 = 25,
};
// The name of a media type, or null; and back (false when unknown).
const char* MediaTypeName(int type);
bool ParseMediaType(const std::string& name, int* type);

struct WindowsVersion {
    DWORD platformId = 2;  // 0 Win32s, 1 Windows 9x, 2 NT
    DWORD major = 6;
    DWORD minor = 1;
    DWORD build = 7601;
};

struct FloppyDrive {
    bool present = false;
    std::string path;              // image file (described) or block device (as it is)
    bool isDevice = false;         // a real block device
    std::vector<int> mediaTypes;   // as the drive lists them
    bool lockRefused = false;
    int failWriteAt = -1;          // block whose write fails, -1 none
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
    std::vector<Recorder> recorders;  // described only; a real machine scans its recorders
    Services services;
    double clockScale = 1.0;
};

// Reads a machine file; paths in it become relative to its folder. On
// failure `error` says what and where ("FILE:LINE: ...").
bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error);

// The machine of this process: described by BOOTDISK_MACHINE when set, else
// probed once. A machine file that cannot be read ends the process with a
// message on standard error (exit code 2).
const Machine& TheMachine();
// Replaces the machine of this process (tests); the clock scale is applied.
void SetMachine(const Machine& machine);

// Fills the drives of this Linux machine as it is.
void ProbeLinuxDrives(Machine* machine);

}  // namespace platform::machine
