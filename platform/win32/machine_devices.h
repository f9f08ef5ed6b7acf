// Inside the layer: the drives of the machine by letter, their media, and
// the VWIN32 device object. Program code never includes this header.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/medium.h"
#include "platform/win32/objects.h"

namespace platform {

enum class DriveKind { None, Floppy, Fixed, Removable, Recorder };

struct DriveInfo {
    DriveKind kind = DriveKind::None;
    int index = 0;  // floppy 0 (A:) or 1 (B:); position among removable drives or recorders
};

// What the machine has at a drive letter ('A' to 'Z'). C: is the system
// disk unless a removable drive or a recorder has the letter.
DriveInfo DescribeDrive(char letter);

// The medium of floppy drive `index` (0 A:, 1 B:), opened for writing when
// `write` (at the first write), unbuffered when `unbuffered`; a file that a
// handle holds for reading only is never written. Null with `error` set.
std::unique_ptr<machine::Medium> OpenFloppyDrive(int index, bool write, bool unbuffered, DWORD* error);

// The VWIN32 device of a Windows 9x machine; null with `error` set on an NT
// machine or when the machine file says it is missing.
std::shared_ptr<KernelObject> OpenVwin32Device(DWORD* error);

}  // namespace platform
