// Inside the layer: the medium in a floppy drive of the machine, as the raw
// volumes and the VWIN32 device reach it. Described machines back it with an
// image file, this machine with the drive's block device. The medium is
// opened for writing only at the first write: only when it is still the file
// or device that was probed, not a file the process holds open for reading
// (the archive), and for a device only while it holds a 1.44 MB medium.
// Program code never includes this header.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/win32/base.h"

namespace platform {

constexpr uint32_t kFloppySectorSize = 512;
constexpr uint32_t kFloppyCylinderBytes = 18 * 2 * 512;  // the unit of fail- and corrupt-write-at

class DriveMedium {
public:
    // Floppy drive `index` (0 A:, 1 B:) of the current machine. `unbuffered`
    // asks for O_DIRECT where the file system has it. Null with `error` set
    // when the drive is missing or cannot be opened.
    static std::unique_ptr<DriveMedium> Open(int index, bool write, bool unbuffered, DWORD* error);
    ~DriveMedium();
    DriveMedium(const DriveMedium&) = delete;
    DriveMedium& operator=(const DriveMedium&) = delete;

    uint64_t size() const { return size_; }

    // Whole sectors at a sector-aligned offset; the result is ERROR_SUCCESS
    // or the Windows error. A write that the fault switches or the medium's
    // end refuse writes nothing.
    DWORD Read(void* data, uint32_t length, uint64_t offset, uint32_t* done);
    DWORD Write(const void* data, uint32_t length, uint64_t offset);

    // The volume lock: an exclusive hold on the medium (an O_EXCL open of a
    // block device, an exclusive flock of an image file).
    DWORD Lock();
    DWORD Unlock();
    bool locked() const { return lockFd_ >= 0; }
    // Writes everything out (fsync, and BLKFLSBUF on a block device); an
    // error either reports is the result.
    DWORD Flush();

private:
    DriveMedium() = default;
    DWORD Transfer(bool write, void* data, uint32_t length, uint64_t offset, uint32_t* done);
    DWORD OpenForWriting();
    // The same file again without O_DIRECT, with O_DSYNC when writable.
    DWORD ReopenBuffered();

    machine::FloppyDrive drive_;
    machine::FileIdentity probed_;  // what the drive's path named when it was probed
    int fd_ = -1;
    int lockFd_ = -1;
    bool writeAccess_ = false;  // the opener asked for writing
    bool writable_ = false;     // fd_ is open for writing
    bool unbuffered_ = false;
    bool direct_ = false;
    bool noMedium_ = false;
    uint64_t size_ = 0;
};

// The media types the drive lists (a device is asked now); empty when the
// drive is missing.
std::vector<int> FloppyMediaTypes(int index);

// Geometry of a media type: cylinders, heads, sectors per track, bytes per
// sector; all 0 for a type without a fixed geometry.
struct MediaGeometry {
    uint32_t cylinders, heads, sectorsPerTrack, bytesPerSector;
};
MediaGeometry GeometryOf(int mediaType);

}  // namespace platform
