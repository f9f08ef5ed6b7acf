// The medium of a described floppy drive: its image file, made as an empty
// 1.44 MB medium when missing, locked with an exclusive flock.
#pragma once

#include <memory>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/medium.h"

namespace platform::machine {

// The image file at `path`, probed as `probed`. Null with `error` set when
// it cannot be made or opened.
std::unique_ptr<Medium> OpenImageMedium(const std::string& path, const FileIdentity& probed,
                                        const MediumOptions& options, DWORD* error);

}  // namespace platform::machine
