// The fault switches of a described floppy drive, as its machine file sets
// them; the described medium applies them around the drive's image.
#pragma once

#include <cstdint>

namespace platform::machine {

// fail-write-at and corrupt-write-at count blocks of a cylinder's bytes.
constexpr uint32_t kFloppyCylinderBytes = 18 * 2 * 512;

struct DriveSwitches {
    bool lockRefused = false;      // lock = refuse: the volume cannot be locked
    int failWriteAt = -1;          // block whose write fails, -1 none
    int corruptWriteAt = -1;       // block whose write succeeds with other bytes, -1 none
    int failReadAt = -1;           // block whose read fails, -1 none
    bool flushFails = false;       // flush = fail: what was written cannot be flushed to the medium
    uint32_t cylinderTime = 0;     // ms each cylinder a transfer touches takes (on the machine's clock)
    bool writeProtected = false;   // every write fails
    bool openFails = false;        // open = fail: the drive cannot be opened
};

}  // namespace platform::machine
