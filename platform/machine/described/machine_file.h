// The machine file that BOOTDISK_MACHINE names: a small text format of
// `key = value` lines in [sections] that describes a machine (its version,
// floppy drives on image files with their fault switches, removable drive
// letters, recorders on files, service faults and the clock).
#pragma once

#include <istream>
#include <string>

#include "platform/machine/machine.h"

namespace platform::machine {

// Reads a machine file; paths in it become relative to its folder. On
// failure `error` says what and where ("FILE:LINE: ...").
bool LoadMachineFile(const std::string& path, Machine* machine, std::string* error);
// The same for the text of a machine file named `path`, read from `in`.
bool ParseMachine(const std::string& path, std::istream& in, Machine* machine, std::string* error);

// The name of a media type, or null; and back (false when unknown).
const char* MediaTypeName(int type);
bool ParseMediaType(const std::string& name, int* type);

}  // namespace platform::machine
