// A described floppy drive's medium: its image file (or the block device a
// machine file names as its image) with the drive's fault switches applied
// around it.
#pragma once

#include <memory>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/medium.h"

namespace platform::machine {

// Null with `error` set when the drive cannot be opened (open = fail) or
// its medium cannot.
std::unique_ptr<Medium> OpenDescribedMedium(const FloppyDrive& drive, const MediumOptions& options, DWORD* error);

// The media types the drive lists: as its machine file lists them, a block
// device's as it reports them now; none when the drive cannot be opened.
std::vector<int> DescribedMediaTypes(const FloppyDrive& drive);

}  // namespace platform::machine
