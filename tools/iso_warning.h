// What pack and iso say of the CD's files that the image leaves off.
#pragma once

#include <string>

namespace tool {

// The warning for the archive at path ("warning: the CD holds 16 of 40 files:
// ..."), empty when the CD job's image holds every file or the archive cannot
// be opened.
std::string CdLeftOffWarning(const std::string& archivePath);

}  // namespace tool
