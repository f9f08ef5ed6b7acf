// The fault switches of a described floppy drive, as its machine file sets
// them; the described medium applies them around the drive's image. Those of
// a described recorder, which faults.h answers for.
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

// What a described recorder's disc is.
enum class RecorderDisc {
    Blank,     // disc = blank: records
    NotBlank,  // disc = not-blank: holds a session already
    TooSmall,  // disc = too-small: no image fits
};

struct RecorderSwitches {
    int failRecordings = 0;                 // fail-recordings = N: the first N recordings fail
    RecorderDisc disc = RecorderDisc::Blank;
    int64_t corruptSector = -1;             // corrupt-sector = N: recorded with other bytes, -1 none
    int speed = 0;                          // speed = N: records at N KB/s (1000 bytes), 0 as fast as it can
};

}  // namespace platform::machine
